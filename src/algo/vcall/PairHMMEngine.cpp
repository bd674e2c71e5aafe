/*
 * Supplies the storage, per-read values and final summation that the pair-HMM engines share, plus
 * the two scalar engines. For each haplotype, plan() splits the columns into a forward part and a
 * backward part and works out which are still good from the previous haplotype; the sweeps fill
 * the rest, and assemble() joins the two at the split. All values carry a factor W, so that small
 * probabilities stay within the range of float. Storage is one aligned buffer, cut up again by
 * every resize(), so read positions must be set after it. A second, diagonal layout keeps separate
 * rows, bands and lane arrays and reaches the same summation through finishDiagonal().
 */
#include "algo/vcall/PairHMMEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "algo/vcall/detail/PairHMMKernel.h"
#include "base/Exception.h"
#include "base/LogMath.h"

namespace quiravel {

namespace {

// log10(2^120), the scale every value carries; the float engines take it
// rounded to float like the rest of their arithmetic.
const double kLog10Scale = 120.0 * std::log10(2.0);

// Rounds through T, so a float engine subtracts the constant at its own precision.
template <typename T>
double log10Scale() {
    return static_cast<double>(static_cast<T>(kLog10Scale));
}

template <typename T>
const T* errorTable();
template <>
const float* errorTable<float>() {
    return qualToErrorProbF;
}
template <>
const double* errorTable<double>() {
    return qualToErrorProb;
}
template <typename T>
const T* matchTable();
template <>
const float* matchTable<float>() {
    return matchToMatchProbF;
}
template <>
const double* matchTable<double>() {
    return matchToMatchProb;
}

// Room after each array, so a vector load at the last cell stays inside.
constexpr size_t kPad = 8;

} // namespace

void throwMissingInstructions(const char* message) {
    // The message goes through "%s", so a percent sign in it is not taken as a format.
    throw RuntimeError(err_msg("%s", message));
}

// The flag fixes the memory order for the engine's life: true stores all read positions of one
// haplotype column together, false stores all haplotype columns of one read position together.
template <typename T>
PairHMMEngineBase<T>::PairHMMEngineBase(bool haplotypeMajor) : hr_(haplotypeMajor) {}

template <typename T>
PairHMMEngineBase<T>::~PairHMMEngineBase() = default;

// Cuts the buffer into four matrices, eight per-position arrays and two per-haplotype arrays. The
// pointers are set anew on every call, even without growth, because the offsets depend on the
// batch's lengths; older cell contents then mean nothing.
template <typename T>
void PairHMMEngineBase<T>::resize(int maxReadLen, int maxHapLen, size_t scratchSize) {
    PairHMM::Engine::resize(maxReadLen, maxHapLen, scratchSize);
    const size_t mr = static_cast<size_t>(std::max(maxReadLen, 0));
    const size_t mh = static_cast<size_t>(std::max(maxHapLen, 0));
    if (diagonal_) {
        resizeDiagonal(mr, mh);
        return;
    }
    const size_t cells = (mr + 1) * (mh + 1);
    const size_t posLen = mr + 2 + kPad;
    const size_t hapLen = mh + 2 + kPad;
    // Must count at least what is handed out below; the final 32 bytes pay for the shift to an
    // aligned start.
    auto bytesFor = [](size_t r, size_t h) {
        return (4 * (r + 1) * (h + 1) + 8 * (r + 2 + kPad) + 3 * (h + 2 + kPad) + std::max(r, h) + 2 + kPad) *
                   sizeof(T) +
               32;
    };
    // A buffer that has to grow is sized for the next round lengths (and
    // half again its old size at least), so batches of varying sizes settle
    // on one allocation.
    if (buf_.size() < bytesFor(mr, mh))
        buf_.resize(std::max(bytesFor((mr + 32) & ~size_t(31), (mh + 128) & ~size_t(127)),
                             buf_.size() + buf_.size() / 2));
    uintptr_t addr = reinterpret_cast<uintptr_t>(buf_.data());
    // Moves the start up to the next multiple of 32: an address ending 8 past one moves by 24, and
    // an aligned one by (32 - 0) & 31 = 0.
    T* p = reinterpret_cast<T*>(buf_.data() + ((32 - (addr & 31)) & 31));
    PairHMMState<T>& s = st_;
    T** arrays[] = {&s.mm, &s.gm, &s.mx, &s.xx, &s.my, &s.yy, &s.em, &s.ex};
    s.fm = p;
    s.fy = p + cells;
    s.bm = p + 2 * cells;
    s.by = p + 3 * cells;
    p += 4 * cells;
    for (T** a : arrays) {
        *a = p;
        p += posLen;
    }
    s.fxv = p;
    s.bxv = p + hapLen;
    // The distance between neighbouring rows of a matrix. fIdx and bIdx rely on it, and on the
    // extra cell for index 0.
    s.stride = hr_ ? mr + 1 : mh + 1;
    // The starting weight: 2^120 spread evenly over the longest haplotype of the batch. It does
    // not depend on the current haplotype's length, so stored columns stay usable when the next
    // haplotype is longer or shorter; assemble() corrects for the real length. 2^120 still fits a
    // float, whose range ends near 2^128.
    s.W = static_cast<T>(static_cast<T>(std::ldexp(1.0, 120)) / static_cast<T>(maxHapLen));

    // Boundary cells, valid for every read and haplotype of the batch.
    const T W = s.W;
    // Before the first read base, every haplotype position holds W in the deletion state and 0 in
    // match, so an alignment may begin anywhere on the haplotype at equal cost. In this order the
    // backward start column depends on the read's length, so EngineHR::setReadPosition fills it
    // per read.
    if (hr_) {
        for (size_t h = 0; h <= mh; ++h) {
            s.fm[h * s.stride] = 0;
            s.fy[h * s.stride] = W;
        }
        for (size_t r = 1; r <= mr; ++r) s.fm[r] = s.fy[r] = 0;
        for (size_t r = 0; r <= mr; ++r) s.by[r] = 0; // after-end row: no deletion past the end
    } else {
        for (size_t h = 0; h <= mh; ++h) {
            s.fm[h] = 0;
            s.fy[h] = W;
            s.bm[h] = W; // backward row 0 is the read's end for every read
            s.by[h] = 0;
        }
        for (size_t r = 1; r <= mr; ++r) {
            s.fm[r * s.stride] = s.fy[r * s.stride] = 0;
            s.by[r * s.stride] = 0;
        }
    }
}

// The diagonal layout's counterpart of the matrix code in resize(). Rows and lanes get kDiagPad
// extra entries, so that a band reaching past the haplotype or the read stays inside its arrays.
template <typename T>
void PairHMMEngineBase<T>::resizeDiagonal(size_t mr, size_t mh) {
    constexpr size_t pad = kDiagPad;
    // Per read position: the eight values as setReadPosition stores them.
    const size_t posLen = mr + 2 + kPad;
    // Per-read lane arrays, padded on both sides of the read.
    const size_t laneLen = mr + 2 * pad + 2 + kPad;
    // Row arrays: every row a band may reach.
    const size_t rows = mh + pad + 2;
    const size_t rowLen = mr + pad + 2;
    // Band buffers: steps 0 .. L + NW - 1, kDiagPad lanes each.
    const size_t bandLen = (mr + pad + 1) * pad + kPad;
    // Mirrors the cuts below: five row matrices, three bands, eight position arrays, eighteen lane
    // arrays, three end arrays, then the int and byte markers. A new array must be added here too,
    // or the cuts run past the buffer.
    auto bytesFor = [&](size_t r, size_t h) {
        const size_t nrows = h + pad + 2;
        return (5 * nrows * (r + pad + 2) + 3 * ((r + pad + 1) * pad + kPad) + 8 * (r + 2 + kPad) +
                18 * (r + 2 * pad + 2 + kPad) + 3 * (nrows + kPad)) *
                   sizeof(T) +
               2 * nrows * (1 + sizeof(int)) + 64;
    };
    if (buf_.size() < bytesFor(mr, mh))
        buf_.resize(std::max(bytesFor((mr + 32) & ~size_t(31), (mh + 128) & ~size_t(127)),
                             buf_.size() + buf_.size() / 2));
    uintptr_t addr = reinterpret_cast<uintptr_t>(buf_.data());
    T* p = reinterpret_cast<T*>(buf_.data() + ((32 - (addr & 31)) & 31));
    PairHMMDiagState<T>& g = dg_;
    g.rowLen = rowLen;
    for (T** m : {&g.fRM, &g.fRX, &g.fRY, &g.bRM, &g.bRY}) {
        *m = p;
        p += rows * rowLen;
    }
    for (T** m : {&g.bandM, &g.bandX, &g.bandY}) {
        *m = p;
        p += bandLen;
    }
    PairHMMState<T>& s = st_;
    // Clears the matrix pointers too; in this layout only the eight position arrays and W of this
    // state are set.
    s = PairHMMState<T>();
    for (T** a : {&s.mm, &s.gm, &s.mx, &s.xx, &s.my, &s.yy, &s.em, &s.ex}) {
        *a = p;
        p += posLen;
    }
    for (T** a : {&g.fmm, &g.fgm, &g.fmx, &g.fxx, &g.fmy, &g.fyy, &g.fem, &g.fex, &g.fcode, &g.bmm, &g.bgm,
                  &g.bmx, &g.bxx, &g.bem, &g.bex, &g.bmy, &g.byy, &g.bcode}) {
        *a = p;
        p += laneLen;
    }
    for (T** a : {&g.fmEnd, &g.fxEnd, &g.byStart}) {
        *a = p;
        p += rows + kPad;
    }
    // The markers follow in order of falling alignment, T, then int, then bytes, so each array
    // starts suitably aligned without padding.
    g.fZero = reinterpret_cast<int*>(p);
    g.bZero = g.fZero + rows;
    g.fValid = reinterpret_cast<unsigned char*>(g.bZero + rows);
    g.bValid = g.fValid + rows;
    s.W = g.W = static_cast<T>(static_cast<T>(std::ldexp(1.0, 120)) / static_cast<T>(this->maxHapLen_));

    // Forward row 0, the same for every read of the batch: paths start in
    // the deletion state before the first read base. No other stored row
    // survives a new layout.
    T* m0 = g.row(g.fRM, 0);
    T* x0 = g.row(g.fRX, 0);
    T* y0 = g.row(g.fRY, 0);
    for (size_t v = 0; v < rowLen; ++v) {
        m0[v] = x0[v] = 0;
        // Only lane 0, before the first read base, carries weight. This is why fZero[0] is 1: from
        // lane 1 on the row is all zero.
        y0[v] = v == 0 ? g.W : 0;
    }
    // One fill clears both validity arrays, because bValid starts right after the rows entries of
    // fValid.
    std::fill(g.fValid, g.fValid + 2 * rows, static_cast<unsigned char>(0));
    g.fValid[0] = 1;
    g.fZero[0] = 1;
    g.fTop = 0;
    // No backward row exists yet; afterEndDiagonal raises this to 0 when it builds the first one.
    g.bTop = -1;
    g.fxEnd[0] = 0;
}

// Spreads the position values into lanes. Forward lanes run against the read and backward lanes
// along it: for L = 100, position 1 goes to forward lane kDiagPad + 99 and backward lane kDiagPad,
// and position 100 the other way round.
template <typename T>
void PairHMMEngineBase<T>::prepareDiagonalRead(int L, const char* R) {
    constexpr int pad = kDiagPad;
    PairHMMDiagState<T>& g = dg_;
    const PairHMMState<T>& s = st_;
    // Must equal the lane length used in resizeDiagonal, so the fills below cover each lane array
    // without touching its neighbour.
    const size_t laneLen = static_cast<size_t>(this->maxReadLen_) + 2 * pad + 2 + kPad;
    // Outside the read every value is 0 and the base codes match nothing,
    // so lanes beyond either end compute zeros.
    for (T* a : {g.fmm, g.fgm, g.fmx, g.fxx, g.fmy, g.fyy, g.fem, g.fex, g.bmm, g.bgm, g.bmx, g.bxx, g.bem,
                 g.bex, g.bmy, g.byy})
        std::fill(a, a + laneLen, static_cast<T>(0));
    std::fill(g.fcode, g.fcode + laneLen, static_cast<T>(-2));
    std::fill(g.bcode, g.bcode + laneLen, static_cast<T>(-2));
    for (int v = 1; v <= L; ++v) {
        const int m = L + pad - v;
        // Read as unsigned, so a base code lies in 0..255 and cannot equal the -2 that marks lanes
        // outside the read.
        const unsigned char b = static_cast<unsigned char>(R[v - 1]);
        g.fmm[m] = s.mm[v];
        g.fgm[m] = s.gm[v];
        g.fmx[m] = s.mx[v];
        g.fxx[m] = s.xx[v];
        g.fmy[m] = s.my[v];
        g.fyy[m] = s.yy[v];
        g.fem[m] = s.em[v];
        // A read 'N' matches every haplotype base.
        g.fex[m] = b == 'N' ? s.em[v] : s.ex[v];
        g.fcode[m] = static_cast<T>(b);
        const int x = pad + v - 1; // backward lanes: r = v - 1 uses position v
        g.bmm[x] = s.mm[v];
        g.bgm[x] = s.gm[v];
        g.bmx[x] = s.mx[v];
        g.bxx[x] = s.xx[v];
        g.bem[x] = s.em[v];
        g.bex[x] = g.fex[m];
        g.bcode[x] = static_cast<T>(b);
        // Deletion values sit one lane further on than the rest. A deletion consumes no read base,
        // so from read position r it uses the values of r, while match and insertion use those of
        // r + 1.
        g.bmy[pad + v] = s.my[v];
        g.byy[pad + v] = s.yy[v];
    }
}

// Builds backward row 0, where the haplotype is used up and the remaining read bases can only be
// insertions. Cell j stands for j bases left. With L = 3, m[1] = mx[3] * W and m[2] = mx[2] *
// xx[3] * W: the first base opens the insertion and the later ones continue it.
template <typename T>
void PairHMMEngineBase<T>::afterEndDiagonal(int L) {
    PairHMMDiagState<T>& g = dg_;
    const PairHMMState<T>& s = st_;
    T* m = g.row(g.bRM, 0);
    T* y = g.row(g.bRY, 0);
    T run = g.W;
    m[0] = g.W;
    y[0] = 0;
    for (int j = 1; j <= L; ++j) {
        const int r = L - j;
        m[j] = s.mx[r + 1] * run;
        y[j] = 0;
        run = s.xx[r + 1] * run;
    }
    // Beyond the read's start only lanes past their row's end look.
    for (int j = L + 1; j <= L + kDiagPad; ++j) m[j] = y[j] = 0;
    int zero = L + 1;
    while (zero > 0 && m[zero - 1] == 0) --zero;
    // The first index from which the whole row is zero. It falls below L + 1 when the products
    // underflow near the read's start.
    g.bZero[0] = zero;
    g.bValid[0] = 1;
    if (g.bTop < 0) g.bTop = 0;
}

// Turns one position's Phred values into probabilities at index pos + 1, as index 0 stands for the
// state before the read. Masking with 127 keeps each lookup in the Phred range 0..127.
template <typename T>
void PairHMMEngineBase<T>::setReadPosition(int readLen, int pos, uint8_t baseQual, uint8_t insGOP,
                                           uint8_t delGOP, uint8_t gcp) {
    (void)readLen;
    const T* err = errorTable<T>();
    // The larger penalty goes first, so the match table gives the same value whichever of the two
    // gap kinds has it.
    const int hi = std::max(insGOP, delGOP) & 127, lo = std::min(insGOP, delGOP) & 127;
    const int r = pos + 1;
    PairHMMState<T>& s = st_;
    s.mm[r] = matchTable<T>()[matchToMatchIndex(hi, lo)];
    s.gm[r] = static_cast<T>(1) - err[gcp & 127];
    s.mx[r] = err[insGOP & 127];
    s.xx[r] = err[gcp & 127];
    s.my[r] = err[delGOP & 127];
    s.yy[r] = err[gcp & 127];
    s.em[r] = static_cast<T>(1) - err[baseQual & 127];
    // A miscalled base is equally likely to be any of the three others. Quality 20 means an error
    // of 0.01, so a match gets 0.99 and each mismatch about 0.0033.
    s.ex[r] = err[baseQual & 127] / static_cast<T>(3);
    // Columns stored for the old read are useless for a new one; without a previous haplotype,
    // plan() reuses nothing.
    if (pos == 0) prevHap_ = nullptr;
}

template <typename T>
size_t PairHMMEngineBase<T>::fIdx(int h, int r) const {
    return hr_ ? static_cast<size_t>(h) * st_.stride + r : static_cast<size_t>(r) * st_.stride + h;
}

// k counts haplotype bases from the end, so columns of a shared suffix keep their index when the
// haplotype length changes. With read positions as rows, those are counted from the read's end as
// well, which puts row 0 at the end for any read length.
template <typename T>
size_t PairHMMEngineBase<T>::bIdx(int k, int r, int readLen) const {
    return hr_ ? static_cast<size_t>(k) * st_.stride + r : static_cast<size_t>(readLen - r) * st_.stride + k;
}

// Chooses the split and records in probe_ which columns the sweeps must fill. p and q are the
// shared prefix and suffix, capped at the columns the last call left filled, because matching
// bases beyond those have no stored values.
template <typename T>
int PairHMMEngineBase<T>::plan(int H, const char* A) {
    int p = 0, q = 0;
    if (prevHap_) {
        const int pcap = std::min(H, fwdLen_);
        while (p < pcap && A[p] == prevHap_[p]) ++p;
        const int qcap = std::min(H, bwdLen_);
        while (q < qcap && A[H - 1 - q] == prevHap_[prevHapLen_ - 1 - q]) ++q;
    }
    int s, bwd;
    // The unshared middle is halved, the odd column going forward. With H = 10, p = 4 and q = 2, s
    // is 4 + 5 / 2 = 6: forward fills columns 5 to 6 and backward fills distances 3 to 4.
    if (p + q < H) {
        s = p + (H - p - q + 1) / 2;
        bwd = H - s;
    } else {
        // Prefix and suffix together cover the haplotype, so both ranges come out empty. Keeping
        // bwd at q, which may exceed H - s, leaves all matching backward columns usable by the
        // next haplotype.
        s = p;
        bwd = q;
    }
    prevHap_ = A;
    prevHapLen_ = H;
    fwdLen_ = s;
    bwdLen_ = bwd;
    PairHMMProbe& pr = probe_;
    pr.p = p;
    pr.q = q;
    pr.split = s;
    pr.bwdLen = bwd;
    pr.fwdFrom = p + 1;
    pr.fwdTo = s;
    pr.bwdFrom = q + 1;
    pr.bwdTo = H - s;
    // True when no backward column is reused, which includes the first haplotype after a new read.
    pr.afterEnd = q == 0;
    return s;
}

// The sum of step 6 at the split, from whatever storage the engine keeps:
// cells supplies fm(h, L), fx(h, L), the forward column at the split
// (fm, fy at read position r), the backward row at distance k (bm, by at
// read position r) and by(k, 0).
template <typename T>
template <typename Cells>
double PairHMMEngineBase<T>::assemble(int L, int H, int s, bool debug, const Cells& c) const {
    const int k = H - s;
    double sum = 0;
    // First part: alignments that finish the read within the forward columns, ending in a match at
    // h or an insertion at h - 1.
    for (int h = 1; h <= s; ++h) {
        const T end = c.fmEnd(h) + c.fxEnd(h - 1);
        sum += static_cast<double>(end);
    }
    double mid = 0;
    for (int r = 1; r < L; ++r) {
        // Second part: alignments that cross the split inside the read, in match or deletion. The
        // factors are widened first, since each can be near 2^120 and their product would overflow
        // a float.
        mid += static_cast<double>(c.fm(s, r)) * static_cast<double>(c.bm(k, r)) +
               static_cast<double>(c.fy(s, r)) * static_cast<double>(c.by(k, r));
    }
    // Both halves carry the factor W, so their product has it twice; one division brings this part
    // to the scale of the others.
    sum += mid / static_cast<double>(st_.W);
    // Third part: alignments that start at or after the split. For H = 10 and s = 6 it adds
    // distances 4 down to 1.
    for (int h = s; h < H; ++h) sum += static_cast<double>(c.byStart(H - h));
    if (debug) {
        for (int h = 1; h <= s; ++h) {
            fprintf(stderr, "fx[%d,%d] = %f\n", L, h - 1, static_cast<double>(c.fxEnd(h - 1)));
            fprintf(stderr, "fm[%d,%d] = %f\n", L, h, static_cast<double>(c.fmEnd(h)));
        }
        for (int r = L - 1; r >= 1; --r) {
            fprintf(stderr, "fm[%d,%d] = %f\tbm[%d,%d] = %f\n", r, s, static_cast<double>(c.fm(s, r)), L - r,
                    k, static_cast<double>(c.bm(k, r)));
            fprintf(stderr, "fy[%d,%d] = %f\tby[%d,%d] = %f\n", r, s, static_cast<double>(c.fy(s, r)), L - r,
                    k, static_cast<double>(c.by(k, r)));
        }
        for (int d = 1; d <= k; ++d)
            fprintf(stderr, "by[%d,%d] = %f\n", L, d, static_cast<double>(c.byStart(d)));
        fprintf(stderr, "sum = %f\n", sum);
    }
    // Multiplying by maxHapLen_ / H replaces the batch-wide start weight by one spread over this
    // haplotype: with 400 and 300, 2^120 / 400 becomes 2^120 / 300. Subtracting the scale then
    // removes 2^120. A sum of 0 gives minus infinity.
    return std::log10(static_cast<double>(this->maxHapLen_) * (sum / H)) - log10Scale<T>();
}

template <typename T>
double PairHMMEngineBase<T>::finish(int L, int H, int s, bool debug) {
    struct Cells {
        const PairHMMEngineBase& e;
        int L;
        T fmEnd(int h) const { return e.st_.fm[e.fIdx(h, L)]; }
        // Insertion values are kept for the read's last position only, so the haplotype column
        // alone is the index.
        T fxEnd(int h) const { return e.st_.fxv[h]; }
        T fm(int h, int r) const { return e.st_.fm[e.fIdx(h, r)]; }
        T fy(int h, int r) const { return e.st_.fy[e.fIdx(h, r)]; }
        T bm(int k, int r) const { return e.st_.bm[e.bIdx(k, r, L)]; }
        T by(int k, int r) const { return e.st_.by[e.bIdx(k, r, L)]; }
        T byStart(int k) const { return e.st_.by[e.bIdx(k, 0, L)]; }
    };
    return assemble(L, H, s, debug, Cells{*this, L});
}

template <typename T>
double PairHMMEngineBase<T>::finishDiagonal(int L, int H, int s, bool debug) {
    struct Cells {
        const PairHMMDiagState<T>& g;
        int L;
        T fmEnd(int h) const { return g.fmEnd[h]; }
        T fxEnd(int h) const { return g.fxEnd[h]; }
        T fm(int h, int r) const { return g.row(g.fRM, h)[r]; }
        T fy(int h, int r) const { return g.row(g.fRY, h)[r]; }
        // Backward rows are stored by distance from the read's end, as afterEndDiagonal writes
        // them, hence L - r.
        T bm(int k, int r) const { return g.row(g.bRM, k)[L - r]; }
        T by(int k, int r) const { return g.row(g.bRY, k)[L - r]; }
        T byStart(int k) const { return g.byStart[k]; }
    };
    return assemble(L, H, s, debug, Cells{dg_, L});
}

template <typename T>
EngineHR<T>::EngineHR() : PairHMMEngineBase<T>(true) {}

template <typename T>
EngineHR<T>::~EngineHR() = default;

template <typename T>
void EngineHR<T>::setReadPosition(int readLen, int pos, uint8_t baseQual, uint8_t insGOP, uint8_t delGOP,
                                  uint8_t gcp) {
    PairHMMEngineBase<T>::setReadPosition(readLen, pos, baseQual, insGOP, delGOP, gcp);
    // The start column needs writing once per read. The diagonal layout never assigns the backward
    // matrix pointers, so its engines must return here.
    if (pos != 0 || this->diagonal()) return;
    // The backward start column of the new read: every path may end at the
    // read's last base, in match or insertion.
    PairHMMState<T>& s = this->st_;
    // Covers every distance up to the batch maximum, since longer haplotypes may follow for the
    // same read. This relies on resize() having set the stride and maxHapLen_.
    for (int k = 0; k <= this->maxHapLen_; ++k) {
        s.bm[static_cast<size_t>(k) * s.stride + readLen] = s.W;
        s.by[static_cast<size_t>(k) * s.stride + readLen] = 0;
    }
}

// plan() has to come first, because it fills the probe_ ranges that the sweep works from; finish()
// then reads the columns on both sides of the split.
template <typename T>
double EngineHR<T>::compute(int L, const char* R, int H, const char* A, bool debug) {
    const int s = this->plan(H, A);
    sweeps<T, true>(this->st_, L, R, H, A, this->probe_);
    return this->finish(L, H, s, debug);
}

template <typename T>
const char* EngineHR<T>::name() const {
    return sizeof(T) == sizeof(float) ? "fhr" : "dhr";
}

template <typename T>
EngineRH<T>::EngineRH() : PairHMMEngineBase<T>(false) {}

template <typename T>
EngineRH<T>::~EngineRH() = default;

// Needs no per-read preparation of its own: backward row 0 is the read's end for any length, and
// resize() has already filled it.
template <typename T>
double EngineRH<T>::compute(int L, const char* R, int H, const char* A, bool debug) {
    const int s = this->plan(H, A);
    sweeps<T, false>(this->st_, L, R, H, A, this->probe_);
    return this->finish(L, H, s, debug);
}

template <typename T>
const char* EngineRH<T>::name() const {
    return sizeof(T) == sizeof(float) ? "frh" : "drh";
}

// The member definitions live in this source file, so these instantiations let other files link
// against both precisions.
template class PairHMMEngineBase<float>;
template class PairHMMEngineBase<double>;
template class EngineHR<float>;
template class EngineHR<double>;
template class EngineRH<float>;
template class EngineRH<double>;

} // namespace quiravel
