// The options and fixed tuning values of LongReadSV (LongReadSV::Param).
// The algorithm holds one; every engine and the clustering context read
// their own copy or a pointer to it.
#pragma once

#include <cstdint>

namespace quiravel {

struct LongReadSvParam {
    int32_t stage = -1;
    int32_t debug = 0;
    int32_t debug_group = -1;
    int32_t min_map_qual = 20;
    uint32_t read_flag_mask = 3540740;
    uint32_t read_flag_fixed = 3539460;
    int32_t min_sv_size = 40;
    int32_t max_sv_size = 20000;
    int32_t min_long_del_len = 10000;
    int32_t max_long_del_len = 120000;
    int32_t cov_bin_size = 100;
    int32_t cov_flank_bins = 5;
    int32_t min_block_len = 1000;
    int32_t max_bnd_off_dist = 5000;
    int32_t min_bridge = 1000;
    int32_t group_min_sigs = 1000;
    int32_t group_max_gap = 10000;
    double max_cluster_dist = 3.0;
    int32_t min_sv_cluster = 3;
    uint32_t link_window = 100;
    int32_t min_dp = 2;
    double min_af = 0.15;
    int32_t max_var_size_bndf = 300;
    int32_t max_depth = 500;
    bool indel_ignore_bnd = true;
    int32_t cluster_window = 500;
    int32_t cluster_max_span = 10000;
    int32_t cluster_max_size = 1000;
    int32_t group_shard_size = 100000;
    int32_t max_align_gap = 10;
    double min_match_frac = 0.95;
    int32_t skip_covered = 40;
    bool ignore_bnd = true;
    int32_t group_mode = 0;
    int32_t call_mode = 0;
    int32_t kmer_size = 15;
    int32_t support_pad = 30;
    int32_t max_non_support_pad = 3000;
    int32_t truth_pad = 1000;
    int32_t max_clip_len = 30000;
};

} // namespace quiravel
