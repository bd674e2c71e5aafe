// The plain record layer: tags, CIGAR arithmetic and checks, packed bases,
// record copy and construction, mate flags, insert size and the derived flag
// bits.
#include "readdata/bam/BamRecord.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace quiravel {

// Edits and checks BAM records held as one packed block: name with its NUL, CIGAR words, four-bit
// bases, qualities, then auxiliary tags. The tag functions walk the aux area entry by entry
// through bam_tag_entry_size, and those that change it keep aux_len and data_len in step. Growth
// goes through bam_record_reserve, which may move the block, so pointers into a record must be
// taken again after a call that can enlarge it. The CIGAR checks feed the derived flag bits, and
// the base tables serve both packing and unpacking. Headers are copied, compared and released at
// the end.
const char BAM_FLAG_LETTERS[] = "pPuUrR12sqdS----bMn0CNz";
// Indexed by CIGAR operation code, 0 to 9; bam_cigar_sane treats a code above 9 as bad.
const char BAM_CIGAR_LETTERS[] = "MIDNSHP=XB";
// Indexed by the four-bit base code, so the order is part of the storage format. The SSSE3
// unpacker loads these 16 letters as its shuffle table.
const char BAM_BASE_LETTERS[] = "=ACMGRSVTWYHKDBN";
// Indexed by the same code as BAM_BASE_LETTERS but gives the complement: code 1 is 'A' there and
// 'T' here, and code 3, 'M' (A or C), becomes 'K' (T or G).
const char BAM_BASE_COMPLEMENT[] = "=TGKCYWBASRDMHVN";

