/*
 * Checks that reads built from BAM records expose the right fields, positions, CIGAR views and
 * tags, and that toBam turns reads back into records. A typical test builds a record with
 * makeRecord from a CIGAR string, wraps it in a BAMRead and compares the results with values
 * worked out by hand from that CIGAR. Because makeRecord fills in fixed bases, qualities and mate
 * fields, the expected numbers follow from its arguments. Tests that need contig names or lengths
 * pass the read group of a OneContigHeader, others a null one. Ends are exclusive throughout: 10M
 * at 100 ends at 110.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

using bamtest::parseCigar;

struct Rec {
    BamRecordPtr b{bam_record_alloc()};
};

// A record on contig tid at pos with the given CIGAR; bases cycle ACGT and
// qualities count up from 10 unless given.
Rec makeRecord(const std::string& cigarText, int32_t pos, int32_t tid = 0, uint16_t flag = 0,
               const std::string& name = "r1", int seqLen = -1, const std::vector<uint8_t>& aux = {},
               const std::vector<uint8_t>& quals = {}) {
    auto cig = parseCigar(cigarText);
    // A negative seqLen asks for the length the CIGAR implies: 3S10M1I4M gives 3 + 10 + 1 + 4 =
    // 18. An empty CIGAR would give no bases, so tests of such reads pass a length; a test can
    // also pass one that disagrees with the CIGAR.
    if (seqLen < 0) {
        seqLen = 0;
        for (uint32_t w : cig)
            if (bam_cigar_consumes_query(bam_cigar_op(w))) seqLen += bam_cigar_len(w);
    }
    std::string seq;
    // Given qualities are used as they are and must number seqLen, since nothing here pads them.
    // Generated ones are cut to a byte: base 245 gets 255 and base 246 wraps to 0, which the long
    // records do reach.
    std::vector<uint8_t> q(quals);
    for (int i = 0; i < seqLen; ++i) {
        seq += "ACGT"[i % 4];
        if (quals.empty()) q.push_back(static_cast<uint8_t>(10 + i));
    }
    Rec r;
    // Without a CIGAR the record still covers one position, so pos 500 gives 501. With one, the
    // reference-consuming operations alone move the end: 3S10M1I4M at 100 gives 100 + 10 + 4 =
    // 114, and 5H at 10 stays at 10.
    int32_t end = cig.empty() ? pos + 1 : pos;
    for (uint32_t w : cig)
        if (bam_cigar_consumes_ref(bam_cigar_op(w))) end += bam_cigar_len(w);
    // The mate lies on the same contig 200 positions further on, with template length 250 and
    // mapping quality 60; the field test compares against these constants. A fatal ASSERT cannot
    // be used in a function that returns a value, hence EXPECT.
    EXPECT_EQ(0, bam_build_record(r.b.get(), name.c_str(), static_cast<int>(name.size()), flag, tid, pos, end,
                                  60, static_cast<int>(cig.size()), cig.data(), tid, pos + 200, 250, seqLen,
                                  seq.c_str(), q.data(), static_cast<int>(aux.size()), aux.data()));
    return r;
}

// Lays out a string tag as BAM stores it: two name characters, the type letter Z, the text and a
// closing NUL. An entry thus takes the text length + 4 bytes, so PG with bwa takes 7.
std::vector<uint8_t> zTag(const char* tag, const std::string& value) {
    std::string entry = std::string(tag, 2) + "Z" + value;
    entry.push_back('\0');
    return std::vector<uint8_t>(entry.begin(), entry.end());
}

// A header with one contig of the given length and one read group.
struct OneContigHeader {
    ReadFileHeader h;
    ReadGroup* rg;
    // The contig's name points into the key held by contigIds, the group points back to h, and rg
    // points into h.readGroups. A copy of the struct would still point at the original, and adding
    // another read group could move the vector's storage and leave rg dangling.
    explicit OneContigHeader(uint32_t len) {
        auto it = h.contigIds.emplace("chr1", 0).first;
        h.contigs.push_back(Contig{it->first.c_str(), 0, len});
        ReadGroup g;
        g.id = "rg1";
        g.index = 0;
        g.header = &h;
        h.readGroups.push_back(g);
        rg = &h.readGroups[0];
    }
};

} // namespace

TEST(BAMRead, FieldsComeFromTheRecord) {
    OneContigHeader hdr(1000);
    Rec rec = makeRecord("3S10M1I4M", 100, 0, 0x63, "readA");
    BAMRead r(rec.b.get(), hdr.rg, 16);
    EXPECT_STREQ(r.name, "readA");
    EXPECT_EQ(r.len, 18);
    EXPECT_EQ(r.pos, 100u);
    EXPECT_EQ(r.end, 114u);
    EXPECT_EQ(r.tid, 0);
    EXPECT_EQ(r.mtid, 0);
    // makeRecord puts the mate at pos + 200.
    EXPECT_EQ(r.mpos, 300);
    EXPECT_EQ(r.isize, 250);
    EXPECT_EQ(r.mapq, 60);
    EXPECT_EQ(r.flag, 0x63);
    EXPECT_EQ(r.cigar_ops, 4);
    EXPECT_EQ(r.input, 0);
    EXPECT_EQ(r.rg, hdr.rg);
    EXPECT_EQ(r.bases, nullptr); // decoded on first use
    EXPECT_EQ(std::string(r.getBases(), r.len), "ACGTACGTACGTACGTAC");
    EXPECT_EQ(r.getQuals()[0], 10);
    // Quality i is 10 + i, so the last of the 18 bases has 27.
    EXPECT_EQ(r.getQuals()[17], 27);
    EXPECT_EQ(r.getCigarString(), "3S10M1I4M");
    EXPECT_STREQ(r.getContigName(), "chr1");
    EXPECT_STREQ(r.getMateContigName(), "chr1");
    // The buffer holds the data, the spare bytes and the decoded bases.
    EXPECT_GE(r.bam.m_data, r.bam.data_len + 16 + r.len);
    EXPECT_EQ(rec.b->data[0], 'r'); // the caller's record is untouched
}

// A CIGAR of more operations than a record holds travels in the CG tag
// behind the placeholder <length>S<span>N: reads see the real one, a record
// written back keeps the stored form, and a record built from the fields of
// a longer CIGAR gets placeholder and tag.
TEST(BAMRead, LongCigarsComeFromTheCgTag) {
    OneContigHeader hdr(1000000);
    std::vector<uint32_t> ops;
    for (int i = 0; i < 35000; ++i) {
        // A CIGAR word keeps the length above the four low bits that hold the operation, so this
        // is 3M. The 35000 pairs of 3M1I and the final 3M make 70001 operations, more than the
        // 65535 that BAM's 16-bit count can express.
        ops.push_back(3u << 4 | BAM_CIGAR_M);
        ops.push_back(1u << 4 | BAM_CIGAR_I);
    }
    ops.push_back(3u << 4 | BAM_CIGAR_M);
    // Each 3M1I pair takes 4 query bases and 3 reference positions, so seqLen is 140003 and span
    // is 105003. The placeholder 140003S105003N carries the same two lengths as the real CIGAR.
    const int seqLen = 35000 * 4 + 3, span = 35000 * 3 + 3;
    // CG is an array tag (type B) with 32-bit unsigned elements (I): the element count comes
    // first, then the raw operation words.
    std::vector<uint8_t> aux = {'C', 'G', 'B', 'I'};
    const uint32_t n = static_cast<uint32_t>(ops.size());
    aux.insert(aux.end(), reinterpret_cast<const uint8_t*>(&n), reinterpret_cast<const uint8_t*>(&n) + 4);
    aux.insert(aux.end(), reinterpret_cast<const uint8_t*>(ops.data()),
               reinterpret_cast<const uint8_t*>(ops.data() + ops.size()));
    Rec rec =
        makeRecord(std::to_string(seqLen) + "S" + std::to_string(span) + "N", 10, 0, 0, "long", seqLen, aux);
    BAMRead r(rec.b.get(), hdr.rg, 0);
    ASSERT_EQ(r.cigar_ops, 70001);
    EXPECT_EQ(r.cigar[1], 1u << 4 | BAM_CIGAR_I);
    EXPECT_EQ(r.end, 10u + span);
    BamRecordPtr back{bam_record_alloc()};
    ASSERT_EQ(r.toBam(back.get()), 0);
    EXPECT_EQ(back->core.cigar_ops, 2);
    // Equal sizes mean that the tag was kept and that the long CIGAR was not written out a second
    // time.
    EXPECT_EQ(back->data_len, rec.b->data_len);
    // Built from the fields.
    Read plain;
    plain.name = "long";
    plain.pos = 10;
    plain.end = 10 + span;
    plain.len = seqLen;
    // Borrowed from r, just as the bases and qualities below are borrowed from local buffers, so
    // all of them must outlive the toBam call. No aux data is set on plain, so the CG tag read
    // back from built has to be made by toBam.
    plain.cigar = r.cigar;
    plain.cigar_ops = r.cigar_ops;
    std::string bases(static_cast<size_t>(seqLen), 'A');
    std::vector<uint8_t> quals(static_cast<size_t>(seqLen), 30);
    plain.bases = &bases[0];
    plain.quals = quals.data();
    BamRecordPtr built{bam_record_alloc()};
    ASSERT_EQ(plain.toBam(built.get()), 0);
    EXPECT_EQ(built->core.cigar_ops, 2);
    BAMRead again(built.get(), hdr.rg, 0);
    ASSERT_EQ(again.cigar_ops, 70001);
    EXPECT_EQ(0, memcmp(again.cigar, ops.data(), 4 * ops.size()));
    // Without the tag the placeholder is the CIGAR.
    Rec bare =
        makeRecord(std::to_string(seqLen) + "S" + std::to_string(span) + "N", 10, 0, 0, "bare", seqLen);
    BAMRead b(bare.b.get(), hdr.rg, 0);
    EXPECT_EQ(b.cigar_ops, 2);
}

TEST(BAMRead, CigarIsAlignedWhateverTheNameLength) {
    // The record's CIGAR follows the name, so its alignment depends on the
    // name's length; the read's view of it must always be a uint32_t array.
    for (const char* name : {"r", "rr", "rrr", "rrrr", "rrrrr"}) {
        Rec rec = makeRecord("3S10M1I4M", 100, 0, 0, name);
        for (int extra : {0, 16}) {
            SCOPED_TRACE(std::string(name) + " extra " + std::to_string(extra));
            BAMRead r(rec.b.get(), nullptr, extra);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(r.cigar) % 4, 0u);
            EXPECT_EQ(r.getCigarString(), "3S10M1I4M");
            EXPECT_EQ(std::string(r.getBases(), r.len), "ACGTACGTACGTACGTAC");
            EXPECT_STREQ(r.name, name);
            // refresh sets the views up again from the read's own record, so the alignment has to
            // hold after it as well as after construction.
            r.refresh();
            EXPECT_EQ(reinterpret_cast<uintptr_t>(r.cigar) % 4, 0u);
            EXPECT_EQ(r.getCigarString(), "3S10M1I4M");
        }
    }
}

TEST(BAMRead, EndWithoutCigarOrCachedEnd) {
    Rec rec = makeRecord("", 500, 0, 0x4, "u", 6);
    // Zero stands for no cached end. It is cleared so that the read has to work the end out
    // itself; with no CIGAR it covers one position, 500 + 1 = 501.
    rec.b->end = 0;
    BAMRead r(rec.b.get(), nullptr, 0);
    EXPECT_EQ(r.end, 501u);
    // A cached end wins over the CIGAR.
    Rec rec2 = makeRecord("10M", 500);
    // The CIGAR would give 510, so 777 can come from the cached value alone.
    rec2.b->end = 777;
    BAMRead r2(rec2.b.get(), nullptr, 0);
    EXPECT_EQ(r2.end, 777u);
}

TEST(BAMRead, MalformedBit) {
    // With length 110, 10M at 100 ends at 110 and still fits, while 10M at 101 ends at 111 and
    // does not.
    OneContigHeader hdr(110);
    struct Case {
        const char* cigar;
        int32_t pos;
        bool withRg;
        bool malformed;
    } cases[] = {
        {"10M", 100, true, false}, // ends exactly at the contig end
        {"10M", 101, true, true},  // one past the contig end
        {"10M", 10, false, true},  // no read group
        {"5M", 10, true, false},
    };
    for (const auto& c : cases) {
        Rec rec = makeRecord(c.cigar, c.pos);
        BAMRead r(rec.b.get(), c.withRg ? hdr.rg : nullptr, 0);
        EXPECT_EQ((r.getFlag() & BAM_FLAG_MALFORMED) != 0, c.malformed) << c.cigar << " at " << c.pos;
    }
    // A CIGAR whose query length disagrees with the bases is malformed too.
    Rec bad = makeRecord("10M", 10, 0, 0, "b", 12);
    BAMRead rb(bad.b.get(), hdr.rg, 0);
    EXPECT_TRUE(rb.getFlag() & BAM_FLAG_MALFORMED);
}

TEST(Read, ClipsAndUnclippedEnds) {
    struct Case {
        const char* cigar;
        int32_t pos;
        int softLead, softTrail, hardLead, hardTrail;
        // Soft clips extend the unclipped ends and hard clips do not: 2H3S10M4S1H at 50 gives 50 -
        // 3 = 47 and 60 + 4 = 64. The start stops at 0, as 5S10M at 3 would otherwise begin at -2.
        // A CIGAR of 5H alone counts as a leading clip with nothing trailing.
        Locus uStart, uEnd;
    } cases[] = {
        {"5S10M", 3, 5, 0, 0, 0, 0, 13}, {"10M5S", 90, 0, 5, 0, 0, 90, 105},
        {"5H", 10, 0, 0, 5, 0, 10, 10},  {"2H3S10M4S1H", 50, 3, 4, 2, 1, 47, 64},
        {"10M", 20, 0, 0, 0, 0, 20, 30}, {"4H10M", 20, 0, 0, 4, 0, 20, 30},
    };
    for (const auto& c : cases) {
        Rec rec = makeRecord(c.cigar, c.pos);
        BAMRead r(rec.b.get(), nullptr, 0);
        int lead, trail;
        r.getSoftClips(lead, trail);
        EXPECT_EQ(lead, c.softLead) << c.cigar;
        EXPECT_EQ(trail, c.softTrail) << c.cigar;
        r.getHardClips(lead, trail);
        EXPECT_EQ(lead, c.hardLead) << c.cigar;
        EXPECT_EQ(trail, c.hardTrail) << c.cigar;
        EXPECT_EQ(r.getUnclippedStart(), c.uStart) << c.cigar;
        EXPECT_EQ(r.getUnclippedEnd(), c.uEnd) << c.cigar;
    }
}

TEST(Read, ClippedHighQualityBases) {
    // Qualities 10, 11, ... : threshold 12 counts the clipped bases with q >= 12.
    Rec rec = makeRecord("4S10M3S", 100);
    BAMRead r(rec.b.get(), nullptr, 0);
    int lead, trail;
    r.countClippedHighQualBases(lead, trail, 12);
    EXPECT_EQ(lead, 2);  // 12, 13
    EXPECT_EQ(trail, 3); // 24, 25, 26
    Rec none = makeRecord("", 100, 0, 4, "u", 5);
    BAMRead u(none.b.get(), nullptr, 0);
    // Threshold 0 accepts any quality, so zero counts come from the absence of clips. lead and
    // trail still hold 2 and 3 from the call above, which shows up a call that leaves them
    // unwritten.
    u.countClippedHighQualBases(lead, trail, 0);
    EXPECT_EQ(lead, 0);
    EXPECT_EQ(trail, 0);
}

TEST(Read, TextForms) {
    EXPECT_EQ(cigarToString(0, nullptr), "");
    auto c = parseCigar("3S10M1I4M2D1N5=6X7P8H");
    EXPECT_EQ(cigarToString(static_cast<int>(c.size()), c.data()), "3S10M1I4M2D1N5=6X7P8H");
    Read r;
    r.flag = 0x53;
    // The highest bit comes first and clear bits print as dashes. 0x53 is 0x40 + 0x10 + 0x2 + 0x1,
    // which gives 1, r, P and p from left to right.
    EXPECT_EQ(r.getFlagString(), "-----1-r--Pp");
    r.flag_ext = 0x1;
    // The extended bits sit above the 16 bits of flag, so bit 0 of flag_ext is the 17th character
    // from the right. A nonzero flag_ext lengthens the string from 12 to 23 characters.
    EXPECT_EQ(r.getFlagString(), "------b---------1-r--Pp");
    EXPECT_EQ(r.getCigarString(), "");
    EXPECT_EQ(r.getContigName(), nullptr);
}

TEST(Read, QueryAndReferenceOffsets) {
    // 2S5M3D4M2I3M at 100: reference 100..104 M, 105..107 D, 108..111 M, insertion, 112..114 M.
    Rec rec = makeRecord("2S5M3D4M2I3M", 100);
    BAMRead r(rec.b.get(), nullptr, 0);
    // In query terms the clip is 0..1, the first match 2..6, the second 7..10, the insertion
    // 11..12 and the last match 13..15. Deleted targets 105 and 107 give 7, the next base after
    // the deletion. Target 112 gives 13, or 11 when stopping before the insertion. Past the end
    // the offset keeps counting: 120 is 6 beyond 114, so 15 + 6 = 21.
    struct QCase {
        Locus target;
        bool stopIns;
        int query;
    } qcases[] = {
        {100, false, 2},  {104, false, 6},  {105, false, 7}, {107, false, 7},  {108, false, 7},
        {111, false, 10}, {112, false, 13}, {112, true, 11}, {114, false, 15}, {120, false, 21},
    };
    for (const auto& c : qcases) {
        // op, ref and q form a cursor that the call advances, so each case starts a new one at the
        // record's position.
        int op = 0, q = 0;
        Locus ref = 100;
        EXPECT_EQ(Read::cigarQueryOffset(r.cigar, r.cigar_ops, op, ref, q, c.target, c.stopIns), c.query)
            << c.target << (c.stopIns ? " stop" : "");
    }
    // Walking forward with one cursor gives the same answers.
    int op = 0, q = 0;
    Locus ref = 100;
    // The cursor keeps the place it reached, so each call resumes there instead of at the first
    // operation; the targets rise accordingly.
    EXPECT_EQ(Read::cigarQueryOffset(r.cigar, r.cigar_ops, op, ref, q, 101, false), 3);
    EXPECT_EQ(Read::cigarQueryOffset(r.cigar, r.cigar_ops, op, ref, q, 109, false), 8);
    EXPECT_EQ(Read::cigarQueryOffset(r.cigar, r.cigar_ops, op, ref, q, 113, false), 14);

    // Query bases without a reference position map to the next aligned one: clipped 0 and 1 give
    // 100, inserted 11 and 12 give 112. Offset 7 is the first base after the deletion, so it gives
    // 108, or 105 when stopping where the deletion starts.
    struct RCase {
        int target;
        bool stopDel;
        Locus ref;
    } rcases[] = {
        {0, false, 100}, {1, false, 100},  {2, false, 100},  {6, false, 104},  {7, false, 108},
        {7, true, 105},  {11, false, 112}, {12, false, 112}, {13, false, 112}, {15, false, 114},
    };
    for (const auto& c : rcases) {
        int op2 = 0, q2 = 0;
        Locus ref2 = 100;
        EXPECT_EQ(Read::cigarRefOffset(r.cigar, r.cigar_ops, op2, ref2, q2, c.target, c.stopDel), c.ref)
            << c.target;
    }
    // Stopping at a deletion: the query offset right after 5M maps to the base
    // before the deletion instead of past it.
    auto c5 = parseCigar("5M3D5M");
    int op3 = 0, q3 = 0;
    Locus ref3 = 100;
    // 100 + 5 = 105 is where the deletion starts. Without stopping, its three positions are added
    // and the result is 108.
    EXPECT_EQ(Read::cigarRefOffset(c5.data(), 3, op3, ref3, q3, 5, true), 105u);
    // The call above moved the cursor, so it has to go back to the start before the same target is
    // asked for again.
    op3 = q3 = 0;
    ref3 = 100;
    EXPECT_EQ(Read::cigarRefOffset(c5.data(), 3, op3, ref3, q3, 5, false), 108u);
}

TEST(Read, Alignment) {
    Rec rec = makeRecord("5M3D5M", 100); // covers 100..112
    BAMRead r(rec.b.get(), nullptr, 0);
    // Windows are half-open, so [0,100) and [113,200) merely touch the read and do not overlap it.
    // The offsets are a half-open query range: for [106,110) the start falls in the deletion and
    // moves to base 5, at 108, and 110 is base 7.
    struct Case {
        Locus s, e;
        bool overlaps;
        int soff, eoff;
    } cases[] = {
        {0, 100, false, 0, 0},   {113, 200, false, 0, 0}, {0, 1000, true, 0, 10},
        {102, 104, true, 2, 4},  {106, 110, true, 5, 7}, // window starts inside the deletion
        {100, 113, true, 0, 10}, {112, 113, true, 9, 10},
    };
    for (const auto& c : cases) {
        int soff = -1, eoff = -1;
        EXPECT_EQ(r.getAlignment(c.s, c.e, soff, eoff), c.overlaps) << c.s << "-" << c.e;
        // Without an overlap the contents of soff and eoff are not part of what is checked.
        if (c.overlaps) {
            EXPECT_EQ(soff, c.soff) << c.s << "-" << c.e;
            EXPECT_EQ(eoff, c.eoff) << c.s << "-" << c.e;
        }
    }
}

TEST(CigarIterator, Segments) {
    // Expected segment: half-open reference and query ranges cut to the window, the classes of the
    // neighbours, and the operation letter. An insertion or soft clip has an empty reference
    // range, a deletion an empty query range.
    struct Seg {
        uint32_t rstart, rend, qstart, qend, prev, next;
        char op;
    };
    // The mask picks the operations reported, but prev and next also describe neighbours it leaves
    // out. Both are 0 at the ends of the read and beside a hard clip. Where the window cuts an
    // operation, the neighbour is that operation itself: 3D cut at 106 has prev 4, and 10M cut at
    // 105 has prev 1. The insertion at 110 is found by a window starting at 110 but not by one
    // starting at 111.
    struct Case {
        const char* cigar;
        Locus ws, we;
        uint32_t mask;
        std::vector<Seg> segs;
    } cases[] = {
        {"10M2I10M", 110, 120, CigarIterator::kInsertion, {{110, 110, 10, 12, 1, 1, 'I'}}},
        {"10M2I10M", 111, 120, CigarIterator::kInsertion, {}},
        {"10M2I10M",
         105,
         115,
         CigarIterator::kMatch,
         {{105, 110, 5, 10, 1, 2, 'M'}, {110, 115, 12, 17, 2, 1, 'M'}}},
        {"5M3D5M", 0, 1000, CigarIterator::kDeletion, {{105, 108, 5, 5, 1, 1, 'D'}}},
        {"5M3D5M", 106, 1000, CigarIterator::kDeletion, {{106, 108, 5, 5, 4, 1, 'D'}}},
        {"3S5M2S",
         0,
         1000,
         CigarIterator::kSoftClip,
         {{100, 100, 0, 3, 0, 1, 'S'}, {105, 105, 8, 10, 1, 0, 'S'}}},
        {"2H5M", 0, 1000, CigarIterator::kMatch, {{100, 105, 0, 5, 0, 0, 'M'}}},
        {"5M4N5M",
         0,
         1000,
         CigarIterator::kMatch | CigarIterator::kOther,
         {{100, 105, 0, 5, 0, 0x80000000u, 'M'},
          {105, 109, 5, 5, 1, 1, 'N'},
          {109, 114, 5, 10, 0x80000000u, 0, 'M'}}},
    };
    for (const auto& c : cases) {
        Rec rec = makeRecord(c.cigar, 100);
        BAMRead r(rec.b.get(), nullptr, 0);
        CigarIterator it;
        it.init(r, c.ws, c.we, c.mask);
        size_t k = 0;
        while (it.next(r)) {
            // Fatal, because one segment too many would index past the end of segs.
            ASSERT_LT(k, c.segs.size()) << c.cigar << " [" << c.ws << "," << c.we << ")";
            const Seg& s = c.segs[k++];
            EXPECT_EQ(it.rstart, s.rstart) << c.cigar << " seg " << k;
            EXPECT_EQ(it.rend, s.rend) << c.cigar << " seg " << k;
            EXPECT_EQ(it.qstart, s.qstart) << c.cigar << " seg " << k;
            EXPECT_EQ(it.qend, s.qend) << c.cigar << " seg " << k;
            EXPECT_EQ(it.prev_cls, s.prev) << c.cigar << " seg " << k;
            EXPECT_EQ(it.next_cls, s.next) << c.cigar << " seg " << k;
            EXPECT_EQ(static_cast<char>(it.op), s.op) << c.cigar << " seg " << k;
        }
        // Catches missing segments, which the loop cannot notice, and is the whole check when none
        // are expected.
        EXPECT_EQ(k, c.segs.size()) << c.cigar << " [" << c.ws << "," << c.we << ")";
    }
}

TEST(BAMRead, BaseInsertionAndDeletionQualities) {
    std::vector<uint8_t> aux = zTag("BI", "ABCDE");
    auto bd = zTag("BD", "FGHIJ");
    aux.insert(aux.end(), bd.begin(), bd.end());
    Rec rec = makeRecord("5M", 10, 0, 0, "q", -1, aux);
    BAMRead r(rec.b.get(), nullptr, 0);
    EXPECT_STREQ(r.getBIQuals(), "ABCDE");
    EXPECT_STREQ(r.getBDQuals(), "FGHIJ");
    EXPECT_GT(r.biPos.load(), 0);
    EXPECT_STREQ(r.getBIQuals(), "ABCDE"); // from the cached position

    Rec plain = makeRecord("5M", 10);
    BAMRead p(plain.b.get(), nullptr, 0);
    EXPECT_EQ(p.getBIQuals(), nullptr);
    // A failed search is remembered as -1, distinct from the positive position of a tag that was
    // found.
    EXPECT_EQ(p.biPos.load(), -1);
    EXPECT_EQ(p.getBDQuals(), nullptr);

    // Three BD values for five bases. BI is absent, which gives null and no exception; a tag of
    // the wrong length is what throws.
    Rec bad = makeRecord("5M", 10, 0, 0, "badq", -1, zTag("BD", "ABC"));
    BAMRead b(bad.b.get(), nullptr, 0);
    EXPECT_EQ(b.getBIQuals(), nullptr);
    try {
        b.getBDQuals();
        FAIL() << "no exception";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Error: Read badq has BD length not consistent with seq length\n");
    }
}

TEST(BAMRead, BasesDecodedOnceAcrossThreads) {
    Rec rec = makeRecord("150M", 10);
    BAMRead r(rec.b.get(), nullptr, 0);
    std::vector<const char*> got(8, nullptr);
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it. Each thread writes its own preallocated
    // slot, and the slots are read after the joins.
    for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { got[t] = r.getBases(); });
    for (auto& t : threads) t.join();
    for (const char* g : got) {
        // Equal pointers mean that all threads were given the same decoded buffer, whichever of
        // them came first.
        EXPECT_EQ(g, got[0]);
        EXPECT_EQ(std::string(g, 8), "ACGTACGT");
    }
}

TEST(BAMRead, ToBamWritesRemappedFieldsWithoutPG) {
    std::vector<uint8_t> aux = zTag("PG", "bwa");
    auto rgTag = zTag("RG", "rg1");
    aux.insert(aux.end(), rgTag.begin(), rgTag.end());
    Rec rec = makeRecord("4M2I4M", 1000, 3, 0x1, "pgread", -1, aux);
    BAMRead r(rec.b.get(), nullptr, 0);
    r.tid = 7;
    r.mtid = 8;
    r.flag |= BAM_FLAG_DUP;
    BamRecordPtr out(bam_record_alloc());
    ASSERT_EQ(r.toBam(out.get()), 0);
    EXPECT_EQ(out->core.tid, 7);
    EXPECT_EQ(out->core.mtid, 8);
    // 0x1 from the record plus the duplicate bit 0x400.
    EXPECT_EQ(out->core.flag, 0x401);
    EXPECT_EQ(out->core.pos, 1000);
    EXPECT_EQ(bam_tag_find(out.get(), "PG"), nullptr);
    ASSERT_NE(bam_tag_find(out.get(), "RG"), nullptr);
    EXPECT_STREQ(bam_tag_string(bam_tag_find(out.get(), "RG")), "rg1");
    // The dropped PG entry takes 7 bytes: two for the name, one for the type, three for bwa and
    // one for the NUL.
    EXPECT_EQ(out->data_len, rec.b->data_len - 7);
    EXPECT_EQ(out->end, 0); // left as it was
    // The read's own record keeps its tag and numbering.
    EXPECT_NE(bam_tag_find(&r.bam, "PG"), nullptr);
    EXPECT_EQ(r.bam.core.tid, 3);
    // A reused buffer large enough is kept.
    uint8_t* before = out->data;
    ASSERT_EQ(r.toBam(out.get()), 0);
    EXPECT_EQ(out->data, before);
}

TEST(Read, ToBamOfAPlainReadRoundTrips) {
    Rec rec = makeRecord("3S7M", 42, 2, 0x10, "plain");
    Read r;
    r.initFromBam(rec.b.get());
    // Differs from the ACGTACGTAC in rec, so the letters read back below must come from this
    // field. It is a string literal, so nothing may write through the pointer.
    r.bases = const_cast<char*>("TTTTTACGTA");
    BamRecordPtr out(bam_record_alloc());
    ASSERT_EQ(r.toBam(out.get()), 0);
    EXPECT_EQ(out->core.pos, 42);
    EXPECT_EQ(out->core.tid, 2);
    EXPECT_EQ(out->core.flag, 0x10);
    EXPECT_EQ(out->core.seq_len, 10);
    EXPECT_EQ(out->aux_len, 0);
    EXPECT_EQ(out->end, 49);
    EXPECT_EQ(out->core.bin, bam_reg2bin(42, 49));
    EXPECT_STREQ(bam_rec_name(out.get()), "plain");
    std::vector<char> letters(10);
    bam_unpack_bases(10, bam_rec_seq(out.get()), letters.data(), false);
    EXPECT_EQ(std::string(letters.data(), 10), "TTTTTACGTA");
    EXPECT_EQ(0, memcmp(bam_rec_qual(out.get()), bam_rec_qual(rec.b.get()), 10));
    EXPECT_EQ(0, memcmp(bam_rec_cigar(out.get()), bam_rec_cigar(rec.b.get()), 8));
    // Name with NUL 6, two CIGAR words 8, ten bases at two per byte 5, qualities 10, and no tags.
    EXPECT_EQ(out->data_len, 6 + 8 + 5 + 10);
}

TEST(BAMRead, AssignReusesTheBufferAndRefreshFollowsTheRecord) {
    Rec big = makeRecord("100M", 10, 0, 0, "big");
    Rec small = makeRecord("10M", 20, 0, 0x10, "small");
    BAMRead r(big.b.get(), nullptr, 0);
    r.getBases();
    uint8_t* buf = r.bam.data;
    r.assign(small.b.get(), nullptr, 4);
    EXPECT_EQ(r.bam.data, buf);
    EXPECT_STREQ(r.name, "small");
    EXPECT_EQ(r.pos, 20u);
    EXPECT_EQ(r.flag, 0x10);
    EXPECT_EQ(std::string(r.getBases(), 10), "ACGTACGTAC");

    // A filter appends a tag beyond the spare room: refresh restores the room
    // for the bases and the cached views.
    std::string longValue(480, 'x'); // past the spare room and the bases' room
    // The length includes the closing NUL, so the record grows by 2 + 1 + 481 = 484 bytes. The
    // data may move as it grows, so the read's views must not be used until refresh has run.
    ASSERT_EQ(bam_tag_append(&r.bam, "XX", 'Z', static_cast<int>(longValue.size() + 1),
                             reinterpret_cast<const uint8_t*>(longValue.c_str())),
              0);
    r.refresh();
    EXPECT_GE(r.bam.m_data, r.bam.data_len + r.len);
    EXPECT_STREQ(r.name, "small");
    EXPECT_EQ(std::string(r.getBases(), 10), "ACGTACGTAC");
    EXPECT_EQ(std::string(bam_tag_string(bam_tag_find(&r.bam, "XX"))), longValue);
}

TEST(Read, CompareOrder) {
    // The name is borrowed, not copied into a string, so callers pass literals, which outlive the
    // reads.
    auto mk = [](uint16_t flag, const char* name, uint8_t mapq, int32_t mtid, int32_t mpos, int32_t isize) {
        Read r;
        r.flag = flag;
        r.name = name;
        r.mapq = mapq;
        r.mtid = mtid;
        r.mpos = mpos;
        r.isize = isize;
        return r;
    };
    Read base = mk(0, "b", 30, 1, 100, 50);
    // The first case has smaller values in the other fields and still sorts after base, so strand
    // decides first. The rest change at most one field of base, and in each the smaller value
    // sorts first.
    struct Case {
        Read other;
        int sign; // sign of base.compare(other)
    } cases[] = {
        {mk(0x10, "a", 0, 0, 0, 0), -1}, // forward before reverse, whatever the name
        {mk(0, "a", 30, 1, 100, 50), 1},    {mk(0, "c", 30, 1, 100, 50), -1},
        {mk(0x1, "b", 30, 1, 100, 50), -1}, {mk(0, "b", 40, 1, 100, 50), -1},
        {mk(0, "b", 30, 0, 100, 50), 1},    {mk(0, "b", 30, 1, 99, 50), 1},
        {mk(0, "b", 30, 1, 100, -50), 1},   {mk(0, "b", 30, 1, 100, 50), 0},
    };
    for (const auto& c : cases) {
        int v = base.compare(c.other);
        // Reduced to -1, 0 or 1, since the size of the result carries no meaning. Swapping the
        // operands must flip the sign, as a sort needs.
        EXPECT_EQ((v > 0) - (v < 0), c.sign) << c.other.name << " flag " << c.other.flag;
        int w = c.other.compare(base);
        EXPECT_EQ((w > 0) - (w < 0), -c.sign);
    }
}

} // namespace quiravel
