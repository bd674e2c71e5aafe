// ReadWriterAlgo driven the way the Walkers and the merger drive it, without
// the driver: shards cut from a work list, two engines taking turns (so an
// engine jumps ahead and its read cache refetches), windows that do not line
// up with the shards, results merged in shard order. The outputs are checked
// with samtools.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "algo/AlgoBuilder.h"
#include "algo/ReadWriterAlgo.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/genome/Interval.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"

namespace quiravel {

using bamtest::capture;
using bamtest::freshDir;
using bamtest::listDir;
using bamtest::readFile;
using bamtest::run;
using bamtest::sameLines;
using bamtest::splitLines;
using bamtest::writeFile;

namespace {

// ---------------------------------------------------------------------------
// Fixture data

struct Data {
    std::string dir;
    std::string bam;
    std::vector<bamtest::GenRecord> records;
};

const Data& data() {
    static Data d = [] {
        Data d;
        d.dir = bamtest::makeTempDir();
        d.bam = d.dir + "/in.bam";
        EXPECT_EQ(bamtest::writeReadPathBam(d.dir, d.bam, &d.records), 0);
        return d;
    }();
    return d;
}

// ---------------------------------------------------------------------------
// The run's inputs and contexts

struct Inputs {
    std::unique_ptr<BAMHandle> handle;
    std::unique_ptr<ReadCache> cache;
    AlgoContext ctx;

