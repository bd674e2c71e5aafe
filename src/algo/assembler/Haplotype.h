// Candidate sequences of an active region and what the callers derive from
// them. A Haplotype holds its bases (borrowed, or owned when ownsBases),
// where it lies on the genome, whether it is the reference, a score and its
// cigar against the reference. An AssemblyResultSet owns the duplicate-free
// copies an assembly produced, in insertion order; Events list one
// haplotype's differences against the reference haplotype, VCF style with an
// anchor base for indels and clips.
//
// All of it belongs to the one task or thread that made it; only baseCode is
// shared, and it is complete before main.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "algo/assembler/Cigar.h"
#include "base/AcgtCode.h"

namespace quiravel {

// A/a 0, C/c 1, G/g 2, T/t 3, every other byte 4; index with the base as a
// signed character (ASCII bases only).
struct BaseCodeTable {
    int32_t operator[](char c) const { return kAcgtCodes[static_cast<uint8_t>(c)]; }
};
inline constexpr BaseCodeTable baseCode{};

struct GenomeLoc {
    int32_t start = 0;                // 0-based first position
    int32_t end = 0;                  // one past the last position
    const char* contigName = nullptr; // borrowed from the caller's contig list

    // "contig:start+1-end".
    std::string toString() const;
};

class Haplotype;

struct Event {
    enum : int32_t { EVENT_SNP = 0, EVENT_INSERTION = 1, EVENT_DELETION = 2, EVENT_SOFTCLIP = 3 };
    int32_t type = EVENT_SNP;
    GenomeLoc loc;
    const Haplotype* haplotype = nullptr; // not owned
    int32_t altOffset = 0;
    int32_t altLength = 0;
};

class Haplotype {
public:
    Haplotype() = default;
    // A haplotype around borrowed bases.
    Haplotype(const char* b, size_t n, const GenomeLoc& l, bool ref = false)
        : bases(const_cast<char*>(b)), len(n), loc(l), isRef(ref) {}
    virtual ~Haplotype();
    Haplotype(const Haplotype&) = delete;
    Haplotype& operator=(const Haplotype&) = delete;

    size_t length() const { return len; }

    // Appends this haplotype's events against `ref` in cigar order.
    // mnpDistance > 0 merges mismatches at most that far apart; bases other
    // than A, C, G, T (either case) never make an event.
    void getEvents(const Haplotype& ref, std::vector<Event>& events, int mnpDistance) const;
    // The same walk without the base tests.
    void getEventsWithoutBaseCheck(const Haplotype& ref, std::vector<Event>& events, int mnpDistance) const;

    std::string toString(bool withScore) const;
    void print(FILE* out, const Haplotype& ref, bool withScore) const;

    char* bases = nullptr;
    size_t len = 0;
    GenomeLoc loc;
    bool isRef = false;
    bool ownsBases = false; // bases came from strndup and are freed here
    double score = 0;
    Cigar cigar;

private:
    void walkEvents(const Haplotype& ref, std::vector<Event>& events, int mnpDistance, bool checkBases) const;
};

// Length first, then the bases as text.
struct HaplotypeLengthThenBases {
    bool operator()(const Haplotype* a, const Haplotype* b) const;
};

// Sort order of the callers: the reference first, then higher score
// (to 1e-6), then length-then-bases.
struct HaplotypeOrder {
    bool operator()(const Haplotype* x, const Haplotype* y) const;
};

class AssemblyResultSet {
public:
    AssemblyResultSet() = default;
    ~AssemblyResultSet();
    AssemblyResultSet(const AssemblyResultSet&) = delete;
    AssemblyResultSet& operator=(const AssemblyResultSet&) = delete;

    // Adds a copy of h unless an equal haplotype (same length and bases) is
    // present; the caller keeps h.
    bool add(const Haplotype* h);
    size_t getHaplotypeCount() const { return haplotypes.size(); }

    std::set<Haplotype*, HaplotypeLengthThenBases> uniqueHaplotypes;
    std::vector<Haplotype*> haplotypes; // owned, insertion order
    Haplotype* refHaplotype = nullptr;  // the first reference added
};

namespace GRAPH {
class SeqStringGraph;
}

struct AssemblyResult {
    enum AssemblyStatus { FAILED = 0, REFERENCE_ONLY = 1, HAS_VARIATION = 2 };
    AssemblyResult(AssemblyStatus s, GRAPH::SeqStringGraph* g);
    AssemblyStatus status;
    GRAPH::SeqStringGraph* pGraph_;
};

// One path of an assembly graph.
struct HaplotypeInfo {
    double score = 0;
    std::string bases;
    bool isRef = false;
    bool startsAtSource = false;
    bool endsAtSink = false;
};

} // namespace quiravel
