#include "algo/annotator/StandardAnnotators.h"

#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/MedianRawData.h"

namespace quiravel {

std::unique_ptr<Annotator::RawData> StandardAnnotator::createRawData(const std::string& key) {
    return MedianRawData::create(key);
}

namespace {
constexpr int32_t I = kInfoAnnotation;
constexpr int32_t F = kFormatAnnotation;
} // namespace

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

} // namespace quiravel
