#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/bam/detail/BAMImpl.h"
#include "readdata/reads/ContigCheck.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/reads/ReadGroupModifier.h"

namespace quiravel {

namespace {

using bamtest::IndexedInputs;
using testutil::capture;
using testutil::expectRun;
using testutil::splitLines;

struct Contigs {
    const char* name;
    uint32_t len;
};
const Contigs kContigs[] = {{"chr1", 50000}, {"chr2", 30000}, {"chr3", 5000}};

// One generated record, as the test knows it.
struct Rec {
    std::string name;
    int flag;
    std::string contig; // "*" unplaced
    uint32_t pos;       // 0-based
    uint32_t end;       // exclusive, as the system computes it
    std::string cigar;
};

// The bases a CIGAR text's operations among `ops` cover.
uint32_t cigarSpan(const std::string& cigar, const char* ops) {
    uint32_t n = 0, len = 0;
    for (char c : cigar) {
        if (isdigit(static_cast<unsigned char>(c))) {
            n = n * 10 + (c - '0');
            continue;
        }
        if (strchr(ops, c)) len += n;
        n = 0;
    }
    return len;
}
uint32_t refLen(const std::string& cigar) {
    return cigarSpan(cigar, "MDN=X");
}
uint32_t queryLen(const std::string& cigar) {
    return cigarSpan(cigar, "MIS=X");
}

// A deterministic set of records on three contigs: placed reads at distinct
// positions (so that every coordinate order agrees), placed unmapped reads,
// reads with mates on other contigs, one read without reference length, and
// unplaced reads.
struct Fixture {
    std::string dir;
    std::string full, a, b, merged;
    std::vector<Rec> recs;

    static Fixture& get() {
        static Fixture f;
        return f;
    }

    Fixture() {
        dir = testutil::sharedTempDir();
        uint64_t seed = 12345;
        auto rnd = [&seed](uint32_t n) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<uint32_t>((seed >> 33) % n);
        };
        const char* cigars[] = {"100M",   "20S80M",     "50M2D50M", "30M3I67M",
                                "10H90M", "45M200N55M", "60M40S",   "150M"};
        const int flags[] = {0, 16, 1 | 32 | 64, 1 | 16 | 128, 1 | 2 | 64, 0x400 | 16, 0x100, 1 | 8 | 64};
        std::set<std::pair<int, uint32_t>> used;
        int id = 0;
        for (int i = 0; i < 1600; ++i) {
            int c = rnd(10) < 6 ? 0 : rnd(10) < 7 ? 1 : 2;
            uint32_t pos;
            do {
                pos = rnd(kContigs[c].len - 400);
            } while (!used.insert({c, pos}).second);
            Rec r;
            r.name = "r" + std::to_string(id++);
            r.contig = kContigs[c].name;
            r.pos = pos;
            if (rnd(40) == 0) { // placed but unmapped
                r.flag = 4;
                r.cigar = "*";
                r.end = pos + 1;
            } else {
                r.flag = flags[rnd(8)];
                r.cigar = cigars[rnd(8)];
                r.end = pos + refLen(r.cigar);
            }
            recs.push_back(r);
        }
        // A read without reference length: its end equals its start.
        {
            uint32_t pos = 777;
            while (!used.insert({0, pos}).second) ++pos;
            recs.push_back(Rec{"zeroref", 0, "chr1", pos, pos, "6I"});
        }
        for (int i = 0; i < 37; ++i)
            recs.push_back(Rec{"u" + std::to_string(i), i % 2 ? 4 | 1 | 8 | 64 : 4, "*", 0, 0, "*"});

