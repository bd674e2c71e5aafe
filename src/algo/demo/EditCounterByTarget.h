// EditCounterByTarget: for every named target of a target list (BED or
// interval list), counts the distinct reads covering the target and the
// distinct reads among them with an edit inside it: a base of good quality
// that differs from the reference, an insertion or a deletion. Reads are
// counted by name, so the two reads of a pair count once. One line per
// target name, "name<TAB>reads<TAB>edited reads", in byte order of the
// names; targets sharing a name add up.
//
//     driver -r ref.fa -i in.bam --algo EditCounterByTarget --target_list t.bed out.txt
//
// Each target is counted once, by the engine of the shard and window that
// hold its end; the engine asks the read cache to keep the reads from the
// start of every target not yet counted.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/reads/ReadClip.h"

namespace quiravel {

class MetricFile;

constexpr const char* kEditCounterByTargetName = "EditCounterByTarget";

class EditCounterByTarget : public Algo {
public:
    class Engine;
    class Result;

    // Target name -> (reads, edited reads).
    using Counts = std::map<std::string, std::pair<uint64_t, uint64_t>>;

    EditCounterByTarget(const AlgoContext& ctx, int argc, char** argv);
    ~EditCounterByTarget() override;

    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    int32_t minBaseQual = 6;
    int32_t minMapQual = 10;
    uint32_t readFlagMask = 0x360704;
    std::vector<std::string> sampleNames; // as given, in order
    std::vector<bool> samples;            // per input sample; empty: all
    std::string targetListPath;
    std::string output;
    // Targets by contig, sorted by start, and the longest per contig (to
    // find the targets a window may hold).
    IntervalList::TargetMap targets;
    std::map<std::string, Locus> longest;
    Counts counts;

private:
    void loadTargets();
    void selectSamples();

    std::unique_ptr<MetricFile> out_;
};

class EditCounterByTarget::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, EditCounterByTarget& algo);
    void init() override;
    void exec(Locus a, Locus b) override;
    Algo::Result* result() override;

private:
    void countTarget(const IntervalList::Target& t);
    // The first target of the contig that may end after `a`.
    size_t firstAfter(const std::vector<IntervalList::Target>& list, Locus a) const;

    EditCounterByTarget& ec_;
    const std::vector<IntervalList::Target>* list_ = nullptr;
    Counts counts_;
    std::string ref_;
    std::list<Read*> reads_;
    std::vector<ReadClip> clips_;
};

class EditCounterByTarget::Result : public Algo::Result {
public:
    Counts counts;
};

} // namespace quiravel
