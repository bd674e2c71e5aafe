// The .bai index: built here versus samtools index, loading and saving,
// queries, the record-by-record builder and the merging of parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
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

// Positions are 0-based with an exclusive end, while text() gives the 1-based inclusive form that
// samtools expects. The first 50 bases are beg 0 and end 50, and print as "1-50": the start moves
// by one and the end stays.
struct Region {
    std::string contig;
    int beg; // 0-based
    int end; // exclusive
    std::string text() const { return contig + ":" + std::to_string(beg + 1) + "-" + std::to_string(end); }
};

// Counts of `samtools view -c` for some regions, run a few at a time.
std::map<std::string, long> samtoolsCounts(const std::string& dir, const std::string& bam,
                                           const std::vector<Region>& regions) {
    std::ostringstream list;
    for (const Region& r : regions) list << r.text() << "\n";
    writeFile(dir + "/regions.txt", list.str());
    std::string out;
    run("xargs -P 8 -I{} sh -c 'echo {} $(samtools view -c " + bam + " {})' < " + dir + "/regions.txt", &out);
    std::map<std::string, long> counts;
    for (const std::string& line : splitLines(out)) {
        size_t sp = line.find(' ');
        // The parallel jobs finish in no fixed order, so each line carries its region and the
        // result is keyed by it. If samtools gives no count, the line has no space and is left
        // out, which the caller sees as a missing key.
        if (sp != std::string::npos) counts[line.substr(0, sp)] = std::stol(line.substr(sp + 1));
    }
    return counts;
}

// Per-region counts of the mapped records overlapping each region, from one
// `samtools bedcov -c` run (which reads every region through the index).
std::vector<long> samtoolsMappedCounts(const std::string& dir, const std::string& bam,
                                       const std::vector<Region>& regions) {
    std::ostringstream bed;
    // BED uses the same 0-based, half-open positions as Region, so unlike in text() nothing is
    // shifted.
    for (const Region& r : regions) bed << r.contig << '\t' << r.beg << '\t' << r.end << '\n';
    writeFile(dir + "/regions.bed", bed.str());
    std::string out;
    EXPECT_EQ(0, run("samtools bedcov -c -g 0x704 " + dir + "/regions.bed " + bam, &out));
    std::vector<long> counts;
    for (const std::string& line : splitLines(out)) {
        std::vector<std::string> f = splitTabs(line);
        // The count is the last column. The lines come back in the order of the BED file, so the
        // caller can match counts to regions by index.
        counts.push_back(std::stol(f.back()));
    }
    return counts;
}

// theirs and ours are the same BAM bytes in two places, one beside the index made by samtools and
// one beside the index built here. Any difference between the answers for the two files therefore
// comes from the index.
class BamIndexTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!haveSamtools()) return;
        dir = makeTempDir();
        contigs = {{"chrA", 2500000, 2500}, {"chrB", 150000, 600}, {"chrC", 60000, 0}, {"chrD", 900000, 900}};
        theirs = dir + "/theirs.bam";
        ASSERT_EQ(0, writeGeneratedBam(dir, theirs, contigs, 120, 23, &records));
        // The same file beside an index built here.
        ASSERT_EQ(0, run("mkdir -p " + dir + "/ours && cp " + theirs + " " + dir + "/ours/x.bam"));
        ours = dir + "/ours/x.bam";
        BamIndex index(ours + ".bai", "0");
        index.build(ours);
        index.save(ours + ".bai");
    }
    static void TearDownTestSuite() { testutil::removeTree(dir); }
    void SetUp() override {
        if (!haveSamtools()) GTEST_SKIP() << "samtools not installed";
    }
    // Mostly short regions (samtools' coverage work grows with the span),
    // one in fifty long enough to cross the coarse bins.
    static std::vector<Region> randomRegions(int n, unsigned seed) {
        std::mt19937 rng(seed);
        std::vector<Region> out;
        const int spans[] = {1, 50, 1000, 5000, 20000};
        for (int i = 0; i < n; ++i) {
            const GenContig& c = contigs[rng() % contigs.size()];
            int beg = static_cast<int>(rng() % static_cast<unsigned>(c.length));
            // The long span exceeds the largest contig, 2500000 bases, so std::min cuts it at the
            // contig's end. Since beg is below the contig length, each region keeps at least one
            // base.
            int span = i % 50 == 0 ? 3000000 : spans[rng() % 5];
            out.push_back({c.name, beg, std::min(beg + span, c.length)});
        }
        return out;
    }
    static std::string dir, theirs, ours;
    static std::vector<GenContig> contigs;
    static std::vector<GenRecord> records;
};
std::string BamIndexTest::dir, BamIndexTest::theirs, BamIndexTest::ours;
std::vector<GenContig> BamIndexTest::contigs;
std::vector<GenRecord> BamIndexTest::records;

