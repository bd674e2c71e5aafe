// The decision of the tumor/normal pileup caller at one candidate locus: from
// the final tumor and normal pileups, each alternate allele's tumor LOD, the
// contamination-aware LOD, the normal LOD and genotype, the artifact filters,
// and the choice of the allele to report. Pure over its inputs: the engine
// hands it pileups and the locus's stage-1/2 record; the writers print what
// it returns.
//
// A TNsnvCaller is built once (its tables, genotype models and power tables
// are filled at construction) and then only read: engines on every thread
// share one without locks.
#pragma once

#include <cstdint>
#include <memory>

#include "algo/onco/DiploidLikelihoodModel.h"
#include "algo/onco/NormalPowerTable.h"
#include "algo/onco/PowerCalculator.h"
#include "algo/onco/TNsnvPileup.h"
#include "algo/onco/TNsnvTables.h"
#include "algo/onco/TumorPowerTable.h"

namespace quiravel {

// The caller's settings, with their defaults. Several defaults are
// single-precision constants and are used in their widened values.
struct TNsnvParams {
    bool detectPon = false;
    bool outOnlyPass = false;
    bool outAllLocus = false;
    bool outAllAllele = false;
    bool hasNormal = true;
    uint8_t maxAltMapq = 20;
    int32_t minBaseQual = 5;
    float minTumorAlleleFrac = 0.005f;
    float minInitTumorLod = 4.0f;
    float contaminationFrac = 0.02f;
    float minCellMutationFrac = 0;
    int32_t maxIndel = 3;
    float minTumorLod = 6.3f;
    float minNormalAlleleFrac = 0;
    float minDbsnpNormalLod = 5.5f;
    double minNormalLod = static_cast<double>(2.2f);
    double minPirMedian = 10;
    double minPirMad = 3;
    float maxReadClipFrac = 0.3f;
    float maxMapq0Frac = 0.5f;
    float minStrandBiasLod = 2.0f;
    float minStrandBiasPower = 0.9f;
    double errorRate = static_cast<double>(0.001f);
    double powerAlleleFrac = static_cast<double>(0.3f);
    int32_t maxNormalAltCnt = 2;
    double maxNormalAltFrac = 0.03;
    int32_t maxNormalAltQsum = 20;
    int32_t powerTableSize = 1024;

    // The larger of contaminationFrac and minCellMutationFrac.
    double fstar() const {
        return static_cast<double>(minCellMutationFrac > contaminationFrac ? minCellMutationFrac
                                                                           : contaminationFrac);
    }
};

// One locus of an interval as stages 1 and 2 leave it; stage 3 fills the
// remaining statistics in its copy.
struct TNsnvLocusStat {
    // Site flag bits.
    static constexpr uint8_t kDbsnp = 0x1;
    static constexpr uint8_t kCosmic = 0x2;
    static constexpr uint8_t kPon = 0x4;
    static constexpr uint8_t kCovered = 0x8;
    static constexpr uint8_t kTouched = 0x10;

    uint32_t pos = 0;
    int32_t debugLevel = 0;
    char ref = 'N';
    int64_t tumorCounts[4] = {};
    const char* dbsnpId = nullptr;
    const void* ponEvent = nullptr;
    int32_t nearDeletions = 0;
    int32_t nearInsertions = 0;
    int64_t normalDepth = 0;
    int64_t tumorDepth = 0;
    int64_t finalTumorDepth = 0;
    int64_t finalNormalDepth = 0;
    int64_t tumorQ20 = 0;
    int64_t normalQ20 = 0;
    // Tumor then normal: pileup size, kept bases, quality bases,
    // mapping-quality-0 quality bases, final bases of noisy reads.
    int64_t pileupSize[2] = {};
    int64_t keptBases[2] = {};
    int64_t qualityBases[2] = {};
    int64_t mapq0QualityBases[2] = {};
    int64_t noisyFinalBases[2] = {};
    double alleleFrac[4] = {};
    double initLod[4] = {};
    int32_t alleleState[4] = {};
    uint8_t siteFlags = 0;

    bool isGermlineSite() const { return (siteFlags & kDbsnp) && !(siteFlags & kCosmic); }
};

struct TNsnvAlleleCall {
    // Failure bits.
    static constexpr uint32_t kFstarTumorLod = 0x1;
    static constexpr uint32_t kNearbyGapEvents = 0x2;
    static constexpr uint32_t kPossibleContamination = 0x4;
    static constexpr uint32_t kGermlineRisk = 0x8;
    static constexpr uint32_t kNormalLod = 0x10;
    static constexpr uint32_t kAltAlleleInNormal = 0x20;
    static constexpr uint32_t kClusteredReadPosition = 0x40;
    static constexpr uint32_t kStrandArtifact = 0x80;
    static constexpr uint32_t kMapq0 = 0x100;
    static constexpr uint32_t kAltAlleleMapq = 0x200;
    static constexpr uint32_t kPanelOfNormals = 0x400;
    static constexpr uint32_t kTriallelic = 0x800;
    // The reason text of each bit, lowest first.
    static const char* const kReasons[12];

