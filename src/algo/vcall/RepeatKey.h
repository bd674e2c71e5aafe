// Short tandem repeats of a reference window, and the 32-bit key that names
// a repeat by its unit and reference copy count.
//
// RepeatModel counts repeat lengths by key and MorvelanHP looks its model up
// by key, so a key must never stand for two repeats: units of more than
// kMaxRepeatKeyUnit bases, units with a letter outside ACGT and repeats of
// 256 or more copies have no key (0) and are skipped by their callers.
//
// Key layout: bits 0-7 the copy count, bits 8-11 the unit length L, then two
// bits per unit base (A 0, C 1, G 2, T 3), base k (k = 1..L) at bits 10 + 2k
// and 11 + 2k. key & ~0xff names the unit alone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quiravel {

class Read;
class VCFCache;

using RepeatKey = uint32_t;

constexpr int kMaxRepeatKeyUnit = 10;
constexpr int kMaxRepeatKeyCopies = 255;

// The key of a repeat; 0 when the unit is empty, longer than
// kMaxRepeatKeyUnit, holds a letter other than A, C, G or T (upper case), or
// when copies is not in 1..kMaxRepeatKeyCopies.
RepeatKey makeRepeatKey(const std::string& unit, int copies);
// The unit, copy count and unit-only part of a well-formed key.
std::string repeatKeyUnit(RepeatKey key);
int repeatKeyCopies(RepeatKey key);
inline RepeatKey repeatKeyUnitPart(RepeatKey key) {
    return key & ~static_cast<RepeatKey>(0xff);
}

// The class of a unit: its rotations and those of its reverse complement,
// ordered (byte order); the first is the class's canonical unit.
std::set<std::string> repeatUnitMembers(const std::string& unit);

// One anchor position of the interval being scanned: the unit of the repeat
// whose first copy starts just after it (empty: none) and its reference copy
// count.
struct RepeatSite {
    std::string unit;
    int copies = 0;
};

// The repeats anchored in [start, end). `window` holds the reference bases
// [winStart, winStart + window.size()), with winStart = max(0, start -
// maxUnit) and the window reaching past `end` as far as repeats should be
// measured. Units of 1 to maxUnit bases with at least minCount copies are
// found; at each position the shortest unit wins, and the scan resumes at the
// repeat's last copy, so a run of six A is the unit A with six copies, never
// AA. A repeat belongs to the interval holding its anchor (the base before
// its first copy), so a repeat at a contig's first base is never found and
// one straddling two intervals is found once. Result index: anchor - start.
std::vector<RepeatSite> scanRepeats(const std::string& window, int64_t winStart, int64_t start, int64_t end,
                                    int maxUnit, int minCount);

// Empties the sites of [start, end) whose anchor holds a known variant (a
// record of any cache, set to the interval's contig, at that position);
// records inside a repeat leave it alone.
void maskKnownSites(std::vector<RepeatSite>& sites, const std::vector<VCFCache*>& known, int64_t start,
                    int64_t end);

// Per base of the reference window [winStart, winStart + window.size()), how
// many reads (of those `keep` accepts; all when it is empty) disagree with
// the reference there: a mismatching base adds 1 at its position, an
// insertion 1 at the position before which it lies, a deletion 1 at every
// deleted position.
std::vector<int> countReadErrors(const std::vector<Read*>& reads,
                                 const std::function<bool(const Read&)>& keep, const std::string& window,
                                 int64_t winStart);

// Bases of reference a read must show, unchanged, on each side of a repeat.
constexpr int64_t kRepeatFlank = 5;

// Whether a read's alignment holds the repeat [first, end) with kRepeatFlank
// bases on each side that agree with the reference (`window` from
// winStart): no mismatch, insertion or deletion there. A read that stops at
// or near the repeat's edge (soft-clipped there, or aligned with mismatches
// where an aligner shunned a gap near the read's end) cannot show an
// insertion or a slip at that edge, so it does not tell the length.
bool readSpansRepeat(const Read& read, int64_t first, int64_t end, const std::string& window,
                     int64_t winStart);

