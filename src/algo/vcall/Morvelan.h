// Morvelan: the second germline caller by local assembly
// (`--algo Morvelan`).
//
//   driver -r ref.fa -i in.bam --algo Morvelan [options] out.vcf[.gz]
//   driver --algo Morvelan --merge out.vcf.gz part1.vcf.gz part2.vcf.gz ...
//
// It runs the Haplotyper's frame whole (engine, assembly tasks, region
// calling; Haplotyper.h) with its own option table and defaults: the
// multi-k-mer assembler with base-quality threshold 6, no adaptor trimming,
// phasing in every emit mode, given sites genotyped even without usable
// reads, deletions widening the trimmed region. What it adds lives in the
// shared parameter block, off by default there:
//
// - `--var_type` with `bnd`: an assembled haplotype whose end does not
//   align keeps it as a soft clip, which becomes a single breakend ALT
//   (".TTAG" before the first aligned base, "GTTA." after the last one)
//   with INFO SVTYPE=BND and BNDHAP (the haplotype's aligned bases and its
//   CIGAR); chimeric reads then take part in genotyping unless
//   `--filter_chimeric_reads` says otherwise;
// - `--trim_str_errors` and `--trim_large_insert` clean the read clips
//   (ReadClipCleaning.h);
// - `--pcr_indel_model` may name a PCR indel model file;
// - `--prune_min_depth`, `--active_thresh`, `--min_base_qual_asm`;
// - `--model m.bundle --apply scored.vcf.gz`: a second VCF, the output
//   scored by the genotype model while the run goes on (ModelApply below).
//
// Threading: as the Haplotyper; with --apply two plain threads of its own
// (the pump and the runner, outside every pool) stream the output through a
// socket pair into the model applier, whose batches run on the task queue.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "algo/vcall/Haplotyper.h"
#include "algo/vmodel/DNAModelApply.h"

namespace quiravel {

class Morvelan : public Haplotyper {
public:
    class ModelApply;

    Morvelan(const AlgoContext& ctx, int argc, char** argv);
    static const AlgoOptionTable& optionTable();
    ~Morvelan() override;

    // A --var_type value as a bit set (1 snp, 2 indel, 8 bnd); -1 with the
    // offending word in `bad` when a word is unknown.
    static int parseVarTypes(const char* text, std::string& bad);

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    void abort() override;

    std::string applyPath;   // --apply
    int filterChimeric = -1; // --filter_chimeric_reads; below 0: unless breakends are called
    std::unique_ptr<ModelApply> modelApply;

protected:
    void checkCallerOptions(bool merge) override;
    void prepareCaller() override;
};

// The model applied while the run goes on. The pump follows the output's
// working file as the merger appends to it and sends its bytes into socket
// 0 of a socket pair; the runner reads socket 1 through the model
// applier's streamer, which scores the records on the task queue and writes
// the applied VCF. The end byte travels the other way (socket 1 to 0): once
// the output is closed, the pump reads the file to its end and closes its
// socket, which ends the applier's input.
//
// Neither thread ends the process: a failure is kept and thrown by the next
// rethrowFailure or finish. A broken socket (the applier gone) stops the
// pump; the applier's own failure is the one reported. The applied VCF is
// published by finish alone, after the output; otherwise its working file
// is abandoned.
class Morvelan::ModelApply {
public:
    // Opens the socket pair; RuntimeError "<name>: Failed to create socket
    // pair: <reason>" when it cannot.
    ModelApply(const std::string& output, const std::string& applyOutput, const std::string& modelPath,
               const std::string& name);
    // Ends and joins the threads if they still run; publishes nothing.
    ~ModelApply();
    ModelApply(const ModelApply&) = delete;
    ModelApply& operator=(const ModelApply&) = delete;

    // Starts the runner (which starts the pump) on `readPath`, the file the
    // output's bytes reach first.
    void start(thread_coop* coop, const std::string& readPath);
    // Sends the end byte, once.
    void signalEnd();
    // Throws the first failure of either thread, if any.
    void rethrowFailure();
    // Ends both threads, throws a failure, else publishes the applied VCF.
    void finish();

    // Socket-pair descriptors: 0 the pump's end, 1 the applier's; -1 once
    // closed.
    int sockets[2] = {-1, -1};

private:
    void run(thread_coop* coop);
    void pump();
    void fail(std::exception_ptr e);
    void join();

    std::string output_, applyOutput_, modelPath_, name_, readPath_;
    std::thread runner_, pump_;
    std::mutex mutex_;
    std::exception_ptr failure_;
    std::atomic<bool> ended_{false};
    std::unique_ptr<DNAModelApply::Streamer> streamer_;
};

} // namespace quiravel
