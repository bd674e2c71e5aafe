// End-to-end runs of the driver binary over small BAM inputs made with
// samtools at test time: shard counts against samtools' own view of the
// input, equal outputs at every thread count and scheduling policy, shard
// selections, failures, the temporary directory and the run's log.
// test-processors: 8 DriverEndToEnd.ShardCountsMatchSamtoolsAtEveryThreadCount
// test-processors: 4 DriverEndToEnd.ShardLinesCoverTheGenomeInOrder
// test-processors: 4 DriverEndToEnd.IntervalsAndShardSelectionsRestrictTheWalk
// test-processors: 8 DriverEndToEnd.AFailureEndsTheRunWithItsMessageEveryTime
// test-processors: 4 DriverEndToEnd.TheTemporaryDirectoryIsPrivateAndRemoved
// test-processors: 2 DriverEndToEnd.TheLogReportsTheRun
// test-processors: 4 DriverEndToEnd.UnplacedReadsAreSkippedWhenAsked
// test-processors: 3 DriverEndToEnd.WithoutShardsOnlyInitAndFinishRun
// test-processors: 8 DriverEndToEnd.TheReadWriterCopiesEveryReadInOrderAtAnyThreadCount
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "driver/DriverTestUtil.h"

namespace quiravel {

namespace {

using drivertest::DriverRun;
using drivertest::runDriver;
using drivertest::runTestDriver;
using testutil::outputOf;
using testutil::readFile;

// A small deterministic generator for the fixtures.
struct Lcg {
    uint64_t state;
    uint32_t next(uint32_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>((state >> 33) % n);
    }
};

const std::vector<std::pair<std::string, int>> kContigs = {{"chr1", 2500}, {"chr2", 1800}, {"chrM", 300}};

// SAM text of one input: mapped reads all over the contigs (many across
// shard boundaries), reads placed but unmapped, and reads without position.
std::string makeSam(uint64_t seed, const std::string& rg) {
    Lcg rnd{seed};
    std::ostringstream sam;
    sam << "@HD\tVN:1.6\tSO:coordinate\n";
    for (const auto& c : kContigs) sam << "@SQ\tSN:" << c.first << "\tLN:" << c.second << "\n";
    sam << "@RG\tID:" << rg << "\tSM:" << rg << "\n";
    int k = 0;
    for (const auto& c : kContigs) {
        for (int i = 0; i < 70; ++i) {
            const int len = 20 + static_cast<int>(rnd.next(60));
            const int pos = 1 + static_cast<int>(rnd.next(static_cast<uint32_t>(c.second - len)));
            sam << rg << "_r" << ++k << "\t" << (rnd.next(2) ? 16 : 0) << "\t" << c.first << "\t" << pos
                << "\t60\t" << len << "M\t*\t0\t0\t" << std::string(len, 'A') << "\t" << std::string(len, 'I')
                << "\tRG:Z:" << rg << "\n";
        }
    }
    for (int i = 0; i < 6; ++i)
        sam << rg << "_p" << ++k << "\t4\tchr1\t" << 1 + rnd.next(2400)
            << "\t0\t*\t*\t0\t0\tCCCC\tIIII\tRG:Z:" << rg << "\n";
    for (int i = 0; i < 9; ++i)
        sam << rg << "_u" << ++k << "\t4\t*\t0\t0\t*\t*\t0\t0\tGGGG\tIIII\tRG:Z:" << rg << "\n";
    return sam.str();
}

// (contig, start, end, count) of one line of the shard counter.
typedef std::tuple<std::string, unsigned, unsigned, unsigned long> CountLine;

std::vector<CountLine> parseCounts(const std::string& text) {
    std::vector<CountLine> lines;
    std::istringstream in(text);
    std::string contig;
    unsigned s, e;
    unsigned long n;
    while (in >> contig >> s >> e >> n) lines.emplace_back(contig, s, e, n);
    return lines;
}

class DriverEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = testutil::makeTempDir("driver_fixture_");
        ASSERT_FALSE(dir.empty());
        Lcg rnd{17};
        testutil::writeFasta(dir + "/ref.fa", kContigs, [&] { return rnd.next(4); });
        std::ofstream(dir + "/a.sam") << makeSam(1, "rgA");
        std::ofstream(dir + "/b.sam") << makeSam(2, "rgB");
        const std::string d = dir;
        ASSERT_EQ(system(("samtools faidx " + d + "/ref.fa").c_str()), 0);
        for (const char* name : {"a", "b"}) {
            const std::string base = d + "/" + name;
            ASSERT_EQ(system(("samtools sort -o " + base + ".bam " + base + ".sam 2>/dev/null").c_str()), 0);
            ASSERT_EQ(system(("samtools index " + base + ".bam").c_str()), 0);
        }
    }
    static void TearDownTestSuite() { system(("rm -rf " + dir).c_str()); }

