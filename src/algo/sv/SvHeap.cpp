#include "algo/sv/SvHeap.h"

#include <climits>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace quiravel {

void SvHeap::largeBlocksApart(size_t bytes) {
#ifdef __GLIBC__
    const int b = bytes > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
    mallopt(M_MMAP_THRESHOLD, b);
    mallopt(M_TRIM_THRESHOLD, b);
#else
    (void)bytes;
#endif
}

void SvHeap::releaseFree() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace quiravel
