// TNfilter end to end through the driver: the crafted fixture records each
// get exactly their filter, the output is a valid VCF with the header
// lines of every filter, the orientation filter's rates, the statistics
// file recomputed from the debug rows for each threshold strategy,
// identical outputs at any thread count, option handling, bad input, and
// the somatic pipeline on the CI set (caller, tables, TNfilter, scoring).
// test-processors: 4 TNFilterAlgoTest[.].*
// test-processors: 2 TNFilterPipelineTest[.].*
// test-processors: 8 TNFilterAlgoTest.SameOutputAtAnyThreadCount
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DamagedText.h"
#include "TestUtil.h"
#include "algo/onco/SomaticSet.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

const std::string kScripts = std::string(TEST_DATA_DIR) + "/tnfilter";
const char* kSamples = " --tumor_sample TUMOR --normal_sample NORMAL";

class TNFilterAlgoTest : public ::testing::Test {
protected:
    // Static because the suite setup, which has no test object, needs the list as well as the
    // SetUp of each test.
    inline static const std::vector<std::string> kPeers = {"samtools", "bcftools"};
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(kPeers); }
    static void SetUpTestSuite() {
        // GoogleTest runs the suite setup before the first SetUp, so the skip in SetUp comes too
        // late to stop this function. Without this check the fixtures would be built and the
        // driver started on a machine that lacks the tools.
        if (!testutil::skipReason(kPeers).empty()) return;
        dir_ = testutil::tempPath("tnfilter");
        const std::string maker = "/usr/bin/python3 " + kScripts + "/make-fixtures.py";
        std::string err;
        const std::string set =
            testutil::sharedFixture("tnfilter", maker, {kScripts + "/make-fixtures.py"}, &err);
        ASSERT_FALSE(set.empty()) << err;
        // The tests write into dir_, so they work on a copy and leave the shared set unchanged.
        // The trailing "/." copies the directory's content rather than the directory itself, and
        // -a keeps the file times, so an index does not end up older than the data it belongs to.
        ASSERT_EQ(testutil::run("mkdir -p " + dir_ + " && cp -a '" + set + "/.' " + dir_ + "/"), 0);
        options_ = sh("cat crafted-options.txt");
        // Drops the newline that ends the captured text. The options are pasted into the middle of
        // a shell command with the output name after them, so a newline there would end the
        // command early. The options file must not be empty, since pop_back needs a character to
        // remove.
        options_.pop_back();
        // The status is stored and not asserted here, so that each test using the result can fail
        // with the text of err.txt. The parentheses make the right operand a std::string; without
        // them two plain character pointers would be added, which does not compile.
        crafted_ = run("-t 4", kSamples + (" " + options_), "crafted.vcf.gz");
    }
    static std::string sh(const std::string& cmd) { return testutil::capture("cd " + dir_ + " && " + cmd); }
    // One TNfilter run in the fixture directory; its exit status (its
    // standard error in err.txt, standard output dropped).
    static int run(const std::string& driverOpts, const std::string& algoOpts, const std::string& out,
                   const std::string& stdoutTo = "/dev/null") {
        // The reference and the input are fixed here, and the output name is the last word of the
        // driver command. A test that needs another input or another word order has to build its
        // own command instead. Since err.txt is opened with ">", it holds the messages of the
        // latest run only.
        return testutil::run("cd " + dir_ + " && " +
                             drivertest::driverCommand(driverOpts +
                                                       " -r ref.fa --algo TNfilter -v calls.vcf.gz " +
                                                       algoOpts + " " + out) +
                             " >" + stdoutTo + " 2>err.txt");
    }
    // FILTER of the records at chr2:pos, by position.
    static std::map<std::string, std::string> filters(const std::string& vcf) {
        // Keyed by position alone, which works because the query is limited to chr2 and the
        // fixture tests look at one record per position; a second record at the same position
        // would replace the first. FILTER text contains no blanks, so ">>" splits the two columns.
        std::map<std::string, std::string> out;
        std::istringstream in(sh("bcftools query -r chr2 -f '%POS\\t%FILTER\\n' " + vcf));
        std::string pos, f;
        while (in >> pos >> f) out[pos] = f;
        return out;
    }
    static std::string dir_, options_;
    static int crafted_;
};
std::string TNFilterAlgoTest::dir_, TNFilterAlgoTest::options_;
// Starts at -1, which is no exit status of success, so a setup that stopped early cannot be taken
// for a run that worked.
int TNFilterAlgoTest::crafted_ = -1;

