// Contig record type 1 of an .idx file: for every fixed-width bin of
// positions, the file offset of the first record starting in it (or, for a
// bin without one, of the first record after it), plus the contig's end
// offset. A query returns one range from the bin of (start - longest record)
// to the end of the contig's data.
#pragma once

#include "readdata/io/LinearIndex.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quiravel {

class LinearChrIndex : public ChrIndex {
public:
    static constexpr int kGvcfBinWidth = 128000;

    LinearChrIndex(std::string contigName, int width) : ChrIndex(std::move(contigName)), binWidth(width) {}

    bool query(uint32_t start, uint32_t end, std::vector<Chunk>& out) const override;
    // The offset of pos's bin.
    int64_t firstOffsetAt(uint32_t pos) const override;
    void finish() override;
    void add(uint32_t s, uint32_t e, int64_t off) override;
    // Runs also for a piece without records: the bins and the end offset
    // still extend over the piece's bytes. A piece of another width joins
    // at the finer of the two.
    void add(const ContigIndex& other, const BlockMap& map) override;
    void trim(int64_t n, int64_t offset) override;
    void clipEnd(int64_t offset) override;
    void optimize(double factor) override;
    bool read(IOHandle* h) override;
    bool write(IOHandle* h) const override;

    // Absolute number of the bin of bins[0]; earlier bins are not stored.
    uint32_t firstBin = 0;
    int binWidth;
    // Largest record length added or merged.
    int longest = 0;
    // Bin offsets; after finish (and read) the end offset follows them.
    std::vector<int64_t> bins;

private:
    // Re-bins a contig being written at `width`, finer than binWidth.
    void rebin(int width);
};

} // namespace quiravel