namespace {

// Smallest power of two not below n: 100 gives 128, 128 stays 128, and zero or less gives 1. The
// 64-bit type lets a request above 2^30 reach 2^31 without overflow.
inline int64_t nextPow2(int64_t n) {
    int64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

template <typename T>
inline T loadLE(const uint8_t* p) {
    // Values in a record have no alignment guarantee, so the bytes are copied rather than read
    // through a cast pointer. No bytes are swapped here: the result is right when the data is
    // already in host order.
    T v;
    memcpy(&v, p, sizeof(T));
    return v;
}

// Tests the two tag letters alone; the value type at p[2] is left for the caller to check.
inline bool isBiBd(const uint8_t* p) {
    return p[0] == 'B' && (p[1] == 'I' || p[1] == 'D');
}

} // namespace

// The inverse of BAM_BASE_LETTERS: 'C' gives 2, and letter 2 is 'C'. Lower case maps like upper
// case, and a character outside the alphabet becomes 15, which is 'N'.
const uint8_t BAM_BASE_CODE[256] = {
#define R16(x) x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x
    R16(15),
    R16(15),
    // 0x20-0x2f
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    // 0x30-0x3f: '=' is 0x3d
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    0,
    15,
    15,
    // 0x40-0x4f: @ A B C D E F G H I J K L M N O
    15,
    1,
    14,
    2,
    13,
    15,
    15,
    4,
    11,
    15,
    15,
    12,
    15,
    3,
    15,
    15,
    // 0x50-0x5f: P Q R S T U V W X Y Z
    15,
    15,
    5,
    6,
    8,
    15,
    7,
    9,
    15,
    10,
    15,
    15,
    15,
    15,
    15,
    15,
    // 0x60-0x6f
    15,
    1,
    14,
    2,
    13,
    15,
    15,
    4,
    11,
    15,
    15,
    12,
    15,
    3,
    15,
    15,
    // 0x70-0x7f
    15,
    15,
    5,
    6,
    8,
    15,
    7,
    9,
    15,
    10,
    15,
    15,
    15,
    15,
    15,
    15,
    R16(15),
    R16(15),
    R16(15),
    R16(15),
    R16(15),
    R16(15),
    R16(15),
    R16(15),
#undef R16
};
// Gives the code of the complement directly, so reverse packing needs one lookup per letter: 'A'
// gives 8, the code of 'T'. Must stay consistent with BAM_BASE_CODE and BAM_BASE_COMPLEMENT.
const uint8_t BAM_BASE_CODE_COMP[256] = {
#define R16(x) x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x
    R16(15),
    R16(15),
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    0,
    15,
    15,
    // @ A B C D E F G H I J K L M N O
    15,
    8,
    7,
    4,
    11,
    15,
    15,
    2,
    13,
    15,
    15,
    3,
    15,
    12,
    15,
    15,
    // P Q R S T U V W X Y Z
    15,
    15,
    10,
    9,
    1,
    15,
    14,
    6,
    15,
    5,
    15,
    15,
    15,
    15,
    15,
    15,
    15,
    8,
    7,
    4,
    11,
    15,
    15,
    2,
    13,
    15,
    15,
    3,
    15,
    12,
    15,
    15,
    15,
    15,
    10,
    9,
    1,
    15,
    14,
    6,
    15,
    5,
    15,
    15,
    15,
    15,
    15,
    15,
    R16(15),
    R16(15),
    R16(15),
    R16(15),
    R16(15),
    R16(15),
    R16(15),
    R16(15),
#undef R16
};

// Makes room for size bytes in total, not size more. It does not touch data_len and never shrinks
// the block. On failure it returns -1 with the old block and capacity intact, so a caller can give
// up without losing the record.
int bam_record_reserve(bam1_t* b, int64_t size) {
    if (size <= b->m_data) return 0;
    if (size > INT32_MAX) return -1;
    int64_t cap = nextPow2(size);
    // m_data is a signed 32-bit field, and rounding a size above 2^30 gives 2^31, one more than it
    // can hold.
    if (cap > INT32_MAX) cap = INT32_MAX;
    auto* p = static_cast<uint8_t*>(realloc(b->data, static_cast<size_t>(cap)));
    if (!p) return -1;
    b->data = p;
    b->m_data = static_cast<int32_t>(cap);
    return 0;
}

// Finds the smallest bin that wholly contains [beg, end). The span must not be empty, because the
// last base is taken as end - 1; bam_build_record widens an empty span to one base before calling.
int bam_reg2bin(uint32_t beg, uint32_t end) {
    uint32_t e = end - 1;
    uint32_t bin;
    // Tries the finest level first: beg and last base must share a window. For [20000, 20100) both
    // shift to 1, giving 4681 + 1 = 4682. For [16000, 17000) they give 0 and 1, so the 2^17 level
    // decides, with bin 585 + 0.
    if (beg >> 14 == e >> 14)
        bin = ((1u << 15) - 1) / 7 + (beg >> 14);
    else if (beg >> 17 == e >> 17)
        bin = ((1u << 12) - 1) / 7 + (beg >> 17);
    else if (beg >> 20 == e >> 20)
        bin = ((1u << 9) - 1) / 7 + (beg >> 20);
    else if (beg >> 23 == e >> 23)
        bin = ((1u << 6) - 1) / 7 + (beg >> 23);
    else if (beg >> 26 == e >> 26)
        bin = ((1u << 3) - 1) / 7 + (beg >> 26);
    else
        bin = 0;
    // The stored bin is 16 bits; an unplaced record (beg -1) lands on 4680.
    return static_cast<int>(bin & 0xffff);
}

// ---------------------------------------------------------------------------
// Auxiliary tags

namespace {

// What every byte value means in a tag entry, looked up once per entry
// instead of through the character-class functions: these run for every
// tag of every record read.
constexpr int8_t kTagText = -1;   // NUL-terminated value (Z, H)
// The negative markers cannot collide with a real entry size, which is at least 3.
constexpr int8_t kTagArray = -2;  // typed array (B)
constexpr uint8_t kTagFirst = 1;  // a letter: the tag's first character
constexpr uint8_t kTagSecond = 2; // a letter or digit: its second
// Case matters for this bit, unlike for the size table: 'd' is accepted as a type but 'D' is not,
// although both have size 11.
constexpr uint8_t kTagType = 4;   // a value type a record may hold
constexpr uint8_t kTagSub = 8;    // an array element type

struct TagTable {
    // Whole entry sizes: two tag letters, one type letter and the value, so a four-byte integer
    // takes 7. An unknown type counts as 3 bytes, the bare prefix, which lets a walk step on
    // instead of stopping.
    int8_t size[256];    // entry size by type letter (either case), or kTag*
    uint8_t class_[256]; // kTag* bits
    constexpr TagTable() : size(), class_() {
        for (int i = 0; i < 256; ++i) {
            // Folds lower case to upper so that one set of comparisons covers both cases.
            const int u = i >= 'a' && i <= 'z' ? i - 'a' + 'A' : i;
            size[i] = u == 'A' || u == 'C'   ? 4
                      : u == 'S'             ? 5
                      : u == 'I' || u == 'F' ? 7
                      : u == 'D'             ? 11
                      : u == 'Z' || u == 'H' ? kTagText
                      : u == 'B'             ? kTagArray
                                             : 3;
            const bool letter = u >= 'A' && u <= 'Z';
            const bool digit = i >= '0' && i <= '9';
            uint8_t c = 0;
            if (letter) c |= kTagFirst;
            if (letter || digit) c |= kTagSecond;
            // Compares with i, not the folded u, which is what keeps the type check
            // case-sensitive.
            for (const char* t = "AcCsSiIfdZHB"; *t; ++t)
                if (*t == i) c |= kTagType;
            if (bam_array_elem_size(static_cast<uint8_t>(i)) > 0) c |= kTagSub;
            class_[i] = c;
        }
    }
};
// Built at compile time, so it can be used by code that runs before main.
constexpr TagTable kTags;

} // namespace

// Size in bytes of the entry starting at p, or -1 if it does not fit before end. The tag walkers
// rely on a non-negative result being at least 3, so they advance on every step and never pass the
// end.
int bam_tag_entry_size(const uint8_t* p, const uint8_t* end) {
    if (end - p < 3) return -1;
    int64_t size = kTags.size[p[2]];
    if (size == kTagText) {
        // The search is bounded by end, so a text value without its NUL is rejected instead of
        // being read past the record. For "RG", 'Z', "ab" the NUL is at offset 5 and the size is
        // 6.
        const void* nul = memchr(p + 3, 0, static_cast<size_t>(end - p - 3));
        if (!nul) return -1;
        size = static_cast<const uint8_t*>(nul) - p + 1;
    } else if (size == kTagArray) {
        // An array needs 8 bytes before its elements: tag, 'B', element type and a four-byte
        // count. They must be present before the count is read.
        if (end - p < 8) return -1;
        const int es = bam_array_elem_size(p[3]);
        if (es == 0) return -1;
        uint32_t n = loadLE<uint32_t>(p + 4);
        // Multiplied in 64 bits, since a damaged count can be close to 2^32 and would wrap in 32
        // bits to a size that seems to fit. Three two-byte elements give 8 + 6 = 14.
        size = 8 + static_cast<int64_t>(es) * n;
    }
    if (size > end - p) return -1;
    return static_cast<int>(size);
}

// Stricter than the other walkers: the tag letters, the exact type letter and the array element
// type must all be valid, and the entries must fill the aux area exactly. An empty area is valid.
bool bam_tags_valid(const bam1_t* b) {
    const uint8_t* p = bam_rec_aux(b);
    const uint8_t* end = b->data + b->data_len;
    while (p < end) {
        if (end - p < 3 || !(kTags.class_[p[0]] & kTagFirst) || !(kTags.class_[p[1]] & kTagSecond))
            return false;
        if (!(kTags.class_[p[2]] & kTagType)) return false;
        // Needs the fourth byte to exist before it is looked up; the length test above guarantees
        // three.
        if (p[2] == 'B' && (end - p < 4 || !(kTags.class_[p[3]] & kTagSub))) return false;
        const int sz = bam_tag_entry_size(p, end);
        if (sz < 0) return false;
        p += sz;
    }
    return true;
}

static inline uint8_t* auxEnd(const bam1_t* b) {
    return b->data + b->data_len;
}

// Returns a pointer to the type letter, two bytes into the entry, which is the form the bam_tag_*
// value readers and bam_tag_delete expect. With duplicate tags the first is found. The pointer
// goes stale once the record's block moves or its tags shift.
uint8_t* bam_tag_find(const bam1_t* b, const char tag[2]) {
    if (!b->data) return nullptr;
    uint8_t* p = bam_rec_aux(b);
    uint8_t* end = auxEnd(b);
    while (p < end) {
        int sz = bam_tag_entry_size(p, end);
        if (sz < 0) return nullptr; // an entry running past the data is never handed out
        if (p[0] == static_cast<uint8_t>(tag[0]) && p[1] == static_cast<uint8_t>(tag[1])) return p + 2;
        p += sz;
    }
    return nullptr;
}

// Adds at the end without looking for an existing tag of that name; bam_tag_update does that. For
// 'Z' and 'H' the length must count the NUL, because the walkers look for it. The value must lie
// outside the record, whose block may move before it is copied.
int bam_tag_append(bam1_t* b, const char tag[2], char type, int len, const uint8_t* data) {
    if (len < 0) return -1;
    // Summed in 64 bits so that a large length reaches the limit check in bam_record_reserve
    // instead of wrapping.
    int64_t need = static_cast<int64_t>(b->data_len) + len + 3;
    if (bam_record_reserve(b, need) < 0) return -1;
    uint8_t* p = b->data + b->data_len;
    p[0] = static_cast<uint8_t>(tag[0]);
    p[1] = static_cast<uint8_t>(tag[1]);
    p[2] = static_cast<uint8_t>(type);
    if (len) memcpy(p + 3, data, static_cast<size_t>(len));
    b->aux_len += len + 3;
    b->data_len += len + 3;
    return 0;
}

// Replaces the first entry of that name in place, or appends one. Type and length may both change.
// A failed call leaves the record as it was, since space is secured before any byte moves.
int bam_tag_update(bam1_t* b, const char tag[2], char type, int len, const uint8_t* data) {
    uint8_t* s = bam_tag_find(b, tag);
    if (!s) return bam_tag_append(b, tag, type, len, data);
    if (len < 0) return -1;
    uint8_t* entry = s - 2;
    int oldSize = bam_tag_entry_size(entry, auxEnd(b));
    if (oldSize < 0) return -1;
    // Kept as an offset because the reserve below may move the block and leave entry pointing into
    // freed memory.
    int64_t entryOff = entry - b->data;
    int64_t oldValue = oldSize - 3;
    // Change in the entry's size: replacing a four-byte integer (entry of 7) with 10 bytes gives
    // +6, and the reverse gives -6, which needs no reserve.
    int64_t diff = len - oldValue;
    int64_t tailOff = entryOff + oldSize; // first byte after the old entry
    int64_t tailLen = b->data_len - tailOff;
    if (diff > 0 && bam_record_reserve(b, b->data_len + diff) < 0) return -1;
    entry = b->data + entryOff;
    // The later entries must move before the new value is written, or a longer value would
    // overwrite their start. The ranges can overlap, hence memmove.
    memmove(entry + 3 + len, b->data + tailOff, static_cast<size_t>(tailLen));
    entry[2] = static_cast<uint8_t>(type);
    if (len) memcpy(entry + 3, data, static_cast<size_t>(len));
    b->aux_len += static_cast<int32_t>(diff);
    b->data_len += static_cast<int32_t>(diff);
    return 0;
}

// Takes the pointer bam_tag_find returned, not the start of the entry, and so steps back two
// bytes. Later entries slide down, which makes other saved tag pointers stale. Capacity is kept.
int bam_tag_delete(bam1_t* b, uint8_t* s) {
    if (!s) return -1;
    uint8_t* entry = s - 2;
    int size = bam_tag_entry_size(entry, auxEnd(b));
    if (size < 0) size = static_cast<int>(auxEnd(b) - entry); // drop the broken tail
    memmove(entry, entry + size, static_cast<size_t>(auxEnd(b) - entry - size));
    b->aux_len -= size;
    b->data_len -= size;
    return 0;
}

// Returns 0 when there is no PG tag as well as after removing it. One call removes one entry.
int bam_drop_pg_tag(bam1_t* b) {
    uint8_t* s = bam_tag_find(b, "PG");
    if (!s) return 0;
    return bam_tag_delete(b, s);
}

// Takes a pointer to the type letter. A null pointer or a non-integer type gives 0, so a caller
// that must tell a stored zero from an absent tag has to test the pointer itself.
int32_t bam_tag_int(const uint8_t* s) {
    if (!s) return 0;
    switch (*s) {
        case 'c': return static_cast<int8_t>(s[1]);
        case 'C': return s[1];
        case 's': return loadLE<int16_t>(s + 1);
        case 'S': return loadLE<uint16_t>(s + 1);
        case 'i': return loadLE<int32_t>(s + 1);
        // The result type is signed, so unsigned values above 2147483647 come out negative:
        // 4294967295 becomes -1.
        case 'I': return static_cast<int32_t>(loadLE<uint32_t>(s + 1));
        default: return 0;
    }
}

// Accepts single precision only; a double-precision tag gives 0 here and must be read with
// bam_tag_double.
float bam_tag_float(const uint8_t* s) {
    if (!s || (*s != 'f' && *s != 'F')) return 0;
    return loadLE<float>(s + 1);
}

double bam_tag_double(const uint8_t* s) {
    if (!s || (*s != 'd' && *s != 'D')) return 0;
    return loadLE<double>(s + 1);
}

char bam_tag_char(const uint8_t* s) {
    if (!s || *s != 'A') return 0;
    return static_cast<char>(s[1]);
}

// The text is not copied: the pointer leads into the record and lasts as long as its block stays
// put and its tags do not shift.
const char* bam_tag_string(const uint8_t* s) {
    if (!s || (*s != 'Z' && *s != 'H')) return nullptr;
    return reinterpret_cast<const char*>(s + 1);
}

// Collects pointers to the start of each entry, as bam_tag_text takes them, and not to the type
// letter as bam_tag_find returns. A broken entry ends the list, keeping those before it.
void bam_tag_list(const bam1_t* b, std::vector<uint8_t*>& out) {
    out.clear();
    if (!b->data) return;
    uint8_t* p = bam_rec_aux(b);
    uint8_t* end = auxEnd(b);
    while (p < end) {
        int sz = bam_tag_entry_size(p, end);
        if (sz < 0) break;
        out.push_back(p);
        p += sz;
    }
}

// Writes one entry in SAM text form and returns its length without the NUL. As with snprintf, the
// numeric and text cases return the full length even when size cut the output short. An unhandled
// type returns 0 and leaves buf untouched.
int bam_tag_text(char* buf, size_t size, const uint8_t* e) {
    char t0 = static_cast<char>(e[0]), t1 = static_cast<char>(e[1]);
    char type = static_cast<char>(e[2]);
    const uint8_t* v = e + 2;
    switch (type) {
        // The text is always six characters, two for the tag, two colons, the type and the value,
        // as in "XT:A:U".
        case 'A': snprintf(buf, size, "%c%c:%c:%c", t0, t1, type, static_cast<char>(e[3])); return 6;
        case 'c':
        case 'C':
        case 's':
        case 'S':
        case 'i':
        // SAM text has a single integer type, so all six binary widths are written as 'i'.
        case 'I': return snprintf(buf, size, "%c%c:i:%d", t0, t1, bam_tag_int(v));
        case 'f':
            return snprintf(buf, size, "%c%c:%c:%f", t0, t1, type, static_cast<double>(loadLE<float>(e + 3)));
        case 'd': return snprintf(buf, size, "%c%c:%c:%lf", t0, t1, type, loadLE<double>(e + 3));
        case 'Z':
        case 'H':
            return snprintf(buf, size, "%c%c:%c:%s", t0, t1, type, reinterpret_cast<const char*>(e + 3));
        // Array elements are not printed; a dash stands in for them, again making six characters.
        case 'B': snprintf(buf, size, "%c%c:%c:-", t0, t1, type); return 6;
        default: return 0;
    }
}

// The bound passed is the largest that snprintf's int result can express, so it gives no real
// protection: buf must have room for the whole text and its NUL.
int bam_tag_text_unbounded(char* buf, const uint8_t* entry) {
    return bam_tag_text(buf, static_cast<size_t>(INT_MAX), entry);
}

// Trims a characters from the front and b from the back of BI and BD text values. Returns aux
// itself, with *newLen unset, when there is no such tag, a broken entry comes first or memory runs
// out. Otherwise the result is a malloc'ed buffer for the caller to free, so compare the pointers
// before using *newLen.
uint8_t* bam_clip_bi_bd(uint8_t* aux, int len, int* newLen, int a, int b) {
    uint8_t* end = aux + len;
    uint8_t* p = aux;
    // Looks for the first BI or BD before allocating, so records without them cost one walk and no
    // copy.
    while (p < end) {
        int sz = bam_tag_entry_size(p, end);
        if (sz < 0) return aux;
        if (isBiBd(p)) break;
        p += sz;
    }
    if (p >= end) return aux;
    // Trimming can only shorten entries, so the input length is enough for the output.
    auto* out = static_cast<uint8_t*>(malloc(static_cast<size_t>(len > 0 ? len : 1)));
    if (!out) return aux;
    size_t w = static_cast<size_t>(p - aux);
    memcpy(out, aux, w);
    while (p < end) {
        int sz = bam_tag_entry_size(p, end);
        if (sz < 0) { // keep a broken tail as it is
            memcpy(out + w, p, static_cast<size_t>(end - p));
            w += static_cast<size_t>(end - p);
            break;
        }
        if (isBiBd(p) && (p[2] == 'Z' || p[2] == 'H')) {
            memcpy(out + w, p, 3);
            w += 3;
            // An entry is three bytes of prefix, the text and a NUL. With sz 14 the text has 10
            // characters; a = 2 and b = 3 keep 5 of them, starting at the third.
            int tl = sz - 4; // text length without its NUL
            if (tl > a + b) {
                memcpy(out + w, p + 3 + a, static_cast<size_t>(tl - a - b));
                w += static_cast<size_t>(tl - a - b);
            }
            // Written even when nothing is left of the text, so an over-trimmed value becomes a
            // valid empty string.
            out[w++] = 0;
        } else {
            memcpy(out + w, p, static_cast<size_t>(sz));
            w += static_cast<size_t>(sz);
        }
        p += sz;
    }
    *newLen = static_cast<int>(w);
    return out;
}

// ---------------------------------------------------------------------------
// CIGAR and bases

int32_t bam_ref_end(const bam1_core_t* c, const uint32_t* cigar) {
    int64_t end = c->pos;
    int n = c->cigar_ops;
    for (int i = 0; i < n; ++i) {
        uint32_t op = bam_cigar_op(bam_cigar_word(cigar, i));
        int64_t len = bam_cigar_len(bam_cigar_word(cigar, i));
        // B steps back over query bases, so the reference distance depends on the operations
        // before it. At pos 100, 10M2D2M reaches 114; a following 3B passes 2M and 2D (4 reference
        // bases) and one more base of 10M, so the end drops by 5 to 109.
        if (op == BAM_CIGAR_B) {
            // Nothing follows a trailing B to be placed at the earlier position, so it does not
            // move the end.
            if (i == n - 1) break;
            int64_t q = 0, r = 0;
            bool reached = false;
            for (int j = i - 1; j >= 0; --j) {
                uint32_t oj = bam_cigar_op(bam_cigar_word(cigar, j));
                int64_t lj = bam_cigar_len(bam_cigar_word(cigar, j));
                if (bam_cigar_consumes_query(oj)) {
                    if (q + lj >= len) {
                        // r holds the reference bases already passed over. Only the part still
                        // needed, len - q, is taken from the operation that completes the step.
                        end -= r + (bam_cigar_consumes_ref(oj) ? len - q : 0);
                        reached = true;
                        break;
                    }
                    q += lj;
                }
                if (bam_cigar_consumes_ref(oj)) r += lj;
            }
            // The step reaches back past the first query base, so the end restarts at the
            // alignment's start.
            if (!reached) end = c->pos;
        } else if (bam_cigar_consumes_ref(op)) {
            end += len;
        }
    }
    return static_cast<int32_t>(end);
}

// Sums the lengths of the query-consuming operations. bam_cigar_sane compares the same sum with
// seq_len.
int32_t bam_cigar2qlen(const bam1_core_t* c, const uint32_t* cigar) {
    int64_t l = 0;
    for (int i = 0; i < c->cigar_ops; ++i)
        if (bam_cigar_consumes_query(bam_cigar_op(bam_cigar_word(cigar, i))))
            l += bam_cigar_len(bam_cigar_word(cigar, i));
    return static_cast<int32_t>(l);
}

// A plain sum with no step back for B, so for a CIGAR with B it can differ from bam_ref_end minus
// pos.
int32_t bam_cigar_reflen(const bam1_core_t* c, const uint32_t* cigar) {
    int64_t l = 0;
    for (int i = 0; i < c->cigar_ops; ++i)
        if (bam_cigar_consumes_ref(bam_cigar_op(bam_cigar_word(cigar, i))))
            l += bam_cigar_len(bam_cigar_word(cigar, i));
    return static_cast<int32_t>(l);
}

static inline bool isAlignOp(uint32_t op) {
    return op == BAM_CIGAR_M || op == BAM_CIGAR_I || op == BAM_CIGAR_D || op == BAM_CIGAR_N ||
           op == BAM_CIGAR_EQ || op == BAM_CIGAR_X;
}

int bam_cigar_sane(const bam1_t* b, const uint32_t* cigar) {
    return bam_cigar_sane(b, cigar, b->core.cigar_ops);
}

// Returns a bit mask, 0 for a sound CIGAR: 1 for a bad code or a query length different from
// seq_len, 2 for a malformed layout, 4 when N is present, 8 when no reference base is covered.
// With seq_len 15, 5S10M gives 0, and 5S10M3D gives 2 for the deletion at the end.
int bam_cigar_sane(const bam1_t* b, const uint32_t* cigar, int n) {
    // An empty CIGAR is malformed and covers no reference, 2 + 8 = 10; if there are bases, the
    // length mismatch adds 1.
    if (n == 0) return b->core.seq_len != 0 ? 11 : 10;
    int r = 0;
    bool badCode = false, malformed = false, hasN = false, allClip = true, anyAlign = false;
    int64_t qlen = 0, rlen = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t op = bam_cigar_op(bam_cigar_word(cigar, i));
        uint32_t len = bam_cigar_len(bam_cigar_word(cigar, i));
        if (op > 9) badCode = true;
        if (bam_cigar_consumes_query(op)) qlen += len;
        if (bam_cigar_consumes_ref(op)) rlen += len;
        if (op == BAM_CIGAR_N) hasN = true;
        if (op != BAM_CIGAR_S && op != BAM_CIGAR_H) allClip = false;
        if (isAlignOp(op)) anyAlign = true;
        if (len == 0) malformed = true;
        bool first = i == 0, lastOp = i == n - 1;
        // -1 stands for no neighbour and equals no operation code, so the comparisons below need
        // no separate end tests.
        int prev = first ? -1 : static_cast<int>(bam_cigar_op(bam_cigar_word(cigar, i - 1)));
        int next = lastOp ? -1 : static_cast<int>(bam_cigar_op(bam_cigar_word(cigar, i + 1)));
        switch (op) {
            case BAM_CIGAR_I:
                if (prev == BAM_CIGAR_I || prev == BAM_CIGAR_D) malformed = true;
                break;
            case BAM_CIGAR_D:
                if (first || lastOp) malformed = true;
                if (prev == BAM_CIGAR_S || prev == BAM_CIGAR_H || prev == BAM_CIGAR_I || prev == BAM_CIGAR_D)
                    malformed = true;
                if (next == BAM_CIGAR_S || next == BAM_CIGAR_H) malformed = true;
                break;
            case BAM_CIGAR_P:
                if (lastOp) malformed = true;
                // A leading P is let through, but a trailing one is not; any neighbour it has must
                // be an alignment operation.
                if (!first && !isAlignOp(static_cast<uint32_t>(prev))) malformed = true;
                if (next >= 0 && !isAlignOp(static_cast<uint32_t>(next))) malformed = true;
                break;
            case BAM_CIGAR_H:
                if (!first && !lastOp) malformed = true;
                break;
            case BAM_CIGAR_S:
                // Inside the CIGAR a soft clip is accepted only next to a hard clip, as in
                // 5H3S10M.
                if (!first && !lastOp && prev != BAM_CIGAR_H && next != BAM_CIGAR_H) malformed = true;
                break;
            default: break;
        }
    }
    if (allClip || !anyAlign) malformed = true;
    if (badCode || qlen != b->core.seq_len) r |= 1;
    if (malformed) r |= 2;
    if (hasN) r |= 4;
    if (rlen == 0) r |= 8;
    return r;
}