TEST_F(BamIndexTest, SamtoolsCountsAgreeWithEitherIndex) {
    // This counts overlaps straight from the generator's records, without any index. With
    // half-open positions a record that ends at 150 overlaps a region starting at 149 but not one
    // starting at 150. mappedOnly drops unmapped records that carry a position, to match the
    // mapped counts of bedcov.
    auto expected = [&](const Region& r, bool mappedOnly) {
        long want = 0;
        for (const GenRecord& g : records)
            if (g.tid >= 0 && contigs[static_cast<size_t>(g.tid)].name == r.contig && g.pos < r.end &&
                peerEnd(g) > r.beg && !(mappedOnly && g.unmapped))
                ++want;
        return want;
    };
    // Many regions through bedcov (mapped records), a few through view -c.
    std::vector<Region> regions = randomRegions(300, 5);
    std::vector<long> a = samtoolsMappedCounts(dir, theirs, regions);
    std::vector<long> b = samtoolsMappedCounts(dir, ours, regions);
    ASSERT_EQ(regions.size(), a.size());
    ASSERT_EQ(regions.size(), b.size());
    for (size_t i = 0; i < regions.size(); ++i) {
        // Agreement between the indexes alone would miss an error common to both, so the count is
        // also compared with the one taken from the records.
        EXPECT_EQ(a[i], b[i]) << regions[i].text();
        EXPECT_EQ(expected(regions[i], true), b[i]) << regions[i].text();
    }
    std::vector<Region> some = randomRegions(30, 6);
    std::map<std::string, long> x = samtoolsCounts(dir, theirs, some);
    std::map<std::string, long> y = samtoolsCounts(dir, ours, some);
    for (const Region& r : some) {
        // Both keys must exist before operator[] is used. That operator inserts 0 for a missing
        // key, so two failed samtools calls would look like equal counts.
        ASSERT_TRUE(x.count(r.text()) && y.count(r.text())) << r.text();
        EXPECT_EQ(x[r.text()], y[r.text()]) << r.text();
        EXPECT_EQ(expected(r, false), y[r.text()]) << r.text();
    }
}

TEST_F(BamIndexTest, IdxstatsAgree) {
    std::string a, b, c;
    ASSERT_EQ(0, run("samtools idxstats " + theirs, &a));
    ASSERT_EQ(0, run("samtools idxstats " + ours, &b));
    ASSERT_EQ(0, run(toolPath("bamview") + " --idxstats " + ours, &c));
    EXPECT_EQ(a, b);
    // The tool has its own code for this listing, so its text must match samtools' line for line,
    // and not just the stored counts.
    EXPECT_EQ(a, c);
    std::unique_ptr<BAMHandle> h(BAMHandle::open(ours.c_str(), nullptr, true));
    EXPECT_EQ(static_cast<int64_t>(records.size()), h->indexedRecordCount());
}