        std::string sam = dir + "/full.sam";
        FILE* f = fopen(sam.c_str(), "w");
        fprintf(f, "@HD\tVN:1.6\tSO:unsorted\n");
        for (const auto& c : kContigs) fprintf(f, "@SQ\tSN:%s\tLN:%u\n", c.name, c.len);
        fprintf(f, "@RG\tID:rg1\tSM:s1\tLB:lib1\n@PG\tID:gen\tPN:gen\n");
        for (size_t k = 0; k < recs.size(); ++k) {
            const Rec& r = recs[k];
            uint32_t q = r.cigar == "*" ? 50 : queryLen(r.cigar);
            std::string seq, qual;
            for (uint32_t j = 0; j < q; ++j) {
                seq += "ACGT"[(k + j) % 4];
                qual += static_cast<char>('#' + (j % 40));
            }
            // Mates: on the same contig for most pairs, another contig for some.
            std::string rnext = "*";
            uint32_t pnext = 0;
            if (r.flag & 1) {
                rnext = k % 5 == 0 ? (r.contig == "chr2" ? "chr3" : "chr2") : "=";
                pnext = 100 + static_cast<uint32_t>(k % 1000);
            }
            fprintf(f, "%s\t%d\t%s\t%u\t%d\t%s\t%s\t%u\t0\t%s\t%s\tRG:Z:rg1\n", r.name.c_str(), r.flag,
                    r.contig.c_str(), r.contig == "*" ? 0 : r.pos + 1, r.contig == "*" ? 0 : 60,
                    r.cigar.c_str(), rnext.c_str(), pnext, seq.c_str(), qual.c_str());
        }
        fclose(f);
        full = dir + "/full.bam";
        a = dir + "/a.bam";
        b = dir + "/b.bam";
        merged = dir + "/merged.bam";
        expectRun("samtools sort -o " + full + " " + sam + " 2>/dev/null");
        expectRun("samtools index " + full);
        expectRun("samtools view -b -e 'qname =~ \"[02468]$\"' -U " + b + " -o " + a + " " + full);
        expectRun("samtools index " + a);
        expectRun("samtools index " + b);
        expectRun("samtools merge -f -c -p -o " + merged + " " + a + " " + b);
    }
};

std::string key(const Read* r, const char* contig) {
    return std::string(r->name) + "\t" + std::to_string(r->flag) + "\t" + contig + "\t" +
           std::to_string(r->pos + 1);
}

// Walks every contig in consecutive windows of `step` bases and returns the
// reads in the order they start, each once.
std::vector<std::string> walk(ReadCache& cache, uint32_t step, std::vector<int>* inputs = nullptr) {
    std::vector<std::string> seen;
    const ReadFileHeader& h = *cache.getHeader();
    std::vector<Read*> got;
    for (const Contig& c : h.contigs) {
        const Contig* sel = cache.setContig(c.name);
        EXPECT_EQ(sel, &c);
        for (Locus w = 0; w < c.end; w += step) {
            Locus e = std::min<Locus>(w + step, c.end);
            cache.advance(w, e);
            got.clear();
            cache.getReads(w, e, 0, got);
            for (Read* r : got) {
                if (r->pos < w || r->pos >= e) continue; // counted in the window where it starts
                EXPECT_EQ(r->tid, h.contigIds.at(c.name));
                EXPECT_STREQ(r->getContigName(), c.name);
                seen.push_back(key(r, c.name));
                if (inputs) inputs->push_back(r->input);
            }
        }
    }
    return seen;
}

std::vector<std::string> samtoolsPlaced(const std::string& bam) {
    std::vector<std::string> out;
    for (const auto& l : splitLines(capture("samtools view " + bam + " | cut -f1-4"))) {
        std::vector<std::string> f;
        size_t s = 0;
        for (int i = 0; i < 4; ++i) {
            size_t e = l.find('\t', s);
            f.push_back(l.substr(s, e == std::string::npos ? std::string::npos : e - s));
            s = e + 1;
        }
        if (f[2] == "*") continue;
        out.push_back(f[0] + "\t" + f[1] + "\t" + f[2] + "\t" + f[3]);
    }
    return out;
}

std::vector<Contig> referenceContigs() {
    std::vector<Contig> v;
    for (const auto& c : kContigs) v.push_back(Contig{c.name, 0, c.len});
    return v;
}

} // namespace

