// Clustering of the reads of one window into local haplotypes ("centers"):
// k-modes with farthest-read seeding. Each read is an allele vector over the
// window's events (-1 no usable allele, 0 reference, 1-3 alternatives);
// centers are added one at a time, from the best-covered read and then the
// read farthest from every center, and refined as per-event majorities;
// centers holding under 10% of the assigned reads are dropped at the end.
//
// Pure functions; the work per window is bounded by the limits whatever the
// data.
#pragma once

#include <cstdint>
#include <vector>

namespace quiravel {

using AlleleVector = std::vector<int32_t>;

struct ClusterLimits {
    int32_t maxCenters = 4;
    int32_t maxIterations = 10;
};

// Positions where both show an allele and the alleles differ.
int32_t mismatchCount(const AlleleVector& read, const AlleleVector& center);

// The nearest center's index (-1 when several are equally near) and its
// distance; nothing is written without centers.
void nearestCenter(const AlleleVector& read, const std::vector<AlleleVector>& centers, int32_t& assignment,
                   int32_t& distance);

// Every read's nearest center (-1 and 0 to start with).
void assignToCenters(const std::vector<AlleleVector>& reads, const std::vector<AlleleVector>& centers,
                     std::vector<int32_t>& assignment, std::vector<int32_t>& distance);

// Each center becomes the per-event majority of its member reads; ties go
// to the smaller allele, so an event no member shows becomes 0.
void updateCenters(const std::vector<AlleleVector>& reads, std::vector<AlleleVector>& centers,
                   const std::vector<int32_t>& assignment);

// Clusters a non-empty list of reads; fills the centers, the assignments and
// the distances.
void clusterReads(const ClusterLimits& limits, const std::vector<AlleleVector>& reads,
                  std::vector<AlleleVector>& centers, std::vector<int32_t>& assignment,
                  std::vector<int32_t>& distance);

} // namespace quiravel
