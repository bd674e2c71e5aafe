// GVCFtyper: joint genotyping through the real driver, on hand-written gVCFs
// over the small reference of tests/data/gvcftyper, and on gVCFs made by
// bcftools mpileup -g from the Genotyper fixture (tests/data/genotyper),
// cross-checked against bcftools merge + call on the same raw gVCFs.
// test-processors: 8 GVCFtyperRun.ShardsEqualTheWhole
// test-processors: 8 GVCFtyperRun.StreamedEqualsSharded
// test-processors: 8 GVCFtyperRun.ManyInputs
// test-processors: 8 GVCFtyperRun.AgreesWithBcftoolsOnMpileupGVCFs
// test-processors: 8 GVCFtyperRun.StreamedFailuresEnd
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "algo/vcall/GVCFtyperEngine.h"
#include "algo/vcall/GVCFtyperStreamer.h"
#include "base/thread_coop.h"
#include "driver/DriverTestUtil.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/vcf/VcfDamage.h"

namespace quiravel {
namespace {

using namespace testutil;
using drivertest::DriverRun;
using drivertest::runDriver;
using drivertest::runTestDriver;

const std::string kRef = std::string(TEST_DATA_DIR) + "/gvcftyper/ref.fa";
const std::string kGenoData = std::string(TEST_DATA_DIR) + "/genotyper/";
const std::string kConvert = std::string(TEST_DATA_DIR) + "/mpileup-to-gvcf.py";

const std::vector<std::string> kPeers = {"bcftools", "tabix", "bgzip"};

// A gVCF with the header lines GVCFtyper needs; records are written with
// blanks for tabs.
std::string gvcfText(const std::vector<std::string>& samples, const std::vector<std::string>& records,
                     const std::string& extraHeader = "", bool gvcf = true) {
    std::string t = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=600>\n##contig=<ID=c2,length=300>\n";
    if (gvcf)
        t += "##ALT=<ID=NON_REF,Description=\"Any other allele\">\n"
             "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
             "##GVCFBlock0-100=minGQ=0(inclusive),maxGQ=100(exclusive)\n";
    t += "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
         "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
         "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allele depths\">\n"
         "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
         "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality\">\n"
         "##FORMAT=<ID=MIN_DP,Number=1,Type=Integer,Description=\"Minimum depth\">\n"
         "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Likelihoods\">\n"
         "##FORMAT=<ID=XA,Number=A,Type=Integer,Description=\"Per-ALT value\">\n";
    t += extraHeader;
    t += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (const std::string& s : samples) t += "\t" + s;
    t += "\n";
    for (std::string r : records) {
        std::replace(r.begin(), r.end(), ' ', '\t');
        t += r + "\n";
    }
    return t;
}

class GVCFtyperRun : public ::testing::Test {
protected:
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(kPeers); }
    // Writes name.g.vcf.gz with its index; the path.
    std::string input(const std::string& name, const std::string& text) {
        const std::string p = dir.write(name + ".g.vcf", text);
        expectRun("bgzip -f " + p + " && tabix -f -p vcf " + p + ".gz");
        return p + ".gz";
    }
    DriverRun typer(const std::vector<std::string>& pre, const std::vector<std::string>& algo) {
        std::vector<std::string> args = pre;
        args.insert(args.end(), {"-r", kRef, "--algo", "GVCFtyper"});
        args.insert(args.end(), algo.begin(), algo.end());
        return runDriver(args);
    }
    std::string query(const std::string& file, const std::string& fmt) {
        return capture("bcftools query -f '" + fmt + "' " + file);
    }
    std::string path(const std::string& n) const { return dir.path(n); }
    TempDir dir;
};

// Two samples: S1 homozygous for the deletion TGTT>T at c1:100 (covering
// 101-103), S2 heterozygous C at 102 inside it, S3 with GQ only.
const std::vector<std::string> kDelS1 = {
    "c1 1 . T <NON_REF> . . END=99 GT:DP:GQ:MIN_DP:PL 0/0:20:60:18:0,60,600",
    "c1 100 . TGTT T,<NON_REF> 500 . DP=20 GT:AD:DP:GQ:PL 1/1:0,20,0:20:60:900,60,0,900,60,900",
    "c1 104 . T <NON_REF> . . END=600 GT:DP:GQ:MIN_DP:PL 0/0:20:60:18:0,60,600",
};
const std::vector<std::string> kDelS2 = {
    "c1 1 . T <NON_REF> . . END=101 GT:DP:GQ:MIN_DP:PL 0/0:20:60:18:0,60,600",
    "c1 102 . T C,<NON_REF> 300 . DP=20 GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:300,0,300,330,330,660",
    "c1 103 . T <NON_REF> . . END=600 GT:DP:GQ:MIN_DP:PL 0/0:20:60:18:0,60,600",
};
const std::vector<std::string> kGqOnly = {
    "c1 1 . T <NON_REF> . . END=600 GT:DP:GQ:MIN_DP 0/0:15:40:15",
};

TEST_F(GVCFtyperRun, SpanningDeletionAndGQOnlySample) {
    const std::string a = input("s1", gvcfText({"S1"}, kDelS1));
    const std::string b = input("s2", gvcfText({"S2"}, kDelS2));
    const std::string c = input("s3", gvcfText({"S3"}, kGqOnly));
    DriverRun r = typer({"-t", "1"}, {"-v", a, "-v", b, path("out.vcf.gz"), c});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(query(path("out.vcf.gz"), "%POS %REF %ALT[ %GT]\\n"), "100 TGTT T 1/1 0/0 0/0\n"
                                                                    "102 T C,* 2/2 0/1 0/0\n");
    // S3's likelihoods came from its GQ: no PL is written for it.
    EXPECT_EQ(capture("bcftools query -s S3 -f '[%PL]\\n' " + path("out.vcf.gz")), ".\n.\n");
    // Valid for bcftools; AC and AN as fill-tags counts them.
    std::string err;
    EXPECT_EQ(run("bcftools view " + path("out.vcf.gz") + " 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(query(path("out.vcf.gz"), "%AC %AN\\n"),
              capture("bcftools +fill-tags " + path("out.vcf.gz") +
                      " -- -t AC,AN 2>/dev/null | bcftools query -f '%AC %AN\\n'"));
    EXPECT_EQ(
        run("bcftools norm -c e -f " + kRef + " " + path("out.vcf.gz") + " -Ou -o /dev/null 2>/dev/null"), 0);
    EXPECT_EQ(capture("bcftools index -n " + path("out.vcf.gz")), "2\n");
}

// Any shard size, thread count, interval list or --shard split gives the
// same records: the deletion at 100 reaches into the shard starting at 101.
TEST_F(GVCFtyperRun, ShardsEqualTheWhole) {
    const std::string a = input("s1", gvcfText({"S1"}, kDelS1));
    const std::string b = input("s2", gvcfText({"S2"}, kDelS2));
    const std::string iv = dir.write("iv.bed", "c1\t0\t100\nc1\t101\t600\n");
    for (const std::string mode : {"variant", "all"})
        for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--interval", iv}}) {
            std::vector<std::string> one = {"-t", "1"}, many = {"-t", "8", "--traverse_param", "101/7"};
            one.insert(one.end(), extra.begin(), extra.end());
            many.insert(many.end(), extra.begin(), extra.end());
            ASSERT_EQ(typer(one, {"--emit_mode", mode, path("w.vcf.gz"), a, b}).status, 0);
            DriverRun r = typer(many, {"--emit_mode", mode, path("p.vcf.gz"), a, b});
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string whole = capture("bcftools view -H " + path("w.vcf.gz"));
            EXPECT_EQ(whole, capture("bcftools view -H " + path("p.vcf.gz"))) << mode << " " << extra.size();
            EXPECT_NE(whole.find("\t102\t.\tT\tC,*\t"), std::string::npos) << whole;
        }
    // Two --shard halves joined by --merge equal the whole run.
    ASSERT_EQ(typer({"-t", "2", "--shard", "c1:1-101"}, {path("h1.vcf.gz"), a, b}).status, 0);
    ASSERT_EQ(typer({"-t", "2", "--shard", "c1:102-600", "--shard", "c2"}, {path("h2.vcf.gz"), a, b}).status,
              0);
    DriverRun m =
        runDriver({"--algo", "GVCFtyper", "--merge", path("m.vcf.gz"), path("h1.vcf.gz"), path("h2.vcf.gz")});
    ASSERT_EQ(m.status, 0) << m.err;
    ASSERT_EQ(typer({"-t", "1"}, {path("w.vcf.gz"), a, b}).status, 0);
    EXPECT_EQ(capture("bcftools view -H " + path("m.vcf.gz")),
              capture("bcftools view -H " + path("w.vcf.gz")));
}

// The streamed path (--io_threads) writes the sharded path's records, with
// an index that answers like tabix's own, for any reader and worker count,
// window size, queue depth, interval list or --shard split.
TEST_F(GVCFtyperRun, StreamedEqualsSharded) {
    const std::string a = input("s1", gvcfText({"S1"}, kDelS1));
    const std::string b = input("s2", gvcfText({"S2"}, kDelS2));
    const std::string c = input("s3", gvcfText({"S3"}, kGqOnly));
    // At the end of c2 (300 bases): a deletion whose REF runs past the end,
    // a SNP inside it (with *) and a reference block up to the end (a block
    // whose END lies past the contig is damage and ends the run).
    const std::string e1 = input(
        "e1", gvcfText({"E1"}, {"c2 1 . A <NON_REF> . . END=296 GT:DP:GQ:MIN_DP:PL 0/0:20:60:18:0,60,600",
                                "c2 297 . CGAGA C,<NON_REF> 400 . DP=20 GT:AD:DP:GQ:PL "
                                "0/1:10,10,0:20:99:300,0,300,330,330,660"}));
    const std::string e2 =
        input("e2", gvcfText({"E2"},
                             {"c2 1 . A <NON_REF> . . END=298 GT:DP:GQ:MIN_DP:PL 0/0:20:60:18:0,60,600",
                              "c2 299 . A G,<NON_REF> 300 . DP=20 GT:AD:DP:GQ:PL "
                              "0/1:10,10,0:20:99:300,0,300,330,330,660",
                              "c2 300 . G <NON_REF> . . END=300 GT:DP:GQ:MIN_DP:PL 0/0:20:60:18:0,60,600"}));
    // Gaps above and below --io_minskip 20; c2 has no interval.
    const std::string iv = dir.write("iv.bed", "c1\t0\t100\nc1\t101\t300\nc1\t310\t320\nc1\t400\t600\n");
    const std::vector<std::string> tuning[] = {
        {}, {"--io_winsize", "20", "--io_qdepth", "1"}, {"--io_minskip", "20"}};
    for (const std::string mode : {"variant", "all"})
        for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--interval", iv}}) {
            std::vector<std::string> pre = {"-t", "1"};
            pre.insert(pre.end(), extra.begin(), extra.end());
            ASSERT_EQ(typer(pre, {"--emit_mode", mode, path("w.vcf.gz"), a, b, c, e1, e2}).status, 0);
            const std::string whole = capture("bcftools view -H " + path("w.vcf.gz"));
            const std::string wholeIndex = capture("bcftools index -s " + path("w.vcf.gz"));
            if (extra.empty()) {
                EXPECT_NE(whole.find("c2\t299\t.\tA\tG,*\t"), std::string::npos) << whole;
            }
            for (const char* io : {"1", "2", "9"})
                for (const char* t : {"1", "8"})
                    for (const std::vector<std::string>& tune : tuning) {
                        std::vector<std::string> p2 = {"-t", t, "--traverse_param", "37/7"};
                        p2.insert(p2.end(), extra.begin(), extra.end());
                        std::vector<std::string> words = {"--emit_mode", mode, "--io_threads", io};
                        words.insert(words.end(), tune.begin(), tune.end());
                        words.insert(words.end(), {path("s.vcf.gz"), a, b, c, e1, e2});
                        DriverRun r = typer(p2, words);
                        const std::string what = mode + " io " + io + " t " + t + " " +
                                                 std::to_string(extra.size()) + " " +
                                                 std::to_string(tune.size());
                        ASSERT_EQ(r.status, 0) << what << r.err;
                        EXPECT_EQ(whole, capture("bcftools view -H " + path("s.vcf.gz"))) << what;
                        EXPECT_EQ(capture("bcftools index -s " + path("s.vcf.gz")), wholeIndex) << what;
                    }
            expectRun("cp " + path("s.vcf.gz") + " " + path("t.vcf.gz") + " && tabix -f -p vcf " +
                      path("t.vcf.gz"));
            for (const char* q : {"c1:90-110", "c1:102", "c1:300-450", "c2"})
                EXPECT_EQ(capture("tabix " + path("s.vcf.gz") + " " + q),
                          capture("tabix " + path("t.vcf.gz") + " " + q))
                    << q;
        }
    // --shard halves split inside the deletion at 100 (with * at 102),
    // streamed and joined by --merge, equal the whole run.
    ASSERT_EQ(typer({"-t", "1"}, {path("w.vcf.gz"), a, b}).status, 0);
    ASSERT_EQ(
        typer({"-t", "2", "--shard", "c1:1-101"}, {"--io_threads", "4", path("h1.vcf.gz"), a, b}).status, 0);
    ASSERT_EQ(typer({"-t", "2", "--shard", "c1:102-600", "--shard", "c2"},
                    {"--io_threads", "4", path("h2.vcf.gz"), a, b})
                  .status,
              0);
    DriverRun m =
        runDriver({"--algo", "GVCFtyper", "--merge", path("m.vcf.gz"), path("h1.vcf.gz"), path("h2.vcf.gz")});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(capture("bcftools view -H " + path("m.vcf.gz")),
              capture("bcftools view -H " + path("w.vcf.gz")));
}