TEST_F(BamIndexTest, EdgeCaseFile) {
    // Records covering no reference base, a long skip, a 3000-base read and
    // unplaced pairs, indexed here and by samtools.
    std::string sub = dir + "/edge";
    ASSERT_EQ(0, run("mkdir -p " + sub + "/a " + sub + "/b && samtools view --no-PG -b -o " + sub +
                     "/a/e.bam " + std::string(TEST_DATA_DIR) + "/bam_edge_cases.sam && samtools index " +
                     sub + "/a/e.bam && cp " + sub + "/a/e.bam " + sub + "/b/e.bam"));
    // The index is written under the name samtools looks for beside b/e.bam. Two directories are
    // used so that both copies can keep the same file name.
    ASSERT_EQ(0, run(toolPath("bamview") + " --build-index " + sub + "/b/e.bam.bai " + sub + "/b/e.bam"));
    std::string a, b;
    ASSERT_EQ(0, run("samtools idxstats " + sub + "/a/e.bam", &a));
    ASSERT_EQ(0, run("samtools idxstats " + sub + "/b/e.bam", &b));
    EXPECT_EQ(a, b);
    // Several regions sit on the edges of the index's 16384-base windows. Position 16384 is the
    // last base of window 0 and 16385 the first of window 1; 32768 and 32769 do the same for the
    // next edge. "*" asks for the unplaced records.
    for (const char* region :
         {"chr1", "chr1:1-1", "chr1:16384-16384", "chr1:16385-16400", "chr1:30030-30030", "chr1:32768-32768",
          "chr1:32769-32769", "chr1:32770-40000", "chr1:42000-42999", "chr1:43000-50000", "chr1:80000-100000",
          "chr2:10-20", "chr2:10-20:4999-5000", "empty", "*"}) {
        std::string x, y;
        run("samtools view -c " + sub + "/a/e.bam '" + region + "'", &x);
        run("samtools view -c " + sub + "/b/e.bam '" + region + "'", &y);
        EXPECT_EQ(x, y) << region;
        // Two failing samtools calls would both leave an empty string and compare equal, so some
        // output is required.
        EXPECT_FALSE(x.empty()) << region;
    }
}

TEST_F(BamIndexTest, LoadSaveRoundTrip) {
    // Our file saves back byte for byte; samtools' (whose bins are not in
    // number order) saves to an index that loads back equal.
    BamIndex mine(ours, "0");
    mine.load(ours);
    mine.save(dir + "/again.bai");
    EXPECT_EQ(readFile(ours + ".bai"), readFile(dir + "/again.bai"));
    // 120 is the number of unplaced records asked of writeGeneratedBam() in the suite setup.
    EXPECT_EQ(120u, mine.nNoCoor);
    BamIndex peerLoaded(theirs, "0"), peerAgain(dir + "/again.bam", "0");
    peerLoaded.load(theirs);
    peerLoaded.save(dir + "/again.bam.bai");
    // There is no again.bam: load() needs only the name to find the index. Both again.bam.bai and
    // the older again.bai exist by now, and the longer name is tried first, so samtools' index is
    // the one read back.
    peerAgain.load(dir + "/again.bam");
    EXPECT_TRUE(peerLoaded.compare(peerAgain, stderr));
    EXPECT_EQ(120u, peerAgain.nNoCoor);
    // Our index read back compares equal to the one built in memory.
    BamIndex built(ours, "0"), loaded(ours, "0");
    built.build(ours);
    loaded.load(ours);
    EXPECT_TRUE(built.compare(loaded, stderr));
    // The linear index agrees with samtools' (its bins are packed differently).
    BamIndex peer(theirs, "0");
    peer.load(theirs);
    // The loop indexes both linear indexes up to peer.nRef, so the contig counts have to match
    // first.
    ASSERT_EQ(peer.nRef, built.nRef);
    for (int i = 0; i < peer.nRef; ++i)
        EXPECT_EQ(peer.lidx[static_cast<size_t>(i)], built.lidx[static_cast<size_t>(i)]);
}