TEST(ReadCache, TwoInputsWalkInMergedOrderAndServeUnplacedReads) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    Fixture& fx = Fixture::get();
    IndexedInputs in({fx.a, fx.b});
    ReadCache main(in.list);
    ASSERT_EQ(checkContigsAgainstReference(*main.getHeader(), referenceContigs()), 0);
    std::unique_ptr<ReadCache> cache(main.clone(nullptr));
    std::vector<int> inputs;
    std::vector<std::string> seen = walk(*cache, 1000, &inputs);
    std::vector<std::string> expected = samtoolsPlaced(fx.merged);
    ASSERT_EQ(seen.size(), expected.size());
    EXPECT_EQ(seen, expected);
    // Every read remembers its input: names ending in an even digit came from a.bam.
    for (size_t k = 0; k < seen.size(); ++k) {
        std::string name = seen[k].substr(0, seen[k].find('\t'));
        EXPECT_EQ(inputs[k], strchr("02468", name.back()) ? 0 : 1) << name;
    }
    EXPECT_EQ(cache->getReadCount(), seen.size());

    // Unplaced reads, in batches.
    EXPECT_EQ(cache->setContig("NO_COOR"), nullptr);
    std::multiset<std::string> unplaced;
    int batches = 0;
    while (int n = cache->fetchUnmapped(7)) {
        ++batches;
        EXPECT_LE(n, 7);
        std::list<Read*> got;
        EXPECT_EQ(cache->getAllReads(0, got), n);
        for (Read* r : got) {
            EXPECT_EQ(r->tid, -1);
            EXPECT_TRUE(r->flag & BAM_FLAG_UNMAPPED);
            unplaced.insert(r->name);
        }
    }
    EXPECT_EQ(cache->fetchUnmapped(7), 0);
    int count = std::stoi(capture("samtools view -c -f4 " + fx.full + " '*'"));
    EXPECT_EQ(static_cast<int>(unplaced.size()), count);
    EXPECT_EQ(batches, (count + 6) / 7);
    std::multiset<std::string> expectedUnplaced;
    for (const auto& l : splitLines(capture("samtools view " + fx.full + " '*' | cut -f1")))
        expectedUnplaced.insert(l);
    EXPECT_EQ(unplaced, expectedUnplaced);
    EXPECT_EQ(main.getInputSize(), static_cast<int64_t>(fx.recs.size()));
}

TEST(ReadCache, WindowSizesAndClonesOnThreadsAgree) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    Fixture& fx = Fixture::get();
    IndexedInputs in({fx.full});
    ReadCache main(in.list);
    std::vector<std::string> expected = samtoolsPlaced(fx.full);
    const uint32_t steps[] = {1000, 137, 5000, 100000};
    std::vector<std::vector<std::string>> results(4);
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<ReadCache>> clones;
    for (int t = 0; t < 4; ++t) clones.emplace_back(main.clone(nullptr));
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { results[t] = walk(*clones[t], steps[t]); });
    for (auto& t : threads) t.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(results[t], expected) << "step " << steps[t];
    clones.clear();
    // The duplicates folded nothing into the main handles' read count, which
    // never fetched.
    EXPECT_EQ(main.getReadCount(), 0u);
}

