// The plain record layer: CIGAR arithmetic and checks, derived flag bits,
// tags, packed bases, record construction and copies, headers.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"

namespace quiravel {

namespace {

using bamtest::makeHeader;
using bamtest::parseCigar;

// A record built through bam_build_record; seqLen bases of 'A' unless given.
BamRecordPtr makeRecord(const std::string& cigar, int seqLen, int32_t pos = 100, uint16_t flag = 0,
                        int32_t tid = 0, const std::string& name = "r1", const std::string& seq = "",
                        const std::vector<uint8_t>& qual = {}) {
    // The smart pointer owns the record from here on, so a failed check later in a test still
    // releases it.
    BamRecordPtr b(bam_record_alloc());
    std::vector<uint32_t> c = parseCigar(cigar);
    std::string bases = seq.empty() ? std::string(static_cast<size_t>(seqLen), 'A') : seq;
    // bam_ref_end needs only the start and the operation count, so a zeroed core with those two
    // fields stands in for a real record's. Without operations the end is pos + 1, which gives a
    // record with no CIGAR a span of one base.
    bam1_core_t core{};
    core.pos = pos;
    core.cigar_ops = static_cast<uint16_t>(c.size());
    int32_t end = c.empty() ? pos + 1 : bam_ref_end(&core, c.data());
    // EXPECT is needed here because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one. The fixed arguments are mapping quality 60, a mate on
    // the same contig 200 bases further on, template length 0 and no tags. Tests that need other
    // values overwrite the core afterwards.
    EXPECT_EQ(0, bam_build_record(b.get(), name.data(), static_cast<int>(name.size()), flag, tid, pos, end,
                                  60, static_cast<int>(c.size()), c.data(), tid, pos + 200, 0, seqLen,
                                  bases.data(), qual.empty() ? nullptr : qual.data(), 0, nullptr));
    return b;
}

// Renders one entry, given a pointer to the first letter of its tag name. bam_tag_text returns the
// full length even when it cuts the text, so entries passed here must render to fewer than 256
// characters.
std::string tagText(const uint8_t* entry) {
    char buf[256];
    int n = bam_tag_text(buf, sizeof buf, entry);
    return std::string(buf, static_cast<size_t>(n));
}

// Lists the entries as text in storage order, so comparing the whole vector checks names, types,
// values and order at once.
std::vector<std::string> allTags(const bam1_t* b) {
    std::vector<uint8_t*> entries;
    bam_tag_list(b, entries);
    std::vector<std::string> out;
    for (auto* e : entries) out.push_back(tagText(e));
    return out;
}

// The result is a bit set. Bit 1 is a query length that differs from the base count, 2 a badly
// formed operation order, 4 an N operation and 8 a CIGAR that covers no reference. They add up: an
// empty CIGAR with 5 bases gives 1 + 2 + 8 = 11, and 5M3N5M with 9 bases gives 1 + 4 = 5.
TEST(BamRecordTest, CigarSanityBits) {
    struct Case {
        const char* cigar;
        int seqLen;
        int want;
    } cases[] = {
        {"10M5I", 15, 0},    {"5S10M", 15, 0},    {"10M5S10M", 25, 2},   {"10M", 12, 1},
        {"10I", 10, 8},      {"", 0, 10},         {"", 5, 11},           {"5M100N5M", 10, 4},
        {"5M0I5M", 10, 2},   {"5M2I3I5M", 15, 2}, {"2D8M", 8, 2},        {"8M2D", 8, 2},
        {"3S2D8M", 11, 2},   {"5M2D3S", 8, 2},    {"4M2H4M", 8, 2},      {"2H3S5M3S2H", 11, 0},
        {"5S", 5, 2 | 8},    {"5M1P5M", 10, 0},   {"5M1P", 5, 2},        {"5S1P5M", 10, 2},
        {"5M3D2I5M", 12, 2}, {"5M2I3D5M", 12, 2}, {"5M3D1M2I5M", 13, 0}, {"5M3N5M", 9, 1 | 4},
    };
    for (const Case& c : cases) {
        BamRecordPtr b = makeRecord(c.cigar, c.seqLen);
        // The CIGAR text and base count go into the failure message because the loop gives all
        // rows the same source line.
        EXPECT_EQ(c.want, bam_cigar_sane(b.get(), bam_rec_cigar(b.get()))) << c.cigar << " " << c.seqLen;
    }
}

// The three lengths differ in how they treat B, which steps back by read bases and not by
// reference positions. In 3M2D3B4M the step of 3 undoes the whole 3M and the deletion with it, so
// the 4M starts at 100 again and ends at 104. The query and reference lengths ignore B and stay at
// 7 and 9.
TEST(BamRecordTest, CigarLengthsAndEnds) {
    struct Case {
        // The end is exclusive and counted from position 100. Stepping back stops at the record's
        // start: in 5M7B4M only 5 bases can be undone, so the end is 100 + 4 = 104. A B with
        // nothing after it (5M3B) leaves the end at 105.
        const char* cigar;
        int32_t end, qlen, rlen;
    } cases[] = {
        {"10M", 110, 10, 10},     {"5S10M2D3M4H", 115, 18, 15}, {"5M3B4M", 106, 9, 9},
        {"5M2I3B4M", 108, 11, 9}, {"3M2D3B4M", 104, 7, 9},      {"5M7B4M", 104, 9, 9},
        {"5M3B", 105, 5, 5},      {"10M100N5M", 215, 15, 115},  {"4=2X4=", 110, 10, 10},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> cig = parseCigar(c.cigar);
        // Only the start and the operation count are set, because these functions work on a bare
        // core and a CIGAR array without a built record.
        bam1_core_t core{};
        core.pos = 100;
        core.cigar_ops = static_cast<uint16_t>(cig.size());
        EXPECT_EQ(c.end, bam_ref_end(&core, cig.data())) << c.cigar;
        EXPECT_EQ(c.qlen, bam_cigar2qlen(&core, cig.data())) << c.cigar;
        EXPECT_EQ(c.rlen, bam_cigar_reflen(&core, cig.data())) << c.cigar;
    }
}

TEST(BamRecordTest, MergedCigarVector) {
    // The operations =, X and M count as one kind, and neighbours of that kind are summed: 4= 1X
    // 5M becomes 10M. Insertions, deletions and clips break a run, so 3X and 1= on either side of
    // the 2D stay separate as 3M and 1M.
    std::vector<uint32_t> in = parseCigar("3S4=1X5M2I3X2D1=4S"), out;
    EXPECT_EQ(7, bam_cigar_op_vector(out, static_cast<int>(in.size()), in.data()));
    EXPECT_EQ(parseCigar("3S10M2I3M2D1M4S"), out);
}

// The low bits come from the mate, the lengths and the mapping quality. The CIGAR problems follow
// them: 0x10 for a bad order, 0x20 for N and 0x40 for no reference covered. An unmapped record
// skips the CIGAR checks, so 10M5S10M with 30 bases yields 0 although both its order and its
// length are wrong.
TEST(BamRecordTest, DerivedFlagBits) {
    struct Case {
        const char* cigar;
        int seqLen;
        uint16_t flag;
        uint8_t mapq;
        int32_t mtid;
        uint8_t want;
    } cases[] = {
        {"10M", 10, 0, 60, 0, 0},         {"10M", 10, 0x1, 60, 1, 0x01}, // paired, mate on another contig
        {"10M", 10, 0x1 | 0x8, 60, 1, 0},                                // mate unmapped: no badmate
        {"10M", 12, 0, 60, 0, 0x02},                                     // query length mismatch
        {"10M", 10, 0, 255, 0, 0x04},     {"10M", 10, 0, 0, 0, 0x08},
        {"10M5S10M", 25, 0, 60, 0, 0x10}, {"5M100N5M", 10, 0, 60, 0, 0x20},
        {"10I", 10, 0, 60, 0, 0x40},      {"10M", 10, 0x4, 0, 0, 0x08}, // unmapped: only zeromapqual
        {"10M5S10M", 30, 0x4, 60, 0, 0},                                // unmapped: no CIGAR bits
        {"", 0, 0x4, 60, 0, 0x02},                                      // no bases
    };
    for (const Case& c : cases) {
        // makeRecord always sets mapping quality 60 and puts the mate on the record's own contig
        // 0, so both fields are overwritten after the build. A mate contig of 1 then means another
        // contig.
        BamRecordPtr b = makeRecord(c.cigar, c.seqLen, 100, c.flag);
        b->core.qual = c.mapq;
        b->core.mtid = c.mtid;
        EXPECT_EQ(c.want, bam_flag_ext_bits(b.get())) << c.cigar << " flag " << c.flag;
    }
}

TEST(BamRecordTest, FlagLetters) {
    // The longest result has 23 letters plus the NUL, so 32 bytes are enough.
    char out[32];
    // Letters run from the highest bit on the left to bit 0 on the right. 0x53 is 0x40 + 0x10 +
    // 0x2 + 0x1, which shows as 1, r, P and p in columns 6, 4, 1 and 0 from the right.
    EXPECT_STREQ("-----1-r--Pp", bam_flag_letters(0x53, out));
    // A bit above the twelve standard ones widens the text from 12 to 23 columns. The four columns
    // for bits 12 to 15 have no letter and stay dashes.
    EXPECT_STREQ("------b---------1-r--Pp", bam_flag_letters(0x10053, out));
    EXPECT_STREQ("------------", bam_flag_letters(0, out));
    EXPECT_STREQ("zNC0nMb----Sdqs21RrUuPp", bam_flag_letters(0x7f0fff, out));
    // The table goes to stderr, so it has to be captured. The capture must be read back before the
    // next one starts, as gtest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    bam_flag_table_text(false);
    std::string shortTable = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, shortTable.find("-------------------------\nabbr\tflag\tdescr\np\t0x1\tpaired\n"));
    EXPECT_NE(std::string::npos, shortTable.find("S\t0x800\tSupplementary\n"));
    // The short table must leave out the derived bits, which are listed only when the argument is
    // true.
    EXPECT_EQ(std::string::npos, shortTable.find("badmate"));
    testing::internal::CaptureStderr();
    bam_flag_table_text(true);
    std::string longTable = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, longTable.find("b\t0x10000\tbadmate\n"));
    EXPECT_NE(std::string::npos, longTable.find("z\t0x400000\tzeroreflen\n"));
}

