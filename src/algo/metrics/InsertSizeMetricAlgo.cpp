/*
 * Builds three histograms of absolute insert size, one for each pair orientation, and turns them
 * into a statistics table and a histogram table. handleRead and merge only add to the histograms;
 * finalize then derives the counts and statistics and trims the histograms, and the title and text
 * methods print that result. Merging therefore has to be complete before finalize, because trimmed
 * sizes are gone for good. The constructor parses the options first and hands the resulting
 * settings to the factory, which copies them into each metric.
 */
#include "algo/metrics/InsertSizeMetricAlgo.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "\t\t  --algo %s is_metrics\n\n";

// Indexed by Orientation, as is kCountNames below, so the order of both must follow the enum.
const char* const kNames[] = {"FR", "TANDEM", "RF"};
const char* const kCountNames[] = {"\tAll_Reads.fr_count", "\tAll_Reads.tandem_count",
                                   "\tAll_Reads.rf_count"};

TemplateAlgoBuilder<InsertSizeMetricAlgo> insertSizeBuilder("InsertSizeMetricAlgo", "");

// The weighted median of a histogram with `n` entries in total.
template <class Map>
double weightedMedian(const Map& h, int64_t n) {
    if (h.empty()) return 0;
    if (n == 1) return static_cast<double>(h.begin()->first);
    // Ranks, from 1, of the two middle entries. With n = 4 they are 2 and 3; with n = 5 both are
    // 3, so the average is the middle value itself.
    const int64_t lo = n / 2 + (n % 2), hi = n / 2 + 1;
    int64_t c = 0;
    bool haveA = false;
    typename Map::key_type a{}, b{};
    for (const auto& e : h) {
        c += e.second;
        // One key can hold both ranks, so this is no else-branch: for {100:1, 200:2, 300:1} the
        // running count goes from 1 to 3 at key 200, which sets a and b together and gives 200.
        if (!haveA && c >= lo) {
            a = e.first;
            haveA = true;
        }
        if (c >= hi) {
            b = e.first;
            break;
        }
    }
    return (a + b) * 0.5;
}

// The numbers of this algorithm's own options: integers in any base, and
// an invalid value's message ends with a full stop.
constexpr NumberMessages kInsertSizeMessages{IntSyntax::AnyBase, "%s: Invalid %s value %s.\n",
                                             "%s: %s value %s is %s.\n", nullptr};
QV_REGISTER_NUMBER_MESSAGES(kInsertSizeMessages);
const NumberRule kInsertSizeNumbers{kInsertSizeMessages};

// The cast is unchecked, so the option table's setters may only be run on an InsertSizeMetricAlgo.
InsertSizeSettings& settingsOf(Algo& a) {
    return static_cast<InsertSizeMetricAlgo&>(a).settings;
}

} // namespace

void InsertSizeMetric::handleRead(const Read& read, const char*, int64_t) {
    // Skips unpaired reads, reads that are unmapped or have an unmapped mate, first-of-pair reads,
    // secondary and supplementary alignments and duplicates. A zero insert size is skipped too, as
    // it gives no distance.
    if (!(read.flag & 0x1) || (read.flag & (0x4 | 0x8 | 0x40 | 0x100 | 0x400 | 0x800)) || read.isize == 0)
        return;
    const bool reverse = (read.flag & 0x10) != 0;
    int o;
    // Equal strand bits of read and mate mean both point the same way.
    if (reverse == ((read.flag & 0x20) != 0)) {
        o = TANDEM;
    } else {
        // Compared as signed numbers: a forward read right of its reverse
        // mate has a negative insert size, and a wrapped sum would make the
        // outward pair look inward.
        const int64_t positive = reverse ? static_cast<int64_t>(read.mpos) : static_cast<int64_t>(read.pos);
        const int64_t negative = reverse ? static_cast<int64_t>(read.end)
                                         : static_cast<int64_t>(read.pos) + static_cast<int64_t>(read.isize);
        // A forward read at 100 with insert size 300 compares 100 with 400 and is FR; one at 500
        // with insert size -200 compares 500 with 300 and is RF.
        o = positive < negative ? FR : RF;
    }
    ++histograms[o][std::llabs(static_cast<long long>(read.isize))];
}

// Adds the histograms alone; counts_, totalCount_ and stats_ stay stale until finalize recomputes
// them.
void InsertSizeMetric::merge(const ReadMetrics& other) {
    const auto& m = dynamic_cast<const InsertSizeMetric&>(other);
    for (int o = 0; o < 3; ++o)
        for (const auto& e : m.histograms[o]) histograms[o][e.first] += e.second;
}

void InsertSizeMetric::reset() {
    for (auto& h : histograms) h.clear();
    counts_.fill(0);
    totalCount_ = 0;
    stats_ = {};
}

