// Test and benchmark driver for the BGZF reader and writer.
//
//   bgzfcat [-l level] [-@ threads] [-o out] [in]     compress in (or stdin)
//   bgzfcat -d [-@ threads] [-o out] [in]             decompress
//   bgzfcat --raw-inflate in                          decompress every block
//          of in, held in memory, as the gzip member it is with libdeflate's
//          own gzip decoder (checksum included, no I/O, no copies) and print
//          the time: the reference speed for the reader
//
// With -@ N a task queue of N worker threads compresses blocks (writer) or
// inflates them ahead of the reading position (reader); the calling thread
// does the input and output. Timings go to standard error.
#include <getopt.h>
#include <libdeflate.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/thread_coop.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"

using namespace quiravel;

namespace {

constexpr size_t kChunk = 1 << 20;

// Workers that serve tasks from the start and end as soon as the pool is
// shut down.
class Pool {
public:
    explicit Pool(int workers) {
        for (int i = 0; i < workers; ++i) coop.start(nullptr);
    }
    ~Pool() { coop.shutdown(); }
    thread_coop coop;
};

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int fail(const char* what, IOHandle* h) {
    fprintf(stderr, "bgzfcat: %s: %s\n", what, h ? h->strerror() : strerror(errno));
    return 1;
}

std::unique_ptr<IOHandle> openIn(const char* path) {
    if (!path || strcmp(path, "-") == 0) return POSIXIOHandle::fromFd(0, 0);
    return IOHandle::open(path, "r");
}

std::unique_ptr<IOHandle> openOut(const char* path) {
    if (!path || strcmp(path, "-") == 0) return POSIXIOHandle::fromFd(1, IOHandle::rw_mode);
    return IOHandle::open(path, "w");
}

int rawInflate(const char* path) {
    std::unique_ptr<IOHandle> in(IOHandle::open(path, "r"));
    if (!in) return fail(path, nullptr);
    std::string bytes;
    std::vector<char> buf(kChunk);
    for (;;) {
        ssize_t n = in->read(buf.data(), buf.size());
        if (n < 0) return fail(path, in.get());
        if (n == 0) break;
        bytes.append(buf.data(), (size_t)n);
    }
    std::vector<unsigned char> out(BGZFHandle::kBlockSize);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t pos = 0, total = 0;
    libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
    double t0 = now();
    while (pos + 26 <= bytes.size()) {
        size_t size = (size_t)(p[pos + 16] | (p[pos + 17] << 8)) + 1;
        if (pos + size > bytes.size()) break;
        size_t len = 0;
        if (libdeflate_gzip_decompress(dec, p + pos, size, out.data(), out.size(), &len) !=
            LIBDEFLATE_SUCCESS) {
            fprintf(stderr, "bgzfcat: bad block at %zu\n", pos);
            return 1;
        }
        total += len;
        pos += size;
    }
    double t = now() - t0;
    libdeflate_free_decompressor(dec);
    fprintf(stderr, "raw-inflate: %zu bytes in %.3f s (%.1f MB/s)\n", total, t, total / t / 1e6);
    printf("%.6f\n", t);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool decompress = false;
    int level = -1, threads = 0;
    const char* outPath = nullptr;
    static const option longOpts[] = {{"raw-inflate", required_argument, nullptr, 'R'},
                                      {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "dl:@:o:", longOpts, nullptr)) != -1) {
        switch (c) {
            case 'd': decompress = true; break;
            case 'l': level = atoi(optarg); break;
            case '@': threads = atoi(optarg); break;
            case 'o': outPath = optarg; break;
            case 'R': return rawInflate(optarg);
            default: fprintf(stderr, "usage: bgzfcat [-d] [-l level] [-@ threads] [-o out] [in]\n"); return 2;
        }
    }
    const char* inPath = optind < argc ? argv[optind] : nullptr;
    std::unique_ptr<Pool> pool(threads > 0 ? new Pool(threads) : nullptr);
    std::vector<char> buf(kChunk);
    double t0 = now();
    size_t total = 0;
    if (!decompress) {
        std::unique_ptr<IOHandle> in(openIn(inPath));
        if (!in) return fail(inPath ? inPath : "stdin", nullptr);
        IOHandle* inner = openOut(outPath).release();
        if (!inner) return fail(outPath ? outPath : "stdout", nullptr);
        BGZFHandle out(inner, level);
        if (pool && out.setAsync(&pool->coop, nullptr, nullptr, nullptr) != 1) return fail("setAsync", &out);
        for (;;) {
            ssize_t n = in->read(buf.data(), buf.size());
            if (n < 0) return fail("read", in.get());
            if (n == 0) break;
            if (out.write(buf.data(), (size_t)n) != n) return fail("write", &out);
            total += (size_t)n;
        }
        if (out.close() < 0) return fail("close", &out);
    } else {
        IOHandle* inner = openIn(inPath).release();
        if (!inner) return fail(inPath ? inPath : "stdin", nullptr);
        BGZFHandle in(inner, -1);
        if (pool && in.setReadAhead(&pool->coop, 4 * threads) != 1) return fail("setReadAhead", &in);
        std::unique_ptr<IOHandle> out(openOut(outPath));
        if (!out) return fail(outPath ? outPath : "stdout", nullptr);
        for (;;) {
            ssize_t n = in.read(buf.data(), buf.size());
            if (n < 0) return fail("read", &in);
            if (n == 0) break;
            if (out->write(buf.data(), (size_t)n) != n) return fail("write", out.get());
            total += (size_t)n;
        }
        if (out->close() < 0) return fail("close", out.get());
    }
    double t = now() - t0;
    fprintf(stderr, "bgzfcat: %zu uncompressed bytes in %.3f s (%.1f MB/s)\n", total, t, total / t / 1e6);
    return 0;
}
