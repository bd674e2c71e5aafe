// ReadFileHeader: the one view of all input alignment files that the rest of
// the system works with: a merged contig dictionary with translation tables
// between each input's own contig numbering and the merged one, the merged
// @SQ attributes, one set of read groups with their samples, and the @RG,
// @PG, @CO and other header lines that the output writers carry on.
//
// Built once by mergeInputHeaders over open inputs; read-only afterwards
// except for the one renumbering of the contig check (ContigCheck.h), done
// before any record is read. Any number of threads may then read it at the
// same time without locks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "readdata/io/Locus.h"

namespace quiravel {

class BAMHandle;
struct bam1_t;
class RawReadFilter;
class ReadFileHeader;

// Attribute maps of header lines (KEY -> VALUE), ordered byte by byte.
using HeaderAttributes = std::map<std::string, std::string>;

// One read group of the merged header. The text pointers point at entries of
// the owning header's maps (the SM value at a key of sampleIds, the others at
// values of `attributes`) and stay valid as long as that header lives.
struct ReadGroup {
    std::string id;
    HeaderAttributes attributes; // every KEY:VALUE of the @RG line, ID included, PG removed
    const char* sample = nullptr;
    const char* platform = nullptr;
    const char* center = nullptr;
    const char* library = nullptr;
    const char* platformUnit = nullptr;
    int32_t index = -1;       // position in readGroups
    int32_t sampleIndex = -1; // position of sample in samples; -1 without SM
    const ReadFileHeader* header = nullptr;
};

// The first text of an @SQ line for a contig and the union of the attributes
// of every @SQ line for it (the first value of each key wins).
struct SqRecord {
    std::string text;
    HeaderAttributes attributes;
};

class ReadFileHeader {
public:
    // Maps keyed by text that are looked up per record take string_view keys
    // without building a string.
    template <class V>
    using TextMap = std::map<std::string, V, std::less<>>;

    std::vector<BAMHandle*> inputs; // not owned; position = input index
    std::vector<std::vector<int32_t>>
        contigToInput; // per input: its contig id of each merged contig, -1 if absent
    std::vector<std::vector<const char*>>
        inputContigNames;                      // per input: merged name of each of its contig ids
    TextMap<int32_t> contigIds;                // contig name -> merged index
    std::vector<Contig> contigs;               // merged contigs: name, 0, length
    std::map<std::string, std::string> sqM5;   // SN -> first M5 seen
    std::map<std::string, SqRecord> sqRecords; // SN -> first @SQ text, merged attributes
    TextMap<int32_t> readGroupIds;             // read-group ID -> index in readGroups
    std::vector<ReadGroup> readGroups;         // in order of first appearance
    std::vector<std::string> rgLines;          // @RG line of each read group, as merged
    std::vector<std::string> pgLines;          // @PG lines of all inputs, repeats removed
    std::vector<std::string> coLines;          // @CO lines, repeats removed
    std::vector<std::string> otherLines;       // lines of any other tag, repeats removed
    std::vector<std::pair<std::string, int32_t>> pgLinesByInput; // every @PG line with its input
    TextMap<int32_t> sampleIds;                                  // SM -> sample index
    std::vector<const char*> samples;                            // sample names in order of first appearance

    // Convenience lookups; null / -1 when absent.
    const ReadGroup* findReadGroup(std::string_view id) const;
    int32_t findContig(std::string_view name) const;
    // The file name of input i ("" when i is not an input).
    const char* inputName(int i) const;
};

// The hook through which the header lines of one input are rewritten during
// the merge, with a matching raw transform for that input's records.
class ReadHeaderModifier {
public:
    virtual ~ReadHeaderModifier();
    // tag: the line's tag without "@" ("RG"); attributes: the line's fields,
    // which the modifier may rewrite in place. True when it rewrote them.
    virtual bool modifyHeaderLine(const std::string& tag, HeaderAttributes& attributes, int inputIndex) = 0;
    // A new transform applying the same change to the input's records, or
    // null; the caller owns it.
    virtual RawReadFilter* createReadTransform() = 0;
};

// Fills `out` (empty) from the headers of the open inputs. Every problem of
// every input is written to standard error first; then one RuntimeError
// "Invalid input BAM files" is thrown. A header that cannot be read throws at
// once ("Failed to read %s: %s\n").
void mergeInputHeaders(ReadFileHeader& out, const std::vector<BAMHandle*>& inputs,
                       const std::vector<ReadHeaderModifier*>* modifiers = nullptr);

// The read group named by the record's RG tag. Throws RuntimeError when the
// record has no RG tag or names a read group the header lacks.
const ReadGroup* getReadGroup(const ReadFileHeader& header, const bam1_t* record, int inputIndex,
                              int32_t* index = nullptr);

// Rewrites the record's contig and mate contig ids from input inputIndex's
// numbering to the merged one. Throws RuntimeError ("Corrupt bam: ...") for a
// mate contig id that cannot be translated.
void remapRecordContigs(const ReadFileHeader& header, bam1_t* record, int inputIndex);

// "@" tag, then TAB KEY ":" VALUE per pair.
std::string formatHeaderLine(const std::string& tag,
                             const std::vector<std::pair<std::string, std::string>>& fields);
// formatHeaderLine over ID first (when present), then the other keys in byte
// order.
std::string formatHeaderRecord(const std::string& tag, const HeaderAttributes& attributes);

} // namespace quiravel
