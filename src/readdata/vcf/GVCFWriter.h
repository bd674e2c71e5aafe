// The gVCF writer: a VCFWriter that joins reference blocks across shard and
// part boundaries.
//
// A shard engine cannot know whether its first block continues the previous
// shard's last block, or whether its last block goes on into the next
// shard, so it keeps both out of its shard file and hands them over in its
// GVCFWriter::Result. While merging results in order, the main writer holds
// one pending block: it joins it with the next shard's first block when they
// touch and share a band, trims it against the next shard's records where
// they overlap, and writes each block once it can no longer grow.
//
// In a sharded run (indexParam.partial) the block at the head of each contig
// and the block still open at close are written as "#FGQB" lines (GQBlock),
// outside the indexed data; merge(path) of the run's part files reads them
// back and joins blocks across part boundaries.
//
// Block records take their first reference base from the block; a block
// that knows none (rebuilt from a block record) asks the reference given by
// setReference, and prints "N" only without one.
//
// Threading as for VCFWriter: `pending` and the head flag of the main writer
// are touched only by the thread that merges.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {

class FAHandle;

class GVCFWriter : public VCFWriter {
public:
    class Result : public VCFWriter::Result {
    public:
        Result();
        ~Result() override;
        GQBlock first; // the shard's first block, not in its shard file
        GQBlock last;  // the block still open at the shard's end
    };

    explicit GVCFWriter(const std::string& name, const GenomeIndex::Param& param = defaultParam());
    ~GVCFWriter() override;

    // Mode 0: the block as a reference-block record (nothing when empty);
    // mode > 0: a "#FGQB" line; mode < 0: a "#FGQB" line after which the
    // current contig index restarts. The block is emptied afterwards.
    void writeGQBlock(GQBlock& blk, int mode);

    std::unique_ptr<VCFWriter> clone() override;
    // The result must be a GVCFWriter::Result; any other counts as one
    // without an index piece.
    void merge(VCFWriter::Result* r, IOHandle* in) override;
    void merge(const char* path) override;
    using VCFWriter::merge;

    // The run's reference, for the first base of blocks that know none. The
    // writer keeps its own handle; null forgets it.
    void setReference(const FAHandle* ref);

protected:
    GQBlock pending;
    bool atContigHead = false;

private:
    // Scans the first records of a shard file against the pending block.
    void headScan(IOHandle* in, GenomeIndex::ContigIndex* ci, GQBlock& first);
    // A block over [s, e) from a block record's FORMAT and sample texts.
    void rebuild(GQBlock& b, uint32_t s, uint32_t e, const char* keys, const char* vals);
    void join(GQBlock& b1, GQBlock& b2);

    std::unique_ptr<FAHandle> reference_;
    VariantContext record_;
    std::vector<std::string> samples_{"samples"};
};

} // namespace quiravel