// Rewrites =, X and M as M and joins neighbours, so 5=1X4= becomes 10M; other operations are
// copied unchanged. Returns the number of words in out.
int bam_cigar_op_vector(std::vector<uint32_t>& out, int n, const uint32_t* cigar) {
    out.clear();
    for (int i = 0; i < n; ++i) {
        uint32_t op = bam_cigar_op(bam_cigar_word(cigar, i));
        uint32_t len = bam_cigar_len(bam_cigar_word(cigar, i));
        bool match = op == BAM_CIGAR_M || op == BAM_CIGAR_EQ || op == BAM_CIGAR_X;
        if (match) {
            if (!out.empty() && bam_cigar_op(out.back()) == BAM_CIGAR_M && i > 0) {
                uint32_t pop = bam_cigar_op(bam_cigar_word(cigar, i - 1));
                if (pop == BAM_CIGAR_M || pop == BAM_CIGAR_EQ || pop == BAM_CIGAR_X) {
                    out.back() = bam_cigar_gen(bam_cigar_len(out.back()) + len, BAM_CIGAR_M);
                    continue;
                }
            }
            out.push_back(bam_cigar_gen(len, BAM_CIGAR_M));
        } else {
            out.push_back(bam_cigar_word(cigar, i));
        }
    }
    return static_cast<int>(out.size());
}