// Clones of a cache that reads ahead see what plain clones see: walking as
// tasks of another task queue (as Walkers do, helping with the inflation
// while they wait) and on plain threads, all sharing the one read-ahead
// thread, and through the seeks of windows that jump back and far ahead.
TEST(ReadCache, ReadAheadClonesAgreeWithPlainClones) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    Fixture& fx = Fixture::get();
    IndexedInputs in({fx.full}), plainIn({fx.full});
    ReadCache main(in.list), plain(plainIn.list);
    main.startReadAhead(2);
    const std::vector<std::string> expected = samtoolsPlaced(fx.full);
    const uint32_t steps[] = {1000, 137, 5000, 100000};
    std::vector<std::vector<std::string>> results(4);
    std::vector<std::unique_ptr<ReadCache>> clones;
    for (int t = 0; t < 4; ++t) clones.emplace_back(main.clone(nullptr));
    {
        thread_coop walkers;
        for (int t = 0; t < 2; ++t) walkers.start(nullptr);
        std::vector<std::future<void>> done;
        for (int t = 0; t < 2; ++t)
            done.push_back(walkers.submit([&, t] { results[t] = walk(*clones[t], steps[t]); }));
        std::vector<std::thread> threads;
        for (int t = 2; t < 4; ++t) threads.emplace_back([&, t] { results[t] = walk(*clones[t], steps[t]); });
        for (auto& t : threads) t.join();
        for (auto& f : done) f.get();
        walkers.shutdown();
    }
    for (int t = 0; t < 4; ++t) EXPECT_EQ(results[t], expected) << "step " << steps[t];

    std::unique_ptr<ReadCache> ahead(main.clone(nullptr)), sync(plain.clone(nullptr));
    auto names = [](ReadCache& c, Locus s, Locus e) {
        std::vector<Read*> got;
        c.advance(s, e);
        c.getReads(s, e, 0, got);
        std::vector<std::string> v;
        for (Read* r : got) v.push_back(key(r, "chr1"));
        return v;
    };
    ASSERT_NE(ahead->setContig("chr1"), nullptr);
    ASSERT_NE(sync->setContig("chr1"), nullptr);
    const Locus windows[][2] = {{40000, 41000}, {100, 900},     {900, 30000},
                                {2000, 2100},   {45000, 50000}, {0, 50000}};
    for (const auto& w : windows) {
        SCOPED_TRACE(w[0]);
        const std::vector<std::string> want = names(*sync, w[0], w[1]);
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(names(*ahead, w[0], w[1]), want);
    }
    EXPECT_GT(ahead->getInputs()[0]->stats.seeks, 2);
    EXPECT_EQ(ahead->getReadCount(), sync->getReadCount());
}

