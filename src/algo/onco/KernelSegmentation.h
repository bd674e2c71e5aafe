// KernelSegmentation<T>: cuts one sample's points into stretches of constant
// minor allele fraction, contig by contig, with a kernel change-point method.
// The points of a contig (records whose alt fraction lies in [0.1, 0.9]) are
// compared through a kernel; the kernel matrix is approximated from a random
// subsample of at most 100 points and its singular value decomposition; a
// windowed split score is computed for every point (the sequence treated as
// circular); the minima of the score are ranked by topological persistence;
// and a backward elimination with a penalty on the number of change points
// decides how many of the candidates remain.
//
// T needs the fields `contig` (a name compared as text), `position`,
// `alt_count` and `depth`. The generator is reseeded for every contig, so a
// contig's segments do not depend on the contigs before it. One thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/JavaUtil.h"
#include "external/persistence1d/Persistence1D.h"

namespace quiravel {

// The singular value decomposition of a d x d matrix (column-major): the
// singular values and the left singular vectors. RuntimeError "Could not
// perfrom on reduced Kernel matrix." when LAPACK fails.
void decomposeKernelMatrix(int d, std::vector<double>& matrix, std::vector<double>& singular,
                           std::vector<double>& left);

template <class T>
class KernelSegmentation {
public:
    struct IndexSegment {
        int32_t start, end; // point indices, end exclusive
        double cost;
    };

    virtual double kernel(const T&, const T&) { return 0; }

    // Appends the records of every segment found to recordSegments.
    void segment(const std::vector<T>& records);
    void calcReducedKernel();
    void findChangepoints();
    void pruneChangepoints();
    // The cost of points [a, b) (not circular).
    double rangeCost(int32_t a, int32_t b) const;

    std::vector<T> points;
    std::vector<std::vector<double>> reducedRows;
    std::vector<double> kernelDiagonal;
    JavaUtil::Random random;
    int32_t seed = 0;
    int32_t pointCount = 0;
    int32_t maxSubsampleSize = 0;
    int32_t subsampleSize = 0;
    int32_t windowSize = 0;
    int32_t maxChangepoints = 0;
    double linearPenalty = 0;
    double logLinearPenalty = 0;
    std::vector<int32_t> changepoints;
    std::vector<IndexSegment> indexSegments;
    double minHetFraction = 0;
    double maxHetFraction = 0;
    double kernelVariance = 0;
    std::vector<std::vector<T>> recordSegments;

protected:
    ~KernelSegmentation() = default;

private:
    void segmentContig(std::vector<T>& all, std::vector<T>& hets);
    void buildIndexSegments();
};

template <class T>
void KernelSegmentation<T>::segment(const std::vector<T>& records) {
    std::vector<T> all, hets;
    const char* contig = nullptr;
    for (const T& r : records) {
        if (contig && std::strcmp(contig, r.contig) != 0) segmentContig(all, hets);
        contig = r.contig;
        all.push_back(r);
        const double x = static_cast<double>(r.alt_count) / r.depth;
        if (minHetFraction - 1e-10 < x && x < maxHetFraction + 1e-10) hets.push_back(r);
    }
    segmentContig(all, hets);
}

template <class T>
void KernelSegmentation<T>::segmentContig(std::vector<T>& all, std::vector<T>& hets) {
    if (!hets.empty()) {
        points = hets;
        pointCount = static_cast<int32_t>(points.size());
        random.setSeed(seed);
        subsampleSize = std::min(pointCount, maxSubsampleSize);
        reducedRows.clear();
        kernelDiagonal.clear();
        changepoints.clear();
        indexSegments.clear();
        if (pointCount < 2 * windowSize) {
            indexSegments.push_back({0, pointCount, 0.0});
        } else {
            calcReducedKernel();
            findChangepoints();
            pruneChangepoints();
        }
        size_t cursor = 0;
        for (const IndexSegment& s : indexSegments) {
            const uint32_t lo = points[static_cast<size_t>(s.start)].position;
            const uint32_t hi = points[static_cast<size_t>(s.end - 1)].position;
            while (cursor < all.size() && all[cursor].position < lo) ++cursor;
            std::vector<T> taken;
            while (cursor < all.size() && all[cursor].position <= hi) taken.push_back(all[cursor++]);
            if (!taken.empty()) recordSegments.push_back(std::move(taken));
        }
    }
    all.clear();
    hets.clear();
}

template <class T>
void KernelSegmentation<T>::calcReducedKernel() {
    const int32_t n = pointCount, d = subsampleSize;
    std::vector<const T*> sub;
    if (n > d) {
        for (int32_t i = 0; i < d; ++i) sub.push_back(&points[static_cast<size_t>(random.nextInt(n))]);
    } else {
        for (const T& p : points) sub.push_back(&p);
    }
    const size_t du = static_cast<size_t>(d);
    std::vector<double> w(du * du);
    for (size_t i = 0; i < du; ++i)
        for (size_t j = 0; j < du; ++j) w[i * du + j] = kernel(*sub[i], *sub[j]);
    std::vector<double> s, u;
    decomposeKernelMatrix(d, w, s, u);
    std::vector<double> m(du * du);
    for (size_t i = 0; i < du; ++i)
        for (size_t j = 0; j < du; ++j) m[i * du + j] = u[i + j * du] / std::sqrt(s[j] + 1e-10);
    reducedRows.assign(static_cast<size_t>(n), std::vector<double>(du, 0.0));
    kernelDiagonal.assign(static_cast<size_t>(n), 0.0);
    std::vector<double> k(du);
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        for (size_t j = 0; j < du; ++j) k[j] = kernel(points[i], *sub[j]);
        std::vector<double>& row = reducedRows[i];
        for (size_t j = 0; j < du; ++j) {
            double sum = 0;
            for (size_t q = 0; q < du; ++q) sum += k[q] * m[q * du + j];
            row[j] = sum;
        }
        double diag = 0;
        for (size_t j = 0; j < du; ++j) diag += row[j] * row[j];
        kernelDiagonal[i] = diag;
    }
}