TEST(BamRecordTest, TagAppendUpdateDelete) {
    BamRecordPtr b = makeRecord("10M", 10);
    int32_t nm = 3;
    // The length argument counts the bytes of the value as stored, so a text includes its NUL:
    // "g1" is passed as 3.
    ASSERT_EQ(0, bam_tag_append(b.get(), "NM", 'i', 4, reinterpret_cast<uint8_t*>(&nm)));
    ASSERT_EQ(0, bam_tag_append(b.get(), "RG", 'Z', 3, reinterpret_cast<const uint8_t*>("g1")));
    uint8_t x = 'q';
    ASSERT_EQ(0, bam_tag_append(b.get(), "XA", 'A', 1, &x));
    EXPECT_EQ((std::vector<std::string>{"NM:i:3", "RG:Z:g1", "XA:A:q"}), allTags(b.get()));
    // The tags are the last part of the data block, so their offset plus aux_len has to equal
    // data_len. Each operation that resizes a tag must change both lengths together.
    EXPECT_EQ(b->data_len, static_cast<int32_t>(bam_rec_aux(b.get()) - b->data) + b->aux_len);
    // A power of two has a single bit set, and subtracting 1 clears it while setting the bits
    // below, so the AND is zero.
    EXPECT_EQ(0, b->m_data & (b->m_data - 1)) << "capacity is a power of two";

    // A longer value moves the entries after it and keeps their order.
    ASSERT_EQ(0, bam_tag_update(b.get(), "RG", 'Z', 12, reinterpret_cast<const uint8_t*>("longergroup")));
    EXPECT_EQ((std::vector<std::string>{"NM:i:3", "RG:Z:longergroup", "XA:A:q"}), allTags(b.get()));
    // A shorter value of another type.
    int16_t v = -7;
    // The new value is a 2-byte integer, yet it prints as type i, because the text form uses i for
    // all integer widths.
    ASSERT_EQ(0, bam_tag_update(b.get(), "RG", 's', 2, reinterpret_cast<uint8_t*>(&v)));
    EXPECT_EQ((std::vector<std::string>{"NM:i:3", "RG:i:-7", "XA:A:q"}), allTags(b.get()));
    // An absent tag is appended.
    ASSERT_EQ(0, bam_tag_update(b.get(), "PG", 'Z', 3, reinterpret_cast<const uint8_t*>("p1")));
    EXPECT_EQ((std::vector<std::string>{"NM:i:3", "RG:i:-7", "XA:A:q", "PG:Z:p1"}), allTags(b.get()));
    EXPECT_EQ(-7, bam_tag_int(bam_tag_find(b.get(), "RG")));

    // Deletion takes the pointer that bam_tag_find returned. Changes to the tag area can move
    // entries, so the pointer is looked up right before use and not kept.
    ASSERT_EQ(0, bam_tag_delete(b.get(), bam_tag_find(b.get(), "NM")));
    ASSERT_EQ(0, bam_drop_pg_tag(b.get()));
    EXPECT_EQ((std::vector<std::string>{"RG:i:-7", "XA:A:q"}), allTags(b.get()));
    EXPECT_EQ(nullptr, bam_tag_find(b.get(), "NM"));
    EXPECT_EQ(b->data_len, static_cast<int32_t>(bam_rec_aux(b.get()) - b->data) + b->aux_len);
}

