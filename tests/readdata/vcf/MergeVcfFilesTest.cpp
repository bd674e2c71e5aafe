// Merging sorted VCF files and sorted line runs: against bcftools concat -a,
// the runs of VcfLineRecordHelper against one sort of all lines, the order
// check, and the switches read once per process (run in a child process).
#include "VcfSortTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/vcf/VcfLineRecordHelper.h"
#include "readdata/vcf/mergeVcfFiles.h"

namespace quiravel {
namespace {

using namespace testutil;
using namespace vcfsorttest;

// The path of this test program, to rerun one test under a setting.
std::string self() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

// Three sorted files (the third a BGZF copy) and their peer's merge.
TEST(MergeVcfFiles, EqualsBcftoolsConcat) {
    if (!haveTool("bcftools") || !haveTool("bgzip") || !haveTool("tabix")) GTEST_SKIP() << "needs bcftools";
    TempDir dir;
    Genome genome(5);
    const std::string fai = genome.fai(dir);
    std::string files, peers;
    for (int k = 0; k < 3; ++k) {
        std::vector<std::string> recs = genome.records(3000, 100 + (uint32_t)k);
        std::string t = genome.header();
        for (const std::string& r : recs) t += r;
        const std::string raw = dir.write("raw" + std::to_string(k) + ".vcf", t);
        const std::string gz = dir.path("s" + std::to_string(k) + ".vcf.gz");
        expectRun("bcftools sort -Oz -o " + gz + " " + raw + " 2>/dev/null && tabix -p vcf " + gz);
        std::string in = gz;
        if (k < 2) {
            in = dir.path("s" + std::to_string(k) + ".vcf");
            expectRun("gzip -cd " + gz + " > " + in);
        }
        files += " " + in;
        peers += " " + gz;
    }
    expectRun("bcftools concat -a -Oz -o " + dir.path("peer.vcf.gz") + peers +
              " 2>/dev/null && tabix -p vcf " + dir.path("peer.vcf.gz"));
    const std::vector<std::string> expected = tiesInByteOrder(body(dir.path("peer.vcf.gz")));
    std::string first;
    for (const char* t : {"0", "8"}) {
        const std::string out = dir.path(std::string("m") + t + ".vcf.gz");
        EXPECT_EQ(capture(kVcfSort + " --merge -t " + t + " " + fai + " " + out + files), "9000\n");
        EXPECT_TRUE(sameLines(tiesInByteOrder(body(out)), expected));
        expectRun("bgzip -t " + out);
        EXPECT_EQ(capture("tabix " + out + " chr2:100000-200000 | wc -l"),
                  capture("tabix " + dir.path("peer.vcf.gz") + " chr2:100000-200000 | wc -l"));
        if (first.empty()) first = readFile(out);
        EXPECT_TRUE(readFile(out) == first) << "threads " << t;
    }
}

TEST(MergeVcfFiles, FailuresLeaveThePreviousOutput) {
    TempDir dir;
    Genome genome(3);
    const std::string sorted = dir.write("a.vcf", genome.header() + "chr1\t5\t.\tA\nchr2\t1\t.\tA\n");
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"chr2\t1\t.\tA\nchr1\t9\t.\tA\n", "record chr1:9 is out of order"},
        {"chr1\t9\t.\tA\nchr1\t7\t.\tA\n", "record chr1:7 is out of order"},
        {"chr1\t9\t.\n", "b.vcf is corrupted"},
        {"chr1\t-9\t.\tA\n", "b.vcf is corrupted"},
    };
    thread_coop pool;
    for (int i = 0; i < 8; ++i) pool.start(nullptr);
    for (const auto& c : cases) {
        const std::string out = dir.write("o.vcf.gz", "previous\n");
        const std::string b = dir.write("b.vcf", c.text);
        for (int threads : {0, 8}) {
            try {
                mergeVcfFileList("merge", &genome.contigs, {sorted, b}, out.c_str(), nullptr, threads,
                                 threads ? &pool : nullptr);
                ADD_FAILURE() << "no error for " << c.text;
            } catch (const RuntimeError& e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
            EXPECT_EQ(readFile(out), "previous\n");
            EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"a.vcf", "b.vcf", "o.vcf.gz"}));
        }
    }
    pool.shutdown();
    EXPECT_THROW(mergeVcfFileList("merge", &genome.contigs, {sorted}, sorted.c_str(), nullptr, 0, nullptr),
                 InvalidArgument);
}

TEST(MergeVcfFiles, SkipWriteIndexesEmptyContigs) {
    TempDir dir;
    Genome genome(3);
    const std::string fai = genome.fai(dir);
    const std::string in = dir.write("a.vcf", genome.header() + "chr1\t5\t.\tA\nchr3\t1\t.\tA\n");
    const std::string out = dir.path("o.vcf.gz");
    expectRun("VcfMergeSkipWrite= " + kVcfSort + " --merge " + fai + " " + out + " " + in + " >/dev/null");
    EXPECT_TRUE(body(out).empty());
    EXPECT_EQ(capture("tabix -l " + out), "chr1\nchr3\n");
}

