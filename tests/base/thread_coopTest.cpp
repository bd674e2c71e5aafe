#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "base/Timer.h"
#include "base/thread_coop.h"

namespace quiravel {

namespace {

// A pool whose workers loop like the driver's: serve tasks while the run flag
// is set (with a short wait so that shutdown is quick), then drain and end.
class Pool {
public:
    explicit Pool(int workers, Timer* idle = nullptr) : coop(thread_coop::kLevels, idle) {
        for (int i = 0; i < workers; ++i) startOne();
    }
    ~Pool() { stop(); }
    void startOne() {
        running = 1;
        coop.start([this] {
            while (running.load() > 0) coop.work(20);
        });
    }
    void stop() {
        running = 0;
        coop.shutdown();
    }
    thread_coop coop;
    std::atomic<int> running{1};
};

bool isReady(const std::future<void>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
}

const int kThreadCounts[] = {1, 2, 8};

} // namespace

TEST(ThreadCoop, TaskTypeReportsBrokenPromise) {
    std::future<void> f;
    {
        thread_coop::task_type t([] {});
        f = t.get_future();
        thread_coop::task_type moved(std::move(t)); // moving keeps one live promise
    }
    try {
        f.get();
        FAIL() << "expected a broken promise";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }

    // Tasks still queued when the pool is destroyed break their promises too.
    std::future<void> g;
    {
        thread_coop pool;
        g = pool.submit([] {});
    }
    EXPECT_THROW(g.get(), std::future_error);
}

TEST(ThreadCoop, OutsideThreadState) {
    EXPECT_EQ(thread_coop::index(), -1);
    EXPECT_EQ(thread_coop::level(), 0);
    EXPECT_FALSE(thread_coop::inPool());

    thread_coop pool;
    EXPECT_EQ(pool.levels(), 8);
    EXPECT_EQ(pool.numThreads(), 0);
    std::atomic<int> ran{0};
    auto f = pool.submit([&] { ++ran; });
    EXPECT_EQ(pool.queued(0), 1u);
    // An outside thread cannot run tasks through work(): it only yields.
    pool.work(0);
    pool.work(100);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(pool.queued(0), 1u);
    EXPECT_FALSE(isReady(f));

    // A task queued before any worker exists waits for one.
    pool.start(nullptr);
    pool.get(f);
    EXPECT_EQ(ran.load(), 1);
    pool.shutdown();
    EXPECT_EQ(pool.numThreads(), 0);
}

TEST(ThreadCoop, WorkersKnowTheirIndexAndLevel) {
    for (int n : kThreadCounts) {
        thread_coop pool;
        std::mutex m;
        std::set<int> indices;
        std::vector<int> levels;
        for (int i = 0; i < n; ++i) {
            int idx = pool.start([&] {
                std::lock_guard<std::mutex> lk(m);
                indices.insert(thread_coop::index());
                levels.push_back(thread_coop::level());
                EXPECT_TRUE(thread_coop::inPool());
            });
            EXPECT_EQ(idx, i);
        }
        std::atomic<int> taskLevel{-1}, taskIndex{-1};
        auto f = pool.submit([&] {
            taskLevel = thread_coop::level();
            taskIndex = thread_coop::index();
        });
        pool.get(f);
        pool.shutdown();
        std::set<int> expected;
        for (int i = 0; i < n; ++i) expected.insert(i);
        EXPECT_EQ(indices, expected);
        EXPECT_EQ(levels, std::vector<int>(n, 0)); // the worker loop sits at level 0
        EXPECT_EQ(taskLevel.load(), 1);            // and one level up while running a task
        EXPECT_GE(taskIndex.load(), 0);
        EXPECT_LT(taskIndex.load(), n);
    }
}

// Many small tasks from an outside thread give the same results with any
// number of workers.
TEST(ThreadCoop, ManySmallTasksSameResultAtAnyThreadCount) {
    constexpr int kTasks = 20000;
    std::vector<uint64_t> expected(kTasks);
    for (int i = 0; i < kTasks; ++i) expected[i] = mix(i);
    for (int n : kThreadCounts) {
        Pool p(n);
        std::vector<uint64_t> out(kTasks, 0);
        std::vector<std::future<void>> fs;
        fs.reserve(kTasks);
        for (int i = 0; i < kTasks; ++i) fs.push_back(p.coop.submit([&out, i] { out[i] = mix(i); }));
        for (auto& f : fs) p.coop.get(f);
        EXPECT_EQ(out, expected) << n << " threads";
    }
}

// Outer tasks (like the Walkers) queue inner tasks one level up and wait for
// them with helping waits; inner tasks do the same once more. A worker never
// starts a second outer task while one is running on it (outer tasks always
// run at level 1: only a worker's own loop takes them), and the result does
// not depend on the thread count.
TEST(ThreadCoop, NestedTasksHelpWithoutStartingSecondOuter) {
    constexpr int kOuter = 24, kInner = 16, kLeaf = 8;
    auto serial = [] {
        uint64_t sum = 0;
        for (int o = 0; o < kOuter; ++o)
            for (int i = 0; i < kInner; ++i)
                for (int l = 0; l < kLeaf; ++l) sum += mix((o * kInner + i) * kLeaf + l);
        return sum;
    };
    const uint64_t expected = serial();
    for (int n : kThreadCounts) {
        Pool p(n);
        thread_coop& coop = p.coop;
        std::atomic<int> outerRunning{0}, maxOuterRunning{0}, violations{0};
        std::vector<uint64_t> outerSums(kOuter, 0);
        std::vector<std::future<void>> outers;
        for (int o = 0; o < kOuter; ++o) {
            outers.push_back(coop.submit([&, o] {
                static thread_local bool outerOnThisThread = false;
                if (outerOnThisThread || thread_coop::level() != 1) ++violations;
                outerOnThisThread = true;
                int now = ++outerRunning;
                int prev = maxOuterRunning.load();
                while (now > prev && !maxOuterRunning.compare_exchange_weak(prev, now)) {}
                std::vector<uint64_t> innerSums(kInner, 0);
                std::vector<std::future<void>> inners;
                for (int i = 0; i < kInner; ++i) {
                    inners.push_back(coop.submit([&, o, i] {
                        std::vector<uint64_t> leaves(kLeaf, 0);
                        std::vector<std::future<void>> fs;
                        for (int l = 0; l < kLeaf; ++l)
                            fs.push_back(
                                coop.submit([&, o, i, l] { leaves[l] = mix((o * kInner + i) * kLeaf + l); }));
                        for (auto& f : fs) coop.get(f);
                        innerSums[i] = std::accumulate(leaves.begin(), leaves.end(), uint64_t(0));
                    }));
                }
                for (auto& f : inners) coop.get(f);
                outerSums[o] = std::accumulate(innerSums.begin(), innerSums.end(), uint64_t(0));
                --outerRunning;
                outerOnThisThread = false;
            }));
        }
        for (auto& f : outers) coop.get(f);
        EXPECT_EQ(violations.load(), 0) << n << " threads";
        EXPECT_LE(maxOuterRunning.load(), n);
        EXPECT_EQ(std::accumulate(outerSums.begin(), outerSums.end(), uint64_t(0)), expected)
            << n << " threads";
    }
}

// With one worker: a level-0 task that queues sub-tasks and calls work(0)
// runs those sub-tasks itself and never takes the other waiting level-0 task.
TEST(ThreadCoop, WorkInsideTaskRunsOnlyHigherLevels) {
    thread_coop pool;
    std::atomic<bool> bStarted{false};
    std::vector<int> subLevels;
    std::atomic<bool> bStartedDuringA{true};
    std::atomic<size_t> queuedAtOne{0};
    auto a = pool.submit([&] {
        std::vector<std::future<void>> subs;
        for (int i = 0; i < 5; ++i)
            subs.push_back(pool.submit([&] { subLevels.push_back(thread_coop::level()); }));
        queuedAtOne = pool.queued(1);
        pool.work(0);
        for (auto& f : subs) EXPECT_TRUE(isReady(f));
        bStartedDuringA = bStarted.load();
    });
    auto b = pool.submit([&] { bStarted = true; });
    EXPECT_EQ(pool.queued(0), 2u);
    pool.start(nullptr);
    pool.get(a);
    pool.get(b);
    pool.shutdown();
    EXPECT_EQ(queuedAtOne.load(), 5u); // sub-tasks of a level-0 task wait in queue 1
    EXPECT_EQ(subLevels, std::vector<int>(5, 2));
    EXPECT_FALSE(bStartedDuringA.load());
    EXPECT_TRUE(bStarted.load());
}

TEST(ThreadCoop, PrioritizedTasksGoFirst) {
    thread_coop pool;
    std::mutex m;
    std::vector<std::string> order;
    auto record = [&](std::string s) {
        return [&, s] {
            std::lock_guard<std::mutex> lk(m);
            order.push_back(s);
        };
    };
    std::vector<std::future<void>> fs;
    for (int i = 0; i < 3; ++i) fs.push_back(pool.submit(record("walker" + std::to_string(i))));
    // Another outside thread (like the merger) raises its level first.
    int levelAfter = -1;
    std::thread merger([&] {
        thread_coop::prioritize();
        levelAfter = thread_coop::level();
        for (int i = 0; i < 2; ++i) fs.push_back(pool.submit(record("merge" + std::to_string(i))));
    });
    merger.join();
    EXPECT_EQ(levelAfter, 1);
    EXPECT_EQ(thread_coop::level(), 0); // the state is per thread
    EXPECT_EQ(pool.queued(0), 3u);
    EXPECT_EQ(pool.queued(1), 2u);
    pool.start(nullptr);
    for (auto& f : fs) pool.get(f);
    pool.shutdown();
    EXPECT_EQ(order, (std::vector<std::string>{"merge0", "merge1", "walker0", "walker1", "walker2"}));
}

TEST(ThreadCoop, DequeueOnWorker) {
    Pool p(1);
    thread_coop& coop = p.coop;
    std::atomic<int> results{0};
    auto f = coop.submit([&] {
        thread_coop::task_type slot;
        // Nothing queued at level 1 or above: false at once, and false again
        // after a short deadline.
        if (!coop.dequeue(slot, 0)) results |= 1;
        if (!coop.dequeue(slot, 30)) results |= 2;
        // A task this task queued (level 1) can be taken.
        auto sub = coop.submit([&] { results |= 4; });
        if (coop.dequeue(slot, 0)) {
            slot.func();
            slot.promise.set_value();
        }
        if (isReady(sub)) results |= 8;
    });
    coop.get(f);
    EXPECT_EQ(results.load(), 15);
}

TEST(ThreadCoop, ExceptionsReachTheWaiter) {
    for (int n : kThreadCounts) {
        Pool p(n);
        thread_coop& coop = p.coop;
        std::vector<std::future<void>> fs;
        std::atomic<int> completed{0};
        for (int i = 0; i < 100; ++i)
            fs.push_back(coop.submit([&, i] {
                if (i % 10 == 3) throw RuntimeError(err_msg("task %d failed\n", i));
                ++completed;
            }));
        int failures = 0;
        for (int i = 0; i < 100; ++i) {
            try {
                coop.get(fs[i]);
            } catch (const RuntimeError& e) {
                ++failures;
                EXPECT_EQ(std::string(e.what()), "Error: task " + std::to_string(i) + " failed\n");
            }
        }
        EXPECT_EQ(failures, 10);
        EXPECT_EQ(completed.load(), 90);

        // A failure inside a nested task travels through the outer task's
        // helping wait into the outer future; other exception types and an
        // empty function are stored as well.
        auto outer = coop.submit([&] {
            auto inner = coop.submit([] { throw std::out_of_range("inner range"); });
            coop.get(inner);
            ADD_FAILURE() << "the inner failure should have been rethrown";
        });
        EXPECT_THROW(
            {
                try {
                    coop.get(outer);
                } catch (const std::out_of_range& e) {
                    EXPECT_STREQ(e.what(), "inner range");
                    throw;
                }
            },
            std::out_of_range);
        auto empty = coop.submit(std::function<void()>());
        EXPECT_THROW(coop.get(empty), std::bad_function_call);

        // The pool keeps working after failures.
        std::atomic<int> after{0};
        auto g = coop.submit([&] { after = 1; });
        coop.get(g);
        EXPECT_EQ(after.load(), 1);
    }
}

// Shutting down with tasks still queued: every worker finishes the tasks of
// its levels (including the sub-tasks they queue) before it ends.
TEST(ThreadCoop, ShutdownDrainsWorkInFlight) {
    for (int n : kThreadCounts) {
        Pool p(n);
        thread_coop& coop = p.coop;
        constexpr int kTasks = 3000;
        std::atomic<int> done{0}, subDone{0};
        std::vector<std::future<void>> fs;
        for (int i = 0; i < kTasks; ++i)
            fs.push_back(coop.submit([&, i] {
                if (i % 100 == 0) {
                    auto sub = coop.submit([&] { ++subDone; });
                    coop.get(sub);
                }
                ++done;
            }));
        p.stop();
        EXPECT_EQ(coop.numThreads(), 0);
        EXPECT_EQ(done.load(), kTasks) << n << " threads";
        EXPECT_EQ(subDone.load(), kTasks / 100);
        for (auto& f : fs) EXPECT_TRUE(isReady(f));
        for (int l = 0; l < coop.levels(); ++l) EXPECT_EQ(coop.queued(l), 0u);

        // The pool can be started again after a shutdown.
        p.startOne();
        auto g = coop.submit([&] { ++done; });
        coop.get(g);
        EXPECT_EQ(done.load(), kTasks + 1);
        p.stop();
    }
}

// A private pool whose workers have nothing to do in their initial function
// serves queued tasks until the builder shuts it down.
TEST(ThreadCoop, PrivatePoolWithEmptyInitialFunction) {
    thread_coop pool;
    std::atomic<int> done{0};
    std::vector<std::future<void>> fs;
    for (int i = 0; i < 50; ++i) fs.push_back(pool.submit([&] { ++done; }));
    pool.start(nullptr);
    pool.start([] {});
    for (int i = 0; i < 50; ++i) fs.push_back(pool.submit([&] { ++done; }));
    pool.shutdown();
    EXPECT_EQ(done.load(), 100);
    for (auto& f : fs) EXPECT_TRUE(isReady(f));
}

TEST(ThreadCoop, IdleTimeGoesToTheTimer) {
    Timer* idle = Timer::get("coop_test_idle");
    {
        Pool p(2, idle);
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // workers wait for work
        auto f = p.coop.submit([] {});
        p.coop.get(f);
    }
    EXPECT_GT(idle->calls.load(), 0u);
    EXPECT_GE(idle->real.load(), 0);

    // A pool without a timer leaves it alone.
    const uint32_t callsBefore = idle->calls.load();
    {
        Pool p(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(idle->calls.load(), callsBefore);
}

// Helping waits on a condition changed outside the pool: the waiting task
// runs its own sub-tasks, never the level-0 task queued behind it, and wakes
// when the condition is signalled.
TEST(ThreadCoop, HelpUntilConditionSignalledFromOutside) {
    Pool p(1);
    thread_coop& coop = p.coop;
    std::atomic<bool> flag{false}, helping{false}, laterStarted{false}, laterStartedEarly{false};
    std::atomic<int> helpedTasks{0};
    auto waiter = coop.submit([&] {
        // Queue work one level up, then wait for the flag while helping.
        for (int i = 0; i < 20; ++i) coop.submit([&] { ++helpedTasks; });
        helping = true;
        coop.helpUntil([&] { return flag.load(); });
        laterStartedEarly = laterStarted.load();
    });
    auto later = coop.submit([&] { laterStarted = true; });
    std::thread setter([&] {
        while (!helping) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        flag = true;
        coop.notifyHelpers();
    });
    coop.get(waiter);
    coop.get(later);
    setter.join();
    EXPECT_EQ(helpedTasks.load(), 20); // run by the waiting task itself: there is one worker
    EXPECT_FALSE(laterStartedEarly.load());
    EXPECT_TRUE(laterStarted.load());
}

// An outside thread waiting on a pool with workers does not run tasks; on a
// pool without any worker it runs them itself, one level up per nesting.
TEST(ThreadCoop, OutsideThreadHelpingWait) {
    {
        Pool p(2);
        std::atomic<int> ranOn{-2};
        auto f = p.coop.submit([&] { ranOn = thread_coop::index(); });
        p.coop.get(f);
        EXPECT_GE(ranOn.load(), 0);
    }
    {
        thread_coop pool;
        std::vector<int> levels;
        uint64_t sum = 0;
        auto f = pool.submit([&] {
            levels.push_back(thread_coop::level());
            std::vector<uint64_t> parts(4, 0);
            std::vector<std::future<void>> subs;
            for (int i = 0; i < 4; ++i)
                subs.push_back(pool.submit([&, i] {
                    levels.push_back(thread_coop::level());
                    parts[i] = mix(i);
                }));
            for (auto& s : subs) pool.get(s);
            sum = std::accumulate(parts.begin(), parts.end(), uint64_t(0));
        });
        pool.get(f);
        EXPECT_EQ(levels, (std::vector<int>{1, 2, 2, 2, 2}));
        EXPECT_EQ(sum, mix(0) + mix(1) + mix(2) + mix(3));
        EXPECT_EQ(thread_coop::level(), 0); // restored after running
        EXPECT_FALSE(thread_coop::inPool());
    }
}

// The nesting level belongs to the thread: a task of one pool that queues
// into another pool does so at its own level.
TEST(ThreadCoop, LevelIsSharedAcrossPools) {
    thread_coop other;
    Pool p(1);
    auto f = p.coop.submit([&] { other.submit([] {}); });
    p.coop.get(f);
    EXPECT_EQ(other.queued(0), 0u);
    EXPECT_EQ(other.queued(1), 1u);
    other.start(nullptr);
    other.shutdown();
    EXPECT_EQ(other.queued(1), 0u);
}

// A task queued with enqueue() keeps its future with the caller, like the
// driver's Walker tasks.
TEST(ThreadCoop, EnqueueWithOwnTask) {
    for (int n : kThreadCounts) {
        Pool p(n);
        std::vector<std::future<void>> fs;
        std::vector<int> out(n, -1);
        for (int w = 0; w < n; ++w) {
            thread_coop::task_type t([&out, w] { out[w] = w * w; });
            fs.push_back(t.get_future());
            p.coop.enqueue(std::move(t));
        }
        for (auto& f : fs) p.coop.get(f);
        for (int w = 0; w < n; ++w) EXPECT_EQ(out[w], w * w);
    }
}

using ThreadCoopDeathTest = ::testing::Test;

TEST_F(ThreadCoopDeathTest, BrokenPreconditionsAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An outside thread raised past the last level cannot queue.
    EXPECT_DEATH(
        {
            thread_coop pool;
            for (int i = 0; i < 8; ++i) thread_coop::prioritize();
            pool.submit([] {});
        },
        "src/base/thread_coop.*nested < \\(int\\)taskq.size\\(\\)");
    // Only pool workers take tasks.
    EXPECT_DEATH(
        {
            thread_coop pool;
            thread_coop::task_type slot;
            pool.dequeue(slot, 0);
        },
        "src/base/thread_coop.*nested >= 0");
    // Only outside threads may raise their level.
    EXPECT_DEATH(
        {
            thread_coop pool;
            pool.start([] { thread_coop::prioritize(); });
            pool.shutdown();
        },
        "src/base/thread_coop.*nested < 0");
}

} // namespace quiravel
