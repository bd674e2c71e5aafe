// cramdump: lists the containers of a CRAM file (offset, reference, start,
// span, records, landmarks) and their blocks (method, content type and id,
// compressed and uncompressed sizes). A test helper: a damaged file ends with
// a message and exit status 1.
//
//   cramdump in.cram
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "readdata/cram/cram_io.h"
#include "readdata/io/IOHandle.h"

using namespace quiravel;

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: cramdump in.cram\n");
        return 1;
    }
    std::unique_ptr<IOHandle> io = IOHandle::open(argv[1], "r");
    if (!io) {
        fprintf(stderr, "cramdump: cannot open %s\n", argv[1]);
        return 1;
    }
    int major = 0, minor = 0;
    std::string err;
    if (!cram_read_file_def(io.get(), &major, &minor, err)) {
        fprintf(stderr, "cramdump: %s: %s\n", argv[1], err.c_str());
        return 1;
    }
    const int version = cramVersion(major, minor);
    printf("version %d.%d\n", major, minor);
    std::string text;
    if (!cram_read_sam_header(io.get(), version, true, text, err)) {
        fprintf(stderr, "cramdump: %s: %s\n", argv[1], err.c_str());
        return 1;
    }
    printf("header %zu bytes\n", text.size());
    for (;;) {
        cram_container c;
        int r = cram_read_container(io.get(), version, true, c, err);
        if (r == 0) break;
        if (r < 0) {
            fprintf(stderr, "cramdump: %s: %s\n", argv[1], err.c_str());
            return 1;
        }
        printf("container %lld ref %d start %d span %d records %d blocks %d landmarks",
               static_cast<long long>(c.file_offset), c.ref_seq_id, c.ref_seq_start, c.ref_seq_span,
               c.num_records, c.num_blocks);
        for (int32_t l : c.landmark) printf(" %d", l);
        printf("\n");
        std::vector<uint8_t> body(static_cast<size_t>(c.length));
        size_t got = 0;
        while (got < body.size()) {
            ssize_t n = io->read(body.data() + got, body.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got != body.size()) {
            fprintf(stderr, "cramdump: %s: corrupted or truncated\n", argv[1]);
            return 1;
        }
        CramCursor in(body.data(), body.size());
        while (in.left() > 0) {
            const size_t at = static_cast<size_t>(in.p - body.data());
            cram_block b;
            if (!cram_read_block(in, version, true, b, err)) {
                fprintf(stderr, "cramdump: %s: %s\n", argv[1], err.c_str());
                return 1;
            }
            printf("  block %zu method %d type %d id %d comp %d raw %d\n", at, b.method, b.content_type,
                   b.content_id, b.comp_size, b.uncomp_size);
        }
    }
    return 0;
}