// ---------------------------------------------------------------------------
// Sorted line runs

struct Line {
    int contig, pos;
    std::string text;
};

std::vector<std::string> mergedRuns(const VcfLineRecordHelper& h, const Genome& g, const TempDir& dir,
                                    int threads) {
    const std::string out = dir.path("merged.vcf.gz");
    thread_coop pool;
    for (int i = 0; i < threads; ++i) pool.start(nullptr);
    mergeVcfFiles("runs", &g.contigs, h.runs(), out.c_str(), nullptr, threads, threads ? &pool : nullptr);
    pool.shutdown();
    return body(out);
}

TEST(VcfLineRecordHelper, SortsRunsInOrder) {
    TempDir dir;
    Genome g(3);
    VcfLineRecordHelper h("runs", dir.path("score.txt.gz"), dir.path(), 1 << 20);
    for (const Line& l : {Line{1, 5, "chr2\t5\t*\n"}, Line{0, 9, "chr1\t9\t*\n"}, Line{1, 2, "chr2\t2\t*\n"}})
        h.add(l.contig, l.pos, l.text.data(), (int)l.text.size());
    h.close();
    ASSERT_EQ(h.runs().size(), 1u);
    EXPECT_EQ(readFile(h.runs().begin()->first), "chr1\t9\t*\nchr2\t2\t*\nchr2\t5\t*\n");
    EXPECT_EQ(h.runs().begin()->second, (std::vector<std::pair<int64_t, int64_t>>{{0, 27}}));

    // Nothing buffered and no file: close does nothing.
    VcfLineRecordHelper empty("runs", dir.path("score.txt.gz"), dir.path(), 100);
    empty.close();
    EXPECT_TRUE(empty.runs().empty());

    // A line of 2,000,000 bytes gets a block of its own size.
    VcfLineRecordHelper big("runs", dir.path("score.txt.gz"), dir.path(), 1LL << 40);
    const std::string line = "chr1\t1\t*\t" + std::string(2000000 - 10, 'x') + "\n";
    big.add(0, 1, "chr1\t2\t*\n", 9);
    big.add(0, 1, line.data(), (int)line.size());
    EXPECT_EQ(big.blockSizes(), (std::vector<int32_t>{1048576, 2000001}));
}

// Lines of 100 bytes under a limit of 1010 bytes: a run every 10 lines.
// With vcf_merge_one_file_per_worker=0 (in a child process) each run has a
// file of its own. Either way the runs merge into one sort of all lines.
TEST(VcfLineRecordHelper, RunsMergeIntoOneSort) {
    const char* oneFile = getenv("vcf_merge_one_file_per_worker");
    if (!oneFile) {
        const std::string cmd = "vcf_merge_one_file_per_worker=0 " + self() +
                                " --gtest_filter=VcfLineRecordHelper.RunsMergeIntoOneSort >/dev/null 2>&1";
        EXPECT_EQ(run(cmd), 0) << "with one file per run";
    }
    TempDir dir;
    Genome g(3);
    std::mt19937 rng(5);
    std::vector<std::string> all;
    auto h = std::make_unique<VcfLineRecordHelper>("runs", dir.path("score.txt.gz"), dir.path(), 1010);
    for (int i = 0; i < 95; ++i) {
        const int contig = (int)(rng() % 3), pos = 1 + (int)(rng() % 50);
        std::string t = g.names[(size_t)contig] + "\t" + std::to_string(pos) + "\t*\t*\t";
        t += std::string(99 - t.size(), 'a' + (char)(rng() % 3)) + "\n";
        ASSERT_EQ(t.size(), 100u);
        h->add(contig, pos, t.data(), 100);
        EXPECT_EQ(h->buffered(), (i + 1) % 10 * 101);
        all.push_back(t.substr(0, 99));
    }
    h->close();
    std::vector<int64_t> sizes;
    for (const auto& f : h->runs()) {
        int64_t at = 0;
        for (const auto& r : f.second) {
            EXPECT_EQ(r.first, at);
            sizes.push_back(r.second - r.first);
            at = r.second;
        }
        EXPECT_EQ(at, fileSize(f.first));
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int64_t>{500, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}));
    EXPECT_EQ(h->runs().size(), oneFile ? 10u : 1u);
    std::sort(all.begin(), all.end(), [&](const std::string& a, const std::string& b) {
        const std::vector<std::string> fa = splitTabs(a), fb = splitTabs(b);
        if (fa[0] != fb[0]) return fa[0] < fb[0];
        if (std::stoi(fa[1]) != std::stoi(fb[1])) return std::stoi(fa[1]) < std::stoi(fb[1]);
        return a < b;
    });
    EXPECT_TRUE(sameLines(mergedRuns(*h, g, dir, 0), all));
    EXPECT_TRUE(sameLines(mergedRuns(*h, g, dir, 8), all));
    // The run files go with their collector.
    h.reset();
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"merged.vcf.gz", "merged.vcf.gz.tbi"}));
}

} // namespace
} // namespace quiravel
