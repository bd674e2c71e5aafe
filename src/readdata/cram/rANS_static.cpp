// rANS order-0 and order-1 coding with four interleaved states.
#include "readdata/cram/rANS_static.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace quiravel {

namespace {

constexpr uint32_t kTotShift = 12;
constexpr uint32_t kTotFreq = 1u << kTotShift;
constexpr uint32_t kLow = 1u << 23; // lower bound of a normalised state

struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    bool bad = false;
    uint8_t byte() {
        if (p >= end) {
            bad = true;
            return 0;
        }
        return *p++;
    }
    uint32_t le32() {
        uint32_t v = byte();
        v |= static_cast<uint32_t>(byte()) << 8;
        v |= static_cast<uint32_t>(byte()) << 16;
        v |= static_cast<uint32_t>(byte()) << 24;
        return v;
    }
};

// One decoding table: frequencies, cumulative starts and the slot -> symbol
// map. Slots at or above `total` belong to no symbol.
struct DecTable {
    std::array<uint16_t, 256> freq;
    std::array<uint16_t, 256> start;
    std::array<uint8_t, kTotFreq> sym;
    uint32_t total = 0;
    bool used = false;
};

// The tables of one decoding, kept per thread so that a block costs no
// allocation.
std::vector<DecTable>& tables() {
    thread_local std::vector<DecTable> t(256);
    return t;
}

// Reads one order-0 frequency list into t; false when damaged.
bool readFreqs(Reader& r, DecTable& t) {
    t.freq.fill(0);
    uint32_t sym = r.byte(), last = sym, rle = 0, total = 0;
    do {
        uint32_t f = r.byte();
        if (f >= 128) f = ((f & 127) << 8) | r.byte();
        if (r.bad || t.freq[sym] != 0) return false; // a symbol listed twice
        t.freq[sym] = static_cast<uint16_t>(f);
        total += f;
        if (total > kTotFreq) return false;
        if (rle > 0) {
            --rle;
            ++sym;
            if (sym > 255) return false;
        } else {
            sym = r.byte();
            if (sym == last + 1) rle = r.byte();
        }
        last = sym;
    } while (sym != 0 && !r.bad);
    if (r.bad || total == 0) return false;
    uint32_t c = 0;
    for (uint32_t s = 0; s < 256; ++s) {
        t.start[s] = static_cast<uint16_t>(c);
        if (t.freq[s]) memset(&t.sym[c], static_cast<int>(s), t.freq[s]);
        c += t.freq[s];
    }
    t.total = total;
    t.used = true;
    return true;
}

// Decodes one symbol from state x with table t; false for a slot no symbol
// owns or an unused context.
inline bool step(const DecTable& t, uint32_t& x, Reader& r, uint8_t& out) {
    const uint32_t m = x & (kTotFreq - 1);
    if (m >= t.total) return false; // also an unused context, whose total is 0
    const uint8_t s = t.sym[m];
    out = s;
    x = t.freq[s] * (x >> kTotShift) + m - t.start[s];
    while (x < kLow) {
        if (r.p >= r.end) return false;
        x = (x << 8) | *r.p++;
    }
    return true;
}

// The fast path of step(): the caller has made sure that two bytes per
// state are left. A state is at least 2^23 before a step and at least 2^11
// after it, so two bytes always renormalise it; taking them without branches
// keeps the four states' steps independent.
inline bool stepFast(const DecTable& t, uint32_t& x, const uint8_t*& p, uint8_t& out) {
    const uint32_t m = x & (kTotFreq - 1);
    if (m >= t.total) return false;
    const uint8_t s = t.sym[m];
    out = s;
    uint32_t y = t.freq[s] * (x >> kTotShift) + m - t.start[s];
    uint32_t c = y < kLow;
    y = c ? (y << 8) | p[0] : y;
    p += c;
    c = y < kLow;
    y = c ? (y << 8) | p[0] : y;
    p += c;
    x = y;
    return true;
}

// Renormalises a state after a step with at most two bytes, without
// branches; the caller has made sure that two bytes are left.
inline void renorm2(uint32_t& x, const uint8_t*& p) {
    uint32_t c = x < kLow;
    x = c ? (x << 8) | p[0] : x;
    p += c;
    c = x < kLow;
    x = c ? (x << 8) | p[0] : x;
    p += c;
}

// Reads the four initial states; each must be normalised, as every encoder
// leaves them (the fast path relies on it).
bool readStates(Reader& r, uint32_t* R) {
    for (int j = 0; j < 4; ++j) R[j] = r.le32();
    if (r.bad) return false;
    for (int j = 0; j < 4; ++j)
        if (R[j] < kLow) return false;
    return true;
}

