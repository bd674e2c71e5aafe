/*
 * Rewrites a record's CIGAR so that only query bases [qs, qe) stay outside the new clips.
 * bam1_trim walks the old CIGAR into per-thread scratch vectors, moving the position as leading
 * reference bases fall away, then joins old hard clips, new clips and the kept middle. Soft mode
 * edits the record's data in place; otherwise a new record is built and swapped in. When the
 * middle keeps no operation that counts as aligned, bam1_unmap takes over.
 */
#include "readdata/reads/BamRecordTrim.h"

#include <string>
#include <vector>

namespace quiravel {

namespace {

bool isAligned(uint32_t op) {
    return op == BAM_CIGAR_M || op == BAM_CIGAR_I || op == BAM_CIGAR_D || op == BAM_CIGAR_N ||
           op == BAM_CIGAR_EQ || op == BAM_CIGAR_X;
}

// Appends an operation, merging it into the last one of the same code.
void push(std::vector<uint32_t>& cigar, uint32_t len, uint32_t op) {
    // Zero lengths are skipped, so callers can pass absent clips unchecked.
    if (len == 0) return;
    // With 10S90M and qs 5 in soft mode, the new 5S and the 5S left of the old clip become one 10S
    // here.
    if (!cigar.empty() && bam_cigar_op(cigar.back()) == op) {
        cigar.back() = bam_cigar_gen(bam_cigar_len(cigar.back()) + len, op);
        return;
    }
    cigar.push_back(bam_cigar_gen(len, op));
}

// Cuts a non-empty string tag to its characters [qs, qe).
void cutStringTag(bam1_t* b, const char tag[2], int qs, int qe) {
    uint8_t* s = bam_tag_find(b, tag);
    if (!s || *s != 'Z') return;
    // Copied out because the update below rewrites the tag's own bytes.
    const std::string text(reinterpret_cast<const char*>(s + 1));
    if (text.empty()) return;
    // Both ends are clamped to the text, so a tag shorter than the read is cut to what it has: 50
    // characters with [5, 90) keep [5, 50).
    const size_t from = std::min(text.size(), static_cast<size_t>(qs));
    const size_t to = std::min(text.size(), static_cast<size_t>(qe));
    const std::string cut = text.substr(from, to - from);
    bam_tag_update(b, tag, 'Z', static_cast<int>(cut.size()) + 1,
                   reinterpret_cast<const uint8_t*>(cut.c_str()));
}

void deleteTag(bam1_t* b, const char tag[2]) {
    if (uint8_t* s = bam_tag_find(b, tag)) bam_tag_delete(b, s);
}

} // namespace

void bam1_unmap(bam1_t* b) {
    b->core.flag = static_cast<uint16_t>((b->core.flag & ~(BAM_FLAG_PROPER_PAIR | BAM_FLAG_UNMAPPED)) |
                                         BAM_FLAG_UNMAPPED);
    b->core.qual = 0;
    const int cigarBytes = 4 * b->core.cigar_ops;
    if (cigarBytes > 0) {
        uint8_t* cigar = b->data + b->core.name_len;
        // Bases, qualities and tags slide down over the CIGAR, which lies right after the name.
        // The length is worked out from the old data_len, so this comes before the subtraction.
        memmove(cigar, cigar + cigarBytes, static_cast<size_t>(b->data_len - b->core.name_len - cigarBytes));
        b->data_len -= cigarBytes;
        b->core.cigar_ops = 0;
    }
    b->end = bam_pos_after(b->core.pos);
    b->core.bin = static_cast<uint16_t>(4681 + (b->core.pos >> 14));
}

bool bam1_trim(bam1_t* b, int qs, int qe, int mode) {
    const int qlen = b->core.seq_len;
    if (qe - qs == qlen || mode == kTrimNone) return true;
    if (qs == qe) {
        bam1_unmap(b);
        return mode == kTrimSoft;
    }
    const int nops = b->core.cigar_ops;
    const uint32_t* old = bam_rec_cigar(b);

    // Hard clips of the record stay outside the new clips.
    int first = 0, last = nops;
    uint32_t leadH = 0, trailH = 0;
    while (first < last && bam_cigar_op(bam_cigar_word(old, first)) == BAM_CIGAR_H)
        leadH += bam_cigar_len(bam_cigar_word(old, first++));
    while (last > first && bam_cigar_op(bam_cigar_word(old, last - 1)) == BAM_CIGAR_H)
        trailH += bam_cigar_len(bam_cigar_word(old, --last));

    // Reused per thread: trimming runs on every read of an amplicon panel.
    thread_local std::vector<uint32_t> mid;
    thread_local std::vector<uint32_t> cigar;
    mid.clear();
    cigar.clear();
    int64_t p = b->core.pos;
    int64_t c = 0;
    // c counts query bases, p reference bases. Position 100, 10S90M and [15, 90): the clip ends
    // before 15 and gives nothing; the match covers 10 to 100, keeps 75M and moves p by 15 - 10 =
    // 5. The result is 15S75M10S at 105.
    for (int i = first; i < last; ++i) {
        const uint32_t w = bam_cigar_word(old, i);
        const uint32_t op = bam_cigar_op(w);
        const int64_t L = bam_cigar_len(w);
        if (bam_cigar_consumes_query(op)) {
            const int64_t from = std::max<int64_t>(c, qs), to = std::min<int64_t>(c + L, qe);
            if (to > from) push(mid, static_cast<uint32_t>(to - from), op);
            // Only this operation's bases before qs move the start; the clamp to 0 covers
            // operations that begin at or after qs.
            if (bam_cigar_consumes_ref(op)) p += std::min<int64_t>(L, std::max<int64_t>(0, qs - c));
            c += L;
        } else if (c < qs) {
            if (bam_cigar_consumes_ref(op)) p += L;
        } else if (c < qe) {
            push(mid, static_cast<uint32_t>(L), op);
        }
    }
    // A deletion or skip right after the new leading clip would make the
    // CIGAR malformed: step over it.
    if (qs > 0) {
        // With 10M2D90M at 100 and qs 10, the match moves p to 110, and the deletion, met at c ==
        // qs, moves it on to 112.
        size_t k = 0;
        while (k < mid.size() &&
               (bam_cigar_op(mid[k]) == BAM_CIGAR_D || bam_cigar_op(mid[k]) == BAM_CIGAR_N)) {
            p += bam_cigar_len(mid[k]);
            ++k;
        }
        mid.erase(mid.begin(), mid.begin() + static_cast<std::ptrdiff_t>(k));
    }

    const uint32_t K = mode == kTrimSoft ? BAM_CIGAR_S : BAM_CIGAR_H;
    bool aligned = false;
    for (uint32_t w : mid) aligned = aligned || isAligned(bam_cigar_op(w));
    if (!aligned) {
        bam1_unmap(b);
        return mode == kTrimSoft;
    }
    push(cigar, leadH, BAM_CIGAR_H);
    if (qs > 0) push(cigar, static_cast<uint32_t>(qs), K);
    for (uint32_t w : mid) push(cigar, bam_cigar_len(w), bam_cigar_op(w));
    if (qe < qlen) push(cigar, static_cast<uint32_t>(qlen - qe), K);
    push(cigar, trailH, BAM_CIGAR_H);

    bam1_core_t core = b->core;
    core.pos = static_cast<int32_t>(p);
    core.cigar_ops = static_cast<uint16_t>(cigar.size());
    const int32_t end = bam_ref_end(&core, cigar.data());
    if (cigar.size() > 0xffff) return false;

    if (mode == kTrimSoft) {
        // Bases, qualities and tags stay where they are; only the CIGAR,
        // position, span and bin change, so the record is edited in place.
        const int64_t oldBytes = 4 * static_cast<int64_t>(nops);
        const int64_t newBytes = 4 * static_cast<int64_t>(cigar.size());
        // Grown before anything is edited, so a failed reserve ends the call with the CIGAR and
        // position unchanged; the address is taken afterwards because the buffer may have moved.
        if (bam_record_reserve(b, b->data_len + newBytes - oldBytes) < 0) return false;
        uint8_t* at = b->data + b->core.name_len;
        const size_t tail = static_cast<size_t>(b->data_len - b->core.name_len - oldBytes);
        // The tail moves before the CIGAR is written, or a longer CIGAR would overwrite the first
        // bases: 100M becoming 15S75M10S takes 8 more bytes.
        memmove(at + newBytes, at + oldBytes, tail);
        memcpy(at, cigar.data(), static_cast<size_t>(newBytes));
        b->data_len = static_cast<int32_t>(b->data_len + newBytes - oldBytes);
        b->core.cigar_ops = static_cast<uint16_t>(cigar.size());
        b->core.pos = core.pos;
        // An empty span is widened to one base, so the bin is computed for a non-empty range.
        b->core.bin = static_cast<uint16_t>(bam_reg2bin(
            static_cast<uint32_t>(core.pos), static_cast<uint32_t>(end > core.pos ? end : core.pos + 1)));
        b->end = end;
        deleteTag(b, "NM");
        deleteTag(b, "MD");
        return true;
    }

    std::vector<char> seq(static_cast<size_t>(qlen));
    bam_unpack_bases(qlen, bam_rec_seq(b), seq.data(), false);
    const uint8_t* qual = bam_rec_qual(b);
    // BAM marks absent qualities with 0xFF bytes; null is then passed below instead of a slice of
    // them.
    const bool noQual = qlen > 0 && qual[0] == 0xFF;
    const int from = mode == kTrimHard ? qs : 0;
    const int n = mode == kTrimHard ? qe - qs : qlen;

    BamRecordPtr tmp(bam_record_alloc());
    if (!tmp) return false;
    if (bam_build_record(tmp.get(), bam_rec_name(b), b->core.name_len - 1, b->core.flag, b->core.tid,
                         core.pos, end, b->core.qual, static_cast<int>(cigar.size()), cigar.data(),
                         b->core.mtid, b->core.mpos, b->core.isize, n, seq.data() + from,
                         noQual ? nullptr : qual + from, b->aux_len, bam_rec_aux(b)) != 0)
        return false;
    deleteTag(tmp.get(), "NM");
    deleteTag(tmp.get(), "MD");
    if (mode == kTrimHard)
        for (const char* tag : {"BI", "BD", "OQ"}) cutStringTag(tmp.get(), tag, qs, qe);
    // In this branch b changes only here, so a failed build leaves it intact; tmp then frees the
    // old buffers.
    std::swap(*b, *tmp);
    return true;
}

} // namespace quiravel
