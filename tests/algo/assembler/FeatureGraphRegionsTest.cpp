// End to end through asmtool on the simulated regions (windows of the
// example reference with planted variants, reads simulated with dwgsim and
// aligned with bwa mem): the feature-graph assembler recovers the truth
// haplotypes, a 40-base insertion from the reads bwa soft-clips, the same
// output in every run; the multi-k-mer assembler's masking of mismatches
// away from the active positions; refused settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace quiravel {
namespace {

using testutil::splitLines;
using testutil::splitTabs;

const std::string kAsmtool = std::string(TEST_TOOLS_DIR) + "/asmtool/asmtool";
// Errors of the simulated reads reach 2 reads in 40 at times: a tenth of the
// depth keeps them out, as a caller's thresholds would at this depth.
const std::string kFg = "--assembler featuregraph --fg-min-snp-ratio 0.1 --fg-min-indel-ratio 0.1 ";

struct Window {
    std::string name, region, hap1, hap2, variants;
};

struct Outcome {
    int status = 0;
    std::vector<std::string> bases; // assembly order
    std::vector<bool> isRef;
    std::string text, log;
};

class FeatureGraphRegions : public ::testing::Test {
protected:
    inline static const std::vector<std::string> kPeers = {"dwgsim", "bwa", "samtools"};
    static void SetUpTestSuite() {
        if (!testutil::skipReason(kPeers).empty()) return;
        dir_ = testutil::tempPath("fgregions");
        const std::string cmd = "python3 " + std::string(TEST_DATA_DIR) + "/assembly/make-regions.py " +
                                std::string(TEST_DATA_DIR) + "/../../examples/ref.fa " + dir_ + " 2>&1";
        std::string out;
        if (testutil::run(cmd, &out) != 0) {
            fprintf(stderr, "%s\n", out.c_str());
            dir_.clear();
            return;
        }
        for (const auto& line : splitLines(testutil::readFile(dir_ + "/truth.tsv"))) {
            auto f = splitTabs(line);
            if (f.size() == 5) windows_.push_back({f[0], f[1], f[2], f[3], f[4]});
        }
    }

    void SetUp() override {
        QUIRAVEL_SKIP_WITHOUT(kPeers);
        if (dir_.empty()) GTEST_SKIP() << "the simulated regions could not be made";
        ASSERT_GE(windows_.size(), 14u);
    }

    static const Window& window(const std::string& name) {
        for (const auto& w : windows_)
            if (w.name == name) return w;
        ADD_FAILURE() << "no window " << name;
        return windows_.front();
    }

    static std::string refOf(const std::string& region) {
        std::string out;
        for (const auto& line : splitLines(testutil::capture("samtools faidx " + dir_ + "/ref.fa " + region)))
            if (!line.empty() && line[0] != '>') out += line;
        return out;
    }

    static Outcome assemble(const std::string& region, const std::string& opts) {
        Outcome r;
        const std::string cmd = kAsmtool + " --ref " + dir_ + "/ref.fa --bam " + dir_ +
                                "/reads.bam --region " + region + " " + opts;
        const std::string errDir = testutil::makeTempDir("err");
        r.status = testutil::run(cmd + " 2>" + errDir + "/stderr", &r.text);
        r.log = testutil::readFile(errDir + "/stderr");
        testutil::removeTree(errDir);
        for (const auto& line : splitLines(r.text))
            if (line.rfind("bases=", 0) == 0) {
                r.bases.push_back(line.substr(6, line.find(',') - 6));
                r.isRef.push_back(line.find(",isRef=t,") != std::string::npos);
            }
        return r;
    }