TEST_F(BamIndexTest, LoadErrorsAndFallbackNames) {
    const std::string good = readFile(ours + ".bai");
    // message is only a part of the expected text, as the offset in it varies. invalidArgument
    // tells which exception type must arrive: a wrong format is an invalid argument, a damaged
    // file a runtime error.
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
        bool invalidArgument;
    } cases[] = {
        {"wrong magic", "BAI\2" + good.substr(4), "Incorrect bam index file format", true},
        {"short magic", "BA", "corrupted/truncated file at offset", false},
        {"cut in a contig", good.substr(0, good.size() / 2), "corrupted/truncated file at offset", false},
        {"negative count", good.substr(0, 4) + std::string("\xff\xff\xff\xff", 4), "corrupted/truncated",
         false},
    };
    std::string data = dir + "/bad.bam";
    for (const Case& c : cases) {
        writeFile(data + ".bai", c.bytes);
        BamIndex index(data, "0");
        try {
            index.load(data);
            // ADD_FAILURE() records the failure without returning, so the remaining cases still
            // run.
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const InvalidArgument& e) {
            EXPECT_TRUE(c.invalidArgument) << c.what;
            EXPECT_NE(nullptr, strstr(e.what(), c.message)) << c.what << ": " << e.what();
        } catch (const RuntimeError& e) {
            EXPECT_FALSE(c.invalidArgument) << c.what;
            EXPECT_NE(nullptr, strstr(e.what(), c.message)) << c.what << ": " << e.what();
        }
    }
    // Without the trailing unplaced count the index loads with 0.
    writeFile(data + ".bai", good.substr(0, good.size() - 8));
    // The last 8 bytes of a .bai file are an optional 64-bit count. Cutting them off must not pass
    // for a truncated file, and the four contigs before them must still load.
    BamIndex noTail(data, "0");
    noTail.load(data);
    EXPECT_EQ(0u, noTail.nNoCoor);
    EXPECT_EQ(4, noTail.nRef);

    // x.bam.bai, then x.bai (also for x.BAM); other names only name.bai.
    run("rm -f " + data + ".bai");
    for (const char* name : {"/y.bam", "/z.BAM"}) {
        std::string p = dir + name;
        // The last four characters are replaced, so y.bam gets y.bai and z.BAM gets z.bai. No
        // index with the longer name exists for these two, which forces the fallback.
        writeFile(p.substr(0, p.size() - 4) + ".bai", good);
        BamIndex index(p, "0");
        EXPECT_NO_THROW(index.load(p)) << name;
        EXPECT_EQ(4, index.nRef);
    }
    std::string plain = dir + "/w.data";
    writeFile(dir + "/w.bai", good);
    BamIndex index(plain, "0");
    try {
        // w.bai is a valid index lying ready, so this fails only if the fallback is limited to BAM
        // names. The message must name w.data.bai, the one file that was looked for.
        index.load(plain);
        ADD_FAILURE() << "loaded w.bai for w.data";
    } catch (const InvalidArgument& e) {
        EXPECT_NE(nullptr, strstr(e.what(), ("Failed to load index file " + plain + ".bai").c_str()))
            << e.what();
    }
}

TEST_F(BamIndexTest, BuildRejectsBadFiles) {
    // A placed record after the unplaced ones.
    writeFile(
        dir + "/order.sam",
        "@SQ\tSN:c1\tLN:1000\nu1\t4\t*\t0\t0\t*\t*\t0\t0\tAC\tII\nx1\t0\tc1\t5\t60\t2M\t*\t0\t0\tAC\tII\n");
    // samtools view converts the text without sorting it, so the bad order reaches the BAM file
    // unchanged.
    ASSERT_EQ(0, run("samtools view --no-PG -b -o " + dir + "/order.bam " + dir + "/order.sam"));
    BamIndex a(dir + "/order.bam.bai", "0");
    try {
        a.build(dir + "/order.bam");
        ADD_FAILURE() << "built";
    } catch (const RuntimeError& e) {
        EXPECT_NE(nullptr, strstr(e.what(), "Corrupted bam file")) << e.what();
    }
    // Unsorted placed records.
    writeFile(dir + "/unsorted.sam", "@SQ\tSN:c1\tLN:1000\nx1\t0\tc1\t50\t60\t2M\t*\t0\t0\tAC\tII\n"
                                     "x2\t0\tc1\t5\t60\t2M\t*\t0\t0\tAC\tII\n");
    ASSERT_EQ(0, run("samtools view --no-PG -b -o " + dir + "/unsorted.bam " + dir + "/unsorted.sam"));
    BamIndex b(dir + "/unsorted.bam.bai", "0");
    try {
        b.build(dir + "/unsorted.bam");
        ADD_FAILURE() << "built";
    } catch (const RuntimeError& e) {
        // The message uses 0-based positions: the SAM positions 50 and 5 appear as 49 and 4.
        EXPECT_NE(nullptr, strstr(e.what(), "Read x2 is not sorted: 49 > 4 on refID 0")) << e.what();
    }
    // A contig too long for the index.
    writeFile(dir + "/long.sam", "@SQ\tSN:huge\tLN:600000000\nx1\t0\thuge\t5\t60\t2M\t*\t0\t0\tAC\tII\n");
    ASSERT_EQ(0, run("samtools view --no-PG -b -o " + dir + "/long.bam " + dir + "/long.sam"));
    BamIndex c(dir + "/long.bam.bai", "0");
    testing::internal::CaptureStderr();
    // The record itself lies at position 5, well within range. The build is refused because of the
    // contig's length in the header, 600000000, which is beyond the index's limit of 2^29 =
    // 536870912.
    EXPECT_THROW(c.build(dir + "/long.bam"), RuntimeError);
    EXPECT_EQ("Contig huge length 600000000 is out of range for bam index\n",
              testing::internal::GetCapturedStderr());
}

