// VOradudivera2: the somatic caller of SNVs and short indels by local
// assembly, tumor/normal or tumor-only (`--algo VOradudivera2`).
//
//   driver -r ref.fa -i tumor.bam [-i normal.bam] --algo VOradudivera2 --tumor_sample T
//          [--normal_sample N] [--germline_vcf af.vcf.gz] [--pon pon.vcf.gz]
//          [--bam_output hap.bam] out.vcf.gz
//   driver --algo VOradudivera2 --merge out.vcf.gz part1.vcf.gz part2.vcf.gz ...
//
// On the variant-calling base, which owns the VCF output, the annotators and
// the shard merge, the algorithm adds its options (the parameter block
// Param, which every engine copies), the tumor and normal samples found in
// the read groups, its own filtered read source, the germline and
// panel-of-normals resources, the pair-HMM its engines share, the optional
// haplotype BAM and the ".stats" file of callable loci written beside the
// VCF. Each Walker's VOradudivera2::Engine (VOradudivera2Engine.h) scans
// its shards for active loci, cuts them into regions and scores the reads
// of each region against its assembled haplotypes.
//
// Threading: construction, init and finish on the main thread, merge on the
// merger thread (the callable total grows only there); the parameter block,
// the pair-HMM, the read source and the resources do not change after init
// and are read by every engine through its own clones.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoReadCache.h"
#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/vcall/HapBamWriter.h"
#include "algo/vcall/PairHMM.h"
#include "algo/vcall/VariantCallAlgo.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

class Logger;
class OptionParser;
class OutputFile;

class VOradudivera2 : public VariantCallAlgo {
public:
    class Engine;
    class Result;

    // The settings every engine copies; read-only once the constructor
    // returns.
    struct Param {
        int32_t prune_factor = 0;
        int32_t min_base_qual = 10;
        std::vector<int32_t> kmer_sizes{10, 25};
        int32_t assemble_mode = 1;
        int32_t resample_depth = 100000;
        int32_t resample_read_len = 100;
        bool adaptive_pruning = true;
        double prune_init_err = 0.001;
        double prune_min_lod = 1.0;
        double prune_min_seed_lod = 4.0;
        int32_t prune_max_variants = 100;
        // The feature-graph assembler's record, with the caller's soft-clip
        // threshold.
        FeatureGraphParam featureGraph = [] {
            FeatureGraphParam p;
            p.fg_extend_softclip_thresh = -10;
            return p;
        }();
        bool detect_pon = false;
        int32_t contamination_downsample_mode = 1;
        float min_init_tumor_lod = 2.0f;
        float min_normal_lod = 2.2f;
        double min_tumor_lod = 3.0;
        double tumor_contamination_frac = 0;
        double normal_contamination_frac = 0;
        double default_af_tumor_normal = 1e-6;
        double default_af_tumor_only = 5e-8;
        uint32_t read_flag_mask = 0x360704;
        uint32_t fixed_flag_mask = 0x360204;
        bool call_germline_sites = false;
        int32_t min_base_qual_call = 10;
        int32_t min_map_qual_filter = 20;
        int32_t min_read_len = 30;
        int32_t min_likelihood_read_len = 10;
        int32_t phmm_chunk_size = 1000;
        int32_t pcr_indel_model = 3;
        std::string pcr_indel_model_file;
        std::string phmm_param;
        double max_error_per_read = 2.0;
        int32_t max_mnp_distance = 1;
        bool independent_mates = false;
        bool phasing = true;
        std::string read_flag_mask_text;
        bool call_pon_sites = false;
        double max_germline_af = 0.01;
        uint32_t trim_soft_clip = 2;
        int32_t callable_depth = 10;
        bool given_include_all = false;
    };

    VOradudivera2(const AlgoContext& ctx, int argc, char** argv);
    ~VOradudivera2() override;
    static const AlgoOptionTable& optionTable();

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    // The algorithm's INFO and FORMAT lines and its sample columns.
    virtual void initHeader();

    bool tumorOnly() const { return normalIndex < 0; }

    Param param;
    std::unique_ptr<PairHMM> pairhmm;
    std::unique_ptr<AlgoReadCache> reads;
    std::string tumor_sample, normal_sample;
    int32_t tumorIndex = -1, normalIndex = -1;
    std::string germline_vcf;
    std::vector<std::string> pon;
    std::unique_ptr<VCFCache> germline;
    std::vector<std::unique_ptr<VCFCache>> pons;
    std::string bam_output;
    std::unique_ptr<HapBamWriter> hapWriter;
    int64_t callableTotal = 0;
    int32_t trim_itr_errors = 1;
    // The logger of the caller's assembly lines (each caller on this frame
    // names its own).
    Logger* assemblyLog = nullptr;

    // Option texts applied once parsing ends, so that a repeated option
    // keeps its last value whatever its place.
    std::string kmerSizesText, pcrIndelModelText, germlineText, givenText;
    bool merging = false;

protected:
    // The shared steps of the callers on the novo engine.
    friend class NovoSetup;
    // The variant-calling base alone, for a caller that parses its own
    // options and sets the rest up itself.
    VOradudivera2(const AlgoContext& ctx, const char* name);
    // The command-line texts of the header and the haplotype BAM, and the
    // table's options in the parser; true when only the help was asked for
    // (and printed).
    bool startOptions(int argc, char** argv, const AlgoOptionTable& table, OptionParser& parser);
    // The read-flag mask from its text, then the reference and reads the
    // run needs.
    void checkInputs();
    // The debug locations of `dbgloc`, read once per process.
    static void configureDebug();
    // The `phmm_param` settings handed to the pair-HMM.
    void applyPhmmParam();
    // The output's sample columns, rebuilt one by one.
    void clearSampleColumns();
    void addSampleColumn(const std::string& sampleName, int index);
    // The read filters of the algorithm's read source, added by init.
    virtual void addReadFilters();
    // Whether init and finish write the ".stats" file of callable loci.
    bool withStats_ = true;

    void findSamples();
    // Refuses a VCF that cannot be read by region or names contigs the
    // reference lacks; `resourceStyle` picks the germline and panel message
    // over the given-alleles one.
    void probeVariantFile(const std::string& path, bool resourceStyle) const;

    std::string bamCommandLine_;

private:
    void applyOptions(int argc, char** argv);
    void setUp();
    void selectAnnotations();
    // The merge mode's callable total: the sum of the partial files'
    // ".stats" counts, read while the run is set up, each file checked
    // against its part.
    void mergeStats(const std::vector<std::string>& parts);

    std::unique_ptr<OutputFile> stats_;
    std::vector<std::string> mergeParts_;
};

// One shard's result: the base's VCF part, the haplotype BAM part and the
// shard's callable loci.
class VOradudivera2::Result : public Algo::Result {
public:
    std::unique_ptr<VariantCallAlgo::Result> base;
    std::string bamPath;
    int64_t callable = 0;
};

} // namespace quiravel
