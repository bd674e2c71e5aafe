// Region cursors: record counts against samtools and against the known
// records, reading on across abutting windows, the unplaced records in
// batches, failures, and parallel readers over duplicates.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/bam/detail/BAMImpl.h"

namespace quiravel {

using namespace bamtest;

namespace {

// Uses the BED convention, so [0, 10) and [10, 20) touch without sharing a base.
struct Region {
    int tid;
    int beg, end; // 0-based, end exclusive
};

// The generated file and the list of its records are made once and shared by all tests, which only
// read them. Handle and cursor are made anew for each test, so counters and read positions do not
// carry over from one to the next.
class BamCursorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without samtools nothing is generated and the shared data stay empty. SetUp then skips
        // each test before it touches them.
        if (!haveSamtools()) return;
        dir = makeTempDir();
        // The order here fixes the contig numbers used in the tests: chrA is 0 and chrD is 3. chrC
        // is left without records to cover an empty contig.
        contigs = {{"chrA", 2000000, 2500}, {"chrB", 150000, 700}, {"chrC", 60000, 0}, {"chrD", 800000, 800}};
        bam = dir + "/gen.bam";
        ASSERT_EQ(0, writeGeneratedBam(dir, bam, contigs, 130, 37, &records));
    }
    static void TearDownTestSuite() { testutil::removeTree(dir); }
    void SetUp() override {
        if (!haveSamtools()) GTEST_SKIP() << "samtools not installed";
        handle = BAMHandle::open(bam.c_str(), nullptr, true);
        ASSERT_NE(nullptr, handle->getHeader());
        cursor.reset(handle->createFetchState());
    }

    // Names of the records the cursor delivers for one query.
    static std::vector<std::string> fetch(BAMHandle::FetchState& fs, int tid, int beg, int end,
                                          int fetchedTo = 0) {
        // Runs one query to its end and keeps the names as copies, since the cursor moves on with
        // each next(). A null current marks the end. fetchedTo is where the previous window ended,
        // and 0 stands for no previous window.
        std::vector<std::string> names;
        fs.query(tid, static_cast<uint32_t>(beg), static_cast<uint32_t>(end),
                 static_cast<uint32_t>(fetchedTo));
        for (; fs.current; fs.next()) names.push_back(bam_rec_name(fs.current));
        return names;
    }
    // What the cursor must deliver: records starting before the end whose
    // end is not below the start.
    static long expected(const Region& r, bool mappedOnly, bool endAtStartOnly = false) {
        // Recounts the answer from the generated records, without the index. For [500, 600) a
        // record ending at 500 counts, one ending at 499 or starting at 600 does not.
        // endAtStartOnly narrows this to records ending exactly at 500, the ones samtools leaves
        // out.
        long n = 0;
        for (const GenRecord& g : records) {
            if (g.tid != r.tid || g.pos >= r.end || ourEnd(g) < r.beg) continue;
            if (mappedOnly && g.unmapped) continue;
            if (endAtStartOnly && ourEnd(g) != r.beg) continue;
            ++n;
        }
        return n;
    }
    // The same seed gives the same regions, so a failure can be repeated. After n random regions,
    // up to 25 more are appended that begin exactly at the end of a placed record. Random starts
    // would seldom hit that edge.
    static std::vector<Region> regions(int n, unsigned seed) {
        std::mt19937 rng(seed);
        std::vector<Region> out;
        const int spans[] = {1, 50, 1000, 5000, 20000};
        for (int i = 0; i < n; ++i) {
            int tid = static_cast<int>(rng() % contigs.size());
            int len = contigs[static_cast<size_t>(tid)].length;
            int beg = static_cast<int>(rng() % static_cast<unsigned>(len));
            // Every 50th region, the first included, gets a span longer than the longest contig,
            // so the clipping below turns it into a region running to the contig's end.
            int span = i % 50 == 0 ? 3000000 : spans[rng() % 5];
            out.push_back({tid, beg, std::min(beg + span, len)});
        }
        // Regions that start exactly where some record ends.
        for (size_t k = 0; k < records.size() && out.size() < static_cast<size_t>(n) + 25;
             k += records.size() / 25)
            if (records[k].tid >= 0)
                out.push_back({records[k].tid, ourEnd(records[k]), ourEnd(records[k]) + 200});
        return out;
    }
    static std::string text(const Region& r) {
        // samtools regions are 1-based with the end included, so only the start moves: 0-based [0,
        // 5000) on chrA becomes chrA:1-5000.
        return contigs[static_cast<size_t>(r.tid)].name + ":" + std::to_string(r.beg + 1) + "-" +
               std::to_string(r.end);
    }

