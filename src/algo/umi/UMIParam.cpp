#include "algo/umi/UMIParam.h"

#include <cmath>

#include "algo/assembler/SmithWaterman.h"
#include "readdata/genome/IntervalList.h"

namespace quiravel {

UMIParam::UMIParam() {
    for (const char* t : {"XR", "RX", "MI", "BI", "BD", "XZ"}) copy_tags.insert(t);
    softclip_consensus_sw_param = std::make_shared<SMITHWATERMAN::Parameters>(1, -4, -6, -1);
}

UMIParam::~UMIParam() = default;
UMIParam::UMIParam(const UMIParam&) = default;
UMIParam& UMIParam::operator=(const UMIParam&) = default;

void UMIParam::init() {
    // The probabilities exist even for the Phred value 255; where "none"
    // matters the callers test the Phred value itself.
    pre_umi_error_prob = std::pow(10.0, -pre_umi_error_rate / 10.0);
    post_umi_error_prob = std::pow(10.0, -post_umi_error_rate / 10.0);
    pre_umi_keep_factor = 1 - 3 * pre_umi_error_prob * 0.25;
    pre_umi_insertion_prob = std::pow(10.0, -pre_umi_insertion_rate / 10.0);
    pre_umi_deletion_prob = std::pow(10.0, -pre_umi_deletion_rate / 10.0);
    if (training_intervals) {
        training_intervals->pad(region_padding);
        training_intervals->merge();
    }
}

} // namespace quiravel
