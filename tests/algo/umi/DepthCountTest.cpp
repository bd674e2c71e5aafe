/*
 * Checks downsampleDepthSites, which turns per-site base depths into one keep flag per input site.
 * The first test runs the qualifying rules over five hand-made sites; the second gives 3000 sites
 * the same ample depth, so that the random reduction decides, and compares the kept indices with
 * those a Python script prints.
 */
#include "algo/umi/DepthCount.h"

#include <gtest/gtest.h>

#include <string>

#include "TestUtil.h"

namespace quiravel {
namespace UMI_MODEL {
namespace {

using namespace testutil;

std::vector<const DepthCount*> pointers(const std::vector<DepthCount>& v) {
    std::vector<const DepthCount*> p;
    for (const DepthCount& d : v) p.push_back(&d);
    return p;
}

TEST(DepthCountTest, QualifyingSites) {
    std::vector<DepthCount> v(5);
    v[0].baseCount[0] = 1000;                         // deep, clean
    v[1].baseCount[0] = 999;                          // too shallow
    v[2].baseCount[1] = 900, v[2].baseCount[2] = 200; // minor 2/11
    v[3].nBase = 0;                                   // no base counter
    v[4].baseCount[3] = 5000;
    std::vector<bool> sites;
    downsampleDepthSites(pointers(v), sites, 1000000, 1000, 1.0, nullptr);
    EXPECT_EQ(sites, std::vector<bool>({true, false, true, false, true}));
    // The minor share of site 2 is 200 / 1100 = 0.18, which the limit 1.0 let through and 0.1 does
    // not.
    downsampleDepthSites(pointers(v), sites, 1000000, 1000, 0.1, nullptr);
    EXPECT_EQ(sites, std::vector<bool>({true, false, false, false, true}));
    downsampleDepthSites(pointers(v), sites, 1000000, 0, 1.0, nullptr);
    EXPECT_EQ(sites, std::vector<bool>(5, true));
}

// Down-sampling keeps the sites a Python 48-bit generator keeps, and
// leaves the process-wide generator alone.
TEST(DepthCountTest, DownsampleAgreesWithPythonLcg) {
    std::vector<DepthCount> v(3000);
    for (DepthCount& d : v) d.baseCount[0] = 2000;
    // Seeding twice with 7 makes the later drand48() repeat this value, unless the call in between
    // drew from the global generator.
    srand48(7);
    const double before = drand48();
    srand48(7);
    std::vector<bool> sites;
    downsampleDepthSites(pointers(v), sites, 1000, 1000, 1.0, nullptr);
    EXPECT_EQ(drand48(), before);
    std::string kept;
    for (size_t i = 0; i < sites.size(); ++i)
        if (sites[i]) kept += (kept.empty() ? "" : " ") + std::to_string(i);
    std::string out;
    ASSERT_EQ(run("/usr/bin/python3 " + std::string(TEST_DATA_DIR) + "/umi/lcg48.py 3000 1000", &out), 0);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(kept, out);
}

} // namespace
} // namespace UMI_MODEL
} // namespace quiravel
