// Realigner, the algorithm registered under that name: realigns reads around
// indels and fixes their mates, writing a sorted, indexed BAM (or CRAM) as
// ReadWriter does.
//
//     driver -i in.bam -r ref.fa --algo Realigner [-k known.vcf.gz] [options] out.bam
//
// Targets are the indels of the reads' CIGARs and of the known sites (each
// with an anchor base on both sides), merged where they touch; or the
// intervals of --interval_list. Targets longer than 500 bases are skipped.
// Each target is realigned by IndelRealigner from every eligible read
// overlapping it. Eligible: mapped, primary, not duplicate or QC-failed,
// MAPQ above 0, no SA tag, qualities present, a reference span of at most
// 1000 bases, and, for pairs, a mapped mate on the same contig within
// --max_isize. A read that overlaps more than one target is scored but not
// moved. A moved read gets its new position and CIGAR and NM and MD from the
// reference; its mate, wherever it is written, the new PNEXT, TLEN and MC.
//
// Sharding: every engine realigns all targets within --max_isize (and the
// largest shift) of the window it writes, from the reads overlapping each
// target, so engines that see one target move its reads alike and fix mates
// they write. Each read is written once, by the window holding its new
// start, and windows write in position order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "algo/ReadWriterAlgo.h"
#include "algo/realign/IndelRealigner.h"

namespace quiravel {

class VCFCache;

class Realigner : public ReadWriterAlgo {
public:
    class Engine;
    class Result;

    Realigner(const AlgoContext& ctx, int argc, char** argv);
    ~Realigner() override;

    void merge(const Shard& shard, Algo::Result* result) override;
    void finish() override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    struct Options {
        std::vector<std::string> knownSites;
        std::string intervalList;
        int maxIsize = 3000;
    };
    Options options;
    std::vector<std::unique_ptr<VCFCache>> knownSites;
    // --interval_list targets per contig, sorted and merged.
    std::map<std::string, std::vector<std::pair<Locus, Locus>>> listTargets;
    int64_t moved = 0;
    int64_t heldBack = 0;
};

class Realigner::Engine : public ReadWriterAlgo::Engine {
public:
    Engine(const AlgoContext& ctx, Realigner& algo);
    ~Engine() override;
    void init() override;
    void exec(Locus a, Locus b) override;
    Algo::Result* result() override;

private:
    struct TargetResult {
        bool realigned = false;
        std::vector<std::pair<std::string, RealignMove>> moves;
        std::vector<std::string> heldBack;
    };

    void findTargets(Locus from, Locus to, const std::vector<Read*>& reads,
                     std::vector<std::pair<Locus, Locus>>& targets,
                     std::vector<std::pair<Locus, Locus>>& spans, std::vector<RealignIndel>& known);
    bool eligible(const Read& r) const;
    void writeMoved(const Read& r, const RealignMove* self, const RealignMove* mate);

    Realigner& ra_;
    std::vector<std::unique_ptr<VCFCache>> known_;
    std::map<std::pair<Locus, Locus>, TargetResult> done_; // realigned targets of the shard
    std::unordered_map<std::string, RealignMove> moves_;
    std::unordered_map<std::string, int> held_;
    std::vector<Read*> fetched_;
    std::string ref_;
    Locus refStart_ = 0, refEnd_ = 0;
    int64_t moved_ = 0, heldBack_ = 0;
    bool firstWindow_ = true;
    Locus written_ = 0; // end of what the shard has written
};

class Realigner::Result : public ReadWriterAlgo::Result {
public:
    int64_t moved = 0;
    int64_t heldBack = 0;
};

} // namespace quiravel
