// test-processors: 3 VCFCache.EveryBlockLayoutReadsWhole

#include "readdata/vcf/VCFCache.h"

#include "TestUtil.h"
#include "base/Exception.h"
#include "readdata/io/Tabix.h"
#include "readdata/vcf/VCFContigCheck.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfDamage.h"
#include "readdata/vcf/VcfIndexBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace quiravel {

namespace {

using namespace testutil;

const std::string kVcfQuery = std::string(TEST_TOOLS_DIR) + "/vcfquery";
const std::string kData = std::string(TEST_DATA_DIR) + "/vcf";

const char kHead[] = "##fileformat=VCFv4.2\n"
                     "##contig=<ID=c1,length=1000000>\n"
                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// A sorted VCF on contig c1: one record every `step` bases from 1, plus the
// given extra lines (already sorted in).
std::string records(int n, int step) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "c1\t" + std::to_string(1 + i * step) + "\t.\tA\tC\t.\t.\t.\n";
    return s;
}

// Writes `text` to dir/name (bgzipped when name ends in .gz) and indexes it.
std::string makeVcf(const TempDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.path() + "/" + name;
    bool gz = name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0;
    if (gz) {
        writeFile(path + ".txt", text);
        expectRun("bgzip -c " + path + ".txt > " + path);
    } else {
        writeFile(path, text);
    }
    EXPECT_TRUE(buildVcfIndex(path, gz));
    return path;
}

std::vector<int32_t> fetchPos(VCFCache& c, Locus s, Locus e) {
    c.advance(s, e);
    std::vector<const VCFCache::Event*> ev;
    c.fetch(s, e, ev);
    std::vector<int32_t> out;
    for (const auto* x : ev) out.push_back(x->pos);
    return out;
}

TEST(VCFCache, EndRecordsStayWhileTheyOverlap) {
    TempDir dir;
    for (const char* name : {"a.vcf", "a.vcf.gz"}) {
        SCOPED_TRACE(name);
        const std::string path =
            makeVcf(dir, name,
                    std::string(kHead) + "c1\t50\t.\tA\tC\t.\t.\t.\n" +
                        "c1\t101\t.\tA\t<*>\t.\t.\tEND=200\n" + "c1\t170\t.\tA\tC\t.\t.\t.\n");
        VCFCache cache(path.c_str());
        VCFCache clone(cache);
        clone.setContig("c1");
        EXPECT_EQ(fetchPos(clone, 150, 160), (std::vector<int32_t>{100}));
        EXPECT_EQ(fetchPos(clone, 169, 171), (std::vector<int32_t>{100, 169}));
        EXPECT_EQ(fetchPos(clone, 199, 200), (std::vector<int32_t>{100}));
        EXPECT_EQ(fetchPos(clone, 200, 300), (std::vector<int32_t>{}));
        // Back to an earlier window: read again from the index.
        EXPECT_EQ(fetchPos(clone, 0, 60), (std::vector<int32_t>{49}));
        EXPECT_EQ(fetchPos(clone, 120, 121), (std::vector<int32_t>{100}));
        clone.setContig("nope");
        EXPECT_EQ(fetchPos(clone, 0, 1000), (std::vector<int32_t>{}));
        clone.setContig(nullptr);
        EXPECT_EQ(fetchPos(clone, 0, 1000), (std::vector<int32_t>{}));
    }
}

TEST(VCFCache, NearWindowsReadOnFarWindowsSeek) {
    TempDir dir;
    // 20,000 records, one per 10 bases: 200 kb.
    for (const char* name : {"s.vcf", "s.vcf.gz"}) {
        SCOPED_TRACE(name);
        const std::string path = makeVcf(dir, name, std::string(kHead) + records(20000, 10));
        VCFCache cache(path.c_str());
        VCFCache clone(cache);
        clone.setContig("c1");
        EXPECT_EQ(fetchPos(clone, 1000, 2000).size(), 100u);
        uint64_t seeks = clone.stats().seeks;
        // 1,000 bases on: read on without a seek.
        EXPECT_EQ(fetchPos(clone, 3000, 4000).size(), 100u);
        EXPECT_EQ(clone.stats().seeks, seeks);
        // 10,000 bases on: a new index query and a seek.
        EXPECT_EQ(fetchPos(clone, 14000, 15000).size(), 100u);
        EXPECT_GT(clone.stats().seeks, seeks);
        // Every window of a full pass, in steps of 700 bases.
        size_t total = 0;
        for (Locus s = 0; s < 200000; s += 700) {
            std::vector<int32_t> got = fetchPos(clone, s, s + 700);
            for (int32_t p : got) total += (Locus)p >= s;
        }
        EXPECT_EQ(total, 20000u);
    }
}

