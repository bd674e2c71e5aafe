// The reference bases and reads that the repeats anchored in one interval are
// measured against, shared by the engines of the repeat algorithms.
//
// A repeat anchored in [a, b) may run up to U x maxC bases past b, and its
// reads may start anywhere up to its first base. So that a repeat's counts do
// not depend on where the work is cut, every read overlapping the whole
// reference window is taken, not only those of the interval; `widen` asks the
// Walker to keep and fetch that far.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/vcall/RepeatKey.h"

namespace quiravel {

class Read;
class VCFCache;

struct RepeatWindowSettings {
    int maxUnit = 2;
    int minCount = 4;
    int maxCount = 100;
    uint32_t readFlagMask = 0;
};

// The known-sites files of a repeat algorithm: opened once (a file whose
// contigs the reference lacks is refused, InvalidArgument "<owner>: contigs
// in vcf <path> are not compatible with the reference"), registered as inputs
// of the run; each engine reads them through clones of its own.
class RepeatKnownSites {
public:
    RepeatKnownSites();
    ~RepeatKnownSites();
    void open(const AlgoContext& ctx, const std::string& owner, const std::vector<std::string>& paths);

    class Clones {
    public:
        explicit Clones(const RepeatKnownSites& from);
        ~Clones();
        void setContig(const char* contig);
        const std::vector<VCFCache*>& list() const { return list_; }

    private:
        std::vector<std::unique_ptr<VCFCache>> owned_;
        std::vector<VCFCache*> list_;
    };

private:
    std::vector<std::unique_ptr<VCFCache>> files_;
};

class RepeatWindow {
public:
    // At a shard's start, after Algo::Engine::init: reads are kept from U
    // bases before the shard and fetched U x maxC bases past its end.
    static void widen(Algo::Engine& engine, const RepeatWindowSettings& s);
    // After exec(a, b): the reads before b - U are no longer needed.
    static void release(Algo::Engine& engine, Locus b, const RepeatWindowSettings& s);

    // Fetches the reference [max(0, a - U), b + U x maxC), and kRepeatFlank
    // bases more each way for the reads' flanks (timer "fetch_ref";
    // a fetch failing inside the contig throws, naming contig and window),
    // the reads overlapping it (timer "fetch"), scans the repeats anchored
    // in [a, b) and empties those at known sites (timer "repeat"). False
    // when there are no bases or no reads.
    bool load(const AlgoContext& ctx, const std::string& owner, Locus a, Locus b,
              const RepeatWindowSettings& s, const std::vector<VCFCache*>& known);

    std::string ref;      // reference bases from refStart
    int64_t refStart = 0; // max(0, a - U - kRepeatFlank)
    std::vector<Read*> reads;
    std::vector<RepeatSite> sites; // per anchor a..b-1
};

} // namespace quiravel
