// Haplotyper::Engine: the per-Walker worker of the Haplotyper.
//
// For each shard: init() widens the scan window; every exec() scans its
// interval (shifted left by the region extension) for activity: per
// position the read depth, genotype likelihoods against the reference and
// soft-clip evidence become an activity probability fed to the
// ActivityProfile (HaplotyperEngine.cpp). After each scan the finished
// active regions are cut, restricted to the work list and the maximum
// region size, and turned into AssemblyTasks whose assembly runs on the
// task queue while scanning goes on (HaplotyperRegions.cpp); tasks are
// consumed strictly in region order. A task's reads are scored against the
// haplotypes with the pair-HMM and realigned (RegionScores), right after
// its assembly on the same worker while threads wait for work, otherwise
// by the engine; the engine then genotypes every site and writes it
// through the variant-calling base (HaplotyperCalling.cpp).
//
// gVCF mode (--emit_mode gvcf): every position of the shard is reported.
// The stretches between regions, regions without haplotypes and the
// uncalled parts of called regions become reference-confidence blocks
// (HaplotyperRefConf.cpp, ReferenceConfidence); called sites carry
// <NON_REF>. With phasing, a region's records are held while it is called
// and written with PGT / PID once its phaser has grouped them.
//
// Sites at shard borders: a region that crosses the shard's end may be
// called by both neighbouring shards; a site is written only by the shard
// that holds its position, so merged shard outputs hold each site once and
// in order. Reference blocks are cut to the shard alike; the gVCF writer
// joins them across the border.
//
// Threading: an engine is used by its Walker's thread; only the assembly
// runs with their region scoring, pair-HMM chunks and realignment chunks run
// on other workers, each touching only its own task or rows. So that a
// shard's regions keep every thread busy on small inputs, everything of a
// region but genotyping and output is done in its task while nothing else
// is queued.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/ActivityProfile.h"
#include "algo/vcall/AssemblyTask.h"
#include "algo/vcall/Haplotyper.h"
#include "algo/vcall/PositionCounts.h"
#include "algo/vcall/PositionValues.h"
#include "algo/vcall/ReferenceConfidence.h"
#include "algo/vcall/RegionScores.h"
#include "algo/vcall/SiteGenotyper.h"

namespace quiravel {

class Haplotyper::Engine : public VariantCallAlgo::Engine, public HaplotyperParam {
public:
    Engine(const AlgoContext& ctx, Haplotyper& algo);
    ~Engine() override;

    void init() override;
    void exec(Locus start, Locus end) override;
    Algo::Result* result() override;
    void writeVariant(VariantContext& vc) override;
    // Blocks go out at once unless records are held for phasing.
    bool writesBlocksDirectly() const override { return !holdVariants_ || heldVariants_.empty(); }

    // One window's scan; exec calls it.
    void scanActiveRegions(Locus start, Locus end);

    // Region processing (HaplotyperRegions.cpp).
    void processRegions(bool final);
    void splitByIntervals(const Interval& region, int maxSize, std::vector<Interval>& out) const;
    void createAssemblyTasks(const Interval& piece);
    // The reference of the window into refBases/refStart/refEnd and its
    // reads appended to `reads`; false when no base could be fetched.
    bool fetchRegion(const Interval& window, std::list<Read*>& reads);
    void calcRegion(AssemblyTask* task);

    // Region scoring (HaplotyperCalling.cpp): the haplotypes' alleles into
    // the task's allele map, the likelihood clips, the pair-HMM likelihoods
    // and the realignment into `out`, debug traces at `level`. It reads only
    // the task and settings that do not change during the run, so the
    // thread that assembled the task may run it (AssemblyTask::afterAssembly)
    // unless debug traces are on.
    void scoreRegion(AssemblyTask& task, const std::vector<const Haplotype*>& haplotypes, RegionScores& out,
                     int level) const;
    // Region calling (HaplotyperCalling.cpp): scores the region when that
    // was not done yet, then genotypes and writes its sites.
    void calcRegion(AssemblyTask& task, const std::vector<const Haplotype*>& haplotypes);

