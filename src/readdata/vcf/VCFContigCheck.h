// Checks that the contigs an input VCF declares ("##contig" lines) exist in
// the reference with the same lengths. When the header names contigs of
// several assemblies, the group that best matches the contigs holding records
// (those of the file's index) is compared. Diagnostics go to standard error;
// the caller turns a false result into its own error.
#pragma once

#include "readdata/io/Locus.h"

#include <map>
#include <string>
#include <vector>

namespace quiravel {

class FAHandle;

// True without a reference. Otherwise opens `path` (default index settings)
// and compares its header's contigs with the reference's; opening failures
// are VCFCache's exceptions.
bool checkVcfContigs(FAHandle* reference, const char* path, bool reportMissing);

// The group of a header's contigs (by assembly) to compare: the one sharing
// most names with the index's contigs, the earlier on a tie (the first when
// none shares any); null when there is no group.
const std::vector<Contig>* selectContigGroup(const std::vector<Contig>& indexContigs,
                                             const std::map<std::string, std::vector<Contig>>& groups);

} // namespace quiravel
