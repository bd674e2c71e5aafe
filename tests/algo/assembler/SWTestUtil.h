// Shared by the alignment tests: an independent Gotoh aligner written from
// the alignment rules (three score matrices, tie order diagonal, insertion,
// deletion; a gap opens only when strictly better than extending; the
// end-cell scan of each overhang strategy), and random pairs shaped like the
// callers' work, half of them repetitive.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/SmithWaterman.h"

namespace quiravel {
namespace swtest {

using SMITHWATERMAN::OVERHANG_STRATEGY;

// The five fields describe one alignment. refEnd and altEnd count the bases consumed up to the end
// cell, so equality also tells apart alignments that share score and cigar but stop in different
// cells.
struct Outcome {
    std::string cigar;
    int offset = 0, score = 0, refEnd = 0, altEnd = 0;
    bool operator==(const Outcome& o) const {
        return cigar == o.cigar && offset == o.offset && score == o.score && refEnd == o.refEnd &&
               altEnd == o.altEnd;
    }
};

inline std::string describe(const Outcome& o) {
    return o.cigar + " off=" + std::to_string(o.offset) + " score=" + std::to_string(o.score) +
           " ends=" + std::to_string(o.refEnd) + "," + std::to_string(o.altEnd);
}

// All four are added to the score, so penalties must be negative. open is the whole cost of a
// gap's first base and extend that of each further one: with open -10 and extend -1, a gap of
// three costs -12.
struct Weights {
    int match, mismatch, open, extend;
};

// rowEngine: the RA engines' end scan, which leaves the boundary cell of the
// last row (column 0) out.
inline Outcome gotoh(const std::string& ref, const std::string& alt, OVERHANG_STRATEGY st, Weights w,
                     bool rowEngine = false, const std::vector<int>* matrix = nullptr,
                     const uint8_t* codes = nullptr, int msize = 0, Outcome* rowOutcome = nullptr) {
    using namespace SMITHWATERMAN;
    const int R = static_cast<int>(ref.size()), A = static_cast<int>(alt.size()), W = A + 1;
    // Stands for an unreachable state on the borders of E and F, so the first gap in a row or
    // column has to open from H. It is far below real scores but leaves int64_t room for adding
    // penalties.
    const int64_t NEG = -(int64_t(1) << 40);
    // Cell (i, j) sits at i * W + j, after i reference and j alt bases. E ends in a deletion
    // (moves down a row), F in an insertion (moves along a row), and H holds the best of all
    // three.
    std::vector<int64_t> H((R + 1) * W), E((R + 1) * W, NEG), F((R + 1) * W, NEG);
    std::vector<uint8_t> choice((R + 1) * W), eOpen((R + 1) * W), fOpen((R + 1) * W);
    const bool gapEnds = st == GAP_OVERHANG || st == LEADING_GAP_OVERHANG;
    const bool local = st == LOCAL_ALIGNMENT;
    // The border charges a leading gap when the ends must be paid for; otherwise the alignment may
    // start anywhere along it at no cost.
    for (int j = 1; j <= A; ++j) H[j] = gapEnds ? w.open + int64_t(j - 1) * w.extend : 0;
    for (int i = 1; i <= R; ++i) H[i * W] = gapEnds ? w.open + int64_t(i - 1) * w.extend : 0;
    for (int i = 1; i <= R; ++i)
        for (int j = 1; j <= A; ++j) {
            const int c = i * W + j;
            int64_t ext = E[c - W] + w.extend, opn = H[c - W] + w.open;
            // On a tie the gap is extended, and eOpen records the same strict comparison, so the
            // traceback follows the longer gap.
            E[c] = opn > ext ? opn : ext;
            eOpen[c] = opn > ext;
            ext = F[c - 1] + w.extend;
            opn = H[c - 1] + w.open;
            F[c] = opn > ext ? opn : ext;
            fOpen[c] = opn > ext;
            int s;
            // With a matrix, w.match and w.mismatch are ignored, and codes must map each base to
            // an index below msize.
            if (matrix)
                s = (*matrix)[codes[uint8_t(ref[i - 1])] * msize + codes[uint8_t(alt[j - 1])]];
            else
                s = ref[i - 1] == alt[j - 1] ? w.match : w.mismatch;
            int64_t diag = H[c - W - 1] + s;
            // Ties go to the diagonal first, then the insertion, then the deletion. If all three
            // score 5, choice is 0.
            if (diag >= F[c] && diag >= E[c]) {
                H[c] = diag;
                choice[c] = 0;
            } else if (F[c] >= E[c]) {
                H[c] = F[c];
                choice[c] = 1;
            } else {
                H[c] = E[c];
                choice[c] = 2;
            }
            // choice keeps its value here, which does no harm because the local traceback stops at
            // a zero cell before reading it.
            if (local && H[c] < 0) H[c] = 0;
        }
    auto dist = [](int a, int b) { return a > b ? a - b : b - a; };
    // Picks the end cell and traces back from it. The tables are only read, so it can run once for
    // each end scan; its parameter hides the outer rowEngine.
    auto finish = [&](bool rowEngine) {
        int p1 = 0, p2 = 0;
        int64_t best = 0;
        if (local) {
            // Starting below zero lets cell (0, 0) win first. Equal scores go to the cell nearer
            // the main diagonal, then to the earlier one in row order.
            best = -1;
            for (int i = 0; i <= R; ++i)
                for (int j = 0; j <= A; ++j)
                    if (H[i * W + j] > best || (H[i * W + j] == best && dist(i, j) < dist(p1, p2))) {
                        best = H[i * W + j];
                        p1 = i;
                        p2 = j;
                    }
        } else if (st == GAP_OVERHANG) {
            p1 = R;
            p2 = A;
            best = H[R * W + A];
        } else {
            p2 = A;
            best = H[A];
            // Here a tie goes to the lower row, because of >=.
            for (int i = 1; i <= R; ++i)
                if (H[i * W + A] >= best) best = H[i * W + A], p1 = i;
            // The last row replaces the column's choice only with a higher score or, on a tie, a
            // smaller distance. With R = 10 and A = 8, an equal score at (10, 7), distance 3,
            // beats (4, 8), distance 4.
            if (st != LEADING_GAP_OVERHANG)
                for (int j = rowEngine ? 1 : 0; j <= A; ++j)
                    if (H[R * W + j] > best || (H[R * W + j] == best && dist(R, j) < dist(p1, p2)))
                        best = H[R * W + j], p1 = R, p2 = j;
        }
        Outcome o;
        o.score = static_cast<int>(best);
        o.refEnd = p1;
        o.altEnd = p2;
        std::string ops; // backwards, one letter per base
        // Alt bases past the end cell go in first because ops is built backwards. The two gap
        // strategies end at p2 = A and have none.
        if (st == CLIP_OVERHANG || local) ops.append(A - p2, 'S');
        if (st == KEEP_OVERHANG) ops.append(A - p2, 'M');
        // 0 follows H, 1 an insertion in F, 2 a deletion in E.
        int state = 0;
        while (p1 > 0 && p2 > 0) {
            const int c = p1 * W + p2;
            if (state == 0) {
                if (local && H[c] == 0) break;
                if (choice[c] == 0) {
                    ops += 'M';
                    --p1, --p2;
                } else {
                    // Changing state consumes no base; the same cell is read again as part of the
                    // gap.
                    state = choice[c];
                }
            } else if (state == 1) {
                ops += 'I';
                // The flag belongs to the current cell, so it is read before p2 moves. A
                // three-base insertion meets fOpen 0, 0, 1 and then returns to H.
                if (fOpen[c]) state = 0;
                --p2;
            } else {
                ops += 'D';
                if (eOpen[c]) state = 0;
                --p1;
            }
        }
        if (st == CLIP_OVERHANG || local) {
            ops.append(p2, 'S');
            o.offset = p1;
        } else if (st == KEEP_OVERHANG) {
            ops.append(p2, 'M');
            // Negative when the alt hangs over the reference start: p1 = 0 and p2 = 3 give -3.
            o.offset = p1 - p2;
        } else {
            // The loop has run until p1 or p2 reached 0, so at most one leading gap is left to
            // write, possibly of length 0.
            ops.append(p1 > 0 ? p1 : p2, p1 > 0 ? 'D' : 'I');
            o.offset = 0;
        }
        std::reverse(ops.begin(), ops.end());
        // Run-length encoding, MMMDD to 3M2D. Overhang bases written as M join the aligned run
        // beside them.
        for (size_t k = 0; k < ops.size();) {
            size_t e = k;
            while (e < ops.size() && ops[e] == ops[k]) ++e;
            o.cigar += std::to_string(e - k) + ops[k];
            k = e;
        }
        return o;
    };
    if (rowOutcome) *rowOutcome = finish(true);
    return finish(rowEngine);
}

// Random pairs of 1 to maxLen bases over ACGTN; every other pair repetitive
// (homopolymers, di- and trinucleotide repeats, a sequence against itself
// with an indel inside a repeat), with a few point changes.
class PairMaker {
public:
    explicit PairMaker(uint32_t seed) : rng_(seed) {}

