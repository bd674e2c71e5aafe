#include "readdata/reads/Read.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "base/Exception.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

uint32_t nextPow2(uint32_t v) {
    if (v <= 1) return 1;
    --v;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

// Grows a read's private record to the power of two at or above `need`. A
// read being refilled from another record (keep false) does not want its old
// bytes copied along.
void growPrivateRecord(bam1_t& b, int64_t need, bool keep) {
    const uint32_t cap = nextPow2(static_cast<uint32_t>(need));
    void* p = keep ? realloc(b.data, cap) : malloc(cap);
    if (!p) throw std::bad_alloc();
    if (!keep) free(b.data);
    b.data = static_cast<uint8_t*>(p);
    b.m_data = static_cast<int32_t>(cap);
}

// Room behind a read's data for an aligned copy of its CIGAR.
int64_t alignedCigarRoom(uint32_t cigarOps) {
    return 4 * static_cast<int64_t>(cigarOps) + 3;
}

// Gives a destination record room for exactly n bytes of data unless it has
// that already: 0, or -1 with the record left holding nothing.
int reserveExact(bam1_t* out, int32_t n) {
    if (out->data && out->m_data >= n) return 0;
    free(out->data);
    out->data = static_cast<uint8_t*>(malloc(n));
    out->m_data = out->data ? n : 0;
    if (!out->data) {
        out->data_len = 0;
        return -1;
    }
    return 0;
}

// The two offset walks are mirror images. Each counts the distance `d` to its
// target down along one coordinate (`along`: the reference when a query
// offset is wanted, the query when a reference position is) and reports the
// other (`across`). Matches advance both; the operations in alongOnly advance
// only the counted coordinate, and a target inside one maps to where it
// starts; those in acrossOnly advance only the reported one, and stopAt names
// those not entered when the target lies right at them.
template <class Along, class Across>
int64_t walkCigar(const uint32_t* cigar, int nops, int& opIndex, Along& along, Across& across, int64_t d,
                  uint32_t alongOnly, uint32_t acrossOnly, uint32_t stopAt) {
    constexpr uint32_t kBoth = 1u << BAM_CIGAR_M | 1u << BAM_CIGAR_EQ | 1u << BAM_CIGAR_X;
    for (; opIndex < nops; ++opIndex) {
        const uint32_t bit = 1u << bam_cigar_op(cigar[opIndex]);
        const int64_t l = bam_cigar_len(cigar[opIndex]);
        if (bit & kBoth) {
            if (d < l) return across + d;
            along += static_cast<Along>(l);
            across += static_cast<Across>(l);
            d -= l;
        } else if (bit & alongOnly) {
            if (d < l) return across;
            along += static_cast<Along>(l);
            d -= l;
        } else if (bit & acrossOnly) {
            if ((bit & stopAt) && d == 0) return across;
            across += static_cast<Across>(l);
        }
        // H, P, B and invalid codes move neither coordinate.
    }
    return across + d;
}

} // namespace

// ---------------------------------------------------------------------------
// Read

Read::~Read() = default;

const char* Read::getBases() const {
    return bases;
}
const uint8_t* Read::getQuals() const {
    return quals;
}
const char* Read::getBIQuals() const {
    return nullptr;
}
const char* Read::getBDQuals() const {
    return nullptr;
}

int Read::toBam(bam1_t* out) const {
    const char* n = name ? name : "";
    size_t nameLen = strlen(n);
    if (nameLen > 254) nameLen = 254; // the record keeps the length, NUL included, in one byte
    const int32_t start = static_cast<int32_t>(pos);
    // A record holds at most 65535 operations: a longer CIGAR goes to the CG
    // tag behind a placeholder of the read's length and reference span.
    const bool longCigar = cigar_ops > 65535;
    const uint32_t placeholder[2] = {static_cast<uint32_t>(len) << 4 | BAM_CIGAR_S,
                                     static_cast<uint32_t>(end - pos) << 4 | BAM_CIGAR_N};
    if (bam_build_record(out, n, static_cast<int>(nameLen), static_cast<uint16_t>(flag), tid, start,
                         static_cast<int32_t>(end), mapq, longCigar ? 2 : cigar_ops,
                         longCigar ? placeholder : cigar, mtid, mpos, isize, len, getBases(), getQuals(), 0,
                         nullptr) < 0)
        return -1;
    if (longCigar) {
        std::vector<uint8_t> value(5 + 4u * static_cast<size_t>(cigar_ops));
        value[0] = 'I';
        const uint32_t count = static_cast<uint32_t>(cigar_ops);
        memcpy(&value[1], &count, 4);
        memcpy(&value[5], cigar, 4u * static_cast<size_t>(cigar_ops));
        if (bam_tag_append(out, "CG", 'B', static_cast<int>(value.size()), value.data()) < 0) return -1;
    }
    out->end = static_cast<int32_t>(end);
    return 0;
}

