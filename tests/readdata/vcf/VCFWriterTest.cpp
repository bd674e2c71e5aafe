// The VCF writer's shard merge and its output path: contigs without records,
// shard files of the wrong kind, stale indexes, and outputs never closed.
#include "readdata/vcf/VCFWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

namespace {

using namespace testutil;

// Plays out sharded VCF output in a temporary directory: a main writer is opened, clones of it
// each write one contig's records to their own file, and the main writer merges each file together
// with the contig index that finishContig handed back. The tests then judge what close() publishes
// through the saved index, bcftools, tabix and bgzip, the directory listing and the exact error
// texts. A clone has to be finished and closed before its file is merged. One counter names the
// shard files and some outputs, so names do not collide within a test.
class VcfShards : public ::testing::Test {
protected:
    std::unique_ptr<VCFWriter> open(const std::string& name, bool partial) {
        GenomeIndex::Param p = VCFWriter::defaultParam();
        p.partial = partial;
        auto w = std::make_unique<VCFWriter>("vw", p);
        w->open(path(name).c_str());
        // The header goes out before the writer is returned, so whatever a test merges or writes
        // afterwards follows it.
        VCFHeader h;
        w->writeHeader(h);
        return w;
    }
    // A shard of `contig` with records at the given 0-based starts.
    void shard(VCFWriter& w, const char* contig, const std::vector<uint32_t>& starts,
               const char* ext = ".vcf") {
        std::unique_ptr<VCFWriter> c = w.clone();
        const std::string p = path("shard" + std::to_string(n++) + ext);
        c->open(p.c_str());
        c->beginContig(contig);
        for (uint32_t s : starts) {
            // The guard takes a 0-based half-open range while the text carries the 1-based POS:
            // start 5 is guarded as 5..6 and printed as 6. It lives for one loop turn, so each
            // record is ended before the next begins.
            VCFWriter::RecordGuard g(*c, s, s + 1);
            g.printf("%s\t%u\t.\tA\tC\t.\t.\t.\n", contig, s + 1);
        }
        VCFWriter::Result r;
        c->finishContig(&r);
        EXPECT_EQ(c->cache.pending(), 0u);
        {
            // Written outside a contig: no entry.
            VCFWriter::RecordGuard g(*c, 1000, 1001);
        }
        c->close();
        // ASSERT_TRUE returns from this helper only: without a contig index the merge is skipped,
        // but the calling test runs on. The count below must equal the starts alone, so the guard
        // opened after finishContig may not add to it.
        ASSERT_TRUE(r.ci);
        EXPECT_EQ(r.ci->recordCount, (int64_t)starts.size());
        w.merge(&r, p.c_str());
    }
    std::string path(const std::string& name) const { return dir.path() + "/" + name; }
    std::vector<std::string> indexedContigs(const std::string& name) {
        std::unique_ptr<GenomeIndex> idx = GenomeIndex::create(path(name).c_str(), VCFWriter::defaultParam());
        EXPECT_TRUE(idx->load(path(name).c_str()));
        std::vector<std::string> out;
        // A contig the index knows by name but holds no entry for is left out, while an entry with
        // no records shows as "b:0". The two outcomes for an empty contig can thus be told apart.
        for (const Contig& c : idx->contigs())
            if (auto* ci = idx->getContigIndex(c.name))
                out.push_back(c.name + std::string(":") + std::to_string(ci->recordCount));
        return out;
    }