// Rewrites a record whose CIGAR has B operations into one without them, merging the bases read
// twice. Returns 0 on success or when there is nothing to do. On failure it returns -1 with the
// record marked unmapped and its data as before.
int bam_resolve_back_ops(bam1_t* b) {
    bam1_core_t& c = b->core;
    if (c.flag & BAM_FLAG_UNMAPPED) return 0;
    const uint32_t* cigar = bam_rec_cigar(b);
    int n = c.cigar_ops;
    bool hasB = false;
    for (int i = 0; i < n; ++i)
        if (bam_cigar_op(bam_cigar_word(cigar, i)) == BAM_CIGAR_B) hasB = true;
    if (!hasB) return 0;
    if (bam_cigar_op(bam_cigar_word(cigar, 0)) == BAM_CIGAR_B) {
        c.flag |= BAM_FLAG_UNMAPPED;
        return -1;
    }
    // seq and qual point into the record's block, so the result is assembled in separate vectors
    // and written back only at the end.
    const int seqLen = c.seq_len;
    const uint8_t* seq = bam_rec_seq(b);
    const uint8_t* qual = bam_rec_qual(b);
    std::vector<uint32_t> ops;
    std::vector<uint8_t> bases(static_cast<size_t>(seqLen)), quals(static_cast<size_t>(seqLen));
    int qi = 0;      // input cursor
    int qo = 0;      // output cursor
    // Stepping back lowers qo but not this mark, which is how the code below tells an overlapping
    // base from a new one. In 10M3B10M, qo drops from 10 to 7 while written stays 10, so three
    // bases are merged and 17 come out.
    int written = 0; // high-water mark of output bases
    for (int i = 0; i < n; ++i) {
        uint32_t op = bam_cigar_op(bam_cigar_word(cigar, i));
        int len = static_cast<int>(bam_cigar_len(bam_cigar_word(cigar, i)));
        if (op == BAM_CIGAR_B) {
            // The step would go before the first output base.
            if (len > qo) {
                c.flag |= BAM_FLAG_UNMAPPED;
                return -1;
            }
            qo -= len;
            int remaining = len;
            // Takes the same number of query bases off the output operations, so that they keep
            // matching qo. 10M followed by 3B leaves 7M. Operations without query bases met on the
            // way, such as deletions, are dropped whole.
            while (remaining > 0 && !ops.empty()) {
                uint32_t lop = bam_cigar_op(ops.back());
                int llen = static_cast<int>(bam_cigar_len(ops.back()));
                if (!bam_cigar_consumes_query(lop)) {
                    ops.pop_back();
                } else if (llen <= remaining) {
                    remaining -= llen;
                    ops.pop_back();
                } else {
                    ops.back() = bam_cigar_gen(static_cast<uint32_t>(llen - remaining), lop);
                    remaining = 0;
                }
            }
            continue;
        }
        if (bam_cigar_consumes_query(op)) {
            for (int k = 0; k < len; ++k, ++qi, ++qo) {
                // The CIGAR asks for more bases than the record has; stopping here also keeps the
                // writes inside the vectors.
                if (qi >= seqLen || qo >= seqLen) {
                    c.flag |= BAM_FLAG_UNMAPPED;
                    return -1;
                }
                uint8_t nb = static_cast<uint8_t>(bam_seq_base(seq, qi));
                uint8_t nq = qual[qi];
                if (qo < written) {
                    uint8_t ob = bases[static_cast<size_t>(qo)], oq = quals[static_cast<size_t>(qo)];
                    if (ob == nb) {
                        // Two readings that agree keep the better quality.
                        quals[static_cast<size_t>(qo)] = std::max(oq, nq);
                    } else {
                        // On a mismatch the base with the higher quality wins and keeps the
                        // difference: 30 against 20 leaves 10. A tie keeps the earlier base with
                        // quality 0.
                        bases[static_cast<size_t>(qo)] = nq > oq ? nb : ob;
                        quals[static_cast<size_t>(qo)] = static_cast<uint8_t>(nq > oq ? nq - oq : oq - nq);
                    }
                } else {
                    bases[static_cast<size_t>(qo)] = nb;
                    quals[static_cast<size_t>(qo)] = nq;
                    written = qo + 1;
                }
            }
        }
        ops.push_back(bam_cigar_word(cigar, i));
    }
    // The cursor, not the high-water mark: if the last step back is not fully covered again, the
    // extra bases are cut, and the length still agrees with ops.
    int newSeqLen = qo;
    // A first quality of 0xff marks missing qualities in BAM. Merging may have changed that byte,
    // so the mark is put back.
    if (seqLen > 0 && qual[0] == 0xff && newSeqLen > 0) quals[0] = 0xff;
    // Merge adjacent equal operations, drop empty ones.
    std::vector<uint32_t> merged;
    for (uint32_t w : ops) {
        if (bam_cigar_len(w) == 0) continue;
        // Trimming and dropping can leave equal operations side by side, such as 7M and 10M, which
        // become 17M.
        if (!merged.empty() && bam_cigar_op(merged.back()) == bam_cigar_op(w))
            merged.back() = bam_cigar_gen(bam_cigar_len(merged.back()) + bam_cigar_len(w), bam_cigar_op(w));
        else
            merged.push_back(w);
    }
    // Lay the record out again: name, CIGAR, bases, qualities, aux.
    std::vector<uint8_t> aux(bam_rec_aux(b), bam_rec_aux(b) + b->aux_len);
    // The name is unchanged; every other part is measured from its new content, with two bases to
    // a byte rounded up.
    int64_t need =
        c.name_len + 4 * static_cast<int64_t>(merged.size()) + (newSeqLen + 1) / 2 + newSeqLen + b->aux_len;
    if (bam_record_reserve(b, need) < 0) {
        c.flag |= BAM_FLAG_UNMAPPED;
        return -1;
    }
    uint8_t* p = b->data + c.name_len;
    memcpy(p, merged.data(), 4 * merged.size());
    p += 4 * merged.size();
    // The loop below ORs half bytes in, so old content must be cleared first. This also leaves the
    // unused half zero when the length is odd.
    memset(p, 0, static_cast<size_t>((newSeqLen + 1) / 2));
    // The shift is 4 for an even index and 0 for an odd one, so the first base of a pair takes the
    // high half.
    for (int i = 0; i < newSeqLen; ++i)
        p[i >> 1] |= static_cast<uint8_t>(bases[static_cast<size_t>(i)] << ((~i & 1) << 2));
    p += (newSeqLen + 1) / 2;
    if (newSeqLen) memcpy(p, quals.data(), static_cast<size_t>(newSeqLen));
    p += newSeqLen;
    if (!aux.empty()) memcpy(p, aux.data(), aux.size());
    c.cigar_ops = static_cast<uint16_t>(merged.size());
    c.seq_len = newSeqLen;
    b->data_len = static_cast<int32_t>(need);
    return 0;
}

