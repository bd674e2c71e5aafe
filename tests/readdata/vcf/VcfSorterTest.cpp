// The external VCF sorter against bcftools sort and tabix: sorted bodies,
// BGZF and indexes, temporary files that never outlive the sort, identical
// results at any thread count, and failures that leave nothing finished.

// test-processors: 4 VcfSortCrossCheck.BgzfOutputEqualsBcftoolsSortAndTabix
// test-processors: 8 VcfSortCrossCheck.ManySpillsGiveOneResultAtAnyThreadCount
#include "VcfSortTestUtil.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfSorter.h"

namespace quiravel {
namespace {

using namespace testutil;
using namespace vcfsorttest;

// Inputs of the cross-check: 200,000 records over 25 contigs and a few on a
// contig outside the list, shuffled and dealt into 4 files; the peer's input
// lacks the latter.
class VcfSortCrossCheck : public ::testing::Test {
protected:
    inline static const std::vector<std::string> kPeers = {"bcftools", "tabix", "bgzip"};
    static void SetUpTestSuite() {
        // With a peer tool missing, the shared pointers stay null. SetUp then skips each test
        // before it touches them, and the deletes in the teardown do nothing on null.
        if (!skipReason(kPeers).empty()) return;
        dir = new TempDir();
        genome = new Genome(25);
        fai = genome->fai(*dir);
        std::vector<std::string> recs = genome->records(200000, 7);
        std::vector<std::string> all = recs;
        // These five records have a contig that the .fai does not list, so the sorter reads
        // 200,005 records and must report 200,000.
        for (int i = 1; i <= 5; ++i)
            all.push_back("chrUn\t" + std::to_string(i) + "\t.\tA\tT\t1\t.\t.\tGT\t0/1\t0/1\n");
        std::shuffle(all.begin(), all.end(), std::mt19937(3));
        for (int k = 0; k < 4; ++k) {
            std::string t = genome->header();
            for (size_t i = (size_t)k; i < all.size(); i += 4) t += all[i];
            inputs.push_back(dir->write("in" + std::to_string(k) + ".vcf", t));
        }
        std::string peer = genome->header();
        for (const std::string& r : recs) peer += r;
        dir->write("peer.vcf", peer);
        expectRun("bcftools sort -Oz -o " + dir->path("peer.vcf.gz") + " " + dir->path("peer.vcf") +
                  " 2>/dev/null");
        expected = new std::vector<std::string>(tiesInByteOrder(body(dir->path("peer.vcf.gz"))));
    }
    static void TearDownTestSuite() {
        delete expected;
        delete genome;
        delete dir;
    }
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(kPeers); }
    // Gives a full command line: options, then the .fai, the output and the inputs last. Its
    // stderr is dropped so that capture returns only the record count printed on standard output.
    static std::string sortCmd(const std::string& out, const std::string& opts = "") {
        std::string c = kVcfSort + " " + opts + " " + fai + " " + out;
        for (const std::string& i : inputs) c += " " + i;
        return c + " 2>/dev/null";
    }
    // Regions for the index checks: whole contigs, windows, and windows that
    // start inside long records (END) or right after one.
    static std::vector<std::string> regions() {
        // Record positions are 1 plus a multiple of 40, so 1 and 40001 are both places where a
        // record can start: chr7:1-1 asks for the first base alone, and chr3:40000-40001 meets
        // such a start at its last base.
        std::vector<std::string> out = {"chr1", "chr25", "chr7:1-1", "chr3:40000-40001"};
        std::mt19937 rng(11);
        for (int i = 0; i < 40; ++i) {
            const int s = 1 + (int)(rng() % 790000), e = s + (int)(rng() % 5000);
            out.push_back("chr" + std::to_string(1 + rng() % 25) + ":" + std::to_string(s) + "-" +
                          std::to_string(e));
        }
        int n = 0;
        for (const std::string& l : *expected) {
            const size_t at = l.find("END=");
            if (at == std::string::npos || ++n > 20) continue;
            const std::vector<std::string> f = splitTabs(l);
            const int pos = std::stoi(f[1]), end = std::stoi(l.substr(at + 4));
            if (end <= pos + 2) continue;
            // For POS 41 and END=100 the windows are 42-43 and 100-110. No record starts at 42 or
            // 43, so what the first window returns must reach in from an earlier position. The
            // second begins on the last base the record covers, so the record still belongs to the
            // answer.
            out.push_back(f[0] + ":" + std::to_string(pos + 1) + "-" + std::to_string(pos + 2));
            out.push_back(f[0] + ":" + std::to_string(end) + "-" + std::to_string(end + 10));
        }
        return out;
    }

