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
// driver options that change the reads or records (see kDriverOptions in
// the source), the reference's file name and its `##contig` lines. The
// line is read as the driver read it (RecordedCommandLine): an abbreviation
// is its option, a number is its value however it is written, and an
// option given at the default its help names is as if not given; a line
// the option tables cannot read (of another release) is compared word by
// word. Paths are compared by their last component, so a relative and an
// absolute spelling of one file, or a copy under the same name, are one
// value, and a driver option's value is whole though it holds a blank; the
// driver's path, the thread count, the temporary folder, the input paths
// (`-i`, an algorithm's positional inputs and the rows that name its
// inputs, as GVCFtyper's `-v`), `--shard`, `--interval` and the output
// never count.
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
