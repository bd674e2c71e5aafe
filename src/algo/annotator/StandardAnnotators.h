// The generic annotator classes that every variant caller may enable, with
// their descriptor tables, registered in this order (the unit registers
// them one after another, so their keys keep this order in the registries).
//
// Until their values are computed, annotate() writes nothing; each class
// already accumulates raw data with MedianRawData, so joint calling can
// combine any of their keys.
#pragma once

#include "algo/annotator/Annotator.h"

namespace quiravel {

class StandardAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext&, const AnnotationContext&) override {}
    static std::unique_ptr<RawData> createRawData(const std::string& key);
};

#define QUIRAVEL_STANDARD_ANNOTATOR(X)                                                                       \
    class X : public StandardAnnotator {                                                                     \
    public:                                                                                                  \
        using StandardAnnotator::StandardAnnotator;                                                          \
    };                                                                                                       \
    extern const AnnotationDesc k##X##Desc[]

QUIRAVEL_STANDARD_ANNOTATOR(AlleleCountAnnotator);
QUIRAVEL_STANDARD_ANNOTATOR(CoverageAnnotator);
QUIRAVEL_STANDARD_ANNOTATOR(GQStatAnnotator);
QUIRAVEL_STANDARD_ANNOTATOR(InbreedingAnnotator);
QUIRAVEL_STANDARD_ANNOTATOR(MQZeroAnnotator);
QUIRAVEL_STANDARD_ANNOTATOR(RankSumAnnotator);
QUIRAVEL_STANDARD_ANNOTATOR(StrandBiasAnnotator);
QUIRAVEL_STANDARD_ANNOTATOR(TandemRepeatAnnotator);
QUIRAVEL_STANDARD_ANNOTATOR(GCContentAnnotator);
QUIRAVEL_STANDARD_ANNOTATOR(MedianMetricsAnnotator);
QUIRAVEL_STANDARD_ANNOTATOR(PhaserAnnotator);
QUIRAVEL_STANDARD_ANNOTATOR(EntropyAnnotator);

#undef QUIRAVEL_STANDARD_ANNOTATOR

} // namespace quiravel
