// StringHashSet: a read-name set in memory. Names are copied into 1 MiB arena
// blocks (never one allocation per name) and indexed by a hash set of
// pointers into them; each index node keeps the name's hash, so a lookup
// compares bytes only when the hashes agree.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_set>

#include "readdata/filter/StringSetBase.h"

namespace quiravel {

class StringHashSet : public StringSetBase {
public:
    StringHashSet();
    ~StringHashSet() override;

    bool contains(const char* name) const override;
    uint64_t size() const override { return nameIndex_.size(); }
    bool insert(const char* name) override;

    // h = h * 131 + c over the bytes taken as signed 8-bit values, in
    // unsigned 64-bit arithmetic.
    static uint64_t hashName(const char* name);

    static constexpr int32_t kBlockSize = 1 << 20;

private:
    struct Hash {
        // Deliberately not noexcept: the index then stores each node's hash.
        size_t operator()(const char* s) const { return static_cast<size_t>(hashName(s)); }
    };
    struct Equal {
        bool operator()(const char* a, const char* b) const;
    };

    int32_t blockUsed_ = 0;
    char* block_ = nullptr;
    std::deque<std::unique_ptr<char[]>> arenaBlocks_;
    std::unordered_set<const char*, Hash, Equal> nameIndex_;
};

} // namespace quiravel
