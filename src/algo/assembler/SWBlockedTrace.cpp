#include "algo/assembler/detail/SWBlockedTrace.h"

#include <algorithm>
#include <cstring>

#include "algo/assembler/detail/SWWideKernel.h"
#include "base/Check.h"

namespace quiravel {
namespace SMITHWATERMAN {
namespace detail {

bool BlockedTrace::wanted(SWIsa isa, int NR, int NC, const Parameters& param, OVERHANG_STRATEGY strategy,
                          size_t wholeCells) {
    return isa != SWIsa::Plain && strategy != LOCAL_ALIGNMENT && vectorSafe(param) &&
           static_cast<size_t>(NR) * static_cast<size_t>(NC) > wholeCells;
}

BlockedTrace::BlockedTrace(RowFill& f, SWIsa isa, size_t blockBytes, WorkBuffer& mem)
    : f_(f), isa_(isa), wide_(useWideFill(isa, *f.param)), mem_(mem), rows_(f.NR) {
    QV_CHECK(isa != SWIsa::Plain && f.strategy != LOCAL_ALIGNMENT && vectorSafe(*f.param));
    const int R = rows_, A = f.NC;
    // One kernel fills every block: the kept states are in its layout. The
    // 256-bit fill updates one state in its scratch in place (loaded before
    // a block, read after it); the 128-bit fill keeps every row's state of
    // the block.
    stateBytes_ = wide_ ? wideRowStateBytes(A) : vectorRowStateBytes(A);
    const size_t rowBytes = static_cast<size_t>(A) + (wide_ ? 0 : stateBytes_);
    block_ = static_cast<int>(std::min<size_t>(R, std::max<size_t>(16, blockBytes / rowBytes)));
    const int nBlocks = (R + block_ - 1) / block_;
    const int P = profileSize(*f.param);
    const size_t scratch = ((wide_ ? wideScratch(A, P) : vectorScratch(A, P)) + 63) & ~size_t(63);
    const size_t traceBytes = (static_cast<size_t>(block_) * A + 16 + 63) & ~size_t(63);
    const size_t statesBytes = wide_ ? 0 : static_cast<size_t>(block_ + 1) * stateBytes_;
    const size_t keptBytes = static_cast<size_t>(nBlocks) * stateBytes_;
    scratch_ =
        mem_.get(scratch + traceBytes + statesBytes + keptBytes + (2 * static_cast<size_t>(R) + A) * 4);
    f.trace = scratch_ + scratch;
    states_ = f.trace + traceBytes;
    kept_ = states_ + statesBytes;
    f.lastCol = reinterpret_cast<int32_t*>(kept_ + keptBytes);
    int32_t* lastRow = f.lastCol + R;
    spareCol_ = lastRow + A;
    f.rowState = wide_ ? nullptr : states_;
    f.rowStateBytes = stateBytes_;
    // The walk starts in the last block: only its trace is kept now (the
    // 256-bit fill makes none for the others, which the walk makes again).
    uint8_t* const trace = f.trace;
    for (int b = 0; b < nBlocks; ++b) {
        if (wide_) f.trace = b + 1 == nBlocks ? trace : nullptr;
        fillBlock(b, b + 1 == nBlocks ? lastRow : nullptr);
        if (b + 1 < nBlocks)
            memcpy(kept_ + static_cast<size_t>(b + 1) * stateBytes_,
                   wide_ ? scratch_ : states_ + static_cast<size_t>(f.NR - f.startRow) * stateBytes_,
                   stateBytes_);
    }
    current_ = nBlocks - 1;
    stride_ = A;
    f.lastRow = lastRow;
}

void BlockedTrace::fillBlock(int b, int32_t* lastRow) {
    const int i0 = b * block_;
    f_.startRow = f_.firstKeptRow = i0;
    f_.NR = std::min(rows_, i0 + block_);
    f_.lastRow = lastRow;
    if (b > 0) memcpy(wide_ ? scratch_ : states_, kept_ + static_cast<size_t>(b) * stateBytes_, stateBytes_);
    if (wide_)
        fillAVX2(f_, scratch_);
    else if (isa_ == SWIsa::SSE4)
        fillSSE4(f_, scratch_);
    else
        fillSSE2(f_, scratch_);
}

void BlockedTrace::refillBlock(int b, int width) {
    const int NC = f_.NC;
    // The 128-bit fill keeps every row's state in the whole row's layout,
    // so it makes whole rows.
    if (!wide_ || width >= NC) {
        fillBlock(b, nullptr);
        stride_ = NC;
        return;
    }
    // The 256-bit state is the scores of every block of sixteen columns,
    // then their vertical gaps, then their bases: the state of the first
    // blocks alone is those three runs cut short.
    const size_t nb = (static_cast<size_t>(NC) + 15) / 16, cut = (static_cast<size_t>(width) + 15) / 16;
    const int i0 = b * block_;
    f_.startRow = f_.firstKeptRow = i0;
    f_.NR = std::min(rows_, i0 + block_);
    f_.lastRow = nullptr;
    if (b > 0) {
        const uint8_t* kept = kept_ + static_cast<size_t>(b) * stateBytes_;
        memcpy(scratch_, kept, cut * 32);
        memcpy(scratch_ + cut * 32, kept + nb * 32, cut * 32);
        memcpy(scratch_ + 2 * cut * 32, kept + 2 * nb * 32, cut * 4);
    }
    int32_t* const lastCol = f_.lastCol;
    f_.NC = width;
    f_.lastCol = spareCol_; // the whole fill's last column stays
    fillAVX2(f_, scratch_);
    f_.NC = NC;
    f_.lastCol = lastCol;
    stride_ = width;
}

uint8_t BlockedTrace::at(int r, int c) {
    const int b = r / block_;
    if (b != current_) {
        refillBlock(b, c + 1);
        current_ = b;
    }
    return f_.trace[static_cast<size_t>(r - b * block_) * static_cast<size_t>(stride_) + c];
}

std::unique_ptr<BlockedTrace> fillRows(RowFill& f, SWIsa isa, WorkBuffer& buf, size_t wholeCells,
                                       size_t blockBytes) {
    if (BlockedTrace::wanted(isa, f.NR, f.NC, *f.param, f.strategy, wholeCells))
        return std::make_unique<BlockedTrace>(f, isa, blockBytes, buf);
    const int P = profileSize(*f.param);
    const bool wide = useWideFill(isa, *f.param);
    size_t scratch = isa == SWIsa::Plain ? plainScratch(f.NC, P)
                     : wide              ? wideScratch(f.NC, P)
                                         : vectorScratch(f.NC, P);
    scratch = (scratch + 63) & ~size_t(63);
    const size_t traceBytes = (static_cast<size_t>(f.NR) * f.NC + 16 + 63) & ~size_t(63);
    uint8_t* mem = buf.get(scratch + traceBytes + (static_cast<size_t>(f.NR) + f.NC) * sizeof(int32_t));
    f.trace = mem + scratch;
    f.lastCol = reinterpret_cast<int32_t*>(f.trace + traceBytes);
    f.lastRow = f.lastCol + f.NR;
    if (wide)
        fillAVX2(f, mem);
    else if (isa == SWIsa::SSE4)
        fillSSE4(f, mem);
    else if (isa == SWIsa::SSE2)
        fillSSE2(f, mem);
    else
        fillPlain(f, mem);
    return nullptr;
}

} // namespace detail
} // namespace SMITHWATERMAN
} // namespace quiravel