    static std::string path(const std::string& name) { return dir + "/" + name; }

    // Where samtools sees each read of the inputs start: (contig, 1-based
    // position); "*" for reads without a contig.
    typedef std::vector<std::pair<std::string, unsigned long>> Starts;
    static Starts readStarts(const std::vector<std::string>& inputs) {
        Starts starts;
        for (const std::string& in : inputs) {
            std::istringstream view(outputOf("samtools view " + in + " | cut -f 3,4"));
            std::string contig;
            unsigned long pos;
            while (view >> contig >> pos) starts.emplace_back(contig, pos);
        }
        return starts;
    }

    // Per-shard expectation: each read counts in the line whose range holds
    // its start; reads without a contig count in the NO_COOR line.
    static unsigned long expectedCount(const Starts& starts, const CountLine& line) {
        unsigned long n = 0;
        for (const auto& s : starts) {
            if (std::get<0>(line) == "NO_COOR")
                n += s.first == "*";
            else if (s.first == std::get<0>(line) && s.second >= 1)
                n += s.second - 1 >= std::get<1>(line) && s.second - 1 < std::get<2>(line);
        }
        return n;
    }

    static std::string dir;
};

std::string DriverEndToEnd::dir;

TEST_F(DriverEndToEnd, ShardCountsMatchSamtoolsAtEveryThreadCount) {
    struct Case {
        std::vector<std::string> inputs;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {{path("a.bam")}, {"--traverse_param", "500/100"}},
        {{path("a.bam"), path("b.bam")}, {"--traverse_param", "400/70"}},
        {{path("a.bam")}, {}}, // default step: one shard per contig
    };
    for (const Case& c : cases) {
        std::string total;
        for (const std::string& in : c.inputs) total += in + " ";
        const unsigned long expected =
            std::stoul(outputOf("samtools cat " + total + " | samtools view -c -"));

        std::string first;
        // Thread counts and scheduling policies must not change the output.
        const std::vector<std::vector<std::string>> variants = {
            {"-t", "1"},
            {"-t", "8"},
            {"-t", "3", "--traverse_group_ref_len", "1500", "--traverse_group_ref_gap", "500",
             "--inter_traverse_group_steal_policy", "most", "--intra_traverse_group_steal_policy", "first"},
            {"-t", "8", "--scheduler_capacity", "1", "--scheduler_memory_capacity", "2k"},
        };
        for (const auto& v : variants) {
            std::vector<std::string> args = {"-r", path("ref.fa")};
            for (const std::string& in : c.inputs) args.insert(args.end(), {"-i", in});
            args.insert(args.end(), v.begin(), v.end());
            args.insert(args.end(), c.options.begin(), c.options.end());
            const std::string out = path("counts.txt");
            args.insert(args.end(), {"--algo", "TestShardCounter", out});
            const DriverRun r = runTestDriver(args);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string text = readFile(out);
            unlink(out.c_str());
            const std::vector<CountLine> lines = parseCounts(text);
            ASSERT_FALSE(lines.empty());
            unsigned long sum = 0;
            for (const CountLine& l : lines) sum += std::get<3>(l);
            EXPECT_EQ(sum, expected) << text;
            EXPECT_EQ(std::get<0>(lines.back()), "NO_COOR") << text;
            if (first.empty()) {
                first = text;
                // Every line against samtools, once per case.
                const Starts starts = readStarts(c.inputs);
                for (const CountLine& l : lines)
                    EXPECT_EQ(std::get<3>(l), expectedCount(starts, l))
                        << std::get<0>(l) << ":" << std::get<1>(l) << "-" << std::get<2>(l);
            } else {
                EXPECT_EQ(text, first) << "with " << v[1];
            }
        }
    }
}

TEST_F(DriverEndToEnd, ShardLinesCoverTheGenomeInOrder) {
    const std::string out = path("cover.txt");
    const DriverRun r = runTestDriver({"-r", path("ref.fa"), "-i", path("a.bam"), "-t", "4",
                                       "--traverse_param", "1000/250", "--algo", "TestShardCounter", out});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::tuple<std::string, unsigned, unsigned>> ranges;
    for (const CountLine& l : parseCounts(readFile(out)))
        ranges.emplace_back(std::get<0>(l), std::get<1>(l), std::get<2>(l));
    unlink(out.c_str());
    EXPECT_EQ(ranges, (std::vector<std::tuple<std::string, unsigned, unsigned>>{{"chr1", 0, 1000},
                                                                                {"chr1", 1000, 2000},
                                                                                {"chr1", 2000, 2500},
                                                                                {"chr2", 0, 1000},
                                                                                {"chr2", 1000, 1800},
                                                                                {"chrM", 0, 300},
                                                                                {"NO_COOR", 0, 0}}));
}

