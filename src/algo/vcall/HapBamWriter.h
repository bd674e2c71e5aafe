// The haplotype BAM output of the haplotype callers: region by region, the
// candidate haplotypes written as reads and the region's reads as realigned
// to their best haplotype.
//
// HapBamWriter: the algorithm owns the final writer, which writes the
// indexed file; each engine works on a clone that shares the final writer's
// header (read-only), buffers the records of its shard in coordinate order
// and writes them to a temporary BAM file of the shard. The algorithm's merge
// appends each shard's file to the final one in shard order, dropping the
// records of regions the previous shard already wrote (the "ZH" tag, "A" +
// region start + "_" + region end + "_H" + haplotype index, names them). The
// final writer is used by the main thread and the merger thread, never both
// at once; a clone only by its engine's thread.
//
// RealignedRead: a Read restricted to a clip, with a new alignment and the
// index of the haplotype it was realigned to (-1: its own alignment cut to
// the clip). It borrows the bases and qualities of its source read and owns
// its CIGAR.
//
// HapRead: a Read made from a haplotype, which it borrows (bases and CIGAR):
// the haplotype must outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {

class BamWriter;
class Cigar;
class Haplotype;
class OutputHeader;
class ReadFileHeader;
struct ReadClip;

class HapBamWriter {
public:
    // The final writer: `out`, which carries the caller's program record,
    // receives the merged input's @RG lines (the realigned reads keep their
    // RG tags), and the BAM header is built from it.
    HapBamWriter(const ReadFileHeader& merged, OutputHeader& out,
                 const std::map<std::string, std::string>& options);
    // A clone for one engine: the same header, the options, nothing else.
    HapBamWriter(const HapBamWriter& other);
    HapBamWriter& operator=(const HapBamWriter&) = delete;
    // A writer still open is abandoned, so its file does not look finished.
    virtual ~HapBamWriter();

    // Opens a BAM file on `path`; only the final writer makes an index.
    // Throws RuntimeError when the file cannot be opened.
    void open(const char* path);
    // Writes, in buffer order, every buffered record whose position is below
    // `limit`. Throws RuntimeError "Failed to write to %s: %s\n".
    void flush(int limit);
    // A clone writes out its whole buffer first; then the file (and, for the
    // final writer, its index) is finished.
    void close();
    // Appends one shard's temporary file to the final file and removes it.
    void merge(const char* path);
    // Takes over a record for the buffer.
    void push(BamRecordPtr record);

    // The level "bam_compression" asks for, -1 without the key.
    int compressionLevel() const;
    bool isClone() const { return clone_; }
    bam_header_t* header() const { return header_.get(); }
    size_t buffered() const { return buffer_.size(); }

private:
    std::vector<BamRecordPtr> buffer_; // a heap, smallest record on top
    std::shared_ptr<bam_header_t> header_;
    std::map<std::string, std::string> options_;
    std::unique_ptr<BamWriter> writer_;
    bool clone_ = false;
    int32_t lastMergedTid_ = -2;
    int32_t lastMergedEnd_ = 0;
};

// The buffer's order as a comparison: negative, 0 or positive as `a` comes
// before, with, or after `b`.
int hapBamOrder(const bam1_t* a, const bam1_t* b);

class RealignedRead : public Read {
public:
    // The clip's read with its own alignment cut to the clip; a leading or
    // trailing soft clip the clip covers becomes aligned. With
    // `trimEndInsertions` a first or last insertion becomes a soft clip.
    RealignedRead(ReadClip clip, bool trimEndInsertions);
    // The clip's read realigned at `start` with `cigar` to haplotype
    // `hapIndex`. Leading deletions are dropped and move the start. The clip
    // is rewritten to cover the whole new read.
    RealignedRead(ReadClip& clip, int start, const Cigar& cigar, int hapIndex, bool trimEndInsertions);
    RealignedRead(const RealignedRead&) = delete;
    RealignedRead& operator=(const RealignedRead&) = delete;
    ~RealignedRead() override;

    // The record of Read::toBam, with an "RG" tag when the read has a group.
    int toBam(bam1_t* out) const override;

    int32_t hapIndex = -1;

private:
    void setCigar(const std::vector<uint32_t>& ops, bool trimEndInsertions);
    std::vector<uint32_t> ownCigar_;
};

class HapRead : public Read {
public:
    // A record for `hap`: the template's fields, then name "HAPLOTYPE", the
    // haplotype's bases, span and CIGAR, qualities 40, mapping quality 60,
    // flag 0x40, insert size 0 and the mate position at the start.
    HapRead(const Haplotype& hap, const Read& templ);
    HapRead(const HapRead&) = delete;
    HapRead& operator=(const HapRead&) = delete;
    ~HapRead() override;

private:
    std::vector<uint8_t> ownQuals_;
};

} // namespace quiravel
