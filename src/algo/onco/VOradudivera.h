// VOradudivera: the first-generation somatic caller of SNVs and short indels
// of a tumor against an optional normal (`--algo VOradudivera`).
//
//   driver -r ref.fa -i tumor.bam [-i normal.bam] --algo VOradudivera --tumor_sample T
//          [--normal_sample N] [-d dbsnp.vcf.gz] [--cosmic c.vcf.gz] [--pon pon.vcf.gz]
//          [--filter_strand_bias 1] [--filter_clustered_read_position 1] out.vcf.gz
//   driver --algo VOradudivera --merge out.vcf.gz part1.vcf.gz part2.vcf.gz ...
//
// It runs on the novo engine that Palvorn's small-variant detector runs on
// (scan, regions, assembly, pair-HMM, per-allele likelihoods, downsampling,
// annotators) with its own settings and its own engine and call
// (VOradudiveraEngine.h): per site at most one record, the alternate with
// the best tumor LOD, with a tumor/normal summary of its own, optional
// strand-bias values and a fixed set of filters, and no QUAL. It keeps its
// own class (on the somatic frame, not Palvorn), so that Palvorn's
// annotators never answer it and its own do.
//
// Each option's last value is applied once the command line is read, in
// the table's row order (a PCR model after the k-mer sizes).
//
// Threading: construction, init and finish on the main thread, merge on
// the merger thread; engines only read the algorithm.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/NovoCaller.h"

namespace quiravel {

class VOradudivera : public NovoCaller {
public:
    class Engine;

    // The settings of the first-generation call beyond the detector's.
    struct CallParam {
        bool filter_clustered_read_position = false;
        double min_pir_median = 10;
        double min_pir_mad = 3;
        bool filter_strand_bias = false;
        float min_strand_bias_lod = 2.0f;
        float min_strand_bias_power = 0.9f;
    };

    VOradudivera(const AlgoContext& ctx, int argc, char** argv);
    ~VOradudivera() override;
    static const AlgoOptionTable& optionTable();

    void finish() override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    void initHeader() override;

    const NovoAnnotationRules& annotationRules() const override;

    CallParam call;

protected:
    // Reads come through the run's read source with the flag mask alone.
    void addReadFilters() override;

private:
    void setDefaults();
};

} // namespace quiravel
