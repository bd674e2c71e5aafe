#include "algo/umi/LocusDepthCount.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "UmiTestReads.h"
#include "algo/umi/LocusAlleleCount.h"

namespace quiravel {
namespace UMI_MODEL {
namespace {

using umitest::makeRead;
using umitest::ReadSpec;

ReadSpec spec(const char* name, int32_t pos, const char* cigar, const char* bases) {
    ReadSpec s;
    s.name = name;
    s.pos = pos;
    s.cigar = cigar;
    s.bases = bases;
    return s;
}

TidInterval iv(int32_t tid, int64_t s, int64_t e) {
    TidInterval t;
    t.tid = tid;
    t.start = s;
    t.end = e;
    return t;
}

std::string counts(const DepthCount& d) {
    std::string s;
    for (int c : d.baseCount) s += std::to_string(c) + ",";
    s += "|";
    for (int c : d.indelCount) s += std::to_string(c) + ",";
    return s;
}

TEST(LocusDepthCountTest, DepthStep) {
    // Read 1: ACGTN at 10..14, then a 2-base insertion before 15, then 3
    // bases; read 2: a 1-base and a 2-base deletion.
    auto r1 = makeRead(spec("a", 10, "5M2I3M", "ACGTNGGTTA"));
    auto r2 = makeRead(spec("b", 12, "2M1D2M2D1M", "GTCCA"));
    const struct {
        int flags;
        int64_t end; // interval [10, end)
        const char* at12;
        const char* at15;
        const char* at14;
        const char* at17;
    } cases[] = {
        // An insertion after the interval's last base lands outside it.
        {3, 15, "0,0,2,0,|0,0,2,0,0,", nullptr, "0,0,0,0,|0,1,0,0,0,", nullptr},
        {3, 20, "0,0,2,0,|0,0,2,0,0,", "0,1,0,1,|0,0,2,0,1,", "0,0,0,0,|0,1,0,0,0,", "1,0,0,0,|1,0,1,0,0,"},
        // Only the base model: no indel counts at all.
        {1, 20, "0,0,2,0,|0,0,0,0,0,", "0,1,0,1,|0,0,0,0,0,", "0,0,0,0,|0,0,0,0,0,", "1,0,0,0,|0,0,0,0,0,"},
    };
    for (const auto& c : cases) {
        LocusDepthCount d({iv(0, 10, c.end)}, c.flags);
        d.visit(r1.get());
        d.visit(&r2->bam);
        EXPECT_EQ(counts(*d.lookup(0, 12)), c.at12) << c.flags << " " << c.end;
        EXPECT_EQ(counts(*d.lookup(0, 14)), c.at14) << c.flags << " " << c.end;
        if (c.at15) {
            EXPECT_EQ(counts(*d.lookup(0, 15)), c.at15) << c.flags << " " << c.end;
        }
        if (c.at17) {
            EXPECT_EQ(counts(*d.lookup(0, 17)), c.at17) << c.flags << " " << c.end;
        }
        // The 'N' at 14 counts nothing.
        EXPECT_EQ(d.lookup(0, 14)->baseCount[3], 0);
    }
    // A record of contig -1 counts nothing.
    LocusDepthCount d({iv(0, 10, 20)}, 3);
    auto r3 = makeRead(spec("c", 10, "5M", "ACGTA"));
    r3->bam.core.tid = -1;
    d.visit(&r3->bam);
    for (int p = 10; p < 20; ++p) EXPECT_EQ(counts(*d.lookup(0, p)), "0,0,0,0,|0,0,0,0,0,");
}

// Sites: depth and minor fraction, majors marked in the allele counts,
// histograms only at the flagged sites.
TEST(LocusDepthCountTest, DownsampleAndSelect) {
    LocusDepthCount d({iv(0, 0, 3), iv(1, 5, 7)}, 3);
    d.lookup(0, 0)->baseCount[2] = 1500;
    d.lookup(0, 1)->baseCount[1] = 900;
    d.lookup(0, 2)->baseCount[3] = 1200, d.lookup(0, 2)->baseCount[0] = 1200; // tie: A
    d.lookup(0, 2)->indelCount[2] = 2000, d.lookup(0, 2)->indelCount[3] = 5;
    d.lookup(1, 6)->baseCount[0] = 1000;
    std::vector<bool> sites;
    FILE* log = tmpfile();
    d.downsampleSites(sites, 1000000, 1000, 1.0, log);
    EXPECT_EQ(sites, std::vector<bool>({true, false, true, false, true}));
    rewind(log);
    char buf[256] = {};
    ASSERT_EQ(fread(buf, 1, sizeof(buf) - 1, log) > 0, true);
    fclose(log);
    EXPECT_STREQ(buf, "5 sites, 2 skipped\n");
    LocusAlleleCount lac(d.intervals());
    d.selectSites(sites, lac);
    const struct {
        int32_t tid;
        int64_t pos;
        int baseMajor, indelMajor;
    } cases[] = {{0, 0, 2, 0}, {0, 1, -1, -1}, {0, 2, 0, 2}, {1, 5, -1, -1}, {1, 6, 0, 0}};
    for (const auto& c : cases) {
        const AlleleCount* a = lac.lookup(c.tid, c.pos);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->base.major, c.baseMajor) << c.pos;
        EXPECT_EQ(a->indel.major, c.indelMajor) << c.pos;
        EXPECT_EQ(a->base.hist.size(), c.baseMajor < 0 ? 0u : 43u);
        EXPECT_EQ(a->indel.hist.size(), c.baseMajor < 0 ? 0u : 43u);
    }
}

} // namespace
} // namespace UMI_MODEL
} // namespace quiravel
