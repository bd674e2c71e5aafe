#include "algo/metrics/WgsMetricsAlgo.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/metrics/MeanQualityByCycle.h"
#include "base/Exception.h"
#include "base/JavaUtil.h"
#include "base/NumberText.h"
#include "base/Timer.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"

namespace quiravel {

namespace {

const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo %s \\\n         wgs_metrics.txt\n\n";

TemplateAlgoBuilder<WgsMetricsAlgo> wgsMetricsBuilder("WgsMetricsAlgo", "");

template <class Map>
double countMedian(const Map& h) {
    int64_t total = 0;
    for (const auto& e : h) total += e.second;
    if (total == 0) return 0;
    const int64_t lo = (total + 1) / 2, hi = total / 2 + 1;
    int64_t c = 0;
    double a = 0, b = 0;
    bool haveA = false;
    for (const auto& e : h) {
        c += e.second;
        if (!haveA && c >= lo) {
            a = static_cast<double>(e.first);
            haveA = true;
        }
        if (c >= hi) {
            b = static_cast<double>(e.first);
            break;
        }
    }
    return (a + b) / 2;
}

void addInto(std::vector<int64_t>& a, const std::vector<int64_t>& b) {
    if (a.size() < b.size()) a.resize(b.size(), 0);
    for (size_t i = 0; i < b.size(); ++i) a[i] += b[i];
}

bool validBase(char b) {
    return b != '.' && b != 'n' && b != 'N';
}

} // namespace

// ---------------------------------------------------------------------------
// WgsMetrics

void WgsMetrics::add(const WgsMetrics& o) {
    territory += o.territory;
    excMapq += o.excMapq;
    excDupe += o.excDupe;
    excUnpaired += o.excUnpaired;
    excBaseq += o.excBaseq;
    excOverlap += o.excOverlap;
    excCapped += o.excCapped;
    for (size_t i = 0; i < pct.size(); ++i) pct[i] += o.pct[i];
    addInto(baseqHist, o.baseqHist);
    addInto(unfilteredDepthHist, o.unfilteredDepthHist);
    addInto(hqDepthHist, o.hqDepthHist);
}

void WgsMetrics::clear() {
    territory = 0;
    mean = sd = median = mad = 0;
    excMapq = excDupe = excUnpaired = excBaseq = excOverlap = excCapped = excTotal = 0;
    pct.fill(0);
    hetSnpSensitivity = hetSnpQ = 0;
    baseqHist.clear();
    unfilteredDepthHist.clear();
    hqDepthHist.clear();
}

void WgsMetrics::finalize(int32_t sampleSize) {
    const std::vector<int64_t>& h = hqDepthHist;
    double n = 0, sum = 0;
    for (size_t k = 0; k < h.size(); ++k) {
        n += static_cast<double>(h[k]);
        sum += static_cast<double>(k) * static_cast<double>(h[k]);
    }
    mean = n > 0 ? sum / n : 0;
    double sq = 0;
    for (size_t k = 0; k < h.size(); ++k) sq += static_cast<double>(h[k]) * (k - mean) * (k - mean);
    sd = n > 1 ? std::sqrt(sq / (n - 1)) : 0;
    std::map<int64_t, int64_t> depth;
    for (size_t k = 0; k < h.size(); ++k) depth[static_cast<int64_t>(k)] += h[k];
    median = countMedian(depth);
    std::map<double, int64_t> deviation;
    for (size_t k = 0; k < h.size(); ++k) deviation[std::fabs(static_cast<double>(k) - median)] += h[k];
    mad = countMedian(deviation);

    // Shares of all aligned bases; 0 when there were none.
    const double excluded = excMapq + excDupe + excUnpaired + excBaseq + excOverlap + excCapped;
    const double total = sum + excluded;
    if (total > 0) {
        excTotal = excluded / total;
        for (double* x : {&excMapq, &excDupe, &excUnpaired, &excBaseq, &excOverlap, &excCapped}) *x /= total;
    } else {
        excTotal = excMapq = excDupe = excUnpaired = excBaseq = excOverlap = excCapped = 0;
    }
    for (double& p : pct) p = territory > 0 ? p / static_cast<double>(territory) : 0;

    double qs = 0, ps = 0;
    for (int64_t v : baseqHist) qs += static_cast<double>(v);
    for (int64_t v : unfilteredDepthHist) ps += static_cast<double>(v);
    if (qs > 0 && ps > 0) {
        std::vector<double> q, p;
        for (int64_t v : baseqHist) q.push_back(static_cast<double>(v) / qs);
        for (int64_t v : unfilteredDepthHist) p.push_back(static_cast<double>(v) / ps);
        hetSnpSensitivity = ::quiravel::hetSnpSensitivity(q, p, sampleSize, 3.0);
        hetSnpQ = std::round(-10 * std::log10(1 - hetSnpSensitivity));
    }
}

double hetSnpSensitivity(const std::vector<double>& q, const std::vector<double>& p, int32_t sampleSize,
                         double logOdds) {
    const size_t depths = std::min<size_t>(p.size(), 1001);
    if (sampleSize <= 0 || depths == 0) return 0;
    double top = 0;
    for (double v : q) top = std::max(top, v);
    std::vector<double> w(q.size());
    for (size_t i = 0; i < q.size(); ++i) w[i] = q[i] / top;
    JavaUtil::Random rng(51);
    auto draw = [&]() -> int {
        for (int attempt = 0; attempt < 600; ++attempt) {
            const int c = static_cast<int>(rng.nextDouble() * static_cast<double>(w.size()));
            if (w[static_cast<size_t>(c)] > rng.nextDouble()) return c;
        }
        return 0;
    };
    const size_t samples = static_cast<size_t>(sampleSize);
    std::vector<std::vector<int64_t>> sums(depths, std::vector<int64_t>(samples));
    for (size_t s = 0; s < samples; ++s) {
        int64_t sum = 0;
        for (size_t i = 0; i < depths; ++i) {
            sums[i][s] = sum;
            sum += draw();
        }
    }
    std::vector<double> t(depths);
    for (size_t k = 0; k < depths; ++k) t[k] = (static_cast<double>(k) * 0.3010299956639812 + logOdds) * 10;
    std::vector<std::vector<double>> prob(depths, std::vector<double>(depths, 0.0));
    for (size_t i = 0; i < depths; ++i) {
        std::vector<int64_t>& s = sums[i];
        std::sort(s.begin(), s.end());
        size_t j = 0, k = 0;
        while (j < samples && k < depths) {
            if (t[k] <= static_cast<double>(s[j])) {
                prob[i][k] = static_cast<double>(samples - j) / static_cast<double>(samples);
                ++k;
            } else {
                ++j;
            }
        }
    }
    double result = 0;
    std::vector<double> row = {1.0}, next;
    for (size_t d = 0; d < depths; ++d) {
        if (d == 1) {
            row = {0.5, 0.5};
        } else if (d >= 2) {
            const double edge = std::pow(0.5, static_cast<double>(d));
            next.assign(1, edge);
            for (size_t j = 0; j + 2 <= d; ++j)
                next.push_back(row[j] * (0.5 * static_cast<double>(d) / (j + 1)));
            next.push_back(edge);
            row.swap(next);
        }
        for (size_t k = 0; k <= d; ++k) result += (row[k] * p[d]) * prob[k][d];
    }
    return result;
}

// ---------------------------------------------------------------------------
// WgsMetricsAlgo

namespace {

WgsMetricsAlgo::Param& wgsParam(Algo& a) {
    return static_cast<WgsMetricsAlgo&>(a).param;
}

const NumberRule kWgsNumbers(optionValueMessages("%s: invalid option%c", IntSyntax::Decimal,
                                                 UnknownLetter::Returned));

// A cap below 1 keeps its own message, whatever follows the number; any
// other is read as the table reads integers. The cap sizes the histograms.
long readCoverageCap(const Algo& a, const char* option, const char* text, double min, double max) {
    long cap = 0;
    if (parseLeadingLong(text, cap) != EINVAL && cap < 1)
        throw InvalidArgument(a.name + ": coverage_cap should be a positive number");
    return kWgsNumbers.integer(a, option, text, min, max);
}

const NumberRule kCoverageCapNumbers{readCoverageCap, nullptr, kWgsNumbers.messages};

void trueOrFalse(Algo& a, const OptionValue& v) {
    const std::string b = v.text;
    if (b != "true" && b != "false")
        throw InvalidArgument(a.name + ": set true or false for argument " + v.name);
    (strcmp(v.name, "include_unpaired") == 0 ? wgsParam(a).includeUnpaired : wgsParam(a).baseQualHistogram) =
        b == "true";
}

} // namespace

const AlgoOptionTable& WgsMetricsAlgo::optionTable() {
    static const AlgoOptionTable table(
        {
            {{"min_map_qual", 1, 0, "Minimum read mapping quality (default: 20)"},
             ValueKind::Int,
             0,
             kNoIntUpperBound,
             [](Algo& a, const OptionValue& v) { wgsParam(a).minMapQual = (int)v.integer; }},
            {{"min_base_qual", 1, 0, "Minimum base quality (default: 20)"},
             ValueKind::Int,
             0,
             kNoIntUpperBound,
             [](Algo& a, const OptionValue& v) { wgsParam(a).minBaseQual = (int)v.integer; }},
            {{"coverage_cap", 1, 0, "Maximum coverage limit for histogram"},
             ValueKind::Int,
             1,
             1000000,
             [](Algo& a, const OptionValue& v) { wgsParam(a).coverageCap = (int)v.integer; },
             nullptr,
             &kCoverageCapNumbers},
            {{"include_unpaired", 1, 0,
              "Count unpaired reads, and paired reads with one end\nunmapped (default: false)"},
             ValueKind::PlainText,
             0,
             0,
             trueOrFalse},
            {{"base_qual_histogram", 1, 0, "Report base quality histogram (default:false)"},
             ValueKind::PlainText,
             0,
             0,
             trueOrFalse},
            {{"sample_size", 1, 0,
              "Sample Size used for Theoretical Het Sensitivity\nsampling (default: 10000)"},
             ValueKind::Int,
             0,
             100000,
             [](Algo& a, const OptionValue& v) { wgsParam(a).sampleSize = (int)v.integer; }},
        },
        kWgsNumbers);
    return table;
}

WgsMetricsAlgo::WgsMetricsAlgo(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc > 0 ? argv[0] : "WgsMetricsAlgo") {
    modeMask = modeBit(RunMode::Traversal);
    // Taken before option parsing, which reorders argv.
    const std::string header = MetricFile::headerLine(ctx.commandLine, argc, argv);
    if (!optionTable().read(*this, argc, argv, kUsage)) return;
    outputPath = requireOutput(*this, argc, argv);
    if (!ctx.reference && ctx.reads) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    if (!ctx.reference) throw InvalidArgument(err_msg("%s: Missing reference and bam input", name.c_str()));
    if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
    output.reset(new MetricFile(outputPath, name + ": failed to create output file " + outputPath + ": "));
    output->write(header + "\n");
    totals.baseqHist.assign(127, 0);
    totals.unfilteredDepthHist.assign(static_cast<size_t>(param.coverageCap) + 1, 0);
    totals.hqDepthHist.assign(static_cast<size_t>(param.coverageCap) + 1, 0);
}

Algo::Engine* WgsMetricsAlgo::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

void WgsMetricsAlgo::merge(const Shard&, Algo::Result* result) {
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r) throw RuntimeError(name + ": unexpected shard result");
    totals.add(r->metrics);
}

