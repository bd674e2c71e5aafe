// CollectVCMetrics, the algorithm registered under that name: how a call set
// measures against dbSNP. Over the whole genome and per sample it counts
// passing and filtered SNPs and indels, those known to dbSNP and the novel
// ones, transitions and transversions, insertions and deletions,
// multi-allelic SNPs, complex indels, singletons, the reference bias of
// heterozygous SNP calls and the ratio of heterozygous to homozygous-variant
// calls.
//
//     driver -r reference.fasta --algo CollectVCMetrics --vcf calls.vcf.gz
//            --dbsnp dbsnp.vcf.gz prefix
//
// writes prefix.variant_calling_summary_metrics and
// prefix.variant_calling_detail_metrics (one row per sample).
//
// It reads no sequencing reads. Each engine reads the records of both files
// that fall into its windows through clones of the two caches; a record is
// counted by the window in which it begins (the metric engines' counting
// start), the shards' counts are added in shard order, and finish derives
// the rates and writes both files. Both files are published together, and
// only when both closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoOptionTable.h"
#include "algo/MetricEngine.h"
#include "algo/MetricFile.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

// The counts of the summary or of one sample.
struct VariantCallingCounts {
    int64_t totalSnps = 0, numInDbSnp = 0, filteredSnps = 0;
    int64_t totalIndels = 0, filteredIndels = 0, numInDbSnpIndels = 0;
    double totalMultiallelicSnps = 0, numInDbSnpMultiallelic = 0;
    double totalComplexIndels = 0, numInDbSnpComplexIndels = 0;
    int64_t numSingletons = 0;
    // Derived by finalize().
    int64_t novelSnps = 0;
    float pctDbSnp = 0;
    double dbSnpTiTv = 0, novelTiTv = 0;
    int64_t novelIndels = 0;
    float pctDbSnpIndels = 0;
    double dbSnpInsDelRatio = 0, novelInsDelRatio = 0, snpReferenceBias = 0;
    // Gathered sums.
    int64_t refDepth = 0, altDepth = 0;
    int64_t novelDeletions = 0, novelInsertions = 0, novelTransitions = 0, novelTransversions = 0;
    int64_t dbSnpDeletions = 0, dbSnpInsertions = 0, dbSnpTransitions = 0, dbSnpTransversions = 0;
    // Per sample only.
    double hetHomVarRatio = 0;
    int64_t hetCount = 0, homVarCount = 0;

    // Adds the gathered fields (not the derived ones).
    void add(const VariantCallingCounts& other);
    void finalize();
    // The 20 summary values, tab-separated.
    std::string row() const;

    static const char* const kSummaryTitle;
};

// How a sample's genotype reads: 0 no call or not diploid, 1 homozygous
// reference, 2 homozygous variant, 3 heterozygous. `altCopies`, when given,
// receives the number of alternate alleles the call carries (0 to 2).
int genotypeClass(const char* gt, int length, int* altCopies = nullptr);

// The variant type of REF against the alternate alleles (the ALT column,
// comma-separated) whose flag in `present` is set (all when `present` is
// null): bit 1 SNP, 2 indel, 4 multi-base substitution, 8 symbolic allele
// or breakend.
int variantType(const char* ref, const char* alt, const std::vector<uint8_t>* present);

class CollectVCMetrics : public Algo {
public:
    class Engine;
    class Result;

    CollectVCMetrics(const AlgoContext& ctx, int argc, char** argv);
    static const AlgoOptionTable& optionTable();
    ~CollectVCMetrics() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    std::string vcfPath, dbsnpPath, prefix, summaryPath, detailPath;
    VariantCallingCounts summary;
    std::unique_ptr<VCFCache> vcf, dbsnp;
    std::vector<VariantCallingCounts> samples;
    std::vector<std::string> sampleNames;
    std::unique_ptr<MetricFile> summaryFile, detailFile;
};

class CollectVCMetrics::Engine : public MetricEngine {
public:
    Engine(const AlgoContext& ctx, CollectVCMetrics& algo);

    void init() override;
    void exec(Locus start, Locus end) override;
    Algo::Result* result() override;

private:
    // Counts one record with the dbSNP flags.
    void process(const VCFCache::Event& event, bool knownSnp, bool knownIndel);

    CollectVCMetrics& algo_;
    std::unique_ptr<VCFCache> vcf_, dbsnp_;
    VariantCallingCounts summary_;
    std::vector<VariantCallingCounts> samples_;
    // Reused per window and record.
    std::vector<const VCFCache::Event*> events_, known_;
    std::vector<std::string_view> scratchAlts_;
    std::vector<int> dbsnpTypes_;
    std::vector<uint8_t> present_;
    std::vector<int> classes_, copies_;
    std::vector<int64_t> ad0_, ad1_;
    std::vector<uint8_t> adCount_;
};

class CollectVCMetrics::Result : public Algo::Result {
public:
    VariantCallingCounts summary;
    std::vector<VariantCallingCounts> samples;
};

} // namespace quiravel
