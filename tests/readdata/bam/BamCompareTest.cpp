// Record orders and record text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamRecordText.h"

namespace quiravel {

namespace {

// The defaults describe one consistent forward read: 10 bases, 10 qualities and a 10M CIGAR at
// 0-based 100, so it ends at 110. Nothing ties the lengths of cigar, seq and qual together, so a
// test that changes one length has to change the others itself, as LongReadText does.
struct Spec {
    int32_t tid = 0;
    int32_t pos = 100;
    uint16_t flag = 0;
    std::string name = "r1";
    uint8_t mapq = 60;
    std::vector<uint32_t> cigar = {bam_cigar_gen(10, BAM_CIGAR_M)};
    std::string seq = "ACGTACGTAC";
    std::vector<uint8_t> qual = std::vector<uint8_t>(10, 30);
    int32_t mtid = 0;
    int32_t mpos = 300;
    int32_t isize = 0;
    std::vector<uint8_t> aux;
};

// The end is worked out from the CIGAR, or taken as pos + 1 when there is none. The check is an
// EXPECT because the ASSERT macros need a void function. A failed build is therefore reported, but
// the record is still handed back.
BamRecordPtr build(const Spec& s) {
    BamRecordPtr b(bam_record_alloc());
    bam1_core_t core{};
    core.pos = s.pos;
    // pos and cigar_ops are the only fields of this temporary core that are filled before
    // bam_ref_end gets it.
    core.cigar_ops = static_cast<uint16_t>(s.cigar.size());
    int32_t end = s.cigar.empty() ? s.pos + 1 : bam_ref_end(&core, s.cigar.data());
    EXPECT_EQ(0, bam_build_record(b.get(), s.name.data(), static_cast<int>(s.name.size()), s.flag, s.tid,
                                  s.pos, end, s.mapq, static_cast<int>(s.cigar.size()), s.cigar.data(),
                                  s.mtid, s.mpos, s.isize, static_cast<int>(s.seq.size()), s.seq.data(),
                                  s.qual.empty() ? nullptr : s.qual.data(), static_cast<int>(s.aux.size()),
                                  s.aux.data()));
    return b;
}

// Lays out a text tag as its two name letters, the type letter and the text with its closing zero
// byte. tagZ("XA", "a") gives the five bytes X, A, Z, a, 0.
std::vector<uint8_t> tagZ(const char* tag, const char* text) {
    std::vector<uint8_t> v = {static_cast<uint8_t>(tag[0]), static_cast<uint8_t>(tag[1]), 'Z'};
    // The byte is pushed before it is tested, so the closing zero goes in too and an empty text
    // still yields one byte.
    for (const char* p = text;; ++p) {
        v.push_back(static_cast<uint8_t>(*p));
        if (!*p) break;
    }
    return v;
}
// A tag holding one 4-byte value of the given type letter.
template <class T>
std::vector<uint8_t> tag4(const char* tag, char type, T x) {
    static_assert(sizeof(T) == 4, "four-byte values only");
    std::vector<uint8_t> v = {static_cast<uint8_t>(tag[0]), static_cast<uint8_t>(tag[1]),
                              static_cast<uint8_t>(type)};
    uint8_t b[4];
    // The value is copied in the byte order of the host, which matches BAM's little-endian layout
    // only on a little-endian machine. There tagI("NM", 2) becomes N, M, i, 2, 0, 0, 0.
    memcpy(b, &x, 4);
    v.insert(v.end(), b, b + 4);
    return v;
}
std::vector<uint8_t> tagI(const char* tag, int32_t x) {
    return tag4(tag, 'i', x);
}
std::vector<uint8_t> tagF(const char* tag, float x) {
    return tag4(tag, 'f', x);
}
// The order of the parts becomes the order of the tags in the record, which Level4TagSets relies
// on.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Reduces a comparison result to -1, 0 or 1, so the table below pins only the direction and not
// the size of the result.
int sign(int x) {
    return x < 0 ? -1 : x > 0 ? 1 : 0;
}

// Each case starts from two copies of one base record and changes a single aspect, so the result
// can be put down to that field. want is the sign expected for a against b.
TEST(BamCompareTest, CoreOrder) {
    Spec base;
    struct Case {
        const char* what;
        Spec a, b;
        uint32_t opts;
        bool ignoreTid;
        int want;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto changeA, auto changeB, uint32_t opts, bool ignoreTid, int want) {
        Case c{what, base, base, opts, ignoreTid, want};
        // The changes go to the copies inside the case, so base stays as it was for the following
        // cases and for the bin check at the end.
        changeA(c.a);
        changeB(c.b);
        cases.push_back(c);
    };
    auto same = [](Spec&) {};
    add("equal", same, same, 0, false, 0);
    add(
        "contig", [](Spec& s) { s.tid = 1; }, same, 0, false, 1);
    add(
        "unplaced after placed",
        [](Spec& s) {
            // The position is -1 as well, which would sort before 100. The result is still 1, so
            // the contig must be decided before the position.
            s.tid = -1;
            s.pos = -1;
        },
        [](Spec& s) { s.tid = 5; }, 0, false, 1);
    add(
        "contig ignored", [](Spec& s) { s.tid = 1; }, same, 0, true, 0);
    add(
        "position", [](Spec& s) { s.pos = 99; }, same, 0, false, -1);
    add(
        "forward before reverse", [](Spec& s) { s.flag = 0x10; }, same, 0, false, 1);
    add(
        "name", [](Spec& s) { s.name = "r0"; }, same, 0, false, -1);
    add(
        "flag", [](Spec& s) { s.flag = 0x400; }, same, 0, false, 1);
    // The flag bit to be left out, 0x400, is passed in the same options word that carries the
    // BAM_CMP_ bits in other cases.
    add(
        "flag ignored", [](Spec& s) { s.flag = 0x400; }, same, 0x400, false, 0);
    add(
        "mapq", [](Spec& s) { s.mapq = 10; }, same, 0, false, -1);
    // Read as signed, -1 would come before contig 0. The expected 1 requires an unsigned
    // comparison, where -1 is the largest value.
    add(
        "mate contig unsigned", [](Spec& s) { s.mtid = -1; }, same, 0, false, 1);
    add(
        "mate position", [](Spec& s) { s.mpos = 301; }, same, 0, false, 1);
    add(
        "mate position ignored", [](Spec& s) { s.mpos = 301; }, same, BAM_CMP_NO_MATE, false, 0);
    // Unlike the mate contig, the insert size is compared as signed, so -5 comes before 0.
    add(
        "insert size", [](Spec& s) { s.isize = -5; }, same, 0, false, -1);
    for (const Case& c : cases) {
        BamRecordPtr a = build(c.a), b = build(c.b);
        EXPECT_EQ(c.want, sign(bam_core_cmp(a.get(), b.get(), c.ignoreTid, c.opts))) << c.what;
        // Swapping the arguments must flip the sign. An order without this property could not be
        // used for sorting.
        EXPECT_EQ(-c.want, sign(bam_core_cmp(b.get(), a.get(), c.ignoreTid, c.opts))) << c.what;
    }
    // The bin is the last tie-breaker.
    BamRecordPtr a = build(base), b = build(base);
    // The two records are equal up to here, so raising the bin by one leaves it as the sole
    // difference.
    b->core.bin = static_cast<uint16_t>(a->core.bin + 1);
    EXPECT_LT(bam_core_cmp(a.get(), b.get(), false, 0), 0);
    EXPECT_EQ(0, bam_core_cmp(a.get(), b.get(), false, BAM_CMP_NO_BIN));
}

// Strand has to outrank the bases at each level from 0 to 5. The reverse read is all A, so a
// comparison that looked at bases first would put it ahead of ACGT...
TEST(BamCompareTest, ForwardFirstAtEveryLevel) {
    Spec f, r;
    r.flag = 0x10;
    r.seq = "AAAAAAAAAA"; // would sort first on bases
    BamRecordPtr a = build(f), b = build(r);
    for (int level = 0; level <= 5; ++level) {
        // Starts positive so that the check for a negative value also fails if the call leaves
        // core unwritten.
        int core = 99;
        EXPECT_LT(bam_record_cmp_full(a.get(), b.get(), level, nullptr, &core, false, 0), 0) << level;
        EXPECT_LT(core, 0);
    }
}

TEST(BamCompareTest, FullOrderByLevel) {
    Spec s;
    BamRecordPtr a = build(s);
    Spec t = s;
    // Only the last base differs, A instead of C. Level 0 does not look at bases and finds the
    // records equal, while level 1 puts the original second.
    t.seq = "ACGTACGTAA";
    BamRecordPtr b = build(t);
    EXPECT_EQ(0, bam_record_cmp_full(a.get(), b.get(), 0, nullptr, nullptr, false, 0));
    EXPECT_GT(bam_record_cmp_full(a.get(), b.get(), 1, nullptr, nullptr, false, 0), 0);

    // Qualities count unless the sign bit is set.
    Spec q = s;
    q.qual[3] = 31;
    BamRecordPtr c = build(q);
    EXPECT_LT(bam_record_cmp_full(a.get(), c.get(), 1, nullptr, nullptr, false, 0), 0);
    EXPECT_EQ(0, bam_record_cmp_full(a.get(), c.get(), 1, nullptr, nullptr, false, BAM_CMP_NO_QUALS));

    // 4=2X4= equals 10M only when runs are merged.
    Spec m = s;
    // 4 + 2 + 4 gives the same 10 aligned bases as 10M, so the two CIGARs differ in how the run is
    // written and not in its extent.
    m.cigar = {bam_cigar_gen(4, BAM_CIGAR_EQ), bam_cigar_gen(2, BAM_CIGAR_X), bam_cigar_gen(4, BAM_CIGAR_EQ)};
    BamRecordPtr d = build(m);
    // Copying the bin rules it out as a reason for the difference expected next, which leaves the
    // CIGAR.
    d->core.bin = a->core.bin;
    EXPECT_NE(0, bam_record_cmp_full(a.get(), d.get(), 1, nullptr, nullptr, false, 0));
    EXPECT_EQ(0, bam_record_cmp_full(a.get(), d.get(), 5, nullptr, nullptr, false, BAM_CMP_MERGED_CIGAR));

    // Aux bytes at level 2 without a list and at level 5.
    Spec x = s, y = s;
    x.aux = tagZ("XA", "a");
    y.aux = tagZ("XA", "b");
    BamRecordPtr ax = build(x), ay = build(y);
    EXPECT_EQ(0, bam_record_cmp_full(ax.get(), ay.get(), 1, nullptr, nullptr, false, 0));
    EXPECT_LT(bam_record_cmp_full(ax.get(), ay.get(), 2, nullptr, nullptr, false, 0), 0);
    EXPECT_LT(bam_record_cmp_full(ax.get(), ay.get(), 5, nullptr, nullptr, false, 0), 0);
    // Level 2 with a list compares only the listed tags; an empty list is equal.
    const char* other[] = {"NM", nullptr};
    // Tag lists end with a null pointer, so a list holding nothing else is empty. That is not the
    // same as passing no list: at level 2 no list means comparing the aux bytes.
    const char* empty[] = {nullptr};
    const char* xa[] = {"XA", nullptr};
    EXPECT_EQ(0, bam_record_cmp_full(ax.get(), ay.get(), 2, other, nullptr, false, 0));
    EXPECT_EQ(0, bam_record_cmp_full(ax.get(), ay.get(), 3, empty, nullptr, false, 0));
    EXPECT_LT(bam_record_cmp_full(ax.get(), ay.get(), 3, xa, nullptr, false, 0), 0);
}

// Level 4 compares tags as a set: their order does not matter, an extra tag makes a record larger,
// and float values do not count.
TEST(BamCompareTest, Level4TagSets) {
    Spec s;
    Spec a = s, b = s, c = s, d = s, e = s;
    a.aux = cat({tagI("NM", 2), tagZ("RG", "g1"), tagF("XF", 1.0f)});
    b.aux = cat({tagZ("RG", "g1"), tagF("XF", 2.0f), tagI("NM", 2)}); // order and float differ
    c.aux = cat({tagI("NM", 2), tagZ("RG", "g1"), tagF("XF", 1.0f), tagZ("XX", "x")});
    d.aux = cat({tagI("NM", 3), tagZ("RG", "g1"), tagF("XF", 1.0f)});
    e.aux = cat({tagI("NM", 2), tagZ("RG", "g2"), tagF("XF", 1.0f), tagZ("PG", "p")});
    BamRecordPtr ra = build(a), rb = build(b), rc = build(c), rd = build(d), re = build(e);
    EXPECT_EQ(0, bam_record_cmp_full(ra.get(), rb.get(), 4, nullptr, nullptr, false, 0));
    EXPECT_LT(bam_record_cmp_full(ra.get(), rc.get(), 4, nullptr, nullptr, false, 0), 0) << "one more tag";
    EXPECT_LT(bam_record_cmp_full(ra.get(), rd.get(), 4, nullptr, nullptr, false, 0), 0);
    // At level 4 the list names tags to leave out, the reverse of its meaning at levels 2 and 3.
    // Without RG and PG, both records are left with NM 2 and the same XF, and the extra PG no
    // longer counts.
    const char* ignore[] = {"RG", "PG", nullptr};
    EXPECT_EQ(0, bam_record_cmp_full(ra.get(), re.get(), 4, ignore, nullptr, false, 0));
    EXPECT_NE(0, bam_record_cmp_full(ra.get(), re.get(), 4, nullptr, nullptr, false, 0));
}

TEST(BamCompareTest, CorruptBiTagIsReported) {
    Spec s;
    s.aux = tagZ("BI", "ABC"); // far shorter than the 10 bases
    BamRecordPtr a = build(s), b = build(s);
    const char* bi[] = {"BI", nullptr};
    try {
        // Both records carry the short tag, so the message also shows that the first record is
        // checked before the second.
        bam_record_cmp_full(a.get(), b.get(), 2, bi, nullptr, false, 0);
        FAIL() << "expected an error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(nullptr,
                  strstr(e.what(), "Corrupted aux data for tag BI in the first bam file, read name r1\n"));
    }
    Spec ok;
    // Ten characters for ten bases make a well-formed tag, so the error has to come from the
    // second record.
    ok.aux = tagZ("BI", "ABCDEFGHIJ");
    BamRecordPtr c = build(ok);
    try {
        bam_record_cmp_full(c.get(), a.get(), 2, bi, nullptr, false, 0);
        FAIL() << "expected an error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(nullptr,
                  strstr(e.what(), "Corrupted aux data for tag BI in the second bam file, read name r1\n"));
    }
}