// Walks the expectation table and looks up each position in the output. The whole FILTER text is
// compared, so an additional filter on a record fails the test just as a missing one does. Records
// that are in the output but not in the table are left to other tests.
TEST_F(TNFilterAlgoTest, CraftedRecordsGetExactlyTheirFilter) {
    ASSERT_EQ(crafted_, 0) << sh("cat err.txt");
    const auto got = filters("crafted.vcf.gz");
    std::istringstream in(sh("cat crafted.tsv"));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string pos, expected, label;
        f >> pos >> expected;
        // The rest of the line is a free label that may contain blanks, so it is read with getline
        // and not with ">>". It serves only the failure messages.
        std::getline(f, label);
        // bcftools joins FILTER names with ";", the table with ",".
        std::string want = expected;
        for (char& c : want)
            if (c == ',') c = ';';
        // Checked before the lookup below, because at() throws for an absent position and the
        // label would then not be reported.
        ASSERT_TRUE(got.count(pos)) << label;
        EXPECT_EQ(got.at(pos), want) << "record at chr2:" << pos << " (" << label << ")";
        ++n;
    }
    // Guards against a table that is empty or cut short, for which the loop would pass without
    // checking anything.
    EXPECT_EQ(n, 24);
}

TEST_F(TNFilterAlgoTest, OutputIsValidWithEveryFiltersHeaderLines) {
    ASSERT_EQ(crafted_, 0) << sh("cat err.txt");
    // The order of the redirections matters: standard error is sent to the captured stream first,
    // and only then is standard output dropped. The other way round both would be discarded and
    // the comparison with the empty text could not fail.
    EXPECT_EQ(sh("bcftools view crafted.vcf.gz 2>&1 >/dev/null"), "");
    const std::string h = sh("bcftools view -h crafted.vcf.gz");
    // The count goes with the list of names below: 19 filters plus PASS and FAIL make 21. Together
    // they show that no name is absent and that no further or repeated FILTER line is present.
    EXPECT_EQ(sh("bcftools view -h crafted.vcf.gz | grep -c '^##FILTER'"), "21\n");
    for (const char* id : {"PASS",          "FAIL",
                           "base_qual",     "clustered_events",
                           "contamination", "duplicate",
                           "fragment",      "germline",
                           "haplotype",     "low_allele_frac",
                           "map_qual",      "multiallelic",
                           "n_ratio",       "normal_artifact",
                           "orientation",   "panel_of_normals",
                           "position",      "slippage",
                           "strand_bias",   "strict_strand",
                           "weak_evidence"})
        EXPECT_NE(h.find(std::string("##FILTER=<ID=") + id + ","), std::string::npos) << id;
    // The comma after the ID ends the name, so a longer ID that merely begins with one of these
    // does not match.
    for (const char* id : {"ROQ", "GERMQ", "STRQ", "AS_FilterStatus"})
        EXPECT_NE(h.find(std::string("##INFO=<ID=") + id + ","), std::string::npos) << id;
    EXPECT_NE(h.find("##QuiravelCommandLine.TNfilter=<ID=TNfilter,"), std::string::npos);
    // One status per ALT allele; none for the record without ALT alleles.
    const std::string bad = sh("bcftools query -f '%POS\\t%ALT\\t%INFO/AS_FilterStatus\\n' crafted.vcf.gz | "
                               "awk -F'\\t' '{n = split($2, a, \",\"); m = split($3, b, \"|\"); "
                               "if ($2 == \".\" ? $3 != \".\" : n != m) print}'");
    // The awk script prints only the records that break the rule, so empty text means success.
    // With ALT "C,G" the status needs two parts, as in "SITE|position", and with ALT "." it has to
    // be "." too.
    EXPECT_EQ(bad, "");
    // Records keep their order and count.
    EXPECT_EQ(sh("bcftools view -H crafted.vcf.gz | wc -l"), sh("bcftools view -H calls.vcf.gz | wc -l"));
    // The quality values: ROQ wherever the model is loaded, GERMQ with TLOD
    // and POPAF, STRQ with RPA.
    EXPECT_EQ(
        sh("bcftools query -i 'INFO/ROQ=\".\"' -f '%POS\\n' crafted.vcf.gz | grep -v '^2[23]000$' | wc -l"),
        "0\n");
    // 1 is what a slippage probability of 1 is written as, so this record shows the low end of the
    // scale.
    EXPECT_EQ(sh("bcftools query -r chr2:16000 -f '%INFO/STRQ\\n' crafted.vcf.gz"), "1\n");
}

