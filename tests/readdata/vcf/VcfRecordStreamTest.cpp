// Line records, the line-length setting, the input ranges and the k-way and
// read-ahead record streams under the VCF sorts and merges.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/Exception.h"
#include "readdata/vcf/AsyncAggregateVcfRecordStream.h"
#include "readdata/vcf/Queue.h"
#include "readdata/vcf/VcfRecordStream.h"
#include "readdata/vcf/mergeVcfFiles.h"

namespace quiravel {
namespace {

using namespace testutil;

const std::vector<Contig> kContigs = {{"chr1", 0, 1000000}, {"chr2", 0, 1000000}, {"chr3", 0, 1000000}};

TEST(VcfMaxLen, ParsesSizes) {
    const struct {
        const char* value;
        int32_t expect;
    } cases[] = {{nullptr, 1048576},     {"64k", 65536},     {"64K", 65536},  {"2M", 2097152},
                 {"2m", 2097152},        {"1G", 1073741824}, {"2G", 1048576}, {"10x", 1048576},
                 {"0", 1048576},         {"-5", 1048576},    {"4096", 4096},  {"", 1048576},
                 {"3000000000", 1048576}};
    for (const auto& c : cases)
        EXPECT_EQ(parseVcfMaxLen(c.value), c.expect) << (c.value ? c.value : "(unset)");
}

TEST(VcfLine, ParsesKeyAndSpan) {
    VcfContigNames names(&kContigs);
    const struct {
        const char* line;
        VcfLineKind kind;
        int32_t contig, pos, span;
    } cases[] = {
        {"chr2\t100\t.\tACG\tA\t.\t.\t.\n", VcfLineKind::Record, 1, 100, 3},
        {"chr1\t100\t.\tA\t<DEL>\t.\t.\tSVTYPE=DEL;END=250\n", VcfLineKind::Record, 0, 100, 151},
        {"chr1\t100\t.\tA\t<DEL>\t.\t.\tEND=50\n", VcfLineKind::Record, 0, 100, 1},
        {"chr1\t7\t*\t*\t1\n", VcfLineKind::Record, 0, 7, 1}, // score line
        {"chr3\t7\tx\t\n", VcfLineKind::Record, 2, 7, 1},     // empty REF: at least 1
        {"chrX\t7\n", VcfLineKind::UnknownContig, 0, 0, 0},   // unknown before any check
        {"chrX\tfoo\n", VcfLineKind::UnknownContig, 0, 0, 0},
        {"chr1 7 . A\n", VcfLineKind::Corrupted, 0, 0, 0},    // no tab
        {"chr1\t7\n", VcfLineKind::Corrupted, 0, 0, 0},       // no tab after POS
        {"chr1\t7\t.\n", VcfLineKind::Corrupted, 0, 0, 0},    // no tab after ID
        {"chr1\t0\t.\tA\n", VcfLineKind::Corrupted, 0, 0, 0}, // POS not positive
        {"chr1\t-3\t.\tA\n", VcfLineKind::Corrupted, 0, 0, 0},
        {"chr1\t12a\t.\tA\n", VcfLineKind::Corrupted, 0, 0, 0},
        {"chr1\t3000000000\t.\tA\n", VcfLineKind::Corrupted, 0, 0, 0}, // beyond 32 bits
    };
    for (const auto& c : cases) {
        VcfLineRecord rec;
        const VcfLineKind k = parseVcfLine(c.line, (int32_t)strlen(c.line), names, rec);
        EXPECT_EQ(k, c.kind) << c.line;
        if (k != VcfLineKind::Record) continue;
        EXPECT_EQ(rec.contig, c.contig) << c.line;
        EXPECT_EQ(rec.pos, c.pos) << c.line;
        EXPECT_EQ(rec.span, c.span) << c.line;
        EXPECT_EQ(rec.len, (int32_t)strlen(c.line));
    }
}

TEST(VcfLine, OrdersByContigPosThenBytes) {
    auto make = [](int contig, int pos, const char* text) {
        VcfLineRecord r;
        r.contig = contig;
        r.pos = pos;
        r.text = const_cast<char*>(text);
        r.len = (int32_t)strlen(text);
        return r;
    };
    EXPECT_LT(make(0, 9, "b\n"), make(1, 2, "a\n"));
    EXPECT_LT(make(1, 2, "z\n"), make(1, 5, "a\n"));
    EXPECT_LT(make(1, 5, "a\tB\n"), make(1, 5, "a\tb\n"));
    EXPECT_LT(make(1, 5, "a\t\n"), make(1, 5, "a\ta\n"));
    EXPECT_EQ(compareVcfLineRecords(make(1, 5, "a\n"), make(1, 5, "a\n")), 0);
}

// All records of an aggregate stream over the given ranges, as text.
std::vector<std::string> readAll(const std::vector<std::pair<std::string, std::pair<int64_t, int64_t>>>& in) {
    std::vector<std::unique_ptr<VcfHandle>> files, ranges;
    AggregateVcfRecordStream s;
    for (const auto& r : in) {
        files.push_back(std::make_unique<VcfHandle>("test", &kContigs, r.first.c_str()));
        ranges.push_back(files.back()->clone());
        ranges.back()->setRange(r.second.first, r.second.second);
        s.add(std::make_shared<VcfHandle::FetchState>(ranges.back().get()));
    }
    std::vector<std::string> out;
    VcfLineRecord rec;
    while (s.next(rec)) out.emplace_back(rec.text, (size_t)rec.len);
    freeText(rec);
    return out;
}

TEST(VcfHandle, ReadsRangesAndMergesDuplicates) {
    TempDir dir;
    const std::string a = dir.write("a.vcf", "##x\n#CHROM\n"
                                             "chr1\t5\t.\tA\n"
                                             "chrZ\t6\n" // unknown contig: dropped
                                             "chr1\t9\t.\tA\n"
                                             "chr2\t1\t.\tA\n");
    const std::string b = dir.write("b.vcf", "chr1\t9\t.\tA\nchr1\t10\t.\tA"); // no final newline
    const int64_t second = (int64_t)strlen("##x\n#CHROM\nchr1\t5\t.\tA\n");
    EXPECT_EQ(readAll({{a, {0, -1}}, {b, {0, 0}}}),
              (std::vector<std::string>{"chr1\t5\t.\tA\n", "chr1\t9\t.\tA\n", "chr1\t9\t.\tA\n",
                                        "chr1\t10\t.\tA\n", "chr2\t1\t.\tA\n"}));
    // [second, start of chr2): the line beginning at the end is left out.
    const int64_t chr2 = second + (int64_t)strlen("chrZ\t6\nchr1\t9\t.\tA\n");
    EXPECT_EQ(readAll({{a, {second, chr2}}}), (std::vector<std::string>{"chr1\t9\t.\tA\n"}));
}

TEST(VcfHandle, LineLengthLimit) {
    TempDir dir;
    // 1048575 bytes with the newline are read whole; one more is corrupted.
    std::string fits = "chr1\t5\t.\t" + std::string(1048575 - 10, 'A') + "\n";
    ASSERT_EQ(fits.size(), 1048575u);
    const std::string ok = dir.write("ok.vcf", fits + "chr1\t6\t.\tA\n");
    EXPECT_EQ(readAll({{ok, {0, -1}}}).size(), 2u);
    const std::string bad = dir.write("bad.vcf", "chr1\t5\t.\t" + std::string(1048576 - 10, 'A') + "\n");
    try {
        readAll({{bad, {0, -1}}});
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), ("Error: test: " + bad + " is corrupted").c_str());
    }
    EXPECT_THROW(VcfHandle("test", &kContigs, dir.path("missing.vcf").c_str()), RuntimeError);
}

