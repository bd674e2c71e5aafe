// The reason a table written through stdio failed. A write that fails
// inside fprintf or fwrite (a full disk) sets the stream's error flag and
// errno there; the close that follows may then succeed or fail without a
// reason of its own, so the error number is kept from the writes, not taken
// after the close.
//
//     FILE* f = fopen(...);
//     StdioWriteCheck check;      // before the first write
//     ... writes ...
//     if (const int e = check.close(f)) throw ... strerror(e) ...
#pragma once

#include <cerrno>
#include <cstdio>

namespace quiravel {

class StdioWriteCheck {
public:
    StdioWriteCheck() { errno = 0; }

    // Closes `f`: 0 when every write and the close succeeded, else the error
    // number of the first failure seen (a write's before the close's; EIO
    // when the system named none).
    int close(FILE* f) const {
        const int afterWrites = errno;
        const bool writeFailed = ferror(f) != 0;
        errno = 0;
        const bool closeFailed = fclose(f) != 0;
        const int afterClose = errno;
        if (writeFailed) return afterWrites ? afterWrites : afterClose ? afterClose : EIO;
        if (closeFailed) return afterClose ? afterClose : EIO;
        return 0;
    }
};

} // namespace quiravel
