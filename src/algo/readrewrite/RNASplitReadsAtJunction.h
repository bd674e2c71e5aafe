// RNASplitReadsAtJunction: rewrites spliced RNA alignments so that callers
// made for DNA can run on them. Every read is cut at its N operations into
// one record per exon piece, and short overhangs into the intron of a splice
// seen in other reads are hard-clipped when they disagree with the
// reference (OverhangFixer.h). Mapping qualities can be remapped on the way
// (aligners of RNA often give 255 to unique hits).
//
//     driver -r ref.fa -i rna.bam --algo RNASplitReadsAtJunction
//            --reassign_mapq 255:60 [algo_options] split.bam
//
// How a shard is walked: each window [a, b) is one step. A step writes the
// pieces that start in its output window, which trails the walked window by
// `readahead` bases, so that the splices up to `readahead` past it are known
// when its reads are clipped; the shard's last step writes up to the shard's
// end. A step sees the reads overlapping its output window widened by
// `readahead` on each side; the read cache must keep them, so the engine
// asks it to keep `readbehind` (at least twice `readahead`) bases behind
// each window's end. Each piece is written once: by the step whose output
// window holds its start (the first step of a work-list entry also takes the
// pieces that start in the gap before it).
//
// The engines count, per step, the records held and the distinct splices
// seen; finish prints the largest of each and writes the optional
// histograms.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/ReadWriterAlgo.h"
#include "algo/readrewrite/OverhangFixer.h"

namespace quiravel {

class MetricFile;

constexpr const char* kRNASplitReadsAtJunctionName = "RNASplitReadsAtJunction";

class RNASplitReadsAtJunction : public ReadWriterAlgo {
public:
    class Engine;
    class Result;

    // Count held in a step -> number of steps.
    using StepCounts = std::map<int32_t, int64_t>;

    RNASplitReadsAtJunction(const AlgoContext& ctx, int argc, char** argv);
    ~RNASplitReadsAtJunction() override;

    // Opens the output as ReadWriter does.
    void init() override;
    // Ends the output, reports the largest step counts and writes the
    // histograms.
    void finish() override;
    // Adds the shard's step counts, then appends its part.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // The histogram file of a step count map: bins of a width from 1, 2 or
    // 5 times a power of ten giving about twenty bins (width 1 when the
    // largest count is below 10), each line "<lower bound> <steps>".
    static std::string histogramText(const StepCounts& counts);

    int32_t readbehind = 600;
    int32_t readahead = 300;
    bool ignoreOverhang = false;
    int32_t overhangMaxBases = 40;
    int32_t overhangMaxMismatches = 1;
    int32_t reassignFrom = -1; // -1: mapping qualities are kept
    int32_t reassignTo = -1;
    std::string readsHistPath;
    std::string splicesHistPath;
    StepCounts readsPerStep;
    StepCounts splicesPerStep;

private:
    std::unique_ptr<MetricFile> readsHist_;
    std::unique_ptr<MetricFile> splicesHist_;
};

class RNASplitReadsAtJunction::Engine : public ReadWriterAlgo::Engine {
public:
    Engine(const AlgoContext& ctx, RNASplitReadsAtJunction& algo);
    ~Engine() override;

    // Opens the shard's part and widens the read window by readbehind and
    // readahead.
    void init() override;
    // One step: split, clip and write the pieces of the output window.
    void exec(Locus a, Locus b) override;
    Algo::Result* result() override;

    // A read on its way out; `own` is set for reads made by the step.
    struct Out {
        const Read* read;
        std::unique_ptr<BAMRead> own;
    };
    // Splits and clips the fetched reads of the output window [S, E) and
    // leaves in `out` the reads that overlap it, in arrival order.
    void splitStep(Locus S, Locus E, const std::vector<Read*>& reads, std::vector<Out>& out);

private:
    // Fetches the reference of [from, to) of the shard's contig; false when
    // the contig has no bases there.
    bool fetchReference(Locus from, Locus to);
    // Writes the reads of `out_` that start in [T, E) and end at or after S,
    // in record order.
    void writeStep(Locus T, Locus S, Locus E);
    // NM and MD of a rebuilt record, where the input carried them.
    void refreshTags(bam1_t* b, const Read& read);

    RNASplitReadsAtJunction& rs_;
    OverhangFixer fixer_;
    std::deque<SplitRecord> plain_;
    std::vector<Read*> fetched_;
    std::vector<Out> out_;
    std::string ref_;
    int32_t refStart_ = 0, refEnd_ = 0;
    std::string sideRef_; // the reference of a record reaching past ref_
    std::vector<BamRecordPtr> pool_;
    std::vector<size_t> order_;
    std::vector<char> bases_;
    StepCounts readsPerStep_, splicesPerStep_;
};

class RNASplitReadsAtJunction::Result : public ReadWriterAlgo::Result {
public:
    StepCounts readsPerStep;
    StepCounts splicesPerStep;
};

} // namespace quiravel
