// VOradudivera2::Engine: the per-Walker worker of the somatic haplotype
// caller.
//
// For each shard: init() widens the window by the activity profile's reach;
// every exec() scans its chunk, lagging 100 bases behind it (the shard's
// first and last chunks reach out to the widened window), for active loci:
// per locus the tumor's and the normal's non-reference evidence
// (LocusEvidence) gives a tumor log odds, which the normal, germline and
// panel-of-normals tests may veto; active loci feed the ActivityProfile and
// every locus the depth window and the shard's count of callable loci.
// Finished active regions are then cut to the work list, padded, fetched,
// thinned of chimeric duplicates, assembled and trimmed (the assembly task
// of the germline caller, with this caller's settings), and with two
// haplotypes or more their reads are scored against the haplotypes with the
// pair-HMM on the task queue, realigned to their best haplotype and written
// to the haplotype BAM, before genotypeRegion decides the region's sites.
//
// Threading: an engine is used by its Walker's thread; only pair-HMM and
// realignment chunks run on other workers, each touching its own rows.
#pragma once

#include <array>
#include <cstdio>
#include <initializer_list>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/VOradudivera2.h"
#include "algo/vcall/ActivityProfile.h"
#include "algo/vcall/HaplotyperParam.h"
#include "algo/vcall/PositionCounts.h"
#include "algo/vcall/ReadRealigner.h"
#include "algo/vcall/SiteGenotyper.h"
#include "readdata/genome/Interval.h"
#include "readdata/reads/ReadClip.h"

namespace quiravel {

class Annotator;
class AnnotatorBuilder;
class Haplotype;
class Read;

// The evidence of one locus of a scan window (natural-log terms).
struct LocusEvidence {
    int32_t depth = 0;
    int32_t altCount = 0;
    int32_t altQualSum = 0;
    int32_t altAllele = -1;
    double entropySum = 0;
    double betaTerm = 0;
    double logOddsSum = 0;

    double tumorLogOdds() const { return entropySum + betaTerm + logOddsSum; }
};

// Status bits of a region's read clips.
enum ClipStatus : int32_t {
    CLIP_PASS_BASE_FILTER = 1,
    CLIP_PASS_MODEL_FILTER = 2,
    CLIP_PASS_OVERLAP = 4,
    CLIP_PASS_DOWNSAMPLE = 8,
    CLIP_PASS_ANNOTATE = 128,
};

// Locus flags of the scan; a locus is active when none is set.
enum LocusFlag : int32_t {
    kLowTumorLod = 0x04,
    kNoTumorDepth = 0x08,
    kNormalEvidence = 0x10,
    kGermline = 0x20,
    kInPon = 0x40,
};

class VOradudivera2::Engine : public VariantCallAlgo::Engine, public VOradudivera2::Param {
public:
    Engine(const AlgoContext& ctx, VOradudivera2& algo);
    ~Engine() override;

    void init() override;
    void exec(Locus start, Locus end) override;
    Algo::Result* result() override;

    // Reads whose clips hold fewer than min_likelihood_read_len bases get the
    // left-out mark in their row; the others the base-filter status bit.
    virtual void markLikelihoodReads(const std::vector<Allele>& alleles, const std::vector<ReadClip>& reads,
                                     std::vector<int32_t>& status, std::vector<double>& likelihoods);
    // Decides the sites of one scored region (tumor and normal log odds per
    // alternate allele), builds their records and writes those of the shard.
    virtual void genotypeRegion(const Interval& region, const Interval& trimmed,
                                const std::vector<ReadClip>& clips, const std::vector<int32_t>& status,
                                const std::vector<double>& likelihoods,
                                const std::vector<const Haplotype*>& haps, VarMap& events,
                                const VarMap& given);

    // Which allele each read of the site supports and where the site lies in
    // it, then the enabled annotators on the record. `rows`: per clip the
    // log10 likelihoods of REF and every ALT of `alts` (length 0: not
    // written); an absent row (NaN first) supports nothing.
    void annotateSite(uint32_t pos, const Allele& ref, const std::vector<ReadClip>& clips, VariantContext& vc,
                      const std::vector<Allele>& alts, const std::vector<double>& rows);

