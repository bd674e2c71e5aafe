// Names of scratch files and private scratch folders: the sorters, the
// mergers and the sharded writers all need a new file or folder that can
// never be mistaken for, or replace, a final output or another run's files.
//
// Both functions create what they name before returning it, so the name is
// new at that moment and no other process can take it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace quiravel {

class TempFiles {
public:
    // Name of a newly created, empty, unique file (mode 0600) derived from
    // the last component of `path`, whose last `slen` characters stay at the
    // end (writers choose their format from the suffix): dir + "/" + base
    // without the suffix + "_XXXXXX" + suffix. An empty `dir` means the
    // directory of `path`. A suffix as long as the base name is a program
    // error (the process aborts). Throws RuntimeError "Failed to create
    // temporary file %s: %s\n" with the system's error text.
    static std::string tempfile(const std::string& dir, const std::string& path, int slen);

    // A new private folder (mode 0700, unique name) in the directory of
    // `path`: "." + base of path + "_parts" + owner tag + ".XXXXXX". What
    // runs that are gone left in that directory is removed first
    // (removeDeadRunsLeftovers). Its owner removes it. Throws RuntimeError
    // "Failed to create temporary directory %s: %s\n".
    static std::string makeTempDir(const std::string& path);

    // The marks before the owner tag in the names of scratch folders
    // (makeTempDir) and of outputs' working files (OutputFile:
    // "." + base + ".part" + owner tag + "." + 12 hexadecimal digits).
    static constexpr const char* kScratchMark = "_parts";
    static constexpr const char* kWorkingMark = ".part";
    static constexpr size_t kWorkingSuffixLength = 12;

    // Removes, in `dir`, the scratch folders and working files that runs
    // of this host that are gone (a kill -9, a power cut) left behind,
    // whatever output they were made for, so that a retry under another
    // name leaves nothing of them. A live run's are never touched, nor
    // those of another host. Returns how many were removed.
    static int removeDeadRunsLeftovers(const std::string& dir);

    // Creates `path` as a new file of mode 0600 (never over an existing
    // name) and opens it for writing; null with errno set when that fails.
    static FILE* openPrivate(const std::string& path);

    // The directory part of `path` ("." without one, "/" for the root).
    static std::string directoryOf(const std::string& path);
    // The last component of `path`.
    static std::string baseOf(const std::string& path);
};

} // namespace quiravel
