/*
 * Checks the defaults of UMIParam, the values init() derives from them, the handling of training
 * intervals and what copies share. The error rates are phred-scaled integers, and init() turns a
 * rate q into the probability 10^(-q/10). The tests therefore set the rates and the padding first,
 * call init(), and only then read the derived fields or the intervals.
 */
#include "algo/umi/UMIParam.h"

#include <gtest/gtest.h>

#include <cmath>

#include "algo/assembler/SmithWaterman.h"
#include "readdata/genome/Interval.h"
#include "readdata/genome/IntervalList.h"

namespace quiravel {
namespace {

TEST(UMIParamTest, DefaultsAndDerivedProbabilities) {
    UMIParam p;
    EXPECT_EQ(p.mode, 2);
    EXPECT_EQ(p.duplex, -1);
    EXPECT_EQ(p.umi_tag, "XR");
    EXPECT_EQ(p.group_size_tag, "XZ");
    EXPECT_EQ(p.read_name_prefix, "UMI-");
    EXPECT_EQ(p.min_consensus_base_qual, 40);
    EXPECT_TRUE(p.cap_base_qual);
    EXPECT_EQ(p.model.err_model_mode, 3);
    EXPECT_EQ(p.model.indel_err_cutoff, 10);
    EXPECT_EQ(p.model.max_rep_unit_len, 0);
    EXPECT_EQ(std::set<std::string>({"BD", "BI", "MI", "RX", "XR", "XZ"}), p.copy_tags);
    ASSERT_TRUE(p.softclip_consensus_sw_param);
    EXPECT_EQ(p.softclip_consensus_sw_param->w_match, 1);
    EXPECT_EQ(p.softclip_consensus_sw_param->w_mismatch, -4);
    EXPECT_EQ(p.softclip_consensus_sw_param->w_open, -6);
    EXPECT_EQ(p.softclip_consensus_sw_param->w_extend, -1);
    p.init();
    EXPECT_EQ(p.pre_umi_error_rate, 255);
    EXPECT_EQ(p.pre_umi_insertion_rate, 255);
    EXPECT_EQ(p.pre_umi_deletion_rate, 255);
    // The default rate of 255 gives 10^(-255/10) = 10^-25.5. That is far below the precision of a
    // double near 1, so the keep factor on the next line comes out as 1.
    EXPECT_DOUBLE_EQ(p.post_umi_error_prob, std::pow(10.0, -25.5));
    EXPECT_DOUBLE_EQ(p.pre_umi_keep_factor, 1 - 0.75 * std::pow(10.0, -25.5));
}

TEST(UMIParamTest, InitTracksPhredChanges) {
    // Each row lists pre, post, insertion, deletion. Phred 30 gives an error of 0.001 and a keep
    // factor of 0.99925; phred 0 is the other extreme, with probability 1 and keep factor 0.25.
    struct Case {
        int pre, post, ins, del;
    } cases[] = {{30, 20, 40, 45}, {0, 0, 0, 0}, {60, 255, 10, 255}};
    for (const Case& c : cases) {
        UMIParam p;
        p.pre_umi_error_rate = c.pre;
        p.post_umi_error_rate = c.post;
        p.pre_umi_insertion_rate = c.ins;
        p.pre_umi_deletion_rate = c.del;
        p.init();
        EXPECT_DOUBLE_EQ(p.pre_umi_error_prob, std::pow(10.0, -c.pre / 10.0));
        EXPECT_DOUBLE_EQ(p.post_umi_error_prob, std::pow(10.0, -c.post / 10.0));
        EXPECT_DOUBLE_EQ(p.pre_umi_keep_factor, 1 - 0.75 * p.pre_umi_error_prob);
        EXPECT_DOUBLE_EQ(p.pre_umi_insertion_prob, std::pow(10.0, -c.ins / 10.0));
        EXPECT_DOUBLE_EQ(p.pre_umi_deletion_prob, std::pow(10.0, -c.del / 10.0));
    }
}

TEST(UMIParamTest, TrainingIntervalsPaddedAndMerged) {
    for (int pad : {0, 10}) {
        UMIParam p;
        p.training_intervals = std::make_shared<IntervalList>();
        // 1-based inclusive texts: [100,200) [50,60) [200,210) touching the first, [225,240)
        ASSERT_TRUE(p.training_intervals->addIntervals("chr1:101-200,chr1:51-60,chr1:201-210,chr1:226-240"));
        p.region_padding = pad;
        p.init();
        IntervalMap m;
        p.training_intervals->getIntervals(m);
        ASSERT_EQ(m.count("chr1"), 1u);
        std::vector<std::pair<int64_t, int64_t>> got;
        // Starts are 0-based and ends exclusive. Without padding, [100,200) and [200,210) still
        // merge because they touch. With 10 bases on each side, [90,220) and [215,250) overlap and
        // join, while [40,70) stays apart.
        for (const auto& iv : m["chr1"]) got.emplace_back(iv.start, iv.end);
        if (pad == 0)
            EXPECT_EQ(got, (std::vector<std::pair<int64_t, int64_t>>{{50, 60}, {100, 210}, {225, 240}}));
        else
            EXPECT_EQ(got, (std::vector<std::pair<int64_t, int64_t>>{{40, 70}, {90, 250}}));
    }
}

TEST(UMIParamTest, CopiesShareScoringAndIntervals) {
    UMIParam p;
    p.training_intervals = std::make_shared<IntervalList>();
    UMIParam q;
    q = p;
    // Equal pointers show that assignment copies the handle and not the object, so a change made
    // through one copy is seen by the other.
    EXPECT_EQ(q.softclip_consensus_sw_param.get(), p.softclip_consensus_sw_param.get());
    EXPECT_EQ(q.training_intervals.get(), p.training_intervals.get());
    UMIParam r(p);
    EXPECT_EQ(r.softclip_consensus_sw_param.get(), p.softclip_consensus_sw_param.get());
}

} // namespace
} // namespace quiravel