// Counts per kind how many planted records carry the orientation filter. The two kinds are "f1r2",
// which should fail, and "split", which should not.
TEST_F(TNFilterAlgoTest, OrientationFailsOneSidedReadsInThePlantedContext) {
    ASSERT_EQ(crafted_, 0) << sh("cat err.txt");
    const auto got = filters("crafted.vcf.gz");
    std::istringstream in(sh("cat orientation.tsv"));
    std::string pos, kind;
    std::map<std::string, int> total, flagged;
    while (in >> pos >> kind) {
        ++total[kind];
        // A substring search is enough, because a record may fail further filters and then has
        // several names joined in one text.
        if (got.at(pos).find("orientation") != std::string::npos) ++flagged[kind];
    }
    ASSERT_EQ(total["f1r2"], 20);
    ASSERT_EQ(total["split"], 20);
    // The rates are tested in whole numbers. With 20 records the left side must reach 180, so at
    // least 18 of them have to be flagged.
    EXPECT_GE(flagged["f1r2"] * 10, 9 * total["f1r2"]);
    // With 20 records, a single flagged one gives 20 < 20, which is false, so in effect none of
    // the split records may be flagged.
    EXPECT_LT(flagged["split"] * 20, total["split"]);
}

// The orientation filter with priors OrientationBias learned from reads
// with a planted G>T F1R2 artifact: G>T calls with all alt reads F1R2 fail,
// the same counts split between orientations pass.
TEST_F(TNFilterAlgoTest, OrientationWithLearnedPriors) {
    // A subdirectory of its own keeps this test's ref.fa, priors.tsv and calls files apart from
    // the fixture files of the same or similar names that the other tests read.
    const std::string art = dir_ + "/artifact";
    ASSERT_EQ(testutil::run("/usr/bin/python3 " + std::string(TEST_DATA_DIR) +
                            "/orientation/make_orientation_fixture.py " + art + " 0.05 >/dev/null 2>&1"),
              0);
    // The steps are chained with "&&" because each needs the files of the one before: the priors
    // are learned from the reads, then the calls are made, then the filter reads both. The first
    // step starts err.txt and the last appends to it, so a failure in either is shown. A constant
    // threshold of 0.5 keeps the outcome dependent on the orientation probability alone and not on
    // a threshold learned from these few calls.
    ASSERT_EQ(testutil::run(
                  "cd " + art + " && " + DRIVER_BIN +
                  " -t 1 -r ref.fa -i reads.bam --algo OrientationBias --tumor_sample TUMOR priors.tsv "
                  "2>err.txt && /usr/bin/python3 " +
                  kScripts + "/make-orientation-calls.py ref.fa calls.vcf && " + DRIVER_BIN +
                  " -t 2 -r ref.fa --algo TNfilter -v calls.vcf.gz --tumor_sample TUMOR --orientation_priors "
                  "priors.tsv --threshold_strategy constant --threshold 0.5 out.vcf.gz 2>>err.txt"),
              0)
        << testutil::outputOf("cat " + art + "/err.txt");
    std::map<std::string, std::string> kinds;
    std::istringstream tsv(testutil::capture("cat " + art + "/calls.tsv"));
    std::string pos, kind, filter;
    while (tsv >> pos >> kind) kinds[pos] = kind;
    std::map<std::string, int> total, flagged;
    std::istringstream in(testutil::capture("bcftools query -f '%POS\\t%FILTER\\n' " + art + "/out.vcf.gz"));
    // The totals are counted from the output, not from the list of planted calls, so a record lost
    // on the way fails the checks for 20 below. A position that was not planted is counted under
    // an empty kind and affects neither total.
    while (in >> pos >> filter) {
        ++total[kinds[pos]];
        if (filter.find("orientation") != std::string::npos) ++flagged[kinds[pos]];
    }
    ASSERT_EQ(total["f1r2"], 20);
    ASSERT_EQ(total["split"], 20);
    EXPECT_GE(flagged["f1r2"] * 10, 9 * total["f1r2"]);
    EXPECT_LT(flagged["split"] * 20, total["split"]);
}

