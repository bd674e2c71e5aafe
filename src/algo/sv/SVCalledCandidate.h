// A structural variant carried through calling: the candidate it came from,
// and once called its ALT sequences, allele depths and haplotype membership,
// with the cluster and call ids that trace it back to its calling window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/sv/LongReadSvParam.h"
#include "algo/sv/SVCandidate.h"

namespace quiravel {

struct SVCalledCandidate : SVCandidate {
    std::vector<std::string> consensuses; // one ALT sequence per ALT allele
    std::vector<int32_t> allele_depths;   // REF first, then each ALT
    std::string phase_id;
    int32_t hap_count = 0;                         // haplotypes of the window, REF included
    std::vector<std::vector<int32_t>> allele_haps; // per allele, REF first
    int32_t cid = -1;
    int32_t rid = -1;

    SVCalledCandidate() = default;
    explicit SVCalledCandidate(const SVCandidate& c) : SVCandidate(c) {}

    // bnds[1].pos - bnds[0].pos as a signed value.
    int32_t span() const { return static_cast<int32_t>(bnds[1].pos - bnds[0].pos); }
};

// Whether a candidate of stage 1 goes on to calling: a linked (kind S),
// unfiltered pair on one contig with opposite strands, of a size of at least
// `min_sv_size`, not a deletion-like pair at or beyond `max_long_del_len`,
// on a main contig (a name of at most 5 characters). offMainContig, when
// given, tells whether the contig's name was the only reason to drop it.
bool passesCallFilter(const SVCandidate& c, const LongReadSvParam& param, const std::vector<Contig>& contigs,
                      bool* offMainContig = nullptr);

// The candidates that the call filter dropped only for their contig's name,
// and those contigs in the order met.
struct OffMainContigs {
    int count = 0;
    std::vector<std::string> contigs;
    void add(const std::string& contig);
    // One line on standard error when any was dropped.
    void report(const std::string& algoName) const;
};

} // namespace quiravel
