// Barcode models: split a read cluster of duplicate marking into UMI
// families by the text of the UMI tag, optionally merging a family of one
// entry into the closest family whose UMI differs in at most maxDist
// positions (a sequencing error in the UMI), and decide once per run
// whether UMIs carry a strand suffix ("-0"/"-1": duplex). One model serves
// every worker thread: splits keep nothing between calls, and the one-time
// tag-form decision is taken under a process-wide lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "algo/umi/ReadCluster.h"

namespace quiravel {

class BAMRead;
class Read;

// One read moved by a merge.
struct TagMatch {
    const BAMRead* read = nullptr;
    int32_t dist = 0;
    int32_t targetSize = 0;
    char message[240] = {0}; // written only with debug_tag_match set
};

class BarcodeECCModelBase {
public:
    // A UMI key: a view into the read's own tag text.
    struct Key {
        const char* p = nullptr;
        int32_t n = 0;
        bool operator==(const Key& o) const;
    };
    template <class Entry>
    struct Group {
        Key key;
        std::vector<Entry> entries;
    };
    using PairEntry = std::pair<const Read*, const Read*>;
    // Families in the order of their first entry.
    template <class Entry>
    using Table = std::vector<Group<Entry>>;

    explicit BarcodeECCModelBase(const std::string& tag) : tag(tag) {}
    virtual ~BarcodeECCModelBase() = default;

    virtual const char* correctTag(const char* text) const { return text; }
    virtual const char* correctDuplexTag(const char* text) const { return text; }
    virtual void groupPairsByTag(const PairedReadCluster& c, Table<PairEntry>& out) const;
    virtual void groupReadsByTag(const SingleReadCluster& c, Table<const Read*>& out) const;
    virtual void splitPairedCluster(const PairedReadCluster& in, std::vector<PairedReadCluster>& out,
                                    std::deque<TagMatch>* matches) const;
    virtual void splitSingleCluster(const SingleReadCluster& in, std::vector<SingleReadCluster>& out,
                                    std::deque<TagMatch>* matches) const;
    // Decides the tag form from the first read examined: plain (0) or
    // duplex (1); later calls change nothing.
    virtual void detectTagForm(const BAMRead& read, const char* caller);

    std::string tag;
    std::atomic<int32_t> duplex{-1};

protected:
    // The key of a read's UMI text; a missing or non-text tag, or a duplex
    // text too short to hold a strand suffix, is an error naming the read.
    Key keyOf(const Read* r) const;
    template <class Entry, class Cluster>
    void emit(const Cluster& in, Table<Entry>& t, std::vector<Cluster>& out) const;
};

class BarcodeECCModelByMatch : public BarcodeECCModelBase {
public:
    BarcodeECCModelByMatch(const std::string& tag, int maxDist)
        : BarcodeECCModelBase(tag), maxDist(maxDist) {}
    void splitPairedCluster(const PairedReadCluster& in, std::vector<PairedReadCluster>& out,
                            std::deque<TagMatch>* matches) const override;
    void splitSingleCluster(const SingleReadCluster& in, std::vector<SingleReadCluster>& out,
                            std::deque<TagMatch>* matches) const override;

    // The distance of two keys of equal length, or -1 when they cannot be
    // compared (duplex halves that do not line up).
    int distance(const Key& a, const Key& b) const;

    int32_t maxDist = 1;

private:
    template <class Entry, class Cluster>
    void merge(const Cluster& in, std::vector<Cluster>& out, std::deque<TagMatch>* matches,
               bool nearest) const;
};

// The strand digit of a read's UMI: its last character less '0'; -1
// without the tag.
int32_t tag_trailing_digit(const BAMRead& read, const char* tag);
// The unclipped 5' position: the same as fivePrimePos with clips.
int64_t five_prime_pos(const Read& r);

} // namespace quiravel
