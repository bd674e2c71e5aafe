// The pair-HMM engines: two loop orders, each plain and with SSE4.1 and AVX
// kernels, in single and double precision.
//
// The likelihood of a read given a haplotype is assembled from a forward pass
// over a prefix of the haplotype and a backward pass over the rest, met at a
// split position. Forward values of the longest prefix and backward values of
// the longest suffix shared with the previous haplotype of the same read are
// reused, so haplotypes fed in sorted order cost little more than their
// differing middle. Every value carries the scale 2^120 and every path starts
// with weight 2^120 / maxHapLen (the same for the whole batch, so cached
// values stay valid across haplotype lengths); the result is corrected by
// maxHapLen / hapLen, a uniform start prior of 1 / hapLen. 'N' on either side
// is a match.
//
// EngineHR<T> keeps haplotype positions as matrix rows (its inner loop runs
// along the read), EngineRH<T> read positions (inner loop along the
// haplotype). The vector engines inherit the per-position values, the
// haplotype cache and the assembly, and replace the sweeps: they compute a
// band of consecutive haplotype rows one anti-diagonal at a time, one row per
// lane, so the serial chains of the band's rows advance side by side, each in
// its own lane and in its own order, instead of one row after another
// (detail/PairHMMDiagonal.h). Every cell is formed with the plain engines'
// operations in the same order, so they agree with the plain engine of their
// loop order and precision (to the last bit without flush-to-zero). Both loop
// orders' vector engines share that kernel. Constructing an engine leaves the
// thread's floating-point control word alone: PairHMM::calc sets
// flush-to-zero for its own duration.
//
// The vector kernels live in files compiled with their own instruction-set
// flags. The plain templates are instantiated once, in the plain file, and
// declared `extern` here, so no copy compiled with AVX instructions can be the
// one the linker keeps for code that runs on any processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "algo/vcall/PairHMM.h"

namespace quiravel {

// Raw view of an engine's arrays, as the kernels read and write them.
// Per-position values are indexed by read position r = 1..L. Matrices:
// forward fm, fy at (h, r) and backward bm, by at distance k = H - h from the
// haplotype's end and read position r, placed by the loop order (see
// EngineHR / EngineRH).
template <typename T>
struct PairHMMState {
    T *mm = nullptr, *gm = nullptr, *mx = nullptr, *xx = nullptr;
    T *my = nullptr, *yy = nullptr, *em = nullptr, *ex = nullptr;
    T *fm = nullptr, *fy = nullptr, *bm = nullptr, *by = nullptr;
    T* fxv = nullptr;  // fx(h, L) by h (rewritten row of fx in the read-major order)
    T* bxv = nullptr;  // read-major: the rewritten row of bx, by distance from the end
    size_t stride = 0; // elements per matrix row
    T W = 0;           // start weight 2^120 / maxHapLen
};

// The vector engines' storage. A band of NW rows u0.., one row per lane,
// writes its values by step into small band buffers: lane i of step t is cell
// (u0 + i, t - i), element NW * t + i, so each step stores one contiguous
// vector per matrix and the whole band stays in the nearest cache. Only the
// rows later work reads leave a band, as row-major rows (element v of row u at
// rowLen * u + v): the band's last row, the row above the next band and a
// restart point for the next haplotype, and the split row the assembly reads;
// plus every row's values at the read's end (fmEnd, fxEnd, byStart). A
// flag per row says whether a stored row holds the current haplotype's
// values; a haplotype that shares a prefix (suffix) restarts from the
// nearest stored row at or before it, recomputing the few rows after it with
// the same operations, so the values are the same as with every row kept.
// (u: haplotype row h forward, distance k = H - h backward; v: read position
// r forward, distance j = L - r from the read's end backward.) Per-read
// arrays hold the per-position values laid out for the lanes: forward ones
// reversed (lane i of step t is read position t - i), backward ones indexed
// by r = L - j; both padded with zeros around the read.
constexpr int kDiagPad = 24;

template <typename T>
struct PairHMMDiagState {
    // Stored rows: forward fm, fx, fy and backward bm, by, columns 0 ..
    // L + kDiagPad; and the band buffers, kDiagPad lanes wide.
    T *fRM = nullptr, *fRX = nullptr, *fRY = nullptr, *bRM = nullptr, *bRY = nullptr;
    T *bandM = nullptr, *bandX = nullptr, *bandY = nullptr;
    size_t rowLen = 0;
    // Per stored row: holds the current haplotype's values; and the highest
    // flagged row.
    unsigned char *fValid = nullptr, *bValid = nullptr;
    // Per stored row: the column from which it is zero at every later one.
    int *fZero = nullptr, *bZero = nullptr;
    int fTop = 0, bTop = -1;
    // Forward, reversed: element L + kDiagPad - v holds position v's value.
    T *fmm = nullptr, *fgm = nullptr, *fmx = nullptr, *fxx = nullptr, *fmy = nullptr, *fyy = nullptr;
    T *fem = nullptr, *fex = nullptr, *fcode = nullptr;
    // Backward, element kDiagPad + r: the values of position r + 1 (b1*) or
    // of position r (b0*); bcode the read base r (0-based).
    T *bmm = nullptr, *bgm = nullptr, *bmx = nullptr, *bxx = nullptr, *bem = nullptr, *bex = nullptr;
    T *bmy = nullptr, *byy = nullptr, *bcode = nullptr;
    // fm(h, L), fx(h, L) and by(k, 0) by row, for the assembly.
    T *fmEnd = nullptr, *fxEnd = nullptr, *byStart = nullptr;
    T W = 0;