    static std::string dir, bam;
    static std::vector<GenContig> contigs;
    static std::vector<GenRecord> records;
    // Declared before the cursor. Members are destroyed in reverse order, so the cursor goes
    // first, while its handle still exists.
    std::unique_ptr<BAMHandle> handle;
    std::unique_ptr<BAMHandle::FetchState> cursor;
};
std::string BamCursorTest::dir, BamCursorTest::bam;
std::vector<GenContig> BamCursorTest::contigs;
std::vector<GenRecord> BamCursorTest::records;

TEST_F(BamCursorTest, CountsMatchSamtools) {
    std::vector<Region> rs = regions(300, 9);
    // Mapped records of every region through one bedcov run.
    std::ostringstream bed;
    // BED uses the same 0-based, end-exclusive coordinates as Region, so the numbers go out
    // unchanged.
    for (const Region& r : rs)
        bed << contigs[static_cast<size_t>(r.tid)].name << '\t' << r.beg << '\t' << r.end << '\n';
    writeFile(dir + "/r.bed", bed.str());
    std::string out;
    // -c adds a read count as the last column. By default bedcov skips unmapped, secondary,
    // QC-failed and duplicate reads (0x704), and -g takes these flags off the skip list.
    ASSERT_EQ(0, run("samtools bedcov -c -g 0x704 " + dir + "/r.bed " + bam, &out));
    std::vector<std::string> lines = splitLines(out);
    // bedcov writes one line per region in input order, so the lines are matched to the regions by
    // index. A differing count would shift the pairs.
    ASSERT_EQ(rs.size(), lines.size());
    long differences = 0;
    for (size_t i = 0; i < rs.size(); ++i) {
        const Region& r = rs[i];
        std::vector<std::string> names;
        cursor->query(r.tid, static_cast<uint32_t>(r.beg), static_cast<uint32_t>(r.end), 0);
        long all = 0, mapped = 0;
        for (; cursor->current; cursor->next()) {
            ++all;
            if (!(cursor->current->core.flag & BAM_FLAG_UNMAPPED)) ++mapped;
        }
        EXPECT_EQ(expected(r, false), all) << text(r);
        // The one stated difference: a record ending exactly at the start.
        long atStart = expected(r, true, true);
        // If bedcov counts 7 reads and 2 more end exactly at the start, the cursor must deliver 9
        // mapped records.
        differences += atStart;
        EXPECT_EQ(std::stol(splitTabs(lines[i]).back()) + atStart, mapped) << text(r);
    }
    // Without at least one such record, the allowance made above would never have been put to the
    // test.
    EXPECT_GT(differences, 0) << "the regions include records ending at their start";

    // Every record, placed unmapped ones included, for some regions.
    std::vector<Region> some(rs.begin(), rs.begin() + 20);
    // The last ten come from the end of the list, where regions() puts those that start at a
    // record's end.
    some.insert(some.end(), rs.end() - 10, rs.end());
    std::ostringstream list;
    for (const Region& r : some) list << text(r) << '\n';
    writeFile(dir + "/r.txt", list.str());
    // Eight processes run at once, so lines may come back in any order. Each line therefore starts
    // with its region, which is the key used to look up the count.
    ASSERT_EQ(0, run("xargs -P 8 -I{} sh -c 'echo {} $(samtools view -c " + bam + " {})' < " + dir + "/r.txt",
                     &out));
    std::map<std::string, long> peer;
    for (const std::string& line : splitLines(out))
        peer[line.substr(0, line.find(' '))] = std::stol(line.substr(line.find(' ') + 1));
    for (const Region& r : some) {
        // The lookup below would quietly insert 0 for a missing region, so its presence is checked
        // first.
        ASSERT_TRUE(peer.count(text(r))) << text(r);
        long ours = static_cast<long>(fetch(*cursor, r.tid, r.beg, r.end).size());
        EXPECT_EQ(peer[text(r)] + expected(r, false, true), ours) << text(r);
    }
}