    static TempDir* dir;
    static Genome* genome;
    static std::string fai;
    static std::vector<std::string> inputs;
    static std::vector<std::string>* expected;
};
TempDir* VcfSortCrossCheck::dir = nullptr;
Genome* VcfSortCrossCheck::genome = nullptr;
std::string VcfSortCrossCheck::fai;
std::vector<std::string> VcfSortCrossCheck::inputs;
std::vector<std::string>* VcfSortCrossCheck::expected = nullptr;

TEST_F(VcfSortCrossCheck, BgzfOutputEqualsBcftoolsSortAndTabix) {
    const std::string out = dir->path("ours.vcf.gz");
    EXPECT_EQ(capture(sortCmd(out, "-t 4")), "200000\n");
    const std::vector<std::string> got = body(out);
    EXPECT_TRUE(sameLines(got, *expected));
    EXPECT_TRUE(sameLines(got, tiesInByteOrder(got))); // our ties are in byte order already
    expectRun("bgzip -t " + out);
    ASSERT_TRUE(exists(out + ".tbi"));
    // Queries with our index equal those with tabix's own.
    expectRun("cp " + out + " " + dir->path("peer_idx.vcf.gz") + " && tabix -f -p vcf " +
              dir->path("peer_idx.vcf.gz"));
    // Both files hold the same bytes, so a difference in the answers can come only from the index.
    // Whole outputs are compared, ties included, as neither side reorders anything.
    for (const std::string& r : regions())
        EXPECT_EQ(capture("tabix " + out + " " + r),
                  capture("tabix " + dir->path("peer_idx.vcf.gz") + " " + r))
            << r;
}

TEST_F(VcfSortCrossCheck, PlainOutputWithIdxQueriedThroughOurReader) {
    const std::string out = dir->path("ours.vcf");
    EXPECT_EQ(capture(sortCmd(out)), "200000\n");
    EXPECT_TRUE(sameLines(body(out), *expected));
    ASSERT_TRUE(exists(out + ".idx"));
    expectRun("cp " + dir->path("peer.vcf.gz") + " " + dir->path("q.vcf.gz") + " && tabix -f -p vcf " +
              dir->path("q.vcf.gz"));
    std::string regionList, peer;
    // Ties are reordered within one region's answer, before the answers are joined. A record that
    // ends one region's answer may also begin the next, and reordering the joined text would mix
    // the two as one tie.
    for (const std::string& r : regions()) {
        regionList += " " + r;
        // Ties may stand in another order in the peer's file.
        for (const std::string& l :
             tiesInByteOrder(splitLines(capture("tabix " + dir->path("q.vcf.gz") + " " + r))))
            peer += l + "\n";
    }
    // One vcfquery run takes all the regions, and its answers must follow in the order given, with
    // a record repeated for each region it meets.
    const std::string ours = capture(kVcfQuery + " " + out + regionList);
    EXPECT_TRUE(sameLines(splitLines(ours), splitLines(peer)));
}

TEST_F(VcfSortCrossCheck, ManySpillsGiveOneResultAtAnyThreadCount) {
    // 1,000 records per temporary file and 4 buckets: about 50 files each.
    TempDir tmp;
    std::vector<std::string> before = listDir(dir->path());
    std::string first;
    for (const char* t : {"1", "8"}) {
        // Each thread count runs twice, with temporary files sent to tmp and without --tmp. Both
        // runs write the same output name, so the four runs leave two outputs, each with its
        // index.
        for (bool privateDir : {false, true}) {
            const std::string out = dir->path(std::string("spill") + t + ".vcf.gz");
            const std::string opts = std::string("-t ") + t + " --records 1000 --buckets 4" +
                                     (privateDir ? "" : " --tmp " + tmp.path());
            EXPECT_EQ(capture(sortCmd(out, opts)), "200000\n");
            EXPECT_TRUE(listDir(tmp.path()).empty());
            const std::string data = readFile(out);
            if (first.empty()) first = data;
            // The first run's file is the reference for all four, compared byte for byte. The
            // comparison is made as a bool, so a mismatch does not print both files.
            EXPECT_TRUE(data == first) << "threads " << t;
        }
    }
    EXPECT_TRUE(sameLines(body(dir->path("spill8.vcf.gz")), *expected));
    // Nothing but the outputs and their indexes is new beside them.
    std::vector<std::string> after = listDir(dir->path());
    for (const char* t : {"1", "8"})
        for (const char* ext : {"", ".tbi"}) before.push_back(std::string("spill") + t + ".vcf.gz" + ext);
    std::sort(before.begin(), before.end());
    EXPECT_EQ(after, before);
}

// ---------------------------------------------------------------------------
// The sorter in process

class VcfSorterTest : public ::testing::Test {
protected:
    Genome genome{3};
    TempDir dir;
    // This leaves h.vcf in dir as a side effect, so a test that lists the directory must expect
    // h.vcf if it took a header and not otherwise.
    VCFHeader header() {
        VCFHeader h;
        h.read(IOHandle::open(dir.write("h.vcf", genome.header()).c_str(), "r").get());
        return h;
    }
    // Sorts `text` (fed as one input) with the given shape; the output path.
    std::string sort(const std::string& text, const std::string& out, int perFile = 1000000,
                     int buckets = 256, thread_coop* coop = nullptr) {
        VcfSorter s("sorter", &genome.contigs, dir.path(out), perFile, buckets);
        s.setHeader(header());
        s.setCoop(coop);
        s.addFile(dir.write("in.vcf", text).c_str());
        // The output appears only here; a sorter destroyed without finish leaves the output path
        // as it was.
        s.finish();
        return dir.path(out);
    }
};

// Contigs go to the buckets in runs of neighbours that differ in size by at most one, longer runs
// first. For 10 contigs and 4 buckets, 10 = 4 * 2 + 2 gives two buckets of 3 and then two of 2.
// With more buckets than contigs, each contig has its own.
TEST_F(VcfSorterTest, DealsContigsIntoBuckets) {
    const struct {
        int contigs, buckets;
        std::vector<int> expect;
    } cases[] = {{3, 256, {0, 1, 2}},
                 {10, 4, {0, 0, 0, 1, 1, 1, 2, 2, 3, 3}},
                 {4, 4, {0, 1, 2, 3}},
                 {5, 1, {0, 0, 0, 0, 0}}};
    for (const auto& c : cases) {
        Genome g(c.contigs);
        VcfSorter s("sorter", &g.contigs, dir.path("x.vcf"), 10, c.buckets);
        std::vector<int> got;
        for (int i = 0; i < c.contigs; ++i) got.push_back(s.bucketOf(i));
        EXPECT_EQ(got, c.expect) << c.contigs << " into " << c.buckets;
        EXPECT_EQ(s.bucketFiles().size(), (size_t)c.buckets);
    }
}

TEST_F(VcfSorterTest, OrdersByContigListPosAndLine) {
    // chr1 and chr3 share bucket 0 of 2 (chr1, chr2 | chr3 with 2 buckets:
    // 2 and 1 contigs); the list order, not the name order, decides.
    Genome g3(3);
    std::swap(genome.names[0], genome.names[2]); // list: chr3, chr2, chr1
    // The entries were built from c_str() before the swap, which may invalidate such pointers, so
    // the list is built again from the swapped names.
    genome.contigs = {{genome.names[0].c_str(), 0, 1000000},
                      {genome.names[1].c_str(), 0, 1000000},
                      {genome.names[2].c_str(), 0, 1000000}};
    const std::string in = "##comment\n"
                           "chr1\t5\t.\tA\tT\n"
                           "chr3\t9\t.\tA\tT\n"
                           "chr1\t5\t.\tA\tC\n"
                           "chrZ\t1\t.\tA\tT\n"
                           "chr3\t2\t.\tA\tT\n"
                           "chr1\t5\t.\tA\tC\n"
                           "chr2\t1\t.\tA\tT"; // no final newline
    // Two records per file and two buckets: by the list, chr3 and chr2 go to bucket 0 and chr1 to
    // bucket 1, so each bucket holds three records in two temporary files that the merge has to
    // join. chrZ is not in the list and is dropped.
    const std::string out = sort(in, "o.vcf", 2, 2);
    // The repeated chr1 line comes out twice, as equal lines are kept, and ALT C sorts before T.
    // The chr2 record, last in the input and without a newline, stands as a line of its own in the
    // middle.
    EXPECT_EQ(body(out),
              (std::vector<std::string>{"chr3\t2\t.\tA\tT", "chr3\t9\t.\tA\tT", "chr2\t1\t.\tA\tT",
                                        "chr1\t5\t.\tA\tC", "chr1\t5\t.\tA\tC", "chr1\t5\t.\tA\tT"}));
    EXPECT_TRUE(exists(out + ".idx"));
    EXPECT_EQ(readFile(out).substr(0, 21), "##fileformat=VCFv4.2\n");
}

TEST_F(VcfSorterTest, SpillsEveryRecordsPerFile) {
    VcfSorter s("sorter", &genome.contigs, dir.path("o.vcf.gz"), 2, 256);
    s.addFile(
        dir.write("in.vcf", "chr2\t5\t.\tA\nchr2\t4\t.\tA\nchr2\t3\t.\tA\nchr2\t2\t.\tA\nchr2\t1\t.\tA\n")
            .c_str());
    const auto& files = s.bucketFiles()[1];
    ASSERT_EQ(files.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        // Five records at two per file give files of 2, 2 and 1; the last, partly filled one is
        // already listed when addFile returns.
        EXPECT_EQ(files[k].count, k < 2 ? 2 : 1);
        EXPECT_NE(files[k].path.find("o.vcf.gz_tmp_1_" + std::to_string(k) + "_"), std::string::npos)
            << files[k].path;
    }
    s.finish();
    EXPECT_EQ(body(dir.path("o.vcf.gz")).size(), 5u);
    EXPECT_TRUE(exists(dir.path("o.vcf.gz.tbi")));
    // The temporary files are gone after finish, and h.vcf is absent because this test does not
    // call header().
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"in.vcf", "o.vcf.gz", "o.vcf.gz.tbi"}));
}

