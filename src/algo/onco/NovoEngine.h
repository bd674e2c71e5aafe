// NovoEngine: the novo engine, the per-Walker worker that Palvorn's
// small-variant detector and VOradudivera share on the somatic haplotype
// caller's region frame (VOradudivera2::Engine).
//
// It replaces three steps of the frame: the active-locus scan (three passes
// of growing cost: tumor base counts and fraction, tumor log odds at the
// loci that pass, normal log odds at those that pass again, all with fixed
// quality-30 likelihoods), the read filter before the pair-HMM, and the
// genotyping of a scored region. The genotyping prepares every site the
// same way (per-allele likelihoods of the reads, overlapping mates combined
// or removed, contamination downsampling, the read classes) and leaves the
// call to the concrete engine: its site call (callSite) makes the site's
// records, its region stages (finishRegion) complete them once the region's
// sites are called; then the engine writes the region's area-info row and
// the records of its shard. Palvorn::Engine (PalvornEngine.h) and
// VOradudivera::Engine (VOradudiveraEngine.h) are the two concrete engines,
// each with its own call.
//
// Threading: an engine is used by its Walker's thread.
#pragma once

#include <cstdio>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/onco/NovoParam.h"
#include "algo/onco/VOradudivera2Engine.h"

namespace quiravel {

class AnnotationContextTNnovo;
class NovoAnnotationRules;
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

// At most one read of each overlapping pair counts at the site at `pos`
// (0-based): of two mates that both cover it and prefer the same allele the
// one more sure of it, of a tumor pair that disagrees neither, of another
// pair that disagrees the mate preferring an alternate. Reads kept get
// CLIP_ALLELE_PASS_OVERLAP. `L`: the site's rows of m allele likelihoods;
// `mates`: each read's mate index or -1, symmetric again on return.
void removeOverlap(Locus pos, const std::vector<ReadClip>& clips, const std::vector<double>& L, size_t m,
                   const std::vector<char>& tumor, bool trace, std::vector<int>& mates,
                   std::vector<int32_t>& status);

// The counts of one read class (status bit `bit`): counted rows, and usable
// ones (not the weaker of merged mates).
void classRows(SiteRows& rows, const std::vector<int32_t>& status, int32_t bit);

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

// One region's genotyping as the site loop, the site call and the region
// stages share it: the region and its scored reads (R clips against H
// haplotypes), the reads' spans, samples, mapping-quality-0 marks and mates,
// their status words (the bits above 2 are reset at every site), the
// area-info values, and the calls made so far in call order with their
// summaries.
struct NovoRegion {
    const Interval* region = nullptr;
    const std::vector<ReadClip>* clips = nullptr;
    const std::vector<double>* readHap = nullptr; // R x H log10 likelihoods
    const std::vector<const Haplotype*>* haps = nullptr;
    size_t R = 0, H = 0;
    bool trace = false, hasNormal = false, givenMode = false;
    std::vector<int32_t> status;
    SiteRows rows;
    std::vector<int64_t> spanStart, spanEnd;
    std::vector<int> mates;
    std::vector<Read*> reads;
    // The area-info row, written when `areaRow`; the per-sample entropies of
    // HENTROPY.
    AreaInfo area, tumorArea, normalArea;
    bool areaRow = false;
    std::vector<VariantContext> records;
    std::vector<NovoCall> calls;
    // The texts of the sites' alleles: the records point into them until
    // the region is written.
    std::vector<char> alleleText;
};

class NovoEngine : public VOradudivera2::Engine {
public:
    // The engine of a caller on the frame: its copy of the detector's
    // settings, clones of its COSMIC caches and its area-info path (empty:
    // no area-info rows).
    NovoEngine(const AlgoContext& ctx, VOradudivera2& frame, const NovoParam& novo,
               const std::vector<std::unique_ptr<VCFCache>>& cosmics, const std::string& areaInfo);
    ~NovoEngine() override;

