// RepeatStat: how reads disagree with the reference at short tandem repeats,
// and the pair-HMM gap caps that reproduce it.
//
//     driver -r ref.fa -i in.bam --algo RepeatStat [--detail d.txt] model.txt
//     driver -r ref.fa --algo RepeatStat --detail d.txt model.txt
//
// With reads, every repeat the reference holds (a unit of 1 to
// max_repeat_unit_size bases, at least min_repeat_count copies) is looked
// at through the reads that cross it: how many show the reference number of
// units, how many 1, 2, ... more or fewer. The counts are summed per unit
// and reference copy count (sites whose other alleles reach
// max_allele_frac of the reference allele are left out as likely variants)
// and saved in the detail table when one is named; without reads the detail
// table is read back instead. `finish` then gathers the units into classes
// (rotations and reverse complements), and for each class and copy count
// with enough evidence fits the insertion and deletion caps under which the
// pair-HMM reproduces the observed spread of allele lengths: a closed-form
// first estimate from the one-unit insertions and deletions, refined by a
// coordinate search over simulated repeat alleles. The model table has one
// line per class member and copy count: unit, copy count, insertion cap,
// deletion cap.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "readdata/reads/Read.h"

namespace quiravel {

class MetricFile;

constexpr const char* kRepeatStatName = "RepeatStat";

// Per unit and reference copy count: [0] the net change in units, [1] reads
// spanning the repeat unchanged, [1 + k] reads with k more units (k = 1..6,
// [8] 7 or more), [8 + k] reads with k fewer units ([15] 7 or more).
using RepeatCounts = std::array<int64_t, 16>;
using RepeatStatMap = std::map<std::string, std::vector<RepeatCounts>>;

// The class of a repeat unit: the unit, its rotations and the rotations of
// its reverse complement (letters other than ACGT stay as they are),
// ordered; the first is the class's canonical unit.
std::set<std::string> repeatUnitClass(const std::string& unit);

// The closed-form first estimate of the caps of a row: unit length L, copy
// count n, depth T, one-unit insertions I1 and deletions D1. Both caps are
// rounded and limited to 10..254.
void repeatCapEstimate(int L, int n, int64_t T, int64_t I1, int64_t D1, int& insCap, int& delCap);

class RepeatStat : public Algo {
public:
    class Engine;
    class Result;

    RepeatStat(const AlgoContext& ctx, int argc, char** argv);
    ~RepeatStat() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // Adds `from` into `into`, row by row (an absent unit takes the rows).
    static void addInto(RepeatStatMap& into, RepeatStatMap& from);
    // The model lines of a statistics map (the map's vectors may be taken).
    static std::string fitText(RepeatStatMap& stats);

    struct Options {
        int32_t maxUnit = 3;
        int32_t minCount = 3;
        int32_t maxCount = 100;
        int32_t minMapQual = 20;
        int32_t minDepth = 1;
        double maxAlleleFrac = 0.1;
    };
    Options options;
    RepeatStatMap stats;
    std::string output;
    std::string detailPath;

private:
    void writeDetail();
    void readDetail();
    // The detail file opened for reading; throws RuntimeError "<name>:
    // Failed open detail file <path>: <reason>" when it cannot be.
    FILE* openDetail() const;

    std::unique_ptr<MetricFile> out_;
    std::unique_ptr<MetricFile> detail_;
};

class RepeatStat::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, RepeatStat& algo);
    void exec(Locus a, Locus b) override;
    Algo::Result* result() override;

private:
    struct Site {
        uint32_t unitLen = 0; // 0: no repeat starts here
        uint32_t count = 0;
    };
    const RepeatStat::Options& opt_;
    RepeatStatMap stats_;
    std::string ref_;
    std::vector<Read*> reads_;
    std::vector<Site> sites_;
    std::vector<RepeatCounts> counts_;
};

class RepeatStat::Result : public Algo::Result {
public:
    RepeatStatMap stats;
};

} // namespace quiravel
