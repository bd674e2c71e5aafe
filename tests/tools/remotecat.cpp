// Copies what IOHandle::open reads from a name (a local path or a URL) to
// standard output, or prints its size and modification time with -s. The
// remote tests and benchmarks use it to read URLs in a process of its own,
// whose settings (time-out, trust store, proxy) are read at its start.
//
//   remotecat [-s] [-b BYTES] NAME
//
// -b reads in pieces of BYTES (default 65536). Exits 1 with the handle's
// error on standard error when the name cannot be opened or read.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readdata/io/IOHandle.h"

using namespace quiravel;

int main(int argc, char** argv) {
    bool stat = false;
    size_t piece = 65536;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (!strcmp(argv[i], "-s")) {
            stat = true;
        } else if (!strcmp(argv[i], "-b") && i + 1 < argc) {
            piece = strtoul(argv[++i], nullptr, 10);
        } else {
            fprintf(stderr, "usage: remotecat [-s] [-b BYTES] NAME\n");
            return 2;
        }
    }
    if (i + 1 != argc || piece == 0) {
        fprintf(stderr, "usage: remotecat [-s] [-b BYTES] NAME\n");
        return 2;
    }
    const char* name = argv[i];
    std::unique_ptr<IOHandle> h = IOHandle::open(name, stat ? "q" : "r");
    if (!h) {
        fprintf(stderr, "remotecat: cannot open: %s\n", strerror(errno));
        return 1;
    }
    if (stat) {
        printf("%lld %lld\n", (long long)h->size(), (long long)h->mtime());
        return 0;
    }
    std::vector<char> buf(piece);
    for (;;) {
        ssize_t n = h->read(buf.data(), buf.size());
        if (n < 0) {
            fprintf(stderr, "remotecat: read failed: %s\n", h->strerror());
            return 1;
        }
        if (n == 0) break;
        if (fwrite(buf.data(), 1, (size_t)n, stdout) != (size_t)n) return 1;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
