// Internal invariants of the alignment code. A broken one is a programming
// error in the caller: the process prints the failed condition with the
// function that checked it and stops, in every build type.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace quiravel {
namespace detail {

[[noreturn]] inline void swCheckFailed(const char* cond, const char* func) {
    fprintf(stderr, "%s: Assertion `%s' failed.\n", func, cond);
    fflush(stderr);
    abort();
}

} // namespace detail
} // namespace quiravel

#define SW_CHECK(cond, func)                                                                                 \
    do {                                                                                                     \
        if (__builtin_expect(!(cond), 0)) ::quiravel::detail::swCheckFailed(#cond, func);                    \
    } while (0)