TEST_F(BamCursorTest, AbuttingWindowsReadOn) {
    // Contig 2 has no records and is left out.
    for (int tid : {0, 1, 3}) {
        const int len = contigs[static_cast<size_t>(tid)].length;
        // A multiset keeps repeats, so a record delivered by two windows would show up as an extra
        // copy. A plain set would hide it.
        std::multiset<std::string> got;
        int64_t seeksAfterFirst = -1;
        for (int beg = 0; beg < len; beg += 37000) {
            int end = std::min(beg + 37000, len);
            // Passing beg as fetchedTo tells the cursor that everything starting before beg was
            // already delivered. A record across 37000 thus comes from [0, 37000) and not again
            // from [37000, 74000).
            for (const std::string& n : fetch(*cursor, tid, beg, end, beg)) got.insert(n);
            // The first window may have to seek to the contig, so the count is taken after it and
            // must then stay the same for the rest.
            if (beg == 0) seeksAfterFirst = handle->stats.seeks;
        }
        EXPECT_EQ(seeksAfterFirst, handle->stats.seeks) << "no seek once windows abut";
        std::multiset<std::string> want;
        for (const GenRecord& g : records)
            if (g.tid == tid) want.insert(g.name);
        EXPECT_EQ(want, got) << "every record of contig " << tid << " exactly once";
    }
}

TEST_F(BamCursorTest, RegionEdges) {
    // A record ending exactly at the start is delivered, one ending before
    // it is not; a record starting before the start and overlapping it is.
    const GenRecord* r = nullptr;
    for (const GenRecord& g : records)
        if (g.tid == 0 && !g.unmapped && g.refLen > 20) {
            // More than 20 reference bases guarantee that pos + 10 lies strictly inside the
            // record.
            r = &g;
            break;
        }
    ASSERT_NE(nullptr, r);
    auto has = [](const std::vector<std::string>& v, const std::string& n) {
        return std::find(v.begin(), v.end(), n) != v.end();
    };
    // For a record covering 1000 to 1050, the queries are [1050, 1060), which has it, [1051,
    // 1060), which does not, and [1010, 1011), which has it unless fetchedTo is 1010.
    EXPECT_TRUE(has(fetch(*cursor, 0, ourEnd(*r), ourEnd(*r) + 10), r->name));
    EXPECT_FALSE(has(fetch(*cursor, 0, ourEnd(*r) + 1, ourEnd(*r) + 10), r->name));
    EXPECT_TRUE(has(fetch(*cursor, 0, r->pos + 10, r->pos + 11), r->name));
    // ... unless the previous window delivered it.
    EXPECT_FALSE(has(fetch(*cursor, 0, r->pos + 10, r->pos + 11, r->pos + 10), r->name));

    EXPECT_TRUE(fetch(*cursor, 0, 5000, 5000).empty()) << "start = end";
    EXPECT_TRUE(fetch(*cursor, 2, 0, 60000).empty()) << "contig without records";
    EXPECT_EQ(nullptr, cursor->current);
    // The start equals the length of chrB, the first position past its last base. The end, 1 <<
    // 29, is the limit of what a BAI index can address.
    EXPECT_TRUE(fetch(*cursor, 1, 150000, 1 << 29).empty()) << "beyond the contig";
    long whole = expected({3, 0, 1 << 29}, false);
    EXPECT_EQ(whole, static_cast<long>(fetch(*cursor, 3, 0, 1 << 29).size()));
    // "To the end" asked with the largest unsigned end.
    long n = 0;
    // Queried directly because fetch() takes a signed end. Treated as signed, this value would be
    // -1 and lie before all records.
    for (cursor->query(3, 0, 0xffffffffu, 0); cursor->current; cursor->next()) ++n;
    EXPECT_EQ(whole, n);
}

