/*
 * Collects alignment records in a heap, writes them out as BAM and joins the BAM files of
 * successive shards into one. A clone gathers records through push, lets them go through flush and
 * empties what is left on close, while the writer it was copied from takes whole files through
 * merge. flush, merge and close need a successful open first. merge remembers the contig and
 * region end of the last record it read, so the files must be passed in shard order. The read
 * classes at the end build the cut, realigned or haplotype-based reads that toBam turns into
 * records.
 */
#include "algo/vcall/HapBamWriter.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "algo/Algo.h"
#include "algo/assembler/Cigar.h"
#include "algo/assembler/Haplotype.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/reads/OutputHeader.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

template <typename T>
int signedOrder(T a, T b) {
    // Compared rather than subtracted, so values far apart cannot overflow.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The region numbers of a record's "ZH" text: A<start>_<end>_H<index>.
void regionOfRecord(const bam1_t* b, int32_t& start, int32_t& end) {
    const uint8_t* tagAI = bam_tag_find(b, "ZH");
    if (!(tagAI)) ::quiravel::contractFailed("tagAI", __FILE__, __LINE__, __func__);
    const char* aiStr = tagAI[0] == 'Z' ? reinterpret_cast<const char*>(tagAI + 1) : nullptr;
    if (!(aiStr)) ::quiravel::contractFailed("aiStr", __FILE__, __LINE__, __func__);
    if (!(*aiStr == 'A')) ::quiravel::contractFailed("*aiStr == 'A'", __FILE__, __LINE__, __func__);
    char* rest = nullptr;
    // strtol stops at the first character that is not a digit, so "A1200_1500_H3" gives start 1200
    // here and end 1500 below.
    start = static_cast<int32_t>(strtol(aiStr + 1, &rest, 10));
    const char* underscore = strchr(aiStr, '_');
    end = underscore ? static_cast<int32_t>(strtol(underscore + 1, nullptr, 10)) : 0;
}

// The heap keeps the smallest record on top.
bool heapLess(const BamRecordPtr& a, const BamRecordPtr& b) {
    // The standard heap functions put the largest element in front. Reversing the order brings the
    // earliest record there instead.
    return hapBamOrder(a.get(), b.get()) > 0;
}

} // namespace

// Contig, position and strand decide first, as in a coordinate sort. The remaining fields only
// break ties, so records that differ in one of them come out in the same order however they were
// pushed.
int hapBamOrder(const bam1_t* a, const bam1_t* b) {
    const bam1_core_t &x = a->core, &y = b->core;
    if (int c = signedOrder(x.tid, y.tid)) return c;
    if (int c = signedOrder(x.pos, y.pos)) return c;
    if (int c = signedOrder(x.flag & 0x10, y.flag & 0x10)) return c;
    if (int c = strcmp(bam_rec_name(a), bam_rec_name(b))) return c < 0 ? -1 : 1;
    if (int c = signedOrder(x.flag, y.flag)) return c;
    if (int c = signedOrder(x.qual, y.qual)) return c;
    if (int c = signedOrder(x.mtid, y.mtid)) return c;
    if (int c = signedOrder(x.mpos, y.mpos)) return c;
    return signedOrder(x.isize, y.isize);
}

HapBamWriter::HapBamWriter(const ReadFileHeader& merged, OutputHeader& out,
                           const std::map<std::string, std::string>& options)
    : options_(options) {
    // Has to precede buildOutputHeader, which reads the read group lines from out.
    out.readGroupLines = merged.rgLines;
    header_.reset(buildOutputHeader(out), BamHeaderDeleter());
}

// A copy is marked as a clone even when its source is one. Its buffer and writer start empty, so
// it needs its own open.
HapBamWriter::HapBamWriter(const HapBamWriter& other)
    : header_(other.header_), options_(other.options_), clone_(true) {}

// Defined here because the header only forward-declares BamWriter, and destroying the unique_ptr
// needs the complete type.
HapBamWriter::~HapBamWriter() = default;

int HapBamWriter::compressionLevel() const {
    return BamWriter::levelFromOptions(options_);
}

