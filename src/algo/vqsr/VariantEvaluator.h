// VariantEvaluator, the algorithm registered (hidden) under that name: how
// one or more call sets, the evaluation tracks, measure against one or more
// comparison call sets, the comparison tracks (one of them may be dbSNP).
//
//     driver -r ref.fa --algo VariantEvaluator --eval calls.vcf.gz
//            --comp truth.vcf.gz --dbsnp dbsnp.vcf.gz report.txt
//
// It reads VCF files only. Each engine fetches the records of every track
// that begin in its window, groups them by position and pairs every
// evaluation record with at most one comparison record of each comparison
// track (same position; the same alleles first, else the same kind). Every
// resulting site falls into strata, one state per stratifier (comparison
// track, evaluation track, expression, novelty), and each of the eight
// evaluators counts it into that stratum's counters. The shards' counters
// are added in shard order, and finish writes one report of eight
// tab-separated tables, one row (or a fixed number of rows) per stratum that
// received a site.
//
// Tracks are numbered by the byte-wise order of their names, evaluation and
// comparison tracks separately, so the report's order does not depend on the
// order of the options.
//
// The report is created under a working name by init, before any record is
// read, and appears under its own name only when the whole report was
// written and closed.
//
// Threads: engines work on their own cache clones and slot vectors and only
// read the algorithm's fields; merge (merger thread) is the only writer of
// the totals; finish runs after the last merge.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

class AlgoOptionTable;
class MetricFile;
struct OptionValue;

class VariantEvaluator : public Algo {
public:
    class Engine;
    class Result;

    // Kinds of alternate alleles, as bits of TrackRecord::type.
    enum : int32_t { kSnp = 1, kIndel = 2, kMnp = 4, kSymbolic = 8 };

    // One record of one track as the evaluation sees it; its texts point
    // into the record's line and live as long as the engine's fetched
    // records.
    struct TrackRecord {
        const VCFCache::Event* record = nullptr; // null for an empty side
        int32_t track = -1;
        int32_t type = 0; // bits kSnp..kSymbolic of the alternate alleles
        int32_t nAlt = 0; // alternate alleles, a lone "." not counted
        const char* ref = "";
        int32_t refLen = 0;
        const char* alt = ""; // the first alternate allele
        int32_t altLen = 0;

        // Classifies `event` of track `track`.
        static TrackRecord classify(const VCFCache::Event* event, int32_t track);
    };

    // The unit that stratifiers and evaluators see: an evaluation record and
    // its partner, or a comparison record alone. Both track indices are
    // always valid, even on an empty side.
    struct Site {
        TrackRecord eval;
        TrackRecord comp;
    };

    class Stratifier {
    public:
        virtual ~Stratifier() = default;
        virtual const char* name() const = 0;
        virtual const std::vector<std::string>& states() const = 0;
        // Sizes `active` to the state count and sets exactly the site's states.
        virtual void stratify(const Site& site, std::vector<bool>& active) const = 0;
    };

    // The counters of one evaluator in one stratum.
    class Evaluation {
    public:
        virtual ~Evaluation() = default;
    };
    using Slot = std::unique_ptr<Evaluation>;

    struct Column {
        const char* name;
        const char* format; // announced in the table's first line only
    };

    class Evaluator {
    public:
        virtual ~Evaluator() = default;
        virtual const char* name() const = 0;
        virtual const char* description() const = 0;
        // Counts the site into the slot, creating its counters on the first
        // site the evaluator counts.
        virtual void update(Slot& slot, const Site& site) const = 0;
        // Adds theirs into mine; may exchange the two.
        virtual void merge(Slot& mine, Slot& theirs) const = 0;
        virtual const std::vector<Column>& columns() const = 0;
        virtual int rowsPerStratum() const { return 1; }
        // Appends one row's values, each after a tab, in column order.
        virtual void print(std::string& out, const Evaluation& counters, int row) const = 0;
    };

    VariantEvaluator(const AlgoContext& ctx, int argc, char** argv);
    ~VariantEvaluator() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // Counts one site into every stratum it reaches; `scratch` is the
    // caller's reused state vectors.
    void evaluate(const Site& site, std::vector<Slot>& slots, std::vector<std::vector<bool>>& scratch) const;
    // The whole report as text.
    std::string report() const;

    std::vector<std::string> evalFiles, evalNames;
    std::vector<std::string> compFiles, compNames;
    std::set<int> knownTracks;
    std::string outputPath;
    std::vector<std::unique_ptr<Evaluator>> evaluators;
    std::vector<std::unique_ptr<Stratifier>> stratifiers;
    std::vector<std::vector<std::string>> stateNames;
    int nSlots = 0;
    uint64_t processedLoci = 0;
    std::vector<Slot> total;
    std::vector<std::unique_ptr<VCFCache>> evalCaches, compCaches;
    // The report's working file, from init until finish publishes it.
    std::unique_ptr<MetricFile> reportFile;

private:
    // The option rows: the parsing and the help listing.
    static const AlgoOptionTable& optionTable();
    // Takes one option's value into the tracks below.
    static void takeOption(Algo& owner, const OptionValue& value);

    // Track name to file, as the options give them; a map keeps the tracks
    // in byte-wise name order.
    std::map<std::string, std::string> evalByName_, compByName_;
    std::vector<std::string> known_;
    std::string pendingName_; // the last --name
};

class VariantEvaluator::Result : public Algo::Result {
public:
    uint64_t processedLoci = 0;
    std::vector<Slot> slots;
};

class VariantEvaluator::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, VariantEvaluator& algo);
    ~Engine() override;

    void init() override;
    void exec(Locus start, Locus end) override;
    Algo::Result* result() override;

private:
    // Pairs and evaluates the sites of one position.
    void pairAndEvaluate(Site* bucket, size_t n);

    const VariantEvaluator& algo_;
    std::vector<std::unique_ptr<VCFCache>> evalCaches_, compCaches_;
    std::vector<Slot> slots_;
    uint64_t processedLoci_ = 0;
    // Reused per window.
    // The window's sites, ordered by position and, within a position,
    // evaluation entries (by track) before comparison entries (by track),
    // each in file order.
    std::vector<Site> sites_;
    std::vector<const VCFCache::Event*> events_;
    std::vector<std::vector<bool>> scratch_;
};

} // namespace quiravel