// What one read shows of a repeat.
struct RepeatLength {
    bool accepted = false;
    int64_t delta = 0;  // bases more (less) than the reference repeat
    int64_t qstart = 0; // the query range of the read inside the repeat
    int64_t qend = 0;
    // The copies the read shows (rounded down).
    int64_t copies(int unitLen, int refCopies) const {
        return (delta + static_cast<int64_t>(unitLen) * refCopies) / unitLen;
    }
};

// How many repeat bases a read spanning the repeat [first, first + L x
// copies) shows, the read starting at or before `first` and ending at or
// after the repeat's end. Length changes count only where they look like a
// slip of the repeat: an insertion before the first copy must repeat the
// unit, any other change must be shorter than a unit and sit where no
// second read disagrees with the reference (`errors` from countReadErrors
// over the same window). Anything else, and a deletion running out of the
// repeat, rejects the read.
RepeatLength measureRepeatLength(const Read& read, int64_t first, const std::string& unit, int copies,
                                 const std::string& window, int64_t winStart, const std::vector<int>& errors);

// Per repeat key, how many clean reads showed each copy count (entry i: i
// copies); 3 x L x n entries for unit length L and n reference copies.
using RepeatCountMap = std::map<RepeatKey, std::vector<uint32_t>>;

// Whether the reads of one repeat look like length errors around the
// reference rather than a real variant: `hist` maps observed copies to
// reads. There must be data, at least twice as many accepted reads as
// rejected ones (ten times unless the reads are phased), and the reference
// count n must lead: alone, or ahead of a runner-up at most one copy away by
// a factor of minDecay (on equal reads the smaller count takes each place).
bool repeatHistogramIsClean(const std::map<int64_t, int64_t>& hist, int64_t accepted, int64_t rejected, int n,
                            bool phased, double minDecay);

// Adds one repeat's histogram under its key, creating the vector; observed
// counts past the vector's end are dropped.
void addRepeatHistogram(RepeatCountMap& into, RepeatKey key, const std::map<int64_t, int64_t>& hist);

// Adds `from` into `into` key by key (a new key takes the vector).
void mergeRepeatCounts(RepeatCountMap& into, RepeatCountMap& from);

struct RepeatCountOptions {
    bool phased = false;
    double minDecay = 1.5;
};

// Counts the repeats anchored at `sites` (scanRepeats over [start, ...),
// known sites already emptied) through the reads `keep` accepts: each clean
// repeat with a well-formed key adds its histogram into `counts`.
void countRepeatLengths(const std::vector<RepeatSite>& sites, int64_t start, const std::vector<Read*>& reads,
                        const std::function<bool(const Read&)>& keep, const std::string& window,
                        int64_t winStart, const RepeatCountOptions& opt, RepeatCountMap& counts);

// The detail table of summed counts: per key in key order, the unit, a tab,
// the reference copy count, then "\t" and "c:reads" entries joined by ","
// for every observed copy count c with reads.
std::string repeatDetailText(const RepeatCountMap& counts);

// The copy counts around the reference count n that fall off from it
// steadily enough to read as length errors: walking out from n, each bin
// joins while it holds at least 10 reads and minDecay times its reads stay
// at or below its inner neighbour's. lo..hi and their summed reads t.
struct RepeatDecay {
    int64_t lo = 0, hi = 0;
    double total = 0;
};
RepeatDecay repeatDecayWalk(const std::vector<uint32_t>& m, int64_t n, double minDecay);

// The closed-form starting qualities of the insertion and deletion rates of
// a unit of length L at n reference copies, from the reads at n - 1 and
// n + 1 out of `total`: a fixed point of at most 100 steps, each quality
// rounded and held to [10, 254] (a fit that did not settle on a number gives
// 254).
void repeatRateFit(const std::vector<uint32_t>& m, int64_t n, int L, double total, int& insQual,
                   int& delQual);

} // namespace quiravel