TEST(VCFCache, LongRecordsGrowTheBlocks) {
    TempDir dir;
    std::string longLine = "c1\t500\t.\tA\tC\t.\t.\tPAD=" + std::string(100000 - 21, 'A') + "\n";
    ASSERT_EQ(longLine.size(), 100001u);
    const std::string path = makeVcf(
        dir, "l.vcf.gz", std::string(kHead) + records(40, 10) + longLine + "c1\t600\t.\tA\tC\t.\t.\t.\n");
    VCFCache cache(path.c_str());
    {
        VCFCache clone(cache);
        clone.setContig("c1");
        std::vector<const VCFCache::Event*> ev;
        clone.advance(0, 1000);
        clone.fetch(0, 1000, ev);
        ASSERT_EQ(ev.size(), 42u);
        EXPECT_EQ(ev[40]->pos, 499);
        EXPECT_EQ(ev[40]->col[8] - 1, 100000u);
        EXPECT_EQ(clone.stats().maxBlockSize, 131072u);
    }
    // The same with a 64 KiB limit fails (settings are read once per process,
    // so through the tool).
    std::string err;
    int rc = run("MAX_VCF_RECORD_SIZE=64K " + kVcfQuery + " " + path + " c1:1-1000 2>&1 >/dev/null", &err);
    EXPECT_NE(rc, 0);
    EXPECT_NE(err.find("Cannot handle vcf lines longer than"), std::string::npos) << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
    std::string out = capture("MAX_VCF_RECORD_SIZE=1m VCFCACHE_BLOCKSIZE=2K " + kVcfQuery + " " + path +
                              " c1:1-1000 | wc -l");
    EXPECT_EQ(out, "42\n");
}

TEST(VCFCache, StatisticsLine) {
    const std::string path = kData + "/calls_m.vcf.gz";
    TempDir dir;
    expectRun("cp " + path + " " + dir.path() + "/x.vcf.gz && tabix -p vcf " + dir.path() + "/x.vcf.gz");
    std::string err;
    EXPECT_EQ(run("VCFCACHE_DUMPSTAT= " + kVcfQuery + " " + dir.path() +
                      "/x.vcf.gz 20_2000001_2100000:1-3000 20_2000001_2100000:5001-6000 2>&1 >/dev/null",
                  &err),
              0);
    // The clone's counts reach the opening object's line.
    EXPECT_EQ(err.compare(0, 6, "stat: "), 0) << err;
    unsigned long f, s, rec, sk, dr, fe, cbs, cbn, cbz;
    char p[4096];
    ASSERT_EQ(sscanf(err.c_str(),
                     "stat: %lu/%lu fills/seeks %lu/%lu/%lu/%lu records/skipped/dropped/fetched %lu/%lu/%lu "
                     "cbs/cbn/cbz %4095s",
                     &f, &s, &rec, &sk, &dr, &fe, &cbs, &cbn, &cbz, p),
              10)
        << err;
    EXPECT_EQ(fe, 4000u);
    EXPECT_EQ(f, 2u);
    EXPECT_EQ(cbs, 16384u);
    EXPECT_EQ(std::string(p), dir.path() + "/x.vcf.gz");
}

