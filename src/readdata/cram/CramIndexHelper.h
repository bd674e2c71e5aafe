// CramIndexHelper: the index writer of a CRAM output. Fed one row per slice
// (or per run of one contig in a multi-reference slice) in file order, it
// writes the .crai (gzip-compressed text, one "%d\t%d\t%d\t%ld\t%d\t%d\n" line
// per row) and/or builds a .bai over the CRAM virtual offsets (container
// offset << 16 | slice number within the container).
//
// Which files: CRAM_INDEX_OUTPUT_FORMAT (read once; BOTH, CRAI, BAI or NONE
// without regard to case, unset meaning BOTH), replaced by an explicit index
// name ending in ".crai" or ".bai" (empty: none). A row beyond the .bai's
// coordinate range abandons the .bai only; the .crai continues.
//
// The writer gives the final names and the working names to write them
// under; finish() writes both working files and reports which exist.
// Failures throw RuntimeError naming the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/cram/cram_encode.h"

namespace quiravel {

class BamIndex;
class BamIndexHelper;

class CramIndexHelper {
public:
    // Final index names for the CRAM output `path`: from the environment,
    // replaced by `indexName` when given (null: the environment decides).
    // Throws InvalidArgument "Unknown env %s val %s\n" or "Invalid cram
    // index file name %s\n".
    static void indexNames(const std::string& path, const std::string* indexName, std::string& crai,
                           std::string& bai);

    // craiPath/baiPath: where to write (empty: not written).
    CramIndexHelper(const std::string& craiPath, const std::string& baiPath, int contigCount);
    ~CramIndexHelper();
    CramIndexHelper(const CramIndexHelper&) = delete;
    CramIndexHelper& operator=(const CramIndexHelper&) = delete;

    // The name the messages give the .bai (its final name; default its path).
    void setBaiName(const std::string& name) { baiName_ = name; }

    void add(const CramIndexRecord& r);
    // Writes the files. Throws RuntimeError on a failed write.
    void finish();
    // After finish: whether the .bai was written (false when abandoned).
    bool wroteBai() const { return baiDone_; }

private:
    void flush();

    std::string craiPath_, baiPath_, baiName_;
    std::vector<CramIndexRecord> queue_;
    std::string text_;
    std::unique_ptr<BamIndex> bai_;
    std::unique_ptr<BamIndexHelper> baiHelper_;
    int64_t lastContainer_ = -1;
    int32_t lastSliceOffset_ = -1;
    int sliceNumber_ = 0;
    uint64_t lastVoffset_ = 0;
    bool baiDone_ = false;
};

} // namespace quiravel
