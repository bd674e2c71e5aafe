// Positions and contigs: the coordinate types passed around by every layer.
//
// Stored coordinates are 0-based and half-open: a range [start, end) holds
// the positions start .. end - 1. Text forms (interval strings, Picard lists,
// VCF POS) are 1-based and inclusive and are converted where they are read.
#pragma once

#include <cstdint>

namespace quiravel {

// A position inside one contig, 0-based. The contig travels beside it, as an
// index into the run's contig list or as a name.
typedef uint32_t Locus;

// The end value of a range that runs to the end of its contig; consumers clip
// it to the contig length.
constexpr Locus kLocusMax = 4294967295u;

// One contig of the reference. The name is borrowed from the container that
// produced the contig (the reference index, a read header, an interval list)
// and stays valid as long as that container. start is always 0 and end is the
// contig length.
struct Contig {
    const char* name;
    Locus start;
    Locus end;
};

} // namespace quiravel
