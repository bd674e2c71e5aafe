// VcfPartReader: what a merge of VCF parts takes from a part itself rather
// than from its index alone: where each contig's records begin and end, and
// the records at the contig's first and last positions.
//
// An index written with a part covers exactly the contig's records. One made
// afterwards by tabix takes every "#" line for a comment and covers those
// too, so the boundary lines of a shard part ("#FGQB", before a contig's
// records and after the part's last record) fall inside its ranges. The
// reader finds the records themselves: it reads the lines at the start of a
// contig's range and the lines of the last stretch of it that the index
// places (never the whole part), and the records run from the first record
// line to the end of the last one.
//
// An index that does not describe the part (another file's, or one made
// before the part was written again) shows in those lines: no record of the
// contig where the index places one, a line that runs past the end the index
// gives, an offset that cannot be read. The reader then throws RuntimeError
// naming the part and its index and saying to write or index the part
// again (a part cut short is refused before its index is read), unless the
// lines could not be read for a damaged block, which is named instead. A
// record of the contig whose POS is not a position (read whole, as data
// files are: "+5" is none) is damage, named with the part.
//
// One thread: the caller's, which owns the handle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/io/GenomeIndex.h"
#include "readdata/io/IOHandle.h"

namespace quiravel {

class VcfPartReader {
public:
    // What tells two records apart: CHROM, POS (1-based), REF and ALT.
    struct Record {
        std::string contig;
        uint32_t pos = 0;
        std::string ref, alt;
        bool operator==(const Record& o) const {
            return pos == o.pos && contig == o.contig && ref == o.ref && alt == o.alt;
        }
    };
    // A contig's records in the part: the bytes [begin, end), every record
    // at the first position and every record at the last.
    struct Span {
        int64_t begin = 0;
        int64_t end = 0;
        std::vector<Record> first;
        std::vector<Record> last;
    };

    // `in` reads the part `path`, whose loaded index is `index`; both stay
    // the caller's. `who` begins every message.
    VcfPartReader(const std::string& who, const std::string& path, IOHandle& in, const GenomeIndex& index);

    // The records of `ci`, one of the part's contig indexes with records.
    Span span(const GenomeIndex::ContigIndex& ci);
    // span, and `ci`'s range moved onto the records where it runs past them.
    Span fit(GenomeIndex::ContigIndex& ci);

    // The index file beside the part.
    const std::string& indexName() const { return indexName_; }
    // The refusal of a part whose index does not describe it: "<who>: Failed
    // to read file <path> by its index <index>: <what>; ...write or index
    // the file again".
    // Refused instead, when `in_` met a damaged block, as refuseDamaged.
    [[noreturn]] void mismatch(const std::string& what) const;
    // Refuses a part whose BGZF reader `in` has met a damaged block (one
    // whose data does not inflate, or does not match the CRC32 and length
    // of its trailer): "<who>: the part <path> holds damaged data: its BGZF
    // block at offset <N> ...; write the part again" (RuntimeError). Returns
    // when it has met none.
    static void refuseDamaged(const std::string& who, const std::string& path, const IOHandle& in);

private:
    // Reads one whole line (without its newline) from the current position;
    // false at the end of the data.
    bool readLine(std::string& line);
    // Seeks, or fails naming the offset's use.
    void seekTo(int64_t offset, const std::string& what);
    // The current position.
    int64_t position();
    // The record on `line`, which must be one of `contig`'s.
    Record record(const std::string& line, const std::string& contig, const char* where) const;
    // The POS of `line`, which must be a record of `contig`, read without
    // copying the line.
    uint32_t startOf(const std::string& line, const std::string& contig) const;
    // Where the last stretch of the contig that the index places begins.
    int64_t lastStretch(const GenomeIndex::ContigIndex& ci, uint32_t firstPos) const;
    // True when `after`, where a line that began before `end` ended, is the
    // byte `end` names: BGZF names the end of a block and the start of the
    // next one by two offsets. Moves the reading position.
    bool sameByte(int64_t end, int64_t after);

    std::string who_;
    std::string path_;
    std::string indexName_;
    IOHandle& in_;
    std::string line_;
    std::vector<std::string> lastLines_; // the lines at the last position seen
};

} // namespace quiravel