TEST(ReadCache, WindowMovesAndRefetches) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    Fixture& fx = Fixture::get();
    IndexedInputs in({fx.full});
    ReadCache cache(in.list);
    auto expectedOverlap = [&](Locus s, Locus e) {
        std::vector<std::string> v;
        for (const auto& r : fx.recs) {
            if (r.contig != "chr1") continue;
            Locus effEnd = r.end == r.pos ? r.pos + 1 : r.end;
            if (r.pos < e && effEnd > s) v.push_back(r.name);
        }
        std::sort(v.begin(), v.end());
        return v;
    };
    auto startingIn = [&](Locus s, Locus e) {
        size_t n = 0;
        for (const auto& r : fx.recs)
            if (r.contig == "chr1" && r.pos >= s && r.pos < e) ++n;
        return n;
    };
    auto names = [&](Locus s, Locus e) {
        std::vector<Read*> got;
        cache.getReads(s, e, 0, got);
        std::vector<std::string> v;
        for (Read* r : got) v.push_back(r->name);
        std::sort(v.begin(), v.end());
        return v;
    };
    ASSERT_NE(cache.setContig("chr1"), nullptr);
    BAMHandle* h = in.list[0];

    cache.advance(10000, 12000);
    uint64_t c0 = cache.getReadCount();
    EXPECT_EQ(names(10000, 12000), expectedOverlap(10000, 12000));
    // Forward overlap: only [12000, 14000) is fetched; reads over [11000, 12000) stay.
    cache.advance(11000, 14000);
    EXPECT_EQ(cache.getReadCount() - c0, startingIn(12000, 14000));
    EXPECT_EQ(names(11000, 14000), expectedOverlap(11000, 14000));
    // Backwards: the cache empties and fetches [5000, 14000) through the index.
    uint64_t c1 = cache.getReadCount();
    cache.advance(5000, 14000);
    EXPECT_EQ(names(5000, 14000), expectedOverlap(5000, 14000));
    EXPECT_GT(cache.getReadCount() - c1, startingIn(5000, 14000) - 1);

    // A short jump reads on from the end fetched so far: no seek, and the
    // records ending before the new window are skipped by the cache.
    cache.advance(14000, 15000);
    int64_t seeks = h->stats.seeks, skipped = h->stats.skipped;
    cache.advance(20000, 21000);
    EXPECT_EQ(h->stats.seeks, seeks);
    size_t passed = 0;
    for (const auto& r : fx.recs)
        if (r.contig == "chr1" && r.pos >= 15000 && r.pos < 20000 && r.end <= 20000) ++passed;
    EXPECT_EQ(static_cast<size_t>(h->stats.skipped - skipped), passed);
    EXPECT_EQ(names(20000, 21000), expectedOverlap(20000, 21000));
    // A jump of MIN_SKIP_DIST or more goes through the index.
    seeks = h->stats.seeks;
    cache.advance(30000, 31000);
    EXPECT_GT(h->stats.seeks, seeks);
    EXPECT_EQ(names(30000, 31000), expectedOverlap(30000, 31000));

    // A read with end == start covers one base.
    const Rec* zero = nullptr;
    for (const auto& r : fx.recs)
        if (r.name == "zeroref") zero = &r;
    ASSERT_NE(zero, nullptr);
    cache.advance(zero->pos, zero->pos + 1);
    auto at = names(zero->pos, zero->pos + 1);
    EXPECT_TRUE(std::count(at.begin(), at.end(), "zeroref")) << zero->pos;
    auto after = names(zero->pos + 1, zero->pos + 2);
    EXPECT_FALSE(std::count(after.begin(), after.end(), "zeroref"));

    // A window start at or past the query end leaves the output alone.
    std::vector<Read*> keep{nullptr, nullptr};
    EXPECT_EQ(cache.getReads(0, zero->pos, 0, keep), 2);
    EXPECT_EQ(keep.size(), 2u);

    // Masks test the whole flag word.
    std::vector<Read*> all, fwd;
    cache.advance(30000, 40000);
    cache.getReads(30000, 40000, 0, all);
    cache.getReads(30000, 40000, BAM_FLAG_REVERSE | BAM_FLAG_ZEROMAPQUAL, fwd);
    size_t reverse =
        std::count_if(all.begin(), all.end(), [](Read* r) { return r->flag & BAM_FLAG_REVERSE; });
    EXPECT_EQ(fwd.size(), all.size() - reverse);

    // An unknown contig empties the cache.
    EXPECT_EQ(cache.setContig("chrNope"), nullptr);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.getContig(), -1);
}

TEST(ReadCache, IdenticalInputsDeliverTheLowerInputFirst) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    Fixture& fx = Fixture::get();
    IndexedInputs in({fx.a, fx.a});
    ReadCache main(in.list);
    std::unique_ptr<ReadCache> cache(main.clone(nullptr));
    std::vector<int> inputs;
    std::vector<std::string> seen = walk(*cache, 1000, &inputs);
    std::vector<std::string> single = samtoolsPlaced(fx.a);
    ASSERT_EQ(seen.size(), 2 * single.size());
    for (size_t k = 0; k < single.size(); ++k) {
        EXPECT_EQ(seen[2 * k], single[k]);
        EXPECT_EQ(seen[2 * k + 1], single[k]);
        EXPECT_EQ(inputs[2 * k], 0);
        EXPECT_EQ(inputs[2 * k + 1], 1);
    }
}