TEST(BamCompareTest, TagValueOrder) {
    Spec s;
    s.aux = cat({tagI("Xi", 5),
                 tagI("Xj", 7),
                 tagZ("XZ", "abc"),
                 tagZ("XY", "abd"),
                 tagF("Xf", 1.0f),
                 tagF("Xg", 9.0f),
                 {'X', 'A', 'A', 'q'},
                 {'X', 'B', 'A', 'r'}});
    BamRecordPtr b = build(s);
    // Finds tags in the one record b, which has to outlive the pointers obtained here.
    auto v = [&](const char* t) { return bam_tag_find(b.get(), t); };
    EXPECT_EQ(0, bam_tag_value_cmp(nullptr, nullptr));
    // A missing tag, passed as null, sorts before a present one, and two missing tags are equal.
    EXPECT_GT(bam_tag_value_cmp(v("Xi"), nullptr), 0);
    EXPECT_LT(bam_tag_value_cmp(nullptr, v("Xi")), 0);
    EXPECT_LT(bam_tag_value_cmp(v("Xi"), v("XZ")), 0) << "integer before text";
    EXPECT_LT(bam_tag_value_cmp(v("Xi"), v("Xj")), 0);
    // Only the values are compared: XZ holds abc and XY holds abd, so ordering by tag name would
    // give the opposite sign.
    EXPECT_LT(bam_tag_value_cmp(v("XZ"), v("XY")), 0);
    EXPECT_LT(bam_tag_value_cmp(v("XA"), v("XB")), 0);
    EXPECT_EQ(0, bam_tag_value_cmp(v("Xf"), v("Xg"))) << "floats do not order";
    // With differing types the type decides. A float comes before a character here, although two
    // floats count as equal whatever their values.
    EXPECT_LT(bam_tag_value_cmp(v("Xf"), v("XA")), 0);
}

