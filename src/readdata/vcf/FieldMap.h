// FieldMap: the INFO and FORMAT storage of a VCF record under construction,
// a small map from text keys to values kept in key order.
//
// A record holds a dozen keys or so and is cleared and refilled for every
// line of a shard, so a node-based map spends much of a record's time
// allocating and freeing nodes. A FieldMap keeps every entry it ever made:
// clear() and erase() move entries to a spare list (their key strings and
// value lists keep their buffers) and the next inserts take them back, so a
// map reused line after line stops allocating once warm. Spares are bounded
// by the largest content the map held.
//
// The interface is the part of std::map the records' users need: find,
// count, operator[], at, emplace, erase, and iteration in key order (the
// same byte order as std::string's operator<). Lookups take any text
// (std::string, literal, std::string_view) without building a key.
//
// Entries live at fixed addresses: a reference to a value stays valid
// across inserts and erasures of other keys, as with std::map. Iterators
// do not survive an insert or an erase of another key.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quiravel {

template <typename V>
class FieldMap {
public:
    using key_type = std::string;
    using mapped_type = V;
    using value_type = std::pair<std::string, V>;
    using size_type = size_t;

private:
    // Entries are owned through these pointers (live and spare alike), so
    // that inserting moves pointers only.
    using Slot = value_type*;

    template <typename Entry, typename SlotPtr>
    class Iter {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = Entry*;
        using reference = Entry&;

        Iter() = default;
        explicit Iter(SlotPtr at) : at_(at) {}
        // iterator to const_iterator
        template <typename E2, typename S2>
        Iter(const Iter<E2, S2>& o) : at_(o.at_) {}

        Entry& operator*() const { return **at_; }
        Entry* operator->() const { return *at_; }
        Iter& operator++() {
            ++at_;
            return *this;
        }
        Iter operator++(int) { return Iter(at_++); }
        Iter& operator--() {
            --at_;
            return *this;
        }
        Iter operator--(int) { return Iter(at_--); }
        template <typename E2, typename S2>
        bool operator==(const Iter<E2, S2>& o) const {
            return at_ == o.at_;
        }
        template <typename E2, typename S2>
        bool operator!=(const Iter<E2, S2>& o) const {
            return at_ != o.at_;
        }

    private:
        template <typename, typename>
        friend class Iter;
        friend class FieldMap;
        SlotPtr at_ = nullptr;
    };

public:
    using iterator = Iter<value_type, Slot*>;
    using const_iterator = Iter<const value_type, const Slot*>;

    FieldMap() = default;
    FieldMap(std::initializer_list<value_type> items) {
        for (const value_type& kv : items) emplace(kv.first, kv.second);
    }
    FieldMap(const FieldMap& o) { *this = o; }
    FieldMap(FieldMap&& o) noexcept : live_(std::move(o.live_)), spare_(std::move(o.spare_)) {
        o.live_.clear();
        o.spare_.clear();
    }
    FieldMap& operator=(const FieldMap& o) {
        if (this == &o) return *this;
        clear();
        live_.reserve(o.live_.size());
        for (const value_type* s : o.live_) {
            value_type* e = take(s->first);
            live_.push_back(e); // room reserved: cannot throw
            e->second = s->second;
        }
        return *this;
    }
    FieldMap& operator=(FieldMap&& o) noexcept {
        if (this != &o) {
            destroy();
            live_.swap(o.live_);
            spare_.swap(o.spare_);
        }
        return *this;
    }
    ~FieldMap() { destroy(); }

