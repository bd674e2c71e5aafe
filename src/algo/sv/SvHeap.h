// How the calling stage keeps the heap it no longer uses from staying with
// the process. Its tasks allocate and free large blocks (reads of a window,
// alignment scratch) on many threads, each in an arena of its own; an arena
// keeps what was freed inside it, so without help the peak grows with every
// thread by the largest window any of them has seen.
#pragma once

#include <cstddef>

namespace quiravel {

struct SvHeap {
    // From now on blocks of at least `bytes` live in pages of their own,
    // which go back to the system when freed (the allocator otherwise raises
    // that bound to the largest block freed so far and keeps such blocks in
    // its arenas), and an arena gives back a free top of that size.
    static void largeBlocksApart(size_t bytes);
    // Gives the free pages of every arena back to the system.
    static void releaseFree();
};

} // namespace quiravel