// For each strategy the rows printed by --debug_prob go to a text file, and a script recomputes
// the statistics file from them. The test holds only if the rows contain everything that went into
// the choice of the threshold and the counts.
TEST_F(TNFilterAlgoTest, StatisticsRecomputedFromDebugRows) {
    if (testutil::run("/usr/bin/python3 -c 1") != 0) GTEST_SKIP() << "needs /usr/bin/python3";
    for (const char* strategy : {"f_score", "precision", "constant"}) {
        const std::string out = std::string("dbg_") + strategy;
        // The numbers 1.5, 0.02 and 0.3 are passed again to the checking script below, so both
        // places have to change together. All three are given to every strategy, whichever of them
        // it uses.
        ASSERT_EQ(run("-t 3",
                      std::string(kSamples) + " --debug_prob 1 --threshold_strategy " + strategy +
                          " --f_score_beta 1.5 --max_fp_rate 0.02 --threshold 0.3 --contamination "
                          "contamination.table --orientation_priors priors.table",
                      out + ".vcf.gz", out + ".txt"),
                  0)
            << sh("cat err.txt");
        std::string res;
        testutil::run("cd " + dir_ + " && /usr/bin/python3 " + kScripts + "/check-debug-prob.py " + out +
                          ".txt " + out + ".vcf.gz.stats " + strategy + " 1.5 0.02 0.3",
                      &res);
        // The script's output is the verdict; its exit status is not looked at. A script that
        // stops with an error does not print "ok" and so fails here too.
        EXPECT_EQ(res, "ok\n") << strategy;
    }
    // Header lines: one per engine; rows: one per ALT allele in each pass.
    const std::string rows = sh("grep -vc '^Contig,' dbg_constant.txt");
    const std::string alts =
        sh("bcftools query -f '%ALT\\n' calls.vcf.gz | awk -F, '$1 != \".\" {n += NF} END "
           "{print 3 * n}'");
    // The factor 3 in the awk script stands for the three passes. Two records with ALT "C,G" and
    // "T" have 2 + 1 = 3 alleles and so need 9 rows. A record whose ALT is "." adds none.
    EXPECT_EQ(rows, alts);
}

TEST_F(TNFilterAlgoTest, SameOutputAtAnyThreadCount) {
    // Only the thread option and the output name differ between the two runs, so a difference in
    // the files below can come only from how the work was divided and joined again.
    for (const char* t : {"1", "8"})
        ASSERT_EQ(run(std::string("-t ") + t + " --traverse_param 100000/1000",
                      std::string(kSamples) + " " + options_ + " --threshold_strategy f_score",
                      std::string("t") + t + ".vcf.gz"),
                  0)
            << sh("cat err.txt");
    // The command line in the header is left out because it differs between the runs by the thread
    // count and the output name. The files are unpacked first, so the records and headers are
    // compared and not the compressed blocks.
    EXPECT_EQ(sh("zcat t1.vcf.gz | grep -v '^##QuiravelCommandLine' | md5sum"),
              sh("zcat t8.vcf.gz | grep -v '^##QuiravelCommandLine' | md5sum"));
    // The files are fed through "<" because md5sum prints the name of a file given as an argument,
    // and two different names would make the texts unequal even for equal content.
    EXPECT_EQ(sh("md5sum < t1.vcf.gz.stats"), sh("md5sum < t8.vcf.gz.stats"));
    // Reading the contig names needs the index, so this also shows that the run with 8 threads
    // wrote one that can be used.
    EXPECT_EQ(sh("tabix -l t8.vcf.gz"), "chr1\nchr2\n");
}