    std::string randomSeq(int n) {
        // N turns up once in 20 letters on average.
        static const char kBases[] = "ACGTACGTACGTACGTACGN";
        std::string s(n, 'A');
        for (char& c : s) c = kBases[rng_() % 20];
        return s;
    }

    std::string repeatSeq(int n) {
        // The unit has one to three bases and is never empty, which the fill loop below needs to
        // finish. A random prefix of up to seven bases shifts the repeat, and up to five random
        // bases replace its end.
        std::string unit = randomSeq(1 + static_cast<int>(rng_() % 3));
        std::string s = randomSeq(static_cast<int>(rng_() % 8));
        while (static_cast<int>(s.size()) < n) s += unit;
        s.resize(n);
        int tail = static_cast<int>(rng_() % 6);
        for (int k = 0; k < tail && k < n; ++k) s[n - 1 - k] = "ACGT"[rng_() % 4];
        return s;
    }

    void mutate(std::string& s) {
        int changes = static_cast<int>(rng_() % 3);
        // A draw may pick the letter already there, so a change can leave the text as it was.
        for (int k = 0; k < changes && !s.empty(); ++k) s[rng_() % s.size()] = "ACGTN"[rng_() % 5];
    }

    std::pair<std::string, std::string> next(int maxLen) {
        int n1 = 1 + static_cast<int>(rng_() % maxLen), n2 = 1 + static_cast<int>(rng_() % maxLen);
        // Braced initialisation runs left to right, which keeps the draws in a fixed order for a
        // given seed.
        if ((count_++ & 1) == 0) return {randomSeq(n1), randomSeq(n2)};
        switch (rng_() % 3) {
            case 0: return {repeatSeq(n1), repeatSeq(n2)};
            case 1: {
                std::string a = repeatSeq(n1), b = a;
                mutate(b);
                return {a, b};
            }
            default: {
                // This shape can be longer than maxLen: the start has at least 4 bases and the
                // insertion adds up to 4.
                std::string a = repeatSeq(std::max(n1, 4));
                std::string b = a;
                size_t at = rng_() % b.size();
                int len = 1 + static_cast<int>(rng_() % 4);
                // The insertion repeats the bases at that place. The deletion spares the last base
                // unless it starts there: with 6 bases, at = 3 and len = 4, it removes min(4, 2) =
                // 2.
                if (rng_() & 1)
                    b.insert(at, b.substr(at, len));
                else
                    b.erase(at, std::min<size_t>(len, b.size() - at - (at + 1 < b.size() ? 1 : 0)));
                if (b.empty()) b = "A";
                mutate(b);
                if (rng_() & 1) return {b, a};
                return {a, b};
            }
        }
    }

    // Draws from the same generator as next(), so a call changes the pairs that follow.
    uint32_t operator()() { return rng_(); }

private:
    std::mt19937 rng_;
    uint64_t count_ = 0;
};

} // namespace swtest
} // namespace quiravel
