#include "readdata/reads/ReadClip.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/detail/ReadNameHash.h"

namespace quiravel {

int64_t ReadClip::readSpanEnd() const {
    return static_cast<int64_t>(eloc) + (read->len - eoff);
}

namespace {

// A walk over one read's CIGAR: operation index, reference position and query
// offset at the start of that operation.
struct Cursor {
    int op = 0;
    Locus ref = 0;
    int query = 0;
    void restart(Locus start) {
        op = 0;
        ref = start;
        query = 0;
    }
};

// Reference to query.
int walkToQuery(const Read& r, Cursor& c, Locus target, bool stopBeforeInsertion) {
    return Read::cigarQueryOffset(r.cigar, r.cigar_ops, c.op, c.ref, c.query, target, stopBeforeInsertion);
}
// Query to reference.
Locus walkToRef(const Read& r, Cursor& c, int target, bool stopAtDeletion) {
    return Read::cigarRefOffset(r.cigar, r.cigar_ops, c.op, c.ref, c.query, target, stopAtDeletion);
}

uint32_t opAt(const Read& r, int i) {
    return i >= 0 && i < r.cigar_ops ? bam_cigar_op(r.cigar[i]) : 0xffffffffu;
}
int64_t lenAt(const Read& r, int i) {
    return bam_cigar_len(r.cigar[i]);
}

// The trailing-deletion rule of a clip end F found by a walk: an end inside a
// deletion, or right after one, moves to the deletion's start.
void trimTrailingDeletion(const Read& r, const Cursor& c, Locus& F) {
    if (c.ref < F && opAt(r, c.op) == BAM_CIGAR_D)
        F = c.ref;
    else if (c.ref == F && opAt(r, c.op - 1) == BAM_CIGAR_D)
        F -= static_cast<Locus>(lenAt(r, c.op - 1));
}

// Leading soft clips moved in front of `pos`: the unclipped start U and the
// first query offset that can map at or after reference 0.
void leadingClips(const Read& r, int64_t& U, int64_t& firstQuery, int& lastLeadOp) {
    U = r.pos;
    lastLeadOp = -1;
    for (int i = 0; i < r.cigar_ops; ++i) {
        const uint32_t op = bam_cigar_op(r.cigar[i]);
        if (op == BAM_CIGAR_H) {
            lastLeadOp = i;
            continue;
        }
        if (op != BAM_CIGAR_S) break;
        lastLeadOp = i;
        const int64_t L = lenAt(r, i);
        if (L > U) {
            firstQuery = std::max(firstQuery, L - U);
            U = 0;
        } else {
            U -= L;
        }
    }
}

// end plus the trailing soft clips, not going back past the leading ones.
int64_t trailingClipEnd(const Read& r, int lastLeadOp) {
    int64_t UE = r.end;
    for (int i = r.cigar_ops - 1; i > lastLeadOp; --i) {
        const uint32_t op = bam_cigar_op(r.cigar[i]);
        if (op == BAM_CIGAR_H) continue;
        if (op != BAM_CIGAR_S) break;
        UE += lenAt(r, i);
    }
    return UE;
}

// A pair in the expected orientation whose mate is placed: non-zero insert
// size, paired, both ends mapped, on opposite strands.
bool pairedFacing(const Read& r) {
    const uint32_t f = r.flag;
    return r.isize != 0 && (f & BAM_FLAG_PAIRED) && !(f & BAM_FLAG_UNMAPPED) &&
           !(f & BAM_FLAG_MATE_UNMAPPED) &&
           ((f & BAM_FLAG_REVERSE) != 0) != ((f & BAM_FLAG_MATE_REVERSE) != 0);
}

void fillClip(ReadClip& out, const Read* r, int64_t soff, int64_t eoff, int64_t sloc, int64_t eloc,
              int64_t astart, int64_t aend) {
    out = ReadClip();
    out.read = const_cast<Read*>(r);
    out.soff = static_cast<int32_t>(soff);
    out.eoff = static_cast<int32_t>(eoff);
    out.sloc = static_cast<Locus>(sloc);
    out.eloc = static_cast<Locus>(eloc);
    out.astart = static_cast<uint32_t>(astart);
    out.aend = static_cast<uint32_t>(aend);
}

} // namespace

// ---------------------------------------------------------------------------
// Cutting clips

bool Read::getWindowClip(Locus wstart, Locus wend, ReadClip& out) const {
    Locus S = std::max(wstart, pos), F = std::min(wend, end);
    if (S >= F) return false;
    Cursor c;
    c.restart(pos);
    int soff = 0;
    if (S != pos) soff = walkToQuery(*this, c, S, true);
    if (opAt(*this, c.op) == BAM_CIGAR_D) {
        S = c.ref + static_cast<Locus>(lenAt(*this, c.op));
        if (S >= F) return false;
    }
    const int eoff = walkToQuery(*this, c, F, false);
    trimTrailingDeletion(*this, c, F);
    fillClip(out, this, soff, eoff, S, F, pos, end);
    return true;
}

bool Read::getQualTrimmedClip(Locus wstart, Locus wend, uint8_t threshold, ReadClip& out, int options) const {
    const int n = len;
    const uint8_t* q = getQuals();
    // 1. Quality trim.
    int64_t c = -1, d = -1;
    for (int i = 0; i < n; ++i)
        if (q[i] >= threshold) {
            if (c < 0) c = i;
            d = i + 1;
        }
    if (c < 0) return false;
    // 2. Unclipped start and end.
    int64_t U = 0;
    int lastLead = -1;
    leadingClips(*this, U, c, lastLead);
    int64_t UE = trailingClipEnd(*this, lastLead);
    // 3. Kept bases all inside the leading clip: shift them up to the start.
    int64_t A = pos, AE = end, T = d + U;
    if (T < static_cast<int64_t>(pos) && !(options & kClipNoShiftIntoClip)) {
        const int64_t D = static_cast<int64_t>(pos) - d - U;
        T = pos;
        A = pos + D;
        U = pos - d;
        UE += D;
        AE += D;
    }
    // 4. The reference range.
    int64_t u, v;
    if (pairedFacing(*this)) {
        const bool rev = (flag & BAM_FLAG_REVERSE) != 0;
        const bool ok =
            rev ? static_cast<uint32_t>(mpos) + 1u < end
                : static_cast<int64_t>(static_cast<uint32_t>(mpos)) + isize >= static_cast<int64_t>(pos);
        if ((options & kClipNoSoftClips) || ((options & kClipFragmentEnd) && !ok)) {
            u = A;
            v = AE;
        } else {
            u = U;
            v = UE;
        }
        if ((options & kClipFragmentEnd) && ok) {
            if (rev)
                u = std::max<int64_t>(u, static_cast<uint32_t>(mpos));
            else
                v = std::min<int64_t>(v, u + (isize < 0 ? -static_cast<int64_t>(isize) : isize));
        }
    } else if (options & (kClipNoSoftClips | kClipFragmentEnd)) {
        u = A;
        v = AE;
    } else {
        u = U;
        v = UE;
    }
    // 5. The window.
    int64_t S = std::max<int64_t>(u, wstart), F = std::min<int64_t>(v, wend);
    if (F <= S) return false;
    Cursor cur;
    cur.restart(static_cast<Locus>(A));
    // 6. Start offset.
    int64_t H;
    bool atQualityTrim = false;
    if (S <= A) {
        H = S - U;
        atQualityTrim = H < c;
    } else if (S < AE) {
        H = walkToQuery(*this, cur, static_cast<Locus>(S), true);
        if (opAt(*this, cur.op) == BAM_CIGAR_D) {
            if (H < c) {
                atQualityTrim = true;
            } else {
                S = cur.ref + lenAt(*this, cur.op);
                if (F <= S) return false;
            }
        } else {
            atQualityTrim = H < c;
        }
    } else {
        H = n + S - UE;
        atQualityTrim = H < c;
    }
    // 7. Start at the quality trim.
    if (atQualityTrim) {
        H = c;
        S = c + U;
        if (S > A) {
            if (c + UE < AE + n)
                S = walkToRef(*this, cur, static_cast<int>(c), false);
            else
                S = c + UE - n;
        }
        if (F <= S) return false;
    }
    // 8. End offset.
    int64_t I;
    if (F <= A) {
        I = F - U;
    } else if (F < AE) {
        I = walkToQuery(*this, cur, static_cast<Locus>(F), false);
        Locus f = static_cast<Locus>(F);
        trimTrailingDeletion(*this, cur, f);
        F = f;
    } else {
        I = F + n - UE;
    }
    // 9. End at the quality trim.
    if (I > d) {
        I = d;
        F = T;
        if (A < T) {
            if (UE + d < n + AE) {
                if (cur.query > d) cur.restart(static_cast<Locus>(A));
                F = walkToRef(*this, cur, static_cast<int>(d), true);
            } else {
                F = UE + d - n;
            }
        }
    }
    if (I <= H) return false;
    fillClip(out, this, H, I, S, F, A, AE);
    return true;
}

bool Read::getAdaptorTrimmedClip(Locus a, Locus b, Locus P, int M, uint8_t t0, ReadClip& out) const {
    const int64_t n = len;
    const uint8_t* q = getQuals();
    int64_t QE = n, RS = pos, RE = end;
    // 1. Unclipped start and end.
    int64_t U = pos, h = 0, UE = end;
    if (cigar_ops > 0) {
        int lastLead = -1;
        leadingClips(*this, U, h, lastLead);
        UE = trailingClipEnd(*this, lastLead);
    }
    // 2. The fragment boundary.
    if (pairedFacing(*this)) {
        if (flag & BAM_FLAG_REVERSE) {
            if (end > static_cast<uint32_t>(mpos) + 1u) {
                RS = std::max<int64_t>(pos, static_cast<uint32_t>(mpos));
                if (RS > static_cast<int64_t>(pos)) {
                    h += RS - U;
                    U = RS;
                }
            }
        } else if (static_cast<int64_t>(pos) <= static_cast<int64_t>(static_cast<uint32_t>(mpos)) + isize) {
            const int64_t e =
                std::min<int64_t>(pos + (isize < 0 ? -static_cast<int64_t>(isize) : isize), end);
            if (e < static_cast<int64_t>(end)) {
                RE = e;
                QE = n - (UE - e);
                UE = e;
            }
        }
    }
    Cursor cur;
    // 3. Window end.
    cur.restart(pos);
    if (U + 1 < static_cast<int64_t>(b) && QE - h + U > static_cast<int64_t>(b)) {
        const int64_t v = b + h - U;
        if (v + a <= RS + h) {
            UE = RE = b;
            QE = v;
        } else if (v + UE <= RE + QE) {
            UE = RE = walkToRef(*this, cur, static_cast<int>(v), true);
            QE = v;
        } else {
            UE -= QE - v;
            QE = v;
        }
    }
    // 4. Window start.
    cur.restart(pos);
    if (UE > static_cast<int64_t>(a) && U + 1 < static_cast<int64_t>(a)) {
        if (static_cast<int64_t>(a) < RS) {
            h += a - U;
            U = a;
        } else {
            if (RE <= static_cast<int64_t>(a)) return false;
            h = walkToQuery(*this, cur, a, false);
            RS = U = a;
        }
    }
    // 5. Quality trim inside [h, QE).
    int64_t s = -1, e = -1;
    for (int64_t i = std::max<int64_t>(h, 0); i < QE && i < n; ++i)
        if (q[i] > t0) {
            if (s < 0) s = i;
            e = i + 1;
        }
    if (s < 0) return false;
    // 6. Reference start of s.
    cur.restart(pos);
    int64_t U1;
    if (U + s >= h + RS) {
        U1 = s + UE < RE + QE ? static_cast<int64_t>(walkToRef(*this, cur, static_cast<int>(s), false))
                              : UE - (QE - s);
        RS = U1;
    } else {
        U1 = U + s - h;
    }
    // 7. Reference end of e.
    int64_t UE1;
    if (U1 + (e - s) > RS) {
        if (e + UE <= RE + QE) {
            UE1 = walkToRef(*this, cur, static_cast<int>(e), true);
            RE = UE1;
            QE = e;
        } else {
            UE1 = UE - (QE - e);
        }
    } else {
        UE1 = U1 + e - s;
        RE = UE1;
    }
    if (RS >= RE) RS = RE = UE1;
    // 8. Near the target the clip keeps its own span; elsewhere the query
    // range moves with the span.
    const int64_t p = P;
    if ((p - M <= RS && RS <= p + 1) || (RE <= p + 1 + M && p < RE)) {
        RS = U1;
        RE = UE1;
    } else {
        s += RS - U1;
        e += RE - UE1;
    }
    // 9. The clip.
    if (s >= e) return false;
    const int64_t am = M < 0 ? -static_cast<int64_t>(M) : M;
    int64_t sloc = am > RS ? 0 : RS - am;
    int64_t eloc = RE + am;
    if (U1 == static_cast<int64_t>(pos) && opAt(*this, 0) == BAM_CIGAR_I)
        sloc = std::max<int64_t>(0, sloc - lenAt(*this, 0));
    if (UE1 == static_cast<int64_t>(end) && opAt(*this, cigar_ops - 1) == BAM_CIGAR_I)
        eloc += lenAt(*this, cigar_ops - 1);
    // Only these fields are written; the caller presets the rest.
    out.read = const_cast<Read*>(this);
    out.soff = static_cast<int32_t>(s);
    out.eoff = static_cast<int32_t>(e);
    out.sloc = static_cast<Locus>(sloc);
    out.eloc = static_cast<Locus>(eloc);
    out.mate = nullptr;
    return true;
}

// ---------------------------------------------------------------------------
// Mate overlaps and capped qualities

bool ReadClip::setMateOverlap(ReadClip& B, uint8_t capMatch, uint8_t capMismatch, uint8_t capIndel) {
    ReadClip& A = *this;
    if (B.sloc >= A.eloc || A.sloc >= B.eloc) return false;
    if (B.sloc < A.sloc) return B.setMateOverlap(A, capMatch, capMismatch, capIndel);
    const int32_t alen = A.length();
    int64_t o, h;
    if (B.sloc == A.sloc) {
        o = 0;
        h = alen;
    } else if (B.sloc <= A.astart) {
        o = static_cast<int64_t>(B.sloc) - A.sloc;
        h = alen - o;
    } else if (B.sloc < A.aend) {
        Cursor c;
        c.restart(A.astart);
        const int off = walkToQuery(*A.read, c, B.sloc, false);
        h = A.eoff - off;
        o = off - A.soff;
    } else {
        h = static_cast<int64_t>(A.eloc) - B.sloc;
        o = alen - h;
    }
    const int32_t overlap = static_cast<int32_t>(std::min<int64_t>(h, B.length()));
    A.mate = &B;
    A.ooff = static_cast<int32_t>(o);
    B.mate = &A;
    B.ooff = 0;
    for (ReadClip* x : {&A, &B}) {
        x->olen = overlap;
        x->qcap_match = capMatch;
        x->qcap_mismatch = capMismatch;
        x->qcap_indel = capIndel;
    }
    return true;
}

bool ReadClip::setMateOverlap2(ReadClip& B, uint8_t capMatch, uint8_t capMismatch, uint8_t capIndel) {
    ReadClip& A = *this;
    const Read& ra = *A.read;
    const Read& rb = *B.read;
    if (ra.pos >= rb.end || rb.pos >= ra.end) return false;
    const Locus R = std::max(ra.pos, rb.pos);
    int64_t l[2], d[2];
    const Read* reads[2] = {&ra, &rb};
    for (int k = 0; k < 2; ++k) {
        const Read& x = *reads[k];
        Cursor c;
        c.restart(x.pos);
        l[k] = walkToQuery(x, c, R, false);
        d[k] = walkToQuery(x, c, x.end, false);
        if (d[k] == x.len && opAt(x, c.op - 1) == BAM_CIGAR_S) d[k] -= lenAt(x, c.op - 1);
    }
    if (l[0] < A.soff || l[1] < B.soff) {
        const int64_t delta = std::max<int64_t>(B.soff - l[1], A.soff - l[0]);
        l[0] += delta;
        l[1] += delta;
    }
    const int64_t overlap =
        std::min(std::min<int64_t>(d[0], A.eoff) - l[0], std::min<int64_t>(d[1], B.eoff) - l[1]);
    if (overlap <= 0) return false;
    A.ooff = static_cast<int32_t>(l[0] - A.soff);
    B.ooff = static_cast<int32_t>(l[1] - B.soff);
    A.mate = &B;
    B.mate = &A;
    for (ReadClip* x : {&A, &B}) {
        x->olen = static_cast<int32_t>(overlap);
        x->qcap_match = capMatch;
        x->qcap_mismatch = capMismatch;
        x->qcap_indel = capIndel;
    }
    return true;
}

const uint8_t* ReadClip::getQuals(uint8_t* buf) const {
    const uint8_t* q = read->getQuals();
    if (!mate) return q + soff;
    memcpy(buf, q + soff, static_cast<size_t>(length()));
    const char* mine = read->getBases();
    const char* theirs = mate->read->getBases();
    for (int32_t i = 0; i < olen; ++i) {
        const bool same = mine[soff + ooff + i] == theirs[mate->soff + mate->ooff + i];
        const uint8_t cap = same ? qcap_match : qcap_mismatch;
        uint8_t& v = buf[ooff + i];
        if (v > cap) v = cap;
    }
    return buf;
}

uint8_t ReadClip::getQual(int p) const {
    const uint8_t v = read->getQuals()[p];
    if (!mate || p < soff + ooff || p >= soff + ooff + olen) return v;
    const bool same =
        read->getBases()[p] == mate->read->getBases()[mate->ooff + p + mate->soff - soff - ooff];
    const uint8_t cap = same ? qcap_match : qcap_mismatch;
    return std::min(v, cap);
}

const char* ReadClip::indelQuals(char* buf, const char* text) const {
    const size_t n = static_cast<size_t>(length());
    if (text) {
        text += soff;
    } else {
        memset(buf, 'N', n);
        text = buf;
    }
    if (!mate || qcap_indel > 221) return text;
    if (text != buf) memcpy(buf, text, n);
    const char cap = static_cast<char>(qcap_indel + 33);
    for (int32_t i = 0; i < olen; ++i)
        if (buf[ooff + i] > cap) buf[ooff + i] = cap;
    return buf;
}

const char* ReadClip::getBIQuals(char* buf) const {
    return indelQuals(buf, read->getBIQuals());
}

const char* ReadClip::getBDQuals(char* buf) const {
    return indelQuals(buf, read->getBDQuals());
}

bool ReadClip::less(const ReadClip& a, const ReadClip& b) {
    if (a.sloc != b.sloc) return a.sloc < b.sloc;
    return a.read->compare(*b.read) < 0;
}

void ReadClip::pairMates(std::vector<ReadClip>& clips, uint8_t capMatch, uint8_t capMismatch,
                         uint8_t capIndel) {
    std::unordered_map<const char*, size_t, ReadNameHash, ReadNameEq> seen;
    for (size_t i = 0; i < clips.size(); ++i) {
        ReadClip& c = clips[i];
        const int32_t mp = c.read->mpos;
        if (mp == -1 || static_cast<Locus>(mp) >= c.eloc) continue;
        auto ins = seen.emplace(c.read->name, i);
        if (ins.second) continue;
        const size_t j = ins.first->second;
        seen.erase(ins.first);
        clips[j].setMateOverlap(c, capMatch, capMismatch, capIndel);
    }
}

// ---------------------------------------------------------------------------
// Clip vectors of a window

void getWindowReadClips(Locus start, Locus end, const std::list<Read*>& reads, std::vector<ReadClip>& out) {
    out.clear();
    out.reserve(reads.size());
    ReadClip c;
    for (const Read* r : reads)
        if (r->getWindowClip(start, end, c)) out.push_back(c);
    std::sort(out.begin(), out.end(), ReadClip::less);
}

void getReadClips(Locus start, Locus end, uint8_t qualThreshold, const std::list<Read*>& reads,
                  std::vector<ReadClip>& out, int options) {
    out.clear();
    out.reserve(reads.size());
    ReadClip c;
    for (const Read* r : reads)
        if (r->getQualTrimmedClip(start, end, qualThreshold, c, options)) out.push_back(c);
    std::sort(out.begin(), out.end(), ReadClip::less);
}

void getWindowReadClipsWithMates(Locus start, Locus end, const std::list<Read*>& reads,
                                 std::vector<ReadClip>& out, std::vector<int32_t>& mates) {
    getWindowReadClips(start, end, reads, out);
    mates.assign(out.size(), -1);
    std::unordered_map<const char*, int32_t, ReadNameHash, ReadNameEq> seen;
    for (size_t i = 0; i < out.size(); ++i) {
        auto ins = seen.emplace(out[i].read->name, static_cast<int32_t>(i));
        if (ins.second) continue;
        // The entry stays: a third clip of the name pairs with the first.
        const int32_t j = ins.first->second;
        mates[i] = j;
        mates[static_cast<size_t>(j)] = static_cast<int32_t>(i);
    }
}

void linkMateClips(std::vector<ReadClip>& clips, const std::list<Read*>& reads, std::vector<ReadClip>& side,
                   uint8_t capMatch, uint8_t capMismatch, uint8_t capIndel) {
    std::unordered_map<const Read*, size_t> clipOf;
    for (size_t i = 0; i < clips.size(); ++i) clipOf.emplace(clips[i].read, i);
    std::vector<Read*> cand;
    for (Read* r : reads)
        if (r->mpos != -1 && static_cast<Locus>(r->mpos) < r->end) cand.push_back(r);
    std::stable_sort(cand.begin(), cand.end(),
                     [](const Read* a, const Read* b) { return strcmp(a->name, b->name) < 0; });
    side.clear();
    side.reserve(clips.size());
    auto wholeClip = [](Read* r) {
        ReadClip c;
        c.read = r;
        c.soff = 0;
        c.eoff = r->len;
        c.sloc = c.eloc = 0;
        c.astart = r->pos;
        c.aend = r->end;
        c.qcap_match = c.qcap_mismatch = c.qcap_indel = 0;
        return c;
    };
    for (size_t i = 0; i + 1 < cand.size();) {
        Read* a = cand[i];
        Read* b = cand[i + 1];
        if (strcmp(a->name, b->name) != 0) {
            ++i;
            continue;
        }
        // The side vector was reserved for one clip per window clip; never
        // grow it past that, since window clips point into it.
        auto ia = clipOf.find(a);
        if (ia != clipOf.end() && side.size() < side.capacity()) {
            side.push_back(wholeClip(b));
            clips[ia->second].setMateOverlap2(side.back(), capMatch, capMismatch, capIndel);
        }
        auto ib = clipOf.find(b);
        if (ib != clipOf.end() && side.size() < side.capacity()) {
            side.push_back(wholeClip(a));
            clips[ib->second].setMateOverlap2(side.back(), capMatch, capMismatch, capIndel);
        }
        i += 2;
    }
}

} // namespace quiravel
