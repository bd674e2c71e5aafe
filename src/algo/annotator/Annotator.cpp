#include "algo/annotator/Annotator.h"

namespace quiravel {

Annotator::RawData::~RawData() = default;
Annotator::~Annotator() = default;

} // namespace quiravel
