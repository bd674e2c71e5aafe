// UMIParam: the parameter block of UMI consensus and of the UMI error models,
// with the error-model block UMIModelParam embedded. Plain data: defaults set
// by the constructor, probabilities derived by init(), copied member by
// member (the interval list, the training regions and the soft-clip scoring
// are shared by copies, never duplicated). Written during set-up only, read
// concurrently afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quiravel {

class IntervalList;
namespace SMITHWATERMAN {
struct Parameters;
}
namespace UMI_MODEL {
struct TidInterval {
    int32_t tid = 0;
    int64_t start = 0, end = 0;
};
} // namespace UMI_MODEL

struct UMIModelParam {
    int32_t err_model_mode = 3; // bit 0: base model in use; bit 1: indel model in use
    int32_t debug = 0;
    int32_t indel_err_cutoff = 10; // longest indel length the indel model tells apart
    int32_t rep_len_thresh = 10;   // shortest repeat masked
    int32_t max_rep_unit_len = 0;  // largest repeat unit masked; 0 turns masking off
    int32_t err_model_train_min_base_qual = 10;
    int32_t indel_err_model_train_min_base_qual = -1;
    int32_t locus_min_depth = 1000;
    int32_t locus_max_sites = 1000000;
    double locus_max_delta = 1.0;
    int32_t err_model_train_mode = 1;
    int32_t indel_err_model_train_mode = 2;
    int64_t err_model_train_data_size = 2000000;
    int64_t err_model_min_train_data_size = 100;
    int64_t indel_err_model_train_data_size = 10000000;
    int64_t indel_err_model_min_train_data_size = 1000;
    double indel_err_ext = 0.1;
    std::shared_ptr<std::vector<UMI_MODEL::TidInterval>> training_regions;
    int32_t max_repeat_unit_size = 2;
    int32_t min_repeat_count = 4;
    int32_t max_repeat_count = 100;
    int32_t repeat_min_map_qual = 20;
    int32_t repeat_min_group_count = 100;
    double repeat_min_decay = 1.5;
    std::string repeat_detail;
    std::string repeat_model;
};

struct UMIParam {
    UMIParam();
    ~UMIParam();
    UMIParam(const UMIParam&);
    UMIParam& operator=(const UMIParam&);

    // Derives the probabilities from the Phred fields, then pads and merges
    // the training intervals when there are any. Runs again whenever the
    // Phred fields change.
    void init();

    int32_t mode = 2;    // <= 0: no single-read shortcut; 1: majority alignment only; >= 10: always general
    int32_t duplex = -1; // -1 undecided, 0 single-strand, 1 duplex consensus active
    int32_t debug = 0;
    int32_t output_overlapped_pairs = 0;
    int32_t duplex_umi_protocol = 0;
    int32_t use_repeat_model = 0;
    int32_t tag_stat = 0;
    std::string read_group_id;
    std::string read_name_prefix = "UMI-";
    std::map<std::string, std::string> read_group;
    std::set<std::string> copy_tags;
    std::string umi_tag = "XR";
    std::string mi_tag = "MI";
    std::string group_size_tag = "XZ";
    std::string save_model, load_model;
    std::string save_indel_model, load_indel_model;
    std::string save_duplex_model, load_duplex_model;
    std::string save_duplex_indel_model, load_duplex_indel_model;
    std::shared_ptr<IntervalList> training_intervals;
    std::string training_region;
    int32_t region_padding = 0;
    int32_t min_map_qual = 0;
    int32_t min_base_qual = 0;
    int32_t min_consensus_base_qual = 40;
    bool cap_base_qual = true;        // consensus, BI and BD qualities stop at 93 instead of 255
    int32_t pre_umi_error_rate = 255; // Phred; 255 means no such error source
    int32_t post_umi_error_rate = 255;
    double pre_umi_error_prob = 0;
    double post_umi_error_prob = 0;
    double pre_umi_keep_factor = 0;
    int32_t pre_umi_insertion_rate = 255;
    int32_t pre_umi_deletion_rate = 255;
    double pre_umi_insertion_prob = 0;
    double pre_umi_deletion_prob = 0;
    double max_base_error_rate = 0.1;
    int32_t max_edit_dist = 1;
    int32_t min_reads = 1;
    int32_t duplex_per_strand_min_reads = 1;
    int32_t duplex_training_per_strand_min_reads = 2;
    int32_t coord_cmp_tol = 0;
    int32_t edit_dist_tol = -1;
    int32_t softclip_consensus_mode = 0;
    UMIModelParam model;
    int32_t sorted_output = 1;
    std::shared_ptr<SMITHWATERMAN::Parameters> softclip_consensus_sw_param;
};

} // namespace quiravel
