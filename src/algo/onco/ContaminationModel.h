// ContaminationModel: the share of a tumor's reads that come from another
// person, from read counts at common population SNPs (alleles of the
// contaminant follow the population frequency AF).
//
// Engines select, per interval, the biallelic SNV sites of the population
// VCF with min_af < AF < max_af and count for the tumor (and the normal,
// when given) the reads showing REF, ALT, another base, or excluded; merge
// appends the shard results in shard order (genome order). finish writes the
// optional pileup tables, drops sites of unusual depth, segments the tumor
// by minor allele fraction, fits the model (Contamination) and writes the
// contamination table and the optional tumor segments table. Every table
// goes through OutputFile, made at construction and published at finish.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/onco/KernelSegmentation.h"

namespace quiravel {

class AlgoOptionTable;
class OutputFile;
class VCFCache;

class ContaminationModel : public Algo {
public:
    class Engine;
    class Result;

    // One site of one sample.
    struct PileupRecord {
        const char* contig = nullptr; // the run's contig list holds the text
        uint32_t position = 0;        // 0-based
        double allele_frequency = 0;  // population frequency of ALT
        int32_t ref_count = 0;
        int32_t alt_count = 0;
        int32_t other_alt_count = 0; // any other base except N
        int32_t depth = 0;           // set by the depth filter
        int32_t filtered_count = 0;  // low mapping quality, or deleted
    };

    // The segmentation the model uses: a Gaussian kernel on the folded alt
    // fraction (sigma^2 0.025), windows of 50, at most 10 change points.
    class ContaminationSegmentation : public KernelSegmentation<PileupRecord> {
    public:
        ContaminationSegmentation();
        double kernel(const PileupRecord& a, const PileupRecord& b) override;
    };

    // The fit of one sample: error rate, segment minor allele fractions and
    // contamination by maximum likelihood, then a count-based estimate with
    // its error.
    class Contamination {
    public:
        explicit Contamination(const std::vector<PileupRecord>& records);

        void fit();
        // Contamination and error from genotype calls of this object and
        // read counts of `reads` (this object itself in tumor-only runs).
        void estimate(const Contamination& reads);

        std::array<double, 4> genotypeLikelihoods(const PileupRecord& r, double c, double m) const;
        double genotypePosterior(const PileupRecord& r, int genotype, double c, double m) const;
        double segmentLogLikelihood(const std::vector<PileupRecord>& records, double c, double m) const;
        double logLikelihood(double c, const std::vector<size_t>& segments) const;
        double fitMinorAlleleFraction(const std::vector<PileupRecord>& records) const;
        double fitContamination() const;
        // The segments the contamination fit uses: those whose minor allele
        // fraction exceeds a threshold lowered from 0.4 in steps of 0.04
        // until more than a quarter of the segments qualify.
        std::vector<size_t> contaminationSegments() const;
        std::vector<std::vector<size_t>> selectGenotypeSites(int genotype, double t) const;
        std::vector<size_t> matchSites(const std::vector<std::vector<size_t>>& sites,
                                       const Contamination& reads) const;
        const std::vector<std::vector<PileupRecord>>& segments() const { return segmentation.recordSegments; }

        std::vector<PileupRecord> records;
        double errorRate;
        int32_t iterations = 3;
        std::vector<double> initialGuesses{0.02, 0.05, 0.1, 0.2};
        ContaminationSegmentation segmentation;
        std::vector<double> minorAlleleFractions;
        double contamination = 0;
        double error = 1.0;
    };

    ContaminationModel(const AlgoContext& ctx, int argc, char** argv);
    ~ContaminationModel() override;

    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // Keeps the records whose depth lies strictly between max(median / 2,
    // minimum depth) and 3 x mean of the depths above the minimum.
    static void filterDepth(std::vector<PileupRecord>& records, int32_t minDepth);
    // The first "AF=" value of the INFO column read exactly as the key AF;
    // false when there is none.
    static bool populationAlleleFrequency(const char* info, double& af);

private:
    friend class Engine;
    static const AlgoOptionTable& optionTable();
    void writePileupTable(OutputFile& out, const std::string& sample, const std::vector<PileupRecord>& recs);
    // The segments table's column line and rows; the table with its sample
    // line and the run's tag.
    std::string segmentRows(const Contamination& tumor) const;
    void writeSegments(OutputFile& out, const std::string& rows, const std::string& runTag);

    std::string output_, normalPileup_, tumorPileup_, tumorSegments_, popVcf_;
    std::vector<PileupRecord> tumorRecords_, normalRecords_;
    int32_t minDepth_ = 10;
    int32_t readFlagMask_ = 0x7F0F04;
    int32_t minBaseQual_ = 0;
    int32_t minMapQual_ = 50;
    double minAf_ = 0.01, maxAf_ = 0.2;
    std::string tumorSample_, normalSample_;
    std::unique_ptr<VCFCache> pop_;
    std::unique_ptr<OutputFile> out_, tumorPileupOut_, normalPileupOut_, segmentsOut_;
};

} // namespace quiravel
