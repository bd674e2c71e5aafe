// The plain alignment-record layer: one BAM record in memory (bam1_t with its
// fixed fields in bam1_core_t), the decoded header of one alignment file
// (bam_header_t), and free functions over them.
//
// The layer is deliberately plain: structures with public fields, functions
// that take pointers and return integers, buffers from malloc/realloc that are
// released with free. A record is allocated zero-filled (bam_record_alloc, or
// calloc of the structure) and released by freeing its data buffer and then
// the structure (bam_record_free). Enlarging a record's buffer always grows it
// to the next power of two at or above the size needed.
//
// The derived byte of the 24-bit read flag word, the CIGAR sanity bits and the
// tag helpers live here too; record text and record orderings are in bamcmp.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace quiravel {

// ---------------------------------------------------------------------------
// Structures

struct bam1_core_t {
    int32_t tid;        // contig index in the file's header; -1 unplaced
    int32_t pos;        // 0-based leftmost position; -1 unplaced
    uint16_t bin;       // index bin of [pos, end)
    uint8_t qual;       // mapping quality; 255 = not available
    uint8_t name_len;   // read-name length including its NUL
    uint16_t flag;      // SAM flag bits
    uint16_t cigar_ops; // number of CIGAR operations
    int32_t seq_len;    // number of bases
    int32_t mtid;       // mate contig index
    int32_t mpos;       // mate 0-based position
    int32_t isize;      // observed template length
};

struct bam1_t {
    bam1_core_t core;
    int32_t aux_len;  // bytes of auxiliary data
    int32_t data_len; // bytes of data in use
    int32_t m_data;   // bytes allocated for data
    int32_t end;      // cached 0-based exclusive reference end; 0 = not computed
    uint8_t* data;    // name, CIGAR, packed bases, qualities, aux (owned)
};

struct bam_header_t {
    int32_t contig_count;
    char** contig_names;      // contig_count separately allocated names
    uint32_t* contig_lengths; // contig_count lengths
    void* extra[3];           // slots for callers; unused by the layer, null in copies
    int32_t text_len;
    char* text; // NUL-terminated SAM header text
};

// ---------------------------------------------------------------------------
// The 24-bit read flag word: the SAM flag in bits 0-11, derived bits 16-22.

constexpr uint32_t BAM_FLAG_PAIRED = 0x1;
constexpr uint32_t BAM_FLAG_PROPER_PAIR = 0x2;
constexpr uint32_t BAM_FLAG_UNMAPPED = 0x4;
constexpr uint32_t BAM_FLAG_MATE_UNMAPPED = 0x8;
constexpr uint32_t BAM_FLAG_REVERSE = 0x10;
constexpr uint32_t BAM_FLAG_MATE_REVERSE = 0x20;
constexpr uint32_t BAM_FLAG_READ1 = 0x40;
constexpr uint32_t BAM_FLAG_READ2 = 0x80;
constexpr uint32_t BAM_FLAG_SECONDARY = 0x100;
constexpr uint32_t BAM_FLAG_QCFAIL = 0x200;
constexpr uint32_t BAM_FLAG_DUP = 0x400;
constexpr uint32_t BAM_FLAG_SUPPLEMENTARY = 0x800;
// Derived bits (bam_flag_ext_bits() << 16).
constexpr uint32_t BAM_FLAG_BADMATE = 0x10000;
constexpr uint32_t BAM_FLAG_MALFORMED = 0x20000; // Malformed-Ncigar
constexpr uint32_t BAM_FLAG_NOMAPQUAL = 0x40000;
constexpr uint32_t BAM_FLAG_ZEROMAPQUAL = 0x80000;
constexpr uint32_t BAM_FLAG_BADCIGAR = 0x100000;
constexpr uint32_t BAM_FLAG_NCIGAR = 0x200000;
constexpr uint32_t BAM_FLAG_ZEROREFLEN = 0x400000;

// One letter per bit of the flag word, index = bit number.
extern const char BAM_FLAG_LETTERS[]; // "pPuUrR12sqdS----bMn0CNz"

// ---------------------------------------------------------------------------
// CIGAR operations: word = length << 4 | code.

enum : uint32_t {
    BAM_CIGAR_M = 0,
    BAM_CIGAR_I = 1,
    BAM_CIGAR_D = 2,
    BAM_CIGAR_N = 3,
    BAM_CIGAR_S = 4,
    BAM_CIGAR_H = 5,
    BAM_CIGAR_P = 6,
    BAM_CIGAR_EQ = 7,
    BAM_CIGAR_X = 8,
    BAM_CIGAR_B = 9,
};
constexpr uint32_t BAM_CIGAR_SHIFT = 4;
constexpr uint32_t BAM_CIGAR_MASK = 0xf;
extern const char BAM_CIGAR_LETTERS[]; // "MIDNSHP=XB"

