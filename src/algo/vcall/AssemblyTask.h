// One active region of a haplotype caller on its way to being called: the
// engine fills it on its own thread (reference, reads and read clips of the
// widened window, the region's activity and depth, the given alleles), the
// assembly run (operator()) turns the clips into trimmed candidate
// haplotypes, on a task-queue worker or inline, and the engine then
// consumes it in region order.
//
// Ownership and threads: a task is owned by its engine's task list. A run
// touches only its own task, reads the engine's HaplotyperParam through
// `param` and adds to the engine's AssemblyStats under the process-wide
// statistics mutex; its `afterAssembly` step may read the engine's other
// settings that stay fixed during the run. The engine does not touch a
// queued task before its future is ready. The reads stay owned by the read
// cache; the engine keeps its window start at or before every pending
// task's window, so the cache keeps them.
#pragma once

#include <functional>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/Haplotype.h"
#include "algo/vcall/HaplotyperParam.h"
#include "algo/vcall/RegionScores.h"
#include "readdata/genome/Interval.h"
#include "readdata/reads/ReadClip.h"

namespace quiravel {

class Logger;
class Read;

struct AssemblyTask {
    AssemblyTask() = default;
    ~AssemblyTask();
    AssemblyTask(const AssemblyTask&) = delete;
    AssemblyTask& operator=(const AssemblyTask&) = delete;

    // The assembly run: sets state 1, then fills haplotypes, trimmedRegion
    // and trimmedPaddedRegion (nothing for an empty region).
    void operator()();

    int state = 0; // 0 pending, 1 taken, 2 consumed
    std::future<void> future;
    Interval inactiveRegion{nullptr, 0, 0};
    Interval region{nullptr, 0, 0};
    Interval paddedRegion{nullptr, 0, 0};
    Interval trimmedRegion{nullptr, 0, 0};
    Interval trimmedPaddedRegion{nullptr, 0, 0};
    std::vector<char> refBases; // of paddedRegion
    std::list<Read*> reads;
    std::vector<ReadClip> clips;
    std::vector<Haplotype*> haplotypes; // owned; the reference among them
    std::vector<double> activityValues;
    VarMap givenAlleles;
    std::list<std::string> givenText; // the given alleles' bases (stable addresses)
    int minMeanDepth = 0;
    bool gvcf = false;
    int varTypes = 3;
    const HaplotyperParam* param = nullptr;
    // A debug switch without locations traces every region.
    bool debugTracesAll = false;
    // The caller's logger, which the debug region's lines name; none: the
    // germline caller's.
    Logger* callerLog = nullptr;
    // When set, given alleles do not steer the assembly: the read-threading
    // assembler runs as the mode says, without active alleles, and the
    // given events are then placed into the first assembled haplotypes
    // (addGivenHaplotypes) with `givenMnpDistance`.
    bool givenIntoAssembly = false;
    int givenMnpDistance = 0;
    // When set, the feature-graph fallback of mode 4 runs for mode 4 alone,
    // not for mode 12.
    bool fallbackOnlyInMode4 = false;
    // When set, the haplotypes are trimmed event by event with these pads:
    // indel, SNP, repeat and the largest extension (Trimmer::trimWithEvents);
    // otherwise to the padded span of all events.
    const int32_t* eventTrimPads = nullptr;
    AssemblyStats* stats = nullptr;
    // When set, runs at the end of the assembly run, on the same thread,
    // once haplotypes were found: the caller's own work on the region that
    // needs nothing but the task (the germline caller scores its reads into
    // `scores` there).
    std::function<void(AssemblyTask&)> afterAssembly;
    std::unique_ptr<RegionScores> scores;
};

// Places the given events (records with an alternate) that no assembled
// haplotype already carries into each of the first five haplotypes of
// `result` that holds no event overlapping them, and adds the new
// haplotypes (their CIGARs carry the new indel) to `result`.
void addGivenHaplotypes(AssemblyResultSet& result, const Haplotype& ref, const VarMap& given,
                        int maxMnpDistance);

// Given-allele haplotypes and events of the reference haplotype's window
// [W, E) (a step of the assembly run, exposed for tests): one haplotype per record with
// alternate bases, one event per record; their bases go to `buffer`.
void buildGivenHaplotypes(const VarMap& given, const Haplotype& ref, std::vector<char>& buffer,
                          std::vector<std::unique_ptr<Haplotype>>& haps, std::vector<Event>& events);

} // namespace quiravel