// Records of a file with their virtual offsets.
struct Placed {
    int tid;
    uint32_t beg, end;
    int flag;
    uint64_t off;
};
std::vector<Placed> readPlaced(const std::string& path, uint64_t* dataStart, uint64_t* dataEnd) {
    BAMImpl h(path.c_str());
    h.open("r");
    EXPECT_EQ(0, h.readHeader());
    *dataStart = static_cast<uint64_t>(h.tell());
    std::vector<Placed> out;
    BamRecordPtr rec(bam_record_alloc());
    bam1_t* b = rec.get();
    // A record's virtual offset is the position before it is read. off therefore holds the start
    // of the next record, moves on only after the current one is stored, and ends as the end of
    // the data.
    uint64_t off = *dataStart;
    while (h.bam_read1(b) > 0) {
        out.push_back({b->core.tid, static_cast<uint32_t>(b->core.pos), static_cast<uint32_t>(b->end),
                       b->core.flag, off});
        off = static_cast<uint64_t>(h.tell());
    }
    *dataEnd = off;
    return out;
}

TEST_F(BamIndexTest, MergedPartsEqualOnePass) {
    uint64_t start, end;
    std::vector<Placed> recs = readPlaced(ours, &start, &end);
    BamIndex onePass(ours, "0");
    onePass.build(ours);

    // Cut the records into parts: one per contig, and contig 0 in three
    // pieces, as a sharded writer would produce them. Each part is indexed on
    // its own with offsets relative to its first block, then merged.
    std::vector<size_t> cuts;
    // Each entry is the first record of a part, and the total is added at the end, so part k is
    // the range from cuts[k] up to cuts[k + 1]. Contig 0 is also cut where the position passes a
    // multiple of 800000. The unplaced records have tid -1 and so form a part of their own.
    for (size_t i = 0; i < recs.size(); ++i) {
        if (i == 0 || recs[i].tid != recs[i - 1].tid)
            cuts.push_back(i);
        else if (recs[i].tid == 0 && (recs[i].beg / 800000) != (recs[i - 1].beg / 800000))
            cuts.push_back(i);
    }
    cuts.push_back(recs.size());
    BamIndex merged(ours, "0");
    merged.resize(onePass.nRef);
    {
        // The builder writes into merged, which was resized before. It hands back the unplaced
        // count when it is destroyed, so the comparison has to wait until this block is closed.
        BamIndexHelper main(&merged, start);
        for (size_t k = 0; k + 1 < cuts.size(); ++k) {
            size_t from = cuts[k], to = cuts[k + 1];
            // The upper 48 bits of a virtual offset are the block's place in the file, the lower
            // 16 the place inside the unpacked block. For 0x12340056 the shift is 0x12340000 and
            // the part sees 0x56. merge_one() is given the same shift to undo this.
            uint64_t shift = recs[from].off & ~0xffffull;
            uint64_t partEnd = to < recs.size() ? recs[to].off : end;
            int tid = recs[from].tid;
            std::unique_ptr<BamIndexHelper> part(
                new BamIndexHelper(tid < 0 ? 0 : tid, 1, recs[from].off - shift));
            // The low 14 bits are cleared to reach the start of the 16384-base window holding the
            // first record: 800100 becomes 786432. A part of unplaced records has no position and
            // uses 0.
            part->posBase = tid < 0 ? 0 : static_cast<int>(recs[from].beg & ~16383u);
            for (size_t i = from; i < to; ++i)
                ASSERT_GE(part->add(recs[i].tid, recs[i].beg, recs[i].end, recs[i].flag, recs[i].off - shift,
                                    nullptr),
                          -1);
            // A part must close its last contig before it is merged. Unplaced records have no
            // contig to close, and their part carries just a count.
            if (tid >= 0) part->endContig(partEnd - shift, true);
            main.merge_one(part.get(), tid, shift, true);
        }
        main.endContig(end, false);
    }
    EXPECT_TRUE(onePass.compare(merged, stderr));
    EXPECT_EQ(onePass.nNoCoor, merged.nNoCoor);

    // merge() of a whole finished builder reproduces it.
    BamIndex copy(ours, "0");
    copy.resize(onePass.nRef);
    {
        BamIndexHelper src(&onePass.bins, &onePass.lidx, 0, onePass.nRef, start, nullptr);
        // The constructor receives the bins and the linear index but not the unplaced count, which
        // is therefore copied by hand. Otherwise the copy could not compare equal.
        src.nNoCoor = onePass.nNoCoor;
        src.lastPos = 0;
        BamIndexHelper main(&copy, start);
        main.merge(&src, 0);
        main.endContig(~0ull, false);
    }
    EXPECT_TRUE(onePass.compare(copy, stderr));
}