TEST(ReadCache, InputsNumberingContigsDifferently) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    // A second input whose header lists the contigs in another order, with
    // records on chr1 whose mates lie on chr1 and on chr2, far beyond the
    // length of the contig that has the same number in that input.
    Fixture& fx = Fixture::get();
    std::string sam = fx.dir + "/order.sam", bam = fx.dir + "/order.bam";
    FILE* f = fopen(sam.c_str(), "w");
    fprintf(f, "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr3\tLN:5000\n@SQ\tSN:chr1\tLN:50000\n@SQ\tSN:chr2\tLN:"
               "30000\n");
    fprintf(f, "@RG\tID:rg1\tSM:s1\tLB:lib1\n");
    fprintf(f, "m1\t97\tchr1\t40001\t60\t10M\t=\t40101\t0\tACGTACGTAC\t##########\tRG:Z:rg1\n");
    fprintf(f, "m2\t97\tchr1\t40002\t60\t10M\tchr2\t101\t0\tACGTACGTAC\t##########\tRG:Z:rg1\n");
    fprintf(f, "m3\t97\tchr1\t40003\t60\t10M\tchr3\t101\t0\tACGTACGTAC\t##########\tRG:Z:rg1\n");
    fclose(f);
    expectRun("samtools view -b -o " + bam + " " + sam);
    expectRun("samtools index " + bam);
    IndexedInputs in({fx.full, bam});
    ReadCache main(in.list);
    // The second input lists chr3 first: the check renumbers the dictionary
    // but reports the order.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(checkContigsAgainstReference(*main.getHeader(), referenceContigs()), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("not in the same order"), std::string::npos);
    std::unique_ptr<ReadCache> cache(main.clone(nullptr));
    ASSERT_NE(cache->setContig("chr1"), nullptr);
    cache->advance(40000, 40020);
    std::vector<Read*> got;
    cache->getReads(40000, 40020, 0, got);
    std::map<std::string, Read*> byName;
    for (Read* r : got)
        if (r->input == 1) byName[r->name] = r;
    ASSERT_EQ(byName.size(), 3u);
    const auto& ids = main.getHeader()->contigIds;
    EXPECT_EQ(byName["m1"]->tid, ids.at("chr1"));
    EXPECT_EQ(byName["m1"]->mtid, ids.at("chr1"));
    EXPECT_EQ(byName["m2"]->mtid, ids.at("chr2"));
    EXPECT_EQ(byName["m3"]->mtid, ids.at("chr3"));
    for (auto& kv : byName) EXPECT_FALSE(kv.second->getFlag() & BAM_FLAG_MALFORMED) << kv.first;
    // toBam writes the merged numbering.
    BamRecordPtr out(bam_record_alloc());
    byName["m2"]->toBam(out.get());
    EXPECT_EQ(out->core.tid, ids.at("chr1"));
    EXPECT_EQ(out->core.mtid, ids.at("chr2"));
}

namespace {

std::atomic<int> gLiveReads{0};

// A read the test filters make in place of another.
class CountedRead : public BAMRead {
public:
    CountedRead(const bam1_t* b, const ReadGroup* rg) : BAMRead(b, rg, 0) { ++gLiveReads; }
    ~CountedRead() override { --gLiveReads; }
};

// Drops reads whose name ends in 5, replaces those ending in 3 with a copy,
// asks for 40 spare bytes per record.
class TestFilter : public ReadFilter {
public:
    TestFilter() : ReadFilter("TestFilter") {}
    Read* filter(Read* r) override {
        ++calls;
        char last = r->name[strlen(r->name) - 1];
        if (last == '5') return nullptr;
        if (last == '3') {
            auto* b = static_cast<BAMRead*>(r);
            CountedRead* n = new CountedRead(&b->bam, b->rg);
            n->tid = b->tid;
            n->mtid = b->mtid;
            return n;
        }
        return r;
    }
    int extraBytes(const ReadGroup*, bam1_t*) override { return 40; }
    ReadFilter* clone(FAHandle*) const override {
        ++clones;
        return new TestFilter();
    }
    int calls = 0;
    static std::atomic<int> clones;
};
std::atomic<int> TestFilter::clones{0};

// Drops records whose name ends in 7.
class DropSevens : public RawReadFilter {
public:
    DropSevens() : RawReadFilter("DropSevens") {}
    bam1_t* filter(bam1_t* b, int) override {
        const char* n = bam_rec_name(b);
        return n[strlen(n) - 1] == '7' ? nullptr : b;
    }
    RawReadFilter* clone(FAHandle*) const override { return new DropSevens(); }
};

} // namespace

