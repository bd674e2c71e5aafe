/*
 * Generates noisy copy ratios and allele counts for five segments with known levels, then checks
 * the model fitted to them, the joining of similar segments and the written tables. The fixture
 * prepares targets and sites first, because each joint segment refers to them by index ranges and
 * by pointers to the fixture's own members. Every test builds its modeller from those segments and
 * fits it before merging or writing. Segments lacking one kind of data carry NaN for it, which the
 * checks treat as a valid result.
 */
#include "algo/cnv/ACNVModeller.h"
#include "TestUtil.h"
#include "readdata/io/OutputFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace quiravel {
namespace {

typedef IntervalList::Target TargetRecord;

// Three joint segments on chr1 (balanced, loss of heterozygosity, balanced
// with a higher copy ratio), one on chr2 without targets and one on chr2
// without sites.
class ACNVModellerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixed seed gives every test the same data, so the tolerances below are met or missed
        // repeatably.
        JavaUtil::Random r(3);
        const double means[] = {0.0, 0.0, 0.6, 0, 0.0};
        const double mafs[] = {0.5, 0.0, 0.5, 0.5, 0};
        const int nTargets[] = {20, 20, 20, 0, 10};
        const int nSites[] = {30, 30, 30, 10, 0};
        // Segments are 20000 bases apart and the position returns to 0 for chr2. The last of 30
        // sites lies at offset 29 * 500 + 50 = 14550, so the data stay inside their segment.
        uint32_t pos = 0;
        for (int s = 0; s < 5; ++s) {
            const std::string contig = s < 3 ? "chr1" : "chr2";
            if (s == 3) pos = 0;
            for (int i = 0; i < nTargets[s]; ++i) {
                names_.push_back(contig);
                TargetRecord t;
                t.contig = names_.back().c_str();
                t.start = pos + 500 * i;
                t.end = t.start + 100;
                t.strand = 0;
                targets_.push_back(t);
                values_.push_back(means[s] + 0.1 * r.nextGaussian());
            }
            for (int i = 0; i < nSites[s]; ++i) {
                int alt = 0;
                // A coin flip decides which allele is the minor one, so alt fractions fall on both
                // sides of one half. With a minor fraction of 0, a site has either 0 or 50 alt
                // reads.
                const double p = r.nextBoolean() ? mafs[s] : 1 - mafs[s];
                for (int k = 0; k < 50; ++k) alt += r.nextDouble() < p;
                af_.incoming.push_back({contig, pos + 500 * i + 50, 50 - alt, alt});
            }
            pos += 20000;
        }
        // The pointers are collected only once targets_ is complete, since growing the vector
        // could move its records.
        std::vector<const TargetRecord*> p;
        for (const TargetRecord& t : targets_) p.push_back(&t);
        cn_.setData(p, values_.data());
        // Grouping and preparation come before segmentation, and the segmentation must have run
        // before snpSegments is used as the site source below.
        af_.groupSitesByContig();
        af_.prepare();
        af_.runSNPSegmentation(1);
        // t and h are running offsets into the targets and sites. The third segment gets targets
        // 40 to 60 and sites 60 to 90, ends exclusive. This works because the sites were added in
        // contig order, chr1 before chr2.
        int t = 0, h = 0;
        for (int s = 0; s < 5; ++s) {
            JointSegment j;
            j.contig = s < 3 ? "chr1" : "chr2";
            j.start = static_cast<int32_t>(20000 * (s < 3 ? s : s - 3));
            j.end = j.start + 20000;
            j.targetSource = &cn_;
            j.siteSource = af_.snpSegments.get();
            // A segment without targets or sites keeps the default count and indices for that
            // kind.
            if (nTargets[s]) j.targetCount = nTargets[s], j.firstTarget = t, j.endTarget = t + nTargets[s];
            if (nSites[s]) j.siteCount = nSites[s], j.firstSite = h, j.endSite = h + nSites[s];
            t += nTargets[s], h += nSites[s];
            segments_.push_back(j);
        }
    }

    // Targets hold pointers into these strings. A deque does not move its elements on push_back,
    // whereas a growing vector would leave those pointers dangling.
    std::deque<std::string> names_;
    std::vector<TargetRecord> targets_;
    std::vector<double> values_;
    Segments cn_;
    AllelicFraction af_;
    std::vector<JointSegment> segments_;
};

