// The feature-graph assembler: candidate haplotypes of an active region
// without a k-mer graph. It records what each read shows at each locus of
// the region (its base, a deletion, or inserted bases joined to a base),
// optionally turns grouped soft clips into such features by aligning them to
// the neighbouring reference, keeps the features enough reads support, links
// the kept features of different loci through the reads that show them
// (one scaffold per read), merges compatible scaffolds into colours and
// writes one haplotype per colour, after the reference.
//
// A caller builds the assembler on its own stack for one region with its
// parameter block (borrowed) and debug flags, and calls assemble; every
// table lives for that one call, so an assembler may be reused and is never
// shared between threads. Reads and the reference haplotype are only read.
// The same input gives the same haplotypes and traces: read addresses only
// serve membership lookups, never an order that reaches the output.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/assembler/Haplotype.h"
#include "readdata/genome/Interval.h"
#include "readdata/io/Locus.h"
#include "readdata/reads/ReadClip.h"

namespace quiravel {

class Read;

// The calling algorithm's settings; the fg_ fields come from its options of
// the same names, the other three keep their defaults.
struct FeatureGraphParam {
    int32_t min_clip_len = 10;     // a clip is used only with this many read bases or more
    int32_t min_map_qual = 20;     // lowest mapping quality of a used read
    int32_t fg_min_base_qual = 15; // a base counts only with a quality above this (0 to 255)
    int32_t fg_min_depth = 0;      // a shallower locus selects nothing
    int32_t fg_min_indel_support = 2;
    double fg_min_indel_ratio = 0.01;
    int32_t fg_min_snp_support = 2;
    double fg_min_snp_ratio = 0.01;
    int32_t fg_min_scaffold_support = 0;   // fewest reads of a scaffold that is coloured
    int32_t fg_max_haplotype = 128;        // most colours; negative: no limit
    bool use_sw_cigar = true;              // cigars from the reference alignment when it succeeds
    bool fg_extend_softclip = false;       // soft clips take part
    int32_t fg_extend_softclip_thresh = 0; // least alignment score per clip base
};

// Throws InvalidArgument naming the field when a value is outside what the
// assembler can use: fg_min_base_qual outside 0..255, a ratio that is not a
// number in [0, 1].
void checkFeatureGraphParam(const FeatureGraphParam& p);

// The option value of fg_extend_softclip: on with 1, off with anything else.
inline bool featureGraphSoftClipSwitch(int optionValue) {
    return optionValue == 1;
}

struct LocusFeature {
    std::string seq; // empty: a deletion; longer than one base: an insertion joined to a base
    int32_t count = 0;
};

// What the reads show at one locus.
struct LocusFeatureSet {
    Locus pos = 0;
    char refBase = 'N';
    int32_t depth = 0;                           // number of add operations
    std::vector<LocusFeature> features;          // distinct strings, first-added first
    std::map<std::string, int32_t> featureIndex; // string -> index into features

    // Counts n observations of seq; depth grows by one whatever n is.
    void add(const std::string& seq, int32_t n);
    // Index of seq among the features, or -1.
    int32_t find(const std::string& seq) const;
};

// Soft clip strings to their reads; longer strings first, equal lengths by
// their bytes.
struct ClipStringOrder {
    bool operator()(const std::string& a, const std::string& b) const {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    }
};
using ClipReads = std::map<std::string, std::vector<const Read*>, ClipStringOrder>;

// Soft clips recorded at one locus: leading clips (written outward from the
// first aligned base, which is at this locus) and trailing clips (in read
// order, the alignment ending just before this locus).
struct LocusSoftClip {
    ClipReads leading;
    ClipReads trailing;
};

struct ClipFeature {
    Locus pos = 0;
    std::string seq;
};

// One merged group of soft clips and the features its alignment implied.
struct SoftClipInfo {
    std::string clip;                  // as stored: leading clips backwards
    std::vector<const Read*> reads;    // sorted by address, for binary search only
    std::vector<ClipFeature> features; // in the order emitted
    bool holds(const Read* r) const;
};

struct LocusSoftClipInfo {
    std::vector<SoftClipInfo> leading;
    std::vector<SoftClipInfo> trailing;
};

// One choice of feature per multi-feature locus: an index into that locus's
// features, or -1 where the scaffold says nothing.
struct FeatureSetScaffold {
    std::vector<int32_t> scaffold;
};

// Scaffolds ordered as if -1 were larger than every index.
struct ScaffoldOrder {
    bool operator()(const std::vector<int32_t>& a, const std::vector<int32_t>& b) const;
    bool operator()(const FeatureSetScaffold& a, const FeatureSetScaffold& b) const {
        return (*this)(a.scaffold, b.scaffold);
    }
};
using ScaffoldMap = std::map<std::vector<int32_t>, int32_t, ScaffoldOrder>;

struct ScaffoldGraph_Vertex {
    FeatureSetScaffold vertexInfo;
    int32_t support = 0;
    int32_t firstIndex = 0; // lowest index set
    int32_t endIndex = 0;   // highest index set, plus one
};

struct ScaffoldWithScore {
    FeatureSetScaffold vertexInfo;
    double score = 0;
};

class FeatureGraphAssembler {
public:
    FeatureGraphAssembler(const FeatureGraphParam* p, uint32_t flags) : params(p), debugFlags(flags) {}
    virtual ~FeatureGraphAssembler() = default;

