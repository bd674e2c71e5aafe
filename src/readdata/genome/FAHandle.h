// The reference genome: a FASTA file read through its .fai index.
//
// The index is required next to the FASTA file (ref.fa.fai, or ref.fai in
// place of the last extension); it is read, never built. One handle is
// opened per run; each worker thread takes its own copy, which shares the
// index and reads through its own stream.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/io/Locus.h"

namespace quiravel {

class IOHandle;

class FAHandle {
public:
    struct IndexEntry {
        int32_t order;      // position among the index's entries
        uint32_t length;    // bases in the contig
        uint32_t lineBases; // bases per full line
        uint32_t lineBytes; // bytes per full line, line terminator included
        uint64_t offset;    // file offset of the contig's first base
    };
    struct Index {
        std::vector<std::string> names; // in index-file order
        // Looked up by plain C strings without building a std::string.
        std::map<std::string, IndexEntry, std::less<>> entries;
    };

    // Opens the FASTA file and loads its index; throws InvalidArgument on any
    // failure (unreadable file, text before the first header that is not a
    // comment, missing or malformed index).
    explicit FAHandle(const char* path);
    // A handle for another thread: shares the index, reads through a stream
    // of its own. Copies may outlive the handle they were made from.
    FAHandle(const FAHandle& other);
    FAHandle& operator=(const FAHandle&) = delete;
    ~FAHandle();

    // Copies the bases of [start, end) of the contig, upper-cased and without
    // line breaks, to out (room for end - start bytes; no NUL appended). The
    // end is clipped to the contig. Returns the number of bases written, 0
    // when the range is empty or starts beyond the contig, -1 for an unknown
    // contig or a read failure (message on standard error). Never throws.
    int fetch(const char* contig, Locus start, Locus end, char* out);

    // Appends one Contig {name, 0, length} per index entry, in index order,
    // skipping names already in nameMap, and enters each name with its
    // position in contigs. The names point into the shared index and stay
    // valid while any handle on it lives.
    void getContigs(std::vector<Contig>& contigs, std::map<std::string, int>& nameMap) const;

    // The index entry of a contig, null when the index has none.
    const IndexEntry* getEntry(const char* contig) const;
    const Index& index() const { return *index_; }
    bool isCopy() const { return isCopy_; }

    // Reads a .fai file into index: 0, or -1 after a message on standard
    // error (unreadable, malformed or duplicate entry).
    static int loadIndex(const char* faiPath, Index& index);

    std::string path;      // the FASTA path given to the constructor
    std::string buildName; // "hg38", "b37", "b36", "hg19", "hg18" or "unknown"

private:
    std::shared_ptr<const Index> index_;
    std::unique_ptr<IOHandle> handle_;
    bool isCopy_ = false;
    // The entry of the previous fetch, so that runs of fetches on one contig
    // skip the name lookup.
    const std::string* lastName_ = nullptr;
    const IndexEntry* lastEntry_ = nullptr;
};

// Guesses the reference build from a text (a FASTA header or file name):
// "hg38", "b37", "b36", "hg19", "hg18" or "unknown".
const char* guessReferenceBuild(const char* text);

} // namespace quiravel
