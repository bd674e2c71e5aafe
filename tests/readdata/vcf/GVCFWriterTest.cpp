// The gVCF writer on hand-made shard files: blocks joined, cut and
// stretched across shard ends, the "#FGQB" lines of sharded runs, and the
// merge of part files.
#include "readdata/vcf/GVCFWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

namespace {

using namespace testutil;

GQBlock block(uint32_t s, uint32_t e, int band) {
    GQBlock b;
    b.start = s;
    b.end = e;
    b.lowGQ = band;
    b.highGQ = band + 10;
    b.minPL = {0, band + 5, 100};
    b.GQs.assign(e - s, band + 5);
    b.DPs.assign(e - s, 8);
    b.refBases.assign(e - s, 'C');
    return b;
}

GQBlock none(uint32_t at) {
    GQBlock b;
    b.clearAt(at);
    return b;
}

// A record line and its index range.
struct Rec {
    uint32_t start, end;
    std::string text;
};

Rec variant(const char* contig, uint32_t pos0) {
    return Rec{pos0, pos0 + 1,
               std::string(contig) + "\t" + std::to_string(pos0 + 1) + "\t.\tA\tT\t50\t.\t.\tGT\t0/1\n"};
}

Rec blockRecord(const char* contig, uint32_t pos0, uint32_t end, int gq) {
    return Rec{pos0, end,
               std::string(contig) + "\t" + std::to_string(pos0 + 1) +
                   "\t.\tA\t<NON_REF>\t.\t.\tEND=" + std::to_string(end) +
                   "\tGT:DP:GQ:PL\t0/0:8:" + std::to_string(gq) + ":0," + std::to_string(gq) + ",100\n"};
}

class GvcfShards : public ::testing::Test {
protected:
    void open(const std::string& name, bool partial, const std::string& extraMeta = "") {
        GenomeIndex::Param p = VCFWriter::defaultParam();
        p.partial = partial;
        w = std::make_unique<GVCFWriter>("gv", p);
        out = dir.path() + "/" + name;
        w->open(out.c_str());
        VCFHeader h;
        h.addSample("s");
        if (!extraMeta.empty()) h.add(extraMeta.c_str(), "1");
        w->writeHeader(h);
        shards = 0;
    }
    // One shard of `contig`: its records, then its first and last blocks.
    void shard(const char* contig, const std::vector<Rec>& recs, GQBlock first, GQBlock last) {
        std::unique_ptr<VCFWriter> c = w->clone();
        const std::string path = dir.path() + "/shard" + std::to_string(shards++) + ".vcf";
        c->open(path.c_str());
        c->beginContig(contig);
        for (const Rec& r : recs) {
            VCFWriter::RecordGuard g(*c, r.start, r.end);
            g.write(r.text.data(), r.text.size());
        }
        GVCFWriter::Result res;
        c->finishContig(&res);
        c->close();
        res.first = std::move(first);
        res.last = std::move(last);
        w->merge(&res, path.c_str());
    }
    // The data lines after closing, as "CHROM POS INFO" (records) or the
    // whole "#FGQB" line.
    std::vector<std::string> finish() {
        w->close();
        w.reset();
        return lines(out);
    }
    static std::vector<std::string> lines(const std::string& path) {
        std::vector<std::string> got;
        const std::string text = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0
                                     ? capture("bgzip -dc " + path)
                                     : readFile(path);
        for (const std::string& l : splitLines(text)) {
            if (l.compare(0, 6, "#FGQB\t") == 0) {
                got.push_back(l);
            } else if (!l.empty() && l[0] != '#') {
                auto f = splitTabs(l);
                got.push_back(f[0] + " " + f[1] + " " + f[7]);
            }
        }
        return got;
    }

