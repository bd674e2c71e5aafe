/*
 * Tests what GenomeIndex does itself, whatever the index format: choosing a format for a data
 * file, keeping its settings, ordering and finding contigs, and owning the contig indexes given to
 * it. FakeIndex and FakeContigIndex fill in the overrides with stubs that read and write nothing,
 * so a result checked here comes from the base class. The fakes raise and lower one shared
 * counter, which shows whether they were destroyed. The test of the choice puts index files in a
 * temporary directory; the rest need no files.
 */
#include "readdata/io/GenomeIndex.h"

#include "TestUtil.h"
#include "base/Exception.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quiravel {

namespace {

// Live contig indexes, to check that the index deletes what it owns.
int g_live = 0;

class FakeContigIndex : public GenomeIndex::ContigIndex {
public:
    FakeContigIndex(const char* name, int64_t n) : ContigIndex(name) {
        recordCount = n;
        ++g_live;
    }
    ~FakeContigIndex() override { --g_live; }
    bool query(uint32_t, uint32_t, std::vector<Chunk>&) const override { return false; }
    void add(uint32_t, uint32_t, int64_t) override {}
    void add(const ContigIndex&, const BlockMap&) override {}
    void trim(int64_t, int64_t) override {}
    void clipEnd(int64_t) override {}
};

class FakeIndex : public GenomeIndex {
public:
    using GenomeIndex::GenomeIndex;
    // Hands over the settings and the contig list but none of the contig indexes, so a lookup in
    // the clone gives null until it gets its own. The caller owns the result.
    GenomeIndex* clone() const override {
        auto* c = new FakeIndex(param_);
        c->setContigs(contigs_);
        return c;
    }
    ContigIndex* createContigIndex(const char* name) override { return new FakeContigIndex(name, 0); }
    bool load(const char*) override { return false; }
    bool saveAs(const char*, const char*, const std::string&) override { return false; }
    std::string indexFileName(const char* dataPath) const override { return std::string(dataPath) + ".fake"; }
};

std::vector<std::string> names(const GenomeIndex& idx) {
    std::vector<std::string> out;
    for (const Contig& c : idx.contigs()) out.emplace_back(c.name);
    return out;
}

using testutil::TempDir;

using Kind = GenomeIndex::Kind;
using Use = GenomeIndex::Use;

// Reading goes by the index files found, .idx before .tbi, and falls back to the data file's
// extension; writing goes by the extension alone. So calls.vcf.gz with both index files reads
// Linear but writes Tabix, and calls.vcf with a .tbi beside it reads Tabix but writes Linear.
TEST(GenomeIndexChoice, FollowsIndexFilesThenExtension) {
    struct Case {
        const char* data;
        std::vector<const char*> present; // index files next to it
        Kind read;
        Kind write;
    } cases[] = {
        {"calls.vcf.gz", {}, Kind::Tabix, Kind::Tabix},
        {"calls.vcf", {}, Kind::Linear, Kind::Linear},
        {"calls.vcf.gz", {"calls.vcf.gz.idx", "calls.vcf.gz.tbi"}, Kind::Linear, Kind::Tabix},
        {"calls.vcf.gz", {"calls.vcf.gz.idx"}, Kind::Linear, Kind::Tabix},
        {"calls.vcf.gz", {"calls.vcf.gz.tbi"}, Kind::Tabix, Kind::Tabix},
        {"calls.vcf", {"calls.vcf.tbi"}, Kind::Tabix, Kind::Linear},
        {"calls.vcf", {"calls.vcf.idx"}, Kind::Linear, Kind::Linear},
        // Only the file's own name counts, exactly and case-sensitively.
        {"calls.vcf.GZ", {}, Kind::Linear, Kind::Linear},
        {"calls.vcf.bgz", {}, Kind::Linear, Kind::Linear},
        {"calls.vcfgz", {}, Kind::Linear, Kind::Linear},
        {"dir.gz/calls", {}, Kind::Linear, Kind::Linear},
        {"dir.d/calls.gz", {}, Kind::Tabix, Kind::Tabix},
        // An index of another file with a similar name does not count.
        {"calls.vcf.gz", {"calls.vcf.idx"}, Kind::Tabix, Kind::Tabix},
    };
    for (const auto& c : cases) {
        // A new directory for each row, or the index files of one row would decide the next.
        TempDir dir;
        // These give the two rows with a directory part a real parent. The data file itself is
        // never created, so the choice can't depend on its contents.
        mkdir((dir.path() + "/dir.gz").c_str(), 0755);
        mkdir((dir.path() + "/dir.d").c_str(), 0755);
        for (const char* p : c.present) dir.touch(p);
        const std::string data = dir.path() + "/" + c.data;
        SCOPED_TRACE(data);
        EXPECT_EQ(GenomeIndex::chooseKind(data.c_str()), c.read);
        EXPECT_EQ(GenomeIndex::chooseKind(data.c_str(), Use::Read), c.read);
        EXPECT_EQ(GenomeIndex::chooseKind(data.c_str(), Use::Write), c.write);
    }
}

// The name has to end in .gz exactly: a trailing slash or a further suffix rules it out, while a
// bare .gz counts.
TEST(GenomeIndexChoice, GzExtension) {
    struct Case {
        const char* path;
        bool gz;
    } cases[] = {
        {"a.gz", true}, {"/x/y/a.vcf.gz", true}, {".gz", true},       {"a.gz/", false}, {"a.gzip", false},
        {"agz", false}, {"a.GZ", false},         {"a.gz.tmp", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(GenomeIndex::hasGzExtension(c.path), c.gz) << c.path;
}

TEST(GenomeIndex, KeepsACopyOfTheSettings) {
    GenomeIndex::Param p;
    p.preset = "vcf";
    p.partial = true;
    p.lazy = true;
    FakeIndex idx(p);
    p.preset = "changed";
    EXPECT_EQ(idx.param().preset, "vcf");
    EXPECT_TRUE(idx.param().partial);
    EXPECT_FALSE(idx.param().gvcf);
    EXPECT_TRUE(idx.param().lazy);
    EXPECT_EQ(idx.recordCount(), 0);
    EXPECT_TRUE(idx.contigs().empty());
}

TEST(GenomeIndex, ContigOrderAndLookup) {
    FakeIndex idx{GenomeIndex::Param{}};
    {
        // The caller's names go away: the index must hold its own.
        std::vector<std::string> owned = {"chr1", "chr2", "chr3"};
        std::vector<Contig> list;
        Locus len = 1000;
        // The ends come out as 2000, 3000 and 4000, which is why chr2 is expected to end at 3000.
        for (const auto& n : owned) list.push_back(Contig{n.c_str(), 0, len += 1000});
        idx.setContigs(list);
        // Overwritten before they are freed, so a kept pointer would show x's and not the old text
        // by luck.
        for (auto& n : owned) n.assign(n.size(), 'x');
    }
    EXPECT_EQ(names(idx), (std::vector<std::string>{"chr1", "chr2", "chr3"}));
    EXPECT_EQ(idx.contigs()[1].end, 3000u);
    // Known without entries: null; unknown: null.
    EXPECT_EQ(idx.getContigIndex("chr2"), nullptr);
    EXPECT_EQ(idx.getContigIndex("chrX"), nullptr);

    auto* c2 = new FakeContigIndex("chr2", 3);
    auto* cm = new FakeContigIndex("chrM", 5);
    idx.addContigIndex(c2);
    idx.addContigIndex(cm);
    // A known contig keeps its place; an unknown one is appended as {name, 0, 0}.
    EXPECT_EQ(names(idx), (std::vector<std::string>{"chr1", "chr2", "chr3", "chrM"}));
    EXPECT_EQ(idx.contigs()[1].end, 3000u);
    EXPECT_EQ(idx.contigs()[3].start, 0u);
    EXPECT_EQ(idx.contigs()[3].end, 0u);
    EXPECT_EQ(idx.getContigIndex("chr2"), c2);
    EXPECT_EQ(idx.getContigIndex("chrM"), cm);
    EXPECT_EQ(idx.getContigIndex("chr1"), nullptr);
    // 3 from chr2 plus 5 from chrM; the contigs without an index add nothing.
    EXPECT_EQ(idx.recordCount(), 8);
    // Releasing accepts null, and it does not take the contig index away: the lookup below still
    // returns c2.
    idx.releaseContigIndex(nullptr);
    idx.releaseContigIndex(c2);
    EXPECT_EQ(idx.getContigIndex("chr2"), c2);
}

TEST(GenomeIndex, SetContigsAgainKeepsContigIndexes) {
    FakeIndex idx{GenomeIndex::Param{}};
    idx.addContigIndex(new FakeContigIndex("chr2", 4));
    // The new list may be built from the index's own names.
    std::vector<Contig> list = {{"chr1", 0, 10}, idx.contigs()[0]};
    list[1].end = 20;
    // The second entry comes from the list being replaced, so the new names must be taken over
    // before the old ones are let go.
    idx.setContigs(list);
    EXPECT_EQ(names(idx), (std::vector<std::string>{"chr1", "chr2"}));
    EXPECT_EQ(idx.contigs()[1].end, 20u);
    ASSERT_NE(idx.getContigIndex("chr2"), nullptr);
    EXPECT_EQ(idx.getContigIndex("chr2")->recordCount, 4);
    EXPECT_EQ(idx.recordCount(), 4);
    // The clone copies the list, not the contig indexes.
    std::unique_ptr<GenomeIndex> c(idx.clone());
    EXPECT_EQ(names(*c), names(idx));
    EXPECT_EQ(c->getContigIndex("chr2"), nullptr);
}

TEST(GenomeIndex, OwnsItsContigIndexes) {
    g_live = 0;
    {
        FakeIndex idx{GenomeIndex::Param{}};
        idx.setContigs({{"a", 0, 1}, {"b", 0, 1}});
        idx.addContigIndex(new FakeContigIndex("a", 1));
        idx.addContigIndex(new FakeContigIndex("c", 2));
        // b stays without a contig index and c is appended, so there are three names but two live
        // fakes.
        EXPECT_EQ(g_live, 2);
        // A second index for one contig is refused and destroyed.
        EXPECT_THROW(idx.addContigIndex(new FakeContigIndex("a", 7)), RuntimeError);
        EXPECT_EQ(g_live, 2);
        // 1 from a and 2 from c; the refused 7 must not have been added before the check.
        EXPECT_EQ(idx.recordCount(), 3);
        EXPECT_EQ(idx.getContigIndex("a")->recordCount, 1);
        EXPECT_EQ(names(idx), (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_THROW(idx.addContigIndex(nullptr), InvalidArgument);
    }
    EXPECT_EQ(g_live, 0);
}

} // namespace

} // namespace quiravel
