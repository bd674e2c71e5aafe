// SV candidates: type, merge, the 17-column line and the candidates file.

#include "algo/sv/SVCandidate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "base/Exception.h"

namespace quiravel {

namespace {

// The second contig is short so that a position can lie beyond its end. The indexes in kNames must
// match the order here, since a tid is looked up by name in one and used as an index into the
// other.
const std::vector<Contig> kContigs = {{"1", 0, 100000}, {"2", 0, 5000}};
const ContigNameMap kNames = {{"1", 0}, {"2", 1}};

// Written exactly as print gives it, six decimals in the spreads included, plus the line end; the
// round-trip tests compare it byte for byte.
const char kLine[] =
    "1\t1000\t+\t1\t1000\t-\t490\tS\t3\t995,1012\t995,1012\t0\t30,28\t31,29\t"
    "2.500000,2.500000,4.000000\t0\tr1:1000:1010:500:490,r2:998:1012:505:491,r3:990:1003:480:467\n";

// Gives parse a writable copy with a terminating null. The length passed leaves out the null but
// includes the newline, whose absence parse reports as an incomplete line.
bool parseText(const std::string& line, SVCandidate& c) {
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    return SVCandidate::parse(kNames, kContigs, buf.data(), static_cast<int>(line.size()), c, 0);
}

// print adds no line end, so it is added here to make the result comparable with kLine and
// readable by parseText.
std::string printed(const SVCandidate& c) {
    std::string s;
    c.print(s, kContigs);
    return s + "\n";
}

// Returns an empty string when the line parses or is skipped. The expected texts are not empty, so
// a malformed line that gets through fails its case.
std::string errorOf(const std::string& line) {
    SVCandidate c;
    try {
        parseText(line, c);
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(SVCandidate, SeventeenColumnsReadBackAndPrintTheSameLine) {
    SVCandidate c;
    ASSERT_TRUE(parseText(kLine, c));
    int32_t size = 0;
    // The two breakends share position 1000, so the span is 0 and the whole svlen of 490 is
    // inserted sequence.
    EXPECT_EQ(c.svType(20000, size), SV_SIG_INS);
    EXPECT_EQ(size, 490);
    EXPECT_EQ(c.bnds[0].pos, 1000u);
    EXPECT_TRUE(c.bnds[0].strand);
    EXPECT_FALSE(c.bnds[1].strand);
    EXPECT_EQ(c.cnt, 3);
    EXPECT_EQ(c.bnd_dp[1], 31u);
    EXPECT_EQ(c.bnd_dp_flank[1], 29u);
    // Asserted before the lookups below, because operator[] would add a missing read as an empty
    // entry instead of failing.
    ASSERT_EQ(c.rname_svlen.size(), 3u);
    EXPECT_EQ(c.rname_svlen["r2"].pos0, 998u);
    EXPECT_EQ(c.rname_svlen["r3"].len, 467);
    EXPECT_EQ(printed(c), kLine);
}

TEST(SVCandidate, NoReadEntriesIsADot) {
    SVCandidate c;
    c.kind = true;
    c.bnds[0] = {1, 10, true};
    c.bnds[1] = {1, 20, false};
    const std::string line = printed(c);
    EXPECT_EQ(line.substr(line.size() - 3), "\t.\n");
    SVCandidate back;
    // A stale entry: parse has to clear the reads of the candidate it fills, even when the column
    // is a dot.
    back.rname_svlen["x"] = {};
    ASSERT_TRUE(parseText(line, back));
    EXPECT_TRUE(back.rname_svlen.empty());
    EXPECT_EQ(printed(back), line);
}

// Only "+" alone means a true strand and only "S" alone a true kind. "+x" and "s" read as false
// and raise no error.
TEST(SVCandidate, StrandAndKindColumnsAreExact) {
    std::string line = kLine;
    line.replace(line.find("\t+\t"), 3, "\t+x\t");
    line.replace(line.find("\tS\t"), 3, "\ts\t");
    SVCandidate c;
    ASSERT_TRUE(parseText(line, c));
    EXPECT_FALSE(c.bnds[0].strand);
    EXPECT_FALSE(c.kind);
}

TEST(SVCandidate, MalformedLinesNameTheirFault) {
    const std::string good = kLine;
    // Replaces the first occurrence only, so a text that appears twice, such as the bounds,
    // changes just in its first column. The text must occur in the line, or replace throws
    // out_of_range.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // The number cases use forms that the C library's conversions would accept or stop at quietly:
    // a leading plus, trailing letters and a hexadecimal float. The parser has to refuse them and
    // quote or name the column.
    struct Case {
        std::string line;
        const char* says;
    } cases[] = {
        {good.substr(0, good.size() - 1), "incomplete line"},
        {"1\t1000\t+\t1\t1000\t-\t490\tS\n", "8 columns"},
        {with("995,1012\t995", "995\t995"), "breakend 0 bounds"},
        {with("30,28", "30"), "breakend 0 depths"},
        {with("2.500000,2.500000,", "2.5,"), "spreads"},
        {with("r2:998:1012:505:491", "r2:998:1012"), "five parts"},
        {with("\t3\t", "\t3x\t"), "invalid count"},
        {with("1\t1000\t+", "1\t1000x\t+"), "invalid position"},
        {with("1\t1000\t+", "1\t+1000\t+"), "invalid position"},
        {with("\t3\t", "\t+3\t"), "invalid count \"+3\""},
        {with("30,28", "30,+28"), "invalid depth \"+28\""},
        {with("2.500000,2.500000,", "0x2.8p0,2.500000,"), "invalid spread \"0x2.8p0\""},
        // Contig 2 is 5000 bases long.
        {"2\t6000\t+\t2\t6000\t-\t490\tS\t3\t1,1\t1,1\t0\t1,1\t1,1\t0.0,0.0,0.0\t0\t.\n",
         "beyond the end of 2"},
    };
    for (const Case& c : cases) {
        const std::string e = errorOf(c.line);
        EXPECT_NE(e.find(c.says), std::string::npos) << c.line << " -> " << e;
    }
}

// A contig missing from the map is no error: parse returns false without throwing, unlike for a
// malformed line. Only the first breakend's contig is changed here; the second is still known.
TEST(SVCandidate, AnUnknownContigSkipsTheLine) {
    std::string line = kLine;
    line[0] = '9';
    SVCandidate c;
    EXPECT_FALSE(parseText(line, c));
}

// The position is weighted by cnt: (1 * 1010 + 3 * 1000) / 4 = 1002.5, stored as 1002. The bounds
// widen to take in both candidates, the lower going to 990 and the upper staying at 1010, and the
// counts add up.
TEST(SVCandidate, MergeAveragesBySupport) {
    SVCandidate a, b;
    a.kind = b.kind = true;
    a.cnt = 1;
    a.bnds[0].pos = 1010;
    a.bnd_pos_lo[0] = 1010;
    a.bnd_pos_hi[0] = 1010;
    a.rname_svlen["x"] = {1, 2, 3, 4};
    b.cnt = 3;
    b.bnds[0].pos = 1000;
    b.bnd_pos_lo[0] = 990;
    b.bnd_pos_hi[0] = 1000;
    // The same read with other values, to show which side's entry survives the merge.
    b.rname_svlen["x"] = {9, 9, 9, 9};
    b.rname_svlen["y"] = {5, 6, 7, 8};
    a.merge(b);
    EXPECT_EQ(a.bnds[0].pos, 1002u);
    EXPECT_EQ(a.cnt, 4);
    EXPECT_EQ(a.bnd_pos_lo[0], 990u);
    EXPECT_EQ(a.bnd_pos_hi[0], 1010u);
    ASSERT_EQ(a.rname_svlen.size(), 2u);
    EXPECT_EQ(a.rname_svlen["x"].pos0, 1u); // its own entry stays
}

TEST(SVCandidate, TypesFollowContigsStrandsAndSpan) {
    // Fixes the first breakend at position 1000 of contig 0 and varies the rest; 20000 is the
    // largest size that still counts as a deletion or insertion here.
    auto typeOf = [](int tid1, bool s0, bool s1, uint32_t p1, int32_t len, bool kind, int32_t& size) {
        SVCandidate c;
        c.kind = kind;
        c.bnds[0] = {0, 1000, s0};
        c.bnds[1] = {tid1, p1, s1};
        c.svlen = len;
        return c.svType(20000, size);
    };
    int32_t size = -1;
    // A false kind gives a block before contigs, strands or span matter: the same breakends with a
    // true kind and a small svlen make a deletion below.
    EXPECT_EQ(typeOf(0, true, false, 3000, 0, false, size), SV_SIG_BLOCK);
    // Breakends on two contigs have no span, so the size reported is the limit itself.
    EXPECT_EQ(typeOf(1, true, false, 3000, 0, true, size), SV_SIG_BND);
    EXPECT_EQ(size, 20000);
    EXPECT_EQ(typeOf(0, true, true, 3000, 0, true, size), SV_SIG_BND);
    // The size is svlen less the reference span: 500 - 10 = 490 inserted bases.
    EXPECT_EQ(typeOf(0, true, false, 1010, 500, true, size), SV_SIG_INS);
    EXPECT_EQ(size, 490);
    // The span outweighs svlen here: 2000 - 21 = 1979 deleted bases.
    EXPECT_EQ(typeOf(0, true, false, 3000, 21, true, size), SV_SIG_DEL);
    EXPECT_EQ(size, 1979);
    // The span of 29000 exceeds the limit of 20000, so opposite strands on one contig are not
    // enough for a deletion.
    EXPECT_EQ(typeOf(0, true, false, 30000, 0, true, size), SV_SIG_BND);
}

// No values leave both outputs as they were, and a single value sets only the mean, since the
// divisor n - 1 would be 0. For 1 to 4 the squared deviations add up to 5, divided by 3.
TEST(SVCandidate, MeanAndSdUseTheSampleDivisor) {
    double mean = -1, sd = -1;
    meanAndSd({}, mean, sd);
    EXPECT_EQ(mean, -1);
    meanAndSd({5}, mean, sd);
    EXPECT_EQ(mean, 5);
    EXPECT_EQ(sd, -1);
    meanAndSd({1, 2, 3, 4}, mean, sd);
    EXPECT_DOUBLE_EQ(mean, 2.5);
    EXPECT_DOUBLE_EQ(sd, std::sqrt(5.0 / 3));
}

TEST(SVCandidate, TheFileReadsBackAndAMalformedLineNamesFileAndLine) {
    const std::string dir = testutil::makeTempDir("svcand");
    std::deque<SVCandidate> cands(2);
    ASSERT_TRUE(parseText(kLine, cands[0]));
    cands[1] = cands[0];
    cands[1].bnds[1].tid = 1;
    cands[1].bnds[1].pos = 4000;
    writeCandidates(dir + "/c.txt", cands, kContigs);
    std::deque<SVCandidate> back;
    readCandidates(dir + "/c.txt", kNames, kContigs, back, "LongReadSV");
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(printed(back[1]), printed(cands[1]));
    // The first line is good and the second has three columns, so the message has to count lines
    // within the file.
    testutil::writeFile(dir + "/bad.txt", std::string(kLine) + "1\t5\t+\n");
    try {
        readCandidates(dir + "/bad.txt", kNames, kContigs, back, "LongReadSV");
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("LongReadSV: candidate file " + dir + "/bad.txt, line 2:"),
                  std::string::npos)
            << e.what();
    }
    // The good first line is gone too: a failed read hands back no partial list.
    EXPECT_TRUE(back.empty());
    EXPECT_THROW(readCandidates(dir + "/none.txt", kNames, kContigs, back, "LongReadSV"), RuntimeError);
    // A directory opens but does not read: an error, not an empty file.
    try {
        readCandidates(dir, kNames, kContigs, back, "LongReadSV");
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("LongReadSV: Failed to read candidate file " + dir + ": "),
                  std::string::npos)
            << e.what();
    }
    // An empty file (stage 1 of an earlier build found nothing) reads as no
    // candidate; so does the file of none that stage 1 writes now.
    testutil::writeFile(dir + "/empty.txt", "");
    readCandidates(dir + "/empty.txt", kNames, kContigs, back, "LongReadSV");
    EXPECT_TRUE(back.empty());
    writeCandidates(dir + "/nothing.txt", {}, kContigs);
    // Puts a candidate in the list, so that finding it empty shows the reader cleared it.
    back.resize(1);
    readCandidates(dir + "/nothing.txt", kNames, kContigs, back, "LongReadSV");
    EXPECT_TRUE(back.empty());
}

// The candidates file that stage 1 writes for stage 2 and the training
// export says where it ends: cut after any whole line, or with a line
// dropped, repeated or changed, it is refused naming the file; one written
// before the frame reads as before, after a warning naming it.
TEST(SVCandidate, TheFileSaysWhereItEnds) {
    const std::string dir = testutil::makeTempDir("svframe");
    const std::string path = dir + "/c.txt";
    std::deque<SVCandidate> cands(3);
    ASSERT_TRUE(parseText(kLine, cands[0]));
    cands[1] = cands[0]; // equal candidates give equal lines
    cands[2] = cands[0];
    cands[2].bnds[1].tid = 1;
    cands[2].bnds[1].pos = 4000;
    writeCandidates(path, cands, kContigs);
    const std::string good = testutil::readFile(path);
    const std::vector<std::string> l = testutil::splitLines(good);
    // The first line naming the format, three candidates and the end line; the indexes into l
    // below rely on this layout.
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[0], "#LongReadSV candidates v1");
    EXPECT_EQ(l[1] + "\n", kLine);
    EXPECT_EQ(l[4].substr(0, 22), "#end records=3 sha256=");
    // The prefix is 22 characters long, and a SHA-256 digest in hexadecimal takes 64.
    EXPECT_EQ(l[4].size(), 22u + 64);
    std::deque<SVCandidate> back;
    // A framed file must read without the warning that an unframed one gets at the end of this
    // test.
    testing::internal::CaptureStderr();
    readCandidates(path, kNames, kContigs, back, "LongReadSV");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(printed(back[2]), printed(cands[2]));

