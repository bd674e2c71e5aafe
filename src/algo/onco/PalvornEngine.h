// Palvorn::Engine: the per-Walker worker of Palvorn's small-variant
// detector, on the somatic haplotype caller's region frame.
//
// It replaces three steps of the frame: the active-locus scan (three passes
// of growing cost: tumor base counts and fraction, tumor log odds at the
// loci that pass, normal log odds at those that pass again, all with fixed
// quality-30 likelihoods), the read filter before the pair-HMM, and the
// call of a scored region (per site: allele likelihoods, contamination
// downsampling, the tumor/normal summary, the allele choice, one record per
// called allele with its counts, FILTER reasons and QUAL). It also writes
// the shard's area-info rows. VOradudivera runs the same engine with its own
// settings; its call of a site and its region stages replace the novo ones
// (VOradudiveraCalls.cpp).
//
// Threading: an engine is used by its Walker's thread.
#pragma once

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/onco/Palvorn.h"
#include "algo/onco/VOradudivera.h"
#include "algo/onco/VOradudivera2Engine.h"

namespace quiravel {

class AnnotationContextTNnovo;
class BuggyPhaser;
class Logger;

// The novo engine's logger ("Dari2Duza"), made before main.
Logger& novoEngineLogger();

// Status bits of a site's reads beyond those of the frame.
enum NovoClipStatus : int32_t {
    CLIP_COVER_SITE = 4,
    CLIP_ALLELE_PASS_OVERLAP_LOWMQ = 16,
    CLIP_ALLELE_PASS_OVERLAP = 64,
    CLIP_ANNOTATE = 128,
    CLIP_MATE_MERGED = 256,
};

// Locus flags of the scan; a locus is active when none is set.
enum NovoLocusFlag : int32_t {
    kNovoNotAcgt = 1,
    kNovoLowFraction = 2,
    kNovoLowTumorLod = 4,
    kNovoNoTumorBase = 8,
    kNovoNormalEvidence = 16,
};

// The scan's record of one locus.
struct NovoLocus {
    int32_t tumorRef = 0, tumorAlt = 0;
    double f = 0, tumorAltPart = 0, tumorRefPart = 0, tumorLod = 0;
    double normalRefPart = 0, normalHetPart = 0, normalLod = 0;
    int32_t normalRef = 0, normalAlt = 0, depth = 0;
    bool normalSeen = false;
};

// The scan's likelihood terms for one counted base (quality 30 always).
struct NovoBaseTerms {
    double match, het, err, ok, ok3, errShare, hetAlt;
    NovoBaseTerms();
};

// Per-region read summary: reads with likelihoods, poorly modelled ones,
// reads on the two most supported haplotypes, haplotype count and the
// entropy of the reads over the haplotypes (each poor read its own class).
struct AreaInfo {
    int32_t tot_read_cnt = 0, poor_read_cnt = 0, diploid_read_cnt = 0, hap_cnt = 0, phase_span = 0;
    double entropy = 0;
};
// Fills `info` from the R x H likelihoods (NaN first cell: no likelihoods),
// the reads chosen by `take` and their model bit; false when no read counts.
bool calcAreaInfo(size_t R, size_t H, const std::vector<double>& L, const std::vector<int32_t>& status,
                  const std::vector<char>& take, AreaInfo& info);

// The haplotypes the reads support (`selection`[h] = 1), greedily: each read
// supports every haplotype within 1e-6 of its best; haplotypes with at least
// `minSupport` reads supporting them alone come first, then the one with the
// most supporting reads not yet covered, while that is at least
// `minSupport`. `L`: R x H log10 likelihoods, NaN first cell skips a row.
void selectSupportedHaplotypes(size_t R, size_t H, const std::vector<double>& L, std::vector<int>& selection,
                               int minSupport);

// At most one read of each overlapping pair counts at the site at `pos`
// (0-based): of two mates that both cover it and prefer the same allele the
// one more sure of it, of a tumor pair that disagrees neither, of another
// pair that disagrees the mate preferring an alternate. Reads kept get
// CLIP_ALLELE_PASS_OVERLAP. `L`: the site's rows of m allele likelihoods;
// `mates`: each read's mate index or -1, symmetric again on return.
void removeOverlap(Locus pos, const std::vector<ReadClip>& clips, const std::vector<double>& L, size_t m,
                   const std::vector<char>& tumor, bool trace, std::vector<int>& mates,
                   std::vector<int32_t>& status);

// One call of a region, kept until the region's stages ran: what they read
// and the call's FILTER reasons.
struct NovoCall {
    bool inShard = true, germlineRisk = false, given = false, germlineSite = false, snv = true;
    int32_t afdp = 0, normalDp = 0, altHc = 0, normalAltHc = 0, minEd = 0, maxEd = 0, ecnt = 0;
    double af = 0, normalAf = 0, pv = 0, pv2 = 0, tlod = 0, nlodf = 0;
    // The low-mapping-quality class (syn mode 1 to 4).
    int32_t afdpLowmq = 0, normalDpLowmq = 0, altHcLowmq = 0, normalAltHcLowmq = 0, normalAltQss = 0;
    int32_t normalAdAlt = 0;
    double tlodLowmq = 0, nlodfLowmq = 0, afLowmq = 0, normalAfLowmq = 0, pvLowmq = 0, pvLowmq2 = 0;
    std::set<std::string> filters;
    // The site's alternates with only this call's of non-zero length, and
    // the haplotypes carrying each allele (REF first), for the phaser.
    std::vector<Allele> alts;
    std::vector<std::vector<int>> carriers;
};

// One site of a region's call as the site loop has prepared it: the
// position, the longest reference span M and its bases, the alternates, the
// reads' rows of m allele likelihoods (reference first), their classes,
// status words and mates, and the annotators' copy of the rows (filled on
// first use).
struct NovoSite {
    Locus P = 0;
    int M = 0;
    const char* refAtP = nullptr;
    std::vector<Allele>* alts = nullptr;
    const std::vector<double>* L = nullptr;
    size_t m = 0;
    const SiteRows* rows = nullptr;
    std::vector<int32_t>* status = nullptr;
    const std::vector<int>* mates = nullptr;
    const std::vector<ReadClip>* clips = nullptr;
    std::vector<Read*>* regionReads = nullptr;
    std::vector<std::vector<double>>* annotatorRows = nullptr;
    bool hasNormal = false, trace = false;
};

// The first-generation call's region stages over a region's calls in
// position order: ECNT, MIN_ED and MAX_ED, then (unless `detectPon`) the
// region filters: several calls without "alt_allele_in_normal" are
// "multi_event_alt_allele_in_normal" when the normal has alternate reads,
// else "homologous_mapping_event" from three calls on; calls more than two
// bases apart are "clustered_events".
void firstGenStages(std::vector<VariantContext>& records, std::vector<NovoCall>& calls, bool detectPon);

// The level-4 threshold filters of syn mode: the reason of the first test of
// the call's row that holds, or null.
const char* synFilter(const NovoCall& call, const double* row, bool hasNormal);

// The counts of one read class (status bit `bit`): counted rows, and usable
// ones (not the weaker of merged mates).
void classRows(SiteRows& rows, const std::vector<int32_t>& status, int32_t bit);

class Palvorn::Engine : public VOradudivera2::Engine {
public:
    Engine(const AlgoContext& ctx, Palvorn& algo);
    // The engine of another caller on the frame: its copy of the detector's
    // settings, its COSMIC caches and area-info path. With `firstGen` (and
    // its power table) the first-generation call replaces this one.
    Engine(const AlgoContext& ctx, VOradudivera2& frame, const NovoParam& novo,
           const std::vector<std::unique_ptr<VCFCache>>& cosmics, const std::string& areaInfo,
           const VOradudivera::CallParam* firstGen, const PowerCalculator* power);
    ~Engine() override;

