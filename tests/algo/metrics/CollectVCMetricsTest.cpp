// CollectVCMetrics: the genotype and allele-type rules, the hand fixture's
// tables worked out by hand, bcftools call sets checked against a pysam
// recomputation and against bcftools counts, isec, stats and fill-tags,
// thread counts and interval lists, the set-up failures, and a failed write
// that publishes neither file.
// test-processors: 8 CollectVCMetricsTest.CallSetsAgreeWithPysamAndBcftools
// test-processors: 4 CollectVCMetricsTest.IntervalsCountEachRecordOnce
#include "algo/metrics/CollectVCMetrics.h"
#include "algo/metrics/MetricsTestUtil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "driver/DriverTestUtil.h"
#include "readdata/genome/FAHandle.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::runDriver;
using namespace metricstest;
using namespace testutil;

const char kSummary[] = ".variant_calling_summary_metrics";
const char kDetail[] = ".variant_calling_detail_metrics";

TEST(CollectVCMetricsRules, GenotypeClasses) {
    const struct {
        const char* gt;
        int cls;
        int copies;
    } cases[] = {
        {"0/0", 1, 0}, {"0|1", 3, 1},   {"1/0", 3, 1}, {"1/1", 2, 2}, {"2|2", 2, 2},
        {"1/2", 3, 2}, {"./.", 0, 0},   {".|.", 0, 0}, {"./1", 0, 0}, {"1/.", 0, 0},
        {"1", 0, 0},   {"0/1/1", 0, 0}, {"0:1", 0, 0}, {"", 0, 0},
    };
    for (const auto& c : cases) {
        int copies = -1;
        EXPECT_EQ(genotypeClass(c.gt, static_cast<int>(strlen(c.gt)), &copies), c.cls) << c.gt;
        EXPECT_EQ(copies, c.copies) << c.gt;
    }
}

