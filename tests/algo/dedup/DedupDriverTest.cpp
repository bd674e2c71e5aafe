// LocusCollector and Dedup through the driver on a fixture full of known
// duplicates (tests/tools/make_dup_fixture.py): the flags against the
// fixture's truth and against samtools markdup, thread counts and shards,
// --rmdup, the metrics against hand counts, mate fixing, and bad input.
// test-processors: 2 DedupDriver.ScoresEqualFixmateMateScores
// test-processors: 8 DedupDriver.ThreadsAndShardsGiveTheWholeRun
// test-processors: 2 DedupDriver.RmdupDropsExactlyTheFlaggedReads
// test-processors: 2 DedupDriver.FixmateRestoresDamagedMateFields
// test-processors: 2 DedupDriver.OnlyThisRunsJudgementSetsTheDuplicateBit
// test-processors: 4 DedupDriver.ScoreFileFollowsItsRules
// test-processors: 3 DedupDriver.DuplicateNamesOutAndBack
// test-processors: 2 DedupDriver.BadInputFailsWithItsMessage
#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::runDriver;
using namespace testutil;

const std::string kFixtureScript = std::string(TEST_DATA_DIR) + "/../tools/make_dup_fixture.py";
const char kPython[] = "/usr/bin/python3";

// "name/1" or "name/2" of every read flagged 0x400, sorted.
const char kDupNames[] = "import sys, pysam\n"
                         "for r in pysam.AlignmentFile(sys.argv[1]):\n"
                         "    if r.flag & 0x400: print(r.query_name + ('/2' if r.flag & 0x80 else '/1'))\n";

class DedupDriver : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!haveTool("samtools") || run(std::string(kPython) + " -c 'import pysam' 2>/dev/null") != 0)
            return;
        dir = new TempDir();
        expectRun(std::string(kPython) + " " + kFixtureScript + " " + dir->path());
        writeFile(dir->path("dupnames.py"), kDupNames);
        // The whole run at one thread, the reference of the other checks.
        score = dir->path("score.txt.gz");
        whole = dir->path("whole.bam");
        metrics = dir->path("whole.metrics");
        ASSERT_EQ(collect({"-t", "1"}, score).status, 0);
        lastRun = dedup({"-t", "1"}, {score}, whole, {"--metrics", metrics});
        ASSERT_EQ(lastRun.status, 0) << lastRun.err;
    }
    static void TearDownTestSuite() { delete dir; }
    void SetUp() override {
        if (!dir) GTEST_SKIP() << "needs samtools and python3-pysam";
    }

    static DriverRun collect(std::vector<std::string> driverArgs, const std::string& out,
                             std::vector<std::string> algoArgs = {}, const std::string& input = "") {
        std::vector<std::string> a = {"-r", dir->path("ref.fa"), "-i",
                                      input.empty() ? dir->path("dups.bam") : input};
        a.insert(a.end(), driverArgs.begin(), driverArgs.end());
        a.push_back("--algo");
        a.push_back("LocusCollector");
        a.insert(a.end(), algoArgs.begin(), algoArgs.end());
        a.push_back(out);
        return runDriver(a);
    }
    static DriverRun dedup(std::vector<std::string> driverArgs, const std::vector<std::string>& scores,
                           const std::string& out, std::vector<std::string> algoArgs = {},
                           const std::string& input = "") {
        std::vector<std::string> a = {"-r", dir->path("ref.fa"), "-i",
                                      input.empty() ? dir->path("dups.bam") : input};
        a.insert(a.end(), driverArgs.begin(), driverArgs.end());
        a.push_back("--algo");
        a.push_back("Dedup");
        for (const std::string& s : scores) {
            a.push_back("--score_info");
            a.push_back(s);
        }
        a.insert(a.end(), algoArgs.begin(), algoArgs.end());
        a.push_back(out);
        return runDriver(a);
    }
    static std::vector<std::string> dupNames(const std::string& bam) {
        std::vector<std::string> v =
            splitLines(capture(std::string(kPython) + " " + dir->path("dupnames.py") + " " + bam));
        std::sort(v.begin(), v.end());
        return v;
    }
    static std::string records(const std::string& bam) { return capture("samtools view " + bam); }
    static std::string bodyOf(const std::string& metricsFile) {
        const std::string m = readFile(metricsFile);
        return m.substr(m.find('\n') + 1); // the command line aside
    }
    static TempDir* dir;
    static std::string score, whole, metrics;
    static DriverRun lastRun;
};
TempDir* DedupDriver::dir = nullptr;
std::string DedupDriver::score, DedupDriver::whole, DedupDriver::metrics;
DriverRun DedupDriver::lastRun;