// The threshold is truncated and must be exceeded: 110 pairs at a ratio of 0.05 give 5, so an
// orientation needs at least 6. An empty orientation is never written, even at ratio 0. Titles,
// rows and statistics all ask this method, which keeps their columns aligned.
bool InsertSizeMetric::written(int o) const {
    const int64_t threshold = static_cast<int64_t>(static_cast<double>(totalCount_) * settings_.minReadRatio);
    return threshold < counts_[o];
}

void InsertSizeMetric::finalize() {
    totalCount_ = 0;
    for (int o = 0; o < 3; ++o) {
        counts_[o] = 0;
        for (const auto& e : histograms[o]) counts_[o] += e.second;
        totalCount_ += counts_[o];
    }
    // A second loop, because written() needs the total over all three orientations. counts_ was
    // taken before computeStats trims, so later calls to written() still judge by the full counts.
    for (int o = 0; o < 3; ++o)
        if (written(o)) computeStats(histograms[o], settings_, stats_[o]);
}

void InsertSizeMetric::computeStats(Histogram& h, const InsertSizeSettings& s, InsertSizeStats& st) {
    int64_t n = 0;
    for (const auto& e : h) n += e.second;
    st = InsertSizeStats();
    // Pair count, extremes, median, deviation and widths describe the untrimmed histogram; the
    // mean and standard deviation further down use what is left after the cut.
    st.readPairs = n;
    if (n == 0) return;
    st.minInsertSize = h.begin()->first;
    st.maxInsertSize = h.rbegin()->first;
    st.median = weightedMedian(h, n);
    std::map<double, int64_t> deviations;
    // Sizes equally far below and above the median share a key, so their counts must be added. For
    // {100:1, 200:2, 300:1} this gives {0:2, 100:2} and a median absolute deviation of 50.
    for (const auto& e : h) deviations[std::fabs(static_cast<double>(e.first) - st.median)] += e.second;
    st.medianAbsoluteDeviation = weightedMedian(deviations, n);

    static const double kPercents[] = {0.10, 0.20, 0.30, 0.40, 0.50, 0.60, 0.70, 0.80, 0.90};
    // The window starts at the truncated median (150.5 gives 150) and grows by one on both sides
    // in each round, so its width stays odd.
    const int64_t c = static_cast<int64_t>(st.median);
    int64_t i = c, j = c, width = 1, sum = 0;
    while (i >= st.minInsertSize || j <= st.maxInsertSize) {
        auto at = h.find(i);
        if (at != h.end()) sum += at->second;
        // In the first round both ends are the same size, which must be counted once.
        if (i != j) {
            at = h.find(j);
            if (at != h.end()) sum += at->second;
        }
        const double f = static_cast<double>(sum) / static_cast<double>(n);
        // Zero marks a width not yet reached, which works because widths start at 1. With {100:1,
        // 200:2, 300:1} the first round covers half the pairs and sets the 10 to 50 percent widths
        // to 1; the others are set at width 201, when 100 and 300 come in together.
        for (size_t p = 0; p < 9; ++p)
            if (f >= kPercents[p] && st.widthOf[p] == 0) st.widthOf[p] = width;
        if (f >= 0.99 && st.widthOf[9] == 0) {
            st.widthOf[9] = width;
            break;
        }
        --i;
        ++j;
        width += 2;
    }

    // Sizes past the cut are dropped; compared as doubles, which is the same
    // as comparing with the truncated cut and cannot overflow.
    const double cut = s.histWidth != 0 ? static_cast<double>(s.histWidth)
                                        : std::trunc(st.median + s.deviation * st.medianAbsoluteDeviation);
    // A size equal to the cut is kept. The bound of 9.0e18 keeps the conversion to int64_t in
    // range when a huge deviation option makes the cut enormous.
    h.erase(h.upper_bound(static_cast<int64_t>(std::min(cut, 9.0e18))), h.end());
    double total = 0;
    int64_t kept = 0;
    for (const auto& e : h) {
        total += static_cast<double>(e.first * e.second);
        kept += e.second;
    }
    // A fixed cut below the smallest size leaves nothing, and the mean is then 0.
    st.mean = kept > 0 ? total / static_cast<double>(kept) : 0;
    if (kept > 1) {
        double sq = 0;
        for (const auto& e : h) {
            const double d = static_cast<double>(e.first) - st.mean;
            sq += static_cast<double>(e.second) * d * d;
        }
        // Divides by kept - 1, the sample form, hence the guard for a single entry.
        st.standardDeviation = std::sqrt(sq / static_cast<double>(kept - 1));
    }
}

