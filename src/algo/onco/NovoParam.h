// NovoParam: the types the novo engine is built on, which both callers on
// it (Palvorn's small-variant detector and VOradudivera) fill in: the
// detector's settings beyond the shared frame's, a site's likelihood rows
// and a shard's result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/VOradudivera2.h"

namespace quiravel {

// The detector's settings beyond those of the shared frame (Param); each
// caller sets its own defaults.
struct NovoParam {
    float min_tumor_allele_frac = 0.03f;
    double filter_t_alt_frac = (double)0.03f;
    double min_init_normal_lod = 0.5;
    double min_normal_lod = (double)2.2f;
    float min_dbsnp_normal_lod = 5.5f;
    int32_t max_normal_alt_cnt = 1;
    int32_t max_normal_alt_qsum = 20;
    double max_normal_alt_frac = 0.03;
    double min_normalLOD_active = 1.0;
    int32_t max_normalAlt_active = 4;
    double max_fisher_pv_active = 0.0;
    bool no_mapq_cap = false;
    bool ignore_normal_lod_loc = false;
    bool filter_str_contraction = false;
    bool clip_by_minbq = true;
    bool ann_entropy = false;
    bool ann_ranksum_ps = true;
    int32_t min_clip_len = 10;
    int32_t keep_overlap = 1;
    std::string trim_primer;
    // The call's tuning values that no option sets.
    double hc_thresh_factor = 0.5;
    double tumor_af_floor = 0.0;
    double normal_af_floor = 0.2;
    int32_t syn_mode = 0;
    // The power table's settings.
    float min_strand_bias_lod = 2.0f;
    double power_error_rate = (double)0.001f;
    int32_t power_max_depth = 1024;
};

// The site's allele likelihoods: R rows of m = n + 1 log10 values
// (reference first); `counts[i]`: the row takes part; `tumor[i]`: a tumor
// read; `usable[i]`: its likelihoods enter the genotype sums; `mq0[i]`: a
// read of mapping quality 0.
struct SiteRows {
    size_t R = 0, m = 0;
    const double* L = nullptr;
    std::vector<char> counts, tumor, usable, mq0;
};

// One shard's result: the shared frame's parts, the shard's area-info rows
// and, for a caller that collects more evidence in the same pass (Palvorn's
// structural variants), that caller's part.
class NovoResult : public VOradudivera2::Result {
public:
    std::string areaPath;
    std::unique_ptr<Algo::Result> svPart;
};

} // namespace quiravel
