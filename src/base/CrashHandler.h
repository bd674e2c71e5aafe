// Reports on standard error for the ways a process can end abnormally: a
// fatal signal (registers and a backtrace, then death by that signal) and an
// exception that nobody caught (its type and text, then abort).
#pragma once

#include <signal.h>

namespace quiravel {

// Installs crashHandler for SIGABRT, SIGBUS, SIGILL, SIGFPE and SIGSEGV and
// terminateHandler as the terminate handler. The driver calls it first thing
// in main.
void installCrashHandler();

// The fatal-signal handler (sigaction with SA_SIGINFO | SA_RESETHAND).
// Writes "Signal %d:" with code and fault address, the general registers and
// a backtrace, then lets the signal's default action end the process.
void crashHandler(int sig, siginfo_t* info, void* context);

// The std::terminate handler: prints "Uncaught exception \"<type>\": <text>"
// for the exception in flight (demangled type name), then aborts.
[[noreturn]] void terminateHandler();

} // namespace quiravel
