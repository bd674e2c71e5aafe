// Queue<T>: a blocking first-in, first-out queue of owned items between
// threads, with a close that wakes every waiter.
//
// Producers push items; a consumer pops them, waiting while the queue is
// empty and open. Closing is final: a closed queue refuses new items (they
// are destroyed) but hands out what it still holds, then null. A bounded
// queue (capacity) makes producers wait while it is full.
//
// Thread-safe: every field is guarded by the one mutex.
#pragma once

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace quiravel {

template <class T>
class Queue {
public:
    explicit Queue(int capacity = INT_MAX) : capacity_(capacity) {}
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Appends the item; a null item closes the queue. False, with the item
    // destroyed, when the queue is already closed.
    bool push(std::unique_ptr<T> item) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (closed_) return false;
        if (!item) {
            closed_ = true;
            notEmpty_.notify_all();
            notFull_.notify_all();
            return true;
        }
        notFull_.wait(lock, [this] { return closed_ || (int64_t)items_.size() < capacity_; });
        if (closed_) return false;
        items_.push_back(std::move(item));
        notEmpty_.notify_one();
        return true;
    }

    void close() { push(nullptr); }

    // The first item, waiting while the queue is empty and open; null once
    // it is empty and closed.
    std::unique_ptr<T> pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        notEmpty_.wait(lock, [this] { return closed_ || !items_.empty(); });
        if (items_.empty()) return nullptr;
        std::unique_ptr<T> item = std::move(items_.front());
        items_.pop_front();
        notFull_.notify_one();
        return item;
    }

    bool closed() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
    }

private:
    std::deque<std::unique_ptr<T>> items_;
    mutable std::mutex mutex_;
    std::condition_variable notFull_;
    std::condition_variable notEmpty_;
    int64_t capacity_;
    bool closed_ = false;
};

} // namespace quiravel