namespace kernel_segmentation_detail {

// A window of point indices with its summed diagonal and summed rows,
// updated as indices leave and enter.
struct Window {
    std::vector<double> sum;
    double diag = 0, sq = 0;
    int32_t size = 0;

    void add(const std::vector<double>& r, double d) {
        double dot = 0;
        for (size_t j = 0; j < r.size(); ++j) dot += r[j] * sum[j];
        sq += 2 * dot + d;
        for (size_t j = 0; j < r.size(); ++j) sum[j] += r[j];
        diag += d;
        ++size;
    }
    void remove(const std::vector<double>& r, double d) {
        double dot = 0;
        for (size_t j = 0; j < r.size(); ++j) dot += r[j] * (sum[j] - r[j]);
        sq += -2 * dot - d;
        for (size_t j = 0; j < r.size(); ++j) sum[j] -= r[j];
        diag -= d;
        --size;
    }
    double cost() const { return diag - sq / size; }
};

} // namespace kernel_segmentation_detail

template <class T>
void KernelSegmentation<T>::findChangepoints() {
    using kernel_segmentation_detail::Window;
    const int32_t n = pointCount, w = windowSize;
    const size_t du = static_cast<size_t>(subsampleSize);
    auto windowCosts = [&](int32_t len) {
        std::vector<double> costs(static_cast<size_t>(n));
        Window win;
        win.sum.assign(du, 0.0);
        // The window starting at N - 1 first, then one slide per start.
        for (int32_t t = 0; t < len; ++t) {
            const size_t idx = static_cast<size_t>((n - 1 + t) % n);
            win.add(reducedRows[idx], kernelDiagonal[idx]);
        }
        int32_t first = n - 1;
        for (int32_t step = 0; step < n; ++step) {
            const size_t out = static_cast<size_t>(first);
            const size_t in = static_cast<size_t>((first + len) % n);
            win.remove(reducedRows[out], kernelDiagonal[out]);
            win.add(reducedRows[in], kernelDiagonal[in]);
            first = (first + 1) % n;
            costs[static_cast<size_t>(first)] = win.cost();
        }
        return costs;
    };
    const std::vector<double> cw = windowCosts(w), c2w = windowCosts(2 * w);
    std::vector<float> scores(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        const size_t y = static_cast<size_t>((k - w + 1 + n) % n);
        const float a = static_cast<float>(cw[static_cast<size_t>((k + 1) % n)]);
        const float b = static_cast<float>(cw[y]);
        const float c = static_cast<float>(c2w[y]);
        scores[static_cast<size_t>(k)] = (a + b) - c;
    }
    p1d::Persistence1D persistence;
    persistence.Compute(scores);
    const int32_t g = persistence.GetGlobalMinimumIndex();
    changepoints.clear();
    if (g != 0 && g != n - 1) changepoints.push_back(g);
    const auto& pairs = persistence.GetPairs();
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
        if (static_cast<int32_t>(changepoints.size()) >= maxChangepoints) break;
        const int32_t m = it->MinIndex;
        if (m == 0 || m == n - 1 || m == g) continue;
        changepoints.push_back(m);
    }
    std::sort(changepoints.begin(), changepoints.end());
    buildIndexSegments();
}

