// ContaminationAssessment: the share of a sample's reads (or of each read
// group's, or of all reads) that come from another person, from sites where
// a population VCF gives a biallelic SNP's frequencies and the person's
// genotype VCF calls it homozygous for the ALT. Reads showing the
// population's other allele are the evidence.
//
// Engines collect the bases over the sites of their shard, count them per
// (quality, allele) per site and category, and sum each category's
// log-likelihoods over the contamination grid; merge folds the shard results
// in shard order; finish trims the sites that look heterozygous (subtracting
// their terms), takes the posterior and writes one row per category.
// A run that reaches no estimate still publishes its table (with its header)
// and then ends with a non-zero exit status (exitStatus()).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/onco/ContaminationEstimate.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

class AlgoOptionTable;

class OutputFile;

// The minor allele and its frequency from a population INFO text: the item
// "P={X=f,Y=...}" whose key is exactly P. False when there is none or it is
// malformed.
bool parsePopulationFrequency(const char* info, const std::string& population, char& major, char& minor,
                              double& maf);
// True when the sample column `sample` of a record has GT exactly "1/1".
bool isHomVarGenotype(const VCFCache::Event& e, int sample);

class ContaminationAssessment : public Algo {
public:
    class Engine;
    class Result;
    enum Type { kSample, kReadGroup, kMeta };

    ContaminationAssessment(const AlgoContext& ctx, int argc, char** argv);
    ~ContaminationAssessment() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    int exitStatus() const override { return exitStatus_; }

private:
    friend class Engine;
    static const AlgoOptionTable& optionTable();

    int type_ = kMeta;
    int32_t minBaseQual_ = 20, minMapQual_ = 20;
    double trimFrac_ = 0.01, trimThresh_ = 0.95, precision_ = 0.1;
    int32_t minBasecount_ = 500, minDepth_ = 0;
    std::string population_ = "CEU";
    std::string popPath_, genotypePath_, output_, baseReport_;
    int readFlagMask_ = 0x320704;
    std::vector<std::string> labels_;
    std::unique_ptr<VCFCache> pop_, genotype_;
    std::unique_ptr<ContaminationGrid> grid_;
    double errorProb_[257] = {};
    std::unique_ptr<OutputFile> reportFile_;
    FILE* report_ = nullptr;
    std::unique_ptr<Result> merged_;
    int exitStatus_ = 0;
    // From `dbglevel`: bit 0 echoes the base report rows, bit 1 the
    // estimate's working and the result rows, to standard error.
    int debugLevel_ = 0;
};

} // namespace quiravel