void Read::initFromBam(bam1_t* in) {
    name = bam_rec_name(in);
    cigar = bam_rec_cigar(in);
    quals = bam_rec_qual(in);
    tid = in->core.tid;
    pos = static_cast<Locus>(in->core.pos);
    mtid = in->core.mtid;
    mpos = in->core.mpos;
    mapq = in->core.qual;
    flag = in->core.flag;
    isize = in->core.isize;
    cigar_ops = in->core.cigar_ops;
    len = in->core.seq_len;
    end = static_cast<Locus>(bam_record_end(in));
    bases = nullptr;
}

bool Read::getAlignment(Locus start, Locus wend, int& soff, int& eoff) const {
    if (end <= start || pos >= wend) return false;
    int opIndex = 0;
    Locus ref = pos;
    int q = 0;
    soff = cigarQueryOffset(cigar, cigar_ops, opIndex, ref, q, start > pos ? start : pos, false);
    eoff = cigarQueryOffset(cigar, cigar_ops, opIndex, ref, q, wend < end ? wend : end, false);
    return true;
}

int Read::cigarQueryOffset(const uint32_t* cigar, int nops, int& opIndex, Locus& refPos, int& queryOff,
                           Locus target, bool stopBeforeInsertion) {
    const int64_t d = static_cast<int64_t>(target) - static_cast<int64_t>(refPos);
    const uint32_t ins = 1u << BAM_CIGAR_I;
    return static_cast<int>(walkCigar(cigar, nops, opIndex, refPos, queryOff, d,
                                      1u << BAM_CIGAR_D | 1u << BAM_CIGAR_N, ins | 1u << BAM_CIGAR_S,
                                      stopBeforeInsertion ? ins : 0));
}

Locus Read::cigarRefOffset(const uint32_t* cigar, int nops, int& opIndex, Locus& refPos, int& queryOff,
                           int target, bool stopAtDeletion) {
    const int64_t d = static_cast<int64_t>(target) - queryOff;
    const uint32_t del = 1u << BAM_CIGAR_D;
    return static_cast<Locus>(walkCigar(cigar, nops, opIndex, queryOff, refPos, d,
                                        1u << BAM_CIGAR_I | 1u << BAM_CIGAR_S, del | 1u << BAM_CIGAR_N,
                                        stopAtDeletion ? del : 0));
}

void Read::getSoftClips(int& lead, int& trail) const {
    lead = trail = 0;
    for (int i = 0; i < cigar_ops; ++i) {
        uint32_t op = bam_cigar_op(cigar[i]);
        if (op == BAM_CIGAR_S)
            lead += bam_cigar_len(cigar[i]);
        else if (op != BAM_CIGAR_H)
            break;
    }
    for (int i = cigar_ops - 1; i >= 0; --i) {
        uint32_t op = bam_cigar_op(cigar[i]);
        if (op == BAM_CIGAR_S)
            trail += bam_cigar_len(cigar[i]);
        else if (op != BAM_CIGAR_H)
            break;
    }
}

void Read::getHardClips(int& lead, int& trail) const {
    lead = trail = 0;
    if (cigar_ops >= 1 && bam_cigar_op(cigar[0]) == BAM_CIGAR_H) lead = bam_cigar_len(cigar[0]);
    if (cigar_ops >= 2 && bam_cigar_op(cigar[cigar_ops - 1]) == BAM_CIGAR_H)
        trail = bam_cigar_len(cigar[cigar_ops - 1]);
}

Locus Read::getUnclippedStart() const {
    int lead, trail;
    getSoftClips(lead, trail);
    int64_t s = static_cast<int64_t>(pos) - lead;
    return s < 0 ? 0 : static_cast<Locus>(s);
}

Locus Read::getUnclippedEnd() const {
    int lead, trail;
    getSoftClips(lead, trail);
    return end + static_cast<Locus>(trail);
}