    void init() override;
    // Both detectors over the window; the reads kept are those either
    // still needs.
    void exec(Locus a, Locus b) override;
    Algo::Result* result() override;

    void scanLoci(Locus a, Locus m, const std::list<Read*>& reads) override;
    // The first best haplotype within 0.0001, every CIGAR left-aligned,
    // insertions at the ends kept.
    RealignRule realignRule() const override;
    // The read source keeps poorly mapped reads for the normal's counts; the
    // assembly does not use them.
    int assemblyMinMapQual() const override { return min_map_qual_filter; }
    // Quality-trimmed clips with `clip_by_minbq`, else the reads' whole
    // aligned parts in the window; overlapping mates are linked only while
    // `keep_overlap` asks for it. The first-generation call trims only
    // adaptors.
    void clipRegionReads(const Interval& window, const std::list<Read*>& reads, std::vector<ReadClip>& clips,
                         std::vector<ReadClip>& side) override;
    // `--given` calls only the given sites.
    bool givenSitesOnly() const override { return true; }
    // A region whose trimmed haplotypes are the reference alone is still
    // scored: it has its area-info row and haplotype BAM records, and no
    // calls.
    size_t minRegionHaplotypes() const override { return 1; }
    void markLikelihoodReads(const std::vector<Allele>& alleles, const std::vector<ReadClip>& reads,
                             std::vector<int32_t>& status, std::vector<double>& likelihoods) override;
    void genotypeRegion(const Interval& region, const Interval& trimmed, const std::vector<ReadClip>& clips,
                        const std::vector<int32_t>& status, const std::vector<double>& likelihoods,
                        const std::vector<const Haplotype*>& haps, VarMap& events,
                        const VarMap& given) override;

