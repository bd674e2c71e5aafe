// The generic annotator classes that every variant caller may enable, with
// their descriptor tables, registered in this order (the unit registers
// them one after another, so their keys keep this order in the registries).
//
// Read support comes from AnnotationContext::readEvidence; every value goes
// through setInfo / setFormat, so only enabled keys are written, and a key
// that cannot be computed at a site (no reads, no called genotype, a zero
// depth) is left out. Numbers print "%.3f" unless a class says otherwise.
// Each annotator keeps its buffers between sites, so the per-read loops do
// not allocate once the buffers have grown.
//
// Joint calling combines the inputs' INFO values through createRawData: keys
// computed again from the joint genotypes, likelihoods or reference get no
// accumulator; depths and sums are added up (SumRawData), allele-wise tables
// added allele by allele (AlleleSumRawData), everything else takes the
// median (MedianRawData).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/Annotator.h"

namespace quiravel {

class StandardAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    static std::unique_ptr<RawData> createRawData(const std::string& key);

protected:
    // Writes INFO `key` with one value per written ALT (fmt for a number,
    // "." for a NaN), or nothing when every value is NaN.
    void setPerAlt(VariantContext& vc, const char* key, const char* fmt,
                   const std::vector<double>& values) const;

    // The written columns of the site (REF, then the non-empty ALTs).
    std::vector<int> columns_;
    // Per written ALT values of one key.
    std::vector<double> perAlt_;
};

// AN (called chromosomes), AC per written ALT and AF = AC / AN (none when AN
// is 0) from the called genotypes; MLEAC from the allele-count result and
// MLEAF = MLEAC / AN, at most 1.
class AlleleCountAnnotator : public StandardAnnotator {
public:
    using StandardAnnotator::StandardAnnotator;
    void annotate(VariantContext& vc, const AnnotationContext& ctx) override;
};
extern const AnnotationDesc kAlleleCountAnnotatorDesc[];

// DP: usable reads of the output samples; UDP: every read of the list over
// the position; RAW_MQ: the sum of the DP reads' squared mapping qualities,
// MQ = sqrt(RAW_MQ / DP) ("%.2f"); QD = QUAL / the FORMAT DP summed over the
// samples called with an ALT, else / the site's DP ("%.2f"). Allele-specific
// forms per written ALT over the reads supporting it; AS_RAW_MQ holds per
// allele "sum of squares,reads", alleles joined by "|". Without reads only
// QD is written, over the record's own DP. MIN_DP is the reference blocks'
// own.
class CoverageAnnotator : public StandardAnnotator {
public:
    using StandardAnnotator::StandardAnnotator;
    void annotate(VariantContext& vc, const AnnotationContext& ctx) override;

private:
    std::vector<double> sumSq_;
    std::vector<int> count_;
};
extern const AnnotationDesc kCoverageAnnotatorDesc[];

// CCC (called chromosomes), NCC (samples without a call), and the mean and
// (population) standard deviation of the record's GQ values ("%.2f").
class GQStatAnnotator : public StandardAnnotator {
public:
    using StandardAnnotator::StandardAnnotator;
    void annotate(VariantContext& vc, const AnnotationContext& ctx) override;
};
extern const AnnotationDesc kGQStatAnnotatorDesc[];

// InbreedingCoeff = 1 - observed / expected heterozygosity over the
// genotype posteriors (flat priors, the written alleles) of the diploid
// samples, from ten such samples up; AS_InbreedingCoeff the same for each
// written ALT against every other allele; ExcessHet = -10 log10 of the
// one-sided exact Hardy-Weinberg p-value of excess heterozygosity over the
// called diploid genotypes, the ALTs pooled against REF. All "%.4f".
class InbreedingAnnotator : public StandardAnnotator {
public:
    using StandardAnnotator::StandardAnnotator;
    void annotate(VariantContext& vc, const AnnotationContext& ctx) override;

private:
    std::vector<double> post_;
    std::vector<double> hetSum_;
    std::vector<double> alleleSum_;
    std::vector<int> index_;
};
extern const AnnotationDesc kInbreedingAnnotatorDesc[];

// MQ0.
class MQZeroAnnotator : public StandardAnnotator {
public:
    using StandardAnnotator::StandardAnnotator;
    void annotate(VariantContext& vc, const AnnotationContext& ctx) override;
};
extern const AnnotationDesc kMQZeroAnnotatorDesc[];

