/*
 * Supplies two annotator builders, one over a table of INFO keys and one over a table of FORMAT
 * keys, whose annotators write no values. The builders have internal linkage, so code elsewhere
 * reaches them through the two accessor functions.
 */
#include "OtherUnitAnnotators.h"

#include "algo/annotator/AnnotatorBuilder.h"

namespace quiravel {

namespace {

class OtherUnitAnnotator : public Annotator {
public:
    OtherUnitAnnotator(const AnnotationDesc* t, int a) : Annotator(t, a) {}
    // Leaves the record and context untouched, so enabling these keys adds nothing to a record.
    void annotate(VariantContext&, const AnnotationContext&) override {}
};

// Keys that sort before, between and after those of the other unit,
// registered out of byte order.
const AnnotationDesc kOtherInfoDesc[] = {
    {1, "zz_last", "1", "Integer", "\"Sorts after every upper-case key\""},
    {1, "Beta", "1", "Integer", "\"Upper case sorts before lower case\""},
    {1, "Alpha", "1", "Integer", "\"First key in byte order\""},
    {1, nullptr, nullptr, nullptr, nullptr},
};
// The entry with a null id ends the table.
const AnnotationDesc kOtherFormatDesc[] = {
    {2, "UNIT2_FMT", "R", "Integer", "\"A format key of the second unit\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

TemplateAnnotatorBuilder<OtherUnitAnnotator> infoBuilder(kOtherInfoDesc);
TemplateAnnotatorBuilder<OtherUnitAnnotator> formatBuilder(kOtherFormatDesc);

} // namespace

// The pointer refers to an object with static storage duration, so the caller must not delete it.
AnnotatorBuilder* otherUnitInfoBuilder() {
    return &infoBuilder;
}
AnnotatorBuilder* otherUnitFormatBuilder() {
    return &formatBuilder;
}

} // namespace quiravel
