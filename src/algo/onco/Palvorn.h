// Palvorn: somatic SNVs and short indels of a tumor/normal pair (or a tumor
// alone) by local assembly and a tumor/normal pair-HMM (`--algo Palvorn`).
//
//   driver -r ref.fa -i tumor.bam -i normal.bam --algo Palvorn --tumor_sample T
//          --normal_sample N [-d dbsnp.vcf.gz] [--cosmic c.vcf.gz] [--pon pon.vcf.gz]
//          [--given g.vcf.gz] [--bam_output hap.bam] [--area_info a.txt]
//          [--disable_detector sv|snv_indel] [--sv_mask_ext N] out.vcf.gz
//   driver --algo Palvorn --merge out.vcf.gz part1.vcf.gz part2.vcf.gz ...
//   driver --algo Palvorn --merge_sv_data (--merge_sv_mate) out.vcf.gz parts...
//   driver -r ref.fa -i tn.bam --algo Palvorn ... --sv_solver --pre_output
//          pre.vcf.gz --sv_data_tmp_output d.vcf.gz --sv_mate_tmp_output m.vcf.gz out.vcf.gz
//
// The small-variant detector runs on the somatic haplotype caller's frame
// (VOradudivera2: samples, read source, pair-HMM, region cutting, assembly,
// realignment, haplotype BAM and shard merge) with its own options, its own
// active-locus scan (three passes of growing cost over fixed quality-30
// likelihoods) and its own call: per site the tumor/normal genotype
// likelihoods (TLOD, NLOD, NLODF), the high-confidence read counts, the
// FILTER reasons and QUAL. The structural-variant detector runs beside it
// in the same pass (PalvornSv); both end in one VCF.
//
// Options of the detector are collected while the command line is read and
// applied afterwards in one fixed order, so that chained defaults (the
// assembler's ratios follow filter_t_alt_frac, which follows
// min_tumor_allele_frac) hold whatever order they were given in.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/NovoCaller.h"
#include "algo/onco/PalvornSv.h"

namespace quiravel {

class OutputFile;

class Palvorn : public NovoCaller {
public:
    class Engine;

    // The structural-variant detector's values, checked and kept until that
    // detector exists.
    struct SvParam {
        int32_t max_locus_gap = 0, min_read_support = 3, max_seq_padding = 150, min_mut_len = 10;
        int32_t init_min_read_support = 1, max_isize = 1000, min_isize = -500, min_maq_sv = 6;
        int32_t MaxSVSize = 1000000, MinSVSize = 150, SVIntrusionThres = 10;
        int32_t sv_mask_ext = 1000;
        // Whether the command line gave them (--min_map_qual sets min_maq_sv).
        bool min_maq_sv_set = false, MaxSVSize_set = false, MinSVSize_set = false,
             SVIntrusionThres_set = false;
    };

    // The keyed thresholds of syn mode level 4: rows SNV, SNV on chromosome
    // X, indel, indel on chromosome X; columns in key order (kSynKeyCount).
    static constexpr int kSynKeyCount = 14;
    using SynTable = double[4][kSynKeyCount];
    // The process-wide table, holding the defaults until a construction at
    // syn mode 1 to 4 sets the keys it was given; read-only once engines run.
    static SynTable& synTable();
    // The row of a call: chromosome X when the contig is X, x, chrX or chrx;
    // an SNV when REF and the first ALT have the same length.
    static int synRow(const std::string& contig, bool snv);

    Palvorn(const AlgoContext& ctx, int argc, char** argv);
    ~Palvorn() override;
    static const AlgoOptionTable& optionTable();

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    void initHeader() override;

    const NovoAnnotationRules& annotationRules() const override;

    SvParam sv;
    bool sv_disabled = false, snv_indel_disabled = false;
    std::vector<std::string> annotationList;
    // The structural-variant side: its options, and the stage built from
    // them once the command line is read (none in help and merge runs).
    PalvornSvOptions svOptions;
    std::unique_ptr<PalvornSv> svStage;

protected:
    void addReadFilters() override;

private:
    void setUpDetector();
};

// The tumor/normal likelihood summary of one site and read class.
struct TNInfo {
    int32_t besti = -1, bestj = -1;
    int32_t count = 0;
    std::vector<double> af;
    std::vector<int32_t> refCnt, altCnt;
    std::vector<double> tumorGLs, normalGLs, normalGLFs;

    void reset(size_t n);
};

// Fills `info` (sized by reset) from the rows: the best normal genotype, the
// tumor's allele counts and fractions, and the tumor, normal and
// normal-at-tumor-fraction likelihoods of every allele hypothesis.
void calcTNInfo(const SiteRows& rows, TNInfo& info, bool multiAllelic, double tumorAfFloor,
                double normalAfFloor, bool trace);

// The nine high-confidence counts of alternate `alt` (0-based): tumor alt,
// tumor ref, normal alt, normal ref, normal high-confidence alt and ref,
// tumor high-confidence depth, normal depth, normal high-confidence depth.
// Tumor rows count whatever `counts` says; normal rows only when counted.
void calcAltRefCnt(const SiteRows& rows, int alt, bool hasNormal, double hcThreshFactor, bool multiAllelic,
                   int counts[9], bool trace);

// The QUAL of a call from its TLOD and NLOD margins (NLOD ignored without a
// normal).
double novoQual(double tlodMargin, double nlodMargin, bool hasNormal);

} // namespace quiravel
