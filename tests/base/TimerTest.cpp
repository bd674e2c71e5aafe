/*
 * Tests the timing layer: TimeStamp reads the clocks, ScopedTimer adds one call and the time of
 * its scope to a Timer, and the print, dump and log functions turn the sums into text. Times are
 * held in microseconds and printed in seconds. Timers looked up by name live in a registry shared
 * by the whole process, so entries from one test stay visible to later ones. The tests therefore
 * use names of their own, and checks on a dump allow for lines from other timers.
 */
#include <gtest/gtest.h>

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "base/Timer.h"

namespace quiravel {

namespace {

using testutil::splitLines;

// Parses "overall: M mem U user S sys R real" into seconds; false if the line
// does not have that shape.
bool parseOverall(const std::string& line, double& user, double& sys, double& real) {
    // Compiled once and kept, since building a regex is costly. The optional newline lets the
    // pattern take both raw output and lines already split. On a mismatch the three outputs are
    // left untouched.
    static const std::regex re(
        R"(^overall: [0-9]+ mem ([0-9]+\.[0-9]{3}) user ([0-9]+\.[0-9]{3}) sys ([0-9]+\.[0-9]{3}) real\n?$)");
    std::smatch m;
    if (!std::regex_match(line, m, re)) return false;
    user = std::stod(m[1]);
    sys = std::stod(m[2]);
    real = std::stod(m[3]);
    return true;
}

void burnCpu(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    volatile uint64_t x = 0;
    // The loop ends by wall-clock time, so a thread that is descheduled uses less CPU time than d.
    // The volatile x keeps the inner loop from being optimised away.
    while (std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 10000; ++i) x = x + i;
    }
}

} // namespace

TEST(TimeStamp, ReadsThisThreadsClocks) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    const int64_t before = static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
    TimeStamp a = TimeStamp::now();
    EXPECT_GE(a.real, before);
    EXPECT_GE(a.user, 0);
    EXPECT_GE(a.sys, 0);

    // The CPU clocks are the calling thread's own: a thread that only waits
    // for a busy one accumulates far less CPU time than the busy one.
    TimeStamp busyStart, busyEnd;
    TimeStamp waitStart = TimeStamp::now();
    std::thread t([&] {
        TimeStamp::now(busyStart);
        burnCpu(std::chrono::milliseconds(200));
        TimeStamp::now(busyEnd);
    });
    // Joining before busyStart and busyEnd are read makes the other thread's writes visible here.
    t.join();
    TimeStamp waitEnd = TimeStamp::now();
    const int64_t busyCpu = (busyEnd.user - busyStart.user) + (busyEnd.sys - busyStart.sys);
    const int64_t waitCpu = (waitEnd.user - waitStart.user) + (waitEnd.sys - waitStart.sys);
    EXPECT_GT(busyCpu, 0);
    // The waiting interval encloses the busy one, so process-wide clocks would make waitCpu at
    // least as large as busyCpu and fail here.
    EXPECT_LT(waitCpu, busyCpu);
    EXPECT_GE(busyEnd.real, busyStart.real);
}

