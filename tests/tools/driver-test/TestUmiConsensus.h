// TestUmiConsensus: a test aid, built only into the test build of the driver
// (driver-test) and hidden from its "Available algos" list. It turns every
// UMI family of the input into one consensus read, through the UMI library
// alone, and writes the consensus reads as ReadWriter writes reads (sorted,
// indexed BAM). The end-to-end tests and the benchmark drive the consensus
// with it on simulated families.
//
//   driver-test -r ref.fa -i in.bam --algo TestUmiConsensus [options] out.bam
//
// Families. A read belongs to the window (shard interval) that holds its
// aligned start, so each consensus read starts in the window that wrote it.
//   - default: the reads of one MI value and one read end (first, second or
//     unpaired) in the window form a family;
//   - --umi_tag TAG: reads sharing their unclipped 5' position, strand, read
//     end and their mate's 5' position (from MC, else the mate position) form
//     a cluster, which the barcode model splits into families by TAG,
//     merging single-read families within --umi_ecc_dist.
// Mates are always called apart; when both consensus mates of a template
// land in one window their mate fields are fixed together.
//
// Training (--train TARGETS.bed PREFIX, the prefix a word before the
// output): each window collects its MI families (reads of at most 600
// bases) into allele counts at every target position their reads cover,
// past the window's end too, with the depths and the deep, clean sites of
// those positions; the counts join the run's position by position under a
// lock, so a target cut by windows counts as a whole one. At the end the
// rates are fitted and the branch-tree models saved as PREFIX.base and
// PREFIX.indel (a model that could not be fitted is not saved). A training
// run writes no consensus reads: the output BAM holds the header only.
// --debug N writes the fits' diagnostics. --models PREFIX calls the consensus with the models of PREFIX.base
// (and PREFIX.indel when it exists) instead of the fixed-rate ones.
//
// Options: --base_error_rate R (PCR substitution rate of the base model,
// default 1e-5), --indel_rates IO,IE,DO,DE (insertion and deletion open and
// extension rates of the indel model, default 1e-5,0.25,1e-5,0.25),
// --min_base_qual Q, --member_tag XX (lists each family's read names in a
// text tag, for the tests). Consensus reads are named "UMI-" and the family
// key, carry MI (the key) and XZ (the family size).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/ReadWriterAlgo.h"
#include "algo/umi/BarcodeECCModel.h"
#include "algo/umi/LocusAlleleCount.h"
#include "algo/umi/UMIConsensusCaller.h"
#include "algo/umi/UMIErrorModel.h"
#include "algo/umi/UMIParam.h"

namespace quiravel {

class TestUmiConsensus : public ReadWriterAlgo {
public:
    class Engine;

    TestUmiConsensus(const AlgoContext& ctx, int argc, char** argv);
    ~TestUmiConsensus() override;

    void init() override;
    void finish() override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    bool ignoreNoCoor() const override { return true; }

    struct Options {
        std::string umiTag;
        double baseErrorRate = 1e-5;
        double indelRates[4] = {1e-5, 0.25, 1e-5, 0.25};
        int eccDist = 1;
        int minBaseQual = 0;
        std::string memberTag;
        std::string trainTargets, trainPrefix;
        std::string modelsPrefix;
    };
    Options options;
    UMIParam param;
    std::unique_ptr<UMI_MODEL::UMIBaseErrorModel> baseModel;
    std::unique_ptr<UMI_MODEL::UMIIndelErrorModel> indelModel;
    std::unique_ptr<UMIConsensusCaller> caller;
    std::unique_ptr<BarcodeECCModelBase> barcodes;
    // Training: the target regions (merged header indices) and the run's
    // counts, which windows merge into under the lock.
    std::vector<UMI_MODEL::TidInterval> trainRegions;
    UMI_MODEL::LocusAlleleCount trainCounts;
    std::mutex trainMutex;

private:
    void loadModels();
    void fitAndSave();
};

} // namespace quiravel
