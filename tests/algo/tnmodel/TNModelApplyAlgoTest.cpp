// TNModelApply end to end: a synthetic somatic call set scored at one and
// eight threads, checked with bcftools; the verdicts against the printed
// probabilities; the summary against the output's counts; bad inputs end
// the run before any output appears.
// test-processors: 8 TNModelApplyAlgo.ScoresEveryRecordAtAnyThreadCount
// test-processors: 2 TNModelApplyAlgo.OnlyTraversedRecords
#include "TNModelFixture.h"
#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace quiravel;
using namespace quiravel::testutil;

namespace {

using drivertest::kDriver;

// Shared input for the runs: reference, indexed calls, an indexed file without records, and a
// model. The destructor removes the directory, so the paths hold only while the object lives.
struct Fixture {
    std::string dir, ref, vcf, empty, model;
    int records = 0;
    Fixture() {
        dir = makeTempDir(programPrefix() + "fx");
        ref = dir + "/ref.fa";
        // A fixed seed makes the data the same in each run. Reference and calls draw from the same
        // generator, so an added draw shifts everything after it.
        std::mt19937 g(5);
        writeFasta(ref, {{"chr1", 20000}, {"chr2", 6000}}, [&] { return (int)(g() % 4); });
        expectRun("samtools faidx " + ref);
        // Calls every 40 to 120 bases: SNPs, insertions, long deletions that
        // cross shard bounds, assorted filters, QUAL "." now and then.
        std::ostringstream out;
        out << tnfixture::kHeader;
        std::uniform_real_distribution<double> u(0, 1);
        const char* filters[] = {"PASS", ".", "LowQual", "MLrejected", "PASS"};
        // The calls stop 100 bases before the contig ends, so the 31-base REF of a deletion still
        // fits: the last possible start, 19899, reaches 19929 of 20000.
        const std::vector<std::pair<std::string, int>> contigs = {{"chr1", 19900}, {"chr2", 5900}};
        for (const auto& c : contigs) {
            // Positions grow within a contig and the contigs follow the reference order, as
            // indexing with tabix needs.
            for (int pos = 30; pos < c.second; pos += 40 + (int)(g() % 80)) {
                double tlod = u(g) * 20;
                int dp = 20 + (int)(g() % 40);
                // The draw is below 1, so the reference depth dp - alt stays above zero, and dp is
                // at least 20, so the fraction never divides by zero.
                int alt = (int)(dp * u(g));
                double kind = u(g);
                std::string refAllele = "A", altAllele = "G";
                // About a fifth are insertions, a tenth deletions and a twentieth have two
                // alternatives; the rest stay SNPs. The alleles are made up and not read from the
                // reference.
                if (kind < 0.2) {
                    altAllele = "AT";
                } else if (kind < 0.3) {
                    refAllele = "A" + std::string(30, 'C');
                    altAllele = "A";
                } else if (kind < 0.35) {
                    altAllele = "G,T";
                }
                out << c.first << '\t' << pos << "\t.\t" << refAllele << '\t' << altAllele << '\t';
                if (u(g) < 0.1)
                    out << '.';
                else
                    out << (int)(tlod * 3);
                out << '\t' << filters[g() % 5] << "\tTLOD=" << tlod << ";DP=" << dp
                    << "\tGT:AD:AF\t0/1:" << dp - alt << ',' << alt << ':' << (double)alt / dp
                    << "\t0/0:" << dp << ",0:0\n";
                ++records;
            }
        }
        writeFile(dir + "/calls.vcf", out.str());
        expectRun("bgzip -f " + dir + "/calls.vcf && tabix -p vcf " + dir + "/calls.vcf.gz");
        vcf = dir + "/calls.vcf.gz";
        // A header without records is still a valid, indexable file, which separates an empty
        // input from a broken one.
        writeFile(dir + "/empty.vcf", tnfixture::kHeader);
        expectRun("bgzip -f " + dir + "/empty.vcf && tabix -p vcf " + dir + "/empty.vcf.gz");
        empty = dir + "/empty.vcf.gz";
        model = tnfixture::writeModel(dir + "/model.bundle", tnfixture::description().dump());
    }
    ~Fixture() { removeTree(dir); }
};

// Built on first use and then shared. Tests call this after their check for tools, so a machine
// without them skips before the constructor tries to run any.
Fixture& fx() {
    static Fixture f;
    return f;
}

struct DriverRun {
    int rc;
    std::string out, err;
};

// Arguments before --algo go to the driver and those after it to the algorithm. The two output
// streams are kept apart so that the summary on stdout can be compared exactly.
DriverRun runApply(const std::string& driverArgs, const std::string& algoArgs) {
    DriverRun r;
    std::string log = tempPath("apply.err");
    r.rc =
        run(drivertest::driverCommand(driverArgs + " --algo TNModelApply " + algoArgs) + " 2>" + log, &r.out);
    r.err = readFile(log);
    return r;
}

// Leaves out the header, which records the command line and so need not agree between two runs.
std::vector<std::string> dataLines(const std::string& path) {
    return splitLines(capture("bcftools view -H " + path));
}

} // namespace

