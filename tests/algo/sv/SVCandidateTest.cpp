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

const std::vector<Contig> kContigs = {{"1", 0, 100000}, {"2", 0, 5000}};
const ContigNameMap kNames = {{"1", 0}, {"2", 1}};

const char kLine[] =
    "1\t1000\t+\t1\t1000\t-\t490\tS\t3\t995,1012\t995,1012\t0\t30,28\t31,29\t"
    "2.500000,2.500000,4.000000\t0\tr1:1000:1010:500:490,r2:998:1012:505:491,r3:990:1003:480:467\n";

bool parseText(const std::string& line, SVCandidate& c) {
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    return SVCandidate::parse(kNames, kContigs, buf.data(), static_cast<int>(line.size()), c, 0);
}

std::string printed(const SVCandidate& c) {
    std::string s;
    c.print(s, kContigs);
    return s + "\n";
}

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
    EXPECT_EQ(c.svType(20000, size), SV_SIG_INS);
    EXPECT_EQ(size, 490);
    EXPECT_EQ(c.bnds[0].pos, 1000u);
    EXPECT_TRUE(c.bnds[0].strand);
    EXPECT_FALSE(c.bnds[1].strand);
    EXPECT_EQ(c.cnt, 3);
    EXPECT_EQ(c.bnd_dp[1], 31u);
    EXPECT_EQ(c.bnd_dp_flank[1], 29u);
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
    back.rname_svlen["x"] = {};
    ASSERT_TRUE(parseText(line, back));
    EXPECT_TRUE(back.rname_svlen.empty());
    EXPECT_EQ(printed(back), line);
}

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
    auto with = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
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
        // Contig 2 is 5000 bases long.
        {"2\t6000\t+\t2\t6000\t-\t490\tS\t3\t1,1\t1,1\t0\t1,1\t1,1\t0.0,0.0,0.0\t0\t.\n",
         "beyond the end of 2"},
    };
    for (const Case& c : cases) {
        const std::string e = errorOf(c.line);
        EXPECT_NE(e.find(c.says), std::string::npos) << c.line << " -> " << e;
    }
}

TEST(SVCandidate, AnUnknownContigSkipsTheLine) {
    std::string line = kLine;
    line[0] = '9';
    SVCandidate c;
    EXPECT_FALSE(parseText(line, c));
}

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
    auto typeOf = [](int tid1, bool s0, bool s1, uint32_t p1, int32_t len, bool kind, int32_t& size) {
        SVCandidate c;
        c.kind = kind;
        c.bnds[0] = {0, 1000, s0};
        c.bnds[1] = {tid1, p1, s1};
        c.svlen = len;
        return c.svType(20000, size);
    };
    int32_t size = -1;
    EXPECT_EQ(typeOf(0, true, false, 3000, 0, false, size), SV_SIG_BLOCK);
    EXPECT_EQ(typeOf(1, true, false, 3000, 0, true, size), SV_SIG_BND);
    EXPECT_EQ(size, 20000);
    EXPECT_EQ(typeOf(0, true, true, 3000, 0, true, size), SV_SIG_BND);
    EXPECT_EQ(typeOf(0, true, false, 1010, 500, true, size), SV_SIG_INS);
    EXPECT_EQ(size, 490);
    EXPECT_EQ(typeOf(0, true, false, 3000, 21, true, size), SV_SIG_DEL);
    EXPECT_EQ(size, 1979);
    EXPECT_EQ(typeOf(0, true, false, 30000, 0, true, size), SV_SIG_BND);
}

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
    testutil::writeFile(dir + "/bad.txt", std::string(kLine) + "1\t5\t+\n");
    try {
        readCandidates(dir + "/bad.txt", kNames, kContigs, back, "LongReadSV");
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("LongReadSV: candidate file " + dir + "/bad.txt, line 2:"),
                  std::string::npos)
            << e.what();
    }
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
    // An empty file (stage 1 found nothing) reads as no candidate.
    testutil::writeFile(dir + "/empty.txt", "");
    readCandidates(dir + "/empty.txt", kNames, kContigs, back, "LongReadSV");
    EXPECT_TRUE(back.empty());
}

} // namespace quiravel