inline uint32_t bam_cigar_op(uint32_t c) {
    return c & BAM_CIGAR_MASK;
}
inline uint32_t bam_cigar_len(uint32_t c) {
    return c >> BAM_CIGAR_SHIFT;
}
inline uint32_t bam_cigar_gen(uint32_t len, uint32_t op) {
    return len << BAM_CIGAR_SHIFT | op;
}
// Two bits per code (0x3C1A7): bit 0 consumes query, bit 1 consumes
// reference. Codes above 15 are not reachable through a 4-bit field.
inline uint32_t bam_cigar_type(uint32_t op) {
    return (0x3C1A7u >> (op << 1)) & 3;
}
inline bool bam_cigar_consumes_query(uint32_t op) {
    return bam_cigar_type(op) & 1;
}
inline bool bam_cigar_consumes_ref(uint32_t op) {
    return bam_cigar_type(op) & 2;
}

// ---------------------------------------------------------------------------
// 4-bit base codes.

extern const char BAM_BASE_LETTERS[];         // "=ACMGRSVTWYHKDBN": code -> letter
extern const char BAM_BASE_COMPLEMENT[];      // "=TGKCYWBASRDMHVN": code -> complement letter
extern const uint8_t BAM_BASE_CODE[256];      // letter -> code (others 15)
extern const uint8_t BAM_BASE_CODE_COMP[256]; // letter -> code of its complement

// ---------------------------------------------------------------------------
// Record allocation and the parts of data.

inline bam1_t* bam_record_alloc() {
    return static_cast<bam1_t*>(calloc(1, sizeof(bam1_t)));
}
inline void bam_record_free(bam1_t* b) {
    if (b) {
        free(b->data);
        free(b);
    }
}
struct BamRecordDeleter {
    void operator()(bam1_t* b) const { bam_record_free(b); }
};
using BamRecordPtr = std::unique_ptr<bam1_t, BamRecordDeleter>;

// The CIGAR follows the read name directly, so in a record read from a file
// it is generally not 4-byte aligned: read its words with bam_cigar_word,
// which is a plain load on x86 without a misaligned typed access.
inline uint32_t bam_cigar_word(const uint32_t* cigar, int i) {
    uint32_t w;
    memcpy(&w, reinterpret_cast<const char*>(cigar) + 4 * static_cast<ptrdiff_t>(i), 4);
    return w;
}

inline char* bam_rec_name(const bam1_t* b) {
    return reinterpret_cast<char*>(b->data);
}
inline uint32_t* bam_rec_cigar(const bam1_t* b) {
    return reinterpret_cast<uint32_t*>(b->data + b->core.name_len);
}
inline uint8_t* bam_rec_seq(const bam1_t* b) {
    return b->data + b->core.name_len + 4 * b->core.cigar_ops;
}
inline uint8_t* bam_rec_qual(const bam1_t* b) {
    return bam_rec_seq(b) + (b->core.seq_len + 1) / 2;
}
inline uint8_t* bam_rec_aux(const bam1_t* b) {
    return bam_rec_qual(b) + b->core.seq_len;
}
// The 4-bit code of base i of a packed sequence.
inline int bam_seq_base(const uint8_t* seq, int i) {
    return (seq[i >> 1] >> ((~i & 1) << 2)) & 0xf;
}

// One past a position; wraps instead of overflowing on hostile input.
inline int32_t bam_pos_after(int32_t pos) {
    return static_cast<int32_t>(static_cast<uint32_t>(pos) + 1u);
}

// Grows b->data to hold at least size bytes (next power of two); 0 or -1.
int bam_record_reserve(bam1_t* b, int64_t size);

// The index bin of [beg, end) (end exclusive), the binning rule of BAM.
int bam_reg2bin(uint32_t beg, uint32_t end);

// ---------------------------------------------------------------------------
// Auxiliary tags. A value pointer is the address of an entry's type character.

uint8_t* bam_tag_find(const bam1_t* b, const char tag[2]);
int bam_tag_append(bam1_t* b, const char tag[2], char type, int len, const uint8_t* data);
int bam_tag_update(bam1_t* b, const char tag[2], char type, int len, const uint8_t* data);
int bam_tag_delete(bam1_t* b, uint8_t* s);
int bam_drop_pg_tag(bam1_t* b);
int32_t bam_tag_int(const uint8_t* s);
float bam_tag_float(const uint8_t* s);
double bam_tag_double(const uint8_t* s);
char bam_tag_char(const uint8_t* s);
const char* bam_tag_string(const uint8_t* s);
// Addresses of every entry (its tag characters), in data order.
void bam_tag_list(const bam1_t* b, std::vector<uint8_t*>& out);
// The entry at `entry` (its tag) as SAM text; returns the length.
int bam_tag_text(char* buf, size_t size, const uint8_t* entry);
int bam_tag_text_unbounded(char* buf, const uint8_t* entry);
// Aux data with a leading characters and b trailing characters removed from
// every BI and BD text; a new malloc'd buffer (length in *newLen) or `aux`
// itself when there is no BI or BD entry.
uint8_t* bam_clip_bi_bd(uint8_t* aux, int len, int* newLen, int a, int b);
// Bytes of one element of a B array of element type `sub`: the seven types
// a B array may hold (cCsSiIf), 0 for any other byte. 'A' and 'F' are not
// element types: a record carrying such an array is malformed.
constexpr int bam_array_elem_size(uint8_t sub) {
    switch (sub) {
        case 'c':
        case 'C': return 1;
        case 's':
        case 'S': return 2;
        case 'i':
        case 'I':
        case 'f': return 4;
        default: return 0;
    }
}
// Size of the entry at `entry` (its tag), or -1 when it runs past `end` or
// is an array of no known element type.
int bam_tag_entry_size(const uint8_t* entry, const uint8_t* end);
// True when the aux data of `b` are well formed: each entry has a tag of a
// letter and a letter or digit, a known type, and fits in the record.
bool bam_tags_valid(const bam1_t* b);

