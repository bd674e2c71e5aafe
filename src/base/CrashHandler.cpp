#include "base/CrashHandler.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <typeinfo>

namespace quiravel {

namespace {

constexpr int kCrashSignals[] = {SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGSEGV};
constexpr int kMaxFrames = 256;

// The crashing thread may hold the stdio lock of standard error, so the
// report is formatted on the stack and written with write(2).
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n <= 0) return;
    size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    const char* p = buf;
    while (len > 0) {
        ssize_t w = write(STDERR_FILENO, p, len);
        if (w <= 0) return;
        p += w;
        len -= static_cast<size_t>(w);
    }
}

void printRegisters(const void* context) {
#if defined(__x86_64__) && defined(__linux__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    const greg_t* g = uc->uc_mcontext.gregs;
    static const struct {
        const char* name;
        int reg;
    } kRegs[] = {{"rax", REG_RAX}, {"rcx", REG_RCX}, {"rdx", REG_RDX},   {"rbx", REG_RBX}, {"rsp", REG_RSP},
                 {"rbp", REG_RBP}, {"rsi", REG_RSI}, {"rdi", REG_RDI},   {"r8", REG_R8},   {"r9", REG_R9},
                 {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12},   {"r13", REG_R13}, {"r14", REG_R14},
                 {"r15", REG_R15}, {"rip", REG_RIP}, {"rflags", REG_EFL}};
    say("Registers:\n");
    for (const auto& r : kRegs) say(" %-6s %016lx\n", r.name, static_cast<unsigned long>(g[r.reg]));
#else
    (void)context;
#endif
}

} // namespace

void crashHandler(int sig, siginfo_t* info, void* context) {
    if (info != nullptr) {
        say("Signal %d:\n", info->si_signo);
        say(" code   %d\n", info->si_code);
        say(" addr   %p\n", info->si_addr);
    }
    if (context != nullptr) printRegisters(context);
    void* frames[kMaxFrames];
    const int n = backtrace(frames, kMaxFrames);
    if (n > 0) {
        say("Backtrace:\n");
        backtrace_symbols_fd(frames, n, STDERR_FILENO);
    }
    signal(sig, SIG_DFL);
    // A fault re-executes its instruction and abort() raises again, both now
    // under the default action. A signal sent from outside (kill, raise)
    // would not come back by itself: send it again so it still ends the
    // process.
    if (info == nullptr || info->si_code <= 0) raise(sig);
}

void terminateHandler() {
    std::exception_ptr ep = std::current_exception();
    if (!ep) std::abort();
    std::string text;
    const char* rawName = "";
    try {
        std::rethrow_exception(ep);
    } catch (const std::system_error& e) {
        text = e.what();
        if (text.empty()) text = e.code().category().message(e.code().value());
        rawName = typeid(e).name();
    } catch (const std::exception& e) {
        text = e.what();
        rawName = typeid(e).name();
    } catch (...) {
        const std::type_info* t = abi::__cxa_current_exception_type();
        if (t != nullptr) rawName = t->name();
    }
    if (*rawName == '*') ++rawName;
    int status = 0;
    char* demangled = abi::__cxa_demangle(rawName, nullptr, nullptr, &status);
    const char* typeName = (status == 0 && demangled) ? demangled : rawName;
    // The program's own exception classes are named as users know them.
    static const char kOwnPrefix[] = "quiravel::";
    if (strncmp(typeName, kOwnPrefix, sizeof kOwnPrefix - 1) == 0) typeName += sizeof kOwnPrefix - 1;
    fprintf(stderr, "Uncaught exception \"%s\": %s\n", typeName, text.c_str());
    fflush(stderr);
    free(demangled);
    std::abort();
}

void installCrashHandler() {
    // Loads the unwinder now: doing it inside a crashing process may not work.
    void* none[1];
    backtrace(none, 0);

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = crashHandler;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : kCrashSignals) sigaction(sig, &sa, nullptr);
    std::set_terminate(terminateHandler);
}

} // namespace quiravel
