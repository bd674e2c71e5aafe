#include "base/Timer.h"

#include <sys/resource.h>
#include <sys/time.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>

#include "base/Logger.h"

namespace quiravel {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, Timer> timers; // std::string orders byte-wise
};

// Built on first use, so timers may be looked up from other static
// initialisers; never destroyed, so pointers stay valid through exit.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// The process start clock. Written by resetOverallClock (before main, and on
// a dump with reset); read by printOverall. Atomics because a reset may race
// with a reader on another thread.
std::atomic<int64_t> g_startUser{0};
std::atomic<int64_t> g_startSys{0};
std::atomic<int64_t> g_startReal{0};

int64_t timevalMicros(const timeval& tv) {
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int64_t timeOfDayMicros() {
    timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return 0;
    return timevalMicros(tv);
}

struct OverallClockInit {
    OverallClockInit() { resetOverallClock(); }
} g_overallClockInit;

} // namespace

void TimeStamp::now(TimeStamp& ts) {
    // The time of day comes without a system call; the thread's CPU clocks
    // do not, so they are read at most once per kCpuReadGap of the thread's
    // wall-clock time and the reading is reused in between. Timed scopes in
    // hot loops then cost no system call, sums over spans longer than the
    // gap stay whole, and shorter spans share the readings around them.
    struct CpuReading {
        int64_t user = 0, sys = 0;
        int64_t at = 0; // time of day of the reading; 0 before the first
    };
    static thread_local CpuReading last;
    ts.real = timeOfDayMicros();
    if (last.at == 0 || ts.real - last.at >= kCpuReadGap || ts.real < last.at) {
        rusage ru;
        if (getrusage(RUSAGE_THREAD, &ru) == 0) {
            last.user = timevalMicros(ru.ru_utime);
            last.sys = timevalMicros(ru.ru_stime);
        } else {
            last.user = 0;
            last.sys = 0;
        }
        last.at = ts.real != 0 ? ts.real : 1;
    }
    ts.user = last.user;
    ts.sys = last.sys;
}

Timer* Timer::get(const std::string& name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lk(r.mutex);
    return &r.timers[name];
}

void Timer::add(const TimeStamp& start, const TimeStamp& end) {
    user.fetch_add(end.user - start.user, std::memory_order_relaxed);
    sys.fetch_add(end.sys - start.sys, std::memory_order_relaxed);
    real.fetch_add(end.real - start.real, std::memory_order_relaxed);
    calls.fetch_add(1, std::memory_order_relaxed);
}

void Timer::clear() {
    user.store(0, std::memory_order_relaxed);
    sys.store(0, std::memory_order_relaxed);
    real.store(0, std::memory_order_relaxed);
    calls.store(0, std::memory_order_relaxed);
    untimed.store(0, std::memory_order_relaxed);
}

void Timer::print(std::ostream& os, const std::string& name, const Timer& t) {
    const uint32_t n = t.calls.load(std::memory_order_relaxed);
    const uint32_t skipped = t.untimed.load(std::memory_order_relaxed);
    if (n == 0 && skipped == 0) return;
    char buf[1024];
    snprintf(buf, sizeof buf, "%s: %u calls %.3f user %.3f sys %.3f real", name.c_str(), n,
             t.user.load(std::memory_order_relaxed) * 1e-6, t.sys.load(std::memory_order_relaxed) * 1e-6,
             t.real.load(std::memory_order_relaxed) * 1e-6);
    os << buf;
    if (skipped != 0) os << ' ' << skipped << " untimed";
    os << '\n';
}

std::string formatOverallLine(uint64_t mem, int64_t user, int64_t sys, int64_t real) {
    // Negative spans (a clock that went backwards) print as 0 rather than as
    // huge unsigned numbers.
    auto secs = [](int64_t us) { return static_cast<unsigned long>(us > 0 ? us / 1000000 : 0); };
    auto millis = [](int64_t us) { return static_cast<unsigned long>(us > 0 ? (us % 1000000) / 1000 : 0); };
    char buf[1024];
    snprintf(buf, sizeof buf, "overall: %lu mem %lu.%03lu user %lu.%03lu sys %lu.%03lu real\n",
             static_cast<unsigned long>(mem), secs(user), millis(user), secs(sys), millis(sys), secs(real),
             millis(real));
    return buf;
}

void printOverall(std::ostream& os) {
    uint64_t mem = 0;
    int64_t user = 0, sys = 0, real = 0;
    rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) == 0) {
        mem = static_cast<uint64_t>(ru.ru_maxrss) * 1024;
        user = timevalMicros(ru.ru_utime) - g_startUser.load(std::memory_order_relaxed);
        sys = timevalMicros(ru.ru_stime) - g_startSys.load(std::memory_order_relaxed);
    }
    timeval tv;
    if (gettimeofday(&tv, nullptr) == 0)
        real = timevalMicros(tv) - g_startReal.load(std::memory_order_relaxed);
    os << formatOverallLine(mem, user, sys, real);
}

void resetOverallClock() {
    g_startUser.store(0, std::memory_order_relaxed);
    g_startSys.store(0, std::memory_order_relaxed);
    g_startReal.store(timeOfDayMicros(), std::memory_order_relaxed);
}

void Timer::dumpAll(std::ostream& os, bool reset) {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lk(r.mutex);
        for (const auto& kv : r.timers) print(os, kv.first, kv.second);
        if (reset) {
            for (auto& kv : r.timers) kv.second.clear();
        }
    }
    printOverall(os);
    if (reset) resetOverallClock();
}

void Timer::logAll(bool reset) {
    static Logger logger("Timer");
    std::ostringstream os;
    dumpAll(os, reset);
    // The log engine ends every line itself; hand it the lines one by one
    // without their own newline.
    std::istringstream lines(os.str());
    std::string line;
    while (std::getline(lines, line)) logger.info("%s", line.c_str());
}

} // namespace quiravel
