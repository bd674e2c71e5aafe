// TNcnv, allele-specific copy number of a tumor against its matched normal:
//
//     driver -r ref.fa -i tumor.bam -i normal.bam --interval t.bed --algo TNcnv
//            --tumor_sample T --normal_sample N --tan_normal tumor.seg.tn.tsv
//            --cnv tumor.seg out
//
// The engines count both samples' bases at every target position and keep
// the positions where the normal is heterozygous (out_normal.het,
// out_tumor.het). finish segments the tumor's allele fractions, joins these
// segments with the tumor's copy-number segments (the CNV algorithm's
// calls), merges small and similar segments and fits copy-ratio and
// minor-allele-fraction models by MCMC: out.seg, out.af.param, out.cr.param.
// Without reads, --tumor_het models the sites of an earlier run's file.
//
// Threads: engines only count; merge appends the shard's sites in shard
// order; everything after the read pass runs in finish on the main thread
// with generators seeded from fixed values, so the outputs are the same at
// any thread count. Registered under a hidden builder name: --algo TNcnv
// builds it, the algorithm list leaves it out.
#pragma once

#include "algo/Algo.h"
#include "algo/AlgoOptionTable.h"
#include "algo/cnv/AllelicFraction.h"
#include "algo/cnv/Segments.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quiravel {

class OutputFile;

// The sites of a site file ("CONTIG POSITION REF_COUNT ALT_COUNT", 1-based
// positions). Throws InvalidArgument when it cannot be opened and
// RuntimeError "Ill-formed tumor pileup file." naming the line otherwise.
std::vector<HetSite> readHetSites(const std::string& path);

// 2 P(X <= k) for X ~ Binomial(depth, 0.5): the balance p-value of a normal
// position whose minor bases number k (above 1 when k is near depth / 2).
double hetBalancePValue(int32_t k, int32_t depth);
// (ref, alt) of a position's counters (A, C, G, T, N), or (0, 0) when it is
// no site: fewer than minRawReads reads, a reference letter other than A, C,
// G, T, or (normal) one base only or a balance p-value not above pThresh.
std::pair<int32_t, int32_t> hetSiteCounts(const int32_t* counters, char refBase, bool normal,
                                          int32_t minRawReads, double pThresh);

// What a table of a CNV call (its segments or its tangent-normalised table)
// says of itself on its leading comment lines: the run tag, the digest of
// its rows it carries (empty for either when it has no such line), and the
// digest of the rows it holds (every line but those two, line feeds
// included). Throws InvalidArgument when it carries two tags or two digests;
// a file that cannot be read gives empty marks (its reader reports that).
struct CallFileMarks {
    std::string tag;
    std::string carriedDigest;
    std::string rowsDigest;
    // Whether the rows are those the digest was taken of; true for a file
    // without a digest.
    bool rowsMatch() const { return carriedDigest.empty() || carriedDigest == rowsDigest; }
};
CallFileMarks readCallFileMarks(const std::string& path);

class TNcnv : public Algo {
public:
    typedef IntervalList::Target TargetRecord;
    class Engine;
    class Result;

    TNcnv(const AlgoContext& ctx, int argc, char** argv);
    ~TNcnv() override;
    static const AlgoOptionTable& optionTable();

    void init() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    void finish() override;

    // (ref, alt) of one position's counters (A, C, G, T, N), or (0, 0) when
    // the position is no site; the normal must pass the balance test.
    std::pair<int32_t, int32_t> siteCounts(const int32_t* counters, char refBase, bool normal) const;

    std::string outputPath;
    std::string tumorHetPath;
    std::string tumorSample;
    std::string normalSample;
    std::string tanNormalPath;
    std::string cnvPath;
    uint32_t readFlagMask = 0x220F04;
    static constexpr uint32_t kFixedFlagBits = 0x220204;
    bool noReads = false;
    int32_t minMapQual = 30;
    int32_t minBaseQual = 20;
    int32_t minRawReads = 15;
    double pThresh = 0.05;
    bool noMergeNeutral = false;
    int32_t maxSnpIter = 25;
    int32_t minSnpWidth = 3;
    int32_t numCopyRatioSamples = 100;
    int32_t numAlleleFractionSamples = 200;
    int32_t numCopyRatioBurnIn = 50;
    int32_t numAlleleFractionBurnIn = 100;
    double copyRatioThresh = 2.0;
    double alleleFractionThresh = 2.0;
    int32_t segmentMergingIter = 2;
    int32_t resampleAfterIterations = 1;

    // Per contig, the target intervals (start, end) by start, with the
    // running maximum of their ends.
    struct ContigIntervals {
        std::vector<std::pair<Locus, Locus>> spans;
        std::vector<Locus> maxEnd;
    };
    std::map<std::string, ContigIntervals> intervalMap;
    std::vector<TargetRecord> targets; // the coverage targets in reference order
    std::vector<double> tumorValues;   // the tumor's values, in that order
    std::unique_ptr<Segments> copyNumberSegments;
    std::vector<HetSite> normalSites;
    std::vector<HetSite> tumorSites;
    AllelicFraction allelicFraction;
    int fits = 0; // model fits of the last finish

private:
    void loadInputs();
    void writeSites(OutputFile& out, const std::vector<HetSite>& sites, const char* what);

    std::unique_ptr<OutputFile> normalOut_, tumorOut_, segOut_, afOut_, crOut_;
    std::shared_ptr<std::set<std::string>> targetNames_;
    // A call file whose rows do not match their digest, found while the
    // options were read and reported by init: it is damaged data, not a bad
    // command line.
    std::string damaged_;
};

} // namespace quiravel
