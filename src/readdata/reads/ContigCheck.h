// The check of the merged contig dictionary against the reference's contigs.
#pragma once

#include <vector>

#include "readdata/io/Locus.h"

namespace quiravel {

class ReadFileHeader;

// Compares the merged dictionary with the reference contigs (in the order of
// the reference index) and, when every contig is present with the same
// length, renumbers the dictionary in reference order (reference contigs that
// no input has get no merged index) and rebuilds every input's translation
// table. Every problem is written to standard error; the result is 0 when
// everything agrees and -1 otherwise (missing contigs or different lengths
// leave the header as it was; an input listing its contigs out of reference
// order is reported after the renumbering). Never throws. Call it once,
// before any record is read.
int checkContigsAgainstReference(ReadFileHeader& header, const std::vector<Contig>& reference);

} // namespace quiravel