TEST(VcfMerge, GroupsOfRanges) {
    const struct {
        int n, threads;
        std::vector<int> sizes;
    } cases[] = {{10, 0, {10}},        {10, 3, {10}}, {10, 8, {3, 3, 3, 1}}, {3, 8, {1, 1, 1}},
                 {8, 8, {2, 2, 2, 2}}, {0, 8, {}},    {1, 16, {1}},          {9, 5, {5, 4}}};
    for (const auto& c : cases) EXPECT_EQ(vcfMergeGroups(c.n, c.threads), c.sizes) << c.n << " " << c.threads;
}

TEST(Queue, HandsOverInOrderAndCloses) {
    Queue<int> q;
    EXPECT_TRUE(q.push(std::make_unique<int>(1)));
    EXPECT_TRUE(q.push(std::make_unique<int>(2)));
    q.close();
    EXPECT_FALSE(q.push(std::make_unique<int>(3)));
    EXPECT_EQ(*q.pop(), 1);
    EXPECT_EQ(*q.pop(), 2);
    EXPECT_EQ(q.pop(), nullptr);

    // A consumer waiting on an empty queue wakes at the close; a bounded
    // producer waits for room.
    Queue<int> b(1);
    std::atomic<int> got{0};
    std::thread consumer([&] {
        while (auto v = b.pop()) got += *v;
    });
    for (int i = 1; i <= 100; ++i) b.push(std::make_unique<int>(i));
    b.close();
    consumer.join();
    EXPECT_EQ(got.load(), 5050);
}