TEST_F(VcfSorterTest, NoRecordsGiveHeaderOnly) {
    const std::string out = sort("##only\n", "o.vcf.gz");
    EXPECT_TRUE(body(out).empty());
    EXPECT_EQ(capture("gzip -cd " + out),
              genome.header().substr(0, 21) + capture("gzip -cd " + out).substr(21));
    EXPECT_NE(capture("gzip -cd " + out).find("#CHROM\tPOS"), std::string::npos);
    EXPECT_TRUE(exists(out + ".tbi"));
}

TEST_F(VcfSorterTest, AbandonedSortWritesNothing) {
    dir.write("o.vcf", "previous\n");
    {
        // With one record per file, both records are in temporary files when the scope ends
        // without finish, and the destructor has to remove them.
        VcfSorter s("sorter", &genome.contigs, dir.path("o.vcf"), 1, 256);
        s.setHeader(header());
        s.addFile(dir.write("in.vcf", "chr1\t1\t.\tA\nchr2\t1\t.\tA\n").c_str());
    }
    EXPECT_EQ(readFile(dir.path("o.vcf")), "previous\n");
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"h.vcf", "in.vcf", "o.vcf"}));
}

TEST_F(VcfSorterTest, BadInputFailsAndLeavesNothing) {
    const struct {
        const char* line;
    } cases[] = {{"chr1 5 . A T\n"}, {"chr1\t5\n"}, {"chr1\t0\t.\tA\n"}, {"chr1\tx5\t.\tA\n"}};
    thread_coop pool;
    for (int i = 0; i < 8; ++i) pool.start(nullptr);
    for (const auto& c : cases) {
        TempDir d;
        const std::string prev = d.write("o.vcf.gz", "previous\n");
        std::vector<std::string> in;
        // The bad line goes into the second of three files, after a good record, so the error must
        // name that file and not the first or the last.
        for (int k = 0; k < 3; ++k)
            in.push_back(d.write("in" + std::to_string(k) + ".vcf", genome.header() + "chr1\t" +
                                                                        std::to_string(k + 1) + "\t.\tA\n" +
                                                                        (k == 1 ? c.line : "")));
        try {
            vcfSortMerge("sorter", &genome.contigs, in, prev.c_str(), "", nullptr, &pool);
            ADD_FAILURE() << "no error for " << c.line;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), "Error: sorter: " + in[1] + " is corrupted");
        }
        EXPECT_EQ(readFile(prev), "previous\n");
        EXPECT_EQ(listDir(d.path()), (std::vector<std::string>{"in0.vcf", "in1.vcf", "in2.vcf", "o.vcf.gz"}));
    }
    pool.shutdown();
}