// Failures on the streamed path end the run with their message, publish
// nothing and never hang, whichever thread meets them.
TEST_F(GVCFtyperRun, StreamedFailuresEnd) {
    const std::string a = input("s1", gvcfText({"S1"}, kDelS1));
    const std::string b = input("s2", gvcfText({"S2"}, kDelS2));
    std::vector<std::string> badPl = kDelS2;
    badPl[1] = "c1 102 . T C,<NON_REF> 300 . DP=20 GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:300,0,300";
    const std::string pl = input("pl", gvcfText({"S4"}, badPl));
    // A line cut short in the middle of the data.
    const std::string cutText = gvcfText({"S5"}, kDelS1);
    const std::string cut = input("cut", cutText.substr(0, cutText.find("c1\t100\t") + 12));
    struct Case {
        std::string fault;
        std::string input;
        std::string message;
    };
    const Case cases[] = {
        {"", pl, "Inconsistent PL length at c1:102 for sample S4"},
        {"", cut, "Truncated vcf file " + cut},
        {"write:1", b, "GVCFtyper: failed to write to output file " + path("f.vcf.gz") + ", "},
        {"merge:2", b, "GVCFtyper: merge failure injected by a test hook"},
    };
    for (const Case& k : cases)
        for (const char* t : {"1", "8"}) {
            std::map<std::string, std::string> env;
            if (!k.fault.empty()) env["QUIRAVEL_GVCFTYPER_FAULT"] = k.fault;
            // The fault switch exists only in the test build of the driver.
            const std::vector<std::string> args = {"-t",
                                                   t,
                                                   "--traverse_param",
                                                   "37/7",
                                                   "-r",
                                                   kRef,
                                                   "--algo",
                                                   "GVCFtyper",
                                                   "--emit_mode",
                                                   "all",
                                                   "--io_threads",
                                                   "2",
                                                   path("f.vcf.gz"),
                                                   a,
                                                   k.input};
            DriverRun r = k.fault.empty() ? runDriver(args, env) : runTestDriver(args, env);
            EXPECT_GT(r.status, 0) << k.message; // -1: killed as hanging
            EXPECT_NE(r.err.find(k.message), std::string::npos) << k.message << ": " << r.err;
            EXPECT_NE(access(path("f.vcf.gz").c_str(), F_OK), 0) << k.message;
            EXPECT_NE(access(path("f.vcf.gz.tbi").c_str(), F_OK), 0) << k.message;
        }
    // The shipped driver has no fault switch: the same run succeeds.
    const DriverRun r = runDriver({"-r", kRef, "--algo", "GVCFtyper", "--emit_mode", "all", "--io_threads",
                                   "2", path("f.vcf.gz"), a, b},
                                  {{"QUIRAVEL_GVCFTYPER_FAULT", "merge:1"}});
    EXPECT_EQ(r.status, 0) << r.err;
}