TEST(Timer, LookupIsStableAndPerName) {
    Timer* a = Timer::get("lookup_a");
    EXPECT_EQ(a, Timer::get("lookup_a"));
    EXPECT_NE(a, Timer::get("lookup_b"));
    EXPECT_EQ(a->calls.load(), 0u);
    EXPECT_EQ(a->user.load(), 0);

    // Many threads creating the same and different names at once agree on
    // one entry per name.
    std::vector<Timer*> seen(16);
    std::vector<std::thread> ts;
    for (int i = 0; i < 16; ++i)
        ts.emplace_back([&, i] {
            for (int k = 0; k < 200; ++k) Timer::get("lookup_many_" + std::to_string(k));
            // Each thread writes only its own slot, so seen needs no lock; it is read after the
            // joins.
            seen[i] = Timer::get("lookup_shared");
        });
    for (auto& t : ts) t.join();
    for (Timer* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(Timer::get("lookup_many_7"), Timer::get("lookup_many_7"));
}

TEST(ScopedTimer, TimesItsScopeOnce) {
    Timer* t = Timer::get("scoped_once");
    {
        ScopedTimer st(t);
        burnCpu(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(t->calls.load(), 1u);
    EXPECT_GE(t->real.load(), 0);
    EXPECT_GE(t->user.load() + t->sys.load(), 0);

    {
        ScopedTimer st(t);
        st.stop();
        // The first stop has already booked this scope as call 2, so the sum is noted here; a
        // second booking would raise calls to 3 and could change real.
        const int64_t realAfterStop = t->real.load();
        st.stop(); // a second stop does nothing
        EXPECT_EQ(t->calls.load(), 2u);
        EXPECT_EQ(t->real.load(), realAfterStop);
    } // nor does the destructor after a stop
    EXPECT_EQ(t->calls.load(), 2u);
}

TEST(ScopedTimer, NullTimerChangesNothing) {
    std::ostringstream before, after;
    // A null timer has no entry of its own to look at, so the whole registry is compared before
    // and after.
    Timer::dumpAll(before);
    {
        ScopedTimer st(nullptr);
        st.stop();
    }
    Timer::dumpAll(after);
    auto b = splitLines(before.str()), a = splitLines(after.str());
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i + 1 < a.size(); ++i) EXPECT_EQ(a[i], b[i]); // all but the overall line
}

TEST(Timer, ConcurrentTimingCountsEveryCall) {
    Timer* t = Timer::get("concurrent");
    constexpr int kThreads = 8, kCalls = 2000;
    std::vector<std::thread> ts;
    for (int i = 0; i < kThreads; ++i)
        ts.emplace_back([t] {
            // A ScopedTimer is built and destroyed on each pass, so the expected total is 8 * 2000
            // = 16000; an update lost between threads would leave it lower.
            for (int k = 0; k < kCalls; ++k) ScopedTimer st(t);
        });
    for (auto& th : ts) th.join();
    EXPECT_EQ(t->calls.load(), static_cast<uint32_t>(kThreads * kCalls));
    EXPECT_GE(t->real.load(), 0);
}

TEST(Timer, PrintLine) {
    struct Case {
        const char* name;
        uint32_t calls;
        int64_t user, sys, real;
        const char* expected;
    };
    // Each time is rounded to the nearest millisecond: 1500 microseconds print as 0.002 and
    // 1234567 as 1.235. The largest 32-bit count shows that calls print as unsigned.
    const Case cases[] = {
        {"never", 0, 0, 0, 0, ""},
        {"never_but_sums", 0, 5000000, 1, 1, ""}, // 0 calls print nothing whatever the sums
        {"fetch", 1, 1500, 0, 2000000, "fetch: 1 calls 0.002 user 0.000 sys 2.000 real\n"},
        {"advance", 42, 1234567, 999, 61000000, "advance: 42 calls 1.235 user 0.001 sys 61.000 real\n"},
        {"x", 4294967295u, 0, 1000000, 1, "x: 4294967295 calls 0.000 user 1.000 sys 0.000 real\n"},
    };
    for (const auto& c : cases) {
        Timer t;
        t.calls = c.calls;
        t.user = c.user;
        t.sys = c.sys;
        t.real = c.real;
        std::ostringstream os;
        os << "prefix|";
        Timer::print(os, c.name, t);
        EXPECT_EQ(os.str(), std::string("prefix|") + c.expected) << c.name;
    }
}

TEST(Timer, OverallLineTruncatesToMilliseconds) {
    struct Case {
        uint64_t mem;
        int64_t user, sys, real;
        const char* expected;
    };
    // Unlike the per-timer line, this one cuts digits off: 1500 microseconds give 0.001 and
    // 1999999 give 1.999. Negative times print as 0.000.
    const Case cases[] = {
        {0, 0, 0, 0, "overall: 0 mem 0.000 user 0.000 sys 0.000 real\n"},
        {1048576, 1500, 999, 1999999, "overall: 1048576 mem 0.001 user 0.000 sys 1.999 real\n"},
        {5, 61234567, 2000000, 3600000000LL, "overall: 5 mem 61.234 user 2.000 sys 3600.000 real\n"},
        {7, -5, -1000000, 1000, "overall: 7 mem 0.000 user 0.000 sys 0.001 real\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatOverallLine(c.mem, c.user, c.sys, c.real), c.expected);
}

TEST(Timer, PrintOverallMeasuresTheProcess) {
    std::ostringstream os;
    printOverall(os);
    const std::string s = os.str();
    double user = -1, sys = -1, real = -1;
    ASSERT_TRUE(parseOverall(s, user, sys, real)) << s;
    EXPECT_EQ(s.back(), '\n');
    EXPECT_GE(real, 0.0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(s, m, std::regex("^overall: ([0-9]+) mem")));
    EXPECT_GT(std::stoull(m[1]), 0u); // the peak resident size is known on Linux
}

TEST(Timer, ResetRestartsTheProcessClock) {
    // The sleep puts a floor under the first reading; without it both readings could print the
    // same milliseconds and r1 < r0 would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    double u0, s0, r0, u1, s1, r1;
    std::ostringstream a, b;
    printOverall(a);
    resetOverallClock();
    printOverall(b);
    ASSERT_TRUE(parseOverall(a.str(), u0, s0, r0));
    ASSERT_TRUE(parseOverall(b.str(), u1, s1, r1));
    EXPECT_GE(r0, 0.030); // the clock started before main, so before the sleep
    EXPECT_LT(r1, r0);
}

TEST(Timer, DumpOrdersByNameAndSkipsUntimed) {
    for (const char* n : {"dump_b", "DUMP_Z", "dump_a", "DUMP_A"}) ScopedTimer st(Timer::get(n));
    // Looking a name up registers it with zero calls, which the dump leaves out.
    Timer::get("dump_never_timed");
    std::ostringstream os;
    Timer::dumpAll(os);
    auto ls = splitLines(os.str());
    ASSERT_FALSE(ls.empty());
    double u, s, r;
    EXPECT_TRUE(parseOverall(ls.back(), u, s, r)) << ls.back();

    std::vector<std::string> names;
    for (size_t i = 0; i + 1 < ls.size(); ++i) {
        auto colon = ls[i].find(':');
        ASSERT_NE(colon, std::string::npos) << ls[i];
        names.push_back(ls[i].substr(0, colon));
        EXPECT_TRUE(std::regex_match(
            ls[i],
            std::regex(
                R"(^[^:]+: [0-9]+ calls [0-9]+\.[0-9]{3} user [0-9]+\.[0-9]{3} sys [0-9]+\.[0-9]{3} real$)")))
            << ls[i];
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // A missing name gives names.size(), so the chain of comparisons also proves that the four
    // timed names are present: the check on dump_b bounds it below the size, and the others lie
    // below dump_b.
    auto pos = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(pos("DUMP_A"), pos("DUMP_Z"));
    EXPECT_LT(pos("DUMP_Z"), pos("dump_a")); // upper case sorts before lower case
    EXPECT_LT(pos("dump_a"), pos("dump_b"));
    EXPECT_LT(pos("dump_b"), static_cast<long>(names.size()));
    EXPECT_EQ(pos("dump_never_timed"), static_cast<long>(names.size()));
}

TEST(Timer, DumpWithResetClearsEveryTimer) {
    Timer* t = Timer::get("reset_me");
    { ScopedTimer st(t); }
    std::ostringstream first, second;
    // The text still shows the call although the counters are zero afterwards. Entries are cleared
    // rather than removed, which keeps pointers such as t valid.
    Timer::dumpAll(first, true);
    EXPECT_NE(first.str().find("reset_me: 1 calls"), std::string::npos);
    EXPECT_EQ(t, Timer::get("reset_me")); // still registered
    EXPECT_EQ(t->calls.load(), 0u);
    EXPECT_EQ(t->real.load(), 0);
    Timer::dumpAll(second);
    auto ls = splitLines(second.str());
    // Clearing covers timers left by earlier tests too; one survivor with calls would add a line
    // here.
    ASSERT_EQ(ls.size(), 1u) << second.str(); // only the overall line is left
    EXPECT_EQ(ls[0].rfind("overall: ", 0), 0u);
}

TEST(Timer, LogAllWritesLogLines) {
    Timer* t = Timer::get("logged_timer");
    { ScopedTimer st(t); }
    testing::internal::CaptureStderr();
    Timer::logAll();
    const std::string err = testing::internal::GetCapturedStderr();
    auto ls = splitLines(err);
    ASSERT_GE(ls.size(), 2u) << err;
    bool sawTimer = false;
    for (const auto& l : ls) {
        EXPECT_NE(l.find(" Timer INFO :"), std::string::npos) << l;
        // The log prefix ends in a colon directly before the message, so the leading colon ties
        // the match to the whole name.
        if (l.find(":logged_timer: 1 calls ") != std::string::npos) sawTimer = true;
    }
    EXPECT_TRUE(sawTimer) << err;
    EXPECT_NE(ls.back().find("INFO :overall: "), std::string::npos) << ls.back();
}

} // namespace quiravel
