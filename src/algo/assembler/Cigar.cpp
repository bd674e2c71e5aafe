/*
 * Builds, prints, measures and cuts packed run-length alignments. Parsing and trimming both append
 * through add, which keeps equal neighbours merged, and the two length methods sum the elements
 * whose operation consumes the side asked for.
 */
#include "algo/assembler/Cigar.h"

#include <cstdlib>
#include <cstring>

#include "base/Check.h"

namespace quiravel {

Cigar::Cigar(const std::string& text) {
    const char* p = text.c_str();
    while (*p) {
        char* endp = nullptr;
        long v = strtol(p, &endp, 10);
        int len = static_cast<int>(v);
        // The test of *endp is needed because strchr also finds the terminating NUL, which would
        // turn a bare "10" into operation 10.
        const char* letter = endp && *endp ? strchr(kLetters, *endp) : nullptr;
        if (endp == p || len < 1 || !letter) {
            clear();
            return;
        }
        add(len, static_cast<CigarOperator>(letter - kLetters));
        p = endp + 1;
    }
}

void Cigar::add(int length, CigarOperator op) {
    // The length sits above the four operation bits, so adding 5 << 4 to 10M (160) gives 240,
    // which is 15M.
    if (!empty() && getOp(back()) == op)
        back() += static_cast<uint32_t>(length) << 4;
    else
        push_back(make(static_cast<uint32_t>(length), op));
}

std::string Cigar::toString() const {
    std::string s;
    char buf[16];
    for (uint32_t e : *this) {
        snprintf(buf, sizeof buf, "%u%c", getLength(e), kLetters[getOp(e)]);
        s += buf;
    }
    return s;
}

int Cigar::getReadLength() const {
    int n = 0;
    for (uint32_t e : *this)
        if (consumesRead(getOp(e))) n += getLength(e);
    return n;
}

int Cigar::getReferenceLength() const {
    int n = 0;
    for (uint32_t e : *this)
        if (consumesReference(getOp(e))) n += getLength(e);
    return n;
}

void trimCigar(Cigar& cigar, int start, int end) {
    Cigar out;
    int pos = 0;
    for (uint32_t e : cigar) {
        CigarOperator op = Cigar::getOp(e);
        int len = static_cast<int>(Cigar::getLength(e));
        // Deletions take up no read positions, so they are handled before the end test: 5M2D5M cut
        // to [0, 5) gives 5M2D, and cut to [5, 10) gives 2D5M.
        if (op == D) {
            if (pos >= start) out.add(len, D);
            continue;
        }
        if (pos >= end) break;
        switch (op) {
            case M:
            case I:
            case S:
            case EQ:
            case X: {
                int lo = pos > start ? pos : start;
                int hi = pos + len < end ? pos + len : end;
                if (hi - lo > 0) out.add(hi - lo, op);
                break;
            }
            default: QV_CHECK(0);
        }
        pos += len;
    }
    cigar.swap(out);
}

} // namespace quiravel
