// Read-name sets: distinct NUL-terminated names and membership questions,
// in memory (StringHashSet) or in an LMDB data file (StringMdbSet).
//
// A set is filled by one thread (insert, loadFile) and afterwards may be asked
// by many threads at once (contains, size), which change nothing.
#pragma once

#include <cstdint>

namespace quiravel {

class StringSetBase {
public:
    StringSetBase() = default;
    virtual ~StringSetBase();
    StringSetBase(const StringSetBase&) = delete;
    StringSetBase& operator=(const StringSetBase&) = delete;

    virtual bool contains(const char* name) const = 0;
    virtual uint64_t size() const = 0;
    // True also when the name was present already.
    virtual bool insert(const char* name) = 0;
    // Inserts every line of a text file: lines beginning with '#' are
    // skipped, white space around a name is cut, a blank line is the empty
    // name, and a line longer than 65,535 bytes counts as several lines.
    // False, with errno from the open, when the file cannot be opened.
    virtual bool loadFile(const char* path);
};

} // namespace quiravel
