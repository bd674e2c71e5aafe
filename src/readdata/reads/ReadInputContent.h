// ReadInputContent: what tells the data of one input of reads from another's
// without reading it whole, so that two names of the same data (a copy, a
// rewrite by another tool, a re-sorted copy, a local file and its URL) are
// known before their reads are counted twice.
//
// Taken from the input: its read groups as the run reads them (after
// --replace_rg), its records at each end (QNAME, FLAG, RNAME, POS and CIGAR
// as decoded, which a rewrite keeps), and the per-contig counts of its
// index when the index holds them. Each end is taken by whole positions and
// compared as a multiset: records that share a position come in any order
// from a sort, so an end holds every record at the position where it stops.
// Where an index holds no counts (a .crai), the records at one position
// between the ends are compared too, so that a file which keeps both ends
// of another but not its middle is not taken for a copy. Two files cut from
// one BAM (one contig each) differ in their records; one BAM given twice,
// each time as other samples, differs in its read groups.
//
// The last records are found from where the index says the records end, so
// a file that holds one region of a long contig costs no more than one
// that spans it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quiravel {

class BAMHandle;
class ReadHeaderModifier;

class ReadInputContent {
public:
    // Records read at each end, before the rest of the position where the
    // count is reached.
    static constexpr size_t kRecords = 1000;

    // Reads `input` (open; its header is read when it is not yet) through a
    // second reader, so that the input's own position is left alone. `at`
    // is the input's place, which `modifiers` name. Throws RuntimeError when
    // the input cannot be read: its reader then says why. `input` must
    // outlive this object, which may read it again (sameData).
    ReadInputContent(BAMHandle& input, int at, const std::vector<ReadHeaderModifier*>& modifiers);

    // An input without a record adds nothing, read twice or not.
    bool empty() const { return records_ == 0; }
    // The same records, given to the same read groups or to a sample both
    // name; never for an empty input. Reads the records at a middle
    // position of both (once each) when their ends are alike and one of
    // them has no index counts. Throws RuntimeError as the constructor does.
    bool sameData(ReadInputContent& other);
    bool sameReadGroups(const ReadInputContent& other) const { return readGroups_ == other.readGroups_; }
    // The samples (SM) both give their reads, in byte order.
    std::vector<std::string> sharedSamples(const ReadInputContent& other) const;

private:
    void readReadGroups(const char* text, int at, const std::vector<ReadHeaderModifier*>& modifiers);
    void readFirst(BAMHandle& reader);
    void readLast(BAMHandle& reader);
    void readCounts(const BAMHandle& input);
    const std::string& middle();

    // A record's contig and 0-based start.
    struct Place {
        int tid = -1;
        int64_t pos = -1;
    };

    BAMHandle* input_;
    std::set<std::string> readGroups_; // the @RG lines as read, without PG
    std::set<std::string> samples_;
    size_t records_ = 0;
    Place firstEnd_, lastEnd_;          // where the first end stops, where the last end starts
    std::string first_, last_, counts_; // digests; counts_ is empty without counts
    bool middleRead_ = false;
    std::string middle_; // digest, read on demand
};

} // namespace quiravel