// Covers each value type once, with numbers that would come out wrong if a width or sign were
// mixed up: 200 does not fit a signed byte, 60000 does not fit a signed 16-bit value, and -70000
// needs 32 bits.
TEST(BamRecordTest, TagGettersAndText) {
    BamRecordPtr b = makeRecord("10M", 10);
    int8_t c = -5;
    uint8_t C = 200;
    int16_t s = -300;
    uint16_t S = 60000;
    int32_t i = -70000;
    uint32_t I = 4000000000u;
    float f = 1.5f;
    double d = 2.25;
    // An array value is a subtype letter, a 4-byte little-endian count and then the elements: here
    // three 16-bit numbers 1, 2 and 3, in 5 + 3 * 2 bytes.
    uint8_t arr[5 + 3 * 2] = {'s', 3, 0, 0, 0, 1, 0, 2, 0, 3, 0};
    bam_tag_append(b.get(), "Xc", 'c', 1, reinterpret_cast<uint8_t*>(&c));
    bam_tag_append(b.get(), "XC", 'C', 1, &C);
    bam_tag_append(b.get(), "Xs", 's', 2, reinterpret_cast<uint8_t*>(&s));
    bam_tag_append(b.get(), "XS", 'S', 2, reinterpret_cast<uint8_t*>(&S));
    bam_tag_append(b.get(), "Xi", 'i', 4, reinterpret_cast<uint8_t*>(&i));
    bam_tag_append(b.get(), "XI", 'I', 4, reinterpret_cast<uint8_t*>(&I));
    bam_tag_append(b.get(), "Xf", 'f', 4, reinterpret_cast<uint8_t*>(&f));
    bam_tag_append(b.get(), "Xd", 'd', 8, reinterpret_cast<uint8_t*>(&d));
    bam_tag_append(b.get(), "XB", 'B', sizeof arr, arr);
    bam_tag_append(b.get(), "XH", 'H', 5, reinterpret_cast<const uint8_t*>("1AE3"));
    bam_tag_append(b.get(), "XA", 'A', 1, reinterpret_cast<const uint8_t*>("z"));
    bam_tag_append(b.get(), "XZ", 'Z', 4, reinterpret_cast<const uint8_t*>("abc"));

    EXPECT_EQ(-5, bam_tag_int(bam_tag_find(b.get(), "Xc")));
    EXPECT_EQ(200, bam_tag_int(bam_tag_find(b.get(), "XC")));
    EXPECT_EQ(-300, bam_tag_int(bam_tag_find(b.get(), "Xs")));
    EXPECT_EQ(60000, bam_tag_int(bam_tag_find(b.get(), "XS")));
    EXPECT_EQ(-70000, bam_tag_int(bam_tag_find(b.get(), "Xi")));
    // The getter returns a signed 32-bit number, so an unsigned value above 2147483647 wraps:
    // 4000000000 - 4294967296 = -294967296. The text form below shows the same number.
    EXPECT_EQ(static_cast<int32_t>(4000000000u), bam_tag_int(bam_tag_find(b.get(), "XI")));
    // A getter asked for a type the entry does not hold returns 0 or null and does not convert:
    // text gives no integer, and an integer tag read as a float gives 0.
    EXPECT_EQ(0, bam_tag_int(bam_tag_find(b.get(), "XZ")));
    EXPECT_EQ(0, bam_tag_int(nullptr));
    EXPECT_FLOAT_EQ(1.5f, bam_tag_float(bam_tag_find(b.get(), "Xf")));
    EXPECT_EQ(0.0f, bam_tag_float(bam_tag_find(b.get(), "Xi")));
    EXPECT_DOUBLE_EQ(2.25, bam_tag_double(bam_tag_find(b.get(), "Xd")));
    EXPECT_EQ('z', bam_tag_char(bam_tag_find(b.get(), "XA")));
    EXPECT_STREQ("abc", bam_tag_string(bam_tag_find(b.get(), "XZ")));
    EXPECT_STREQ("1AE3", bam_tag_string(bam_tag_find(b.get(), "XH")));
    EXPECT_EQ(nullptr, bam_tag_string(bam_tag_find(b.get(), "XA")));

    // Arrays are not spelled out in this text form; a dash stands for the contents.
    EXPECT_EQ((std::vector<std::string>{"Xc:i:-5", "XC:i:200", "Xs:i:-300", "XS:i:60000", "Xi:i:-70000",
                                        "XI:i:-294967296", "Xf:f:1.500000", "Xd:d:2.250000", "XB:B:-",
                                        "XH:H:1AE3", "XA:A:z", "XZ:Z:abc"}),
              allTags(b.get()));
    // The tag after a B array is found: the array's size follows its subtype.
    EXPECT_NE(nullptr, bam_tag_find(b.get(), "XH"));
    // Bounded text is cut at the buffer's end; the result is the full length.
    char small[6];
    // bam_tag_find points at the type letter, while bam_tag_text wants the start of the entry, two
    // name bytes earlier. The full text XZ:Z:abc has 8 characters, of which 5 and the NUL fit into
    // 6 bytes.
    EXPECT_EQ(8, bam_tag_text(small, sizeof small, bam_tag_find(b.get(), "XZ") - 2));
    EXPECT_STREQ("XZ:Z:", small);
    uint8_t unknown[3] = {'Q', 'Q', '?'};
    // An unknown value type produces no text, which the length 0 reports.
    EXPECT_EQ(0, bam_tag_text(small, sizeof small, unknown));
}