void HapBamWriter::open(const char* path) {
    // This output is always BAM: a SAM or CRAM name would hold BAM.
    if (!clone_ && (endsWith(path, ".sam", true) || endsWith(path, ".cram", true)))
        throw InvalidArgument(err_msg(
            "bam_output: output %s: the assembled reads are written as BAM only; name it *.bam", path));
    // Held locally until open succeeds, so a throw leaves writer_ unchanged.
    auto w = std::make_unique<BamWriter>(path, options_);
    w->open(path, header_.get(), 1, clone_ ? 0 : 1);
    writer_ = std::move(w);
    // Contig ids start at 0 and unplaced records have -1, so -2 matches no record and the first
    // merged file loses nothing.
    lastMergedTid_ = -2;
}

void HapBamWriter::push(BamRecordPtr record) {
    buffer_.push_back(std::move(record));
    std::push_heap(buffer_.begin(), buffer_.end(), heapLess);
}

// With positions 100, 250 and 400 buffered, a limit of 300 writes the first two and keeps the
// third. The limit is compared with the position alone, not the contig. A record pushed later must
// not sort before those already written, or the file is no longer in order.
void HapBamWriter::flush(int limit) {
    if (!(writer_ != nullptr)) ::quiravel::contractFailed("writer != nullptr", __FILE__, __LINE__, __func__);
    while (!buffer_.empty() && buffer_.front()->core.pos < limit) {
        std::pop_heap(buffer_.begin(), buffer_.end(), heapLess);
        BamRecordPtr rec = std::move(buffer_.back());
        buffer_.pop_back();
        if (writer_->write(rec.get()) < 0)
            throw RuntimeError(err_msg("Failed to write to %s: %s\n", writer_->getPath().c_str(),
                                       writer_->getErrorMessage().c_str()));
    }
}

void HapBamWriter::close() {
    if (!(writer_ != nullptr)) ::quiravel::contractFailed("writer != nullptr", __FILE__, __LINE__, __func__);
    if (clone_) flush(INT_MAX);
    // Taken out of the member first, so the writer is gone even if finishing the file throws, and
    // a second close fails the check above.
    std::unique_ptr<BamWriter> w = std::move(writer_);
    if (w->doneBam() < 0)
        throw RuntimeError(
            err_msg("Failed to write to %s: %s\n", w->getPath().c_str(), w->getErrorMessage().c_str()));
}

void HapBamWriter::merge(const char* path) {
    if (!(writer_ != nullptr)) ::quiravel::contractFailed("writer != nullptr", __FILE__, __LINE__, __func__);
    std::unique_ptr<BAMHandle> in = BAMHandle::openOwnPart(path);
    if (in->readHeader() < 0)
        throw RuntimeError(err_msg("Failed to read %s: %s\n", path, in->getErrorMessage()));
    BamRecordPtr rec(bam_record_alloc());
    if (!rec) throw std::bad_alloc();
    bam1_t* raw = rec.get(); // reused for every record; bam_read1 keeps it
    bool skipping = true, any = false;
    int r;
    while ((r = in->bam_read1(raw)) > 0) {
        any = true;
        // If the last region merged ended at 5000, a leading record tagged A4800_5100 is dropped
        // and one tagged A5000_5300 is kept. The first record kept on that contig ends the
        // skipping, and the rest of the file is copied without reading tags.
        if (skipping && rec->core.tid == lastMergedTid_) {
            int32_t start, end;
            regionOfRecord(rec.get(), start, end);
            // The previous shard already wrote the regions that begin before
            // the end of its last region.
            if (start < lastMergedEnd_) continue;
            skipping = false;
        }
        if (writer_->write(rec.get()) < 0)
            throw RuntimeError(err_msg("Failed to write to %s: %s\n", writer_->getPath().c_str(),
                                       writer_->getErrorMessage().c_str()));
    }
    if (r < 0 || in->getError())
        throw RuntimeError(err_msg("Failed to read %s: %s\n", path, in->getErrorMessage()));
    // rec still holds the last record read, whether written or dropped. An empty file leaves the
    // mark of the earlier shard in place.
    if (any) {
        int32_t start, end;
        regionOfRecord(rec.get(), start, end);
        lastMergedEnd_ = end;
        lastMergedTid_ = rec->core.tid;
    }
    rec.reset();
    // Reached only once everything was copied; a throw above leaves the file on disk.
    unlink(path);
}

