// Builders registered by a second unit of the annotator registry test, so
// that the test sees registrations from more than one unit.
#pragma once

namespace quiravel {

class AnnotatorBuilder;

AnnotatorBuilder* otherUnitInfoBuilder();
AnnotatorBuilder* otherUnitFormatBuilder();

} // namespace quiravel
