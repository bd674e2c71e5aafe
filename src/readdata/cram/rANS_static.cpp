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

bool decode0(Reader& r, uint8_t* out, size_t n) {
    DecTable* t = &tables()[0];
    if (!readFreqs(r, *t)) return false;
    uint32_t R[4];
    for (uint32_t& x : R) x = r.le32();
    if (r.bad) return false;
    for (size_t i = 0; i < n; ++i)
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
    for (uint32_t& x : R) x = r.le32();
    if (r.bad) return false;
    const size_t q = n / 4;
    uint8_t prev[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < q; ++i)
        for (int j = 0; j < 4; ++j) {
            uint8_t& o = out[static_cast<size_t>(j) * q + i];
            if (!step(t[prev[j]], R[j], r, o)) return false;
            prev[j] = o;
        }
    for (size_t i = 4 * q; i < n; ++i) {
        if (!step(t[prev[3]], R[3], r, out[i])) return false;
        prev[3] = out[i];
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

struct EncSym {
    uint32_t freq = 0, start = 0;
};

// Encodes s into state x, pushing renormalisation bytes onto `rev` (kept in
// reverse order).
inline void put(uint32_t& x, const EncSym& e, std::vector<uint8_t>& rev) {
    const uint32_t xMax = ((kLow >> kTotShift) << 8) * e.freq;
    while (x >= xMax) {
        rev.push_back(static_cast<uint8_t>(x & 0xff));
        x >>= 8;
    }
    x = ((x / e.freq) << kTotShift) + (x % e.freq) + e.start;
}

void buildEnc(const uint32_t* freq, EncSym* e) {
    uint32_t c = 0;
    for (int s = 0; s < 256; ++s) {
        e[s].freq = freq[s];
        e[s].start = c;
        c += freq[s];
    }
}

void finish(std::vector<uint8_t>& out, uint32_t* R, std::vector<uint8_t>& rev) {
    for (int j = 3; j >= 0; --j) {
        rev.push_back(static_cast<uint8_t>(R[j] >> 24));
        rev.push_back(static_cast<uint8_t>(R[j] >> 16));
        rev.push_back(static_cast<uint8_t>(R[j] >> 8));
        rev.push_back(static_cast<uint8_t>(R[j]));
    }
    out.insert(out.end(), rev.rbegin(), rev.rend());
}

void putLe32(std::vector<uint8_t>& o, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) o[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

std::vector<uint8_t> rans_compress(const uint8_t* in, size_t n, int order) {
    std::vector<uint8_t> out(9, 0);
    out[0] = static_cast<uint8_t>(order == 1 ? 1 : 0);
    std::vector<uint8_t> rev;
    uint32_t R[4] = {kLow, kLow, kLow, kLow};
    if (order != 1) {
        uint32_t count[256] = {0}, freq[256] = {0};
        for (size_t i = 0; i < n; ++i) ++count[in[i]];
        if (n == 0) count[0] = 1; // a table must list one symbol
        normalise(count, freq);
        writeTable(out, freq);
        EncSym e[256];
        buildEnc(freq, e);
        for (size_t i = n; i-- > 0;) put(R[i & 3], e[in[i]], rev);
    } else {
        std::vector<std::array<uint32_t, 256>> count(256), freq(256);
        for (auto& c : count) c.fill(0);
        for (auto& f : freq) f.fill(0);
        const size_t q = n / 4;
        auto ctxOf = [&](size_t pos) -> uint8_t {
            // The first byte of each quarter starts from context 0.
            if (pos < 4 * q && pos % q == 0) return 0;
            return pos == 0 ? 0 : in[pos - 1];
        };
        for (size_t i = 0; i < n; ++i) ++count[ctxOf(i)][in[i]];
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
        std::vector<std::array<EncSym, 256>> e(256);
        for (int c = 0; c < 256; ++c)
            if (present[c]) buildEnc(freq[c].data(), e[c].data());
        for (size_t i = n; i-- > 4 * q;) put(R[3], e[ctxOf(i)][in[i]], rev);
        for (size_t i = q; i-- > 0;)
            for (int j = 3; j >= 0; --j) {
                const size_t pos = static_cast<size_t>(j) * q + i;
                put(R[j], e[ctxOf(pos)][in[pos]], rev);
            }
    }
    finish(out, R, rev);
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