TEST(BamCompareTest, RecordTextModes) {
    char* names[] = {const_cast<char*>("chr1"), const_cast<char*>("chr2")};
    Spec s;
    s.flag = 0x63;
    s.mapq = 37;
    s.cigar = {bam_cigar_gen(2, BAM_CIGAR_S), bam_cigar_gen(8, BAM_CIGAR_M)};
    // Qualities print as the value plus 33, so 0 to 8 become ! to ) and 40 becomes I.
    s.qual = {0, 1, 2, 3, 4, 5, 6, 7, 8, 40};
    s.isize = 250;
    s.aux = cat({tagI("NM", 1), tagZ("RG", "g1")});
    BamRecordPtr b = build(s);
    char buf[512];
    int n = bam_record_text(b.get(), buf, sizeof buf, 0, names, 2);
    // The soft clip uses no reference, so the read covers 8 bases from 100 to 108, and both ends
    // print one higher, as 101 and 109. Flag 0x63 prints in decimal as 99. This mode names the
    // mate contig even when it is the same one, where modes 1 and 2 print an equals sign.
    EXPECT_EQ("chr1 101 109 99 r1 37 chr1 301 250", std::string(buf));
    EXPECT_EQ(static_cast<int>(strlen(buf)), n);
    n = bam_record_text(b.get(), buf, sizeof buf, 1, names, 2);
    EXPECT_EQ("r1\t99\tchr1\t101\t37\t2S8M\t=\t301\t250\tACGTACGTAC\t!\"#$%&'()I", std::string(buf));
    EXPECT_EQ(static_cast<int>(strlen(buf)), n);
    n = bam_record_text(b.get(), buf, sizeof buf, 2, names, 2);
    EXPECT_EQ("r1\t99\tchr1\t101\t37\t2S8M\t=\t301\t250\tACGTACGTAC\t!\"#$%&'()I\tNM:i:1\tRG:Z:g1",
              std::string(buf));
    EXPECT_EQ(static_cast<int>(strlen(buf)), n);

    // A wrong stored bin is flagged.
    b->core.bin = 1;
    bam_record_text(b.get(), buf, sizeof buf, 2, names, 2);
    // The expected suffix is 9 characters long. It appears only for a mismatch: the text checked
    // before the bin was changed has no bin field.
    EXPECT_EQ("\tbin=1(!)", std::string(buf).substr(strlen(buf) - 9));

    // Contig names: mate elsewhere, unplaced, and beyond the header.
    Spec m = s;
    m.mtid = 1;
    BamRecordPtr mb = build(m);
    bam_record_text(mb.get(), buf, sizeof buf, 1, names, 2);
    EXPECT_NE(std::string::npos, std::string(buf).find("\tchr2\t301\t"));
    Spec u = s;
    u.tid = -1;
    u.pos = -1;
    // The header has two contigs, so index 7 has no name and must not be used to look one up.
    u.mtid = 7;
    u.cigar.clear();
    BamRecordPtr ub = build(u);
    bam_record_text(ub.get(), buf, sizeof buf, 1, names, 2);
    EXPECT_EQ(0u, std::string(buf).find("r1\t99\t*\t0\t37\t*\tINVALID_TID\t301\t250\t"));
    bam_record_text(ub.get(), buf, sizeof buf, 0, names, 2);
    // With no CIGAR, build() sets the end to pos + 1 = 0, and adding one for printing gives 0 and
    // 1.
    EXPECT_EQ("* 0 1 99 r1 37 INVALID_TID 301 250", std::string(buf));

    // A cut buffer stays terminated and reports what it holds.
    char small[16];
    n = bam_record_text(b.get(), small, sizeof small, 2, names, 2);
    // 16 bytes hold 15 characters and the closing zero. The return value is the length kept and
    // not, as with snprintf, the length the full text would need.
    EXPECT_EQ(15, n);
    EXPECT_EQ(15u, strlen(small));
}

