/*
 * Labels the bases of short tandem repeats with a category byte, by read position or projected
 * onto a consensus. mark_tandem_repeats finds the runs of one unit length and takes the label from
 * getCategory; the other functions call it for units of 1 up to U. A marked position is not
 * overwritten within a mask, so within one read the shorter units win. U must not pass 3, the
 * longest unit getCategory accepts.
 */
#include "algo/umi/RepeatCategory.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <map>

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

int code(char c) {
    switch (c) {
        case 'A': return 0;
        case 'C': return 1;
        case 'G': return 2;
        case 'T': return 3;
        default: return 4;
    }
}

bool isAcgt(char c) {
    return code(c) < 4;
}

} // namespace

int UMI_RepeatingPatternCategory::getCategory(const char* unit, int len) {
    assert(len <= 3 && len > 0);
    const int a = code(unit[0]);
    if (len == 1) return a == 4 ? 0 : a + 1;
    const int b = code(unit[1]);
    // Order is ignored, since a run of AC is also one of CA: both give 1 + 0 + 5 = 6.
    if (len == 2) return (a == 4 || b == 4) ? 0 : std::max(a, b) + 4 * std::min(a, b) + 5;
    const int c = code(unit[2]);
    if (a == 4 || b == 4 || c == 4) return 0;
    // The smallest rotation counts, so ACG, CGA and GAC (6, 24, 33) all give 27; the highest value
    // is 84, which fits the mask byte.
    return 21 + std::min({16 * a + 4 * b + c, 16 * b + 4 * c + a, 16 * c + 4 * a + b});
}

int mark_tandem_repeats(const char* s, int n, std::vector<unsigned char>* mask, int L, int u) {
    if (n < u || u <= 0) return 0;
    // More than need copies means at least L bases in whole copies: L = 8 and u = 3 give 2, so
    // three copies are wanted.
    const int need = (L - 1) / u, last = n - u;
    int count = 0;
    auto same = [&](int x, int y) { return memcmp(s + x, s + y, u) == 0; };
    // Judges the run [c, c + copies * u) and marks it when it is long enough.
    auto judge = [&](int c, int copies) {
        if (copies <= need) return;
        int e = c + copies * u;
        // A partial last copy belongs to the run: ACACA with u = 2 ends after the final A.
        for (int k = 0; k < u && e < n && s[e] == s[c + k]; ++k) ++e;
        if (u >= 2) {
            bool single = true;
            for (int k = 1; k < u; ++k) single &= s[c + k] == s[c];
            // A unit of one repeated letter is left to the pass with u = 1.
            if (single) return;
        }
        if (!mask) return;
        const unsigned char cat = (unsigned char)UMI_RepeatingPatternCategory::getCategory(s + c, u);
        for (int i = c; i < e; ++i)
            if ((*mask)[i] == 0) {
                (*mask)[i] = cat;
                ++count;
            }
    };
    int p = 0;
    while (p < n) {
        if (p + 2 * u >= n || !same(p, p + u)) {
            ++p;
            continue;
        }
        const int c = p;
        int copies = 1;
        p += u;
        for (;;) {
            // Each copy is compared with the first. In ACACACGT with u = 2 the run from 0 counts 3
            // copies and the scan resumes at 6; once no further whole unit fits, the search is
            // over.
            if (same(c, p)) {
                ++copies;
                if (p + u <= last) {
                    p += u;
                    continue;
                }
                judge(c, copies);
                return count;
            }
            judge(c, copies);
            break; // scanning goes on at p
        }
    }
    return count;
}

int mark_repeats_up_to_unit(const char* s, int n, std::vector<unsigned char>* mask, int L, int U) {
    int total = 0;
    for (int u = 1; u <= U; ++u) total += mark_tandem_repeats(s, n, mask, L, u);
    return total;
}

