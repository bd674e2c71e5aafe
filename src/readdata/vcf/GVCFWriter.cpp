/*
 * Merges pieces of gVCF output in genome order while holding back the one block that may still
 * grow. merge(file) turns each contig of a part file into a Result, with its blocks taken from the
 * #FGQB lines around the records, and sends it down the same path as a shard result. There a
 * change of contig closes the old one, headScan settles records that the pending block reaches,
 * and the block is joined with the piece's first and last blocks, with the remaining records
 * copied in between. What is left in `pending` carries over to the next call.
 */
#include "readdata/vcf/GVCFWriter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/vcf/VcfPartReader.h"

namespace quiravel {

namespace {

// The largest uint32_t, used as the place of an empty last block so that it does not lie before
// any block ahead of it.
constexpr uint32_t kNoPosition = 4294967295u;

const char* errorText(IOHandle* h) {
    return h && h->error() ? h->strerror() : "truncated";
}

// The columns of one record line (without its line end).
struct RecordText {
    // These point into the string given to split and dangle once it changes. A column is not
    // terminated at its tab, so its length must come from len.
    std::vector<const char*> col;
    std::vector<size_t> len;

    void split(const std::string& line) {
        col.clear();
        len.clear();
        size_t at = 0;
        for (;;) {
            const size_t tab = line.find('\t', at);
            col.push_back(line.c_str() + at);
            len.push_back((tab == std::string::npos ? line.size() : tab) - at);
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
    }
    std::string str(size_t i) const { return i < col.size() ? std::string(col[i], len[i]) : std::string(); }
};

// The value of the first END= item of an INFO text; false when none.
bool infoEnd(const char* info, size_t n, long& value) {
    // Steps from one ';' to the next, so only a whole item matches: in "CIEND=5;END=120" the first
    // item is passed over and the value is 120. At least one character must follow "END=", and
    // strtol stops by itself at the next ';' or tab.
    size_t at = 0;
    while (at < n) {
        if (n - at > 4 && memcmp(info + at, "END=", 4) == 0) {
            char* e;
            value = strtol(info + at + 4, &e, 10);
            return e != info + at + 4;
        }
        const void* semi = memchr(info + at, ';', n - at);
        if (!semi) break;
        at = (size_t)((const char*)semi - info) + 1;
    }
    return false;
}

} // namespace

GVCFWriter::Result::Result() {
    first.clearAt(0);
    last.clearAt(0);
}

GVCFWriter::Result::~Result() = default;

GVCFWriter::GVCFWriter(const std::string& name, const GenomeIndex::Param& param) : VCFWriter(name, param) {
    pending.clearAt(0);
}

GVCFWriter::~GVCFWriter() = default;

void GVCFWriter::setReference(const FAHandle* ref) {
    reference_.reset(ref ? new FAHandle(*ref) : nullptr);
}

std::unique_ptr<VCFWriter> GVCFWriter::clone() {
    return adoptAsClone(std::unique_ptr<VCFWriter>(new GVCFWriter(name, indexParam)));
}

void GVCFWriter::join(GQBlock& b1, GQBlock& b2) {
    if (!mergeGQBlock(b1, b2))
        throw RuntimeError(err_msg("%s: Cannot join reference blocks with %zu and %zu PL values at %u\n",
                                   name.c_str(), b1.minPL.size(), b2.minPL.size(), b2.start + 1));
}

void GVCFWriter::rebuild(GQBlock& b, uint32_t s, uint32_t e, const char* keys, const char* vals) {
    b.clearAt(s);
    b.end = e;
    if (!parseGQBlock(b, keys, vals))
        throw RuntimeError(err_msg("%s: Invalid reference block record at %u in %s\n", name.c_str(), s + 1,
                                   source ? source : "temp file"));
}

void GVCFWriter::writeGQBlock(GQBlock& blk, int mode) {
    const std::string contig = contigIndex ? contigIndex->name : std::string();
    if (mode != 0) {
        blk.write(out.get(), contig.c_str());
        // The index start is taken after the line is written, so the contig's indexed data begins
        // behind its head block.
        if (mode < 0 && contigIndex) contigIndex->setStart(tell());
    } else if (!blk.empty()) {
        if ((blk.refBases.empty() || blk.refBases[0] == '.') && reference_ && !contig.empty()) {
            char base;
            if (reference_->fetch(contig.c_str(), blk.start, blk.start + 1, &base) == 1) {
                if (blk.refBases.empty()) blk.refBases.assign(blk.end - blk.start, '.');
                blk.refBases[0] = base;
            }
        }
        record_.setGQBlock(blk, contig, samples_[0]);
        record_.write(out.get(), samples_);
        cache.add(blk.start, blk.end);
    }
    checkOutput();
    blk.clearAt(blk.end);
}

// Works through the records [I, E) that start before the pending block [J, N). One that ends by N
// is consumed without being copied, and one that reaches past N makes the block longer. A record
// starting at J or later ends the scan. F comes back empty or rebuilt from a block record.
void GVCFWriter::headScan(IOHandle* in, GenomeIndex::ContigIndex* ci, GQBlock& F) {
    GQBlock& P = pending;
    if (in->seek(ci->startOffset, SEEK_SET) < 0) failRead(errorText(in));
    int64_t consumed = 0, consumedAt = ci->startOffset;
    std::string line;
    RecordText rec;
    char buf[1024];
    for (;;) {
        const int64_t lineAt = in->seek(0, SEEK_CUR);
        if (lineAt < 0 || lineAt >= ci->endOffset) break;
        line.clear();
        ssize_t n = in->read_until(buf, sizeof buf - 1, '\n');
        if (n < 0) failRead(errorText(in));
        if (n == 0) break;
        line.assign(buf, (size_t)n);
        // The rest of a longer line is skipped.
        while (buf[n - 1] != '\n') {
            n = in->read_until(buf, sizeof buf - 1, '\n');
            if (n < 0) failRead(errorText(in));
            if (n == 0) break;
        }
        const int64_t after = in->seek(0, SEEK_CUR);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        rec.split(line);
        if (rec.col.size() < 4 || rec.str(0) != ci->name) break;
        const long posText = strtol(rec.col[1], nullptr, 10);
        // POS is 1-based, so 101 becomes I = 100, and a three-base REF gives E = 103. END is
        // 1-based and inclusive, which is the same number as a 0-based exclusive end, so it is
        // used unchanged.
        const uint32_t I = (uint32_t)(posText - 1);
        uint32_t E = I + (uint32_t)rec.len[3];
        long endValue = 0;
        const bool hasEnd = rec.col.size() > 7 && infoEnd(rec.col[7], rec.len[7], endValue);
        if (hasEnd) E = (uint32_t)endValue;
        const std::string keys = rec.str(8), vals = rec.str(9);
        auto consume = [&] {
            ++consumed;
            consumedAt = after;
        };
        F.clearAt(I);
        const uint32_t J = P.start, N = P.end;
        if (I >= J) {
            if (I < N) {
                // The record starts inside the block: [100, 180) with I = 150 is cut to [100,
                // 150). The record is not consumed, and later ones in position order start no
                // earlier, so the scan can end.
                P.cutTo(I);
            } else if (hasEnd && J >= N && J < I) {
                rebuild(F, J, E, keys.c_str(), vals.c_str());
                consume();
            }
            break;
        }
        if (N >= I) {
            if (E <= J || E <= N) {
                consume();
                continue;
            }
            if (hasEnd) {
                if (P.empty()) {
                    rebuild(F, J, E, keys.c_str(), vals.c_str());
                    consume();
                    break;
                }
                GQBlock tail;
                // Only the part past the block is rebuilt, as the pending values win where the two
                // overlap. With P = [100, 110) and a record [95, 115), tail covers [110, 115) and
                // adds its five positions.
                rebuild(tail, N, E, keys.c_str(), vals.c_str());
                P.GQs.insert(P.GQs.end(), tail.GQs.begin(), tail.GQs.end());
                P.DPs.insert(P.DPs.end(), tail.DPs.begin(), tail.DPs.end());
                P.refBases.insert(P.refBases.end(), tail.refBases.begin(), tail.refBases.end());
                P.end = E;
            } else if (!P.empty()) {
                // A record without END gives no values per position, so the block grows by unknown
                // bases and repeats of its last GQ and DP.
                const size_t grow = E - N;
                P.end = E;
                P.refBases.insert(P.refBases.end(), grow, '.');
                P.GQs.insert(P.GQs.end(), grow, P.GQs.empty() ? 0 : P.GQs.back());
                P.DPs.insert(P.DPs.end(), grow, P.DPs.empty() ? 0 : P.DPs.back());
            }
            consume();
            continue;
        }
        // N < I < J: a pending block that ends before it starts.
        if (E <= J) {
            consume();
            continue;
        }
        if (!hasEnd) {
            F.clearAt(J);
        } else {
            rebuild(F, J, E, keys.c_str(), vals.c_str());
            consume();
        }
        break;
    }
    // Lines were read ahead to look at them, so the handle goes back to the first record not taken
    // before the rest of the piece is copied.
    if (in->seek(consumedAt, SEEK_SET) < 0) failRead(errorText(in));
    if (consumed > 0) ci->trim(consumed, consumedAt);
}

void GVCFWriter::merge(VCFWriter::Result* vr, IOHandle* in) {
    auto* r = dynamic_cast<Result*>(vr);
    GenomeIndex::ContigIndex* ci = r ? r->ci.get() : nullptr;
    if (!(ci && contigIndex && contigIndex->name == ci->name)) {
        // h says whether the open block goes out as a #FGQB line, which happens only when no index
        // piece follows in a sharded run. If another contig follows, the block cannot continue and
        // becomes an ordinary record.
        bool h;
        if (ci) {
            writeGQBlock(pending, 0);
            h = false;
        } else {
            if (!indexParam.partial) writeGQBlock(pending, 0);
            h = indexParam.partial;
        }
        try {
            cache.flush();
        } catch (const RuntimeError& e) {
            throw RuntimeError(
                err_msg("%s: Failed to write to file %s, %s", name.c_str(), path.c_str(), e.what()));
        }
        if (contigIndex) {
            if (contigIndex->recordCount > 0 || indexParam.partial) {
                contigIndex->finish();
                // In a sharded run the block still open follows the
                // contig's indexed data.
                if (h) writeGQBlock(pending, 1);
                // writeGQBlock takes the contig name from contigIndex, so the index may be given
                // away only after the block is written.
                index->addContigIndex(contigIndex.release());
            } else {
                contigIndex.reset();
            }
        }
        if (ci) {
            startContig(ci->name);
            atContigHead = indexParam.partial;
        }
        pending.clearAt(0);
        if (!ci) return;
    }
    GQBlock& F = r->first;
    GQBlock& L = r->last;
    // Checked before the head scan, which may take the piece's first
    // records into the pending block.
    if (ci->recordCount > 0 && r->hasStarts) cache.checkNext(r->firstStart);
    const int64_t records = ci->recordCount;
    // The pending block reaches at least the end of F, so F is emptied and the records behind it
    // are checked for overlap too. Pending [100, 180) with F [150, 170) takes this path; pending
    // [100, 150) with the same F goes straight to the join.
    if (ci->recordCount > 0 && !pending.empty() && (pending.start >= F.end || pending.end >= F.end)) {
        F.clearAt(F.end);
        headScan(in, ci, F);
    }
    const bool whole = ci->recordCount == records;
    join(pending, F);
    if (!pending.empty()) {
        writeGQBlock(pending, atContigHead ? -1 : 0);
        atContigHead = false;
    }
    // A join leaves the finished part in its first argument and what may continue in its second,
    // so the swap makes F's remainder pending before it meets L.
    std::swap(pending, F);
    join(pending, L);
    if (!pending.empty()) {
        writeGQBlock(pending, atContigHead ? -1 : 0);
        atContigHead = false;
        if (ci->recordCount > 0) copyPiece(r, in, ci, whole);
    } else if (ci->recordCount > 0) {
        if (atContigHead) {
            // Even an empty block gets a #FGQB line here, so that the contig's indexed data starts
            // behind a head line in this case as well.
            writeGQBlock(pending, -1);
            atContigHead = false;
        }
        copyPiece(r, in, ci, whole);
    }
    std::swap(pending, L);
}

void GVCFWriter::merge(const char* file) {
    const int64_t p0 = tell();
    std::unique_ptr<GenomeIndex> loaded = loadPartIndex(file);
    std::unique_ptr<IOHandle> in(out->openSibling(file, "r"));
    if (!in) {
        const int e = errno;
        throw RuntimeError(err_msg("%s: Failed to open file %s, %s\n", name.c_str(), file, strerror(e)));
    }
    checkCopiedBlocks(*in);
    readPartHeader(in.get(), file, p0 == 0);
    VcfPartReader reader(name, file, *in, *loaded);

    auto invalidLine = [&] {
        VcfPartReader::refuseDamaged(name, file, *in);
        return RuntimeError(err_msg("%s: Invalid FGQB line format in file %s\n", name.c_str(), file));
    };
    auto disagree = [&] { reader.mismatch("its #FGQB lines stand where it places records"); };
    char contigBuf[1024];
    // H holds a block line read ahead, hContig its contig and hAt its offset; an empty hContig
    // means there is none. The line comes from behind the part's header or from behind the
    // previous contig's records.
    GQBlock H;
    std::string hContig;
    int64_t hAt = in->seek(0, SEEK_CUR);
    if (!H.read(in.get(), contigBuf, sizeof contigBuf)) throw invalidLine();
    // A line that could not be read reads as no block line.
    VcfPartReader::refuseDamaged(name, file, *in);
    hContig = contigBuf;
    // A part without records still counts when it carries blocks (a shard
    // over contigs without reads).
    if (loaded->recordCount() == 0 && hContig.empty() && p0 != 0) return;

    const PartScope scope(*this, file, reader);
    Result R;
    for (const Contig& c : loaded->contigs()) {
        GenomeIndex::ContigIndex* ci = loaded->getContigIndex(c.name);
        if (!ci) continue;
        // R.ci only borrows ci during the merge. The guard takes it out without deleting it and
        // hands it to releaseContigIndex, on `continue` and on a throw as well.
        struct Release {
            GenomeIndex* idx;
            GenomeIndex::ContigIndex* ci;
            Result& r;
            ~Release() {
                r.ci.release();
                idx->releaseContigIndex(ci);
            }
        } hold{loaded.get(), ci, R};
        // The line read ahead belongs to another contig, so this one has no head line. It may be
        // passed over only if it has no records.
        if (!hContig.empty() && hContig != ci->name) {
            if (ci->recordCount > 0) disagree();
            continue;
        }
        // The records themselves: an index made by tabix also covers the
        // "#FGQB" lines before and after them.
        if (ci->recordCount > 0)
            fitPartContig(*ci, R);
        else
            R.hasStarts = false;
        R.first.clearAt(0);
        R.last.clearAt(kNoPosition);
        bool readTail = true;
        if (!hContig.empty()) {
            if (ci->recordCount == 0 && hAt == ci->endOffset) {
                // The only line of a contig without records is its open
                // block.
                std::swap(R.last, H);
                readTail = false;
            } else {
                std::swap(R.first, H);
            }
            H.clearAt(0);
            hContig.clear();
        }
        if (readTail) {
            if (ci->endOffset < ci->startOffset) disagree();
            if (in->seek(ci->endOffset, SEEK_SET) < 0) {
                VcfPartReader::refuseDamaged(name, file, *in);
                throw RuntimeError(err_msg("%s: Failed to read from file %s, %s\n", name.c_str(), file,
                                           errorText(in.get())));
            }
            GQBlock T;
            const int64_t tAt = ci->endOffset;
            if (!T.read(in.get(), contigBuf, sizeof contigBuf)) throw invalidLine();
            VcfPartReader::refuseDamaged(name, file, *in);
            // A line behind the records is this contig's open block if the names agree. Otherwise
            // it is the head line of another contig and waits in H for its turn.
            if (contigBuf[0]) {
                if (ci->name == contigBuf) {
                    std::swap(R.last, T);
                } else {
                    std::swap(H, T);
                    hContig = contigBuf;
                    hAt = tAt;
                }
            }
        }
        checkPartOrder(ci->name, file);
        R.ci.reset(ci);
        merge(&R, in.get());
    }
    if (hContig.empty()) return;
    // The open block of a contig without records, which an index made by
    // tabix does not list.
    checkPartOrder(hContig, file);
    // An index piece without records gives merge the contig's name, and the block goes in as the
    // last one so that it can stay pending.
    std::unique_ptr<GenomeIndex::ContigIndex> none(loaded->createContigIndex(hContig.c_str()));
    none->setStart(hAt);
    R.first.clearAt(0);
    R.last.clearAt(0);
    std::swap(R.last, H);
    R.hasStarts = false;
    R.ci = std::move(none);
    merge(&R, in.get());
}

} // namespace quiravel