bool decode0(Reader& r, uint8_t* out, size_t n) {
    DecTable* t = &tables()[0];
    if (!readFreqs(r, *t)) return false;
    uint32_t R[4];
    if (!readStates(r, R)) return false;
    size_t i = 0;
    for (; i + 4 <= n && r.end - r.p >= 8; i += 4)
        for (int j = 0; j < 4; ++j)
            if (!stepFast(*t, R[j], r.p, out[i + static_cast<size_t>(j)])) return false;
    for (; i < n; ++i)
        if (!step(*t, R[i & 3], r, out[i])) return false;
    return true;
}

bool decode1(Reader& r, uint8_t* out, size_t n) {
    std::vector<DecTable>& t = tables();
    for (DecTable& d : t) {
        d.used = false;
        d.total = 0;
    }
    uint32_t ctx = r.byte(), last = ctx, rle = 0;
    do {
        if (r.bad || t[ctx].used || !readFreqs(r, t[ctx])) return false;
        if (rle > 0) {
            --rle;
            ++ctx;
            if (ctx > 255) return false;
        } else {
            ctx = r.byte();
            if (ctx == last + 1) rle = r.byte();
        }
        last = ctx;
    } while (ctx != 0 && !r.bad);
    if (r.bad) return false;
    uint32_t R[4];
    if (!readStates(r, R)) return false;
    const size_t q = n / 4;
    uint8_t prev[4] = {0, 0, 0, 0};
    uint8_t* o0 = out;
    uint8_t* o1 = out + q;
    uint8_t* o2 = out + 2 * q;
    uint8_t* o3 = out + 3 * q;
    const DecTable* T = t.data();
    size_t i = 0;
    {
        // The four states in registers, their contexts kept as values rather
        // than read back from the output, and all four steps taken before
        // the renormalisations, which alone depend on each other.
        uint32_t x0 = R[0], x1 = R[1], x2 = R[2], x3 = R[3];
        uint32_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
        const uint8_t* p = r.p;
        for (; i < q && r.end - p >= 8; ++i) {
            const DecTable& t0 = T[c0];
            const DecTable& t1 = T[c1];
            const DecTable& t2 = T[c2];
            const DecTable& t3 = T[c3];
            const uint32_t m0 = x0 & (kTotFreq - 1), m1 = x1 & (kTotFreq - 1), m2 = x2 & (kTotFreq - 1),
                           m3 = x3 & (kTotFreq - 1);
            if ((m0 >= t0.total) | (m1 >= t1.total) | (m2 >= t2.total) | (m3 >= t3.total)) return false;
            c0 = t0.sym[m0];
            c1 = t1.sym[m1];
            c2 = t2.sym[m2];
            c3 = t3.sym[m3];
            x0 = t0.freq[c0] * (x0 >> kTotShift) + m0 - t0.start[c0];
            x1 = t1.freq[c1] * (x1 >> kTotShift) + m1 - t1.start[c1];
            x2 = t2.freq[c2] * (x2 >> kTotShift) + m2 - t2.start[c2];
            x3 = t3.freq[c3] * (x3 >> kTotShift) + m3 - t3.start[c3];
            o0[i] = static_cast<uint8_t>(c0);
            o1[i] = static_cast<uint8_t>(c1);
            o2[i] = static_cast<uint8_t>(c2);
            o3[i] = static_cast<uint8_t>(c3);
            renorm2(x0, p);
            renorm2(x1, p);
            renorm2(x2, p);
            renorm2(x3, p);
        }
        r.p = p;
        R[0] = x0;
        R[1] = x1;
        R[2] = x2;
        R[3] = x3;
        prev[0] = static_cast<uint8_t>(c0);
        prev[1] = static_cast<uint8_t>(c1);
        prev[2] = static_cast<uint8_t>(c2);
        prev[3] = static_cast<uint8_t>(c3);
    }
    for (; i < q; ++i)
        for (int j = 0; j < 4; ++j) {
            uint8_t& o = out[static_cast<size_t>(j) * q + i];
            if (!step(t[prev[j]], R[j], r, o)) return false;
            prev[j] = o;
        }
    for (size_t k = 4 * q; k < n; ++k) {
        if (!step(t[prev[3]], R[3], r, out[k])) return false;
        prev[3] = out[k];
    }
    return true;
}

// ---------------------------------------------------------------------------
// Encoding

