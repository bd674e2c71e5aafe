// CramIndex: the index of a CRAM file, loaded for region reads, in one of two
// forms. A .crai has one line per slice (contig, start, span, container
// offset, slice offset, slice size); a .bai holds the same CRAM virtual
// offsets (container offset << 16 | slice index) in BAM bins. Either way a
// query answers with chunks of those offsets, which the region cursors seek
// to.
//
// Which form is loaded: the CRAM path with ".crai" appended (or its ".cram"
// replaced by ".crai") when it exists, else the path with ".bai" appended;
// cram_index_crai_first=0 turns the order round. With cram_bai_query_merge
// set, a .bai answer is cut to its first chunk, read on to the end of the
// file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamIndex.h"

namespace quiravel {

class IOHandle;

class CramIndex : public BamIndexBase {
public:
    struct Entry {
        int32_t tid;
        int64_t start; // 1-based
        int64_t span;
        int64_t containerOffset;
        int64_t sliceOffset;
        int64_t sliceSize;
        int sliceIndex; // the slice's number within its container
    };

    explicit CramIndex(const std::string& path);
    // Loads the .crai or the .bai of cramPath as said above; throws
    // InvalidArgument "Failed to load index file <path>.crai" when neither
    // exists, RuntimeError naming the file (and line) when the .crai is
    // damaged, and BamIndex's errors for a damaged .bai.
    void load(const std::string& cramPath);
    // Parses the text of a .crai; throws RuntimeError naming `name`.
    void parse(const std::string& text, const std::string& name);

    void finish() override {}
    using BamIndexBase::query;
    int query(int tid, uint32_t beg, uint32_t end, std::vector<BamChunk>* chunks) override;

    std::vector<Entry> entries;    // in file order
    std::unique_ptr<BamIndex> bai; // the loaded .bai, when that form was found

private:
    void loadCrai(IOHandle& io, const std::string& name);
};

} // namespace quiravel
