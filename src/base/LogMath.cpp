#include "base/LogMath.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace quiravel {

namespace log10_detail {

double addTable[kAddTableSize];
float addTableF[kAddTableSize];

namespace {
double matchToMatchTab[kMatchToMatchSize];
float matchToMatchTabF[kMatchToMatchSize];
double qualToErrorTab[kQualToErrorSize];
float qualToErrorTabF[kQualToErrorSize];
} // namespace

const double* log10Tab = nullptr;
const double* log10FactTab = nullptr;
int log10TabSize = 0;
const float* log10TabF = nullptr;
const float* log10FactTabF = nullptr;
int log10TabSizeF = 0;

namespace {

constexpr int kStartEntries = 201;

template <typename T>
struct TablePair {
    std::vector<T> log10;
    std::vector<T> fact;
};

// The storage behind the published pointers. Kept for the life of the
// process (never destroyed) so that code running in other static destructors
// can still read the tables.
template <typename T>
TablePair<T>& store() {
    alignas(TablePair<T>) static unsigned char raw[sizeof(TablePair<T>)];
    static TablePair<T>* const p = ::new (static_cast<void*>(raw)) TablePair<T>();
    return *p;
}

// Beyond this Phred distance the smaller error term is dropped from the sum.
constexpr int kMatchToMatchReach = 80;
// The factor that takes a natural logarithm to base 10 in the triangle. It is
// one unit in the last place below the double nearest to log10(e), and the
// entries are defined with exactly this factor so that they can be
// reproduced to the bit.
constexpr double kLnToLog10 = 0.43429448190325176;

// The entry for s = log10 of the summed error probability.
double matchToMatchEntry(double s) {
    const double x = std::pow(10.0, s);
    // No chance of a match once the errors cover 1.
    if (!(x < 1.0)) return 0.0;
    // ln(1 - x) through log1p, which keeps the digits of 1 - x when x is small.
    return std::pow(10.0, kLnToLog10 * std::log1p(-x));
}

void fillMatchToMatch() {
    // log10(10^(-lo/10) + 10^(-hi/10)) = -lo/10 + log10(1 + 10^(-(hi - lo)/10)):
    // the correction depends on the distance alone, and past the reach the
    // entry depends on lo alone. Computing those once keeps the start-up cost
    // to three library calls for about half the entries and none for the rest.
    double near[kMatchToMatchReach + 1];
    for (int d = 0; d <= kMatchToMatchReach; ++d) near[d] = std::log10(1.0 + std::pow(10.0, -d / 10.0));
    double far[kMaxPhred + 1];
    for (int lo = 0; lo <= kMaxPhred; ++lo) far[lo] = matchToMatchEntry(-lo / 10.0);
    for (int hi = 0; hi <= kMaxPhred; ++hi) {
        for (int lo = 0; lo <= hi; ++lo) {
            const int d = hi - lo;
            const double p = d <= kMatchToMatchReach ? matchToMatchEntry(-lo / 10.0 + near[d]) : far[lo];
            matchToMatchTab[matchToMatchIndex(hi, lo)] = p;
            matchToMatchTabF[matchToMatchIndex(hi, lo)] = static_cast<float>(p);
        }
    }
}

void fillQualToError() {
    for (int q = 0; q < kQualToErrorSize; ++q) {
        qualToErrorTab[q] = std::pow(10.0, -q / 10.0);
        qualToErrorTabF[q] = std::pow(10.0f, -q / 10.0f);
    }
}

template <typename T>
void grow(int n, const T*& tab, const T*& fact, int& size) {
    if (n <= size) return;
    TablePair<T>& s = store<T>();
    const int old = static_cast<int>(s.log10.size());
    s.log10.resize(n);
    s.fact.resize(n);
    int i = old;
    if (old == 0) {
        s.log10[0] = -std::numeric_limits<T>::infinity();
        s.fact[0] = 0;
        i = 1;
    }
    for (; i < n; ++i) {
        s.log10[i] = static_cast<T>(std::log10(static_cast<double>(i)));
        s.fact[i] = s.fact[i - 1] + s.log10[i]; // summed in the table's own precision
    }
    tab = s.log10.data();
    fact = s.fact.data();
    size = n;
}

} // namespace

void initTables() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < kAddTableSize; ++i) {
            const double v = std::log10(1.0 + std::pow(10.0, -i / kAddTableStep));
            addTable[i] = v;
            addTableF[i] = static_cast<float>(v);
        }
        growLog10Tables(kStartEntries);
        growLog10TablesF(kStartEntries);
        fillMatchToMatch();
        fillQualToError();
    });
}

} // namespace log10_detail

// Bound to the tables at compile time, so that a reader in another unit's
// static initialiser finds them whatever the order of initialisation (the
// contents are filled by the TablesInit object of that reader's unit).
const double (&matchToMatchProb)[log10_detail::kMatchToMatchSize] = log10_detail::matchToMatchTab;
const float (&matchToMatchProbF)[log10_detail::kMatchToMatchSize] = log10_detail::matchToMatchTabF;
const double (&qualToErrorProb)[log10_detail::kQualToErrorSize] = log10_detail::qualToErrorTab;
const float (&qualToErrorProbF)[log10_detail::kQualToErrorSize] = log10_detail::qualToErrorTabF;

void growLog10Tables(int n) {
    using namespace log10_detail;
    grow<double>(n, log10Tab, log10FactTab, log10TabSize);
}

void growLog10TablesF(int n) {
    using namespace log10_detail;
    grow<float>(n, log10TabF, log10FactTabF, log10TabSizeF);
}

double log10SumLog10(const double* begin, const double* end) {
    if (begin == end) return -std::numeric_limits<double>::infinity();
    const double m = *std::max_element(begin, end);
    // Shifting by an infinite maximum would turn inf - inf into NaN.
    if (std::isinf(m)) return m;
    double sum = 0;
    for (const double* p = begin; p != end; ++p) sum += std::pow(10.0, *p - m);
    return m + std::log10(sum);
}

void normalizeFromLog10(double* begin, double* end, bool keepLog, bool shiftOnly) {
    if (begin == end) return;
    const double m = *std::max_element(begin, end);
    if (shiftOnly) {
        for (double* p = begin; p != end; ++p) *p -= m;
        return;
    }
    double sum = 0;
    for (const double* p = begin; p != end; ++p) sum += std::pow(10.0, *p - m);
    // (x - m) - log10(sum) rather than x - (m + log10(sum)): the shift is
    // exact, and rounding m + log10(sum) at a large |m| would cost digits.
    const double s = std::log10(sum);
    for (double* p = begin; p != end; ++p) *p = keepLog ? (*p - m) - s : std::pow(10.0, (*p - m) - s);
}

} // namespace quiravel