TEST_F(DedupDriver, FlagsEqualTheTruthAndSamtoolsMarkdup) {
    const std::vector<std::string> truth = splitLines(readFile(dir->path("truth.txt")));
    EXPECT_TRUE(sameLines(dupNames(whole), truth));
    expectRun("samtools quickcheck " + whole);
    // samtools markdup does not separate libraries: run it per library. With
    // --mode s it, like us, does not split pairs by which end is read 1.
    std::vector<std::string> peer;
    for (const char* rg : {"rg1", "rg2"}) {
        const std::string p = dir->path(std::string("peer_") + rg);
        expectRun("samtools view -b -r " + std::string(rg) + " " + dir->path("dups.bam") +
                  " | samtools sort -n -o " + p + ".n.bam - 2>/dev/null && samtools fixmate -m " + p +
                  ".n.bam " + p + ".fm.bam && samtools sort -o " + p + ".s.bam " + p +
                  ".fm.bam 2>/dev/null && samtools markdup --mode s " + p + ".s.bam " + p +
                  ".md.bam 2>/dev/null");
        for (const std::string& n : dupNames(p + ".md.bam")) peer.push_back(n);
    }
    std::sort(peer.begin(), peer.end());
    EXPECT_TRUE(sameLines(peer, truth));
    // Every record other than the flag is unchanged.
    EXPECT_EQ(capture("samtools view " + whole + " | cut -f1,3-11 | sort | md5sum"),
              capture("samtools view " + dir->path("dups.bam") + " | cut -f1,3-11 | sort | md5sum"));
}

// Our duplicate score of a read (the score column of its score line) equals
// the ms tag samtools fixmate writes on its mate: both sum the base
// qualities of at least 15, so no score difference hides behind the flags.
TEST_F(DedupDriver, ScoresEqualFixmateMateScores) {
    const std::string all = dir->path("scores_all.txt.gz"), fm = dir->path("scores_fm.bam");
    ASSERT_EQ(collect({"-t", "2"}, all, {"--score_info_reduce", "0"}).status, 0);
    expectRun("samtools sort -n " + dir->path("dups.bam") + " 2>/dev/null | samtools fixmate -m - " + fm);
    const std::string script = "import gzip, sys, pysam\n"
                               "ms = {}\n"
                               "for r in pysam.AlignmentFile(sys.argv[1]):\n"
                               "    if r.has_tag('ms'): ms[(r.query_name, r.flag & 0xC0)] = r.get_tag('ms')\n"
                               "bad = n = 0\n"
                               "for l in gzip.open(sys.argv[2], 'rt'):\n"
                               "    if l.startswith('#'): continue\n"
                               "    info = l.rstrip('\\n').split('\\t')[7].split(';', 5)\n"
                               "    mate = 0x80 if int(info[3]) & 0x40 else 0x40\n"
                               "    n += 1\n"
                               "    bad += ms.get((info[5], mate)) != int(info[2])\n"
                               "print(n, bad)\n";
    writeFile(dir->path("ms.py"), script);
    const std::vector<std::string> words =
        splitLines(capture(std::string(kPython) + " " + dir->path("ms.py") + " " + fm + " " + all));
    ASSERT_EQ(words.size(), 1u);
    const size_t blank = words[0].find(' ');
    EXPECT_GT(std::stol(words[0].substr(0, blank)), 100);
    EXPECT_EQ(words[0].substr(blank + 1), "0");
}

