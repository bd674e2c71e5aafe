// KnownSites: the known-site VCFs an algorithm reads by region beside its
// reads (QualCal's sites left out of the counts, Realigner's known indels),
// opened once on the main thread; each engine clones them for its shards.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "readdata/vcf/VCFCache.h"

namespace quiravel {

// Opens every path as a VCF read by region. A file that cannot be is refused
// before the run starts (InvalidArgument "<owner>: known sites <path> cannot
// be read by region: <reason>"), so that a bad command line ends with
// status 1.
std::vector<std::unique_ptr<VCFCache>> openKnownSites(const std::string& owner,
                                                      const std::vector<std::string>& paths);

} // namespace quiravel
