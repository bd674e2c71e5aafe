// TrimPrimerReadTransform end to end through the driver's ReadWriter on the
// amplicon fixture (tests/data/amplicon/make-amplicon-fixture.sh), checked
// against samtools ampliconclip; the metrics file against the output's
// amplicon tags; equal results at any thread count and under every
// Smith-Waterman engine; bad tables and options.
//
// Where we and ampliconclip differ, by kind:
// - unmatched reads (u*) are dropped by default; ampliconclip keeps them;
// - in hard mode a primer that was already soft-clipped (s*) becomes a hard
//   clip with us, while ampliconclip leaves the existing soft clip.

// test-processors: 8 TrimPrimerRun.SameAtAnyThreadCount
// test-processors: 8 TrimPrimerRun.ClippedReadsKeepCoordinateOrder
// test-processors: 4 TrimPrimerRun.AMetricsFileThatCannotBeWrittenEndsTheRun
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"
#include "readdata/bam/BamTestUtil.h"

namespace quiravel {

using drivertest::DriverRun;
using drivertest::runDriver;
using testutil::capture;
using testutil::run;
using testutil::splitLines;

namespace {

struct Fixture {
    std::string dir, ref, bam, table, bed;
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture f;
        f.dir = bamtest::makeTempDir();
        EXPECT_EQ(run(std::string(TEST_DATA_DIR) + "/amplicon/make-amplicon-fixture.sh " + f.dir), 0);
        f.ref = f.dir + "/ref.fa";
        f.bam = f.dir + "/reads.bam";
        f.table = f.dir + "/amp.txt";
        f.bed = f.dir + "/primers.bed";
        return f;
    }();
    return f;
}

struct Output {
    std::string bam, metrics;
    DriverRun run;
};

// ReadWriter with the filter; `params` follow the table.
Output trimRun(const std::string& params, const std::string& name, std::vector<std::string> extra = {},
               const std::map<std::string, std::string>& env = {}) {
    const Fixture& f = fixture();
    Output o;
    o.bam = f.dir + "/" + name + ".bam";
    o.metrics = f.dir + "/" + name + ".metrics.txt";
    std::vector<std::string> args = {"-r", f.ref, "-i", f.bam};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string& a :
         {std::string("--read_filter"),
          "TrimPrimerReadTransform,amplicon_table=" + f.table + ",metrics=" + o.metrics + params,
          std::string("--algo"), std::string("ReadWriter"), o.bam})
        args.push_back(a);
    o.run = runDriver(args, env);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(run("samtools quickcheck " + o.bam + " && samtools index " + o.bam), 0);
    return o;
}

std::vector<std::string> view(const std::string& args) {
    return splitLines(capture("samtools view " + args));
}

TEST(TrimPrimerRun, ClipsAsAmpliconclipDoes) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const Fixture& f = fixture();
    struct Case {
        const char* mode;
        const char* excluded; // reads left out of the comparison (see above)
        size_t compared;
    } cases[] = {{"soft", "^u", 58}, {"hard", "^[us]", 54}};
    for (const Case& c : cases) {
        const Output ours = trimRun(std::string(",clip=") + c.mode, std::string("clip_") + c.mode);
        const std::string theirs = f.dir + "/ac_" + c.mode + ".bam";
        ASSERT_EQ(run(std::string("samtools ampliconclip --") + c.mode + "-clip --both-ends -b " + f.bed +
                      " " + f.bam + " 2>/dev/null | samtools sort -o " + theirs + " - 2>/dev/null"),
                  0);
        const std::string cut = std::string(" | cut -f1,2,4,6 | grep -v '") + c.excluded + "' | sort";
        const std::vector<std::string> a = view(ours.bam + cut), b = view(theirs + cut);
        EXPECT_EQ(a.size(), c.compared) << c.mode;
        EXPECT_EQ(a, b) << c.mode;
        // Unmatched reads are dropped; clipped reads carry no NM or MD.
        EXPECT_EQ(capture("samtools view " + ours.bam + " | grep -c '^u' || true"), "0\n");
        EXPECT_EQ(capture("samtools view " + ours.bam + " | grep -c 'NM:i\\|MD:Z' || true"), "0\n");
    }
    // The differing kind: an existing soft clip over the primer.
    const std::vector<std::string> s = view(f.dir + "/clip_hard.bam | grep '^s' | cut -f6 | sort -u");
    EXPECT_EQ(s, std::vector<std::string>{"20H100M20H"});
}