// ---------------------------------------------------------------------------
// RealignedRead

RealignedRead::RealignedRead(ReadClip clip, bool trimEndInsertions) : Read(*clip.read) {
    hapIndex = -1;
    const Read& src = *clip.read;
    std::vector<uint32_t> ops;
    // Joins neighbouring operations of the same kind: when a covered soft clip turns into a match,
    // 5S95M becomes 100M, not 5M95M.
    auto append = [&ops](uint32_t op, int32_t n) {
        if (!ops.empty() && bam_cigar_op(ops.back()) == op)
            ops.back() = bam_cigar_gen(bam_cigar_len(ops.back()) + n, op);
        else
            ops.push_back(bam_cigar_gen(n, op));
    };
    // q is the read offset and r the reference position at which the next operation starts.
    int32_t q = 0;
    int64_t r = src.pos;
    bool leading = true;
    for (int i = 0; i < src.cigar_ops; ++i) {
        const uint32_t word = bam_cigar_word(src.cigar, i);
        uint32_t op = bam_cigar_op(word);
        const int32_t n = static_cast<int32_t>(bam_cigar_len(word));
        // Hard-clipped bases are not stored in the read. Skipping them before leading is cleared
        // lets a soft clip behind a hard clip still count as leading.
        if (op == BAM_CIGAR_H) continue;
        const bool wasLeading = leading;
        leading = false;
        int64_t rs = r;
        if (op == BAM_CIGAR_S) {
            if (wasLeading && clip.sloc < r) {
                // The window reaches into a leading soft clip: it is aligned
                // just before the read's start.
                rs = r - n;
                // Where the base at soff lands when the clip is laid gaplessly before the read:
                // with position 1000, 10S90M and soff 4, 990 + 4 - 0 = 994.
                const int64_t want = rs + clip.soff - q;
                if (int64_t(clip.sloc) > want) {
                    // A short window past that position is moved onto it.
                    if (!(int64_t(clip.eloc) < int64_t(clip.sloc) + n))
                        ::quiravel::contractFailed("clip.eloc < clip.sloc + opl", __FILE__, __LINE__,
                                                   __func__);
                    // Both ends move together, so the window keeps its length: 996 to 1002 becomes
                    // 994 to 1000.
                    const Locus span = clip.eloc - clip.sloc;
                    clip.sloc = static_cast<Locus>(want);
                    clip.eloc = clip.sloc + span;
                }
                if (!(int64_t(clip.sloc) == want))
                    ::quiravel::contractFailed("clip.sloc == sloc + clip.soff - soff", __FILE__, __LINE__,
                                               __func__);
                r = rs;
                op = BAM_CIGAR_M;
            } else if (!wasLeading && r < int64_t(clip.eloc)) {
                // The window end must agree on read and reference: with r 1090, q 100 and eoff
                // 105, eloc has to be 1095.
                if (!(int64_t(clip.eloc) == r + clip.eoff - q))
                    ::quiravel::contractFailed("clip.eloc == sloc + clip.eoff - soff", __FILE__, __LINE__,
                                               __func__);
                op = BAM_CIGAR_M;
            }
        }
        const bool cq = bam_cigar_consumes_query(op);
        const bool cr = bam_cigar_consumes_ref(op);
        const int64_t re = cr ? rs + n : rs;
        const int32_t qe = cq ? q + n : q;
        // Both coordinates must be past the window. An insertion at eloc whose bases lie before
        // eoff still belongs to it.
        if (rs >= int64_t(clip.eloc) && q >= clip.eoff) break;
        if (!(re <= int64_t(clip.sloc) && qe <= clip.soff)) {
            // The overlap is measured on the reference: a match over 1000 to 1030 and a window
            // from 1010 to 1050 leave 20 bases. Operations without reference overlap, such as
            // insertions, are measured on the read instead.
            int64_t opl = std::min<int64_t>(re, clip.eloc) - std::max<int64_t>(rs, clip.sloc);
            if (!cr || opl <= 0) opl = std::min(qe, clip.eoff) - std::max(q, clip.soff);
            if (!(opl > 0)) ::quiravel::contractFailed("opl > 0", __FILE__, __LINE__, __func__);
            append(op, static_cast<int32_t>(opl));
        }
        q = qe;
        r = re;
    }
    setCigar(ops, trimEndInsertions);
    pos = clip.sloc;
    end = clip.eloc;
    bases = const_cast<char*>(src.getBases()) + clip.soff;
    quals = const_cast<uint8_t*>(src.getQuals()) + clip.soff;
    len = clip.eoff - clip.soff;
}

