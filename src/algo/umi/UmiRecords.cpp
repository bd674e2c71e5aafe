#include "algo/umi/UmiRecords.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "readdata/bam/BamRecordText.h"
#include "readdata/reads/Read.h"

namespace quiravel {

std::string bam_cigar_string(const bam1_t* b) {
    std::string s;
    const uint32_t* c = bam_rec_cigar(b);
    char buf[24];
    for (int i = 0; i < b->core.cigar_ops; ++i) {
        const uint32_t w = bam_cigar_word(c, i);
        const uint32_t op = bam_cigar_op(w);
        snprintf(buf, sizeof buf, "%u%c", bam_cigar_len(w), op <= 9 ? "MIDNSHP=XB"[op] : '?');
        s += buf;
    }
    return s;
}

bool reads_overlap(const Read& a, const Read& b) {
    const BAMRead* ba = dynamic_cast<const BAMRead*>(&a);
    const BAMRead* bb = dynamic_cast<const BAMRead*>(&b);
    const int32_t ta = ba ? ba->bam.core.tid : a.tid, tb = bb ? bb->bam.core.tid : b.tid;
    if (ta != tb || (a.flag & BAM_FLAG_UNMAPPED) || (b.flag & BAM_FLAG_UNMAPPED)) return false;
    return b.pos < a.end && b.end > a.pos;
}

bool bam_record_less(const bam1_t* a, const bam1_t* b) {
    int core = 0;
    return bam_record_cmp_full(a, b, 2, nullptr, &core, false, 0) < 0;
}

bool get_soft_clip_lengths(const uint32_t* cigar, int n, int& lead, int& trail, int* leadIndex,
                           int* trailIndex) {
    lead = trail = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t w = bam_cigar_word(cigar, i), op = bam_cigar_op(w);
        if (op == BAM_CIGAR_H) continue;
        if (op != BAM_CIGAR_S) break;
        lead += bam_cigar_len(w);
        if (leadIndex) *leadIndex = i;
    }
    for (int i = n - 1; i >= 0; --i) {
        const uint32_t w = bam_cigar_word(cigar, i), op = bam_cigar_op(w);
        if (op == BAM_CIGAR_H) continue;
        if (op != BAM_CIGAR_S) break;
        trail += bam_cigar_len(w);
        if (trailIndex) *trailIndex = i;
    }
    return lead + trail > 0;
}

bool bam_soft_clip_lengths(const bam1_t* b, int& lead, int& trail, int* leadIndex, int* trailIndex) {
    return get_soft_clip_lengths(bam_rec_cigar(b), b->core.cigar_ops, lead, trail, leadIndex, trailIndex);
}

namespace {

// Replaces a text tag the record carries: in place when the length is
// unchanged, else deleted and appended at the end of the tags.
void rewriteText(bam1_t* b, const char tag[2], const std::string& value) {
    uint8_t* t = bam_tag_find(b, tag);
    if (!t) return;
    if (*t == 'Z' && strlen(reinterpret_cast<const char*>(t + 1)) == value.size()) {
        memcpy(t + 1, value.data(), value.size());
        return;
    }
    bam_tag_delete(b, t);
    bam_tag_append(b, tag, 'Z', (int)value.size() + 1, reinterpret_cast<const uint8_t*>(value.c_str()));
}

void fixTags(bam1_t* b, const bam1_t* mate) {
    if (uint8_t* t = bam_tag_find(b, "MC")) {
        // A mate without a cigar (unmapped) is "*" in SAM, never empty.
        const std::string mc = mate->core.cigar_ops ? bam_cigar_string(mate) : std::string("*");
        const char* old = bam_tag_string(t);
        if (!old || mc != old) {
            bam_tag_delete(b, t);
            bam_tag_append(b, "MC", 'Z', (int)mc.size() + 1, reinterpret_cast<const uint8_t*>(mc.c_str()));
        }
    }
    if (uint8_t* t = bam_tag_find(b, "MQ")) {
        const int mq = mate->core.qual;
        switch (*t) {
            case 'c':
            case 'C':
                if (bam_tag_int(t) != mq) t[1] = (uint8_t)mq;
                break;
            case 's':
            case 'S':
                if (bam_tag_int(t) != mq) {
                    const uint16_t v = (uint16_t)mq;
                    memcpy(t + 1, &v, 2);
                }
                break;
            case 'i':
            case 'I':
                if (bam_tag_int(t) != mq) {
                    const int32_t v = mq;
                    memcpy(t + 1, &v, 4);
                }
                break;
            default: break;
        }
    }
    if (bam_tag_find(b, "Q2")) {
        std::string q(mate->core.seq_len, ' ');
        const uint8_t* mq = bam_rec_qual(mate);
        for (int i = 0; i < mate->core.seq_len; ++i) q[i] = (char)(mq[i] + 33);
        rewriteText(b, "Q2", q);
    }
    if (bam_tag_find(b, "R2")) {
        std::string r(mate->core.seq_len, ' ');
        bam_unpack_bases(mate->core.seq_len, bam_rec_seq(mate), &r[0], false);
        rewriteText(b, "R2", r);
    }
}

} // namespace

void fix_mate_info(bam1_t** recs, int count) {
    if (count <= 1) return;
    bam1_t *r1 = nullptr, *r2 = nullptr;
    for (int i = 0; i < count; ++i) {
        const uint16_t f = recs[i]->core.flag;
        if (f & (BAM_FLAG_SECONDARY | BAM_FLAG_SUPPLEMENTARY)) continue;
        if (f & BAM_FLAG_READ1)
            r1 = recs[i];
        else if (f & BAM_FLAG_READ2)
            r2 = recs[i];
    }
    if (!r1 || !r2) return;
    const bool u1 = r1->core.flag & BAM_FLAG_UNMAPPED, u2 = r2->core.flag & BAM_FLAG_UNMAPPED;
    if (u1 != u2) {
        bam1_t* un = u1 ? r1 : r2;
        const bam1_t* m = u1 ? r2 : r1;
        if (un->core.tid != m->core.tid || un->core.pos != m->core.pos) {
            un->core.tid = m->core.tid;
            un->core.pos = m->core.pos;
            un->end = 0;
        }
    }
    r1->core.mtid = r2->core.tid;
    r1->core.mpos = r2->core.pos;
    r2->core.mtid = r1->core.tid;
    r2->core.mpos = r1->core.pos;
    auto mateFlags = [](bam1_t* b, const bam1_t* m) {
        uint16_t f = b->core.flag & ~(BAM_FLAG_MATE_UNMAPPED | BAM_FLAG_MATE_REVERSE);
        if (m->core.flag & BAM_FLAG_UNMAPPED) f |= BAM_FLAG_MATE_UNMAPPED;
        if (m->core.flag & BAM_FLAG_REVERSE) f |= BAM_FLAG_MATE_REVERSE;
        b->core.flag = f;
    };
    mateFlags(r1, r2);
    mateFlags(r2, r1);
    const int32_t v = bam_pair_template_len(r1, r2);
    r1->core.isize = v;
    r2->core.isize = -v;
    fixTags(r1, r2);
    fixTags(r2, r1);
}

} // namespace quiravel
