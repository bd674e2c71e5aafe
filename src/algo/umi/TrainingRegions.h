// The training regions of the UMI error models: the intervals of a region
// list as contig indices of the merged input header.
#pragma once

#include <memory>
#include <vector>

#include "algo/umi/UMIParam.h"
#include "readdata/io/Locus.h"

namespace quiravel {

class IntervalList;

namespace UMI_MODEL {

// One region per interval, contigs in name order; text names the list in
// the errors. Throws InvalidArgument for a list without intervals or a
// contig the inputs lack.
std::shared_ptr<std::vector<TidInterval>> loadTrainingRegions(const char* text, const IntervalList& intervals,
                                                              const std::vector<Contig>& contigs);

} // namespace UMI_MODEL
} // namespace quiravel
