/*
 * Loads a recalibration table file into a QualCalTable and turns error counts into quality
 * estimates. readQualCalTable drives a TableReader through five tables in fixed order; each row is
 * split at blanks, checked and stored by the function for its table, while TableFile supplies
 * lines and the position for messages. The Arguments table has to come first, because its context
 * sizes decide how the later Context rows are checked and keyed. The first problem throws a
 * RuntimeError. The estimate and the context keys rest on one set of lookup tables that is built
 * on first use and not changed afterwards.
 */
#include "algo/qcal/QualCalTable.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/Exception.h"
#include "base/StreamText.h"
#include "base/StringUtils.h"

namespace quiravel {

namespace qcal {

// The order is that of the file: the index also picks the entry of kColumns and the row function
// in readTable, so the three must change together.
const char* const kTableNames[5] = {"Arguments", "Quantized", "RecalTable0", "RecalTable1", "RecalTable2"};

// Several names share a code and the codes have gaps, so they are neither unique nor dense. The
// lookup is case-sensitive and the keys are upper case.
const std::map<std::string, int32_t> kPlatformCodes = {
    {"ILLUMINA", 0},   {"SLX", 0},       {"SOLEXA", 0}, {"ELEMENT", 0}, {"SOLID", 1},
    {"PACBIO", 2},     {"COMPLETE", 3},  {"DNBSEQ", 3}, {"LS454", 5},   {"454", 5},
    {"IONTORRENT", 6}, {"CAPILLARY", 8}, {"HELICOS", 9}};

namespace {

// Replaces minus infinity, as from the log of 0, and NaN by the lowest finite double, so that
// scores can still be compared and added.
double finiteOrLowest(double v) {
    return std::isfinite(v) ? v : -DBL_MAX;
}

// Logs are base 10 and indexed by whole numbers: prior by the distance between two qualities, the
// other two by a quality of 0 to 60. For quality 30 the error entry is -3 and the correct entry is
// log10(0.999), about -0.00043.
struct Tables {
    double prior[41];
    double errorLog10[61];
    double correctLog10[61];
    int32_t baseIndex[256];
    uint8_t complement[256];
    Tables() {
        // A bell curve over the distance d: about -0.046 for d = 0 and -0.914 for d = 1. From d =
        // 20 on the exponential underflows to 0, and the entry becomes the -DBL_MAX floor.
        for (int d = 0; d <= 40; ++d) prior[d] = finiteOrLowest(std::log10(0.9 * std::exp(-2.0 * d * d)));
        for (int q = 0; q <= 60; ++q) {
            errorLog10[q] = -q / 10.0;
            // For q = 0 this is the log of 0, minus infinity, and it is stored as such;
            // estimateQuality clamps the sum it enters.
            correctLog10[q] = std::log10(1.0 - std::pow(10.0, -q / 10.0));
        }
        for (int c = 0; c < 256; ++c) {
            // 4 marks a character that is no base, and such a character is its own complement.
            baseIndex[c] = 4;
            complement[c] = static_cast<uint8_t>(c);
        }
        const char* letters = "ACGT";
        const char* comps = "TGCA";
        for (int i = 0; i < 4; ++i) {
            const int up = letters[i], low = up + ('a' - 'A');
            baseIndex[up] = baseIndex[low] = i;
            // Lower case maps to an upper-case complement, so both A and a give T.
            complement[up] = complement[low] = static_cast<uint8_t>(comps[i]);
        }
        // An asterisk gets the index of A, which is why qualCalContextKey has to test for it
        // separately.
        baseIndex[static_cast<int>('*')] = 0;
    }
};

// lgamma without the process-wide sign variable that std::lgamma writes:
// tables are built on several threads at once.
double logGamma(double x) {
    int sign = 0;
    return lgamma_r(x, &sign);
}

const Tables& tables() {
    // A function-level static is built once even when several threads arrive together, and it is
    // ready for whichever initialiser asks first.
    static const Tables t;
    return t;
}

} // namespace

// These references are bound during static initialisation, so an initialiser in another source
// file must not count on them; calling tables() does not have that limit.
const double (&kQualDiffPrior)[41] = tables().prior;
const double (&kErrorProbLog10)[61] = tables().errorLog10;
const double (&kCorrectProbLog10)[61] = tables().correctLog10;
const int32_t (&kBaseIndex)[256] = tables().baseIndex;
const uint8_t (&kComplement)[256] = tables().complement;

// Returns the quality from 0 to 60 with the highest posterior for e errors in n observations,
// given the prior quality p. The score is the log prior for the distance from p plus the log
// binomial likelihood. With n = 98, e = 0 and p = 30, trials is 100 and k is 1: q = 30 scores 2 -
// 3 - 0.043 - 0.046 = -1.09, q = 29 scores -1.87 and q = 31 -2.05, so 30 is returned. Scant data
// thus stay near the prior, and large counts outweigh it.
int estimateQuality(double n, double e, double p) {
    const Tables& t = tables();
    if (n > kMaxCount) {
        // Errors shrink by the same factor as the observations, so the error rate survives the
        // cap. e must be scaled before n is overwritten.
        e *= kMaxCount / n;
        n = kMaxCount;
    }
    const double trials = n + 2;
    // Errors are rounded to a whole number, then one error is added, as two observations were
    // above; even a bin without errors therefore gets a finite estimate.
    const double k = std::floor(e + 0.5) + 1;
    const double logChoose = (logGamma(trials + 1) - logGamma(k + 1) - logGamma(trials - k + 1)) / M_LN10;
    int best = 0;
    double bestValue = 0;
    for (int q = 0; q <= 60; ++q) {
        // Truncation goes toward zero, so with p = 30.6 both q = 30 and q = 31 have distance 0.
        // The cap at 40 keeps the index inside the prior table.
        const double diff = std::fabs(std::trunc(q - p));
        const int d = diff > 40 ? 40 : static_cast<int>(diff);
        const double binom =
            finiteOrLowest(logChoose + k * t.errorLog10[q] + (trials - k) * t.correctLog10[q]);
        const double value = finiteOrLowest(t.prior[d] + binom);
        // q = 0 seeds the search, since log scores are negative and could not beat the initial 0.
        // The strict comparison keeps the lower quality on a tie.
        if (q == 0 || value > bestValue) {
            best = q;
            bestValue = value;
        }
    }
    return best;
}

} // namespace qcal

namespace {

// Reads the file line by line, counting lines for the messages.
class TableFile {
public:
    // in_ refers to the stream that file_ owns, so file_ has to stay declared before it.
    explicit TableFile(const std::string& path)
        : path_(path), file_(StreamText::openStream(path)), in_(*file_) {
        if (!in_) {
            // Saved at once, before building the message can change errno. The line is given as 0
            // because nothing has been read.
            const int err = errno;
            throw RuntimeError(
                err_msg("%s:%d: cannot read the QualCal table: %s\n", path.c_str(), 0, strerror(err)));
        }
    }

