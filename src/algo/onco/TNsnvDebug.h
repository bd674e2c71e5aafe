// The somatic SNV caller's debug switch, from the `dbgloc` environment
// variable ("LOC,LOC,...#LEVEL"): a process-wide list of loci and a level.
// The algorithm reads it on the main thread before any engine runs; the
// engines only read it. Traces go to standard error and change no result.
#pragma once

#include <cstdio>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "readdata/io/Locus.h"

namespace quiravel {

class Read;

struct TNsnvDebug {
    struct Location {
        std::string contig; // "*" matches every contig and locus
        Locus start = 0;
        Locus end = 0;
    };

    // Reads a `dbgloc` value: level 1 unless "#N" follows the list; items
    // Interval::parse refuses are skipped. Null turns debugging off.
    static void configure(const char* value);
    static int level();
    static const std::vector<Location>& locations();
    // Whether some item covers part of [start, end) of the contig.
    static bool matches(const char* contig, Locus start, Locus end);
    // Whether some item covers the locus.
    static bool covers(const char* contig, Locus pos) { return matches(contig, pos, pos + 1); }
    // Serialises the traces of engines running side by side.
    static std::mutex& printMutex();
};

// One line describing a read: name, flag, place, CIGAR, mate, bases and
// qualities, tab-separated.
void dumpReadLine(FILE* out, const Read& r, const char* contig);
// "<kind> reads in <contig>:<start>-<end> <count>" then "<i>\t" and the
// read's line per read.
void dumpReadList(FILE* out, const char* kind, const char* contig, Locus start, Locus end,
                  const std::list<Read*>& reads);

} // namespace quiravel