    // Ends every part with a newline, the last one included, so a cut file still ends on a whole
    // line and cannot be caught as an incomplete one.
    auto join = [](const std::vector<std::string>& parts) {
        std::string out;
        for (const std::string& p : parts) out += p + "\n";
        return out;
    };
    const std::string file = "LongReadSV: candidate file " + path;
    // The changed line still parses and the count still fits, so only the digest can tell.
    std::string changed = l[3];
    changed.replace(changed.find("r3:"), 3, "r4:");
    struct Case {
        std::string name, text, message;
    };
    std::vector<Case> cases = {
        {"a line repeated", join({l[0], l[1], l[2], l[3], l[3], l[4]}),
         file + ": the end line counts 3 candidates and the file holds 4: a line was dropped or repeated"},
        {"a line dropped", join({l[0], l[1], l[3], l[4]}),
         file + ": the end line counts 3 candidates and the file holds 2: a line was dropped or repeated"},
        {"a line changed", join({l[0], l[1], l[2], changed, l[4]}),
         file + ": the lines of candidates do not match the digest of the end line"},
        {"a line after the end line", good + l[1] + "\n", file + ", line 6: a line after the end line"},
        {"the end line damaged", join({l[0], l[1], l[2], l[3], "#end records=3 sha256=0"}),
         file + ", line 5: the end line does not read as \"#end records=N sha256=HEX\" (N the number of "
                "candidates"},
        {"a signature file", join({"#LongReadSV signatures v1", l[1], l[2], l[3], l[4]}),
         file + ", line 1: the first line \"#LongReadSV signatures v1\" names another format than "
                "\"#LongReadSV candidates v1\""},
    };
    // Cutting after line k leaves k - 1 candidates, the first line being the format's. The last
    // cut, k = 4, keeps all three candidates and lacks just the end line.
    for (size_t k = 1; k < l.size(); ++k)
        cases.push_back({"cut after line " + std::to_string(k),
                         join(std::vector<std::string>(l.begin(), l.begin() + static_cast<long>(k))),
                         file + ": the file ends after " + std::to_string(k - 1) +
                             " lines of candidates without its end line: it was cut, or not written whole"});
    for (const Case& c : cases) {
        testutil::writeFile(path, c.text);
        // A leftover candidate, so that the check for an empty list tests what the reader does on
        // refusal.
        back.resize(1);
        // Stays empty if nothing is thrown, and then the search for the message fails.
        std::string m;
        try {
            readCandidates(path, kNames, kContigs, back, "LongReadSV");
        } catch (const RuntimeError& e) {
            m = e.what();
        }
        EXPECT_NE(m.find(c.message), std::string::npos) << c.name << ": " << m;
        EXPECT_TRUE(back.empty()) << c.name;
    }

    // Written before the frame: the same lines without the first and the
    // end line.
    testutil::writeFile(path, join({l[1], l[2], l[3]}));
    testing::internal::CaptureStderr();
    readCandidates(path, kNames, kContigs, back, "LongReadSV");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: LongReadSV: " + path +
                  " has no first line naming its format: it was written by an earlier build and is read "
                  "without the check that it is whole.\n");
    EXPECT_EQ(back.size(), 3u);
}

} // namespace quiravel
