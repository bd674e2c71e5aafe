// Tasks of one step of the UMI work on the task queue, and the size the work
// of a window or a training step is cut into.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <vector>

#include "base/thread_coop.h"

namespace quiravel {

// The work of one window is cut into tasks of about this many reads.
constexpr size_t kUmiTaskReads = 2000;

// The tasks hold references into the caller's frame, so the group waits for
// all of them however it is left; finish() then rethrows the first stored
// failure, in submission order.
class TaskGroup {
public:
    explicit TaskGroup(thread_coop* coop) : coop_(coop) {}
    ~TaskGroup() {
        for (auto& t : tasks_)
            if (t.valid()) coop_->wait(t);
    }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    void submit(std::function<void()> f) { tasks_.push_back(coop_->submit(std::move(f))); }
    void finish() {
        for (auto& t : tasks_) coop_->wait(t);
        for (auto& t : tasks_) t.get();
    }

private:
    thread_coop* coop_;
    std::vector<std::future<void>> tasks_;
};

} // namespace quiravel