// Scales counts to frequencies summing to exactly 4096, each present symbol
// at least 1. When the remainder would leave the most frequent symbol at 0 or
// below, the target is lowered and the scaling repeated.
void normalise(const uint32_t* count, uint32_t* freq) {
    uint64_t total = 0;
    int maxSym = -1;
    for (int s = 0; s < 256; ++s) {
        total += count[s];
        if (maxSym < 0 || count[s] > count[maxSym]) maxSym = s;
    }
    if (total == 0) return;
    for (uint32_t target = kTotFreq;; target -= 16) {
        int64_t sum = 0;
        for (int s = 0; s < 256; ++s) {
            if (!count[s]) {
                freq[s] = 0;
                continue;
            }
            uint64_t f = static_cast<uint64_t>(count[s]) * target / total;
            freq[s] = f ? static_cast<uint32_t>(f) : 1;
            sum += freq[s];
        }
        const int64_t top = static_cast<int64_t>(freq[maxSym]) + static_cast<int64_t>(kTotFreq) - sum;
        if (top > 0) {
            freq[maxSym] = static_cast<uint32_t>(top);
            return;
        }
    }
}

void writeFreq(std::vector<uint8_t>& o, uint32_t f) {
    if (f < 128) {
        o.push_back(static_cast<uint8_t>(f));
    } else {
        o.push_back(static_cast<uint8_t>(0x80 | f >> 8));
        o.push_back(static_cast<uint8_t>(f & 0xff));
    }
}

// Writes the symbols present in `present` with run-length compression of
// consecutive ones, calling item(s) after each symbol, then the 0 end mark.
template <typename F>
void writeList(std::vector<uint8_t>& o, const bool* present, F item) {
    int rle = 0;
    for (int j = 0; j < 256; ++j) {
        if (!present[j]) continue;
        if (rle) {
            --rle;
        } else {
            o.push_back(static_cast<uint8_t>(j));
            if (j > 0 && present[j - 1]) {
                int k = j + 1;
                while (k < 256 && present[k]) ++k;
                rle = k - (j + 1);
                o.push_back(static_cast<uint8_t>(rle));
            }
        }
        item(j);
    }
    o.push_back(0);
}

void writeTable(std::vector<uint8_t>& o, const uint32_t* freq) {
    bool present[256];
    for (int s = 0; s < 256; ++s) present[s] = freq[s] != 0;
    writeList(o, present, [&](int s) { writeFreq(o, freq[s]); });
}

// An encoding symbol with the division by its frequency replaced by a
// multiplication with a rounded reciprocal and a shift.
struct EncSym {
    uint32_t xMax = 0;
    uint32_t rcpFreq = 0;
    uint32_t bias = 0;
    uint16_t cmplFreq = 0;
    uint16_t rcpShift = 0;
};

void initSym(EncSym& e, uint32_t start, uint32_t freq) {
    e.xMax = ((kLow >> kTotShift) << 8) * freq;
    e.cmplFreq = static_cast<uint16_t>(kTotFreq - freq);
    if (freq < 2) {
        // freq 1: x / 1 = x and x % 1 = 0, so the step is a shift and a bias.
        e.rcpFreq = ~0u;
        e.rcpShift = 0;
        e.bias = start + kTotFreq - 1;
    } else {
        uint32_t shift = 0;
        while (freq > (1u << shift)) ++shift;
        e.rcpFreq = static_cast<uint32_t>(((uint64_t(1) << (shift + 31)) + freq - 1) / freq);
        e.rcpShift = static_cast<uint16_t>(shift - 1);
        e.bias = start;
    }
}

// Encodes one symbol into state x, writing renormalisation bytes downwards
// from `p`.
inline void put(uint32_t& x, const EncSym& e, uint8_t*& p) {
    if (e.xMax == 0) return; // a symbol without frequency never occurs
    while (x >= e.xMax) {
        *--p = static_cast<uint8_t>(x & 0xff);
        x >>= 8;
    }
    const uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(x) * e.rcpFreq) >> 32) >> e.rcpShift;
    x = x + e.bias + q * e.cmplFreq;
}

void buildEnc(const uint32_t* freq, EncSym* e) {
    uint32_t c = 0;
    for (int s = 0; s < 256; ++s) {
        if (freq[s]) initSym(e[s], c, freq[s]);
        c += freq[s];
    }
}

void finish(std::vector<uint8_t>& out, uint32_t* R, uint8_t*& p, uint8_t* bufEnd) {
    for (int j = 3; j >= 0; --j) {
        *--p = static_cast<uint8_t>(R[j] >> 24);
        *--p = static_cast<uint8_t>(R[j] >> 16);
        *--p = static_cast<uint8_t>(R[j] >> 8);
        *--p = static_cast<uint8_t>(R[j]);
    }
    out.insert(out.end(), p, bufEnd);
}