namespace {
// Two letters per packed byte, for fast forward unpacking.
struct PairTable {
    // Indexed by a packed byte, high half first: 0x12 gives "AC". The letters repeat
    // BAM_BASE_LETTERS and must match it.
    char pairs[256][2];
    constexpr PairTable() : pairs() {
        const char* l = "=ACMGRSVTWYHKDBN";
        for (int i = 0; i < 256; ++i) {
            pairs[i][0] = l[i >> 4];
            pairs[i][1] = l[i & 15];
        }
    }
};
constexpr PairTable kPairs;

// Forward unpacking from letter `i` (even) on, two letters per byte.
void unpackForwardTail(int i, int n, const uint8_t* packed, char* out) {
    // The start must be even, because a whole packed byte is turned into two letters at once.
    for (; i + 1 < n; i += 2) {
        memcpy(out + i, kPairs.pairs[packed[i >> 1]], 2);
    }
    // With an odd length the last letter sits in the high half of its byte. No NUL is added.
    if (i < n) out[i] = BAM_BASE_LETTERS[packed[i >> 1] >> 4];
}

#if defined(__x86_64__)
// Every read's bases are unpacked once: 32 letters per step with a byte
// shuffle over the 16-letter alphabet, where the processor has one.
__attribute__((target("ssse3"))) void unpackForwardSsse3(int n, const uint8_t* packed, char* out) {
    const __m128i letters = _mm_loadu_si128(reinterpret_cast<const __m128i*>(BAM_BASE_LETTERS));
    const __m128i low = _mm_set1_epi8(0x0f);
    int i = 0;
    // A step reads 16 packed bytes and writes 32 letters, both within the read's own data, so
    // neither buffer needs padding.
    for (; i + 32 <= n; i += 32) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + (i >> 1)));
        // SSE has no shift by bytes; the 16-bit shift drags in bits from the neighbouring byte,
        // and the mask removes them.
        const __m128i first = _mm_shuffle_epi8(letters, _mm_and_si128(_mm_srli_epi16(v, 4), low));
        const __m128i second = _mm_shuffle_epi8(letters, _mm_and_si128(v, low));
        // Interleaving puts the letter of the high half before that of the low half, restoring
        // read order.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(first, second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), _mm_unpackhi_epi8(first, second));
    }
    // i is a multiple of 32 here, which meets the tail's need for an even start.
    unpackForwardTail(i, n, packed, out);
}

