/*
 * Compares read bases with the reference on both sides of each soft-clip boundary and shifts the
 * boundary to where the two agree. polish_soft_clip works on copies of the bases and cigar, the
 * leading clip first and then the trailing one, tidies the resulting runs and only then writes the
 * record back in place. report_soft_clip_boundary applies a one-base form of the same tests and
 * leaves the record alone. The formatting functions draw the alignment as text for the debug
 * output of both.
 */
#include "algo/umi/SoftClipPolish.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "algo/umi/UmiRecords.h"
#include "base/Env.h"

namespace quiravel {

namespace {

bool debugPolish() {
    static const bool on = Env::isSet("debug_polish_sc");
    return on;
}

bool isMatch(uint32_t op) {
    return op == BAM_CIGAR_M || op == BAM_CIGAR_EQ || op == BAM_CIGAR_X;
}

// A reference base, or 0 outside the window (it never equals a read base).
char refAt(const char* ref, int64_t wstart, int64_t wend, int64_t p) {
    return (p >= wstart && p < wend && p >= 0) ? ref[p - wstart] : 0;
}

int64_t refEnd(int32_t pos, const std::vector<uint32_t>& c) {
    int64_t e = pos;
    for (uint32_t w : c)
        if (bam_cigar_consumes_ref(bam_cigar_op(w))) e += bam_cigar_len(w);
    return e;
}

std::string header(const bam1_t* b, const char* what) {
    char buf[512];
    snprintf(buf, sizeof buf, "%s %d %d %s%s\n", bam_rec_name(b), b->core.tid, b->core.pos + 1,
             bam_cigar_string(b).c_str(), what);
    return buf;
}

std::string view(const bam1_t* b, const std::string& bases, int lead, int trail, const char* ref,
                 int64_t wstart, int64_t wend) {
    std::vector<char> buf(4096);
    const int64_t vs = (int64_t)b->core.pos - lead;
    const int64_t ve = std::max<int64_t>(b->core.pos + 1, bam_record_end(b)) + trail;
    const int n = format_alignment_view(buf.data(), (int)buf.size(), bam_rec_cigar(b), b->core.cigar_ops,
                                        bases.c_str(), vs, ve, ref, wstart, wend);
    return std::string(buf.data(), n);
}

} // namespace

// Writes one character per clipped, aligned or deleted base, so 2S3M1I2D gives seven; the inserted
// base gets no column but still advances q. Output stops at room - 1 characters to leave space for
// the terminator, and the count written is returned.
int format_alignment_row(char* buf, int room, const uint32_t* cigar, int n, const char* bases, int mode) {
    int w = 0, q = 0;
    auto put = [&](char c) {
        if (w < room - 1) buf[w++] = c;
    };
    for (int i = 0; i < n; ++i) {
        const uint32_t c = bam_cigar_word(cigar, i), op = bam_cigar_op(c), len = bam_cigar_len(c);
        for (uint32_t k = 0; k < len; ++k) {
            if (op == BAM_CIGAR_D || op == BAM_CIGAR_N)
                put('-');
            else if (isMatch(op))
                put(mode ? '*' : bases[q + k]);
            else if (op == BAM_CIGAR_S)
                put(mode ? '~' : bases[q + k]);
        }
        if (bam_cigar_consumes_query(op)) q += len;
    }
    if (room > 0) buf[w] = 0;
    return w;
}

int format_alignment_view(char* buf, int room, const uint32_t* cigar, int n, const char* bases,
                          int64_t vstart, int64_t vend, const char* ref, int64_t wstart, int64_t wend) {
    std::string s = "    ";
    std::vector<char> row(room > 0 ? room : 1);
    format_alignment_row(row.data(), (int)row.size(), cigar, n, bases, 1);
    s += row.data();
    s += "\nSEQ ";
    format_alignment_row(row.data(), (int)row.size(), cigar, n, bases, 0);
    s += row.data();
    s += "\nREF ";
    // A view starting before the window is padded so that the reference stays under its own
    // columns: vstart 95 with wstart 100 gives five spaces.
    if (vstart < wstart) s.append((size_t)(wstart - vstart), ' ');
    const int64_t a = std::max(vstart, wstart), z = std::min(vend, wend);
    if (z > a) s.append(ref + (a - wstart), (size_t)(z - a));
    s += "\n";
    const int w = (int)std::min<size_t>(s.size(), room > 0 ? room - 1 : 0);
    memcpy(buf, s.data(), w);
    if (room > 0) buf[w] = 0;
    return w;
}

bool polish_soft_clip(bam1_t* b, const char* ref, int64_t wstart, int64_t wend, int minClip) {
    const int nops = b->core.cigar_ops;
    if (nops < 2) return false;
    int L = 0, T = 0, li = -1, ti = -1;
    if (!bam_soft_clip_lengths(b, L, T, &li, &ti)) return false;
    const int qlen = b->core.seq_len;
    std::string bases(qlen, ' ');
    bam_unpack_bases(qlen, bam_rec_seq(b), &bases[0], false);
    std::string dbg;
    if (debugPolish()) dbg = header(b, "") + view(b, bases, L, T, ref, wstart, wend);
    std::vector<uint32_t> c(bam_rec_cigar(b), bam_rec_cigar(b) + nops);
    for (uint32_t& w : c) w = bam_cigar_word(&w, 0);
    int32_t pos = b->core.pos;
    bool moved = false;
    auto len = [&](int i) { return (int)bam_cigar_len(c[i]); };
    auto setLen = [&](int i, int l) { c[i] = bam_cigar_gen(l, bam_cigar_op(c[i])); };
    // Leading side.
    if (L > 0 && li + 1 < (int)c.size() && isMatch(bam_cigar_op(c[li + 1]))) {
        const int a = li + 1;
        int u = 0;
        // Counts aligned bases, from the boundary inwards, that differ from the reference. A
        // position outside the window ends the count, so it is never taken as a mismatch. With
        // 5S50M at 100 and two such bases, the result is 7S48M at 102.
        while (u < len(a) && bases[L + u] != refAt(ref, wstart, wend, (int64_t)pos + u) &&
               refAt(ref, wstart, wend, (int64_t)pos + u) != 0)
            ++u;
        int shift = u;
        if (u == 0) {
            int k = 0;
            // With no mismatch at the boundary, the clip is walked outwards from its last base
            // while it matches the reference before pos. Three matches turn 5S50M at 100 into
            // 2S53M at 97.
            while (k < L) {
                const int64_t p = (int64_t)pos - 1 - k;
                if (p < wstart || p < 0 || bases[L - 1 - k] != refAt(ref, wstart, wend, p)) break;
                ++k;
            }
            shift = -k;
        }
        // A clip that would end up shorter than minClip is aligned whole, whether its bases match
        // or not: L = 5, shift = -3 and minClip = 4 leave 2, so shift becomes -5.
        if (minClip >= 2 && L + shift < minClip) shift = -L;
        if (shift != 0) {
            // The two lengths change by opposite amounts, so the cigar still covers all the read's
            // bases. Either may reach zero here and is removed later.
            setLen(li, L + shift);
            setLen(a, len(a) - shift);
            pos += shift;
            moved = true;
        }
    }
    // Trailing side, on the record as changed.
    if (T > 0 && ti - 1 >= 0 && isMatch(bam_cigar_op(c[ti - 1]))) {
        const int z = ti - 1;
        // The aligned run may be the one the leading side just resized, so its current length
        // counts. The end itself has not moved, as start and length changed by opposite amounts.
        const int64_t e = refEnd(pos, c);
        int u = 0;
        // Mirror of the leading test: the last aligned base is at qlen - T - 1 in the read and at
        // e - 1 on the reference, and u runs backwards from there.
        while (u < len(z) && refAt(ref, wstart, wend, e - 1 - u) != 0 &&
               bases[qlen - T - 1 - u] != refAt(ref, wstart, wend, e - 1 - u))
            ++u;
        int shift = u;
        if (u == 0) {
            int k = 0;
            while (k < T) {
                const int64_t p = e + k;
                if (p >= wend || bases[qlen - T + k] != refAt(ref, wstart, wend, p)) break;
                ++k;
            }
            shift = -k;
        }
        if (minClip >= 2 && T + shift < minClip) shift = -T;
        if (shift != 0) {
            setLen(ti, T + shift);
            setLen(z, len(z) - shift);
            moved = true;
        }
    }
    if (!moved) return false;
    // Empty operations go; a deletion left next to a clip (or at an end of
    // the aligned part) goes too, the start moving past a leading one.
    std::vector<uint32_t> out;
    // Empty runs have to go before the deletions are examined, because an emptied aligned run
    // would hide a deletion from the clip beside it. With 5S3M2D40M at 100 and three mismatches,
    // 8S0M2D40M at 103 becomes 8S2D40M and then 8S40M at 105.
    for (uint32_t w : c)
        if (bam_cigar_len(w)) out.push_back(w);
    bool dropped = true;
    while (dropped) {
        dropped = false;
        for (size_t i = 0; i < out.size(); ++i) {
            if (bam_cigar_op(out[i]) != BAM_CIGAR_D) continue;
            size_t p = i, n = i;
            bool atLead = true, atTrail = true;
            while (p > 0) {
                const uint32_t op = bam_cigar_op(out[--p]);
                if (op != BAM_CIGAR_S && op != BAM_CIGAR_H) {
                    atLead = false;
                    break;
                }
            }
            while (n + 1 < out.size()) {
                const uint32_t op = bam_cigar_op(out[++n]);
                if (op != BAM_CIGAR_S && op != BAM_CIGAR_H) {
                    atTrail = false;
                    break;
                }
            }
            if (!atLead && !atTrail) continue;
            if (atLead) pos += bam_cigar_len(out[i]);
            out.erase(out.begin() + i);
            dropped = true;
            break;
        }
    }
    const size_t before = out.size();
    if (out.size() >= 2) {
        std::vector<uint32_t> merged;
        for (uint32_t w : out) {
            // Dropping a run can bring two of one kind together, and they are joined into one of
            // their summed length.
            if (!merged.empty() && bam_cigar_op(merged.back()) == bam_cigar_op(w))
                merged.back() =
                    bam_cigar_gen(bam_cigar_len(merged.back()) + bam_cigar_len(w), bam_cigar_op(w));
            else
                merged.push_back(w);
        }
        if (merged.size() < before) fprintf(stderr, "%s S cigar merged\n", bam_rec_name(b));
        out.swap(merged);
    }
    // Rewrite the cigar in place; the rest of the data follows a shorter one.
    const int removed = nops - (int)out.size();
    uint8_t* cig = reinterpret_cast<uint8_t*>(bam_rec_cigar(b));
    if (removed > 0) {
        uint8_t* rest = cig + 4 * nops;
        const int64_t restLen = b->data + b->data_len - rest;
        // The data behind the cigar moves down 4 bytes for each run lost. Source and destination
        // can overlap, hence memmove; the list has not grown, so the buffer is large enough.
        memmove(cig + 4 * out.size(), rest, (size_t)restLen);
        b->data_len -= 4 * removed;
    }
    memcpy(cig, out.data(), 4 * out.size());
    b->core.cigar_ops = (uint16_t)out.size();
    b->core.pos = pos;
    // bam_ref_end works from the position and run count in core, so both are set before it. The
    // end is kept at least one past pos, and the bin, which indexes use to find the record, is
    // recomputed from the two.
    const int32_t e = bam_ref_end(&b->core, bam_rec_cigar(b));
    b->end = std::max(e, pos + 1);
    b->core.bin = (uint16_t)bam_reg2bin((uint32_t)pos, (uint32_t)b->end);
    if (debugPolish()) {
        dbg += header(b, " (updated)");
        fprintf(stderr, "%s\n", dbg.c_str());
    }
    return true;
}

bool report_soft_clip_boundary(bam1_t* b, const char* ref, int64_t wstart, int64_t wend) {
    const int nops = b->core.cigar_ops;
    int L = 0, T = 0, li = -1, ti = -1;
    if (nops < 2 || !bam_soft_clip_lengths(b, L, T, &li, &ti)) return true;
    const int qlen = b->core.seq_len;
    std::string bases(qlen, ' ');
    bam_unpack_bases(qlen, bam_rec_seq(b), &bases[0], false);
    std::string dbg;
    if (debugPolish()) dbg = header(b, "") + view(b, bases, L, T, ref, wstart, wend);
    const uint32_t* c = bam_rec_cigar(b);
    const int64_t pos = b->core.pos, e = bam_record_end(b);
    bool report = false;
    if (L > 0 && li + 1 < nops && isMatch(bam_cigar_op(bam_cigar_word(c, li + 1)))) {
        const char r0 = refAt(ref, wstart, wend, pos), rp = refAt(ref, wstart, wend, pos - 1);
        // One base on either side settles it: a boundary is reported when the first aligned base
        // differs from the reference or the last clipped one equals it. A zero from refAt counts
        // as neither.
        report = (r0 && bases[L] != r0) || (rp && bases[L - 1] == rp);
    }
    if (!report && T > 0 && ti - 1 >= 0 && isMatch(bam_cigar_op(bam_cigar_word(c, ti - 1)))) {
        const char rl = refAt(ref, wstart, wend, e - 1), re = refAt(ref, wstart, wend, e);
        report = (rl && bases[qlen - T - 1] != rl) || (re && bases[qlen - T] == re);
    }
    if (report && debugPolish()) fprintf(stderr, "%s\n", dbg.c_str());
    return true;
}

} // namespace quiravel
