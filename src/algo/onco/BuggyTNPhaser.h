// BuggyTNPhaser: ties together the somatic calls of one Palvorn region that
// ride on the same assembled haplotypes (FORMAT PID and PGT), keeping calls
// at germline-risk sites in groups of their own that may take in the
// nearest somatic group.
//
// Patterns: per site, one bit per haplotype, set where the haplotype's
// carrier status of the site's allele differs from the anchor haplotype's
// (the lowest supported haplotype other than the excluded one, the
// reference); unsupported haplotypes never count. A set and its complement
// give the same pattern; the sign kept with each site tells the side.
//
// Lifecycle: built per region over the region's record list (not owned,
// must outlive it) and the haplotypes' support flags; `add` once per record
// to phase, `phase` once per sample, then deleted. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/vcf/VariantContext.h"

namespace quiravel {

class TNPhaser {
public:
    virtual ~TNPhaser();
    // One call: its site's alternates (length 0 for those not called), per
    // allele with REF first the haplotypes carrying it, whether the record
    // carries germline_risk, and its index in the record list.
    virtual void add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& carriers,
                     bool germlineRisk, size_t record) = 0;
    // Writes PID and PGT of `sample` into the grouped records.
    virtual void phase(const std::string& sample) = 0;
};

class BuggyTNPhaser : public TNPhaser {
public:
    BuggyTNPhaser(int numHaplotypes, std::vector<VariantContext>& records, const std::vector<int>& support);

    void add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& carriers,
             bool germlineRisk, size_t record) override;
    // Germline and somatic sites grouped by pattern apart; each germline
    // group takes the somatic group nearest to it (one pattern's bits within
    // the other's, fewest differing bits first), a somatic group joining at
    // most one germline group (its first in that order), so that no record
    // gets two PIDs; the remaining somatic groups stand alone. Every group of
    // two or more gets the PID "<POS>_<REF>_<ALT>" of its first record and
    // PGT "0|1" on the first record's side, "1|0" on the other. Adds each
    // group's span to phase_span.
    void phase(const std::string& sample) override;

    int32_t phase_span = 0;
    const int32_t excluded_haplotype = 0;

private:
    int n_;
    std::vector<VariantContext>& records_;
    const std::vector<int>& support_;
    std::vector<std::vector<bool>> patterns_;
    std::vector<int32_t> siteIds_; // 1-based record numbers, negated when the anchor lacks the allele
    std::vector<bool> germline_;
};

} // namespace quiravel
