// The row fill in 256-bit vectors: blocks of sixteen consecutive columns in
// 16-bit lanes, built the same way as the 128-bit fill (detail/SWVectorKernel.h)
// and giving the same trace bytes, last-column and last-row values and local
// best cell. It runs only on processors that report AVX2 (checked at run
// time) and for weights whose differences inside a block of sixteen fit the
// lanes; every other call keeps the 128-bit fill.
//
// Its row states have their own layout (wideRowStateBytes): a fill that
// keeps row states is resumed by the same kernel only. Without kept row
// states the fill updates one state in place at the start of its scratch,
// in that layout: a fill from `startRow` > 0 reads it there, and it holds
// the state after the last row when the fill returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "algo/assembler/SmithWaterman.h"
#include "algo/assembler/detail/SWRowFill.h"

namespace quiravel {
namespace SMITHWATERMAN {
namespace detail {

// True when the processor reports AVX2, unless the environment variable
// "swavx2" is 0 or a test override says otherwise.
bool wideFillAvailable();
// Tests: 0 off, 1 on when the processor has it, -1 back to the default.
void setWideFillOverride(int value);

// False when 16-bit lanes could overflow inside a block of sixteen columns.
bool wideSafe(const Parameters& p);

// Whether a fill the engines would run with `isa` runs wide instead.
inline bool useWideFill(SWIsa isa, const Parameters& p) {
    return isa == SWIsa::SSE4 && wideFillAvailable() && wideSafe(p);
}

// Scratch bytes of the wide fill beyond the caller's outputs, and the bytes
// of one kept row state (32-byte aligned).
size_t wideScratch(int NC, int P);
size_t wideRowStateBytes(int NC);

// A fill that is not local may have a null trace: the scores alone are
// made.
void fillAVX2(RowFill& f, uint8_t* scratch);

} // namespace detail
} // namespace SMITHWATERMAN
} // namespace quiravel