void Read::countClippedHighQualBases(int& lead, int& trail, int threshold) const {
    lead = trail = 0;
    if (cigar_ops == 0) return;
    int softLead, softTrail;
    getSoftClips(softLead, softTrail);
    const uint8_t* q = getQuals();
    if (!q) return;
    if (softLead > len) softLead = len;
    if (softTrail > len) softTrail = len;
    for (int i = 0; i < softLead; ++i)
        if (q[i] >= threshold) ++lead;
    for (int i = len - softTrail; i < len; ++i)
        if (q[i] >= threshold) ++trail;
}

std::string Read::getFlagString() const {
    char buf[32];
    bam_flag_letters(getFlag(), buf);
    return buf;
}

std::string cigarToString(int nops, const uint32_t* cigar) {
    std::string s;
    char buf[24];
    for (int i = 0; i < nops; ++i) {
        // A record built by hand may hold its CIGAR at any byte.
        const uint32_t word = bam_cigar_word(cigar, i);
        const uint32_t op = bam_cigar_op(word);
        snprintf(buf, sizeof buf, "%u%c", bam_cigar_len(word),
                 op <= BAM_CIGAR_B ? BAM_CIGAR_LETTERS[op] : '?');
        s += buf;
    }
    return s;
}

std::string Read::getCigarString() const {
    return cigarToString(cigar_ops, cigar);
}

namespace {
const char* contigNameOf(const ReadGroup* rg, int32_t t) {
    if (!rg || !rg->header || t < 0 || static_cast<size_t>(t) >= rg->header->contigs.size()) return nullptr;
    return rg->header->contigs[t].name;
}

template <class T>
int cmp3(T a, T b) {
    return (a > b) - (a < b);
}
} // namespace

const char* Read::getContigName() const {
    return contigNameOf(rg, tid);
}
const char* Read::getMateContigName() const {
    return contigNameOf(rg, mtid);
}

int Read::compare(const Read& o) const {
    const int ra = (flag & BAM_FLAG_REVERSE) != 0, rb = (o.flag & BAM_FLAG_REVERSE) != 0;
    if (ra != rb) return ra - rb;
    int c = strcmp(name ? name : "", o.name ? o.name : "");
    if (c) return c;
    if (flag != o.flag) return static_cast<int>(flag) - static_cast<int>(o.flag);
    if (mapq != o.mapq) return static_cast<int>(mapq) - static_cast<int>(o.mapq);
    if ((c = cmp3(mtid, o.mtid))) return c;
    if ((c = cmp3(mpos, o.mpos))) return c;
    return cmp3(isize, o.isize);
}

// ---------------------------------------------------------------------------
// BAMRead

BAMRead::BAMRead(const bam1_t* record, const ReadGroup* readGroup, int extra) {
    memset(&bam, 0, sizeof bam);
    assign(record, readGroup, extra);
}

BAMRead::~BAMRead() {
    free(bam.data);
}

void BAMRead::assign(const bam1_t* record, const ReadGroup* readGroup, int extra) {
    if (extra < 0) extra = 0;
    const int64_t need = static_cast<int64_t>(record->data_len) + record->core.seq_len + extra +
                         alignedCigarRoom(record->core.cigar_ops);
    // Grown to a power of two so that a recycled read rarely grows again.
    if (need > bam.m_data || !bam.data) growPrivateRecord(bam, need, false);
    bam.core = record->core;
    bam.aux_len = record->aux_len;
    bam.data_len = record->data_len;
    bam.end = record->end;
    memcpy(bam.data, record->data, record->data_len);
    rg = readGroup;
    input = 0;
    fillFields();
}

void BAMRead::fillFields() {
    Read::initFromBam(&bam);
    // A record keeps its CIGAR right behind the name, so it is rarely 4-byte
    // aligned; reading it as the uint32_t array `cigar` is declared as would
    // be undefined (and vectorised loops over it may fault). Give the read an
    // aligned copy, kept just below the room of the decoded bases.
    if (cigar_ops > 0 && (reinterpret_cast<uintptr_t>(cigar) & 3u)) {
        const size_t bytes = 4u * static_cast<size_t>(cigar_ops);
        uintptr_t at = reinterpret_cast<uintptr_t>(bam.data) + static_cast<uint32_t>(bam.m_data) -
                       static_cast<uint32_t>(len) - bytes;
        at &= ~static_cast<uintptr_t>(3);
        memcpy(reinterpret_cast<void*>(at), bam_rec_cigar(&bam), bytes);
        cigar = reinterpret_cast<uint32_t*>(at);
    }
    takeLongCigar();
    basesState_.store(0, std::memory_order_relaxed);
    biPos.store(0, std::memory_order_relaxed);
    bdPos.store(0, std::memory_order_relaxed);
    // Judged by the CIGAR the read is walked with, not its placeholder.
    recordExt_ = bam_flag_ext_bits(&bam, cigar, cigar_ops);
    checkContigEnd();
}

