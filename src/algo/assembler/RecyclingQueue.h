// A queue of records that keeps its records, and the memory they own, when
// it is cleared: the next emplace_back hands out a kept record after its
// recycle() has reset it to the default state, so a structure rebuilt many
// times (the multi-k-mer path graph, once per k-mer size) stops allocating
// once it has reached its largest size. References stay valid as in a
// std::deque; a record past size() is never visible.
//
// T needs a default constructor and recycle(), which must leave the record
// equal to a default-constructed one except for the capacity it owns.
#pragma once

#include <cstddef>
#include <deque>

namespace quiravel {
namespace GRAPH {

template <class T>
class RecyclingQueue {
public:
    using iterator = typename std::deque<T>::iterator;
    using const_iterator = typename std::deque<T>::const_iterator;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return store_[i]; }
    const T& operator[](size_t i) const { return store_[i]; }
    T& back() { return store_[size_ - 1]; }
    const T& back() const { return store_[size_ - 1]; }
    iterator begin() { return store_.begin(); }
    iterator end() { return store_.begin() + static_cast<std::ptrdiff_t>(size_); }
    const_iterator begin() const { return store_.begin(); }
    const_iterator end() const { return store_.begin() + static_cast<std::ptrdiff_t>(size_); }

    T& emplace_back() {
        if (size_ < store_.size())
            store_[size_].recycle();
        else
            store_.emplace_back();
        return store_[size_++];
    }
    void clear() { size_ = 0; }
    void resize(size_t n) {
        while (size_ < n) emplace_back();
        size_ = n;
    }

private:
    std::deque<T> store_;
    size_t size_ = 0;
};

} // namespace GRAPH
} // namespace quiravel
