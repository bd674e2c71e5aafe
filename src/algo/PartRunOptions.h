// PartRunOptions: a merge's word on parts written by runs that differ in
// what makes their records.
//
// A merge takes each part's records as they are and keeps the first part's
// header, command line included, so parts called with another confidence,
// another read filter or against another build of the reference would be
// joined into one file that describes none of them. The merge still runs
// (the user may mean it); it warns, naming the parts and the options.
//
// What counts: the options after `--algo NAME` in the part's command-line
// header line (its positional words, the output and inputs, aside), the
// driver options that change the reads or records (see kRecordDriverOptions
// in the source), and the reference's `##contig` lines. Paths are compared
// by their last component, so a relative and an absolute spelling of one
// file are one value; the driver's path, the thread count, the temporary
// folder, the input and reference paths, `--shard`, `--interval` and the
// output never count.
#pragma once

#include <string>
#include <vector>

namespace quiravel {

class Algo;

class PartRunOptions {
public:
    // One line on standard error for each part whose run differs from the
    // first part's: "Warning: <who>: the parts A and B were written by runs
    // with other options (A: ...; B: ...): ...", and one for a part whose
    // `##contig` lines differ. `algo` is the merging algorithm, whose option
    // tables tell which of its options take a value. Parts that cannot be
    // read, or carry no command line of `algo`, are left to the merge.
    static void warnOfDifferences(const Algo& algo, const std::vector<std::string>& parts);
};

} // namespace quiravel