// Default clip: CIGAR and position stay, the primer bases (those soft mode
// clips) get quality 0; the tag names the amplicon.
TEST(TrimPrimerRun, DefaultClipMasksQualities) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const Output low = trimRun("", "low_bq");
    const Output soft = trimRun(",clip=soft", "soft_for_low");
    const std::vector<std::string> a = view(low.bam), b = view(soft.bam), in = view(fixture().bam);
    ASSERT_EQ(a.size(), b.size());
    std::map<std::string, std::string> inputCigar;
    for (const std::string& l : in) {
        const auto f = testutil::splitTabs(l);
        inputCigar[f[0] + "/" + f[1]] = f[3] + " " + f[5];
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto fa = testutil::splitTabs(a[i]), fb = testutil::splitTabs(b[i]);
        ASSERT_EQ(fa[0] + fa[1], fb[0] + fb[1]);
        EXPECT_EQ(fa[3] + " " + fa[5], inputCigar[fa[0] + "/" + fa[1]]) << fa[0];
        int clipped = 0;
        for (const auto& op : bamtest::parseCigar(fb[5]))
            if (bam_cigar_op(op) == BAM_CIGAR_S) clipped += static_cast<int>(bam_cigar_len(op));
        EXPECT_EQ(std::count(fa[10].begin(), fa[10].end(), '!'), clipped) << fa[0];
        EXPECT_EQ(fa.back().substr(0, 5), "ZA:Z:") << fa[0];
    }
}

TEST(TrimPrimerRun, MetricsMatchTheTags) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const Output o = trimRun(",clip=soft", "metrics");
    const std::vector<std::string> lines = splitLines(testutil::readFile(o.metrics));
    ASSERT_GE(lines.size(), 16u);
    EXPECT_EQ(lines[0], "Amplicon stat:");
    EXPECT_EQ(lines[1], "total_matched : 58");
    EXPECT_EQ(lines[5], "unmatched : 8");
    EXPECT_EQ(lines[8], std::string(67, '-'));
    EXPECT_EQ(lines[9],
              "id total_matches match_start match_end match_both chr pcr_start pcr_end insert_start "
              "insert_end");
    EXPECT_EQ(lines[10], "0 18 0 0 18 chr1 1001 1260 1021 1238");
    for (int i = 0; i < 4; ++i) {
        std::istringstream in(lines[static_cast<size_t>(10 + i)]);
        long id, total, start, end, both;
        in >> id >> total >> start >> end >> both;
        EXPECT_EQ(total, start + end + both);
        EXPECT_EQ(std::to_string(both) + "\n",
                  capture("samtools view -c -d ZA:" + std::to_string(id) + " " + o.bam));
    }
    EXPECT_EQ(lines[14], std::string(67, '-'));
    EXPECT_EQ(lines[15], "cross matched:");
    EXPECT_NE(o.run.err.find("Amplicon stat:\ntotal_matched : 58\n"), std::string::npos);
}