TEST(VCFCache, BadInputs) {
    TempDir dir;
    const std::string good = std::string(kHead) + records(100, 10);
    auto plain = [&](const std::string& name, const std::string& text) {
        writeFile(dir.path() + "/" + name, text);
        return dir.path() + "/" + name;
    };
    const std::string noIndex = plain("noindex.vcf", good);
    const std::string gzipped = plain("gzip.vcf", good);
    expectRun("gzip -f " + gzipped);
    // Damaged after indexing (a .tbi does not record the data's size).
    auto damage = [&](const std::string& name, const std::string& text) {
        const std::string path = makeVcf(dir, name, good);
        writeFile(path + ".txt", text);
        expectRun("bgzip -c " + path + ".txt > " + path);
        return path;
    };
    // Cut at a block boundary (the last data block and the end-of-file block
    // dropped): every line left is whole, so only the missing end-of-file
    // block tells, for a region at the file's start too.
    const std::string cutAtBlock = makeVcf(dir, "cutatblock.vcf.gz", std::string(kHead) + records(20000, 10));
    {
        const std::string bytes = readFile(cutAtBlock);
        std::vector<size_t> starts;
        for (size_t p = 0; p + 18 <= bytes.size();) {
            starts.push_back(p);
            p += ((size_t)(uint8_t)bytes[p + 16] | (size_t)(uint8_t)bytes[p + 17] << 8) + 1;
        }
        ASSERT_GE(starts.size(), 3u);
        writeFile(cutAtBlock, bytes.substr(0, starts[starts.size() - 2]));
    }
    const std::string cutLine = damage("cutline.vcf.gz", good.substr(0, good.size() - 5));
    const std::string cutBlock = makeVcf(dir, "cutblock.vcf.gz", std::string(kHead) + records(20000, 10));
    expectRun("truncate -s -2000 " + cutBlock);
    const std::string noTabs = makeVcf(dir, "notabs.vcf", good);
    {
        std::string t = good;
        t.replace(t.find("c1\t11\t"), 6, "c1 11 ");
        writeFile(noTabs, t);
    }
    const std::string badPos = makeVcf(dir, "badpos.vcf", good);
    {
        std::string t = good;
        t.replace(t.find("c1\t11\t"), 6, "c1\t1x\t");
        writeFile(badPos, t);
    }
    // Another file's .tbi: the same records, contigs in the other order.
    std::string ab = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    std::string ba = ab;
    for (int i = 0; i < 50; ++i) ab += "a\t" + std::to_string(100 + i) + "\t.\tA\tC\t.\t.\t.\n";
    for (int i = 0; i < 50; ++i) ba += "b\t" + std::to_string(100 + i) + "\t.\tA\tC\t.\t.\t.\n";
    std::string tail_a = ab.substr(ab.find("a\t")), tail_b = ba.substr(ba.find("b\t"));
    const std::string other = makeVcf(dir, "other.vcf.gz", ab + tail_b);
    makeVcf(dir, "swapped.vcf.gz", ba + tail_a);
    expectRun("cp " + dir.path() + "/swapped.vcf.gz.tbi " + other + ".tbi");
    const std::string v33 =
        makeVcf(dir, "v33.vcf", "##fileformat=VCFv3.3\n" + good.substr(good.find('\n') + 1));
    const std::string empty = plain("empty.vcf", "");
    const std::string noFormat = plain("noformat.vcf", "#CHROM\tPOS\n" + records(3, 1));
    // POS beyond 2^32 inside the indexed range: it must fail, not wrap.
    std::string lr = good;
    lr.replace(lr.find("c1\t11\t"), 6, "c1\t10009999919\t");
    const std::string longrefs = damage("longrefs.vcf.gz", lr);

    // Damage that leaves every line whole: the header and the records must
    // agree. The added detail stands on a line of its own before the message.
    const std::string sampleHead = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=1000000>\n"
                                   "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n";
    std::string sampleRecs;
    for (int i = 0; i < 30; ++i)
        sampleRecs += "c1\t" + std::to_string(1 + i * 10) + "\t.\tA\tC\t.\t.\t.\tGT:DP\t0/1:3\t0/0:4\n";
    auto edited = [&](const std::string& name, const std::string& text, const std::string& from,
                      const std::string& to) {
        std::string t = text;
        t.replace(t.find(from), from.size(), to);
        return makeVcf(dir, name, t);
    };
    const std::string noChrom = makeVcf(dir, "nochrom.vcf", "##fileformat=VCFv4.2\n" + records(10, 10));
    // Two half-lines joined, as a lost block leaves them.
    const std::string joined =
        edited("joined.vcf.gz", sampleHead + sampleRecs, "0/0:4\nc1\t101\t.\tA\tC", "0/0:4\tC");
    const std::string sitesOnly =
        edited("sitesonly.vcf", sampleHead + sampleRecs, "c1\t51\t.\tA\tC\t.\t.\t.\tGT:DP\t0/1:3\t0/0:4\n",
               "c1\t51\t.\tA\tC\t.\t.\t.\n");
    const std::string oneSample =
        edited("onesample.vcf", sampleHead + sampleRecs, "c1\t51\t.\tA\tC\t.\t.\t.\tGT:DP\t0/1:3\t0/0:4\n",
               "c1\t51\t.\tA\tC\t.\t.\t.\tGT:DP\t0/1:3\n");
    std::string eb = good;
    eb.replace(eb.find("c1\t11\t.\tA\tC\t.\t.\t."), 17, "c1\t11\t.\tA\tC\t.\t.\tEND=5");
    const std::string endBefore = damage("endbefore.vcf.gz", eb);
    const std::string endPast =
        edited("endpast.vcf.gz", good, "c1\t11\t.\tA\tC\t.\t.\t.", "c1\t11\t.\tA\tC\t.\t.\tEND=1085000");

    // A stale .tbi: the file was rewritten (a header line added) and its
    // index kept, so the sought offset lands inside a line.
    const std::string staleTbi = makeVcf(dir, "staletbi.vcf.gz", good);
    {
        std::string t = good;
        t.insert(t.find("#CHROM"), "##comment=a header line added after indexing\n");
        writeFile(staleTbi + ".txt", t);
        expectRun("touch -d '2000-01-01' " + staleTbi + ".tbi && bgzip -c " + staleTbi + ".txt > " +
                  staleTbi);
    }
    // A stale .idx: records added after indexing.
    const std::string staleIdx = makeVcf(dir, "staleidx.vcf", good);
    writeFile(staleIdx, good + "c1\t5000\t.\tA\tC\t.\t.\t.\n");

    struct Case {
        std::string path, region, message;
    } cases[] = {
        {staleTbi, "c1:1-1000",
         "index " + staleTbi + ".tbi does not match " + staleTbi +
             " (the index is older than its data)\nCorrupted vcf file " + staleTbi + "\n"},
        {staleIdx, "c1:1-1000",
         "File size mismatch in index header " + staleIdx + ".idx\nFailed to load index for " + staleIdx +
             "\n"},
        {cutAtBlock, "c1:1-100",
         cutAtBlock +
             ": the file does not end with the BGZF end-of-file block; it is truncated\nTruncated vcf "
             "file " +
             cutAtBlock + "\n"},
        {noChrom, "c1:1-100", "Missing #CHROM header line in vcf file " + noChrom + "\n"},
        {joined, "c1:1-1000",
         joined + ": the record at c1:91 has 18 columns where the #CHROM line has 11\nCorrupted vcf file " +
             joined + "\n"},
        {sitesOnly, "c1:1-1000",
         sitesOnly + ": the record at c1:51 has 8 columns where the #CHROM line has 11\nCorrupted vcf file " +
             sitesOnly + "\n"},
        {oneSample, "c1:1-1000",
         oneSample +
             ": the record at c1:51 has 10 columns where the #CHROM line has 11\nCorrupted vcf file " +
             oneSample + "\n"},
        {endBefore, "c1:1-1000",
         endBefore + ": the record at c1:11 has its END before its POS\nCorrupted vcf file " + endBefore +
             "\n"},
        {endPast, "c1:1-1000",
         endPast +
             ": the record at c1:11 ends at 1085000, past the contig's length 1000000\nCorrupted vcf file " +
             endPast + "\n"},
        {noIndex, "c1:1-100", "Failed to load index for " + noIndex + "\n"},
        {noIndex, "c1:1-100", "Failed to open index file " + noIndex + ".idx"},
        {gzipped + ".gz", "c1:1-100", "Failed to read vcf file " + gzipped + ".gz: "},
        {cutLine, "c1:1-2000", cutLine + ": last record read c1:981\nTruncated vcf file " + cutLine + "\n"},
        {cutBlock, "c1:1-200000", "vcf file " + cutBlock},
        {noTabs, "c1:1-100", "Corrupted vcf file " + noTabs + "\n"},
        {badPos, "c1:1-100", badPos + ": last record read c1:1\nCorrupted vcf file " + badPos + "\n"},
        {other, "a:1-1000", "Corrupted index for " + other + "\n"},
        {v33, "c1:1-100", "Unsupported format v3.3 for vcf file " + v33 + "\n"},
        {empty, "c1:1-100", "Empty vcf file " + empty + "\n"},
        {noFormat, "c1:1-100", "Unrecognized format for vcf file " + noFormat + "\n"},
        {longrefs, "c1:1-100", "Corrupted vcf file " + longrefs + "\n"},
        {dir.path() + "/missing.vcf", "c1:1-100", "Failed to open vcf file " + dir.path() + "/missing.vcf: "},
    };
    for (const auto& c : cases) {
        std::string err;
        int rc = run(kVcfQuery + " " + c.path + " " + c.region + " 2>&1 >/dev/null", &err);
        EXPECT_NE(rc, 0) << c.path;
        expectLinesInOrder(err, c.message);
    }
}

