// LongReadSV, the algorithm registered under that name: structural variants
// (insertions, deletions, breakends) from alignments of long reads, in
// stages that run one by one, each leaving files for the next.
//
//     driver -r ref.fa -i long.bam --algo LongReadSV --stage 0 --signature sig.txt out.vcf
//     driver -r ref.fa --algo LongReadSV --stage 1 --signature sig.txt --candidate cand.txt out.vcf
//
// Stage 0 is a read pass: every engine turns each read starting in its
// window into gap-free aligned blocks (ReadBlocks) and counts the reads
// covering each bin of cov_bin_size bases of its shard; merge folds the
// shards in order. finish() then turns the blocks of every read into SV
// signatures and writes the signature file, its ".align" companion (the
// blocks, for inspection) and its ".cov" companion (binned depth, binary).
// Stage 1 reads them back, clusters the signatures into candidates
// (SvCluster, one task per signature group) and writes the candidates file.
// Stage 2 reads a candidates file, keeps what the candidate model keeps and
// calls each candidate from the consensus of the reads crossing it
// (SvCaller, one task per cluster shard), writing the VCF output; stage -1
// (the default) runs stages 0, 1 and 2 in memory.
//
//     driver -r ref.fa -i long.bam --algo LongReadSV --model sv.model out.vcf.gz
//
// Threads: engines share nothing; merge runs on the merger thread; finish
// runs on the main thread and starts the clustering tasks on the run's task
// queue. Every file is the same at any thread count.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/sv/CandidateModel.h"
#include "algo/sv/LongReadSvParam.h"
#include "algo/sv/ReadBlocks.h"
#include "algo/sv/SVCandidate.h"
#include "algo/sv/SvEdge.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

class HapBamWriter;

class LongReadSV : public Algo {
public:
    class Engine;
    class Result;
    using Param = LongReadSvParam;

    LongReadSV(const AlgoContext& ctx, int argc, char** argv);
    ~LongReadSV() override;

    // Opens the haplotype BAM output, when asked for.
    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // Blocks to signatures (sorted); writes the three files when the stage
    // asks for them; empties the blocks.
    void collect();
    void saveSignatures(const std::string& path) const;
    void saveCoverage(const std::string& path) const;
    // Replace the signatures / the depth tables by a file's. Throw
    // RuntimeError naming the file for what cannot be read.
    // The file's run tag (empty without one) goes to `runTag` when given.
    void loadSignatures(const std::string& path, std::string* runTag = nullptr);
    void loadCoverage(const std::string& path, std::string* runTag = nullptr);
    void clusterSignatures();
    void saveCandidates(const std::string& path) const;
    // Stages -1 and 2: candidates filtered, kept by the model, called from
    // the consensus of their reads and written as the VCF output.
    void callCandidates();
    void loadCandidates(const std::string& path);
    // The model's feature row of a candidate.
    CandidateModel::CandidateData buildCandidateData(const SVCandidate& c) const;
    // Stage 99: candidates labelled against the truth set, written as the
    // four training tables named after the candidates file.
    void exportTrainingData();
    // Stage 98: the candidate model trained and written to the output.
    void trainModel();

    // Folds a window's or shard's n reads of mean length m into a running
    // mean.
    static void foldReadLength(uint64_t& avg, uint64_t& parsed, uint64_t m, uint64_t n);

    Param param;
    class TextOut;
    // Each file with the run's tag; without one (empty) as files were
    // written before tags.
    void writeSignatures(TextOut& out, const std::string& runTag) const;
    void writeAlign(TextOut& out) const;
    void writeCoverage(TextOut& out, const std::string& runTag) const;
    // The depth file's body, handed to `put` piece by piece, and its digest.
    void coverageBody(const std::function<void(const std::string&)>& put) const;
    std::string coverageBodyDigest() const;

    std::string signature, candidate, bam_output, output, truth_bed, truth_vcf, train_param, model;
    std::vector<Contig> contigs;
    ContigNameMap contigMap;
    uint64_t avg_read_len = 0;
    uint64_t parsed_reads = 0;
    std::vector<std::vector<uint64_t>> contig_coverage;
    std::deque<ReadBlocks> readBlocks;
    std::deque<SvEdgeSignature> signatures;
    std::deque<SVCandidate> candidates;
    CandidateModel model_;
    VCFHeader header;
    std::unique_ptr<HapBamWriter> hapWriter_; // the `bam_output` file, open from init to the end of calling
};

class LongReadSV::Engine : public Algo::Engine, public LongReadSvParam {
public:
    Engine(const AlgoContext& ctx, LongReadSV& algo);
    void init() override;
    void exec(Locus s, Locus e) override;
    Algo::Result* result() override;

    std::deque<ReadBlocks> blocks;
    std::vector<uint64_t> coverage;
    uint64_t avg_read_len = 0;
    uint64_t parsed_reads = 0;

private:
    int32_t tid_ = -1;
    std::vector<Read*> reads_;
};

class LongReadSV::Result : public Algo::Result {
public:
    int64_t size() const override;

    std::deque<ReadBlocks> blocks;
    std::vector<uint64_t> coverage;
    uint64_t avg_read_len = 0;
    uint64_t parsed_reads = 0;
};

} // namespace quiravel