// Records and metrics at any thread count and shard size: a read that
// crosses a shard border is fetched by both shards but counted once.
TEST(TrimPrimerRun, SameAtAnyThreadCount) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const Output one = trimRun(",clip=soft", "t1", {"-t", "1", "--traverse_param", "530/50"});
    const Output eight = trimRun(",clip=soft", "t8", {"-t", "8", "--traverse_param", "530/50"});
    EXPECT_TRUE(view(one.bam) == view(eight.bam));
    const Output oneWhole = trimRun(",clip=soft", "t1w", {"-t", "1"});
    const Output eightWhole = trimRun(",clip=soft", "t8w", {"-t", "8"});
    EXPECT_TRUE(view(oneWhole.bam) == view(one.bam));
    EXPECT_EQ(testutil::readFile(oneWhole.metrics), testutil::readFile(eightWhole.metrics));
    EXPECT_EQ(testutil::readFile(oneWhole.metrics), testutil::readFile(eight.metrics));
    EXPECT_EQ(testutil::readFile(oneWhole.metrics), testutil::readFile(one.metrics));
}

// Clipping moves a read's start to the primer's end, past reads that start
// inside the primer and are kept untrimmed: the output stays sorted (the
// index builder refuses it otherwise) at any thread count.
TEST(TrimPrimerRun, ClippedReadsKeepCoordinateOrder) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const Fixture& f = fixture();
    const std::string input = f.dir + "/inside_primer.bam";
    // Single reads starting 10 and 12 bases into amp0's and amp1's left
    // primers: too far from the amplicon start to match, kept with
    // discard_unmatched=0.
    const std::string add =
        "for p in 1011 1013 5011 5013; do "
        "s=$(samtools faidx " +
        f.ref +
        " chr1:$p-$((p+99)) | tail -n +2 | tr -d '\\n'); "
        "printf 'z%s\\t0\\tchr1\\t%s\\t60\\t100M\\t*\\t0\\t0\\t%s\\t*\\tRG:Z:grp\\n' $p $p $s; done";
    ASSERT_EQ(run("(samtools view -h " + f.bam + "; " + add + ") | samtools sort -o " + input +
                  " - 2>/dev/null && samtools index " + input),
              0);
    std::vector<std::string> outputs;
    for (const char* threads : {"1", "8"}) {
        const std::string out = f.dir + "/sorted_t" + threads + ".bam";
        const DriverRun r =
            runDriver({"-r", f.ref, "-i", input, "-t", threads, "--traverse_param", "530/50", "--read_filter",
                       "TrimPrimerReadTransform,amplicon_table=" + f.table + ",clip=soft,discard_unmatched=0",
                       "--algo", "ReadWriter", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(run("samtools index " + out), 0) << threads;
        outputs.push_back(out);
    }
    const std::vector<std::string> one = view(outputs[0]);
    EXPECT_TRUE(one == view(outputs[1]));
    EXPECT_EQ(one.size(), view(input).size());
    // The forward reads of amp0 moved to the primer's end, past z1011 and
    // z1013.
    EXPECT_EQ(capture("samtools view " + outputs[0] +
                      " chr1:1001-1100 | awk '$2==99 && $4<1100 {print $4}' | sort -u"),
              "1021\n");
}

TEST(TrimPrimerRun, EverySmithWatermanEngineTrimsAlike) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const std::vector<std::string> base = view(trimRun(",clip=soft", "sw_default").bam);
    for (const char* engine : {"orig", "base-ra", "base-ar", "sse2-ra", "sse2-ar", "sse4-ra", "sse4-ar"}) {
        if (std::string(engine).compare(0, 4, "sse4") == 0 && run("grep -q sse4_1 /proc/cpuinfo") != 0)
            continue;
        const Output o = trimRun(",clip=soft", std::string("sw_") + engine, {}, {{"swimpl", engine}});
        EXPECT_TRUE(view(o.bam) == base) << engine;
    }
}

