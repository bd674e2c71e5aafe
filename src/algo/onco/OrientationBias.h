// OrientationBias: learns, for one tumor sample, how often library
// preparation puts an alt base on reads of one pair orientation only, per
// three-base reference context, and writes the orientation prior table that
// TNfilter's read-orientation filter reads.
//
// Engines pile the tumor's reads up position by position (SiteCounts) and
// keep the usable positions of their shard in three forms: reference-only
// sites and single-alt-read sites as counts by context and depth, sites
// with two or more alt reads one by one. merge (shard order, merger thread)
// bins the counts into the run's depth histograms and appends the alt sites
// to the alt table; finish (main thread) reads the alt table back, folds
// every context onto its canonical form, learns the model and writes the
// table. Every output goes through OutputFile and is published at finish;
// the alt table of a run without --f1r2_stats is a scratch file of the
// run's temporary directory, removed however the run ends.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/onco/DepthHistogramSet.h"
#include "algo/onco/OrientationBiasModel.h"

namespace quiravel {

class AlgoOptionTable;
class AlgoReadCache;
class OutputFile;

class OrientationBias : public Algo {
public:
    class Engine;
    class Result;

    OrientationBias(const AlgoContext& ctx, int argc, char** argv);
    ~OrientationBias() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // The alt table's sites, canonicalized, by canonical context.
    OrientationBiasModel::AltSites readAltTable(const std::string& path) const;

private:
    friend class Engine;
    static const AlgoOptionTable& optionTable();
    void writeHistogram(OutputFile& out, const DepthHistogramSet& set) const;
    void foldRefHistograms();
    void foldAltHistograms();

    std::string output_;
    std::string f1r2Stats_;
    std::string altTablePath_;
    int32_t readFlagMask_ = 0x360704;
    int32_t minMedianMapQual_ = 50;
    int32_t minBaseQual_ = 20;
    int32_t maxDepth_ = 200;
    int32_t minMapQual_ = 20;
    int32_t trimItrErrors_ = 1;
    float maxIndelRatio_ = 0.01f;
    std::string tumorSample_;
    // Read-group index -> whether its sample is the tumor's.
    std::vector<bool> tumorGroups_;

    std::unique_ptr<DepthBins> bins_;
    std::unique_ptr<DepthHistogramSet> refHist_, altHist_;
    std::unique_ptr<AlgoReadCache> cache_;
    std::unique_ptr<OutputFile> out_, refHistOut_, altHistOut_, altTableOut_;
    std::string altTableWorking_; // where the alt table is written now
    bool altTableScratch_ = false;
    FILE* altTable_ = nullptr;
};

} // namespace quiravel
