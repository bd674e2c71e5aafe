// The pure steps of calling one assembled region, kept apart from the
// engine that writes the records so that they can be checked on their own:
// the allele map from the haplotypes' events, the alleles of one site with
// their supporting haplotypes, the read-by-allele likelihoods, the limit on
// alternate alleles and the genotype likelihoods of a sample.
//
// A SiteGenotyper holds reusable buffers; one per engine, used by the
// engine's thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/vcall/HaplotyperParam.h"
#include "readdata/reads/ReadClip.h"

namespace quiravel {

class Haplotype;

// Adds the events of every haplotype against the reference haplotype (the
// first with the reference mark) to `map` and builds the haplotype allele
// list the pair-HMM scores against. With `givenOnly`, events at positions
// without an entry are skipped. Returns the reference haplotype's index,
// -1 when there is none.
// `maxMnpDistance` joins nearby substitutions into one event. With
// `spanningEntries`, every position a haplotype crosses inside one of its
// deletions or multi-base substitutions (after the anchor or first base)
// gets an entry of that haplotype with the empty alternate, except the
// last position when the haplotype's own insertion starts there.
int collectHaplotypeEvents(const std::vector<const Haplotype*>& haps, bool givenOnly, VarMap& map,
                           std::vector<Allele>& hapAlleles, int maxMnpDistance = 0,
                           bool spanningEntries = false);

class SiteGenotyper {
public:
    // Builds a site's alleles from its records into `alts` (first
    // seen order) with one haplotype list per allele (list 0: the
    // reference's supporters); the built texts go to `textBuffer`, which the
    // caller sized for the region (regionTextSize). Returns the site's
    // reference length M; sets allSnp. With `emptyMarks`, a haplotype whose
    // entry here has the empty alternate (it spans the site inside its own
    // event) carries neither the reference nor an alternate.
    int buildSite(std::vector<VarRecord>& records, const char* refAtP, int H, bool givenOpen,
                  std::vector<char>& textBuffer, size_t& textUsed, std::vector<Allele>& alts, bool& allSnp,
                  bool emptyMarks = false);
    // The text-buffer size a region needs for the entries in [from, to).
    static size_t regionTextSize(const VarMap& map, uint32_t from, uint32_t to, bool givenOpen);
    // The site reference length of an entry.
    static int siteRefLength(const std::vector<VarRecord>& records, bool givenOpen);

    // Read-by-allele cells (R x (A + 1)) and allele scores from the
    // read-by-haplotype matrix (R x H) and the haplotype lists; clipSpans:
    // per read its extrapolated [S, E). With `nonRef` a last column for
    // <NON_REF> follows (each read's second-best allele; score 0, no list).
    void readAlleleMatrix(const std::vector<double>& readHap, size_t R, size_t H, uint32_t P, int M,
                          const std::vector<int64_t>& spanStart, const std::vector<int64_t>& spanEnd,
                          bool nonRef = false);
    // Keeps at most X alternate alleles by score (ties in order); returns
    // the kept alternate indexes (0-based), narrows the matrix and the lists.
    // With `nonRef` the last column is <NON_REF>: it takes no place among
    // the X and stays last.
    std::vector<int> limitAlternates(int X, size_t R, bool nonRef = false);
    // The genotype log10 likelihoods of one sample over the current
    // columns, from the rows whose `rowSample` equals `sample` and whose
    // first cell is a number, rounded to the 0.1 grid with the best at 0.
    void sampleLikelihoods(size_t R, int sample, const std::vector<int>& rowSample, int ploidy,
                           std::vector<double>& out) const;

    std::vector<std::vector<int>> hapLists; // per allele index
    std::vector<double> matrix;             // R x cols
    std::vector<double> scores;             // per allele index
    size_t cols = 0;

private:
    std::vector<char> marked_;
};

} // namespace quiravel