    iterator begin() { return iterator(live_.data()); }
    iterator end() { return iterator(live_.data() + live_.size()); }
    const_iterator begin() const { return const_iterator(live_.data()); }
    const_iterator end() const { return const_iterator(live_.data() + live_.size()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    bool empty() const { return live_.empty(); }
    size_t size() const { return live_.size(); }

    // Every entry becomes a spare.
    void clear() {
        spare_.reserve(spare_.size() + live_.size());
        // The first key on top: keys refilled in order find theirs at once.
        spare_.insert(spare_.end(), live_.rbegin(), live_.rend());
        live_.clear();
    }

    iterator lower_bound(std::string_view key) { return iterator(live_.data() + lowerIndex(key)); }
    const_iterator lower_bound(std::string_view key) const {
        return const_iterator(live_.data() + lowerIndex(key));
    }
    iterator find(std::string_view key) { return iterator(live_.data() + findIndex(key)); }
    const_iterator find(std::string_view key) const { return const_iterator(live_.data() + findIndex(key)); }
    size_t count(std::string_view key) const { return findIndex(key) < live_.size() ? 1 : 0; }

    V& at(std::string_view key) {
        const size_t i = findIndex(key);
        if (i == live_.size()) throw std::out_of_range("FieldMap::at");
        return live_[i]->second;
    }
    const V& at(std::string_view key) const {
        const size_t i = findIndex(key);
        if (i == live_.size()) throw std::out_of_range("FieldMap::at");
        return live_[i]->second;
    }

    // The value of `key`, an empty value inserted when absent.
    V& operator[](std::string_view key) { return live_[slotIndex(key).first]->second; }

    template <typename... Args>
    std::pair<iterator, bool> emplace(std::string_view key, Args&&... args) {
        const std::pair<size_t, bool> at = slotIndex(key);
        if (at.second) live_[at.first]->second = V(std::forward<Args>(args)...);
        return {iterator(live_.data() + at.first), at.second};
    }
    std::pair<iterator, bool> insert(const value_type& kv) { return emplace(kv.first, kv.second); }

    size_t erase(std::string_view key) {
        const size_t i = findIndex(key);
        if (i == live_.size()) return 0;
        eraseIndex(i);
        return 1;
    }
    iterator erase(const_iterator it) {
        const size_t i = (size_t)(it.at_ - live_.data());
        eraseIndex(i);
        return iterator(live_.data() + i);
    }

    bool operator==(const FieldMap& o) const {
        return size() == o.size() && std::equal(begin(), end(), o.begin());
    }
    bool operator!=(const FieldMap& o) const { return !(*this == o); }

private:
    // std::string's order, inline: keys are a few bytes long, shorter
    // than a call to memcmp costs.
    static int compare(const std::string& a, std::string_view b) {
        const size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            const unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
            if (x != y) return x < y ? -1 : 1;
        }
        return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    }
    static bool same(const std::string& a, std::string_view b) {
        return a.size() == b.size() && compare(a, b) == 0;
    }

    size_t lowerIndex(std::string_view key) const {
        // Keys usually arrive in order: the end is checked first.
        size_t lo = 0, hi = live_.size();
        if (hi && compare(live_[hi - 1]->first, key) < 0) return hi;
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (compare(live_[mid]->first, key) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    size_t findIndex(std::string_view key) const {
        const size_t i = lowerIndex(key);
        return i < live_.size() && same(live_[i]->first, key) ? i : live_.size();
    }

    // A spare entry (made when none is left) keyed `key`, its value
    // empty, taken off the spares; the spares keep room to take it back.
    // A record's keys are mostly those of the record before: a spare that
    // already holds `key` among the last few is taken first, unchanged.
    value_type* take(std::string_view key) {
        if (spare_.empty()) {
            spare_.reserve(1);
            spare_.push_back(new value_type());
        } else {
            const size_t n = spare_.size(), stop = n > kKeyScan ? n - kKeyScan : 0;
            for (size_t i = n; i-- > stop;) {
                if (same(spare_[i]->first, key)) {
                    std::swap(spare_[i], spare_.back());
                    value_type* e = spare_.back();
                    reset(e->second);
                    spare_.pop_back();
                    return e;
                }
            }
            reset(spare_.back()->second);
        }
        value_type* e = spare_.back();
        e->first.assign(key.data(), key.size());
        spare_.pop_back();
        return e;
    }
    // The index of `key`, and whether it was inserted.
    std::pair<size_t, bool> slotIndex(std::string_view key) {
        const size_t i = lowerIndex(key);
        if (i < live_.size() && same(live_[i]->first, key)) return {i, false};
        // Taken first: if making the entry throws, the map is unchanged.
        value_type* e = take(key);
        try {
            live_.push_back(e);
        } catch (...) {
            spare_.push_back(e);
            throw;
        }
        // A few pointers to shift: faster inline than through memmove.
        for (size_t j = live_.size() - 1; j > i; --j) live_[j] = live_[j - 1];
        live_[i] = e;
        return {i, true};
    }
    void eraseIndex(size_t i) {
        spare_.push_back(live_[i]);
        live_.erase(live_.begin() + (ptrdiff_t)i);
    }
    void destroy() {
        for (value_type* e : live_) delete e;
        for (value_type* e : spare_) delete e;
        live_.clear();
        spare_.clear();
    }

    // Empties a spare's value for reuse, keeping what buffers it can.
    template <typename T>
    static void reset(T& v) {
        v.clear();
    }

    static constexpr size_t kKeyScan = 16; // spares searched for a key
    std::vector<Slot> live_;               // in key order
    std::vector<Slot> spare_;              // values emptied when taken
};

} // namespace quiravel
