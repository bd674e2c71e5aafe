// A read's evidence over the events of a region: the base and quality the
// read shows at each event position inside its alignment. The region phaser
// builds one thread per fetched read, in fetch order, and the later steps
// name a read by its index in that list.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "algo/phaser/PhaserTypes.h"

namespace quiravel {

class Read;

struct ReadEvtThread {
    const Read* read = nullptr; // borrowed from the read cache
    const char* name = nullptr; // borrowed from the read
    uint32_t start = 0;         // alignment start
    uint32_t end = 0;           // alignment end (exclusive)
    int len = 0;                // bases in the read
    uint64_t iEvt_s = 0;        // first event at or after start
    uint64_t iEvt_e = 0;        // first event after end - 1
    // One (base, raw quality) per event in [iEvt_s, iEvt_e).
    std::vector<std::pair<char, uint8_t>> basequals;
};

// Fills `thread` from a read and the sorted event positions. An event in a
// deletion or reference skip of the read, also one past the read's last
// aligned block when the alignment ends with such an operation, reads as
// ('N', 10); soft-clipped and inserted bases never give an entry.
void getReadEvtThread(const Read& read, const std::vector<uint32_t>& totLocus, ReadEvtThread& thread);

// The allele the read shows at event k: -1 outside the thread, for a base of
// quality 9 or less, or for a base that is no allele of the event.
int alleleCode(const ReadEvtThread& thread, uint64_t k, const SNPEvent& ev);

// The summed quality weights of the read's bases that differ from the
// reference at events found only in the input (flags 0); for traces.
double mismatchWeight(const ReadEvtThread& thread, const std::vector<SNPEvent>& events);

} // namespace quiravel