TEST_F(VcfSorterTest, FailingBucketTaskFailsTheMergeAfterTheOthers) {
    thread_coop pool;
    for (int i = 0; i < 8; ++i) pool.start(nullptr);
    std::string text;
    // 3000 records over three contigs make 1000 for each bucket and, at 100 per file, ten files,
    // so the file with index 4 exists.
    for (int i = 0; i < 3000; ++i)
        text += "chr" + std::to_string(1 + i % 3) + "\t" + std::to_string(i + 1) + "\t.\tA\n";
    {
        VcfSorter s("sorter", &genome.contigs, dir.path("o.vcf.gz"), 100, 3);
        s.setCoop(&pool);
        s.addFile(dir.write("in.vcf", text).c_str());
        // A temporary file gone before the merge: that bucket's task fails.
        unlink(s.bucketFiles()[1][4].path.c_str());
        // The scope ends the sorter after the failure, before the pool shuts down and the
        // directory is listed, so its destructor has removed the other temporary files by then.
        EXPECT_THROW(s.finish(), InvalidArgument);
    }
    pool.shutdown();
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"in.vcf"}));
}

TEST_F(VcfSorterTest, RefusesOutputThatIsAnInputAndEmptyCall) {
    const std::string in = dir.write("in.vcf", genome.header() + "chr1\t1\t.\tA\n");
    EXPECT_THROW(vcfSortMerge("sorter", &genome.contigs, {in}, in.c_str(), "", nullptr, nullptr),
                 InvalidArgument);
    EXPECT_EQ(readFile(in), genome.header() + "chr1\t1\t.\tA\n");
    EXPECT_THROW(vcfSortMerge("sorter", &genome.contigs, {}, dir.path("o.vcf").c_str(), "", nullptr, nullptr),
                 InvalidArgument);
    // A missing input is reported as a RuntimeError, where the two calls above with bad arguments
    // give InvalidArgument.
    EXPECT_THROW(vcfSortMerge("sorter", &genome.contigs, {dir.path("missing.vcf")}, dir.path("o.vcf").c_str(),
                              "", nullptr, nullptr),
                 RuntimeError);
    EXPECT_FALSE(exists(dir.path("o.vcf")));
}

} // namespace
} // namespace quiravel
