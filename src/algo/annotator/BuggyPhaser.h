// BuggyPhaser: ties together the calls of one region that ride on the same
// assembled haplotypes, writing the FORMAT keys PID (phase identifier) and
// PGT (phased genotype), and PS when the caller asks for it, into the
// region's records.
//
// The phaser reasons on haplotype patterns: per site, the set of haplotypes
// whose carrier status of the site's allele differs from an anchor
// haplotype's, one bit per haplotype. Measured against the anchor, a set and
// its complement give the same pattern, so calls on the same haplotypes and
// calls on complementary ones fall into one group; the sign kept with each
// site tells which side of the group the call lies on. The reference
// haplotype of the region is never the anchor and never counts in a pattern:
// it carries no call, and counting it would split the groups of a diploid
// sample's two alternate haplotypes.
//
// Lifecycle: built per region over the caller's record list, which it does
// not own and which must outlive it; `add` once per written site, right after
// the site's record became the last of the list; `phase` once per sample
// after the last site; then deleted. `phase` leaves the recorded sites alone,
// so every sample gets the same groups, and the counters grow on every call.
// One phaser is used by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/vcf/VariantContext.h"

namespace quiravel {

class BuggyPhaser {
public:
    // The only mode: groups by pattern and writes PID and PGT.
    static constexpr int kModeGroups = 2;

    // `numHaplotypes` haplotypes, indexes 0 .. numHaplotypes - 1;
    // `refHaplotype` the index of the reference haplotype, or -1 when there
    // is none. Any mode but kModeGroups breaks the caller's contract.
    BuggyPhaser(int numHaplotypes, int refHaplotype, std::vector<VariantContext>& records,
                int mode = kModeGroups);

    // Records one written site: its alternate alleles (length 0 for the
    // alleles not written) and, per allele with REF first, the haplotypes
    // that carry it (alternate k has list k + 1). The site's first alternate
    // of non-zero length is the one phased; a site without one, without a
    // carrier list for it, or without a record in the list is left out.
    void add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& carriers);

    // Groups the recorded sites by pattern and, for each group of two or
    // more (in pattern order; sites whose allele is on every counted
    // haplotype or on none form no group), adds for `sample` PID
    // "<POS>_<REF>_<ALT>" of the group's first record, PGT "0|1" for the
    // calls on the first record's side and "1|0" for the others, and PS (the
    // first record's POS) when turned on. Adds each group's span to
    // phase_span and one per group to phased_sets.
    void phase(const std::string& sample);

    // PS is written only when a caller whose header declares it asks.
    void setWritePS(bool on) { writePS_ = on; }

    // Sum over the groups of every `phase` call of the last call's position
    // minus the first call's.
    int32_t phase_span = 0;
    // Number of groups labelled, over every `phase` call.
    int32_t phased_sets = 0;

private:
    int numHaplotypes_;
    int refHaplotype_;
    std::vector<VariantContext>& records_;
    bool writePS_ = false;
    int anchor_; // numHaplotypes_ when no haplotype can be the anchor

    // Per recorded site: its pattern and its 1-based record number, negated
    // when the anchor lacks the site's allele.
    std::vector<std::vector<bool>> patterns_;
    std::vector<int32_t> siteIds_;
};

} // namespace quiravel
