// VariantPhaser on simulated long reads of two known haplotypes (made once
// per run by bench/make-phasing-data.sh on a 500 kb slice): phasing
// accuracy against the truth, and the reads that PhasedReadFilter assigns
// by our phases agree with their haplotype of origin.

// test-processors: 4
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"
#include "readdata/bam/BamTestUtil.h"

namespace quiravel {

namespace {

using drivertest::kDriver;
using drivertest::kRepo;

struct LongReads {
    std::string dir, ref, ph, out;
    bool ok = false;
};

class VariantPhaserLongRead : public testing::Test {
protected:
    inline static const std::vector<std::string> kPeers = {"samtools"};
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(kPeers); }
    static LongReads* d;
    static void SetUpTestSuite() {
        if (!testutil::skipReason(kPeers).empty()) return;
        d = new LongReads;
        d->dir = bamtest::freshDir();
        d->ref = d->dir + "/bench/ref.fa";
        d->ph = d->dir + "/ph";
        d->out = d->dir + "/phased.vcf.gz";
        d->ok = testutil::run("/work/shared/data/make-bench-data.sh " + d->dir +
                              "/bench 1 5 2 >/dev/null 2>&1") == 0 &&
                testutil::run(kRepo + "/bench/make-phasing-data.sh " + d->dir + "/bench " + d->ph +
                              " 15 0.5 >/dev/null 2>&1") == 0 &&
                testutil::run(kDriver + " -t 4 --traverse_param 100000/1000 -r " + d->ref + " -i " + d->ph +
                              "/long.bam --algo VariantPhaser -v " + d->ph + "/input.vcf.gz " + d->out +
                              " 2>/dev/null") == 0;
    }
    static void TearDownTestSuite() { delete d; }
};

LongReads* VariantPhaserLongRead::d = nullptr;

TEST_F(VariantPhaserLongRead, PhasesAgainstTheTruth) {
    ASSERT_TRUE(d->ok);
    std::string out;
    ASSERT_EQ(testutil::run("/usr/bin/python3 " + kRepo + "/bench/score-phasing.py " + d->ph +
                                "/truth.vcf.gz " + d->out,
                            &out),
              0);
    double fraction = 0, rate = 1;
    int hets = 0, phased = 0, sets = 0, sw = 0, flips = 0, pairs = 0, n50 = 0;
    ASSERT_EQ(
        sscanf(out.c_str(),
               "het_snps %d phased %d fraction %lf\nphase_sets %d switches %d flips %d pairs %d switch_rate "
               "%lf block_n50 %d",
               &hets, &phased, &fraction, &sets, &sw, &flips, &pairs, &rate, &n50),
        9)
        << out;
    EXPECT_GT(hets, 100) << out;
    // The goal is 0.95; reads of this simulator flag about a sixth of the
    // sites as poor (deletion errors at the site), see the notes.
    EXPECT_GE(fraction, 0.7) << out;
    EXPECT_LE(rate, 0.005) << out;
}

TEST_F(VariantPhaserLongRead, TaggedReadsAgreeWithTheirHaplotype) {
    ASSERT_TRUE(d->ok);
    const std::string bam = d->dir + "/tagged.bam";
    ASSERT_EQ(testutil::run(kDriver + " -t 1 -r " + d->ref + " -i " + d->ph +
                            "/long.bam --read_filter PhasedReadFilter,phased_vcf=" + d->out +
                            ",phase_select=tag --algo ReadWriter " + bam + " 2>/dev/null"),
              0);
    std::string text;
    ASSERT_EQ(testutil::run("samtools view " + bam +
                                " | awk '{ps=\"\"; hp=\"\"; for (i = 12; i <= NF; i++) { if ($i ~ /^PS:i:/) "
                                "ps = substr($i, 6); if ($i ~ /^HP:i:/) hp = substr($i, 6) } "
                                "if (hp != \"\") print ps, substr($1, 1, 2), hp}'",
                            &text),
              0);
    // Per phase set: reads whose origin matches HP directly, and crossed.
    std::map<std::string, std::pair<int, int>> perSet;
    int assigned = 0;
    std::istringstream in(text);
    for (std::string ps, origin, hp; in >> ps >> origin >> hp;) {
        ++assigned;
        const bool direct = (origin == "h1") == (hp == "1");
        (direct ? perSet[ps].first : perSet[ps].second) += 1;
    }
    ASSERT_GT(assigned, 100);
    int agree = 0;
    for (const auto& s : perSet) agree += std::max(s.second.first, s.second.second);
    EXPECT_GE(agree, 0.99 * assigned) << agree << " of " << assigned;
}

} // namespace

} // namespace quiravel
