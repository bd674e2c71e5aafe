// The .bai index: loading, saving, building, querying, and the record-by-
// record builder with part merging.
#include "readdata/bam/BamIndex.h"
#include "base/Env.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/detail/BAMImpl.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/RunInputs.h"

namespace quiravel {

namespace {

// All ones stands for "no offset yet" in the linear index and in firstNoCoorOff, and
// getContigOffset returns it when no contig has bins. Zero cannot serve while building, because
// finalise writes 0 for the windows ahead of the first record.
constexpr uint64_t kUnset = ~0ull;

// Environment switches, each read once per process.
bool dumpAdds() {
    // A function-local static is set on the first call, so a change to the environment after that
    // has no effect.
    static const bool v = Env::isSet("bam_index_dump");
    return v;
}
// Read before main, like the other tuning switches.
const bool kMaxBinDisabled = Env::isSet("disable_bam_max_bin");
bool maxBinDisabled() {
    return kMaxBinDisabled;
}
bool printEnabled() {
    static const bool v = Env::isSet("bam_index_print");
    return v;
}
bool cramPrint() {
    static const bool v = Env::isSet("cram_index_print");
    return v;
}
bool cmpPrintAll() {
    // Makes compare go on past the first difference and print the later ones too, instead of
    // returning at once.
    static const bool v = Env::isSet("bam_index_cmp_print_all");
    return v;
}

// A little-endian reader over an index file held in memory; a short read
// raises the "corrupted/truncated" error with the offset reached.
class IndexReader {
public:
    // Both arguments are kept as references, so the buffer and the name must outlive the reader
    // and the buffer must not be resized meanwhile.
    IndexReader(const std::vector<uint8_t>& data, const std::string& name) : d_(data), name_(name) {}
    // pos_ moves only after a successful check, so it cannot pass the end and the unsigned
    // subtraction cannot wrap.
    bool has(size_t n) const { return d_.size() - pos_ >= n; }
    template <typename T>
    T get() {
        if (!has(sizeof(T))) truncated();
        T v;
        // Copying the bytes avoids an unaligned read, as fields can start at any offset. They are
        // taken in host order, so the values match the file's little-endian layout only on a
        // little-endian host.
        memcpy(&v, d_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return v;
    }
    // A count that must be non-negative and whose items of `itemSize` bytes
    // must fit in what is left of the file.
    uint32_t count(size_t itemSize) {
        int32_t n = get<int32_t>();
        // Testing against the bytes left stops a corrupt count from causing a huge allocation in
        // the caller. The product is computed in 64 bits so it cannot overflow: with 24 bytes left
        // and 16-byte items, a count of 1 passes and a count of 2 needs 32 and raises the error.
        if (n < 0 || (itemSize && static_cast<uint64_t>(n) * itemSize > d_.size() - pos_)) truncated();
        return static_cast<uint32_t>(n);
    }
    [[noreturn]] void truncated() const {
        throw RuntimeError(err_msg("Failed to read index file %s, corrupted/truncated file at offset %ld\n",
                                   name_.c_str(), static_cast<long>(pos_)));
    }
    size_t pos() const { return pos_; }

private:
    const std::vector<uint8_t>& d_;
    const std::string& name_;
    size_t pos_ = 0;
};

template <typename T>
void putLE(std::vector<uint8_t>& out, T v) {
    uint8_t b[sizeof(T)];
    memcpy(b, &v, sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
}

} // namespace

// ---------------------------------------------------------------------------
// BamIndexBase

BamIndexBase::BamIndexBase(const std::string& p, const char* pol) : path(p) {
    // Null gives 0, and so does text that does not start with a number. In load, 0 raises an error
    // when no index is found, 1 builds one in that case, and 2 or more rebuilds without looking
    // for an existing file. A negative value acts like 1.
    policy = pol ? static_cast<int>(strtol(pol, nullptr, 10)) : 0;
}

BamIndexBase::~BamIndexBase() = default;

int BamIndexBase::query(int tid, uint32_t beg, uint32_t end, BamChunkHolder& holder) {
    return query(tid, beg, end, &holder.chunks);
}

// ---------------------------------------------------------------------------
// BamIndex

BamIndex::BamIndex(const std::string& p, const char* pol) : BamIndexBase(p, pol) {}

BamIndex::~BamIndex() = default;

// Discards whatever was loaded or built before and leaves one empty bin map and one empty linear
// index per contig. Builders hold pointers to these arrays, so the sizing has to come before any
// record is added.
void BamIndex::resize(int n) {
    nRef = n;
    bins.assign(static_cast<size_t>(n), BamBinMap());
    lidx.assign(static_cast<size_t>(n), std::vector<uint64_t>());
}

void BamIndex::finish() {
    // Status -2 is tested first so that an index with out-of-range reads is reported rather than
    // written. Otherwise the file is saved only if the index was built here and status is still 0.
    if (status == -2) {
        fprintf(stderr, "Read alignments are out of range for bam index. Skip generating %s\n", path.c_str());
        return;
    }
    if (built && status == 0) save(path);
}

// Appends to chunks the file ranges that may hold records overlapping the half-open range [beg,
// end). Returns 1 for a negative contig or a reversed range and 0 otherwise, even when nothing is
// found. The ranges are a superset, so the caller still has to test each record's position.
int BamIndex::query(int tid, uint32_t beg, uint32_t end, std::vector<BamChunk>* chunks) {
    if (end < beg || tid < 0) return 1;
    // A contig the index does not cover holds nothing.
    if (tid >= nRef) return 0;
    if (end == beg) return 0;
    if (end > BAM_INDEX_MAX_POS) end = BAM_INDEX_MAX_POS;
    // The bin arithmetic below works on the last base included, not on the end. The empty range
    // was returned above, so this cannot wrap below zero.
    uint32_t e = end - 1;

    // Minimum offset from the linear index.
    const std::vector<uint64_t>& L = lidx[static_cast<size_t>(tid)];
    uint64_t minOff = 0;
    size_t n = L.size();
    if (n > 0) {
        // Each linear window covers 16384 bases, so beg 40000 falls in window 2. A start past the
        // last window uses the last one, whose offset is still a valid lower bound.
        size_t w = beg >> 14;
        size_t k = w < n ? w : n - 1;
        minOff = L[k];
        // Zero marks a window with no offset, so the search walks back to the nearest earlier one
        // that has one. An earlier window can only give a lower bound that is the same or smaller,
        // which keeps extra chunks but drops none that matter.
        if (minOff == 0 && (w >= n || w > 0)) {
            while (k > 0 && minOff == 0) minOff = L[--k];
        }
    }

    const BamBinMap& M = bins[static_cast<size_t>(tid)];
    size_t before = chunks->size();
    // Visits the bins numbered lo to hi inclusive, relying on the map's key order to skip absent
    // ones. A chunk that ends before minOff is left out, since no record overlapping beg can lie
    // in it.
    auto take = [&](int lo, int hi) {
        for (auto it = M.lower_bound(lo); it != M.end() && it->first <= hi; ++it)
            for (const BamChunk& c : it->second)
                if (c.second >= minOff) chunks->push_back(c);
    };
    // Bin 0 spans the whole contig, so it is part of each search.
    take(0, 0);
    static const int shifts[5] = {26, 23, 20, 17, 14};
    // First bin number of each level, from 64-megabase bins down to 16-kilobase ones. For beg
    // 100000 and end 200000, e is 199999: shift 17 gives bins 585 to 586 and shift 14 gives 4681+6
    // to 4681+12, that is 4687 to 4693.
    static const int firsts[5] = {1, 9, 73, 585, 4681};
    for (int l = 0; l < 5; ++l) {
        // True only when beg lies at or beyond the clamped end, in which case just bin 0 is
        // searched.
        if (beg > e) break;
        take(firsts[l] + static_cast<int>(beg >> shifts[l]), firsts[l] + static_cast<int>(e >> shifts[l]));
    }
    // Nothing was added, so chunks the caller already had are left as they were. Otherwise they
    // are sorted and joined together with the new ones, which lets several queries collect into
    // one list.
    if (chunks->size() == before) return 0;

    std::sort(chunks->begin(), chunks->end());
    // Drop contained chunks, then join overlapping ones.
    std::vector<BamChunk> kept;
    kept.reserve(chunks->size());
    // With starts sorted, a chunk that ends no later than the last one kept lies inside it. The
    // ends in kept therefore strictly increase, which lets the join below overwrite the end
    // without ever shrinking it.
    for (const BamChunk& c : *chunks)
        if (kept.empty() || c.second > kept.back().second) kept.push_back(c);
    chunks->clear();
    // Touching chunks are joined as well as overlapping ones: (10,50), (20,30), (40,60), (60,70),
    // (90,95) first loses (20,30) and then becomes (10,70), (90,95).
    for (const BamChunk& c : kept) {
        if (!chunks->empty() && c.first <= chunks->back().second)
            chunks->back().second = c.second;
        else
            chunks->push_back(c);
    }
    return 0;
}

// Tries "x.bam.bai" first, then "x.bai" if the data name ends in ".bam". Depending on policy, a
// failure to open either raises an error or builds the index from the data and saves it; both
// build paths return without reading a file back.
void BamIndex::load(const std::string& dataPath) {
    std::string name = dataPath + ".bai";
    std::unique_ptr<IOHandle> io;
    if (policy <= 1) {
        io = IOHandle::open(name.c_str(), "r");
        if (!io && (dataPath.size() > 4 && endsWith(dataPath, ".bam", true))) {
            name = dataPath.substr(0, dataPath.size() - 4) + ".bai";
            io = IOHandle::open(name.c_str(), "r");
        }
        if (!io) {
            if (policy == 0) {
                // Saved before the string work below, which may change errno. It describes the
                // last name tried.
                const int err = errno;
                missingNames.push_back(dataPath + ".bai");
                // The fallback name is recorded only if it differs from the first name in the
                // list, so a path without the ".bam" ending is not listed twice.
                if (name != missingNames.front()) missingNames.push_back(name);
                throw InvalidArgument(err_msg("Failed to load index file %s, %s",
                                              redactCommandWord(name).c_str(), strerror(err)));
            }
            fprintf(stderr, "Fail to load index file %s. Build the index file automatically\n",
                    redactCommandWord(name).c_str());
            {
                ScopedTimer t(Timer::get("bam_index_build"));
                build(dataPath);
            }
            // Here name is the last one tried, so for "x.bam" the new index goes to "x.bai". The
            // forced rebuild below writes "x.bam.bai" instead.
            save(name);
            return;
        }
    } else {
        name = dataPath + ".bai";
        {
            ScopedTimer t(Timer::get("bam_index_build"));
            build(dataPath);
        }
        save(name);
        return;
    }

    // Reached only when an existing index was opened; an index built above is not registered as an
    // input.
    RunInputs::add(name);
    // Read the whole file, then parse it from memory.
    std::vector<uint8_t> data;
    for (;;) {
        size_t have = data.size();
        // Grows the buffer by one megabyte, reads into the new part, then cuts it back to what
        // arrived. A short read just leads to another round, and only a read of zero bytes ends
        // the loop.
        data.resize(have + (1 << 20));
        ssize_t r = io->read(data.data() + have, 1 << 20);
        if (r < 0) {
            data.resize(have);
            throw RuntimeError(
                err_msg("Failed to read index file %s, corrupted/truncated file at offset %ld\n",
                        redactCommandWord(name).c_str(), static_cast<long>(have)));
        }
        data.resize(have + static_cast<size_t>(r));
        if (r == 0) break;
    }
    io->close();

    IndexReader in(data, name);
    // The length is tested first because memcmp would otherwise read past the end of a file
    // shorter than four bytes.
    if (!in.has(4)) in.truncated();
    if (memcmp(data.data(), "BAI\1", 4) != 0)
        throw InvalidArgument(
            err_msg("Incorrect bam index file format for file %s\n", redactCommandWord(name).c_str()));
    // Steps over the four magic bytes just compared.
    in.get<uint32_t>();
    uint32_t nr = in.count(8); // every contig needs at least its two counts
    // The contents are parsed into local arrays and moved into place at the end, so a truncated
    // file raises its error with the previous bins and linear index still intact.
    BamBinArray newBins;
    BamLinearArray newLidx;
    for (uint32_t i = 0; i < nr; ++i) {
        BamBinMap m;
        // Eight bytes is the least a bin can take: its number and its chunk count. A chunk takes
        // 16, for its two offsets.
        uint32_t nb = in.count(8);
        for (uint32_t j = 0; j < nb; ++j) {
            int bin = static_cast<int>(in.get<uint32_t>());
            uint32_t nc = in.count(16);
            std::vector<BamChunk> cs(nc);
            for (uint32_t k = 0; k < nc; ++k) {
                cs[k].first = in.get<uint64_t>();
                cs[k].second = in.get<uint64_t>();
            }
            m[bin] = std::move(cs); // a repeated bin keeps the chunks read last
        }
        uint32_t ni = in.count(8);
        std::vector<uint64_t> l(ni);
        for (uint32_t k = 0; k < ni; ++k) l[k] = in.get<uint64_t>();
        newBins.push_back(std::move(m));
        newLidx.push_back(std::move(l));
    }
    // The trailing count of unplaced reads is optional in the file, so its absence means 0 and is
    // not an error.
    nNoCoor = in.has(8) ? in.get<uint64_t>() : 0;
    nRef = static_cast<int>(nr);
    bins = std::move(newBins);
    lidx = std::move(newLidx);
}

void BamIndex::save(const std::string& indexPath) {
    std::unique_ptr<IOHandle> io(IOHandle::open(indexPath.c_str(), "w"));
    if (!io)
        throw InvalidArgument(
            err_msg("Failed to create index file %s, %s", indexPath.c_str(), strerror(errno)));
    std::vector<uint8_t> buf;
    // Flushes the buffer. It runs once per contig, so memory use is bounded by the largest contig
    // and not by the whole index.
    auto emit = [&]() {
        if (!buf.empty() && io->write(buf.data(), buf.size()) != static_cast<ssize_t>(buf.size()))
            throw RuntimeError(
                err_msg("Failed to write to index file %s, %s", indexPath.c_str(), io->strerror()));
        buf.clear();
    };
    buf.insert(buf.end(), {'B', 'A', 'I', 1});
    putLE<int32_t>(buf, nRef);
    for (int i = 0; i < nRef; ++i) {
        const BamBinMap& m = bins[static_cast<size_t>(i)];
        // The pseudo-bin is an ordinary map entry here, so it is counted in the size and written
        // like the others.
        putLE<int32_t>(buf, static_cast<int32_t>(m.size()));
        for (const auto& kv : m) {
            putLE<uint32_t>(buf, static_cast<uint32_t>(kv.first));
            putLE<int32_t>(buf, static_cast<int32_t>(kv.second.size()));
            for (const BamChunk& c : kv.second) {
                putLE<uint64_t>(buf, c.first);
                putLE<uint64_t>(buf, c.second);
            }
        }
        const std::vector<uint64_t>& l = lidx[static_cast<size_t>(i)];
        putLE<int32_t>(buf, static_cast<int32_t>(l.size()));
        for (uint64_t v : l) putLE<uint64_t>(buf, v);
        emit();
    }
    putLE<uint64_t>(buf, nNoCoor);
    emit();
    // The handle is closed before the last error test because buffered data may fail to reach the
    // file only at that point.
    if (io->close() < 0 || io->error())
        throw RuntimeError(
            err_msg("Failed to write to index file %s, %s", indexPath.c_str(), io->strerror()));
}

// Reads the whole data file once and feeds each placed record to a BamIndexHelper working directly
// on this object's arrays. Records must be sorted by contig and position, with unplaced ones last.
// A file with contigs too long for the index is refused before any record is read.
void BamIndex::build(const std::string& dataPath) {
    BAMImpl h(dataPath.c_str());
    h.open("r");
    if (h.readHeader() < 0)
        throw RuntimeError(err_msg("Failed to read %s: %s\n", dataPath.c_str(), h.getErrorMessage()));
    bam_header_t* hdr = h.getHeader();
    if (!checkContigLengths(hdr))
        throw RuntimeError(err_msg("Failed to create bam index, contig length out of range\n"));
    resize(hdr->contig_count);
    nNoCoor = 0;
    // The start offset is the position just after the header, where the first record begins. The
    // output pointer is null because unplaced reads are counted in this method; otherwise the
    // helper's destructor would overwrite nNoCoor.
    BamIndexHelper helper(&bins, &lidx, 0, nRef, static_cast<uint64_t>(h.tell()), nullptr);

    BamRecordPtr rec(bam_record_alloc());
    bam1_t* b = rec.get();
    // Holds the offset where the next record starts, so it has to be taken before the read; after
    // the read, tell already points past the record.
    uint64_t off = static_cast<uint64_t>(h.tell());
    bool sawUnplaced = false;
    int r;
    while ((r = h.bam_read1(b)) > 0) {
        const bam1_core_t& c = b->core;
        // A record without CIGAR operations has no reference span, so its end is derived from the
        // position alone.
        int32_t end = c.cigar_ops ? bam_ref_end(&c, bam_rec_cigar(b)) : bam_pos_after(c.pos);
        int a = helper.add(c.tid, static_cast<uint32_t>(c.pos), static_cast<uint32_t>(end), c.flag, off,
                           bam_rec_name(b));
        if (a == -2) throw RuntimeError(err_msg("Failed to add read to bam index\n"));
        // The first unplaced record ends the indexed part. Leaving the loop here keeps off at the
        // start of this record, which is where the last contig's data ends.
        if (a < 0) {
            ++nNoCoor;
            sawUnplaced = true;
            break;
        }
        off = static_cast<uint64_t>(h.tell());
    }
    // The loop also stops on a read failure, so end of file and error are told apart here.
    if (h.getError())
        throw RuntimeError(err_msg("Failed to read %s: %s\n", dataPath.c_str(), h.getErrorMessage()));
    if (!sawUnplaced) off = static_cast<uint64_t>(h.tell());
    // Closes the last open chunk and finalises the arrays. It must run after the last add and
    // before the index is queried or saved.
    helper.endContig(off, false);
    if (sawUnplaced) {
        while ((r = h.bam_read1(b)) > 0) {
            // The records from here on are only counted, not passed to the helper, so its order
            // check does not apply and a placed record after an unplaced one has to be caught
            // here.
            if (b->core.tid >= 0) throw RuntimeError(err_msg("Corrupted bam file %s\n", dataPath.c_str()));
            ++nNoCoor;
        }
        if (h.getError())
            throw RuntimeError(err_msg("Failed to read %s: %s\n", dataPath.c_str(), h.getErrorMessage()));
    }
    b = nullptr;
    h.close();
}

// Looks back from the last contig to the nearest one with bins. Mode 0 gives the offset where its
// data ends, taken from the pseudo-bin if there is one (flag true) or else the largest chunk end
// (flag false). Other modes give the largest start among the bins' last chunks. With no bins at
// all the result is kUnset and true.
std::pair<uint64_t, bool> BamIndex::getContigOffset(int mode) const {
    for (int i = nRef - 1; i >= 0; --i) {
        const BamBinMap& m = bins[static_cast<size_t>(i)];
        if (m.empty()) continue;
        if (mode == 0) {
            auto it = m.find(BAM_INDEX_PSEUDO_BIN);
            if (it != m.end() && !it->second.empty()) return {it->second[0].second, true};
            uint64_t best = 0;
            for (const auto& kv : m)
                if (!kv.second.empty()) best = std::max(best, kv.second.back().second);
            return {best, false};
        }
        uint64_t best = 0;
        for (const auto& kv : m)
            if (kv.first != BAM_INDEX_PSEUDO_BIN && !kv.second.empty())
                best = std::max(best, kv.second.back().first);
        return {best, false};
    }
    return {kUnset, true};
}

// The pseudo-bin's second chunk holds two counts instead of offsets: mapped, then unmapped. Both
// outputs are zeroed first, so they are defined even when the method returns false.
bool BamIndex::contigCounts(int tid, uint64_t& mapped, uint64_t& unmapped) const {
    mapped = unmapped = 0;
    if (tid < 0 || tid >= nRef) return false;
    const BamBinMap& m = bins[static_cast<size_t>(tid)];
    auto it = m.find(BAM_INDEX_PSEUDO_BIN);
    if (it == m.end() || it->second.size() < 2) return false;
    mapped = it->second[1].first;
    unmapped = it->second[1].second;
    return true;
}

uint64_t BamIndex::recordCount() const {
    uint64_t total = nNoCoor;
    for (int i = 0; i < nRef; ++i) {
        uint64_t m, u;
        // Contigs without a pseudo-bin add nothing, so the total covers only contigs that carry
        // counts, plus the unplaced reads.
        if (contigCounts(i, m, u)) total += m + u;
    }
    return total;
}

void BamIndex::print(FILE* out) const {
    if (!printEnabled()) return;
    const bool split = cramPrint();
    fprintf(out, "n = %d\n", nRef);
    for (int i = 0; i < nRef; ++i) {
        const BamBinMap& m = bins[static_cast<size_t>(i)];
        fprintf(out, "i = %d\n", i);
        fprintf(out, "%simap[%d].size = %d\n", "    ", i, static_cast<int>(m.size()));
        for (const auto& kv : m) {
            fprintf(out, "%skey = %d value = \n", "        ", kv.first);
            for (const BamChunk& c : kv.second) {
                // A virtual offset keeps the compressed block's file position in the high 48 bits
                // and the position inside the block in the low 16, so 131077 prints as 2/5. The
                // pseudo-bin's counts go through the same formatting.
                if (split)
                    fprintf(out, "%s%lld/%d %lld/%d\n", "        ", static_cast<long long>(c.first >> 16),
                            static_cast<int>(c.first & 0xffff), static_cast<long long>(c.second >> 16),
                            static_cast<int>(c.second & 0xffff));
                else
                    fprintf(out, "%s%lld %lld\n", "        ", static_cast<long long>(c.first),
                            static_cast<long long>(c.second));
            }
        }
        const std::vector<uint64_t>& l = lidx[static_cast<size_t>(i)];
        fprintf(out, "%slmap[%d].size() = %d\n", "    ", i, static_cast<int>(l.size()));
        for (uint64_t v : l) {
            if (split)
                fprintf(out, "%s%lld/%d\n", "        ", static_cast<long long>(v >> 16),
                        static_cast<int>(v & 0xffff));
            else
                fprintf(out, "%s%lld\n", "        ", static_cast<long long>(v));
        }
    }
}

// Two indexes count as equal if all their offsets differ by one constant, as when the same records
// follow headers of different size. The constant comes from the first chunk compared; with starts
// 100 and 160 it is 60, so (200,300) must then pair with (260,360).
bool BamIndex::compare(const BamIndex& o, FILE* out) const {
    const bool all = cmpPrintAll();
    bool same = true;
    bool haveShift = false;
    uint64_t shift = 0; // o's offsets minus ours
    // Records a difference and returns true if the comparison should stop there.
    auto differ = [&]() {
        same = false;
        return !all;
    };
    if (nRef != o.nRef) {
        fprintf(out, "< contigs size %d\n", nRef);
        fprintf(out, "> contigs size %d\n", o.nRef);
        return false;
    }
    for (int i = 0; i < nRef; ++i) {
        const BamBinMap& a = bins[static_cast<size_t>(i)];
        const BamBinMap& b = o.bins[static_cast<size_t>(i)];
        if (a.size() != b.size()) {
            fprintf(out, "< imap[%d] size %lu\n", i, static_cast<unsigned long>(a.size()));
            fprintf(out, "> imap[%d] size %lu\n", i, static_cast<unsigned long>(b.size()));
            if (differ()) return false;
            continue;
        }
        // Both maps are walked in step; the equal sizes checked above keep ib from running past
        // its end.
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
            if (ia->first != ib->first) {
                fprintf(out, "< imap[%d] key %d\n", i, ia->first);
                fprintf(out, "> imap[%d] key %d\n", i, ib->first);
                if (differ()) return false;
                continue;
            }
            const auto& ca = ia->second;
            const auto& cb = ib->second;
            if (ca.size() != cb.size()) {
                fprintf(out, "< imap[%d][%d] size %lu\n", i, ia->first,
                        static_cast<unsigned long>(ca.size()));
                fprintf(out, "> imap[%d][%d] size %lu\n", i, ib->first,
                        static_cast<unsigned long>(cb.size()));
                if (differ()) return false;
                continue;
            }
            for (size_t k = 0; k < ca.size(); ++k) {
                // The pseudo-bin's second entry holds read counts, which do not move with the file
                // position, so it is compared without the shift and never used to derive it.
                bool counts = ia->first == BAM_INDEX_PSEUDO_BIN && k == 1;
                uint64_t s = counts ? 0 : shift;
                if (!counts && !haveShift) {
                    // Unsigned arithmetic wraps, so this also works when the other index has the
                    // smaller offsets.
                    shift = cb[k].first - ca[k].first;
                    haveShift = true;
                    s = shift;
                }
                if (ca[k].first + s != cb[k].first || ca[k].second + s != cb[k].second) {
                    fprintf(out, "< imap[%d][%d][%zu] %lu %lu\n", i, ia->first, k,
                            static_cast<unsigned long>(ca[k].first),
                            static_cast<unsigned long>(ca[k].second));
                    fprintf(out, "> imap[%d][%d][%zu] %lu %lu\n", i, ib->first, k,
                            static_cast<unsigned long>(cb[k].first),
                            static_cast<unsigned long>(cb[k].second));
                    if (differ()) return false;
                }
            }
        }
        const auto& la = lidx[static_cast<size_t>(i)];
        const auto& lb = o.lidx[static_cast<size_t>(i)];
        if (la.size() != lb.size()) {
            fprintf(out, "< lmap[%d] size %lu\n", i, static_cast<unsigned long>(la.size()));
            fprintf(out, "> lmap[%d] size %lu\n", i, static_cast<unsigned long>(lb.size()));
            if (differ()) return false;
            continue;
        }
        for (size_t k = 0; k < la.size(); ++k) {
            // Zero means an empty window and not a file position, so a pair of zeros matches
            // without the shift.
            if (la[k] == 0 && lb[k] == 0) continue;
            if (la[k] + shift != lb[k]) {
                fprintf(out, "< lmap[%d][%zu] %lu\n", i, k, static_cast<unsigned long>(la[k]));
                fprintf(out, "> lmap[%d][%zu] %lu\n", i, k, static_cast<unsigned long>(lb[k]));
                if (differ()) return false;
            }
        }
    }
    if (nNoCoor != o.nNoCoor) {
        fprintf(out, "< no_coor %lu\n", static_cast<unsigned long>(nNoCoor));
        fprintf(out, "> no_coor %lu\n", static_cast<unsigned long>(o.nNoCoor));
        same = false;
    }
    return same;
}

bool checkContigLengths(const bam_header_t* h) {
    // A header with no contigs or no lengths has nothing to exceed the limit, so it passes.
    if (!h || h->contig_count <= 0 || !h->contig_lengths) return true;
    bool ok = true;
    for (int i = 0; i < h->contig_count; ++i) {
        if (h->contig_lengths[i] > BAM_INDEX_MAX_POS - 1) {
            fprintf(stderr, "Contig %s length %u is out of range for bam index\n",
                    h->contig_names && h->contig_names[i] ? h->contig_names[i] : "", h->contig_lengths[i]);
            // The loop goes on so that each contig that is too long is reported, not only the
            // first.
            ok = false;
        }
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Builders

BamIndexBaseHelper::~BamIndexBaseHelper() = default;

// Works directly on the index's arrays, so the index must outlive the helper and must not be
// resized meanwhile.
BamIndexHelper::BamIndexHelper(BamIndex* index, uint64_t startOffset)
    : BamIndexHelper(&index->bins, &index->lidx, 0, index->nRef, startOffset, &index->nNoCoor) {
    // Starts from the index's present count because the destructor overwrites that count with the
    // helper's total.
    nNoCoor = index->nNoCoor;
}

// Builds a part covering contigs base to base + n - 1 in arrays of its own, to be merged into
// another builder later.
BamIndexHelper::BamIndexHelper(int base, int n, uint64_t startOffset)
    : tidBase(base), nRef(n), saveOff(startOffset), lastOff(startOffset), offBeg(startOffset),
      offEnd(startOffset), ownsArrays(true) {
    ownBins_.resize(static_cast<size_t>(n));
    ownLidx_.resize(static_cast<size_t>(n));
    bins = &ownBins_;
    lidx = &ownLidx_;
}

BamIndexHelper::BamIndexHelper(BamBinArray* b, BamLinearArray* l, int base, int n, uint64_t startOffset,
                               uint64_t* out)
    : tidBase(base), nRef(n), saveOff(startOffset), lastOff(startOffset), offBeg(startOffset),
      offEnd(startOffset), nNoCoorOut(out), bins(b), lidx(l) {}

BamIndexHelper::~BamIndexHelper() {
    // The owner's count is updated only now, so it must not be relied on while the helper is
    // alive.
    if (nNoCoorOut) *nNoCoorOut = nNoCoor;
}

BamBinMap& BamIndexHelper::binsOf(int tid) {
    // Contig numbers are absolute while the arrays start at tidBase. With tidBase 5 and nRef 3,
    // contig 6 is slot 1 and contig 8 raises the error. The array size is tested as well, because
    // a borrowed array may be shorter than nRef.
    int k = tid - tidBase;
    if (k < 0 || k >= nRef || static_cast<size_t>(k) >= bins->size())
        throw RuntimeError(
            err_msg("Bam index has no contig %d (contigs %d to %d)\n", tid, tidBase, tidBase + nRef - 1));
    return (*bins)[static_cast<size_t>(k)];
}

std::vector<uint64_t>& BamIndexHelper::lidxOf(int tid) {
    int k = tid - tidBase;
    if (k < 0 || k >= nRef || static_cast<size_t>(k) >= lidx->size())
        throw RuntimeError(
            err_msg("Bam index has no contig %d (contigs %d to %d)\n", tid, tidBase, tidBase + nRef - 1));
    return (*lidx)[static_cast<size_t>(k)];
}

void BamIndexHelper::appendChunk(int tid, int bin, uint64_t beg, uint64_t end) {
    binsOf(tid)[bin].emplace_back(beg, end);
}

void BamIndexHelper::appendPseudoBin(int tid, uint64_t beg, uint64_t end) {
    std::vector<BamChunk>& v = binsOf(tid)[BAM_INDEX_PSEUDO_BIN];
    // Clearing first makes a second call replace the entry, so it keeps exactly two chunks: the
    // contig's file range and its counts. The counters are read at this moment, so they may be
    // reset only afterwards.
    v.clear();
    v.emplace_back(beg, end);
    v.emplace_back(nMapped, nUnmapped);
}

// Takes records in file order and collects runs of neighbouring records in the same bin into one
// chunk. Returns 0 when the record was added, -1 on reaching unplaced reads and -2 when the start
// is out of range; unsorted input raises an error. A run is written only when the bin changes, so
// endContig must follow the last call.
int BamIndexHelper::add(int tid, uint32_t beg, uint32_t end, int flag, uint64_t offset, const char* name) {
    if (dumpAdds())
        fprintf(stderr, "bi_add: %d %d %d %d %lld\n", tid, static_cast<int>(beg), static_cast<int>(end), flag,
                static_cast<long long>(offset));
    const char* nm = name ? name : "";
    int bin;
    if (tid < 0) {
        ++nNoCoor;
        if (firstNoCoorOff == kUnset) firstNoCoorOff = offset;
        bin = 4680; // what the binning rule gives for position -1 kept to 16 bits
    } else {
        if (beg >= BAM_INDEX_MAX_POS) {
            fprintf(stderr, "Read %s with refID %d alignments (%u, %u) are out of range for bam index\n", nm,
                    tid, beg + 1, end);
            return -2;
        }
        // A record covering no reference base still occupies its start.
        if (end <= beg) end = beg + 1;
        bin = bam_reg2bin(beg, end);
    }

    // True for a higher contig and for the step from placed to unplaced reads. Setting lastBin to
    // -1 forces the branch below to close the open chunk even if the bin number happens to be the
    // same, and tells it that the contig changed.
    if (tid > lastTid || (lastTid >= 0 && tid < 0)) {
        lastTid = tid;
        lastBin = -1;
        firstBin = bin;
    } else if (tid >= 0 && tid < lastTid) {
        throw RuntimeError(err_msg("Read %s is not sorted: refID %d > refID %d\n", nm, lastTid, tid));
    } else if (tid >= 0) {
        if (static_cast<int64_t>(lastPos) > static_cast<int64_t>(beg))
            throw RuntimeError(err_msg("Read %s is not sorted: %u > %u on refID %d\n", nm,
                                       static_cast<uint32_t>(lastPos), beg, tid));
        if (firstBin == -1) firstBin = bin;
    } else if (firstBin == -1) {
        firstBin = bin;
    }

    if (tid >= 0) {
        std::vector<uint64_t>& L = lidxOf(tid);
        // Windows are counted from posBase, and merge_one adds posBase >> 14 back. The two agree
        // only if posBase is a multiple of 16384.
        uint32_t rb = beg - static_cast<uint32_t>(posBase);
        uint32_t re = end - static_cast<uint32_t>(posBase);
        // A record from 16000 to 17000 touches windows 0 and 1. The end was widened above to lie
        // beyond beg, so we cannot fall below wb.
        size_t wb = rb >> 14, we = (re - 1) >> 14;
        if (L.size() < we + 1) L.resize(we + 1, kUnset);
        // Only unset windows are filled. Input is sorted, so the first record to reach a window
        // has its smallest offset.
        for (size_t k = wb; k <= we; ++k)
            if (L[k] == kUnset) L[k] = offset;
    }

    if (bin != lastBin) {
        // Keeps the closed chunk from being empty when the offset has not moved: a run that began
        // at 500 and ends at 500 is stored as (500,501).
        uint64_t endOff = offset == lastOff ? offset + 1 : offset;
        if (saveBin != -1) appendChunk(saveTid, saveBin, saveOff, endOff);
        // The contig changed and an earlier one was open, so its file range and counts go into its
        // pseudo-bin. This must come before the counters are reset for the new contig.
        if (lastBin == -1 && saveTid != -1) {
            offEnd = offset;
            if (!maxBinDisabled()) appendPseudoBin(saveTid, offBeg, endOff);
            nMapped = nUnmapped = 0;
            offBeg = offset;
        }
        saveOff = lastOff = offset;
        lastBin = saveBin = bin;
        saveTid = tid;
        // Returns before the counters below, so this unplaced read is counted in nNoCoor alone and
        // not among a contig's unmapped reads.
        if (tid < 0) return -1;
    }
    if (flag & BAM_FLAG_UNMAPPED)
        ++nUnmapped;
    else
        ++nMapped;
    lastPos = static_cast<int>(beg);
    lastOff = offset;
    return 0;
}

// Writes the chunk still open and the contig's pseudo-bin, ending at the first unplaced read if
// one was seen and at offset otherwise. With keepOpen the unset windows are left marked, so that a
// later merge can still tell them from real offsets. Without it, an unset offset means only
// finalise is wanted.
void BamIndexHelper::endContig(uint64_t offset, bool keepOpen) {
    if (offset == kUnset && !keepOpen) {
        finalise();
        return;
    }
    uint64_t d = firstNoCoorOff != kUnset ? firstNoCoorOff : offset;
    if (saveTid >= 0) {
        appendChunk(saveTid, saveBin, saveOff, d);
        // No chunk is open here although a contig was seen, as after merge_one, which sets lastTid
        // but not saveTid. The chunks already stored for that contig are then extended to the
        // final offset.
        if (!maxBinDisabled()) appendPseudoBin(saveTid, offBeg, d);
    } else if (lastTid >= 0 && !maxBinDisabled()) {
        BamBinMap& m = binsOf(lastTid);
        auto it = m.find(BAM_INDEX_PSEUDO_BIN);
        if (it != m.end() && !it->second.empty()) it->second[0].second = d;
        auto jt = m.find(lastBin);
        if (jt != m.end() && !jt->second.empty()) jt->second.back().second = d;
    }
    if (!keepOpen) finalise();
}

void BamIndexHelper::finalise() {
    for (BamBinMap& m : *bins) {
        for (auto& kv : m) {
            // The second chunk of the pseudo-bin holds counts, so joining by block would corrupt
            // it.
            if (kv.first == BAM_INDEX_PSEUDO_BIN) continue;
            std::vector<BamChunk>& cs = kv.second;
            if (cs.empty()) {
                cs.emplace_back(0, 0);
                continue;
            }
            size_t w = 0;
            for (size_t k = 1; k < cs.size(); ++k) {
                // Joins a chunk to the next when one ends in the same compressed block where the
                // other starts, since that block has to be read anyway. In block/offset form,
                // (1/0, 2/16) and (2/768, 3/0) become (1/0, 3/0). The index w marks the last chunk
                // kept, so the work is done in place.
                if ((cs[w].second >> 16) == (cs[k].first >> 16))
                    cs[w].second = cs[k].second;
                else
                    cs[++w] = cs[k];
            }
            cs.resize(w + 1);
        }
    }
    for (std::vector<uint64_t>& L : *lidx) {
        // Going forward lets one offset fill a whole gap: unset, unset, 700, unset becomes 0, 0,
        // 700, 700. Query reads a leading 0 as no lower bound.
        for (size_t k = 0; k < L.size(); ++k)
            if (L[k] == kUnset) L[k] = k == 0 ? 0 : L[k - 1];
    }
}

// Adds one contig of a later part to this builder, moving its file offsets by shift. Parts must
// come in file order. A negative tid transfers only the unplaced-read data. The other builder must
// hold the contig in its slot 0.
void BamIndexHelper::merge_one(BamIndexBaseHelper* otherBase, int tid, uint64_t shift, bool rawLinear) {
    auto* o = dynamic_cast<BamIndexHelper*>(otherBase);
    if (!o) throw RuntimeError(err_msg("BamIndexHelper can only merge BAM index data\n"));
    nNoCoor += o->nNoCoor;
    if (tid < 0) {
        // The first part with unplaced reads decides where they start; later parts do not replace
        // it.
        if (firstNoCoorOff == kUnset && o->firstNoCoorOff != kUnset)
            firstNoCoorOff = o->firstNoCoorOff + shift;
        return;
    }
    if (tid > lastTid) {
        lastTid = tid;
        lastBin = -1;
    } else if (tid < lastTid) {
        throw RuntimeError(err_msg("Reads are not sorted: refID %d > refID %d\n", lastTid, tid));
    } else if (lastPos > o->lastPos) {
        throw RuntimeError(err_msg("Reads are not sorted: %u > %u on refID %d\n",
                                   static_cast<uint32_t>(lastPos), static_cast<uint32_t>(o->lastPos), tid));
    }
    if (o->bins->empty() || o->lidx->empty()) return;
    // The contig numbers the arrays of this builder directly here.
    if (static_cast<size_t>(tid) >= bins->size() || static_cast<size_t>(tid) >= lidx->size())
        throw RuntimeError(err_msg("Bam index has no contig %d (contigs %d to %d)\n", tid, 0,
                                   static_cast<int>(bins->size()) - 1));

    // Linear index.
    std::vector<uint64_t>& L = (*lidx)[static_cast<size_t>(tid)];
    const std::vector<uint64_t>& OL = (*o->lidx)[0];
    size_t base = static_cast<uint32_t>(o->posBase) >> 14;
    if (L.size() < base + OL.size()) L.resize(base + OL.size(), kUnset);
    for (size_t k = 0; k < OL.size(); ++k) {
        uint64_t v = OL[k];
        // In a raw part a gap is still kUnset, while in a finalised one the leading gaps are 0.
        // Adding shift to either would turn the marker into a false offset.
        bool usable = rawLinear ? v != kUnset : v != 0;
        // A window filled by an earlier part keeps its value, because that part lies earlier in
        // the file.
        if (L[base + k] == kUnset && usable) L[base + k] = v + shift;
    }

    // Bins, in increasing order.
    BamBinMap& M = (*bins)[static_cast<size_t>(tid)];
    for (const auto& kv : (*o->bins)[0]) {
        int bin = kv.first;
        // Works on a copy, so the other builder's chunks are not shifted.
        std::vector<BamChunk> sh = kv.second;
        if (bin == BAM_INDEX_PSEUDO_BIN) {
            if (!sh.empty()) {
                sh[0].first += shift;
                sh[0].second += shift;
            }
            auto it = M.find(bin);
            // The start stays, the end moves on and the counts are summed: (100,500) with counts
            // (10,2) and a shifted (500,900) with counts (7,1) give (100,900) and (17,3). The
            // counts are not shifted.
            if (it != M.end() && it->second.size() >= 2 && sh.size() >= 2) {
                it->second[0].second = sh[0].second;
                it->second[1].first += sh[1].first;
                it->second[1].second += sh[1].second;
            } else {
                M[bin] = sh;
            }
            continue;
        }
        for (BamChunk& c : sh) {
            c.first += shift;
            c.second += shift;
        }
        std::vector<BamChunk>& dst = M[bin];
        size_t from = 0;
        // When the last bin of this builder is also the first of the next part, the run was only
        // cut by the part boundary. The two chunks become one, so (100,500) and (500,900) are
        // stored as (100,900).
        if (bin == lastBin && bin == o->firstBin && !dst.empty() && !sh.empty()) {
            dst.back().second = sh[0].second;
            from = 1;
        }
        dst.insert(dst.end(), sh.begin() + static_cast<std::ptrdiff_t>(from), sh.end());
    }
    // Takes over the part's closing state, against which the next part is checked for order and
    // for a continued bin.
    lastBin = o->lastBin;
    lastPos = o->lastPos;
}

// Merges a part with several contigs by wrapping each one in a temporary single-contig builder, as
// merge_one reads only slot 0. Linear data is passed as not raw, so the part should be finalised
// first. Contigs without bins are skipped.
void BamIndexHelper::merge(BamIndexBaseHelper* otherBase, uint64_t shift) {
    auto* o = dynamic_cast<BamIndexHelper*>(otherBase);
    if (!o) throw RuntimeError(err_msg("BamIndexHelper can only merge BAM index data\n"));
    for (int i = 0; i < o->nRef && static_cast<size_t>(i) < o->bins->size(); ++i) {
        if ((*o->bins)[static_cast<size_t>(i)].empty()) continue;
        BamIndexHelper tmp(o->tidBase + i, 1, 0);
        tmp.ownBins_[0] = (*o->bins)[static_cast<size_t>(i)];
        tmp.ownLidx_[0] = (*o->lidx)[static_cast<size_t>(i)];
        tmp.lastPos = o->lastPos;
        merge_one(&tmp, o->tidBase + i, shift, false);
    }
    // The temporaries are not given the part's unplaced-read count, so this one call transfers it,
    // along with the offset of the first such read.
    if (o->nNoCoor > 0 || o->firstNoCoorOff != kUnset) merge_one(o, -1, shift, false);
}

BamIndexData::~BamIndexData() = default;

} // namespace quiravel
