#include "algo/sv/ReadBlocks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "base/Exception.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

constexpr char kOps[] = "MIDNSHP=XB";

bool blockLess(const AlignedBlock& a, const AlignedBlock& b) {
    return std::tie(a.q_start, a.q_end, a.tid, a.ref_start, a.ref_end) <
           std::tie(b.q_start, b.q_end, b.tid, b.ref_start, b.ref_end);
}

} // namespace

bool ReadBlocks::parse(const Read& read, int32_t tid, int32_t minSvSize) {
    blocks.clear();
    read_len = 0;
    if (read.cigar_ops <= 0 || !read.cigar) return false;
    uint32_t r = static_cast<uint32_t>(read.pos);
    int32_t q = 0;
    for (int32_t i = 0; i < read.cigar_ops; ++i) {
        const uint32_t op = read.cigar[i] & 0xf;
        const uint32_t len = read.cigar[i] >> 4;
        if (op > 9)
            throw RuntimeError(
                std::string("LongReadSV: ") +
                err_msg("%s, at read \"%s\"\n", "SAM parsing error: Unrecognized CIGAR operator", read.name));
        switch (kOps[op]) {
            case 'I':
            case 'S':
            case 'H': q += static_cast<int32_t>(len); break;
            case 'D': r += len; break;
            case 'N':
            case 'P':
            case 'B':
                fprintf(stderr, "Read %s Unhandled CIGAR operator %c op %d\n", read.name, kOps[op],
                        static_cast<int>(op));
                fprintf(stderr, "SAM parsing warning: Unhandled CIGAR operator \n");
                blocks.clear();
                return false;
            default: { // M, = and X
                const int64_t qGap = static_cast<int64_t>(q) - (blocks.empty() ? 0 : blocks.back().q_end);
                const int64_t rGap = static_cast<int64_t>(r) - (blocks.empty() ? 0 : blocks.back().ref_end);
                if (!blocks.empty() && blocks.back().tid == tid && std::llabs(qGap) < minSvSize &&
                    std::llabs(rGap) < minSvSize) {
                    blocks.back().ref_end = r + len;
                    blocks.back().q_end = q + static_cast<int32_t>(len);
                } else {
                    AlignedBlock b;
                    b.tid = tid;
                    b.ref_start = r;
                    b.ref_end = r + len;
                    b.q_start = q;
                    b.q_end = q + static_cast<int32_t>(len);
                    blocks.push_back(b);
                }
                r += len;
                q += static_cast<int32_t>(len);
            }
        }
    }
    read_len = q;
    if (read.flag & 0x10)
        for (AlignedBlock& b : blocks) {
            b.q_start = read_len - b.q_start;
            b.q_end = read_len - b.q_end;
        }
    for (AlignedBlock& b : blocks)
        if (b.q_end < b.q_start) {
            std::swap(b.q_start, b.q_end);
            std::swap(b.ref_start, b.ref_end);
        }
    if (blocks.size() > 1) std::sort(blocks.begin(), blocks.end(), blockLess);
    if (blocks.empty()) return false;
    name = read.name;
    return true;
}

} // namespace quiravel