    TempDir dir;
    int n = 0;
};

TEST_F(VcfShards, ContigsWithoutRecords) {
    QUIRAVEL_SKIP_WITHOUT("bcftools");
    for (bool partial : {false, true}) {
        SCOPED_TRACE(partial);
        const std::string name = partial ? "part.vcf.gz" : "whole.vcf.gz";
        auto w = open(name, partial);
        shard(*w, "a", {1, 5}, ".vcf.gz");
        shard(*w, "a", {9}, ".vcf.gz");
        shard(*w, "b", {}, ".vcf.gz");
        shard(*w, "c", {3}, ".vcf.gz");
        w->close();
        // Both shards of a add up in one entry, 2 + 1 = 3. The empty shard of b leaves an entry
        // with count 0 in a partial output and none in a whole one.
        const std::vector<std::string> want =
            partial ? std::vector<std::string>{"a:3", "b:0", "c:1"} : std::vector<std::string>{"a:3", "c:1"};
        EXPECT_EQ(indexedContigs(name), want);
        EXPECT_EQ(capture("bcftools index -n " + path(name)), "4\n");
        // Starts 1, 5 and 9 are printed as POS 2, 6 and 10, and the region 5-10 is 1-based and
        // inclusive, so 2 falls outside. The last newline also becomes a space, hence the trailing
        // one.
        EXPECT_EQ(capture("tabix " + path(name) + " a:5-10 | cut -f 2 | tr '\\n' ' '"), "6 10 ");
    }
}

TEST_F(VcfShards, PlainShardIntoCompressedOutput) {
    auto w = open("out.vcf.gz", false);
    // This second writer is here only to be cloned: its clone writes an uncompressed shard, which
    // is then offered to the writer of a .vcf.gz.
    VCFWriter plainMain("vw");
    plainMain.open(path("plain.vcf").c_str());
    std::unique_ptr<VCFWriter> c = plainMain.clone();
    c->open(path("s.vcf").c_str());
    c->beginContig("a");
    {
        VCFWriter::RecordGuard g(*c, 0, 1);
        g.printf("a\t1\t.\tA\tC\t.\t.\t.\n");
    }
    VCFWriter::Result r;
    c->finishContig(&r);
    c->close();
    std::unique_ptr<IOHandle> plainShard = IOHandle::open(path("s.vcf").c_str(), "r");
    try {
        w->merge(&r, plainShard.get());
        ADD_FAILURE() << "merged";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Error: vw: Incompatible temp file format\n");
    }
    // Destroying the writer without close() must leave neither the output nor its index under the
    // final names.
    w.reset();
    EXPECT_FALSE(exists(path("out.vcf.gz")));
    EXPECT_FALSE(exists(path("out.vcf.gz.tbi")));
}

TEST_F(VcfShards, PublishedOnlyWhenClosed) {
    // Stale data and indexes stand beside the output name.
    writeFile(path("out.vcf.gz"), "old");
    writeFile(path("out.vcf.gz.csi"), "stale");
    writeFile(path("out.vcf.gz.idx"), "stale");
    {
        auto w = open("out.vcf.gz", false);
        shard(*w, "a", {1}, ".vcf.gz");
        // Destroyed without close: nothing changes.
    }
    EXPECT_EQ(readFile(path("out.vcf.gz")), "old");
    EXPECT_TRUE(exists(path("out.vcf.gz.csi")));
    auto w = open("out.vcf.gz", false);
    shard(*w, "a", {1}, ".vcf.gz");
    // Only close() replaces the old data. The new .tbi arrives and the indexes of other kinds go,
    // since they describe the replaced file.
    w->close();
    expectRun("bgzip -t " + path("out.vcf.gz"));
    EXPECT_TRUE(exists(path("out.vcf.gz.tbi")));
    EXPECT_FALSE(exists(path("out.vcf.gz.csi")));
    EXPECT_FALSE(exists(path("out.vcf.gz.idx")));
    for (const std::string& f : listDir(dir.path())) EXPECT_EQ(f.find(".part"), std::string::npos) << f;
}

TEST_F(VcfShards, RecordsOutOfOrderAreRefused) {
    // Pieces of one output in the order written: a contig and the 0-based
    // starts of its records.
    using Pieces = std::vector<std::pair<const char*, std::vector<uint32_t>>>;
    struct Case {
        const char* what;
        Pieces pieces;
        const char* error; // empty: written and indexed
    } cases[] = {
        {"smaller start in one piece", {{"a", {5, 3}}}, "record a:4 comes after a:6\n"},
        {"smaller start in the next piece", {{"a", {5, 9}}, {"a", {3}}}, "record a:4 comes after a:10\n"},
        {"contig resumed",
         {{"a", {1}}, {"b", {1}}, {"a", {5}}},
         "record a:6 comes after b:2, but the records of a ended before those of b\n"},
        {"equal starts", {{"a", {3, 3}}, {"a", {3}}, {"b", {0}}}, ""},
        {"contig without records resumed", {{"a", {}}, {"b", {1}}, {"a", {2}}}, ""},
    };
    for (const Case& c : cases) {
        // Through shard clones merged by the main writer, and straight to
        // the main writer, which begins each contig where its name changes.
        for (bool direct : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (direct ? " direct" : " shards"));
            // Taking the number from the counter that shard() also advances gives each run its own
            // output, so the search for leftovers below cannot hit a file of an earlier case.
            const std::string name = "out" + std::to_string(n++) + ".vcf.gz";
            std::string error;
            try {
                // The writer lives inside the try block, so it is already destroyed when the catch
                // runs, and the directory is checked after its cleanup.
                auto w = open(name, false);
                // Does by hand what merge does for shards: closes the contig and passes ownership
                // of its index to the main index. A contig without records is not added, so in the
                // last case a can begin again after b and still get a single entry.
                auto finish = [&] {
                    VCFWriter::Result r;
                    w->finishContig(&r);
                    if (r.ci && r.ci->recordCount > 0) w->genomeIndex()->addContigIndex(r.ci.release());
                };
                const char* current = nullptr;
                for (const auto& piece : c.pieces) {
                    if (!direct) {
                        shard(*w, piece.first, piece.second, ".vcf.gz");
                        continue;
                    }
                    // Neighbouring pieces of one contig share one beginContig. In the second case
                    // 3 therefore follows 9 within the same open contig and is reported as a:4
                    // after a:10.
                    if (!current || strcmp(current, piece.first) != 0) {
                        if (current) finish();
                        w->beginContig(piece.first);
                        current = piece.first;
                    }
                    for (uint32_t s : piece.second) {
                        VCFWriter::RecordGuard g(*w, s, s + 1);
                        g.printf("%s\t%u\t.\tA\tC\t.\t.\t.\n", piece.first, s + 1);
                    }
                }
                if (current) finish();
                w->close();
            } catch (const RuntimeError& e) {
                error = e.what();
            }
            if (!*c.error) {
                EXPECT_EQ(error, "");
                expectRun("bgzip -t " + path(name) + " && tabix " + path(name) + " a > /dev/null");
                continue;
            }
            EXPECT_EQ(error, "Error: vw: Failed to write to file " + path(name) + ": " + c.error);
            // Searching for the name anywhere in each entry also catches an index or a temporary
            // file derived from the output's name.
            for (const std::string& f : listDir(dir.path())) EXPECT_EQ(f.find(name), std::string::npos) << f;
        }
    }
}

