// Shared by the pair-HMM tests: reads built in memory, random batches shaped
// like a caller's, and an independent forward algorithm.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/vcall/PairHMM.h"
#include "readdata/reads/Read.h"

namespace quiravel {
namespace phmmtest {

// A read held in memory, with optional BI/BD texts.
class TestRead : public Read {
public:
    TestRead(std::string b, std::vector<uint8_t> q, std::string bi = "", std::string bd = "",
             std::string readName = "r1")
        : b_(std::move(b)), q_(std::move(q)), bi_(std::move(bi)), bd_(std::move(bd)),
          name_(std::move(readName)) {
        bases = &b_[0];
        quals = q_.data();
        len = static_cast<int32_t>(b_.size());
        name = name_.c_str();
        mapq = 60;
    }
    const char* getBIQuals() const override { return bi_.empty() ? nullptr : bi_.data(); }
    const char* getBDQuals() const override { return bd_.empty() ? nullptr : bd_.data(); }

private:
    std::string b_;
    std::vector<uint8_t> q_;
    std::string bi_, bd_, name_;
};

inline ReadClip wholeClip(Read& r, Locus start = 100) {
    ReadClip c;
    c.read = &r;
    c.soff = 0;
    c.eoff = r.len;
    c.sloc = start;
    c.eloc = start + r.len;
    return c;
}

// One read's Phred values per position.
struct ReadSpec {
    std::string bases;
    std::vector<uint8_t> q, ins, del, gcp;
};

// The textbook forward algorithm in long double, written from the model's
// definition alone: start weight 1 at every haplotype position (in the
// deletion state before the first read base), 'N' on either side a match,
// result log10 of the summed path probabilities divided by the haplotype
// length.
inline double referenceLog10(const ReadSpec& rd, const std::string& hap) {
    typedef long double LD;
    const int L = static_cast<int>(rd.bases.size()), H = static_cast<int>(hap.size());
    auto p = [](int phred) { return std::pow(10.0L, -phred / 10.0L); };
    std::vector<LD> pm(L + 1), px(L + 1), py(L + 1), cm(L + 1), cx(L + 1), cy(L + 1);
    std::vector<LD> mm(L + 1), gm(L + 1), mx(L + 1), xx(L + 1), my(L + 1), yy(L + 1), em(L + 1), ex(L + 1);
    for (int r = 1; r <= L; ++r) {
        const LD s = p(rd.ins[r - 1]) + p(rd.del[r - 1]);
        mm[r] = s >= 1 ? 0 : 1 - s;
        gm[r] = 1 - p(rd.gcp[r - 1]);
        mx[r] = p(rd.ins[r - 1]);
        my[r] = p(rd.del[r - 1]);
        xx[r] = yy[r] = p(rd.gcp[r - 1]);
        em[r] = 1 - p(rd.q[r - 1]);
        ex[r] = p(rd.q[r - 1]) / 3;
    }
    // Row h = 0: only the start weight in the deletion state at r = 0.
    py[0] = 1;
    LD sum = 0;
    for (int h = 1; h <= H; ++h) {
        cm[0] = cx[0] = 0;
        cy[0] = 1;
        for (int r = 1; r <= L; ++r) {
            const char a = hap[h - 1], b = rd.bases[r - 1];
            const LD e = (a == b || a == 'N' || b == 'N') ? em[r] : ex[r];
            cm[r] = e * (mm[r] * pm[r - 1] + gm[r] * (px[r - 1] + py[r - 1]));
            cx[r] = mx[r] * cm[r - 1] + xx[r] * cx[r - 1];
            cy[r] = my[r] * pm[r] + yy[r] * py[r];
        }
        sum += cm[L] + cx[L];
        pm.swap(cm);
        px.swap(cx);
        py.swap(cy);
    }
    return static_cast<double>(std::log10(sum / H));
}

// Feeds a read to an engine.
inline void setRead(PairHMM::Engine& e, const ReadSpec& rd) {
    const int L = static_cast<int>(rd.bases.size());
    for (int i = 0; i < L; ++i) e.setReadPosition(L, i, rd.q[i], rd.ins[i], rd.del[i], rd.gcp[i]);
}

inline std::string randomBases(std::mt19937& rng, int n, int nPercent = 0) {
    static const char kBases[] = "ACGT";
    std::string s(n, 'A');
    for (auto& c : s) c = (static_cast<int>(rng() % 100) < nPercent) ? 'N' : kBases[rng() % 4];
    return s;
}

struct Batch {
    std::vector<ReadSpec> reads;
    std::vector<std::string> haps;
};

// One to four reads of 1 to 200 bases (mostly noisy copies of a haplotype
// piece, some random, some with N) with random qualities; 1 to 32 haplotypes
// of 1 to 400 bases sharing random prefixes and suffixes of a base haplotype,
// in random order. With fixedGcp every gap continuation is 10.
inline Batch randomBatch(std::mt19937& rng, bool fixedGcp) {
    Batch b;
    const int baseLen = 1 + static_cast<int>(rng() % 400);
    const std::string base = randomBases(rng, baseLen, rng() % 4 == 0 ? 2 : 0);
    const int nh = 1 + static_cast<int>(rng() % 32);
    for (int i = 0; i < nh; ++i) {
        const int pre = static_cast<int>(rng() % (baseLen + 1));
        const int suf = static_cast<int>(rng() % (baseLen - pre + 1));
        std::string h =
            base.substr(0, pre) + randomBases(rng, static_cast<int>(rng() % 12)) + base.substr(baseLen - suf);
        if (rng() % 8 == 0 && !b.haps.empty()) h = b.haps[rng() % b.haps.size()]; // repeats
        if (h.empty()) h = "A";
        if (h.size() > 400) h.resize(400);
        b.haps.push_back(h);
    }
    const int nr = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < nr; ++i) {
        ReadSpec r;
        int L = 1 + static_cast<int>(rng() % 200);
        if (rng() % 5 == 0) {
            r.bases = randomBases(rng, L, 3);
        } else {
            const std::string& h = b.haps[rng() % b.haps.size()];
            const int start = static_cast<int>(rng() % h.size());
            r.bases = h.substr(start, L);
            for (auto& c : r.bases)
                if (rng() % 50 == 0) c = "ACGTN"[rng() % 5];
            if (rng() % 6 == 0 && r.bases.size() > 3) r.bases.erase(rng() % r.bases.size(), 1 + rng() % 3);
        }
        L = static_cast<int>(r.bases.size());
        for (int k = 0; k < L; ++k) {
            r.q.push_back(static_cast<uint8_t>(rng() % 45));
            r.ins.push_back(static_cast<uint8_t>(rng() % 60));
            r.del.push_back(static_cast<uint8_t>(rng() % 60));
            r.gcp.push_back(fixedGcp ? 10 : static_cast<uint8_t>(1 + rng() % 40));
        }
        b.reads.push_back(std::move(r));
    }
    return b;
}

} // namespace phmmtest
} // namespace quiravel
