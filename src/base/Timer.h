// Named profiling timers.
//
// A Timer sums, over every timed call on every thread, the calling thread's
// user and system CPU time and the wall-clock time, and counts the calls.
// Timers live in one process-wide registry ordered by name; an entry is made
// on first request and never removed, so a Timer pointer stays valid for the
// rest of the process. Call sites look their timer up once:
//
//     static Timer* t = Timer::get("fetch");
//     ScopedTimer st(t);   // times the rest of the scope
//
// The sums are atomics, so any number of threads may time into one timer at
// once without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace quiravel {

// One reading of the calling thread's clocks, in microseconds.
struct TimeStamp {
    int64_t user = 0; // CPU time of the calling thread in user mode
    int64_t sys = 0;  // CPU time of the calling thread in the kernel
    int64_t real = 0; // time of day

    // Fills `ts` for the calling thread: user and sys from the thread's
    // resource usage (both 0 when it cannot be read), real from the time of
    // day (0 when it cannot be read). The resource usage is read at most once
    // per kCpuReadGap microseconds of the thread's time of day; readings in
    // between repeat the last one, so spans shorter than the gap may show
    // no CPU time while the span around them holds it.
    static void now(TimeStamp& ts);
    static constexpr int64_t kCpuReadGap = 1000;
    static TimeStamp now() {
        TimeStamp ts;
        now(ts);
        return ts;
    }
};

class Timer {
public:
    std::atomic<int64_t> user{0};     // summed user CPU microseconds
    std::atomic<int64_t> sys{0};      // summed system CPU microseconds
    std::atomic<int64_t> real{0};     // summed wall-clock microseconds
    std::atomic<uint32_t> calls{0};   // number of timed calls
    std::atomic<uint32_t> untimed{0}; // uses counted but not timed (sampled starts)

    Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // The process-wide timer of that name, created with zero sums when absent.
    static Timer* get(const std::string& name);

    // Adds end - start of each clock and one call (each an atomic addition).
    void add(const TimeStamp& start, const TimeStamp& end);

    // Counts one use that was not measured (a sampled start that skipped it).
    void addUntimed() { untimed.fetch_add(1, std::memory_order_relaxed); }

    // Zeroes the sums and both counts (the timer stays registered).
    void clear();

    // Appends "<name>: <calls> calls <user> user <sys> sys <real> real\n"
    // (seconds with three decimals); nothing for a timer with neither timed
    // nor untimed uses. A sampled timer adds " <untimed> untimed" before the
    // newline, so its sums are not read as totals over every use.
    static void print(std::ostream& os, const std::string& name, const Timer& t);

    // Every timer in byte-wise name order, then the overall line. With
    // `reset`, afterwards zeroes every timer and restarts the process clock.
    static void dumpAll(std::ostream& os, bool reset = false);

    // dumpAll written to the log: one INFO line per timer and one for the
    // overall line, under the tag "Timer".
    static void logAll(bool reset = false);
};

// Appends the overall line for the whole process:
// "overall: <mem> mem <s.mmm> user <s.mmm> sys <s.mmm> real\n", where mem is
// the peak resident size in bytes and the times run from the process start
// clock (milliseconds truncated).
void printOverall(std::ostream& os);

// The overall line for the given values (microseconds; mem in bytes).
std::string formatOverallLine(uint64_t mem, int64_t user, int64_t sys, int64_t real);

// Restarts the process start clock: user 0, sys 0, real = the time of day.
// A static initialiser calls it before main.
void resetOverallClock();

// Times the scope it lives in into a timer; a null timer makes it inert.
//
// A sampled start (`kSampled`) is for blocks inside hot loops, where reading
// the clocks would cost more than the block: the use is timed only when the
// timer's timed plus untimed uses are a multiple of 100 at its start; any
// other use is only counted as untimed.
class ScopedTimer {
public:
    enum Sampling { kEveryUse, kSampled };

    explicit ScopedTimer(Timer* t, Sampling sampling = kEveryUse) : timer_(t) {
        if (!timer_) return;
        if (sampling == kSampled) {
            const uint32_t uses = timer_->calls.load(std::memory_order_relaxed) +
                                  timer_->untimed.load(std::memory_order_relaxed);
            untimed_ = uses % 100;
        }
        if (untimed_ == 0) TimeStamp::now(start_);
        active_ = true;
    }
    ~ScopedTimer() { stop(); }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

    // Ends the measurement early; later calls (and the destructor) do nothing.
    void stop() {
        if (active_ && timer_) {
            if (untimed_ != 0) {
                timer_->addUntimed();
            } else {
                TimeStamp::now(end_);
                timer_->add(start_, end_);
            }
        }
        active_ = false;
    }

private:
    Timer* timer_;
    TimeStamp start_;
    bool active_ = false;
    uint32_t untimed_ = 0; // non-zero: this use is only counted
    TimeStamp end_;
};

} // namespace quiravel