TEST(ReadCache, FilterChains) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    Fixture& fx = Fixture::get();
    IndexedInputs in({fx.full});
    ReadCache main(in.list);
    std::vector<ReadFilter*> filters{new TestFilter()};
    main.setReadFilters(filters);
    EXPECT_TRUE(filters.empty());
    main.addRawFilter(new DropSevens());
    std::unique_ptr<ReadCache> cache(main.clone(nullptr));
    EXPECT_EQ(TestFilter::clones.load(), 1);
    ASSERT_EQ(cache->getRawFilters().size(), 1u);
    EXPECT_NE(cache->getRawFilters()[0], main.getRawFilters()[0]);

    std::vector<std::string> seen = walk(*cache, 2000);
    std::vector<std::string> expected;
    size_t dropped = 0, raw = 0;
    for (const auto& l : samtoolsPlaced(fx.full)) {
        std::string name = l.substr(0, l.find('\t'));
        if (name.back() == '7') {
            ++raw;
            continue;
        }
        if (name.back() == '5') {
            ++dropped;
            continue;
        }
        expected.push_back(l);
    }
    EXPECT_EQ(seen, expected);
    // Filter drops count as handed to the filters, raw drops do not.
    EXPECT_EQ(cache->getReadCount(), expected.size() + dropped);
    EXPECT_EQ(static_cast<TestFilter*>(cache->getReadFilters()[0])->calls,
              static_cast<int>(expected.size() + dropped));
    EXPECT_GT(raw, 0u);

    // Spare room and replacements.
    ASSERT_NE(cache->setContig("chr1"), nullptr);
    cache->advance(0, 50000);
    std::vector<Read*> got;
    cache->getReads(0, 50000, 0, got);
    int replaced = 0;
    for (Read* r : got) {
        auto* b = dynamic_cast<BAMRead*>(r);
        ASSERT_NE(b, nullptr);
        if (dynamic_cast<CountedRead*>(r)) {
            ++replaced;
            EXPECT_EQ(r->name[strlen(r->name) - 1], '3');
            EXPECT_EQ(r->input, 0);
        } else {
            EXPECT_GE(b->bam.m_data, b->bam.data_len + 40 + b->len) << r->name;
        }
    }
    EXPECT_GT(replaced, 0);
    EXPECT_EQ(gLiveReads.load(), replaced);
    cache->clear();
    EXPECT_EQ(gLiveReads.load(), 0);
}

TEST(ReadCache, ReplacementReadGroupTagsTheSecondInput) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    Fixture& fx = Fixture::get();
    // The second input's rg1 carries another library.
    std::string b2 = fx.dir + "/b_lib2.bam";
    expectRun("samtools view -H " + fx.b + " | sed 's/LB:lib1/LB:lib2/' > " + fx.dir + "/b2.hdr");
    expectRun("samtools reheader " + fx.dir + "/b2.hdr " + fx.b + " > " + b2);
    expectRun("samtools index " + b2);
    {
        IndexedInputs in({fx.a, b2});
        ::testing::internal::CaptureStderr();
        try {
            ReadCache main(in.list);
            FAIL() << "merge did not fail";
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), "Error: Invalid input BAM files");
        }
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "Readgroup rg1 with different attributes is present in multiple bam files: " + fx.a +
                           ", " + b2 + ".\n");
    }
    IndexedInputs in({fx.a, b2});
    std::vector<ReadHeaderModifier*> mods{new ReadGroupModifier("rg1=ID:rg2\\tSM:s1\\tLB:lib2", 1)};
    ReadCache main(in.list, mods);
    EXPECT_TRUE(mods.empty());
    const ReadFileHeader& h = *main.getHeader();
    ASSERT_EQ(h.readGroups.size(), 2u);
    EXPECT_EQ(h.rgLines[1], "@RG\tID:rg2\tLB:lib2\tSM:s1");
    std::unique_ptr<ReadCache> cache(main.clone(nullptr));
    size_t n0 = 0, n1 = 0;
    for (const Contig& c : h.contigs) {
        cache->setContig(c.name);
        cache->advance(0, c.end);
        std::vector<Read*> got;
        cache->getReads(0, c.end, 0, got);
        for (Read* r : got) {
            EXPECT_EQ(r->rg->id, r->input == 0 ? "rg1" : "rg2") << r->name;
            EXPECT_STREQ(r->rg->library, r->input == 0 ? "lib1" : "lib2");
            (r->input == 0 ? n0 : n1)++;
            BamRecordPtr out(bam_record_alloc());
            r->toBam(out.get());
            EXPECT_STREQ(bam_tag_string(bam_tag_find(out.get(), "RG")), r->rg->id.c_str());
        }
    }
    EXPECT_GT(n0, 0u);
    EXPECT_GT(n1, 0u);
    cache->setContig("NO_COOR");
    while (cache->fetchUnmapped(1000) > 0) {
        std::vector<Read*> got;
        cache->getAllReads(0, got);
        for (Read* r : got) EXPECT_EQ(r->rg->id, r->input == 0 ? "rg1" : "rg2");
    }
}

