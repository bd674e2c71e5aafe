// The process-wide debug switch of the haplotype callers (the `dbgloc`
// environment variable: "LOC,LOC,...#LEVEL") and the two process-wide
// mutexes of their engines: one serialises debug printing, so that the
// lines of two debugged regions never interleave, the other guards the
// assembly statistics that assembly tasks add to.
//
// configure() runs on the main thread while the algorithm is built; the
// list and the level are read-only afterwards.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "readdata/io/Locus.h"
#include "readdata/reads/ReadClip.h"

namespace quiravel {

class HaplotyperDebug {
public:
    struct Location {
        std::string contig; // "*" matches every contig and range
        Locus start = 0;
        Locus end = 0;
    };

    // Reads a `dbgloc` value: the level is 1 unless "#N" follows the list;
    // items Interval::parse refuses are skipped. Null clears the switch.
    static void configure(const char* value);
    // The debug level of a window: the process level when the first
    // matching item exists, else 0. With `emptyListTracesAll`, a switch
    // given without locations ("#4") matches every window.
    static int levelFor(const char* contig, Locus start, Locus end, bool emptyListTracesAll = false);
    static bool active() { return !locations().empty(); }
    static int level();

    static std::vector<Location>& locations();
    static std::mutex& printMutex();
    static std::mutex& statsMutex();
};

// "R<i>\t<name>\t<start+1>\t<bases>[\t<quals+33>]\n" per clip.
void dumpClips(FILE* out, const std::vector<ReadClip>& clips);

} // namespace quiravel
