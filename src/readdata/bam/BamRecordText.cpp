// Record orders (core and full by level) and the text rendering of records.
#include "readdata/bam/BamRecordText.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "base/Exception.h"

namespace quiravel {

namespace {

// Class of an auxiliary type character, used to order values of different
// types: integers 1, float 2, double 3, character 4, text 5, others 0.
struct TypeClassTable {
    // Built at compile time and indexed by the raw type byte, so a lookup needs no range check.
    // All six integer codes share a class, which lets the same number stored in different widths
    // compare as equal.
    uint8_t cls[256];
    constexpr TypeClassTable() : cls() {
        for (int i = 0; i < 256; ++i) cls[i] = 0;
        for (char c : {'c', 'C', 's', 'S', 'i', 'I'}) cls[static_cast<uint8_t>(c)] = 1;
        cls[static_cast<uint8_t>('f')] = 2;
        cls[static_cast<uint8_t>('d')] = 3;
        cls[static_cast<uint8_t>('A')] = 4;
        cls[static_cast<uint8_t>('Z')] = 5;
        cls[static_cast<uint8_t>('H')] = 5;
    }
};
constexpr TypeClassTable kTypeClass;

// Narrows a 64-bit difference to int without losing its sign. Positions 2147483647 and -1 differ
// by 2147483648, which becomes INT_MAX instead of wrapping to a negative result.
inline int clampDiff(int64_t d) {
    return d < INT_MIN ? INT_MIN : d > INT_MAX ? INT_MAX : static_cast<int>(d);
}

// Orders contig indexes as unsigned numbers: -1 turns into 4294967295, so unplaced records sort
// after those on any contig.
inline int unsignedCmp(int32_t a, int32_t b) {
    uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    return ua == ub ? 0 : ua < ub ? -1 : 1;
}

// Looks at two characters only, because the tag of an aux entry has no NUL after it.
inline bool isTag(const char* t, const char* name) {
    return t[0] == name[0] && t[1] == name[1];
}

// Text appended into a caller's buffer, cut at its end; `len` counts what was
// actually written (without the NUL).
struct BoundedText {
    char* buf;
    int size;
    int len = 0;
    // A negative size counts as 0, and then buf is never written, not even with a NUL.
    BoundedText(char* b, int s) : buf(b), size(s > 0 ? s : 0) {
        if (size > 0) buf[0] = 0;
    }
    int room() const { return size - len; } // includes the NUL's byte
    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (room() <= 1) return;
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(buf + len, static_cast<size_t>(room()), fmt, ap);
        va_end(ap);
        if (n < 0) return;
        // vsnprintf returns the length it wanted, not what it wrote. With size 10 and len 6, a
        // 6-character text returns 6 but only 3 fit, so len becomes 9 and the last byte stays the
        // NUL.
        len += std::min(n, room() - 1);
    }
    void put(char c) {
        if (room() <= 1) return;
        buf[len++] = c;
        buf[len] = 0;
    }
    void puts(const char* s) { printf("%s", s); }
};

} // namespace

// The first differing field decides: contig, position, strand, name, flags, mapping quality, mate
// contig, mate position, template length, bin. The result is negative, zero or positive; only its
// sign has meaning.
int bam_core_cmp(const bam1_t* a, const bam1_t* b, bool ignoreTid, uint32_t opts) {
    const bam1_core_t& x = a->core;
    const bam1_core_t& y = b->core;
    if (!ignoreTid) {
        int c = unsignedCmp(x.tid, y.tid);
        if (c) return c;
    }
    if (x.pos != y.pos) return clampDiff(static_cast<int64_t>(x.pos) - y.pos);
    // Strand is compared before the flag mask below applies, so ignoring the reverse bit through
    // opts does not make opposite strands equal. Forward sorts first.
    bool rx = x.flag & BAM_FLAG_REVERSE, ry = y.flag & BAM_FLAG_REVERSE;
    if (rx != ry) return rx ? 1 : -1;
    int c = strcmp(bam_rec_name(a), bam_rec_name(b));
    if (c) return c;
    // The low 16 bits of opts are SAM flag bits to leave out. With 0x400 there, flags 0x463 and
    // 0x63 both reduce to 0x63 and compare equal.
    uint16_t ignore = static_cast<uint16_t>(opts & 0xffff);
    int fx = x.flag & ~ignore, fy = y.flag & ~ignore;
    if (fx != fy) return fx - fy;
    if (x.qual != y.qual) return x.qual - y.qual;
    c = unsignedCmp(x.mtid, y.mtid);
    if (c) return c;
    // This option drops only the mate position and template length; the mate contig has already
    // been compared.
    if (!(opts & BAM_CMP_NO_MATE)) {
        if (x.mpos != y.mpos) return clampDiff(static_cast<int64_t>(x.mpos) - y.mpos);
        if (x.isize != y.isize) return clampDiff(static_cast<int64_t>(x.isize) - y.isize);
    }
    if (opts & BAM_CMP_NO_BIN) return 0;
    return x.bin - y.bin;
}