TEST(CollectVCMetricsRules, VariantTypes) {
    const struct {
        const char* ref;
        const char* alt;
        int type;
    } cases[] = {
        {"A", "G", 1},
        {"a", "g", 1},
        {"A", "AT", 2},
        {"AT", "A", 2},
        {"AT", "GTT", 2},
        {"AC", "GT", 4},
        {"A", "C,AT", 3},
        {"A", "C,T", 1},
        {"A", "<DEL>", 8},
        {"A", "A[chr2:5[", 8},
        {"G", "G]17:198982]", 8},
        {"G", "]13:123456]AGTNNNNNCAT", 8},
        {"A", ".", 0},
        {"A", "A", 0},
        {"AT", "AT,A", 2},
        {"A", ".AC.", 8},
        {"A", "*", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(variantType(c.ref, c.alt, nullptr), c.type) << c.ref << " " << c.alt;
    // Limited to the alleles some genotype names.
    const std::vector<uint8_t> firstOnly = {1, 0};
    EXPECT_EQ(variantType("A", "C,AT", &firstOnly), 1);
}

TEST(CollectVCMetricsRules, CountsPrintWholePastAMillion) {
    VariantCallingCounts c;
    c.totalMultiallelicSnps = 1234567;
    c.totalComplexIndels = 1000000;
    c.totalSnps = 3;
    c.numInDbSnp = 1;
    c.finalize();
    const std::vector<std::string> f = splitTabs(c.row());
    ASSERT_EQ(f.size(), 20u);
    EXPECT_EQ(f[4], "0.333333");
    EXPECT_EQ(f[14], "1234567");
    EXPECT_EQ(f[16], "1000000");
}

class CollectVCMetricsTest : public MetricsSuite<CollectVCMetricsTest> {
public:
    static std::string lack() {
        return testutil::skipReason({"samtools", "bcftools", "bgzip", "tabix", "python3-pysam"});
    }
    static void prepare(const std::string& d) {
        copyReference(d);
        const std::string vcf = std::string(TEST_DATA_DIR) + "/vcf";
        expectRun("cd " + d + " && cp " + kData + "/vc_calls.vcf " + kData +
                  "/vc_dbsnp.vcf . && bgzip -f vc_calls.vcf && bgzip -f vc_dbsnp.vcf && tabix -p vcf "
                  "vc_calls.vcf.gz && tabix -p vcf vc_dbsnp.vcf.gz");
        // The example's reference and two bcftools call sets on it: one
        // sample with low-quality calls failed, and 300 samples with the
        // common variants failed.
        expectRun("cd " + d + " && cp " + std::string(TEST_DATA_DIR) +
                  "/../../examples/ref.fa ex.fa && samtools faidx ex.fa");
        const std::vector<std::pair<std::string, std::string>> sets = {
            {"calls_mv", "-s LowQual -e 'QUAL<50'"}, {"genotypes", "-s Common -e 'INFO/AF>0.3'"}};
        for (size_t i = 0; i < sets.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            expectRun("cd " + d + " && bcftools filter " + sets[i].second + " " + vcf + "/" + sets[i].first +
                      ".vcf.gz 2>/dev/null | /usr/bin/python3 " + kData + "/make_vc_inputs.py raw" + n +
                      ".vcf dbsnp" + n + ".vcf && bcftools +fill-tags raw" + n + ".vcf -Oz -o calls" + n +
                      ".vcf.gz -- -t AC,AN 2>/dev/null && bgzip -f dbsnp" + n + ".vcf && tabix -p vcf calls" +
                      n + ".vcf.gz && tabix -p vcf dbsnp" + n + ".vcf.gz");
        }
    }

protected:
    static DriverRun vcm(const std::string& ref, const std::vector<std::string>& options,
                         const std::string& prefix, const std::vector<std::string>& driverArgs = {}) {
        std::vector<std::string> a = {"-r", dir->path(ref)};
        a.insert(a.end(), driverArgs.begin(), driverArgs.end());
        a.push_back("--algo");
        a.push_back("CollectVCMetrics");
        a.insert(a.end(), options.begin(), options.end());
        a.push_back(prefix);
        return runDriver(a);
    }
    // Both tables, without the command lines.
    static std::string tables(const std::string& prefix) {
        return body(prefix + kSummary) + body(prefix + kDetail);
    }
    static std::string pysam(const std::string& calls, const std::string& dbsnp) {
        return capture("/usr/bin/python3 " + kData + "/vc_metrics.py " + dir->path(calls) + " " +
                       dir->path(dbsnp));
    }
    static long count(const std::string& cmd) {
        return std::stol(capture("cd " + dir->path() + " && " + cmd));
    }
};

// Every rule of the counting on fifteen records of three samples, worked out
// by hand: a dbSNP SNP of other alleles makes a SNP known, one a base before
// does not; a dbSNP deletion that spans an insertion makes it known; lower
// case is a transversion; AT>GTT is complex, AC>GT and A>C,AT count
// nowhere; C>T,G with only T called is multi-allelic; 0/1/1 and no-calls
// have no class; a 1/2 call carries two copies, so it is no singleton.
TEST_F(CollectVCMetricsTest, HandFixtureTables) {
    const std::string prefix = dir->path("hand");
    DriverRun r =
        vcm("ref.fa", {"--vcf", dir->path("vc_calls.vcf.gz"), "-d", dir->path("vc_dbsnp.vcf.gz")}, prefix);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string title = "TOTAL_SNPS\tNUM_IN_DB_SNP\tNOVEL_SNPS\tFILTERED_SNPS\tPCT_DBSNP\tDBSNP_"
                              "TITV\tNOVEL_TITV\tTOTAL_INDELS\t"
                              "NOVEL_INDELS\tFILTERED_INDELS\tPCT_DBSNP_INDELS\tNUM_IN_DB_SNP_INDELS\tDBSNP_"
                              "INS_DEL_RATIO\tNOVEL_INS_DEL_"
                              "RATIO\tTOTAL_MULTIALLELIC_SNPS\tNUM_IN_DB_SNP_MULTIALLELIC\tTOTAL_COMPLEX_"
                              "INDELS\tNUM_IN_DB_SNP_COMPLEX_"
                              "INDELS\tSNP_REFERENCE_BIAS\tNUM_SINGLETONS";
    // The run wrapper gives the run its thread count first.
    const std::string header = "#QuiravelCommandLine: " + std::string(DRIVER_BIN) + " -t " +
                               std::to_string(drivertest::kDriverThreads) + " -r " + dir->path("ref.fa") +
                               " --algo CollectVCMetrics --vcf " + dir->path("vc_calls.vcf.gz") + " -d " +
                               dir->path("vc_dbsnp.vcf.gz") + " " + prefix + "\n";
    EXPECT_EQ(readFile(prefix + kSummary),
              header + title + "\n5\t1\t4\t1\t0.2\t0\t1\t2\t1\t1\t0.5\t1\t0\t0\t1\t1\t1\t1\t0.461538\t5\n\n");
    EXPECT_EQ(readFile(prefix + kDetail),
              header + "SAMPLE_ALIAS\tHET_HOMVAR_RATIO\t" + title +
                  "\n"
                  "S1\t7\t3\t1\t2\t1\t0.333333\t0\t0\t1\t1\t0\t0\t0\t0\t0\t1\t1\t1\t1\t0.45\t3\n"
                  "S2\t3\t2\t0\t2\t0\t0\t0\t0\t1\t0\t1\t1\t1\t0\t0\t1\t1\t0\t0\t0.5\t1\n"
                  "S3\t1\t2\t0\t2\t0\t0\t0\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0.5\t1\n\n");
    EXPECT_EQ(tables(prefix), pysam("vc_calls.vcf.gz", "vc_dbsnp.vcf.gz"));

    // A VCF without samples counts nothing and lists no sample.
    r = vcm("ref.fa", {"-v", dir->path("vc_dbsnp.vcf.gz"), "-d", dir->path("vc_dbsnp.vcf.gz")},
            dir->path("none"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(body(dir->path("none") + kSummary),
              title + "\n0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n\n");
    EXPECT_EQ(body(dir->path("none") + kDetail), "SAMPLE_ALIAS\tHET_HOMVAR_RATIO\t" + title + "\n\n");
}

TEST_F(CollectVCMetricsTest, CallSetsAgreeWithPysamAndBcftools) {
    for (const std::string n : {"1", "2"}) {
        SCOPED_TRACE("call set " + n);
        const std::string calls = "calls" + n + ".vcf.gz", dbsnp = "dbsnp" + n + ".vcf.gz";
        const std::string one = dir->path("c" + n + "_t1"), eight = dir->path("c" + n + "_t8");
        DriverRun r =
            vcm("ex.fa", {"--vcf", dir->path(calls), "--dbsnp", dir->path(dbsnp)}, one, {"-t", "1"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = vcm("ex.fa", {"--vcf", dir->path(calls), "--dbsnp", dir->path(dbsnp)}, eight,
                {"-t", "8", "--traverse_param", "5000"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tables(one), tables(eight));
        EXPECT_EQ(tables(one), pysam(calls, dbsnp));

        const std::vector<std::string> s = splitTabs(splitLines(body(one + kSummary))[1]);
        ASSERT_EQ(s.size(), 20u);
        const std::string pass = "bcftools view -H -f PASS,. -c 1 ";
        EXPECT_EQ(std::stol(s[0]), count(pass + "-v snps -m2 -M2 " + calls + " | wc -l"));
        EXPECT_EQ(std::stol(s[3]),
                  count("bcftools view -H -c 1 -v snps -e 'FILTER=\"PASS\" || FILTER=\".\"' " + calls +
                        " | wc -l"));
        EXPECT_EQ(std::stol(s[14]), count(pass + "-v snps -m3 " + calls + " | wc -l"));
        // Simple indels: the first bases agree and one side is one base.
        EXPECT_EQ(std::stol(s[7]),
                  count(pass + "-v indels -m2 -M2 " + calls +
                        " | awk '{r=$4; a=$5; if (substr(r,1,1) == substr(a,1,1) && (length(r) == 1 "
                        "|| length(a) == 1)) n++} END {print n+0}'"));
        // Known SNPs: the passing biallelic SNPs at a position where dbSNP
        // has a SNP, whatever its alleles.
        expectRun("cd " + dir->path() + " && bcftools view -f PASS,. -c 1 -v snps -m2 -M2 -Oz -o pass" + n +
                  ".vcf.gz " + calls + " && tabix -f pass" + n +
                  ".vcf.gz && bcftools view -v snps -Oz -o dbsnps" + n + ".vcf.gz " + dbsnp +
                  " && tabix -f dbsnps" + n + ".vcf.gz && rm -rf isec" + n +
                  " && bcftools isec -c all -p isec" + n + " pass" + n + ".vcf.gz dbsnps" + n + ".vcf.gz");
        EXPECT_EQ(std::stol(s[1]), count("grep -vc '^#' isec" + n + "/0002.vcf"));
        // Transitions over transversions of the known and the novel SNPs.
        auto titv = [&](const std::string& part) {
            const std::vector<std::string> f = splitTabs(
                capture("cd " + dir->path() + " && bcftools stats isec" + n + "/" + part + " | grep ^TSTV"));
            char buf[32];
            snprintf(buf, sizeof buf, "%g", std::stod(f[3]) == 0 ? 0.0 : std::stod(f[2]) / std::stod(f[3]));
            return std::string(buf);
        };
        EXPECT_EQ(s[5], titv("0002.vcf"));
        EXPECT_EQ(s[6], titv("0000.vcf"));
        // Singletons: passing records whose allele counts add up to 1.
        EXPECT_EQ(
            std::stol(s[19]),
            count("bcftools view -f PASS,. " + calls +
                  " | bcftools query -f '%AC\\n' | awk -F, '{s=0; for (i=1; i<=NF; i++) s+=$i; if (s==1) "
                  "n++} END {print n+0}'"));
        // Heterozygous over homozygous-variant calls per sample: SNPs from
        // the PSC lines, indels from the PSI lines.
        std::map<std::string, std::pair<double, double>> genotypes;
        for (const std::string& line :
             splitLines(capture("cd " + dir->path() + " && bcftools view -f PASS,. " + calls +
                                " | bcftools stats -s - | grep '^PS[CI]'"))) {
            const std::vector<std::string> f = splitTabs(line);
            std::pair<double, double>& c = genotypes[f[2]];
            if (f[0] == "PSC") {
                c.first += std::stod(f[5]);
                c.second += std::stod(f[4]);
            } else {
                c.first += std::stod(f[7]) + std::stod(f[8]);
                c.second += std::stod(f[9]) + std::stod(f[10]);
            }
        }
        std::map<std::string, std::string> ratio;
        for (const auto& e : genotypes) {
            char buf[32];
            snprintf(buf, sizeof buf, "%g", e.second.second == 0 ? 0.0 : e.second.first / e.second.second);
            ratio[e.first] = buf;
        }
        const std::vector<std::string> detail = splitLines(body(one + kDetail));
        ASSERT_EQ(detail.size(), ratio.size() + 2);
        for (size_t i = 1; i + 1 < detail.size(); ++i) {
            const std::vector<std::string> f = splitTabs(detail[i]);
            EXPECT_EQ(f[1], ratio[f[0]]) << f[0];
        }
    }
}

// Intervals that cut through records: adjacent ones that split a deletion,
// and one that begins inside another after a gap. Each record overlapping
// the intervals counts once, those wholly in a gap not at all.
TEST_F(CollectVCMetricsTest, IntervalsCountEachRecordOnce) {
    const std::string d = dir->path();
    expectRun("cd " + d +
              " && bcftools view -H -v indels calls1.vcf.gz | awk 'length($4) > 1' | head -2 | "
              "awk 'BEGIN{OFS=\"\\t\"} NR==1 {print $1, 0, $2; print $1, $2, $2 + 3000} "
              "NR==2 {print $1, $2, 100000}' > cut.bed && cat cut.bed");
    const std::vector<std::string> bed = splitLines(readFile(d + "/cut.bed"));
    ASSERT_EQ(bed.size(), 3u);
    const std::string prefix = dir->path("cut");
    const DriverRun r =
        vcm("ex.fa", {"--vcf", dir->path("calls1.vcf.gz"), "--dbsnp", dir->path("dbsnp1.vcf.gz")}, prefix,
            {"--interval", d + "/cut.bed", "-t", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The records that overlap the intervals, with their dbSNP.
    expectRun("cd " + d +
              " && bcftools view --regions-overlap 1 -R cut.bed -Oz -o cutcalls.vcf.gz calls1.vcf.gz && "
              "tabix -f cutcalls.vcf.gz");
    EXPECT_LT(count("bcftools view -H cutcalls.vcf.gz | wc -l"),
              count("bcftools view -H calls1.vcf.gz | wc -l"));
    EXPECT_EQ(tables(prefix), pysam("cutcalls.vcf.gz", "dbsnp1.vcf.gz"));
}

struct BadCase {
    const char* label;
    std::vector<std::string> driverArgs; // "REF" is replaced
    std::vector<std::string> algoArgs;   // "OUT", "VCF", "DB" are replaced
    const char* message;
    int status;
};

TEST_F(CollectVCMetricsTest, BadSetUpFailsAndLeavesNoFile) {
    const std::string d = dir->path();
    expectRun("cd " + d +
              " && cp vc_calls.vcf.gz noindex.vcf.gz && printf 'not a vcf\\n' | bgzip > text.vcf.gz"
              " && tabix -f -s1 -b2 -e2 text.vcf.gz 2>/dev/null; ln -sf vc_calls.vcf.gz "
              "p.variant_calling_detail_metrics");
    const std::vector<BadCase> cases = {
        {"unknown option", {"-r", "REF"}, {"--bogus", "VCF", "OUT"}, "CollectVCMetrics: unknown option", 1},
        {"missing output",
         {"-r", "REF"},
         {"-v", "VCF", "-d", "DB"},
         "CollectVCMetrics: missing output file",
         1},
        {"extra output",
         {"-r", "REF"},
         {"-v", "VCF", "-d", "DB", "OUT", "OUT"},
         ": extra argument after output",
         1},
        {"no reference", {}, {"-v", "VCF", "-d", "DB", "OUT"}, "CollectVCMetrics: Missing reference", 1},
        {"no dbsnp", {"-r", "REF"}, {"-v", "VCF", "OUT"}, "CollectVCMetrics: no reference dbSNP file", 1},
        {"no vcf", {"-r", "REF"}, {"-d", "DB", "OUT"}, "CollectVCMetrics: no vcf file for analysis", 1},
        {"other contigs",
         {"-r", d + "/ex.fa"},
         {"-v", "VCF", "-d", "DB", "OUT"},
         "CollectVCMetrics: Contigs in vcf ",
         1},
        {"no index", {"-r", "REF"}, {"-v", d + "/noindex.vcf.gz", "-d", "DB", "OUT"}, "index", 1},
        {"not a vcf", {"-r", "REF"}, {"-v", "VCF", "-d", d + "/text.vcf.gz", "OUT"}, "text.vcf.gz", 1},
        {"missing directory",
         {"-r", "REF"},
         {"-v", "VCF", "-d", "DB", "NODIR"},
         "CollectVCMetrics: cannot open file ",
         1},
        {"output is an input", {"-r", "REF"}, {"-v", "VCF", "-d", "DB", d + "/p"}, "is also an input", 1},
        {"sharded run",
         {"-r", "REF", "--shard", "chr1:1-100"},
         {"-v", "VCF", "-d", "DB", "OUT"},
         "does not support",
         255},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.label);
        const TempDir run;
        auto fill = [&](std::vector<std::string> words) {
            for (std::string& w : words) {
                if (w == "REF") w = dir->path("ref.fa");
                if (w == "VCF") w = dir->path("vc_calls.vcf.gz");
                if (w == "DB") w = dir->path("vc_dbsnp.vcf.gz");
                if (w == "OUT") w = run.path("m");
                if (w == "NODIR") w = run.path("nodir/m");
            }
            return words;
        };
        std::vector<std::string> args = fill(c.driverArgs);
        args.push_back("--algo");
        args.push_back("CollectVCMetrics");
        for (const std::string& w : fill(c.algoArgs)) args.push_back(w);
        const std::string before = readFile(d + "/p.variant_calling_detail_metrics");
        const DriverRun r = runDriver(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(listDir(run.path()), std::vector<std::string>{});
        EXPECT_EQ(readFile(d + "/p.variant_calling_detail_metrics"), before);
        EXPECT_FALSE(exists(d + "/p.variant_calling_summary_metrics"));
    }
    EXPECT_EQ(readFile(d + "/p.variant_calling_detail_metrics"), readFile(d + "/vc_calls.vcf.gz"));
    // The name of the output that cannot be made.
    const TempDir run;
    const DriverRun r =
        vcm("ref.fa", {"-v", dir->path("vc_calls.vcf.gz"), "-d", dir->path("vc_dbsnp.vcf.gz")},
            run.path("nodir/m"));
    EXPECT_NE(r.err.find("CollectVCMetrics: cannot open file " + run.path("nodir/m") + kSummary + ", "),
              std::string::npos)
        << r.err;

    // Help mode creates nothing.
    const DriverRun h = runDriver({"--help", "algo", "CollectVCMetrics"});
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.err.find("Usage for CollectVCMetrics:\n  driver -r reference.fasta [driver_options] \\\n"
                         "         --algo CollectVCMetrics [algo_options] --vcf/-v input.vcf \\\n"
                         "         --dbsnp/-d dbsnp.vcf outputPrefix\n\nOptions for CollectVCMetrics:\n"),
              std::string::npos)
        << h.err;
    EXPECT_NE(h.err.find("  -d, --dbsnp"), std::string::npos) << h.err;
    EXPECT_EQ(listDir(run.path()), std::vector<std::string>{});
}

// A write that fails (the device is full) publishes neither file.
TEST_F(CollectVCMetricsTest, FailedWritePublishesNothing) {
    const TempDir out;
    FAHandle ref(dir->path("ref.fa").c_str());
    AlgoContext ctx;
    ctx.reference = &ref;
    ctx.commandLine = "driver";
    const std::string prefix = out.path("m");
    Words words({"CollectVCMetrics", "-v", dir->path("vc_calls.vcf.gz").c_str(), "-d",
                 dir->path("vc_dbsnp.vcf.gz").c_str(), prefix.c_str()});
    CollectVCMetrics algo(ctx, 6, words.argv());
    algo.init();
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ASSERT_GE(dup2(full, fileno(algo.detailFile->stream())), 0);
    close(full);
    try {
        algo.finish();
        FAIL() << "finish succeeded on a full device";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("CollectVCMetrics: Failed to close file " + prefix + kDetail),
                  std::string::npos)
            << e.what();
    }
    algo.summaryFile.reset();
    algo.detailFile.reset();
    EXPECT_EQ(listDir(out.path()), std::vector<std::string>{});
}

} // namespace
} // namespace quiravel