// An entry that runs past the end of the tag area must be neither returned nor listed, even when
// its own name is the one searched for.
TEST(BamRecordTest, TagWalkStopsAtBrokenEntry) {
    BamRecordPtr b = makeRecord("10M", 10);
    bam_tag_append(b.get(), "XZ", 'Z', 4, reinterpret_cast<const uint8_t*>("abc"));
    // Cut the text's NUL and claim a huge B array: neither may be walked past.
    b->data_len -= 1;
    // Both lengths shrink together so the record stays consistent and the missing NUL is the only
    // thing wrong with it.
    b->aux_len -= 1;
    EXPECT_EQ(nullptr, bam_tag_find(b.get(), "XZ"));
    std::vector<uint8_t*> entries;
    bam_tag_list(b.get(), entries);
    EXPECT_TRUE(entries.empty());
    BamRecordPtr c = makeRecord("10M", 10);
    // The count bytes read as 0x0fffffff elements of 4 bytes, about 1 GB, while the tag area ends
    // right after the count.
    uint8_t arr[5] = {'i', 0xff, 0xff, 0xff, 0x0f};
    bam_tag_append(c.get(), "XB", 'B', 5, arr);
    EXPECT_EQ(nullptr, bam_tag_find(c.get(), "XB"));
}

// The tag walk's character rules, as the C library's character classes state
// them: a letter, then a letter or digit, a known value type (array element
// types apart), sizes by the type letter in either case; an array only of
// the seven element types cCsSiIf (no size otherwise).
int referenceEntrySize(const uint8_t* p, const uint8_t* end) {
    // Two name bytes and the type letter must be there before the type can be read.
    if (end - p < 3) return -1;
    int64_t size;
    // The sizes below include the 3 bytes of name and type, so a one-byte value gives 4 and a
    // double 3 + 8 = 11.
    switch (toupper(p[2])) {
        case 'A':
        case 'C': size = 4; break;
        case 'S': size = 5; break;
        case 'I':
        case 'F': size = 7; break;
        case 'D': size = 11; break;
        case 'Z':
        case 'H': {
            // The search is bounded by the end of the area, so a text without its NUL counts as
            // broken and nothing behind it is read. The NUL belongs to the entry, hence the + 1 in
            // the size.
            const void* nul = memchr(p + 3, 0, static_cast<size_t>(end - p - 3));
            if (!nul) return -1;
            size = static_cast<const uint8_t*>(nul) - p + 1;
            break;
        }
        case 'B': {
            // An array needs 8 bytes before its elements: name, type, subtype and the 4-byte
            // count.
            if (end - p < 8) return -1;
            // strchr also matches the string's terminating NUL, so a subtype of 0 would pass as a
            // known letter without the extra test of p[3].
            const int es = strchr("cC", p[3]) && p[3]    ? 1
                           : strchr("sS", p[3]) && p[3]  ? 2
                           : strchr("iIf", p[3]) && p[3] ? 4
                                                         : 0;
            if (es == 0) return -1;
            uint32_t n;
            // The count can lie at any address, so it is copied out and not read through a cast
            // pointer.
            memcpy(&n, p + 4, 4);
            // The product is taken in 64 bits because 4 * n can exceed 32 bits. A wrapped size
            // could look small enough to fit.
            size = 8 + static_cast<int64_t>(es) * n;
            break;
        }
        // Any other letter gets the size of name and type alone. Rejecting such types is left to
        // referenceTagsValid.
        default: size = 3; break;
    }
    // An entry that ends exactly at the end of the area is still complete, so only a larger size
    // fails.
    return size > end - p ? -1 : static_cast<int>(size);
}

// Walks the area entry by entry with referenceEntrySize. An empty area is valid, and the area must
// be used up exactly by whole entries.
bool referenceTagsValid(const bam1_t* b) {
    const uint8_t* p = bam_rec_aux(b);
    const uint8_t* end = b->data + b->data_len;
    while (p < end) {
        if (end - p < 3 || !isalpha(p[0]) || !isalnum(p[1])) return false;
        // Here case matters, unlike in the size rule: d is a known type and D is not. The test for
        // 0 is needed because strchr finds the terminating NUL too.
        if (!strchr("AcCsSiIfdZHB", p[2]) || p[2] == 0) return false;
        if (p[2] == 'B' && (end - p < 4 || !strchr("cCsSiIf", p[3]) || p[3] == 0)) return false;
        const int sz = referenceEntrySize(p, end);
        if (sz < 0) return false;
        p += sz;
    }
    return true;
}

