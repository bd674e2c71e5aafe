// Files that options read are inputs of the run, through the driver: an
// output named like one is refused at set-up with status 1, naming both, and
// the input is left as it was; a directory given as such a file is a clean
// error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"
#include "readdata/remote/RemoteTestUtil.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::runDriver;
using testutil::readFile;
using testutil::TempDir;

using drivertest::kData;
using drivertest::kExamples;
const std::string kRef = kExamples + "/ref.fa";
const std::string kBam = kExamples + "/sample.bam";

struct Case {
    const char* what;
    const char* input; // the file read, copied from the examples or made here
    std::vector<std::string> words;
};

TEST(OptionInputs, AnOutputNamedLikeAnOptionsInputIsRefused) {
    TempDir dir;
    const std::string table = dir.path("t.table"), bed = dir.path("r.bed"), pon = dir.path("pon.h5"),
                      cov = dir.path("c.tsv");
    testutil::expectRun("cp " + kExamples + "/recal.table " + table + " && cp " + kExamples +
                        "/regions.bed " + bed);
    // The panel and coverage are refused before they are read: any file will do.
    testutil::writeFile(pon, "a panel\n");
    testutil::writeFile(cov, "a coverage table\n");
    const std::vector<std::string> reads = {"-r", kRef, "-i", kBam};
    auto with = [&](std::vector<std::string> driver, std::vector<std::string> algo) {
        driver.insert(driver.end(), algo.begin(), algo.end());
        return driver;
    };
    const std::vector<Case> cases = {
        {"driver -q", "t.table",
         with({"-r", kRef, "-i", kBam, "-q", table}, {"--algo", "ReadWriter", table})},
        {"driver --interval", "r.bed",
         with({"-r", kRef, "-i", kBam, "--interval", bed}, {"--algo", "AlignmentStat", bed})},
        {"HsMetricAlgo --targets_list", "r.bed",
         with(reads, {"--algo", "HsMetricAlgo", "--targets_list", bed, "--baits_list",
                      kExamples + "/regions.bed", bed})},
        {"HsMetricAlgo --baits_list", "r.bed",
         with(reads, {"--algo", "HsMetricAlgo", "--targets_list", kExamples + "/regions.bed", "--baits_list",
                      bed, bed})},
        {"CNV --pon", "pon.h5", with(reads, {"--algo", "CNV", "--pon", pon, pon})},
        {"CNV --coverage", "c.tsv",
         with({"-r", kRef}, {"--algo", "CNV", "--coverage", cov, "--pon", pon, cov})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string input = dir.path(c.input);
        const std::string before = readFile(input);
        const DriverRun r = runDriver(c.words);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Output file " + input + " is also an input of this run (" + input + ")"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(readFile(input), before);
    }
    // A panel's target weights belong to it: a run that would write them is
    // refused too.
    const std::string weights = pon + ".targetWeights";
    testutil::writeFile(weights, "the panel's weights\n");
    const DriverRun r = runDriver(with(reads, {"--algo", "CNV", "--pon", pon, pon}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Output file " + weights + " is also an input"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(weights), "the panel's weights\n");
}

// The parts a run merges, and their indexes, are inputs too: one case of
// each way a run reads them (the callers' --merge, Palvorn's evidence
// merge, the parts of Palvorn's --sv_solver).
TEST(OptionInputs, AnOutputOverAMergePartOrItsIndexIsRefused) {
    TempDir dir;
    const std::string p1 = dir.path("p1.vcf.gz"), p2 = dir.path("p2.vcf.gz");
    for (const auto& part : {std::make_pair(p1, "1-50000"), std::make_pair(p2, "50001-100000")}) {
        const DriverRun r =
            runDriver({"-r", kRef, "-i", kBam, "--shard", std::string("20_2000001_2100000:") + part.second,
                       "--algo", "Haplotyper", part.first});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    struct MergeCase {
        const char* what;
        std::string output, input; // the output given, the input it names
        std::vector<std::string> words;
    };
    const std::vector<MergeCase> cases = {
        {"Haplotyper --merge", p1, p1, {"--algo", "Haplotyper", "--merge", p1, p1, p2}},
        {"Palvorn --merge_sv_data",
         p1 + ".tbi",
         p1 + ".tbi",
         {"--algo", "Palvorn", "--merge_sv_data", p1 + ".tbi", p1, p2}},
        {"Palvorn --sv_solver --pre_output",
         p1 + ".tbi",
         p1 + ".tbi",
         {"-r", kRef, "-i", kBam, "--algo", "Palvorn", "--tumor_sample", "sample1", "--sv_solver",
          "--pre_output", p1, "--sv_data_tmp_output", p2, "--sv_mate_tmp_output", p2, p1 + ".tbi"}},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = readFile(c.input);
        const DriverRun r = runDriver(c.words);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Output file " + c.output + " is also an input of this run (" + c.input + ")"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(readFile(c.input), before);
    }
}

TEST(OptionInputs, ADirectoryGivenAsAFileIsACleanError) {
    TempDir dir;
    const std::string d = dir.path("a_directory");
    ASSERT_EQ(0, mkdir(d.c_str(), 0700));
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"MorvelanHP: --repeat_model",
         {"-r", kRef, "-i", kBam, "--algo", "MorvelanHP", "--repeat_model", d, dir.path("out.vcf.gz")}},
        {"TNModelTrain: --param", {"-r", kRef, "-i", kBam, "--algo", "TNModelTrain", "-p", d, dir.path("m")}},
        {"driver: --qual_cal", {"-r", kRef, "-i", kBam, "-q", d, "--algo", "ReadWriter", dir.path("o.bam")}},
        {"driver: --interval",
         {"-r", kRef, "-i", kBam, "--interval", d, "--algo", "ReadWriter", dir.path("o.bam")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const DriverRun r = runDriver(c.second);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.first + " " + d + ": Is a directory"), std::string::npos) << r.err;
    }
}

// A file given more than once is said, end to end: an option that takes one
// file names the one read and the ones not; a list where a repeat is
// harmless names a file it holds twice, however it is spelt (a hard link, a
// symbolic link, a path through ".."); a list whose files would be read
// twice into the result (-i, the parts of every merge, GVCFtyper's inputs
// without --uniquify_samples) is refused, naming the file and its two
// places, and so is a --coverage sample that an input BAM also holds. A run
// that is warned of is stopped after its options are read (an output in a
// folder that does not exist, or an option it lacks), so that it does no
// work; a refused run is refused at set-up with status 1, its output, in a
// folder that exists, never made.
TEST(OptionInputs, AFileGivenMoreThanOnceIsWarnedOfOrRefused) {
    TempDir dir;
    const std::string g1 = dir.path("a.g.vcf.gz"), g2 = dir.path("b.g.vcf.gz"), bam = dir.path("in.bam");
    testutil::expectRun("cp " + kExamples + "/gvcf/sample1.g.vcf.gz " + g1 + " && cp " + kExamples +
                        "/gvcf/sample1.g.vcf.gz.tbi " + g1 + ".tbi && cp " + kExamples +
                        "/gvcf/sample2.g.vcf.gz " + g2 + " && cp " + kExamples +
                        "/gvcf/sample2.g.vcf.gz.tbi " + g2 + ".tbi && cp " + kBam + " " + bam + " && cp " +
                        kBam + ".bai " + bam + ".bai");
    ASSERT_EQ(0, mkdir(dir.path("sub").c_str(), 0700));
    ASSERT_EQ(0, link(g1.c_str(), dir.path("hard.g.vcf.gz").c_str()));
    ASSERT_EQ(0, link(bam.c_str(), dir.path("hard.bam").c_str()));
    ASSERT_EQ(0, symlink(bam.c_str(), dir.path("soft.bam").c_str()));
    const std::string up = dir.path("sub/../a.g.vcf.gz"), hard = dir.path("hard.g.vcf.gz");
    const std::string c1 = dir.write("n1.cov", "a coverage table\n"), c2 = dir.write("n2.cov", "another\n");
    const std::string o1 = dir.write("o1.tsv", "priors\n"), o2 = dir.write("o2.tsv", "other priors\n");
    const std::string none = dir.path("none/out.vcf.gz"), out = dir.path("out.vcf.gz");
    const std::string cs = dir.write("s.cov", "contig\tstart\tend\tname\tsample1\n");
    struct Warned {
        const char* what;
        std::vector<std::string> words;
        std::string warning; // the warning or refusal; "" when there is none to give
        std::string output;  // a refused run's output, in a folder that exists
    };
    auto twice = [&](const std::string& who, const std::string& noun, const std::string& first,
                     const std::string& second, const std::string& consequence) {
        return who + " names the file " + first + " twice, as " + noun + " 1 (" + first + ") and " + noun +
               " 2 (" + second + "); " + consequence + "\n";
    };
    const std::vector<Warned> cases = {
        {"VarCal --vcf, the last counts",
         {"-r", kRef, "--algo", "VarCal", "--vcf", g1, "--vcf", g2, none},
         "Warning: VarCal: --vcf takes one file and is given 2 times: " + g2 + " is read, " + g1 +
             " is not\n",
         ""},
        {"VariantPhaser -v, three times",
         {"-r", kRef, "--algo", "VariantPhaser", "-v", g1, "-v", g2, "-v", g1, none},
         "Warning: VariantPhaser: --vcf takes one file and is given 3 times: " + g1 + " is read, " + g1 +
             ", " + g2 + " are not\n",
         ""},
        {"CNV --coverage",
         {"-r", kRef, "--algo", "CNV", "--coverage", c1, "--coverage", c2, "--create_pon",
          dir.path("none/p.h5")},
         "Warning: CNV: --coverage takes one file and is given 2 times: " + c2 + " is read, " + c1 +
             " is not\n",
         ""},
        {"TNfilter's filter option, the first counts",
         {"-r", kRef, "--algo", "TNfilter", "-v", g1, "--orientation_priors", o1, "--orientation_priors", o2,
          none},
         "Warning: TNfilter: --orientation_priors takes one file and is given 2 times: " + o1 + " is read, " +
             o2 + " is not\n",
         ""},
        {"VarCal --resource, a list",
         {"-r", kRef, "--algo", "VarCal", "--vcf", g1, "--resource", g2, "--resource_param", "x,known=true",
          "--resource", dir.path("sub/../b.g.vcf.gz"), "--resource_param", "y,known=true", none},
         "Warning: VarCal: --resource names the file " + g2 + " 2 times (as " + g2 + ", " +
             dir.path("sub/../b.g.vcf.gz") + "); it is read each time\n",
         ""},
        {"driver -i",
         {"-r", kRef, "-i", bam, "-i", dir.path("hard.bam"), "-i", dir.path("soft.bam"), "-i",
          dir.path("sub/../in.bam"), "--algo", "LocusCollector", dir.path("s.gz")},
         "driver: --input names the file " + bam + " 4 times, as input 1 (" + bam + "), input 2 (" +
             dir.path("hard.bam") + "), input 3 (" + dir.path("soft.bam") + ") and input 4 (" +
             dir.path("sub/../in.bam") + "); its reads would be read and counted twice\n",
         dir.path("s.gz")},
        {"driver -i, a symbolic link",
         {"-r", kRef, "-i", bam, "-i", dir.path("soft.bam"), "--algo", "LocusCollector", dir.path("s.gz")},
         twice("driver: --input", "input", bam, dir.path("soft.bam"),
               "its reads would be read and counted twice"),
         dir.path("s.gz")},
        {"GVCFtyper's inputs, spelt apart",
         {"-r", kRef, "--algo", "GVCFtyper", "-v", g1, out, hard, up, g2},
         "GVCFtyper: the input list names the file " + g1 + " 3 times, as input 1 (" + g1 + "), input 2 (" +
             hard + ") and input 3 (" + up + "); its samples would be genotyped twice",
         out},
        // The list's own refusal, without a warning of the option before it.
        {"GVCFtyper -v, three times",
         {"-r", kRef, "--algo", "GVCFtyper", "-v", g1, "-v", g2, "-v", g1, out},
         "GVCFtyper: the input list names the file " + g1 + " twice, as input 1 (" + g1 + ") and input 3 (" +
             g1 + "); its samples would be genotyped twice",
         out},
        {"GVCFtyper's inputs, spelt alike",
         {"-r", kRef, "--algo", "GVCFtyper", out, g2, g1, g2},
         "GVCFtyper: the input list names the file " + g2 + " twice, as input 1 (" + g2 + ") and input 3 (" +
             g2 + "); its samples would be genotyped twice",
         out},
        {"GVCFtyper's inputs with --uniquify_samples",
         {"-r", kRef, "--algo", "GVCFtyper", "--uniquify_samples", none, g2, g1, g2},
         "Warning: GVCFtyper: input file " + g2 + " specified more than once\n",
         ""},
        {"Haplotyper --merge",
         {"--algo", "Haplotyper", "--merge", out, g1, up},
         twice("Haplotyper: --merge", "part", g1, up, "its records would be merged twice"),
         out},
        {"TNsnv --merge",
         {"--algo", "TNsnv", "--merge", out, g1, up},
         twice("TNsnv: --merge", "part", g1, up, "its records would be merged twice"),
         out},
        {"TNsnv --merge --merge_txt",
         {"--algo", "TNsnv", "--merge", "--merge_txt", dir.path("t.txt"), c1, c1},
         twice("TNsnv: --merge", "part", c1, c1, "its lines would be merged twice"),
         dir.path("t.txt")},
        {"Palvorn --merge_sv_data",
         {"--algo", "Palvorn", "--merge_sv_data", out, g1, up},
         twice("Palvorn: --merge_sv_data", "part", g1, up, "its records would be merged twice"),
         out},
        {"Palvorn --merge_sv_mate",
         {"--algo", "Palvorn", "--merge_sv_mate", out, hard, g1},
         twice("Palvorn: --merge_sv_mate", "part", hard, g1, "its records would be merged twice"),
         out},
        {"QualCal --merge",
         {"--algo", "QualCal", "--merge", dir.path("q.txt"), c1, dir.path("sub/../n1.cov")},
         twice("QualCal: --merge", "table", c1, dir.path("sub/../n1.cov"), "its counts would be added twice"),
         dir.path("q.txt")},
        {"Dedup --merge",
         {"--algo", "Dedup", "--merge", dir.path("d.txt"), c1, c1},
         twice("Dedup: --merge", "part", c1, c1, "its counts would be added twice"),
         dir.path("d.txt")},
        {"CNV --coverage of a sample of -i",
         {"-r", kRef, "-i", bam, "--algo", "CNV", "--coverage", cs, "--create_pon", dir.path("p.h5")},
         "CNV: sample sample1 of the coverage file " + cs +
             " is also a sample of the input BAM files; it would be taken twice, once from each",
         dir.path("p.h5")},
        // One BAM read as two samples on purpose is no repeat.
        {"driver -i, one BAM under two read groups",
         {"-r", kRef, "-i", bam, "--replace_rg", "rg1=ID:two\\tSM:two", "-i", dir.path("soft.bam"), "--algo",
          "LocusCollector", dir.path("none/s.gz")},
         "",
         ""},
        // One file given twice is read once: nothing is dropped.
        {"VarCal --vcf, one file twice",
         {"-r", kRef, "--algo", "VarCal", "--vcf", g1, "--vcf", up, none},
         "",
         ""},
        {"GVCFtyper's inputs, each once", {"-r", kRef, "--algo", "GVCFtyper", none, g1, g2}, "", ""},
    };
    for (const Warned& c : cases) {
        SCOPED_TRACE(c.what);
        const DriverRun r = runDriver(c.words);
        if (!c.output.empty()) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("Warning:"), std::string::npos) << r.err;
            EXPECT_FALSE(testutil::exists(c.output));
            continue;
        }
        EXPECT_NE(r.status, 0) << r.err;
        if (c.warning.empty()) {
            EXPECT_EQ(r.err.find("Warning:"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("names the file"), std::string::npos) << r.err;
            continue;
        }
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
}

// Two files that hold the same data are refused like one file named twice,
// at set-up with status 1, naming both: a copy of an input BAM, its rewrite
// by samtools, its URL, one BAM given twice as one sample; a copy of a part
// of each merge of tables and of Palvorn's evidence, a Dedup shard made
// again under another name (or of one shard spelt two ways), a copy of a
// gVCF; and a Dedup part cut short. Inputs that hold no data, and parts of
// different shards with equal counts, are no copies: those runs go on, and a
// QualCal table of few observations equal to another is warned of, as are
// small Dedup parts of equal counts that record no shard.
TEST(OptionInputs, ACopyOfAnInputIsRefused) {
    TempDir dir;
    auto at = [&](const std::string& name) { return dir.path(name); };
    const std::string contig = "20_2000001_2100000";
    auto run = [](std::vector<std::string> words) {
        const DriverRun r = runDriver(words);
        EXPECT_EQ(r.status, 0) << r.err;
    };
    // Parts of shards of the example BAM and of a BAM without records.
    testutil::expectRun(
        "mkdir -p " + at("web") + " && cp " + kBam + " " + kBam + ".bai " + at("web") + "/ && cp " + kBam +
        " " + at("cp.bam") + " && cp " + kBam + ".bai " + at("cp.bam.bai") + " && samtools view -b -o " +
        at("rw.bam") + " " + kBam + " && samtools index " + at("rw.bam") + " && samtools view -b -o " +
        at("h1.bam") + " " + kBam + " " + contig + ":1-50000 && samtools view -b -o " + at("h2.bam") + " " +
        kBam + " " + contig + ":50001-100000 && samtools view -H -b -o " + at("e1.bam") + " " + kBam +
        " && for f in h1 h2 e1; do samtools index " + at("") + "$f.bam; done && cp " + at("e1.bam") + " " +
        at("e2.bam") + " && cp " + at("e1.bam.bai") + " " + at("e2.bam.bai"));
    // Copies whose records at shared positions come in another order: the
    // merge of its two halves (every other record), and a copy without its
    // first 3 records beside that copy sorted by name and back, whose
    // 1,000th and 1,001st records share a position the sort swaps. A CRAM
    // copy, and a CRAM that keeps both ends but not the middle.
    testutil::expectRun(
        "cd " + dir.path() + " && samtools view -h " + kBam +
        " | awk '/^@/ { print > \"ha.sam\"; print > \"hb.sam\"; next } { print > (n++ % 2 ? \"hb.sam\" : "
        "\"ha.sam\") }' && samtools merge -c -p -o mh.bam ha.sam hb.sam && samtools view -h " +
        kBam +
        " | awk '/^@/ || ++n > 3' | samtools view -b -o m3.bam - && samtools sort -n m3.bam | samtools sort "
        "-o m3rs.bam - && samtools view -C -T " +
        kRef + " -o all.cram " + kBam + " && samtools view -b " + kBam + " " + contig + ":1-40000 " + contig +
        ":60000-100000 | samtools view -C -T " + kRef +
        " -o sub.cram - && for f in mh.bam m3.bam m3rs.bam all.cram sub.cram; do samtools index $f; done");
    // Two BAMs of one read group, one contig each, whose second contig is
    // much shorter than the first.
    const std::string svMaker = kData + "/somatic/make-sv-snv-ci.sh";
    std::string svErr;
    const std::string sv = testutil::sharedFixture("palvorn-sv", svMaker,
                                                   {svMaker, kData + "/../tools/make_sv_fixture.py"}, &svErr);
    ASSERT_FALSE(sv.empty()) << svErr;
    testutil::expectRun("cd " + dir.path() + " && for c in chr1 chr_2; do samtools view -b -r T -o t$c.bam " +
                        sv + "/tn.bam $c && samtools index t$c.bam; done");
    const std::vector<std::string> half = {"-r", kRef, "-i", kBam, "--shard", contig + ":1-50000"};
    auto with = [](std::vector<std::string> words, const std::vector<std::string>& more) {
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    run(with(half, {"--algo",           "QualCal",
                    at("q1.txt"),       "--algo",
                    "LocusCollector",   at("s1.gz"),
                    "--algo",           "TNsnv",
                    "--tumor_sample",   "sample1",
                    "--call_stats_out", at("cs1.txt"),
                    at("t1.vcf.gz"),    "--algo",
                    "Palvorn",          "--tumor_sample",
                    "sample1",          "--sv_data_tmp_output",
                    at("pd1.vcf.gz"),   "--sv_mate_tmp_output",
                    at("pm1.vcf.gz"),   at("p1.vcf.gz")}));
    for (const char* name : {"m1.txt", "again.txt"})
        run(with(half, {"--algo", "Dedup", "--score_info", at("s1.gz"), "--metrics", at(name),
                        at(std::string(name) + ".bam")}));
    run({"-r", kRef, "-i", kBam, "--shard", contig + ":1-100", "--algo", "QualCal", at("few.txt")});
    for (const char* region : {"1-50000", "50001-100000"})
        run({"-r", kRef, "-i", at("e1.bam"), "--shard", contig + ":" + region, "--algo", "QualCal",
             at(std::string("qe") + region + ".txt")});
    testutil::expectRun("cd " + dir.path() +
                        " && for f in q1.txt few.txt cs1.txt pd1.vcf.gz pm1.vcf.gz; do cp $f copy.$f; done"
                        " && cp pd1.vcf.gz.tbi copy.pd1.vcf.gz.tbi && cp pm1.vcf.gz.tbi copy.pm1.vcf.gz.tbi"
                        " && head -2 cs1.txt > e1.txt && cp e1.txt e2.txt");
    // An evidence part cut inside its last line and closed with an empty
    // BGZF block before its end-of-file block.
    testutil::expectRun(
        "cd " + dir.path() +
        " && n=$(zcat pd1.vcf.gz | wc -c) && (zcat pd1.vcf.gz | head -c $((n - 5)) | bgzip -c && "
        "printf '' | bgzip -c) > pdcut.vcf.gz && tabix -f -p vcf pdcut.vcf.gz");
    // Dedup parts of two shards with equal counts, and parts without a read
    // examined.
    const std::string counts = "#LIBRARY lib1\n0 paired 2\n0 reads 2\n";
    dir.write("da.txt", "#QuiravelCommandLine: driver\n#SHARD " + contig + ":1-10\n" + counts);
    dir.write("db.txt", "#QuiravelCommandLine: driver\n#SHARD " + contig + ":11-20\n" + counts);
    dir.write("z1.txt", "#QuiravelCommandLine: driver\n#SHARD " + contig + ":1-10\n#LIBRARY lib1\n");
    dir.write("z2.txt", "#QuiravelCommandLine: driver\n#SHARD " + contig + ":1-10\n#LIBRARY lib1\n");
    // Dedup parts of the whole contig under two spellings of its shard, of
    // two small shards given by an abbreviation of --shard, parts that
    // record no shard (as earlier releases wrote them) and a part cut inside
    // its last line.
    run({"-r", kRef, "-i", kBam, "--algo", "LocusCollector", at("sw.gz")});
    const std::vector<std::pair<std::string, std::string>> shards = {
        {"dw1.txt", "--shard=" + contig},
        {"dw2.txt", "--shard=" + contig + ":1-100000"},
        {"dr1.txt", "--shar=" + contig + ":191-200"},
        {"dr2.txt", "--shar=" + contig + ":271-280"}};
    for (const auto& s : shards)
        run({"-r", kRef, "-i", kBam, s.second, "--algo", "Dedup", "--score_info", at("sw.gz"), "--metrics",
             at(s.first), at(s.first + ".bam")});
    dir.write("do1.txt", "#QuiravelCommandLine: driver\n#LIBRARY lib1\n0 paired 3\n0 reads 3\n");
    dir.write("do2.txt", "#QuiravelCommandLine: driver\n#LIBRARY lib1\n0 paired 3\n0 reads 3\n");
    dir.write("dcut.txt",
              "#QuiravelCommandLine: driver\n#SHARD " + contig + ":21-30\n#LIBRARY lib1\n0 reads 10");
    // Dedup parts of overlapping shards and of adjacent ones; parts of
    // shards over two contigs, as this release records them (a line per
    // stretch) and as an earlier release recorded the --shard words; and
    // empty parts.
    for (const char* range : {"1-60000", "50001-100000", "1-50000"})
        run({"-r", kRef, "-i", kBam, "--shard", contig + ":" + range, "--algo", "Dedup", "--score_info",
             at("sw.gz"), "--metrics", at(std::string("dv") + range + ".txt"),
             at(std::string("dv") + range + ".bam")});
    auto sharded = [&](const std::string& name, const std::string& shards) {
        dir.write(name, "#QuiravelCommandLine: driver\n" + shards + "#LIBRARY lib1\n0 paired 4\n0 reads 4\n");
    };
    sharded("dt1.txt", "#SHARD chr1:1-30000\n");
    sharded("dt2.txt", "#SHARD chr1:30001-60000\n#SHARD chr_2:1-25000\n");
    sharded("dt3.txt", "#SHARD chr1:1-40000\n");
    sharded("dw3.txt", "#SHARD chr1:30001-60000,chr_2\n");
    sharded("dw4.txt", "#SHARD chr_2\n");
    sharded("dw5.txt", "#SHARD chr_2:1-100\n");
    dir.write("empty.txt", "");
    const std::string g1 = kExamples + "/gvcf/sample1.g.vcf.gz", g2 = kExamples + "/gvcf/sample2.g.vcf.gz";
    testutil::expectRun("cp " + g1 + " " + at("g.g.vcf.gz") + " && cp " + g1 + ".tbi " +
                        at("g.g.vcf.gz.tbi"));

    remotetest::StubServer server({"http", "--root", at("web")});
    ASSERT_GT(server.port(), 0);
    const std::string url = server.url() + "/sample.bam";

    auto same = [](const std::string& who, const std::string& option, const std::string& noun,
                   const std::string& a, const std::string& b, const std::string& detail,
                   const std::string& consequence) {
        return who + ": " + noun + " 1 (" + a + ") and " + noun + " 2 (" + b + ") of " + option +
               " hold the same data" + detail + "; " + consequence + "\n";
    };
    const std::string reads = "their reads would be read and counted twice";
    const std::string groups = " (the same read groups and reads)";
    struct Copy {
        const char* what;
        std::vector<std::string> words;
        std::string output;
        std::string message; // the refusal, or the warning of a run that goes on
        bool refused;
    };
    const std::string lc = at("lc.gz");
    const std::vector<Copy> cases = {
        {"-i a copy",
         {"-r", kRef, "-i", kBam, "-i", at("cp.bam"), "--algo", "LocusCollector", lc},
         lc,
         same("driver", "--input", "input", kBam, at("cp.bam"), groups, reads),
         true},
        {"-i a samtools rewrite",
         {"-r", kRef, "-i", at("rw.bam"), "-i", kBam, "--algo", "LocusCollector", lc},
         lc,
         same("driver", "--input", "input", at("rw.bam"), kBam, groups, reads),
         true},
        {"-i the URL of a local file",
         {"-r", kRef, "-i", url, "-i", kBam, "--algo", "LocusCollector", lc},
         lc,
         same("driver", "--input", "input", url, kBam, groups, reads),
         true},
        {"-i one BAM as one sample under two read groups",
         {"-r", kRef, "-i", kBam, "--replace_rg", "rg1=ID:rg2\\tSM:sample1\\tPL:ILLUMINA", "-i", kBam,
          "--algo", "LocusCollector", lc},
         lc,
         same(
             "driver", "--input", "input", kBam, kBam,
             " (the same reads, read as sample sample1 both times; --replace_rg reads one BAM as two samples "
             "when it gives each an SM of its own)",
             reads),
         true},
        {"-i the merge of two halves",
         {"-r", kRef, "-i", at("mh.bam"), "-i", kBam, "--algo", "LocusCollector", lc},
         lc,
         same("driver", "--input", "input", at("mh.bam"), kBam, groups, reads),
         true},
        {"-i a re-sorted copy whose 1,000th record shares its position",
         {"-r", kRef, "-i", at("m3.bam"), "-i", at("m3rs.bam"), "--algo", "LocusCollector", lc},
         lc,
         same("driver", "--input", "input", at("m3.bam"), at("m3rs.bam"), groups, reads),
         true},
        {"-i a CRAM copy",
         {"-r", kRef, "-i", at("all.cram"), "-i", kBam, "--algo", "LocusCollector", lc},
         lc,
         same("driver", "--input", "input", at("all.cram"), kBam, groups, reads),
         true},
        {"QualCal --merge a copy of a table",
         {"--algo", "QualCal", "--merge", at("q.txt"), at("q1.txt"), at("copy.q1.txt")},
         at("q.txt"),
         "QualCal: table 1 (" + at("q1.txt") + ") and table 2 (" + at("copy.q1.txt") +
             ") of --merge hold the same data (the same counts, ",
         true},
        {"Dedup --merge a shard made again under another name",
         {"--algo", "Dedup", "--merge", at("d.txt"), at("m1.txt"), at("again.txt")},
         at("d.txt"),
         same("Dedup", "--merge", "part", at("m1.txt"), at("again.txt"),
              " (the same counts of the same shard)", "their counts would be added twice"),
         true},
        {"Dedup --merge parts of --shard C and of --shard C:1-100000",
         {"--algo", "Dedup", "--merge", at("dw.txt"), at("dw1.txt"), at("dw2.txt")},
         at("dw.txt"),
         same("Dedup", "--merge", "part", at("dw1.txt"), at("dw2.txt"),
              " (the same counts of the same shard)", "their counts would be added twice"),
         true},
        {"Dedup --merge a part cut inside its last line",
         {"--algo", "Dedup", "--merge", at("dc.txt"), at("da.txt"), at("dcut.txt")},
         at("dc.txt"),
         "Dedup: " + at("dcut.txt") +
             " is cut short: it ends without a line feed after its last line, so counts are missing; write "
             "the part again\n",
         true},
        {"Dedup --merge parts of overlapping shards",
         {"--algo", "Dedup", "--merge", at("dv.txt"), at("dv1-60000.txt"), at("dv50001-100000.txt")},
         at("dv.txt"),
         "Dedup: the parts " + at("dv1-60000.txt") + " and " + at("dv50001-100000.txt") +
             " of --merge overlap: both count the reads of " + contig + ":50001-60000 (" +
             at("dv1-60000.txt") + " records the shard " + contig + ":1-60000, " + at("dv50001-100000.txt") +
             " the shard " + contig + ":50001-100000), which would be counted twice",
         true},
        {"Dedup --merge parts whose shards over two contigs overlap, as an earlier release recorded one",
         {"--algo", "Dedup", "--merge", at("dv.txt"), at("dt3.txt"), at("dw3.txt")},
         at("dv.txt"),
         "Dedup: the parts " + at("dt3.txt") + " and " + at("dw3.txt") +
             " of --merge overlap: both count the reads of chr1:30001-40000 (",
         true},
        {"Dedup --merge parts that record one contig's --shard word",
         {"--algo", "Dedup", "--merge", at("dv.txt"), at("dw3.txt"), at("dw4.txt")},
         at("dv.txt"),
         "Dedup: the parts " + at("dw3.txt") + " and " + at("dw4.txt") +
             " of --merge overlap: both count the reads of chr_2 (",
         true},
        {"Dedup --merge a part of 0 bytes",
         {"--algo", "Dedup", "--merge", at("de.txt"), at("empty.txt"), at("dv50001-100000.txt")},
         at("de.txt"),
         "Dedup: the part " + at("empty.txt") + " is empty (0 bytes)",
         true},
        {"Dedup --merge /dev/null as a part",
         {"--algo", "Dedup", "--merge", at("de.txt"), at("dv1-50000.txt"), "/dev/null"},
         at("de.txt"),
         "Dedup: the part /dev/null is empty (0 bytes)",
         true},
        {"TNsnv --merge_txt a first part of 0 bytes",
         {"--algo", "TNsnv", "--merge", "--merge_txt", at("ce.txt"), at("empty.txt"), at("cs1.txt")},
         at("ce.txt"),
         "TNsnv: the part " + at("empty.txt") + " is empty (0 bytes)",
         true},
        {"TNsnv --merge_txt /dev/null as a second part",
         {"--algo", "TNsnv", "--merge", "--merge_txt", at("ce.txt"), at("cs1.txt"), "/dev/null"},
         at("ce.txt"),
         "TNsnv: the part /dev/null is empty (0 bytes)",
         true},
        {"TNsnv --merge_txt a copy of a part",
         {"--algo", "TNsnv", "--merge", "--merge_txt", at("cs.txt"), at("cs1.txt"), at("copy.cs1.txt")},
         at("cs.txt"),
         same("TNsnv", "--merge", "part", at("cs1.txt"), at("copy.cs1.txt"), " (the same lines)",
              "their lines would be merged twice"),
         true},
        {"Palvorn --merge_sv_mate a copy of a part",
         {"--algo", "Palvorn", "--merge_sv_mate", at("pm.vcf.gz"), at("pm1.vcf.gz"), at("copy.pm1.vcf.gz")},
         at("pm.vcf.gz"),
         "Palvorn: part 1 (" + at("pm1.vcf.gz") + ") and part 2 (" + at("copy.pm1.vcf.gz") +
             ") of --merge_sv_mate hold the same data (the evidence of one shard, run tag ",
         true},
        {"Palvorn --merge_sv_data a part cut inside a line, closed with an empty block",
         {"--algo", "Palvorn", "--merge_sv_data", at("pd.vcf.gz"), at("pd1.vcf.gz"), at("pdcut.vcf.gz")},
         at("pd.vcf.gz"),
         "Palvorn: " + at("pdcut.vcf.gz") +
             " is cut short: it ends without a line feed after its last line, so records are missing; write "
             "the part again\n",
         true},
        {"GVCFtyper a copy of a gVCF",
         {"-r", kRef, "--algo", "GVCFtyper", at("gt.vcf.gz"), g1, at("g.g.vcf.gz")},
         at("gt.vcf.gz"),
         same("GVCFtyper", "the input list", "input", g1, at("g.g.vcf.gz"), "",
              "their samples would be genotyped twice (--uniquify_samples takes them as samples of their "
              "own)"),
         true},
        // No copies: these runs go on.
        {"-i two BAMs cut from one, of one sample",
         {"-r", kRef, "-i", at("h1.bam"), "-i", at("h2.bam"), "--algo", "LocusCollector", lc},
         lc,
         "",
         false},
        {"-i a CRAM that keeps both ends of another CRAM",
         {"-r", kRef, "-i", at("all.cram"), "-i", at("sub.cram"), "--algo", "LocusCollector", lc},
         lc,
         "",
         false},
        {"-i a CRAM that keeps both ends of a BAM",
         {"-r", kRef, "-i", kBam, "-i", at("sub.cram"), "--algo", "LocusCollector", lc},
         lc,
         "",
         false},
        {"-i two BAMs of one read group, one contig each",
         {"-r", sv + "/ref.fa", "-i", at("tchr1.bam"), "-i", at("tchr_2.bam"), "--algo", "LocusCollector",
          lc},
         lc,
         "",
         false},
        {"-i a BAM without records and its copy",
         {"-r", kRef, "-i", at("e1.bam"), "-i", at("e2.bam"), "--algo", "LocusCollector", lc},
         lc,
         "",
         false},
        {"QualCal --merge tables of two shards without reads",
         {"--algo", "QualCal", "--merge", at("qe.txt"), at("qe1-50000.txt"), at("qe50001-100000.txt")},
         at("qe.txt"),
         "",
         false},
        {"QualCal --merge a table of few observations and its copy",
         {"--algo", "QualCal", "--merge", at("qf.txt"), at("few.txt"), at("copy.few.txt")},
         at("qf.txt"),
         "Warning: QualCal: table 1 (" + at("few.txt") + ") and table 2 (" + at("copy.few.txt") +
             ") of --merge hold the same counts, ",
         false},
        {"Dedup --merge parts of two shards with equal counts",
         {"--algo", "Dedup", "--merge", at("dab.txt"), at("da.txt"), at("db.txt")},
         at("dab.txt"),
         "",
         false},
        {"Dedup --merge parts of two shards given by --shar",
         {"--algo", "Dedup", "--merge", at("dr.txt"), at("dr1.txt"), at("dr2.txt")},
         at("dr.txt"),
         "",
         false},
        {"Dedup --merge parts of adjacent shards",
         {"--algo", "Dedup", "--merge", at("dj.txt"), at("dv50001-100000.txt"), at("dv1-50000.txt")},
         at("dj.txt"),
         "",
         false},
        {"Dedup --merge parts of shards over two contigs",
         {"--algo", "Dedup", "--merge", at("dj.txt"), at("dt2.txt"), at("dt1.txt")},
         at("dj.txt"),
         "",
         false},
        {"Dedup --merge parts of an earlier release's --shard words over two contigs",
         {"--algo", "Dedup", "--merge", at("dj.txt"), at("dt1.txt"), at("dw3.txt")},
         at("dj.txt"),
         "",
         false},
        {"Dedup --merge a part of a contig's --shard word beside a stretch of it",
         {"--algo", "Dedup", "--merge", at("dj.txt"), at("dw4.txt"), at("dw5.txt")},
         at("dj.txt"),
         "",
         false},
        {"Dedup --merge parts that record no shard and hold equal small counts",
         {"--algo", "Dedup", "--merge", at("do.txt"), at("do1.txt"), at("do2.txt")},
         at("do.txt"),
         "Warning: Dedup: part 1 (" + at("do1.txt") + ") and part 2 (" + at("do2.txt") +
             ") of --merge record no shard and hold the same counts, 3 reads examined each; both are added",
         false},
        {"Dedup --merge parts without a read examined",
         {"--algo", "Dedup", "--merge", at("dz.txt"), at("z1.txt"), at("z2.txt")},
         at("dz.txt"),
         "",
         false},
        {"TNsnv --merge_txt parts without a line after their header",
         {"--algo", "TNsnv", "--merge", "--merge_txt", at("ce.txt"), at("e1.txt"), at("e2.txt")},
         at("ce.txt"),
         "",
         false},
        {"Palvorn --merge_sv_data evidence parts without records",
         {"--algo", "Palvorn", "--merge_sv_data", at("pd.vcf.gz"), at("pd1.vcf.gz"), at("copy.pd1.vcf.gz")},
         at("pd.vcf.gz"),
         "",
         false},
    };
    for (const Copy& c : cases) {
        SCOPED_TRACE(c.what);
        const DriverRun r = runDriver(c.words);
        if (c.refused) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_FALSE(testutil::exists(c.output));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(testutil::exists(c.output));
        if (c.message.empty())
            EXPECT_EQ(r.err.find("Warning:"), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("hold the same data"), std::string::npos) << r.err;
    }
    // A Dedup part records the stretch the driver walked, however --shard
    // was spelt.
    EXPECT_NE(readFile(at("dr1.txt")).find("\n#SHARD " + contig + ":191-200\n"), std::string::npos);
    EXPECT_NE(readFile(at("dw1.txt")).find("\n#SHARD " + contig + ":1-100000\n"), std::string::npos);
}

// A part that is not there is named alike by every merge of text parts and
// evidence parts, at set-up with status 1.
TEST(OptionInputs, AMissingPartIsNamedAlikeByEveryMerge) {
    TempDir dir;
    const std::string nope = dir.path("nope.txt"), out = dir.path("out.txt");
    const std::vector<std::vector<std::string>> merges = {
        {"QualCal", "--merge"},         {"Dedup", "--merge"},           {"TNsnv", "--merge", "--merge_txt"},
        {"Palvorn", "--merge_sv_data"}, {"Palvorn", "--merge_sv_mate"},
    };
    for (const std::vector<std::string>& m : merges) {
        SCOPED_TRACE(m[0] + " " + m[1]);
        std::vector<std::string> words = {"--algo"};
        words.insert(words.end(), m.begin(), m.end());
        words.insert(words.end(), {out, nope});
        const DriverRun r = runDriver(words);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(m[0] + ": Failed to open file " + nope + ", No such file or directory\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(testutil::exists(out));
    }
}

// Text parts given as pipes (process substitutions) are read once: the
// Dedup, QualCal and TNsnv merges of them equal the merges of the files.
TEST(OptionInputs, TextPartsGivenAsPipesMergeAsTheirFiles) {
    TempDir dir;
    auto at = [&](const std::string& name) { return dir.path(name); };
    const std::string contig = "20_2000001_2100000";
    auto run = [](std::vector<std::string> words) {
        const DriverRun r = runDriver(words);
        EXPECT_EQ(r.status, 0) << r.err;
    };
    run({"-r", kRef, "-i", kBam, "--shard", contig + ":1-400", "--algo", "LocusCollector", at("s.gz")});
    for (const char* range : {"191-200", "271-280"})
        run({"-r", kRef, "-i", kBam, "--shard", contig + ":" + range, "--algo", "Dedup", "--score_info",
             at("s.gz"), "--metrics", at(std::string("d") + range + ".txt"),
             at(std::string("d") + range + ".bam")});
    for (const char* range : {"1-20000", "20001-40000"})
        run({"-r", kRef, "-i", kBam, "--shard", contig + ":" + range, "--algo", "QualCal",
             at(std::string("q") + range + ".txt")});
    dir.write("t1.txt", "## table\n#contig\tposition\n" + contig + "\t10\n");
    dir.write("t2.txt", "## table\n#contig\tposition\n" + contig + "\t20\n");
    struct Merge {
        std::vector<std::string> algo;
        std::vector<std::string> parts;
    };
    const std::vector<Merge> merges = {
        {{"Dedup", "--merge"}, {"d191-200.txt", "d271-280.txt"}},
        {{"QualCal", "--merge"}, {"q1-20000.txt", "q20001-40000.txt"}},
        {{"TNsnv", "--merge", "--merge_txt"}, {"t1.txt", "t2.txt"}},
    };
    // The lines of a merge's output but those that record its command line.
    auto body = [](const std::string& path) {
        std::string out;
        for (const std::string& l : testutil::splitLines(readFile(path)))
            if (l.find("CommandLine") == std::string::npos) out += l + "\n";
        return out;
    };
    for (const Merge& m : merges) {
        SCOPED_TRACE(m.algo[0]);
        std::string words = "--algo";
        for (const std::string& w : m.algo) words += " " + w;
        std::string files, pipes;
        for (const std::string& p : m.parts) {
            files += " " + at(p);
            pipes += " <(cat " + at(p) + ")";
        }
        const std::string plain = at(m.algo[0] + ".plain.txt"), piped = at(m.algo[0] + ".piped.txt");
        std::string log;
        ASSERT_EQ(testutil::run(std::string(DRIVER_BIN) + " " + words + " " + plain + files + " 2>&1", &log),
                  0)
            << log;
        ASSERT_EQ(testutil::run("bash -c '" + std::string(DRIVER_BIN) + " " + words + " " + piped + pipes +
                                    "' 2>&1",
                                &log),
                  0)
            << log;
        EXPECT_EQ(body(piped), body(plain));
        EXPECT_NE(body(plain).find(m.algo[0] == "Dedup" ? "lib1\t0\t3\t" : "\n"), std::string::npos);
    }
    // The copies of the pipes go with the run.
    EXPECT_EQ(testutil::capture("ls -A " + dir.path() + " | grep -c _parts || true"), "0\n");
}

// An input of reads or a gVCF is read more than once (to tell it from the
// others, for its header, for its records): a named pipe or a character
// device is refused at set-up with status 1, naming it, before anything
// opens it (an open of a pipe waits for its writer), however the gVCFs are
// listed.
TEST(OptionInputs, AnInputReadOnlyOnceIsRefused) {
    TempDir dir;
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Nine gVCFs of samples of their own before the pipe.
    std::string list;
    for (int k = 1; k <= 9; ++k) list += dir.path("g" + std::to_string(k) + ".g.vcf.gz") + "\n";
    testutil::expectRun("cd " + dir.path() +
                        " && for k in 1 2 3 4 5 6 7 8 9; do echo s$k > s && bcftools "
                        "reheader -s s -o g$k.g.vcf.gz " +
                        kExamples + "/gvcf/sample1.g.vcf.gz && tabix g$k.g.vcf.gz || exit 1; done");
    list += fifo + "\n";
    dir.write("list.txt", list);
    std::vector<std::string> gvcfs = testutil::splitLines(list);
    const std::string bam = dir.path("o.bam"), vcf = dir.path("o.vcf.gz");
    auto is = [&](const std::string& who, const std::string& head, const std::string& kind) {
        return who + ": " + head + " is " + kind + "; the input must be a file the driver can read twice";
    };
    auto indexed = [&](const std::string& who, const std::string& head, const std::string& kind,
                       const std::string& how = "through its index") {
        return who + ": " + head + " is " + kind + "; the input must be a file the driver can read " + how +
               ", which a pipe or a device is not: write it to a file first";
    };
    const std::string table = dir.path("q.txt"), cnv = dir.path("cnv.txt");
    struct Stream {
        const char* what;
        std::string command; // the driver's words, and where its standard input comes from
        std::string output;
        std::string message;
    };
    std::string typer = "-r " + kRef + " --algo GVCFtyper " + vcf;
    for (const std::string& g : gvcfs) typer += " " + g;
    const std::vector<Stream> cases = {
        {"-i a named pipe", "-r " + kRef + " -i " + kBam + " -i " + fifo + " --algo ReadWriter " + bam, bam,
         is("driver", "input 2 (" + fifo + ") of --input", "a named pipe")},
        {"-i a character device", "-r " + kRef + " -i /dev/null -i " + kBam + " --algo ReadWriter " + bam,
         bam, is("driver", "input 1 (/dev/null) of --input", "a character device")},
        {"a GVCFtyper input, the tenth", typer, vcf,
         is("GVCFtyper", "input 10 (" + fifo + ") of the input list", "a named pipe")},
        {"a GVCFtyper input read from a list on standard input",
         "-r " + kRef + " --algo GVCFtyper " + vcf + " - < " + dir.path("list.txt"), vcf,
         is("GVCFtyper", "input 10 (" + fifo + ") of the input list", "a named pipe")},
        // Files read by region through an index, or by seeking: a pipe is
        // refused whether or not anything writes to it, and one that nothing
        // writes to is refused, not waited on.
        {"-r a named pipe nothing writes to", "-r " + fifo + " -i " + kBam + " --algo ReadWriter " + bam, bam,
         indexed("driver", "--reference " + fifo, "a named pipe")},
        {"QualCal -k a named pipe nothing writes to",
         "-r " + kRef + " -i " + kBam + " --algo QualCal -k " + fifo + " " + table, table,
         indexed("QualCal", "--known_sites " + fifo, "a named pipe")},
        {"Haplotyper -d a character device",
         "-r " + kRef + " -i " + kBam + " --algo Haplotyper -d /dev/null " + vcf, vcf,
         indexed("Haplotyper", "--dbsnp /dev/null", "a character device")},
        {"CNV --pon a named pipe nothing writes to",
         "-r " + kRef + " -i " + kBam + " --algo CNV --pon " + fifo + " " + cnv, cnv,
         indexed("CNV", "--pon " + fifo, "a named pipe", "by seeking in it")},
        {"Palvorn --sv_solver --pre_output a named pipe nothing writes to",
         "-r " + kRef + " -i " + kBam + " --algo Palvorn --tumor_sample sample1 --sv_solver --pre_output " +
             fifo + " --sv_data_tmp_output " + dir.path("d.vcf.gz") + " --sv_mate_tmp_output " +
             dir.path("m.vcf.gz") + " " + vcf,
         vcf, indexed("Palvorn", "--pre_output " + fifo, "a named pipe")},
    };
    for (const Stream& c : cases) {
        SCOPED_TRACE(c.what);
        // Through the shell for the redirection; the driver takes its place.
        // A run that waits on the pipe is ended, and fails, within half a minute.
        const DriverRun r = drivertest::runProgram(
            "/bin/sh", {"-c", "exec timeout 30 " + drivertest::driverCommand(c.command)}, {});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(testutil::exists(c.output));
    }
    // Palvorn's evidence merges read a part for its run tag, then for its
    // records: a FIFO (with a writer or without) or a process substitution
    // as a part is refused before any read, as a part of every other VCF
    // merge is.
    const std::string contig = "20_2000001_2100000";
    const std::string d1 = dir.path("d1.vcf.gz"), m1 = dir.path("m1.vcf.gz");
    const DriverRun shard = runDriver({"-r", kRef, "-i", kBam, "--shard", contig + ":1-50000", "--algo",
                                       "Palvorn", "--tumor_sample", "sample1", "--sv_data_tmp_output", d1,
                                       "--sv_mate_tmp_output", m1, dir.path("p1.vcf.gz")});
    ASSERT_EQ(shard.status, 0) << shard.err;
    const std::string fed = dir.path("fed.fifo");
    ASSERT_EQ(mkfifo(fed.c_str(), 0600), 0);
    auto pipePart = [](const std::string& part) {
        return "Palvorn: the part " + part +
               " is a pipe or a device, which gives its data once: a merge part must be a file the driver "
               "can "
               "read twice";
    };
    struct Evidence {
        const char* what;
        std::string before; // shell words run before the driver
        std::string words;
        std::string message;
    };
    const std::vector<Evidence> evidence = {
        {"--merge_sv_data a named pipe", "", "--algo Palvorn --merge_sv_data " + vcf + " " + d1 + " " + fifo,
         pipePart(fifo)},
        // The writer gives up when no reader comes, so that none is left.
        {"--merge_sv_mate a named pipe with a writer",
         "(timeout 60 sh -c 'cat " + m1 + " > " + fed + "' &) && ",
         "--algo Palvorn --merge_sv_mate " + vcf + " " + m1 + " " + fed, pipePart(fed)},
        {"--merge_sv_data a process substitution", "",
         "--algo Palvorn --merge_sv_data " + vcf + " " + d1 + " <(cat " + d1 + ")", pipePart("/dev/fd/63")},
    };
    for (const Evidence& c : evidence) {
        SCOPED_TRACE(c.what);
        const DriverRun r = drivertest::runProgram(
            "/bin/bash", {"-c", c.before + "exec " + drivertest::driverCommand(c.words)}, {});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(testutil::exists(vcf));
    }
}

// A file read once (an interval file, a parameter file, QualCal's tables to
// plot) may come through a pipe, standard input or a named pipe fed by a
// writer: it is opened once and read once, and gives the plain file's
// answer. A recalibration table through a pipe serves as before.
TEST(OptionInputs, FifosAndStandardInputStillServeAsFiles) {
    TempDir dir;
    const std::string bed = kExamples + "/regions.bed", recal = kExamples + "/recal.table";
    const std::string fifo = dir.path("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    dir.write("keep.json", "{\"model_id\": \"keep\", \"train_data\": \"\", \"valid_data\": \"\", "
                           "\"other_options\": {\"call_mode\": \"0\", \"group_mode\": \"0\"}}");
    const std::string keep = dir.path("keep.json");
    // A run ends within half a minute, so that one waiting for a writer fails.
    auto driver = [](const std::string& words) { return "timeout 30 " + drivertest::driverCommand(words); };
    // A writer that gives up after half a minute if no reader comes.
    auto feed = [&](const std::string& file) {
        return "timeout 30 cat " + file + " > " + fifo + " 2>/dev/null &\n";
    };
    auto reads = [&](const std::string& interval, const std::string& bam) {
        return driver("-r " + kRef + " -i " + kBam + " --interval " + interval + " --algo ReadWriter " + bam);
    };
    const std::string model = dir.path("keep.model"), table = dir.path("recal.txt"),
                      after = dir.path("after.txt");
    testutil::expectRun(driver("-r " + kRef + " --algo LongReadSV --train_param " + keep + " " + model) +
                        " 2>/dev/null");
    testutil::expectRun(driver("-r " + kRef + " -i " + kBam + " --algo QualCal " + table) + " 2>/dev/null");
    testutil::expectRun(driver("-r " + kRef + " -i " + kBam + " -q " + table + " --algo QualCal " + after) +
                        " 2>/dev/null");
    const std::string plot = dir.path("plot.csv");
    testutil::expectRun(driver("--algo QualCal --plot --before " + table + " --after " + after + " " + plot) +
                        " 2>/dev/null");
    ASSERT_EQ(testutil::splitLines(readFile(plot)).size(), 673u);
    const std::string coverage = dir.path("c.tsv");
    testutil::expectRun(driver("-r " + kRef + " -i " + kBam + " --algo CNV --target " + bed +
                               " --create_coverage " + coverage) +
                        " 2>/dev/null");
    struct Served {
        const char* what;
        std::string script; // a bash script
        std::string output;
        std::string expected; // the reads of a BAM output, or the bytes of another
    };
    const std::string bam = dir.path("o.bam");
    const std::vector<Served> cases = {
        {"--interval through <(...), -q through standard input",
         reads("<(cat " + bed + ") -q /dev/stdin", bam) + " < " + recal, bam, "5937\n"},
        {"--interval through standard input fed by a pipe", "cat " + bed + " | " + reads("/dev/stdin", bam),
         bam, "5937\n"},
        {"--interval a named pipe with a writer", feed(bed) + reads(fifo, bam), bam, "5937\n"},
        {"-q a named pipe with a writer", feed(recal) + reads(bed + " -q " + fifo, bam), bam, "5937\n"},
        {"--train_param through <(...)",
         driver("-r " + kRef + " --algo LongReadSV --train_param <(cat " + keep + ") " + dir.path("p.model")),
         dir.path("p.model"), readFile(model)},
        {"--train_param a named pipe with a writer",
         feed(keep) +
             driver("-r " + kRef + " --algo LongReadSV --train_param " + fifo + " " + dir.path("f.model")),
         dir.path("f.model"), readFile(model)},
        {"CNV --target through <(...)",
         driver("-r " + kRef + " -i " + kBam + " --algo CNV --target <(cat " + bed + ") --create_coverage " +
                dir.path("p.tsv")),
         dir.path("p.tsv"), readFile(coverage)},
        {"QualCal --plot tables through <(...)",
         driver("--algo QualCal --plot --before <(cat " + table + ") --after <(cat " + after + ") " +
                dir.path("p.csv")),
         dir.path("p.csv"), readFile(plot)},
    };
    for (const Served& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(c.output.c_str());
        dir.write("run.sh", c.script + "\n");
        std::string log;
        EXPECT_EQ(testutil::run("bash " + dir.path("run.sh") + " 2>&1", &log), 0) << log;
        if (!testutil::exists(c.output)) {
            ADD_FAILURE() << "no output " << c.output << "\n" << log;
            continue;
        }
        const bool isBam = c.output.size() > 4 && c.output.compare(c.output.size() - 4, 4, ".bam") == 0;
        EXPECT_EQ(isBam ? testutil::capture("samtools view -c " + c.output) : readFile(c.output), c.expected)
            << log;
    }
}

} // namespace
} // namespace quiravel