    static std::string dir_;
    static std::vector<Window> windows_;
};
std::string FeatureGraphRegions::dir_;
std::vector<Window> FeatureGraphRegions::windows_;

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    size_t p = 0;
    while (p < s.size()) {
        const size_t q = std::min(s.find(' ', p), s.size());
        if (q > p) out.push_back(s.substr(p, q - p));
        p = q + 1;
    }
    return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

TEST_F(FeatureGraphRegions, TruthHaplotypesAreAssembled) {
    for (const auto& w : windows_) {
        SCOPED_TRACE(w.name + " " + w.region);
        const std::string opts = kFg + "--fg-extend-softclip 1 --check";
        const Outcome a = assemble(w.region, opts);
        ASSERT_EQ(a.status, 0) << a.log;
        ASSERT_FALSE(a.bases.empty());
        EXPECT_EQ(a.text.find("invariant:"), std::string::npos) << a.text;
        EXPECT_TRUE(a.isRef[0]);
        EXPECT_EQ(a.bases[0], refOf(w.region));
        EXPECT_EQ(std::count(a.isRef.begin(), a.isRef.end(), true), 1);
        for (const auto& t : {w.hap1, w.hap2})
            EXPECT_TRUE(has(a.bases, t)) << "missing " << t << "\n" << a.text;
        // Two SNPs in cis or in trans: exactly the truth besides the reference.
        if (w.name == "snps_cis" || w.name == "snps_trans") {
            std::set<std::string> got(a.bases.begin(), a.bases.end()), want{a.bases[0], w.hap1, w.hap2};
            EXPECT_EQ(got, want);
            EXPECT_EQ(a.bases.size(), want.size());
        }
        // The same output in every run, with or without the trace.
        const Outcome again = assemble(w.region, opts + " --debug 4");
        EXPECT_EQ(again.text, a.text);
        EXPECT_NE(again.log.find("select "), std::string::npos);
    }
}

// bwa mem soft-clips the reads that end inside the 40-base insertion; only
// with the soft clips extended does the insertion haplotype come out, and
// the clip groups then carry the anchor base followed by the inserted bases
// at the locus before the insertion.
TEST_F(FeatureGraphRegions, SoftClippedInsertion) {
    const Window& w = window("ins40");
    const std::string ref = refOf(w.region);
    const Outcome off = assemble(w.region, kFg);
    ASSERT_EQ(off.status, 0);
    EXPECT_FALSE(has(off.bases, w.hap1)) << off.text;
    const Outcome on = assemble(w.region, kFg + "--fg-extend-softclip 1 --debug 4");
    ASSERT_EQ(on.status, 0);
    EXPECT_TRUE(has(on.bases, w.hap1)) << on.text;
    const long start0 = std::stol(w.region.substr(w.region.rfind(':') + 1)) - 1; // 0-based
    int insertionFeatures = 0;
    for (const auto& line : splitLines(on.log)) {
        if (line.find("softclip at ") == std::string::npos) continue;
        const size_t g = line.find(" generates ");
        ASSERT_NE(g, std::string::npos) << line;
        for (const auto& f : words(line.substr(g + 11))) {
            const size_t colon = f.find(':');
            if (colon == std::string::npos) continue;
            const long pos = std::stol(f.substr(0, colon));
            const std::string seq = f.substr(colon + 1);
            if (seq.size() != 41 || pos < start0 || pos >= start0 + static_cast<long>(ref.size())) continue;
            const size_t i = static_cast<size_t>(pos - start0);
            EXPECT_EQ(seq[0], ref[i]) << line;
            // Replacing the anchor by the feature spells the truth (save
            // for the clip groups of reads with sequencing errors).
            if (ref.substr(0, i) + seq + ref.substr(i + 1) == w.hap1) ++insertionFeatures;
        }
    }
    EXPECT_GT(insertionFeatures, 0) << on.log;
}

// Masking: a mismatch counts only at the active positions. With the
// planted SNP's position active, both assemblies keep it; with only another
// position active, the SNP's bases are masked like sequencing errors and no
// haplotype carries it.
TEST_F(FeatureGraphRegions, MaskingKeepsMismatchesOnlyAtActivePositions) {
    const Window& w = window("het_snp");
    const std::string variantPos = w.variants.substr(2, w.variants.find(':', 2) - 2); // "1:POS:REF:ALT"
    const long other = std::stol(variantPos) + 30;
    for (const char* strategy : {"", "--iterative-cigar"}) {
        SCOPED_TRACE(strategy);
        const std::string mk = std::string("--assembler multikmer --check ") + strategy;
        const Outcome active = assemble(w.region, mk + " --clean-nocall-base " + variantPos);
        ASSERT_EQ(active.status, 0) << active.log;
        EXPECT_TRUE(has(active.bases, w.hap1)) << active.text;
        EXPECT_TRUE(has(active.bases, w.hap2)) << active.text;
        EXPECT_EQ(active.text.find("invariant:"), std::string::npos) << active.text;
        const Outcome masked = assemble(w.region, mk + " --clean-nocall-base " + std::to_string(other));
        ASSERT_EQ(masked.status, 0) << masked.log;
        EXPECT_FALSE(has(masked.bases, w.hap1)) << masked.text;
        EXPECT_TRUE(has(masked.bases, w.hap2)) << masked.text;
        // Without masking every mismatch counts: the errors of the
        // simulated reads give at least as many haplotypes.
        const Outcome plain = assemble(w.region, mk);
        EXPECT_TRUE(has(plain.bases, w.hap1));
        EXPECT_GE(plain.bases.size(), active.bases.size());
    }
}

TEST_F(FeatureGraphRegions, UnusableSettingsAreRefused) {
    const Window& w = window("het_snp");
    struct Case {
        std::string opts, message;
    };
    const Case cases[] = {
        {kFg + "--fg-min-base-qual 300", "fg_min_base_qual"},
        {"--assembler featuregraph --fg-min-snp-ratio 2", "fg_min_snp_ratio"},
        {"--assembler featuregraph --fg-min-indel-ratio nan", "fg_min_indel_ratio"},
        {"--assembler multikmer --kmer-missing-rate 0", "0"},
        {"--assembler multikmer --kmer-missing-rate 1e-20", "1e-20"},
        {"--assembler multikmer --kmers 80 --ploidy 2", "80"},
        {"--assembler multikmer --ploidy -1", "ploidy"},
    };
    for (const auto& c : cases) {
        const Outcome r = assemble(w.region, c.opts);
        EXPECT_EQ(r.status, 1) << c.opts << "\n" << r.log;
        EXPECT_TRUE(r.text.empty()) << c.opts;
        EXPECT_NE(r.log.find("asmtool: "), std::string::npos) << c.opts << "\n" << r.log;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << c.opts << "\n" << r.log;
    }
    // Options the tool cannot parse: its usage.
    EXPECT_EQ(assemble(w.region, "--assembler featuregraph --fg-max-haplotype x").status, 2);
    EXPECT_EQ(assemble(w.region, "--assembler nosuch").status, 2);
}

} // namespace
} // namespace quiravel
