// One VCF record of a called structural variant: whether it is written, its
// type, REF and ALT (sequence form, or breakend form when no sequence type
// applies), INFO, genotype, allele depths and phasing; and the header lines
// those records need.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "algo/sv/LongReadSvParam.h"
#include "algo/sv/SVCalledCandidate.h"

namespace quiravel {

class VCFHeader;

// Record type codes (the candidate codes plus the long deletion).
enum SvRecordType : int32_t { SV_REC_INS = 0, SV_REC_DEL = 1, SV_REC_BND = 3, SV_REC_LONG_DEL = 6 };

struct SvRecord {
    // Reference bases [begin, end) of a contig, upper case; throws
    // RuntimeError naming contig and window when they cannot be had.
    using RefFetch = std::function<std::string(int32_t tid, uint32_t begin, uint32_t end)>;

    // The SV type deciding by the ALT lengths against the span, and the
    // size `m` it was decided by (0 for a breakend).
    static int32_t decideType(const SVCalledCandidate& c, const LongReadSvParam& param, int64_t& m);
    // Allele fractions of the ALT alleles into `af`; the genotype (g0 <= g1)
    // from the qualifying alleles, the two largest fractions when there are
    // more than two. False when the record is not to be written.
    static bool genotype(const std::vector<int32_t>& depths, double minAf, int32_t minDp,
                         std::vector<double>& af, int& g0, int& g1);
    // The phased pair of the genotype; false when the record is unphased.
    static bool phase(const SVCalledCandidate& c, int g0, int g1, int& first, int& second);
    // The record line (line end included) and the 0-based position its index
    // entry goes under; false when the record is dropped.
    static bool format(const SVCalledCandidate& c, const LongReadSvParam& param,
                       const std::vector<Contig>& contigs, const RefFetch& fetch, std::string& line,
                       uint32_t& indexPos);
    // Contigs, the INFO and FORMAT lines of the records, and the one sample
    // column ("SAMPLE" when the reads name none).
    static void addHeaderLines(VCFHeader& header, const std::vector<Contig>& contigs,
                               const std::string& sample, bool debug);
};

} // namespace quiravel