// The metrics file is written once every read is counted, before any
// output is published: when it cannot be written the run ends with the
// reason and a status that says so, and the reads' output never appears.
TEST(TrimPrimerRun, AMetricsFileThatCannotBeWrittenEndsTheRun) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const Fixture& f = fixture();
    const std::string dir = bamtest::freshDir();
    const std::string out = dir + "/out.bam";
    for (const char* threads : {"1", "4"}) {
        const DriverRun r =
            runDriver({"-r", f.ref, "-i", f.bam, "-t", threads, "--read_filter",
                       "TrimPrimerReadTransform,amplicon_table=" + f.table + ",metrics=/dev/full", "--algo",
                       "ReadWriter", out});
        EXPECT_NE(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Failed to close file /dev/full: No space left on device"), std::string::npos)
            << r.err;
        // The totals of every thread are in the report that precedes it.
        EXPECT_NE(r.err.find("Amplicon stat:\ntotal_matched : 58\n"), std::string::npos) << r.err;
        EXPECT_FALSE(testutil::exists(out)) << threads;
        EXPECT_FALSE(testutil::exists(out + ".bai")) << threads;
    }
}

TEST(TrimPrimerRun, BadInputs) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const Fixture& f = fixture();
    const std::string dir = bamtest::freshDir();
    std::string bad;
    for (int i = 1; i <= 12; ++i) bad += "chr1\t100\t" + std::to_string(200 + i) + "\ta\t0\t+\t110\n";
    testutil::writeFile(dir + "/bad.txt", bad);
    testutil::writeFile(dir + "/contig.txt", "chrX\t100\t200\ta\t0\t+\t110\t190\n");
    testutil::writeFile(dir + "/keep.txt", "old\n");
    struct Case {
        std::string params;
        std::vector<std::string> messages;
        bool atOptionTime;
    } cases[] = {
        {"amplicon_table=" + dir + "/bad.txt",
         {"Failed to parse line 1\n", "Failed to parse line 10\n",
          "TrimPrimerReadTransform: failed to load amplicon_table " + dir + "/bad.txt\n",
          "Failed to initialize some read filters\n"},
         false},
        {"amplicon_table=" + dir + "/contig.txt",
         {"TrimPrimerReadTransform: contig chrX in the amplicon table don't match the reference\n",
          "Failed to initialize some read filters\n"},
         false},
        {"amplicon_table=" + f.table + ",metrics=" + dir + "/nodir/m.txt",
         {"Failed to open file " + dir + "/nodir/m.txt: No such file or directory\n"},
         true},
        {"amplicon_table=" + f.table + ",clip=HARD",
         {"TrimPrimerReadTransform: Unknown clip value HARD\n"},
         true},
    };
    for (const Case& c : cases) {
        const std::string out = dir + "/out.bam";
        const DriverRun r = runDriver({"-r", f.ref, "-i", f.bam, "--read_filter",
                                       "TrimPrimerReadTransform," + c.params, "--algo", "ReadWriter", out});
        EXPECT_EQ(r.status, 1) << c.params;
        for (const std::string& m : c.messages)
            EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
        EXPECT_FALSE(testutil::exists(out)) << c.params;
        // A failed filter reports no statistics.
        EXPECT_EQ(r.err.find("Amplicon stat:"), std::string::npos) << c.params;
    }
    // Ten errors are reported, then the table is given up.
    const DriverRun r = runDriver({"-r", f.ref, "-i", f.bam, "--read_filter",
                                   "TrimPrimerReadTransform,amplicon_table=" + dir + "/bad.txt", "--algo",
                                   "ReadWriter", dir + "/o.bam"});
    EXPECT_EQ(r.err.find("at line 11\n"), std::string::npos) << r.err;
    // An existing metrics file is left alone when the run fails.
    const DriverRun keep = runDriver(
        {"-r", f.ref, "-i", f.bam, "--read_filter",
         "TrimPrimerReadTransform,amplicon_table=" + f.table + ",metrics=" + dir + "/keep.txt,align_tol=200",
         "--algo", "ReadWriter", dir + "/o.bam"});
    EXPECT_NE(keep.status, 0);
    EXPECT_NE(keep.err.find("TrimPrimerReadTransform: align_tol val 200 is out of range [0, 100]"),
              std::string::npos)
        << keep.err;
    EXPECT_EQ(testutil::readFile(dir + "/keep.txt"), "old\n");
}

} // namespace

} // namespace quiravel