TEST(BamRecordTest, TagCharacterRulesForEveryByte) {
    // A valid aux area (an empty array, a text, a character) whose first
    // four bytes take every value in turn.
    const uint8_t payload[14] = {'c', 0, 0, 0, 0, 'Z', 'Z', 'Z', 'a', 0, 'X', 'Y', 'A', 'q'};
    int valid = 0;
    for (int at = 0; at < 4; ++at) {
        for (int v = 0; v < 256; ++v) {
            BamRecordPtr b = makeRecord("10M", 10);
            bam_tag_append(b.get(), "XB", 'B', sizeof payload, payload);
            uint8_t* aux = bam_rec_aux(b.get());
            // Checked once per position, before the byte is overwritten, so that a failure below
            // can only come from the changed byte.
            if (v == 0) {
                EXPECT_TRUE(bam_tags_valid(b.get()));
            }
            // Bytes 0 and 1 are the tag name, 2 is the value type and 3 the array's element type.
            aux[at] = static_cast<uint8_t>(v);
            const uint8_t* end = b->data + b->data_len;
            SCOPED_TRACE(testing::Message() << "byte " << at << " = " << v);
            const bool ok = referenceTagsValid(b.get());
            valid += ok;
            EXPECT_EQ(bam_tags_valid(b.get()), ok);
            EXPECT_EQ(bam_tag_entry_size(aux, end), referenceEntrySize(aux, end));
        }
    }
    // Letters first, letters and digits second, only the array type third
    // (any other type changes the walk), the seven element types fourth.
    EXPECT_EQ(valid, 52 + 62 + 1 + 7);
}

// An array of a type that is no element type ('A', 'F', 'd', 'Z') cannot be
// sized: the walk stops at it rather than guess a size and read the entries
// after it from the wrong place.
TEST(BamRecordTest, ArraysOfNoElementTypeAreNotWalked) {
    // The expected sizes are 8 header bytes plus two elements: 8 + 2 * 1 = 10, 8 + 2 * 2 = 12 and
    // 8 + 2 * 4 = 16.
    struct Case {
        char sub;
        int size; // of the array entry; -1 when it cannot be sized
    } cases[] = {{'c', 10}, {'C', 10}, {'s', 12}, {'S', 12}, {'i', 16}, {'I', 16}, {'f', 16},
                 {'A', -1}, {'F', -1}, {'d', -1}, {'Z', -1}, {'B', -1}, {0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "element type " << static_cast<int>(c.sub));
        BamRecordPtr b = makeRecord("10M", 10);
        // Two elements of up to 4 bytes each; a shorter type leaves bytes
        // over, which the next entry's walk then starts in.
        const uint8_t array[13] = {
            static_cast<uint8_t>(c.sub), 2, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
        const int bytes = 5 + 2 * bam_array_elem_size(static_cast<uint8_t>(c.sub));
        // A sizable array is appended with exactly its own bytes, so XY follows directly. The
        // others get all 13 bytes, with enough behind the count for two elements of any size up to
        // 4.
        bam_tag_append(b.get(), "XB", 'B', c.size < 0 ? 13 : bytes, array);
        bam_tag_append(b.get(), "XY", 'A', 1, reinterpret_cast<const uint8_t*>("q"));
        const uint8_t* aux = bam_rec_aux(b.get());
        EXPECT_EQ(bam_tag_entry_size(aux, b->data + b->data_len), c.size);
        EXPECT_EQ(bam_tags_valid(b.get()), c.size > 0);
        // XY lies behind the array, so finding it shows that the walk stepped over the array
        // correctly, and not finding it that the walk stopped.
        const uint8_t* xy = bam_tag_find(b.get(), "XY");
        if (c.size > 0) {
            ASSERT_NE(xy, nullptr);
            EXPECT_EQ(bam_tag_char(xy), 'q');
        } else {
            EXPECT_EQ(xy, nullptr);
        }
    }
}

TEST(BamRecordTest, ClipBiBd) {
    BamRecordPtr b = makeRecord("10M", 10);
    bam_tag_append(b.get(), "NM", 'C', 1, reinterpret_cast<const uint8_t*>("\2"));
    bam_tag_append(b.get(), "BI", 'Z', 11, reinterpret_cast<const uint8_t*>("ABCDEFGHIJ"));
    bam_tag_append(b.get(), "XZ", 'Z', 2, reinterpret_cast<const uint8_t*>("q"));
    bam_tag_append(b.get(), "BD", 'Z', 6, reinterpret_cast<const uint8_t*>("abcde"));
    uint8_t* aux = bam_rec_aux(b.get());
    int newLen = -1;
    // The last two arguments are the characters to cut from the front and the back of the BI and
    // BD texts. Other tags are copied unchanged, and the result is a new block that the caller
    // releases with free.
    uint8_t* out = bam_clip_bi_bd(aux, b->aux_len, &newLen, 2, 3);
    ASSERT_NE(aux, out);
    // BI keeps characters 2..7, BD (5 characters, not longer than 2 + 3) empties.
    const uint8_t want[] = {'N', 'M', 'C', 2,   'B', 'I', 'Z', 'C', 'D', 'E', 'F',
                            'G', 0,   'X', 'Z', 'Z', 'q', 0,   'B', 'D', 'Z', 0};
    // The old area has 4 + 14 + 5 + 9 = 32 bytes. BI loses 5 characters and BD all of its 5, which
    // leaves 22.
    ASSERT_EQ(static_cast<int>(sizeof want), newLen);
    EXPECT_EQ(0, memcmp(want, out, sizeof want));
    free(out);

    BamRecordPtr c = makeRecord("10M", 10);
    bam_tag_append(c.get(), "XZ", 'Z', 2, reinterpret_cast<const uint8_t*>("q"));
    newLen = -1;
    // Without a BI or BD tag the input pointer comes back and the length is left alone. A caller
    // must therefore compare the pointers before freeing the result or using the length.
    EXPECT_EQ(bam_rec_aux(c.get()), bam_clip_bi_bd(bam_rec_aux(c.get()), c->aux_len, &newLen, 2, 3));
    EXPECT_EQ(-1, newLen);
}

TEST(BamRecordTest, PackedBases) {
    // The tables follow the code strings.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(i, BAM_BASE_CODE[static_cast<uint8_t>(BAM_BASE_LETTERS[i])]);
        char lower = static_cast<char>(tolower(BAM_BASE_LETTERS[i]));
        EXPECT_EQ(i, BAM_BASE_CODE[static_cast<uint8_t>(lower)]);
        // The complement code of a letter is the code of its complement letter.
        EXPECT_EQ(BAM_BASE_CODE[static_cast<uint8_t>(BAM_BASE_COMPLEMENT[i])],
                  BAM_BASE_CODE_COMP[static_cast<uint8_t>(BAM_BASE_LETTERS[i])]);
    }
    // Characters that are no base code map to 15, the code for N, in both tables.
    EXPECT_EQ(15, BAM_BASE_CODE[static_cast<uint8_t>('x')]);
    EXPECT_EQ(15, BAM_BASE_CODE_COMP[static_cast<uint8_t>('.')]);

    for (std::string s : {"ACGTN", "acgtRYKM=", "G", "", "ACGTACGTTGCA"}) {
        // The buffer has one byte more than needed and starts as 0xee, so a tail nibble left
        // unwritten would show up as 0xe. The spare byte also keeps data() usable for the empty
        // string.
        std::vector<uint8_t> packed((s.size() + 1) / 2 + 1, 0xee);
        bam_pack_bases(static_cast<int>(s.size()), packed.data(), s.data(), false);
        std::string back(s.size(), '?');
        bam_unpack_bases(static_cast<int>(s.size()), packed.data(), &back[0], false);
        std::string upper = s;
        for (char& ch : upper) ch = static_cast<char>(toupper(ch));
        EXPECT_EQ(upper, back);
        if (s.size() % 2) {
            EXPECT_EQ(0, packed[s.size() / 2] & 0xf) << "odd tail nibble is clear";
        }

        // Packing with true stores the reverse complement, and unpacking with true turns it back.
        bam_pack_bases(static_cast<int>(s.size()), packed.data(), s.data(), true);
        bam_unpack_bases(static_cast<int>(s.size()), packed.data(), &back[0], true);
        EXPECT_EQ(upper, back) << "reverse complement twice is the identity";
    }
    const char* fwd = "AACGTN";
    uint8_t packed[3];
    bam_pack_bases(6, packed, fwd, false);
    char rc[6];
    bam_unpack_bases(6, packed, rc, true);
    // Reversing AACGTN gives NTGCAA, and complementing each letter gives NACGTT, with N as its own
    // complement.
    EXPECT_EQ("NACGTT", std::string(rc, 6));
}

