/*
 * Checks the tabix index from its bin arithmetic up to the .tbi file on disk. Records are added in
 * order of start position, each with the file offset at which it ends; they build chunks per bin
 * and a linear table with the first offset per 16 kb window, and query() joins both into the
 * chunks to read. The file tests save such an index, load it back whole or lazily, and damage its
 * bytes. The last tests cover the choice of index kind, the merging of chunks and the translation
 * of offsets.
 */
#include "readdata/io/Tabix.h"

#include "TestUtil.h"
#include "base/Exception.h"
#include "readdata/io/BGZFHandle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quiravel {

namespace {

using testutil::TempDir;

// Returns the chunks and, if asked, the flag that tells whether query() found something to read.
std::vector<Chunk> query(const GenomeIndex::ContigIndex& ci, uint32_t s, uint32_t e, bool* ok = nullptr) {
    std::vector<Chunk> out;
    bool r = ci.query(s, e, out);
    if (ok) *ok = r;
    return out;
}

template <typename F>
std::string stderrOf(F f) {
    // Text still buffered from before must go out first, or it would be taken for output of f.
    // Only one capture can be open at a time, so f must not throw past the call that ends it.
    fflush(stderr);
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

// The decompressed bytes of a .tbi.
std::string inflate(const std::string& path) {
    std::unique_ptr<IOHandle> h(new BGZFHandle(IOHandle::open(path.c_str(), "r").release(), -1));
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = h->read(buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    return out;
}

void deflateTo(const std::string& path, const std::string& bytes) {
    std::unique_ptr<IOHandle> h(new BGZFHandle(IOHandle::open(path.c_str(), "w").release(), -1));
    h->write(bytes.data(), bytes.size());
    // The file is closed here so that all of it is on disk before a test loads it.
    h->close();
}

TEST(TabixIndex, Bins) {
    // Ends are exclusive and the smallest bins, from 4681 on, cover 16384 bases: start 100 gives
    // 4681 + 0, start 16384 gives 4681 + 1. A range across two of them moves up a level, as
    // 16000-17000 does to 585. 131072-262144 ends at base 262143, so it still fits the second 128
    // kb bin, 586. An end at or before the start counts as one base.
    struct Case {
        uint32_t beg, end, bin;
    } cases[] = {{100, 200, 4681}, {16000, 17000, 585}, {0, 600000000, 0}, {16384, 16385, 4682},
                 {100, 100, 4681}, {100, 50, 4681},     {0, 1u << 29, 0},  {131072, 262144, 586}};
    for (const auto& c : cases) EXPECT_EQ(Tabix::reg2bin(c.beg, c.end), c.bin) << c.beg << "-" << c.end;

    Tabix::Index ci("c");
    ci.setStart(0);
    // The last argument is where the record ends, and it begins where the one before ended: the
    // first is {0, 10}, the second {10, 20}, so their bin holds {0, 20}.
    ci.add(100, 200, 10);
    ci.add(150, 250, 20);     // same bin: one chunk
    ci.add(16000, 17000, 30); // bin 585
    ci.add(16100, 16200, 40); // back to 4681: a new chunk
    ci.add(16200, 16200, 50); // an empty record counts as one base
    EXPECT_EQ(ci.bins[4681], (std::vector<Chunk>{{0, 20}, {30, 50}}));
    EXPECT_EQ(ci.bins[585], (std::vector<Chunk>{{20, 30}}));
    EXPECT_EQ(ci.recordCount, 5);
    // A start before that of the last record, here 10 after 16200, is refused, since the index
    // relies on sorted input.
    EXPECT_THROW(ci.add(10, 20, 60), RuntimeError);

    bool ok;
    // The chunks of bin 4681, {0, 20} and {30, 50}, and the {20, 30} of the larger bin 585 touch
    // each other, so they come back as one.
    EXPECT_EQ(query(ci, 150, 160, &ok), (std::vector<Chunk>{{0, 50}}));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(query(ci, 200000, 200001, &ok).empty());
    EXPECT_FALSE(ok);
}

TEST(TabixIndex, LinearMinimumSkipsChunks) {
    Tabix::Index ci("c");
    ci.setStart(0);
    ci.add(40000, 40010, 100); // first window 2
    ci.add(70000, 70010, 200);
    ci.add(70005, 200000, 300);
    EXPECT_EQ(ci.firstWindow, 2);
    EXPECT_EQ(ci.linear.front(), 0);
    // [70000, 70010) lies in window 4, whose first record starts at 100.
    std::vector<Chunk> got = query(ci, 70001, 70002);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().begin, 100);
    // The record at 70005 does not overlap the query, but it runs to 200000 and so sits in a large
    // bin that does; its chunk {200, 300} is joined to {100, 200}.
    EXPECT_EQ(got.back().end, 300);
    // The same bound for a record read: none before the first window or
    // past the last.
    EXPECT_EQ(ci.firstOffsetAt(70001), 100);
    // Position 100000 lies in window 6, which only the long record reaches, and that record begins
    // at 200.
    EXPECT_EQ(ci.firstOffsetAt(100000), 200);
    EXPECT_EQ(ci.firstOffsetAt(10), 0);
    EXPECT_EQ(ci.firstOffsetAt(300000), 0);
}

TEST(TabixIndex, MergeAndTrim) {
    Tabix::Index a("c"), b("c"), none("c");
    a.setStart(0);
    a.add(100, 200, 10);
    b.setStart(1000);
    b.add(300, 400, 1100);
    b.add(20000, 20001, 1200);
    a.add(none, BlockMap());
    EXPECT_EQ(a.recordCount, 1);
    EXPECT_EQ(a.endOffset, 10);
    // Offsets of `b` are moved by the last map entry at or below them: 1000 becomes 10, 1100
    // becomes 10 + 100 = 110, and 1200 becomes 5000 + 50 = 5050.
    BlockMap m = {{1000, 10}, {1150, 5000}};
    a.add(b, m);
    EXPECT_EQ(a.recordCount, 3);
    EXPECT_EQ(a.endOffset, 5050);
    // Merging keeps the touching chunks {0, 10} and {10, 110} apart; they are not joined as those
    // of successive records are.
    EXPECT_EQ(a.bins[4681], (std::vector<Chunk>{{0, 10}, {10, 110}}));
    EXPECT_EQ(a.bins[4682], (std::vector<Chunk>{{110, 5050}}));
    EXPECT_EQ(a.linear, (std::vector<int64_t>{0, 110}));
    // Trimming at offset 110 drops the chunks that end there or earlier and raises lower entries
    // of the linear table to 110, so no query can lead back into the part cut off.
    a.trim(2, 110);
    EXPECT_EQ(a.bins[4681].size(), 0u);
    EXPECT_EQ(a.bins[4682], (std::vector<Chunk>{{110, 5050}}));
    EXPECT_EQ(a.linear, (std::vector<int64_t>{110, 110}));
    EXPECT_EQ(a.startOffset, 110);
}

TEST(TabixIndex, Presets) {
    struct Case {
        const char* path;
        const char* preset;
        int32_t format, seq, beg, end, meta;
        bool bgzf;
    } cases[] = {
        {"x.vcf.gz", "VCF", 2, 1, 2, 2, '#', true},    {"x.vcf.gz", "vcf", 2, 1, 2, 2, '#', true},
        {"x.bed.gz", "", 0x10000, 1, 2, 3, '#', true}, {"x.gz", "", 2, 1, 2, 2, '#', true},
        {"x.txt", "", 0, 0, 0, 0, 0, false},           {"dir.d/x", "", 2, 1, 2, 2, '#', false},
        {"x.sam.gz", "", 1, 3, 4, 4, '@', true},       {"a/x.gff.gz", "", 0, 1, 4, 5, '#', true},
    };
    // A named preset is matched without regard to case, and an empty one leaves the choice to the
    // file name. "x.gz" and "dir.d/x" have no known type and fall back to the VCF columns; the dot
    // in the directory name is not taken for an extension. Only the names ending in .gz are
    // reported as BGZF.
    for (const auto& c : cases) {
        bool bgzf;
        Tabix::Header h;
        Tabix::presetColumns(Tabix::presetFor(c.path, c.preset, &bgzf), h);
        EXPECT_EQ(bgzf, c.bgzf) << c.path;
        EXPECT_EQ(h.format, c.format) << c.path;
        EXPECT_EQ(h.col_seq, c.seq) << c.path;
        EXPECT_EQ(h.col_beg, c.beg) << c.path;
        EXPECT_EQ(h.col_end, c.end) << c.path;
        EXPECT_EQ(h.meta, c.meta) << c.path;
    }
}

// An index of `contigs` contigs with `n` records each, one per 20 kb.
void build(Tabix& idx, int contigs, int n) {
    for (int c = 0; c < contigs; ++c) {
        std::string name = "chr" + std::to_string(c + 1);
        std::unique_ptr<GenomeIndex::ContigIndex> ci(idx.createContigIndex(name.c_str()));
        int64_t off = ((int64_t)c << 32);
        ci->setStart(off);
        for (int i = 0; i < n; ++i) {
            off += ((int64_t)(1 + i % 7) << 16) + 37;
            // The first record starts at 40000, which is window 2, so windows 0 and 1 stay empty.
            // Even with 20000 records the last one ends at 400020010, below the tabix limit of
            // 2^29.
            ci->add((uint32_t)i * 20000 + 40000, (uint32_t)i * 20000 + 40010, off);
        }
        ci->finish();
        // release() hands the finished contig over to the index, so it must not be used through
        // `ci` afterwards.
        idx.addContigIndex(ci.release());
    }
}

TEST(TabixFile, SaveAndLoad) {
    TempDir dir;
    const std::string data = dir.path() + "/x.vcf.gz";
    GenomeIndex::Param p;
    p.partial = true;
    Tabix idx(p);
    build(idx, 2, 50);
    ASSERT_TRUE(idx.save(data.c_str()));
    Tabix back{GenomeIndex::Param{}};
    ASSERT_TRUE(back.load(data.c_str()));
    EXPECT_EQ(back.header.format, 2);
    EXPECT_EQ(back.header.col_end, 2);
    EXPECT_EQ(back.recordCount(), 100);
    ASSERT_EQ(back.contigs().size(), 2u);
    auto* a = static_cast<Tabix::Index*>(idx.getContigIndex("chr2"));
    auto* b = static_cast<Tabix::Index*>(back.getContigIndex("chr2"));
    ASSERT_NE(b, nullptr);
    // The counts bin is written but not kept; windows before the first
    // repeat its offset.
    EXPECT_EQ(b->bins, a->bins);
    EXPECT_EQ(b->bins.count(Tabix::kPseudoBin), 0u);
    // The table in memory starts at the first used window, here 2, while the file's starts at
    // window 0, hence two more entries.
    ASSERT_EQ(b->linear.size(), a->linear.size() + 2);
    EXPECT_EQ(b->linear[0], a->linear[0]);
    EXPECT_EQ(b->linear[1], a->linear[0]);
    EXPECT_EQ(b->startOffset, a->startOffset);
    EXPECT_EQ(b->endOffset, a->endOffset);
    for (uint32_t s : {0u, 40005u, 500000u, 990000u})
        EXPECT_EQ(query(*b, s, s + 100), query(*a, s, s + 100)) << s;

    // Bin compression: chunks spanning less than 64 KiB of compressed data
    // end up in bin 0.
    Tabix small{GenomeIndex::Param{}};
    std::unique_ptr<GenomeIndex::ContigIndex> ci(small.createContigIndex("c"));
    ci->setStart(0);
    // The 100 records spread over windows 0 to 6, but their offsets run only from 0 to 5000, so
    // saving folds them into the single chunk {0, 5000}.
    for (int i = 0; i < 100; ++i) ci->add((uint32_t)i * 1000, (uint32_t)i * 1000 + 1, (int64_t)(i + 1) * 50);
    small.addContigIndex(ci.release());
    ASSERT_TRUE(small.save(data.c_str()));
    Tabix sb{GenomeIndex::Param{}};
    ASSERT_TRUE(sb.load(data.c_str()));
    auto* si = static_cast<Tabix::Index*>(sb.getContigIndex("c"));
    ASSERT_EQ(si->bins.size(), 1u);
    EXPECT_EQ(si->bins.begin()->first, 0u);
    EXPECT_EQ(si->bins.begin()->second, (std::vector<Chunk>{{0, 5000}}));

    // Without the trailer.
    std::string raw = inflate(data + ".tbi");
    // The trailer is the last 8 bytes, the count of records without a position. It is optional in
    // the format, so the load succeeds and the count is 0.
    deflateTo(data + ".tbi", raw.substr(0, raw.size() - 8));
    Tabix nt{GenomeIndex::Param{}};
    EXPECT_TRUE(nt.load(data.c_str()));
    EXPECT_EQ(nt.noCoorCount, 0u);
}

TEST(TabixFile, BeyondTheTabixLimit) {
    TempDir dir;
    const std::string data = dir.path() + "/x.vcf.gz";
    Tabix idx{GenomeIndex::Param{}};
    std::unique_ptr<GenomeIndex::ContigIndex> ci(idx.createContigIndex("big"));
    ci->setStart(0);
    ci->add(100, 101, 10);
    // add() takes this position although it is beyond 2^29; it is save() that refuses it,
    // returning false and leaving no .tbi behind.
    ci->add(2147483000u, 2147483001u, 20);
    idx.addContigIndex(ci.release());
    std::string err = stderrOf([&] { EXPECT_FALSE(idx.save(data.c_str())); });
    EXPECT_NE(err.find("contig big reaches position 2147483001"), std::string::npos) << err;
    EXPECT_FALSE(testutil::exists(data + ".tbi"));
}

TEST(TabixFile, DamagedFiles) {
    TempDir dir;
    const std::string data = dir.path() + "/x.vcf.gz";
    const std::string name = data + ".tbi";
    Tabix idx{GenomeIndex::Param{}};
    build(idx, 2, 10);
    ASSERT_TRUE(idx.save(data.c_str()));
    const std::string good = inflate(name);
    std::string hugeRefs = good;
    int32_t big = 0x7fffffff;
    memcpy(&hugeRefs[4], &big, 4);
    std::string hugeNames = good;
    memcpy(&hugeNames[32], &big, 4);
    std::string dup = good;
    // The names start at byte 36 as "chr1" and "chr2", each with a closing zero, so 36 + 5 is the
    // start of the second. The two names take 10 bytes, which puts the first bin count at 36 + 10
    // and the first bin number at 36 + 14.
    dup.replace(36 + 5, 4, "chr1");
    std::string hugeBins = good;
    memcpy(&hugeBins[36 + 10], &big, 4); // first reference's bin count
    std::string badBin = good;
    // The highest bin of the format is 37448, and 37450 holds the counts, so this number can
    // belong to no bin.
    uint32_t bin = 99999;
    memcpy(&badBin[36 + 14], &bin, 4);
    struct Case {
        std::string bytes, message;
    } cases[] = {
        {"", "Failed to load header from tabix file " + name + ": file truncated"},
        {"TBI\2", "File " + name + " is not a tabix file"},
        {good.substr(0, 20), "Failed to load header from tabix file " + name},
        {hugeRefs, "Failed to load indices from tabix file " + name},
        {hugeNames, "Failed to load indices from tabix file " + name},
        {dup, "contig chr1 appears twice"},
        {hugeBins, "Failed to load indices from tabix file " + name},
        {badBin, "Failed to load indices from tabix file " + name},
        {good.substr(0, good.size() - 100), "Failed to load indices from tabix file " + name},
    };
    // Each case overwrites the same .tbi and loads it into a fresh object, so nothing carries over
    // from the case before. Cutting 100 bytes goes well past the optional 8-byte trailer and must
    // fail.
    for (const auto& c : cases) {
        deflateTo(name, c.bytes);
        Tabix back{GenomeIndex::Param{}};
        bool ok = true;
        std::string err = stderrOf([&] { ok = back.load(data.c_str()); });
        EXPECT_FALSE(ok) << c.message;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // Not BGZF at all.
    testutil::writeFile(name, "plain text, not an index");
    Tabix plain{GenomeIndex::Param{}};
    EXPECT_FALSE(plain.load(data.c_str()));
}

TEST(TabixFile, LazyLoading) {
    TempDir dir;
    const std::string data = dir.path() + "/x.vcf.gz";
    GenomeIndex::Param p;
    p.partial = true;
    Tabix idx(p);
    build(idx, 3, 20000);
    ASSERT_TRUE(idx.save(data.c_str()));
    // A small index is loaded whole even when lazy is set, so the file has to be large enough for
    // the checks below to mean anything.
    ASSERT_GT(testutil::fileSize(data + ".tbi"), 16384);
    GenomeIndex::Param lp;
    lp.lazy = true;
    Tabix lazy(lp);
    ASSERT_TRUE(lazy.load(data.c_str()));
    EXPECT_EQ(lazy.recordCount(), 60000);
    auto* want = idx.getContigIndex("chr2");
    auto* first = static_cast<Tabix::Index*>(lazy.getContigIndex("chr2"));
    auto* second = static_cast<Tabix::Index*>(lazy.getContigIndex("chr2"));
    ASSERT_EQ(first, second);
    // Both calls return the same object and each counts as a use, so each needs its own
    // releaseContigIndex().
    EXPECT_EQ(first->refcnt, 2);
    EXPECT_EQ(query(*first, 100000, 100100), query(*want, 100000, 100100));
    auto* other = static_cast<Tabix::Index*>(lazy.getContigIndex("chr3"));
    EXPECT_GE(other->firstWindow, 0);
    lazy.releaseContigIndex(other);
    // The last release empties the contig but keeps the object, so the pointer may still be looked
    // at.
    EXPECT_EQ(other->firstWindow, -1);
    EXPECT_TRUE(other->bins.empty());
    lazy.releaseContigIndex(first);
    // One use is left, so the first release must not unload the bins that the other holder still
    // reads.
    EXPECT_FALSE(first->bins.empty());
    lazy.releaseContigIndex(second);
    EXPECT_TRUE(first->bins.empty());
    lazy.releaseContigIndex(nullptr);
    // Asking again after the unloading reads the contig from the file once more, with the same
    // answers as before.
    auto* again = lazy.getContigIndex("chr2");
    EXPECT_EQ(query(*again, 300000, 300100), query(*want, 300000, 300100));
    EXPECT_EQ(again->recordCount, 20000);
    lazy.releaseContigIndex(again);
    EXPECT_EQ(lazy.getContigIndex("nope"), nullptr);

    // A small index is loaded whole even when lazy.
    Tabix small(p);
    build(small, 1, 10);
    ASSERT_TRUE(small.save(data.c_str()));
    Tabix sl(lp);
    ASSERT_TRUE(sl.load(data.c_str()));
    auto* s = static_cast<Tabix::Index*>(sl.getContigIndex("chr1"));
    // A contig that was loaded whole is not counted, and its bins are there from the start.
    EXPECT_EQ(s->refcnt, 0);
    EXPECT_FALSE(s->bins.empty());
}

TEST(GenomeIndexFactory, CreatesTheChosenKind) {
    TempDir dir;
    const std::string gz = dir.path() + "/a.vcf.gz";
    const std::string plain = dir.path() + "/a.vcf";
    EXPECT_NE(dynamic_cast<Tabix*>(GenomeIndex::create(gz.c_str(), {}).get()), nullptr);
    EXPECT_EQ(dynamic_cast<Tabix*>(GenomeIndex::create(plain.c_str(), {}).get()), nullptr);
    // With an .idx beside it, the same .vcf.gz is no longer read through tabix. A writer is not
    // swayed by the file found there.
    dir.touch("a.vcf.gz.idx");
    EXPECT_EQ(dynamic_cast<Tabix*>(GenomeIndex::create(gz.c_str(), {}).get()), nullptr);
    // A writer follows the output's own name.
    EXPECT_NE(dynamic_cast<Tabix*>(GenomeIndex::create(gz.c_str(), {}, GenomeIndex::Use::Write).get()),
              nullptr);
}

TEST(GenomeIndexChunks, MergeChunks) {
    struct Case {
        std::vector<Chunk> in;
        int shift;
        std::vector<Chunk> out;
    } cases[] = {
        {{}, 0, {}},
        {{{5, 9}}, 0, {{5, 9}}},
        {{{10, 20}, {0, 10}, {30, 40}, {35, 38}}, 0, {{0, 20}, {30, 40}}},
        {{{0, (1 << 16) + 5}, {(1 << 16) + 100, (2 << 16)}, {(3 << 16), (3 << 16) + 1}},
         16,
         {{0, 2 << 16}, {3 << 16, (3 << 16) + 1}}},
        {{{0, (1 << 16) + 5}, {(1 << 16) + 100, (2 << 16)}},
         0,
         {{0, (1 << 16) + 5}, {(1 << 16) + 100, 2 << 16}}},
    };
    // Chunks are sorted, then joined if the next begins no later than the last ends, both compared
    // after the shift. With 16, the end 65541 and the start 65636 both become 1 and join, while 2
    // and 3 stay apart; with 0, the same pair stays apart.
    for (auto& c : cases) {
        GenomeIndex::mergeChunks(c.in, c.shift);
        EXPECT_EQ(c.in, c.out);
    }
    BlockMap m = {{100, 1000}, {200, 5000}};
    OffsetTranslator tr(m, 0, 0);
    EXPECT_EQ(tr(150), 1050);
    EXPECT_EQ(tr(199), 1099);
    EXPECT_EQ(tr(200), 5000);
    // Going back to a lower offset after 200 must still find the earlier entry: 1000 + (150 - 100)
    // = 1050.
    EXPECT_EQ(tr(150), 1050);
    OffsetTranslator flat(BlockMap(), 500, 80);
    // With no map entries the two numbers give one fixed move: 510 - 500 + 80 = 90.
    EXPECT_EQ(flat(510), 90);
}

} // namespace

} // namespace quiravel
