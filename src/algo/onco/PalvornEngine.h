// Palvorn::Engine: the per-Walker worker of Palvorn's two detectors. The
// small-variant side is the novo engine (NovoEngine) with Palvorn's call:
// per site the tumor/normal summary (TNInfo) of each read class, the allele
// choice, and one record per called allele with its counts, FILTER reasons
// and QUAL; per region the p-values, the event counts, the phaser and the
// syn-mode threshold filters. The structural-variant evidence engine, when
// that detector runs, works beside it over the same windows.
//
// Threading: an engine is used by its Walker's thread.
#pragma once

#include <memory>
#include <vector>

#include "algo/onco/NovoEngine.h"
#include "algo/onco/Palvorn.h"

namespace quiravel {

// The haplotypes the reads support (`selection`[h] = 1), greedily: each read
// supports every haplotype within 1e-6 of its best; haplotypes with at least
// `minSupport` reads supporting them alone come first, then the one with the
// most supporting reads not yet covered, while that is at least
// `minSupport`. `L`: R x H log10 likelihoods, NaN first cell skips a row.
void selectSupportedHaplotypes(size_t R, size_t H, const std::vector<double>& L, std::vector<int>& selection,
                               int minSupport);

// The level-4 threshold filters of syn mode: the reason of the first test of
// the call's row that holds, or null.
const char* synFilter(const NovoCall& call, const double* row, bool hasNormal);

class Palvorn::Engine : public NovoEngine {
public:
    Engine(const AlgoContext& ctx, Palvorn& algo);
    ~Engine() override;

    void init() override;
    // Both detectors over the window; the reads kept are those either
    // still needs.
    void exec(Locus a, Locus b) override;
    Algo::Result* result() override;

    // The region's stages over its calls, in call order: the p-values (PV
    // and PV2 with a normal; at syn levels 2 to 4 weak or normal-tainted
    // calls are dropped), then ECNT, MIN_ED and MAX_ED.
    void regionStages(std::vector<VariantContext>& records, std::vector<NovoCall>& calls, bool hasNormal,
                      bool trace);

protected:
    void callSite(const NovoSite& site, NovoRegion& region) override;
    // The region stages, the phaser over the region's calls and, at syn
    // level 4, the threshold filters of the shard's calls.
    void finishRegion(NovoRegion& region) override;
    const NovoAnnotationRules& annotationRules() const override;

private:
    // What the allele choice of a site decided.
    struct Choice {
        bool germlineRisk = false, multi = false;
        double threshold = 0; // the NLOD threshold (none without a normal)
    };
    // The counts and values of one called allele.
    struct AlleleValues;

    // The tumor/normal summaries of the site's read classes and the alleles
    // that pass the initial log odds (the others get length 0), again over
    // the multi-allelic summaries when more than one passes; false when
    // none does.
    bool chooseAlleles(const NovoSite& site, bool givenMode, Choice& choice);
    bool passesInitialLods(size_t k, bool givenMode, bool hasNormal) const;
    // The record of alternate k with its call summary, unless the allele
    // has no decided tumor read (outside given mode).
    void callAllele(const NovoSite& site, NovoRegion& r, const Choice& choice, size_t k);
    void addAlleleValues(VariantContext& v, const NovoRegion& r, const AlleleValues& a) const;
    void addAlleleFilters(const NovoSite& site, const AlleleValues& a, const AnnotationContextTNnovo& actx,
                          std::set<std::string>& filters);
    NovoCall alleleCall(const NovoSite& site, const Choice& choice, const AlleleValues& a, size_t k,
                        int trimmed, int writtenLength, bool givenMode) const;

    // The site's summaries, reused from site to site.
    TNInfo info_, lowInfo_;
    SiteRows lowRows_;
    // The structural-variant evidence engine (none when that detector is
    // off), and the small-variant side's own read window, kept apart from
    // the combined one the driver reads.
    std::unique_ptr<Algo::Engine> sv_;
    Locus snvStart_ = 0, snvEnd_ = 0;
    bool snvIndelDisabled_ = false;
};

} // namespace quiravel
