/*
 * Computes the INFO and FORMAT annotations of a variant record from reads, genotypes, likelihoods
 * and reference bases. Static builders tie each descriptor table to its annotator class. An
 * annotate call typically asks the context for the written alleles' columns, tallies reads through
 * readEvidence or walks the genotypes, and writes the results into the record. Tallies and column
 * lists are members refilled on each call, so one instance must not annotate two records at once.
 * Without reads, the read-based annotators write nothing, except that coverage falls back to the
 * record's own depth. For joint calling, createRawData chooses how the inputs' values of a key are
 * merged.
 */
#include "algo/annotator/StandardAnnotators.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algo/AlleleCountResult.h"
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/FisherStrandTest.h"
#include "algo/annotator/MedianRawData.h"
#include "algo/annotator/SumRawData.h"
#include "base/LogMath.h"
#include "base/RankSum.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {

// The lists are searched in turn and the first match decides. A key found in none of them gets the
// median, so a new key whose values add up across inputs needs an entry here to be summed.
std::unique_ptr<Annotator::RawData> StandardAnnotator::createRawData(const std::string& key) {
    // Computed again at the joint site from its genotypes, likelihoods or
    // reference: accumulating them as well would write them twice.
    static const char* const kRecomputed[] = {"AC",
                                              "AF",
                                              "AN",
                                              "MLEAC",
                                              "MLEAF",
                                              "QD",
                                              "AS_QD",
                                              "CCC",
                                              "NCC",
                                              "GQ_MEAN",
                                              "GQ_STDDEV",
                                              "InbreedingCoeff",
                                              "AS_InbreedingCoeff",
                                              "ExcessHet",
                                              "RPA",
                                              "RU",
                                              "STR",
                                              "GC"};
    // These are totals over reads. RAW_MQ, for instance, is a sum of squared mapping qualities,
    // and a median of such sums would no longer match the summed depth it is divided by.
    static const char* const kSummed[] = {"DP", "UDP", "RAW_MQ", "MQ0"};
    // The annotators below write these as one text with a piece per allele, REF first, joined by
    // '|', with two comma-separated numbers in each piece. They therefore need a sum that keeps
    // alleles apart.
    static const char* const kAlleleSummed[] = {"AS_SB_TABLE", "AS_RAW_MQ", "AS_RAW_BaseQRankSum",
                                                "AS_RAW_MQRankSum", "AS_RAW_ReadPosRankSum"};
    for (const char* k : kRecomputed)
        if (key == k) return nullptr;
    for (const char* k : kSummed)
        if (key == k) return SumRawData::create(key);
    for (const char* k : kAlleleSummed)
        if (key == k) return AlleleSumRawData::create(key);
    return MedianRawData::create(key);
}

namespace {
constexpr int32_t I = kInfoAnnotation;
constexpr int32_t F = kFormatAnnotation;
} // namespace