    // ---- active-locus scan ------------------------------------------------
    void scanActiveRegions(Locus start, Locus end);
    // Fills tumorEvidence / normalEvidence for [start, end) from the reads.
    void lociCalcSingleRead1(Locus start, Locus end, const std::list<Read*>& reads);
    // Sets locusFlags from the evidence; index 0 is `start`.
    void checkActiveLoci(Locus start);

    // ---- regions ----------------------------------------------------------
    void processRegions();
    void processRegion(const Interval& region);
    // The reference of the window into refBases and its reads appended to
    // `reads`; false when no base could be fetched.
    bool fetchRegion(const Interval& window, std::list<Read*>& reads);
    // Scores the reads of a trimmed region against its haplotypes, realigns
    // them and writes the haplotype BAM, then genotypes the region.
    void calcRegion(const Interval& region, const Interval& trimmed, const Interval& trimmedPadded,
                    const std::vector<const Haplotype*>& haps, const std::list<Read*>& reads, VarMap& given);
    // The given events of [region) from the --given source.
    void collectGivenEvents(const Interval& region, Locus paddedEnd, VarMap& events,
                            std::list<std::string>& texts);

    bool isTumor(const Read* r) const;
    // The mapping quality a read needs for the assembly (0: every read of
    // the read source).
    virtual int assemblyMinMapQual() const { return 0; }
    // How reads are realigned onto their best haplotype.
    virtual RealignRule realignRule() const;
    // The clips of a trimmed region's reads over `window`, and in `side` the
    // whole-read clips of the mates they were linked to (mates overlapping
    // in the window are scored as one fragment).
    virtual void clipRegionReads(const Interval& window, const std::list<Read*>& reads,
                                 std::vector<ReadClip>& clips, std::vector<ReadClip>& side);
    // With given alleles, whether a region without any is left uncalled.
    virtual bool givenSitesOnly() const { return false; }
    // The fewest trimmed haplotypes a region is scored and genotyped with.
    virtual size_t minRegionHaplotypes() const { return 2; }
    // The scan's per-locus evidence and flags of [a, m) from its reads
    // (refBases hold the window); a locus whose flag word stays 0 is active,
    // and the two samples' depths feed the depth window.
    virtual void scanLoci(Locus a, Locus m, const std::list<Read*>& reads);

    std::vector<LocusEvidence> tumorEvidence, normalEvidence;
    std::vector<int32_t> locusFlags;
    int64_t callable = 0;

protected:
    VOradudivera2& algo_;
    ActivityProfile activity_;
    PositionCounts depthWindow_;
    const PairHMM* pairhmm_;
    std::unique_ptr<AlgoReadCache> reads_;
    std::unique_ptr<VCFCache> germline_;
    std::vector<std::unique_ptr<VCFCache>> pons_;
    // Clones read by the calls, whose regions trail the scan.
    std::unique_ptr<VCFCache> germlineCall_;
    std::vector<std::unique_ptr<VCFCache>> ponsCall_;
    SiteGenotyper sites_;
    std::unique_ptr<HapBamWriter> hapWriter_;
    std::string bamPath_;
    Locus lastRegionStart_ = 0, lastRegionEnd_ = 0;
    Locus intervalStart_ = 0, intervalEnd_ = 0; // the shard's work-list entry
    // The assembly settings of the germline caller's task, from Param.
    HaplotyperParam asmParam_;

