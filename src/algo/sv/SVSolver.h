// SVSolver: mates single-breakend calls by their breakend haplotypes.
//
// The input VCF holds single breakends (ALT such as G. or .ACG) whose INFO
// "BNDHAP" carries the aligned part of each breakend's haplotype and its
// CIGAR. Two breakends of one novel junction see the same junction from its
// two sides, so the haplotype of one is the reverse complement of the
// other's over the junction. Each breakend's seed (the bases at its
// junction) is searched in the haplotypes of every later breakend; a match
// that extends to the end of either haplotype without a mismatch proposes a
// pair scored by the overlap length. Pairs are assigned best first, every
// breakend taking at most one mate, and the VCF is written again with the
// mated breakends in mated notation (t[p[, ]p]t, ...) and INFO "BNDOVL" and
// "CIPOS".
//
// Lifecycle: constructor (options, input opened) -> the engines do nothing
// per shard -> finish loads, solves and saves. Solving runs in tasks of 100
// breakends on the task queue; their results are joined in breakend order,
// so the output is the same at any thread count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/Algo.h"

namespace quiravel {

class AlgoOptionTable;

class SVSolver : public Algo {
public:
    class Engine;

    struct Param {
        int64_t repeatCopies = 3; // a haplotype repeating a short unit this often...
        int64_t repeatSpan = 20;  // ...over this many bases...
        int64_t repeatUnit = 6;   // ...with a unit up to this long is dropped
        int64_t min_support = 2;
        int64_t min_match = 20;
        int64_t seedCap = 20;
        int64_t max_insertion = 30;
        int64_t max_overlap = 50;
        int64_t chunkSize = 100;
        bool dump_matches = false;
    };

    struct Breakend {
        std::string contig;
        int32_t pos = 0; // 0-based
        int32_t end = 0;
        std::string allele; // the single-breakend ALT text
        std::string hap;    // the haplotype, read away from the junction
        std::string cigar;  // the haplotype's CIGAR text, empty when none
        int32_t alleleIndex = 0;
        int32_t orient = 0; // 1: the allele begins with a base; 0: with a dot
        int32_t dp = -1;
        int32_t support = -1;
        double mq = -1.0;

        // Inserted bases of the allele.
        int32_t ins() const { return static_cast<int32_t>(allele.size()) - 2; }
    };

    // One proposed pair. b1 and b2 index the breakend list.
    struct Adjacency {
        int32_t overlap = 0;
        int32_t homology = 0; // overlap beyond the inserted bases of the two alleles
        int32_t ci1 = 0;
        int32_t ci2 = 0;
        int32_t b1 = 0;
        int32_t b2 = 0;
    };

    SVSolver(const AlgoContext& ctx, int argc, char** argv);
    ~SVSolver() override;

    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    void load();
    void solve();
    void save();

    // Every adjacency whose b1 lies in [first, last) of the breakend list.
    // Uses the seed index when it is built, else scans every later
    // haplotype; both give the same adjacencies in the same order.
    void solveChunk(std::vector<Adjacency>& out, size_t first, size_t last) const;
    // Indexes every seed-length substring of each breakend's widest search
    // window, so that a seed finds its occurrences without scanning every
    // later haplotype.
    void buildSeedIndex();

    // Breakend order: contig (byte-wise), pos, end, allele index.
    static bool before(const Breakend& a, const Breakend& b);
    // Reverse complement over the BAM base codes (IUPAC letters kept as
    // their complements, anything else becomes N).
    static std::string reverseComplement(const std::string& s);
    // True when h repeats a unit of up to `unit` bases at least `copies`
    // times over at least `span` bases.
    static bool isRepeat(const std::string& h, int64_t copies, int64_t span, int64_t unit);
    // Signed reference bases that n haplotype bases cover along the
    // breakend's CIGAR from its junction side.
    static int32_t cigarOffset(const Breakend& b, int32_t n);
    // The mated ALT text of `b` paired with `mate` through `a`; false when
    // the haplotypes are too short to cut it from.
    static bool matedAlt(const Breakend& b, const Adjacency& a, bool bIsB1, const Breakend& mate,
                         std::string& out);

    Param param;
    std::string vcf;
    std::string output;
    std::vector<Breakend> breakends; // in breakend order, keys unique
    std::vector<int32_t> mates;      // per breakend: its adjacency, -1 when none
    std::vector<Adjacency> adjacencies;
    bool useSeedIndex = true; // solve() builds the seed index first

private:
    std::map<std::string, Locus> refLengths_; // contig lengths of the reference

    // One seed-length substring of a haplotype: its hash, the breakend and
    // its offset. Sorted by hash, then breakend, then offset.
    struct SeedEntry {
        uint64_t hash;
        int32_t b2;
        int32_t offset;
    };
    std::vector<SeedEntry> seeds_;
    bool haveSeedIndex_ = false;

    int64_t seedLength() const { return std::min(param.min_match, param.seedCap); }
    // B2's search window [from, to) for a seed with e1 bases beyond B1's insertion.
    void searchWindow(const Breakend& b2, int64_t e1, int64_t& from, int64_t& to) const;
    // Checks the occurrence of B1's seed at offset o of B2's haplotype;
    // false when B2 must be left (a pair across adjacent reference bases).
    bool occurrence(std::vector<Adjacency>& out, size_t i1, size_t i2, int64_t o) const;

    static const AlgoOptionTable& optionTable();
    // The index in `breakends` of the key, -1 when absent.
    int32_t find(const char* contig, int32_t pos, int32_t end, int32_t alleleIndex) const;
};

class SVSolver::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, SVSolver& algo) : Algo::Engine(ctx, algo) {}
    void exec(Locus start, Locus end) override;
    Algo::Result* result() override;
};

} // namespace quiravel