TEST_F(DriverEndToEnd, IntervalsAndShardSelectionsRestrictTheWalk) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::tuple<std::string, unsigned, unsigned>> ranges;
    };
    const std::vector<Case> cases = {
        // An interval list without NO_COOR: unplaced reads are not walked.
        {{"--interval", "chr1:101-600,chr2:1701-1900"}, {{"chr1", 100, 600}, {"chr2", 1700, 1800}}},
        {{"--interval", "chrM,NO_COOR"}, {{"chrM", 0, 300}, {"NO_COOR", 0, 0}}},
        {{"--shard", "chr1:2001-2500", "--shard", "chr2:1-300"}, {{"chr1", 2000, 2500}, {"chr2", 0, 300}}},
        {{"--shard", "chrM:1-300,NO_COOR"}, {{"chrM", 0, 300}, {"NO_COOR", 0, 0}}},
        {{"--shard", "chr2:101-200"}, {{"chr2", 100, 200}}},
        {{"--interval", "chr1:1-100,chr1:301-400,chr1:601-700", "--shard", "chr1:201-650"},
         {{"chr1", 300, 400}, {"chr1", 600, 650}}},
    };
    const Starts starts = readStarts({path("a.bam")});
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-r", path("ref.fa"), "-i", path("a.bam"), "-t", "4"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const std::string out = path("sel.txt");
        args.insert(args.end(), {"--algo", "TestShardCounter", out});
        const DriverRun r = runTestDriver(args);
        ASSERT_EQ(r.status, 0) << c.words[1] << "\n" << r.err;
        std::vector<std::tuple<std::string, unsigned, unsigned>> ranges;
        for (const CountLine& l : parseCounts(readFile(out))) {
            ranges.emplace_back(std::get<0>(l), std::get<1>(l), std::get<2>(l));
            EXPECT_EQ(std::get<3>(l), expectedCount(starts, l)) << c.words[1];
        }
        unlink(out.c_str());
        EXPECT_EQ(ranges, c.ranges) << c.words[1];
    }
}

TEST_F(DriverEndToEnd, DiscontinuousShardSelectionsStopTheRun) {
    struct Case {
        std::vector<std::string> shards;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"chr1:1-1000", "chr2:1-100"}, "Discontinuity between shard chr1:1-1000 and chr2:1-100\n"},
        {{"chr1:2001-2500", "chr2:2-100"}, "Discontinuity between shard chr1:2001-2500 and chr2:2-100\n"},
        {{"chr1:1-100,chr1:201-300"}, "Discontinuity between shard chr1:1-100 and chr1:201-300\n"},
        {{"chr1:2001-2500", "chrM:1-10"}, "Discontinuity between shard chr1:2001-2500 and chrM:1-10\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-r", path("ref.fa"), "-i", path("a.bam")};
        for (const std::string& s : c.shards) args.insert(args.end(), {"--shard", s});
        const std::string out = path("never.txt");
        args.insert(args.end(), {"--algo", "TestShardCounter", out});
        const DriverRun r = runTestDriver(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Rejected before any output is opened.
        EXPECT_NE(access(out.c_str(), F_OK), 0);
    }
}

