// Text forms of the tumor/normal pileup caller's outputs that do not depend
// on the VCF machinery: the call-statistics table (two header lines, 51
// columns per row), the sequence context and panel-of-normals count it
// prints, the failure-reason lists, and the five wiggle tracks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/onco/TNsnvCaller.h"

namespace quiravel {

// The two header lines of a call-statistics table.
std::string callStatsHeader(const std::string& algoName);

// Names of the set failure bits in their fixed order, joined by sep.
std::string failureReasons(uint32_t bits, const char* sep);

// Seven characters around locus: three reference bases, 'x', three more. A
// position below 0 prints '-', one before the window (or past its end) 'N'.
std::string sequenceContext(const std::vector<char>& window, int64_t windowStart, int64_t locus);

// From a panel-of-normals INFO text: the integer after "AC=" plus each one
// after a ',' before the next ';' (only the first when no ';' follows); 0
// without AC.
int observedInNormalsCount(const char* info);

struct CallStatsNames {
    std::string contig;
    std::string tumor;
    std::string normal; // empty: tumor-only
    double contaminationFrac = 0;
};

// One row, ending in a newline.
std::string callStatsRow(const CallStatsNames& names, const std::string& context, int observedInNormals,
                         const TNsnvLocusCall& call, const TNsnvAlleleCall& allele);

// The five tracks of one shard: standard coverage, Q20 coverage, power,
// tumor depth, normal depth (null streams are skipped). A value continuing
// the previous locus joins its block; a gap (or verbose) starts a
// "fixedStep" line. The shard's first value gets no block line: the merge
// decides whether the shard continues the previous one.
class TNsnvTrackWriter {
public:
    TNsnvTrackWriter(const std::string& contig, bool verbose) : contig_(contig), verbose_(verbose) {}

    void write(FILE* const streams[5], uint32_t locus, const char coverage, const char q20, double power,
               uint64_t tumorDepth, uint64_t normalDepth);

    bool noLocus() const { return noLocus_; }
    int32_t firstLocus() const { return first_; }
    int32_t nextLocus() const { return next_; }

private:
    std::string contig_;
    bool verbose_;
    bool noLocus_ = true;
    int32_t first_ = 0;
    int32_t next_ = 0;
};

} // namespace quiravel
