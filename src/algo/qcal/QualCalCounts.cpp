/*
 * Holds the error counts per read group, event and reported quality, with further bins per context
 * and cycle, and turns them into the table text and back. Counts come in through group() or
 * load(), are summed by add(), and go out through tableText() or plotBins(). Only whole numbers
 * are stored; qualities are worked out when the text is made, so tables can be added without loss.
 * The bins of a context or cycle are found by position, which makes the arguments part of their
 * meaning.
 */
#include "algo/qcal/QualCalCounts.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "base/Exception.h"
#include "base/StreamText.h"
#include "base/StringUtils.h"

namespace quiravel {

namespace {

const char* const kCovariateList = "ReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate";

// Errors are summed as whole hundredths, which gives the same total in any order of adding; the
// division is left to the point where a quality is estimated.
double errorsOf(const QualCalBin& b) {
    return static_cast<double>(b.errorHundredths) / 100.0;
}

std::string formatted(const char* fmt, double v) {
    char buf[64];
    snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// A non-negative decimal with up to two places, as hundredths; more places
// are rounded half up.
int64_t hundredthsOf(const std::string& text) {
    // "12.345" gives 1200 + 34, and the 5 in third place makes it 1235. Without a dot, find()
    // returns npos and the whole text is taken as the integer part.
    const size_t dot = text.find('.');
    int64_t v = strtoll(text.substr(0, dot).c_str(), nullptr, 10) * 100;
    if (dot != std::string::npos) {
        const std::string frac = text.substr(dot + 1);
        int64_t f = 0;
        // A missing second place counts as 0, so "3.5" is 350 and not 305.
        for (size_t i = 0; i < 2; ++i)
            f = f * 10 + (i < frac.size() && isdigit((unsigned char)frac[i]) ? frac[i] - '0' : 0);
        // The carry needs no special case: "0.999" gives 99 + 1 = 100, which is one whole error.
        if (frac.size() > 2 && frac[2] >= '5' && frac[2] <= '9') ++f;
        v += f;
    }
    return v;
}

// load() uses the result as an array index without testing for -1, so the event column has to be
// checked before this is called.
int eventOf(const std::string& text) {
    for (int e = 0; e < 3; ++e)
        if (text.size() == 1 && text[0] == qcal::kEventLetters[e]) return e;
    return -1;
}

} // namespace

// The quality that matches the expected error rate, which is not the mean of the qualities. 100
// bases of quality 10 and 100 of quality 30 expect 10.1 errors in 200, which is about 12.97 and
// not 20. Without observations or expected errors the logarithm has no finite value, and 0 is
// returned.
double qualCalReportedQuality(double expectedErrors, int64_t observations) {
    if (observations <= 0 || expectedErrors <= 0) return 0;
    return -10.0 * std::log10(expectedErrors / static_cast<double>(observations));
}

// The exact inverse of hundredthsOf() for counts that are not negative: 1205 becomes "12.05",
// where the padding to two digits keeps it from reading as 12.5.
std::string qualCalErrorsText(int64_t hundredths) {
    char buf[48];
    snprintf(buf, sizeof buf, "%" PRId64 ".%02d", hundredths / 100, static_cast<int>(hundredths % 100));
    return buf;
}

// Both groups must come from counts with the same arguments. Bins are matched by position and this
// group's arrays are not resized, so a shorter array here would be overrun.
void QualCalCounts::Group::add(const Group& o) {
    for (int e = 0; e < 3; ++e) {
        for (int q = 0; q < kQuals; ++q) {
            quality[e][q].add(o.quality[e][q]);
            const std::vector<QualCalBin>* from[2] = {&o.context[e][q], &o.cycle[e][q]};
            std::vector<QualCalBin>* to[2] = {&context[e][q], &cycle[e][q]};
            for (int k = 0; k < 2; ++k) {
                // An empty array means that no bin of this event and quality has been used. It is
                // skipped in the source and copied whole into an empty target, so unused
                // combinations take up no bins.
                if (from[k]->empty()) continue;
                if (to[k]->empty()) {
                    *to[k] = *from[k];
                    continue;
                }
                for (size_t i = 0; i < from[k]->size(); ++i) (*to[k])[i].add((*from[k])[i]);
            }
        }
    }
}

QualCalCounts::QualCalCounts(const QualCalArguments& args) : args_(args) {}

// Finds the index of a read group, adding the group if it is new. index_, ids_ and groups_ grow
// together and nothing is removed, so an index once returned stays valid.
int QualCalCounts::groupIndex(const std::string& id) {
    auto it = index_.find(id);
    if (it != index_.end()) return it->second;
    const int at = static_cast<int>(ids_.size());
    index_.emplace(id, at);
    ids_.push_back(id);
    groups_.emplace_back(new Group);
    return at;
}

// Groups are matched by ID, so the two sides may list them in different orders. A group known only
// to the other side is added here.
void QualCalCounts::add(const QualCalCounts& other) {
    for (size_t i = 0; i < other.ids_.size(); ++i) {
        // Engines that saw no read of a group hand over no bins.
        if (!other.groups_[i]) continue;
        group(groupIndex(other.ids_[i])).add(*other.groups_[i]);
    }
}

// Reads the key from its lowest two bits, which are the last base: key 6 at size 2 gives G, then
// C, so "CG". Leading A's are zero bits, which is why the size must be passed in.
std::string QualCalCounts::contextText(int key, int k) {
    std::string s(static_cast<size_t>(k), 'A');
    for (int i = k - 1; i >= 0; --i) {
        s[static_cast<size_t>(i)] = "ACGT"[key & 3];
        key >>= 2;
    }
    return s;
}

std::string QualCalCounts::tableText() const {
    // Read groups by ID.
    std::vector<size_t> order(ids_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The index order depends on how the counts came about; sorting by ID gives the same text for
    // the same counts.
    std::sort(order.begin(), order.end(), [this](size_t a, size_t b) { return ids_[a] < ids_[b]; });

    // Rows are collected first because the header of each table states its number of rows.
    std::string rows0, rows1, rows2;
    size_t n0 = 0, n1 = 0, n2 = 0;
    int64_t quantized[kQuals] = {};
    struct CovRow {
        // name is 0 for a context row and 1 for a cycle row, so contexts sort first within a
        // quality. The field that a row does not use keeps one fixed value and has no effect on
        // the order. Cycles compare as numbers, so -10 comes before -2, and -2 before 10.
        int qual, name;
        std::string context;
        int cycle, event;
        QualCalBin bin;
        bool operator<(const CovRow& o) const {
            return std::tie(qual, name, context, cycle, event) <
                   std::tie(o.qual, o.name, o.context, o.cycle, o.event);
        }
    };
    std::vector<CovRow> cov;
    for (size_t gi : order) {
        const Group& g = *groups_[gi];
        const std::string& id = ids_[gi];
        for (int e = 0; e < 3; ++e) {
            QualCalBin sum;
            double expected = 0;
            for (int q = 0; q < kQuals; ++q) {
                const QualCalBin& b = g.quality[e][q];
                if (b.observations == 0) continue;
                sum.add(b);
                // The errors that the reported quality promises: 1000 bases of quality 30 add 1.
                expected += static_cast<double>(b.observations) * std::pow(10.0, -q / 10.0);
            }
            if (sum.observations == 0) continue;
            const double reported = qualCalReportedQuality(expected, sum.observations);
            // The reported quality of the whole group is passed as the starting point of the
            // estimate; the rows below pass the quality of their own bin.
            const double empirical =
                qcal::estimateQuality(static_cast<double>(sum.observations), errorsOf(sum), reported);
            rows0 += id + "\t" + qcal::kEventLetters[e] + "\t" + formatted("%.4f", empirical) + "\t" +
                     formatted("%.4f", reported) + "\t" + std::to_string(sum.observations) + "\t" +
                     qualCalErrorsText(sum.errorHundredths) + "\n";
            ++n0;
        }
        for (int q = 0; q < kQuals; ++q) {
            for (int e = 0; e < 3; ++e) {
                const QualCalBin& b = g.quality[e][q];
                if (b.observations == 0) continue;
                // The Quantized table counts bases, so insertion and deletion events, which look
                // at the same bases again, are left out.
                if (e == qcal::kEventBase) quantized[q] += b.observations;
                // Held as an int, so the four decimals printed are zeros.
                const int emp = qcal::estimateQuality(static_cast<double>(b.observations), errorsOf(b), q);
                rows1 += id + "\t" + std::to_string(q) + "\t" + qcal::kEventLetters[e] + "\t" +
                         formatted("%.4f", emp) + "\t" + std::to_string(b.observations) + "\t" +
                         qualCalErrorsText(b.errorHundredths) + "\n";
                ++n1;
            }
        }
        // The list is reused from group to group, and rows left in it would be written again under
        // the next ID.
        cov.clear();
        for (int q = 0; q < kQuals; ++q) {
            for (int e = 0; e < 3; ++e) {
                const int k = e == qcal::kEventBase ? args_.mismatchesContextSize : args_.indelsContextSize;
                const std::vector<QualCalBin>& ctx = g.context[e][q];
                // The array index is the context key itself, and below it the cycle shifted by the
                // maximum. Empty bins get no row, which load() reads back as zero.
                for (size_t key = 0; key < ctx.size(); ++key)
                    if (ctx[key].observations)
                        cov.push_back({q, 0, contextText(static_cast<int>(key), k), 0, e, ctx[key]});
                const std::vector<QualCalBin>& cyc = g.cycle[e][q];
                for (size_t c = 0; c < cyc.size(); ++c)
                    if (cyc[c].observations)
                        cov.push_back(
                            {q, 1, std::string(), static_cast<int>(c) - args_.maximumCycleValue, e, cyc[c]});
            }
        }
        // No two rows of a group agree in all five sort fields, so the order is fully determined
        // although std::sort is not stable.
        std::sort(cov.begin(), cov.end());
        for (const CovRow& r : cov) {
            const int emp =
                qcal::estimateQuality(static_cast<double>(r.bin.observations), errorsOf(r.bin), r.qual);
            rows2 += id + "\t" + std::to_string(r.qual) + "\t" +
                     (r.name == 0 ? r.context : std::to_string(r.cycle)) + "\t" +
                     (r.name == 0 ? "Context" : "Cycle") + "\t" + qcal::kEventLetters[r.event] + "\t" +
                     formatted("%.4f", emp) + "\t" + std::to_string(r.bin.observations) + "\t" +
                     qualCalErrorsText(r.bin.errorHundredths) + "\n";
            ++n2;
        }
    }

    std::string out = "#:GATKReport.v1.1:5\n";
    // The 5 is the number of argument rows that follow, so it must change when a row is added. The
    // blank line after each table matters too: load() takes it as the end of the table.
    out += "#:GATKTable:2:5:;\n#:GATKTable:Arguments:Settings of the count\nArgument\tValue\n";
    out += std::string("covariate\t") + kCovariateList + "\n";
    out += "indels_context_size\t" + std::to_string(args_.indelsContextSize) + "\n";
    out += "low_quality_tail\t" + std::to_string(args_.lowQualityTail) + "\n";
    out += "maximum_cycle_value\t" + std::to_string(args_.maximumCycleValue) + "\n";
    out += "mismatches_context_size\t" + std::to_string(args_.mismatchesContextSize) + "\n\n";
    out +=
        "#:GATKTable:3:" + std::to_string(kQuals) +
        ":;\n#:GATKTable:Quantized:Base count and level per quality\nQualityScore\tCount\tQuantizedScore\n";
    // Each quality gets a row even with a count of 0, to match the kQuals rows announced in the
    // header. The level written is the quality itself.
    for (int q = 0; q < kQuals; ++q)
        out += std::to_string(q) + "\t" + std::to_string(quantized[q]) + "\t" + std::to_string(q) + "\n";
    out += "\n";
    out += "#:GATKTable:6:" + std::to_string(n0) + ":;\n#:GATKTable:RecalTable0:Per read group and event\n" +
           "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors\n" + rows0 +
           "\n";
    out += "#:GATKTable:6:" + std::to_string(n1) + ":;\n#:GATKTable:RecalTable1:Per reported quality\n" +
           "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors\n" + rows1 + "\n";
    out += "#:GATKTable:8:" + std::to_string(n2) + ":;\n#:GATKTable:RecalTable2:Per context and cycle\n" +
           "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\tObservations"
           "\tErrors\n" +
           rows2 + "\n";
    return out;
}

// Reads a table in two passes: readQualCalTable() checks it and supplies the arguments, then the
// counts are taken from the rows. The second pass converts numbers without checks of its own, so
// the order must stay.
std::unique_ptr<QualCalCounts> QualCalCounts::load(const std::string& path) {
    const QualCalTable checked = readQualCalTable(path);
    QualCalArguments args = checked.args;
    std::unique_ptr<QualCalCounts> counts(new QualCalCounts(args));
    // Read again after its check: a table given as a pipe from its kept
    // bytes.
    const std::unique_ptr<std::istream> file = StreamText::openStream(path);
    std::istream& in = *file;
    if (!in) {
        const int err = errno;
        throw RuntimeError(
            err_msg("%s:%d: cannot read the QualCal table: %s\n", path.c_str(), 0, strerror(err)));
    }
    // Tables 3 and 4 (RecalTable1 and RecalTable2) hold the counts; the
    // group rows are their sums.
    std::string line;
    int table = -1;
    bool inRows = false;
    while (std::getline(in, line)) {
        // Accepts lines that end in CR LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A table begins with two such lines. The first holds sizes, so its first field matches no
        // table name and changes nothing; the second holds the name and selects the table.
        if (line.compare(0, 12, "#:GATKTable:") == 0) {
            const std::string rest = line.substr(12);
            const std::string first = rest.substr(0, rest.find(':'));
            for (int t = 0; t < 5; ++t)
                if (first == qcal::kTableNames[t]) {
                    table = t;
                    inRows = false;
                }
            continue;
        }
        const std::vector<std::string> f = splitBlanks(line);
        if (f.empty()) {
            table = -1;
            continue;
        }
        // Also swallows the report line at the top of the file, which does no harm because no
        // table is selected yet.
        if (!inRows) {
            inRows = true; // the column names
            continue;
        }
        // The estimated quality in the row is ignored, as tableText() works it out anew from the
        // counts.
        if (table == 3 && f.size() == 6) {
            const int e = eventOf(f[2]);
            const int q = atoi(f[1].c_str());
            QualCalBin& b = counts->group(counts->groupIndex(f[0])).quality[e][q];
            // Added and not assigned, so rows with the same key are summed.
            b.observations += strtoll(f[4].c_str(), nullptr, 10);
            b.errorHundredths += hundredthsOf(f[5]);
        } else if (table == 4 && f.size() == 8) {
            const int e = eventOf(f[4]);
            const int q = atoi(f[1].c_str());
            Group& g = counts->group(counts->groupIndex(f[0]));
            QualCalBin* b = nullptr;
            if (f[3] == "Context") {
                const int k = e == qcal::kEventBase ? args.mismatchesContextSize : args.indelsContextSize;
                // The size must fit the event, as it sets both the number of characters read from
                // the text and the number of bins.
                b = g.contextBins(e, q, counts->contextKeys(e)) + qualCalContextKey(f[2].data(), k);
            } else {
                // The row has passed over its context case, so the value is a signed cycle; second
                // reads have negative ones. The limits protect the array index: with a maximum of
                // 500, cycle 501 would land one past slot 1000.
                const long cycle = strtol(f[2].c_str(), nullptr, 10);
                // Cycles beyond the table's own limit are never looked up.
                if (cycle < -args.maximumCycleValue || cycle > args.maximumCycleValue) continue;
                b = g.cycleBins(e, q, counts->cycleSlots()) + (cycle + args.maximumCycleValue);
            }
            b->observations += strtoll(f[6].c_str(), nullptr, 10);
            b->errorHundredths += hundredthsOf(f[7]);
        }
    }
    return counts;
}

// Folds the bins of one group over reported quality, as a plot shows one point per covariate
// value. A context seen at qualities 20 and 30 becomes one entry. The map orders the entries by
// kind, value and event, which plotText() uses as its row order.
std::map<std::tuple<int, int, int>, QualCalCounts::PlotBin> QualCalCounts::plotBins(int index) const {
    std::map<std::tuple<int, int, int>, PlotBin> out;
    const Group& g = *groups_[static_cast<size_t>(index)];
    auto put = [&out](int kind, int value, int event, int q, const QualCalBin& b) {
        PlotBin& p = out[std::make_tuple(kind, value, event)];
        p.observations += b.observations;
        p.errorHundredths += b.errorHundredths;
        // The expected errors must be summed here, while q is still known;
        // qualCalReportedQuality() later turns the sum into the quality of the merged point.
        p.expectedErrors += static_cast<double>(b.observations) * std::pow(10.0, -q / 10.0);
    };
    for (int e = 0; e < 3; ++e) {
        for (int q = 0; q < kQuals; ++q) {
            // For kind 0 the value is the quality itself, so nothing is folded and the reported
            // quality comes out as q again.
            if (g.quality[e][q].observations) put(0, q, e, q, g.quality[e][q]);
            const std::vector<QualCalBin>& ctx = g.context[e][q];
            for (size_t key = 0; key < ctx.size(); ++key)
                if (ctx[key].observations) put(1, static_cast<int>(key), e, q, ctx[key]);
            const std::vector<QualCalBin>& cyc = g.cycle[e][q];
            for (size_t c = 0; c < cyc.size(); ++c)
                if (cyc[c].observations) put(2, static_cast<int>(c) - args_.maximumCycleValue, e, q, cyc[c]);
        }
    }
    return out;
}

} // namespace quiravel
