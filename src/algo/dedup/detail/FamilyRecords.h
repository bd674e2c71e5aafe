// The records a UMI family makes: their list (a BamQueue, the consensus
// caller's output), freed when the family stops half-way, and the edits the
// family steps make to them.
#pragma once

#include <cstdint>
#include <string>

#include "algo/umi/UMIConsensusCaller.h"
#include "base/Exception.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {

// Frees the records a family made when it stops half-way.
struct FamilyRecords {
    BamQueue list;
    FamilyRecords() = default;
    FamilyRecords(const FamilyRecords&) = delete;
    FamilyRecords& operator=(const FamilyRecords&) = delete;
    ~FamilyRecords() {
        for (bam1_t* b : list) bam_record_free(b);
    }
};

inline BamRecordPtr copyOf(const Read& r) {
    BamRecordPtr b(bam_record_alloc());
    if (!b || r.toBam(b.get()) < 0) throw RuntimeError("UMI: out of memory\n");
    return b;
}

inline void setStringTag(bam1_t* b, const char* tag, const std::string& value) {
    if (bam_tag_update(b, tag, 'Z', (int)value.size() + 1, reinterpret_cast<const uint8_t*>(value.c_str())) <
        0)
        throw RuntimeError("UMI: out of memory\n");
}

inline void deleteTag(bam1_t* b, const char* tag) {
    if (uint8_t* s = bam_tag_find(b, tag)) bam_tag_delete(b, s);
}

} // namespace quiravel