TEST(BamIndexQueryTest, ChunkJoiningAndLimits) {
    BamIndex index("x.bam", "0");
    index.resize(2);
    // Bins 4681 and 4682 (windows 0 and 1) and the level-4 bin 585.
    index.bins[0][4681] = {{10, 20}, {40, 50}};
    index.bins[0][4682] = {{15, 30}, {60, 70}};
    index.bins[0][585] = {{12, 18}, {50, 55}};
    // The pseudo-bin holds an offset range and record counts, not chunks to read. If a query used
    // it, the first answer below would be the single chunk (10,70).
    index.bins[0][BAM_INDEX_PSEUDO_BIN] = {{10, 70}, {5, 1}};
    index.lidx[0] = {10, 15};
    std::vector<BamChunk> chunks;
    ASSERT_EQ(0, index.query(0, 0, 32768, &chunks));
    // In offset order (10,20) takes in (12,18) and is extended by (15,30). (40,50) touches (50,55)
    // and joins it, while (60,70) stands apart.
    EXPECT_EQ((std::vector<BamChunk>{{10, 30}, {40, 55}, {60, 70}}), chunks);

    // The linear index raises the minimum offset: window 1 starts at 15,
    // which (12,18) of bin 585 still reaches.
    chunks.clear();
    index.query(0, 16384, 16385, &chunks);
    EXPECT_EQ((std::vector<BamChunk>{{12, 30}, {50, 55}, {60, 70}}), chunks)
        << "(10,20) lies below offset 15";

    // A start beyond the last window uses the last non-zero entry.
    index.lidx[0] = {10, 0};
    chunks.clear();
    // 5 << 14 is 81920, the start of window 5. Its own bin would be 4681 + 5 = 4686, which is not
    // there, but bin 585 spans windows 0 to 7 and still applies.
    index.query(0, 5u << 14, (5u << 14) + 10, &chunks);
    EXPECT_EQ((std::vector<BamChunk>{{12, 18}, {50, 55}}), chunks) << "bin 585 only, from offset 10";

    // An end beyond 2^29 answers as 2^29.
    std::vector<BamChunk> a, b;
    index.query(0, 100, 1u << 29, &a);
    index.query(0, 100, 0xfffffff0u, &b);
    EXPECT_EQ(a, b);

    chunks.clear();
    // A query that makes no sense, with its end before its start or a negative contig, gives 1. A
    // valid one that finds nothing gives 0. chunks is cleared once, so the final check covers all
    // of these calls.
    EXPECT_EQ(1, index.query(0, 10, 5, &chunks));
    EXPECT_EQ(1, index.query(-1, 0, 5, &chunks));
    EXPECT_EQ(0, index.query(0, 7, 7, &chunks));
    EXPECT_EQ(0, index.query(1, 0, 100, &chunks)) << "contig without records";
    EXPECT_EQ(0, index.query(7, 0, 100, &chunks)) << "contig beyond the index";
    EXPECT_TRUE(chunks.empty());

    // (10,20)+(20,25) touch and join; (10,20)+(12,18) is contained.
    BamIndex t("t.bam", "0");
    t.resize(1);
    t.bins[0][4681] = {{10, 20}};
    t.bins[0][585] = {{20, 25}};
    chunks.clear();
    t.query(0, 0, 10, &chunks);
    EXPECT_EQ((std::vector<BamChunk>{{10, 25}}), chunks);
    t.bins[0][585] = {{12, 18}};
    chunks.clear();
    t.query(0, 0, 10, &chunks);
    EXPECT_EQ((std::vector<BamChunk>{{10, 20}}), chunks);
}