int mark_reads_repeating(const std::vector<const Read*>& reads, std::vector<unsigned char>& mask, int L,
                         int U) {
    // The first read sets the mask length; longer reads are cut to it, and at a shared position
    // the first read to mark it wins.
    const int m = reads.empty() ? 0 : reads[0]->len;
    mask.assign(m, 0);
    for (const Read* r : reads)
        for (int u = 1; u <= U; ++u) mark_tandem_repeats(r->getBases(), std::min(m, r->len), &mask, L, u);
    int nz = 0;
    for (unsigned char v : mask) nz += v != 0;
    return nz;
}

int mark_reads_common_repeating(const std::vector<const Read*>& reads,
                                const std::vector<std::pair<int, int>>& clips, int64_t start, int64_t end,
                                int Q, const std::vector<uint8_t>& rawCigar,
                                const std::vector<uint32_t>& cigar, std::vector<unsigned char>& out, int L,
                                int U) {
    std::vector<int> colToCons(end > start ? end - start : 0, -1);
    std::map<std::pair<int64_t, int>, int> insAt;
    int64_t ref = start;
    int off = 0;
    for (uint32_t w : cigar) {
        const uint32_t op = bam_cigar_op(w), len = bam_cigar_len(w);
        if (op == BAM_CIGAR_I) {
            insAt[{ref, (int)len}] = off;
            off += len;
            continue;
        }
        // Soft clips occupy columns too, so ref counts from the first clipped base. A deleted
        // column takes the offset of the next consensus base: 3M1D2M maps its columns to 0, 1, 2,
        // 3, 3, 4.
        if (bam_cigar_consumes_ref(op) || op == BAM_CIGAR_S) {
            for (uint32_t k = 0; k < len; ++k, ++ref) {
                if (ref - start >= 0 && ref - start < (int64_t)colToCons.size()) colToCons[ref - start] = off;
                if (bam_cigar_consumes_query(op)) ++off;
            }
        } else if (bam_cigar_consumes_query(op)) {
            off += len;
        }
    }
    out.assign(Q, 0);
    std::vector<unsigned char> own;
    for (size_t i = 0; i < reads.size(); ++i) {
        const Read& r = *reads[i];
        const char* b = r.getBases();
        own.assign(r.len, 0);
        if (mark_repeats_up_to_unit(b, r.len, &own, L, U) == 0) continue;
        // Offsets of -1 and non-ACGT bases are skipped; where reads disagree the lower category
        // stays, so the order of the reads does not matter.
        auto put = [&](int o, int qoff) {
            if (o < 0 || o >= Q || qoff < 0 || qoff >= r.len || !isAcgt(b[qoff])) return;
            const unsigned char v = own[qoff];
            if (v && out[o])
                out[o] = std::min(v, out[o]);
            else if (v)
                out[o] = v;
        };
        if (r.end > r.pos) {
            CigarIterator it;
            it.init(r, r.pos, r.end, CigarIterator::kMatch | CigarIterator::kInsertion);
            while (it.next(r)) {
                if (it.cls == CigarIterator::kInsertion) {
                    const int n = (int)(it.qend - it.qstart);
                    // An insertion counts only if the consensus has one of the same length at the
                    // same position.
                    auto f = insAt.find({(int64_t)it.rstart, n});
                    if (f == insAt.end()) continue;
                    for (int j = 0; j < n; ++j) put(f->second + j, it.qstart + j);
                    continue;
                }
                for (int64_t p = it.rstart; p < (int64_t)it.rend; ++p)
                    if (p >= start && p < end) put(colToCons[p - start], it.qstart + (int)(p - it.rstart));
            }
        }
        // Clipped bases are laid out as if the alignment ran on: pos 100 with lead 3 puts them at
        // 97 to 99.
        const int lead = clips[i].first, trail = clips[i].second;
        for (int k = 0; k < lead; ++k) {
            const int64_t p = (int64_t)r.pos - lead + k;
            if (p >= start && p < end && rawCigar[p - start] == 4) put(colToCons[p - start], k);
        }
        for (int k = 0; k < trail; ++k) {
            const int64_t p = (int64_t)r.end + k;
            if (p >= start && p < end && rawCigar[p - start] == 4)
                put(colToCons[p - start], r.len - trail + k);
        }
    }
    int nz = 0;
    for (unsigned char v : out) nz += v != 0;
    return nz;
}

} // namespace quiravel
