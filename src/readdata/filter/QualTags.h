// Record-level helpers of the filters that write quality tags (BI, BD, OQ):
// checking a text tag's length against the sequence, appending a tag filled
// with one character, and restoring base qualities from OQ.
//
// They work on a BAMRead's private record; a caller that appends or removes
// tags calls BAMRead::refresh() afterwards so that the read's views follow.
#pragma once

#include <cstdint>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/filter/FilterParamTable.h"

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

// The bits of a filter's flags that the OQ parameters set.
struct OQFlagBits {
    int keepOQ, useOQ, removeBIBD, removeOQ;
};

// keep_oq and use_oq (use_oq=true sets removeBIBD and removeOQ too), with
// remove_bi_bd and remove_oq as known keys that oqRemoveRows reads after
// them.
std::vector<FilterParamRow> oqFlagRows(int& flags, OQFlagBits bits);
// remove_bi_bd and remove_oq, which need use_oq=true: for FilterParams::
// readKnown once oqFlagRows have been read.
std::vector<FilterParamRow> oqRemoveRows(int& flags, OQFlagBits bits);

} // namespace quiravel
