// The vector row fill built for SSE2, which every x86-64 processor has.
#include <emmintrin.h>

#include "algo/assembler/detail/SWVectorKernel.h"

namespace quiravel {
namespace SMITHWATERMAN {
namespace detail {

namespace {
struct Sse2 {
    static __m128i blend(__m128i mask, __m128i a, __m128i b) {
        return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
    }
};
} // namespace

size_t vectorScratch(int NC, int P) {
    size_t nb = (NC + 7) / 8;
    return (2 + static_cast<size_t>(P)) * nb * 16 + nb * 4;
}

void fillSSE2(RowFill& f, uint8_t* scratch) {
    fillVector<Sse2>(f, scratch);
}

} // namespace detail
} // namespace SMITHWATERMAN
} // namespace quiravel