    // The frame's shard set-up, the COSMIC caches on the shard's contig and
    // the shard's area-info file.
    void init() override;
    // The frame's shard result with the shard's area-info file, closed: a
    // NovoResult.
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
    // `keep_overlap` asks for it.
    void clipRegionReads(const Interval& window, const std::list<Read*>& reads, std::vector<ReadClip>& clips,
                         std::vector<ReadClip>& side) override;
    // `--given` calls only the given sites.
    bool givenSitesOnly() const override { return true; }
    // A region whose trimmed haplotypes are the reference alone is still
    // scored: it has its area-info row and haplotype BAM records, and no
    // calls.
    size_t minRegionHaplotypes() const override { return 1; }
    // A tumor read needs the clip length, the mapping quality and a sound
    // mate; a normal read the clip length; in syn mode every read of 30
    // bases or more passes.
    void markLikelihoodReads(const std::vector<Allele>& alleles, const std::vector<ReadClip>& reads,
                             std::vector<int32_t>& status, std::vector<double>& likelihoods) override;
    // The region's sites prepared one by one for the caller's site call,
    // then the caller's region stages, the area-info row and the records of
    // the shard. In given mode only the given sites of the region are
    // called, with the given alleles alone.
    void genotypeRegion(const Interval& region, const Interval& trimmed, const std::vector<ReadClip>& clips,
                        const std::vector<int32_t>& status, const std::vector<double>& likelihoods,
                        const std::vector<const Haplotype*>& haps, VarMap& events, const VarMap& given) final;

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
    // a triallelic site) by the caller's annotation rules; results in
    // `actx`.
    void annotateRecord(VariantContext& v, const NovoSite& site, size_t k, bool triallelic,
                        AnnotationContextTNnovo& actx);
    // A panel-of-normals record starts at p.
    bool inPanel(Locus p);

protected:
    // The caller's call. beginRegion runs before the region's first site,
    // callSite once per prepared site (it adds the site's records and their
    // summaries to the region), finishRegion after the last site (the region
    // stages and phasing; it may set the area-info row's phase span).
    virtual void beginRegion(NovoRegion&) {}
    virtual void callSite(const NovoSite& site, NovoRegion& region) = 0;
    virtual void finishRegion(NovoRegion& region) = 0;
    // The rules of the caller's annotators.
    virtual const NovoAnnotationRules& annotationRules() const = 0;

    // The clips of `clipRegionReads`, trimmed with `trim` when clipped by
    // base quality.
    void clipWindowReads(const Interval& window, const std::list<Read*>& reads, std::vector<ReadClip>& clips,
                         uint32_t trim);

    VOradudivera2& pal_;
    NovoParam novo_;

private:
    // The steps of genotypeRegion.
    void startRegion(NovoRegion& r, const Interval& region, const Interval& trimmed,
                     const std::vector<ReadClip>& clips, const std::vector<int32_t>& status,
                     const std::vector<double>& likelihoods, const std::vector<const Haplotype*>& haps);
    void linkRegionMates(NovoRegion& r) const;
    void collectGivenSites(const VarMap& given, const VarMap& haplotypeEvents, Locus from, Locus to,
                           VarMap& sites) const;
    void callSites(NovoRegion& r, VarMap& events, Locus from, Locus to);
    // The site's rows, mates, downsampling and read classes; false for a
    // site no read covers (outside given mode).
    bool prepareSite(NovoRegion& r, NovoSite& site);
    void combineMates(NovoRegion& r, std::vector<double>& L, size_t m) const;
    void downsampleSite(NovoRegion& r, const NovoSite& site, std::vector<double>& L);
    void markReadClasses(NovoRegion& r, const NovoSite& site, const std::vector<double>& L);
    void writeRegion(NovoRegion& r);

    std::string areaInfoPath_;
    std::vector<std::unique_ptr<VCFCache>> cosmic_;
    std::string areaPath_;
    FILE* areaFile_ = nullptr;
    std::vector<const VCFCache::Event*> found_;
};

} // namespace quiravel