    T* row(T* m, int u) const { return m + rowLen * static_cast<size_t>(u); }
};

// What the last compute() did, for tests: the reusable prefix p and suffix q,
// the split, the backward length kept, the forward positions and backward
// distances computed (from > to when none) and whether the after-end row was.
struct PairHMMProbe {
    int p = 0, q = 0, split = 0, bwdLen = 0;
    int fwdFrom = 1, fwdTo = 0, bwdFrom = 1, bwdTo = 0;
    bool afterEnd = false;
};

// What both loop orders share: per-position values, the haplotype cache and
// the assembly of the result.
template <typename T>
class PairHMMEngineBase : public PairHMM::Engine {
public:
    void resize(int maxReadLen, int maxHapLen, size_t scratchSize) override;
    void setReadPosition(int readLen, int pos, uint8_t baseQual, uint8_t insGOP, uint8_t delGOP,
                         uint8_t gcp) override;
    const PairHMMProbe& probe() const { return probe_; }

protected:
    explicit PairHMMEngineBase(bool haplotypeMajor);
    ~PairHMMEngineBase() override;

    // Chooses the split, updates the cache and the probe; returns the split.
    int plan(int hapLen, const char* hapBases);
    // Assembles the sum at the split, prints the debug lines and returns
    // the log10 result.
    double finish(int readLen, int hapLen, int split, bool debug);
    // Element index of forward (h, r) and backward (k, r) cells.
    size_t fIdx(int h, int r) const;
    size_t bIdx(int k, int r, int readLen) const;

    // The vector engines: switch to the anti-diagonal storage (before the
    // first resize); lay out the current read's values for the lanes (at
    // the first compute of each read); compute the after-end backward row;
    // and assemble the result from the anti-diagonal storage.
    void useDiagonalLayout() { diagonal_ = true; }
    bool diagonal() const { return diagonal_; }
    void prepareDiagonalRead(int readLen, const char* readBases);
    void afterEndDiagonal(int readLen);
    double finishDiagonal(int readLen, int hapLen, int split, bool debug);

    PairHMMState<T> st_;
    PairHMMDiagState<T> dg_;
    PairHMMProbe probe_;
    int fwdLen_ = 0;
    int bwdLen_ = 0;
    int prevHapLen_ = 0;
    const char* prevHap_ = nullptr;

private:
    template <typename Cells>
    double assemble(int readLen, int hapLen, int split, bool debug, const Cells& cells) const;
    void resizeDiagonal(size_t maxReadLen, size_t maxHapLen);

    const bool hr_;
    bool diagonal_ = false;
    std::vector<unsigned char> buf_;
};

// Haplotype-major: fm, fy with row h = 0..maxHapLen, column r; bm, by with
// row k = H - h, column r; fx kept as fx(h, L) only.
template <typename T>
class EngineHR : public PairHMMEngineBase<T> {
public:
    EngineHR();
    ~EngineHR() override;
    void setReadPosition(int readLen, int pos, uint8_t baseQual, uint8_t insGOP, uint8_t delGOP,
                         uint8_t gcp) override;
    double compute(int readLen, const char* readBases, int hapLen, const char* hapBases, bool debug) override;
    const char* name() const override;
};

// Read-major: fm, fy with row r, column h; bm, by with row j = L - r, column
// k = H - h; fx and bx each one row rewritten in place.
template <typename T>
class EngineRH : public PairHMMEngineBase<T> {
public:
    EngineRH();
    ~EngineRH() override;
    double compute(int readLen, const char* readBases, int hapLen, const char* hapBases, bool debug) override;
    const char* name() const override;
};

// Vector engines; their constructors throw RuntimeError when the processor
// lacks the instructions.
template <typename T>
class EngineHRSSE : public EngineHR<T> {
public:
    EngineHRSSE();
    double compute(int readLen, const char* readBases, int hapLen, const char* hapBases, bool debug) override;
    const char* name() const override;
};

template <typename T>
class EngineRHSSE : public EngineRH<T> {
public:
    EngineRHSSE();
    double compute(int readLen, const char* readBases, int hapLen, const char* hapBases, bool debug) override;
    const char* name() const override;
};

template <typename T>
class EngineHRAVX : public EngineHR<T> {
public:
    EngineHRAVX();
    double compute(int readLen, const char* readBases, int hapLen, const char* hapBases, bool debug) override;
    const char* name() const override;
};

template <typename T>
class EngineRHAVX : public EngineRH<T> {
public:
    EngineRHAVX();
    double compute(int readLen, const char* readBases, int hapLen, const char* hapBases, bool debug) override;
    const char* name() const override;
};

// Out-of-line helpers of the vector engines' constructors, defined in the
// plain file so that no flagged file instantiates inline library code (the
// exception's strings) that plain code might end up sharing.
[[noreturn]] void throwMissingInstructions(const char* message);

extern template class PairHMMEngineBase<float>;
extern template class PairHMMEngineBase<double>;
extern template class EngineHR<float>;
extern template class EngineHR<double>;
extern template class EngineRH<float>;
extern template class EngineRH<double>;

} // namespace quiravel
