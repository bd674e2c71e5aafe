#include "readdata/vcf/VCFCache.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quiravel {

namespace {

struct Parsed {
    std::string text;
    VCFCache::Event e;
    int rc;
    explicit Parsed(std::string line) : text(std::move(line)) { rc = e.parse(&text[0]); }
};

TEST(VCFCacheEvent, PositionsAndEnds) {
    struct Case {
        const char* line;
        int rc;
        int32_t pos, end;
    } cases[] = {
        {"chr1\t100\t.\tA\tC\t.\t.\tEND=250", 0, 99, 250},
        {"chr1\t100\t.\tA\tC\t.\t.\t.", 0, 99, 100},
        {"chr1\t100\t.\tACGT\tA\t.\t.\tXEND=7", 0, 99, 103},
        {"chr1\t100\t.\tA\tC\t.\t.\tDP=3;END=170;X=1", 0, 99, 170},
        {"chr1\t100\t.\tA\tC\t.\t.\tEND=x", 0, 99, 100},                               // not a number
        {"chr1\t100\t.\tA\tC\t.\t.\tEND=99", VCFCache::Event::kEndBeforePos, 99, 100}, // a damaged block
        {"chr1\t100\t.\tA\tC\t.\t.\tEND=100", 0, 99, 100},                             // one base
        {"chr1\t100\t.\tA\tC\t.\t.\tEND=1e3", 0, 99, 100},                             // not a number either
        {"chr1\t100\t.\tA\tC\t.\t.\tEND=99999999999", 0, 99, 100},
        {"chr1\t2147483647\t.\tA\tC\t.\t.\t.", 0, 2147483646, 2147483647},
        {"chr1\t2147483648\t.\tA\tC\t.\t.\t.", -1, 0, 0}, // beyond 2^31 - 1
        {"chr1\t5000000000\t.\tA\tC\t.\t.\t.", -1, 0, 0},
        {"chr1\t\t.\tA\tC\t.\t.\t.", -1, 0, 0}, // POS missing
        {"chr1\t1x\t.\tA\tC\t.\t.\t.", -1, 0, 0},
        {"chr1 100 . A C", -1, 0, 0}, // no tabs
        {"chr1\t100", -1, 0, 0},
        {"chr1\t100\t.\tA\tC\t.\t.", -1, 0, 0}, // seven columns
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Parsed p(c.line);
        ASSERT_EQ(p.rc, c.rc);
        if (c.rc != 0) continue;
        EXPECT_STREQ(p.e.chrom(), "chr1");
        EXPECT_EQ(p.e.pos, c.pos);
        EXPECT_EQ(p.e.end, c.end);
    }
}

TEST(VCFCacheEvent, Columns) {
    Parsed eight("c\t5\tid1\tA\tC\t30\tPASS\tDP=5");
    ASSERT_EQ(eight.rc, 0);
    const auto& e = eight.e;
    EXPECT_EQ(e.col[9], 6u);
    const uint32_t len = (uint32_t)std::string("c\t5\tid1\tA\tC\t30\tPASS\tDP=5").size();
    for (int k = 6; k <= 8; ++k) EXPECT_EQ(e.col[k], len + 1) << k;
    EXPECT_STREQ(e.column(VCFCache::Event::ID), "id1");
    EXPECT_STREQ(e.column(VCFCache::Event::QUAL), "30");
    EXPECT_STREQ(e.column(VCFCache::Event::FILTER), "PASS");
    EXPECT_STREQ(e.column(VCFCache::Event::INFO), "DP=5");

    Parsed samples("c\t5\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1/1");
    ASSERT_EQ(samples.rc, 0);
    EXPECT_EQ(samples.e.col[9], 8u);
    EXPECT_STREQ(samples.e.column(VCFCache::Event::FORMAT), "GT");
    // The tabs between samples stay.
    EXPECT_STREQ(samples.e.column(VCFCache::Event::SAMPLES), "0/1\t1/1");
    EXPECT_EQ(samples.e.col[8] - samples.e.col[7] - 1, 7u);
}

std::vector<std::pair<std::string, std::string>> items(const VCFCache::Event& e, int sample) {
    std::vector<std::pair<std::string, std::string>> out;
    for (VCFCache::FieldIterator it(e, sample); !it.done(); it.next())
        out.emplace_back(std::string(it.key, (size_t)it.keyLength),
                         it.value ? std::string(it.value, (size_t)it.valueLength) : std::string("<flag>"));
    return out;
}

TEST(VCFCacheEvent, FieldIteration) {
    using Items = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* line;
        int sample;
        Items expected;
    } cases[] = {
        {"c\t1\t.\tA\tC\t.\t.\t.", -1, {{".", "<flag>"}}},
        {"c\t1\t.\tA\tC\t.\t.\tDP=5;DB", -1, {{"DP", "5"}, {"DB", "<flag>"}}},
        {"c\t1\t.\tA\tC\t.\t.\tDP=5;;DB;", -1, {{"DP", "5"}, {"DB", "<flag>"}}},
        {"c\t1\t.\tA\tC\t.\t.\tA=1;B=x=y\tGT\t0/1", -1, {{"A", "1"}, {"B", "x=y"}}},
        {"c\t1\t.\tA\tC\t.\t.\t.\tGT:AD:DP\t0/1", 0, {{"GT", "0/1"}, {"AD", ""}, {"DP", ""}}},
        {"c\t1\t.\tA\tC\t.\t.\t.\tGT:AD\t0/1:3,4\t1/1:0,9", 1, {{"GT", "1/1"}, {"AD", "0,9"}}},
        {"c\t1\t.\tA\tC\t.\t.\t.\tGT:AD\t0/1:3,4\t1/1:0,9", 2, {}},
        {"c\t1\t.\tA\tC\t.\t.\t.\tGT\t0/1:extra", 0, {{"GT", "0/1"}}},
        {"c\t1\t.\tA\tC\t.\t.\t.", 0, {}},     // no FORMAT column
        {"c\t1\t.\tA\tC\t.\t.\t.\tGT", 0, {}}, // no sample column
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Parsed p(c.line);
        ASSERT_EQ(p.rc, 0);
        EXPECT_EQ(items(p.e, c.sample), c.expected);
    }
}

} // namespace

} // namespace quiravel
