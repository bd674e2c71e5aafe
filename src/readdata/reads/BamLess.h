// The record orders of the read streams. Each order answers "is a delivered
// after b" (operator()) and gives a three-way comparison (compare: negative
// when a comes first, 0 when the order cannot tell them apart, positive when
// a comes after b), which the merges use to put equal records in source-id
// order.
//
//   BamCoordLess  contig (unplaced last), position, strand, read name, then
//                 the rest of the full record comparison at level 2;
//   BamTagLess    one aux tag's value (records without it first; two without
//                 it are equal), then the read name, then first-of-pair
//                 before the rest;
//   BamQnameLess  read name, then the pair bits (none, first, second, both).
//
// The tag that BamTagLess reads is process-wide: set it with setTag before
// any stream ordered by it compares two records, and not while one runs.
#pragma once

#include "readdata/bam/BamRecord.h"

namespace quiravel {

class BamLess {
public:
    // True when a is to be delivered after b.
    virtual bool operator()(const bam1_t* a, const bam1_t* b) const = 0;

protected:
    ~BamLess() = default;
};

class BamCoordLess final : public BamLess {
public:
    static int compare(const bam1_t* a, const bam1_t* b);
    bool operator()(const bam1_t* a, const bam1_t* b) const override { return compare(a, b) > 0; }
};

class BamTagLess final : public BamLess {
public:
    static int compare(const bam1_t* a, const bam1_t* b);
    bool operator()(const bam1_t* a, const bam1_t* b) const override { return compare(a, b) > 0; }

    // The two-letter tag the order reads (NUL-terminated text of two
    // letters). Throws InvalidArgument for any other length.
    static void setTag(const char* tag);
    static const char* tag();
};

class BamQnameLess final : public BamLess {
public:
    static int compare(const bam1_t* a, const bam1_t* b);
    bool operator()(const bam1_t* a, const bam1_t* b) const override { return compare(a, b) > 0; }
};

} // namespace quiravel