    // The given alleles of a task's region (from the --given source) into
    // its map.
    void addGivenAlleles(AssemblyTask& task);

    // gVCF reference confidence (HaplotyperRefConf.cpp). The inactive
    // stretch [start, end) of the shard's contig, reported as blocks.
    void calcInactiveRegion(Locus start, Locus end);
    // Fills posDepth / posLikelihoods (rows of ploidy + 1 from `origin`)
    // over [start, end) from the clips; the engine's reference window must
    // hold [origin, refEnd).
    void referenceConfidence(Locus start, Locus end, Locus origin, Locus refEnd,
                             const std::vector<ReadClip>& clips, int minQual = 6, int maxShift = 10);
    // Hands the buffered positions [a, b) (rows from `origin`) to the gVCF
    // blocks, cut to the shard: neighbouring shards never report the same
    // position.
    void addShardRefBlock(Locus a, Locus b, Locus origin);

private:
    void ensureCapacity(size_t n);
    void collectEvidence(Locus start, Locus end, const std::vector<Read*>& reads);
    void computeActivity(Locus start, Locus end);
    // Runs queued work while the future is not ready, then rethrows its
    // failure.
    void waitFor(std::future<void>& f);
    int sampleOf(const Read* r) const;
    void emitSites(const Interval& region, const Interval& trimmedRegion, const Interval& trimmedPadded,
                   VarMap& alleleMap, const std::vector<const Haplotype*>& haps, int refIndex,
                   const std::vector<ReadClip>& realigned, const std::vector<double>& readHap,
                   const std::vector<ReadClip>& likelihoodClips, std::vector<ReadClip>& taskClips,
                   const std::list<Read*>& reads);
    // The reference confidence of a whole region that is reported without
    // calls, from the task's clips.
    void regionRefConf(const Interval& region, Locus refEnd, const std::vector<ReadClip>& clips);
    Locus clampToContig(int64_t p) const;
    void writeHapBam(const Interval& region, const std::vector<const Haplotype*>& haps, int refIndex,
                     const std::vector<ReadClip>& realigned, const std::vector<double>& readHap);

    Haplotyper& hc_;
    ActivityProfile activity_;
    PositionCounts depthWindow_;
    PositionValues activityWindow_;
    const PairHMM* pairhmm_;
    const BaseLikelihoodTable* table_;

    // Per-position buffers of one scan window.
    size_t capacity_ = 0;
    int G_ = 3;
    std::vector<double> posLikelihoods_; // per output sample: capacity rows of G
    std::vector<int> posDepth_;
    std::vector<int32_t> depthSteps_; // the scan's depth changes by position, one past the end too
    std::vector<int> posClipCount_;
    std::vector<double> posActivity_;
    std::vector<char> mask_;

    Locus lastRegionStart_ = 0;
    Locus lastRegionEnd_ = 0;
    std::vector<Allele> alleles_;
    std::vector<GenotypeLikelihoods> sampleLikelihoods_;
    std::list<AssemblyTask*> tasks_;

    std::string bamPath_;
    std::unique_ptr<HapBamWriter> hapWriter_;
    AssemblyStats stats_;
    bool gvcf_ = false;
    ReferenceConfidence refconf_;
    std::list<Read*> inactiveReads_;
    std::vector<ReadClip> inactiveClips_;
    std::vector<Interval> inactivePieces_;
    bool holdVariants_ = false;
    std::vector<VariantContext> heldVariants_;

    // Scratch reused from window to window and region to region.
    std::vector<Read*> scanReads_; // reused: no allocation per read and window
    std::vector<const VCFCache::Event*> givenEvents_;
    std::vector<Interval> pieces_;
    SiteGenotyper sites_;
    std::vector<char> alleleText_;
    std::vector<std::vector<double>> readAlleleRows_;
    std::vector<Read*> siteReads_;
    std::vector<int> rowSample_;
    std::vector<int64_t> spanStart_, spanEnd_;
    std::vector<uint8_t> qualBuf_;
};

} // namespace quiravel
