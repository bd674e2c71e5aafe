// Clustering of a window's reads into local haplotypes.

#include <gtest/gtest.h>

#include <vector>

#include "algo/phaser/WindowClustering.h"

namespace quiravel {

namespace {

using Reads = std::vector<AlleleVector>;

// Both vectors run parallel to the reads passed in. A value in assignment indexes centers, and
// distance holds that read's mismatches to its center.
struct Clusters {
    std::vector<AlleleVector> centers;
    std::vector<int32_t> assignment, distance;
};

// The expectations below hold for these limits only, such as one read in 31 being too few to keep
// a center.
Clusters cluster(const Reads& reads) {
    Clusters c;
    clusterReads(ClusterLimits{4, 10}, reads, c.centers, c.assignment, c.distance);
    return c;
}

TEST(ClusterReads, SingleRead) {
    const Clusters c = cluster({{0, 1, -1}});
    ASSERT_EQ(c.centers.size(), 1u);
    // The third column has no called allele, so there is no majority to take and the center gets 0
    // there.
    EXPECT_EQ(c.centers[0], (AlleleVector{0, 1, 0})) << "a seed with a gap becomes its members' majority";
    EXPECT_EQ(c.assignment, (std::vector<int32_t>{0}));
    EXPECT_EQ(c.distance, (std::vector<int32_t>{0}));
}

TEST(ClusterReads, AgreeingReadsMakeOneCenter) {
    const Clusters c = cluster({{0, 1, -1, 1}, {-1, 1, 0, 1}, {0, -1, 0, -1}});
    ASSERT_EQ(c.centers.size(), 1u);
    EXPECT_EQ(c.centers[0], (AlleleVector{0, 1, 0, 1}));
    EXPECT_EQ(c.distance, (std::vector<int32_t>(3, 0)));
}

TEST(ClusterReads, TwoGroupsOfOppositeAlleles) {
    const Reads reads = {{0, 1, 0, 1},  {1, 0, 1, 0}, {0, 1, 0, -1},
                         {1, 0, -1, 0}, {0, 1, 0, 1}, {1, 0, 1, 0}};
    const Clusters c = cluster(reads);
    ASSERT_EQ(c.centers.size(), 2u);
    EXPECT_EQ(c.centers[0], (AlleleVector{0, 1, 0, 1}));
    EXPECT_EQ(c.centers[1], (AlleleVector{1, 0, 1, 0}));
    EXPECT_EQ(c.assignment, (std::vector<int32_t>{0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(c.distance, (std::vector<int32_t>(6, 0)));
}

TEST(ClusterReads, SmallCentersAreDroppedAndTheirReadsReassigned) {
    // Twenty reads of one haplotype, ten of the other, one stray read that
    // alone forms a center (under 10% of 31) and then joins the nearest one.
    Reads reads(20, AlleleVector{0, 0, 0, 0, 0, 0});
    reads.insert(reads.end(), 10, AlleleVector{1, 1, 1, 1, 1, 1});
    // It differs from the all-0 center in 3 columns and from the all-1 center in 6, hence
    // assignment 0 and distance 3 below.
    reads.push_back({0, 0, 0, 2, 2, 2});
    const Clusters c = cluster(reads);
    ASSERT_EQ(c.centers.size(), 2u);
    EXPECT_EQ(c.assignment.back(), 0);
    EXPECT_EQ(c.distance.back(), 3);
}

TEST(NearestCenter, TiesGiveNoAssignment) {
    const std::vector<AlleleVector> centers = {{0, 0}, {1, 1}, {0, 1}};
    // The 7s mark the outputs, so a value that was never written can be told from a real result.
    int32_t a = 7, d = 7;
    nearestCenter({0, -1}, centers, a, d); // 0 from the first and the third
    EXPECT_EQ(a, -1);
    EXPECT_EQ(d, 0);
    nearestCenter({1, 1}, centers, a, d);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(d, 0);
    a = 7;
    nearestCenter({1, 1}, {}, a, d);
    EXPECT_EQ(a, 7) << "nothing written without centers";
}

TEST(UpdateCenters, MajorityWithTiesToTheSmallerAllele) {
    const Reads reads = {{1, 2, -1}, {1, 1, -1}, {0, 3, -1}};
    std::vector<AlleleVector> centers = {{9, 9, 9}, {9, 9, 9}};
    // The third read has assignment -1 and casts no vote. In column 1 the alleles 2 and 1 get one
    // vote each, so 1 wins; column 2 has gaps only and becomes 0.
    updateCenters(reads, centers, {0, 0, -1});
    EXPECT_EQ(centers[0], (AlleleVector{1, 1, 0}));
    EXPECT_EQ(centers[1], (AlleleVector{0, 0, 0})) << "a center without members";
}

TEST(ClusterReads, NoAssignedReadKeepsEveryCenter) {
    // Two reads that see no common event with anything: every read ties.
    const Reads reads = {{0, -1}, {-1, 1}};
    const Clusters c = cluster(reads);
    // How many centers survive is left open; what matters is that the result is not empty when
    // every center has too few reads.
    EXPECT_GE(c.centers.size(), 1u);
    EXPECT_EQ(c.distance, (std::vector<int32_t>(2, 0)));
}

} // namespace

} // namespace quiravel
