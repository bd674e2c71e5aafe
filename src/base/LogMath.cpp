#include "base/LogMath.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace quiravel {

namespace log10_detail {

double addTable[kAddTableSize];
float addTableF[kAddTableSize];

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
    });
}

} // namespace log10_detail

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
