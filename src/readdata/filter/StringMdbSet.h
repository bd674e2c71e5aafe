// StringMdbSet: a read-name set kept in an LMDB data file that outlives the
// run (Dedup's ".db" duplicate-name output, read back by ReadNameFilter).
//
// The path names the data file itself: no directory, no lock file, commits
// not synchronised to disk. Mode "r" opens an existing file read-only; mode
// "w" starts from an empty file, writes through the memory map and doubles
// the map whenever it fills, keeping every name committed before; any other
// mode opens the file for writing as it is.
//
// One entry per name: the key is the name without its NUL, the value empty.
// Every failed LMDB call prints "FILE:LINE: CALL: ERROR" on standard error
// and throws RuntimeError("mdb failed"). The library does not verify its
// pages, so only files this system wrote should be opened.
//
// Threads: any number may call contains and size at once (each call runs its
// own read-only transaction); insert and loadFile come from one thread at a
// time and never overlap readers.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <string>

#include "readdata/filter/StringSetBase.h"

namespace quiravel {

class StringMdbSet : public StringSetBase {
public:
    // Opens (mode "w": creates empty) the set; throws after the diagnostic
    // when LMDB refuses, with the partly opened environment closed.
    StringMdbSet(const std::string& path, const std::string& mode, uint64_t mapSize);
    ~StringMdbSet() override;

    bool contains(const char* name) const override;
    uint64_t size() const override;
    // Names LMDB refuses as keys (the empty name, 512 bytes and more) are
    // skipped; true unless it throws.
    bool insert(const char* name) override;
    // Closes the environment; later calls do nothing.
    void close();

    uint64_t mapSize() const { return mapsize; }

private:
    void open();

    // Named as in the diagnostics, which print the calls' text.
    MDB_env* env = nullptr;
    MDB_dbi dbi = 0;
    std::string filename;
    std::string rw_mode;
    uint64_t mapsize;
};

} // namespace quiravel