// Merged REF from the longest REF, alleles extended to it; pruning by
// evidence; per-allele FORMAT fields other than AD/PL are left out.
TEST_F(GVCFtyperRun, MergedAllelesAndPruning) {
    const std::string a = input(
        "a",
        gvcfText(
            {"A"},
            {"c1 200 . C A,<NON_REF> 300 . DP=20 GT:AD:DP:PL:XA 0/1:10,10,0:20:300,0,300,330,330,660:3,4"}));
    const std::string b = input(
        "b",
        gvcfText({"B"},
                 {"c1 200 . CAG C,<NON_REF> 500 . DP=20 GT:AD:DP:PL 1/1:0,20,0:20:500,60,0,530,60,560"}));
    DriverRun r = typer({}, {path("o.vcf.gz"), a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("per-allele FORMAT fields not carried to the joint alleles: XA"), std::string::npos);
    EXPECT_EQ(query(path("o.vcf.gz"), "%POS %REF %ALT[ %GT][ %AD]\\n"),
              "200 CAG AAG,C 0/1 2/2 10,10,0 0,0,20\n");
    EXPECT_EQ(capture("bcftools view -h " + path("o.vcf.gz") + " | grep -c 'ID=XA' || true"), "0\n");
    // The longest REF belongs only to a record whose ALTs are * and
    // <NON_REF>: the merged REF is still taken from it, the other alleles
    // are extended to it and the shared tail trimmed again.
    const std::string star = input(
        "star",
        gvcfText({"S"},
                 {"c1 200 . CAG *,<NON_REF> 50 . DP=20 GT:AD:DP:PL 0/1:10,10,0:20:50,0,300,330,330,660"}));
    r = typer({}, {path("s.vcf.gz"), a, star});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(query(path("s.vcf.gz"), "%POS %REF %ALT[ %GT]\\n"), "200 C A 0/1 0/0\n");
    // One ALT allowed: the one with the stronger evidence (B's) stays.
    r = typer({}, {"--max_alt_alleles", "1", path("o1.vcf.gz"), a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(query(path("o1.vcf.gz"), "%POS %REF %ALT[ %GT]\\n"), "200 CAG C 0/0 1/1\n");
}

// Pruning keeps the alleles of lowest score (strongest evidence); ties at
// the threshold go by allele order.
TEST_F(GVCFtyperRun, PruningTies) {
    const char* alts[] = {"A", "G", "T", "CA", "CG"};
    struct Case {
        const char* pls[5];
        const char* max;
        std::string want;
    };
    const Case cases[] = {
        {{"0,10,100", "500,0,1000", "500,0,1000", "500,0,1000", "100,0,1000"}, "3", "200 C G,T,CA\n"},
        {{"500,0,1000", "100,0,1000", "100,0,1000", "100,0,1000", "0,10,100"}, "2", "200 C A,G\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::vector<std::string> words = {"--max_alt_alleles", c.max,
                                          path("o" + std::to_string(n) + ".vcf.gz")};
        for (int k = 0; k < 5; ++k) {
            const std::string name = "p" + std::to_string(n) + "_" + std::to_string(k);
            words.push_back(input(name, gvcfText({name}, {std::string("c1 200 . C ") + alts[k] +
                                                          " 50 . DP=20 GT:DP:PL 0/1:20:" + c.pls[k]})));
        }
        DriverRun r = typer({}, words);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(query(words[2], "%POS %REF %ALT\\n"), c.want) << c.max;
        ++n;
    }
}

// Bad inputs: a message naming the file or record, a non-zero status and no
// output that looks finished.
TEST_F(GVCFtyperRun, BadInputs) {
    const std::string good = input("good", gvcfText({"G"}, kGqOnly));
    struct Case {
        std::string name, text, message;
    };
    const Case cases[] = {
        {"plain", gvcfText({"P"}, {"c1 10 . T C 50 . DP=3 GT:PL 0/1:50,0,50"}, "", false),
         "is not a gvcf file"},
        {"contigs",
         [] {
             std::string t = gvcfText({"K"}, kGqOnly);
             t.replace(t.find("length=600"), 10, "length=999");
             return t;
         }(),
         "are not compatible with the reference"},
        {"pl", gvcfText({"L"}, {"c1 100 . T C,<NON_REF> 50 . DP=3 GT:PL 0/1:50,0,50"}),
         "Inconsistent PL length at c1:100 for sample L"},
        {"gt", gvcfText({"T"}, {"c1 100 . T C,<NON_REF> 50 . DP=3 GT:PL 0/3:50,0,50,60,60,90"}),
         "Inconsistent GT at c1:100 for sample T"},
        // Another gVCF of the sample name G, and a file of the same bytes
        // (written the same way), which is refused before any is read.
        {"dup", gvcfText({"G"}, kDelS1),
         "GVCFtyper: input 1 (" + good + ") and input 2 (" + path("dup.g.vcf.gz") +
             ") of the input list hold the same sample name G; the output cannot hold two samples of one "
             "name (--uniquify_samples takes them as samples of their own)"},
        {"copy", gvcfText({"G"}, kGqOnly),
         "GVCFtyper: input 1 (" + good + ") and input 2 (" + path("copy.g.vcf.gz") +
             ") of the input list hold the same data; their samples would be genotyped twice"},
    };
    for (const Case& c : cases) {
        const std::string in = input(c.name, c.text);
        const std::string out = path(c.name + ".out.vcf.gz");
        DriverRun r = typer({}, {out, good, in});
        EXPECT_NE(r.status, 0) << c.name;
        if (c.name == "copy") {
            EXPECT_EQ(r.status, 1) << r.err;
        }
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(exists(out + ".tbi")) << c.name;
    }
    DriverRun r = typer({}, {path("x.vcf.gz"), good, path("missing.g.vcf.gz")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("missing.g.vcf.gz"), std::string::npos) << r.err;
    // A reference that cannot be read where the inputs have records fails
    // the run, naming the window, rather than leaving a silent gap.
    expectRun("cp " + kRef + " " + kRef + ".fai " + dir.path() + "/ && truncate -s 700 " + path("ref.fa"));
    const std::string c2 =
        input("c2", gvcfText({"X"}, {"c2 250 . A C,<NON_REF> 50 . DP=5 GT:PL 0/1:50,0,50,60,60,90"}));
    r = runDriver({"-r", path("ref.fa"), "--algo", "GVCFtyper", path("tr.vcf.gz"), c2});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("GVCFtyper: failed to read the reference at c2:1-300"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(path("tr.vcf.gz.tbi")));
    // Duplicates renamed on request.
    const std::string dup = input("dup2", gvcfText({"G"}, kGqOnly));
    r = typer({}, {"--uniquify_samples", "--emit_mode", "all", path("u.vcf.gz"), good, dup});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(capture("bcftools query -l " + path("u.vcf.gz")), "G\nG:1\n");
}

// Damage that leaves each line whole still ends the run, naming the file
// and the record, with nothing under the output's name; what the format
// allows (trailing FORMAT values left out, a block with GQ but no PL) passes.
TEST_F(GVCFtyperRun, DamagedLinesEndTheRun) {
    const std::string good = input("good", gvcfText({"G"}, kGqOnly));
    const std::vector<std::string> two = {
        "c1 1 . T <NON_REF> . . END=99 GT:DP:GQ:MIN_DP:PL 0/0:20:60:18:0,60,600 0/0:20:60:18:0,60,600",
        "c1 100 . T C,<NON_REF> 500 . DP=20 GT:AD:DP:GQ:PL 0/1:10,10,0:20:60:300,0,300,330,330,660 "
        "0/0:20,0,0:20:60:0,60,600,60,600,600",
        "c1 101 . T <NON_REF> . . END=600 GT:DP:GQ:MIN_DP:PL 0/0:20:60:18:0,60,600 0/0:20:60:18:0,60,600",
    };
    const std::string text = gvcfText({"A", "B"}, two);
    auto edit = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    struct Case {
        std::string name, text, message;
    };
    const Case cases[] = {
        {"nochrom", edit("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\n", ""),
         "Missing #CHROM header line in vcf file "},
        {"joined", edit("0,60,600\nc1\t100\t", "0,60,600\t"),
         ": the record at c1:1 has 20 columns where the #CHROM line has 11\n"},
        {"onesample", edit("\t0/0:20,0,0:20:60:0,60,600,60,600,600", ""),
         ": the record at c1:100 has 10 columns where the #CHROM line has 11\n"},
        {"endpast", edit("END=600", "END=85000"),
         ": the record at c1:101 ends at 85000, past the contig's length 600\n"},
        {"endbefore", edit("END=99", "END=0"), ": the record at c1:1 has its END before its POS\n"},
    };
    for (const Case& c : cases) {
        const std::string in = input(c.name, c.text);
        const std::string out = path(c.name + ".out.vcf.gz");
        DriverRun r = typer({}, {out, good, in});
        EXPECT_NE(r.status, 0) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(in), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(exists(out)) << c.name;
        EXPECT_FALSE(exists(out + ".tbi")) << c.name;
    }
    // Cut at a block boundary: without its end-of-file block.
    {
        const std::string in = input("cut", text);
        expectRun("truncate -s -28 " + in);
        DriverRun r = typer({}, {path("cut.out.vcf.gz"), good, in});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(in + ": the file does not end with the BGZF end-of-file block"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("Truncated vcf file " + in), std::string::npos) << r.err;
        EXPECT_FALSE(exists(path("cut.out.vcf.gz")));
    }
    // Legal: B leaves out MIN_DP and PL in its first block, so its GQ gives
    // the likelihoods there.
    const std::string legal = input("legal", edit("0/0:20:60:18:0,60,600\nc1", "0/0:20:60\nc1"));
    DriverRun r = typer({"-t", "1"}, {"--emit_mode", "all", path("legal.out.vcf.gz"), legal});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string calls = query(path("legal.out.vcf.gz"), "%POS[ %GT]\n");
    EXPECT_NE(calls.find("100 0/1 0/0\n"), std::string::npos) << calls;
}

// A gVCF that lost a block, or gained one, after it was indexed, read under
// the old index: the run ends naming the file and its index, with nothing
// under the output's name, instead of leaving a gap in the calls. Indexed
// again, the file is a sound one.
TEST_F(GVCFtyperRun, BlocksLostOrAddedUnderTheOldIndex) {
    std::vector<std::string> recs;
    for (const auto& [contig, length] : {std::pair<std::string, int>{"c1", 600}, {"c2", 300}})
        for (int p = 1; p <= length; p += 10)
            recs.push_back(contig + " " + std::to_string(p) + " . T <NON_REF> . . END=" +
                           std::to_string(p + 9) + " GT:DP:GQ:MIN_DP:PL 0/0:20:60:18:0,60,600");
    // The header, c1 in 12 parts of 5 blocks, c2 in 6.
    const std::vector<std::string> parts = vcfParts(gvcfText({"G"}, recs), 5);
    ASSERT_EQ(parts.size(), 19u);
    const std::string whole = path("whole.g.vcf.gz"), shorter = path("shorter.g.vcf.gz");
    writeBgzfParts(whole, parts);
    writeBgzfParts(shorter, withoutPart(parts, 18));
    expectRun("tabix -p vcf " + whole + " && tabix -p vcf " + shorter);
    struct Case {
        std::string name;
        std::vector<std::string> parts;
        std::string index, detail;
    } cases[] = {
        {"inc1", withoutPart(parts, 6), whole, ": last record read c1:591\n"},
        {"inc2", withoutPart(parts, 15), whole,
         ": the file ends before the records its index places on c2\n"},
        {"added", parts, shorter,
         ": the record at c2:251 lies past the end of the contig's records in its index\n"},
    };
    for (const Case& c : cases) {
        const std::string in = path(c.name + ".g.vcf.gz"), out = path(c.name + ".out.vcf.gz");
        writeBgzfParts(in, c.parts);
        expectRun("cp " + c.index + ".tbi " + in + ".tbi");
        DriverRun r = typer({"-t", "1"}, {out, in});
        expectIndexMismatch(r.status, r.err, in, c.detail, out);
        expectRun("tabix -f -p vcf " + in);
        r = typer({}, {out, in});
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    }
}

TEST_F(GVCFtyperRun, OptionErrors) {
    const std::string good = input("good", gvcfText({"G"}, kGqOnly));
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    const Case cases[] = {
        {{"--emit_mode", "none", "o.vcf"}, "GVCFtyper: unknown emit mode none"},
        {{"--genotype_model", "x", "o.vcf"}, "GVCFtyper: unknown genotype model x"},
        {{"--max_alt_alleles", "-1", "o.vcf"}, "GVCFtyper: invalid max_alt_alleles -1"},
        {{"--call_conf", "3O", "o.vcf"}, "GVCFtyper: invalid call_conf 3O"},
        {{"--emit_conf", "x", "o.vcf"}, "GVCFtyper: invalid emit_conf x"},
        // The callers read their shared numbers alike: NaN is no threshold.
        {{"--call_conf", "nan", "o.vcf"}, "Error: GVCFtyper: invalid call_conf nan"},
        {{"--snp_heterozygosity", "NaN", "o.vcf"}, "Error: GVCFtyper: invalid snp_heterozygosity NaN"},
        {{"--io_winsize", "1k", "o.vcf"}, "GVCFtyper: invalid io_winsize 1k"},
        {{"--io_threads", "two", "o.vcf"}, "GVCFtyper: invalid io_threads two"},
        {{"--bogus", "o.vcf"}, "GVCFtyper: unknown option"},
        {{}, "GVCFtyper: missing output file"},
        {{"o.vcf"}, "GVCFtyper: missing input vcf files"},
        {{"--io_threads", "2", "--split_by_sample", "x", "o.vcf"},
         "GVCFtyper: option --split_by_sample and --io_threads are mutually exclusive"},
        {{"--merge", "o.vcf", "a.vcf"}, "GVCFtyper: --merge must not have input reference or bam files"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        if (c.words.size() > 1 || (c.words.size() == 1 && c.words[0] != "o.vcf")) words.push_back(good);
        DriverRun r = typer({}, words);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << ": " << r.err;
    }
    DriverRun r = runDriver({"--algo", "GVCFtyper", "--merge", path("o.vcf.gz")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("GVCFtyper: no partial files for merge"), std::string::npos) << r.err;
    // An output named like an input is refused before anything opens.
    r = typer({}, {good, good});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is also an input"), std::string::npos) << r.err;
    // The same input twice is refused at set-up, naming both places; with
    // --uniquify_samples it warns once and keeps both.
    r = typer({}, {path("d.vcf.gz"), good, good});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("GVCFtyper: the input list names the file " + good + " twice, as input 1 (" + good +
                         ") and input 2 (" + good + "); its samples would be genotyped twice"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Duplicate sample names"), std::string::npos) << r.err;
    r = typer({}, {"--uniquify_samples", path("d.vcf.gz"), good, good});
    EXPECT_NE(r.err.find("Warning: GVCFtyper: input file " + good + " specified more than once"),
              std::string::npos)
        << r.err;
}

// The input list on standard input: lines of any length, CR LF stripped,
// empty lines skipped.
TEST_F(GVCFtyperRun, InputListOnStandardInput) {
    const std::string a = input("s1", gvcfText({"S1"}, kDelS1));
    std::string longDir = dir.path();
    for (int i = 0; i < 5; ++i) longDir += "/" + std::string(220, 'd');
    expectRun("mkdir -p " + longDir + " && cp " + a + " " + a + ".tbi " + longDir + "/");
    const std::string b = input("s2", gvcfText({"S2"}, kDelS2));
    // An empty line (one a list ends in, or an empty line between paths)
    // names no input.
    for (const std::string& list :
         {longDir + "/s1.g.vcf.gz\r\n" + b + "\n", "\n" + a + "\r\n\n" + b + "\n\n"}) {
        dir.write("list", list);
        const std::string cmd = std::string(DRIVER_BIN) + " -t 1 -r " + kRef + " --algo GVCFtyper " +
                                path("o.vcf.gz") + " - < " + path("list") + " 2>" + path("err");
        EXPECT_EQ(run(cmd), 0) << readFile(path("err"));
        EXPECT_EQ(capture("bcftools query -l " + path("o.vcf.gz")), "S1\nS2\n");
    }
}

// More than 100 inputs: lazy index loading and the memory lines; a file
// limit too small for inputs x (workers + 1) ends the run early.
TEST_F(GVCFtyperRun, ManyInputs) {
    std::vector<std::string> words = {path("o.vcf.gz")};
    for (int i = 0; i < 101; ++i) {
        std::vector<std::string> recs = kGqOnly;
        if (i % 10 == 0) recs = kDelS2;
        words.push_back(input("m" + std::to_string(i), gvcfText({"M" + std::to_string(i)}, recs)));
    }
    DriverRun r = typer({"-t", "2"}, words);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line :
         {"Preparing input files (mem ", "Merging input headers (mem ", "Input files ready (mem "})
        EXPECT_NE(r.err.find(line), std::string::npos) << line;
    EXPECT_EQ(capture("bcftools query -f '%POS %AC %AN\\n' " + path("o.vcf.gz")), "102 11 202\n");
    std::string cmd =
        "ulimit -n 256 && " + std::string(DRIVER_BIN) + " -t 8 -r " + kRef + " --algo GVCFtyper";
    words[0] = path("lim.vcf.gz");
    for (const std::string& w : words) cmd += " " + w;
    std::string out;
    EXPECT_NE(run(cmd + " 2>&1", &out), 0);
    EXPECT_NE(
        out.find("open files, above the limit of 256; --io_threads streams the inputs with one file each"),
        std::string::npos)
        << out.substr(0, 2000);
    EXPECT_FALSE(exists(path("lim.vcf.gz")));
    // The streamed path holds one handle per input and runs to the end.
    std::string streamed = cmd;
    streamed.replace(streamed.find(path("lim.vcf.gz")), path("lim.vcf.gz").size(), path("st.vcf.gz"));
    streamed.replace(streamed.find("GVCFtyper"), 9, "GVCFtyper --io_threads 4");
    EXPECT_EQ(run(streamed + " 2>&1", &out), 0) << out.substr(0, 2000);
    EXPECT_EQ(capture("bcftools view -H " + path("st.vcf.gz")),
              capture("bcftools view -H " + path("o.vcf.gz")));
}

// Ploidy from the first record's GT; inputs scored by a genotype model
// carry their own GT and GQ and lose PL; scored and unscored inputs do not
// mix.
TEST_F(GVCFtyperRun, PloidyAndModelInputs) {
    const std::string hap = input(
        "hap", gvcfText({"H"}, {
                                   "c1 1 . T <NON_REF> . . END=299 GT:DP:GQ:MIN_DP:PL 0:20:60:18:0,60",
                                   "c1 300 . C T,<NON_REF> 300 . DP=20 GT:AD:DP:PL 1:0,20,0:20:300,0,300",
                               }));
    const std::string dip = input("dip", gvcfText({"D"}, {"c1 300 . C T,<NON_REF> 300 . DP=20 GT:AD:DP:PL "
                                                          "0/1:10,10,0:20:300,0,300,330,330,660"}));
    DriverRun r = typer({}, {path("p.vcf.gz"), hap, dip});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(query(path("p.vcf.gz"), "%POS %REF %ALT %AC %AN[ %GT]\\n"), "300 C T 2 3 1 0/1\n");

    const std::string model =
        "##QuiravelModelID=m1\n##FORMAT=<ID=ML,Number=G,Type=Float,Description=\"p\">\n";
    const std::string m1 =
        input("m1", gvcfText({"M1"}, {"c1 300 . C T 50 . DP=10 GT:DP:ML 1/1:10:0.1,0.2,0.7"}, model));
    const std::string m2 = input(
        "m2", gvcfText({"M2"}, {"c1 1 . T <NON_REF> . . END=600 GT:DP:ML 0/0:10:0.9,0.05,0.05"}, model));
    r = typer({}, {path("m.vcf.gz"), m1, m2});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(query(path("m.vcf.gz"), "%POS %REF %ALT[ %GT:%GQ]\\n"), "300 C T 1/1:5 0/0:10\n");
    EXPECT_EQ(capture("bcftools view -H " + path("m.vcf.gz") + " | cut -f9"), "GT:AD:DP:GQ\n");
    EXPECT_EQ(
        capture("bcftools view -h " + path("m.vcf.gz") + " | grep -c 'FORMAT=<ID=\\(PL\\|ML\\),' || true"),
        "0\n");
    r = typer({}, {path("x.vcf.gz"), m1, dip});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("GVCFtyper: Mixed input file types"), std::string::npos) << r.err;
}

// Breakend alleles of one event merge across inputs and carry their
// BNDHAP text; one without a BNDHAP value does not apply, with one warning.
TEST_F(GVCFtyperRun, BreakendsAcrossInputs) {
    const std::string common = "ACGTTGCAACGTAGGCTTACGATCG";
    const std::string hdr = "##INFO=<ID=BNDHAP,Number=A,Type=String,Description=\"Breakend haplotype\">\n";
    const std::string pl = " GT:AD:DP:PL 0/1:10,10,0:20:200,0,200,230,230,460";
    const std::string b1 =
        input("b1", gvcfText({"B1"},
                             {"c1 400 . G GACGT.,<NON_REF> 200 . DP=20;BNDHAP=TTTTT" + common + "|30M," + pl},
                             hdr));
    const std::string b2 = input(
        "b2",
        gvcfText({"B2"}, {"c1 400 . G GA.,<NON_REF> 200 . DP=20;BNDHAP=GGG" + common + "|28M," + pl}, hdr));
    const std::string b3 = input("b3", gvcfText({"B3"}, {"c1 400 . G GTT.,<NON_REF> 200 . DP=20" + pl}, hdr));
    DriverRun r = typer({}, {path("o.vcf.gz"), b1, b2, b3});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(query(path("o.vcf.gz"), "%POS %REF %ALT %BNDHAP[ %GT]\\n"),
              "400 G GACGT. T" + common + "|26M 0/1 0/1 0/0\n");
    const std::string warn = "Warning: GVCFtyper: breakend allele without BNDHAP value in " + b3;
    EXPECT_NE(r.err.find(warn), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(warn), r.err.rfind(warn));
}

// Real genotypes: per-sample gVCFs of bcftools mpileup -g on the Genotyper
// fixture; the joint calls agree with bcftools merge + call on the raw
// gVCFs and with the planted truth, at 1 and 8 threads.
TEST_F(GVCFtyperRun, AgreesWithBcftoolsOnMpileupGVCFs) {
    if (!haveTool("python3")) GTEST_SKIP();
    std::vector<std::string> conv, raw;
    for (const char* s : {"S1", "S2"}) {
        const std::string r0 = path(std::string("raw0.") + s + ".g.vcf.gz");
        const std::string c = path(std::string(s) + ".g.vcf"), rw = path(std::string("raw.") + s + ".g.vcf");
        expectRun("bcftools mpileup -g 0 -a AD,DP -s " + std::string(s) + " -f " + kGenoData + "ref.fa " +
                  kGenoData + "sample.bam -Oz -o " + r0 + " 2>/dev/null");
        expectRun("python3 " + kConvert + " " + r0 + " " + c + " " + rw + " 2>/dev/null");
        expectRun("bgzip -f " + c + " && tabix -f -p vcf " + c + ".gz && bgzip -f " + rw +
                  " && tabix -f -p vcf " + rw + ".gz");
        conv.push_back(c + ".gz");
        raw.push_back(rw + ".gz");
    }
    for (const char* t : {"1", "8"}) {
        std::vector<std::string> args = {"-t",
                                         t,
                                         "-r",
                                         kGenoData + "ref.fa",
                                         "--algo",
                                         "GVCFtyper",
                                         path(std::string("j") + t + ".vcf.gz")};
        args.insert(args.end(), conv.begin(), conv.end());
        DriverRun r = runDriver(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string fmt = "'%CHROM %POS %REF %ALT[ %GT]\\n'";
    const std::string ours = capture("bcftools query -f " + fmt + " " + path("j1.vcf.gz"));
    EXPECT_EQ(ours, capture("bcftools query -f " + fmt + " " + path("j8.vcf.gz")));
    expectRun("bcftools merge -g " + kGenoData + "ref.fa " + raw[0] + " " + raw[1] +
              " -Ou 2>/dev/null | bcftools call -mv -Oz -o " + path("peer.vcf.gz") + " 2>/dev/null");
    EXPECT_EQ(ours, capture("bcftools query -f " + fmt + " " + path("peer.vcf.gz")));
    EXPECT_EQ(ours, capture("bcftools query -f " + fmt + " " + kGenoData + "truth.vcf"));
    // dbSNP IDs land on the called sites.
    std::vector<std::string> args = {"-r", kGenoData + "ref.fa",       "--algo",         "GVCFtyper",
                                     "-d", kGenoData + "dbsnp.vcf.gz", path("db.vcf.gz")};
    args.insert(args.end(), conv.begin(), conv.end());
    ASSERT_EQ(runDriver(args).status, 0);
    EXPECT_EQ(capture("bcftools query -f '%ID ' " + path("db.vcf.gz")), "rs1 rs2 rs3 rs4 rs5 rs6 rs7 rs8 ");
    // The streamed path writes the same records and index, dbSNP IDs included.
    args = {
        "-t",          "8",  "--traverse_param",         "500/20",       "-r", kGenoData + "ref.fa", "--algo",
        "GVCFtyper",   "-d", kGenoData + "dbsnp.vcf.gz", "--io_threads", "4",  "--io_winsize",       "2000",
        "--io_qdepth", "1",  path("dbs.vcf.gz")};
    args.insert(args.end(), conv.begin(), conv.end());
    ASSERT_EQ(runDriver(args).status, 0);
    EXPECT_EQ(capture("bcftools view -H " + path("dbs.vcf.gz")),
              capture("bcftools view -H " + path("db.vcf.gz")));
    EXPECT_EQ(capture("tabix " + path("dbs.vcf.gz") + " chr1:1000-2200"),
              capture("tabix " + path("db.vcf.gz") + " chr1:1000-2200"));
    // The tabix queries with our index equal those of tabix's own.
    expectRun("cp " + path("j1.vcf.gz") + " " + path("t.vcf.gz") + " && tabix -f -p vcf " + path("t.vcf.gz"));
    EXPECT_EQ(capture("tabix " + path("j1.vcf.gz") + " chr1:1000-2200"),
              capture("tabix " + path("t.vcf.gz") + " chr1:1000-2200"));
    // The smallest PL of every sample sits at its GT.
    for (const std::string& line :
         splitLines(capture("bcftools query -f '[%GT %PL\\n]' " + path("j1.vcf.gz")))) {
        const std::vector<std::string> w =
            splitTabs(line.substr(0, line.find(' ')) + "\t" + line.substr(line.find(' ') + 1));
        std::vector<int32_t> pl, gt;
        gvcfParseIntList(w[1].c_str(), (int32_t)w[1].size(), pl);
        gvcfParseGenotype(w[0].c_str(), (int32_t)w[0].size(), gt);
        ASSERT_EQ(gt.size(), 2u) << line;
        const int64_t at = GenotypeIndex::indexOf({gt[0], gt[1]});
        EXPECT_EQ(pl[(size_t)at], *std::min_element(pl.begin(), pl.end())) << line;
    }
}

// The parsers and the re-indexing of likelihoods.
TEST(GVCFtyperParts, ParsersAndSubset) {
    std::vector<int32_t> v;
    gvcfParseGenotype("0|1", 3, v);
    EXPECT_EQ(v, (std::vector<int32_t>{0, 1}));
    gvcfParseGenotype(".", 1, v);
    EXPECT_TRUE(v.empty());
    gvcfParseGenotype("./.", 3, v);
    EXPECT_EQ(v.size(), 2u);
    gvcfParseIntList("3,4,5", 5, v);
    EXPECT_EQ(v, (std::vector<int32_t>{3, 4, 5}));
    // Nine digits are read at once; longer numbers as strtol reads them,
    // narrowed, with no overflow on the way.
    gvcfParseIntList("999999999,1234567890,-99999999999", 33, v);
    EXPECT_EQ(v, (std::vector<int32_t>{999999999, 1234567890, (int32_t)strtol("-99999999999", nullptr, 10)}));
    EXPECT_EQ(gvcfParseInt("99999999999"), (int32_t)strtol("99999999999", nullptr, 10));
    gvcfSplitFormatFields("GT:PL", 5, v);
    EXPECT_EQ(v, (std::vector<int32_t>{0, 2, 3, 2}));
    // REF, one ALT and <NON_REF>, merged with two ALTs of which the record
    // carries the second: the first reads the NON_REF values.
    std::vector<double> out;
    gvcfSubsetLikelihoods({0, 2, 1}, 3, 2, {0, 30, 300, 33, 303, 306}, out);
    const std::vector<double> want = {0, -3.3, -30.6, -3.0, -30.3, -30.0};
    ASSERT_EQ(out.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(out[i], want[i], 1e-9) << i;
    // Haploid: the general enumeration.
    out.clear();
    gvcfSubsetLikelihoods({0, 2, 1}, 3, 1, {0, 10, 20}, out);
    EXPECT_EQ(out, (std::vector<double>{0, -2.0, -1.0}));
    // Triploid equals the diploid closed form's approach on the same order.
    out.clear();
    gvcfSubsetLikelihoods({0, 1}, 2, 3, {0, 1, 2, 3}, out);
    EXPECT_EQ(out.size(), 4u);
}

// Breakend haplotypes: right-open alleles merge when their sequences end
// alike over at least 20 characters (the first difference counts), left-open
// ones when they begin alike over 20.
TEST(GVCFtyperParts, BreakendMerge) {
    const std::string common25 = "ACGTTGCAACGTAGGCTTACGATCG", tail19 = common25.substr(6);
    struct Case {
        const char *a, *b;
        std::string ha, hb;
        bool merged;
        std::string hbAfter;
    };
    const Case cases[] = {
        {"AC.", "ACGT.", "GGG" + common25 + "|28M", "TTTTT" + common25 + "|30M", true,
         "T" + common25 + "|26M"},
        {"AC.", "ACGT.", "GGA" + tail19 + "|22M", "TTTTC" + tail19 + "|24M", true, "C" + tail19 + "|20M"},
        {"AC.", "ACGT.", "GGA" + tail19.substr(1) + "|21M", "TTTTC" + tail19.substr(1) + "|23M", false, ""},
        {"AC.", "ACGT.", common25 + "|25M", "GG" + common25 + "|27M", true, common25 + "|25M"},
        {".AC", ".TTAC", common25 + "AAA|28M", common25 + "CCCC|29M", true, common25 + "|28M"},
        {".AC", ".TTAC", tail19 + "AAA|22M", tail19 + "CCCC|23M", false, ""},
        {"AC.", ".ACGT", common25 + "|25M", common25 + "|25M", false, ""},
        {"AC.", "ACGT.", common25, common25 + "|25M", false, ""},
    };
    for (const Case& c : cases) {
        Allele a{c.a, (int32_t)strlen(c.a), 7}, b{c.b, (int32_t)strlen(c.b), 3};
        std::string ha = c.ha, hb = c.hb;
        EXPECT_EQ(gvcfMergeBndHap(a, b, ha, hb, 20), c.merged) << c.ha << " / " << c.hb;
        if (!c.merged) continue;
        EXPECT_EQ(a.bases, b.bases);
        EXPECT_EQ(hb, c.hbAfter) << c.hb;
    }
    // The CIGAR cut to a query window, with the reference offset of its start.
    struct Clip {
        const char* in;
        int qs, qe;
        const char* out;
        int offset;
    };
    for (const Clip& c : {Clip{"30M", 4, 33, "26M", 4}, Clip{"10M5D10M", 5, 20, "5M5D10M", 5},
                          Clip{"10M5I10M", 12, 25, "3I10M", 10}, Clip{"5S10M", 0, 8, "5S3M", 0}}) {
        Cigar cig{std::string(c.in)};
        EXPECT_EQ(gvcfClipCigar(cig, c.qs, c.qe), c.offset) << c.in;
        EXPECT_EQ(cig.toString(), c.out) << c.in;
    }
}

} // namespace
} // namespace quiravel

namespace quiravel {
namespace {

// A Streamer fed by hand: the StreamEngine records window boundaries (a gap
// between windows is left to the later window), and shards cut at odd
// places, including one ending inside the deletion at 100, give the records
// of the sharded path.
TEST_F(GVCFtyperRun, StreamerFedByHand) {
    const std::string a = input("s1", gvcfText({"S1"}, kDelS1));
    const std::string b = input("s2", gvcfText({"S2"}, kDelS2));
    ASSERT_EQ(typer({"-t", "1"}, {"--emit_mode", "all", path("w.vcf.gz"), a, b}).status, 0);

    FAHandle ref(kRef.c_str());
    thread_coop coop;
    for (int i = 0; i < 3; ++i) coop.start(nullptr);
    AlgoContext ctx;
    ctx.reference = &ref;
    ctx.coop = &coop;
    const std::string out = path("h.vcf.gz");
    std::vector<std::string> words = {"GVCFtyper", "--emit_mode", "all", "--io_threads", "2", out, a, b};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    {
        GVCFtyper algo(ctx, (int)words.size(), argv.data());
        algo.init();
        AlgoContext wctx = ctx;
        std::unique_ptr<Algo::Engine> engine(algo.createEngine(wctx));
        static const char c1[] = "c1", c2[] = "c2";
        int32_t seq = 0; // no unplaced shard: 0 passes below the gate's order
        auto feed = [&](const char* contig, std::vector<std::pair<Locus, Locus>> windows, Locus end,
                        std::vector<unsigned int>* steps) {
            wctx.shard = Shard{contig, windows.front().first, end, 0, seq++, nullptr};
            engine->init();
            for (const auto& w : windows) engine->exec(w.first, w.second);
            Algo::Result* r = engine->result();
            if (steps) *steps = static_cast<GVCFtyper::StreamResult*>(r)->steps;
            algo.merge(wctx.shard, r);
        };
        std::vector<unsigned int> steps;
        feed(c1, {{0, 5}, {5, 99}, {99, 101}}, 101, &steps);
        EXPECT_EQ(steps, (std::vector<unsigned int>{0, 5, 99, 101}));
        feed(c1, {{101, 102}, {102, 400}}, 400, nullptr);
        feed(c1, {{400, 450}, {470, 600}}, 600, &steps);
        EXPECT_EQ(steps, (std::vector<unsigned int>{400, 450, 600}));
        feed(c2, {{0, 300}}, 300, nullptr);
        algo.finish();
    }
    coop.shutdown();
    // This test program links no INFO annotators; the rest of the records
    // must agree.
    const std::string fmt = "%CHROM %POS %REF %ALT %QUAL %FILTER[ %GT:%AD:%GQ:%PL]\\n";
    const std::string mine = query(out, fmt);
    EXPECT_EQ(mine, query(path("w.vcf.gz"), fmt));
    EXPECT_NE(mine.find("c1 102 T C,* "), std::string::npos);
    EXPECT_EQ(capture("bcftools index -s " + out), capture("bcftools index -s " + path("w.vcf.gz")));
}

// The result gate, driven from several Walker threads: results pass in
// sequence order with at most six passed and not submitted; numbers below
// the next one (the unplaced shard 0) pass at once; a failure frees every
// waiter.
TEST(GVCFtyperGate, OrderBoundAndFailure) {
    GVCFtyper::Streamer::Gate gate;
    std::mutex m;
    std::condition_variable changed;
    std::set<int> passed;
    std::vector<std::thread> walkers;
    // Frees and joins every Walker however the test ends.
    struct Joiner {
        GVCFtyper::Streamer::Gate& gate;
        std::vector<std::thread>& threads;
        ~Joiner() {
            gate.fail();
            for (auto& t : threads)
                if (t.joinable()) t.join();
        }
    } joiner{gate, walkers};
    auto walker = [&](int s) {
        walkers.emplace_back([&, s] {
            gate.admit(s);
            std::lock_guard<std::mutex> lock(m);
            passed.insert(s);
            changed.notify_all();
        });
    };
    // Shard 0 first: it passes below the order whenever it comes.
    auto count = [&] {
        std::lock_guard<std::mutex> lock(m);
        return passed.size();
    };
    // Waits, however long a busy machine takes, until n have passed (a gate
    // that never lets them pass meets the test's own timeout).
    auto waitFor = [&](size_t n) {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] { return passed.size() >= n; });
    };
    walker(0);
    waitFor(1);
    ASSERT_EQ(count(), 1u);
    for (int s = 9; s >= 1; --s) walker(s);
    // n have passed and, given a moment, no more.
    auto settle = [&](size_t n) {
        waitFor(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return count() == n;
    };
    // 0 passes below the order, 1..5 in order; 6 waits for a submit.
    ASSERT_TRUE(settle(6));
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(passed, (std::set<int>{0, 1, 2, 3, 4, 5}));
    }
    gate.release();
    gate.release();
    ASSERT_TRUE(settle(8)); // 6 and 7; 8 waits with six in flight again
    gate.release();
    ASSERT_TRUE(settle(9)); // 8; 9 waits
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(passed.count(9), 0u);
    }
    // A number far ahead waits too, until the run fails.
    std::atomic<bool> back{false};
    std::thread late([&] {
        gate.admit(40);
        back = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(back.load());
    gate.fail();
    late.join();
    EXPECT_TRUE(back.load());
    for (auto& w : walkers) w.join();
    EXPECT_EQ(count(), 10u);
}

} // namespace
} // namespace quiravel