// Sorted sites on c1, c2 and c4 (c3 is declared without records), one every
// 50 bases; c1 spans ten 16384-base windows of a .tbi, every tenth of its
// records is a block of 501 bases.
std::string multiContigText() {
    std::string t = "##fileformat=VCFv4.2\n";
    for (const char* c : {"c1", "c2", "c3", "c4"})
        t += std::string("##contig=<ID=") + c + ",length=1000000>\n";
    t += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (const auto& [contig, n] : {std::pair<const char*, int>{"c1", 3000}, {"c2", 320}, {"c4", 320}})
        for (int i = 0; i < n; ++i)
            t += std::string(contig) + "\t" + std::to_string(1 + i * 50) + "\t.\tA\tC\t.\t.\t" +
                 (i % 10 == 5 ? "END=" + std::to_string(501 + i * 50) : std::string(".")) + "\n";
    return t;
}

// Whole blocks lost from a file, or added to it, after it was indexed: the
// records lie elsewhere than the index places them, which a read in one
// stretch must notice (where a record starts before its window's first
// offset, where the file ends before the contig's last indexed record, or
// where a record of the contig follows its indexed end), not lose records.
// The same files indexed again are sound, shorter or longer files.
TEST(VCFCache, BlocksLostOrAddedUnderTheOldIndex) {
    if (!haveTool("tabix")) GTEST_SKIP() << "needs tabix";
    TempDir dir;
    const std::vector<std::string> parts = vcfParts(multiContigText(), 40);
    // The header, then c1 in 75 parts, c2 and c4 in 8 each.
    ASSERT_EQ(parts.size(), 92u);
    std::string later;
    for (int i = 0; i < 40; ++i) later += "c4\t" + std::to_string(16001 + i * 50) + "\t.\tA\tC\t.\t.\t.\n";
    std::vector<std::string> added = parts;
    added.push_back(later);
    struct Case {
        std::string name;
        std::vector<std::string> parts;
        std::string region, detail; // detail: the lines before the index's
    } cases[] = {
        {"midc1", withoutPart(parts, 20), "c1:1-200000",
         ": the record at c1:49201 lies before where its index places the records of its position\n"},
        {"lastc4", withoutPart(parts, 91), "c4:1-100000",
         ": the file ends before the records its index places on c4\n"},
        {"lastc1", withoutPart(parts, 75), "c1:140000-200000", ": last record read c1:147951\n"},
        {"added", added, "c4:1-100000",
         ": the record at c4:16001 lies past the end of the contig's records in its index\n"},
    };
    for (const bool ours : {false, true}) {
        const std::string base = dir.path() + (ours ? "/ours.vcf.gz" : "/tabix.vcf.gz");
        writeBgzfParts(base, parts);
        if (ours)
            ASSERT_TRUE(buildVcfIndex(base, true));
        else
            expectRun("tabix -p vcf " + base);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (ours ? " (our index)" : " (tabix's index)"));
            const std::string path = dir.path() + "/" + c.name + (ours ? ".ours" : ".tabix") + ".vcf.gz";
            writeBgzfParts(path, c.parts);
            expectRun("cp " + base + ".tbi " + path + ".tbi");
            std::string err;
            EXPECT_NE(run(kVcfQuery + " " + path + " " + c.region + " 2>&1 >/dev/null", &err), 0);
            expectLinesInOrder(err, path + c.detail + "index " + path + ".tbi does not match " + path +
                                        "\nCorrupted index for " + path + "\n");
            // Indexed again, the file is read whole.
            expectRun("tabix -f -p vcf " + path);
            std::string all;
            EXPECT_EQ(run(kVcfQuery + " --records " + path + " 2>&1", &all), 0) << all;
            size_t lines = 0;
            for (size_t i = 1; i < c.parts.size(); ++i)
                lines += (size_t)std::count(c.parts[i].begin(), c.parts[i].end(), '\n');
            EXPECT_EQ(splitLines(all).size(), lines);
        }
        // A region that ends before the damage reads what is there.
        const std::string mid = dir.path() + "/midc1" + (ours ? ".ours" : ".tabix") + ".vcf.gz";
        expectRun("cp " + base + ".tbi " + mid + ".tbi");
        std::string out;
        EXPECT_EQ(run(kVcfQuery + " " + mid + " c1:1-30000", &out), 0);
        EXPECT_EQ(splitLines(out).size(), 600u);
    }
}

