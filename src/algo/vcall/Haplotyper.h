// Haplotyper: the germline caller of SNVs and short indels by local
// assembly (`--algo Haplotyper`).
//
//   driver -r ref.fa -i in.bam --algo Haplotyper [options] out.vcf[.gz]
//   driver --algo Haplotyper --merge out.vcf.gz part1.vcf.gz part2.vcf.gz ...
//
// On the variant-calling base, which owns the VCF output, the annotators,
// the samples and the shard merge, the algorithm adds its options (the
// parameter block HaplotyperParam), the run-wide read-only objects its
// engines share (the pair-HMM, the per-ploidy base-likelihood table), the
// optional haplotype BAM (`--bam_output`), whose shard files it merges, and
// the assembly histograms of `--output_assemble_metric`. Each Walker's
// Haplotyper::Engine (HaplotyperEngine.h) scans its shards for active
// regions, assembles them on the task queue and calls them.
//
// Threading: construction, init and finish on the main thread, merge on the
// merger thread; param, the pair-HMM and the table do not change after
// construction and are read by every engine without locks.
#pragma once

#include <memory>
#include <string>

#include "algo/vcall/BaseLikelihoodTable.h"
#include "algo/vcall/HapBamWriter.h"
#include "algo/vcall/HaplotyperParam.h"
#include "algo/vcall/PairHMM.h"
#include "algo/vcall/VariantCallAlgo.h"

namespace quiravel {

class Logger;

class Haplotyper : public VariantCallAlgo {
public:
    class Engine;
    class Result;
    using Param = HaplotyperParam;

    Haplotyper(const AlgoContext& ctx, int argc, char** argv);
    // The Haplotyper's options: the shared caller rows and its own.
    static const AlgoOptionTable& optionTable();
    ~Haplotyper() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // The genotype-count bound of --max_alt_alleles when none is given: the
    // largest n - 1 such that binom(ploidy + n, n) exceeds one million at n.
    static int derivedMaxAltAlleles(int ploidy);
    // A --kmer_sizes value applied to `sizes` ("+" appends); false on a
    // malformed item or a size below 1, or an empty result.
    static bool parseKmerSizes(const char* text, std::vector<int32_t>& sizes);
    // The reason line for a size of such a list written with a 0 before its
    // other digits (empty when there is none), to go before the refusal.
    static std::string kmerSizesZeroLine(const std::string& who, const char* text);

    Param param;
    std::unique_ptr<PairHMM> pairhmm;
    std::unique_ptr<BaseLikelihoodTable> baseTable;
    std::string bam_output;
    std::string kmerSizesOption; // --kmer_sizes as given, for messages
    std::unique_ptr<HapBamWriter> hapWriter;
    AssemblyStats stats;
    std::string bamCommandLine;
    // The logger of the caller's assembly lines; none: the Haplotyper's.
    Logger* assemblyLog = nullptr;

protected:
    // The frame of a caller that shares the Haplotyper's engine with its
    // own option table: the base alone; the derived constructor then runs
    // construct with its table, after setting its parameter defaults.
    Haplotyper(const AlgoContext& ctx, const char* algoName);
    // Reads the options of `table` and sets the caller up. Virtual steps
    // reach the derived caller, whose constructor is the one running.
    void construct(int argc, char** argv, const AlgoOptionTable& table);
    // Right after the output path is read, in merge mode too.
    virtual void checkCallerOptions(bool /*merge*/) {}
    // After the input checks and --given, before the samples are selected.
    virtual void prepareCaller() {}

private:
    // Refuses a --given or --dbsnp file that cannot be read by region or
    // names contigs the reference lacks.
    void probeVariantFile(const std::string& path) const;
};

// One shard's result: the base's result, the shard's haplotype BAM and its
// assembly histograms.
class Haplotyper::Result : public Algo::Result {
public:
    std::unique_ptr<VariantCallAlgo::Result> base;
    std::string bamPath;
    AssemblyStats stats;
};

} // namespace quiravel