TEST_F(ACNVModellerTest, FitKeepsSamplesAndSummarises) {
    // The numbers are samples and burn-in, first for the copy ratio and then for the allele
    // fraction: 100 - 50 leaves 50 samples, 200 - 100 leaves 100.
    ACNVModeller m(segments_, &af_, 100, 50, 200, 100);
    m.fitModel();
    EXPECT_EQ(m.copyRatio.meanSamples.size(), 50u);
    EXPECT_EQ(m.copyRatio.varianceSamples.size(), 50u);
    EXPECT_EQ(m.alleleFraction.minorFractionSamples.size(), 100u);
    ASSERT_EQ(m.copyRatioSummaries.size(), 5u);
    EXPECT_NEAR(m.copyRatioSummaries[0].centre, 0, 0.1);
    EXPECT_NEAR(m.copyRatioSummaries[2].centre, 0.6, 0.1);
    // A minor fraction cannot exceed 0.5, so the balanced segment needs only a lower bound and the
    // one with lost heterozygosity only an upper bound.
    EXPECT_GT(m.alleleFractionSummaries[0].centre, 0.4);
    EXPECT_LT(m.alleleFractionSummaries[1].centre, 0.1);
    // No targets: NaN copy ratio; no sites: NaN minor fraction.
    EXPECT_TRUE(std::isnan(m.copyRatioSummaries[3].centre));
    EXPECT_TRUE(std::isnan(m.alleleFractionSummaries[4].centre));
    // Samples keep a NaN entry for the segment without targets, so positions in a sample still
    // match segment indices.
    for (const auto& sample : m.copyRatio.meanSamples) EXPECT_TRUE(std::isnan(sample[3]));
    // A second fit of the same segments repeats the first exactly.
    const std::vector<std::vector<double>> first = m.alleleFraction.minorFractionSamples;
    const std::vector<double> variance = m.copyRatio.varianceSamples;
    m.fitModel();
    ASSERT_EQ(m.alleleFraction.minorFractionSamples.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
        for (size_t s = 0; s < first[i].size(); ++s) {
            // NaN is unequal to itself, so the segment without sites needs the second condition.
            const double a = m.alleleFraction.minorFractionSamples[i][s], b = first[i][s];
            EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << i << " " << s;
        }
    EXPECT_EQ(m.copyRatio.varianceSamples, variance);
    // Burn-in 0 keeps samples - 1.
    ACNVModeller b(segments_, &af_, 10, 0, 12, 0);
    b.fitModel();
    EXPECT_EQ(b.copyRatio.meanSamples.size(), 9u);
    EXPECT_EQ(b.alleleFraction.meanBiasSamples.size(), 11u);
}

TEST_F(ACNVModellerTest, SimilarSegmentsOfOneContigAreJoined) {
    ACNVModeller m(segments_, &af_, 100, 50, 200, 100);
    m.fitModel();
    m.mergeSimilarSegments(2.0, 2.0);
    // The three chr1 segments differ; chr2's two are similar by their NaN
    // summaries and are joined, never with chr1's last one.
    ASSERT_EQ(m.segments.size(), 4u);
    EXPECT_EQ(m.segments[3].contig, "chr2");
    EXPECT_EQ(m.segments[3].targetCount, 10);
    EXPECT_EQ(m.segments[3].siteCount, 10);
    // Combining keeps the defined neighbour's summaries.
    EXPECT_FALSE(std::isnan(m.copyRatioSummaries[3].centre));
    EXPECT_FALSE(std::isnan(m.alleleFractionSummaries[3].centre));
    ASSERT_EQ(m.copyRatioSummaries.size(), 4u);
    // Very wide thresholds join everything of one contig.
    m.mergeSimilarSegments(1e9, 1e9);
    // One segment per contig is the least possible, since contigs are not joined with each other.
    EXPECT_EQ(m.segments.size(), 2u);
}

TEST_F(ACNVModellerTest, TablesHaveTheirColumns) {
    // Short chains suffice, as only the layout and the leading fields of one row are checked.
    ACNVModeller m(segments_, &af_, 20, 5, 20, 5);
    m.fitModel();
    testutil::TempDir d;
    OutputFile seg(d.path("o.seg")), afp(d.path("o.af.param")), crp(d.path("o.cr.param"));
    m.writeModelledSegments(seg, afp, crp, "T");
    seg.publish(), afp.publish(), crp.publish();
    const auto rows = testutil::splitLines(testutil::readFile(d.path("o.seg")));
    // One header line and five segments make six rows.
    ASSERT_EQ(rows.size(), 6u);
    for (const std::string& r : rows) EXPECT_EQ(testutil::splitTabs(r).size(), 30u) << r;
    // The 17 characters cover the sample name, contig, start, end and the target count of 20.
    EXPECT_EQ(rows[1].substr(0, 17), "T\tchr1\t0\t20000\t20");
    for (const char* f : {"o.af.param", "o.cr.param"})
        for (const std::string& r : testutil::splitLines(testutil::readFile(d.path(f))))
            EXPECT_EQ(testutil::splitTabs(r).size(), 13u) << r;
}

} // namespace
} // namespace quiravel