bool haveSsse3() {
    // Required before __builtin_cpu_supports when the check may run ahead of the program's
    // constructors, as a static initialiser can.
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}
// Read before main; a caller that runs earlier gets the portable loop.
const bool kHaveSsse3 = haveSsse3();
#endif

} // namespace

// Writes exactly n letters without a NUL. With reverse set, the output is the reverse complement:
// the base at i goes to n - 1 - i, complemented.
void bam_unpack_bases(int n, const uint8_t* packed, char* out, bool reverse) {
    if (!reverse) {
#if defined(__x86_64__)
        if (kHaveSsse3) {
            unpackForwardSsse3(n, packed, out);
            return;
        }
#endif
        unpackForwardTail(0, n, packed, out);
    } else {
        for (int i = 0; i < n; ++i) out[n - 1 - i] = BAM_BASE_COMPLEMENT[bam_seq_base(packed, i)];
    }
}

// The counterpart of bam_unpack_bases; out needs (n + 1) / 2 bytes. With reverse it stores the
// reverse complement: "ACG" packs to 0x12 0x40 forward, and to 0x24 0x80, that is CGT, in reverse.
void bam_pack_bases(int n, uint8_t* out, const char* letters, bool reverse) {
    for (int i = 0; i + 1 < n; i += 2) {
        uint8_t hi, lo;
        if (!reverse) {
            hi = BAM_BASE_CODE[static_cast<uint8_t>(letters[i])];
            lo = BAM_BASE_CODE[static_cast<uint8_t>(letters[i + 1])];
        } else {
            hi = BAM_BASE_CODE_COMP[static_cast<uint8_t>(letters[n - 1 - i])];
            lo = BAM_BASE_CODE_COMP[static_cast<uint8_t>(letters[n - 2 - i])];
        }
        out[i >> 1] = static_cast<uint8_t>(hi << 4 | lo);
    }
    if (n & 1) {
        // The odd letter left over is the last one going forward and the first one going in
        // reverse. The low half of its byte is set to zero.
        uint8_t hi = reverse ? BAM_BASE_CODE_COMP[static_cast<uint8_t>(letters[0])]
                             : BAM_BASE_CODE[static_cast<uint8_t>(letters[n - 1])];
        out[(n - 1) >> 1] = static_cast<uint8_t>(hi << 4);
    }
}

// ---------------------------------------------------------------------------
// Records, headers, flags

bam1_t* bam_record_dup(const bam1_t* b) {
    // Makes an independent copy, owned by the caller, with a block of just the data's size; the
    // first growth therefore reallocates. Returns null when memory runs out.
    bam1_t* r = bam_record_alloc();
    if (!r) return nullptr;
    r->core = b->core;
    r->aux_len = b->aux_len;
    r->data_len = b->data_len;
    r->data = static_cast<uint8_t*>(malloc(static_cast<size_t>(b->data_len > 0 ? b->data_len : 1)));
    if (!r->data) {
        free(r);
        return nullptr;
    }
    if (b->data_len > 0) memcpy(r->data, b->data, static_cast<size_t>(b->data_len));
    r->m_data = b->data_len;
    // Starts at 0 instead of taking over the source's value, unlike bam_record_copy.
    r->end = 0;
    return r;
}

// Reuses dst's block when it is big enough, which suits a record refilled in a loop. On failure it
// returns null and dst is unchanged. m_data is left alone, as it describes dst's own block.
bam1_t* bam_record_copy(bam1_t* dst, const bam1_t* src) {
    if (dst == src) return dst;
    if (bam_record_reserve(dst, src->data_len) < 0) return nullptr;
    dst->core = src->core;
    dst->aux_len = src->aux_len;
    dst->data_len = src->data_len;
    dst->end = src->end;
    if (src->data_len > 0) memcpy(dst->data, src->data, static_cast<size_t>(src->data_len));
    return dst;
}

// Writes name, CIGAR, bases and qualities in record order and returns the position after them,
// where the tags go. Nothing is bounds-checked: the caller must have reserved the space, as
// bam_build_record does. nameLen excludes the NUL, which is added here.
uint8_t* bam_pack_data(uint8_t* p, const char* name, int nameLen, const uint32_t* cigar, int cigarOps,
                       int seqLen, const char* seq, const uint8_t* qual) {
    if (nameLen) memcpy(p, name, static_cast<size_t>(nameLen));
    p[nameLen] = 0;
    p += nameLen + 1;
    if (cigarOps) memcpy(p, cigar, 4 * static_cast<size_t>(cigarOps));
    p += 4 * cigarOps;
    if (seq)
        bam_pack_bases(seqLen, p, seq, false);
    else
        memset(p, 0xff, static_cast<size_t>((seqLen + 1) / 2));
    p += (seqLen + 1) / 2;
    if (qual)
        memcpy(p, qual, static_cast<size_t>(seqLen));
    else
        memset(p, 0xff, static_cast<size_t>(seqLen));
    return p + seqLen;
}