TEST(BamRecordTest, UnpacksEveryLengthAndByteValue) {
    // Every byte value at every position of reads up to 300 bases, with
    // guard bytes behind the letters: nothing is written past them.
    std::vector<uint8_t> packed(160);
    // The multiplier is odd, so the 160 bytes all differ. 300 bases need 150 of them.
    for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<uint8_t>(i * 37 + 11);
    for (int shift = 0; shift < 256; shift += 51) {
        // The shifts add up from pass to pass, since each one changes the bytes the last one left:
        // the totals are 0, 51, 153 and so on, modulo 256.
        for (uint8_t& x : packed) x = static_cast<uint8_t>(x + shift);
        for (int n = 0; n <= 300; ++n) {
            std::string got(static_cast<size_t>(n) + 8, '#');
            bam_unpack_bases(n, packed.data(), &got[0], false);
            std::string want;
            // The first base of each byte is in the high four bits, the second in the low four.
            for (int i = 0; i < n; ++i) want += BAM_BASE_LETTERS[(packed[i / 2] >> (i % 2 ? 0 : 4)) & 15];
            ASSERT_EQ(got, want + std::string(8, '#')) << "length " << n;
        }
    }
}

TEST(BamRecordTest, BuildCopyDup) {
    std::vector<uint32_t> cig = parseCigar("3S5M");
    uint8_t aux[] = {'N', 'M', 'C', 1};
    uint8_t qual[] = {10, 20, 30, 40, 50, 60, 70, 80};
    BamRecordPtr b(bam_record_alloc());
    ASSERT_EQ(0, bam_build_record(b.get(), "read/1", 6, 0x10, 2, 16380, 16385, 37, 2, cig.data(), 3, 500, -99,
                                  8, "ACGTacgt", qual, 4, aux));
    // The stored name length includes the NUL.
    EXPECT_EQ(7, b->core.name_len);
    EXPECT_STREQ("read/1", bam_rec_name(b.get()));
    // The parts are the name with its NUL (7), two 4-byte CIGAR words (8), 8 bases at two per byte
    // (4), 8 qualities and 4 tag bytes, 31 in all.
    EXPECT_EQ(7 + 8 + 4 + 8 + 4, b->data_len);
    EXPECT_EQ(4, b->aux_len);
    EXPECT_EQ(585, b->core.bin) << "16380..16384 crosses a 16 kb window";
    EXPECT_EQ(0, memcmp(qual, bam_rec_qual(b.get()), 8));
    char bases[8];
    bam_unpack_bases(8, bam_rec_seq(b.get()), bases, false);
    EXPECT_EQ("ACGTACGT", std::string(bases, 8));
    EXPECT_EQ((std::vector<std::string>{"NM:i:1"}), allTags(b.get()));

    BamRecordPtr none(bam_record_alloc());
    ASSERT_EQ(0, bam_build_record(none.get(), "u", 1, 4, -1, -1, 0, 0, 0, nullptr, -1, -1, 0, 2, "NN",
                                  nullptr, 0, nullptr));
    // Missing qualities are stored as 0xff.
    EXPECT_EQ(0xff, bam_rec_qual(none.get())[0]);
    EXPECT_EQ(4680, none->core.bin) << "unplaced records share bin 4680";
    std::string longName(255, 'x');
    // With its NUL the name would take 256 bytes, and BAM keeps that length in a single byte, so
    // 254 characters is the limit.
    EXPECT_EQ(-1, bam_build_record(none.get(), longName.data(), 255, 0, 0, 0, 1, 0, 0, nullptr, -1, -1, 0, 0,
                                   "", nullptr, 0, nullptr));

    // The end is set by hand to tell the two ways of copying apart: a duplicate does not take it
    // over, while a copy into an existing record does.
    b->end = 16385;
    BamRecordPtr d(bam_record_dup(b.get()));
    // A duplicate gets exactly the bytes in use as its capacity, while the copy below rounds the
    // 31 bytes up to 32.
    EXPECT_EQ(b->data_len, d->m_data);
    EXPECT_EQ(0, d->end);
    EXPECT_EQ(0, memcmp(&b->core, &d->core, sizeof(bam1_core_t)));
    EXPECT_EQ(0, memcmp(b->data, d->data, static_cast<size_t>(b->data_len)));

    BamRecordPtr e(bam_record_alloc());
    ASSERT_EQ(e.get(), bam_record_copy(e.get(), b.get()));
    EXPECT_EQ(16385, e->end);
    EXPECT_EQ(32, e->m_data);
    EXPECT_EQ(0, memcmp(b->data, e->data, static_cast<size_t>(b->data_len)));
}

