#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "TestUtil.h"
#include "base/ChildProcess.h"
#include "base/CrashHandler.h"
#include "base/Exception.h"

namespace quiravel {

// Thrown only to show how a type outside std::exception is reported.
struct PlainStruct {
    int code;
};

// A system_error whose own text is empty: the report falls back to the text
// of its error value.
class SilentSystemError : public std::system_error {
public:
    using std::system_error::system_error;
    const char* what() const noexcept override { return ""; }
};

namespace {

struct LocalError : std::exception {
    const char* what() const noexcept override { return "local"; }
};

// The address comes through a volatile so the compiler cannot see the fault.
__attribute__((noinline)) void writeTo(uintptr_t address) {
    volatile uintptr_t a = address;
    *reinterpret_cast<volatile int*>(a) = 1;
}

__attribute__((noinline)) void nullWrite() {
    writeTo(0);
}

volatile int gQuotient;

__attribute__((noinline)) void divideByZero() {
    volatile int zero = 0;
    volatile int one = 1;
    gQuotient = one / zero;
}

const char* const kRegisterNames[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi", "r8",
                                      "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rip", "rflags"};

// The full shape of a crash report: signal, code and address, the 18
// registers in order, then a backtrace of at least one frame.
void expectCrashReport(const std::string& err, int sig) {
    const std::string head = "Signal " + std::to_string(sig) + ":\n";
    const size_t at = err.find(head);
    ASSERT_NE(at, std::string::npos) << err;
    ASSERT_TRUE(at == 0 || err[at - 1] == '\n') << err;
    const std::vector<std::string> lines = testutil::splitLines(err.substr(at));
    const size_t kRegs = sizeof kRegisterNames / sizeof kRegisterNames[0];
    ASSERT_GE(lines.size(), 4 + kRegs + 2) << err;
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(" code   -?[0-9]+"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(" addr   .+"))) << lines[2];
    EXPECT_EQ(lines[3], "Registers:");
    for (size_t i = 0; i < kRegs; ++i) {
        char name[16];
        snprintf(name, sizeof name, "%-6s", kRegisterNames[i]);
        EXPECT_TRUE(std::regex_match(lines[4 + i], std::regex(std::string(" ") + name + " [0-9a-f]{16}")))
            << lines[4 + i];
    }
    EXPECT_EQ(lines[4 + kRegs], "Backtrace:");
    for (size_t i = 5 + kRegs; i < lines.size(); ++i) EXPECT_FALSE(lines[i].empty());
}

struct SignalCase {
    const char* what;
    int sig;
    std::function<void()> crash;
};

TEST(CrashHandler, FatalSignalsAreReportedAndStillKill) {
    const SignalCase cases[] = {
        {"null pointer write", SIGSEGV, [] { nullWrite(); }},
        {"integer division by zero", SIGFPE, [] { divideByZero(); }},
        {"abort", SIGABRT, [] { abort(); }},
        {"trap instruction", SIGILL, [] { __builtin_trap(); }},
        {"bus error sent by raise", SIGBUS, [] { raise(SIGBUS); }},
        {"segfault sent by kill", SIGSEGV, [] { kill(getpid(), SIGSEGV); }},
    };
    for (const auto& c : cases) {
        const ChildResult r = runInChild([&] {
            installCrashHandler();
            c.crash();
        });
        ASSERT_TRUE(r.signaled()) << c.what << ": status " << r.status << "\n" << r.err;
        EXPECT_EQ(r.signal(), c.sig) << c.what;
        expectCrashReport(r.err, c.sig);
    }
}

TEST(CrashHandler, FaultAddressIsReported) {
    const ChildResult r = runInChild([] {
        installCrashHandler();
        writeTo(0x10);
    });
    ASSERT_TRUE(r.signaled());
    EXPECT_EQ(r.signal(), SIGSEGV);
    EXPECT_NE(r.err.find(" addr   0x10\n"), std::string::npos) << r.err;
}

TEST(CrashHandler, BacktraceNamesTheCrashingFunction) {
    // Test programs are linked with -rdynamic, so frames carry symbol names.
    const ChildResult r = runInChild([] {
        installCrashHandler();
        nullWrite();
    });
    ASSERT_TRUE(r.signaled());
    EXPECT_NE(r.err.find("crashHandler"), std::string::npos) << r.err;
}

struct UncaughtCase {
    std::function<void()> doThrow;
    std::string line; // first line of the report
};

TEST(TerminateHandler, UncaughtExceptionsNameTheirTypeThenAbort) {
    const UncaughtCase cases[] = {
        {[] { throw std::runtime_error("disk full"); },
         "Uncaught exception \"std::runtime_error\": disk full"},
        {[] { throw RuntimeError("Error: bad input\n"); },
         "Uncaught exception \"RuntimeError\": Error: bad input\n"},
        {[] { throw PlainStruct{3}; }, "Uncaught exception \"PlainStruct\": "},
        {[] { throw 42; }, "Uncaught exception \"int\": "},
        {[] { throw LocalError(); }, "Uncaught exception \"(anonymous namespace)::LocalError\": local"},
        {[] { throw SilentSystemError(std::make_error_code(std::errc::no_such_file_or_directory)); },
         "Uncaught exception \"SilentSystemError\": No such file or directory"},
        {[] { throw std::system_error(std::make_error_code(std::errc::permission_denied), "open"); },
         "Uncaught exception \"std::system_error\": open: Permission denied"},
    };
    for (const auto& c : cases) {
        const ChildResult r = runInChild([&] {
            installCrashHandler();
            c.doThrow();
        });
        ASSERT_TRUE(r.signaled()) << r.err;
        EXPECT_EQ(r.signal(), SIGABRT);
        EXPECT_EQ(r.err.compare(0, c.line.size() + 1, c.line + "\n"), 0) << r.err;
        // abort() then produces the signal report.
        expectCrashReport(r.err, SIGABRT);
    }
}

TEST(TerminateHandler, TerminateWithoutExceptionAbortsSilently) {
    const ChildResult r = runInChild([] {
        installCrashHandler();
        std::set_terminate(terminateHandler);
        std::terminate();
    });
    ASSERT_TRUE(r.signaled());
    EXPECT_EQ(r.signal(), SIGABRT);
    EXPECT_EQ(r.err.find("Uncaught exception"), std::string::npos) << r.err;
}

TEST(CrashHandler, WithoutTheHandlerNothingIsPrinted) {
    // (A sanitizer build has a report of its own; ours must still be absent.)
    const ChildResult r = runInChild([] { nullWrite(); });
    EXPECT_FALSE(r.exited() && r.exitCode() == 0);
    EXPECT_EQ(r.err.find("Registers:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Backtrace:"), std::string::npos) << r.err;
}

} // namespace

} // namespace quiravel
