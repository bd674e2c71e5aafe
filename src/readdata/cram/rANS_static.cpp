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

// One decoding table: the slot -> symbol map and, per symbol, its frequency
// (low 16 bits) and cumulative start (high 16 bits) packed so that one load
// serves a step. Slots at or above `total` belong to no symbol.
struct DecTable {
    std::array<uint8_t, kTotFreq> sym;
    std::array<uint32_t, 256> fs;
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
    uint16_t freq[256] = {0};
    uint32_t sym = r.byte(), last = sym, rle = 0, total = 0;
    do {
        uint32_t f = r.byte();
        if (f >= 128) f = ((f & 127) << 8) | r.byte();
        if (r.bad || freq[sym] != 0) return false; // a symbol listed twice
        freq[sym] = static_cast<uint16_t>(f);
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
        t.fs[s] = freq[s] | c << 16;
        if (freq[s]) memset(&t.sym[c], static_cast<int>(s), freq[s]);
        c += freq[s];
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
    const uint32_t fs = t.fs[s];
    x = (fs & 0xffff) * (x >> kTotShift) + m - (fs >> 16);
    while (x < kLow) {
        if (r.p >= r.end) return false;
        x = (x << 8) | *r.p++;
    }
    return true;
}

// One step of the fast paths, with the slot check left to the caller: it
// returns the symbol and leaves the state un-renormalised.
inline uint32_t stepRaw(const DecTable& t, uint32_t& x) {
    const uint32_t m = x & (kTotFreq - 1);
    const uint32_t s = t.sym[m];
    const uint32_t fs = t.fs[s];
    x = (fs & 0xffff) * (x >> kTotShift) + m - (fs >> 16);
    return s;
}

// Renormalises a state after a step without branches; the caller has made
// sure that two bytes are left. A state is at least 2^11 after a step, so
// it takes two bytes below 2^15, one below 2^23 and none above. The byte
// count comes from the state alone, so the stream pointer's chain through
// the four states never waits for a load; the two candidate bytes are read
// at once and shifted in as needed.
inline void renorm2(uint32_t& x, const uint8_t*& p) {
    const uint32_t n = static_cast<uint32_t>(x < kLow) + static_cast<uint32_t>(x < (1u << 15));
    const uint32_t w = static_cast<uint32_t>(p[0]) << 8 | p[1];
    const uint32_t sh = n * 8;
    x = (x << sh) | (w >> (16 - sh));
    p += n;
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
    {
        const DecTable& T = *t;
        const uint32_t total = T.total;
        uint32_t x0 = R[0], x1 = R[1], x2 = R[2], x3 = R[3];
        const uint8_t* p = r.p;
        for (; i + 4 <= n && r.end - p >= 8; i += 4) {
            // A slot beyond the table stops the decoding before its symbol
            // is used; the checks of all four fold into one branch.
            if (((x0 & (kTotFreq - 1)) >= total) | ((x1 & (kTotFreq - 1)) >= total) |
                ((x2 & (kTotFreq - 1)) >= total) | ((x3 & (kTotFreq - 1)) >= total))
                return false;
            out[i] = static_cast<uint8_t>(stepRaw(T, x0));
            out[i + 1] = static_cast<uint8_t>(stepRaw(T, x1));
            out[i + 2] = static_cast<uint8_t>(stepRaw(T, x2));
            out[i + 3] = static_cast<uint8_t>(stepRaw(T, x3));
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
    }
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
        // the renormalisations, so the four chains overlap. A slot that no
        // symbol owns is noted without a branch and fails the block after
        // the loop: the steps in between stay within the tables and the
        // bytes the loop condition allows, and their output is discarded.
        // The totals live in a small array of their own, so the check does
        // not touch a further cache line of each table.
        uint16_t tot[256];
        for (int c = 0; c < 256; ++c) tot[c] = static_cast<uint16_t>(T[c].total);
        uint32_t bad = 0;
        uint32_t x0 = R[0], x1 = R[1], x2 = R[2], x3 = R[3];
        uint32_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
        const uint8_t* p = r.p;
        for (; i < q && r.end - p >= 8; ++i) {
            const DecTable& t0 = T[c0];
            const DecTable& t1 = T[c1];
            const DecTable& t2 = T[c2];
            const DecTable& t3 = T[c3];
            bad |= ((x0 & (kTotFreq - 1)) >= tot[c0]) | ((x1 & (kTotFreq - 1)) >= tot[c1]) |
                   ((x2 & (kTotFreq - 1)) >= tot[c2]) | ((x3 & (kTotFreq - 1)) >= tot[c3]);
            c0 = stepRaw(t0, x0);
            c1 = stepRaw(t1, x1);
            c2 = stepRaw(t2, x2);
            c3 = stepRaw(t3, x3);
            o0[i] = static_cast<uint8_t>(c0);
            o1[i] = static_cast<uint8_t>(c1);
            o2[i] = static_cast<uint8_t>(c2);
            o3[i] = static_cast<uint8_t>(c3);
            renorm2(x0, p);
            renorm2(x1, p);
            renorm2(x2, p);
            renorm2(x3, p);
        }
        if (bad) return false;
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