void WgsMetricsAlgo::finish() {
    if (!output) return;
    WgsMetrics& m = totals;
    m.finalize(param.sampleSize);
    std::ostringstream out;
    out.precision(5);
    out << "GENOME_TERRITORY\tMEAN_COVERAGE\tSD_COVERAGE\tMEDIAN_COVERAGE\tMAD_COVERAGE\tPCT_EXC_MAPQ\tPCT_"
           "EXC_DUPE\t"
           "PCT_EXC_UNPAIRED\tPCT_EXC_BASEQ\tPCT_EXC_OVERLAP\tPCT_EXC_CAPPED\tPCT_EXC_TOTAL\tPCT_1X\tPCT_"
           "5X\tPCT_10X\t"
           "PCT_15X\tPCT_20X\tPCT_25X\tPCT_30X\tPCT_40X\tPCT_50X\tPCT_60X\tPCT_70X\tPCT_80X\tPCT_90X\tPCT_"
           "100X\t"
           "HET_SNP_SENSITIVITY\tHET_SNP_Q\t\n";
    out << m.territory;
    for (double v : {m.mean, m.sd, m.median, m.mad, m.excMapq, m.excDupe, m.excUnpaired, m.excBaseq,
                     m.excOverlap, m.excCapped, m.excTotal})
        out << '\t' << v;
    for (double v : m.pct) out << '\t' << v;
    out << '\t' << m.hetSnpSensitivity << '\t' << m.hetSnpQ << "\t\n\n";
    out << (param.baseQualHistogram ? "coverage\thigh_quality_coverage_count\tunfiltered_baseq_count\t\n"
                                    : "coverage\thigh_quality_coverage_count\t\n");
    for (size_t j = 0; j < m.hqDepthHist.size(); ++j) {
        out << j << '\t' << m.hqDepthHist[j];
        if (param.baseQualHistogram) out << '\t' << (j < m.baseqHist.size() ? m.baseqHist[j] : 0);
        out << '\n';
    }
    output->write(out.str());
    output->close(name);
    output.reset();
}