void BAMRead::takeLongCigar() {
    longCigar_.clear();
    if (cigar_ops != 2 || bam_cigar_op(cigar[0]) != BAM_CIGAR_S ||
        bam_cigar_len(cigar[0]) != static_cast<uint32_t>(len) || bam_cigar_op(cigar[1]) != BAM_CIGAR_N)
        return;
    const uint8_t* s = bam_tag_find(&bam, "CG");
    if (!s || s[0] != 'B' || s[1] != 'I' || bam_tag_entry_size(s - 2, bam.data + bam.data_len) < 0) return;
    uint32_t n;
    memcpy(&n, s + 2, 4);
    if (n == 0) return;
    longCigar_.resize(n);
    memcpy(longCigar_.data(), s + 6, 4u * static_cast<size_t>(n));
    cigar = longCigar_.data();
    cigar_ops = static_cast<int32_t>(n);
}

void BAMRead::checkContigEnd() {
    bool malformed = rg == nullptr;
    if (!malformed && rg->header && tid >= 0 && static_cast<size_t>(tid) < rg->header->contigs.size() &&
        rg->header->contigs[tid].end < end)
        malformed = true;
    flag_ext = static_cast<uint8_t>(recordExt_ | (malformed ? BAM_FLAG_MALFORMED >> 16 : 0));
}

void BAMRead::refresh() {
    const int64_t need =
        static_cast<int64_t>(bam.data_len) + bam.core.seq_len + alignedCigarRoom(bam.core.cigar_ops);
    if (need > bam.m_data) growPrivateRecord(bam, need, true);
    fillFields();
}

const char* BAMRead::getBases() const {
    if (basesState_.load(std::memory_order_acquire) == 2 && bases) return bases;
    // One thread decodes; any other first caller waits for it.
    uint8_t expected = 0;
    while (true) {
        uint8_t s = basesState_.load(std::memory_order_acquire);
        if (s == 2 && bases) return bases;
        if (s == 1) {
            std::this_thread::yield();
            continue;
        }
        expected = s;
        if (basesState_.compare_exchange_weak(expected, 1, std::memory_order_acq_rel)) break;
    }
    assert(bam.data_len + len <= bam.m_data);
    char* out = reinterpret_cast<char*>(bam.data) + bam.m_data - len;
    bam_unpack_bases(len, bam_rec_seq(&bam), out, false);
    const_cast<BAMRead*>(this)->bases = out;
    basesState_.store(2, std::memory_order_release);
    return out;
}

const char* BAMRead::findQualTag(std::atomic<int32_t>& cached, const char tag[2], bool bi) const {
    int32_t p = cached.load(std::memory_order_acquire);
    if (p > 0) return reinterpret_cast<const char*>(bam.data) + p;
    if (p < 0) return nullptr;
    const uint8_t* t = bam_tag_find(&bam, tag);
    if (!t) {
        cached.store(-1, std::memory_order_release);
        return nullptr;
    }
    const char* value = reinterpret_cast<const char*>(t + 1);
    const char* dataEnd = reinterpret_cast<const char*>(bam.data + bam.data_len);
    size_t n = value < dataEnd ? strnlen(value, dataEnd - value) : 0;
    if (n != static_cast<size_t>(len)) {
        if (bi) throw RuntimeError(err_msg("Read %s has BI length not consistent with seq length\n", name));
        throw RuntimeError(err_msg("Read %s has BD length not consistent with seq length\n", name));
    }
    cached.store(static_cast<int32_t>(t - bam.data) + 1, std::memory_order_release);
    return value;
}

const char* BAMRead::getBIQuals() const {
    return findQualTag(biPos, "BI", true);
}
const char* BAMRead::getBDQuals() const {
    return findQualTag(bdPos, "BD", false);
}