    // Adds copies of the region's haplotypes to `result`: the reference
    // first, then one per colour (or per feature of the one multi-feature
    // locus, or the reference with every single-feature locus changed).
    void assemble(const Haplotype& refHaplotype, const std::vector<ReadClip>& reads,
                  AssemblyResultSet& result);

    // A diagnostic of one region: adds 1, the region's length and its
    // observations to slot 0 of the three counter arrays and to the slot of
    // its outcome (1: no multi-feature locus; 2: a locus with more than two
    // selected features; 3: two scaffolds that agree at one locus and
    // disagree at another; 4: passed). Regions of slots 2 and 3 are appended
    // to `failed`, whose names borrow the reference haplotype's contig name.
    void selfTest(const Haplotype& refHaplotype, const std::vector<ReadClip>& reads, uint64_t regions[5],
                  uint64_t bases[5], uint64_t observations[5], std::vector<Interval>& failed);

    // The steps of an assembly, public for the tests. Every per-locus table
    // has one element per locus of [start, end), reached by locus - start;
    // `ref` holds the reference bases of that range.
    static bool acceptRead(const ReadClip& c, Locus start, Locus end, int32_t minClipLen, int32_t minMapQual);
    static void collectReadFeatures(Locus start, Locus end, const std::vector<ReadClip>& reads,
                                    const char* ref, std::vector<LocusFeatureSet>& featureSets,
                                    std::vector<LocusSoftClip>& softClips, int32_t minBaseQual,
                                    bool extendSoftClip, int32_t minClipLen, int32_t minMapQual);
    static void handleSoftClips(Locus start, Locus end, const char* ref,
                                const std::vector<LocusSoftClip>& softClips,
                                std::vector<LocusFeatureSet>& featureSets,
                                std::vector<LocusSoftClipInfo>& clipInfos, int thresh);
    static void selectFeatures(const std::vector<LocusFeatureSet>& featureSets,
                               std::vector<LocusFeatureSet>& multi, std::vector<LocusFeatureSet>& single,
                               const FeatureGraphParam& p);
    static void buildScaffolds(Locus start, Locus end, const std::vector<ReadClip>& reads,
                               int32_t minBaseQual, const std::vector<LocusFeatureSet>& multi,
                               const std::vector<LocusSoftClipInfo>& clipInfos, ScaffoldMap& scaffolds,
                               int32_t minScaffoldSupport, bool extendSoftClip, int32_t minClipLen,
                               int32_t minMapQual);
    static void setScaffoldFeature(const std::vector<LocusFeatureSet>& multi, FeatureSetScaffold& s,
                                   int32_t index, const std::string& feature);
    static void makeVertices(const ScaffoldMap& scaffolds, std::vector<ScaffoldGraph_Vertex>& vertices);
    static void colorScaffolds(const std::vector<LocusFeatureSet>& multi,
                               const std::vector<ScaffoldGraph_Vertex>& vertices, int maxHaplotypes,
                               std::vector<ScaffoldWithScore>& colors);
    // Every open entry of a colour takes its locus's last selected feature.
    static void completeColors(const std::vector<LocusFeatureSet>& multi,
                               std::vector<ScaffoldWithScore>& colors);
    // A new haplotype (the caller deletes it) with owned bases over the
    // whole region, score 0 and an empty loc.
    static Haplotype* createHaplotype(const std::vector<LocusFeatureSet>& multi, const FeatureSetScaffold& s,
                                      const std::vector<LocusFeatureSet>& single, const Interval& region,
                                      const uint8_t* ref, bool useSwCigar);
    static std::string scaffoldToString(const std::vector<LocusFeatureSet>& multi,
                                        const std::vector<int32_t>& s);

    const FeatureGraphParam* params;
    uint32_t debugFlags;
};

} // namespace quiravel
