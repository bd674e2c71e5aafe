// ReadPhaser: assigns a read to one haplotype of the phased heterozygous
// variants of a VCF, then keeps or drops it by that haplotype, or writes the
// phase set and the haplotype into the read as aux tags.
//
// The phaser keeps a sliding window of the phased records around the current
// reads, read through a VCFCache it does not own. Each record of the window
// is a PhasedEvent that owns its allele texts: the reader reuses its cached
// lines when the window moves backwards while our events stay, so nothing of
// ours points into the reader.
//
// Threading: one phaser per thread (each filter clone has its own, over its
// own reader clone). qualWeights is built before main and only read.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readdata/vcf/VCFCache.h"

namespace quiravel {

class Read;

// Weight of a base quality in the mismatch sums: 10^(min(q, 40) / 10), and 0
// for the byte 255, which means the base has no quality.
extern const std::array<double, 256> qualWeights;

// One phased record of the window.
struct PhasedEvent {
    uint32_t pos = 0; // 0-based position of the record
    // REF, then each ALT allele; a symbolic allele is its one-byte code (or
    // empty), so it never equals a base. Only the first byte is compared.
    std::vector<std::string> alleles;
    std::vector<int32_t> gt; // allele numbers of the first sample's GT
    int32_t ps = -1;         // first sample's PS; -1 when absent
};

class ReadPhaser {
public:
    // phaseMask 0 is tag mode, writing the phase into phaseTag (two
    // characters); otherwise bit n selects phase n. The reader stays the
    // caller's and must outlive the phaser.
    ReadPhaser(uint32_t phaseMask, const std::string& phaseTag, VCFCache* vcfcache, bool dbg);

    // The read, a replacement (tag mode; the caller then owns it) or null
    // (dropped by selection). The input read is never deleted.
    Read* filter(Read* read);

    // Slides the window of phased records to the read.
    void updateWindow(const Read& read);
    // The phase set id (-1 when none) and the phase (0 none, 1 or 2) of a
    // read against the current window.
    std::pair<int32_t, int> phaseRead(const Read& read);
    // Fills `event` from a record; false when the record has no PS and is not
    // kept.
    static bool parseEvent(const VCFCache::Event& record, PhasedEvent& event);

    // The window, for inspection.
    const std::deque<std::unique_ptr<PhasedEvent>>& windowEvents() const { return events_; }
    uint32_t windowStart() const { return winStart_; }
    uint32_t windowEnd() const { return winEnd_; }

private:
    Read* tagRead(Read* read, int32_t phaseId, int phase);

    uint32_t phaseMask_;
    char phaseTag_[2];
    VCFCache* vcfcache_;
    bool dbg_;

    std::string contig_;
    bool hasContig_ = false;
    uint32_t winStart_ = 0;
    uint32_t winEnd_ = 0;
    std::deque<std::unique_ptr<PhasedEvent>> events_;
    std::deque<uint32_t> totLocus_;

    // Reused per read.
    std::vector<const VCFCache::Event*> fetched_;
    std::vector<std::pair<char, uint8_t>> basequals_;
};

} // namespace quiravel
