// Records and reads built in memory for the read-filter tests, and a helper
// that runs a filter creation with its standard error captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/filter/ReadFilterBuilder.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace filtertest {

struct RecordSpec {
    std::string name = "r";
    uint16_t flag = 0;
    int32_t pos = 100; // 0-based
    uint8_t mapq = 60;
    std::string cigar = "10M";
    std::string seq; // default: A per query base of the CIGAR
    int32_t mtid = -1, mpos = -1, isize = 0;
};

// A record of contig 0; tags are appended afterwards with bam_tag_append.
inline BamRecordPtr makeRecord(const RecordSpec& s) {
    std::vector<uint32_t> cigar = bamtest::parseCigar(s.cigar);
    bam1_core_t core{};
    core.cigar_ops = static_cast<uint16_t>(cigar.size());
    int qlen = 0;
    for (uint32_t w : cigar)
        if (bam_cigar_consumes_query(bam_cigar_op(w))) qlen += static_cast<int>(bam_cigar_len(w));
    const std::string seq = s.seq.empty() ? std::string(static_cast<size_t>(qlen), 'A') : s.seq;
    const std::vector<uint8_t> qual(seq.size(), 30);
    core.pos = s.pos;
    const int32_t end = cigar.empty() ? s.pos + 1 : bam_ref_end(&core, cigar.data());
    BamRecordPtr b(bam_record_alloc());
    bam_build_record(b.get(), s.name.c_str(), static_cast<int>(s.name.size()), s.flag, 0, s.pos, end, s.mapq,
                     static_cast<int>(cigar.size()), cigar.data(), s.mtid, s.mpos, s.isize,
                     static_cast<int>(seq.size()), seq.c_str(), qual.data(), 0, nullptr);
    return b;
}

inline void addStringTag(bam1_t* b, const char* tag, const std::string& v) {
    bam_tag_append(b, tag, 'Z', static_cast<int>(v.size()) + 1, reinterpret_cast<const uint8_t*>(v.c_str()));
}

// A read over a copy of the record, with the derived flag bits set to `ext`
// (a read without a read group would otherwise look malformed).
inline std::unique_ptr<BAMRead> makeRead(const bam1_t* b, uint32_t ext = 0) {
    auto r = std::make_unique<BAMRead>(b, nullptr, 0);
    r->flag_ext = static_cast<uint8_t>(ext >> 16);
    return r;
}

struct Created {
    std::unique_ptr<ReadFilter> filter;
    std::string err;
};

inline Created create(const std::string& spec) {
    testing::internal::CaptureStderr();
    Created c;
    c.filter = createReadFilter(spec.c_str());
    c.err = testing::internal::GetCapturedStderr();
    return c;
}

// Standard error of a call.
template <class F>
std::string stderrOf(F&& f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

} // namespace filtertest

} // namespace quiravel
