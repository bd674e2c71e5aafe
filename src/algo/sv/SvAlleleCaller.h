// Alleles of a calling window from its consensus sequences: each consensus
// that differs from the reference becomes a haplotype, aligned end to end to
// the window; the insertions and deletions of those alignments, grouped by
// reference position, become called structural variants with their ALT
// sequences, the haplotypes that carry each allele and each allele's support.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "algo/assembler/Cigar.h"
#include "algo/sv/SVCalledCandidate.h"
#include "algo/sv/SvHapBam.h"
#include "algo/sv/SvReadClips.h"

namespace quiravel {

struct SvAlleleCallSettings {
    int32_t min_sv_size = 40;
    int32_t debug = 0;
};

class SvAlleleCaller {
public:
    // Appends to `out` one called candidate per position whose largest
    // event reaches `min_sv_size`. `ref` holds the reference bases [s, e).
    // combineHaplotypes: a second alternative may be re-expressed through
    // the first; withoutBaseCheck: events are taken without the ACGT test;
    // countReads: support in reads (a one-sided clip counts half) instead of
    // clips. With `hapBam` the window's haplotypes and clips also become
    // haplotype BAM records.
    static void callFromConsensus(int32_t tid, const char* contigName, uint32_t s, uint32_t e,
                                  const std::string& ref, const std::vector<ConsensusCluster>& clusters,
                                  bool combineHaplotypes, bool withoutBaseCheck, bool countReads,
                                  const SvAlleleCallSettings& settings, std::deque<SVCalledCandidate>& out,
                                  const SvHapBamSink* hapBam = nullptr);
    // An indel leading the cigar moves one base right behind an anchor:
    // 5D100M becomes 1M5D99M.
    static void anchorLeadingIndel(Cigar& cigar);
    // Two neighbouring indels whose shorter one reaches `minSvSize`.
    static bool hasLinkedIndel(const Cigar& cigar, int minSvSize);
};

} // namespace quiravel
