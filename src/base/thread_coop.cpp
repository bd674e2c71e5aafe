#include "base/thread_coop.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "base/Check.h"
#include "base/Timer.h"

namespace quiravel {

namespace {

// Per-thread state, shared by every pool: a thread belongs to at most one
// pool, and a worker of one pool that queues into another does so at its own
// level.
thread_local int tl_index = -1;  // position in the pool's thread list
thread_local int tl_nested = -1; // >= 0: pool worker's nesting; < 0: outside thread, level ~nested

// How long a helping wait sleeps before re-testing a condition that nobody
// signalled (conditions changed outside the pool's tasks).
constexpr std::chrono::milliseconds kHelpRecheck(10);
// A wait without deadline is cut into waits of this length, so that a missed
// notification costs at most this long rather than a hang.
constexpr std::chrono::seconds kLongWait(3600);

int levelOf(int nested) {
    return nested >= 0 ? nested : ~nested;
}

} // namespace

thread_coop::thread_coop(int levels, Timer* idleTimer) : taskq(levels > 0 ? levels : 1), idle(idleTimer) {}

thread_coop::~thread_coop() {
    bool attached;
    {
        std::lock_guard<std::mutex> lk(mutex);
        attached = !threads.empty();
    }
    if (attached) shutdown();
}

int thread_coop::start(std::function<void()> init) {
    std::lock_guard<std::mutex> lk(mutex);
    ++active;
    const int idx = static_cast<int>(threads.size());
    try {
        threads.emplace_back(&thread_coop::run, this, std::move(init), idx);
    } catch (...) {
        --active;
        throw;
    }
    return idx;
}

void thread_coop::run(std::function<void()> init, int idx) {
    tl_index = idx;
    tl_nested = 0;
    if (init) init();
    {
        std::lock_guard<std::mutex> lk(mutex);
        if (--active < 1) wakeAllLocked();
    }
    work(-1);
}

void thread_coop::wakeAllLocked() {
    for (auto& q : taskq) q.cv.notify_all();
    helpCv.notify_all();
}

void thread_coop::enqueue(task_type&& task) {
    const int nested = levelOf(tl_nested);
    QV_CHECK(nested < (int)taskq.size());
    std::lock_guard<std::mutex> lk(mutex);
    // Only waiters at the task's level or below may take it; wake the closest.
    for (int l = nested; l >= 0; --l) {
        if (taskq[l].waiters > 0) {
            taskq[l].cv.notify_one();
            break;
        }
    }
    if (helpers > 0) helpCv.notify_all();
    taskq[nested].tasks.push_back(std::move(task));
}

std::future<void> thread_coop::submit(std::function<void()> func) {
    task_type task(std::move(func));
    std::future<void> f = task.get_future();
    enqueue(std::move(task));
    return f;
}

bool thread_coop::takeLocked(task_type& slot, int minLevel) {
    for (int l = static_cast<int>(taskq.size()) - 1; l >= minLevel; --l) {
        auto& q = taskq[l].tasks;
        if (!q.empty()) {
            slot = std::move(q.front());
            q.pop_front();
            return true;
        }
    }
    return false;
}

void thread_coop::finishedLocked() {
    ++completions;
    if (helpers > 0) helpCv.notify_all();
}

bool thread_coop::dequeue(task_type& slot, int timeout_ms) {
    return dequeueImpl(slot, timeout_ms, false);
}

bool thread_coop::dequeueImpl(task_type& slot, int timeout_ms, bool finishedOne) {
    const int nested = tl_nested;
    QV_CHECK(nested >= 0);
    const bool hasDeadline = timeout_ms >= 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(hasDeadline ? timeout_ms : 0);
    std::unique_lock<std::mutex> lk(mutex);
    if (finishedOne) finishedLocked();
    // A worker nested deeper than the pool has levels can take nothing.
    if (nested >= static_cast<int>(taskq.size())) return false;
    Queue& own = taskq[nested];
    for (;;) {
        if (takeLocked(slot, nested)) return true;
        if (hasDeadline && std::chrono::steady_clock::now() >= deadline) return false;
        if (active < 1) return false;
        ++own.waiters;
        {
            ScopedTimer st(idle);
            if (hasDeadline)
                own.cv.wait_until(lk, deadline);
            else
                own.cv.wait_for(lk, kLongWait);
        }
        --own.waiters;
    }
}

void thread_coop::runTask(task_type& task, int nestedStep) {
    tl_nested += nestedStep;
    std::exception_ptr failure;
    try {
        task.func(); // an empty function throws std::bad_function_call
    } catch (...) {
        failure = std::current_exception();
    }
    tl_nested -= nestedStep;
    try {
        if (failure)
            task.promise.set_exception(failure);
        else
            task.promise.set_value();
    } catch (const std::future_error&) {
        // A task whose promise was moved away or already satisfied: nobody
        // can be waiting on it through this task.
    }
}

void thread_coop::work(int timeout_ms) {
    if (tl_nested < 0) {
        sched_yield();
        return;
    }
    task_type slot;
    bool finished = false;
    while (dequeueImpl(slot, timeout_ms, finished)) {
        runTask(slot, 1);
        // Destroy the finished task (and what its function captured) before
        // taking the lock again.
        slot = task_type();
        finished = true;
    }
}

void thread_coop::helpUntil(const std::function<bool()>& ready) {
    const int nested = tl_nested;
    const bool worker = nested >= 0;
    const int lvl = levelOf(nested);
    // An outside thread running a task goes one level up, like a worker:
    // its nested value moves away from zero.
    const int step = worker ? 1 : -1;
    task_type slot;
    bool finished = false;
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lk(mutex);
            if (finished) finishedLocked();
            finished = false;
            seen = completions;
        }
        if (ready()) return;
        std::unique_lock<std::mutex> lk(mutex);
        const bool mayRun = worker || threads.empty();
        if (mayRun && lvl < static_cast<int>(taskq.size()) && takeLocked(slot, lvl)) {
            lk.unlock();
            runTask(slot, step);
            slot = task_type();
            finished = true;
            continue;
        }
        // Something finished since the condition was tested: test again.
        if (completions != seen) continue;
        ++helpers;
        {
            ScopedTimer st(idle);
            helpCv.wait_for(lk, kHelpRecheck);
        }
        --helpers;
    }
}

void thread_coop::notifyHelpers() {
    std::lock_guard<std::mutex> lk(mutex);
    ++completions;
    if (helpers > 0) helpCv.notify_all();
}

void thread_coop::shutdown() {
    sched_yield();
    std::vector<std::thread> joining;
    {
        std::lock_guard<std::mutex> lk(mutex);
        if (--active < 1) wakeAllLocked();
        joining.swap(threads);
    }
    for (auto& t : joining) t.join();
    std::lock_guard<std::mutex> lk(mutex);
    ++active;
}

void thread_coop::prioritize() {
    const int nested = tl_nested;
    QV_CHECK(nested < 0);
    --tl_nested;
}

int thread_coop::index() {
    return tl_index;
}

int thread_coop::level() {
    return levelOf(tl_nested);
}

bool thread_coop::inPool() {
    return tl_nested >= 0;
}

int thread_coop::numThreads() const {
    std::lock_guard<std::mutex> lk(mutex);
    return static_cast<int>(threads.size());
}

size_t thread_coop::queued(int lvl) const {
    std::lock_guard<std::mutex> lk(mutex);
    if (lvl < 0 || lvl >= static_cast<int>(taskq.size())) return 0;
    return taskq[lvl].tasks.size();
}

} // namespace quiravel