    // Scratch reused from window to window.
    std::list<Read*> scanReads_;
    std::vector<std::vector<uint32_t>> tumorItems_;     // per locus: class << 16 | quality
    std::vector<std::array<int32_t, 12>> normalCounts_; // per locus: 6 counts, 6 quality sums
    std::vector<double> probs_;
    std::vector<int> ext_, depths_;
    std::vector<const VCFCache::Event*> events_;
    std::vector<Interval> pieces_;
};

// Removes redundant chimeric reads: per (sample, pair order and unclipped
// start) key, a mate contig holding more than half of the key's reads keeps
// its first read, any other mate contig loses all of them.
void thinDiscordantReads(std::list<Read*>& reads);

// The normal's log10 likelihood ratio of a homozygous-reference genotype
// against a heterozygous one, per alternate allele, over `n` rows of `A1`
// log10 likelihoods (reference first).
void normalLogOdds(size_t n, size_t A1, const std::vector<double>& rows, std::vector<double>& out);
// The number of trailing bases every written alternate (length > 0, not
// <NON_REF>) shares with a reference of length M, read from its tag; at
// least one reference base stays.
int sharedSuffixTrim(int M, const std::vector<Allele>& alts);
// Whether a resource allele (r1 > a1 or the longer pair) describes the same
// change as a site allele on a reference of another length.
bool sameGermlineAllele(const std::string& refA, const std::string& altA, const std::string& refB,
                        const std::string& altB);

// Removes `frac` of one sample's informative reads at a site so that what
// remains is best explained by one allele or an even pair: among the reads
// whose status holds every bit of `mask` and whose `inSample` entry is set,
// the kept ones get CLIP_PASS_DOWNSAMPLE. `rows`: nRead x nAllele log10
// likelihoods; `names`: the site's allele texts with their indexes, the
// reference first. Mode 0 removes the first informative reads of an allele,
// any other mode spreads the removals by a fixed generator. With `clips`
// and `sampleName` the reads per allele and the targets are traced to
// standard error.
void contaminationDownsample(const std::vector<double>& rows, size_t nAllele, std::vector<int32_t>& status,
                             int32_t mask, const std::vector<char>& inSample, double frac, int mode,
                             const std::vector<std::pair<std::string, int>>& names,
                             const std::vector<ReadClip>* clips = nullptr, const char* sampleName = nullptr);

// Strand artifacts of a tumor's alternate reads (aF of nF forward, aR of
// nR reverse): the posterior probabilities of a forward artifact, a reverse
// artifact and none (false when they cannot be normalised), and the most
// probable allele fraction under each (the third is aF + aR over all reads,
// NaN without reads). Quadrature rules come from a per-thread cache.
bool strandArtifact(int nF, int nR, int aF, int aR, double post[3], double mapAf[3]);
// The n-point Gauss-Legendre abscissae (ascending on [-1, 1]) and weights,
// n in 1..100, from the calling thread's cache.
const std::vector<double>& gaussLegendreAbscissae(int n);
const std::vector<double>& gaussLegendreWeights(int n);

// What the annotators of one site need from the engine besides the site.
struct SomaticSiteFrame {
    const char* contig = nullptr;
    Locus refStart = 0, refEnd = 0;
    const char* refBases = nullptr;
    const std::vector<std::string>* sampleNames = nullptr;
    const std::vector<int>* outputToSample = nullptr;
    const std::vector<int>* sampleToOutput = nullptr;
    int32_t normalIndex = -1, tumorIndex = -1;
};
// Which allele each read supports and where the site lies in it, then the
// annotators of `list` on the record. `rows`: per clip the log10
// likelihoods of REF and every ALT of `alts` (length 0: not written).
void annotateSomaticSite(const std::vector<Annotator*>& list, const SomaticSiteFrame& frame, uint32_t pos,
                         const Allele& ref, const std::vector<Allele>& alts,
                         const std::vector<ReadClip>& clips, const std::vector<double>& rows,
                         VariantContext& vc);
// The caller's own annotator that writes `key`, with every key of its class
// enabled; null for a key it has none for.
std::unique_ptr<Annotator> createSomaticAnnotator(const std::string& key);
// Of `builders`, a new annotator of the first whose table writes `key`, with
// every key of its table enabled; null when none does.
std::unique_ptr<Annotator> createAnnotatorOf(std::initializer_list<AnnotatorBuilder*> builders,
                                             const std::string& key);

// Debug listings: every read ("R<i> T|N name start mapq bases quals cigar"),
// and one clip with its capped qualities.
void dumpReads(FILE* out, const std::list<Read*>& reads, int normalIndex);
void dumpClip(FILE* out, int number, const ReadClip& clip, int normalIndex);
// The evidence of one read at `locus` of the window [start, end) whose
// reference bases are `ref`: "name mapq base quality R|N" lines.
void dumpPileupForRead(const char* ref, Locus start, Locus end, const Read& read, Locus locus);

} // namespace quiravel