TEST(BamRecordTest, TemplateLengthAndMateFlags) {
    // The length runs from one record's outer position to the other's, both included: 300 - 100 +
    // 1 = 201. It is positive for the record whose position comes first and negative for its mate.
    EXPECT_EQ(201, bam_template_len(0, 0, 100, 150, 0, 0, 300, 350));
    EXPECT_EQ(-201, bam_template_len(0, 0, 300, 350, 0, 0, 100, 150));
    // Equal positions give 0 and not 1.
    EXPECT_EQ(0, bam_template_len(0, 0, 100, 150, 0, 0, 100, 120));
    EXPECT_EQ(0, bam_template_len(0, 0, 100, 150, 1, 0, 300, 350)) << "other contig";
    EXPECT_EQ(0, bam_template_len(0, 4, 100, 150, 0, 0, 300, 350)) << "unmapped";
    // Reverse records count from their last base.
    EXPECT_EQ(250, bam_template_len(0, 0, 100, 150, 0, 0x10, 300, 350));
    // The reverse record's last base is 349, one before its exclusive end, so the distance is 349
    // - 100 + 1 = 250.
    EXPECT_EQ(-250, bam_template_len(0, 0x10, 300, 350, 0, 0, 100, 150));

    BamRecordPtr a = makeRecord("50M", 50, 100, 0);
    // The deletion counts towards the reference span, so 40 bases reach the exclusive end 350 and
    // give the same 250 as above.
    BamRecordPtr b = makeRecord("20M10D20M", 40, 300, 0x10);
    EXPECT_EQ(250, bam_pair_template_len(a.get(), b.get()));
    BamRecordPtr c = makeRecord("", 0, 300, 0);
    EXPECT_EQ(201, bam_pair_template_len(a.get(), c.get()));

    // These flags already agree: the first record is reverse and mapped, the second unmapped, and
    // each mate bit says so. The call must leave them as they are.
    uint16_t fa = 0x1 | 0x10 | 0x8, fb = 0x1 | 0x4 | 0x20;
    bam_sync_mate_flags(&fa, &fb);
    EXPECT_EQ(0x1 | 0x10 | 0x8, fa);
    EXPECT_EQ(0x1 | 0x4 | 0x20, fb);
    // Here the mate bits are stale. The second record is mapped and reverse, so the first loses
    // 0x8 and gains 0x20; the first is forward, so the second loses 0x20. Each record's own bits
    // 0x4 and 0x10 are the source and do not change.
    fa = 0x1 | 0x8;
    fb = 0x1 | 0x10 | 0x20;
    bam_sync_mate_flags(&fa, &fb);
    EXPECT_EQ(0x1 | 0x20, fa);
    EXPECT_EQ(0x1 | 0x10, fb);
}

TEST(BamRecordTest, ResolveBackOps) {
    // 5M3B4M over ACGTA + CCCC: the B moves back over the last 3 bases of the
    // 5M; the next 3 bases overlap them.
    std::vector<uint8_t> qual = {30, 30, 30, 10, 40, 20, 20, 25, 30};
    BamRecordPtr b = makeRecord("5M3B4M", 9, 100, 0, 0, "r", "ACGTACCCC", qual);
    // Taken before the call, because resolving must shorten the read without moving its end on the
    // reference.
    int32_t endBefore = bam_ref_end(&b->core, bam_rec_cigar(b.get()));
    bam_tag_append(b.get(), "XZ", 'Z', 2, reinterpret_cast<const uint8_t*>("q"));
    ASSERT_EQ(0, bam_resolve_back_ops(b.get()));
    // Once the B is gone the two M runs touch and merge into one: 5 - 3 + 4 = 6 bases.
    EXPECT_EQ(1, b->core.cigar_ops);
    EXPECT_EQ(bam_cigar_gen(6, BAM_CIGAR_M), bam_cigar_word(bam_rec_cigar(b.get()), 0));
    ASSERT_EQ(6, b->core.seq_len);
    char bases[6];
    bam_unpack_bases(6, bam_rec_seq(b.get()), bases, false);
    // Overlap: G(30)/A(20) -> G, 10; T(10)/C(20) -> C, 10; A(40)/C(25) -> A, 15.
    EXPECT_EQ("ACGCAC", std::string(bases, 6));
    const uint8_t wantQ[] = {30, 30, 10, 10, 15, 30};
    EXPECT_EQ(0, memcmp(wantQ, bam_rec_qual(b.get()), 6));
    EXPECT_EQ(endBefore, bam_ref_end(&b->core, bam_rec_cigar(b.get())));
    // The tag lies behind the bases and qualities, so it has to move forward when they shrink, and
    // this shows that it arrives whole.
    EXPECT_EQ((std::vector<std::string>{"XZ:Z:q"}), allTags(b.get()));

    // A B with no bases before it, or one that reaches back over more bases than there are (5 over
    // 2), cannot be resolved. The call then reports -1 and marks the record unmapped.
    BamRecordPtr first = makeRecord("3B5M", 5);
    EXPECT_EQ(-1, bam_resolve_back_ops(first.get()));
    EXPECT_TRUE(first->core.flag & BAM_FLAG_UNMAPPED);
    BamRecordPtr tooFar = makeRecord("2M5B5M", 7);
    EXPECT_EQ(-1, bam_resolve_back_ops(tooFar.get()));
    EXPECT_TRUE(tooFar->core.flag & BAM_FLAG_UNMAPPED);
    BamRecordPtr plain = makeRecord("5M", 5);
    EXPECT_EQ(0, bam_resolve_back_ops(plain.get()));
    EXPECT_EQ(1, plain->core.cigar_ops);
}

