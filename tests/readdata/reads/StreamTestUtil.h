// Helpers of the read-stream tests: hand-made records, an in-memory stream
// that can fail on demand, and small sorted BAM files written by our writer.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/ReadStream.h"

namespace quiravel {

namespace streamtest {

// A record with a name, flag, position and optional Z tag; seqLen bases
// make it as large as a test needs.
inline BamRecordPtr makeRecord(const std::string& name, int tid, int pos, uint16_t flag = 0,
                               const char* tag = nullptr, const char* value = nullptr, int seqLen = 4) {
    BamRecordPtr b(bam_record_alloc());
    std::string seq(static_cast<size_t>(seqLen), 'A');
    std::vector<uint8_t> qual(static_cast<size_t>(seqLen), 30);
    std::vector<uint8_t> aux;
    if (tag) {
        aux.push_back(static_cast<uint8_t>(tag[0]));
        aux.push_back(static_cast<uint8_t>(tag[1]));
        aux.push_back('Z');
        for (const char* p = value; *p; ++p) aux.push_back(static_cast<uint8_t>(*p));
        aux.push_back(0);
    }
    const uint32_t cigar = bam_cigar_gen(static_cast<uint32_t>(seqLen), BAM_CIGAR_M);
    const int r = bam_build_record(b.get(), name.c_str(), static_cast<int>(name.size()), flag, tid, pos,
                                   pos + seqLen, 60, 1, &cigar, -1, -1, 0, seqLen, seq.c_str(), qual.data(),
                                   static_cast<int>(aux.size()), aux.empty() ? nullptr : aux.data());
    EXPECT_GE(r, 0);
    return b;
}

// A stream over copies of records, all with one source id; with failAt >= 0
// the read of that record throws RuntimeError instead.
class VectorStream : public ReadStream {
public:
    VectorStream(std::vector<const bam1_t*> records, int id, int failAt = -1) : id_(id), failAt_(failAt) {
        for (const bam1_t* r : records) records_.emplace_back(bam_record_dup(r));
    }
    void close() override { closed = true; }
    int readHeader() override { return 0; }
    bam_header_t* getHeader() override { return nullptr; }
    int read(bam1_t*& b) override {
        if (next_ == failAt_)
            throw RuntimeError(err_msg("Failed to read %s: %s off %ld\n", "mem", "broken", 0L));
        if (next_ >= static_cast<int>(records_.size())) return 0;
        if (!b) b = bam_record_alloc();
        bam_record_copy(b, records_[static_cast<size_t>(next_++)].get());
        return 1;
    }
    int readWithId(bam1_t*& b, int& id) override {
        id = id_;
        return read(b);
    }
    bool closed = false;

private:
    std::vector<BamRecordPtr> records_;
    int id_;
    int failAt_;
    int next_ = 0;
};

// Reads a stream to the end: names with their source ids ("name/id").
inline std::vector<std::string> drain(ReadStream& s) {
    std::vector<std::string> out;
    bam1_t* b = nullptr;
    int id = -2;
    while (s.readWithId(b, id) > 0) out.push_back(std::string(bam_rec_name(b)) + "/" + std::to_string(id));
    bam_record_free(b);
    return out;
}

} // namespace streamtest

} // namespace quiravel