TEST(BamCompareTest, LongReadText) {
    char* names[] = {const_cast<char*>("chr1")};
    Spec s;
    // Bases, qualities and CIGAR all grow to 3000 together. The text replaces these three with
    // dots, so the remaining fields fit a 256-byte buffer.
    s.seq = std::string(3000, 'G');
    s.qual.assign(3000, 20);
    s.cigar = {bam_cigar_gen(3000, BAM_CIGAR_M)};
    BamRecordPtr b = build(s);
    char buf[256];
    int n = bam_record_text(b.get(), buf, sizeof buf, 1, names, 1);
    EXPECT_EQ("r1\t0\tchr1\t101\t60\t...\t=\t301\t0\t...\t...", std::string(buf));
    EXPECT_EQ(static_cast<int>(strlen(buf)), n);
}

TEST(BamCompareTest, TextHeader) {
    char buf[128];
    // 58 is the length without the closing zero. The call takes no buffer size, so the caller has
    // to provide enough room.
    EXPECT_EQ(58, bam_record_text_header(buf, 1));
    EXPECT_STREQ("#qname flag tid pos qual cigar mtid mpos isize bases quals", buf);
    bam_record_text_header(buf, 0);
    EXPECT_STREQ("#tid pos end flag qname qual mtid mpos isize", buf);
}

} // namespace

} // namespace quiravel
