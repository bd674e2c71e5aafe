// Family statistics at the training loci: per position, how many families
// of each size (in usable units, at most eight) were seen, and at the
// selected sites how many units of a family lie off the site's major allele,
// with their qualities; plus a counter comparing the two strands of duplex
// families. Filled family by family from the observation lists of the
// collectors, merged from worker tasks under the caller's lock, read by the
// rate fits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "algo/umi/AlleleHistogram.h"
#include "algo/umi/ErrorModel.h"
#include "algo/umi/LocusStatWithIterval.h"

namespace quiravel {
class ReadFileHeader;
namespace UMI_MODEL {

// One observation {code or signed indel length (as int8), quality}; a pair
// observation {code 1, quality 1, code 2, quality 2}.
using bq_t = Obs1;
using bq2_t = Obs2;

// Qualities are in half-phred steps: a base of quality q counts 2q.
struct BaseAlleleCount {
    struct Bucket {
        int32_t count = 0;
        int32_t qual = 0;
    };
    int32_t famCount[8] = {0, 0, 0, 0, 0, 0, 0, 0}; // [k - 1]: families of k units
    int32_t famQual[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int32_t major = -1; // major base of a selected site, else -1
    int32_t nObs = 0;
    int32_t qualSum = 0;
    std::vector<Bucket> hist; // empty, or the 43 buckets of a selected site

    void resetCounts();
    BaseAlleleCount& operator+=(const BaseAlleleCount& a);
};

struct IndelAlleleCount {
    int32_t famCount[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int32_t major = -1; // major indel class (0..4, 2 no indel) of a selected site
    int32_t nObs = 0;
    int32_t nDel = 0; // units in the classes 0 and 1
    int32_t nIns = 0; // units in the classes 3 and 4
    std::vector<int32_t> hist;

    void resetCounts();
    IndelAlleleCount& operator+=(const IndelAlleleCount& a);
};

struct AlleleCount {
    BaseAlleleCount base;
    IndelAlleleCount indel;

    void resetCounts() {
        base.resetCounts();
        indel.resetCounts();
    }
    AlleleCount& operator+=(const AlleleCount& a) {
        base += a.base;
        indel += a.indel;
        return *this;
    }
};

// The five indel classes of a signed length: deletion of 2 or more (0), of
// one (1), none (2), insertion of one (3), of 2 or more (4).
inline int indelClass(int code) {
    return code < -2 ? 0 : code > 2 ? 4 : code + 2;
}

struct DuplexCount {
    int64_t nBasePair = 0;
    int64_t nBaseDiff = 0;
    int64_t nIndelPair = 0;
    int64_t nIns = 0;
    int64_t nDel = 0;
    int64_t famSize[16] = {};
    int32_t collecting = 0;
    std::vector<std::vector<bq_t>> vbqBase;
    std::vector<std::vector<bq_t>> vbqIndel;

    // One strand's single lists of a duplex family, while collecting: the
    // first strand's are kept, the second's compared with them.
    void accumBQ(const std::vector<std::vector<bq_t>>& vbq, int isBase);
    // Zeroes the counters, clears collecting and the kept lists.
    void reset();
    // Adds the counters (not collecting, not the kept lists).
    DuplexCount& operator+=(const DuplexCount& o);
};

// Base code and quality of the consensus of one strand's observations: the
// most frequent code among those of non-zero quality (earliest on ties),
// and the quality of agreeing minus that of disagreeing observations.
void strandConsensus(const std::vector<bq_t>& list, int* base, int* qual);

class LocusAlleleCount : public LocusStatWithIterval<AlleleCount> {
public:
    LocusAlleleCount() = default;
    explicit LocusAlleleCount(const std::vector<TidInterval>& intervals)
        : LocusStatWithIterval<AlleleCount>(intervals) {}

    void reset() override;
    // The duplex counters, then the positions.
    LocusAlleleCount& operator+=(const LocusAlleleCount& src);
    // The duplex counters, then the positions one by one, whatever the
    // intervals of the two (see LocusStatWithIterval::addByPosition).
    void addByPosition(const LocusAlleleCount& src);
    // A diagnostic text, one line per position: its families by size 2 to 8,
    // how they split into units of the major allele (A) and of others (B),
    // and the error rates their qualities imply; the single-strand (base)
    // part, then the indel part. Contigs are named from the header when it
    // is given and names them, else numbered.
    void dump(std::FILE* out, const ReadFileHeader* header) const;

    DuplexCount duplexCount;
};

// One family's observation lists, list i taken at reference position
// refPos[i] of contig tid (positions outside the intervals are skipped).
// classes is the model dimension (4 base, 2n + 2 indel); isBase is true
// exactly when it is 4.
void accumFamilyReads(LocusAlleleCount& lac, int32_t tid, int32_t positions, const int32_t* refPos,
                      const std::vector<std::vector<bq_t>>& lists, bool isBase, int32_t classes);
void accumFamilyPairs(LocusAlleleCount& lac, int32_t tid, int32_t positions, const int32_t* refPos,
                      const std::vector<std::vector<bq2_t>>& lists, bool isBase, int32_t classes);

} // namespace UMI_MODEL
} // namespace quiravel
