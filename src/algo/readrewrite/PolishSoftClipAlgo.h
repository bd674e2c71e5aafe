// PolishSoftClipAlgo (--algo PolishSoftClip, hidden from the list): copies
// every record to a new BAM or CRAM file and on the way moves the boundary
// between each soft-clipped end and the aligned part to where the read agrees
// with the reference (algo/umi/SoftClipPolish.h has the rule). With
// --check_only it only examines the boundaries (reporting them when the
// debug_polish_sc setting asks for it) and writes no record.
//
//     driver -r ref.fa -i in.bam --algo PolishSoftClip [algo_options] out.bam
//
// Polishing moves records: a shard looks 2 x padding before and, at its
// end, padding beyond the range it writes, re-sorts the rewritten records
// and writes those whose new position lies in its write range, so that each
// record is written once and in order. A record that polishing would move
// farther than the padding could land where no shard looks: it is written
// unpolished, by the shard of its own position, and counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/ReadWriterAlgo.h"

namespace quiravel {

constexpr const char* kPolishSoftClipName = "PolishSoftClip";

class PolishSoftClipAlgo : public ReadWriterAlgo {
public:
    class Engine;
    class Result;

    PolishSoftClipAlgo(const AlgoContext& ctx, int argc, char** argv);

    void merge(const Shard& shard, Algo::Result* result) override;
    // Ends the output; reports the records kept unpolished.
    void finish() override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    int32_t checkOnly = 0;
    int32_t minSoftClip = 1;
    int32_t padding = 0; // 300 when polishing without a positive padding
    int32_t span = 0;    // 2 x padding: how far a shard looks before its range
    int64_t keptUnpolished = 0;
};

class PolishSoftClipAlgo::Engine : public ReadWriterAlgo::Engine {
public:
    Engine(const AlgoContext& ctx, PolishSoftClipAlgo& algo);

    // Widens the read window by span before and padding after the shard.
    void init() override;
    void exec(Locus a, Locus b) override;
    void exec_no_coor() override;
    Algo::Result* result() override;

    // Rewrites the reads and writes those whose (new) start lies in
    // [ws, we), in record order.
    void polishAndWrite(Locus ws, Locus we, const std::vector<Read*>& reads);

private:
    void fetchRef(int64_t low, int64_t high);
    // Polishes one record; false when it is kept as it was. `tooFar` is set
    // when it is kept because polishing would move it beyond the padding.
    bool polish(bam1_t* b, const Read& read, bool& tooFar);

    struct Kept {
        bam1_t* record;
        bool tooFar;
    };

    PolishSoftClipAlgo& ps_;
    std::vector<Read*> fetched_;
    std::string ref_;
    int64_t refStart_ = 0, refEnd_ = 0;
    std::vector<BamRecordPtr> pool_;
    std::vector<Kept> kept_;
    int64_t keptUnpolished_ = 0;
};

class PolishSoftClipAlgo::Result : public ReadWriterAlgo::Result {
public:
    int64_t keptUnpolished = 0;
};

} // namespace quiravel