// An inner stream of n generated records, failing after `failAt` if set.
class CountingStream : public VcfRecordStream {
public:
    CountingStream(int n, int len, int failAt = -1) : n_(n), len_(len), failAt_(failAt) {}
    bool next(VcfLineRecord& rec) override {
        if (i_ == failAt_) throw RuntimeError(err_msg("test: input.vcf is corrupted"));
        if (i_ >= n_) return false;
        std::string t = "chr1\t" + std::to_string(i_ + 1) + "\t.\t";
        t += std::string((size_t)len_ - t.size() - 1, 'A') + "\n";
        VcfLineRecord src;
        src.pos = i_ + 1;
        src.len = (int32_t)t.size();
        src.text = &t[0];
        copyVcfLineRecord(rec, src);
        ++i_;
        return true;
    }
    int produced() const { return i_; }

private:
    int n_, len_, failAt_;
    std::atomic<int> i_{0};
};

TEST(AsyncAggregateVcfRecordStream, DeliversInOrder) {
    for (int n : {0, 1, 10241}) {
        AsyncAggregateVcfRecordStream s(new CountingStream(n, 40), true);
        s.start();
        VcfLineRecord rec;
        int k = 0;
        while (s.next(rec)) {
            ASSERT_EQ(rec.pos, k + 1);
            ASSERT_EQ(rec.len, 40);
            ++k;
        }
        freeText(rec);
        EXPECT_EQ(k, n);
        EXPECT_FALSE(s.next(rec));
    }
}

TEST(AsyncAggregateVcfRecordStream, ReadAheadIsBounded) {
    // Records of 100000 bytes: a block is handed over after 210 of them, so
    // the three blocks hold 630 and the reader then waits for a free one.
    auto inner = std::make_unique<CountingStream>(100000, 100000);
    {
        AsyncAggregateVcfRecordStream s(inner.get(), false);
        s.start();
        VcfLineRecord rec;
        ASSERT_TRUE(s.next(rec));
        freeText(rec);
        // Wait (without a time limit on the result) until the read-ahead is
        // full; destroying the stream then stops and joins the reader.
        while (inner->produced() < 630) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(inner->produced(), 630);
}

TEST(AsyncAggregateVcfRecordStream, ReaderFailureReachesConsumer) {
    AsyncAggregateVcfRecordStream s(new CountingStream(20000, 40, 12000), true);
    s.start();
    VcfLineRecord rec;
    int k = 0;
    try {
        while (s.next(rec)) ++k;
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Error: test: input.vcf is corrupted");
    }
    freeText(rec);
    EXPECT_EQ(k, 12000); // every record read before the failure arrives first
}

} // namespace
} // namespace quiravel
