// The trace of a long alignment in linear memory.
//
// A row fill keeps one trace byte per cell: a 30,000-base clip against a
// consensus as long needs 9 * 10^8 bytes. For such pairs the vector fills run
// in blocks of rows: the forward pass keeps only the row state at the start
// of every block (and the last column and last row, which choose the end
// cell); the walk back, which goes up the rows, makes each block's trace bytes
// again from its state when it enters the block. The fills are deterministic,
// so the bytes, and the alignment, are those of the whole fill; the fill runs
// twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "algo/assembler/SmithWaterman.h"
#include "algo/assembler/detail/SWRowFill.h"

namespace quiravel {
namespace SMITHWATERMAN {
namespace detail {

class BlockedTrace {
public:
    // Fills `f` (rows, columns, weights, strategy and orientation set; no
    // local alignment; vector-safe weights) in blocks of about `blockBytes`
    // of trace and row states; lastCol and lastRow then hold the whole
    // fill's values, in `mem` (the engine's, so that its pages serve pair
    // after pair), which this object then uses. `f` and `mem` must outlive
    // it; f's NR, trace and row-state fields then describe the current
    // block.
    BlockedTrace(RowFill& f, SWIsa isa, size_t blockBytes, WorkBuffer& mem);
    BlockedTrace(const BlockedTrace&) = delete;
    BlockedTrace& operator=(const BlockedTrace&) = delete;

    // The trace byte of cell (r, c), asked for in the order of a walk back
    // (rows falling, and within a block columns never past the first one
    // asked): each block is made once, when the walk enters it, and only up
    // to the column it enters at, since no cell of a row depends on a cell
    // to its right.
    uint8_t at(int r, int c);

    // True when a pair is better filled in blocks: a vector fill of more
    // than `wholeCells` cells, not local.
    static bool wanted(SWIsa isa, int NR, int NC, const Parameters& param, OVERHANG_STRATEGY strategy,
                       size_t wholeCells);

private:
    void fillBlock(int b, int32_t* lastRow);
    // Block b again for the walk, its rows made in columns 0..width - 1.
    void refillBlock(int b, int width);

    RowFill& f_;
    SWIsa isa_;
    bool wide_; // the 256-bit fill (detail/SWWideKernel.h)
    WorkBuffer& mem_;
    int rows_ = 0;     // rows of the whole fill
    int block_ = 0;    // rows per block
    int current_ = -1; // the block whose bytes the trace area holds
    int stride_ = 0;   // the trace bytes of each of its rows
    size_t stateBytes_ = 0;
    uint8_t* scratch_ = nullptr;
    uint8_t* states_ = nullptr;   // the kept states of the rows of one block
    uint8_t* kept_ = nullptr;     // the state at the start of every block
    int32_t* spareCol_ = nullptr; // the last column of a block made again
};

// Row r of a blocked trace, for the walk back (TraceWalk's rowAt).
struct BlockedRow {
    BlockedTrace* trace;
    int r;
    uint8_t operator[](int c) const { return trace->at(r, c); }
};

// Fills `f` (set as for BlockedTrace) into `buf`: in blocks when wanted
// (the returned object then holds the outputs), else whole (null returned).
std::unique_ptr<BlockedTrace> fillRows(RowFill& f, SWIsa isa, WorkBuffer& buf, size_t wholeCells,
                                       size_t blockBytes);

} // namespace detail
} // namespace SMITHWATERMAN
} // namespace quiravel
