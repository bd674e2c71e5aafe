// CNV, the copy-number algorithm for targeted sequencing: read counts per
// capture target and sample.
//
//     driver -r ref.fa -i s1.bam [-i s2.bam ...] --algo CNV --target t.bed
//            --create_coverage counts.tsv
//
// writes the target coverage file (TargetWeightMatrix) of every sample of
// the input. `--coverage` joins the samples of an earlier coverage file (or
// replaces the BAM input); its targets then fix the rows.
//
// Targets: the intervals of --target are padded, merged (or, with
// --target_min_split -1, cut apart where they overlap) and long ones split;
// they are taken in reference contig order and must carry unique names.
//
// Threads: init and finish run on the main thread; one Engine per worker
// counts the reads of each shard into a sparse map; merge adds the shard's
// counts in shard order, so the counts are the same at any thread count.
#pragma once

#include "algo/Algo.h"
#include "algo/AlgoOptionTable.h"
#include "algo/cnv/CnvDebug.h"
#include "algo/cnv/TargetWeightMatrix.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quiravel {

class IntervalList;
class OutputFile;
class PanelOfNormals;

// Writes `text` as the whole of `out`'s working file (not published).
// Throws RuntimeError naming the file and the system's reason when the file
// cannot be opened or a write or the close fails.
void writeCnvTable(OutputFile& out, const std::string& text);

class CNV : public Algo {
public:
    typedef TargetWeightMatrix::TargetRecord TargetRecord;
    class Engine;
    class Result;

    CNV(const AlgoContext& ctx, int argc, char** argv);
    ~CNV() override;
    static const AlgoOptionTable& optionTable();

    void init() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    void finish() override;

    // The named contig's targets in position order, or null.
    const std::vector<TargetRecord>* getContigTargets(const std::string& contig) const;
    void printSettings(FILE* out) const;

    // Outputs.
    std::string outputPath;
    std::string targetCoveragePath;
    // Options.
    std::string targetFilePath;
    std::string ponPath;
    std::string coveragePath;
    std::string undoSplits;
    int32_t targetPadding = 250;
    int32_t targetMinSplit = 500;
    int32_t numEigenSamples = -1;
    int32_t nperm = 10000;
    int32_t minTargetPerSegment = 2;
    int32_t kmax = 25;
    int32_t nmin = 200;
    int32_t undoSD = 3;
    double minMedianTargetPercentile = 25;
    double maxZeroSamplePercentile = 2;
    double maxZeroTargetPercentile = 5;
    double outlierMedianSamplePercentile = 2.5;
    double truncatePercentile = 0.1;
    double alpha = 0.01;
    double eta = 0.05;
    double trim = 0.025;
    double undoPrune = 0.05;
    double outlierCutoff = 0.1;
    double neutralThreshold = 2;
    uint32_t readFlagMask = 0x220604;
    static constexpr uint32_t kFixedFlagBits = 0x220204;
    bool createPon = false;
    bool createCoverage = false;
    bool noQc = false;
    bool dumpPon = false;
    bool noReadInput = false;

    // Fixed by init.
    std::vector<TargetRecord> targetList;       // row order
    std::map<std::string, int32_t> targetIndex; // name -> row
    std::map<std::string, std::vector<TargetRecord>> contigTargets;
    std::vector<std::string> sampleNames;       // column order
    std::map<std::string, int32_t> sampleIndex; // name -> column
    std::unique_ptr<TargetWeightMatrix> countMatrix;

private:
    void targetsFromMatrixOrPanel();
    // Refuses a sample of the --coverage table that an input BAM also holds.
    void refuseCoverageOfInputSample() const;
    void targetsFromIntervals();
    void setUpSamples();
    void toFractions();
    // Each returns the run tag its outputs carry, a digest of `runSeed` (the
    // digest of the coverage the run writes beside them) and of their data.
    std::string createPanelOfNormals(const std::string& runSeed);
    std::string callAgainstPanel(TargetWeightMatrix& cases, const std::string& runSeed);
    // Warns of each normal of the panel built whose share of failed targets
    // is well above the median normal's.
    void warnFailedNormals() const;
    // Warns of a case whose log2 ratios vary from one target to the next
    // far more than its depth and the panel explain.
    void warnUnevenCapture(const std::string& sample, const RowMajorMatrix& tn, const TargetWeightMatrix& in,
                           const std::vector<double>& counts, const std::vector<char>& noReads) const;

    std::unique_ptr<IntervalList> intervals_;
    std::unique_ptr<TargetWeightMatrix> coverage_;
    std::unique_ptr<PanelOfNormals> panel_;
    std::unique_ptr<OutputFile> coverageOut_;
    std::unique_ptr<OutputFile> panelOut_;
    std::unique_ptr<OutputFile> segmentOut_;
    std::unique_ptr<OutputFile> tangentOut_;
    std::unique_ptr<TargetWeightMatrix> filtered_;
    std::map<std::string, double> sampleTotals_; // read counts on the targets, by sample
};

} // namespace quiravel