RealignedRead::RealignedRead(ReadClip& clip, int start, const Cigar& cigar, int hap, bool trimEndInsertions)
    : Read(*clip.read) {
    const Read& src = *clip.read;
    hapIndex = hap;
    int64_t s = start, e = start;
    std::vector<uint32_t> ops;
    for (uint32_t word : cigar) {
        const uint32_t op = Cigar::getOp(word);
        const uint32_t n = Cigar::getLength(word);
        // Only deletions before the first kept operation are dropped: start 500 with 3D20M gives
        // position 503 and end 523.
        if (ops.empty() && op == D) {
            s += n;
            e += n;
            continue;
        }
        ops.push_back(bam_cigar_gen(n, op));
        if (Cigar::consumesReference(Cigar::getOp(word))) e += n;
    }
    setCigar(ops, trimEndInsertions);
    pos = static_cast<Locus>(s);
    end = static_cast<Locus>(e);
    bases = const_cast<char*>(src.getBases()) + clip.soff;
    quals = const_cast<uint8_t*>(src.getQuals()) + clip.soff;
    len = clip.eoff - clip.soff;
    // Offsets now count from this read's own first base. This must follow the lines above, which
    // still need the old soff.
    clip.soff = 0;
    clip.eoff = len;
    clip.sloc = pos;
    clip.eloc = end;
}

RealignedRead::~RealignedRead() = default;

void RealignedRead::setCigar(const std::vector<uint32_t>& ops, bool trimEndInsertions) {
    ownCigar_ = ops;
    if (trimEndInsertions && !ownCigar_.empty()) {
        // Turns 3I50M2I into 3S50M2S. Both kinds consume read bases, so the CIGAR still matches
        // the read length. With a single operation both pointers name the same word, and the
        // second pass changes nothing.
        for (uint32_t* w : {&ownCigar_.front(), &ownCigar_.back()})
            if (bam_cigar_op(*w) == BAM_CIGAR_I) *w = bam_cigar_gen(bam_cigar_len(*w), BAM_CIGAR_S);
    }
    // Points into ownCigar_, which must not be resized afterwards without resetting this pointer.
    cigar = ownCigar_.data();
    cigar_ops = static_cast<int32_t>(ownCigar_.size());
}

int RealignedRead::toBam(bam1_t* out) const {
    if (Read::toBam(out) < 0) return -1;
    if (!rg) return 0;
    const std::string& id = rg->id;
    // The length includes the terminating zero byte, which a Z tag stores.
    return bam_tag_append(out, "RG", 'Z', static_cast<int>(id.size() + 1),
                          reinterpret_cast<const uint8_t*>(id.c_str()));
}

// ---------------------------------------------------------------------------
// HapRead

HapRead::HapRead(const Haplotype& hap, const Read& templ) : Read(templ), ownQuals_(hap.length(), 40) {
    name = "HAPLOTYPE";
    bases = hap.bases;
    len = static_cast<int32_t>(hap.length());
    // One quality for each haplotype base, kept alive by this object because the base class holds
    // only a pointer.
    quals = ownQuals_.data();
    pos = static_cast<Locus>(hap.loc.start);
    end = static_cast<Locus>(hap.loc.end);
    mpos = hap.loc.start;
    isize = 0;
    mapq = 60;
    flag = 0x40;
    flag_ext = 0;
    cigar = const_cast<uint32_t*>(hap.cigar.data());
    cigar_ops = static_cast<int32_t>(hap.cigar.size());
}

HapRead::~HapRead() = default;

} // namespace quiravel
