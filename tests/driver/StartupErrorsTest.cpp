// What a new user's common mistakes end in, through the real driver: output
// names that promise a format the run does not write, a web server that
// ignores byte ranges, interval lists whose contigs the reference lacks, and
// inputs without an index. Each ends with exit status 1 while the run is set
// up, a message that names the file and what to do, and no output left;
// so do refusals of sample names and of outputs that cannot be made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"
#include "readdata/remote/RemoteTestUtil.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::runDriver;

const std::string kExamples = std::string(TEST_DATA_DIR) + "/../../examples/";
const std::string kRef = kExamples + "ref.fa";
const std::string kBam = kExamples + "sample.bam";
const std::string kContig = "20_2000001_2100000";
const std::string kIntervalMismatch = "The contigs in the interval list don't match the reference";

class StartupErrors : public ::testing::Test {
protected:
    // Inputs made once: copies of the example without an index, as CRAM,
    // as SAM text and with a header that says it is unsorted.
    static void SetUpTestSuite() {
        dir_ = new testutil::TempDir("startup_errors_");
        const std::string d = dir_->path();
        testutil::expectRun("cp " + kBam + " " + d + "/noidx.bam");
        testutil::expectRun("samtools view -C -T " + kRef + " -o " + d + "/noidx.cram " + kBam);
        testutil::expectRun("samtools view -h " + kBam + " | head -n 500 > " + d + "/reads.sam");
        testutil::expectRun("samtools view -h " + kBam + " | sed '1s/SO:coordinate/SO:unsorted/'" +
                            " | samtools view -b -o " + d + "/unsorted.bam -");
        testutil::expectRun("mkdir " + d + "/web && cp " + kBam + " " + kBam + ".bai " + d + "/web/");
        // Variant files without their index (one with an index the run does
        // not read).
        const std::string gvcf = kExamples + "gvcf/sample1.g.vcf.gz";
        testutil::expectRun("cp " + gvcf + " " + d + "/noidx.vcf.gz && zcat " + gvcf + " > " + d +
                            "/plain.vcf && cp " + gvcf + " " + d + "/csi.vcf.gz && bcftools index -c " + d +
                            "/csi.vcf.gz");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string input(const std::string& name) { return dir_->path(name); }

    // A fresh, empty directory for one run's outputs.
    std::string outDir() {
        const std::string d = dir_->path("out" + std::to_string(++runs_));
        testutil::expectRun("mkdir " + d);
        return d;
    }

    static testutil::TempDir* dir_;
    int runs_ = 0;
};

testutil::TempDir* StartupErrors::dir_ = nullptr;

// Output names whose suffix names a format that is never written are refused
// while the algorithms are built, before anything is opened for writing.
TEST_F(StartupErrors, OutputNamesOfFormatsNeverWrittenAreRefused) {
    struct Case {
        std::vector<std::string> algo; // the group; "@" stands for the output directory
        std::string message;
    };
    const std::string vcfAdvice = "name it *.vcf.gz (BGZF-compressed VCF with a .tbi index) or *.vcf (plain "
                                  "VCF with an .idx index)";
    const std::string readAdvice = "SAM text is never written (the file would hold BAM); name it *.bam (BAM "
                                   "with a .bai index) or *.cram (CRAM with a .crai index)";
    const std::vector<Case> cases = {
        {{"Genotyper", "@/calls.bcf"},
         "Genotyper: output @/calls.bcf: a name ending in .bcf would hold plain VCF text; " + vcfAdvice},
        {{"Haplotyper", "@/calls.vcf.bgz"},
         "Haplotyper: output @/calls.vcf.bgz: a name ending in .bgz would hold plain VCF text; " + vcfAdvice},
        {{"Haplotyper", "--emit_mode", "gvcf", "@/s.g.BCF"},
         "Haplotyper: output @/s.g.BCF: a name ending in .bcf would hold plain VCF text; " + vcfAdvice},
        {{"ReadWriter", "@/out.sam"}, "ReadWriter: output @/out.sam: " + readAdvice},
        {{"Dedup", "--score_info", "@/score.txt.gz", "@/dedup.SAM"},
         "Dedup: output @/dedup.SAM: " + readAdvice},
    };
    for (const Case& c : cases) {
        const std::string out = outDir();
        // A metric table beside the refused output: built first, it must not
        // be left either.
        std::vector<std::string> args = {
            "-r", kRef, "-i", kBam, "--algo", "QualDistribution", out + "/qd.txt", "--algo"};
        for (std::string w : c.algo) args.push_back(w[0] == '@' ? out + w.substr(1) : w);
        DriverRun r = runDriver(args);
        std::string message = c.message;
        for (size_t at; (at = message.find('@')) != std::string::npos;) message.replace(at, 1, out);
        EXPECT_EQ(r.status, 1) << c.algo[0] << r.err;
        EXPECT_NE(r.err.find(message + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(testutil::listDir(out), std::vector<std::string>()) << c.algo.back();
    }
}

// The Haplotyper's read output is always BAM: a SAM or CRAM name is refused
// when the output is opened (an algorithm's init: status 255), and nothing,
// not even the VCF opened before it, is left.
TEST_F(StartupErrors, HaplotypeBamOutputRefusesOtherFormats) {
    const std::string out = outDir();
    DriverRun r = runDriver({"-r", kRef, "-i", kBam, "--algo", "Haplotyper", "--bam_output",
                             out + "/hap.cram", out + "/calls.vcf.gz"});
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("bam_output: output " + out +
                         "/hap.cram: the assembled reads are written as BAM only; name it *.bam\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(testutil::listDir(out), std::vector<std::string>());
}

// A metric table named "-" would be a file named "-": refused, and no such
// file appears in the working directory.
TEST_F(StartupErrors, MetricTableNamedDashIsRefused) {
    const std::string out = outDir();
    const std::string cmd = "cd " + out + " && " + DRIVER_BIN + " -t 1 -r " + kRef + " -i " + kBam +
                            " --algo QualDistribution - 2> ../dash.err";
    EXPECT_EQ(testutil::run(cmd), 1);
    EXPECT_NE(
        testutil::readFile(input("dash.err"))
            .find("Metric output \"-\" is not supported: standard output is for VCF outputs only; name a "
                  "file for the metrics\n"),
        std::string::npos)
        << testutil::readFile(input("dash.err"));
    EXPECT_EQ(testutil::listDir(out), std::vector<std::string>());
}

// Names outside the refused suffixes keep their meaning: a read output is
// CRAM only for a name ending in ".cram" exactly, else BAM.
TEST_F(StartupErrors, OtherReadOutputNamesStayBam) {
    const std::string out = outDir();
    for (const char* name : {"out.xyz", "out.CRAM"}) {
        DriverRun r = runDriver({"-r", kRef, "-i", kBam, "--interval", kContig + ":1-2000", "--algo",
                                 "ReadWriter", out + "/" + name});
        ASSERT_EQ(r.status, 0) << name << r.err;
        EXPECT_EQ(testutil::readFile(out + "/" + name).substr(0, 2), "\x1f\x8b") << name;
        EXPECT_EQ(testutil::outputOf("samtools view -H " + out + "/" + name + " | head -c 3"), "@HD") << name;
    }
}

// A server that answers range requests with the whole object (as the most
// common test server does) ends the run with one line naming the URL without
// its credentials; no exchange and no object bytes are printed.
TEST_F(StartupErrors, ServerIgnoringRangesEndsTheRunWithOneLine) {
    remotetest::StubServer server({"http", "--root", input("web")});
    ASSERT_GT(server.port(), 0);
    const std::string shown =
        "http://reader:***@127.0.0.1:" + std::to_string(server.port()) + "/norange/sample.bam";
    const std::string url =
        "http://reader:pw-61c@127.0.0.1:" + std::to_string(server.port()) + "/norange/sample.bam";
    const std::string out = outDir();
    DriverRun r = runDriver({"-r", kRef, "-i", url, "--algo", "ReadWriter", out + "/out.bam"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string line =
        "Failed to read " + shown +
        ": the server does not support byte ranges (HTTP Range), which indexed reading needs; "
        "serve the file from a server that does\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    // The line is the only message after the start-up lines.
    EXPECT_EQ(r.err.find("Failed to read"), r.err.rfind("Failed to read")) << r.err;
    EXPECT_EQ(r.err.find("pw-61c"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Response"), std::string::npos) << r.err;
    for (unsigned char ch : r.err) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << int(ch) << r.err;
    EXPECT_EQ(testutil::listDir(out), std::vector<std::string>());
}

// Each contig of the interval list that the reference lacks is named before
// the fixed message; a name that looks like a file says that no readable file
// of that name exists.
TEST_F(StartupErrors, IntervalContigsTheReferenceLacksAreNamed) {
    struct Case {
        std::string interval; // "@" stands for the input directory
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"chr20", {"Interval contig chr20 is not in the reference\n"}},
        {"@/missing.bed",
         {"Interval contig @/missing.bed is not in the reference, and no readable file of that name "
          "exists\n"}},
        {"targets.interval_list",
         {"Interval contig targets.interval_list is not in the reference, and no readable file of that name "
          "exists\n"}},
        // Thousands separators split the value into interval strings.
        {"20:1,000,001-2,000,000",
         {"Interval contig 20 is not in the reference\n", "Interval contig 000 is not in the reference\n",
          "Interval contig 001-2 is not in the reference\n"}},
        // Five are named, then the rest counted; contigs the reference has
        // are not named.
        {kContig + ":1-100,c1,c2,c3,c4,c5,c6,c7",
         {"Interval contig c1 is not in the reference\n", "Interval contig c5 is not in the reference\n",
          "... and 2 more interval contigs that are not in the reference\n"}},
    };
    for (const Case& c : cases) {
        std::string interval = c.interval;
        if (interval[0] == '@') interval = dir_->path() + interval.substr(1);
        const std::string out = outDir();
        DriverRun r = runDriver(
            {"-r", kRef, "-i", kBam, "--interval", interval, "--algo", "ReadWriter", out + "/out.bam"});
        EXPECT_EQ(r.status, 1) << interval << r.err;
        ASSERT_GE(r.err.size(), kIntervalMismatch.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - kIntervalMismatch.size()), kIntervalMismatch) << r.err;
        for (std::string line : c.lines) {
            if (line.find('@') != std::string::npos) line.replace(line.find('@'), 1, dir_->path());
            EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
        }
        EXPECT_EQ(r.err.find("Interval contig " + kContig), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Interval contig c6"), std::string::npos) << r.err;
        EXPECT_EQ(testutil::listDir(out), std::vector<std::string>());
    }
}

// A BED over a sub-reference (as `samtools faidx ref.fa C:40001-60000`
// writes one) names that contig in its first field: against the whole
// reference the contig is refused by name, against the sub-reference the
// file selects the bases its numbers give.
TEST_F(StartupErrors, ABedsFirstFieldIsAContigNameWhateverItHolds) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bwa");
    const std::string sub = kContig + ":40001-60000";
    const std::string bed = dir_->write("sub.bed", sub + "\t1000\t5000\n");
    const std::string fa = input("sub.fa"), bam = input("sub.bam");
    testutil::expectRun("samtools faidx " + kRef + " " + sub + " > " + fa + " && samtools faidx " + fa +
                        " && bwa index " + fa + " 2>/dev/null && samtools view -b " + kBam + " " + sub +
                        " | samtools fastq - 2>/dev/null | bwa mem -t 2 -R '@RG\\tID:sub\\tSM:sub' " + fa +
                        " - 2>/dev/null | samtools sort -o " + bam + " - 2>/dev/null && samtools index " +
                        bam);

    std::string out = outDir();
    DriverRun r =
        runDriver({"-r", kRef, "-i", kBam, "--interval", bed, "--algo", "ReadWriter", out + "/out.bam"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Interval contig " + sub + " is not in the reference\n" + kIntervalMismatch),
              std::string::npos)
        << r.err;
    EXPECT_EQ(testutil::listDir(out), std::vector<std::string>());

    out = outDir();
    r = runDriver({"-r", fa, "-i", bam, "--interval", bed, "--algo", "ReadWriter", out + "/out.bam"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("contig: 1 intervals 4000 bases\n"), std::string::npos) << r.err;
    const std::string want = testutil::outputOf("samtools view -c -L " + bed + " " + bam);
    EXPECT_NE(want, testutil::outputOf("samtools view -c " + bam)); // the numbers select a part
    EXPECT_EQ(testutil::outputOf("samtools view -c " + out + "/out.bam"), want);
}

// The numbers of an interval file are read as written: base-10 digits, a 0
// before the others decimal ("010000" is 10000), and any other text refused
// with status 1, naming the value, the line and the file.
TEST_F(StartupErrors, IntervalFileNumbersAreReadAsWritten) {
    const std::string picard = "@HD\tVN:1.6\n@SQ\tSN:" + kContig + "\tLN:100000\n";
    struct Case {
        std::string name, text, message; // no message: the run covers 10001-30000
    };
    const std::vector<Case> cases = {
        {"plain.bed", kContig + "\t10000\t30000\n", ""},
        {"zeros.bed", kContig + "\t010000\t030000\r\n", ""},
        {"zeros.interval_list", picard + kContig + "\t010001\t030000\t+\tt\n", ""},
        {"hex.bed", kContig + "\t0x10\t30000\n",
         "Invalid chromStart value 0x10 at line 1\nFailed to load BED file "},
        {"text.bed", kContig + "\t10000\t12abc\n",
         "Invalid chromEnd value 12abc at line 1\nFailed to load BED file "},
        {"sign.bed", kContig + "\t+10000\t30000\n",
         "Invalid chromStart value +10000 at line 1\nFailed to load BED file "},
        {"sign.interval_list", picard + kContig + "\t+10001\t30000\t+\tt\n",
         "Invalid start value +10001 at line 3\nFailed to load Picard style interval list "},
        {"text.interval_list", picard + kContig + "\t10001\t30000x\t+\tt\n",
         "Invalid end value 30000x at line 3\nFailed to load Picard style interval list "},
    };
    for (const Case& c : cases) {
        dir_->write(c.name, c.text);
        const std::string out = outDir();
        DriverRun r = runDriver(
            {"-r", kRef, "-i", kBam, "--interval", input(c.name), "--algo", "ReadWriter", out + "/out.bam"});
        if (!c.message.empty()) {
            EXPECT_EQ(r.status, 1) << c.name << r.err;
            EXPECT_NE(r.err.find(c.message + input(c.name) + "\n"), std::string::npos) << c.name << r.err;
            EXPECT_EQ(testutil::listDir(out), std::vector<std::string>()) << c.name;
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_NE(r.err.find("contig: 1 intervals 20000 bases\n"), std::string::npos) << c.name << r.err;
        EXPECT_EQ(testutil::outputOf("samtools view -c " + out + "/out.bam"), "3873\n") << c.name;
    }
}

// An input without an index: the fixed message names the last name tried, a
// second line every name tried and what to do.
TEST_F(StartupErrors, MissingIndexNamesEveryNameTriedAndWhatToDo) {
    struct Case {
        std::string input;
        std::vector<std::string> lines; // "@" stands for the input directory
    };
    const std::vector<Case> cases = {
        {"noidx.bam",
         {"Failed to load index file @/noidx.bai, No such file or directory\n"
          "Index names tried: @/noidx.bam.bai, @/noidx.bai. Make the index with: samtools index "
          "@/noidx.bam\n"}},
        {"noidx.cram",
         {"Failed to load index file @/noidx.cram.crai\n"
          "Index names tried: @/noidx.cram.bai, @/noidx.cram.crai, @/noidx.crai. Make the index with: "
          "samtools "
          "index @/noidx.cram\n"}},
        {"unsorted.bam",
         {"Failed to load index file @/unsorted.bai, No such file or directory\n",
          "Index names tried: @/unsorted.bam.bai, @/unsorted.bai. @/unsorted.bam is not coordinate-sorted "
          "(@HD "
          "SO:unsorted): sort it first (samtools sort -o sorted.bam @/unsorted.bam), then index the sorted "
          "file "
          "(samtools index sorted.bam)\n"}},
        {"reads.sam",
         {"Failed to load index file @/reads.sam.bai, No such file or directory\n",
          "Index names tried: @/reads.sam.bai. @/reads.sam is SAM text, which cannot be indexed: convert it "
          "to a "
          "sorted BAM first (samtools sort -o sorted.bam @/reads.sam), then index that (samtools index "
          "sorted.bam)\n"}},
    };
    const std::string d = dir_->path();
    for (const Case& c : cases) {
        const std::string out = outDir();
        DriverRun r =
            runDriver({"-r", kRef, "-i", d + "/" + c.input, "--algo", "ReadWriter", out + "/out.bam"});
        EXPECT_EQ(r.status, 1) << c.input << r.err;
        for (std::string line : c.lines) {
            for (size_t at = 0; (at = line.find("@/", at)) != std::string::npos; at += d.size())
                line.replace(at, 1, d);
            EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
        }
        EXPECT_EQ(testutil::listDir(out), std::vector<std::string>());
    }
}

// Common mistakes: the refusal's own message comes after a line that says
// what to give instead (the samples the inputs hold, how to index a VCF,
// where an option belongs, which caller writes a file). Each ends with
// status 1 while the run is set up, and leaves no output.
TEST_F(StartupErrors, CommonMistakesSayWhatToGiveBeforeTheRefusal) {
    struct Case {
        std::vector<std::string> args;  // "@" stands for the input directory, "%" for the output directory
        std::vector<std::string> lines; // in this order, "@" as above
    };
    const std::string gvcf = kExamples + "gvcf/sample1.g.vcf.gz";
    const std::vector<Case> cases = {
        {{"-i", kBam, "--algo", "TNsnv", "--tumor_sample", "TUMOR", "%/somatic.vcf.gz"},
         {"TNsnv: samples in the inputs: sample1\n",
          "TNsnv: tumor sample SM tag \"TUMOR\" is not present in the bam file"}},
        {{"-i", kBam, "--algo", "VOradudivera2", "%/somatic.vcf.gz"},
         {"VOradudivera2: no --tumor_sample given; samples in the inputs: sample1\n",
          "VOradudivera2: tumor sample SM tag \"\" is not present in the bam file"}},
        {{"-i", kBam, "--algo", "OrientationBias", "--tumor_sample", "s1", "%/priors.tsv"},
         {"OrientationBias: samples in the inputs: sample1\n",
          "OrientationBias: sample name not found: s1."}},
        {{"--algo", "TNfilter", "-v", gvcf, "--tumor_sample", "TUMOR", "%/filtered.vcf.gz"},
         {"TNfilter: samples in " + gvcf + ": sample1\n",
          "Tumor sample TUMOR does not exist in the input vcf " + gvcf}},
        {{"--algo", "TNfilter", "-v", gvcf, "%/filtered.vcf.gz"},
         {"TNfilter: no --tumor_sample given; samples in " + gvcf + ": sample1\n",
          "TNfilter: Missing tumor sample name"}},
        {{"--algo", "TNfilter", "-v", gvcf, "--tumor_sample", "sample1", "%/filtered.vcf.gz"},
         {"TNfilter: the statistics file of a call set is written beside its VCF by VOradudivera2 only; "
          "Palvorn, VOradudivera and TNsnv write none\n",
          "TNfilter: cannot open file " + gvcf + ".stats, No such file or directory"}},
        {{"-i", kBam, "--algo", "Dedup", "--umi_tag", "RX", "--score_info", "@/score.txt.gz", "%/dedup.bam"},
         {"Dedup: --umi_tag is an option of the first pass (LocusCollector, or Dedup --fun score_info), "
          "which "
          "keeps the UMI settings in the score file for this pass\n",
          "Dedup: unknown option umi_tag"}},
        {{"-i", kBam, "--algo", "Haplotyper", "-d", "@/noidx.vcf.gz", "%/calls.vcf.gz"},
         {"@/noidx.vcf.gz has no index (@/noidx.vcf.gz.tbi): make it with: tabix -p vcf @/noidx.vcf.gz\n",
          "Failed to load index for @/noidx.vcf.gz"}},
        {{"-i", kBam, "--algo", "Haplotyper", "-d", "@/plain.vcf", "%/calls.vcf.gz"},
         {"@/plain.vcf has no index (@/plain.vcf.idx): compress and index it with: bgzip @/plain.vcf && "
          "tabix "
          "-p vcf @/plain.vcf.gz, and give @/plain.vcf.gz\n",
          "Failed to load index for @/plain.vcf"}},
        {{"-i", kBam, "--algo", "Haplotyper", "-d", "@/csi.vcf.gz", "%/calls.vcf.gz"},
         {"@/csi.vcf.gz has no index (@/csi.vcf.gz.tbi): make it with: tabix -p vcf @/csi.vcf.gz\n",
          "@/csi.vcf.gz.csi is not read: only .tbi and .idx indexes are\n",
          "Failed to load index for @/csi.vcf.gz"}},
    };
    const std::string d = dir_->path();
    // A score file of the first duplicate-marking pass, for the second.
    testutil::expectRun(std::string(DRIVER_BIN) + " -t 1 -r " + kRef + " -i " + kBam +
                        " --algo LocusCollector " + d + "/score.txt.gz 2>/dev/null");
    auto fill = [&](std::string w, const std::string& out) {
        for (size_t at = 0; (at = w.find("@/", at)) != std::string::npos; at += d.size()) w.replace(at, 1, d);
        for (size_t at = 0; (at = w.find("%/", at)) != std::string::npos; at += out.size())
            w.replace(at, 1, out);
        return w;
    };
    for (const Case& c : cases) {
        const std::string out = outDir();
        std::vector<std::string> args = {"-r", kRef};
        for (const std::string& w : c.args) args.push_back(fill(w, out));
        DriverRun r = runDriver(args);
        EXPECT_EQ(r.status, 1) << c.args[c.args.size() - 2] << r.err;
        size_t pos = 0;
        for (const std::string& l : c.lines) {
            const size_t at = r.err.find(fill(l, out), pos);
            EXPECT_NE(at, std::string::npos) << fill(l, out) << "\nin\n" << r.err;
            if (at != std::string::npos) pos = at;
        }
        EXPECT_EQ(testutil::listDir(out), std::vector<std::string>()) << r.err;
    }
}

// An output that the run cannot make for its name is refused while the run
// is set up, with status 1 like any other refused command line: a folder
// that does not exist, a name given to two outputs, an input's name. Nothing
// is left, and the input is untouched.
TEST_F(StartupErrors, OutputsRefusedForTheirNamesEndWithStatusOne) {
    struct Case {
        std::vector<std::string> algos; // "%" stands for the output directory
        std::string message;
    };
    const std::string copy = dir_->path("copy.bam");
    testutil::expectRun("cp " + kBam + " " + copy + " && cp " + kBam + ".bai " + copy + ".bai");
    const std::vector<Case> cases = {
        {{"--algo", "Haplotyper", "%/none/calls.vcf.gz"},
         "Haplotyper: Failed to open output file %/none/calls.vcf.gz"},
        {{"--algo", "ReadWriter", "%/none/out.bam"},
         "ReadWriter: Failed to open file %/none/out.bam, No such file or directory"},
        {{"--algo", "LocusCollector", "%/none/score.txt.gz"},
         "LocusCollector: Failed to open output file %/none/score.txt.gz: No such file or directory"},
        {{"--algo", "ReadWriter", "%/out.bam", "--algo", "ReadWriter", "%/out.bam"},
         "Output file %/out.bam of ReadWriter is also an output of ReadWriter (%/out.bam)"},
        {{"--algo", "QualDistribution", "%/m.txt", "--algo", "Genotyper", "%/m.txt"},
         "Output file %/m.txt of Genotyper is also an output of QualDistribution (%/m.txt)"},
        {{"--algo", "ReadWriter", copy}, "ReadWriter: output file " + copy + " is also an input"},
    };
    const std::string before = testutil::readFile(copy);
    for (const Case& c : cases) {
        const std::string out = outDir();
        std::vector<std::string> args = {"-r", kRef, "-i", copy};
        for (std::string w : c.algos) {
            if (w[0] == '%') w = out + w.substr(1);
            args.push_back(w);
        }
        std::string message = c.message;
        for (size_t at; (at = message.find("%/")) != std::string::npos;) message.replace(at, 1, out);
        DriverRun r = runDriver(args);
        EXPECT_EQ(r.status, 1) << c.algos.back() << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << message << "\nin\n" << r.err;
        EXPECT_EQ(testutil::listDir(out), std::vector<std::string>()) << c.algos.back();
    }
    EXPECT_EQ(testutil::readFile(copy), before);
}

} // namespace
} // namespace quiravel