// A selection on a contig the reference lacks selects nothing: alone (a typo
// in the name) it would give an empty part that a merge then misses without
// a word, so the run is refused; beside selections on known contigs (a shard
// list made for another build) it is warned of and the others are walked.
TEST_F(DriverEndToEnd, ShardSelectionsOnContigsTheReferenceLacks) {
    struct Case {
        std::vector<std::string> shards;
        int status;
        std::string message;
        std::vector<std::tuple<std::string, unsigned, unsigned>> ranges;
    };
    const std::vector<Case> cases = {
        {{"chr2x:1-100"},
         1,
         "Shard contig chr2x is not in the reference\nThe contigs of the --shard selections don't match the "
         "reference: the run would walk nothing\n",
         {}},
        {{"chrZ:1-10", "chrY:1-10,chrX:5-9"},
         1,
         "Shard contig chrX is not in the reference\nShard contig chrY is not in the reference\n"
         "Shard contig chrZ is not in the reference\n",
         {}},
        {{"chr2:101-200", "chrZ:1-10"},
         0,
         "Warning: shard contig chrZ is not in the reference: its --shard selection is ignored\n",
         {{"chr2", 100, 200}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-r", path("ref.fa"), "-i", path("a.bam")};
        for (const std::string& s : c.shards) args.insert(args.end(), {"--shard", s});
        const std::string out = path("unknown.txt");
        args.insert(args.end(), {"--algo", "TestShardCounter", out});
        const DriverRun r = runTestDriver(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.status != 0) {
            EXPECT_NE(access(out.c_str(), F_OK), 0) << c.shards[0];
            continue;
        }
        std::vector<std::tuple<std::string, unsigned, unsigned>> ranges;
        for (const CountLine& l : parseCounts(readFile(out)))
            ranges.emplace_back(std::get<0>(l), std::get<1>(l), std::get<2>(l));
        unlink(out.c_str());
        EXPECT_EQ(ranges, c.ranges);
    }
}

TEST_F(DriverEndToEnd, AFailureEndsTheRunWithItsMessageEveryTime) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
        int repeats;
    };
    const std::vector<Case> cases = {
        {{"--fail_shard", "3"}, "TestShardCounter: failing on shard 3 as asked", 20},
        {{"--fail_shard", "0"}, "TestShardCounter: failing on shard 0 as asked", 3}, // the unplaced shard
        {{"--fail_merge", "2"}, "TestShardCounter: failing to merge shard 2 as asked", 5},
        {{"--fail_init"}, "TestShardCounter: failing in init as asked", 1},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < c.repeats; ++i) {
            std::vector<std::string> args = {
                "-r", path("ref.fa"),     "-i",     path("a.bam"), "-t",
                "8",  "--traverse_param", "200/50", "--algo",      "TestShardCounter"};
            args.insert(args.end(), c.words.begin(), c.words.end());
            args.push_back(path("failed.txt"));
            const DriverRun r = runTestDriver(args);
            EXPECT_NE(r.status, 0) << c.message;
            EXPECT_NE(r.status, -1) << "killed: " << c.message;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            // No timer summary: the run did not finish.
            EXPECT_EQ(r.err.find("overall: "), std::string::npos) << r.err;
        }
    }
    unlink(path("failed.txt").c_str());
}

