// Builds the position index of a coordinate-sorted VCF file, checking on the
// way that it is sorted (contigs do not repeat, starts within a contig do
// not decrease).
//
// Two modes: with an output, the input is copied to it (BGZF when the
// output's name ends in ".gz") and the copy is indexed as it is written; the
// copy and its index appear under their names only when both are complete.
// Without an output, the input itself (plain, or BGZF when its name ends in
// ".gz") is indexed in place, and the new index replaces any index file
// beside it.
//
// Errors throw: InvalidArgument for the usage errors, RuntimeError for
// everything else, the context's name first.
#pragma once

#include <string>

namespace quiravel {

class thread_coop;

struct VcfIndexContext {
    std::string name;            // the owner's name, first in every message
    thread_coop* coop = nullptr; // compresses a BGZF copy in parallel when given
};

// `output` null: index `input` in place. `input` "-" reads standard input
// (only with an output); `output` may not be "-".
void indexVcfFile(const VcfIndexContext& ctx, const char* input, const char* output);

} // namespace quiravel