    explicit Inputs(const std::string& bam, const std::string& tempDir = "") {
        handle = BAMHandle::open(bam.c_str(), nullptr, true);
        std::vector<BAMHandle*> list{handle.get()};
        cache.reset(new ReadCache(list));
        ctx.reads = cache.get();
        ctx.commandLine = "driver -i " + bam;
        ctx.tempDir = tempDir;
    }
    ~Inputs() {
        cache.reset();
        handle.reset();
    }
};

// An argument group as the driver hands it over.
using Args = testutil::Words;

std::unique_ptr<ReadWriterAlgo> build(const AlgoContext& ctx, std::vector<std::string> words) {
    Args a(words);
    return std::unique_ptr<ReadWriterAlgo>(new ReadWriterAlgo(ctx, a.argc(), a.argv()));
}

// ---------------------------------------------------------------------------
// A stand-in for the Walkers and the merger

// A piece of the genome to walk: the stretch of one work-list entry.
struct Item {
    int entry;   // index into the work list
    Locus start; // within the entry
    Locus end;
};

struct Walk {
    Locus shardStep = 7000;
    Locus chunk = 997;
    int engines = 2;
    bool skipNoCoor = false;
};

// Cuts the items into shards, runs them through `engines` engines in turn
// and merges the results in shard order.
void walk(ReadWriterAlgo& algo, const AlgoContext& driverCtx, const std::vector<Interval>& work,
          const std::vector<Item>& items, const Walk& w) {
    struct Walker {
        std::unique_ptr<ReadCache> cache;
        AlgoContext ctx;
        Algo::Engine* engine = nullptr;
    };
    std::vector<Walker> walkers(w.engines);
    for (Walker& k : walkers) {
        k.cache.reset(driverCtx.reads->clone(nullptr));
        k.ctx = driverCtx;
        k.ctx.reads = k.cache.get();
        k.engine = algo.createEngine(k.ctx);
    }

    std::vector<Shard> shards;
    int seq = 0;
    for (const Item& it : items) {
        const Interval& e = work[it.entry];
        if (e.name == std::string(kNoCoorName)) {
            if (w.skipNoCoor) continue;
            shards.push_back(Shard{e.name, 0, 0, it.entry, seq++, &e});
            continue;
        }
        for (Locus s = it.start; s < it.end; s += w.shardStep)
            shards.push_back(Shard{e.name, s, std::min<Locus>(s + w.shardStep, it.end), it.entry, seq++, &e});
    }

    std::vector<std::pair<Shard, Algo::Result*>> done;
    for (size_t i = 0; i < shards.size(); ++i) {
        Walker& k = walkers[i % walkers.size()];
        const Shard& s = shards[i];
        k.ctx.shard = s;
        k.cache->setContig(s.contig);
        k.engine->init();
        if (s.contig == std::string(kNoCoorName)) {
            while (k.cache->fetchUnmapped(10) > 0) k.engine->exec_no_coor();
        } else {
            for (Locus a = s.start; a < s.end; a += w.chunk) {
                const Locus b = std::min<Locus>(a + w.chunk, s.end);
                k.cache->advance(a, b);
                k.engine->exec(a, b);
            }
        }
        done.emplace_back(s, k.engine->result());
    }
    std::sort(done.begin(), done.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto& d : done) algo.merge(d.first, d.second);
    for (Walker& k : walkers) algo.destroyEngine(k.engine);
}

// The whole genome: every contig of the input, then the unplaced reads.
std::vector<Interval> wholeGenome(const ReadFileHeader& h) {
    std::vector<Interval> work;
    for (const Contig& c : h.contigs) work.push_back(Interval{c.name, 0, c.end});
    work.push_back(Interval{kNoCoorName, 0, 0});
    return work;
}

std::vector<Item> itemsOf(const std::vector<Interval>& work) {
    std::vector<Item> items;
    for (size_t i = 0; i < work.size(); ++i)
        items.push_back(Item{static_cast<int>(i), work[i].start, work[i].end});
    return items;
}

std::vector<std::string> namesOf(const std::string& bam) {
    return splitLines(capture("samtools view " + bam + " | cut -f1"));
}

} // namespace

// ---------------------------------------------------------------------------
// Program record text

TEST(ReadWriterAlgo, ProgramCommandLine) {
    const struct {
        const char* driver;
        std::vector<std::string> group;
        const char* expected;
    } cases[] = {
        {"driver -t 8 -i in.bam",
         {"ReadWriter", "--bam_compression", "1", "out.bam"},
         "driver -t 8 -i in.bam --algo ReadWriter --bam_compression 1 out.bam"},
        {"driver -t 8 --shard chr1:1-1000000 -i in.bam",
         {"ReadWriter", "out.bam"},
         "driver -t 8 -i in.bam --algo ReadWriter QUIRAVEL_SHARDED_BAM_OUTPUT"},
        {"driver --shard chr1 -t 2 --shard=chr2:1-5  -i in.bam",
         {"ReadWriter", "out.bam"},
         "driver -t 2 -i in.bam --algo ReadWriter QUIRAVEL_SHARDED_BAM_OUTPUT"},
        {"driver -i in.bam --shard chr1",
         {"ReadWriter", "out.bam"},
         "driver -i in.bam --algo ReadWriter QUIRAVEL_SHARDED_BAM_OUTPUT"},
        {"driver",
         {"ReadWriter", "--output_format", "BAM", "o.bam"},
         "driver --algo ReadWriter --output_format BAM o.bam"},
    };
    for (const auto& c : cases) {
        Args a(c.group);
        EXPECT_EQ(ReadWriterAlgo::programCommandLine(c.driver, a.argc(), a.argv()), c.expected) << c.driver;
    }
}

// ---------------------------------------------------------------------------
// Options and set-up errors

TEST(ReadWriterAlgo, RegisteredUnderItsName) {
    AlgoBuilder* b = findAlgoBuilder("ReadWriter");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->visible());
}

TEST(ReadWriterAlgo, HelpPrintsUsageAndVisibleOptions) {
    AlgoContext help = AlgoContext::forHelp();
    ::testing::internal::CaptureStderr();
    auto algo = build(help, {"ReadWriter"});
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.find("Usage for ReadWriter:\n  driver -i input.bam [driver_options] \\\n"
                        "         --algo ReadWriter [algo_options] output.bam\n\nOptions for ReadWriter:\n"),
              0u)
        << text;
    EXPECT_NE(text.find("      --bam_compression BAM compression: 0-9, 0-faster, 9-better (default: 6)\n"),
              std::string::npos);
    EXPECT_NE(text.find("      --output_flag_filter\n                        Output only reads"),
              std::string::npos);
    EXPECT_EQ(text.find("output_format"), std::string::npos);
    EXPECT_TRUE(algo->modeMask & Algo::modeBit(RunMode::Help));
}

