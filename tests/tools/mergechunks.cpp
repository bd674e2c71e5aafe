// mergechunks: runs merge_chunkfiles, for the tests and the benchmark.
//
//   mergechunks [-t N] [-r ref.fa] [-f FORMAT] [--remove] out.bam in.chunks.idx
//   mergechunks [-t N] [-r ref.fa] [-f FORMAT] [--remove] out.bam in1.bam [in2.bam ...]
//
// A single input ending in ".chunks.idx" is read as a chunk index; otherwise
// every input is a whole sorted BAM file. The output header is the first
// file's. Prints the number of records merged; every failure ends with its
// message and exit status 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/reads/ChunkIndex.h"
#include "readdata/reads/merge_chunkfiles.h"

using namespace quiravel;

namespace {

[[noreturn]] void usage() {
    fprintf(stderr, "usage: mergechunks [-t N] [-r ref.fa] [-f FORMAT] [--remove] out.bam "
                    "(in.chunks.idx | in.bam...)\n");
    exit(1);
}

bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

} // namespace

int main(int argc, char** argv) {
    int threads = 1;
    std::string ref, format = "bam";
    bool remove = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string a = argv[i];
        if (a == "--remove") {
            remove = true;
        } else if ((a == "-t" || a == "-r" || a == "-f") && i + 1 < argc) {
            const char* v = argv[++i];
            if (a == "-t")
                threads = atoi(v);
            else if (a == "-r")
                ref = v;
            else
                format = v;
        } else {
            usage();
        }
    }
    if (argc - i < 2) usage();
    const std::string out = argv[i++];
    std::vector<MultiChunkFileInfo> files;
    if (argc - i == 1 && endsWith(argv[i], ".chunks.idx")) {
        if (!readChunkIndex(files, argv[i])) return 1;
    } else {
        // Whole files: the entries a chunk index of bare names gives, from
        // the first record to the end.
        try {
            for (; i < argc; ++i) {
                std::unique_ptr<BamChunkImpl> h = BamChunkImpl::open(std::string(argv[i]));
                files.emplace_back(argv[i], std::vector<uint64_t>{static_cast<uint64_t>(h->tell()),
                                                                  static_cast<uint64_t>(INT64_MAX)});
            }
        } catch (const std::exception& e) {
            fprintf(stderr, "%s", e.what());
            return 1;
        }
    }
    try {
        const int64_t n = merge_chunkfiles(ref, files, out, nullptr, {}, format, threads, remove);
        printf("%ld\n", static_cast<long>(n));
    } catch (const std::exception& e) {
        fprintf(stderr, "%s", e.what());
        return 1;
    }
    return 0;
}