// ---------------------------------------------------------------------------
// WgsMetricsAlgo::Engine

WgsMetricsAlgo::Engine::Engine(const AlgoContext& ctx, WgsMetricsAlgo& algo)
    : MetricEngine(ctx, algo), param_(algo.param) {}

void WgsMetricsAlgo::Engine::init() {
    Algo::Engine::init();
    metrics_.clear();
    baseq_.fill(0);
}

Algo::Result* WgsMetricsAlgo::Engine::result() {
    // Positions at 1x, 5x, ... 100x, from the shard's capped depths rather
    // than counted position by position.
    static const size_t kLevels[14] = {0, 4, 9, 14, 19, 24, 29, 39, 49, 59, 69, 79, 89, 99};
    const std::vector<int64_t>& h = metrics_.hqDepthHist;
    // The base-quality histogram reaches the highest quality seen.
    size_t top = baseq_.size();
    while (top > 0 && baseq_[top - 1] == 0) --top;
    if (metrics_.baseqHist.size() < top) metrics_.baseqHist.resize(top, 0);
    for (size_t k = 0; k < top; ++k) metrics_.baseqHist[k] += baseq_[k];
    baseq_.fill(0);
    for (size_t l = 0; l < 14; ++l) {
        int64_t n = 0;
        for (size_t d = kLevels[l] + 1; d < h.size(); ++d) n += h[d];
        metrics_.pct[l] = static_cast<double>(n);
    }
    std::unique_ptr<Result> r(new Result);
    r->metrics = metrics_;
    return r.release();
}