TEST(BamRecordTest, SwapDataOrderTwiceIsIdentity) {
    BamRecordPtr b = makeRecord("3S5M2I", 10);
    int32_t i = 0x01020304;
    uint8_t arr[5 + 2 * 4] = {'I', 2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    bam_tag_append(b.get(), "Xi", 'i', 4, reinterpret_cast<uint8_t*>(&i));
    bam_tag_append(b.get(), "XB", 'B', sizeof arr, arr);
    bam_tag_append(b.get(), "XZ", 'Z', 3, reinterpret_cast<const uint8_t*>("ab"));
    std::vector<uint8_t> before(b->data, b->data + b->data_len);
    bam_swap_data_order(&b->core, b->data_len, b->data);
    std::vector<uint8_t> swapped(b->data, b->data + b->data_len);
    EXPECT_NE(before, swapped);
    // Names and type letters are single bytes and survive the swap, so the lookup still works. Xi
    // is stored ahead of the array, so it is reached without having to size that array.
    EXPECT_EQ(0x04030201, bam_tag_int(bam_tag_find(b.get(), "Xi")) & 0x7fffffff);
    // The second call starts from swapped values, so the array's count must be read correctly in
    // either byte order for the walk to reach the same entries.
    bam_swap_data_order(&b->core, b->data_len, b->data);
    EXPECT_EQ(before, std::vector<uint8_t>(b->data, b->data + b->data_len));
}

TEST(BamRecordTest, Headers) {
    BamHeaderPtr a(makeHeader({{"chr1", 1000}, {"chr2", 500}}, "@HD\tVN:1.6\n"));
    BamHeaderPtr b(bam_header_copy(a.get()));
    // The names must be separate allocations, since each header is released by its own owner.
    EXPECT_NE(a->contig_names[0], b->contig_names[0]);
    EXPECT_STREQ("chr2", b->contig_names[1]);
    EXPECT_EQ(500u, b->contig_lengths[1]);
    EXPECT_STREQ("@HD\tVN:1.6\n", b->text);
    EXPECT_EQ(nullptr, b->extra[0]);
    EXPECT_EQ(0, bam_header_equal(a.get(), b.get()));
    EXPECT_EQ(nullptr, bam_header_copy(nullptr));

    BamHeaderPtr longer(makeHeader({{"chr1", 1000}, {"chr2", 600}}, ""));
    // The comparison gives an order and not just equality: shorter contigs, smaller names and
    // fewer contigs come first, with the sign taken from the first argument's side.
    EXPECT_LT(bam_header_equal(a.get(), longer.get()), 0);
    BamHeaderPtr renamed(makeHeader({{"chr1", 1000}, {"chr3", 500}}, ""));
    EXPECT_LT(bam_header_equal(a.get(), renamed.get()), 0);
    BamHeaderPtr fewer(makeHeader({{"chr1", 1000}}, ""));
    EXPECT_GT(bam_header_equal(a.get(), fewer.get()), 0);
    bam_header_t empty{};
    EXPECT_LT(bam_header_equal(&empty, a.get()), 0);
    EXPECT_GT(bam_header_equal(a.get(), &empty), 0);
    // A null header counts as one without contigs.
    EXPECT_EQ(0, bam_header_equal(&empty, nullptr));

    // Index -1 means no contig and gives a star. Valid indexes are 0 to count - 1, so with two
    // contigs index 2 is already out of range.
    EXPECT_STREQ("*", bam_contig_name(a->contig_names, 2, -1));
    EXPECT_STREQ("chr2", bam_contig_name(a->contig_names, 2, 1));
    EXPECT_STREQ("INVALID_TID", bam_contig_name(a->contig_names, 2, 2));
}

// The bin is the smallest window that holds the whole interval, with an exclusive end. Windows of
// 16 kb start at bin 4681, 128 kb at 585, 1 Mb at 73, 8 Mb at 9 and 64 Mb at 1, and bin 0 spans
// all 512 Mb. One base past 1 << 17 therefore moves the interval from 585 to 73.
TEST(BamRecordTest, Reg2Bin) {
    struct Case {
        uint32_t beg, end;
        int bin;
    } cases[] = {
        {0, 1, 4681},
        {16383, 16384, 4681},
        {16383, 16385, 585},
        {0, 1u << 17, 585},
        {0, (1u << 17) + 1, 73},
        {0, 1u << 20, 73},
        {0, 1u << 23, 9},
        {0, 1u << 26, 1},
        {0, (1u << 26) + 1, 0},
        {(1u << 29) - 1, 1u << 29, 4681 + 32767},
    };
    for (const Case& c : cases) EXPECT_EQ(c.bin, bam_reg2bin(c.beg, c.end)) << c.beg << "-" << c.end;
}

} // namespace

} // namespace quiravel
