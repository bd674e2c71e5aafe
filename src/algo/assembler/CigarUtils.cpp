/*
 * Turns alignments into cigars against the reference, either by composing two cigars or by
 * aligning sequences. For an alignment, both sequences are padded with N, aligned, and rejected if
 * the result is shifted or soft-clipped. An accepted cigar has its pads trimmed, is filled up to
 * the reference length and is left-aligned, in that order, because left-alignment indexes the
 * unpadded bases. Single and batched alignment share these last steps.
 */
#include "algo/assembler/CigarUtils.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "base/Check.h"

namespace quiravel {

using namespace SMITHWATERMAN;

const Parameters CigarUtils::swParameters(200, -150, -260, -11);
const std::string CigarUtils::padBases("NNNNNNNNNN");

bool cigarHasNOp(const Cigar& cigar) {
    for (uint32_t e : cigar)
        if (Cigar::getOp(e) == N) return true;
    return false;
}

int CigarUtils::projectCigar(const Cigar& readCigar, const Cigar& hapCigar, Cigar& out, int start) {
    int refOffset = 0, hapPos = 0;
    size_t hi = 0;
    int cl = 0;
    for (; hi < hapCigar.size(); ++hi) {
        uint32_t e = hapCigar[hi];
        CigarOperator op = Cigar::getOp(e);
        int len = static_cast<int>(Cigar::getLength(e));
        if (Cigar::consumesReference(op)) refOffset += len;
        if (Cigar::consumesRead(op)) hapPos += len;
        // Finds the haplotype element that holds position start and keeps only its unused part in
        // cl. With 10M2D10M and start 6, rem is 4 and the offset goes back from 10 to 6; a read of
        // 8M then comes out as 4M2D4M. A deletion that ends exactly at start has already been
        // added to the offset.
        if (hapPos > start) {
            int rem = hapPos - start;
            if (Cigar::consumesReference(op)) refOffset -= rem;
            cl = rem;
            break;
        }
    }
    if (readCigar.empty()) return refOffset;
    // The read starts at or past the haplotype's end, so its cigar is copied unchanged and the
    // positions beyond the end count one to one as reference.
    if (hi == hapCigar.size()) {
        out.insert(out.end(), readCigar.begin(), readCigar.end());
        return refOffset + (start - hapPos);
    }
    // Merges equal neighbours. A deletion before any output is not written but moves the returned
    // offset, so the result never begins with one; this relies on out being empty on entry.
    auto append = [&](CigarOperator op, int len) {
        if (len <= 0) return;
        if (!out.empty() && Cigar::getOp(out.back()) == op)
            out.back() += static_cast<uint32_t>(len) << 4;
        else if (out.empty() && op == D)
            refOffset += len;
        else
            out.push_back(Cigar::make(static_cast<uint32_t>(len), op));
    };
    auto isMatch = [](CigarOperator op) { return op == M || op == EQ || op == X; };
    size_t ri = 0;
    CigarOperator r = Cigar::getOp(readCigar[0]);
    int rl = static_cast<int>(Cigar::getLength(readCigar[0]));
    CigarOperator c = Cigar::getOp(hapCigar[hi]);
    for (;;) {
        int m = rl < cl ? rl : cl;
        if (isMatch(r)) {
            if (isMatch(c)) {
                append(M, m);
                rl -= m;
                cl -= m;
            } else if (c == I || c == S) {
                append(I, m);
                rl -= m;
                cl -= m;
            } else if (c == D) {
                append(D, cl);
                cl = 0;
            } else {
                cl = 0;
            }
        } else if (r == I || r == S) {
            // These read bases have no counterpart in the haplotype, so the haplotype element is
            // not shortened.
            append(r, rl);
            rl = 0;
        } else if (r == D) {
            if (isMatch(c)) {
                append(D, m);
                rl -= m;
                cl -= m;
            } else if (c == I || c == S) {
                // The read lacks bases that the haplotype inserted, so against the reference the
                // two cancel and nothing is written.
                rl -= m;
                cl -= m;
            } else if (c == D) {
                append(D, cl);
                cl = 0;
            } else {
                cl = 0;
            }
        } else {
            rl = 0;
        }
        if (rl == 0) {
            if (++ri == readCigar.size()) return refOffset;
            r = Cigar::getOp(readCigar[ri]);
            rl = static_cast<int>(Cigar::getLength(readCigar[ri]));
        }
        if (cl == 0) {
            // When the haplotype runs out first, the rest of the read's cigar is appended below
            // with its own operations.
            if (++hi == hapCigar.size()) break;
            c = Cigar::getOp(hapCigar[hi]);
            cl = static_cast<int>(Cigar::getLength(hapCigar[hi]));
        }
    }
    append(r, rl);
    for (++ri; ri < readCigar.size(); ++ri)
        append(Cigar::getOp(readCigar[ri]), static_cast<int>(Cigar::getLength(readCigar[ri])));
    return refOffset;
}

void CigarUtils::leftAlignCigarSequentially(const Cigar& cigar, const char* ref, int refLen, const char* read,
                                            int readLen, int refIndex, int readIndex, Cigar& out,
                                            bool checkReference) {
    Cigar result, pending;
    int ri = refIndex, qi = readIndex;
    auto addElem = [](Cigar& c, uint32_t e) {
        c.add(static_cast<int>(Cigar::getLength(e)), Cigar::getOp(e));
    };
    for (uint32_t e : cigar) {
        CigarOperator op = Cigar::getOp(e);
        addElem(pending, e);
        if (op != I && op != D) continue;
        // Only an indel with a single M before it is moved; other shapes are copied as they are.
        if (pending.size() == 2 && Cigar::getOp(pending[0]) == M && Cigar::getLength(pending[0]) > 0) {
            const int w = static_cast<int>(Cigar::getLength(pending[0]));
            const int L = static_cast<int>(Cigar::getLength(e));
            int g = 0;
            if (op == I) {
                const int s = qi + w;
                while (g < w) {
                    // Each step compares the last base of the indel with the base just before it,
                    // as if the indel had already moved g places. For a deletion, reference GAAAT
                    // with 3M1D1M gives g = 2 and ends as 1M1D3M.
                    char b = read[s + L - 1 - g];
                    if (b != read[s - 1 - g]) break;
                    if (checkReference && b != ref[ri + w - 1 - g]) break;
                    ++g;
                }
            } else {
                const int s = ri + w;
                while (g < w && ref[s + L - 1 - g] == ref[s - 1 - g]) ++g;
            }
            if (g > 0) {
                Cigar shifted;
                // When g equals w the whole M has been crossed, and leaving it out avoids an
                // element of length 0.
                if (g < w) shifted.add(w - g, M);
                shifted.add(L, op);
                shifted.add(g, M);
                pending.swap(shifted);
            }
        }
        for (uint32_t p : pending) addElem(result, p);
        ri += pending.getReferenceLength();
        qi += pending.getReadLength();
        pending.clear();
    }
    for (uint32_t p : pending) addElem(result, p);
    QV_CHECK(result.getReferenceLength() == cigar.getReferenceLength());
    // Writing out only now is what lets it be the same object as cigar, which is read up to the
    // check above.
    out.swap(result);
}

namespace {

// Must equal the length of padBases, since trimming and the batch sizes count the pads with it.
constexpr int kPad = 10;

bool hasSoftClip(const Cigar& c) {
    for (uint32_t e : c)
        if (Cigar::getOp(e) == S) return true;
    return false;
}

// Steps shared by both entries once the padded alignment is accepted:
// strip the pads, cover the whole reference, left-align.
void finishCigar(const char* ref, int refLen, const char* seq, int seqLen, Cigar& cigar) {
    trimCigar(cigar, kPad, kPad + seqLen);
    int rl = cigar.getReferenceLength();
    // Reference bases the trimmed cigar does not account for become a deletion at the end: 97 of
    // 100 covered adds 3D. This comes before left-alignment, so that deletion can move too.
    if (rl < refLen) cigar.add(refLen - rl, D);
    CigarUtils::leftAlignCigarSequentially(cigar, ref, refLen, seq, seqLen, 0, 0, cigar, false);
}

void padInto(std::string& buf, const char* s, int n) {
    buf.assign(CigarUtils::padBases);
    buf.append(s, n);
    buf.append(CigarUtils::padBases);
}

} // namespace

bool alignToReference(const char* ref, int refLen, const char* seq, int seqLen, Cigar& out) {
    out.clear();
    if (seqLen == 0) {
        out.add(refLen, D);
        return true;
    }
    // Each thread has its own buffers, which are refilled on every call.
    thread_local std::string pr, pa;
    padInto(pr, ref, refLen);
    padInto(pa, seq, seqLen);
    SWPairwiseAlignmentResult res;
    res.reset(&out);
    SWPairwiseAlignmentPrefix prefix(CLIP_OVERHANG, 1, 0, 1);
    prefix.align(res, pr.data(), static_cast<int>(pr.size()), pa.data(), static_cast<int>(pa.size()),
                 CigarUtils::swParameters);
    // An offset or a soft clip means the padded ends were not aligned end to end, so the alignment
    // is refused.
    if (res.alignment_offset > 0 || hasSoftClip(out)) return false;
    // Up to three elements, such as 40M2D38M, are accepted from the first aligner; a longer cigar
    // is dropped and computed again with the other one.
    if (out.size() > 3) {
        out.clear();
        res.reset(&out);
        SWPairwiseAlignment(CLIP_OVERHANG)
            .align(res, pr.data(), static_cast<int>(pr.size()), pa.data(), static_cast<int>(pa.size()),
                   CigarUtils::swParameters);
        if (res.alignment_offset > 0 || hasSoftClip(out)) return false;
    }
    finishCigar(ref, refLen, seq, seqLen, out);
    return true;
}

std::vector<Cigar> alignAllToReference(const char* ref, int refLen,
                                       const std::vector<std::pair<const char*, int>>& seqs) {
    const size_t n = seqs.size();
    std::vector<Cigar> cigars(n);
    if (n < kAlignBatchMinimum) {
        for (size_t k = 0; k < n; ++k)
            if (!alignToReference(ref, refLen, seqs[k].first, seqs[k].second, cigars[k])) cigars[k].clear();
        return cigars;
    }
    int m = 0;
    for (auto& s : seqs) m = std::max(m, s.second);
    std::string pr, pa;
    padInto(pr, ref, refLen);
    SWMultipleAlignment multi(CLIP_OVERHANG);
    multi.prepare(pr.data(), static_cast<int>(pr.size()), m + 2 * kPad, CigarUtils::swParameters);
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Orders by bytes, then the shorter first. The sort moves only indices, so each cigar still
    // lands in the slot of its input.
    auto less = [&](size_t a, size_t b) {
        int la = seqs[a].second, lb = seqs[b].second;
        int c = memcmp(seqs[a].first, seqs[b].first, static_cast<size_t>(std::min(la, lb)));
        return c != 0 ? c < 0 : la < lb;
    };
    std::sort(order.begin(), order.end(), less);
    for (size_t k = 0; k < n; ++k) {
        const size_t idx = order[k];
        const char* s = seqs[idx].first;
        const int a = seqs[idx].second;
        // Stays -1 for the last sequence, which has no successor to compare with.
        int hint = -1;
        if (k + 1 < n) {
            const char* t = seqs[order[k + 1]].first;
            const int b = seqs[order[k + 1]].second;
            const int shorter = std::min(a, b);
            int same = 0;
            while (same < shorter && s[a - 1 - same] == t[b - 1 - same]) ++same;
            // Counts the padded bases up to the last one that differs from the next sequence,
            // matched from the ends: a = 100 with 30 shared gives 10 + 100 - 30 = 80.
            hint = same < shorter ? kPad + a - same : kPad + a - same + 1;
        }
        padInto(pa, s, a);
        Cigar& out = cigars[idx];
        SWPairwiseAlignmentResult res;
        res.reset(&out);
        multi.align(pa.data(), static_cast<int>(pa.size()), res, hint);
        // Clearing the cigar marks the failure for the caller, and the remaining sequences are
        // still aligned.
        if (res.alignment_offset >= 1 || hasSoftClip(out)) {
            out.clear();
            continue;
        }
        finishCigar(ref, refLen, s, a, out);
    }
    return cigars;
}

} // namespace quiravel
