// Reads for the somatic family's tests, built in memory from a few fields.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {
namespace oncotest {

// Digits build up a length until a letter closes the operation, which is packed as length << 4 |
// code, the code being the letter's place in the list. "10M2D" gives 160 and 34. Each letter has
// to be in the list, as a failed find would set every bit.
inline std::vector<uint32_t> cigarOf(const std::string& text) {
    std::vector<uint32_t> out;
    int n = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + (c - '0');
            continue;
        }
        out.push_back(static_cast<uint32_t>(n) << 4 |
                      static_cast<uint32_t>(std::string("MIDNSHP=X").find(c)));
        // Without the reset, the next length would continue from this one's digits.
        n = 0;
    }
    return out;
}

struct ReadSpec {
    ReadSpec(std::string n, int32_t p, std::string c, std::string s, uint8_t q = 30, uint16_t f = 0,
             int32_t mp = -1, int32_t is = 0, std::string a = "", uint8_t mq = 60)
        : name(std::move(n)), pos(p), cigar(std::move(c)), seq(std::move(s)), qual(q), flag(f), mpos(mp),
          isize(is), aux(std::move(a)), mapq(mq) {}
    std::string name;
    int32_t pos;
    std::string cigar;
    std::string seq;
    // One quality for every base of the read.
    uint8_t qual;
    uint16_t flag;
    int32_t mpos;
    int32_t isize;
    std::string aux; // raw aux bytes
    uint8_t mapq;
};

inline std::unique_ptr<BAMRead> makeRead(const ReadSpec& s) {
    BamRecordPtr rec(bam_record_alloc());
    const std::vector<uint32_t> cigar = cigarOf(s.cigar);
    const std::vector<uint8_t> quals(s.seq.size(), s.qual);
    // Sums the operations that consume reference, so the end passed below is exclusive: 5S10M2D at
    // position 100 ends at 112.
    int32_t ref = 0;
    for (uint32_t c : cigar)
        if (bam_cigar_consumes_ref(c & 0xf)) ref += static_cast<int32_t>(c >> 4);
    // Read and mate are both placed on contig 0. A failed build is reported by EXPECT, which does
    // not stop the test.
    EXPECT_EQ(bam_build_record(rec.get(), s.name.c_str(), static_cast<int>(s.name.size()), s.flag, 0, s.pos,
                               s.pos + ref, s.mapq, static_cast<int>(cigar.size()), cigar.data(), 0, s.mpos,
                               s.isize, static_cast<int>(s.seq.size()), s.seq.c_str(), quals.data(),
                               static_cast<int>(s.aux.size()),
                               reinterpret_cast<const uint8_t*>(s.aux.data())),
              0);
    return std::unique_ptr<BAMRead>(new BAMRead(rec.get(), nullptr, 0));
}

} // namespace oncotest
} // namespace quiravel