size_t WgsMetricsAlgo::Engine::fetchWindow(Locus a, Locus b) {
    static Timer* fetchRefTimer = Timer::get("fetch_ref");
    static Timer* fetchTimer = Timer::get("fetch");
    int got;
    {
        ScopedTimer t(fetchRefTimer);
        ref_.assign(static_cast<size_t>(b - a), '\0');
        got = ctx->reference->fetch(ctx->shard.contig, a, b, &ref_[0]);
    }
    // A read error would pass for a window without reference.
    if (got < 0) throw RuntimeError(std::string("cannot fetch ref in contig ") + ctx->shard.contig);
    if (got == 0) return 0;
    const size_t len = static_cast<size_t>(got);
    const Locus wend = a + static_cast<Locus>(len);
    reads_.clear();
    {
        ScopedTimer t(fetchTimer);
        ctx->reads->getReads(a, wend, 0x304, reads_);
    }
    return len;
}

void WgsMetricsAlgo::Engine::sortReads(Locus from) {
    good_.clear();
    // Aligned reference bases of a whole read, for the exclusion counts of
    // the window that counts it.
    auto alignedBases = [](const Read* r) {
        int64_t e = 0;
        CigarIterator it;
        it.init(*r, r->pos, r->end, CigarIterator::kMatch);
        while (it.next(*r)) e += it.rend - it.rstart;
        return static_cast<double>(e);
    };
    for (Read* r : reads_) {
        const bool counted = r->pos >= from;
        if (r->mapq < param_.minMapQual) {
            if (counted) metrics_.excMapq += alignedBases(r);
        } else if (r->flag & 0x400) {
            if (counted) metrics_.excDupe += alignedBases(r);
        } else if (param_.includeUnpaired || ((r->flag & 0x1) && !(r->flag & 0x8))) {
            good_.push_back(r);
        } else if (counted) {
            metrics_.excUnpaired += alignedBases(r);
        }
    }
}

