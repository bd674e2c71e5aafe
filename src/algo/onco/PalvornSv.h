// PalvornSv: the structural-variant side of Palvorn.
//
// Beside the small-variant detector, Palvorn runs VUdi, the structural-variant
// evidence collector, in the same pass over the reads (its engine inside
// Palvorn's engine, its shard results merged with Palvorn's). At the end the
// evidence is turned into SV calls (DetectSomaticSV) and the final output is
// written by mergeSvOutputs: the small-variant VCF and the SV records in
// reference order under one header, small variants near a kept SV left out
// when a mask extension is set.
//
// Run configurations (chosen by the options, checked by checkRun):
//   - traversal, both detectors: the small-variant detector writes a scratch
//     "_pre.vcf.gz" (or --pre_output), VUdi scratch evidence files (or the
//     --sv_data_tmp_output / --sv_mate_tmp_output names); finish calls SVs
//     and merges; the scratch files go with their folder, except that
//     --keep_tmp_output keeps the four intermediates beside the output;
//   - the small-variant detector off: the same with a header-only VCF;
//   - the SV detector off: Palvorn writes its output itself;
//   - sharded (--shard): the output and the two named evidence files are
//     the run's products, to be joined by the merge modes;
//   - --sv_solver: no read is examined; the SV stage and the merge run on
//     the files of earlier runs;
//   - --merge_sv_data / --merge_sv_mate (no reference, no reads): sorted
//     evidence parts joined into one file.
//
// Scratch files: every intermediate (the small-variant and SV VCFs, the
// evidence files and their sort runs, the engines' shard files, the
// mapper's files) lies in one private folder (ScratchDir), so a run that
// fails, is stopped or is killed leaves nothing that the next run beside
// the same output does not remove.
//
// Threading: everything here runs on the main thread (construction, init,
// finish) or the merger thread (mergeShard), except the engines, which
// belong to their Walkers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/VUdi/VUdi.h"
#include "readdata/io/ScratchDir.h"

namespace quiravel {

class FAHandle;
class Palvorn;

// The SV side's own options, set while Palvorn's command line is read.
struct PalvornSvOptions {
    std::string sv_map_cmd;
    bool output_sv_pileup = false, sv_debug = false, sv_solver = false, keep_tmp_output = false;
    // 0 none, 1 --merge, 2 --merge_sv_data, 3 --merge_sv_mate (the last one
    // given wins).
    int32_t merge_mode = 0;
    std::string pre_output, sv_data_tmp_output, sv_mate_tmp_output;
};

// The mask window [start, end) of one SV record: its extent (INFO END= when
// present), widened by the confidence intervals of an imprecise call and by
// `ext` on each side; the start never falls below 0.
struct SvMaskWindow {
    int64_t start = 0, end = 0;
};
SvMaskWindow svMaskWindow(int64_t start, int64_t end, const std::string& info, int64_t ext);

// What the output merge reads and writes.
struct SvMergeInputs {
    std::string name;   // the algorithm's name, for messages and the writer
    std::string snvVcf; // small-variant VCF (its samples are the output's)
    std::string svVcf;  // SV VCF
    std::string output;
    int64_t maskExt = 0;
    FAHandle* reference = nullptr; // the contig order
};
// Writes the merged, sorted, indexed VCF; returns the number of records
// written. Lines may be of any length. SV records whose FILTER is neither
// "." nor "PASS" are dropped; an SV record comes before a small variant of
// the same contig and start; SV records of equal position keep their file
// order. RuntimeError for an input that cannot be opened or read.
int64_t mergeSvOutputs(const SvMergeInputs& in);

// The run tag line of a small-variant VCF merged from shard outputs: the
// tag of their tags (runtag::combined), as the evidence merges of the same
// shards carry.
std::string svMergeRunTagLine(const std::vector<std::string>& parts);

// Joins sorted evidence parts (the first part's header and its first contig
// group give the order) into `output`. Parts that carry run tags give the
// output the tag of their tags; a part without a tag among parts with one
// is refused (InvalidArgument).
void mergeSvEvidence(const std::string& name, const std::string& output,
                     const std::vector<std::string>& parts);

class PalvornSv {
public:
    // An engine that examines no read: the SV solver's traversal. Its read
    // window is empty (at the shard's end), so the driver loads no read for
    // it; a window over the shard made the run hold reads it never used.
    class IdleEngine : public Algo::Engine {
    public:
        IdleEngine(const AlgoContext& ctx, Algo& algo) : Algo::Engine(ctx, algo) {}
        void init() override {
            Algo::Engine::init();
            start = end;
        }
        void exec(Locus, Locus) override {}
        Algo::Result* result() override { return new Algo::Result; }
    };

    // Checks the run's configuration and the names of its files; builds
    // VUdi (which checks the samples against the reads) unless the SV
    // detector is off. Throws InvalidArgument.
    explicit PalvornSv(Palvorn& owner);
    ~PalvornSv();

    bool solver() const { return opts_.sv_solver; }
    bool evidence() const { return evidence_ != nullptr; }
    // Palvorn's output is a scratch (or --pre_output) file in this run.
    bool writesPre() const;

    // Before Palvorn opens its output: names the small-variant VCF, opens
    // the evidence sorters.
    void init();
    // VUdi's engine for a Walker, or null.
    Algo::Engine* createEngine(const AlgoContext& ctx);
    void mergeShard(const Shard& shard, Algo::Result* part);
    // The evidence files are finished (after the small-variant VCF), with
    // `runTag` (the digest of the small-variant VCF's bytes; empty: none)
    // in their headers.
    void finishEvidence(const std::string& runTag);
    // After the small-variant VCF is closed: SV calls and the output merge
    // (nothing in sharded runs or with the SV detector off).
    void finishRun();

    // The parameter block VUdi gets from Palvorn's options.
    static VUdi::Param evidenceParam(const Palvorn& p);

private:
    void callSV(int tumorIndex, VUdi::Param param);
    // The private folder of every intermediate file, made on first use.
    const std::string& scratchDir();
    // --keep_tmp_output: a scratch file and its index, linked beside the
    // output under their own names before the folder goes.
    void keepBesideOutput(const std::string& path) const;

    Palvorn& pal_;
    const PalvornSvOptions& opts_;
    std::string final_;
    std::unique_ptr<VUdi> evidence_;
    std::string snvVcf_, dataFile_, mateFile_, svVcf_;
    // The evidence stage's checked parameters and tumor sample index.
    VUdi::Param validated_;
    int tumorIndex_ = -1;
    bool sharded_ = false, ranEvidence_ = false;
    ScratchDir scratch_;
};

} // namespace quiravel