TEST(BamIndexQueryTest, ContigOffsetsAndCounts) {
    BamIndex index("x.bam", "0");
    index.resize(3);
    EXPECT_EQ(std::make_pair(~uint64_t(0), true), index.getContigOffset(0));
    index.bins[0][4681] = {{100, 200}};
    index.bins[1][4681] = {{300, 400}};
    index.bins[1][585] = {{350, 380}};
    EXPECT_EQ(std::make_pair(uint64_t(400), false), index.getContigOffset(0));
    EXPECT_EQ(std::make_pair(uint64_t(350), false), index.getContigOffset(1));
    index.bins[1][BAM_INDEX_PSEUDO_BIN] = {{300, 450}, {7, 2}};
    index.bins[0][BAM_INDEX_PSEUDO_BIN] = {{100, 200}, {3, 0}};
    index.nNoCoor = 4;
    EXPECT_EQ(std::make_pair(uint64_t(450), true), index.getContigOffset(0));
    // The second pair of a pseudo-bin holds the mapped and unmapped counts. The total is 3 + 0 for
    // contig 0, 7 + 2 for contig 1 and 4 unplaced records.
    EXPECT_EQ(16u, index.recordCount());
}

TEST(BamIndexHelperTest, AddRules) {
    BamIndex index("x.bam", "0");
    index.resize(2);
    {
        BamIndexHelper h(&index, 1000);
        // Out of range: -2, message, nothing changed.
        testing::internal::CaptureStderr();
        EXPECT_EQ(-2, h.add(0, 536870912, 536870950, 0, 1000, "far"));
        EXPECT_EQ("Read far with refID 0 alignments (536870913, 536870950) are out of range for bam index\n",
                  testing::internal::GetCapturedStderr());
        EXPECT_TRUE(index.bins[0].empty());
        EXPECT_TRUE(index.lidx[0].empty());
        // A refused record must not move the sort check forward: the builder still has no last
        // contig, so the next record is judged as the first.
        EXPECT_EQ(-1, h.lastTid);
        // Starting below 2^29 and ending beyond it is indexed in a coarse bin.
        EXPECT_EQ(0, h.add(0, 536870000, 536871000, 0, 1000, "edge"));
        // Two records sharing one offset in different bins: the chunk ends
        // one past it.
        EXPECT_EQ(0, h.add(1, 100, 150, 0, 5000, "a"));
        EXPECT_EQ(0, h.add(1, 20000, 20050, 0, 5000, "b"));
        try {
            h.add(0, 10, 20, 0, 6000, "back");
            ADD_FAILURE() << "accepted a smaller contig";
        } catch (const RuntimeError& e) {
            EXPECT_NE(nullptr, strstr(e.what(), "Read back is not sorted: refID 1 > refID 0")) << e.what();
        }
        // Both refused records must leave the builder as it was. The adds that follow still work,
        // and the pseudo-bin checked at the end counts just the two accepted records of contig 1.
        try {
            h.add(1, 10, 20, 0, 6000, "early");
            ADD_FAILURE() << "accepted an earlier position";
        } catch (const RuntimeError& e) {
            EXPECT_NE(nullptr, strstr(e.what(), "Read early is not sorted: 20000 > 10 on refID 1"))
                << e.what();
        }
        // Unplaced records, then a placed one: accepted as a new contig here.
        EXPECT_EQ(-1, h.add(-1, static_cast<uint32_t>(-1), 0, 4, 7000, "u1"));
        // Only the step from placed to unplaced records gives -1; a further unplaced record gives
        // 0. Neither value means failure, which is why MergedPartsEqualOnePass accepts results
        // from -1 up.
        EXPECT_EQ(0, h.add(-1, static_cast<uint32_t>(-1), 0, 4, 7100, "u2"));
        EXPECT_EQ(2u, h.nNoCoor);
        h.endContig(8000, false);
    }
    EXPECT_EQ(2u, index.nNoCoor) << "stored back when the builder ends";
    const BamBinMap& c1 = index.bins[1];
    ASSERT_TRUE(c1.count(4681));
    EXPECT_EQ((std::vector<BamChunk>{{5000, 5001}}), c1.at(4681));
    ASSERT_TRUE(c1.count(BAM_INDEX_PSEUDO_BIN));
    // The range runs from the contig's first record at 5000 to 7000, the offset of the first
    // unplaced record, which closed the contig. The second pair says two mapped and no unmapped
    // records.
    EXPECT_EQ((std::vector<BamChunk>{{5000, 7000}, {2, 0}}), c1.at(BAM_INDEX_PSEUDO_BIN));
    EXPECT_EQ((std::vector<uint64_t>{5000, 5000}), index.lidx[1]) << "gap filled from the entry before";
    // The one record of contig 0 starts at 536870000, in window 32767, so window 0 was never given
    // an offset.
    EXPECT_EQ(0u, index.lidx[0].front()) << "leading unset entries become 0";
    EXPECT_TRUE(index.bins[0].count(bam_reg2bin(536870000, 536871000)));

    // Merging a builder that is not a BAM builder is refused.
    struct Other : BamIndexBaseHelper {
        void merge_one(BamIndexBaseHelper*, int, uint64_t, bool) override {}
        void merge(BamIndexBaseHelper*, uint64_t) override {}
        void finish() override {}
        void endContig(uint64_t, bool) override {}
        int add(int, uint32_t, uint32_t, int, uint64_t, const char*) override { return 0; }
    } other;
    // This builder owns arrays for one contig, starting at contig 0. Contig 3 must be refused by
    // an exception, as there is no slot to store it in.
    BamIndexHelper h(0, 1, 0);
    EXPECT_THROW(h.merge_one(&other, 0, 0, true), RuntimeError);
    EXPECT_THROW(h.add(3, 0, 10, 0, 0, "x"), RuntimeError) << "contig outside the builder's arrays";
}

