// DetectSomaticSV: somatic structural-variant calls from the evidence files
// of VUdi, written as one sorted, indexed VCF.
//
// This holds the stages that work on the soft-clip breakpoint records alone:
// loading them (every line checked), the deletion and duplication passes
// over junction pairs, the call writers and the final sort. Calls whose
// clipped reads map poorly become remapping candidates (the DS and DD lists)
// for the remapping stage.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "algo/VUdi/BNDIndex.h"
#include "algo/VUdi/PackedSeq.h"
#include "algo/VUdi/PileupCoverageCache.h"
#include "algo/VUdi/QualScore.h"
#include "algo/VUdi/VUdi.h"

namespace quiravel {

class FAHandle;
class ReadCache;
class thread_coop;
class VCFCache;

// SV type bits of the sv_type setting.
namespace SVType {
constexpr uint32_t DEL = 1, INV = 2, DUP = 4, FUS = 8, ALL = 15;
} // namespace SVType

// One soft-clip breakpoint record in memory: its packed bases (seq, tailLen,
// headLen, orient: "L" clip left of the breakpoint, "R" right of it) and
// what the evidence file says of it.
struct PointMtStruct : PackedSeq {
    uint64_t junctionKmer = 0, lastKmer = 0, firstKmer = 0;
    uint32_t pos = 0; // the evidence file's POS (breakpoint + 1)
    uint32_t end = 0;
    uint8_t active = 1;
    int32_t group = -1; // index into the group list, -1 for none
    int16_t seedOffset = -1;
    uint32_t rct = 0, tmapq = 0, rd = 0;
};

// Records that stand for one breakpoint and share one enabled flag.
struct PMUGroup {
    struct Member {
        std::string contig;
        uint32_t index;
    };
    uint8_t active = 1;
    std::vector<Member> members;
};

// A call whose clipped reads map poorly, kept for remapping.
struct SVRemapStruct {
    std::string seq, contig, seqR;
    uint32_t support = 0;
    int32_t pos1 = 0, pos2 = 0, offL = 0, offR = 0, orient = 0;
    double mapq[4] = {0, 0, 0, 0};
    float ratio1 = -1, ratio2 = -1;
    std::vector<float> cov1, cov2;
    char refBase = 'N';
};

using RecordMap = std::map<std::string, std::vector<PointMtStruct>>;

// The working state of one detection run that the stages share.
struct SVDetectState {
    WordPool pool;
    RecordMap records;
    std::vector<PMUGroup> groups;
    std::vector<std::pair<std::string, int32_t>> junctions;
    std::vector<SVRemapStruct> IS, ID, DS, DD;
    uint32_t impreciseCount = 0, bndCount = 0, insCount = 0;
    // Pileup caches, one per prefix (normal, then tumor).
    std::vector<std::string> pileupPrefixes;
    std::vector<PileupCoverageCache> pileups;
    // Called positions by side (0 "L", 1 "R"): contig to position to count.
    std::map<std::string, std::map<int64_t, uint32_t>> called[2];
    QualScore qual;
    std::map<std::string, int> contigIndex;
    std::vector<const Contig*> indexedContigs;
    bool normalColumn = false;
    FAHandle* reference = nullptr; // REF bases of imprecise lines; may be null
    uint32_t types = SVType::ALL;  // enabled types: a disabled one is found but not written
};

// The reference base at the 1-based position p, or fallback without one.
char referenceBase(const SVDetectState& st, const std::string& contig, int64_t p, char fallback);

// sv_type parsing: one token (case-insensitive; unknown: message, 0), and a
// comma-separated list with additions and "-" removals.
uint32_t svTypeToken(const std::string& token);
uint32_t parseSvType(const std::string& text);

bool IsEnabled(const PointMtStruct& r, const std::vector<PMUGroup>& groups);
void SwitchOff(PointMtStruct& r, std::vector<PMUGroup>& groups);
uint32_t GroupSupport(const std::vector<PMUGroup>& groups, const RecordMap& records, const PointMtStruct& r);

// The exact overlap of two texts placed so that their junctions are
// nearest: false when none; otherwise the pieces of each text split at its
// own junction in the merged sequence.
struct OverlapPieces {
    std::string a1, a2, b1, b2;
};
bool overlapSearch(const std::string& a, const std::string& b, int jA, int jB, OverlapPieces& out);
// Syn mode: merges two records whose texts overlap (either strand of B) into
// one consensus and one group; false when both were grouped or nothing
// overlaps.
bool DedupPair(PointMtStruct& A, PointMtStruct& B, std::vector<PMUGroup>& groups,
               const PMUGroup::Member& memA, const PMUGroup::Member& memB, WordPool& pool);
// Every unordered pair of records, in map and list order.
void dedupAll(SVDetectState& st, bool debug);

// Loads the breakpoint records of every contig of the list. Records whose
// mean mapping quality is not above the threshold are dropped unless
// synMode. Returns the number of lines read. A line lacking a key, with an
// rct of 0 or a value that is not a number is a RuntimeError naming the file
// and CHROM:POS.
int64_t loadBreakpoints(VCFCache& cache, const std::string& path, const std::vector<Contig>& contigs,
                        float mapqThreshold, bool synMode, RecordMap& out, WordPool& pool);

// Contig name to index for the names of the record map that are reference
// contigs, in name order; their contigs are appended to `out`.
std::map<std::string, int> IndexContigsByName(const std::vector<Contig>& contigs,
                                              std::vector<const Contig*>& out, const RecordMap& records);

// 0 when t placed at offset o of s overlaps s over at least m equal bases.
int CompareAtOffset(const std::string& s, const std::string& t, int o, int m);

// The header of the SV VCF.
std::string svHeader(bool synMode, uint32_t types, const std::vector<Contig>& contigs,
                     const std::string& tumor, const std::string& normal);
// An imprecise line (empty when the call joins two contigs); the counter
// advances either way.
std::string impreciseLine(const char* type, const std::string& contig, int64_t a, int64_t b, char refBase,
                          bool normalColumn, uint32_t& counter);
// QUAL and FILTER of a score against a threshold.
std::pair<int, std::string> qualAndFilter(double score, double threshold);
// An insertion line from the support and depth of its two records; the
// counter names it "ins_" n and advances.
std::string insertionLine(const std::string& contig, int64_t pos, char refBase, double score,
                          double threshold, uint32_t support1, uint32_t depth1, uint32_t support2,
                          uint32_t depth2, bool normalColumn, uint32_t& counter);
// The two lines of a breakend pair "bnd_" n and n + 1, naming each other.
// bracketFirst: the first ALT starts with its bracket; mateOrient: the
// second ALT ends with its bracket.
std::string breakendPairLines(bool bracketFirst, bool mateOrient, const std::string& ins1,
                              const std::string& ins2, const std::string& contig1, double score,
                              double threshold, const std::string& contig2, int64_t pos1, int64_t pos2,
                              char ref1, char ref2, uint32_t support1, uint32_t depth1, uint32_t support2,
                              uint32_t depth2, bool normalColumn, uint32_t& counter);

// Deletion or duplication from an "R" record and an "L" record whose texts
// tell one junction; true when a call (or a remapping candidate) was made.
bool DetectDelDupFromClips(PointMtStruct& R, PointMtStruct& L, const std::string& contig, FILE* out,
                           SVDetectState& st, int32_t minSvSize, int64_t maxSvSize);

// The two deletion and duplication passes over every contig.
void delDupPasses(FILE* out, SVDetectState& st, int32_t minSvSize, int64_t maxSvSize);

int DetectSomaticSV(const std::string& name, thread_coop* coop, const char* dataFile, const char* mateFile,
                    const char* output, VUdi::Param& param, const std::string samples[2], const char* mapCmd,
                    const char* refPath, const char* mapTmp, const std::vector<std::string>& pileups,
                    const std::vector<Contig>* contigs, int debug, FAHandle* ref, ReadCache* reads,
                    int tumorIndex, const VUdi::Param& stageParam, const std::string& tempDir);

} // namespace quiravel
