// The bytes of a file given as a pipe or a device (a process substitution,
// a named pipe fed by a writer, /dev/stdin), for the readers that read their
// file more than once (checked while the run is set up, then read for its
// data): such a file gives its bytes once, so they are read whole at the
// first ask and kept for the rest of the process, and every later ask gets
// the same bytes. A regular file is not kept: it is read from the file each
// time, as any reader reads it.
//
// Thread-safe.
#pragma once

#include <cstdio>
#include <istream>
#include <memory>
#include <string>

namespace quiravel {

class StreamText {
public:
    // Whether `path` names a pipe or a device, by its type alone (an open of
    // a named pipe waits for its writer).
    static bool isStream(const std::string& path);

    // The whole bytes of the stream `path`, read at the first call (which
    // waits for a writer, as any reader of a pipe does); null, with errno
    // set, when it cannot be opened or read. The text lives as long as the
    // process.
    static const std::string* bytes(const std::string& path);

    // fopen(path, "r") of a file, or a FILE that reads the kept bytes of a
    // stream; null with errno set on failure.
    static FILE* open(const std::string& path);

    // The same as a C++ stream: an std::ifstream of a file, or a stream over
    // the kept bytes of a stream. Test it as an ifstream is tested: it is
    // failed, with errno set, when the file cannot be opened or read.
    static std::unique_ptr<std::istream> openStream(const std::string& path);
};

} // namespace quiravel