int BAMRead::toBam(bam1_t* out) const {
    out->core = bam.core;
    out->core.tid = tid;
    out->core.mtid = mtid;
    out->core.flag = flag;
    out->aux_len = bam.aux_len;
    if (reserveExact(out, bam.data_len) < 0) return -1;
    out->data_len = bam.data_len;
    memcpy(out->data, bam.data, bam.data_len);
    bam_drop_pg_tag(out);
    // A reused destination may still carry the previous record's end, which
    // the BAM writer would index this record under; clear it so the writer
    // computes the end from this record.
    out->end = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// CigarIterator

uint32_t CigarIterator::classOf(uint32_t code) {
    switch (code) {
        case BAM_CIGAR_M:
        case BAM_CIGAR_EQ:
        case BAM_CIGAR_X: return kMatch;
        case BAM_CIGAR_I: return kInsertion;
        case BAM_CIGAR_D: return kDeletion;
        case BAM_CIGAR_S: return kSoftClip;
        default: return kOther;
    }
}

void CigarIterator::init(const Read& read, Locus start, Locus wEnd, uint32_t classMask) {
    wstart = start > read.pos ? start : read.pos;
    wend = wEnd < read.end ? wEnd : read.end;
    rstart = 0;
    rend = read.pos;
    qstart = 0;
    qend = 0;
    next_op = 0;
    op = 0;
    cls = 0;
    prev_cls = 0;
    next_cls = 0;
    mask = classMask;
}

void adapterClip(const Read& r, CigarIterator& it) {
    if (r.isize == 0 || r.isize > 100) return;
    if (!(r.flag & BAM_FLAG_PAIRED) || (r.flag & (BAM_FLAG_UNMAPPED | BAM_FLAG_MATE_UNMAPPED))) return;
    if (((r.flag & BAM_FLAG_REVERSE) != 0) == ((r.flag & BAM_FLAG_MATE_REVERSE) != 0)) return;
    const int64_t m = r.mpos;
    if (r.flag & BAM_FLAG_REVERSE) {
        if (m + 1 < static_cast<int64_t>(r.end) && m > static_cast<int64_t>(it.wstart))
            it.wstart = static_cast<uint32_t>(m);
    } else if (m + r.isize >= static_cast<int64_t>(r.pos)) {
        const int64_t e = static_cast<int64_t>(r.pos) + std::abs(r.isize);
        if (e < static_cast<int64_t>(it.wend)) it.wend = static_cast<uint32_t>(std::max<int64_t>(e, 0));
    }
}

bool CigarIterator::next(const Read& read) {
    const uint32_t nops = static_cast<uint32_t>(read.cigar_ops);
    if (next_op >= nops) return false;
    while (rend <= wend) {
        const uint32_t word = read.cigar[next_op++];
        const uint32_t code = bam_cigar_op(word);
        const uint32_t l = bam_cigar_len(word);
        prev_cls = cls;
        rstart = rend;
        qstart = qend;
        next_cls = 0;
        op = code <= BAM_CIGAR_B ? static_cast<uint32_t>(BAM_CIGAR_LETTERS[code]) : '?';
        switch (code) {
            case BAM_CIGAR_M:
            case BAM_CIGAR_EQ:
            case BAM_CIGAR_X:
                rend += l;
                qend += l;
                cls = kMatch;
                break;
            case BAM_CIGAR_I:
                qend += l;
                cls = kInsertion;
                break;
            case BAM_CIGAR_D:
                rend += l;
                cls = kDeletion;
                break;
            case BAM_CIGAR_H:
                cls = 0;
                if (next_op >= nops) return false;
                continue;
            default:
                if (bam_cigar_consumes_ref(code)) rend += l;
                if (bam_cigar_consumes_query(code)) qend += l;
                cls = code == BAM_CIGAR_S ? kSoftClip : kOther;
                break;
        }
        const bool hasRef = rstart != rend;
        if ((cls & mask) && rend >= wstart && (!hasRef || rend != wstart)) {
            const bool consumesQuery = bam_cigar_consumes_query(code);
            if (rstart < wstart) {
                if (consumesQuery) qstart += wstart - rstart;
                prev_cls = cls;
                rstart = wstart;
            }
            if (rend > wend) {
                if (consumesQuery) qend -= rend - wend;
                rend = wend;
                next_cls = cls;
                next_op = nops;
            } else if (next_op < nops) {
                next_cls = classOf(bam_cigar_op(read.cigar[next_op]));
            }
            if (rstart < rend) return true;
            if (qstart < qend) return true;
            return false;
        }
        if (next_op >= nops) return false;
    }
    return false;
}

} // namespace quiravel