TEST(TNModelApplyAlgo, ScoresEveryRecordAtAnyThreadCount) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
    const Fixture& f = fx();
    const std::string one = tempPath("one.vcf.gz"), eight = tempPath("eight.vcf.gz");
    DriverRun a = runApply("-t 1 -r " + f.ref, "-m " + f.model + " -v " + f.vcf + " " + one);
    ASSERT_EQ(a.rc, 0) << a.err;
    // This run also changes --traverse_param and uses the long option names, so equal records
    // cover those as well as the thread count.
    DriverRun b = runApply("-t 8 --traverse_param 1000/100 -r " + f.ref,
                           "--model " + f.model + " --vcf " + f.vcf + " " + eight);
    ASSERT_EQ(b.rc, 0) << b.err;
    std::vector<std::string> lines = dataLines(one);
    EXPECT_EQ((int)lines.size(), f.records);
    EXPECT_EQ(lines, dataLines(eight));
    std::string quiet;
    // Captures stderr alone, so a warning about the output file counts as a failure.
    EXPECT_EQ(run("bcftools view " + one + " 2>&1 >/dev/null", &quiet), 0);
    EXPECT_EQ(quiet, "");
    EXPECT_TRUE(exists(one + ".tbi"));

    std::string header = capture("bcftools view -h " + one);
    EXPECT_NE(header.find("##FILTER=<ID=MLrejected,Description=\"Rejected by machine learning model\">"),
              std::string::npos);
    EXPECT_NE(
        header.find("##INFO=<ID=ML_PROB,Number=1,Type=Float,Description=\"Machine learning probability\">"),
        std::string::npos);
    EXPECT_NE(header.find("##QuiravelCommandLine.TNModelApply=<ID=TNModelApply,"), std::string::npos);

    // Verdicts against the printed probability (20 trees: shares of 0.05,
    // printed exactly) and the input filter.
    std::vector<std::string> input = dataLines(f.vcf);
    ASSERT_EQ(input.size(), lines.size());
    int positives = 0, rejectedByModel = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> in = splitTabs(input[i]), out = splitTabs(lines[i]);
        // Records are paired by line number, so this confirms that the output kept the input order
        // before the verdicts are compared.
        ASSERT_EQ(in[1], out[1]);
        size_t at = out[7].find("ML_PROB=");
        ASSERT_NE(at, std::string::npos) << lines[i];
        // Skips the 8 characters of "ML_PROB=".
        double p = strtod(out[7].c_str() + at + 8, nullptr);
        // A probability of exactly 0.5, 10 of 20 trees, is a rejection. The small margin keeps
        // rounding in the printed value from turning it into a pass.
        bool pass = p > 0.5 + 1e-9;
        // A rejection replaces PASS, "." and an earlier MLrejected but is appended to other
        // filters, so LowQual becomes LowQual;MLrejected. A pass changes only "." and leaves other
        // filters, including an earlier MLrejected, in place.
        std::string want = in[6];
        if (!pass)
            want =
                (want == "PASS" || want == "." || want == "MLrejected") ? "MLrejected" : want + ";MLrejected";
        else if (want == ".")
            want = "PASS";
        EXPECT_EQ(out[6], want) << lines[i];
        rejectedByModel += !pass;
        // Counted from the final filter and not from the probability. A record that came in as
        // MLrejected is no positive even when the model passes it, while a passed LowQual record
        // is one.
        positives += out[6].find("MLrejected") == std::string::npos;
    }
    // Both verdicts must occur often enough, or the comparison above would say little about one of
    // them.
    EXPECT_GT(rejectedByModel, 10);
    EXPECT_GT(positives, 10);
    char rate[32];
    // The detour through float repeats single precision rounding, so that the six printed decimals
    // agree with the summary.
    snprintf(rate, sizeof rate, "%f", (double)(float)((double)positives / (double)lines.size()));
    std::string summary =
        "Output File " + one + " is produced\nTotal predicted positive cases: " + std::to_string(positives) +
        ", out of total " + std::to_string(lines.size()) + " records. The rate is " + rate + "\n";
    EXPECT_EQ(a.out, summary);
    // The second summary names another output file, so only the counts are compared.
    EXPECT_NE(b.out.find(std::to_string(positives) + ", out of total " + std::to_string(lines.size())),
              std::string::npos);
}