TEST_F(TNFilterAlgoTest, OptionsAndPositionalArguments) {
    // Output then input as positional words; filters switched off and on in
    // command-line order; the strategy in capitals; an option of a disabled
    // filter accepted.
    ASSERT_EQ(
        testutil::run(
            "cd " + dir_ + " && " + DRIVER_BIN +
            " -t 1 -r ref.fa --algo TNfilter --tumor_sample TUMOR --disable_filter orientation,germline "
            "--enable_filter orientation --threshold_strategy CONSTANT --tumor_segments nowhere "
            "--min_median_base_qual 20 --min_median_base_qual 40 pos.vcf.gz calls.vcf.gz "
            ">/dev/null 2>err.txt"),
        0)
        << sh("cat err.txt");
    const std::string h = sh("bcftools view -h pos.vcf.gz");
    EXPECT_NE(h.find("##FILTER=<ID=orientation,"), std::string::npos);
    // A disabled filter leaves no FILTER line at all, while orientation, disabled first and
    // enabled afterwards, has its line again.
    EXPECT_EQ(h.find("##FILTER=<ID=germline,"), std::string::npos);
    // No --threshold was given, so this is the default of the constant strategy, written with
    // three decimals.
    EXPECT_EQ(sh("grep threshold= pos.vcf.gz.stats"), "#<METADATA>threshold=0.100\n");
    // The first value of an option counts: MBQ 30,10 fails at 20 already.
    EXPECT_EQ(sh("bcftools query -r chr2:2000 -f '%FILTER' pos.vcf.gz"), "base_qual");
    EXPECT_EQ(sh("bcftools query -r chr2:1000 -f '%FILTER' pos.vcf.gz"), "PASS");
    // With intervals only the records that start inside them are written.
    ASSERT_EQ(run("--interval chr2:2000-9000", kSamples, "iv.vcf.gz"), 0) << sh("cat err.txt");
    EXPECT_EQ(sh("bcftools query -f '%CHROM:%POS\\n' iv.vcf.gz | tr '\\n' ' '"),
              "chr2:2000 chr2:3000 chr2:4000 chr2:5000 chr2:6000 chr2:7000 chr2:8000 chr2:9000 ");
}