TEST_F(BamCursorTest, RecordsWithoutReferenceBases) {
    // An insertion-only record at 0-based 32768 ends where it starts: it is
    // inside [32768, 32769), before [32769, ...), as samtools has it too.
    std::string edge = dir + "/edge.bam";
    // The index is built only if the conversion succeeds, and the && passes a failure of either
    // step on to the check.
    ASSERT_EQ(0, run("samtools view --no-PG -b -o " + edge + " " + std::string(TEST_DATA_DIR) +
                     "/bam_edge_cases.sam && samtools index " + edge));
    std::unique_ptr<BAMHandle> h(BAMHandle::open(edge.c_str(), nullptr, true));
    ASSERT_NE(nullptr, h->getHeader());
    std::unique_ptr<BAMHandle::FetchState> fs(h->createFetchState());
    // (The spliced read spans both windows.)
    EXPECT_EQ((std::vector<std::string>{"spliced", "insonly_window_edge"}), fetch(*fs, 0, 32768, 32769));
    // The insertion-only record ends at 32768, below this start, so it drops out while the spliced
    // read still reaches in.
    EXPECT_EQ(std::vector<std::string>{"spliced"}, fetch(*fs, 0, 32769, 39999));
    std::string peer;
    // 1-based 32769-32769 is the same single base as 0-based [32768, 32769).
    run("samtools view " + edge + " chr1:32769-32769 | cut -f1", &peer);
    EXPECT_EQ("spliced\ninsonly_window_edge\n", peer);
    // The long read and the 254-character name come back whole.
    EXPECT_EQ((std::vector<std::string>{"spliced", "long", std::string(254, 'n')}),
              fetch(*fs, 0, 40100, 40101));
    bool seen = false;
    // The window holds just the last base before the long read's end at 42999, so the read must be
    // found from its far end.
    for (fs->query(0, 42998, 42999, 0); fs->current; fs->next()) {
        if (strcmp(bam_rec_name(fs->current), "long") != 0) continue;
        seen = true;
        EXPECT_EQ(3000, fs->current->core.seq_len);
        EXPECT_EQ(42999, fs->current->end);
    }
    // Without this, the checks inside the loop would pass unrun if the long read were not
    // delivered.
    EXPECT_TRUE(seen);
}

TEST_F(BamCursorTest, UnplacedInBatches) {
    std::vector<std::string> got;
    // A placed query first, so that the cursor must seek to the unplaced part.
    fetch(*cursor, 3, 0, 1000);
    // The limit of 100 rounds keeps the test finite should a query keep delivering records. The
    // normal way out is a query that finds none.
    for (int batch = 0; batch < 100; ++batch) {
        cursor->query(-1, 0, 0, 0);
        if (!cursor->current) break;
        for (int k = 0; k < 7 && cursor->current; ++k, cursor->next())
            got.push_back(bam_rec_name(cursor->current));
        // After seven names the cursor already stands on the eighth record, which has not been
        // noted. The next query has to deliver that one first, or the comparison below would find
        // it missing.
        if (cursor->current) cursor->clear();
    }
    std::vector<std::string> want;
    for (const GenRecord& g : records)
        if (g.tid < 0) want.push_back(g.name);
    // Compared as sequences, so a changed order fails just as a lost or repeated record does.
    EXPECT_EQ(want, got);
    cursor->query(-1, 0, 0, 0);
    EXPECT_EQ(nullptr, cursor->current) << "nothing after the last unplaced record";
    // Placed regions still work afterwards.
    EXPECT_EQ(expected({1, 1000, 9000}, false), static_cast<long>(fetch(*cursor, 1, 1000, 9000).size()));
}

