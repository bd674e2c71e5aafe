// The statistics file VOradudivera2 writes beside its VCF (OUTPUT.stats):
// the column line "statistic\tvalue", the count of callable loci
// ("callable\t39923") and the run tag that ties the file to the VCF's
// records. Its one reader serves every program that reads the file
// (TNfilter, and VOradudivera2's merge of shard parts), so that the count
// and the tag are read one way.
//
// The tag is a digest of the VCF's records as a VCF reader reads them, not
// of the file's text: CHROM, POS, REF, ALT, FILTER and the INFO and FORMAT
// keys VOradudivera2 writes (covers()), each value by its key
// (VcfValueKey.h). A tool that reads the VCF and writes it again (header
// lines added or changed, numbers spelt its way, keys of its own added)
// keeps the tag; a record added, lost, moved or changed gives another one.
// Such a tag starts with kPrefix. A tag of 32 hex digits without it was
// written by an earlier release and covers the VCF's text without the lines
// that say when and how its run was started (runtag::ofVcfContent).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quiravel {

class VOradudivera2Stats {
public:
    static constexpr const char* kPrefix = "v2-";

    // Reads the statistics at `path` (and registers the file as an input of
    // the run). Refuses, naming `who` and the file, one that cannot be
    // opened (after `missing`, a line saying which program writes the file,
    // when it does not exist), one without a callable count, and a count
    // that is not a whole number in [0, 2^63) (naming the line too). A file
    // that cannot be read to its end fails.
    static VOradudivera2Stats read(const std::string& who, const std::string& path,
                                   const std::string& missing = std::string());

    // The text of a statistics file.
    static std::string text(uint64_t callable, const std::string& tag);

    // The tag of the records of the VCF at `path` (plain or bgzipped); empty
    // when it cannot be read to its end (its reader says why).
    static std::string recordsTag(const std::string& path);

    // Whether the tag covers INFO (or FORMAT) key `key` of `n` bytes: the
    // keys VOradudivera2's header declares.
    static bool covers(bool format, const char* key, size_t n);

    // Checks the statistics against the records of `vcfPath` they are read
    // with: a file without a tag is read after a warning, as the other
    // untagged files of a group are; an earlier release's tag that the VCF's
    // text no longer gives, and records that differ from those the
    // statistics were written with, are refused (InvalidArgument naming
    // `who` and both files).
    void checkCalls(const std::string& who, const std::string& vcfPath) const;

    std::string path;
    uint64_t callable = 0;
    std::string tag; // empty without one
};

} // namespace quiravel
