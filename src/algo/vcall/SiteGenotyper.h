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
#include <string>
#include <utility>
#include <vector>

#include "algo/vcall/HaplotyperParam.h"
#include "readdata/reads/ReadClip.h"

namespace quiravel {

class Haplotype;

// Adds the events of every haplotype against the reference haplotype (the
// first with the reference mark) to `map` and builds the haplotype allele
// list the pair-HMM scores against. With `givenOnly`, events at positions
// without an entry are skipped. Returns the reference haplotype's index,
// -1 when there is none. `varTypes` selects the kinds of event kept
// (kVarSubstitution, kVarIndel, kVarBreakend); a soft-clipped haplotype end
// becomes a breakend record of its own.
// `maxMnpDistance` joins nearby substitutions into one event. With
// `spanningEntries`, every position a haplotype crosses inside one of its
// deletions or multi-base substitutions (after the anchor or first base)
// gets an entry of that haplotype with the empty alternate, except the
// last position when the haplotype's own insertion starts there.
constexpr int kVarSubstitution = 1, kVarIndel = 2, kVarBreakend = 8;
int collectHaplotypeEvents(const std::vector<const Haplotype*>& haps, bool givenOnly, VarMap& map,
                           std::vector<Allele>& hapAlleles, int varTypes = kVarSubstitution | kVarIndel,
                           int maxMnpDistance = 0, bool spanningEntries = false);

// A breakend allele text: a dot at its start or end.
inline bool isBreakendAllele(const Allele& a) {
    return a.length > 0 && a.bases && (a.bases[0] == '.' || a.bases[a.length - 1] == '.');
}

// The haplotype that best explains the breakend allele of matrix column
// `col` (of `cols`): reads whose column-0 cell is a number and whose cell
// for the allele beats every other column by at least 0.2 support it; each
// haplotype of `list` scores its summed read log10 likelihoods over them,
// the first best wins. Returns {haplotype, score}, {-1, 0} for an empty list.
std::pair<int, double> pickBndHaplotype(size_t col, size_t cols, size_t R, size_t H,
                                        const std::vector<int>& list, const std::vector<double>& readHap,
                                        const std::vector<double>& readAllele);
// The BNDHAP value of a breakend allele text of length `textLen` on
// haplotype `h`: the aligned bases, "|" and the haplotype's CIGAR.
std::string breakendHaplotypeText(const Haplotype& h, const Allele& alt);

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
