// thread_coop: the task queue and worker pool that every thread of a run
// shares.
//
// Tasks wait in one FIFO queue per nesting level (8 levels by default). A
// pool worker sits at level 0 in its own loop and one level higher while it
// runs a task, so a task queued from inside a running task goes one level up.
// A worker takes tasks only from its own level and above; a worker that waits
// for the sub-tasks it queued therefore runs queued tasks of its level and
// above instead of blocking (the helping waits below), and never starts a
// second task of its own level. Threads outside every pool queue at level 0,
// or one level higher for each call to prioritize().
//
// A task that throws stores its exception in its promise; the holder of the
// future gets it back from get().
//
// Typical use inside a running task:
//
//     std::vector<std::future<void>> parts;
//     for (auto& block : blocks)
//         parts.push_back(pool.submit([&block] { block.compress(); }));
//     for (auto& f : parts) pool.get(f);   // helps, then rethrows a failure
//
// Worker threads are started with start() and joined with shutdown(); a
// worker first runs its initial function, then, once it has returned, serves
// tasks until the pool drains (every initial function has returned and the
// builder has called shutdown()).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace quiravel {

class Timer;

class thread_coop {
public:
    static constexpr int kLevels = 8;

    // One queued task: a function of no arguments and the promise that
    // receives its completion or its exception. Movable, not copyable.
    // Destroying a task whose promise was never satisfied makes its future
    // report a broken promise (std::future_error).
    struct task_type {
        std::function<void()> func;
        std::promise<void> promise;

        task_type() = default;
        explicit task_type(std::function<void()> f) : func(std::move(f)) {}
        task_type(task_type&&) = default;
        task_type& operator=(task_type&&) = default;
        task_type(const task_type&) = delete;
        task_type& operator=(const task_type&) = delete;

        // The future of this task's promise (once only).
        std::future<void> get_future() { return promise.get_future(); }
    };

    // A pool with `levels` empty queues, no threads and the building thread
    // counted as its one active thread. `idle`, when given, accumulates the
    // time threads spend waiting for work.
    explicit thread_coop(int levels = kLevels, Timer* idle = nullptr);
    // Shuts the pool down first if threads are still attached; tasks still
    // queued are destroyed (their futures report a broken promise).
    ~thread_coop();

    thread_coop(const thread_coop&) = delete;
    thread_coop& operator=(const thread_coop&) = delete;

    // Starts one worker thread: it is counted as active, gets the next index
    // (0, 1, 2, ... in start order, returned here), runs `init` (may be empty)
    // and then serves tasks until the pool drains. An exception escaping
    // `init` is not caught: it ends the process through the terminate handler.
    int start(std::function<void()> init);

    // Queues a task at the calling thread's level and wakes one thread that
    // may take it. The caller keeps the task's future (take it first).
    void enqueue(task_type&& task);

    // Wraps `func` with a new promise, queues it, returns its future.
    std::future<void> submit(std::function<void()> func);

    // For pool workers only: takes a task of the caller's level or above into
    // `slot`, waiting up to `timeout_ms` (negative: without a deadline, until
    // the pool drains). False when none could be taken.
    bool dequeue(task_type& slot, int timeout_ms);

    // Runs tasks on the calling pool worker until none of its level or above
    // can be taken within `timeout_ms` (0: returns as soon as none is queued;
    // negative: until the pool drains). A thread outside every pool only
    // yields the processor and returns: it cannot run tasks here.
    void work(int timeout_ms);

    // Helping waits. Until the future is ready (or `ready` answers true), a
    // pool worker runs queued tasks of its level and above; when there is
    // none it sleeps until a task is queued or one finishes. A thread outside
    // every pool only waits, except when the pool has no worker threads at
    // all: then it runs the queued tasks itself (their sub-tasks go one level
    // up), so that waiting can never hang on an empty pool.
    template <class Future>
    void wait(const Future& f) {
        helpUntil([&f] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    }
    // wait(), then the future's value; rethrows the exception the task stored.
    template <class T>
    T get(std::future<T>& f) {
        wait(f);
        return f.get();
    }
    // Helping wait on a condition. `ready` is evaluated without the pool's
    // lock. Conditions changed by the pool's own tasks are noticed as soon as
    // the task finishes; code that changes the condition elsewhere should call
    // notifyHelpers() (otherwise the helper notices within a few milliseconds).
    void helpUntil(const std::function<bool()>& ready);

    // Wakes every thread inside a helping wait so that it re-tests its
    // condition.
    void notifyHelpers();

    // Ends the pool: the calling (building) thread stops counting as active,
    // waiters are woken when no thread is active any more, every worker is
    // joined once it has drained the queues of its levels, and the count is
    // restored, so the pool may be started again or destroyed. Call it from
    // the thread that built the pool, never from one of its workers.
    void shutdown();

    // For threads outside every pool only: their later tasks go one level up.
    static void prioritize();
    // The calling thread's worker index in its pool; -1 outside every pool.
    static int index();
    // The calling thread's queue level: its nesting level for a pool worker,
    // 0 for an outside thread (1 after one prioritize(), ...).
    static int level();
    // True on a pool worker thread (of any pool).
    static bool inPool();

    int levels() const { return static_cast<int>(taskq.size()); }
    // Number of worker threads attached (started and not yet joined).
    int numThreads() const;
    // Number of tasks waiting in the queue of `level`.
    size_t queued(int level) const;

private:
    struct Queue {
        std::deque<task_type> tasks;
        std::condition_variable cv;
        int waiters = 0;
    };

    void run(std::function<void()> init, int index);
    bool dequeueImpl(task_type& slot, int timeout_ms, bool finishedOne);
    bool takeLocked(task_type& slot, int minLevel);
    void finishedLocked();
    void wakeAllLocked();
    static void runTask(task_type& task, int nestedStep);

    mutable std::mutex mutex;
    std::vector<Queue> taskq;
    std::vector<std::thread> threads;
    int active = 1;
    Timer* idle = nullptr;
    // Helping waits sleep on helpCv; `completions` counts finished tasks (and
    // notifyHelpers calls) so that a helper never misses a wake-up between
    // testing its condition and going to sleep.
    std::condition_variable helpCv;
    int helpers = 0;
    uint64_t completions = 0;
};

} // namespace quiravel