// Blocks cut anywhere (inside lines, a line over several blocks, one-byte
// blocks), a contig without records, records spanning windows: every layout
// is read whole under tabix's index and under ours, by regions too.
TEST(VCFCache, EveryBlockLayoutReadsWhole) {
    if (!haveTool("tabix")) GTEST_SKIP() << "needs tabix";
    TempDir dir;
    const std::string text = multiContigText();
    std::string expected;
    for (const std::string& l : splitLines(text)) {
        if (l[0] == '#') continue;
        const std::vector<std::string> f = splitTabs(l);
        const long pos = std::stol(f[1]) - 1;
        const long end = f[7] == "." ? pos + 1 : std::stol(f[7].substr(4));
        expected += f[0] + "\t" + std::to_string(pos) + "\t" + std::to_string(end) + "\n";
    }
    // tabix leaves out a region on a contig without records (c3).
    const std::string regions =
        "c1 c2 c4 c1:16000-50000 c1:49100-49300 c1:140000-200000 c2:15000-16000 c4:1-1";
    const std::vector<std::vector<size_t>> layouts = {{1, 13, 200}, {4096, 7}, {65280}, {977, 1, 65000, 3}};
    for (size_t k = 0; k < layouts.size(); ++k) {
        std::vector<std::string> pieces;
        for (size_t at = 0, i = 0; at < text.size(); ++i) {
            const size_t n = std::min(layouts[k][i % layouts[k].size()], text.size() - at);
            pieces.push_back(text.substr(at, n));
            at += n;
        }
        for (const bool ours : {false, true}) {
            SCOPED_TRACE("layout " + std::to_string(k) + (ours ? " (our index)" : " (tabix's index)"));
            const std::string path = dir.path() + "/l" + std::to_string(k) + (ours ? "o" : "t") + ".vcf.gz";
            writeBgzfParts(path, pieces);
            if (ours)
                ASSERT_TRUE(buildVcfIndex(path, true));
            else
                expectRun("tabix -p vcf " + path);
            std::string out;
            EXPECT_EQ(run(kVcfQuery + " --records " + path + " 2>&1", &out), 0) << out;
            EXPECT_EQ(out, expected);
            EXPECT_EQ(run(kVcfQuery + " --separate-regions " + path + " " + regions + " 2>&1", &out), 0)
                << out;
            EXPECT_EQ(out, capture("tabix --separate-regions " + path + " " + regions));
            EXPECT_EQ(run(kVcfQuery + " " + path + " c3 2>&1", &out), 0) << out;
            EXPECT_EQ(out, "");
            EXPECT_EQ(run(kVcfQuery + " --scan -t 3 " + path + " 2>&1", &out), 0) << out;
        }
    }
}

