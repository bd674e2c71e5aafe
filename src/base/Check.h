// Checks of program errors: a caller broke a contract, and going on would
// write wrong data or name the wrong file. They hold in every build, not only
// with assertions on.
#pragma once

namespace quiravel {

// Prints "<file>:<line>: <function>: Assertion `<what>' failed." to standard
// error and aborts.
[[noreturn]] void contractFailed(const char* what, const char* file, int line, const char* function);

} // namespace quiravel

// QV_CHECK(cond): contractFailed with the condition's text when it is false.
// An expression, so it fits where a statement or a comma expression goes.
#define QV_CHECK(cond)                                                                                       \
    (__builtin_expect(static_cast<bool>(cond), 1)                                                            \
         ? static_cast<void>(0)                                                                              \
         : ::quiravel::contractFailed(#cond, __FILE__, __LINE__, __func__))