template <class T>
double KernelSegmentation<T>::rangeCost(int32_t a, int32_t b) const {
    const size_t du = static_cast<size_t>(subsampleSize);
    std::vector<double> sum(du, 0.0);
    double diag = 0;
    for (int32_t i = a; i < b; ++i) {
        const std::vector<double>& r = reducedRows[static_cast<size_t>(i)];
        for (size_t j = 0; j < du; ++j) sum[j] += r[j];
        diag += kernelDiagonal[static_cast<size_t>(i)];
    }
    double sq = 0;
    for (const double v : sum) sq += v * v;
    return diag - sq / (b - a);
}

template <class T>
void KernelSegmentation<T>::buildIndexSegments() {
    indexSegments.clear();
    int32_t start = 0;
    for (const int32_t c : changepoints) {
        indexSegments.push_back({start, c + 1, rangeCost(start, c + 1)});
        start = c + 1;
    }
    indexSegments.push_back({start, pointCount, rangeCost(start, pointCount)});
}

template <class T>
void KernelSegmentation<T>::pruneChangepoints() {
    const size_t k = changepoints.size();
    std::vector<double> cost(k + 1, 0.0);
    std::vector<int32_t> removed(k, 0);
    std::vector<IndexSegment> segs = indexSegments;
    for (size_t g = k; g-- > 0;) {
        double best = 1e10;
        size_t at = 0;
        for (size_t v = 0; v + 1 < segs.size(); ++v) {
            const double delta = rangeCost(segs[v].start, segs[v + 1].end) - segs[v].cost - segs[v + 1].cost;
            if (delta < best) {
                best = delta;
                at = v;
            }
        }
        removed[g] = segs[at].end - 1;
        cost[g] = best + cost[g + 1];
        segs[at].cost = segs[at].cost + segs[at + 1].cost + best;
        segs[at].end = segs[at + 1].end;
        segs.erase(segs.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    size_t keep = 0;
    double bestPenalised = 0;
    for (size_t i = 0; i <= k; ++i) {
        const double di = static_cast<double>(i);
        const double p =
            cost[i] + linearPenalty * di + logLinearPenalty * di * std::log(pointCount / (di + 1e-10));
        if (i == 0 || p < bestPenalised) {
            bestPenalised = p;
            keep = i;
        }
    }
    changepoints.assign(removed.begin(), removed.begin() + static_cast<std::ptrdiff_t>(keep));
    std::sort(changepoints.begin(), changepoints.end());
    buildIndexSegments();
}

} // namespace quiravel