// What the format allows must still pass: a sample may leave out trailing
// FORMAT values, a FORMAT column without samples may be left out, and a
// block may end on the contig's last base. A record read from the file's
// start is named by its line number too.
TEST(VCFCache, RecordsAgreeWithTheHeader) {
    TempDir dir;
    const std::string head = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=1000>\n"
                             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n";
    const std::string legal =
        makeVcf(dir, "legal.vcf.gz",
                head + "c1\t1\t.\tA\t<*>\t.\t.\tEND=10\tGT:GQ:PL\t0/0:30\t0/0:20:0,20,200\n" +
                    "c1\t11\t.\tA\tC\t.\t.\t.\tGT:DP:AD\t0/1\t0/0:4\n" +
                    "c1\t900\t.\tA\t<*>\t.\t.\tEND=1000\tGT\t0/0\t0/0\n");
    std::string out;
    EXPECT_EQ(run(kVcfQuery + " " + legal + " c1:1-1000 2>&1", &out), 0) << out;
    {
        VCFCache cache(legal.c_str());
        VCFCache clone(cache);
        clone.setContig("c1");
        EXPECT_EQ(fetchPos(clone, 0, 1000), (std::vector<int32_t>{0, 10, 899}));
    }
    const std::string noSamples =
        makeVcf(dir, "nosamples.vcf",
                "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\n"
                "c1\t5\t.\tA\tC\t.\t.\t.\n");
    EXPECT_EQ(run(kVcfQuery + " " + noSamples + " c1:1-1000 2>&1", &out), 0) << out;

    const std::string bad =
        makeVcf(dir, "firstbad.vcf", head + "##comment after the header\nc1\t7\t.\tA\tC\t.\t.\t.\tGT\t0/1\n");
    VCFCache cache(bad.c_str());
    VCFHeader h;
    std::vector<char> buf;
    try {
        cache.readFirstRecord(h, buf);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error: " + bad +
                      " line 5: the record at c1:7 has 10 columns where the #CHROM line has 11\n"
                      "Error: Corrupted vcf file " +
                      bad + "\n");
    }
}

