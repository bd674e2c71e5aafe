// The option words of VariantPhaser: values reach their fields, bad words
// fail with the algorithm's texts, and the debug level of `dbgloc`.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/phaser/VariantPhaserOptions.h"
#include "base/Exception.h"

namespace quiravel {

namespace {

// Parses "VariantPhaser" followed by the words.
VariantPhaserSettings parse(std::vector<std::string> words) {
    words.insert(words.begin(), "VariantPhaser");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    VariantPhaserSettings s;
    parseVariantPhaserOptions("VariantPhaser", static_cast<int>(words.size()), argv.data(), s);
    return s;
}

TEST(VariantPhaserOptions, DefaultsAndValues) {
    VariantPhaserSettings s = parse({"-v", "in.vcf.gz", "out.vcf.gz"});
    EXPECT_EQ(s.vcf, "in.vcf.gz");
    EXPECT_EQ(s.output, "out.vcf.gz");
    EXPECT_EQ(s.param.read_flag_mask, 0x360704u);
    EXPECT_EQ(s.param.ploidy, 2);
    EXPECT_EQ(s.param.max_region_vars, 50000000);
    EXPECT_DOUBLE_EQ(s.param.call_conf, 30.0);
    EXPECT_FALSE(s.param.output_bed_tag);

    s = parse({"--vcf",
               "a.vcf",
               "--var_type",
               "both",
               "--call_conf",
               "12.5",
               "--max_region_size",
               "2",
               "--max_region_vars",
               "3",
               "--min_region_link",
               "2",
               "--trust_input_gt",
               "1",
               "--prune_factor",
               "4",
               "--prune_ratio",
               "0.3",
               "--min_phase_depth",
               "5",
               "--min_phase_depth_ratio",
               "0.1",
               "--min_phase_relative_ratio",
               "0.4",
               "--max_poor_depth_ratio",
               "0.5",
               "--ignore_del_len",
               "-1",
               "--out_bed",
               "p.bed",
               "--output_bed_tag",
               "7",
               "--out_ext",
               "x.vcf.gz",
               "--ploidy",
               "2",
               "o.vcf",
               "--call_conf",
               "20"});
    EXPECT_EQ(s.param.var_type, 3);
    EXPECT_DOUBLE_EQ(s.param.call_conf, 20.0); // a repeated option wins
    EXPECT_EQ(s.param.max_region_size, 2);
    EXPECT_EQ(s.param.max_region_vars, 3);
    EXPECT_EQ(s.param.min_region_link, 2);
    EXPECT_TRUE(s.param.trust_input_gt);
    EXPECT_EQ(s.param.prune_factor, 4);
    EXPECT_DOUBLE_EQ(s.param.prune_ratio, 0.3);
    EXPECT_EQ(s.param.min_phase_depth, 5);
    EXPECT_DOUBLE_EQ(s.param.min_phase_depth_ratio, 0.1);
    EXPECT_DOUBLE_EQ(s.param.min_phase_relative_ratio, 0.4);
    EXPECT_DOUBLE_EQ(s.param.max_poor_depth_ratio, 0.5);
    EXPECT_EQ(s.param.ignore_del_len, -1);
    EXPECT_EQ(s.param.out_bed, "p.bed");
    EXPECT_TRUE(s.param.output_bed_tag);
    EXPECT_EQ(s.outExt, "x.vcf.gz");
    EXPECT_EQ(s.output, "o.vcf");

    for (const char* word : {"SNP", "snp", "Indel", "ALL"}) {
        s = parse({"-v", "a", "--var_type", word, "o"});
        EXPECT_GE(s.param.var_type, 1) << word;
    }
    // Duplicates cannot be let through: the fixed bits stay set.
    s = parse({"-v", "a", "--read_flag_mask", "pass=0x400", "o"});
    EXPECT_EQ(s.param.read_flag_mask & 0x360204u, 0x360204u);
}

struct BadCase {
    std::vector<std::string> words;
    const char* message; // a part of the message
    bool named = true;   // the message names the algorithm
};

void PrintTo(const BadCase& c, std::ostream* os) {
    for (const std::string& w : c.words) *os << w << ' ';
}

class BadOptions : public testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, FailWithTheirText) {
    const BadCase& c = GetParam();
    testing::internal::CaptureStderr();
    try {
        parse(c.words);
        testing::internal::GetCapturedStderr();
        FAIL() << "accepted";
    } catch (const InvalidArgument& e) {
        testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        if (c.named) {
            EXPECT_NE(std::string(e.what()).find("VariantPhaser"), std::string::npos) << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, BadOptions,
    testing::Values(BadCase{{"-v", "a"}, "VariantPhaser: missing output file"},
                    BadCase{{"-v", "a", "o1", "o2"}, "VariantPhaser: extra argument after output"},
                    BadCase{{"o"}, "VariantPhaser: missing input file"},
                    BadCase{{"-v", "a", "--bogus", "1", "o"}, "VariantPhaser: unknown option"},
                    BadCase{{"-v", "a", "o", "--call_conf"}, "VariantPhaser: unknown option"},
                    BadCase{{"-v", "a", "--var_type", "MNP", "o"}, "VariantPhaser: unknown variant type MNP"},
                    BadCase{{"-v", "a", "--ploidy", "0", "o"}, "VariantPhaser: invalid ploidy 0"},
                    // Only diploid phasing exists: refused before any output is opened.
                    BadCase{{"-v", "a", "--ploidy", "3", "o"}, "VariantPhaser: invalid ploidy 3"},
                    BadCase{{"-v", "a", "--max_region_size", "1", "o"}, "max_region_size value 1"},
                    BadCase{{"-v", "a", "--max_region_vars", "0", "o"}, "max_region_vars value 0"},
                    BadCase{{"-v", "a", "--min_region_link", "x", "o"}, "Invalid min_region_link value x"},
                    BadCase{{"-v", "a", "--call_conf", "high", "o"}, "Invalid call_conf value high"},
                    // The mask parser's own text.
                    BadCase{{"-v", "a", "--read_flag_mask", "nonsense!", "o"}, "read_flag_mask", false}));

TEST(PhaserDebugLevel, FromDbgloc) {
    EXPECT_EQ(phaserDebugLevel(nullptr), 0);
    EXPECT_EQ(phaserDebugLevel(""), 1);
    EXPECT_EQ(phaserDebugLevel("chr1:100-200"), 1);
    EXPECT_EQ(phaserDebugLevel("chr1:100-200#3"), 3);
    EXPECT_EQ(phaserDebugLevel("#6"), 6);
}

TEST(PhaserCommandLine, AppendsTheGroup) {
    std::vector<std::string> words = {"VariantPhaser", "-v", "in.vcf", "out.vcf"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    EXPECT_EQ(phaserCommandLine("driver -t 8 -i s.bam", 4, argv.data()),
              "driver -t 8 -i s.bam --algo VariantPhaser -v in.vcf out.vcf");
}

} // namespace

} // namespace quiravel
