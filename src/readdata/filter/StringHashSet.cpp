#include "readdata/filter/StringHashSet.h"

#include <cstring>

namespace quiravel {

StringHashSet::StringHashSet() {
    nameIndex_.max_load_factor(1.0f);
}

StringHashSet::~StringHashSet() = default;

uint64_t StringHashSet::hashName(const char* name) {
    uint64_t h = 0;
    for (const char* p = name; *p; ++p)
        h = h * 131 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*p)));
    return h;
}

bool StringHashSet::Equal::operator()(const char* a, const char* b) const {
    return strcmp(a, b) == 0;
}

bool StringHashSet::insert(const char* name) {
    const size_t n = strlen(name) + 1;
    char* copy;
    if (n >= static_cast<size_t>(kBlockSize)) {
        // A name that no block can hold gets a block of its own size; the
        // current block stays current.
        arenaBlocks_.emplace_back(new char[n]);
        copy = arenaBlocks_.back().get();
        memcpy(copy, name, n);
        if (!nameIndex_.insert(copy).second) {
            arenaBlocks_.pop_back();
        }
        return true;
    }
    if (!block_ || static_cast<size_t>(blockUsed_) + n > static_cast<size_t>(kBlockSize)) {
        arenaBlocks_.emplace_back(new char[kBlockSize]);
        block_ = arenaBlocks_.back().get();
        blockUsed_ = 0;
    }
    copy = block_ + blockUsed_;
    memcpy(copy, name, n);
    // A repeated name leaves its copy unused in the block; only a new name
    // claims the bytes.
    if (nameIndex_.insert(copy).second) blockUsed_ += static_cast<int32_t>(n);
    return true;
}

bool StringHashSet::contains(const char* name) const {
    return nameIndex_.find(name) != nameIndex_.end();
}

} // namespace quiravel