void WgsMetricsAlgo::Engine::groupByName() {
    static Timer* overlapTimer = Timer::get("find_overlaps");
    const size_t n = good_.size();
    // Reads of one name count once per position: they are chained in fetch
    // order from the first, through an open-addressing table of the latest
    // read of each name (reused from window to window, so nothing is
    // allocated per read).
    next_.assign(n, -1);
    head_.assign(n, 1);
    grouped_.assign(n, 0);
    {
        ScopedTimer t(overlapTimer);
        size_t slots = 16;
        while (slots < 2 * n) slots *= 2;
        names_.assign(slots, -1);
        for (size_t i = 0; i < n; ++i) {
            const char* name = good_[i]->name;
            uint64_t h = 1469598103934665603ull;
            for (const char* c = name; *c; ++c) h = (h ^ static_cast<uint8_t>(*c)) * 1099511628211ull;
            size_t at = static_cast<size_t>(h ^ (h >> 29)) & (slots - 1);
            while (names_[at] >= 0 && strcmp(good_[static_cast<size_t>(names_[at])]->name, name) != 0)
                at = (at + 1) & (slots - 1);
            const int32_t last = names_[at];
            names_[at] = static_cast<int32_t>(i);
            if (last < 0) continue;
            next_[static_cast<size_t>(last)] = static_cast<int32_t>(i);
            head_[i] = 0;
            grouped_[i] = grouped_[static_cast<size_t>(last)] = 1;
        }
        // Only a group with two reads that overlap needs counting apart (in
        // fetch order a read overlaps an earlier one when it starts before
        // the furthest end so far); the others count as they would alone.
        for (size_t i = 0; i < n; ++i) {
            if (!grouped_[i] || !head_[i]) continue;
            bool overlapping = false;
            Locus reach = 0;
            for (int32_t j = static_cast<int32_t>(i); j >= 0; j = next_[static_cast<size_t>(j)]) {
                const Read* r = good_[static_cast<size_t>(j)];
                if (j != static_cast<int32_t>(i) && r->pos < reach) overlapping = true;
                reach = std::max(reach, r->end);
            }
            if (overlapping) continue;
            for (int32_t j = static_cast<int32_t>(i); j >= 0; j = next_[static_cast<size_t>(j)])
                grouped_[static_cast<size_t>(j)] = 0;
        }
    }
}

void WgsMetricsAlgo::Engine::countDepths(Locus a, Locus wend, size_t len, int64_t& lowQuality) {
    const int32_t cap = param_.coverageCap;
    const size_t n = good_.size();
    const int32_t minBaseQual = param_.minBaseQual;
    // One walk per read, in fetch order (the cap on the unfiltered depth
    // keeps the first reads): the unfiltered depth and base qualities of
    // every read, and the high-quality depth of the reads that count alone.
    unfiltered_.assign(len, 0);
    hq_.assign(len, 0);
    int64_t* baseqHist = baseq_.data();
    int32_t* unfiltered = unfiltered_.data();
    int32_t* hq = hq_.data();
    const char* ref = ref_.data();
    for (size_t i = 0; i < n; ++i) {
        const Read* r = good_[i];
        // Absent qualities (0xFF) are no qualities, and a record without
        // bases has none to read: such bases fail every quality test.
        const bool absent = qualitiesAbsent(*r) || r->len <= 0;
        const bool alone = !grouped_[i];
        const uint8_t* q = r->getQuals();
        const char* bases = alone ? r->getBases() : nullptr;
        CigarIterator it;
        it.init(*r, a, wend, CigarIterator::kMatch);
        while (it.next(*r)) {
            uint32_t k = it.qstart;
            for (uint32_t p = it.rstart; p < it.rend; ++p, ++k) {
                const size_t at = p - a;
                if (!validBase(ref[at])) continue;
                if (absent) {
                    lowQuality += alone;
                    continue;
                }
                const uint8_t qk = q[k];
                if (qk > 2 && unfiltered[at] < cap) {
                    ++baseqHist[qk];
                    ++unfiltered[at];
                }
                if (!alone) continue;
                if (qk <= 2 || bases[k] == 'N' || qk < minBaseQual)
                    ++lowQuality;
                else
                    ++hq[at];
            }
        }
    }
}