TEST(ReadWriterAlgo, ConstructionErrors) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    Inputs in(data().bam);
    AlgoContext noInput;
    const struct {
        const AlgoContext* ctx;
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {&in.ctx, {"ReadWriter"}, "ReadWriter: missing output file"},
        {&in.ctx, {"ReadWriter", "a.bam", "b.bam"}, "ReadWriter: extra argument after output"},
        {&in.ctx, {"ReadWriter", "--no_such_option", "1", "a.bam"}, "ReadWriter: unknown option"},
        {&in.ctx,
         {"ReadWriter", "--output_flag_filter", "12", "a.bam"},
         "ReadWriter: invalid output_flag_filter 12"},
        {&in.ctx,
         {"ReadWriter", "--output_flag_filter", "0x2:0x3", "a.bam"},
         "ReadWriter: invalid output_flag_filter 0x2:0x3"},
        {&in.ctx,
         {"ReadWriter", "--output_mapq_filter", "min_map_qual=300", "a.bam"},
         "ReadWriter: invalid output_mapq_filter min_map_qual=300"},
        {&noInput, {"ReadWriter", "a.bam"}, "ReadWriter: Missing bam input"},
        // Found before any thread starts or any read is taken.
        {&in.ctx,
         {"ReadWriter", "/no/such/dir/a.bam"},
         "ReadWriter: Failed to open file /no/such/dir/a.bam, No such file or directory"},
        {&in.ctx,
         {"ReadWriter", data().bam + "/a.bam"},
         "ReadWriter: Failed to open file " + data().bam + "/a.bam, Not a directory"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        try {
            build(*c.ctx, c.words);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const InvalidArgument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        ::testing::internal::GetCapturedStderr();
    }
}

TEST(ReadWriterAlgo, OptionsAreStored) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    Inputs in(data().bam);
    auto algo = build(in.ctx, {"ReadWriter", "--bam_compression", "3", "--cram_write_options",
                               "version=3.0,a=b", "out.bam", "--bam_compression", "1", "--output_flag_filter",
                               "0x4:0", "--output_mapq_filter", "min_map_qual=20"});
    EXPECT_EQ(algo->output, "out.bam");
    EXPECT_EQ(algo->writeOptions.at("bam_compression"), "1");
    EXPECT_EQ(algo->writeOptions.at("version"), "3.0");
    EXPECT_EQ(algo->writeOptions.at("a"), "b");
    ASSERT_EQ(algo->filters.size(), 2u);
    EXPECT_EQ(algo->filters[0]->name, "output_flag_filter");
    EXPECT_EQ(algo->filters[1]->name, "output_mapq_filter");
    EXPECT_EQ(algo->modeMask, Algo::modeBit(RunMode::Traversal) | Algo::modeBit(RunMode::ShardedTraversal));
    EXPECT_EQ(algo->commandLine,
              "driver -i " + data().bam +
                  " --algo ReadWriter --bam_compression 3 --cram_write_options version=3.0,a=b out.bam "
                  "--bam_compression 1 --output_flag_filter 0x4:0 --output_mapq_filter min_map_qual=20");
}

TEST(ReadWriterAlgo, InitErrors) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const std::string dir = freshDir();
    Inputs in(data().bam);
    AlgoContext passthru = in.ctx;
    passthru.mode = RunMode::NonTraversal;
    const struct {
        const AlgoContext* ctx;
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {&in.ctx, {"ReadWriter", "-"}, "ReadWriter: Don't support using \"-\" as output file name"},
        {&in.ctx,
         {"ReadWriter", "--output_format", "sam", dir + "/a.bam"},
         "ReadWriter: Invalid output_format sam"},
        {&passthru, {"ReadWriter", dir + "/a.bam"}, "Algo ReadWriter does not support non-traversal mode"},
        {&in.ctx, {"ReadWriter", data().bam}, "ReadWriter: output file " + data().bam + " is also an input"},
    };
    const std::string before = readFile(data().bam);
    for (const auto& c : cases) {
        auto algo = build(*c.ctx, c.words);
        try {
            algo->init();
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(readFile(data().bam), before);
    EXPECT_TRUE(listDir(dir).empty());
}

TEST(ReadWriterAlgo, OutputFormatFromOptionAndName) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    // The ".cram" test on the name is case-sensitive; the option is not.
    const std::string dir = freshDir();
    Inputs in(data().bam);
    const struct {
        std::vector<std::string> words;
        const char* format; // null: the writer refuses (CRAM output is not available)
    } cases[] = {
        {{"ReadWriter", dir + "/out.CRAM"}, "bam"},
        {{"ReadWriter", "--output_format", "BaM", dir + "/x.cram"}, "bam"},
        {{"ReadWriter", "--output_format", "CRAM", dir + "/y.bam"}, nullptr},
        {{"ReadWriter", dir + "/z.cram"}, nullptr},
    };
    for (const auto& c : cases) {
        auto algo = build(in.ctx, c.words);
        if (c.format) {
            algo->init();
            EXPECT_EQ(algo->outputFormat, c.format);
        } else {
            EXPECT_THROW(algo->init(), Exception) << c.words.back();
            EXPECT_EQ(algo->outputFormat, "cram");
        }
    }
}