TEST_F(DedupDriver, ThreadsAndShardsGiveTheWholeRun) {
    // Eight threads: the same score lines, records and metrics.
    const std::string score8 = dir->path("score8.txt.gz"), out8 = dir->path("t8.bam"),
                      m8 = dir->path("t8.metrics");
    ASSERT_EQ(collect({"-t", "8"}, score8).status, 0);
    EXPECT_TRUE(capture("gzip -cd " + score8) == capture("gzip -cd " + score));
    ASSERT_EQ(dedup({"-t", "8"}, {score8}, out8, {"--metrics", m8}).status, 0);
    EXPECT_TRUE(sameLines(splitLines(records(out8)), splitLines(records(whole))));
    EXPECT_EQ(bodyOf(m8), bodyOf(metrics));

    // Two shards each: both Dedup halves read both score files; the halves
    // joined hold the whole run, and their partial metrics merge into its
    // metrics.
    const std::vector<std::string> halves = {"chrA:1-30000", "chrA:30001-60000,chrB,NO_COOR"};
    std::vector<std::string> scores, parts, partials;
    for (size_t h = 0; h < 2; ++h) {
        scores.push_back(dir->path("s" + std::to_string(h) + ".txt.gz"));
        ASSERT_EQ(collect({"-t", "3", "--shard", halves[h]}, scores.back()).status, 0);
    }
    for (size_t h = 0; h < 2; ++h) {
        parts.push_back(dir->path("d" + std::to_string(h) + ".bam"));
        partials.push_back(dir->path("d" + std::to_string(h) + ".metrics"));
        const DriverRun r =
            dedup({"-t", "3", "--shard", halves[h]}, scores, parts.back(), {"--metrics", partials.back()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    expectRun("samtools cat -o " + dir->path("cat.bam") + " " + parts[0] + " " + parts[1]);
    EXPECT_TRUE(sameLines(splitLines(records(dir->path("cat.bam"))), splitLines(records(whole))));
    const std::string merged = dir->path("merged.metrics");
    const DriverRun m = runDriver({"--algo", "Dedup", "--merge", merged, partials[0], partials[1]});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(bodyOf(merged), bodyOf(metrics));
}

TEST_F(DedupDriver, RmdupDropsExactlyTheFlaggedReads) {
    const std::string out = dir->path("rm.bam");
    ASSERT_EQ(dedup({"-t", "2"}, {score}, out, {"--rmdup"}).status, 0);
    EXPECT_TRUE(sameLines(splitLines(records(out)), splitLines(capture("samtools view -F 0x400 " + whole))));
}

TEST_F(DedupDriver, MetricsEqualHandCounts) {
    const std::vector<std::string> lines = splitLines(readFile(metrics));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1].find("QCFAIL_READS"), std::string::npos);
    const std::string bam = dir->path("dups.bam");
    for (size_t i = 2; i < 4; ++i) {
        const std::vector<std::string> f = splitTabs(lines[i]);
        ASSERT_EQ(f.size(), 10u);
        const std::string rg = f[0] == "lib1" ? "rg1" : "rg2";
        auto count = [&](const std::string& filter, const std::string& file) {
            return std::stol(capture("samtools view -c " + filter + " -r " + rg + " " + file));
        };
        EXPECT_EQ(std::stol(f[1]), count("-F 0xF0D", bam)) << f[0];          // unpaired, mapped, primary
        EXPECT_EQ(std::stol(f[2]), count("-f 1 -F 0xF0C", bam) / 2) << f[0]; // pairs with mapped mates
        EXPECT_EQ(std::stol(f[4]), count("-f 4 -F 0x200", bam)) << f[0];
        EXPECT_EQ(std::stol(f[5]), count("-f 0x400 -F 0xB09", whole)) << f[0];
        EXPECT_EQ(std::stol(f[6]), count("-f 0x401 -F 0xB0C", whole) / 2) << f[0];
        const double pct = (double)count("-f 0x400", whole) / (double)count("-F 0xF04", bam);
        EXPECT_NEAR(std::stod(f[8]), pct, 1e-6) << f[0];
    }
    // Without duplicates the library size is not estimated (0); the report
    // on standard error carries the same counts.
    EXPECT_NE(lastRun.err.find("library lib1:\n"), std::string::npos);
}

TEST_F(DedupDriver, FixmateRestoresDamagedMateFields) {
    // Mate-reverse bits cleared and template lengths zeroed on every fourth
    // read: near, far and cross-contig pairs alike.
    const std::string damaged = dir->path("damaged.bam");
    const std::string script =
        "import sys, pysam\n"
        "i = pysam.AlignmentFile(sys.argv[1]); o = pysam.AlignmentFile(sys.argv[2], 'wb', template=i)\n"
        "r_errors = isize_errors = 0\n"
        "for k, r in enumerate(i):\n"
        "    if k % 4 == 0 and r.flag & 1:\n"
        "        if r.flag & 0x20: r_errors += 1\n"
        "        if r.template_length: isize_errors += 1\n"
        "        r.flag &= ~0x20; r.template_length = 0\n"
        "    o.write(r)\n"
        "o.close(); pysam.index(sys.argv[2]); print(r_errors, isize_errors)\n";
    writeFile(dir->path("damage.py"), script);
    const std::string r = capture(std::string(kPython) + " " + dir->path("damage.py") + " " +
                                  dir->path("dups.bam") + " " + damaged);
    const std::string fixedScore = dir->path("fix.txt.gz"), fixed = dir->path("fixed.bam");
    ASSERT_EQ(collect({"-t", "2"}, fixedScore, {"--fun", "fixmate"}, damaged).status, 0);
    const DriverRun d = dedup({"-t", "2"}, {fixedScore}, fixed, {"--fun", "fixmate", "--fixisize"}, damaged);
    ASSERT_EQ(d.status, 0) << d.err;
    // The fixture's pairs are FR pairs: every field comes back.
    EXPECT_TRUE(sameLines(splitLines(records(fixed)), splitLines(records(dir->path("dups.bam")))));
    // The counters of every library add up to the damage.
    long rFixed = 0, isizeFixed = 0;
    for (const std::string& l : splitLines(d.err)) {
        if (l.compare(0, 9, "r_errors ") == 0) rFixed += std::stol(l.substr(9));
        if (l.compare(0, 13, "isize_errors ") == 0) isizeFixed += std::stol(l.substr(13));
    }
    EXPECT_EQ(std::to_string(rFixed) + " " + std::to_string(isizeFixed) + "\n", r);
}

TEST_F(DedupDriver, OnlyThisRunsJudgementSetsTheDuplicateBit) {
    // Every read arriving with 0x400: the output carries it exactly on the
    // reads this run judges duplicates.
    const std::string marked = dir->path("allmarked.bam"), out = dir->path("remarked.bam");
    writeFile(dir->path("mark_all.py"), "import sys, pysam\n"
                                        "i = pysam.AlignmentFile(sys.argv[1])\n"
                                        "o = pysam.AlignmentFile(sys.argv[2], 'wb', template=i)\n"
                                        "for r in i:\n"
                                        "    r.flag |= 0x400\n"
                                        "    o.write(r)\n"
                                        "o.close()\n"
                                        "pysam.index(sys.argv[2])\n");
    expectRun(std::string(kPython) + " " + dir->path("mark_all.py") + " " + dir->path("dups.bam") + " " +
              marked);
    ASSERT_EQ(dedup({"-t", "2"}, {score}, out, {}, marked).status, 0);
    EXPECT_TRUE(sameLines(splitLines(records(out)), splitLines(records(whole))));
}

// The lines an independent reading of the score-file rules expects from the
// fixture (every read, no reduction): CHROM, POS and the INFO column without
// its ordinal.
const char kScoreLines[] = R"PY(
import sys, pysam
bam = pysam.AlignmentFile(sys.argv[1])
for r in bam:
    f = r.flag
    if f & 0x20B04 or not f & 1 or r.next_reference_id < 0: continue
    if r.reference_id == r.next_reference_id and abs(r.reference_start - r.next_reference_start) < 600: continue
    cig = r.cigartuples
    def clip(ops):
        n = 0
        for op, l in ops:
            if op == 4: n += l
            elif op != 5: break
        return n
    five = r.reference_end - 1 + clip(reversed(cig)) if f & 16 else r.reference_start - clip(cig)
    score = sum(q for q in r.query_qualities if q >= 15)
    print('%s	%d	*	*	*	*	*	%d;%d;%d;%d;%s' % (bam.get_reference_name(r.next_reference_id),
          r.next_reference_start + 1, five, r.reference_end, score, f, r.query_name))
)PY";