    int32_t state = 0;
    uint32_t failures = 0;
    double tumorF = 0;
    double initTLod = 0;
    double tLodFstar = 0;
    double tLodMargin = 0;
    double contaminantLod = 0;
    int64_t t2Depth = 0;
    int64_t tAltCount = 0, tRefCount = 0, tAltSum = 0, tRefSum = 0;
    double fpirMedian = -1, fpirMad = -1, rpirMedian = -1, rpirMad = -1;
    uint8_t tRefMaxMapq = 0, tAltMaxMapq = 0;
    char altAllele = 'N';
    double forwardF = 0, tLodForward = 0, reverseF = 0, tLodReverse = 0;
    double powerPositiveArtifact = 0, powerNegativeArtifact = 0;
    int64_t strandCounts[4] = {}; // forward ref, reverse ref, forward alt, reverse alt
    int64_t nAltCount = 0, nRefCount = 0, nAltSum = 0, nRefSum = 0;
    double normalF = 0;
    double initNLod = 0;
    double nLodMargin = 0;
    int32_t normalBestGt = 0;
};

struct TNsnvLocusCall {
    TNsnvLocusStat stat;
    TNsnvAlleleCall alleles[4];
    uint64_t totalReads = 0;
    uint64_t mapq0Reads = 0;
    double normalPower = 0, normalPowerNsp = 0, normalPowerWsp = 0, tumorPower = 0, power = 0;
    // The allele to report (0..3), or -1; whether its record is written.
    int32_t reported = -1;
    bool writeReported = false;
};

class TNsnvCaller {
public:
    explicit TNsnvCaller(const TNsnvParams& params);

    const TNsnvParams& params() const { return params_; }
    const TNsnvTables& tables() const { return tables_; }

    // The tumor LOD of allele a against the reference r over the elements of
    // the view: the allele at fraction f against no allele. 0 when the view
    // is empty.
    double calcAlleleLod(const TNsnvPileup& pileup, uint32_t view, int r, int a, double f) const;

    // Evaluates one candidate locus: resolves mates, judges every allele on
    // the final pileups and chooses the allele to report (call.reported,
    // call.writeReported, with the powers and the covered bit filled for it).
    // The tumor pileup is left sorted in quality order. The contig names the
    // locus in the debug traces.
    void evaluate(const TNsnvLocusStat& stat, TNsnvPileup& tumor, TNsnvPileup& normal, TNsnvLocusCall& call,
                  const char* contig = "") const;

    // Fills the five powers of a call from its final depths.
    void computePowers(TNsnvLocusCall& call) const;

private:
    void judgeAllele(TNsnvLocusCall& call, int r, int a, const TNsnvPileup& tumor, const TNsnvPileup& normal,
                     const int64_t tumorBaseCounts[4], const int64_t normalCounts[4],
                     const int64_t normalSums[4], int64_t finalTumor) const;
    // The steps of judgeAllele, in its order. screenAllele and judgeTumorT2
    // return false when they drop the allele (its state says why) and
    // judgement stops there.
    // The tumor fraction and candidate score on the final view.
    bool screenAllele(TNsnvAlleleCall& c, const TNsnvLocusStat& s, int r, int a, const TNsnvPileup& tumor,
                      const int64_t tumorBaseCounts[4]) const;
    // The LOD with the alternate elements beyond the contaminating fraction
    // taken as reference.
    double contaminantLod(const TNsnvLocusStat& s, int r, int a, double f, const TNsnvPileup& tumor,
                          int64_t finalTumor) const;
    // The normal's counts, fraction, best genotype and LOD.
    void judgeNormal(TNsnvAlleleCall& c, const TNsnvLocusStat& s, int r, int a, const TNsnvPileup& normal,
                     const int64_t normalCounts[4], const int64_t normalSums[4]) const;
    // The tumor diploid score, the t2 counts by strand and their LODs and powers.
    bool judgeTumorT2(TNsnvAlleleCall& c, const TNsnvLocusStat& s, int r, int a,
                      const TNsnvPileup& tumor) const;
    // The mapping qualities and the alternate reads' offsets (median and MAD
    // from either end); true when there was an alternate offset.
    bool judgeReadPositions(TNsnvAlleleCall& c, const TNsnvLocusStat& s, int r, int a,
                            const TNsnvPileup& tumor) const;
    // The margins and the failure bits of the artifact filters.
    void setFailures(const TNsnvLocusCall& call, TNsnvAlleleCall& c, bool altPositions) const;
    bool isCovered(const TNsnvLocusStat& s) const;

    TNsnvParams params_;
    TNsnvTables tables_;
    TumorPowerTable tumorPower_;
    PowerCalculator strandPower_;
    NormalPowerTable normalPowerNsp_;
    NormalPowerTable normalPowerWsp_;
    VarAlleleDiploidModelWithCache halfModel_;
    VarAlleleDiploidModelWithCache fstarModel_;
};

// Genotype index of alleles j and k (either order).
inline int genotypeIndex(int j, int k) {
    return j <= k ? k * (k + 1) / 2 + j : j * (j + 1) / 2 + k;
}

} // namespace quiravel