void InsertSizeMetric::getTitles(std::vector<std::string>& titles) const {
    titles.assign(2, "");
    titles[0] =
        "MEDIAN_INSERT_SIZE\tMEDIAN_ABSOLUTE_DEVIATION\tMIN_INSERT_SIZE\tMAX_INSERT_SIZE\tMEAN_INSERT_SIZE\t"
        "STANDARD_DEVIATION\tREAD_PAIRS\tPAIR_ORIENTATION\tWIDTH_OF_10_PERCENT\tWIDTH_OF_20_PERCENT\t"
        "WIDTH_OF_30_PERCENT\tWIDTH_OF_40_PERCENT\tWIDTH_OF_50_PERCENT\tWIDTH_OF_60_PERCENT\t"
        "WIDTH_OF_70_PERCENT\tWIDTH_OF_80_PERCENT\tWIDTH_OF_90_PERCENT\tWIDTH_OF_99_PERCENT";
    titles[1] = "insert_size";
    for (int o = 0; o < 3; ++o)
        if (written(o)) titles[1] += kCountNames[o];
}

void InsertSizeMetric::getTextOutputs(std::vector<std::vector<std::string>>& tables) const {
    tables.assign(2, {});
    char buf[4096];
    // Joins the orientations by size. A new row starts with three zeros, so a size seen 5 times in
    // FR and never in RF prints 5 and 0 when both are written.
    std::map<int64_t, std::array<int64_t, 3>> rows;
    for (int o = 0; o < 3; ++o) {
        if (!written(o)) continue;
        const InsertSizeStats& s = stats_[o];
        const auto& w = s.widthOf;
        snprintf(buf, sizeof buf,
                 "%lf\t%lf\t%ld\t%ld\t%lf\t%lf\t%ld\t%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld",
                 s.median, s.medianAbsoluteDeviation, static_cast<long>(s.minInsertSize),
                 static_cast<long>(s.maxInsertSize), s.mean, s.standardDeviation,
                 static_cast<long>(s.readPairs), kNames[o], static_cast<long>(w[0]), static_cast<long>(w[1]),
                 static_cast<long>(w[2]), static_cast<long>(w[3]), static_cast<long>(w[4]),
                 static_cast<long>(w[5]), static_cast<long>(w[6]), static_cast<long>(w[7]),
                 static_cast<long>(w[8]), static_cast<long>(w[9]));
        tables[0].push_back(buf);
        for (const auto& e : histograms[o]) {
            auto& row = rows[e.first];
            row[static_cast<size_t>(o)] = e.second;
        }
    }
    for (const auto& r : rows) {
        std::string line = std::to_string(r.first);
        for (int o = 0; o < 3; ++o) {
            if (!written(o)) continue;
            snprintf(buf, sizeof buf, "\t%ld", static_cast<long>(r.second[static_cast<size_t>(o)]));
            line += buf;
        }
        tables[1].push_back(line);
    }
}

const AlgoOptionTable& InsertSizeMetricAlgo::optionTable() {
    static const AlgoOptionTable table(
        {
            {{"deviation", 1, 0, "Maximum multiples of standard deviation before it is cut (Default: 10)"},
             ValueKind::Real,
             0,
             DBL_MAX,
             [](Algo& a, const OptionValue& v) { settingsOf(a).deviation = v.real; },
             nullptr,
             &kInsertSizeNumbers},
            {{"hist_width", 1, 0, "Histogram width (Default: 0 for automatically determined)"},
             ValueKind::Int,
             0,
             kNoIntUpperBound,
             [](Algo& a, const OptionValue& v) { settingsOf(a).histWidth = static_cast<int>(v.integer); },
             nullptr,
             &kInsertSizeNumbers},
            {{"min_read_ratio", 1, 0,
              "Minimum ratio of reads for a read category to be included in the output histogram (Default "
              "0.05)"},
             ValueKind::Real,
             0,
             0.5,
             [](Algo& a, const OptionValue& v) { settingsOf(a).minReadRatio = v.real; },
             nullptr,
             &kInsertSizeNumbers},
        },
        kMetricNumbers);
    return table;
}

InsertSizeMetricAlgo::InsertSizeMetricAlgo(const AlgoContext& ctx, int argc, char** argv)
    : ReadMetricsAlgo(ctx, argc > 0 ? argv[0] : "InsertSizeMetricAlgo") {
    std::string header;
    // On a false return no factory is added. The factory below copies settings, so it has to be
    // made after parsing has filled them.
    if (!parseOptions(argc, argv, optionTable(), kUsage, header)) return;
    setUp(argc, argv, header);
    addFactory(std::unique_ptr<ReadMetricsFactory>(new InsertSizeMetricBuilder(settings)));
}

} // namespace quiravel