void putLe32(std::vector<uint8_t>& o, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) o[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

std::vector<uint8_t> rans_compress(const uint8_t* in, size_t n, int order) {
    std::vector<uint8_t> out(9, 0);
    out[0] = static_cast<uint8_t>(order == 1 ? 1 : 0);
    // Renormalisation output is written backwards: a symbol costs at most 12
    // bits (frequency 1 of 4096), plus the four final states.
    const size_t room = 2 * n + 64;
    // Scratch kept per thread: blocks of a few MB each would otherwise be
    // mapped and unmapped for every block compressed.
    thread_local std::vector<uint8_t> buf;
    if (buf.size() < room) buf.resize(room);
    uint8_t* const bufEnd = buf.data() + room;
    uint8_t* p = bufEnd;
    uint32_t R[4] = {kLow, kLow, kLow, kLow};
    if (order != 1) {
        uint32_t count[256] = {0}, freq[256] = {0};
        for (size_t i = 0; i < n; ++i) ++count[in[i]];
        if (n == 0) count[0] = 1; // a table must list one symbol
        normalise(count, freq);
        writeTable(out, freq);
        EncSym e[256];
        buildEnc(freq, e);
        size_t i = n;
        for (; i > 0 && (i & 3); --i) put(R[(i - 1) & 3], e[in[i - 1]], p);
        for (; i > 0; i -= 4) {
            put(R[3], e[in[i - 1]], p);
            put(R[2], e[in[i - 2]], p);
            put(R[1], e[in[i - 3]], p);
            put(R[0], e[in[i - 4]], p);
        }
    } else {
        thread_local std::vector<std::array<uint32_t, 256>> count(256), freq(256);
        for (auto& c : count) c.fill(0);
        for (auto& f : freq) f.fill(0);
        const size_t q = n / 4;
        // Each quarter starts from context 0; the tail continues the last.
        for (size_t j = 0; j < 4 && q > 0; ++j) {
            const uint8_t* b = in + j * q;
            ++count[0][b[0]];
            for (size_t i = 1; i < q; ++i) ++count[b[i - 1]][b[i]];
        }
        for (size_t i = 4 * q; i < n; ++i) ++count[i == 0 ? 0 : in[i - 1]][in[i]];
        bool present[256];
        for (int c = 0; c < 256; ++c) {
            bool any = false;
            for (uint32_t v : count[c]) any = any || v;
            present[c] = any;
            if (any) normalise(count[c].data(), freq[c].data());
        }
        if (n == 0) {
            present[0] = true;
            freq[0][0] = kTotFreq;
        }
        writeList(out, present, [&](int c) { writeTable(out, freq[c].data()); });
        thread_local std::vector<std::array<EncSym, 256>> e(256);
        for (int c = 0; c < 256; ++c)
            if (present[c]) buildEnc(freq[c].data(), e[c].data());
        for (size_t i = n; i-- > 4 * q;) put(R[3], e[i == 0 ? 0 : in[i - 1]][in[i]], p);
        const uint8_t* b0 = in;
        const uint8_t* b1 = in + q;
        const uint8_t* b2 = in + 2 * q;
        const uint8_t* b3 = in + 3 * q;
        for (size_t i = q; i-- > 1;) {
            put(R[3], e[b3[i - 1]][b3[i]], p);
            put(R[2], e[b2[i - 1]][b2[i]], p);
            put(R[1], e[b1[i - 1]][b1[i]], p);
            put(R[0], e[b0[i - 1]][b0[i]], p);
        }
        if (q > 0) {
            put(R[3], e[0][b3[0]], p);
            put(R[2], e[0][b2[0]], p);
            put(R[1], e[0][b1[0]], p);
            put(R[0], e[0][b0[0]], p);
        }
    }
    finish(out, R, p, bufEnd);
    putLe32(out, 1, static_cast<uint32_t>(out.size() - 9));
    putLe32(out, 5, static_cast<uint32_t>(n));
    return out;
}

bool rans_uncompress(const uint8_t* in, size_t n, uint8_t* out, size_t outLen) {
    Reader r{in, in + n};
    const uint8_t order = r.byte();
    const uint32_t compSize = r.le32();
    const uint32_t rawSize = r.le32();
    if (r.bad || order > 1 || rawSize != outLen || compSize > n - 9) return false;
    r.end = r.p + compSize;
    if (outLen == 0) return true;
    return order == 0 ? decode0(r, out, outLen) : decode1(r, out, outLen);
}

} // namespace quiravel