// The Number column also steers merging: the median accumulator reads it from these rows and keeps
// values per ALT for "A" and per allele for "R". A row with a null id ends the table, and lookups
// walk until they meet it.
const AnnotationDesc kAlleleCountAnnotatorDesc[] = {
    {I, "AN", "1", "Integer", "\"Total number of alleles in called genotypes\""},
    {I, "AC", "A", "Integer",
     "\"Allele count in genotypes, for each ALT allele, in the same order as listed\""},
    {I, "AF", "A", "Float", "\"Allele frequency, for each ALT allele, in the same order as listed\""},
    {I, "MLEAC", "A", "Integer",
     "\"Maximum likelihood expectation (MLE) for the allele counts, for each ALT allele, in the same order "
     "as "
     "listed\""},
    {I, "MLEAF", "A", "Float",
     "\"Maximum likelihood expectation (MLE) for the allele frequency, for each ALT allele, in the same "
     "order "
     "as listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDesc kCoverageAnnotatorDesc[] = {
    {I, "DP", "1", "Integer", "\"Combined depth across samples\""},
    {I, "UDP", "1", "Integer", "\"Unfiltered depth across samples\""},
    {I, "MQ", "1", "Float", "\"RMS mapping quality\""},
    {I, "RAW_MQ", "1", "Float", "\"Raw data for RMS mapping quality\""},
    {I, "QD", "1", "Float", "\"Variant Confidence/Quality by Depth\""},
    {I, "AS_MQ", "A", "Float", "\"Allele-specific RMS mapping quality\""},
    {I, "AS_RAW_MQ", "1", "String", "\"Allele-specific raw data for RMS mapping quality\""},
    {I, "AS_QD", "A", "Float", "\"Allele-specific variant Confidence/Quality by Depth\""},
    {F, "MIN_DP", "1", "Integer", "\"Minimum DP observed within the GVCF block\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDesc kGQStatAnnotatorDesc[] = {
    {I, "CCC", "1", "Integer", "\"Number of called chromosomes\""},
    {I, "NCC", "1", "Integer", "\"Number of no-called samples\""},
    {I, "GQ_MEAN", "1", "Float", "\"Mean of all GQ values\""},
    {I, "GQ_STDDEV", "1", "Float", "\"Standard deviation of all GQ values\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDesc kInbreedingAnnotatorDesc[] = {
    {I, "InbreedingCoeff", "1", "Float",
     "\"Inbreeding coefficient as estimated from the genotype likelihoods per-sample when compared against "
     "the "
     "Hardy-Weinberg expectation\""},
    {I, "AS_InbreedingCoeff", "A", "Float",
     "\"Allele-specific inbreeding coefficient as estimated from the genotype likelihoods per-sample when "
     "compared against the Hardy-Weinberg expectation\""},
    {I, "ExcessHet", "1", "Float", "\"Phred-scaled p-value for exact test of excess heterozygosity\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDesc kMQZeroAnnotatorDesc[] = {
    {I, "MQ0", "1", "Integer", "\"Number of MAPQ == 0 reads\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDesc kRankSumAnnotatorDesc[] = {
    {I, "BaseQRankSum", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {I, "ClippingRankSum", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases\""},
    {I, "MQRankSum", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {I, "ReadPosRankSum", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {I, "ReadPosEndDist", "1", "Float", "\"Mean distance from either end of read\""},
    {I, "NBQ", "1", "Float", "\"Mean Neighboring Base Quality, includes 5bp on both sides\""},
    {I, "AS_BaseQRankSum", "A", "Float",
     "\"Allele-specific Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {I, "AS_MQRankSum", "A", "Float",
     "\"Allele-specific Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {I, "AS_ReadPosRankSum", "A", "Float",
     "\"Allele-specific Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {I, "AS_RAW_BaseQRankSum", "1", "String",
     "\"Allele-specific raw data for Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {I, "AS_RAW_MQRankSum", "1", "String",
     "\"Allele-specific raw data for Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {I, "AS_RAW_ReadPosRankSum", "1", "String",
     "\"Allele-specific raw data for Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// SB has four numbers because the ALTs are pooled, whereas SAC has two numbers for each written
// allele and so no fixed count. AS_SB_TABLE is a single string since its pieces are joined by '|'.
const AnnotationDesc kStrandBiasAnnotatorDesc[] = {
    {I, "FS", "1", "Float", "\"Phred-scaled p-value using Fisher's exact test to detect strand bias\""},
    {I, "SOR", "1", "Float", "\"Symmetric Odds Ratio of 2x2 contingency table to detect strand bias\""},
    {I, "AS_FS", "A", "Float",
     "\"Allele-specific phred-scaled p-value using Fisher's exact test to detect strand bias\""},
    {I, "AS_SOR", "A", "Float",
     "\"Allele-specific Symmetric Odds Ratio of 2x2 contingency table to detect strand bias\""},
    {I, "AS_SB_TABLE", "1", "String",
     "\"Allele-specific forward/reverse read counts for strand bias tests\""},
    {F, "SB", "4", "Integer",
     "\"Per-sample component statistics which comprise the Fisher's Exact Test to detect strand bias\""},
    {F, "SAC", ".", "Integer",
     "\"Number of reads on the forward and reverse strand supporting each allele (including reference)\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// RPA is the one key here with a value for REF as well, so its REF count must be written before
// those of the ALTs.
const AnnotationDesc kTandemRepeatAnnotatorDesc[] = {
    {I, "RPA", "R", "Integer",
     "\"Number of times tandem repeat unit is repeated, for each allele (including reference)\""},
    {I, "RU", "1", "String", "\"Tandem repeat unit (bases)\""},
    {I, "STR", "0", "Flag", "\"Variant is a short tandem repeat\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDesc kGCContentAnnotatorDesc[] = {
    {I, "GC", "1", "Float", "\"GC content around the variant\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// MFRL alone also reports REF, hence "R"; the loops that write these keys start at allele 0 or 1
// to match.
const AnnotationDesc kMedianMetricsAnnotatorDesc[] = {
    {F, "MBQ", "A", "Integer", "\"median base quality\""},
    {F, "MPOS", "A", "Integer", "\"median distance from end of read\""},
    {F, "MFRL", "R", "Integer", "\"median fragment length\""},
    {F, "MMQ", "A", "Integer", "\"median mapping quality\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDesc kPhaserAnnotatorDesc[] = {
    {F, "PGT", "1", "String",
     "\"Physical phasing haplotype information, describing how the alternate alleles are phased in relation "
     "to one another\""},
    {F, "PID", "1", "String",
     "\"Physical phasing ID information, where each unique ID within a given sample (but not across samples) "
     "connects records within a phasing group\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDesc kEntropyAnnotatorDesc[] = {
    {I, "Entropy", "1", "Float", "\"Haplotype entropy\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// In this order: the registries keep a key's builders in registration order.
TemplateAnnotatorBuilder<AlleleCountAnnotator> alleleCountBuilder(kAlleleCountAnnotatorDesc);
// Static objects of one source file are constructed from top to bottom, so moving one of these
// lines changes the registration order.
TemplateAnnotatorBuilder<CoverageAnnotator> coverageBuilder(kCoverageAnnotatorDesc);
TemplateAnnotatorBuilder<GQStatAnnotator> gqStatBuilder(kGQStatAnnotatorDesc);
TemplateAnnotatorBuilder<InbreedingAnnotator> inbreedingBuilder(kInbreedingAnnotatorDesc);
TemplateAnnotatorBuilder<MQZeroAnnotator> mqZeroBuilder(kMQZeroAnnotatorDesc);
TemplateAnnotatorBuilder<RankSumAnnotator> rankSumBuilder(kRankSumAnnotatorDesc);
TemplateAnnotatorBuilder<StrandBiasAnnotator> strandBiasBuilder(kStrandBiasAnnotatorDesc);
TemplateAnnotatorBuilder<TandemRepeatAnnotator> tandemRepeatBuilder(kTandemRepeatAnnotatorDesc);
TemplateAnnotatorBuilder<GCContentAnnotator> gcContentBuilder(kGCContentAnnotatorDesc);
TemplateAnnotatorBuilder<MedianMetricsAnnotator> medianMetricsBuilder(kMedianMetricsAnnotatorDesc);
TemplateAnnotatorBuilder<PhaserAnnotator> phaserBuilder(kPhaserAnnotatorDesc);
TemplateAnnotatorBuilder<EntropyAnnotator> entropyBuilder(kEntropyAnnotatorDesc);

} // namespace

// ---- shared helpers ----------------------------------------------------------

namespace {

// Reads whose mapping quality makes their strand and allele counts
// trustworthy: 0 (unplaced) and 255 (unknown) are left out.
inline bool countedMapq(const Read& r) {
    // The strand and median tallies apply this test, while the depth, rank-sum and entropy tallies
    // do not, so their read totals can differ at the same site.
    return r.mapq >= 1 && r.mapq <= 254;
}

// Whether read r overlaps the site's position.
inline bool overlapsSite(const Read& r, int32_t pos) {
    // The span is half-open: a read with pos 100 and end 150 covers 100 to 149. The sign of the
    // site is tested before the cast to Locus.
    return pos >= 0 && r.pos <= (Locus)pos && r.end > (Locus)pos;
}

// The first value of a sample's FORMAT key as an integer; false without one.
bool formatInt(const VariantContext& vc, const std::string& sample, const char* key, long& v) {
    const ValueList& values = vc.getFormat(sample, key);
    if (values.empty() || values[0].empty() || values[0] == ".") return false;
    // strtol stops at the first character that is not part of a number, so "12.7" reads as 12.
    // When end has not moved, there was no number at all.
    char* end = nullptr;
    v = strtol(values[0].c_str(), &end, 10);
    return end != values[0].c_str();
}

// The record's INFO DP; false without one.
bool infoInt(const VariantContext& vc, const char* key, long& v) {
    const ValueList& values = vc.getInfo(key);
    if (values.empty() || values[0].empty()) return false;
    // A "." needs no test of its own here, since strtol consumes nothing of it and the function
    // returns false.
    char* end = nullptr;
    v = strtol(values[0].c_str(), &end, 10);
    return end != values[0].c_str();
}

// Whether a called genotype (counts per allele, REF first) holds a written
// ALT (column > 0), or the given column.
bool holdsAlt(const std::vector<int>& g, const std::vector<int>& columns, int only = -1) {
    // The argument `only` is a column of the genotype counts, not a position in columns. The size
    // test below makes an empty genotype, which stands for a no-call, count as holding no ALT.
    for (size_t k = 1; k < columns.size(); ++k) {
        if (only >= 0 && columns[k] != only) continue;
        if ((size_t)columns[k] < g.size() && g[(size_t)columns[k]] > 0) return true;
    }
    return false;
}

// A value that prints without a sign for zero.
inline double noNegativeZero(double v) {
    // Negative zero compares equal to 0, so this test catches it and returns the unsigned zero.
    // NaN is equal to nothing and passes through unchanged.
    return v == 0 ? 0.0 : v;
}

} // namespace

void StandardAnnotator::setPerAlt(VariantContext& vc, const char* key, const char* fmt,
                                  const std::vector<double>& values) const {
    // An empty list also ends here, because all_of is true for it. Otherwise an ALT without a
    // value is written as "." so that the following values keep their places: {NAN, 1.5} with
    // "%.2f" gives "." and "1.50".
    if (!infoKeys.count(key) ||
        std::all_of(values.begin(), values.end(), [](double v) { return std::isnan(v); }))
        return;
    // fmt must hold exactly one conversion for a double, and output beyond 63 characters would be
    // cut off by snprintf.
    char buf[64];
    for (double v : values) {
        if (std::isnan(v)) {
            vc.addInfo(key, "%s", ".");
            continue;
        }
        snprintf(buf, sizeof buf, fmt, noNegativeZero(v));
        vc.addInfo(key, "%s", buf);
    }
}

// Sorts v in place, so callers must not rely on its order afterwards. With an even count the two
// middle values are averaged and, for non-negative values, halves round up: {10, 13} gives (10 +
// 13 + 1) / 2 = 12. This differs from the lower median used when merging inputs.
int integerMedian(std::vector<int>& v, int dflt) {
    if (v.empty()) return dflt;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    if (n % 2) return v[n / 2];
    return (v[n / 2 - 1] + v[n / 2] + 1) / 2;
}

// ---- AlleleCountAnnotator --------------------------------------------------

void AlleleCountAnnotator::annotate(VariantContext& vc, const AnnotationContext& ctx) {
    // columns_ maps a written allele's position to its column in the context. Genotype counts and
    // MLE counts are stored by context column, while ac and the output follow the written order.
    ctx.writtenColumns(columns_);
    std::vector<int> ac(columns_.size(), 0);
    int an = 0;
    for (const std::vector<int>& g : ctx.genotypes) {
        // AN takes the copies of every allele, including ones that are not written, so the written
        // frequencies can add up to less than 1. With columns {0, 2} and genotypes {1, 1, 0} and
        // {0, 0, 2}, AN is 4, AC is 2 and AF is 0.500.
        for (int c : g) an += c;
        for (size_t k = 0; k < columns_.size(); ++k)
            if ((size_t)columns_[k] < g.size()) ac[k] += g[(size_t)columns_[k]];
    }
    setInfo(vc, "AN", "%d", an);
    for (size_t k = 1; k < columns_.size(); ++k) {
        setInfo(vc, "AC", "%d", ac[k]);
        // Without called copies the frequency is undefined and AF is left out, while AN and AC are
        // still written.
        if (an > 0) setInfo(vc, "AF", "%.3f", (double)ac[k] / an);
    }
    const AlleleCountResult* r = ctx.alleleCounts;
    // mleCounts holds ALTs only, which is why the column is lowered by one below. A list too short
    // for the context's ALTs is passed over as a whole, so that no lookup runs past its end.
    if (!r || r->mleCounts.size() < ctx.alts.size()) return;
    for (size_t k = 1; k < columns_.size(); ++k) {
        const int mle = r->mleCounts[(size_t)columns_[k] - 1];
        setInfo(vc, "MLEAC", "%d", mle);
        // The estimate is not tied to the called genotypes and may exceed AN: 3 copies against an
        // AN of 2 would give 1.5, which is capped at 1.
        if (an > 0) setInfo(vc, "MLEAF", "%.3f", std::min(1.0, (double)mle / an));
    }
}

// ---- CoverageAnnotator -----------------------------------------------------

void CoverageAnnotator::annotate(VariantContext& vc, const AnnotationContext& ctx) {
    // FORMAT DP is read back from the record further down for QD and AS_QD, so it must have been
    // written before this method runs if the carriers' depth is to be used.
    ctx.writtenColumns(columns_);
    const size_t na = columns_.size();
    long depth = 0;
    bool haveDepth = false;
    if (ctx.reads) {
        sumSq_.assign(na, 0.0);
        count_.assign(na, 0);
        long udp = 0;
        double rawMq = 0;
        ReadEvidence ev;
        for (size_t r = 0; r < ctx.reads->size(); ++r) {
            const Read* read = (*ctx.reads)[r];
            if (!read) continue;
            // UDP is counted before the evidence test, since it takes in reads that the next line
            // rejects. Swapping the two would turn it into a filtered depth.
            if (overlapsSite(*read, ctx.pos)) ++udp;
            if (!ctx.readEvidence(r, columns_, ev) || !ev.usable || ev.sample < 0) continue;
            const double mq2 = (double)read->mapq * read->mapq;
            ++depth;
            rawMq += mq2;
            // A usable read that supports no written allele raises DP and RAW_MQ but enters no
            // allele's sums, so the per-allele counts can total less than DP.
            if (ev.allele >= 0) {
                sumSq_[(size_t)ev.allele] += mq2;
                ++count_[(size_t)ev.allele];
            }
        }
        haveDepth = true;
        setInfo(vc, "DP", "%ld", depth);
        setInfo(vc, "UDP", "%ld", udp);
        setInfo(vc, "RAW_MQ", "%.3f", rawMq);
        // The root of the mean square lets high qualities weigh more than a plain mean would.
        // Reads of quality 60 and 20 give RAW_MQ 4000 and MQ sqrt(4000 / 2) = 44.72.
        if (depth > 0) setInfo(vc, "MQ", "%.2f", std::sqrt(rawMq / (double)depth));
        perAlt_.clear();
        for (size_t k = 1; k < na; ++k)
            perAlt_.push_back(count_[k] > 0 ? std::sqrt(sumSq_[k] / count_[k]) : NAN);
        setPerAlt(vc, "AS_MQ", "%.2f", perAlt_);
        if (infoKeys.count("AS_RAW_MQ")) {
            std::string text;
            char buf[64];
            for (size_t k = 0; k < na; ++k) {
                // Each piece is the sum of squares and the read count, from which a root mean
                // square can be computed again after summing. One REF read of quality 60 and two
                // ALT reads of quality 20 give "3600,1|800,2".
                snprintf(buf, sizeof buf, "%s%.0f,%d", k ? "|" : "", sumSq_[k], count_[k]);
                text += buf;
            }
            setInfo(vc, "AS_RAW_MQ", "%s", text.c_str());
        }
    } else {
        // Without read data the depth is the record's own (joint calling
        // puts the inputs' summed depth there).
        haveDepth = infoInt(vc, "DP", depth);
    }
    if (std::isnan(ctx.qual) || !ctx.sampleNames) return;
    // QD divides by the depth of the samples that carry an ALT, falling back
    // to the site's depth when none does.
    auto qualByDepth = [&](int column) -> double {
        // Samples without the ALT would only dilute the quotient. With QUAL 300, carriers of depth
        // 10 and 20 and a non-carrier of depth 70, the result is 300 / 30 = 10 and not 300 / 100 =
        // 3.
        long carriers = 0;
        for (size_t s = 0; s < ctx.sampleNames->size() && s < ctx.genotypes.size(); ++s) {
            long dp = 0;
            if (holdsAlt(ctx.genotypes[s], columns_, column) &&
                formatInt(vc, (*ctx.sampleNames)[s], "DP", dp))
                carriers += dp;
        }
        if (carriers > 0) return ctx.qual / (double)carriers;
        // This branch is also reached when carriers exist but none has a usable FORMAT DP. With no
        // depth from either source the result is NaN, which leaves QD unwritten and gives "." for
        // an ALT in AS_QD.
        if (haveDepth && depth > 0) return ctx.qual / (double)depth;
        return NAN;
    };
    const double qd = qualByDepth(-1);
    if (std::isfinite(qd)) setInfo(vc, "QD", "%.2f", noNegativeZero(qd));
    if (infoKeys.count("AS_QD")) {
        perAlt_.clear();
        // The context column is passed here and not k, because holdsAlt compares its argument with
        // the entries of columns_.
        for (size_t k = 1; k < na; ++k) perAlt_.push_back(qualByDepth(columns_[k]));
        setPerAlt(vc, "AS_QD", "%.2f", perAlt_);
    }
}

// ---- GQStatAnnotator -------------------------------------------------------

void GQStatAnnotator::annotate(VariantContext& vc, const AnnotationContext& ctx) {
    int called = 0, noCalls = 0, n = 0;
    double sum = 0, sumSq = 0;
    for (size_t s = 0; s < ctx.genotypes.size(); ++s) {
        const std::vector<int>& g = ctx.genotypes[s];
        // An empty genotype is a no-call: it counts once in NCC, and its GQ is kept out of the
        // mean even if the record holds one.
        if (g.empty()) {
            ++noCalls;
            continue;
        }
        // CCC counts allele copies and not samples, so two diploid calls and one haploid call give
        // 5.
        for (int c : g) called += c;
        long gq = 0;
        if (ctx.sampleNames && s < ctx.sampleNames->size() &&
            formatInt(vc, (*ctx.sampleNames)[s], "GQ", gq)) {
            sum += (double)gq;
            sumSq += (double)gq * (double)gq;
            // n counts only the called samples that have a readable GQ, so samples without one do
            // not pull the mean towards zero.
            ++n;
        }
    }
    setInfo(vc, "CCC", "%d", called);
    setInfo(vc, "NCC", "%d", noCalls);
    if (n == 0) return;
    // For GQ values 30 and 50 the mean is 40 and the mean square 1700, so the variance is 100 and
    // the deviation 10.00. With equal values rounding can push the difference just below zero, and
    // the floor at 0 keeps the square root from giving NaN.
    const double mean = sum / n;
    // The spread of the GQ values themselves (population form).
    const double var = std::max(0.0, sumSq / n - mean * mean);
    setInfo(vc, "GQ_MEAN", "%.2f", mean);
    setInfo(vc, "GQ_STDDEV", "%.2f", std::sqrt(var));
}

// ---- InbreedingAnnotator ---------------------------------------------------

namespace {

// Sites with fewer diploid samples than this give no inbreeding
// coefficient: a handful of samples says nothing about a population's
// heterozygosity.
constexpr int kMinInbreedingSamples = 10;

} // namespace

// Returns the share of probability, among the heterozygote counts possible with these allele
// counts, that lies at hets or above. With 2 samples, 2 rare copies and 2 heterozygotes, h = 0 has
// probability 1/3 and h = 2 has 2/3, so the result is 2/3. Sites without samples or without a
// second allele give 1.
double hweExcessHetPValue(int hets, int samples, int rare) {
    if (samples <= 0) return 1.0;
    const int copies = 2 * samples;
    // The two alleles are interchangeable in the formula, so the smaller count is taken as rare.
    // This shortens the loop and ensures h never exceeds either allele's count.
    if (rare > copies - rare) rare = copies - rare;
    if (rare <= 0) return 1.0;
    const int common = copies - rare;
    // P(h) of h heterozygotes given the allele counts: the number of ways to
    // form the genotypes times 2^h, over all arrangements of the copies.
    auto log10P = [&](int h) {
        const int homRare = (rare - h) / 2, homCommon = (common - h) / 2;
        return log10Factorial(samples) - log10Factorial(homRare) - log10Factorial(h) -
               log10Factorial(homCommon) + h * std::log10(2.0) + log10Factorial(rare) +
               log10Factorial(common) - log10Factorial(copies);
    };
    double total = 0, tail = 0;
    // Homozygotes use up copies in pairs, so h must have the parity of rare. As copies is even,
    // common has that parity too, and both halvings in log10P are exact.
    for (int h = rare % 2; h <= rare; h += 2) {
        const double p = std::pow(10.0, log10P(h));
        total += p;
        if (h >= hets) tail += p;
    }
    // The probabilities sum to about 1; dividing by their actual sum removes the rounding error
    // gathered in the logarithms.
    return total > 0 ? std::min(1.0, tail / total) : 1.0;
}

void InbreedingAnnotator::annotate(VariantContext& vc, const AnnotationContext& ctx) {
    ctx.writtenColumns(columns_);
    const size_t na = columns_.size();
    const size_t all = ctx.alts.size() + 1;
    // ExcessHet over the called diploid genotypes, the ALTs pooled against
    // REF.
    int samples = 0, hets = 0, rare = 0;
    for (const std::vector<int>& g : ctx.genotypes) {
        int total = 0;
        for (int c : g) total += c;
        // Only genotypes with exactly two copies fit the diploid model; no-calls and other
        // ploidies are left out of the sample count as well.
        if (g.empty() || total != 2) continue;
        ++samples;
        // With the ALTs pooled, a genotype of two different ALTs has no REF copy, so it adds 2 to
        // rare and is not a heterozygote. Only one REF with one ALT counts as such.
        const int alt = 2 - g[0];
        rare += alt;
        if (alt == 1) ++hets;
    }
    if (samples > 0) {
        const double p = hweExcessHetPValue(hets, samples, rare);
        setInfo(vc, "ExcessHet", "%.4f", noNegativeZero(std::max(0.0, -10.0 * std::log10(p))));
    }
    if (na < 2) return;

    // Inbreeding coefficients from the genotype posteriors (flat priors)
    // over the written alleles.
    index_.clear();
    // Lists where each pair of written alleles sits in the likelihoods, which are ordered by the
    // larger allele b and then the smaller a. The formula needs a <= b, so the written columns
    // must be in rising order. Columns {0, 2} give the indexes 0, 3 and 5.
    for (size_t j2 = 0; j2 < na; ++j2)
        for (size_t j1 = 0; j1 <= j2; ++j1) {
            const size_t a = (size_t)columns_[j1], b = (size_t)columns_[j2];
            index_.push_back((int)(b * (b + 1) / 2 + a));
        }
    hetSum_.assign(na, 0.0);    // per allele: posterior mass of one copy
    alleleSum_.assign(na, 0.0); // per allele: expected copies
    double hetTotal = 0;
    int diploid = 0;
    for (const GenotypeLikelihoods& gl : ctx.likelihoods) {
        // The index list assumes the full diploid set over the context's alleles. A list of
        // another length would put genotypes in the wrong place or be read past its end.
        if (gl.ploidy != 2 || gl.log10Likelihoods.size() != all * (all + 1) / 2) continue;
        post_.resize(index_.size());
        double best = -INFINITY;
        for (size_t i = 0; i < index_.size(); ++i) {
            post_[i] = gl.log10Likelihoods[(size_t)index_[i]];
            best = std::max(best, post_[i]);
        }
        // Subtracting the best value makes the likeliest genotype 1 before the powers are taken.
        // Otherwise a sample whose values all lie near -400 would underflow to zeros and be
        // divided by a zero sum. A sample without a finite best has nothing to scale by and is
        // skipped.
        if (!std::isfinite(best)) continue;
        double sum = 0;
        for (double& p : post_) sum += (p = std::pow(10.0, p - best));
        ++diploid;
        size_t i = 0;
        for (size_t j2 = 0; j2 < na; ++j2)
            for (size_t j1 = 0; j1 <= j2; ++j1, ++i) {
                const double p = post_[i] / sum;
                // For a homozygote j1 equals j2, so both additions go to the same allele and give
                // it the two copies it carries.
                alleleSum_[j1] += p;
                alleleSum_[j2] += p;
                if (j1 != j2) {
                    hetTotal += p;
                    hetSum_[j1] += p;
                    hetSum_[j2] += p;
                }
            }
    }
    // The limit applies to the samples with usable likelihoods, not to those with a called
    // genotype, so ExcessHet can be written while the coefficients are not.
    if (diploid < kMinInbreedingSamples) return;
    const double chromosomes = 2.0 * diploid;
    double homozygosity = 0;
    for (size_t k = 0; k < na; ++k) {
        const double f = alleleSum_[k] / chromosomes;
        homozygosity += f * f;
    }
    // The expected number of heterozygotes is the sample count times the chance that two drawn
    // copies differ. Ten samples with two alleles at 0.5 each give 5; if the posteriors add up to
    // 4 heterozygotes, the coefficient is 1 - 4 / 5 = 0.2.
    const double expected = diploid * (1 - homozygosity);
    if (expected > 0) setInfo(vc, "InbreedingCoeff", "%.4f", noNegativeZero(1 - hetTotal / expected));
    perAlt_.clear();
    for (size_t k = 1; k < na; ++k) {
        const double f = alleleSum_[k] / chromosomes;
        // Here one allele is set against all the others together, so a heterozygote is a genotype
        // with exactly one copy of it. An allele of frequency 0 or 1 expects none, and its value
        // stays NaN.
        const double e = diploid * 2 * f * (1 - f);
        perAlt_.push_back(e > 0 ? 1 - hetSum_[k] / e : NAN);
    }
    setPerAlt(vc, "AS_InbreedingCoeff", "%.4f", perAlt_);
}

// ---- MQZeroAnnotator -------------------------------------------------------

void MQZeroAnnotator::annotate(VariantContext& vc, const AnnotationContext& ctx) {
    // Without read data the key is left out, since a written 0 would claim that no such read was
    // seen. The overlap test is the one UDP uses.
    if (!ctx.reads) return;
    int n = 0;
    for (const Read* r : *ctx.reads)
        if (r && r->mapq == 0 && overlapsSite(*r, ctx.pos)) ++n;
    setInfo(vc, "MQ0", "%d", n);
}

// ---- RankSumAnnotator ------------------------------------------------------

namespace {

enum { kBaseQual, kClipping, kMapQual, kReadPos, kTests };
const char* const kRankSumKeys[kTests] = {"BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum"};
// The clipping test has no allele-specific form. Its null entry keeps these arrays aligned with
// the test indexes, and annotate checks for null before it uses a name.
const char* const kAsRankSumKeys[kTests] = {"AS_BaseQRankSum", nullptr, "AS_MQRankSum", "AS_ReadPosRankSum"};
const char* const kAsRawKeys[kTests] = {"AS_RAW_BaseQRankSum", nullptr, "AS_RAW_MQRankSum",
                                        "AS_RAW_ReadPosRankSum"};

// The query offset of the site in the read, walking the match and deletion
// segments inside the read's evaluation window (its span, cut at the
// fragment end when the fragment is shorter than the read pair's reach);
// -1 when none holds the site. A deletion gives the offset of the base
// before it.
int rankSumOffset(const Read& r, Locus p) {
    Locus ws = r.pos, we = r.end;
    const uint16_t f = r.flag;
    // The window is cut only for a paired read (0x1) with both ends mapped (neither 0x4 nor 0x8),
    // the two ends on opposite strands (0x10 against 0x20), and a non-zero signed isize below 101.
    if ((f & 0x1) && !(f & 0x4) && !(f & 0x8) && ((f & 0x10) != 0) != ((f & 0x20) != 0) && r.isize != 0 &&
        r.isize < 101) {
        const int64_t mateEnd = (int64_t)r.mpos + r.isize;
        if (!(f & 0x10)) {
            // A forward read spanning 1000 to 1100 with its mate at 1000 and isize 80 keeps only
            // 1000 to 1080, since bases past the fragment's end are not part of the fragment.
            if ((int64_t)ws <= mateEnd) we = std::min<int64_t>(we, (int64_t)ws + std::abs(r.isize));
        } else if ((int64_t)r.mpos + 1 < (int64_t)we && (int64_t)ws < (int64_t)r.mpos) {
            // A reverse read that begins before its mate loses the bases ahead of the mate's
            // start, the mirror image of the forward case.
            ws = (Locus)r.mpos;
        }
    }
    Locus rpos = r.pos;
    int qpos = 0;
    for (int i = 0; i < r.cigar_ops; ++i) {
        const uint32_t op = bam_cigar_op(r.cigar[i]);
        const int len = (int)bam_cigar_len(r.cigar[i]);
        // Bit 1 of the type means the operation consumes read bases and bit 2 that it consumes
        // reference, so 3 is a match or mismatch. A soft clip moves only qpos, which keeps the
        // offset counted from the first stored base.
        const int type = bam_cigar_type(op);
        const bool match = type == 3;
        const bool deletion = op == BAM_CIGAR_D;
        if (match || deletion) {
            const Locus s = std::max(rpos, ws), e = std::min(rpos + (Locus)len, we);
            // For a read at 100 with 5S20M and site 103, the match begins at query offset 5 and
            // the result is 5 + 3 = 8. The window limits only which sites are accepted; the offset
            // is still measured from the segment's start.
            if (s < e && p >= s && p < e) return match ? qpos + (int)(p - rpos) : qpos - 1;
        }
        if (type & 1) qpos += len;
        if (type & 2) rpos += (Locus)len;
    }
    return -1;
}

// Bases the aligner left out of the read's alignment at both ends (soft and
// hard clips).
int clippedBases(const Read& r) {
    int n = 0;
    for (int i = 0; i < r.cigar_ops; ++i) {
        const uint32_t op = bam_cigar_op(r.cigar[i]);
        // Hard-clipped bases are not stored in the read, so they can be found only in the CIGAR
        // and not from the read's length.
        if (op == BAM_CIGAR_S || op == BAM_CIGAR_H) n += (int)bam_cigar_len(r.cigar[i]);
    }
    return n;
}

} // namespace

void RankSumAnnotator::annotate(VariantContext& vc, const AnnotationContext& ctx) {
    if (!ctx.reads) return;
    ctx.writtenColumns(columns_);
    const size_t na = columns_.size();
    // For each test values_ and allele_ run in step, one entry per read, so both must be cleared
    // and appended together.
    for (int t = 0; t < kTests; ++t) {
        values_[t].clear();
        allele_[t].clear();
    }
    long endSum = 0, endCount = 0, nbSum = 0, nbCount = 0;
    ReadEvidence ev;
    for (size_t r = 0; r < ctx.reads->size(); ++r) {
        if (!ctx.readEvidence(r, columns_, ev) || ev.sample < 0 || ev.allele < 0) continue;
        const Read& read = *(*ctx.reads)[r];
        const int len = read.len;
        const int q = rankSumOffset(read, (Locus)ctx.pos);
        // A read without the site in its window, or without qualities, misses the base-quality,
        // mapping-quality and position tests but still enters the clipping test below.
        if (q >= 0 && q < len && read.quals) {
            values_[kBaseQual].push_back(read.quals[q]);
            allele_[kBaseQual].push_back(ev.allele);
            values_[kMapQual].push_back(read.mapq);
            allele_[kMapQual].push_back(ev.allele);
            // This is the distance to the nearer end of the stored bases: in a read of 100 bases,
            // offset 10 gives 10 and offset 95 gives 4.
            const int e = q < len / 2 ? q : len - 1 - q;
            values_[kReadPos].push_back(e);
            allele_[kReadPos].push_back(ev.allele);
            endSum += e;
            ++endCount;
            if (ev.allele > 0) {
                // The neighbourhood is cut at the read's ends: offset 2 in a read of 100 bases
                // takes bases 0 to 7. Bases are pooled over reads, so a read with a shorter
                // neighbourhood weighs less in the mean.
                for (int i = std::max(0, q - 5); i <= std::min(len - 1, q + 5); ++i) {
                    nbSum += read.quals[i];
                    ++nbCount;
                }
            }
        }
        // The clip of the caller, when it handed one for this read, else the
        // aligner's clips.
        int clipped = clippedBases(read);
        // clips is indexed like the reads, and the pointer comparison confirms that the entry
        // belongs to this read. The count then covers stored bases only, so hard clips no longer
        // contribute to it.
        if (ctx.clips && r < ctx.clips->size() && (*ctx.clips)[r].read == &read)
            clipped = len - (*ctx.clips)[r].length();
        values_[kClipping].push_back(clipped);
        allele_[kClipping].push_back(ev.allele);
    }
    const RankSumSettings settings{-1};
    // The test of the reads of one written ALT column (or any ALT: -1)
    // against the REF reads.
    auto test = [&](int t, int alt) -> double {
        merged_.clear();
        int m = 0, n = 0;
        for (size_t i = 0; i < values_[t].size(); ++i) {
            // Reads of ALTs other than the tested one are dropped and not counted as REF, so each
            // allele-specific test compares one ALT with REF alone.
            const int a = allele_[t][i];
            const bool isAlt = alt < 0 ? a > 0 : a == alt;
            if (!isAlt && a != 0) continue;
            merged_.emplace_back(values_[t][i], isAlt ? 1 : 0);
            (isAlt ? m : n) += 1;
        }
        std::sort(merged_.begin(), merged_.end());
        groups_.clear();
        // Equal values share a rank, so each run of them becomes one pair of ALT and REF counts,
        // in rising order of value. ALT values 20 and 30 against REF values 30 and 30 give the
        // groups (1, 0) and (1, 2).
        for (size_t i = 0; i < merged_.size();) {
            size_t j = i;
            int alts = 0, refs = 0;
            for (; j < merged_.size() && merged_[j].first == merged_[i].first; ++j)
                (merged_[j].second ? alts : refs) += 1;
            groups_.emplace_back(alts, refs);
            i = j;
        }
        return rankSumTest(settings, m, n, groups_);
    };
    for (int t = 0; t < kTests; ++t) {
        if (infoKeys.count(kRankSumKeys[t])) {
            const double z = test(t, -1);
            if (std::isfinite(z)) setInfo(vc, kRankSumKeys[t], "%.3f", noNegativeZero(z));
        }
        if (kAsRankSumKeys[t] && infoKeys.count(kAsRankSumKeys[t])) {
            perAlt_.clear();
            for (size_t k = 1; k < na; ++k) {
                // k is passed directly, since ev.allele is a position among the written alleles
                // and not a context column.
                const double z = test(t, (int)k);
                perAlt_.push_back(std::isfinite(z) ? z : NAN);
            }
            setPerAlt(vc, kAsRankSumKeys[t], "%.3f", perAlt_);
        }
        if (kAsRawKeys[t] && infoKeys.count(kAsRawKeys[t])) {
            std::string text;
            char buf[64];
            for (size_t k = 0; k < na; ++k) {
                long long sum = 0;
                int count = 0;
                for (size_t i = 0; i < values_[t].size(); ++i)
                    if (allele_[t][i] == (int)k) {
                        sum += values_[t][i];
                        ++count;
                    }
                // REF values 30 and 20 and one ALT value 25 give "50,2|25,1". An allele without
                // reads gives "0,0", so the pieces stay in allele order.
                snprintf(buf, sizeof buf, "%s%lld,%d", k ? "|" : "", sum, count);
                text += buf;
            }
            setInfo(vc, kAsRawKeys[t], "%s", text.c_str());
        }
    }
    // This mean takes the REF and ALT reads together, unlike NBQ, which looks at ALT reads only.
    if (endCount > 0) setInfo(vc, "ReadPosEndDist", "%.3f", (double)endSum / endCount);
    if (nbCount > 0) setInfo(vc, "NBQ", "%.3f", (double)nbSum / nbCount);
}

// ---- StrandBiasAnnotator ---------------------------------------------------

void StrandBiasAnnotator::annotate(VariantContext& vc, const AnnotationContext& ctx) {
    if (!ctx.reads || !ctx.sampleNames) return;
    ctx.writtenColumns(columns_);
    const size_t na = columns_.size();
    const size_t ns = ctx.sampleNames->size();
    // The counts are laid out by sample, then written allele, then strand, forward first. With two
    // alleles, sample 1, allele 1 and the reverse strand fall at 1 * 4 + 2 * 1 + 1 = 7.
    counts_.assign(ns * 2 * na, 0);
    ReadEvidence ev;
    for (size_t r = 0; r < ctx.reads->size(); ++r) {
        if (!ctx.readEvidence(r, columns_, ev) || ev.sample < 0 || ev.sample >= (int)ns || ev.allele < 0)
            continue;
        const Read& read = *(*ctx.reads)[r];
        if (!countedMapq(read)) continue;
        // Flag bit 0x10 marks a read aligned to the reverse strand.
        ++counts_[(size_t)ev.sample * 2 * na + 2 * (size_t)ev.allele + ((read.flag & 0x10) ? 1 : 0)];
    }
    summed_.assign(2 * na, 0);
    filtered_.assign(2 * na, 0);
    for (size_t s = 0; s < ns; ++s) {
        const int* c = &counts_[s * 2 * na];
        int altF = 0, altR = 0;
        for (size_t k = 1; k < na; ++k) {
            altF += c[2 * k];
            altR += c[2 * k + 1];
        }
        const std::string& name = (*ctx.sampleNames)[s];
        // The order of these four calls is the order of the values: REF forward, REF reverse, ALT
        // forward, ALT reverse.
        setFormat(vc, name, "SB", "%d", c[0]);
        setFormat(vc, name, "SB", "%d", c[1]);
        setFormat(vc, name, "SB", "%d", altF);
        setFormat(vc, name, "SB", "%d", altR);
        for (size_t i = 0; i < 2 * na; ++i) setFormat(vc, name, "SAC", "%d", c[i]);
        for (size_t i = 0; i < 2 * na; ++i) summed_[i] += c[i];
        // Samples with fewer than three counted reads are kept out of filtered_, which feeds only
        // AS_SB_TABLE. FS, SOR and their allele-specific forms use summed_, which includes every
        // sample, so the table need not match them.
        if (c[0] + c[1] + altF + altR > 2)
            for (size_t i = 0; i < 2 * na; ++i) filtered_[i] += c[i];
    }
    int table[4] = {summed_[0], summed_[1], 0, 0};
    for (size_t k = 1; k < na; ++k) {
        table[2] += summed_[2 * k];
        table[3] += summed_[2 * k + 1];
    }
    // The Fisher test needs a few reads to say anything.
    auto fs = [](int t[4]) { return t[0] + t[1] + t[2] + t[3] >= 3 ? fisherStrandPhred(t) : NAN; };
    // The odds ratio must be taken first: once the total exceeds 400, twice the Fisher test's
    // target of 200, the test scales table in place, and a later odds ratio would see the reduced
    // counts.
    const double sor = strandOddsRatio(table);
    const double phred = fs(table);
    if (!std::isnan(phred)) setInfo(vc, "FS", "%.3f", phred);
    setInfo(vc, "SOR", "%.3f", sor);
    if (infoKeys.count("AS_FS")) {
        perAlt_.clear();
        for (size_t k = 1; k < na; ++k) {
            // Each ALT gets its own copy because the test may scale what it is given. Scaling
            // summed_ itself would change the REF counts for the next ALT and for AS_SOR.
            int t[4] = {summed_[0], summed_[1], summed_[2 * k], summed_[2 * k + 1]};
            perAlt_.push_back(fs(t));
        }
        setPerAlt(vc, "AS_FS", "%.3f", perAlt_);
    }
    if (infoKeys.count("AS_SOR")) {
        perAlt_.clear();
        for (size_t k = 1; k < na; ++k) {
            const int t[4] = {summed_[0], summed_[1], summed_[2 * k], summed_[2 * k + 1]};
            perAlt_.push_back(strandOddsRatio(t));
        }
        setPerAlt(vc, "AS_SOR", "%.3f", perAlt_);
    }
    if (infoKeys.count("AS_SB_TABLE")) {
        std::string text;
        char buf[32];
        for (size_t k = 0; k < na; ++k) {
            snprintf(buf, sizeof buf, "%s%d,%d", k ? "|" : "", filtered_[2 * k], filtered_[2 * k + 1]);
            text += buf;
        }
        setInfo(vc, "AS_SB_TABLE", "%s", text.c_str());
    }
}

// ---- TandemRepeatAnnotator -------------------------------------------------

bool tandemRepeatCounts(const char* ref, int refLen, const char* alt, int altLen, const char* flank,
                        int flankLen, std::string& unit, int& refRpa, int& altRpa) {
    // Both alleles start with a shared base that is skipped, and flank begins right after that
    // base, so it contains REF's own further bases. REF "A", ALT "ACA" and flank "CACATG" give
    // unit CA with counts 2 and 3. REF "ACA" and ALT "A" on the same flank give 2 and 1.
    auto up = [](char c) { return (char)toupper((unsigned char)c); };
    if (altLen <= 0 || altLen == refLen || refLen <= 0) return false;
    const char* s = altLen > refLen ? alt : ref;
    const int n = std::max(altLen, refLen) - 1;
    int u = n;
    // Shorter periods are tried first and must divide the length: CACA gives CA, while CAC has no
    // shorter period that fits and is itself the unit.
    for (int cand = 1; cand <= n / 2; ++cand) {
        if (n % cand) continue;
        bool periodic = true;
        for (int i = 0; i < n - cand && periodic; ++i) periodic = up(s[1 + i]) == up(s[1 + cand + i]);
        if (periodic) {
            u = cand;
            break;
        }
    }
    unit.assign(s + 1, (size_t)u);
    for (char& c : unit) c = up(c);
    const int r = refLen - 1;
    // When ALT is the longer allele the unit comes from ALT, so REF's own bases still have to
    // follow it.
    for (int i = 0; i < r; ++i)
        if (up(ref[1 + i]) != unit[(size_t)(i % u)]) return false;
    const int base = r / u;
    const int a = altLen - 1;
    int m = 0;
    while (m < a && up(alt[1 + m]) == unit[(size_t)(m % u)]) ++m;
    // The phase is the position within the unit at which the allele's own bases ended, so a run
    // that stops partway through a unit continues correctly into the flank.
    auto walk = [&](int phase) {
        int i = 0;
        while (i < flankLen && up(flank[i]) == unit[(size_t)((phase + i) % u)]) ++i;
        return i;
    };
    const int t = flankLen >= 1 ? walk(r % u) : flankLen;
    // The flank already holds REF's r bases, so putting them in front as well counts them twice;
    // subtracting base takes one of these copies away. ALT's count is corrected by the same amount
    // for the same reason.
    refRpa = (r + t) / u - base;
    if (m == a) {
        const int t2 = flankLen >= 1 ? walk(a % u) : flankLen;
        // When ALT's bases follow the unit to their end, the run goes on into the flank. If they
        // break off earlier, the flank is out of reach and only the m matching bases count.
        altRpa = (a + t2) / u - base;
    } else {
        altRpa = m / u - base;
    }
    return refRpa != 0 && altRpa != 0;
}

void TandemRepeatAnnotator::annotate(VariantContext& vc, const AnnotationContext& ctx) {
    if (!ctx.refBases || ctx.ref.length <= 0 || ctx.pos < 0) return;
    const Locus from = (Locus)ctx.pos + 1;
    // A start equal to refEnd is allowed and leaves an empty flank; beyond that, or before
    // refStart, the pointer below would leave the loaded bases.
    if (from < ctx.refStart || from > ctx.refEnd) return;
    const char* flank = ctx.refBases + (from - ctx.refStart);
    const int flankLen = (int)(ctx.refEnd - from);
    ctx.writtenColumns(columns_);
    altRpa_.assign(columns_.size(), 0);
    int refRpa = 0;
    bool any = false;
    for (size_t k = 1; k < columns_.size(); ++k) {
        const Allele& a = ctx.alts[(size_t)columns_[k] - 1];
        if (a.length == ctx.ref.length) continue;
        int rr = 0, ar = 0;
        // One length-changing ALT that is no repeat ends the annotation for the whole site,
        // because nothing has been written to the record yet.
        if (!tandemRepeatCounts(ctx.ref.bases, ctx.ref.length, a.bases, a.length, flank, flankLen, other_, rr,
                                ar))
            return;
        // Every length-changing allele must repeat the same unit.
        if (any && other_ != unit_) return;
        unit_ = other_;
        // REF's count depends only on REF, the flank and the unit. As the unit is the same for
        // each ALT that gets here, overwriting it leaves the same number.
        refRpa = rr;
        altRpa_[k] = ar;
        any = true;
    }
    if (!any) return;
    setInfo(vc, "RU", "%s", unit_.c_str());
    if (infoKeys.count("STR")) vc.setInfoFlag("STR", true);
    // REF comes first, as Number "R" demands. In the loop below, an ALT as long as REF has not
    // changed the number of repeats and takes REF's count.
    setInfo(vc, "RPA", "%d", refRpa);
    for (size_t k = 1; k < columns_.size(); ++k)
        setInfo(vc, "RPA", "%d",
                ctx.alts[(size_t)columns_[k] - 1].length == ctx.ref.length ? refRpa : altRpa_[k]);
}

// ---- GCContentAnnotator ----------------------------------------------------

namespace {

// Reference bases on each side of the REF allele that the GC content looks at.
constexpr Locus kGCFlank = 50;

} // namespace

void GCContentAnnotator::annotate(VariantContext& vc, const AnnotationContext& ctx) {
    if (!ctx.refBases || ctx.pos < 0) return;
    const Locus p = (Locus)ctx.pos;
    // Comparing before subtracting keeps a site in the first 50 bases from going below zero. Both
    // bounds are then cut to the loaded reference.
    const Locus from = std::max(p >= kGCFlank ? p - kGCFlank : 0, ctx.refStart);
    // The end is exclusive: site 1000 with a REF of one base looks at 950 up to 1050, which is 101
    // bases.
    const Locus to = std::min(p + (Locus)std::max(0, ctx.ref.length) + kGCFlank, ctx.refEnd);
    int gc = 0, all = 0;
    for (Locus i = from; i < to; ++i) {
        switch (ctx.refBases[i - ctx.refStart]) {
            case 'G':
            case 'C':
            case 'g':
            case 'c':
                ++gc;
                ++all;
                break;
            case 'A':
            case 'T':
            case 'a':
            case 't': ++all; break;
            // N and other codes enter neither count, so the percentage is over the known bases
            // only; a window without any gives no GC.
            default: break;
        }
    }
    if (all > 0) setInfo(vc, "GC", "%.2f", 100.0 * gc / all);
}

// ---- MedianMetricsAnnotator ------------------------------------------------

namespace {

// The medians of an allele without reads.
constexpr int kNoReadsMapQual = 60;
constexpr int kNoReadsEndDist = 50;
// A site offset for a read without a base aligned at the site.
constexpr int kNoSiteOffset = -9999;

} // namespace

void MedianMetricsAnnotator::annotate(VariantContext& vc, const AnnotationContext& ctx) {
    if (!ctx.reads || !ctx.sampleNames) return;
    ctx.writtenColumns(columns_);
    const size_t na = columns_.size();
    const size_t ns = ctx.sampleNames->size();
    const size_t lists = ns * na;
    for (auto* v : {&frag_, &mapQual_, &baseQual_, &endDist_}) {
        // The outer vectors only grow, and lists left over from a larger site lie beyond `lists`
        // and are not read. Clearing the inner lists empties them for this site without shrinking
        // the outer ones.
        if (v->size() < lists) v->resize(lists);
        for (size_t i = 0; i < lists; ++i) (*v)[i].clear();
    }
    ReadEvidence ev;
    for (size_t r = 0; r < ctx.reads->size(); ++r) {
        if (!ctx.readEvidence(r, columns_, ev) || ev.sample < 0 || ev.sample >= (int)ns || ev.allele < 0)
            continue;
        const Read& read = *(*ctx.reads)[r];
        if (!countedMapq(read)) continue;
        const size_t li = (size_t)ev.sample * na + (size_t)ev.allele;
        bool inDeletion = false;
        int after = 0;
        int offset = readBaseOffset(read, (Locus)ctx.pos, &inDeletion, &after);
        // A site inside a deletion has no base of its own. A positive after makes the offset
        // negative, which keeps the read out of the base qualities, while its absolute value still
        // serves for the end distance.
        if (offset < 0) offset = inDeletion ? -after : kNoSiteOffset;
        // The sign of isize depends on which end of the fragment the read is, so only its size is
        // a fragment length.
        frag_[li].push_back(std::abs(read.isize));
        mapQual_[li].push_back(read.mapq);
        if (offset >= 0 && offset < read.len && read.quals) baseQual_[li].push_back(read.quals[offset]);
        // End distances are kept for ALT reads only, since MPOS has no value for REF.
        if (ev.allele > 0 && offset != kNoSiteOffset) {
            const int o = std::abs(offset);
            int h1 = 0, h2 = 0;
            read.getHardClips(h1, h2);
            // Hard-clipped bases count as part of the original read. With 100 stored bases and
            // offset 30 the distance is min(30, 69) = 30; ten bases hard-clipped in front make it
            // min(40, 69) = 40.
            endDist_[li].push_back(std::min(h1 + o, read.len + h2 - o - 1));
        }
    }
    for (size_t s = 0; s < ns; ++s) {
        const std::string& name = (*ctx.sampleNames)[s];
        // These point at the sample's first list, so index k below is the written allele.
        // integerMedian reorders the lists, which is acceptable because each one is read only
        // once.
        std::vector<int>* base = &baseQual_[s * na];
        std::vector<int>* pos = &endDist_[s * na];
        std::vector<int>* mq = &mapQual_[s * na];
        std::vector<int>* fl = &frag_[s * na];
        for (size_t k = 1; k < na; ++k) setFormat(vc, name, "MBQ", "%d", integerMedian(base[k], 0));
        for (size_t k = 1; k < na; ++k)
            setFormat(vc, name, "MPOS", "%d", integerMedian(pos[k], kNoReadsEndDist));
        for (size_t k = 0; k < na; ++k) setFormat(vc, name, "MFRL", "%d", integerMedian(fl[k], 0));
        for (size_t k = 1; k < na; ++k)
            setFormat(vc, name, "MMQ", "%d", integerMedian(mq[k], kNoReadsMapQual));
    }
}

// ---- PhaserAnnotator -------------------------------------------------------

void PhaserAnnotator::annotate(VariantContext&, const AnnotationContext&) {}

// ---- EntropyAnnotator ------------------------------------------------------

void EntropyAnnotator::annotate(VariantContext& vc, const AnnotationContext& ctx) {
    if (!ctx.reads) return;
    ctx.writtenColumns(columns_);
    support_.assign(columns_.size(), 0);
    int total = 0, unsupported = 0;
    ReadEvidence ev;
    for (size_t r = 0; r < ctx.reads->size(); ++r) {
        // Only usable reads assigned to a sample count, the same condition that DP uses.
        if (!ctx.readEvidence(r, columns_, ev) || !ev.usable || ev.sample < 0) continue;
        ++total;
        if (ev.allele >= 0)
            ++support_[(size_t)ev.allele];
        else
            ++unsupported;
    }
    // Without a counted read the proportions would divide by zero, so the key is left out.
    if (total == 0) return;
    const double t = total;
    // The logarithm is natural, so an even split between two alleles gives 0.693. Two REF reads
    // and two unsupported ones give 0.347 + 2 * 0.347 = 1.040, more than if the unsupported reads
    // formed one class.
    double h = 0;
    for (int c : support_)
        if (c > 0) h -= (c / t) * std::log(c / t);
    // Every read that supports no allele is a class of its own.
    if (unsupported > 0) h -= unsupported * (1 / t) * std::log(1 / t);
    setInfo(vc, "Entropy", "%.3f", noNegativeZero(h));
}

} // namespace quiravel
