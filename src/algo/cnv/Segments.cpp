/*
 * Splits the log2 ratios of ordered targets into stretches of one level by circular binary
 * segmentation, calls each stretch gained, lost or neutral, and writes the result as a
 * tab-separated table or reads it back. setData comes first because it resets the object, then
 * init and the floor setters, prepare, segmentContigs, and last callSegments and write.
 * segmentPiece finds the strongest arc, tests it by tail probability and permutations, and
 * recurses into the parts. Segment bounds are half-open indices into values_ and targets_; prepare
 * may take floor targets out of both, and segmentContigs puts them back. The permutations draw
 * from one shared generator.
 */
#include "algo/cnv/Segments.h"

#include "algo/cnv/CnvDebug.h"
#include "algo/cnv/MTRandom.h"
#include "algo/cnv/OrderStatistics.h"
#include "algo/cnv/SegmentStatistics.h"
#include "algo/cnv/StdioWriteCheck.h"
#include "base/Exception.h"
#include "base/NumberText.h"

#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "readdata/io/OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

namespace quiravel {

namespace {

// Relates the sum of squares b that an arc explains to the residual variance (tss - b) / (n - 2).
// With b = 8, tss = 20 and n = 14 the result is 8 / (12 / 12) = 8. When next to no residual is
// left, the variance is taken as 1, which keeps the quotient finite.
double tConvert(double b, double tss, int n) {
    if (tss > b + 0.0001) return b / ((tss - b) / (n - 2));
    return b * (n - 2);
}

// The sum of squares explained by an arc of len centred values that add up to d. For 1, 1, -1, -1
// the first two give 4 / (2 * 2) * 2 * 2 = 4. len must lie in 1 .. n - 1, or the weight divides by
// zero. An arc and its complement score the same.
double arcStat(int n, int len, double d) {
    return static_cast<double>(n) / (static_cast<double>(len) * (n - len)) * d * d;
}

// The table is rebuilt when its parameters change, so a second group of
// settings never indexes past a smaller table.
struct BoundaryTable {
    // No usable settings equal -1, so the first prepare builds the table.
    int nperm = -1;
    double alpha = -1, eta = -1;
    std::vector<int> table;
};
// One table serves every Segments object in the process: segmentPiece reads what the latest
// prepare left here.
BoundaryTable& boundaryTable() {
    static BoundaryTable t;
    return t;
}

} // namespace

// Finds the arc of centred values with the largest statistic. An arc is a difference of two
// partial sums, so the result (i, j) means the values i + 1 .. j. Blocks of partial sums give
// upper bounds that rule out most lengths and starts without visiting them. x must sum to about 0,
// since the complement of an arc is taken to have the same absolute sum.
ArcResult maxArcStatistic(const double* x, int n, int a0, double tss) {
    ArcResult res;
    if (n < 2) return res;
    std::vector<double> s(n);
    double acc = 0;
    for (int k = 0; k < n; ++k) s[k] = acc += x[k];
    // From 50 values on there are about sqrt(n) blocks: 100 values make 10 blocks of 10. Shorter
    // input is one block.
    int nb = n >= 50 ? static_cast<int>(std::round(std::sqrt(static_cast<float>(n)))) : 1;
    std::vector<int> bStart(nb), bEnd(nb), iMin(nb), iMax(nb);
    std::vector<double> vMin(nb), vMax(nb);
    // The partial sum before the first value is 0 and is not stored; the last one, at n - 1, is
    // about 0 too and stands for it. For 1, 1, -1, -1 the sums are 1, 2, 1, 0, so the extremes lie
    // at 3 and 1 and the arc is the last two values.
    double gMin = 0, gMax = 0;
    int giMin = n - 1, giMax = n - 1;
    for (int q = 0; q < nb; ++q) {
        bEnd[q] = static_cast<int>(std::round(static_cast<double>(q + 1) * n / nb) - 1);
        bStart[q] = q == 0 ? 0 : bEnd[q - 1] + 1;
        vMin[q] = vMax[q] = s[bStart[q]];
        iMin[q] = iMax[q] = bStart[q];
        for (int k = bStart[q] + 1; k <= bEnd[q]; ++k) {
            if (s[k] < vMin[q]) vMin[q] = s[k], iMin[q] = k;
            if (s[k] > vMax[q]) vMax[q] = s[k], iMax[q] = k;
        }
        if (vMin[q] < gMin) gMin = vMin[q], giMin = iMin[q];
        if (vMax[q] > gMax) gMax = vMax[q], giMax = iMax[q];
    }
    double diff = gMax - gMin;
    if (diff <= 0) return res;
    res.i = std::min(giMin, giMax);
    res.j = std::max(giMin, giMax);
    double best = arcStat(n, std::abs(giMax - giMin), diff);
    struct Cand {
        int q1, q2, len;
        double bound, corner;
    };
    std::vector<Cand> cands;
    // For each pair of blocks, bound is a ceiling for the arcs that start in q1 and end in q2: the
    // largest difference of their extremes with the smallest weight their lengths allow.
    for (int q1 = 0; q1 < nb; ++q1) {
        for (int q2 = q1; q2 < nb; ++q2) {
            int ilo = bStart[q1], ihi = bEnd[q1], jlo = bStart[q2], jhi = bEnd[q2];
            int hiLen = std::min(jhi - ilo, n - a0);
            int loLen = q1 == q2 ? 1 : jlo - ihi;
            loLen = std::max(loLen, a0);
            double s1 = std::fabs(vMax[q2] - vMin[q1]), s2 = std::fabs(vMax[q1] - vMin[q2]);
            // len * (n - len) is concave, so its minimum over a range of lengths lies at one end.
            // For n = 100 and lengths 5 to 30 the ends give 475 and 2100, and 475 is used.
            double denom =
                std::min(static_cast<double>(loLen) * (n - loLen), static_cast<double>(hiLen) * (n - hiLen));
            double m = std::max(s1, s2);
            double bound = n / denom * m * m;
            if (best <= bound) {
                int len = s1 > s2 ? std::abs(iMax[q2] - iMin[q1]) : std::abs(iMin[q2] - iMax[q1]);
                // corner is the statistic of the arc between the two extremes themselves. A length
                // of 0 or n has no weight and would divide by zero.
                double corner = len > 0 && len < n ? arcStat(n, len, s1 > s2 ? s1 : s2) : 0;
                cands.push_back({q1, q2, len, bound, corner});
            }
        }
    }
    // Trying the highest corners first raises best early, so more of the later pairs fail the
    // bound check. The stable sort keeps ties in block order, which makes the arc chosen among
    // equals repeatable.
    std::stable_sort(cands.begin(), cands.end(),
                     [](const Cand& a, const Cand& b) { return a.corner > b.corner; });
    // Arcs of one length share their weight, so only the largest absolute difference among the
    // starts needs scoring. The strict comparisons keep the arc found first.
    auto scan = [&](int L, int from, int to) {
        double m = 0;
        int at = -1;
        for (int k = from; k <= to; ++k) {
            if (k < 0 || k + L >= n) continue;
            double d = std::fabs(s[k + L] - s[k]);
            if (d > m) m = d, at = k;
        }
        if (at >= 0) {
            double st = arcStat(n, L, m);
            if (st > best) best = st, res.i = at, res.j = at + L;
        }
    };
    for (const Cand& c : cands) {
        // best may have risen since the pair was listed, so the bound is checked again.
        if (!(best <= c.bound)) continue;
        int ilo = bStart[c.q1], ihi = bEnd[c.q1], jlo = bStart[c.q2], jhi = bEnd[c.q2];
        int hiLen = std::min(jhi - ilo, n - a0);
        int loLen = std::max(c.q1 == c.q2 ? 1 : jlo - ihi, a0);
        // Lengths strictly between mid and n - mid weigh more than the corner's length and cannot
        // have a larger difference, so they cannot beat the corner. With n = 100 and a corner
        // length of 30, only lengths up to 30 and from 70 on are scanned.
        int mid = std::min(c.len, n - c.len);
        // The start range passed to scan is max(ilo, jlo - L) .. min(ihi, jhi - L), which keeps
        // the start in the first block and the end in the second.
        if (loLen <= n / 2.0 && loLen <= mid)
            for (int L = loLen; L <= mid; ++L)
                scan(L, ilo + std::max(0, jlo - ilo - L), ihi - std::max(0, ihi - jhi + L));
        if (hiLen >= n / 2.0 && n - mid <= hiLen)
            for (int L = hiLen; L >= n - mid; --L)
                scan(L, ilo + std::max(0, jlo - ilo - L), ihi - std::max(0, ihi - jhi + L));
    }
    res.stat = tConvert(best, tss, n);
    return res;
}

// Every arc of a0..kmax values, wrapping ones included. Arcs of one length
// share their weight, and the statistic grows with the arc's absolute sum,
// so each length needs only its largest sum; the sums are grown one value at
// a time for every start together, in the order a walk per start adds them,
// so the maximum is the same number an exhaustive walk finds.
double smallArcMaximum(const double* x, int n, int a0, int kmax, double tss) {
    // An arc of all n values has zero weight, so n - 1 is the longest allowed.
    const int top = std::min(kmax, n - 1);
    std::vector<double> wrapped(x, x + n), d(n, 0.0);
    // The last start needs top - 1 values from the beginning again: with n = 5 and top = 3, start
    // 4 reads places 4, 5 and 6, so two values are appended.
    wrapped.insert(wrapped.end(), x, x + std::max(0, top - 1));
    double best = 0;
    for (int L = 1; L <= top; ++L) {
        const double* add = wrapped.data() + (L - 1);
        double m = 0;
        for (int st = 0; st < n; ++st) {
            d[st] += add[st];
            const double a = std::fabs(d[st]);
            m = a > m ? a : m;
        }
        // Lengths below a0 are summed, because the longer arcs build on them, but not scored.
        if (L >= a0) best = std::max(best, arcStat(n, L, m));
    }
    return tConvert(best, tss, n);
}

// Estimates the noise from differences of neighbours, so a change of level affects just the one
// difference across it. The largest differences are dropped, and factor makes up for the variance
// lost by the trimming, assuming normal noise. trim must lie strictly between 0 and 0.5.
double trimmedStdDev(const double* x, int n, double trim) {
    if (n < 2) return 0;
    boost::math::normal nd;
    double a = boost::math::quantile(nd, 1 - trim);
    double h = a / 10000, sum = 0;
    // Midpoint sum over 10000 cells of width 2h: the variance of a standard normal cut off at -a
    // and a.
    for (int i = 0; i < 10000; ++i) {
        double g = -a + h + 2 * h * i;
        double phi = std::exp(-g * g / 2) / 2.5066282746310002;
        sum += ((phi * g * g) / (1 - 2 * trim)) * 2 * a / 10000;
    }
    double factor = 1 / sum;
    // With 101 values and trim 0.025, the 95 smallest of the 100 differences are kept.
    int keep = static_cast<int>(std::round((n - 1) * (1 - 2 * trim)));
    std::vector<double> d(n - 1);
    for (int i = 0; i + 1 < n; ++i) d[i] = std::fabs(x[i + 1] - x[i]);
    std::sort(d.begin(), d.end());
    double s = 0;
    // A difference of two independent values has twice their variance, hence the 0.5.
    for (int i = 0; i < keep; ++i) s += d[i] * d[i] * 0.5 / keep;
    return std::sqrt(factor * s);
}

// Needs at least two values: a single one gives 0 / 0, which is NaN.
double sampleStdDev(const double* x, int n) {
    double m = 0;
    for (int i = 0; i < n; ++i) m += x[i];
    m /= n;
    double ss = 0;
    for (int i = 0; i < n; ++i) ss += (x[i] - m) * (x[i] - m);
    return std::sqrt(ss / (n - 1));
}

// Derives the call threshold from the sample itself. Values of segments below outlierCutoff are
// pooled without the floor targets, those far from the pool's mean are dropped, and the standard
// deviation of the rest is the threshold. The pool reads sourceValues_, the caller's array, so
// setData must have been given values and that array must still exist.
void Segments::callSegments(double outlierCutoff, double neutralThreshold) {
    std::vector<double> pool;
    for (const Segment& g : segments_)
        if (std::log2(g.ratio) < outlierCutoff)
            for (int k = g.start; k < g.end; ++k)
                if (!atFloor(k)) pool.push_back(sourceValues_[k]);
    const int n = static_cast<int>(pool.size());
    double m = 0;
    for (double v : pool) m += v;
    m /= n;
    const double d = sampleStdDev(pool.data(), n);
    std::vector<double> kept;
    for (double v : pool)
        if (std::fabs(v - m) < neutralThreshold * d) kept.push_back(v);
    const double threshold = sampleStdDev(kept.data(), static_cast<int>(kept.size()));
    if (cnvDebugLevel == 2) fprintf(stderr, "Neutral count %d with mean %g and variance %g.\n", n, m, d);
    if (cnvDebugLevel) fprintf(stderr, "Filtering threshold to call variant: %g.\n", threshold);
    for (Segment& g : segments_) {
        const double h = std::log2(g.ratio);
        // With a threshold of 0.2, a ratio of 0.8 (log2 -0.32) is called -1, 1.1 (0.14) is 0 and
        // 1.2 (0.26) is 1. A value exactly at the threshold stays neutral.
        g.call = h < -threshold ? -1 : h > threshold ? 1 : 0;
    }
}

// Only reports: no segment is changed, and the return value is the number of warnings printed.
int Segments::warnCollapsedSegments(const std::string& sample) const {
    // How far beyond the noise the spread of a segment's values must lie:
    // white noise spreads as far as its neighbour differences say, a piece
    // with changes the tests missed much further.
    const double kSpreadFactor = 3;
    // Fewer values than this give too rough a noise to judge by.
    const int kMinTargets = 40;
    int warned = 0;
    std::vector<double> x, d;
    for (const Segment& g : segments_) {
        x.clear();
        for (int k = g.start; k < g.end; ++k)
            if (!atFloor(k)) x.push_back(values_[k]);
        const int n = static_cast<int>(x.size());
        // segmentPiece leaves pieces shorter than 2 * minWidth_ whole without testing them, so
        // their spread says nothing about a failed test.
        if (n < std::max(kMinTargets, 2 * minWidth_)) continue;
        // The noise from the median neighbour difference (0.9539 standard
        // deviations for normal noise), which neither steps nor a tenth of
        // outliers move; the trimmed SD trims too little for that.
        d.clear();
        for (int k = 1; k < n; ++k) d.push_back(std::fabs(x[k] - x[k - 1]));
        std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
        const double noise = d[d.size() / 2] / 0.9539;
        const double spread = sampleStdDev(x.data(), n) / noise;
        // A median difference of 0 makes spread infinite or NaN, so noise is tested too. A median
        // difference of 0.19 means noise of about 0.2, and a standard deviation of 0.7 then
        // spreads 3.5 times as far and is reported.
        if (!(noise > 0) || !(spread > kSpreadFactor)) continue;
        fprintf(stderr,
                "Warning: %s: sample %s: the segment %s:%d-%d of %d targets has log2 ratios that spread %.1f "
                "times as far as their noise; changes inside it may have failed the segmentation's tests\n",
                name_.c_str(), sample.c_str(), g.contig.c_str(),
                static_cast<int>(targets_[g.start]->start) + 1, static_cast<int>(targets_[g.end - 1]->end),
                g.length, spread);
        ++warned;
    }
    return warned;
}

// The table goes to the working path, and publish is reached only after the stream has been
// written and closed without an error.
void Segments::write(const std::string& path, const std::string& sample,
                     const std::vector<std::string>& contigs) const {
    std::unique_ptr<OutputFile> out = OutputFile::open(path);
    FILE* f = out ? fopen(out->workingPath().c_str(), "w") : nullptr;
    if (!f)
        throw RuntimeError(err_msg("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
    StdioWriteCheck check;
    write(f, sample, contigs);
    if (const int e = check.close(f))
        throw RuntimeError(
            err_msg("%s: Failed to close file %s: %s\n", name_.c_str(), path.c_str(), strerror(e)));
    out->publish();
}

// Rows follow the order of contigs, not that of the segments, and segments of a contig absent from
// that list are not written. Segment_Mean holds the plain ratio, not its log2. Starts are 0-based
// in the records and 1-based in the table, hence the + 1, which readSegmentFile takes off again.
void Segments::write(FILE* f, const std::string& sample, const std::vector<std::string>& contigs) const {
    fputs("Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n", f);
    std::map<std::string, size_t> first;
    for (size_t k = 0; k < segments_.size(); ++k) first.emplace(segments_[k].contig, k);
    for (const std::string& c : contigs) {
        auto it = first.find(c);
        if (it == first.end()) continue;
        for (size_t k = it->second; k < segments_.size() && segments_[k].contig == c; ++k) {
            const Segment& g = segments_[k];
            fprintf(f, "%s\t%s\t%d\t%d\t%d\t%f\t%s\n", sample.c_str(), c.c_str(),
                    static_cast<int>(targets_[g.start]->start) + 1,
                    static_cast<int>(targets_[g.end - 1]->end), g.length, g.ratio,
                    g.call > 0   ? "+"
                    : g.call < 0 ? "-"
                                 : "0");
        }
    }
}

namespace {

// Empty fields are kept, so a line with k tabs gives k + 1 fields and the caller's count check
// sees a missing value as empty, not as a shift.
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// A whole field as a number: trailing text or an empty field is an error, so
// a damaged file is never read as zeros.
// Integers are base-10 digits only ("010" is 10; a sign or "0x" is refused).
bool fieldUnsigned(const std::string& t, unsigned long& out) {
    uint64_t v = 0;
    if (parseDataUnsigned(t.c_str(), ULONG_MAX, v) != 0) return false;
    out = static_cast<unsigned long>(v);
    return true;
}

bool fieldDouble(const std::string& t, double& out) {
    // strtod would skip leading white space by itself, so that is refused here; the test of *end
    // catches trailing text and text that is no number.
    if (t.empty() || isspace(static_cast<unsigned char>(t[0]))) return false;
    char* end = nullptr;
    errno = 0;
    out = strtod(t.c_str(), &end);
    return errno != ERANGE && *end == '\0';
}

} // namespace

// Rebuilds the segments by walking the target list alongside the rows: p is the next target not
// yet covered, and a row with 3 probes at p = 5 takes targets 5 to 7 and moves p to 8. The rows
// must therefore come in target order without gaps. values may be null; the segments then have no
// working copies.
std::unique_ptr<Segments> Segments::readSegmentFile(const std::string& sample, const std::string& path,
                                                    const std::vector<const TargetRecord*>& targets,
                                                    const double* values) {
    std::ifstream in(path);
    if (!in) throw InvalidArgument(err_msg("Failed to open file segment file."));
    auto out = std::make_unique<Segments>();
    out->setData(targets, values);
    const size_t nTargets = targets.size();
    size_t p = 0;
    long lineNo = 0;
    std::string line;
    auto bad = [&](const char* what) {
        return RuntimeError(err_msg("%s in segment file %s: line %ld", what, path.c_str(), lineNo));
    };
    auto badNumber = [&](const char* what, const std::string& text) {
        return RuntimeError(err_msg("%s in segment file %s: line %ld: \"%s\" is not base-10 digits", what,
                                    path.c_str(), lineNo, text.c_str()));
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.compare(0, 1, "#") == 0 || line.compare(0, 6, "Sample") == 0) continue;
        size_t b = line.find_first_not_of(" \t\r\n\f\v");
        size_t e = line.find_last_not_of(" \t\r\n\f\v");
        // Trimming also removes the carriage return of a Windows line end. A blank line becomes
        // one empty field and is refused by the count below.
        const std::string text = b == std::string::npos ? std::string() : line.substr(b, e - b + 1);
        const std::vector<std::string> f = splitFields(text);
        if (f.size() != 7) throw RuntimeError(err_msg("CNV result file  is ill-formed."));
        if (f[0] != sample) throw RuntimeError(err_msg("Sample name of the CNV result file does not match."));
        unsigned long start = 0, end = 0, probes = 0;
        double mean = 0;
        if (!fieldUnsigned(f[2], start)) throw badNumber("Invalid position", f[2]);
        // Positions in the table are 1-based, and start - 1 below would wrap around for 0.
        if (start == 0) throw bad("Invalid position");
        if (!fieldUnsigned(f[3], end)) throw badNumber("Invalid position", f[3]);
        if (!fieldUnsigned(f[4], probes)) throw badNumber("Invalid probe count", f[4]);
        if (!fieldDouble(f[5], mean)) throw bad("Invalid segment mean");
        // A count of 0 or one past the targets would index outside them.
        if (probes == 0 || probes > nTargets - p) throw bad("Probe count outside the targets");
        const TargetRecord* t0 = targets[p];
        const TargetRecord* t1 = targets[p + probes - 1];
        if (f[1] != t0->contig || t0->start != start - 1 || t1->end != end)
            throw RuntimeError(
                err_msg("Interval list contig/start/end locus does not match those in the CNV result file."));
        Segment g = out->makeSegment(f[1], static_cast<int>(p), static_cast<int>(p + probes));
        g.ratio = static_cast<float>(mean);
        g.call = f[6] == "+" ? 1 : f[6] == "-" ? -1 : 0;
        out->segments_.push_back(std::move(g));
        p += probes;
    }
    return out;
}

// Resets settings, floor flags and segments along with the data, so it must precede the other
// setters. values_ is a copy that later steps may change; sourceValues_ keeps the caller's pointer
// for callSegments. A null source leaves values_ empty.
void Segments::setData(const std::vector<const TargetRecord*>& targets, const double* source) {
    *this = Segments();
    targets_ = targets;
    count_ = static_cast<int>(targets.size());
    sourceValues_ = source;
    if (source) values_.assign(source, source + count_);
}

// Targets whose value is below the limit are segmented apart from the others. The limit is on the
// scale of the values as prepare sees them after any log2 step, and it is not used when setNoReads
// has given flags.
void Segments::setFloorBelow(double below) {
    floorApart_ = true;
    floorBelow_ = below;
}

// One flag per target of the list given to setData, so the sizes must agree. The flags replace the
// comparison with floorBelow_.
void Segments::setNoReads(std::vector<char> noReads) {
    if (noReads.size() != static_cast<size_t>(count_))
        throw InvalidArgument(
            err_msg("CNV: %zu flags of targets without reads for %d targets.", noReads.size(), count_));
    floorApart_ = true;
    noReads_ = std::move(noReads);
}

// Both lists are indexed by the full target list. They let restoreFloorTargets judge whether a
// short floor run could be chance; without them each such run becomes its own segment.
void Segments::setFloorCounts(std::vector<double> counts, std::vector<double> expected) {
    if (counts.size() != static_cast<size_t>(count_) || expected.size() != counts.size())
        throw InvalidArgument(err_msg("CNV: %zu counts and %zu expected counts of targets for %d targets.",
                                      counts.size(), expected.size(), count_));
    floorCounts_ = std::move(counts);
    floorExpected_ = std::move(expected);
}

// Must run before prepare, which uses the trim and builds the boundary table from nperm, alpha and
// eta.
void Segments::init(int minWidth, int nperm, int kmax, int nmin, const std::string& undoSplits, double alpha,
                    double eta, double trim, double undoPrune, double undoSD) {
    minWidth_ = minWidth;
    nperm_ = nperm;
    kmax_ = kmax;
    nmin_ = nmin;
    undoSplits_ = undoSplits;
    alpha_ = alpha;
    eta_ = eta;
    trim_ = trim;
    undoPrune_ = undoPrune;
    undoSD_ = static_cast<int>(undoSD);
}

// Gets the values ready in a fixed order: log2, removal of floor targets, contig runs, smoothing,
// then the noise estimate. Smoothing needs the runs, and trimmedSD_ has to describe the smoothed
// values that sdUndo compares.
void Segments::prepare(bool smooth, bool log2) {
    if (log2) {
        // Values that are not positive have no logarithm, so they are dropped together with their
        // targets, which keeps values_ and targets_ parallel.
        bool allPositive = std::all_of(values_.begin(), values_.end(), [](double v) { return v > 0; });
        std::vector<double> v;
        std::vector<const TargetRecord*> t;
        for (int i = 0; i < count_; ++i) {
            if (allPositive || values_[i] > 0) {
                v.push_back(std::log2(values_[i]));
                t.push_back(targets_[i]);
            }
        }
        values_.swap(v);
        targets_.swap(t);
        count_ = static_cast<int>(values_.size());
    }
    floor_.clear();
    kept_.clear();
    // The flags are matched by index. The log2 step can drop targets, and a changed count means
    // some are already gone, so both cases are refused.
    if (!noReads_.empty() && (log2 || noReads_.size() != static_cast<size_t>(count_)))
        throw InvalidArgument(err_msg("CNV: targets without reads are named for the values as given only."));
    auto atFloorNow = [&](int i) { return noReads_.empty() ? values_[i] < floorBelow_ : noReads_[i] != 0; };
    bool anyAtFloor = false;
    for (int i = 0; floorApart_ && i < count_ && !anyAtFloor; ++i) anyAtFloor = atFloorNow(i);
    // floor_ stays empty when nothing is at the floor, and segmentContigs takes that as the sign
    // that nothing has to be restored.
    if (anyAtFloor) {
        floor_.resize(count_);
        std::vector<double> v;
        std::vector<const TargetRecord*> t;
        for (int i = 0; i < count_; ++i) {
            floor_[i] = atFloorNow(i);
            if (floor_[i]) continue;
            // kept_ maps an index in the shortened list to the full one: with 5 targets and number
            // 2 at the floor it holds 0, 1, 3, 4.
            kept_.push_back(i);
            v.push_back(values_[i]);
            t.push_back(targets_[i]);
        }
        allValues_.swap(values_);
        allTargets_.swap(targets_);
        values_.swap(v);
        targets_.swap(t);
        count_ = static_cast<int>(values_.size());
    }
    contigRuns_.clear();
    // Targets next to each other on one contig form a run. A contig that returns later in the list
    // gets a second run.
    for (int i = 0; i < count_; ++i) {
        const char* c = targets_[i]->contig;
        if (contigRuns_.empty() || contigRuns_.back().first != c) contigRuns_.emplace_back(c, 0);
        ++contigRuns_.back().second;
    }
    if (count_ == 0) return;
    if (smooth) smoothOutliers();
    trimmedSD_ = trimmedStdDev(values_.data(), count_, trim_);
    BoundaryTable& b = boundaryTable();
    if (b.nperm != nperm_ || b.alpha != alpha_ || b.eta != eta_) {
        b.table = buildBoundary(nperm_, alpha_, eta_);
        b.nperm = nperm_, b.alpha = alpha_, b.eta = eta_;
    }
}

// Pulls in single values that stand out from all neighbours within smoothRegion_ places on the
// same run. Results go to a copy, so a replaced value never influences the check of the next one.
void Segments::smoothOutliers() {
    double s = trimmedStdDev(values_.data(), count_, 0.025);
    double o = outlierSDScale_ * s, d = smoothSDScale_ * s;
    int k = smoothRegion_;
    std::vector<double> out(values_);
    int r0 = 0;
    for (const auto& run : contigRuns_) {
        int r1 = r0 + run.second;
        for (int i = r0; i < r1; ++i) {
            int w0 = std::max(i - k, r0), w1 = std::min(i + k, r1 - 1);
            // A value with no neighbour in its window has nothing to be an
            // outlier against: it stays as it is.
            if (w0 == w1) continue;
            // lo becomes the smallest distance by which the value exceeds a neighbour, hi the
            // smallest by which it falls short. A neighbour on the wrong side makes it negative,
            // so a value with neighbours both above and below ends with neither positive and is
            // kept.
            double xi = values_[i], lo = 100 * o, hi = 100 * o;
            bool near = false;
            for (int j = w0; j <= w1 && !near; ++j) {
                if (j == i) continue;
                if (std::fabs(xi - values_[j]) <= o)
                    near = true;
                else
                    lo = std::min(lo, xi - values_[j]), hi = std::min(hi, values_[j] - xi);
            }
            if (near || (lo <= 0 && hi <= 0)) continue;
            std::vector<double> win(values_.begin() + w0, values_.begin() + w1 + 1);
            double m = median(win.data(), win.size(), true);
            // With o = 0.4, d = 0.2 and the window 0, 0.1, 1.5, 0.1, 0, the value 1.5 is more than
            // o above every neighbour and becomes the median 0.1 plus 0.2, or 0.3.
            if (lo > 0) out[i] = m + d;
            if (hi > 0) out[i] = m - d;
        }
        r0 = r1;
    }
    values_.swap(out);
}

// Covers the targets start .. end - 1. work is a copy that segmentPiece centres in place, so
// values_ keeps the real levels for the ratios. The segment also points back at this object.
Segment Segments::makeSegment(const std::string& contig, int start, int end) const {
    Segment s;
    s.contig = contig;
    s.owner = this;
    s.start = start;
    s.end = end;
    s.length = end - start;
    // A file read without values has no working copies.
    if (end <= static_cast<int>(values_.size()))
        s.work.assign(values_.begin() + start, values_.begin() + end);
    return s;
}

// The share of permutations in which the mean of the shorter side strays from the overall mean at
// least as far as observed. A side of one value gives 1, which is no evidence of a change.
double Segments::permutationPValue(const double* x, int nLeft, int nRight) {
    if (nLeft == 1 || nRight == 1) return 1;
    int n = nLeft + nRight;
    std::vector<double> c(x, x + n);
    double sum = 0, ss = 0, sumL = 0;
    for (int i = 0; i < n; ++i) sum += c[i], ss += c[i] * c[i];
    for (int i = 0; i < nLeft; ++i) sumL += c[i];
    double m = sum / n, tss = ss - m * n * m, d, t;
    int w;
    if (nRight < nLeft) {
        w = nRight;
        // The factor just below 1 lets a permutation that reproduces the observed split count as a
        // tie despite rounding.
        d = 0.99999 * std::fabs((sum - sumL) / nRight - m);
        t = d * d * nRight * n / nLeft;
    } else {
        w = nLeft;
        d = 0.99999 * std::fabs(sumL / nLeft - m);
        t = d * d * nLeft * n / nRight;
    }
    // For sides of 20 and 10 values, d = 0.5 and tss = 8, t starts as 3.75 and becomes 3.75 /
    // (4.25 / 28), about 24.7, so the permutations still run.
    t = t / ((tss - t) / (n - 2));
    // This exit draws no random numbers, so changing its limits also changes the numbers every
    // later test gets.
    if (t > 25 && w > 9) return 0;
    MTRandom& rng = MTRandom::instance();
    int counted = 0;
    for (int q = 0; q < nperm_; ++q) {
        double s = 0;
        // Only the last w places are shuffled: they then hold a random draw without replacement,
        // which is all the sum needs. c stays permuted for the next round.
        for (int i = n - 1; i >= n - w; --i) {
            int j = static_cast<int>((i + 1) * rng.nextDouble());
            std::swap(c[i], c[j]);
            s += c[i];
        }
        if (d <= std::fabs(s / w - m)) ++counted;
    }
    return static_cast<double>(counted) / nperm_;
}

// Tests one piece and recurses into its parts, appending the final segments to out in genome
// order. p is used up: it is moved into out or shortened and passed on.
void Segments::segmentPiece(Segment& p, std::vector<Segment>& out) {
    const int L = p.start, I = p.end, n = I - L;
    if (cnvDebugLevel)
        fprintf(stderr, "Performing segmentation on segment from %d to %d (%d probes).\n", L, I, n);
    p.work.resize(n);
    // A shorter piece cannot be cut into two parts of minWidth_ values.
    if (n < 2 * minWidth_) {
        out.push_back(std::move(p));
        return;
    }
    double mean = 0;
    for (double v : p.work) mean += v;
    mean /= n;
    p.tss = 0;
    for (double& v : p.work) v -= mean, p.tss += v * v;
    // In hybrid mode permutations cover arcs up to kmax_ values and the tail formula covers the
    // longer ones, from the fraction delta on. With kmax_ = 25 and n = 260, delta is 26 / 260 =
    // 0.1.
    bool hybrid = pMethod_ == "hybrid" && nmin_ < n;
    double delta = hybrid ? static_cast<double>(kmax_ + 1) / n : 0;
    ArcResult arc = maxArcStatistic(p.work.data(), n, minWidth_, p.tss);
    // arc.i and arc.j index partial sums, so the arc starts one value later: it is the targets K
    // .. J - 1.
    const int K = L + arc.i + 1, J = L + arc.j + 1;
    double T = arc.stat, b = std::sqrt(T);
    if (b <= 0.1) {
        out.push_back(std::move(p));
        return;
    }
    // Slightly lowered so that a permutation reaching the same statistic counts in spite of
    // rounding.
    T *= 0.99999;
    // A strong arc with at least 10 values both inside and outside is accepted without
    // permutations.
    if (b < 7 || std::min(J - K, n - (J - K)) < 10) {
        int allowed;
        if (hybrid) {
            double pv = tailProbability(b, n, delta, 100, 1e-6);
            if (pv > alpha_) {
                out.push_back(std::move(p));
                return;
            }
            // The tail probability uses up part of alpha, and the permutations get the rest: alpha
            // 0.01, pv 0.00395 and 10000 permutations allow 60 rejections.
            allowed = static_cast<int>((alpha_ - pv) * nperm_);
        } else {
            allowed = static_cast<int>(nperm_ * alpha_);
        }
        const std::vector<int>& bdry = boundaryTable().table;
        // The first entry of the block for allowed + 1: with allowed = 2 that is entry 3. Each
        // rejection moves one entry on, and the block has allowed + 1 entries, so the return below
        // comes before the row leaves it.
        long row = static_cast<long>(allowed) * (allowed + 1) / 2;
        int rejections = 0;
        std::vector<double> scratch(n);
        MTRandom& rng = MTRandom::instance();
        for (int q = 0; q < nperm_; ++q) {
            scratch = p.work;
            for (int i = n - 1; i >= 0; --i) {
                int j = static_cast<int>((i + 1) * rng.nextDouble());
                if (j < i) std::swap(scratch[i], scratch[j]);
            }
            // tss does not depend on the order of the values, so the piece's own serves every
            // permutation.
            double st = hybrid ? smallArcMaximum(scratch.data(), n, minWidth_, kmax_, p.tss)
                               : maxArcStatistic(scratch.data(), n, minWidth_, p.tss).stat;
            if (st >= T) ++rejections, ++row;
            if (rejections > allowed) {
                if (cnvDebugLevel == 2)
                    fprintf(stderr, "nrej reached %d with np = %d in %s mode.\n", allowed, q,
                            hybrid ? "Hybrid" : "Brute-force");
                out.push_back(std::move(p));
                return;
            }
            // So few rejections after this many permutations settle the matter early, and the
            // split goes ahead.
            if (row < static_cast<long>(bdry.size()) && q + 1 >= bdry[row]) {
                if (cnvDebugLevel == 2)
                    fprintf(stderr, "seg bdry reached %d with np = %d in %s mode.\n", bdry[row], q,
                            hybrid ? "Hybrid" : "Brute-force");
                break;
            }
        }
    }
    auto logNew = [](int a, int c) {
        if (cnvDebugLevel) fprintf(stderr, "Identified new segment: %d -> %d.\n", a, c);
    };
    // The arc reaches the end of the piece, so K is the only breakpoint and there is no second one
    // to test.
    if (J == I) {
        Segment a = makeSegment(p.contig, K, I);
        p.end = K, p.length = K - L;
        std::vector<Segment> aOut, pOut;
        // The right part goes first and so draws its random numbers first; swapping the two calls
        // would change results. Separate lists let the left part still come first in out.
        segmentPiece(a, aOut);
        segmentPiece(p, pOut);
        for (auto& s : pOut) out.push_back(std::move(s));
        for (auto& s : aOut) out.push_back(std::move(s));
        return;
    }
    // An arc has two ends, and each is tested on its own against the values next to it. Both
    // significant gives three parts, only the right one L .. J and J .. I, only the left one L ..
    // K and K .. I, and neither leaves the piece whole.
    double pLeft = permutationPValue(p.work.data(), K - L, J - K);
    double pRight = permutationPValue(p.work.data() + (K - L), J - K, I - J);
    std::vector<Segment> pOut, aOut, rOut;
    if (pRight <= alpha_) {
        Segment r = makeSegment(p.contig, J, I);
        logNew(J, I);
        segmentPiece(r, rOut);
        if (pLeft <= alpha_) {
            logNew(L, K);
            logNew(K, J);
            Segment a = makeSegment(p.contig, K, J);
            p.end = K, p.length = K - L;
            p.work.assign(values_.begin() + L, values_.begin() + K);
            segmentPiece(a, aOut);
            segmentPiece(p, pOut);
        } else {
            logNew(L, J);
            p.end = J, p.length = J - L;
            p.work.assign(values_.begin() + L, values_.begin() + J);
            segmentPiece(p, pOut);
        }
    } else if (pLeft <= alpha_) {
        logNew(K, I);
        logNew(L, K);
        Segment a = makeSegment(p.contig, K, I);
        p.end = K, p.length = K - L;
        p.work.assign(values_.begin() + L, values_.begin() + K);
        segmentPiece(a, aOut);
        segmentPiece(p, pOut);
    } else {
        out.push_back(std::move(p));
        return;
    }
    // Left to right whichever branch ran; a list that was not used is empty.
    for (auto* v : {&pOut, &aOut, &rOut})
        for (auto& s : *v) out.push_back(std::move(s));
}

// Works on the segments of one contig run, which must be adjacent and in order, since the total is
// summed from the first start to the last end.
void Segments::prune(std::vector<Segment>& list) {
    const int c = static_cast<int>(list.size());
    if (c <= 1) return;
    double ssq = 0;
    for (int k = list.front().start; k < list.back().end; ++k) ssq += values_[k] * values_[k];
    std::vector<double> sums(c);
    double explained = 0;
    for (int f = 0; f < c; ++f) {
        double s = 0;
        for (int k = list[f].start; k < list[f].end; ++k) s += values_[k];
        list[f].sum = sums[f] = s;
        explained += s * s / list[f].length;
    }
    // The squares left over when each segment is replaced by its mean. For 0, 2 and 2, 4 the total
    // is 24, the means explain 2 + 18, and 4 is left.
    double rss = ssq - explained;
    // A perfect fit leaves nothing to compare with, and e / rss would divide by zero.
    if (rss == 0) return;
    int choice = -1, width = 1;
    bool stop = false;
    for (int r = 1; r <= c - 1 && !stop; ++r) {
        double e = (1 + 2 * undoPrune_) * rss;
        for (int f = 0; f + r <= c - 1; ++f) {
            double merged = 0, rest = explained;
            int len = 0;
            for (int k = f; k <= f + r; ++k)
                merged += sums[k], len += list[k].length, rest -= sums[k] * sums[k] / list[k].length;
            // The leftover if segments f .. f + r shared one mean. In the example above, merging
            // both explains 8 * 8 / 4 = 16 and leaves 8.
            double g = ssq - (rest + merged * merged / len);
            if (g < e) e = g, choice = f, width = r;
        }
        if (e / rss > 1 + undoPrune_) stop = true;
    }
    if (!stop || choice < 0) return;
    if (cnvDebugLevel) fprintf(stderr, "Skip segments %d - %d.\n", choice + 1, choice + width);
    Segment& s = list[choice];
    s.end = list[choice + width].end;
    s.length = s.end - s.start;
    s.work.assign(values_.begin() + s.start, values_.begin() + s.end);
    list.erase(list.begin() + choice + 1, list.begin() + choice + width + 1);
}

// Joins the two neighbours with the closest medians, again and again, until the closest pair is at
// least trimmedSD_ * undoSD_ apart. With medians 0, 0.1 and 1 and a limit of 0.3, the first two
// are joined and the third stays.
void Segments::sdUndo(std::vector<Segment>& list) {
    if (list.size() <= 1) return;
    auto med = [&](Segment& s) {
        std::vector<double> v(values_.begin() + s.start, values_.begin() + s.end);
        s.median = median(v.data(), v.size(), true);
    };
    for (auto& s : list) med(s);
    while (list.size() > 1) {
        size_t at = 0;
        double best = std::fabs(list[1].median - list[0].median);
        for (size_t k = 1; k + 1 < list.size(); ++k) {
            double d = std::fabs(list[k + 1].median - list[k].median);
            if (d < best) best = d, at = k;
        }
        if (!(best < trimmedSD_ * undoSD_)) break;
        Segment& s = list[at];
        s.end = list[at + 1].end;
        s.length = s.end - s.start;
        s.work.assign(values_.begin() + s.start, values_.begin() + s.end);
        // The joined segment needs its own median before the next round compares it with its
        // neighbours.
        med(s);
        list.erase(list.begin() + at + 1);
    }
}

// Segments each contig run by itself, so no segment crosses a contig border. prepare must have
// run. The generator is seeded once, so the order in which runs are processed decides which random
// numbers each gets; they go by name, and perRun puts the results back in genome order.
void Segments::segmentContigs() {
    segments_.clear();
    MTRandom::instance().setSeed(-1);
    struct Run {
        std::string name;
        int offset, count;
        size_t index;
    };
    std::vector<Run> runs;
    int offset = 0;
    for (size_t k = 0; k < contigRuns_.size(); ++k) {
        runs.push_back({contigRuns_[k].first, offset, contigRuns_[k].second, k});
        offset += contigRuns_[k].second;
    }
    // Equal names (a contig whose targets are not together) keep their
    // genome order.
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.name < b.name; });
    std::vector<std::vector<Segment>> perRun(runs.size());
    for (const Run& r : runs) {
        if (cnvDebugLevel) fprintf(stderr, "Perform segmentation on contig %s.\n", r.name.c_str());
        Segment whole = makeSegment(r.name, r.offset, r.offset + r.count);
        std::vector<Segment>& list = perRun[r.index];
        segmentPiece(whole, list);
        if (undoSplits_ == "prune")
            prune(list);
        else if (undoSplits_ == "sdundo")
            sdUndo(list);
        if (cnvDebugLevel)
            fprintf(stderr, "Contig %s: number of segments: %lu.\n", r.name.c_str(), list.size());
    }
    for (auto& list : perRun)
        for (auto& s : list) segments_.push_back(std::move(s));
    for (Segment& s : segments_) {
        double sum = 0;
        for (int k = s.start; k < s.end; ++k) sum += values_[k];
        // The values are log2 ratios, so a mean of -1 becomes a ratio of 0.5.
        s.ratio = std::pow(2.0, sum / s.length);
    }
    // Has to follow the ratios, which the restoring step reads and which are summed over the
    // shortened list.
    if (!floor_.empty()) restoreFloorTargets();
    if (cnvDebugLevel) fprintf(stderr, "Total number of segments: %lu.\n", segments_.size());
}