TEST_F(DriverEndToEnd, TheTemporaryDirectoryIsPrivateAndRemoved) {
    const std::string base = testutil::makeTempDir("driver_tmp_");
    ASSERT_FALSE(base.empty());
    const std::string out = path("tmp.txt");
    const DriverRun r = runTestDriver(
        {"-r", path("ref.fa"), "-i", path("a.bam"), "--temp_dir", base, "--algo", "TestShardCounter", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t at = r.err.find("test temp dir: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string line = r.err.substr(at + 15, r.err.find('\n', at) - at - 15);
    // "<base>/job<pid>@<start>@<host>.XXXXXX 0700": the owner tag lets a
    // later run remove the directory of a run that was killed outright.
    EXPECT_EQ(line.compare(0, base.size() + 4, base + "/job"), 0) << line;
    EXPECT_EQ(std::count(line.begin() + static_cast<long>(base.size()), line.end(), '@'), 2) << line;
    EXPECT_EQ(line.substr(line.size() - 5), " 0700") << line;
    // A run that wrote part files into it (the ReadWriter algorithm) leaves
    // nothing behind either.
    const std::string bam = path("tmp.bam");
    const DriverRun w = runDriver({"-r", path("ref.fa"), "-i", path("a.bam"), "--temp_dir", base,
                                   "--traverse_param", "300/100", "-t", "4", "--algo", "ReadWriter", bam});
    EXPECT_EQ(w.status, 0) << w.err;
    // Only an empty directory can be removed.
    EXPECT_EQ(rmdir(base.c_str()), 0) << outputOf("ls -la " + base);
    unlink(out.c_str());
    unlink(bam.c_str());
    unlink((bam + ".bai").c_str());
}

TEST_F(DriverEndToEnd, TheReadWriterCopiesEveryReadInOrderAtAnyThreadCount) {
    const std::string expected = outputOf("samtools view " + path("a.bam"));
    ASSERT_FALSE(expected.empty());
    for (const char* t : {"1", "8"}) {
        const std::string bam = path(std::string("copy") + t + ".bam");
        const DriverRun r = runDriver({"-r", path("ref.fa"), "-i", path("a.bam"), "-t", t, "--traverse_param",
                                       "300/100", "--algo", "ReadWriter", bam});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(system(("samtools quickcheck " + bam).c_str()), 0);
        EXPECT_EQ(outputOf("samtools view " + bam), expected) << "-t " << t;
        // The index agrees with the file.
        EXPECT_EQ(outputOf("samtools view -c " + bam + " chr2:1-1800"),
                  outputOf("samtools view -c " + path("a.bam") + " chr2:1-1800"));
        unlink(bam.c_str());
        unlink((bam + ".bai").c_str());
    }
}

TEST_F(DriverEndToEnd, TheLogReportsTheRun) {
    const std::string out = path("log.txt");
    const DriverRun r = runTestDriver(
        {"-r", path("ref.fa"), "-i", path("a.bam"), "-t", "2", "--algo", "TestShardCounter", out});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(path("a.bam").c_str(), &st), 0);
    const std::string reads = outputOf("samtools view -c " + path("a.bam"));
    // In order: the start-up log, the metadata by key, the work-list line,
    // the timers by name and the overall line.
    const std::vector<std::string> expected = {
        "threads: 2 max ",
        "algo: TestShardCounter\n",
        "counted reads: " + reads,
        "input file size: " + std::to_string(st.st_size) + "\n",
        "reads: ",
        "contig: 4 intervals 4600 bases\n",
        "\ndone: 1 calls ",
        "\nexecute: 1 calls ",
        "\ninit: 1 calls ",
        "\noverall: ",
    };
    size_t pos = 0;
    for (const std::string& e : expected) {
        const size_t at = r.err.find(e, pos);
        EXPECT_NE(at, std::string::npos) << e << "\n" << r.err;
        if (at != std::string::npos) pos = at;
    }
    unlink(out.c_str());
}

TEST_F(DriverEndToEnd, UnplacedReadsAreSkippedWhenAsked) {
    struct Case {
        std::vector<std::string> words;
        bool unplacedLine;
    };
    const std::vector<Case> cases = {
        {{"--skip_no_coor", "--algo", "TestShardCounter"}, false},
        {{"--algo", "TestShardCounter", "--ignore_no_coor"}, false},
        {{"--algo", "TestShardCounter"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-r", path("ref.fa"), "-i", path("a.bam"), "-t", "4"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const std::string out = path("skip.txt");
        args.push_back(out);
        const DriverRun r = runTestDriver(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<CountLine> lines = parseCounts(readFile(out));
        unlink(out.c_str());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(std::get<0>(lines.back()) == "NO_COOR", c.unplacedLine) << c.words[0];
    }
}

TEST_F(DriverEndToEnd, WithoutShardsOnlyInitAndFinishRun) {
    struct Case {
        std::vector<std::string> words;
        bool inputSize; // the inputs were opened
    };
    const std::vector<Case> cases = {
        {{"--passthru", "-r", path("ref.fa"), "-i", path("a.bam")}, true},
        {{"-t", "3"}, false}, // neither inputs nor a reference
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.words;
        const std::string out = path("none.txt");
        args.insert(args.end(), {"--algo", "TestShardCounter", out});
        const DriverRun r = runTestDriver(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(access(out.c_str(), F_OK), 0);
        EXPECT_EQ(readFile(out), "");
        EXPECT_EQ(r.err.find("contig: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("counted reads: 0\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("input file size: ") != std::string::npos, c.inputSize) << r.err;
        EXPECT_EQ(r.err.find("\nreads: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\ndone: 1 calls "), std::string::npos) << r.err;
        unlink(out.c_str());
    }
}

TEST_F(DriverEndToEnd, TheShardCounterIsHiddenButHasHelp) {
    const DriverRun list = runTestDriver({"--help", "algo"});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.err.find("Available algos"), std::string::npos) << list.err;
    EXPECT_EQ(list.err.find("TestShardCounter"), std::string::npos) << list.err;
    const DriverRun help = runTestDriver({"--help", "--algo", "TestShardCounter"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.err.find("Usage for TestShardCounter"), std::string::npos) << help.err;
    EXPECT_NE(help.err.find("--fail_shard"), std::string::npos) << help.err;
}

// The test-only algorithms are not part of the shipped driver at all.
TEST_F(DriverEndToEnd, TheShippedDriverHasNoTestAlgorithms) {
    const DriverRun help = runDriver({"--help", "--algo", "TestShardCounter"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "Unknown algo TestShardCounter\n");
    const std::string out = path("shipped.txt");
    const DriverRun r =
        runDriver({"-r", path("ref.fa"), "-i", path("a.bam"), "--algo", "TestShardCounter", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nUnknown algo TestShardCounter\n"), std::string::npos) << r.err;
    EXPECT_NE(access(out.c_str(), F_OK), 0);
}

} // namespace

} // namespace quiravel