TEST_F(TNFilterAlgoTest, BadInputEndsTheRunWithoutOutput) {
    // Builds the damaged inputs from the fixture files. The values 0x10 and inf are texts that a
    // general C number reader accepts, so they test that the callable count is read more strictly.
    // The awk step gives the record at position 2000 two MPOS values, and the new file gets its
    // index and a copy of the statistics file, so that the wrong count is the fault the run meets.
    sh("printf 'statistic\\tvalue\\nother\\t3\\n' > nocallable.stats; printf "
       "'statistic\\tvalue\\ncallable\\tx\\n' > "
       "badcallable.stats; printf 'statistic\\tvalue\\ncallable\\t0x10\\n' > hexcallable.stats; "
       "printf 'statistic\\tvalue\\ncallable\\tinf\\n' > infcallable.stats; sed "
       "'s/SAMPLE=TUMOR/SAMPLE=OTHER/' priors.table > other.priors; "
       "sed 's/SAMPLE=TUMOR/SAMPLE=OTHER/' segments.table > other.segments; "
       "sed 's/SAMPLE=TUMOR/SAMPLF=OTHER/' segments.table > flipped.segments; "
       "printf 'sample\\tcontamination\\terror\\nTUMOR\\tlots\\t0\\n' > bad.contamination; "
       "printf '>chr1\\nACGT\\n' > small.fa && samtools faidx small.fa; "
       "zcat calls.vcf.gz | awk 'BEGIN{OFS=\"\\t\"} /^#/ {print; next} $2 == 2000 {$8 = $8 \";MPOS=30,30\"} "
       "{print}' "
       "| bgzip > badcount.vcf.gz && tabix -p vcf badcount.vcf.gz && cp calls.vcf.gz.stats "
       "badcount.vcf.gz.stats");
    // The message needs to appear somewhere in err.txt and need not be all of it.
    struct Case {
        std::string opts, message;
    };
    const std::vector<Case> cases = {
        {"--enable_filter nonsense", "TNfilter: unknown filter nonsense"},
        {"--no_such_option 1", "TNfilter: unknown option"},
        {"--threshold_strategy best",
         "TNfilter: unknown threshold strategy (f_score, precision, or constant)."},
        {"--f_score_beta -1", "TNfilter: fscore_beta has to be non-negative."},
        {"--f_score_beta inf", "TNfilter: Invalid f_score_beta value inf."},
        {"--threshold 2", "TNfilter: threshold value 2 is out of range [0.000000, 1.000000]."},
        {"--max_fp_rate abc", "TNfilter: Invalid max_fp_rate value abc."},
        {"--max_alt_count 0", "TNfilter: max_alt_count 0 is not an int >= 1."},
        {"--min_tumor_af 1.5", "TNfilter: min_tumor_af 1.5 is out of range [0, 1]."},
        {"--min_median_base_qual abc", "TNfilter: Invalid min_median_base_qual value abc."},
        {"--input_stats missing.stats",
         "TNfilter: cannot open file missing.stats, No such file or directory"},
        {"--input_stats nocallable.stats",
         "TNfilter: Callable statistic is not found in stats file nocallable.stats"},
        {"--input_stats badcallable.stats",
         "TNfilter: Invalid callable value x in stats file badcallable.stats"},
        {"--input_stats hexcallable.stats",
         "TNfilter: Invalid callable value 0x10 in stats file hexcallable.stats"},
        {"--input_stats infcallable.stats",
         "TNfilter: Invalid callable value inf in stats file infcallable.stats"},
        {"--normal_sample NOBODY", "Normal sample NOBODY does not exist in the input vcf calls.vcf.gz"},
        {"--orientation_priors other.priors", "does not match tumor sample name"},
        {"--tumor_segments other.segments", "does not match tumor sample name"},
        {"--tumor_segments flipped.segments",
         "flipped.segments line 1: a metadata line that is not #<METADATA>SAMPLE=<name>\n"},
        {"--contamination bad.contamination",
         "bad.contamination line 2: the contamination lots is not a fraction in [0, "
         "1]\nContaminationTNFilter: "
         "invalid contamination fraction lots in contamination file bad.contamination"},
        {"--contamination missing.table",
         "ContaminationTNFilter: cannot open contamination file missing.table"},
    };
    for (const Case& c : cases) {
        // Removes leftovers first, so that the file count after the run speaks of this run alone.
        sh("rm -f bad.vcf.gz*");
        // Exactly 1 is expected and not merely a failure, so a run ended by a signal does not pass
        // as a refusal.
        EXPECT_EQ(run("", " --tumor_sample TUMOR " + c.opts, "bad.vcf.gz"), 1) << c.opts;
        EXPECT_NE(sh("cat err.txt").find(c.message), std::string::npos)
            << c.opts << ": " << sh("cat err.txt");
        // The pattern also covers files named after the output, such as its index and statistics.
        // If nothing matches, ls prints only to standard error and the count is 0.
        EXPECT_EQ(sh("ls bad.vcf.gz* 2>/dev/null | wc -l"), "0\n") << c.opts;
    }
    // A sample that is not in the input, contigs unlike the reference's, an
    // inconsistent record (found while learning: nothing is written).
    const std::vector<Case> runs = {
        {"-r ref.fa --algo TNfilter -v calls.vcf.gz --tumor_sample NOBODY",
         "Tumor sample NOBODY does not exist in the input vcf"},
        {"-r small.fa --algo TNfilter -v calls.vcf.gz --tumor_sample TUMOR",
         "contigs in input vcf calls.vcf.gz are not compatible with the reference"},
        {"-r ref.fa --algo TNfilter -v badcount.vcf.gz --tumor_sample TUMOR",
         "Invalid VCF format with inconsistent number of fields at chr2:1999 (MPOS)"},
    };
    // The inconsistent record is the one at position 2000 of the file; its message says chr2:1999
    // because it prints the position counted from 0.
    for (const Case& c : runs) {
        EXPECT_NE(testutil::run("cd " + dir_ + " && " + drivertest::driverCommand(c.opts + " bad.vcf.gz") +
                                " 2>err.txt"),
                  0);
        EXPECT_NE(sh("cat err.txt").find(c.message), std::string::npos)
            << c.opts << ": " << sh("cat err.txt");
        EXPECT_EQ(sh("ls bad.vcf.gz* 2>/dev/null | wc -l"), "0\n");
    }
}

