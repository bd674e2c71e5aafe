// The walk back along the trace bytes of a row fill (SWRowFill.h), shared
// by the RA engines (rows over the ref) and the AR engines (rows over the
// alt). The two differ only in which sequence runs along the rows, so a
// step up a row is a deletion for one and an insertion for the other, the
// trace bytes decode through their own table, and the leading end counts
// alt bases along the columns or along the rows.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "algo/assembler/Cigar.h"
#include "algo/assembler/SmithWaterman.h"

namespace quiravel {
namespace SMITHWATERMAN {
namespace detail {

inline void emit(Cigar& cigar, CigarOperator op, int len) {
    if (len > 0) cigar.add(len, op);
}

inline int absDiff(int a, int b) {
    return a > b ? a - b : b - a;
}

// AltRows: the rows run over the alt (AR), else over the ref (RA). Walk
// states: 0 the diagonal, 1 a step up a row, 2 a step back a column (the
// move that reached the cell). The cigar holds the ops emitted so far in
// reverse order; finish() reverses it.
template <bool AltRows>
struct TraceWalk {
    static constexpr CigarOperator kRowStep = AltRows ? I : D;
    static constexpr CigarOperator kColStep = AltRows ? D : I;

    // The trailing end: the alt bases after altPos.
    static void tail(int altLen, int altPos, OVERHANG_STRATEGY strategy, Cigar& cigar) {
        const int n = altLen - 1 - altPos;
        if (strategy == CLIP_OVERHANG || strategy == LOCAL_ALIGNMENT)
            emit(cigar, S, n);
        else if (strategy == KEEP_OVERHANG)
            emit(cigar, M, n);
    }

    // One step back from (row, col) into walk state ns.
    static void step(int ns, int& row, int& col, Cigar& cigar) {
        if (ns == 0) {
            cigar.add(1, M);
            --row;
            --col;
        } else if (ns == 1) {
            cigar.add(1, kRowStep);
            --row;
        } else {
            cigar.add(1, kColStep);
            --col;
        }
    }

    // The steps from (row, col) in walk state s while the row is at least
    // stopRow; `rowAt(r)` gives the trace bytes of row r, asked for in
    // falling row order. True when the walk has ended (an edge or the local
    // floor).
    template <class RowAt>
    static bool rows(RowAt rowAt, int& row, int& col, int& s, int stopRow, Cigar& cigar) {
        const std::array<uint8_t, 16>& table = AltRows ? ar_trace_table : ra_trace_table;
        while (row >= 0 && col >= 0) {
            if (row < stopRow) return false;
            uint8_t b = rowAt(row)[col];
            if (b & 16) return true;
            uint8_t o = table[b & 15];
            auto next = [o](int st) {
                int r = (o >> (2 * st)) & 3;
                return (st != 0 && r == 0) ? (o & 3) : r;
            };
            int ns = next(s);
            if (AltRows && swdbg)
                fprintf(stderr, "  %3d,%3d %d %c|%c|%c\n", row, col, s, "MID."[next(2)], "MID."[next(1)],
                        "MID."[next(0)]);
            step(ns, row, col, cigar);
            s = ns;
        }
        return true;
    }

    // The leading end before (row, col), then the cigar in order; returns
    // the alignment offset.
    static int finish(int row, int col, OVERHANG_STRATEGY strategy, Cigar& cigar) {
        const int r = row + 1, c = col + 1;
        const int altLead = AltRows ? r : c, refLead = AltRows ? c : r;
        int offset;
        switch (strategy) {
            case GAP_OVERHANG:
            case LEADING_GAP_OVERHANG:
                if (r > 0)
                    emit(cigar, kRowStep, r);
                else
                    emit(cigar, kColStep, c);
                offset = 0;
                break;
            case KEEP_OVERHANG:
                emit(cigar, M, altLead);
                offset = refLead - altLead;
                break;
            default: emit(cigar, S, altLead); offset = refLead;
        }
        std::reverse(cigar.begin(), cigar.end());
        return offset;
    }

    // The trailing end, then the whole walk from the end cell (row, col).
    template <class RowAt>
    static int trace(RowAt rowAt, int altLen, int row, int col, OVERHANG_STRATEGY strategy, Cigar& cigar) {
        tail(altLen, AltRows ? row : col, strategy, cigar);
        return walk(rowAt, row, col, 0, strategy, cigar);
    }

    // The whole walk from (row, col) in walk state s, without the trailing end.
    template <class RowAt>
    static int walk(RowAt rowAt, int row, int col, int s, OVERHANG_STRATEGY strategy, Cigar& cigar) {
        rows(rowAt, row, col, s, 0, cigar);
        return finish(row, col, strategy, cigar);
    }
};

} // namespace detail
} // namespace SMITHWATERMAN
} // namespace quiravel
