// Sorted runs of VCF text lines, for a producer whose lines arrive keyed by
// contig and POS but out of order (one per engine thread).
//
// Lines are buffered in 1 MiB text blocks (no allocation per line) up to a
// byte limit, then written sorted by (contig, POS, text) as one run. All
// runs of a collector go one after another into one temporary file, and the
// collector records each run's range; `runs()` has the shape of the input of
// mergeVcfFiles, which merges the runs of every collector into the final
// file. With vcf_merge_one_file_per_worker=0 every run gets a file of its
// own.
//
// Run files are new, unique files in `dir` (never named after the output
// alone), registered for removal at an abnormal end, and removed when the
// collector is destroyed: keep it until its runs are merged.
//
// One thread: the owning engine's. Failures throw RuntimeError prefixed
// with the owner's name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VcfRecordStream.h"
#include "readdata/vcf/mergeVcfFiles.h"

namespace quiravel {

class VcfLineRecordHelper {
public:
    static constexpr int32_t kBlockSize = 1048576;

    // base: the path run files are named after; dir: their directory (must
    // not be empty); memLimit: buffered bytes (each line with its NUL) that
    // start a run.
    VcfLineRecordHelper(const std::string& name, const std::string& base, const std::string& dir,
                        int64_t memLimit);
    VcfLineRecordHelper(const VcfLineRecordHelper&) = delete;
    VcfLineRecordHelper& operator=(const VcfLineRecordHelper&) = delete;
    // Removes the run files.
    ~VcfLineRecordHelper();

    // Buffers line[0, len) (its newline included).
    void add(int contig, int pos, const char* line, int len);
    // Writes the buffered lines as one sorted run; nothing when none.
    void sort();
    // sort(), then closes the run file.
    void close();

    const VcfRanges& runs() const { return runs_; }
    // Bytes buffered now (each line with its NUL).
    int64_t buffered() const { return total_; }
    // Sizes of the text blocks taken so far for the buffered lines.
    std::vector<int32_t> blockSizes() const;

private:
    void closeRunFile();

    std::string name_;
    std::string base_;
    std::string dir_;
    std::string path_;
    int64_t memLimit_;
    std::vector<VcfLineRecord> records_;
    int64_t total_ = 0;
    std::unique_ptr<IOHandle> io_;
    int64_t runStart_ = 0;
    VcfRanges runs_;
    struct Block {
        std::unique_ptr<char[]> data;
        int32_t size;
    };
    std::vector<Block> blocks_;
    int32_t blockUsed_ = 0;
    std::vector<std::string> files_; // every run file made, for removal
};

} // namespace quiravel
