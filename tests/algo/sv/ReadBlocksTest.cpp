// Aligned blocks of one alignment record, from CIGARs built in memory.

#include "algo/sv/ReadBlocks.h"

#include "algo/sv/MainReadFilter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

// Packs each operation as BAM does: the length in the upper 28 bits and the code in the low four,
// the code being the letter's index in ops. "40D" becomes 40 << 4 | 2 = 642. The text may use only
// the letters of ops, since a failed find would fill the whole word with ones. Empty text gives an
// empty vector.
std::vector<uint32_t> cigarOf(const std::string& text) {
    static const std::string ops = "MIDNSHP=XB";
    std::vector<uint32_t> out;
    uint32_t n = 0;
    for (char c : text) {
        if (isdigit(static_cast<unsigned char>(c))) {
            n = n * 10 + static_cast<uint32_t>(c - '0');
            continue;
        }
        out.push_back(n << 4 | static_cast<uint32_t>(ops.find(c)));
        n = 0;
    }
    return out;
}

// read.cigar points into this record's own vector, so a test that grows the vector must set the
// pointer and the count again.
struct Rec {
    std::vector<uint32_t> cigar;
    Read read;
    Rec(const std::string& cigarText, Locus pos, bool reverse) : cigar(cigarOf(cigarText)) {
        read.name = "r1";
        read.pos = pos;
        read.flag = reverse ? 0x10 : 0;
        read.cigar = cigar.data();
        read.cigar_ops = static_cast<int32_t>(cigar.size());
    }
};

// Puts the blocks and the read length into one string, so a single comparison covers the number,
// order and coordinates of the blocks.
std::string text(const ReadBlocks& rb) {
    std::string s;
    for (const AlignedBlock& b : rb.blocks)
        s += std::to_string(b.ref_start) + "-" + std::to_string(b.ref_end) + ":" + std::to_string(b.q_start) +
             "-" + std::to_string(b.q_end) + " ";
    return s + "len " + std::to_string(rb.read_len);
}

} // namespace

// With a smallest size of 40, a gap of 39 stays inside the block and one of 40 splits. After
// 100M40D the reference resumes at 1140 and the query at 100; after 100M40I the reference stays at
// 1100 and the query resumes at 140. A reverse record has its reference ends swapped and its query
// counted from the other end, so the 500S falls behind the block. Hard-clipped bases count in the
// read length.
TEST(ReadBlocks, SplitsOnlyAtGapsOfTheSmallestSvSize) {
    struct Case {
        const char* cigar;
        bool reverse;
        const char* blocks;
    } cases[] = {
        {"100M39D100M", false, "1000-1239:0-200 len 200"},
        {"100M40D100M", false, "1000-1100:0-100 1140-1240:100-200 len 200"},
        {"100M40I100M", false, "1000-1100:0-100 1100-1200:140-240 len 240"},
        // Each gap is measured from the block's end, which the 5-base match
        // has already moved.
        {"50M20D5M30D50M", false, "1000-1155:0-105 len 105"},
        {"500S1000M", false, "1000-2000:500-1500 len 1500"},
        {"500S1000M", true, "2000-1000:0-1000 len 1500"},
        {"300H700M", false, "1000-1700:300-1000 len 1000"},
        // The reverse record's blocks are listed in read order.
        {"100S1000M500D1000M", true, "3500-2500:0-1000 2000-1000:1000-2000 len 2100"},
        {"10M=5X20M", false, "1000-1035:0-35 len 35"},
    };
    for (const Case& c : cases) {
        Rec r(c.cigar, 1000, c.reverse);
        ReadBlocks rb;
        ASSERT_TRUE(rb.parse(r.read, 3, 40)) << c.cigar;
        EXPECT_EQ(text(rb), c.blocks) << c.cigar << (c.reverse ? " reverse" : "");
        EXPECT_EQ(rb.name, "r1");
        for (const AlignedBlock& b : rb.blocks) EXPECT_EQ(b.tid, 3);
    }
}

// N and P come after a good 100M here, so the empty list shows that a refused record leaves no
// partial blocks.
TEST(ReadBlocks, UnhandledOperationsAndEmptyCigarsGiveNoBlocks) {
    for (const char* cigar : {"100M5N100M", "100M2P100M", ""}) {
        Rec r(cigar, 0, false);
        ReadBlocks rb;
        EXPECT_FALSE(rb.parse(r.read, 0, 40)) << cigar;
        EXPECT_TRUE(rb.blocks.empty()) << cigar;
    }
}

TEST(ReadBlocks, AnUnknownOperationCodeEndsTheRunNamingTheRead) {
    Rec r("100M", 0, false);
    // The four-bit code field can hold 12, but ops ends at code 9.
    r.cigar.push_back(5u << 4 | 12u);
    // push_back may have moved the vector's storage, which would leave the old pointer dangling.
    r.read.cigar = r.cigar.data();
    r.read.cigar_ops = 2;
    ReadBlocks rb;
    try {
        rb.parse(r.read, 0, 40);
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("Unrecognized CIGAR operator, at read \"r1\""),
                  std::string::npos)
            << e.what();
    }
}

// Records of more than 65535 operations are as good as any other.
TEST(ReadBlocks, LongCigarsAreWalkedWhole) {
    std::string cigar;
    // Makes 70001 operations: 350010 matched bases, and 35000 inserted ones that count only in the
    // read length. One-base insertions are below 40, so one block remains.
    for (int i = 0; i < 35000; ++i) cigar += "10M1I";
    cigar += "10M";
    Rec r(cigar, 0, false);
    ReadBlocks rb;
    ASSERT_TRUE(rb.parse(r.read, 0, 40));
    ASSERT_EQ(rb.blocks.size(), 1u);
    EXPECT_EQ(rb.blocks[0].ref_end, 350010u);
    EXPECT_EQ(rb.read_len, 385010);
}

TEST(MainReadFilter, KeepsOnlyThePrimaryRecordOfItsRead) {
    Rec target("100M", 0, false);
    MainReadFilter f(&target.read);
    EXPECT_EQ(f.name, "MainReadFilter");
    // Length, position and strand differ from the target's; the shared name is enough to keep the
    // record.
    Rec same("50M", 10, true);
    EXPECT_EQ(f.filter(&same.read), &same.read);
    for (uint16_t flag : {0x100, 0x800}) {
        same.read.flag = flag;
        EXPECT_EQ(f.filter(&same.read), nullptr) << flag;
    }
    Rec other("50M", 10, false);
    other.read.name = "r2";
    EXPECT_EQ(f.filter(&other.read), nullptr);
    std::unique_ptr<ReadFilter> copy(f.clone(nullptr));
    // The loop left 0x800 set, which would make the clone drop the record for its flag.
    same.read.flag = 0;
    EXPECT_EQ(copy->filter(&same.read), &same.read);
    EXPECT_EQ(copy->filter(&other.read), nullptr);
}

} // namespace quiravel