// Fills b from separate parts, reusing its block. The inputs must lie outside b, whose block may
// be moved and is overwritten. end serves only to compute the bin. The CIGAR is not checked
// against seqLen; bam_cigar_sane does that.
int bam_build_record(bam1_t* b, const char* name, int nameLen, uint16_t flag, int32_t tid, int32_t pos,
                     int32_t end, uint8_t mapq, int cigarOps, const uint32_t* cigar, int32_t mtid,
                     int32_t mpos, int32_t isize, int seqLen, const char* seq, const uint8_t* qual,
                     int auxLen, const uint8_t* aux) {
    // The record's fixed fields cannot hold longer names or more operations.
    if (nameLen < 0 || nameLen > 254 || cigarOps < 0 || cigarOps > 0xffff || seqLen < 0 || auxLen < 0)
        return -1;
    // The extra byte is the name's NUL. name_len counts it too and is an 8-bit field, which is why
    // 254 is the longest name accepted.
    int64_t need = static_cast<int64_t>(nameLen) + 1 + 4 * static_cast<int64_t>(cigarOps) + (seqLen + 1) / 2 +
                   seqLen + auxLen;
    if (bam_record_reserve(b, need) < 0) return -1;
    bam1_core_t& c = b->core;
    c.tid = tid;
    c.pos = pos;
    // Unplaced records go in the bin the BAM layout gives them; an empty span
    // is binned as one base.
    if (pos < 0)
        c.bin = 4680;
    else
        c.bin = static_cast<uint16_t>(
            bam_reg2bin(static_cast<uint32_t>(pos), static_cast<uint32_t>(end > pos ? end : pos + 1)));
    c.qual = mapq;
    c.name_len = static_cast<uint8_t>(nameLen + 1);
    c.flag = flag;
    c.cigar_ops = static_cast<uint16_t>(cigarOps);
    c.seq_len = seqLen;
    c.mtid = mtid;
    c.mpos = mpos;
    c.isize = isize;
    b->aux_len = auxLen;
    b->data_len = static_cast<int32_t>(need);
    uint8_t* p = bam_pack_data(b->data, name, nameLen, cigar, cigarOps, seqLen, seq, qual);
    // p is the end of the qualities, so the tags complete the block up to data_len.
    if (auxLen) memcpy(p, aux, static_cast<size_t>(auxLen));
    return 0;
}

static inline void swap2(uint8_t* p) {
    std::swap(p[0], p[1]);
}
static inline void swap4(uint8_t* p) {
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
}
static inline void swap8(uint8_t* p) {
    std::swap(p[0], p[7]);
    std::swap(p[1], p[6]);
    std::swap(p[2], p[5]);
    std::swap(p[3], p[4]);
}

// Converts between little-endian file order and host order; the same
// operation both ways. Only a big-endian host needs it.
void bam_swap_data_order(const bam1_core_t* c, int dataLen, uint8_t* data) {
    uint8_t* end = data + dataLen;
    uint8_t* p = data + c->name_len;
    // CIGAR words are swapped one by one, and the bounds test stops the loop if the block is
    // shorter than the core fields claim.
    for (int i = 0; i < c->cigar_ops && p + 4 <= end; ++i, p += 4) swap4(p);
    // Bases and qualities are single bytes or less and have no byte order.
    p += (c->seq_len + 1) / 2 + c->seq_len;
    while (p + 3 <= end) {
        // Folds case so that one label serves both, as in the tag size table.
        uint8_t type = static_cast<uint8_t>(toupper(p[2]));
        uint8_t* v = p + 3;
        switch (type) {
            case 'S':
                if (v + 2 > end) return;
                swap2(v);
                p = v + 2;
                break;
            case 'I':
            case 'F':
                if (v + 4 > end) return;
                swap4(v);
                p = v + 4;
                break;
            case 'D':
                if (v + 8 > end) return;
                swap8(v);
                p = v + 8;
                break;
            case 'A':
            case 'C': p = v + 1; break;
            case 'Z':
            case 'H':
                while (v < end && *v) ++v;
                // Steps over the NUL. If the text is not terminated, p lands beyond end and the
                // outer loop stops.
                p = v + 1;
                break;
            case 'B': {
                if (v + 5 > end) return;
                uint8_t sub = v[0];
                // The count must be read in host order after swapping it; since
                // this runs only on hosts of the other order, read both ways.
                uint32_t nLE = loadLE<uint32_t>(v + 1);
                swap4(v + 1);
                uint32_t nSwapped = loadLE<uint32_t>(v + 1);
                uint32_t n = std::min(nLE, nSwapped);
                const int es = bam_array_elem_size(sub);
                if (es == 0) return;
                uint8_t* q = v + 5;
                // Stops at the end of the data even if the count promises more elements; one-byte
                // elements are stepped over unchanged.
                for (uint32_t k = 0; k < n && q + es <= end; ++k, q += es) {
                    if (es == 2)
                        swap2(q);
                    else if (es == 4)
                        swap4(q);
                }
                p = q;
                break;
            }
            default: p = v; break;
        }
    }
}

void bam_sync_mate_flags(uint16_t* a, uint16_t* b) {
    // Both values are read before either is written, so each side is set from the other's original
    // flags. Bits other than the two mate bits stay as they are, and a mate bit is cleared as well
    // as set.
    uint16_t fa = *a, fb = *b;
    auto set = [](uint16_t f, uint16_t bit, bool on) {
        return static_cast<uint16_t>(on ? (f | bit) : (f & ~bit));
    };
    *a = set(set(fa, BAM_FLAG_MATE_UNMAPPED, fb & BAM_FLAG_UNMAPPED), BAM_FLAG_MATE_REVERSE,
             fb & BAM_FLAG_REVERSE);
    *b = set(set(fb, BAM_FLAG_MATE_UNMAPPED, fa & BAM_FLAG_UNMAPPED), BAM_FLAG_MATE_REVERSE,
             fa & BAM_FLAG_REVERSE);
}

// Signed distance between the two 5' ends, counting both end bases. A forward at 100 and B reverse
// ending at 300 (exclusive) give 299 - 100 = 199, so 200; with the roles exchanged it is -200.
// Unmapped reads, different contigs and equal 5' positions give 0.
int32_t bam_template_len(int32_t tidA, uint32_t flagA, int32_t posA, int32_t endA, int32_t tidB,
                         uint32_t flagB, int32_t posB, int32_t endB) {
    if ((flagA & BAM_FLAG_UNMAPPED) || (flagB & BAM_FLAG_UNMAPPED) || tidA != tidB) return 0;
    // A reverse read's 5' end is its last aligned base, and the end coordinate is exclusive, hence
    // the -1.
    int64_t a5 = (flagA & BAM_FLAG_REVERSE) ? static_cast<int64_t>(endA) - 1 : posA;
    int64_t b5 = (flagB & BAM_FLAG_REVERSE) ? static_cast<int64_t>(endB) - 1 : posB;
    int64_t p = b5 - a5;
    return static_cast<int32_t>(p > 0 ? p + 1 : p < 0 ? p - 1 : 0);
}

