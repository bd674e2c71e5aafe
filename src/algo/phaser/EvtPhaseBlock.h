// One phasing of a region's events with the read evidence behind it: which
// haplotype each read supports and how strongly, and per event and
// haplotype the weighted base counts of its reads. `extend` grows a
// high-confidence range event by event while the reads call clean, balanced
// heterozygous events; `update` calls every event and phases every read
// again from scratch; `callEvent` decides one event's two alleles.
//
// A block belongs to one engine's region phasing.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "algo/phaser/PhaserTypes.h"
#include "algo/phaser/ReadEvtThread.h"

namespace quiravel {

// Status bits of a called event.
constexpr uint8_t kEvtPoor = 0x08;     // over a tenth of a haplotype's weight off its best base
constexpr uint8_t kEvtBias = 0x10;     // one haplotype under a fifth of the two
constexpr uint8_t kEvtFewReads = 0x80; // fewer than two phased reads (with kEvtPoor)
constexpr uint8_t kEvtFlagged = kEvtPoor | kEvtBias | kEvtFewReads;

using BaseWeights = std::array<double, 5>; // by baseToIndex bucket

// The alleles of one event from each haplotype's base weights (b0, b1) and
// total weights (w0, w1); returns the status bits (0, kEvtPoor, kEvtBias or
// both).
// Above debug level 3 the evidence behind the call goes to standard error.
uint8_t callEvent(const SNPEvent& ev, const BaseWeights& b0, const BaseWeights& b1, double w0, double w1,
                  int& a0, int& a1, int debugLevel = 0);

struct EvtPhaseBlock {
    // Bits of read_flags.
    static constexpr uint8_t kPoorRead = 0x01;
    static constexpr uint8_t kSettled = 0x02; // evaluated wholly inside the range

    int s = 0, e = 0;                   // the high-confidence event range to start from
    int ext_s = 0, ext_e = 0;           // where extend may grow it
    int hc_s = 0, hc_e = 0;             // the current high-confidence range
    std::vector<std::vector<int>> haps; // per haplotype, allele per event (-1 none)
    std::vector<uint8_t> evt_flags;
    std::vector<int> phase_ret; // per read: 0 none, 1 first haplotype, 2 second
    std::vector<uint8_t> read_flags;
    std::vector<double> read_wt; // |err0 - err1| of the last evaluation
    std::vector<std::array<int, 2>> depth;
    std::vector<std::array<double, 2>> hap_wt;
    std::vector<std::array<BaseWeights, 2>> base_wt;
    // The phaser's debug level: above 3 the steps, reads and event calls are
    // traced to standard error, above 7 also each mismatching base.
    int debugLevel = 0;

    // Grows [s, e) within [ext_s, ext_e) from the input haplotypes; fills
    // every other member.
    void extend(const std::vector<SNPEvent>& events, const std::vector<ReadEvtThread>& reads,
                const std::vector<std::vector<int>>& inHaps);
    // Calls every event and phases every read again; narrows [hc_s, hc_e)
    // to the good heterozygous events.
    void update(const std::vector<SNPEvent>& events, const std::vector<ReadEvtThread>& reads);

    // Evaluates read t over events [a, b) (final: the looser call, the
    // stricter poor-read test, flagged events skipped).
    void evaluateRead(const std::vector<SNPEvent>& events, const ReadEvtThread& read, size_t t, int a, int b,
                      bool final);
    // Adds the phased reads' weights to the tallies.
    void addTallies(const std::vector<ReadEvtThread>& reads, size_t n);
    // Calls event i into a0/a1 with its traces; returns the status bits.
    uint8_t callTraced(const std::vector<SNPEvent>& events, size_t i, int& a0, int& a1) const;
};

} // namespace quiravel