// ---------------------------------------------------------------------------
// Writing

TEST(ReadWriterAlgo, WholeGenomeCopiesEveryRecordOnce) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const std::string dir = freshDir();
    const std::string tmp = freshDir();
    const struct {
        Walk walk;
        bool tempDir; // parts in the run's directory, or in a private one beside the output
    } cases[] = {
        {{7000, 997, 2, false}, true},    // windows across shard borders, engines alternate
        {{60000, 1000, 1, false}, false}, // one shard per contig
        {{1500, 250, 3, false}, true},    // many small shards over three engines
    };
    const std::vector<std::string> expected = bamtest::viewLines(data().bam);
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = dir + "/out" + std::to_string(n++) + ".bam";
        Inputs in(data().bam, c.tempDir ? tmp : "");
        auto algo = build(in.ctx, {"ReadWriter", out});
        algo->init();
        if (c.tempDir) {
            EXPECT_EQ(algo->partDirectory(), tmp);
        } else {
            const std::string pd = algo->partDirectory();
            EXPECT_EQ(pd.compare(0, dir.size() + 2, dir + "/."), 0) << pd;
            struct stat st;
            ASSERT_EQ(stat(pd.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
        const auto work = wholeGenome(*in.cache->getHeader());
        walk(*algo, in.ctx, work, itemsOf(work), c.walk);
        algo->finish();

        EXPECT_EQ(run("samtools quickcheck " + out), 0);
        EXPECT_TRUE(sameLines(bamtest::viewLines(out), expected)) << "shard step " << c.walk.shardStep;
        // Our index against one samtools builds from the same file.
        const std::string copy = out + ".copy.bam";
        run("cp " + out + " " + copy + " && samtools index " + copy);
        EXPECT_EQ(capture("samtools idxstats " + out), capture("samtools idxstats " + copy));
        EXPECT_EQ(capture("samtools view -c " + out + " chr1:20000-30000 chr2:1-100"),
                  capture("samtools view -c " + copy + " chr1:20000-30000 chr2:1-100"));
        std::map<std::string, std::vector<std::string>> meta;
        algo->getMetadata(meta);
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(meta["output file size"], std::vector<std::string>{std::to_string(st.st_size)});
    }
    EXPECT_TRUE(listDir(tmp).empty());
    // Only the outputs, their indexes and the copies: no part or part directory left.
    for (const std::string& f : listDir(dir)) EXPECT_EQ(f.compare(0, 3, "out"), 0) << f;
}

TEST(ReadWriterAlgo, UnmappedReadsComeLastAndOnlyWhenWalked) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const std::string dir = freshDir();
    const std::vector<std::string> all = namesOf(data().bam);
    for (bool skip : {false, true}) {
        const std::string out = dir + (skip ? "/skip.bam" : "/all.bam");
        Inputs in(data().bam);
        auto algo = build(in.ctx, {"ReadWriter", out});
        EXPECT_FALSE(algo->ignoreNoCoor());
        algo->init();
        const auto work = wholeGenome(*in.cache->getHeader());
        walk(*algo, in.ctx, work, itemsOf(work), Walk{20000, 1000, 2, skip});
        algo->finish();
        const auto names = namesOf(out);
        const size_t placed = all.size() - bamtest::kReadPathUnplaced;
        ASSERT_EQ(names.size(), skip ? placed : all.size());
        EXPECT_TRUE(std::equal(names.begin(), names.end(), all.begin()));
    }
}