void WgsMetricsAlgo::Engine::countOverlappingGroups(Locus a, Locus wend, size_t len, int64_t& lowQuality,
                                                    int64_t& overlap) {
    const int32_t minBaseQual = param_.minBaseQual;
    const char* ref = ref_.data();
    int32_t* hq = hq_.data();
    const size_t n = good_.size();
    // The high-quality bases of a read, each handed to `add` at its window offset.
    auto hqBases = [&](const Read* r, auto&& add) {
        const uint8_t* q = r->getQuals();
        const bool absent = qualitiesAbsent(*r) || r->len <= 0;
        const char* bases = r->getBases();
        CigarIterator it;
        it.init(*r, a, wend, CigarIterator::kMatch);
        while (it.next(*r)) {
            uint32_t k = it.qstart;
            for (uint32_t p = it.rstart; p < it.rend; ++p, ++k) {
                const size_t at = p - a;
                if (!validBase(ref[at])) continue;
                if (absent || q[k] <= 2 || bases[k] == 'N' || q[k] < minBaseQual) {
                    ++lowQuality;
                    continue;
                }
                add(at);
            }
        }
    };
    // Overlapping reads of one name: each position once.
    for (size_t i = 0; i < n; ++i) {
        if (!grouped_[i] || !head_[i]) continue;
        size_t lo = len, hi = 0;
        for (int32_t j = static_cast<int32_t>(i); j >= 0; j = next_[static_cast<size_t>(j)]) {
            const Read* r = good_[static_cast<size_t>(j)];
            lo = std::min<size_t>(lo, r->pos > a ? r->pos - a : 0);
            hi = std::max<size_t>(hi, std::min<size_t>(r->end > a ? r->end - a : 0, len));
        }
        if (lo >= hi) lo = hi = 0;
        group_.assign(hi - lo, 0);
        for (int32_t j = static_cast<int32_t>(i); j >= 0; j = next_[static_cast<size_t>(j)])
            hqBases(good_[static_cast<size_t>(j)], [&](size_t at) { ++group_[at - lo]; });
        const int32_t* g = group_.data();
        int32_t* h = hq + lo;
        for (size_t at = 0; at < hi - lo; ++at) {
            const int32_t c = g[at];
            overlap += c > 0 ? c - 1 : 0;
            h[at] += c > 0;
        }
    }
}

void WgsMetricsAlgo::Engine::addDepthHistograms(size_t len) {
    const int32_t cap = param_.coverageCap;
    // Both histograms reach the cap, so no depth makes them grow.
    const size_t bins = static_cast<size_t>(cap) + 1;
    if (metrics_.hqDepthHist.size() < bins) metrics_.hqDepthHist.resize(bins, 0);
    if (metrics_.unfilteredDepthHist.size() < bins) metrics_.unfilteredDepthHist.resize(bins, 0);
    int64_t capped = 0;
    int64_t* hqHist = metrics_.hqDepthHist.data();
    int64_t* unHist = metrics_.unfilteredDepthHist.data();
    for (size_t at = 0; at < len; ++at) {
        if (!validBase(ref_[at])) continue;
        int32_t d = hq_[at];
        if (d > cap) {
            capped += d - cap;
            d = cap;
        }
        ++hqHist[d];
        ++unHist[std::min(unfiltered_[at], cap)];
    }
    metrics_.excCapped += static_cast<double>(capped);
}

void WgsMetricsAlgo::Engine::exec(Locus a, Locus b) {
    start = b;
    const Locus from = countingStart(a);
    const size_t len = fetchWindow(a, b);
    if (len == 0) return;
    const Locus wend = a + static_cast<Locus>(len);
    for (size_t i = 0; i < len; ++i)
        if (validBase(ref_[i])) ++metrics_.territory;
    sortReads(from);
    groupByName();
    // Counted as integers here and added once: a running double sum per
    // base or position would chain every step on the one before.
    int64_t lowQuality = 0, overlap = 0;
    countDepths(a, wend, len, lowQuality);
    countOverlappingGroups(a, wend, len, lowQuality, overlap);
    metrics_.excBaseq += static_cast<double>(lowQuality);
    metrics_.excOverlap += static_cast<double>(overlap);
    addDepthHistograms(len);
}

} // namespace quiravel