TEST(VCFCache, HeaderFirstRecordAndBlockSize) {
    TempDir dir;
    const std::string sites = makeVcf(dir, "sites.vcf.gz", std::string(kHead) + records(3, 100));
    VCFCache cache(sites.c_str());
    VCFHeader h;
    std::vector<char> buf;
    const VCFCache::Event* e = cache.readFirstRecord(h, buf);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->chrom(), "c1");
    EXPECT_EQ(e->pos, 0);
    EXPECT_TRUE(h.samples.empty());
    // The read position is kept: a region read still works.
    VCFCache clone(cache);
    clone.setContig("c1");
    EXPECT_EQ(fetchPos(clone, 0, 1000), (std::vector<int32_t>{0, 100, 200}));
    // A header without records.
    const std::string none = makeVcf(dir, "none.vcf", kHead);
    VCFCache nc(none.c_str());
    EXPECT_EQ(nc.readFirstRecord(h, buf), nullptr);

    VCFCache sized(sites.c_str());
    sized.setCacheBlockSize(100000);
    VCFCache sizedClone(sized);
    sizedClone.setContig("c1");
    fetchPos(sizedClone, 0, 1000);
    EXPECT_EQ(sizedClone.stats().maxBlockSize, 131072u);
    EXPECT_THROW(sizedClone.setCacheBlockSize(10), InvalidArgument);
}

