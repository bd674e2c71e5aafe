// VOradudivera::Engine: the novo engine (NovoEngine) with VOradudivera's
// own settings and its first-generation call. Per site: the tumor allele
// fractions from the decided reads, the tumor likelihood of each allele at
// its fraction against the reference and the normal's heterozygous
// likelihood, at most one record (the alternate with the best TLOD), the
// strand values when asked for, the annotators and the fixed filters, and
// the phaser as it goes. Per region: the event counts and the region
// filters. Its reads are trimmed of adaptors only and overlapping mates are
// never linked.
//
// Threading: an engine is used by its Walker's thread.
#pragma once

#include <memory>
#include <vector>

#include "algo/onco/NovoEngine.h"
#include "algo/onco/VOradudivera.h"

namespace quiravel {

class BuggyPhaser;

// The first-generation call's region stages over a region's calls in
// position order: ECNT, MIN_ED and MAX_ED, then (unless `detectPon`) the
// region filters: several calls without "alt_allele_in_normal" are
// "multi_event_alt_allele_in_normal" when the normal has alternate reads,
// else "homologous_mapping_event" from three calls on; calls more than two
// bases apart are "clustered_events".
void firstGenStages(std::vector<VariantContext>& records, std::vector<NovoCall>& calls, bool detectPon);

class VOradudivera::Engine : public NovoEngine {
public:
    Engine(const AlgoContext& ctx, VOradudivera& algo);
    ~Engine() override;

    void clipRegionReads(const Interval& window, const std::list<Read*>& reads, std::vector<ReadClip>& clips,
                         std::vector<ReadClip>& side) override;

protected:
    // The phaser of the region, anchored on the reference haplotype.
    void beginRegion(NovoRegion& region) override;
    void callSite(const NovoSite& site, NovoRegion& region) override;
    void finishRegion(NovoRegion& region) override;
    const NovoAnnotationRules& annotationRules() const override;

private:
    // The allele a read of the site is decided for, or -1, per read.
    void decideReads(const NovoSite& site);
    // The tumor's allele fractions, and the tumor's and the normal's log10
    // likelihoods of the reference (first) and of each alternate.
    void siteLikelihoods(const NovoSite& site, std::vector<double>& af, std::vector<double>& tumorGL,
                         std::vector<double>& normalGL) const;
    // The reads the annotators see get CLIP_ANNOTATE.
    void markAnnotatedReads(const NovoSite& site) const;
    // The strand values of alternate a (its tumor fraction af) when one
    // alternate passes, with "strand_artifact".
    void addStrandValues(const NovoSite& site, int a, double af, VariantContext& v,
                         std::set<std::string>& filters) const;
    // The normal's GT and AF; its allele fraction (0 without decided reads).
    double addNormalValues(const NovoSite& site, int a, VariantContext& v) const;
    void addFilters(const NovoSite& site, double tlod, double af, double normalAf,
                    const AnnotationContextTNnovo& actx, std::set<std::string>& filters);

    VOradudivera::CallParam fg_;
    const PowerCalculator* power_;
    std::unique_ptr<BuggyPhaser> phaser_;
    std::vector<int> decided_;
};

} // namespace quiravel