TEST(ReadWriterAlgo, IntervalsWriteEachOverlappingReadOnceWithTheFirstInterval) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    // Work lists as the driver builds them from interval lists: each read
    // that overlaps any entry is written once, in the entry it overlaps first.
    const auto& recs = data().records;
    // A read well inside chr1 that an interval cuts through.
    const bamtest::GenRecord* cut = nullptr;
    for (const auto& r : recs)
        if (r.tid == 0 && r.pos > 10000 && r.hasCigar && r.refLen > 60 && r.refLen < 400) {
            cut = &r;
            break;
        }
    ASSERT_NE(cut, nullptr);
    const Locus mid = static_cast<Locus>(cut->pos + 30);

    const struct {
        const char* what;
        std::vector<std::tuple<int, Locus, Locus>> entries; // contig index (-1 unplaced), start, end
    } cases[] = {
        {"adjacent entries", {{0, 1000, 5000}, {0, 5000, 9000}, {1, 0, 25000}}},
        {"an entry starting inside a read", {{0, mid, mid + 5000}, {1, 100, 200}}},
        {"gaps and unplaced",
         {{0, 2500, 4000}, {0, 4100, 30000}, {0, 40000, 40001}, {2, 0, 3000}, {-1, 0, 0}}},
    };
    const char* names[] = {"chr1", "chr2", "chr3"};
    const std::string dir = freshDir();
    int n = 0;
    for (const auto& c : cases) {
        Inputs in(data().bam);
        std::vector<Interval> work;
        for (const auto& e : c.entries) {
            const int t = std::get<0>(e);
            const char* name = t < 0 ? kNoCoorName : in.cache->getHeader()->contigs[t].name;
            work.push_back(Interval{name, std::get<1>(e), std::get<2>(e)});
        }
        std::vector<std::string> expected;
        for (const auto& r : recs) {
            bool hit = false;
            for (const Interval& e : work) {
                if (e.name == std::string(kNoCoorName)) {
                    hit = hit || r.tid < 0;
                } else if (r.tid >= 0 && e.name == std::string(names[r.tid])) {
                    const Locus s = r.pos, end = std::max(bamtest::ourEnd(r), r.pos + 1);
                    hit = hit || (s < e.end && end > e.start);
                }
            }
            if (hit) expected.push_back(r.name);
        }
        const std::string out = dir + "/iv" + std::to_string(n++) + ".bam";
        auto algo = build(in.ctx, {"ReadWriter", out});
        algo->init();
        walk(*algo, in.ctx, work, itemsOf(work), Walk{1700, 300, 2, false});
        algo->finish();
        EXPECT_TRUE(sameLines(namesOf(out), expected)) << c.what;
        if (std::string(c.what) == "an entry starting inside a read") {
            const auto got = namesOf(out);
            EXPECT_EQ(std::count(got.begin(), got.end(), cut->name), 1);
        }
    }
}

TEST(ReadWriterAlgo, ComplementaryPiecesJoinToTheWhole) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    // Two runs over complementary halves of the genome (as two --shard runs
    // would walk them), joined with samtools cat, hold the records of one
    // whole run: reads crossing the cut are written by the first half only.
    const std::string dir = freshDir();
    const std::vector<std::string> expected = bamtest::viewLines(data().bam);
    for (Locus cut : {Locus(31000), Locus(1), Locus(59999)}) {
        Inputs in(data().bam);
        const auto work = wholeGenome(*in.cache->getHeader());
        const std::vector<Item> first{{0, 0, cut}};
        const std::vector<Item> second{
            {0, cut, work[0].end}, {1, 0, work[1].end}, {2, 0, work[2].end}, {3, 0, 0}};
        const std::string a = dir + "/a.bam", b = dir + "/b.bam", joined = dir + "/ab.bam";
        for (const auto& half : {std::make_pair(a, first), std::make_pair(b, second)}) {
            auto algo = build(in.ctx, {"ReadWriter", half.first});
            algo->init();
            walk(*algo, in.ctx, work, half.second, Walk{5000, 1000, 2, false});
            algo->finish();
        }
        ASSERT_EQ(run("samtools cat -o " + joined + " " + a + " " + b), 0);
        EXPECT_TRUE(sameLines(bamtest::viewLines(joined), expected)) << "cut at " << cut;
    }
}