TEST(VCFCache, ContigsAndChecks) {
    TempDir dir;
    const std::string head2 = "##fileformat=VCFv4.2\n"
                              "##contig=<ID=chr1,length=1000,assembly=A>\n##contig=<ID=chr2,length=2000>\n"
                              "##contig=<ID=1,length=1500,assembly=B>\n##contig=<ID=2,length=2500>\n"
                              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    const std::string path =
        makeVcf(dir, "g.vcf.gz", head2 + "1\t5\t.\tA\tC\t.\t.\t.\n" + "2\t5\t.\tA\tC\t.\t.\t.\n");
    VCFCache cache(path.c_str());
    {
        VCFCache clone(cache);
        EXPECT_EQ(clone.getContigs()[0].end, 0u); // a clone leaves the index alone
    }
    const std::vector<Contig>& cs = cache.getContigs();
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_STREQ(cs[0].name, "1");
    EXPECT_EQ(cs[0].end, 1500u);
    EXPECT_EQ(cs[1].end, 2500u);

    std::vector<std::string> names = {"1", "2", "chr1"};
    struct Case {
        std::vector<Contig> ref;
        bool reportMissing, ok;
        std::vector<std::string> messages;
    } cases[] = {
        {{{names[0].c_str(), 0, 1500}, {names[1].c_str(), 0, 2500}}, true, true, {}},
        {{{names[0].c_str(), 0, 1000}, {names[1].c_str(), 0, 2500}},
         false,
         false,
         {"Contig 1 has a different size in the vcf file " + path + " than in the reference\n"}},
        {{{names[0].c_str(), 0, 1500}}, false, true, {}},
        {{{names[0].c_str(), 0, 1500}},
         true,
         false,
         {"Contig 2 from the vcf file " + path + " is not present in the reference\n"}},
        {{{names[2].c_str(), 0, 1000}},
         false,
         true,
         {"Warning: Contigs in the vcf file " + path + " do not match any contigs in the reference\n"}},
    };
    for (const auto& c : cases) {
        std::map<std::string, int> idx;
        for (size_t i = 0; i < c.ref.size(); ++i) idx[c.ref[i].name] = (int)i;
        bool ok = false;
        testing::internal::CaptureStderr();
        ok = cache.checkContigs(c.ref, idx, c.reportMissing);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok);
        std::string want;
        for (const auto& m : c.messages) want += m;
        EXPECT_EQ(err, want);
    }
    // Contig lines without lengths pass; no contig lines pass silently.
    const std::string bare =
        makeVcf(dir, "bare.vcf",
                "##fileformat=VCFv4.2\n##contig=<ID=1>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" +
                    std::string("1\t1\t.\tA\tC\t.\t.\t.\n"));
    VCFCache b(bare.c_str());
    testing::internal::CaptureStderr();
    std::vector<Contig> ref = {{names[0].c_str(), 0, 5}};
    EXPECT_TRUE(b.checkContigs(ref, {{"1", 0}}, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::string plainHead = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    const std::string none = makeVcf(dir, "none.vcf", plainHead + records(1, 1));
    VCFCache n(none.c_str());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(n.checkContigs(ref, {{"1", 0}}, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(checkVcfContigs(nullptr, none.c_str(), true));

    std::map<std::string, std::vector<Contig>> groups;
    EXPECT_EQ(selectContigGroup(cs, groups), nullptr);
}

// Eight threads of clones on one lazily loaded .tbi, each reading every
// contig window by window: the counts must equal the records.
TEST(VCFCache, ClonesOnThreadsShareALazyTabix) {
    TempDir dir;
    std::string text = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    const int kContigs = 6, kPer = 30000; // one record per leaf bin
    for (int c = 0; c < kContigs; ++c)
        for (int i = 0; i < kPer; ++i)
            text += "k" + std::to_string(c) + "\t" + std::to_string(1 + i * 17000) + "\t.\tA\tC\t.\t.\t.\n";
    const std::string path = dir.path() + "/t.vcf.gz";
    writeFile(path + ".txt", text);
    expectRun("bgzip -c " + path + ".txt > " + path);
    GenomeIndex::Param p;
    p.partial = true; // keep every bin: a .tbi above the lazy-load threshold
    ASSERT_TRUE(buildVcfIndex(path, true, p));
    ASSERT_GT(fileSize(path + ".tbi"), 16384);
    GenomeIndex::Param lazy;
    lazy.lazy = true;
    VCFCache cache(path.c_str(), lazy);
    std::atomic<long> total{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t]() {
            try {
                VCFCache clone(cache);
                std::vector<const VCFCache::Event*> ev;
                for (int k = 0; k < kContigs; ++k) {
                    int c = (k + t) % kContigs;
                    clone.setContig(("k" + std::to_string(c)).c_str());
                    long n = 0;
                    for (Locus s = 0; s < (Locus)kPer * 17000; s += 50000) {
                        clone.advance(s, s + 50000);
                        ev.clear();
                        clone.fetch(s, s + 50000, ev);
                        for (const auto* e : ev) n += (Locus)e->pos >= s;
                    }
                    if (n != kPer) ++failures;
                    total += n;
                }
            } catch (const Exception&) {
                ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(total.load(), 8L * kContigs * kPer);
}

} // namespace

} // namespace quiravel