// BaseQRankSum, ClippingRankSum, MQRankSum, ReadPosRankSum: rank-sum z of
// the reads of any written ALT against the REF reads, pooled over samples
// (only finite values written); ReadPosEndDist, NBQ: the means over those
// reads. A read's clipping value is its bases outside the caller's clip, or
// its soft- and hard-clipped bases when the caller handed no clip.
// Allele-specific forms per written ALT; AS_RAW_* hold per allele "sum of
// values,reads", alleles joined by "|".
class RankSumAnnotator : public StandardAnnotator {
public:
    using StandardAnnotator::StandardAnnotator;
    void annotate(VariantContext& vc, const AnnotationContext& ctx) override;

private:
    // Per test (base quality, clipping, mapping quality, read position), one
    // list per written allele (REF first).
    std::vector<int> values_[4];
    std::vector<int> allele_[4];
    std::vector<std::pair<int, int>> groups_;
    std::vector<std::pair<int, int>> merged_;
};
extern const AnnotationDesc kRankSumAnnotatorDesc[];

// Strand counts of the informative reads (mapping quality 1..254): FORMAT SB
// (ref forward, ref reverse, alt forward, alt reverse) and SAC (forward,
// reverse per written allele) per sample; FS (from 3 reads up) and SOR of
// the table summed over samples, AS_FS and AS_SOR per ALT; AS_SB_TABLE sums
// the samples whose SB holds more than 2 reads.
class StrandBiasAnnotator : public StandardAnnotator {
public:
    using StandardAnnotator::StandardAnnotator;
    void annotate(VariantContext& vc, const AnnotationContext& ctx) override;

private:
    std::vector<int> counts_;
    std::vector<int> summed_;
    std::vector<int> filtered_;
};
extern const AnnotationDesc kStrandBiasAnnotatorDesc[];

// RPA (REF, then each written ALT; a substitution repeats REF's count), RU
// and STR, when every length-changing written ALT changes the copy number of
// one shared repeat unit in the reference window.
class TandemRepeatAnnotator : public StandardAnnotator {
public:
    using StandardAnnotator::StandardAnnotator;
    void annotate(VariantContext& vc, const AnnotationContext& ctx) override;

private:
    std::vector<int> altRpa_;
    std::string unit_, other_;
};
extern const AnnotationDesc kTandemRepeatAnnotatorDesc[];

// GC: the percentage of G and C among the A, C, G, T of the reference from
// 50 bases before the position to 50 after REF, clipped to the window.
class GCContentAnnotator : public StandardAnnotator {
public:
    using StandardAnnotator::StandardAnnotator;
    void annotate(VariantContext& vc, const AnnotationContext& ctx) override;
};
extern const AnnotationDesc kGCContentAnnotatorDesc[];

// Per sample, over its informative reads (mapping quality 1..254): MBQ,
// MPOS (distance from the nearer read end, hard clips counted) and MMQ per
// ALT, MFRL per allele; medians, with 0 for an allele without reads, except
// MMQ 60 and MPOS 50.
class MedianMetricsAnnotator : public StandardAnnotator {
public:
    using StandardAnnotator::StandardAnnotator;
    void annotate(VariantContext& vc, const AnnotationContext& ctx) override;

private:
    std::vector<std::vector<int>> frag_, mapQual_, baseQual_, endDist_;
};
extern const AnnotationDesc kMedianMetricsAnnotatorDesc[];

// PGT and PID: header lines only; the phaser writes the values or they pass
// through from the inputs.
class PhaserAnnotator : public StandardAnnotator {
public:
    using StandardAnnotator::StandardAnnotator;
    void annotate(VariantContext& vc, const AnnotationContext& ctx) override;
};
extern const AnnotationDesc kPhaserAnnotatorDesc[];

// Entropy: -sum (c / T) ln(c / T) over the reads supporting each written
// allele, T the usable reads, each usable read without support a class of
// its own.
class EntropyAnnotator : public StandardAnnotator {
public:
    using StandardAnnotator::StandardAnnotator;
    void annotate(VariantContext& vc, const AnnotationContext& ctx) override;

private:
    std::vector<int> support_;
};
extern const AnnotationDesc kEntropyAnnotatorDesc[];

// The median of a list of integers (reordered): the middle value, or for an
// even count (lower + upper + 1) / 2, truncated; `dflt` for an empty list.
int integerMedian(std::vector<int>& v, int dflt);

// The repeat unit and counts of one length-changing allele against REF with
// the reference from position + 1 on (flank bases): false when the allele
// does not change the copy number of a repeat. Both alleles start with the
// shared anchor base.
bool tandemRepeatCounts(const char* ref, int refLen, const char* alt, int altLen, const char* flank,
                        int flankLen, std::string& unit, int& refRpa, int& altRpa);

// The one-sided exact Hardy-Weinberg p-value of at least `hets`
// heterozygotes among `samples` diploid samples carrying `rare` copies of the
// rarer allele class.
double hweExcessHetPValue(int hets, int samples, int rare);

} // namespace quiravel