TEST(ReadWriterAlgo, OutputFiltersKeepOrDrop) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const std::string dir = freshDir();
    const struct {
        std::vector<std::string> options;
        const char* samtoolsFilter;
    } cases[] = {
        {{"--output_flag_filter", "0x10:0x10"}, "-f 0x10"},
        {{"--output_flag_filter", "0x4:0", "--output_mapq_filter", "min_map_qual=20,max_map_qual=50"},
         "-F 0x4 -e 'mapq>=20 && mapq<=50'"},
        {{"--output_flag_filter", "0x500:0,0x400"}, "-F 0x100"},
    };
    int n = 0;
    for (const auto& c : cases) {
        Inputs in(data().bam);
        const std::string out = dir + "/f" + std::to_string(n++) + ".bam";
        std::vector<std::string> words{"ReadWriter"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.push_back(out);
        auto algo = build(in.ctx, words);
        algo->init();
        const auto work = wholeGenome(*in.cache->getHeader());
        walk(*algo, in.ctx, work, itemsOf(work), Walk{9000, 1000, 2, false});
        algo->finish();
        const auto want =
            splitLines(capture("samtools view " + std::string(c.samtoolsFilter) + " " + data().bam));
        EXPECT_FALSE(want.empty());
        EXPECT_TRUE(sameLines(bamtest::viewLines(out), want)) << c.samtoolsFilter;
    }
}

TEST(ReadWriterAlgo, HeaderCarriesTheProgramRecord) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const std::string dir = freshDir();
    Inputs in(data().bam);
    const std::string out = dir + "/h.bam";
    auto algo = build(in.ctx, {"ReadWriter", "--bam_compression", "2", out});
    algo->init();
    const auto work = wholeGenome(*in.cache->getHeader());
    walk(*algo, in.ctx, work, itemsOf(work), Walk{});
    algo->finish();
    const std::string h = capture("samtools view -H " + out);
    EXPECT_NE(h.find("@SQ\tSN:chr1\tLN:60000\n@SQ\tSN:chr2\tLN:25000\n@SQ\tSN:chr3\tLN:3000\n"),
              std::string::npos)
        << h;
    EXPECT_NE(h.find("@RG\tID:g1\tSM:s1\n"), std::string::npos) << h;
    const std::string cl = "CL:driver -i " + data().bam + " --algo ReadWriter --bam_compression 2 " + out;
    bool found = false;
    for (const std::string& line : splitLines(h)) {
        if (line.compare(0, 27, "@PG\tID:quiravel-ReadWriter\t") != 0) continue;
        found = true;
        EXPECT_NE(line.find("\tPN:quiravel-ReadWriter"), std::string::npos) << line;
        EXPECT_NE(line.find("\tPP:gen"), std::string::npos) << line;
        EXPECT_NE(line.find("\tVN:"), std::string::npos) << line;
        EXPECT_NE(line.find("\t" + cl), std::string::npos) << line;
    }
    EXPECT_TRUE(found) << h;
}

TEST(ReadWriterAlgo, AShardWithoutReadsStillGivesAPart) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const std::string dir = freshDir();
    const std::string tmp = freshDir();
    Inputs in(data().bam, tmp);
    const std::string out = dir + "/e.bam";
    auto algo = build(in.ctx, {"ReadWriter", out});
    algo->init();
    const auto work = wholeGenome(*in.cache->getHeader());
    // chr3 has no reads at all.
    std::unique_ptr<ReadCache> clone(in.cache->clone(nullptr));
    AlgoContext wctx = in.ctx;
    wctx.reads = clone.get();
    std::unique_ptr<Algo::Engine> e(algo->createEngine(wctx));
    wctx.shard = Shard{work[2].name, 0, work[2].end, 2, 0, &work[2]};
    clone->setContig(work[2].name);
    e->init();
    const auto parts = listDir(tmp);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].compare(0, 8, "e.bam_0_"), 0) << parts[0];
    clone->advance(0, work[2].end);
    e->exec(0, work[2].end);
    algo->merge(wctx.shard, e->result());
    EXPECT_TRUE(listDir(tmp).empty());
    e.reset();
    algo->finish();
    EXPECT_EQ(run("samtools quickcheck " + out), 0);
    EXPECT_EQ(capture("samtools view -c " + out), "0\n");
}