TEST(BamIndexHelperTest, MergeOrderChecks) {
    BamIndexHelper main(0, 3, 0);
    BamIndexHelper a(1, 1, 0), b(0, 1, 0);
    a.add(1, 100, 200, 0, 10, "a");
    a.endContig(20, true);
    main.merge_one(&a, 1, 0, true);
    b.add(0, 100, 200, 0, 10, "b");
    b.endContig(20, true);
    try {
        // The main builder has already taken a part of contig 1, so a part of contig 0 comes too
        // late, although it is sound in itself. Parts have to be merged in the order of the sorted
        // file.
        main.merge_one(&b, 0, 0, true);
        ADD_FAILURE() << "merged a smaller contig";
    } catch (const RuntimeError& e) {
        EXPECT_NE(nullptr, strstr(e.what(), "Reads are not sorted: refID 1 > refID 0")) << e.what();
    }
    BamIndexHelper c(1, 1, 0);
    c.add(1, 50, 60, 0, 10, "c");
    try {
        // Part a already brought contig 1 up to position 100, and this part starts at 50. The same
        // contig may be continued, but not from an earlier position.
        main.merge_one(&c, 1, 0, true);
        ADD_FAILURE() << "merged an earlier part";
    } catch (const RuntimeError& e) {
        EXPECT_NE(nullptr, strstr(e.what(), "Reads are not sorted: 100 > 50 on refID 1")) << e.what();
    }
}

TEST(BamIndexHelperTest, ContigLengthCheck) {
    bam_header_t h{};
    char n1[] = "ok", n2[] = "big";
    char* names[] = {n1, n2};
    // The two lengths lie on either side of the limit: 2^29 - 1 is accepted and 2^29 is refused.
    uint32_t lengths[] = {536870911u, 536870912u};
    h.contig_count = 2;
    h.contig_names = names;
    h.contig_lengths = lengths;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(checkContigLengths(&h));
    EXPECT_EQ("Contig big length 536870912 is out of range for bam index\n",
              testing::internal::GetCapturedStderr());
    // With the count lowered to 1 the long contig is no longer looked at, and the same header
    // passes.
    h.contig_count = 1;
    EXPECT_TRUE(checkContigLengths(&h));
    // A null header has no contig that could be too long, so the check succeeds.
    EXPECT_TRUE(checkContigLengths(nullptr));
}

} // namespace

} // namespace quiravel