// The three tables on their damage tables, end to end: a damaged table ends
// the run naming the file and the line, before any output exists; a
// contamination table without the tumor's row is warned about and judges
// nothing, as no table does.
TEST_F(TNFilterAlgoTest, DamagedTablesAreRefusedNamingTheirLine) {
    // An empty otherSample marks a table without a SAMPLE line in its header. The contamination
    // table names its samples in the rows, so the case of a foreign table is tested separately
    // after the loop.
    struct Table {
        std::string option, file, otherSample;
    };
    const std::vector<Table> tables = {{"--contamination", "contamination.table", ""},
                                       {"--tumor_segments", "segments.table", "SAMPLE=OTHER"},
                                       {"--orientation_priors", "priors.table", "SAMPLE=OTHER"}};
    for (const Table& t : tables) {
        const std::string good = testutil::readFile(dir_ + "/" + t.file);
        std::vector<testutil::DamagedText> cases = testutil::damagedCopies(good);
        cases.push_back({"empty", ""});
        // The priors table gets the segments table and the other two get the priors table, so no
        // table is ever tested against its own kind.
        cases.push_back({"another kind of file",
                         testutil::readFile(dir_ + "/" +
                                            (t.file == "priors.table" ? "segments.table" : "priors.table"))});
        if (!t.otherSample.empty()) {
            std::string other = good;
            // 12 is the length of "SAMPLE=TUMOR". If the fixture lost that text, find would return
            // npos and replace would throw, so the case cannot silently test an unchanged table.
            other.replace(other.find("SAMPLE=TUMOR"), 12, t.otherSample);
            cases.push_back({"another sample's table", other});
        }
        for (const auto& c : cases) {
            testutil::writeFile(dir_ + "/damaged.table", c.text);
            sh("rm -f bad.vcf.gz*");
            EXPECT_EQ(run("", " --tumor_sample TUMOR " + t.option + " damaged.table", "bad.vcf.gz"), 1)
                << t.file << ": " << c.name;
            const std::string err = sh("cat err.txt");
            // Files without lines have the reader's own message for an empty file.
            const std::string named = c.text.empty() ? "file damaged.table" : "damaged.table line ";
            EXPECT_NE(err.find(named), std::string::npos) << t.file << ": " << c.name << "\n" << err;
            EXPECT_EQ(sh("ls bad.vcf.gz* 2>/dev/null | wc -l"), "0\n") << t.file << ": " << c.name;
        }
    }
    testutil::writeFile(dir_ + "/other.contamination", "sample\tcontamination\terror\nOTHER\t0.3\t0.01\n");
    ASSERT_EQ(run("", " --tumor_sample TUMOR --contamination other.contamination", "other.vcf.gz"), 0)
        << sh("cat err.txt");
    EXPECT_NE(sh("cat err.txt")
                  .find("ContaminationTNFilter: contamination file other.contamination has no row "
                        "for the tumor sample TUMOR"),
              std::string::npos)
        << sh("cat err.txt");
    ASSERT_EQ(run("", " --tumor_sample TUMOR", "none.vcf.gz"), 0) << sh("cat err.txt");
    // Only the records are compared (-H), since the command lines in the two headers differ.
    EXPECT_EQ(sh("bcftools view -H other.vcf.gz"), sh("bcftools view -H none.vcf.gz"));
}

