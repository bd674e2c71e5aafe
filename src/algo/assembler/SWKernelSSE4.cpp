// The vector row fill built for SSE4.1; run only after CPUID reports it.
#include <smmintrin.h>

#include "algo/assembler/detail/SWVectorKernel.h"

namespace quiravel {
namespace SMITHWATERMAN {
namespace detail {

namespace {
struct Sse41 {
    static __m128i blend(__m128i mask, __m128i a, __m128i b) { return _mm_blendv_epi8(b, a, mask); }
};
} // namespace

void fillSSE4(RowFill& f, uint8_t* scratch) {
    fillVector<Sse41>(f, scratch);
}

} // namespace detail
} // namespace SMITHWATERMAN
} // namespace quiravel
