// The ".idx" index of plain (uncompressed) data files: a little-endian file
// that starts with "TIDX", holding facts about the data file (path, size,
// modification time), text properties (among them the contig dictionary) and
// one record per contig. Every contig record of a file is of one kind, named
// by the header's type: 1, fixed-width bins (LinearChrIndex); 2, intervals of
// up to 600 records in an interval tree (IntervalTreeChrIndex). New indexes
// are of type 1 unless VCF_INDEX_TYPE is 2.
//
// load and save never throw for file problems: they print one line to
// standard error and return false. A loaded index is only read, from any
// number of threads.
#pragma once

#include "readdata/io/GenomeIndex.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quiravel {

// A contig record of an .idx file: a contig index that can also coarsen
// itself before saving, and read and write its record.
class ChrIndex : public GenomeIndex::ContigIndex {
public:
    using ContigIndex::ContigIndex;
    // Coarsens the index so that no piece holds much more than `factor`
    // times the average record size; 0 changes nothing.
    virtual void optimize(double factor) = 0;
    // false on a short read or a record that cannot be right.
    virtual bool read(IOHandle* h) = 0;
    // false at the first short write.
    virtual bool write(IOHandle* h) const = 0;
};

class LinearIndex : public GenomeIndex {
public:
    static constexpr int32_t kMagic = 0x58444954; // "TIDX"
    static constexpr int32_t kVersion = 3;
    // Size and timestamp of a data file that could not be looked at.
    static constexpr int64_t kUnknown = 4294967295;

    struct Header {
        int32_t magic = kMagic;
        int32_t type = 1;
        int32_t version = kVersion;
        std::string path;
        int64_t size = 0;
        int64_t timestamp = 0; // milliseconds
        std::string md5;
        int32_t flags = 0;
        std::vector<std::pair<std::string, std::string>> properties;
    };

    explicit LinearIndex(const Param& param);

    GenomeIndex* clone() const override;
    ContigIndex* createContigIndex(const char* name) override;
    bool load(const char* dataPath) override;
    bool saveAs(const char* dataPath, const char* dataFile, const std::string& indexFile) override;
    std::string indexFileName(const char* dataPath) const override { return std::string(dataPath) + ".idx"; }

    // The contig record type of new indexes: VCF_INDEX_TYPE (read once per
    // process) when it is 2, else 1.
    static int32_t typeSetting();

    Header header;
    // Width of the bins of new linear contig records.
    int binWidth;
    // Coarsening factor applied at save (0 for parts of a sharded output,
    // which are merged bin by bin later).
    double optimizeFactor;

private:
    std::unique_ptr<ChrIndex> newChrIndex(const char* name) const;
};

} // namespace quiravel
