/*
 * Cuts reads at the N elements of their CIGAR and clips read ends that reach a few bases past a
 * splice without matching the reference there. splitRead walks the CIGAR, has buildPiece make a
 * record for each stretch between two N elements, and hands the pieces to the fixer or to a plain
 * queue. The fixer tests a new splice against the queued records and a new record against the
 * known splices, so a pair meets whichever comes first. Both kinds of cut end in newSplitRead,
 * which works in the caller's scratch records, so one SplitScratch must not serve two calls at the
 * same time.
 */
#include "algo/readrewrite/OverhangFixer.h"

#include <algorithm>
#include <cstring>

#include "base/Exception.h"

namespace quiravel {

namespace {

uint32_t opOf(uint32_t word) {
    return bam_cigar_op(word);
}
int32_t lenOf(uint32_t word) {
    return static_cast<int32_t>(bam_cigar_len(word));
}
uint32_t element(int64_t len, uint32_t op) {
    return bam_cigar_gen(static_cast<uint32_t>(len), op);
}

int32_t refLength(const std::vector<uint32_t>& cigar) {
    int32_t n = 0;
    for (uint32_t w : cigar)
        if (bam_cigar_consumes_ref(opOf(w))) n += lenOf(w);
    return n;
}

// The lengths of the hard clips at the front and the soft clips right
// after them: where the first kept base lies relative to the alignment
// start.
int64_t leadingClips(const uint32_t* cigar, int nops) {
    int64_t n = 0;
    int i = 0;
    while (i < nops && opOf(cigar[i]) == BAM_CIGAR_H) n += lenOf(cigar[i++]);
    while (i < nops && opOf(cigar[i]) == BAM_CIGAR_S) n += lenOf(cigar[i++]);
    return n;
}

} // namespace

SplitScratch::SplitScratch() : input(bam_record_alloc()), built(bam_record_alloc()) {
    if (!input || !built) throw RuntimeError("out of memory");
}

// Hard clips are stepped over and not counted: 5H3S90M2S gives 3 and 2. A CIGAR of clips alone,
// such as 10S, gives 10 and 0, so that no clip counts twice.
void softClipLengths(const uint32_t* cigar, int nops, int32_t& lead, int32_t& trail) {
    lead = trail = 0;
    int i = 0;
    for (; i < nops; ++i) {
        const uint32_t op = opOf(cigar[i]);
        if (op == BAM_CIGAR_S)
            lead += lenOf(cigar[i]);
        else if (op != BAM_CIGAR_H)
            break;
    }
    // Only clips: the trailing run is the leading one.
    if (i == nops) return;
    for (int j = nops - 1; j >= 0; --j) {
        const uint32_t op = opOf(cigar[j]);
        if (op == BAM_CIGAR_S)
            trail += lenOf(cigar[j]);
        else if (op != BAM_CIGAR_H)
            break;
    }
}

// An owned read takes precedence over r. Without one the record only borrows r, which must then
// outlive it.
void SplitRecord::reset(const Read* r, std::unique_ptr<BAMRead> owned) {
    own = std::move(owned);
    read = own ? own.get() : r;
    if (!read) return;
    int32_t lead, trail;
    softClipLengths(read->cigar, read->cigar_ops, lead, trail);
    unclippedStart = static_cast<int32_t>(read->pos) - lead;
    unclippedEnd = static_cast<int32_t>(read->end) + trail;
    // The window starts out as the whole unclipped read, except that it cannot begin before the
    // reference does.
    windowStart = std::max(0, unclippedStart);
    windowEnd = unclippedEnd;
    length = read->len;
}

// No new read means there was nothing to cut. Otherwise the bounds, window and length are taken
// anew from the shorter read, and the next splice is tested against those.
void SplitRecord::apply(SplitScratch& scratch) {
    std::unique_ptr<BAMRead> cut = clipToWindow(*this, scratch);
    if (!cut) return;
    const Read* r = cut.get();
    reset(r, std::move(cut));
}

// Deletions and skips next to an outer hard clip are folded into it, since a piece should not
// begin or end with a gap. The result is the reference length folded in at the front, by which the
// start must move: 5H3D20M becomes 8H20M with a shift of 3.
int32_t normalizeHardClips(std::vector<uint32_t>& cigar) {
    int32_t shift = 0;
    size_t first = 0; // elements before this one are the merged leading clip
    if (!cigar.empty() && opOf(cigar[0]) == BAM_CIGAR_H) {
        int64_t h = lenOf(cigar[0]);
        size_t i = 1;
        while (i < cigar.size() && (opOf(cigar[i]) == BAM_CIGAR_D || opOf(cigar[i]) == BAM_CIGAR_N)) {
            h += lenOf(cigar[i]);
            shift += lenOf(cigar[i]);
            ++i;
        }
        cigar[0] = element(h, BAM_CIGAR_H);
        cigar.erase(cigar.begin() + 1, cigar.begin() + static_cast<long>(i));
        first = 1;
    }
    const size_t n = cigar.size();
    if (n >= 2 && opOf(cigar[n - 1]) == BAM_CIGAR_H) {
        int64_t h = lenOf(cigar[n - 1]);
        size_t i = n - 1;
        // Stopping at first keeps the trailing run from eating the merged leading clip.
        while (i > first && (opOf(cigar[i - 1]) == BAM_CIGAR_D || opOf(cigar[i - 1]) == BAM_CIGAR_N)) {
            --i;
            h += lenOf(cigar[i]);
        }
        cigar[n - 1] = element(h, BAM_CIGAR_H);
        cigar.erase(cigar.begin() + static_cast<long>(i), cigar.begin() + static_cast<long>(n - 1));
    }
    return shift;
}

// Name, flag, mate fields and aux data are carried over from the source read; position, CIGAR and
// the slice of bases and qualities come from the arguments.
std::unique_ptr<BAMRead> newSplitRead(const Read& read, int32_t pos, const std::vector<uint32_t>& cigar,
                                      int queryOffset, int queryLength, SplitScratch& scratch) {
    bam1_t* in = scratch.input.get();
    if (read.toBam(in) < 0) throw RuntimeError("out of memory");
    const char* bases = read.getBases();
    const uint8_t* quals = read.getQuals();
    // A record stored without its bases (SEQ "*", as secondary alignments
    // often are) gives pieces without bases.
    if (read.len == 0) queryOffset = queryLength = 0;
    // Checked before the offsets are added to the base and quality pointers, which would otherwise
    // point outside the read.
    if (queryOffset < 0 || queryLength < 0 || queryOffset + queryLength > read.len)
        throw RuntimeError(err_msg("read %s: CIGAR and sequence length disagree", read.name));
    const int32_t end = pos + refLength(cigar);
    bam1_t* b = scratch.built.get();
    if (bam_build_record(b, read.name, static_cast<int>(strlen(read.name)), in->core.flag, in->core.tid, pos,
                         end, in->core.qual, static_cast<int>(cigar.size()), cigar.data(), in->core.mtid,
                         in->core.mpos, in->core.isize, queryLength, bases ? bases + queryOffset : nullptr,
                         quals ? quals + queryOffset : nullptr, in->aux_len, bam_rec_aux(in)) < 0)
        throw RuntimeError(err_msg("read %s: cannot build a split record", read.name));
    b->end = 0;
    std::unique_ptr<BAMRead> out(new BAMRead(b, read.rg, 0));
    out->input = read.input;
    return out;
}

// Makes the piece of CIGAR elements first to end - 1. With position 100 and 10M50N20M, the piece
// of element 2 has r0 = 160, r1 = 180, q0 = 10 and q1 = 30, and becomes 60H20M at 160; the piece
// of element 0 becomes 10M70H at 100.
std::unique_ptr<BAMRead> buildPiece(const Read& read, int first, int end, SplitScratch& scratch) {
    const uint32_t* c = read.cigar;
    const int nops = read.cigar_ops;
    int64_t r0 = read.pos, r1 = read.pos, q0 = 0, q1 = 0;
    for (int i = 0; i < end; ++i) {
        const uint32_t op = opOf(c[i]);
        const int32_t l = lenOf(c[i]);
        if (bam_cigar_consumes_ref(op)) {
            r1 += l;
            if (i < first) r0 += l;
        }
        if (bam_cigar_consumes_query(op)) {
            q1 += l;
            if (i < first) q0 += l;
        }
    }
    std::vector<uint32_t>& cigar = scratch.cigar;
    cigar.assign(c + first, c + end);
    int32_t lead, trail;
    softClipLengths(c, nops, lead, trail);
    // Hard clips measured on the reference, so that every piece still shows
    // where the whole read began and ended.
    if (first > 0) {
        const int64_t h = lead + r0 - static_cast<int64_t>(read.pos);
        if (h > 0) cigar.insert(cigar.begin(), element(h, BAM_CIGAR_H));
    }
    if (end < nops - 1) {
        const int64_t h = static_cast<int64_t>(read.end) + trail - r1;
        if (h > 0) cigar.push_back(element(h, BAM_CIGAR_H));
    }
    const int32_t shift = normalizeHardClips(cigar);
    // newSplitRead reuses the scratch, so the CIGAR travels in a copy.
    const std::vector<uint32_t> pieceCigar(cigar);
    // The shift counts when the piece began with a deletion, which the leading hard clip has just
    // taken in.
    return newSplitRead(read, static_cast<int32_t>(r0) + shift, pieceCigar, static_cast<int>(q0),
                        static_cast<int>(q1 - q0), scratch);
}

// Returns null when there is nothing to cut or the window is empty. Query offsets count from the
// unclipped start: L is where the kept part begins and Q where it ends. Both come from reference
// distances, and adjL and adjR then correct the hard clips for the deletions and insertions that
// were cut away.
std::unique_ptr<BAMRead> clipToWindow(const SplitRecord& rec, SplitScratch& scratch) {
    const Read* R = rec.read;
    if (!R) return nullptr;
    const int32_t us = rec.unclippedStart, ue = rec.unclippedEnd, ws = rec.windowStart, we = rec.windowEnd;
    // A read reaching below position 0 has its window start at 0 from the outset, which does not
    // count as a cut on the left.
    if ((ws == us || (us < 0 && ws == 0)) && we == ue) return nullptr;
    if (we <= ws) return nullptr;
    int64_t L = static_cast<int64_t>(ws) - us;
    const int64_t Rt = static_cast<int64_t>(ue) - we;
    const int64_t Q = R->len - Rt;
    if (us < 0 && ws == 0) L = 0;
    // Nothing of the query would be left: keep the read as it is rather than
    // make a record without bases.
    if (Q - L <= 0) return nullptr;

    const uint32_t* c = R->cigar;
    const int nops = R->cigar_ops;
    std::vector<uint32_t> cigar;
    cigar.reserve(static_cast<size_t>(nops) + 2);
    const int64_t firstH = nops > 0 && opOf(c[0]) == BAM_CIGAR_H ? lenOf(c[0]) : 0;
    if (firstH + L != 0) cigar.push_back(element(firstH + L, BAM_CIGAR_H));
    int64_t pos = 0, adjL = 0, adjR = 0, skipped = 0;
    for (int i = 0; i < nops; ++i) {
        const uint32_t op = opOf(c[i]);
        const int64_t l = lenOf(c[i]);
        if (op == BAM_CIGAR_H) continue;
        if (op == BAM_CIGAR_D || op == BAM_CIGAR_P) {
            if (L <= pos && pos < Q)
                cigar.push_back(c[i]);
            else if (op == BAM_CIGAR_D && pos < L)
                adjL += l;
            else if (op == BAM_CIGAR_D && pos >= Q)
                adjR += l;
            continue;
        }
        if (l <= 0 || op == BAM_CIGAR_B) continue;
        const int64_t a = std::max(pos, L), b = std::min(pos + l, Q);
        if (b > a) cigar.push_back(element(b - a, op));
        if (op != BAM_CIGAR_N) {
            if (pos + l <= L)
                skipped += l;
            else if (pos < L)
                skipped += L - pos;
            if (op == BAM_CIGAR_I && pos < L) adjL -= std::min(l, L - pos);
            if (op == BAM_CIGAR_I && pos >= L && pos + l > Q) adjR -= std::min(l, pos + l - Q);
        }
        pos += l;
    }
    // A lone hard clip is both first and last element; asking for more than one keeps it from
    // being counted twice.
    const int64_t lastH = nops > 1 && opOf(c[nops - 1]) == BAM_CIGAR_H ? lenOf(c[nops - 1]) : 0;
    const int64_t trailH = lastH + Rt + adjR;
    if (trailH > 0) cigar.push_back(element(trailH, BAM_CIGAR_H));
    // Take 4M2D46M with L = 10: the cut holds ten bases and the deletion, so adjL is 2 and the
    // clip grows from 10H to 12H. With 4M2I44M the two inserted bases make adjL -2, and the clip
    // is 8H.
    if (adjL != 0 && !cigar.empty() && opOf(cigar[0]) == BAM_CIGAR_H) {
        const int64_t h = lenOf(cigar[0]) + adjL;
        // Clipped insertions take no reference room: a clip of nothing but
        // inserted bases leaves no hard clip.
        if (h > 0)
            cigar[0] = element(h, BAM_CIGAR_H);
        else
            cigar.erase(cigar.begin());
    }
    normalizeHardClips(cigar);
    int64_t newPos = R->pos;
    // The start moves by the growth of the leading clips. For 5S45M at 105 with L = 10 the new
    // CIGAR is 10H40M, and the start becomes 105 + 10 - 5 = 110.
    if (skipped > 0)
        newPos += leadingClips(cigar.data(), static_cast<int>(cigar.size())) - leadingClips(c, nops);
    return newSplitRead(*R, static_cast<int32_t>(newPos), cigar, static_cast<int>(skipped),
                        static_cast<int>(Q - L), scratch);
}

// ---------------------------------------------------------------------------
// OverhangFixer

void OverhangFixer::reset(int32_t maxBases, int32_t maxMismatches, const char* ref, int32_t refStart,
                          int32_t refEnd) {
    // The reference text is kept by pointer and not copied, so it has to stay valid while splices
    // and records are added. Records still in the queue are dropped.
    maxBases_ = maxBases;
    maxMismatches_ = maxMismatches;
    ref_ = ref;
    refStart_ = refStart;
    refEnd_ = refEnd;
    registered_.clear();
    byStart_.clear();
    byEnd_.clear();
    queue_.clear();
}

void OverhangFixer::addSplice(const Splice& s) {
    // A splice already registered has been tried on the queued records, and later records meet it
    // in addRecord.
    if (registered_.count(s)) return;
    for (SplitRecord& r : queue_)
        if (r.read) fixOverhang(s, r);
    registered_.insert(s);
    byStart_[s.start].insert(s);
    byEnd_[s.end].insert(s);
}

void OverhangFixer::addRecord(SplitRecord&& rec) {
    if (rec.read) {
        const int32_t us = rec.unclippedStart, ue = rec.unclippedEnd;
        candidates_.clear();
        // An overhang needs a start or an end of the splice inside the read, so looking up both
        // maps over the read's span finds every candidate.
        for (const auto* m : {&byStart_, &byEnd_}) {
            for (auto it = m->lower_bound(us - 1); it != m->end() && it->first <= ue + 1; ++it)
                for (const Splice& s : it->second)
                    if (us < s.end && s.start < ue) candidates_.push_back(s);
        }
        // A splice with both ends in range is found twice. Sorting also fixes the order in which
        // the candidates get to clip the record.
        std::sort(candidates_.begin(), candidates_.end());
        candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
        for (const Splice& s : candidates_) fixOverhang(s, rec);
    }
    queue_.push_back(std::move(rec));
}

// For a splice from 200 to 300, a read over 150 to 205 hangs over on the right by n = 5 bases, and
// one over 295 to 350 on the left by 5. A read that spans the whole splice or lies within it is
// left alone.
void OverhangFixer::fixOverhang(const Splice& s, SplitRecord& rec) {
    if (!rec.read) return;
    const int32_t us = rec.unclippedStart, ue = rec.unclippedEnd, L = rec.length;
    const int32_t a = s.start, b = s.end;
    const bool right = us < a && a < ue && ue < b;
    const bool left = !right && us < b && b < ue && a < us;
    if (!right && !left) return;
    const int32_t n = right ? ue - a : b - us;
    // More than half of the read's bases is not treated as an overhang: with 50 bases, n = 26 is
    // left as it is.
    if (n > maxBases_ || n > L / 2) return;
    const int32_t r0 = left ? us : ue - n;
    if (!ref_ || r0 < refStart_ || r0 + n > refEnd_) return;
    const char* bases = rec.read->getBases();
    if (!bases) return;
    // The bounds are the unclipped ones, so soft-clipped bases are compared as well.
    const char* readPart = left ? bases : bases + (L - n);
    const char* refPart = ref_ + (r0 - refStart_);
    int32_t mismatches = 0;
    // Counting ends at the first mismatch over the limit, which already settles the outcome.
    for (int32_t i = 0; i < n && mismatches <= maxMismatches_; ++i)
        if (readPart[i] != refPart[i]) ++mismatches;
    // The overhang stays when it is within the limit and mismatches are fewer than half of n,
    // rounded up. For n = 5 up to two are tolerated; for n = 1 a single mismatch clips it, however
    // high the limit.
    if (mismatches <= maxMismatches_ && mismatches < (n + 1) / 2) return;
    if (left) {
        rec.windowStart = std::max(rec.windowStart, b);
    } else {
        rec.windowStart = std::max(rec.windowStart, 0);
        rec.windowEnd = std::min(rec.windowEnd, a);
    }
    rec.apply(scratch_);
}

// ---------------------------------------------------------------------------

void splitRead(const Read& read, int32_t lo, int32_t hi, OverhangFixer* fixer, std::deque<SplitRecord>& plain,
               SplitScratch& scratch) {
    auto add = [&](const Read* r, std::unique_ptr<BAMRead> own) {
        SplitRecord rec;
        rec.reset(r, std::move(own));
        if (fixer)
            fixer->addRecord(std::move(rec));
        else
            plain.push_back(std::move(rec));
    };
    const uint32_t* c = read.cigar;
    const int nops = read.cigar_ops;
    // A CIGAR that disagrees with the stored bases cannot be cut into
    // slices of them: such a record passes as it is.
    if (read.len != 0) {
        int64_t qlen = 0;
        for (int i = 0; i < nops; ++i)
            if (bam_cigar_consumes_query(opOf(c[i]))) qlen += lenOf(c[i]);
        if (nops > 0 && qlen != read.len) {
            add(&read, nullptr);
            return;
        }
    }
    // p walks the reference, ps is where the current piece began and f the index of the last N
    // seen. For 10M50N20M at 100, the N closes the piece from 100 to 110 and sets ps to 160; the
    // last piece then runs to 180.
    int64_t p = read.pos, ps = read.pos;
    int f = -1;
    for (int i = 0; i < nops; ++i) {
        const uint32_t op = opOf(c[i]);
        const int64_t l = lenOf(c[i]);
        if (op == BAM_CIGAR_N) {
            // Pieces and splices are tested against the range from lo to hi separately, so a
            // splice can be registered although neither piece beside it is kept.
            if (ps < hi && lo < p) add(nullptr, buildPiece(read, f + 1, i, scratch));
            if (fixer && lo < p + l && p < hi)
                fixer->addSplice(Splice{static_cast<int32_t>(p), static_cast<int32_t>(p + l)});
            f = i;
            p += l;
            ps = p;
        } else if (bam_cigar_consumes_ref(op)) {
            p += l;
        }
    }
    // A read without any N is passed on unchanged and borrowed, with no test against the range.
    if (f < 0)
        add(&read, nullptr);
    else if (ps < hi && lo < p)
        add(nullptr, buildPiece(read, f + 1, nops, scratch));
}

} // namespace quiravel