    TempDir dir;
    std::unique_ptr<GVCFWriter> w;
    std::string out;
    int shards = 0;
};

TEST_F(GvcfShards, BlocksJoinAcrossShardEnds) {
    open("join.vcf", false);
    shard("c", {variant("c", 50)}, none(0), block(100, 200, 20));
    shard("c", {}, block(200, 350, 20), none(350));
    EXPECT_TRUE(sameLines(finish(), {"c 51 .", "c 101 END=350"}));

    open("bands.vcf", false);
    shard("c", {variant("c", 50)}, none(0), block(100, 200, 20));
    shard("c", {variant("c", 400)}, block(200, 350, 30), none(401));
    EXPECT_TRUE(sameLines(finish(), {"c 51 .", "c 101 END=200", "c 201 END=350", "c 401 ."}));

    // A shard without records whose blocks both join: the block grows.
    open("grow.vcf", false);
    shard("c", {}, block(0, 100, 20), block(100, 100, 20));
    shard("c", {}, block(100, 150, 20), block(150, 300, 20));
    shard("c", {variant("c", 300)}, none(300), none(301));
    EXPECT_TRUE(sameLines(finish(), {"c 1 END=300", "c 301 ."}));
}

TEST_F(GvcfShards, PendingBlockAgainstTheNextShardsRecords) {
    // The next shard's variant starts inside the pending block: the block
    // is cut there and the variant stays.
    open("cut.vcf", false);
    shard("c", {}, none(0), block(100, 300, 20));
    shard("c", {variant("c", 259)}, none(200), block(261, 400, 20));
    EXPECT_TRUE(sameLines(finish(), {"c 101 END=259", "c 260 .", "c 262 END=400"}));

    // Records that start before the pending block and end inside it are
    // dropped; one that ends after it stretches it.
    open("stretch.vcf", false);
    shard("c", {}, none(0), block(100, 300, 20));
    shard("c", {blockRecord("c", 90, 150, 25), blockRecord("c", 95, 350, 25), variant("c", 400)}, none(0),
          block(401, 500, 20));
    EXPECT_TRUE(sameLines(finish(), {"c 101 END=350", "c 401 .", "c 402 END=500"}));
}

TEST_F(GvcfShards, PartFilesCarryOpenBlocks) {
    QUIRAVEL_SKIP_WITHOUT("bcftools");
    const std::string fgqbC1 = "#FGQB\t10\t0\t10\tc1\t1\tC9\t8x10\t5x10\t0,5,100";
    // Part 1: contig c1 ends inside it, c2 is its last contig.
    open("part1.vcf.gz", true);
    shard("c1", {variant("c1", 20)}, block(0, 10, 0), block(30, 40, 0));
    shard("c2", {variant("c2", 5)}, none(0), block(10, 20, 0));
    EXPECT_TRUE(sameLines(finish(), {fgqbC1, "c1 21 .", "c1 31 END=40", "#FGQB\t0\t-1\t-1\tc2\t1\t\t\t\t",
                                     "c2 6 .", "#FGQB\t10\t0\t10\tc2\t11\tC9\t8x10\t5x10\t0,5,100"}));
    // Part 2 continues c2's open block; part 3 holds blocks only.
    open("part2.vcf.gz", true);
    shard("c2", {variant("c2", 30)}, block(20, 30, 0), block(31, 40, 0));
    finish();
    open("part3.vcf.gz", true);
    shard("c2", {}, none(40), block(40, 60, 0));
    EXPECT_TRUE(sameLines(finish(), {"#FGQB\t20\t0\t10\tc2\t41\tC19\t8x20\t5x20\t0,5,100"}));

    open("joined.vcf.gz", false);
    for (const char* p : {"part1.vcf.gz", "part2.vcf.gz", "part3.vcf.gz"})
        w->merge((dir.path() + "/" + p).c_str());
    EXPECT_TRUE(sameLines(finish(), {"c1 1 END=10", "c1 21 .", "c1 31 END=40", "c2 6 .", "c2 11 END=30",
                                     "c2 31 .", "c2 32 END=60"}));
    EXPECT_EQ(capture("bcftools index -n " + out), "7\n");
}

TEST_F(GvcfShards, BadPartFiles) {
    open("good.vcf", true);
    shard("c1", {variant("c1", 20)}, block(0, 10, 0), block(30, 40, 0));
    finish();
    const std::string good = out;
    // The same length, so that the index still fits.
    std::string text = readFile(good);
    const size_t at = text.find("#FGQB\t10\t0\t10");
    ASSERT_NE(at, std::string::npos);
    text[at + 9] = 'x';
    const std::string bad = dir.path() + "/bad.vcf";
    writeFile(bad, text);
    ASSERT_EQ(system(("cp " + good + ".idx " + bad + ".idx").c_str()), 0);
    open("other.vcf", true, "extra");
    shard("c1", {variant("c1", 50)}, none(0), none(51));
    finish();
    const std::string other = out;

    struct {
        std::string part;
        std::string message;
    } cases[] = {
        {bad, "gv: Invalid FGQB line format in file " + bad + "\n"},
        {other, "gv: Inconsistent header in file " + other + "\n"},
        {dir.path() + "/none.vcf", "gv: Failed to load index for file " + dir.path() + "/none.vcf\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        open("merged.vcf", false);
        try {
            w->merge(good.c_str());
            w->merge(c.part.c_str());
            ADD_FAILURE() << "no error";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.what(), "Error: " + c.message);
        }
        w.reset();
        EXPECT_FALSE(exists(dir.path() + "/merged.vcf"));
        EXPECT_FALSE(exists(dir.path() + "/merged.vcf.idx"));
    }
}

} // namespace

} // namespace quiravel