TEST(ReadCache, RecordErrorsEndTheRun) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    Fixture& fx = Fixture::get();
    struct Case {
        const char* what;
        std::string record;
        std::string message;
    } cases[] = {
        {"no read group", "x1\t0\tchr1\t101\t60\t4M\t*\t0\t0\tACGT\t####\n",
         "Error: Read x1 from FILE has no readgroup\n"},
        {"unknown read group", "x2\t0\tchr1\t101\t60\t4M\t*\t0\t0\tACGT\t####\tRG:Z:other\n",
         "Error: Read x2 from FILE has a readgroup other not present in the BAM header\n"},
    };
    int k = 0;
    for (const auto& c : cases) {
        std::string base = fx.dir + "/err" + std::to_string(k++);
        FILE* f = fopen((base + ".sam").c_str(), "w");
        fprintf(f, "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:50000\n@RG\tID:rg1\tSM:s1\n%s",
                c.record.c_str());
        fclose(f);
        expectRun("samtools view -b -o " + base + ".bam " + base + ".sam");
        expectRun("samtools index " + base + ".bam");
        IndexedInputs in({base + ".bam"});
        ReadCache main(in.list);
        main.setContig("chr1");
        std::string expected = c.message;
        expected.replace(expected.find("FILE"), 4, base + ".bam");
        try {
            main.advance(0, 1000);
            FAIL() << c.what;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }

    // A mate contig id outside the input's dictionary. Indexing tools refuse
    // such a file, so the index is made from a sound twin of the same layout
    // (uncompressed blocks, so that both files have the same offsets).
    std::string path = fx.dir + "/badmate.bam";
    auto writeMate = [&](int32_t mtid) {
        BamHeaderPtr h = bamtest::makeHeader(
            {{"chr1", 50000}}, "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:50000\n@RG\tID:rg1\tSM:s1\n");
        BAMImpl w(path.c_str());
        w.open("w0");
        w.setHeader(h.get());
        ASSERT_EQ(w.writeHeader(), 0);
        BamRecordPtr b(bam_record_alloc());
        uint32_t cig = bam_cigar_gen(4, BAM_CIGAR_M);
        const char aux[] = "RGZrg1";
        bam_build_record(b.get(), "bad", 3, 1, 0, 100, 104, 60, 1, &cig, mtid, 500, 0, 4, "ACGT", nullptr, 7,
                         reinterpret_cast<const uint8_t*>(aux));
        ASSERT_GT(w.writeRecord(b.get()), 0);
        ASSERT_EQ(w.close(), 0);
        w.setHeader(nullptr);
    };
    writeMate(0);
    expectRun("samtools index " + path);
    writeMate(3);
    IndexedInputs in({path});
    ReadCache main(in.list);
    main.setContig("chr1");
    try {
        main.advance(0, 1000);
        FAIL() << "no exception";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error: Corrupt bam: read bad at chr1:101 has out of bound mate tid 3 in bam file " + path +
                      "\n");
    }
}

} // namespace quiravel
