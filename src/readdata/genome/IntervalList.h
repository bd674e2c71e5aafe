// The intervals that restrict or describe a run: the driver's --interval list
// and the target, bait and region lists of single algorithms.
//
// A list is filled from files (BED, Picard interval lists, VCF files, files of
// interval strings; the format is detected from the content) or from
// comma-separated interval strings, then padded, merged, split or exported.
// Readers never throw: a failure prints one line to standard error and
// returns false, and targets added before the failure stay in the list.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/genome/Interval.h"
#include "readdata/io/Locus.h"

namespace quiravel {

class IOHandle;

// Input formats, as bits so that the formats of several inputs can be ORed.
namespace IntervalFormat {
enum : int32_t {
    Unknown = -1, // detection failed
    Empty = 0,
    Strings = 1,
    Picard = 2,
    Bed = 4,
    Vcf = 8,
};
}

class IntervalList {
public:
    struct Target {
        const char* contig; // the list's own copy of the contig name
        Locus start;        // 0-based
        Locus end;          // exclusive; kLocusMax runs to the end of the contig
        uint8_t strand;     // 0 forward, 1 reverse (only Picard lists say reverse)
        std::string name;   // BED column 4, Picard column 5; empty when none

        // Joins another target's name into this one's: "a|b".
        void mergeName(const Target& other);
    };
    typedef std::map<std::string, std::vector<Target>> TargetMap;

    IntervalList() = default;
    // Contig names live in the list's own map, which moves with it but must
    // not be copied.
    IntervalList(const IntervalList&) = delete;
    IntervalList& operator=(const IntervalList&) = delete;
    IntervalList(IntervalList&&) = default;
    IntervalList& operator=(IntervalList&&) = default;

    // A dictionary of known contig names (normally the reference's) consulted
    // when interval strings are parsed: a text that is a whole contig name is
    // that contig even when it holds a ':'. The list's own contigs are always
    // consulted. The map must outlive the loads that use it; null clears it.
    void setContigDictionary(const ContigNameMap* dict) { dict_ = dict; }

    // Detects the format of the file and adds its intervals. Files whose
    // name ends in ".gz" are decompressed (gzip or BGZF).
    bool load(const char* path);
    // Adds comma-separated interval strings (strand 0, no name).
    bool addIntervals(const char* text);

    // Widens (n > 0) or narrows (n < 0) every non-empty target by n bases on
    // each side, saturating at 0 and kLocusMax; no clipping to contigs.
    void pad(int32_t n);
    // Sorts each contig's targets and joins overlapping or touching ones
    // (names joined with '|'); empty targets are dropped.
    void merge();
    // Cuts every target of at least 2 * maxLen bases into pieces of about
    // equal length, each at least maxLen long; every base of the target is
    // covered by exactly one piece. Pieces of a named target are named
    // name_0, name_1, ... Open-ended targets are left whole.
    void split(uint64_t maxLen);
    // Moves the shared boundary of each overlapping neighbouring pair (in
    // stored order) to the midpoint of the overlap.
    void splitOverlaps();

    // Compares with the run's contigs: -1 when a contig length declared by
    // the list differs from the reference's (a message per contig), else 1
    // when every contig of the list is in the reference, else 0.
    int checkContigs(const std::vector<Contig>& reference) const;
    // Appends every target as an Interval (borrowing the list's names) to the
    // map entry of its contig, in contig order.
    void getIntervals(IntervalMap& map) const;
    // Copies the targets (with strands and names) by contig name, sorted;
    // false unless a BED or Picard file was loaded. Existing names in the map
    // keep their vectors.
    bool exportRecords(TargetMap& out) const;

    // Reads lines until one decides the format: an IntervalFormat code, or
    // Unknown after a read failure (message printed). The first data line
    // decides between BED lines and region strings (see isBedLine); one of a
    // BED line's shape (a further field after one that begins as a number)
    // makes the file a BED whatever its first field holds. A file named as
    // BED (`bedName`) is BED unless every data line is a region string: a
    // BED line with a field missing is then refused by the BED reader
    // instead of read as a contig name.
    static int detectFormat(IOHandle* h, bool bedName = false);

    // The structured readers, given a stream at its start. With a `path`,
    // a data line of the other kind than the file's first data line (a BED
    // line against a region string) is refused, naming the path and both
    // lines, unless `oneKind` is false (a file named as BED, where the BED
    // reader refuses a short line by itself). A BED line's first field is a
    // contig name whatever it holds, and the line is read from its first
    // three fields: an empty field after them ends the line, one before them
    // is refused, naming the path when one is given.
    bool loadBED(IOHandle* h, const char* path = nullptr, bool oneKind = true);
    bool loadPicard(IOHandle* h);
    bool loadVCF(IOHandle* h);
    // A file of region strings, one per line: the first field is read, any
    // further words are ignored. An empty field ends the line, unless the
    // words before it are a bare contig or a contig and one number (a BED
    // line with a field left out): such a line is refused.
    bool loadStrings(IOHandle* h, const char* path = nullptr, bool bedName = false);

    // OR of the IntervalFormat codes of the files loaded successfully.
    int32_t formats() const { return formats_; }
    // Contigs met, in order of first appearance; end is the declared length
    // (Picard @SQ, VCF ##contig) or kLocusMax when none was declared.
    const std::vector<Contig>& contigs() const { return contigs_; }
    const ContigNameMap& contigIndex() const { return contigIndex_; }
    // Targets by position in contigs(), in the order added (sorted by merge).
    const std::vector<std::vector<Target>>& targets() const { return targets_; }
    // Number of targets counted at the end of the last successful load.
    uint64_t total() const { return total_; }
    // Number of targets now held.
    uint64_t size() const;

private:
    // Position of the contig in contigs_, entered with the given length when
    // new.
    int addContig(const char* name, Locus length = kLocusMax);
    // A contig a file's header declares with its length: entered when new,
    // given the length when none was declared yet; false when an earlier
    // declaration gave another length.
    bool declareContig(const std::string& name, Locus length);
    void addTarget(int contig, Locus start, Locus end, uint8_t strand, const char* name);
    bool isKnownName(const char* text) const;
    // Whether a field holds a range after its last ':' (`C:60001-70000`,
    // `C:5+10`) and is not itself a contig name known to `names`.
    static bool hasRange(const char* field, const IntervalList* names);
    // Whether a data line, split into words, is a BED line (a file's first
    // data line is one also by its shape alone, see detectFormat): a bare
    // contig, a field that begins as a number, and a further
    // field (in a file named as BED the further field may be missing, which
    // the BED reader refuses). Any other line is a region string whose
    // further words are ignored: a region with a range whatever follows it
    // (a name, a comment, numbers), a contig alone, or a contig followed by
    // a word (`C<TAB>name1`) or by one number (a genome file's contig size).
    static bool isBedLine(const std::vector<char*>& fields, bool bedName, const IntervalList* names);
    // detectFormat, telling a contig name that holds ':' from a range by the
    // names `names` knows (none when null).
    static int detect(IOHandle* h, bool bedName, const IntervalList* names);
    bool parseString(Interval& iv, char* text) const;

    int32_t formats_ = 0;
    std::vector<Contig> contigs_;
    ContigNameMap contigIndex_;
    std::vector<std::vector<Target>> targets_;
    uint64_t total_ = 0;
    const ContigNameMap* dict_ = nullptr;
};

} // namespace quiravel