// The somatic pipeline on the CI set: the caller (tumor/normal and
// tumor-only), the contamination and orientation tables, then TNfilter,
// scored against the truth.
class TNFilterPipelineTest : public ::testing::Test {
protected:
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(somatictest::kSomaticPeers); }
    static void SetUpTestSuite() {
        dir_ = testutil::tempPath("pipeline");
        status_ = somatictest::copySomaticSet(dir_);
        // A failed copy leaves its status in status_, and the test then reports it instead of
        // running the long pipeline on an incomplete directory.
        if (status_ != 0) return;
        const std::string d = std::string(DRIVER_BIN) + " -t 2 -r ref.fa ";
        // The order follows the data: both call sets first, then the contamination and segment
        // tables, then the priors, and last the two filter runs that read them. The tumor-only run
        // uses the same tables as the paired one. The parentheses send the output of all steps to
        // one log, whose end the test prints on failure.
        status_ = testutil::run(
            "cd " + dir_ + " && (" + d +
            "-i tumor.bam -i normal.bam --algo VOradudivera2 --tumor_sample TUMOR --normal_sample NORMAL "
            "--germline_vcf pop.vcf.gz tn.vcf.gz && " +
            d +
            "-i tumor.bam --algo VOradudivera2 --tumor_sample TUMOR --germline_vcf pop.vcf.gz to.vcf.gz && " +
            d +
            "-i tumor.bam -i normal.bam --algo ContaminationModel --tumor_sample TUMOR --normal_sample "
            "NORMAL "
            "--vcf pop.vcf.gz --tumor_segments segs.tsv cont.tsv && " +
            d + "-i tumor.bam --algo OrientationBias --tumor_sample TUMOR priors.tsv && " + d +
            "--algo TNfilter -v tn.vcf.gz --tumor_sample TUMOR --normal_sample NORMAL --contamination "
            "cont.tsv "
            "--tumor_segments segs.tsv --orientation_priors priors.tsv tn.f.vcf.gz && " +
            d +
            "--algo TNfilter -v to.vcf.gz --tumor_sample TUMOR --contamination cont.tsv --tumor_segments "
            "segs.tsv "
            "--orientation_priors priors.tsv to.f.vcf.gz) >log.txt 2>&1");
    }
    static std::string sh(const std::string& cmd) { return testutil::capture("cd " + dir_ + " && " + cmd); }
    // "precision recall(VAF >= 0.2)" of the PASS calls, SNPs and indels together.
    static std::pair<double, double> score(const std::string& vcf) {
        // Rows are picked by their first two words. The ">=0" rows give true and false positives
        // for the precision, the ">=0.2" rows give found and existing variants for the recall.
        const std::string s = sh("bash " + std::string(TEST_DATA_DIR) + "/../../bench/score-somatic.sh " +
                                 vcf + " somatic.truth.vcf.gz ref.fa");
        double tp = 0, fp = 0, found = 0, truth = 0;
        std::istringstream in(s);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string type, col;
            f >> type >> col;
            if ((type == "snps" || type == "indels") && col == ">=0") {
                double t, p;
                f >> t >> p;
                tp += t;
                fp += p;
            }
            if ((type == "snps" || type == "indels") && col == ">=0.2") {
                double t, n, all;
                f >> t >> n >> all;
                found += t;
                truth += all;
            }
        }
        // SNPs and indels are added before dividing, so the larger class weighs more: 8 true and 1
        // false SNP with 1 true indel give 9 / 10 = 0.9. Without calls, or without truth variants,
        // the ratio is set to 1 to avoid dividing by zero.
        return {tp + fp ? tp / (tp + fp) : 1.0, truth ? found / truth : 1.0};
    }
    static std::string dir_;
    static int status_;
};
std::string TNFilterPipelineTest::dir_;
int TNFilterPipelineTest::status_ = -1;

TEST_F(TNFilterPipelineTest, FilteringKeepsRecallAndPrecision) {
    ASSERT_EQ(status_, 0) << sh("tail -20 log.txt");
    for (const char* mode : {"tn", "to"}) {
        const auto before = score(std::string(mode) + ".vcf.gz");
        const auto after = score(std::string(mode) + ".f.vcf.gz");
        // Filtering may remove calls but must not leave a larger share of false ones than before.
        EXPECT_GE(after.first, before.first) << mode;
        // Tumor-only calls carry the germline events in their event counts,
        // so clustered events and the germline filter take one of the four
        // planted variants at VAF >= 0.2 there; the recall goal is for the
        // tumor/normal calls.
        if (std::string(mode) == "tn") {
            // An absolute loss of 0.02 in recall is accepted.
            EXPECT_GE(after.second, before.second - 0.02) << mode;
        }
        // Two counts, before and after filtering, separated by a newline. They are printed for the
        // reader of the log and not tested.
        const std::string germ =
            sh("bcftools view -H -f PASS,. -T germline.truth.vcf.gz " + std::string(mode) +
               ".vcf.gz | wc -l; bcftools view -H -f PASS,. -T germline.truth.vcf.gz " + mode +
               ".f.vcf.gz | wc -l");
        fprintf(stderr,
                "%s: precision %.3f -> %.3f, recall(VAF>=0.2) %.3f -> %.3f, germline sites PASS: %s\n", mode,
                before.first, after.first, before.second, after.second, germ.c_str());
        EXPECT_EQ(sh("bcftools view " + std::string(mode) + ".f.vcf.gz 2>&1 >/dev/null"), "");
    }
}

} // namespace
} // namespace quiravel
