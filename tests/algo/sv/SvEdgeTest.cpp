// The signature file of LongReadSV's stage 1: a file stage 0 wrote reads
// back to the same signatures, and a damaged one is refused whole, naming
// the file and the line, with the format's own message after it.
#include "algo/sv/SvEdge.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "DamagedText.h"
#include "TestUtil.h"
#include "base/Exception.h"

namespace quiravel {
namespace {

const std::vector<Contig> kContigs = {{"1", 0, 100000}, {"2", 0, 5000}};
const ContigNameMap kNames = {{"1", 0}, {"2", 1}};

// Signatures in signature order, as stage 0 writes them: a negative length,
// both kinds and strands, a position at a contig's end, another contig.
const std::string kRow1 = "1\t10\t+\t1\t10\t+\t300\tS\tm1/7/ccs\n";
const std::string kRow2 = "1\t500\t-\t1\t2500\t+\t2000\tR\tm1/8/ccs\n";
const std::string kGood =
    kRow1 + kRow2 + "1\t900\t+\t2\t5000\t-\t-12\tS\tm1/9/ccs\n2\t0\t-\t2\t40\t+\t40\tR\tread:4\n";

std::string text(const std::deque<SvEdgeSignature>& sigs) {
    std::string out;
    for (const SvEdgeSignature& s : sigs) {
        s.print(out, kContigs);
        out += '\n';
    }
    return out;
}

std::string readError(const std::string& path) {
    std::deque<SvEdgeSignature> got(1);
    try {
        readSignatures(path, kNames, kContigs, got, "LongReadSV");
    } catch (const RuntimeError& e) {
        EXPECT_TRUE(got.empty()) << "a refused file leaves signatures behind";
        return e.what();
    }
    return "";
}

TEST(SignatureFile, ReadsBackWhatStageZeroWrote) {
    const std::string path = testutil::tempPath("sig.txt");
    testutil::writeFile(path, kGood);
    std::deque<SvEdgeSignature> got;
    readSignatures(path, kNames, kContigs, got, "LongReadSV");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(text(got), kGood);
    const SvEdgeSignature& s = got[2];
    EXPECT_EQ(s.bnds[0].tid, 0);
    EXPECT_EQ(s.bnds[0].pos, 900u);
    EXPECT_TRUE(s.bnds[0].strand);
    EXPECT_EQ(s.bnds[1].tid, 1);
    EXPECT_EQ(s.bnds[1].pos, 5000u);
    EXPECT_FALSE(s.bnds[1].strand);
    EXPECT_EQ(s.svlen, -12);
    EXPECT_TRUE(s.kind);
    EXPECT_FALSE(got[3].kind);
    EXPECT_EQ(s.rname, "m1/9/ccs");
    // No read, no signature: an empty file is a file of none.
    testutil::writeFile(path, "");
    readSignatures(path, kNames, kContigs, got, "LongReadSV");
    EXPECT_TRUE(got.empty());
    // Equal signatures may follow each other.
    testutil::writeFile(path, kRow1 + kRow1);
    readSignatures(path, kNames, kContigs, got, "LongReadSV");
    EXPECT_EQ(got.size(), 2u);
}

TEST(SignatureFile, ADamagedFileIsRefusedNamingTheLine) {
    const std::string path = testutil::tempPath("bad.txt");
    const std::string row2 = kRow2.substr(0, kRow2.size() - 1);
    auto withRow2 = [&](const std::string& row) { return kRow1 + row + "\n"; };
    struct Case {
        std::string name, text, message; // the message whole, or its first line and a line feed
    };
    std::vector<Case> cases = {
        {"unknown contig", withRow2("chrQ\t500\t-\t1\t2500\t+\t2000\tR\tr"),
         path +
             " line 2: the contig chrQ of breakend 0 is not one of the reference\nFailed to parse tid0 chrQ "
             "for candidate 1"},
        {"unknown second contig", withRow2("1\t500\t-\t3\t2500\t+\t2000\tR\tr"),
         path + " line 2: the contig 3 of breakend 1 is not one of the reference\nFailed to parse tid1 3 for "
                "candidate 1"},
        {"eight columns", withRow2("1\t500\t-\t1\t2500\t+\t2000\tR"),
         path + " line 2: 8 fields where a signature has 9\nparse candidate 1 failed due to column size 8"},
        {"ten columns", withRow2(row2 + "\tx"),
         path + " line 2: 10 fields where a signature has 9\nparse candidate 1 failed due to column size 10"},
        {"a line cut", kRow1 + "1\t500\t-\t1\t25",
         path +
             " line 2: the file ends inside this line (no line feed after it)\nIncomplete line (without EOL) "
             "for line 1 1\t500\t-\t1\t25"},
        {"position past the end", withRow2("1\t500\t-\t2\t5001\t+\t2000\tR\tr"),
         path +
             " line 2: the position 5001 of breakend 1 is not a whole number in [0, 5000], the length of 2"},
        {"negative position", withRow2("1\t-5\t-\t1\t2500\t+\t2000\tR\tr"),
         path +
             " line 2: the position -5 of breakend 0 is not a whole number in [0, 100000], the length of 1"},
        {"position with text after it", withRow2("1\t500x\t-\t1\t2500\t+\t2000\tR\tr"),
         path + " line 2: the position 500x of breakend 0 is not"},
        {"position with a blank", withRow2("1\t 500\t-\t1\t2500\t+\t2000\tR\tr"),
         path + " line 2: the position  500 of breakend 0 is not"},
        {"strand", withRow2("1\t500\t*\t1\t2500\t+\t2000\tR\tr"),
         path + " line 2: the strand * of breakend 0 is not + or -"},
        {"length", withRow2("1\t500\t-\t1\t2500\t+\t2e3\tR\tr"),
         path + " line 2: the length 2e3 is not a whole number of 32 bits"},
        {"length beyond 32 bits", withRow2("1\t500\t-\t1\t2500\t+\t2147483648\tR\tr"),
         path + " line 2: the length 2147483648 is not a whole number of 32 bits"},
        {"breakends swapped", withRow2("1\t2500\t+\t1\t500\t-\t2000\tR\tm1/8/ccs"),
         path + " line 2: the breakends are not in their order"},
        {"breakends on two contigs swapped", withRow2("2\t500\t-\t1\t2500\t+\t2000\tR\tm1/8/ccs"),
         path + " line 2: the breakends are not in their order"},
        {"strands at one position swapped", withRow2("1\t500\t-\t1\t500\t+\t2000\tS\tm1/8/ccs"),
         path + " line 2: the breakends are not in their order"},
        {"kind", withRow2("1\t500\t-\t1\t2500\t+\t2000\tQ\tr"), path + " line 2: the kind Q is not S or R"},
        {"no read name", withRow2("1\t500\t-\t1\t2500\t+\t2000\tR\t"),
         path + " line 2: the read name is empty or holds a blank or a character that is not printable"},
        {"carriage return", withRow2(row2 + "\r"), path + " line 2: the read name is empty or holds"},
        {"NUL byte", withRow2(std::string("1\t500\t-\t1\t2500\t+\t2000\tR\tm") + '\0' + "x"),
         path + " line 2: a NUL byte inside the line"},
        {"out of order", kRow2 + kRow1,
         path + " line 2: the signature sorts before the one on the line above, so the file is not in "
                "signature order"},
        {"another kind of file", "sample\tcontamination\terror\nT\t0.1\t0\n",
         path + " line 1: 3 fields where a signature has 9\nparse candidate 0 failed due to column size 3"},
    };
    for (const auto& d : testutil::damagedCopies(kGood)) cases.push_back({d.name, d.text, path + " line "});
    for (const Case& c : cases) {
        testutil::writeFile(path, c.text);
        const std::string m = readError(path);
        if (c.message == path + " line ")
            EXPECT_EQ(m.find(c.message), 0u) << c.name << ": " << m;
        else if (c.message.find('\n') == std::string::npos)
            EXPECT_EQ(m.substr(0, c.message.size()), c.message) << c.name << ": " << m;
        else
            EXPECT_EQ(m, c.message) << c.name;
    }
    std::deque<SvEdgeSignature> got;
    EXPECT_THROW(readSignatures(testutil::tempPath("none.txt"), kNames, kContigs, got, "LongReadSV"),
                 InvalidArgument);
}

} // namespace
} // namespace quiravel