// ---------------------------------------------------------------------------
// CIGAR and bases.

int32_t bam_ref_end(const bam1_core_t* c, const uint32_t* cigar);
// Exclusive reference end of a record: the cached end when set, else the
// CIGAR's end, else one base past the position.
inline int32_t bam_record_end(const bam1_t* b) {
    if (b->end != 0) return b->end;
    return b->core.cigar_ops ? bam_ref_end(&b->core, bam_rec_cigar(b)) : bam_pos_after(b->core.pos);
}
int32_t bam_cigar2qlen(const bam1_core_t* c, const uint32_t* cigar);
int32_t bam_cigar_reflen(const bam1_core_t* c, const uint32_t* cigar);
// Sanity bits: 1 query-length mismatch or bad code, 2 malformed, 4 has N,
// 8 zero reference length.
int bam_cigar_sane(const bam1_t* b, const uint32_t* cigar);
// The same for a CIGAR of n operations held apart from the record (a long
// CIGAR taken from its CG tag).
int bam_cigar_sane(const bam1_t* b, const uint32_t* cigar, int n);
// Copies the CIGAR with runs of M, = and X merged into one M; returns the
// number of operations written.
int bam_cigar_op_vector(std::vector<uint32_t>& out, int n, const uint32_t* cigar);
int bam_resolve_back_ops(bam1_t* b);
// n letters from packed bases; with reverse the reverse complement. Not
// NUL-terminated.
void bam_unpack_bases(int n, const uint8_t* packed, char* out, bool reverse);
void bam_pack_bases(int n, uint8_t* out, const char* letters, bool reverse);

// ---------------------------------------------------------------------------
// Records, headers and flags.

bam1_t* bam_record_dup(const bam1_t* b);
bam1_t* bam_record_copy(bam1_t* dst, const bam1_t* src);
// Lays out the data that precede a record's aux data from `p`: the name
// (nameLen characters, then a NUL), the CIGAR, the packed bases (N throughout
// when seq is null) and the qualities (0xFF throughout when qual is null).
// Returns the address after the qualities, where aux data go.
uint8_t* bam_pack_data(uint8_t* p, const char* name, int nameLen, const uint32_t* cigar, int cigarOps,
                       int seqLen, const char* seq, const uint8_t* qual);
// nameLen excludes the NUL; qual may be null (0xFF throughout).
int bam_build_record(bam1_t* b, const char* name, int nameLen, uint16_t flag, int32_t tid, int32_t pos,
                     int32_t end, uint8_t mapq, int cigarOps, const uint32_t* cigar, int32_t mtid,
                     int32_t mpos, int32_t isize, int seqLen, const char* seq, const uint8_t* qual,
                     int auxLen, const uint8_t* aux);
void bam_swap_data_order(const bam1_core_t* c, int dataLen, uint8_t* data);
void bam_sync_mate_flags(uint16_t* flagA, uint16_t* flagB);
int32_t bam_template_len(int32_t tidA, uint32_t flagA, int32_t posA, int32_t endA, int32_t tidB,
                         uint32_t flagB, int32_t posB, int32_t endB);
int32_t bam_pair_template_len(const bam1_t* a, const bam1_t* b);
uint8_t bam_flag_ext_bits(const bam1_t* b);
uint8_t bam_flag_ext_bits(const bam1_t* b, const uint32_t* cigar, int nops);
// out needs 24 bytes; returns out.
char* bam_flag_letters(uint32_t flag, char* out);
void bam_flag_table_text(bool withDerived);

// Headers are calloc'd structures: bam_header_free releases their contents,
// the owner frees the structure itself (BamHeaderPtr does both).
bam_header_t* bam_header_copy(const bam_header_t* h);
void bam_header_free(bam_header_t* h);
int bam_header_equal(const bam_header_t* a, const bam_header_t* b);
const char* bam_contig_name(char* const* names, int count, int tid);

struct BamHeaderDeleter {
    void operator()(bam_header_t* h) const {
        bam_header_free(h);
        free(h);
    }
};
using BamHeaderPtr = std::unique_ptr<bam_header_t, BamHeaderDeleter>;

} // namespace quiravel