namespace {

// A count chance gives somewhere on the targets in more than this share of
// samples is noise, not a deletion of both copies.
constexpr double kChanceShare = 0.05;

// Both reads of a pair often land in one target, and a coverage file does
// not say how often: a count of N reads varies at least as N / 2 fragments
// would (as a Poisson count of them), which is how a count is judged.
constexpr double kReadsPerFragment = 2;

// P(X <= k) for X Poisson with mean `mean`, continued to a k that is not
// whole (an odd count of reads is a half fragment) by the upper regularised
// gamma function, which it equals at whole k.
double poissonAtMost(double k, double mean) {
    // Nothing expected means that any count is explained, so a mean of 0 or NaN gives 1. For k = 0
    // and a mean of 3 the result is exp(-3), about 0.05.
    if (!(mean > 0)) return 1;
    if (!std::isfinite(mean)) return 0;
    return boost::math::gamma_q(std::max(k, 0.0) + 1, mean);
}

} // namespace

// The segments of the other targets are laid back over every target: each
// keeps its ratio, and every run of targets without reads becomes a segment
// of its own (which cuts a segment it lies in into two pieces of that
// segment's ratio). A short run is kept only where chance does not explain
// its count at the ratio of the segment it would join: a deletion of both
// copies of one exon is a call worth making, but on a shallow sample some
// target of many falls that low by chance.
void Segments::restoreFloorTargets() {
    const int n = static_cast<int>(allTargets_.size());
    // owner[i]: the segment target i belongs to; -1 for targets without
    // reads until they are placed, -2 - k for the k-th run of their own.
    std::vector<int> owner(n, -1);
    for (size_t g = 0; g < segments_.size(); ++g)
        for (int k = segments_[g].start; k < segments_[g].end; ++k) owner[kept_[k]] = static_cast<int>(g);
    const bool counted = floorCounts_.size() == static_cast<size_t>(n);
    // Multiplying by n gives the number of targets expected to fall this low by chance. With 1000
    // targets and no reads seen, 16 expected reads give exp(-8) * 1000 = 0.34, which is chance; 40
    // give about 0.000002, which is not.
    auto chance = [&](int a, int b, int segment) {
        if (!counted || segment < 0) return false;
        double seen = 0, expected = 0;
        for (int k = a; k < b; ++k) seen += floorCounts_[k], expected += floorExpected_[k];
        return poissonAtMost(seen / kReadsPerFragment,
                             expected * segments_[segment].ratio / kReadsPerFragment) *
                   n >=
               kChanceShare;
    };
    std::vector<double> floorRatio;
    for (int r0 = 0; r0 < n;) {
        int r1 = r0;
        while (r1 < n && std::strcmp(allTargets_[r1]->contig, allTargets_[r0]->contig) == 0) ++r1;
        for (int a = r0; a < r1;) {
            if (!floor_[a]) {
                ++a;
                continue;
            }
            int b = a;
            double sum = 0;
            while (b < r1 && floor_[b]) sum += allValues_[b++];
            // A run joins the segment before it, or the one after it at the start of a contig. A
            // contig with nothing but floor targets has neither; -1 then makes chance false and
            // the run stands alone.
            const int next = a > r0 ? owner[a - 1] : b < r1 ? owner[b] : -1;
            int id = next;
            if (b - a >= minWidth_ || !chance(a, b, next)) {
                // Ids start at -2 because -1 marks a target not yet placed; -2 - id gives back the
                // index into floorRatio.
                id = -2 - static_cast<int>(floorRatio.size());
                floorRatio.push_back(std::pow(2.0, sum / (b - a)));
            }
            std::fill(owner.begin() + a, owner.begin() + b, id);
            a = b;
        }
        r0 = r1;
    }
    // Carries the smoothed values into the full list; floor targets keep theirs. The swaps below
    // must come before makeSegment, which copies from values_ by full-list index.
    for (int k = 0; k < count_; ++k) allValues_[kept_[k]] = values_[k];
    std::vector<Segment> pieces;
    pieces.swap(segments_);
    values_.swap(allValues_);
    targets_.swap(allTargets_);
    count_ = n;
    allValues_.clear();
    allTargets_.clear();
    for (int a = 0; a < n;) {
        int b = a + 1;
        // A segment of targets 0 to 9 with its own floor run at 4 and 5 comes out as 0 .. 4, 4 ..
        // 6 and 6 .. 10, the outer two with the same ratio.
        while (b < n && owner[b] == owner[a] && std::strcmp(targets_[b]->contig, targets_[a]->contig) == 0)
            ++b;
        Segment s = makeSegment(targets_[a]->contig, a, b);
        s.ratio = owner[a] >= 0 ? pieces[owner[a]].ratio : floorRatio[-2 - owner[a]];
        segments_.push_back(std::move(s));
        a = b;
    }
}

} // namespace quiravel