// The sign is from a's point of view; exchanging the arguments gives the value for b.
int32_t bam_pair_template_len(const bam1_t* a, const bam1_t* b) {
    return bam_template_len(a->core.tid, a->core.flag, a->core.pos, bam_record_end(a), b->core.tid,
                            b->core.flag, b->core.pos, bam_record_end(b));
}

uint8_t bam_flag_ext_bits(const bam1_t* b) {
    return bam_flag_ext_bits(b, bam_rec_cigar(b), b->core.cigar_ops);
}

// Derives seven bits, in the order of flag bits 16 to 22 in BAM_FLAG_LETTERS: 1 here is 'b' at bit
// 16, and 64 is 'z' at bit 22. The overload taking a CIGAR lets it differ from the one stored in
// the record.
uint8_t bam_flag_ext_bits(const bam1_t* b, const uint32_t* cigar, int nops) {
    const bam1_core_t& c = b->core;
    bool unmapped = c.flag & BAM_FLAG_UNMAPPED;
    // An unmapped record has no alignment to judge, so none of the CIGAR bits is set for it.
    int sane = unmapped ? 0 : bam_cigar_sane(b, cigar, nops);
    uint8_t r = 0;
    if ((c.flag & BAM_FLAG_PAIRED) && !(c.flag & BAM_FLAG_MATE_UNMAPPED) && c.mtid != c.tid) r |= 1;
    // Without the nops test, a mapped record with bases but no CIGAR would also get this bit
    // through result 11; it is reported by the bits 16 and 64 instead.
    if ((!unmapped && c.pos < 0) || c.seq_len == 0 || (nops > 0 && (sane & 1))) r |= 2;
    // 255 is how BAM says that the mapping quality is unavailable, which is different from a
    // quality of 0.
    if (c.qual == 255) r |= 4;
    if (c.qual == 0) r |= 8;
    if (sane & 2) r |= 16;
    if (sane & 4) r |= 32;
    if (sane & 8) r |= 64;
    return r;
}

// Writes the highest bit first, '-' for a clear bit: 0x63 gives "-----1R---Pp". out needs 13 bytes
// for a plain flag and 24 once derived bits are present. Returns out, so the call can be used
// inside a print.
char* bam_flag_letters(uint32_t flag, char* out) {
    int top = flag < 0x10000 ? 11 : 22;
    int k = 0;
    for (int bit = top; bit >= 0; --bit) out[k++] = (flag >> bit & 1) ? BAM_FLAG_LETTERS[bit] : '-';
    out[k] = 0;
    return out;
}

void bam_flag_table_text(bool withDerived) {
    // Indexed by bit number in step with BAM_FLAG_LETTERS; a null entry marks a bit without a
    // meaning and is skipped in the listing.
    static const char* const descr[23] = {
        "paired",    "Proper pair", "unmap",     "mate Unmap", "reverse",   "mate Reverse",
        "read1",     "read2",       "secondary", "QC failure", "dup",       "Supplementary",
        nullptr,     nullptr,       nullptr,     nullptr,      "badmate",   "Malformed-Ncigar",
        "nomapqual", "zeromapqual", "badCigar",  "Ncigar",     "zeroreflen"};
    fprintf(stderr, "-------------------------\n");
    fprintf(stderr, "abbr\tflag\tdescr\n");
    int top = withDerived ? 22 : 11;
    for (int bit = 0; bit <= top; ++bit) {
        if (!descr[bit]) continue;
        fprintf(stderr, "%c\t0x%x\t%s\n", BAM_FLAG_LETTERS[bit], 1u << bit, descr[bit]);
    }
}

// Makes a deep copy: names, lengths and text get their own memory, so the source can be released
// independently. A null header gives null, and names missing in the source stay null.
bam_header_t* bam_header_copy(const bam_header_t* h) {
    if (!h) return nullptr;
    auto* r = static_cast<bam_header_t*>(calloc(1, sizeof(bam_header_t)));
    if (!r) return nullptr;
    r->contig_count = h->contig_count;
    if (h->contig_count > 0) {
        size_t n = static_cast<size_t>(h->contig_count);
        r->contig_names = static_cast<char**>(calloc(n, sizeof(char*)));
        r->contig_lengths = static_cast<uint32_t*>(calloc(n, sizeof(uint32_t)));
        for (size_t i = 0; i < n; ++i) {
            if (h->contig_names && h->contig_names[i]) r->contig_names[i] = strdup(h->contig_names[i]);
            if (h->contig_lengths) r->contig_lengths[i] = h->contig_lengths[i];
        }
    }
    r->text_len = h->text_len;
    if (h->text) {
        // One byte more than text_len, for a NUL that the length does not count.
        r->text = static_cast<char*>(malloc(static_cast<size_t>(h->text_len) + 1));
        memcpy(r->text, h->text, static_cast<size_t>(h->text_len));
        r->text[h->text_len] = 0;
    }
    return r;
}

// Releases what the header holds but not the struct itself. The fields are reset afterwards, so a
// second call does nothing more.
void bam_header_free(bam_header_t* h) {
    if (!h) return;
    if (h->contig_names) {
        for (int i = 0; i < h->contig_count; ++i) free(h->contig_names[i]);
        free(h->contig_names);
    }
    free(h->contig_lengths);
    free(h->text);
    h->contig_names = nullptr;
    h->contig_lengths = nullptr;
    h->text = nullptr;
    h->contig_count = 0;
    h->text_len = 0;
}

// Works like strcmp: 0 for equal, otherwise the sign gives an order. Contig count comes first,
// then length and name for each contig in turn. The header text is not compared. A header without
// names sorts before one with names, and two without are equal.
int bam_header_equal(const bam_header_t* a, const bam_header_t* b) {
    bool an = a && a->contig_names, bn = b && b->contig_names;
    if (!an && !bn) return 0;
    if (!an) return -1;
    if (!bn) return 1;
    if (a->contig_count != b->contig_count) return a->contig_count - b->contig_count;
    for (int i = 0; i < a->contig_count; ++i) {
        uint32_t la = a->contig_lengths ? a->contig_lengths[i] : 0;
        uint32_t lb = b->contig_lengths ? b->contig_lengths[i] : 0;
        if (la != lb) {
            // Lengths are unsigned 32-bit, so their difference may not fit an int: 4000000000
            // against 1 is clamped to INT_MAX, keeping the sign right.
            int64_t d = static_cast<int64_t>(la) - lb;
            return d < INT_MIN ? INT_MIN : d > INT_MAX ? INT_MAX : static_cast<int>(d);
        }
        const char* na = a->contig_names[i] ? a->contig_names[i] : "";
        const char* nb = b->contig_names[i] ? b->contig_names[i] : "";
        int c = strcmp(na, nb);
        if (c) return c;
    }
    return 0;
}

// Never gives null for a tid outside the table: a negative one is "*", SAM's mark for no contig.
// The result belongs to the header or is a constant, so the caller must not free it.
const char* bam_contig_name(char* const* names, int count, int tid) {
    if (tid < 0) return "*";
    if (tid >= count) return "INVALID_TID";
    return names[tid];
}

} // namespace quiravel