TEST(ReadWriterAlgo, LowerBoundOfAWindow) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    Inputs in(data().bam);
    auto algo = build(in.ctx, {"ReadWriter", "x.bam"});
    algo->outputFormat = "bam"; // as init leaves it
    const char* chr1 = "chr1";
    const char* chr2 = "chr2";
    const std::vector<Interval> work{{chr1, 100, 200}, {chr1, 500, 900}, {chr2, 50, 60}};
    AlgoContext wctx = in.ctx;
    std::unique_ptr<ReadWriterAlgo::Engine> e(static_cast<ReadWriterAlgo::Engine*>(algo->createEngine(wctx)));
    const struct {
        int entry;
        Locus shardStart;
        Locus a;
        Locus bound;
    } cases[] = {
        {0, 100, 100, 0},   // first entry of the list
        {0, 100, 150, 150}, // a later window
        {1, 500, 500, 200}, // after an entry of the same contig
        {1, 700, 700, 700}, // a later shard of that entry
        {2, 50, 50, 0},     // first entry of its contig
    };
    for (const auto& c : cases) {
        wctx.shard = Shard{work[c.entry].name, c.shardStart, work[c.entry].end, c.entry, 0, &work[c.entry]};
        EXPECT_EQ(e->lowerBound(c.a), c.bound) << c.entry << " " << c.a;
    }
    wctx.shard = Shard{chr1, 0, 10, 0, 0, nullptr};
    EXPECT_EQ(e->lowerBound(0), 0u);
    EXPECT_EQ(e->lowerBound(5), 5u);
}

// ---------------------------------------------------------------------------
// Failures

TEST(ReadWriterAlgo, AMissingTemporaryDirectoryFailsTheShardWithTheSystemText) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const std::string dir = freshDir();
    Inputs in(data().bam, dir + "/gone");
    auto algo = build(in.ctx, {"ReadWriter", dir + "/o.bam"});
    algo->init();
    std::unique_ptr<ReadCache> clone(in.cache->clone(nullptr));
    AlgoContext wctx = in.ctx;
    wctx.reads = clone.get();
    std::unique_ptr<Algo::Engine> e(algo->createEngine(wctx));
    wctx.shard = Shard{"chr1", 0, 100, 0, 0, nullptr};
    try {
        e->init();
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& err) {
        EXPECT_NE(std::string(err.what())
                      .find("Failed to create temporary file " + dir +
                            "/gone/o.bam_0_XXXXXX: No such file or directory"),
                  std::string::npos)
            << err.what();
    }
}

namespace {

// A copy cut off the way a failing run leaves it: one engine has written
// the first `step` bases of the first contig as a shard whose result is
// merged, and has started the next shard. Nothing is finished; what happens
// to the output is up to how the holder ends.
struct StartedCopy {
    Inputs in;
    std::unique_ptr<ReadWriterAlgo> algo;
    std::unique_ptr<ReadCache> clone;
    AlgoContext wctx;
    std::unique_ptr<Algo::Engine> engine;
    std::vector<Interval> work;

    StartedCopy(const std::string& out, Locus step) : in(data().bam) {
        algo = build(in.ctx, {"ReadWriter", out});
        algo->init();
        clone.reset(in.cache->clone(nullptr));
        wctx = in.ctx;
        wctx.reads = clone.get();
        engine.reset(algo->createEngine(wctx));
        work = wholeGenome(*in.cache->getHeader());
        wctx.shard = Shard{work[0].name, 0, step, 0, 0, &work[0]};
        clone->setContig(work[0].name);
        engine->init();
        clone->advance(0, step);
        engine->exec(0, step);
        algo->merge(wctx.shard, engine->result());
        wctx.shard = Shard{work[0].name, step, 2 * step, 0, 1, &work[0]};
        engine->init();
    }
};

} // namespace

TEST(ReadWriterAlgo, AnUnfinishedOutputIsRemoved) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    // Destroyed without finish (a run that failed): neither the output, its
    // index nor the part directory stays.
    const std::string dir = freshDir();
    {
        const StartedCopy copy(dir + "/u.bam", 5000);
        EXPECT_FALSE(listDir(dir).empty());
    }
    EXPECT_TRUE(listDir(dir).empty()) << listDir(dir).size();
}

void writeTwoShardsThenQuit(const std::string& out) {
    const StartedCopy copy(out, 30000);
    quick_exit(3);
}

TEST(ReadWriterAlgoDeathTest, AFailingRunLeavesNothingThatLooksFinished) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    // A run that fails ends the process through quick_exit while shards are
    // being written; the exit hooks remove the working output and the part
    // directory. What was there before the run is not the run's to remove.
    const std::string dir = freshDir();
    const std::string out = dir + "/q.bam";
    writeFile(out + ".bai", "an index the run did not make");
    EXPECT_EXIT(writeTwoShardsThenQuit(out), ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"q.bam.bai"});
    EXPECT_EQ(readFile(out + ".bai"), "an index the run did not make");
}

} // namespace quiravel
