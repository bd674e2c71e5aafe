/*
 * Groups reads by the alleles they show, so that each group stands for one local haplotype.
 * clusterReads drives the rest: it adds a center, assigns the reads by mismatch count, and
 * alternates updateCenters with assignToCenters while that helps. The assignment and distance
 * vectors run parallel to the reads and are rebuilt on each assignment. A read equally near to
 * several centers belongs to none, so it votes in no majority, but its distance still counts in
 * the sums.
 */
#include "algo/phaser/WindowClustering.h"

#include <algorithm>
#include <numeric>

#include "algo/phaser/PhaserTypes.h"

namespace quiravel {

namespace {

bool holdsNoAllele(const AlleleVector& v) {
    return std::find(v.begin(), v.end(), -1) != v.end();
}

// The first read with the largest distance.
size_t farthestRead(const std::vector<int32_t>& distance) {
    return static_cast<size_t>(std::max_element(distance.begin(), distance.end()) - distance.begin());
}

int32_t largest(const std::vector<int32_t>& distance) {
    // Dereferencing max_element of an empty vector would be undefined, hence the guard.
    return distance.empty() ? 0 : *std::max_element(distance.begin(), distance.end());
}

int64_t sum(const std::vector<int32_t>& distance) {
    // The type of the initial value sets the type of the running total, so int64_t{0} keeps it
    // from overflowing 32 bits.
    return std::accumulate(distance.begin(), distance.end(), int64_t{0});
}

// Assigns the reads to the centers; a new center that is a read with gaps is
// first turned into the majority of its members.
void assignNewCenter(const std::vector<AlleleVector>& reads, std::vector<AlleleVector>& centers,
                     std::vector<int32_t>& assignment, std::vector<int32_t>& distance) {
    assignToCenters(reads, centers, assignment, distance);
    // A gap matches everything in mismatchCount, so a center with gaps looks nearer than it is.
    // updateCenters leaves no gaps, but it recomputes the older centers too, so the reads must be
    // assigned again.
    if (holdsNoAllele(centers.back())) {
        updateCenters(reads, centers, assignment);
        assignToCenters(reads, centers, assignment, distance);
    }
}

} // namespace

int32_t mismatchCount(const AlleleVector& read, const AlleleVector& center) {
    int32_t n = 0;
    const size_t len = std::min(read.size(), center.size());
    for (size_t k = 0; k < len; ++k)
        if (read[k] != -1 && center[k] != -1 && read[k] != center[k]) ++n;
    return n;
}

void nearestCenter(const AlleleVector& read, const std::vector<AlleleVector>& centers, int32_t& assignment,
                   int32_t& distance) {
    for (size_t c = 0; c < centers.size(); ++c) {
        const int32_t d = mismatchCount(read, centers[c]);
        if (c == 0 || d < distance) {
            assignment = static_cast<int32_t>(c);
            distance = d;
        } else if (d == distance) {
            // The distance stays, so a later, strictly nearer center still wins: distances 2, 2, 1
            // give center 2, while 2, 1, 1 give -1 with distance 1.
            assignment = -1;
        }
    }
}

void assignToCenters(const std::vector<AlleleVector>& reads, const std::vector<AlleleVector>& centers,
                     std::vector<int32_t>& assignment, std::vector<int32_t>& distance) {
    assignment.assign(reads.size(), -1);
    distance.assign(reads.size(), 0);
    for (size_t r = 0; r < reads.size(); ++r) nearestCenter(reads[r], centers, assignment[r], distance[r]);
}

void updateCenters(const std::vector<AlleleVector>& reads, std::vector<AlleleVector>& centers,
                   const std::vector<int32_t>& assignment) {
    const size_t n = reads.empty() ? 0 : reads[0].size();
    // Four counters per event, with allele a of event k at 4 * k + a; allele 3 of event 2 is at
    // 11. The buffer is reused, so it is cleared for each center.
    std::vector<int32_t> counts(4 * n);
    for (size_t c = 0; c < centers.size(); ++c) {
        std::fill(counts.begin(), counts.end(), 0);
        for (size_t r = 0; r < reads.size(); ++r) {
            if (assignment[r] != static_cast<int32_t>(c)) continue;
            for (size_t k = 0; k < n && k < reads[r].size(); ++k) {
                const int32_t a = reads[r][k];
                if (a >= 0 && a < 4) ++counts[4 * k + static_cast<size_t>(a)];
            }
        }
        AlleleVector& center = centers[c];
        center.resize(n);
        for (size_t k = 0; k < n; ++k) {
            int32_t best = 0;
            for (int32_t a = 1; a < 4; ++a)
                if (counts[4 * k + static_cast<size_t>(a)] > counts[4 * k + static_cast<size_t>(best)])
                    best = a;
            center[k] = best;
        }
    }
}

void clusterReads(const ClusterLimits& limits, const std::vector<AlleleVector>& reads,
                  std::vector<AlleleVector>& centers, std::vector<int32_t>& assignment,
                  std::vector<int32_t>& distance) {
    QV_CHECK(!reads.empty());
    centers.clear();
    const size_t n = reads[0].size();
    size_t seed = 0;
    size_t seedCount = 0;
    for (size_t r = 0; r < reads.size(); ++r) {
        size_t count = 0;
        for (size_t k = 0; k < n && k < reads[r].size(); ++k) count += reads[r][k] >= 0;
        // The strict comparison keeps the first of equally covered reads, which makes the seed
        // depend on read order.
        if (r == 0 || count > seedCount) {
            seed = r;
            seedCount = count;
        }
    }
    centers.push_back(reads[seed]);
    assignNewCenter(reads, centers, assignment, distance);

    // A largest distance of 0 means that each read agrees with some center. Otherwise the farthest
    // read differs from all current centers and can seed a new one.
    while (largest(distance) > 0 && static_cast<int32_t>(centers.size()) < limits.maxCenters) {
        centers.push_back(reads[farthestRead(distance)]);
        assignNewCenter(reads, centers, assignment, distance);
        const int64_t s0 = sum(distance);
        if (s0 > 0) {
            for (int32_t it = 0; it < limits.maxIterations; ++it) {
                updateCenters(reads, centers, assignment);
                assignToCenters(reads, centers, assignment, distance);
                const int64_t s = sum(distance);
                if (s >= s0 || s == 0) break;
            }
        }
    }

    std::vector<int64_t> members(centers.size(), 0);
    int64_t assigned = 0;
    for (int32_t a : assignment)
        if (a >= 0) {
            ++members[static_cast<size_t>(a)];
            ++assigned;
        }
    std::vector<AlleleVector> kept;
    for (size_t c = 0; c < centers.size(); ++c)
        if (static_cast<double>(members[c]) >= 0.1 * static_cast<double>(assigned))
            kept.push_back(centers[c]);
    centers.swap(kept);
    // Dropping centers shifts the indices, so the old assignment no longer fits. Reads of a
    // dropped center move to the nearest one left, without another refinement.
    assignToCenters(reads, centers, assignment, distance);
}

} // namespace quiravel
