/*
 * Reports a broken contract on standard error and flushes it before abort(), which does not
 * return.
 */
#include "base/Check.h"

#include <cstdio>
#include <cstdlib>

namespace quiravel {

void contractFailed(const char* what, const char* file, int line, const char* function) {
    fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, what);
    fflush(stderr);
    abort();
}

} // namespace quiravel
