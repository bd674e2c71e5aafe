// Orders over bam1_t records (a core order with option bits and a full order
// by level) and the text rendering of a record for diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "readdata/bam/BamRecord.h"

namespace quiravel {

// Option word of the comparisons: the low 16 bits are flag bits to ignore.
constexpr uint32_t BAM_CMP_NO_MATE = 0x10000000;      // skip mate position and insert size
constexpr uint32_t BAM_CMP_NO_BIN = 0x20000000;       // skip the index bin
constexpr uint32_t BAM_CMP_MERGED_CIGAR = 0x40000000; // compare CIGARs with M/=/X runs merged
constexpr uint32_t BAM_CMP_NO_QUALS = 0x80000000;     // leave base qualities out

int bam_core_cmp(const bam1_t* a, const bam1_t* b, bool ignoreTid, uint32_t opts);
// tags: a null-terminated list of two-letter tag names, or null.
int bam_record_cmp_full(const bam1_t* a, const bam1_t* b, int level, const char* const* tags, int* coreResult,
                        bool ignoreTid, uint32_t opts);
int bam_tag_value_cmp(const uint8_t* a, const uint8_t* b);

// mode 0: short form; 1: SAM-like line without tags; 2: with tags.
int bam_record_text(const bam1_t* b, char* buf, int size, int mode, char* const* names, int count);
int bam_record_text_header(char* buf, int mode);

} // namespace quiravel