TEST_F(DedupDriver, ScoreFileFollowsItsRules) {
    writeFile(dir->path("score_lines.py"), kScoreLines);
    std::vector<std::string> expected = splitLines(
        capture(std::string(kPython) + " " + dir->path("score_lines.py") + " " + dir->path("dups.bam")));
    std::sort(expected.begin(), expected.end());
    const std::string all = dir->path("all.txt.gz");
    ASSERT_EQ(collect({"-t", "4"}, all, {"--score_info_reduce", "0"}).status, 0);
    expectRun("bgzip -t " + all);
    // The ordinal (fifth INFO item) depends on the window; leave it out.
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        for (const std::string& l : splitLines(text)) {
            if (l.empty() || l[0] == '#') continue;
            size_t at = l.find('\t');
            for (int k = 0; k < 7; ++k) at = l.find('\t', at + 1);
            for (int k = 0; k < 4; ++k) at = l.find(';', at + 1);
            // The flag word's derived bits (above the 16 SAM bits) are ours.
            const size_t flagsAt = l.rfind(';', at - 1) + 1;
            const long flags = std::stol(l.substr(flagsAt, at - flagsAt)) & 0xffff;
            const size_t next = l.find(';', at + 1);
            out.push_back(l.substr(0, flagsAt) + std::to_string(flags) + l.substr(next));
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    // Dedup's score-collecting function is a LocusCollector run.
    const std::string viaDedup = dir->path("via_dedup.txt.gz");
    ASSERT_EQ(dedup({"-t", "2"}, {}, viaDedup, {"--fun", "score_info", "--score_info_reduce", "0"}).status,
              0);
    EXPECT_TRUE(capture("gzip -cd " + viaDedup) == capture("gzip -cd " + all));
    const std::vector<std::string> got = lines(capture("gzip -cd " + all));
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(sameLines(got, expected));
    // Region queries through our index return the lines of the region.
    EXPECT_EQ(capture("tabix " + all + " chrB:1-20000 | wc -l"),
              capture("gzip -cd " + all + " | awk '$1==\"chrB\" && $2<=20000' | wc -l"));
    // With the default reduction the file is a subset, and every line left
    // out is alone with its key (5' position, orientation, mate contig).
    const std::vector<std::string> reduced = lines(capture("gzip -cd " + score));
    EXPECT_TRUE(std::includes(got.begin(), got.end(), reduced.begin(), reduced.end()));
    // The pairs without copies whose ends lie far apart: both ends alone.
    EXPECT_EQ(got.size() - reduced.size(), 20u);
    EXPECT_EQ(splitLines(capture("gzip -cd " + score)).size() - reduced.size(), 2u); // two header lines
}

TEST_F(DedupDriver, DuplicateNamesOutAndBack) {
    std::vector<std::string> truthNames;
    for (const std::string& n : splitLines(readFile(dir->path("truth.txt"))))
        truthNames.push_back(n.substr(0, n.find('/')));
    std::sort(truthNames.begin(), truthNames.end());
    truthNames.erase(std::unique(truthNames.begin(), truthNames.end()), truthNames.end());
    // Text: the names of the flagged reads (once per window that flags them).
    const std::string text = dir->path("names.txt");
    ASSERT_EQ(dedup({"-t", "3"}, {score}, text, {"--output_dup_read_name"}).status, 0);
    std::vector<std::string> names = splitLines(readFile(text));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    EXPECT_TRUE(sameLines(names, truthNames));
    // A ".db" output is a name set; mdb_dump prints its keys.
    if (haveTool("mdb_dump")) {
        const std::string db = dir->path("names.db");
        ASSERT_EQ(dedup({"-t", "3"}, {score}, db, {"--output_dup_read_name"}).status, 0);
        std::vector<std::string> keys;
        for (const std::string& l : splitLines(capture("mdb_dump -n -p " + db)))
            if (l.size() > 1 && l[0] == ' ') keys.push_back(l.substr(1));
        std::sort(keys.begin(), keys.end());
        EXPECT_TRUE(sameLines(keys, truthNames));
    }
    // Marking by that list flags exactly the same reads, or drops them.
    const std::string byName = dir->path("byname.bam"), dropped = dir->path("byname_rm.bam");
    ASSERT_EQ(dedup({"-t", "3"}, {}, byName, {"--dup_read_name", text}).status, 0);
    EXPECT_TRUE(sameLines(splitLines(records(byName)), splitLines(records(whole))));
    ASSERT_EQ(dedup({"-t", "3"}, {}, dropped, {"--dup_read_name", text, "--rmdup"}).status, 0);
    EXPECT_TRUE(
        sameLines(splitLines(records(dropped)), splitLines(capture("samtools view -F 0x400 " + whole))));
    // An unmapped read named in a list is left out; its name's mapped reads
    // would be flagged.
    const std::string unmappedName =
        capture("samtools view -f 4 " + dir->path("dups.bam") + " | head -1 | cut -f1");
    ASSERT_FALSE(unmappedName.empty());
    const std::string list = dir->write("list.txt", readFile(text) + unmappedName);
    const std::string withUnmapped = dir->path("byname_u.bam");
    ASSERT_EQ(dedup({"-t", "3"}, {}, withUnmapped, {"--dup_read_name", list}).status, 0);
    EXPECT_TRUE(sameLines(splitLines(records(withUnmapped)),
                          splitLines(capture("samtools view " + whole + " | grep -v '^" +
                                             unmappedName.substr(0, unmappedName.size() - 1) + "\t'"))));
    const DriverRun both = dedup({}, {score}, dir->path("x.bam"), {"--dup_read_name", text});
    EXPECT_NE(both.err.find("Dedup: --score_info and --dup_read_name are exclusive"), std::string::npos)
        << both.err;
    const DriverRun mixed =
        dedup({}, {}, dir->path("x.txt"), {"--dup_read_name", text, "--output_dup_read_name"});
    EXPECT_NE(mixed.status, 0);
}

TEST_F(DedupDriver, BadInputFailsWithItsMessage) {
    const std::string out = dir->path("bad.bam");
    const std::string corrupt = dir->path("corrupt.txt.gz");
    {
        // A score line whose INFO column is damaged.
        std::string text = capture("gzip -cd " + score);
        const size_t at = text.find(";", text.find("\n#CHROM") + 10);
        ASSERT_NE(at, std::string::npos);
        text[at - 1] = 'x';
        writeFile(dir->path("corrupt.txt"), text);
        expectRun("bgzip -f " + dir->path("corrupt.txt") + " && tabix -f -p vcf " + corrupt);
    }
    // A score file that asks for UMI handling of reads that carry no UMI.
    const std::string umi = dir->path("umi.txt.gz");
    ASSERT_EQ(collect({}, umi, {"--umi_tag", "RX"}).status, 0);
    EXPECT_NE(capture("gzip -cd " + umi).find("##umi_options=umi_tag=RX\n"), std::string::npos);
    const struct {
        std::vector<std::string> scores, args;
        const char* message;
    } cases[] = {
        {{}, {}, "Dedup: missing score_info file"},
        {{dir->path("missing.txt.gz")}, {}, "missing.txt.gz"},
        {{corrupt}, {}, "Dedup: score info fie is in incorrect format or corrupted"},
        {{score}, {"--fun", "bogus"}, "Dedup: unknown function bogus"},
        {{score}, {"--metrics", dir->path("no/such/dir/m.txt")}, "Dedup: Failed to open file"},
        {{score}, {"--umi_tag", "RX"}, "Dedup: unknown option umi_tag"},
        {{score}, {"extra.bam"}, "Dedup: extra argument after output"},
        {{score}, {"--merge"}, "Dedup: --merge must not have input reference or bam files"},
        // A read without the UMI tag the score file names.
        {{umi}, {}, "invalid RX tag"},
    };
    for (const auto& c : cases) {
        const DriverRun r = dedup({"-t", "2"}, c.scores, out, c.args);
        EXPECT_NE(r.status, 0) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
        EXPECT_FALSE(exists(out)) << c.message;
        EXPECT_FALSE(exists(out + ".bai")) << c.message;
    }
    const DriverRun lc = collect({}, dir->path("x.txt.gz"), {"--umi_ecc_dist", "2"});
    EXPECT_NE(lc.err.find("LocusCollector: any --umi_xxx option needs to be accompanied by --umi_tag"),
              std::string::npos)
        << lc.err;
    const DriverRun none = runDriver({"--algo", "Dedup", "m.txt"});
    EXPECT_NE(none.err.find("Dedup: Missing bam input"), std::string::npos) << none.err;
}

} // namespace
} // namespace quiravel