    // The next line without its line end; false at the end of the file.
    bool next(std::string& line) {
        if (!std::getline(in_, line)) {
            // Tells a failed read from a normal end of file, which would otherwise look like a
            // table cut short.
            if (in_.bad()) fail("read error");
            return false;
        }
        ++lineNo_;
        // Files with CRLF line ends leave a carriage return here, which would otherwise stick to
        // the last field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }

    // Names the last line read, so a file that ends too early is reported at its final line. Being
    // noreturn, it can also close a function such as eventField that has no value to give.
    [[noreturn]] void fail(const std::string& problem) const {
        throw RuntimeError(err_msg("%s:%d: %s\n", path_.c_str(), lineNo_, problem.c_str()));
    }

private:
    std::string path_;
    std::unique_ptr<std::istream> file_;
    std::istream& in_;
    int lineNo_ = 0;
};

bool blank(const std::string& line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

// The whole text must be one decimal number: trailing characters leave end short of the NUL, and a
// value beyond long long sets errno, which strtoll does not clear itself.
bool parseLong(const std::string& text, long long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

// strtod also accepts inf and nan, so the result must be finite as well.
bool parseReal(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(out);
}

// One list per table, in the order of kTableNames. The row functions address fields by position,
// so a changed list means changed indexes there.
const std::vector<std::vector<std::string>> kColumns = {
    {"Argument", "Value"},
    {"QualityScore", "Count", "QuantizedScore"},
    {"ReadGroup", "EventType", "EmpiricalQuality", "EstimatedQReported", "Observations", "Errors"},
    {"ReadGroup", "QualityScore", "EventType", "EmpiricalQuality", "Observations", "Errors"},
    {"ReadGroup", "QualityScore", "CovariateValue", "CovariateName", "EventType", "EmpiricalQuality",
     "Observations", "Errors"},
};

class TableReader {
public:
    TableReader(const std::string& path, QualCalTable& out) : file_(path), out_(out) {}

    void read() {
        std::string line;
        if (!file_.next(line)) file_.fail("empty file, not a QualCal table");
        static const char kReport[] = "#:GATKReport.";
        if (line.compare(0, sizeof kReport - 1, kReport) != 0)
            file_.fail("not a QualCal table: the first line is \"" + line + "\"");
        // A first line such as #:GATKReport.v1.1:5 leaves v1.1:5, of which only the v1. is tested;
        // the message drops what follows the colon.
        const std::string version = line.substr(sizeof kReport - 1);
        if (version.compare(0, 3, "v1.") != 0)
            file_.fail("unsupported report version \"" + version.substr(0, version.find(':')) +
                       "\", v1.x expected");
        for (int t = 0; t < 5; ++t) readTable(t);
    }

private:
    // Reads one table: two header lines, the column names, the announced number of rows, and the
    // line after them.
    void readTable(int t) {
        const std::string name = qcal::kTableNames[t];
        std::string line;
        do {
            if (!file_.next(line)) file_.fail("missing table " + name);
        } while (blank(line));
        static const char kTable[] = "#:GATKTable:";
        if (line.compare(0, sizeof kTable - 1, kTable) != 0)
            file_.fail("expected the start of table " + name + ", found \"" + line + "\"");
        // #:GATKTable:<columns>:<rows>:...
        const std::string dims = line.substr(sizeof kTable - 1);
        const size_t c1 = dims.find(':');
        // The npos case is passed on as it is, since npos + 1 wraps to 0 and would start the
        // search over. For 2:17:x the colons are at 1 and 4, giving 2 columns and 17 rows.
        const size_t c2 = c1 == std::string::npos ? c1 : dims.find(':', c1 + 1);
        long long columns = 0, rows = 0;
        if (c2 == std::string::npos || !parseLong(dims.substr(0, c1), columns) ||
            !parseLong(dims.substr(c1 + 1, c2 - c1 - 1), rows) || rows < 0)
            file_.fail("bad table line \"" + line + "\"");
        // The second header line has the same prefix as the first but carries the table's name.
        if (!file_.next(line) || line.compare(0, sizeof kTable - 1, kTable) != 0)
            file_.fail("missing the name line of table " + name);
        const std::string named = line.substr(sizeof kTable - 1);
        if (named.substr(0, named.find(':')) != name)
            file_.fail("missing table " + name + ", found \"" + named.substr(0, named.find(':')) + "\"");
        const std::vector<std::string>& expected = kColumns[static_cast<size_t>(t)];
        if (columns != static_cast<long long>(expected.size()))
            file_.fail("table " + name + " has " + std::to_string(columns) + " columns, " +
                       std::to_string(expected.size()) + " expected");
        if (!file_.next(line)) file_.fail("missing the column names of table " + name);
        if (splitBlanks(line) != expected) file_.fail("unexpected column names of table " + name);
        for (long long r = 0; r < rows; ++r) {
            if (!file_.next(line))
                file_.fail("table " + name + " ends after " + std::to_string(r) + " of " +
                           std::to_string(rows) + " rows");
            const std::vector<std::string> f = splitBlanks(line);
            // Arguments values that other tools write may hold blanks; only
            // the rows used here must be exact.
            if (f.size() != expected.size() && !(t == 0 && f.size() > expected.size()))
                file_.fail("row of table " + name + " has " + std::to_string(f.size()) + " columns, " +
                           std::to_string(expected.size()) + " expected");
            switch (t) {
                case 0: argumentRow(f); break;
                case 1: quantizedRow(f); break;
                default: recalRow(t, f); break;
            }
        }
        // The line after the rows is consumed and has to be blank or the end of the file, so two
        // tables need a blank line between them. Nothing past the line after the last table is
        // read.
        if (file_.next(line) && !blank(line))
            file_.fail("table " + name + " has more rows than the " + std::to_string(rows) + " announced");
    }

    // Callers pass bounds that fit an int, so the cast cannot lose anything.
    int intField(const std::string& text, const char* what, long long lo, long long hi) {
        long long v = 0;
        if (!parseLong(text, v) || v < lo || v > hi)
            file_.fail(std::string("invalid ") + what + " \"" + text + "\"");
        return static_cast<int>(v);
    }

    void argumentRow(const std::vector<std::string>& f) {
        const std::string& key = f[0];
        QualCalArguments& a = out_.args;
        const bool used = key == "covariate" || key == "mismatches_context_size" ||
                          key == "indels_context_size" || key == "low_quality_tail" ||
                          key == "maximum_cycle_value";
        // Other arguments are skipped, and a used one that is absent leaves the value already in
        // args.
        if (!used) return;
        if (f.size() != 2) file_.fail("argument " + key + " has more than one value");
        if (key == "covariate") {
            std::vector<std::string> names;
            size_t at = 0;
            // The <= lets a trailing comma yield an empty last name, which the checks below
            // refuse, instead of passing unnoticed.
            while (at <= f[1].size()) {
                const size_t comma = f[1].find(',', at);
                names.push_back(f[1].substr(at, comma == std::string::npos ? std::string::npos : comma - at));
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
            bool ok =
                names.size() >= 2 && names[0] == "ReadGroupCovariate" && names[1] == "QualityScoreCovariate";
            // Cleared first so that the flags describe this list alone; a flag already set then
            // exposes a repeated covariate. Context and cycle may come in either order, and either
            // may be missing.
            a.context = a.cycle = false;
            for (size_t i = 2; ok && i < names.size(); ++i) {
                if (names[i] == "ContextCovariate" && !a.context)
                    a.context = true;
                else if (names[i] == "CycleCovariate" && !a.cycle)
                    a.cycle = true;
                else
                    ok = false;
            }
            if (!ok) file_.fail("unsupported covariate list \"" + f[1] + "\"");
        } else if (key == "mismatches_context_size") {
            // Keys index dense tables of 4^k entries.
            a.mismatchesContextSize = intField(f[1], "mismatches_context_size", 1, 8);
        } else if (key == "indels_context_size") {
            a.indelsContextSize = intField(f[1], "indels_context_size", 1, 8);
        } else if (key == "low_quality_tail") {
            a.lowQualityTail = intField(f[1], "low_quality_tail", 0, 255);
        } else {
            // The upper limit bounds memory: at 100000, QualCalCounts has 200001 cycle slots per
            // event and quality.
            a.maximumCycleValue = intField(f[1], "maximum_cycle_value", 1, 100000);
        }
    }

    // The values are checked but not stored, so the quantization in the file has no effect on the
    // loaded table.
    void quantizedRow(const std::vector<std::string>& f) {
        intField(f[0], "QualityScore", 0, 255);
        long long count = 0;
        if (!parseLong(f[1], count) || count < 0) file_.fail("invalid Count \"" + f[1] + "\"");
        intField(f[2], "QuantizedScore", 0, 255);
    }

    int eventField(const std::string& text) {
        for (int e = 0; e < 3; ++e)
            if (text.size() == 1 && text[0] == qcal::kEventLetters[e]) return e;
        file_.fail("unknown EventType \"" + text + "\"");
    }

    // Observations must be whole while Errors may have decimals. Counts above kMaxCount are scaled
    // together: 2 x kMaxCount observations with 500 errors become kMaxCount with 250.
    QualCalCount counts(const std::string& obs, const std::string& errs) {
        long long n = 0;
        double e = 0;
        if (!parseLong(obs, n) || n < 0) file_.fail("invalid Observations \"" + obs + "\"");
        if (!parseReal(errs, e) || e < 0) file_.fail("invalid Errors \"" + errs + "\"");
        if (e > static_cast<double>(n)) file_.fail("Errors " + errs + " above Observations " + obs);
        QualCalCount c;
        c.observations = static_cast<double>(n);
        c.errors = e;
        if (c.observations > qcal::kMaxCount) {
            c.errors *= qcal::kMaxCount / c.observations;
            c.observations = qcal::kMaxCount;
        }
        return c;
    }

    // Finds or creates the rows of a read group. Indexes follow the first appearance in the file,
    // and readGroups, groups and groupIndex grow together so that one index serves them all.
    QualCalGroupRows& group(const std::string& id) {
        auto it = out_.groupIndex.find(id);
        if (it == out_.groupIndex.end()) {
            it = out_.groupIndex.emplace(id, static_cast<int>(out_.readGroups.size())).first;
            out_.readGroups.push_back(id);
            out_.groups.emplace_back();
        }
        return out_.groups[static_cast<size_t>(it->second)];
    }

    // Stores one row of RecalTable0, 1 or 2, for t = 2, 3 or 4. The EmpiricalQuality column is not
    // read, only the counts it would follow from. A repeated key overwrites the earlier row.
    void recalRow(int t, const std::vector<std::string>& f) {
        if (t == 2) {
            const int event = eventField(f[1]);
            double estimated = 0;
            if (!parseReal(f[3], estimated)) file_.fail("invalid EstimatedQReported \"" + f[3] + "\"");
            const QualCalCount c = counts(f[4], f[5]);
            QualCalGroupRows& g = group(f[0]);
            // Tells a row that was present with zero counts from one that was absent.
            g.hasGroupRow[event] = true;
            g.estimated[event] = estimated;
            g.groupCount[event] = c;
        } else if (t == 3) {
            const int qual = intField(f[1], "QualityScore", 0, qcal::kMaxQual);
            const int event = eventField(f[2]);
            const QualCalCount c = counts(f[4], f[5]);
            group(f[0]).quality[{qual, event}] = c;
        } else {
            const int qual = intField(f[1], "QualityScore", 0, qcal::kMaxQual);
            const int event = eventField(f[4]);
            const QualCalCount c = counts(f[6], f[7]);
            const std::string& value = f[2];
            if (f[3] == "Context") {
                const int k =
                    event == qcal::kEventBase ? out_.args.mismatchesContextSize : out_.args.indelsContextSize;
                // The length is tested first because qualCalContextKey reads k letters without a
                // check of its own.
                const int key = static_cast<int>(value.size()) == k ? qualCalContextKey(value.data(), k) : -1;
                if (key < 0)
                    file_.fail("invalid Context value \"" + value + "\" (" + std::to_string(k) +
                               " letters of ACGT expected)");
                group(f[0]).contextRows[{qual, event, key}] = c;
            } else if (f[3] == "Cycle") {
                long long cycle = 0;
                // Cycles are signed and there is no cycle 0; the limits keep the value within an
                // int.
                if (!parseLong(value, cycle) || cycle == 0 || cycle < -1000000000LL || cycle > 1000000000LL)
                    file_.fail("invalid Cycle value \"" + value + "\"");
                group(f[0]).cycleRows[{qual, event, static_cast<int>(cycle)}] = c;
            } else {
                file_.fail("unknown CovariateName \"" + f[3] + "\"");
            }
        }
    }

    TableFile file_;
    QualCalTable& out_;
};

} // namespace

QualCalTable readQualCalTable(const std::string& path) {
    QualCalTable table;
    TableReader(path, table).read();
    return table;
}

// Reads the letters as a base-4 number, first letter most significant: ACG gives 0, then 1, then 1
// x 4 + 2 = 6. Lower case counts as upper case. Any other character gives -1, and k must be small
// enough for 4^k to fit an int.
int qualCalContextKey(const char* letters, int k) {
    int key = 0;
    for (int i = 0; i < k; ++i) {
        const int32_t b = qcal::kBaseIndex[static_cast<uint8_t>(letters[i])];
        if (b > 3 || letters[i] == '*') return -1;
        key = key * 4 + b;
    }
    return key;
}

} // namespace quiravel