TEST_F(BamCursorTest, Failures) {
    // Built directly and opened step by step, with no index loaded along the way.
    BAMImpl noIndex(bam.c_str());
    noIndex.open("r");
    ASSERT_EQ(0, noIndex.readHeader());
    std::unique_ptr<BAMHandle::FetchState> fs(noIndex.createFetchState());
    try {
        fs->query(0, 0, 100, 0);
        FAIL() << "queried without an index";
    } catch (const RuntimeError& e) {
        EXPECT_NE(nullptr, strstr(e.what(), ("Index not loaded for BAM file " + bam).c_str())) << e.what();
    }
    // The file cut short under its full index (its end-of-file block kept,
    // so that the header reads): reads fail with an error.
    std::string cut = dir + "/cut.bam";
    std::string bytes = readFile(bam);
    // Keeps the first six tenths and the last 28 bytes, the length of the BGZF end-of-file block.
    // The copied index still describes the whole file and so points past the cut.
    writeFile(cut, bytes.substr(0, bytes.size() * 6 / 10) + bytes.substr(bytes.size() - 28));
    ASSERT_EQ(0, run("cp " + bam + ".bai " + cut + ".bai"));
    std::unique_ptr<BAMHandle> h(BAMHandle::open(cut.c_str(), nullptr, true));
    ASSERT_NE(nullptr, h->getHeader());
    std::unique_ptr<BAMHandle::FetchState> c(h->createFetchState());
    try {
        // The contigs are read in turn until one reaches the damaged part. Which one fails is left
        // open, but reading all three without an error fails the test.
        for (int tid : {0, 1, 3})
            for (fetch(*c, tid, 0, 1 << 29); c->current; c->next()) {}
        FAIL() << "read past the cut";
    } catch (const RuntimeError& e) {
        EXPECT_NE(nullptr, strstr(e.what(), ("Failed to read " + cut + ": ").c_str())) << e.what();
    }
}

TEST_F(BamCursorTest, ParallelDuplicates) {
    std::vector<Region> rs = regions(120, 17);
    std::vector<long> want;
    for (const Region& r : rs) want.push_back(expected(r, false));
    std::vector<std::unique_ptr<BAMHandle>> dups;
    for (int t = 0; t < 4; ++t) {
        dups.emplace_back(handle->dup());
        // Each duplicate is given the parent's header before its thread starts.
        dups.back()->setHeader(handle->getHeader());
    }
    // Sized before the threads start, so the outer vector does not move. Each thread appends only
    // to its own element, and no lock is needed.
    std::vector<std::vector<long>> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. What is captured by
        // reference outlives the threads, as they are joined below.
        threads.emplace_back([&, t] {
            std::unique_ptr<BAMHandle::FetchState> fs(dups[static_cast<size_t>(t)]->createFetchState());
            // Thread t takes regions t, t + 2, t + 4 and so on. Threads 0 and 2 thus share most of
            // their regions, as do 1 and 3, and the same data is read through separate handles at
            // once.
            for (size_t i = static_cast<size_t>(t); i < rs.size(); i += 2) {
                fs->query(rs[i].tid, static_cast<uint32_t>(rs[i].beg), static_cast<uint32_t>(rs[i].end), 0);
                long n = 0;
                for (; fs->current; fs->next()) ++n;
                got[static_cast<size_t>(t)].push_back(n);
            }
        });
    }
    for (auto& th : threads) th.join();
    // Result k of thread t belongs to region t + 2k: for thread 3, result 5 is region 13.
    for (int t = 0; t < 4; ++t)
        for (size_t k = 0; k < got[static_cast<size_t>(t)].size(); ++k)
            EXPECT_EQ(want[static_cast<size_t>(t) + 2 * k], got[static_cast<size_t>(t)][k])
                << text(rs[static_cast<size_t>(t) + 2 * k]);
    int64_t before = handle->stats.fills;
    dups.clear();
    EXPECT_EQ(before, handle->stats.fills) << "counters fold into the parent only when asked to report";
}

TEST_F(BamCursorTest, StatisticsReport) {
    fetch(*cursor, 0, 100000, 200000);
    // The handle is new for this test, so the single query before this line accounts for the
    // single fill.
    EXPECT_EQ(1, handle->stats.fills);
    EXPECT_GT(handle->stats.records, 0);
    EXPECT_GE(handle->stats.dropped, 1) << "the record past the end";
    std::string err;
    // The order of the redirections matters: stderr is first sent to where stdout goes, then
    // stdout is discarded. The other way round, both would be lost.
    ASSERT_EQ(0, run("BAMCACHE_DUMPSTAT=1 " + toolPath("bamview") + " -c " + bam +
                         " chrA:1-5000 chrB 2>&1 >/dev/null",
                     &err));
    // The two regions on the command line give the total of 2, and the match at offset 0 means
    // nothing else was written to stderr before it.
    EXPECT_EQ(0u, err.find("stat: total 2/")) << err;
    EXPECT_NE(std::string::npos, err.find("records/skipped/dropped/fetched " + bam + "\n")) << err;
}

} // namespace

} // namespace quiravel
