// An SV candidate: a cluster of SV signatures that may be one structural
// variant, with its supporting reads and the depth and spread values it is
// judged by; and the candidates file (one 17-column text line per
// candidate).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "algo/sv/SvEdge.h"

namespace quiravel {

// One supporting read: its signature's positions and length before any
// normalisation, and its size estimate (0 for other than insertions and
// deletions).
struct SvReadInfo {
    uint32_t pos0 = 0;
    uint32_t pos1 = 0;
    int32_t svlen = 0;
    int32_t len = 0;

    bool operator==(const SvReadInfo& o) const {
        return pos0 == o.pos0 && pos1 == o.pos1 && svlen == o.svlen && len == o.len;
    }
};

// Type codes of a candidate (prefixed: SIG_BLOCK is a signal macro).
enum SvType : int32_t { SV_SIG_INS = 0, SV_SIG_DEL = 1, SV_SIG_BND = 3, SV_SIG_BLOCK = 5 };

struct SVCandidate : SvEdge {
    int32_t cnt = 0;
    uint32_t bnd_pos_lo[2] = {0, 0};
    uint32_t bnd_pos_hi[2] = {0, 0};
    uint64_t bnd_dp[2] = {0, 0};
    uint64_t bnd_dp_flank[2] = {0, 0};
    uint64_t mid_dp = 0;
    double var_pos0 = 0;
    double var_pos1 = 0;
    double var_svlen = 0;
    uint32_t filter = 0; // 1 high depth, 2 low depth, 4 low support
    std::map<std::string, SvReadInfo> rname_svlen;

    // The type code; `size` gets the size for all but SV_SIG_BLOCK.
    int32_t svType(int32_t maxSvSize, int32_t& size) const;
    // Folds `o` in: bounds widened, reads added, support summed, positions
    // and length averaged by support.
    void merge(const SVCandidate& o);
    // The 17 columns (no line end).
    void print(std::string& out, const std::vector<Contig>& contigs) const;

    // Parses one candidates-file line (its line end included). Returns false
    // for a line to skip (an unknown contig, reported on standard error);
    // throws RuntimeError, with a text naming the line, for a malformed one.
    // A position beyond its contig's end is malformed.
    static bool parse(const ContigNameMap& names, const std::vector<Contig>& contigs, char* line, int len,
                      SVCandidate& out, int lineNo);
};

// Mean and sample standard deviation; nothing is written for an empty
// list, the deviation only for two values or more.
void meanAndSd(const std::vector<int32_t>& values, double& mean, double& sd);

// The candidates file: writes every candidate's line; reads one back,
// throwing RuntimeError naming the file and line for a malformed one. A
// file without the frame (an earlier build's, or one made by hand) is read
// into the order stage 1 writes (SvEdge's), and a line of it naming a
// contig the reference lacks is malformed.
void writeCandidates(const std::string& path, const std::deque<SVCandidate>& cands,
                     const std::vector<Contig>& contigs);
void readCandidates(const std::string& path, const ContigNameMap& names, const std::vector<Contig>& contigs,
                    std::deque<SVCandidate>& out, const std::string& algoName);

} // namespace quiravel
