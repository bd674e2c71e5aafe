// MergeParts: the checks every merge of partial files makes on its parts
// while the run is set up, before anything is written: each part can be
// read, no file is named twice, and VCF parts go to the output in genome
// order without overlapping.
//
// A merge appends whole parts, so a part given twice doubles its records (or
// counts), and parts out of genome order make a file that its index
// misdescribes or, for gVCF parts, lose the records of the later part. The
// order is that of the parts' records: the header's contigs, then each
// part's first record; the command line's order does not count.
//
// Every function throws InvalidArgument with the part's name (status 1). A
// part whose index or records are damaged is left to the merge, which
// names the damage when it reads the part.
#pragma once

#include <string>
#include <vector>

#include "readdata/io/ScratchDir.h"

namespace quiravel {

class MergeParts {
public:
    // Refuses a part that is missing or cannot be read: "<who>: Failed to
    // open file <part>, <reason>".
    static void refuseUnreadable(const std::string& who, const std::vector<std::string>& parts);

    // Refuses a file that `paths` names twice, however it is spelt (a hard
    // or symbolic link, a path through ".."): "<who>: <option> names the
    // file <first spelling> twice, as <noun> <i> (<spelling>) and <noun> <j>
    // (<spelling>); <consequence>". `places` gives each path's place in the
    // user's words when set ("part 2" otherwise, from `noun`). Paths with
    // different `tags` (same length as paths, when given) are distinct
    // inputs even when they name one file.
    static void refuseRepeats(const std::string& who, const std::string& option, const std::string& noun,
                              const std::vector<std::string>& paths, const std::string& consequence,
                              const std::vector<std::string>& tags = {});

    // The checks of a merge of VCF or gVCF parts into `output`: each part a
    // local file ("://" names a URL), readable, with an index beside it,
    // named once, of the output's format (BGZF for a name ending in ".gz",
    // plain text for any other and for "-"); then the parts in genome order
    // (see above), with one line on standard error when that is not the
    // order given. Refuses parts whose records overlap, or that no order of
    // whole parts sorts, naming both parts and the two positions, and two
    // parts that both hold one record (CHROM, POS, REF, ALT) at the
    // position where one ends and the next begins, naming the record. The
    // records are read from the parts, wherever their indexes place the
    // lines around them. Returns the parts in the order to merge them; in
    // the order given when one of them cannot be read.
    static std::vector<std::string> orderVcfParts(const std::string& who, const std::string& output,
                                                  const std::vector<std::string>& parts);

    // The gVCF parts (a header with "##GVCFBlock" lines) of a --shard run (as
    // the part's "##QuiravelCommandLine.<who>" line records it, read as the
    // driver read it) carry the blocks that span their ends only in their
    // "#FGQB" lines, outside the indexed records: a part that holds records
    // and no such line had them removed, and the merge would lose those
    // blocks. Refuses it: "<who>: the part P
    // ... its block lines were removed ...". A part of a --shard run with
    // neither records nor block lines merges, with one line on standard error
    // naming it, when its run covered a position: its recorded --shard
    // selections meet its recorded --interval list (padded by its
    // --interval_padding), or name a position when it had no list. A part
    // of a run over no position (NO_COOR, an empty list, a shard holding no
    // target of its list) merges without a word; when the recorded list can
    // no longer be read, the line says only that the part holds no records
    // and no block lines. Parts that record no --shard run (an --interval
    // piece, a whole run) and parts that cannot be read are left to the
    // merge.
    static void refuseStrippedGvcfParts(const std::string& who, const std::vector<std::string>& parts);

    // A VCF or gVCF part of a --shard run whose body opens with a "#FGQB"
    // line ends with the "#FGQB" line of the block still open on its last
    // contig; in a run without --interval that block ends where the
    // recorded shard ends on that contig (the end of its last stretch
    // there, or the contig's length from the part's "##contig" line). A
    // part that ends otherwise, with a record or with a later contig's
    // opening block, was cut at a line end and then closed again: "<who>:
    // the part P was cut: its closing #FGQB line is missing, so records are
    // missing; write the part again". Only the part's header and its last
    // line are read. A run with --interval, whose list ends its last block
    // where the list ends, or a recorded line the driver's table cannot
    // read, takes any last "#FGQB" line as the closing one; parts whose body
    // opens otherwise are left to the merge.
    static void refuseCutShardParts(const std::string& who, const std::vector<std::string>& parts);

    // Refuses a part that was cut short (an interrupted copy, a run that
    // stopped): a BGZF part without its end-of-file block, a part whose
    // last line has no line feed (FileEnd). A merge would append what is
    // left as if it were whole: "<who>: <shown> is cut short: it ends
    // without <what>, so <lost> are missing; write the part again". `shown`
    // gives the names to use (the paths themselves when empty); pipes are
    // left alone (see SpooledParts).
    static void refuseCutShort(const std::string& who, const std::vector<std::string>& parts,
                               const std::string& lost, const std::vector<std::string>& shown = {});

    // Refuses a part given as a pipe or a device (a process substitution,
    // a FIFO): an indexed part is read twice, through its index and for its
    // records, and the first read would leave nothing for the second (or
    // wait for a writer forever).
    static void refuseStreams(const std::string& who, const std::vector<std::string>& parts);

    // The set-up every merge of VCF parts (--merge, and Palvorn's evidence
    // merges) makes before any part is read: refuses a pipe or a device
    // (refuseStreams), a part that cannot be read (refuseUnreadable), and a
    // part cut short (refuseCutShort, naming the records as lost).
    static void refuseUnfitVcfParts(const std::string& who, const std::vector<std::string>& parts);

    // Refuses a text part that holds no bytes (a file of 0 bytes, /dev/null,
    // a pipe that gave nothing): every part the driver writes holds at least
    // its header lines, so an empty one is no part of a run, and merged it
    // would add nothing or take the header's place: "<who>: the part
    // <shown> is empty: ...". `shown` gives the names to use (the paths
    // themselves when empty).
    static void refuseEmpty(const std::string& who, const std::vector<std::string>& parts,
                            const std::vector<std::string>& shown = {});

    // Text parts read once: a part given as a pipe or a device is copied,
    // in one read, into a private scratch folder (beside the output, or in
    // the job directory), so that the check for copies and the merge read
    // the same lines. The copies go with this object, or with the run when
    // it fails.
    class SpooledParts {
    public:
        // Then refuses a part cut short (refuseCutShort, naming what is
        // `lost`, and the part by the user's name). Throws RuntimeError
        // "<who>: Failed to read file <part>, <reason>" or the scratch
        // folder's failure.
        SpooledParts(const std::string& who, const std::string& jobDir, const std::string& output,
                     const std::vector<std::string>& parts, const std::string& lost);
        // One name to read for each part: its copy, or the part itself.
        const std::vector<std::string>& paths() const { return paths_; }

    private:
        ScratchDir dir_;
        std::vector<std::string> paths_;
    };
};

} // namespace quiravel
