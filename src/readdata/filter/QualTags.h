// Record-level helpers of the filters that write quality tags (BI, BD, OQ):
// checking a text tag's length against the sequence, appending a tag filled
// with one character, and restoring base qualities from OQ.
//
// They work on a BAMRead's private record; a caller that appends or removes
// tags calls BAMRead::refresh() afterwards so that the read's views follow.
#pragma once

#include <cstdint>

#include "readdata/bam/BamRecord.h"

namespace quiravel {

class BAMRead;

// Length of the text value at `s` (a value pointer of bam_tag_find), -1 when
// it is not a text (Z) value or runs past the record's data.
int qualTagLength(const bam1_t* b, const uint8_t* s);

// True when the record has no base qualities (the first one is 0xFF).
bool lacksQualities(const bam1_t* b);

// Appends tag:Z: with n copies of `fill` and its terminating NUL.
void appendFilledTextTag(bam1_t* b, const char tag[2], int n, char fill);

// Copies OQ (phred+33) into the base qualities when the record has it, then
// deletes OQ with removeOQ, then BI and BD with removeBIBD. Throws
// RuntimeError naming the read for an OQ of the wrong length or with a
// character outside '!'..'~'. Refreshes the read.
void restoreQualitiesFromOQ(BAMRead& read, bool removeOQ, bool removeBIBD);

} // namespace quiravel