TEST(TNModelApplyAlgo, OnlyTraversedRecords) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
    const Fixture& f = fx();
    const std::string out = tempPath("chr2.vcf");
    DriverRun r = runApply("-t 2 -r " + f.ref + " --interval chr2:1-3000",
                           "-m " + f.model + " -v " + f.vcf + " " + out);
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> got = dataLines(out);
    // A region query returns records that overlap the region, which can include more than those
    // starting in it.
    std::vector<std::string> want = splitLines(capture("bcftools view -H " + f.vcf + " chr2:1-3000"));
    // Without this, an output and an expectation that are both empty would pass.
    ASSERT_FALSE(got.empty());
    // Records starting in the interval; a deletion reaching in from before it
    // is not written.
    size_t starting = 0;
    // The interval begins at base 1, so only its upper end needs a test.
    for (const std::string& l : want)
        if (std::stoi(splitTabs(l)[1]) <= 3000) ++starting;
    EXPECT_EQ(got.size(), starting);
    for (const std::string& l : got) EXPECT_EQ(splitTabs(l)[0], "chr2");

    const std::string none = tempPath("none.vcf.gz");
    r = runApply("-r " + f.ref, "-m " + f.model + " -v " + f.empty + " " + none);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(dataLines(none).empty());
    // The text is checked up to the rate and no further, since zero of zero has no defined value.
    EXPECT_NE(r.out.find("Total predicted positive cases: 0, out of total 0 records. The rate is "),
              std::string::npos);
}

TEST(TNModelApplyAlgo, BadInputEndsTheRunBeforeOutput) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
    const Fixture& f = fx();
    // A fresh directory means the output cannot be left from another test. The cases share one
    // output path, so a file left by one would also fail those after it.
    TempDir d;
    // This file can be read but is no model, which separates a failed load from a failed access.
    std::string foreign = d.write("foreign.bundle", "##Created\nnot a model\n");
    nlohmann::json noIndel = tnfixture::description();
    // The description stays valid JSON, so the failure comes when the absent entry is read with
    // the wrong type.
    noIndel["Models"].erase("INDEL");
    std::string noIndelPath = tnfixture::writeModel(d.path("noindel.bundle"), noIndel.dump());
    nlohmann::json unknown = tnfixture::description();
    // The bundle itself loads. The run has to fail when the feature XYZ is looked up among the
    // fields of the VCF.
    unknown["Models"]["SNP"]["Features"] = "TLOD,AF<0>,XYZ";
    std::string unknownPath = tnfixture::writeModel(d.path("unknown.bundle"), unknown.dump());
    std::string otherRef = d.path("other.fa");
    std::mt19937 g(1);
    // The only contig here is chrX, which the calls on chr1 and chr2 do not share.
    writeFasta(otherRef, {{"chrX", 5000}}, [&] { return (int)(g() % 4); });
    expectRun("samtools faidx " + otherRef);
    const std::string out = d.path("out.vcf.gz");
    struct Case {
        std::string driverArgs, algoArgs, message;
    };
    const std::string ref = "-r " + f.ref;
    // Each case starts from arguments that work and spoils one of them, so the expected message
    // can be tied to a single cause.
    const Case cases[] = {
        {ref, "-m " + d.path("missing.bundle") + " -v " + f.vcf + " " + out,
         "TNModelApply: Cannot access the model file"},
        {ref, "-m " + foreign + " -v " + f.vcf + " " + out, "Failed to load the model file."},
        {ref, "-m " + noIndelPath + " -v " + f.vcf + " " + out,
         "Failed to read the model description of " + noIndelPath + ": [json.exception.type_error.302]"},
        {ref, "-m " + unknownPath + " -v " + f.vcf + " " + out,
         "Unknown info field XYZ. Please use Quiravel Palvorn tumor/normal vcf as input."},
        {"-r " + otherRef, "-m " + f.model + " -v " + f.vcf + " " + out,
         "TNModelApply: Contigs in vcf " + f.vcf + " are not compatible with reference"},
        {ref, "-m " + f.model + " -v " + f.vcf + " " + out + " " + out + "2",
         "TNModelApply: extra argument after output"},
        {ref, "-m " + f.model + " -v " + f.vcf, "TNModelApply:missing output file"},
        {ref, "-m " + f.model + " " + out, "TNModelApply: no vcf file for analysis"},
        {ref, "-v " + f.vcf + " " + out, "TNModelApply: no model file is provided"},
        {"", "-m " + f.model + " -v " + f.vcf + " " + out, "TNModelApply: Missing reference"},
        {ref, "-m " + f.model + " -v " + f.vcf + " --bogus 1 " + out, "TNModelApply: unkown option"},
    };
    for (const Case& c : cases) {
        DriverRun r = runApply(c.driverArgs, c.algoArgs);
        EXPECT_EQ(r.rc, 1) << c.algoArgs << "\n" << r.err;
        // Looks for the message anywhere in stderr, so other log lines around it do not matter,
        // but its spelling has to match to the letter.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
        EXPECT_FALSE(exists(out)) << c.algoArgs;
    }
}

TEST(TNModelApplyAlgo, Help) {
    std::string err;
    // Needs neither the fixture nor the outside tools. Both streams are joined, so the text is
    // found on whichever one it is printed, and the exit code is not checked.
    run(kDriver + " --help --algo TNModelApply 2>&1", &err);
    EXPECT_NE(err.find("Usage for TNModelApply: \n driver -r reference.fasta [driver_options] \\\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Model File"), std::string::npos);
    EXPECT_NE(err.find("Input VCF file for model prediction"), std::string::npos);
}