TEST_F(VcfShards, PartsWithAnotherIndexKind) {
    // A compressed part indexed by a linear index cannot join a tabix index.
    auto w = open("part.vcf.gz", false);
    shard(*w, "a", {1}, ".vcf.gz");
    w->close();
    std::unique_ptr<GenomeIndex> lin =
        GenomeIndex::create(path("plain.vcf").c_str(), VCFWriter::defaultParam(), GenomeIndex::Use::Write);
    std::unique_ptr<GenomeIndex> tbi =
        GenomeIndex::create(path("part.vcf.gz").c_str(), VCFWriter::defaultParam());
    ASSERT_TRUE(tbi->load(path("part.vcf.gz").c_str()));
    const GenomeIndex::ContigIndex* real = tbi->getContigIndex("a");
    ASSERT_TRUE(real);
    GenomeIndex::ContigIndex* ci = lin->createContigIndex("a");
    // The linear entry borrows the real offsets of the part's data, so the kind of index is what
    // sets it apart, not a wrong file position.
    ci->setStart(real->startOffset);
    ci->add(1, 2, real->endOffset);
    ci->finish();
    lin->addContigIndex(ci);
    ASSERT_TRUE(
        lin->saveAs(path("part.vcf.gz").c_str(), path("part.vcf.gz").c_str(), path("part.vcf.gz.idx")));
    auto out = open("merged.vcf.gz", false);
    try {
        out->merge(path("part.vcf.gz").c_str());
        ADD_FAILURE() << "merged";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("vw: Failed to merge the index of file " + path("part.vcf.gz")),
                  std::string::npos)
            << e.what();
    }
}

} // namespace

} // namespace quiravel