// Both pointers address an entry's type character, or are null for an absent tag. An absent tag
// sorts before a present one, and two absent tags are equal.
int bam_tag_value_cmp(const uint8_t* a, const uint8_t* b) {
    if (!a && !b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    int ca = kTypeClass.cls[*a], cb = kTypeClass.cls[*b];
    if (ca != cb) return ca - cb;
    switch (ca) {
        // The signed cast fixes the order of bytes above 127 whether or not plain char is signed.
        case 4: return static_cast<int>(static_cast<signed char>(a[1])) - static_cast<signed char>(b[1]);
        case 5: return strcmp(reinterpret_cast<const char*>(a + 1), reinterpret_cast<const char*>(b + 1));
        case 1: return clampDiff(static_cast<int64_t>(bam_tag_int(a)) - bam_tag_int(b));
        default: return 0;
    }
}

// Requires the type character plus one character per base to lie within the record's data. With
// the entry at offset 200, 100 bases and data_len 300, the sum is 301 and it throws. An absent tag
// passes.
static void checkBiBd(const bam1_t* r, const uint8_t* v, const char* tag, bool first) {
    if (!v) return;
    int64_t off = v - r->data;
    if (off + r->core.seq_len + 1 > r->data_len) {
        if (first)
            throw RuntimeError(err_msg("Corrupted aux data for tag %s in the first bam file, read name %s\n",
                                       tag, bam_rec_name(r)));
        throw RuntimeError(err_msg("Corrupted aux data for tag %s in the second bam file, read name %s\n",
                                   tag, bam_rec_name(r)));
    }
}

// Level 0 or below stops after the core fields, and level 1 adds CIGAR, bases and qualities.
// Levels 2 and 3 add the listed tags, or the raw aux bytes without a list. Level 4 compares tags
// regardless of their order, with the list naming tags to skip; 5 and up compare raw aux bytes.
// coreResult, when given, receives the core order even if a later part decides.
int bam_record_cmp_full(const bam1_t* a, const bam1_t* b, int level, const char* const* tags, int* coreResult,
                        bool ignoreTid, uint32_t opts) {
    int r = bam_core_cmp(a, b, ignoreTid, opts);
    if (coreResult) *coreResult = r;
    if (r != 0 || level <= 0) return r;

    const bam1_core_t& x = a->core;
    const bam1_core_t& y = b->core;
    const bool noQuals = opts & BAM_CMP_NO_QUALS;
    if (!(opts & BAM_CMP_MERGED_CIGAR)) {
        int64_t la = 4 * static_cast<int64_t>(x.cigar_ops) + (x.seq_len + 1) / 2 + x.seq_len;
        int64_t lb = 4 * static_cast<int64_t>(y.cigar_ops) + (y.seq_len + 1) / 2 + y.seq_len;
        if (la != lb) return clampDiff(la - lb);
        // CIGAR, bases and qualities lie back to back with qualities last, so shortening the count
        // leaves them out. Two operations and 5 bases take 8 + 3 + 5 = 16 bytes, or 11 without
        // qualities.
        int64_t n = noQuals ? la - x.seq_len : la;
        if (n > 0) {
            int c = memcmp(bam_rec_cigar(a), bam_rec_cigar(b), static_cast<size_t>(n));
            if (c) return c;
        }
    } else {
        // Merging makes 50M and 20=1X29= equal, as both become 50M. The vectors are kept per
        // thread so their storage is reused between comparisons.
        thread_local std::vector<uint32_t> ca, cb;
        bam_cigar_op_vector(ca, x.cigar_ops, bam_rec_cigar(a));
        bam_cigar_op_vector(cb, y.cigar_ops, bam_rec_cigar(b));
        if (ca.size() != cb.size()) return static_cast<int>(ca.size()) - static_cast<int>(cb.size());
        if (!ca.empty()) {
            int c = memcmp(ca.data(), cb.data(), ca.size() * 4);
            if (c) return c;
        }
        int64_t la = (x.seq_len + 1) / 2 + x.seq_len;
        int64_t lb = (y.seq_len + 1) / 2 + y.seq_len;
        if (la != lb) return clampDiff(la - lb);
        int64_t n = noQuals ? la - x.seq_len : la;
        if (n > 0) {
            int c = memcmp(bam_rec_seq(a), bam_rec_seq(b), static_cast<size_t>(n));
            if (c) return c;
        }
    }

    if ((level == 2 || level == 3) && tags) {
        // The list ends with a null pointer, and its order sets which differing tag decides.
        for (const char* const* t = tags; *t; ++t) {
            const uint8_t* va = bam_tag_find(a, *t);
            const uint8_t* vb = bam_tag_find(b, *t);
            if (isTag(*t, "BI") || isTag(*t, "BD")) {
                checkBiBd(a, va, *t, true);
                checkBiBd(b, vb, *t, false);
            }
            int c = bam_tag_value_cmp(va, vb);
            if (c) return c;
        }
        return 0;
    }
    if (level == 4) {
        thread_local std::vector<uint8_t*> ea, eb;
        bam_tag_list(a, ea);
        bam_tag_list(b, eb);
        if (tags) {
            for (const char* const* t = tags; *t; ++t) {
                // Only the pointer lists shrink; the records themselves are not changed.
                for (auto* list : {&ea, &eb}) {
                    auto it = std::find_if(list->begin(), list->end(), [&](const uint8_t* e) {
                        return isTag(reinterpret_cast<const char*>(e), *t);
                    });
                    if (it != list->end()) list->erase(it);
                }
            }
        }
        // Equal counts are needed before the loop below, which uses one index for both lists.
        if (ea.size() != eb.size()) return static_cast<int>(ea.size()) - static_cast<int>(eb.size());
        auto byTag = [](const uint8_t* p, const uint8_t* q) { return memcmp(p, q, 2) < 0; };
        // Stability keeps repeated tags in data order, so the first of a tag in one record meets
        // the first in the other.
        std::stable_sort(ea.begin(), ea.end(), byTag);
        std::stable_sort(eb.begin(), eb.end(), byTag);
        for (size_t i = 0; i < ea.size(); ++i) {
            int c = memcmp(ea[i], eb[i], 2);
            if (c) return c;
            c = bam_tag_value_cmp(ea[i] + 2, eb[i] + 2);
            if (c) return c;
        }
        return 0;
    }
    if (level == 2 || level == 3 || level >= 5) {
        if (a->aux_len != b->aux_len) return a->aux_len - b->aux_len;
        if (a->aux_len > 0) return memcmp(bam_rec_aux(a), bam_rec_aux(b), static_cast<size_t>(a->aux_len));
    }
    return 0;
}

// Mode 0 gives a short space-separated line and returns snprintf's wanted length, which can exceed
// size. Other modes give tab-separated SAM-like text; mode 1 stops after the qualities, the rest
// add tags and a bin note.
int bam_record_text(const bam1_t* b, char* buf, int size, int mode, char* const* names, int count) {
    const bam1_core_t& c = b->core;
    int32_t end = c.cigar_ops ? bam_ref_end(&c, bam_rec_cigar(b)) : bam_pos_after(c.pos);
    const char* contig = bam_contig_name(names, count, c.tid);
    const char* mate = bam_contig_name(names, count, c.mtid);
    if (mode == 0) {
        // Both coordinates are shifted by one: position 99 with 50M has exclusive end 149 and
        // prints 100 and 150. Unsigned arithmetic turns an unplaced -1 into 0.
        return snprintf(buf, static_cast<size_t>(size > 0 ? size : 0), "%s %u %u %d %s %d %s %d %d", contig,
                        static_cast<uint32_t>(c.pos) + 1u, static_cast<uint32_t>(end) + 1u, c.flag,
                        bam_rec_name(b), c.qual, mate, bam_pos_after(c.mpos), c.isize);
    }
    BoundedText t(buf, size);
    t.printf("%s\t%d\t%s\t%d\t%d\t", bam_rec_name(b), c.flag, contig, bam_pos_after(c.pos), c.qual);
    // Above 2048 bases the CIGAR, bases and qualities each become "...", and tags and the bin note
    // are omitted in every mode but 0.
    const bool longRead = c.seq_len > 2048;
    if (longRead) {
        t.puts("...");
    } else if (c.cigar_ops == 0) {
        t.put('*');
    } else {
        const uint32_t* cig = bam_rec_cigar(b);
        // Codes 10 to 15 fit the 4-bit field but have no letter, so they print as '?'.
        for (int i = 0; i < c.cigar_ops; ++i)
            t.printf("%d%c", static_cast<int>(bam_cigar_len(bam_cigar_word(cig, i))),
                     bam_cigar_op(bam_cigar_word(cig, i)) <= 9
                         ? BAM_CIGAR_LETTERS[bam_cigar_op(bam_cigar_word(cig, i))]
                         : '?');
    }
    t.put('\t');
    t.puts(c.mtid == c.tid ? "=" : mate);
    t.printf("\t%d\t%d\t", bam_pos_after(c.mpos), c.isize);
    if (longRead) {
        int len = t.len;
        t.puts("...\t...");
        return len + 7;
    }
    const uint8_t* seq = bam_rec_seq(b);
    for (int i = 0; i < c.seq_len; ++i) t.put(BAM_BASE_LETTERS[bam_seq_base(seq, i)]);
    t.put('\t');
    const uint8_t* qual = bam_rec_qual(b);
    // Quality 30 prints as character 63, '?'. The sum is cut to one byte.
    for (int i = 0; i < c.seq_len; ++i) t.put(static_cast<char>(static_cast<uint8_t>(qual[i] + 33)));
    if (mode == 1) return t.len;
    std::vector<uint8_t*> entries;
    bam_tag_list(b, entries);
    for (const uint8_t* e : entries) {
        t.put('\t');
        if (t.room() > 1) {
            int n = bam_tag_text(buf + t.len, static_cast<size_t>(t.room()), e);
            // Clamping keeps len within the buffer whether the call reports a negative length or
            // more than the room left.
            t.len += std::min(std::max(n, 0), t.room() - 1);
        }
    }
    // A record covering no reference base is binned as covering its start.
    int32_t binEnd = end > c.pos ? end : bam_pos_after(c.pos);
    // The bin is recomputed from the reference span and shown only when the stored one disagrees.
    uint32_t bin =
        static_cast<uint32_t>(bam_reg2bin(static_cast<uint32_t>(c.pos), static_cast<uint32_t>(binEnd)));
    if (c.bin != bin) t.printf("\tbin=%u(!)", static_cast<unsigned>(c.bin));
    return t.len;
}

// No size is passed, so buf must hold the longer text: 58 characters and a NUL. The mode must
// match the one given to bam_record_text for the columns to agree.
int bam_record_text_header(char* buf, int mode) {
    const char* text = mode != 0 ? "#qname flag tid pos qual cigar mtid mpos isize bases quals"
                                 : "#tid pos end flag qname qual mtid mpos isize";
    strcpy(buf, text);
    return static_cast<int>(strlen(text));
}

} // namespace quiravel