    // A dbSNP record starts at `p` and no COSMIC record does.
    bool isGermlineAtRisk(Locus p, bool trace);
    // The ID of a dbSNP record at `p` with the same REF and a matching ALT,
    // and the flag DB.
    void annotateDbsnp(Locus p, VariantContext& vc, const std::string& ref, const std::string& alt);

    // Whether two events (at p and q) change the reference window into the
    // same sequence.
    bool sameChange(Locus p, const VarRecord& a, Locus q, const VarRecord& b) const;

    std::vector<NovoLocus> loci;

    // The record of alternate k of the site with its event's own REF and
    // ALT; `trimmed`: the bases both lost at their end.
    VariantContext siteRecord(const NovoSite& site, size_t k, int& trimmed) const;
    // The annotation pass over one record of alternate k (`triallelic`: at
    // a triallelic site); results in `actx`.
    void annotateRecord(VariantContext& v, const NovoSite& site, size_t k, bool triallelic,
                        AnnotationContextTNnovo& actx);
    // A panel-of-normals record starts at p.
    bool inPanel(Locus p);

    // The first-generation call of one site: at most one record, added to
    // `records` (and to the phaser) with its summary in `calls`.
    void callFirstGenSite(const NovoSite& site, std::vector<VariantContext>& records,
                          std::vector<NovoCall>& calls, BuggyPhaser* phaser);

    // The region's stages over its calls, in call order: the p-values (PV
    // and PV2 with a normal; at syn levels 2 to 4 weak or normal-tainted
    // calls are dropped), then ECNT, MIN_ED and MAX_ED.
    void regionStages(std::vector<VariantContext>& records, std::vector<NovoCall>& calls, bool hasNormal,
                      bool trace);

private:
    VOradudivera2& pal_;
    Palvorn::NovoParam novo_;
    std::string areaInfoPath_;
    bool firstGen_ = false;
    VOradudivera::CallParam fg_;
    const PowerCalculator* power_ = nullptr;
    std::vector<std::unique_ptr<VCFCache>> cosmic_;
    std::string areaPath_;
    FILE* areaFile_ = nullptr;
    std::vector<const VCFCache::Event*> found_;
    // The structural-variant evidence engine (none when that detector is
    // off), and the small-variant side's own read window, kept apart from
    // the combined one the driver reads.
    std::unique_ptr<Algo::Engine> sv_;
    Locus snvStart_ = 0, snvEnd_ = 0;
    bool snvIndelDisabled_ = false;
};

} // namespace quiravel
