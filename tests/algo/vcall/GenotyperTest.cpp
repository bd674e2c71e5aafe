// The Genotyper: its lookup tables and option parsing, and whole runs of the
// driver on the synthetic fixture of tests/data/genotyper (planted SNPs and
// indels in two diploid samples; make-fixtures.py) and on small read sets
// built per test, checked against the planted truth, against bcftools
// mpileup + call on the same reads, and with bcftools and tabix.
// test-processors: 4 GenotyperRun.CallsThePlantedVariantsLikeBcftools
// test-processors: 8 GenotyperRun.SameRecordsAtAnyThreadCountSliceSizeAndFromMergedShards
// test-processors: 8 GenotyperRun.BundledExampleAnyThreadCountAndShardHalves
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "algo/vcall/GenotypeIndex.h"
#include "algo/vcall/Genotyper.h"
#include "algo/vcall/GenotyperEngine.h"
#include "driver/DriverTestUtil.h"
#include "readdata/vcf/VcfDamage.h"

namespace quiravel {
namespace {

using namespace testutil;
using drivertest::DriverRun;
using drivertest::runDriver;

const std::string kData = std::string(TEST_DATA_DIR) + "/genotyper/";

// ---- lookup tables -----------------------------------------------------------

TEST(GenotyperLookup, RowValues) {
    struct Case {
        int ploidy;
        int q1, q2; // q2 < 0: a single-base row
        std::vector<double> want;
    };
    const double a = -0.000478, h = -0.301349, o = -3.435781;
    const double pa = -0.004843, ph = -0.305858, po = -4.467525;
    const Case cases[] = {
        // Diploid genotype order: AA AC CC AG CG GG AT CT GT TT; base A.
        {2, 30, -1, {a, h, o, h, o, o, h, o, o, o}},
        {1, 30, -1, {-0.000435, -3.477121, -3.477121, -3.477121}},
        {2, 30, 20, {pa, ph, po, ph, po, po, ph, po, po, po}},
        {2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Genotyper::Options opt;
        opt.ploidy = c.ploidy;
        GenotypeLookup lk;
        Genotyper::initLookup(lk, opt);
        const double* row = c.q2 < 0 ? lk.single(c.q1, 0) : lk.pair(c.q1, c.q2, 0, 0);
        ASSERT_NE(row, nullptr);
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_NEAR(row[i], c.want[i], 5e-7)
                << "ploidy " << c.ploidy << " q " << c.q1 << "/" << c.q2 << " genotype " << i;
    }
}

TEST(GenotyperLookup, ShapesAndGenotypeOrder) {
    struct Case {
        int ploidy, rowLength;
        bool pairs;
    };
    for (const Case& c : {Case{1, 4, false}, Case{2, 10, true}, Case{3, 20, false}, Case{4, 36, false}}) {
        Genotyper::Options opt;
        opt.ploidy = c.ploidy;
        GenotypeLookup lk;
        Genotyper::initLookup(lk, opt);
        EXPECT_EQ(lk.genotypeCount, c.rowLength) << c.ploidy;
        EXPECT_EQ(lk.hasPairRows(), c.pairs) << c.ploidy;
    }
    // Diploid: the genotype of bases x <= y has index y(y+1)/2 + x.
    GenotypeIndex g(4, 2);
    const char* names[] = {"AA", "AC", "CC", "AG", "CG", "GG", "AT", "CT", "GT", "TT"};
    int i = 0;
    do {
        std::string s;
        for (int b = 0; b < 4; ++b) s.append((size_t)g.counts[(size_t)b], "ACGT"[b]);
        EXPECT_EQ(s, names[i]);
        const int x = s[0] == 'A' ? 0 : s[0] == 'C' ? 1 : s[0] == 'G' ? 2 : 3;
        const int y = s[1] == 'A' ? 0 : s[1] == 'C' ? 1 : s[1] == 'G' ? 2 : 3;
        EXPECT_EQ(g.index, y * (y + 1) / 2 + x);
        ++i;
    } while (g.next());
    EXPECT_EQ(i, 10);
}

TEST(GenotyperOptions, PhmmParamText) {
    struct Case {
        const char* text;
        bool ok;
        size_t entries;
    };
    const Case cases[] = {
        {"indelGOP=40,indelGCP=8", true, 2},
        {"indelGOP=40,", true, 1},
        {"a=1,a=2", true, 1},
        {"=3", true, 1},
        {"indelGOP", false, 0},
        {"indelGOP=", false, 0},
        {"indelGOP=40x", false, 0},
        {"x=1,,y=2", false, 0},
    };
    for (const Case& c : cases) {
        std::map<std::string, double> m;
        EXPECT_EQ(Genotyper::parsePhmmParam(c.text, m), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(m.size(), c.entries) << c.text;
        }
    }
    std::map<std::string, double> m;
    ASSERT_TRUE(Genotyper::parsePhmmParam("indelGOP=40,indelGCP=8", m));
    EXPECT_EQ(m["indelGOP"], 40.0);
    EXPECT_EQ(m["indelGCP"], 8.0);
}

TEST(GenotyperIndelLikelihoods, DiploidReadsToGenotypeTenths) {
    // Two reads: (reference -1, candidate -5) and (reference -6, candidate -2).
    std::vector<double> v(3, 0.0);
    const double r1[] = {-1.0, -5.0}, r2[] = {-6.0, -2.0};
    Genotyper::Engine::addReadToGenotypes(r1, 2, 2, v.data());
    Genotyper::Engine::addReadToGenotypes(r2, 2, 2, v.data());
    EXPECT_NEAR(v[0], -7.0, 1e-9);
    EXPECT_NEAR(v[1], -3.602, 1e-3);
    EXPECT_NEAR(v[2], -7.0, 1e-9);
    Genotyper::Engine::toTenths(v);
    auto near = [](const std::vector<double>& got, const std::vector<double>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << i;
    };
    near(v, {-3.4, -0.0, -3.4});
    // Haploid: the rows summed; other ploidies: the copies of each allele
    // weight its likelihood (ploidy 3: 0/0/0 is the reference row alone).
    std::vector<double> h(2, 0.0);
    Genotyper::Engine::addReadToGenotypes(r1, 2, 1, h.data());
    EXPECT_EQ(h, (std::vector<double>{-1.0, -5.0}));
    std::vector<double> t(4, 0.0);
    Genotyper::Engine::addReadToGenotypes(r1, 2, 3, t.data());
    EXPECT_NEAR(t[0], -1.0, 1e-9);
    EXPECT_NEAR(t[3], -5.0, 1e-9);
    std::vector<double> half = {-1.23456, -0.04, 0.0, -0.05};
    Genotyper::Engine::toTenths(half);
    near(half, {-1.2, -0.0, -0.0, -0.1});
}

// ---- runs ---------------------------------------------------------------------

class GenotyperRun : public ::testing::Test {
protected:
    void SetUp() override {
        QUIRAVEL_SKIP_WITHOUT("bcftools", "tabix", "samtools");
        dir_ = makeTempDir("genotyper_");
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    DriverRun gt(const std::vector<std::string>& driverArgs, const std::vector<std::string>& algoArgs,
                 const std::string& bam = kData + "sample.bam", const std::string& ref = kData + "ref.fa",
                 const std::map<std::string, std::string>& env = {}) {
        std::vector<std::string> a = driverArgs;
        for (const std::string& w : {std::string("-r"), ref, std::string("-i"), bam, std::string("--algo"),
                                     std::string("Genotyper")})
            a.push_back(w);
        a.insert(a.end(), algoArgs.begin(), algoArgs.end());
        return runDriver(a, env);
    }
    // Data lines, without the header.
    std::string records(const std::string& name) { return capture("bcftools view -H " + path(name)); }
    // "CHROM POS REF ALT GT1 GT2" per record.
    std::vector<std::string> sites(const std::string& file) {
        return splitLines(capture("bcftools query -f '%CHROM %POS %REF %ALT[ %GT]\\n' " + file));
    }

    std::string dir_;
};

TEST_F(GenotyperRun, CallsThePlantedVariantsLikeBcftools) {
    const DriverRun r = gt({"-t", "4"}, {"--var_type", "both", path("out.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> got = sites(path("out.vcf.gz"));
    EXPECT_EQ(got, sites(kData + "truth.vcf"));

    // The same sites and genotypes as bcftools on the same reads.
    const std::string peer = path("peer.vcf");
    expectRun("bcftools mpileup -f " + kData + "ref.fa " + kData +
              "sample.bam 2>/dev/null | bcftools call -mv -o " + peer + " 2>/dev/null");
    EXPECT_EQ(got, sites(peer));

    // A clean file for bcftools, an index tabix reads, REF matching the reference.
    std::string out;
    EXPECT_EQ(testutil::run("bcftools view " + path("out.vcf.gz") + " -Ou -o /dev/null 2>&1", &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(capture("tabix -l " + path("out.vcf.gz")), "chr1\nchr2\n");
    EXPECT_EQ(capture("tabix " + path("out.vcf.gz") + " chr2 | wc -l"), "2\n");
    EXPECT_EQ(testutil::run("bcftools norm -c e -f " + kData + "ref.fa " + path("out.vcf.gz") +
                            " -Ou -o /dev/null 2>&1"),
              0);
    EXPECT_NE(capture("bcftools view -h " + path("out.vcf.gz")), "");
    EXPECT_NE(capture("bcftools view -h " + path("out.vcf.gz") + " | grep -c '^##FILTER=<ID=LowQual'"),
              "0\n");

    // SNPs only by default: the indels go.
    ASSERT_EQ(gt({}, {path("snp.vcf.gz")}).status, 0);
    EXPECT_EQ(capture("bcftools view -H -V snps " + path("snp.vcf.gz") + " | wc -l"), "0\n");
    EXPECT_EQ(capture("bcftools view -H " + path("snp.vcf.gz") + " | wc -l"), "5\n");
    ASSERT_EQ(gt({}, {"--var_type", "InDeL", path("indel.vcf.gz")}).status, 0);
    EXPECT_EQ(capture("bcftools query -f '%POS ' " + path("indel.vcf.gz")), "1500 2000 1000 ");
}

TEST_F(GenotyperRun, SameRecordsAtAnyThreadCountSliceSizeAndFromMergedShards) {
    const std::vector<std::string> algo = {"--var_type", "both"};
    auto withOut = [&](const std::string& name) {
        std::vector<std::string> a = algo;
        a.push_back(path(name));
        return a;
    };
    ASSERT_EQ(gt({"-t", "1", "--traverse_param", "1000/100"}, withOut("t1.vcf.gz")).status, 0);
    ASSERT_EQ(gt({"-t", "8", "--traverse_param", "1000/100"}, withOut("t8.vcf.gz")).status, 0);
    const std::string whole = records("t1.vcf.gz");
    ASSERT_NE(whole, "");
    EXPECT_EQ(records("t8.vcf.gz"), whole);
    // Pileup slices of a few positions give the records of whole windows.
    ASSERT_EQ(gt({"-t", "2"}, withOut("slices.vcf.gz"), kData + "sample.bam", kData + "ref.fa",
                 {{"QUIRAVEL_GENOTYPER_PILEUP_BYTES", "1000"}})
                  .status,
              0);
    EXPECT_EQ(records("slices.vcf.gz"), whole);

    ASSERT_EQ(gt({"--shard", "chr1:1-1600"}, withOut("p1.vcf.gz")).status, 0);
    ASSERT_EQ(gt({"--shard", "chr1:1601-3000", "--shard", "chr2"}, withOut("p2.vcf.gz")).status, 0);
    const DriverRun m =
        runDriver({"--algo", "Genotyper", "--merge", path("m.vcf.gz"), path("p1.vcf.gz"), path("p2.vcf.gz")});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(records("m.vcf.gz"), whole);
}

TEST_F(GenotyperRun, GivenSitesDbsnpIdsEmitModes) {
    // Every truth site, called or not, with --emit_mode all; with the
    // reads of S1 only, S1's reference sites come out as 0/0.
    ASSERT_EQ(gt({}, {"--given", kData + "truth.vcf.gz", "--var_type", "both", "--emit_mode", "all",
                      path("g.vcf.gz")})
                  .status,
              0);
    EXPECT_EQ(capture("bcftools query -f '%CHROM %POS %REF %ALT\\n' " + path("g.vcf.gz")),
              capture("bcftools query -f '%CHROM %POS %REF %ALT\\n' " + kData + "truth.vcf"));
    ASSERT_EQ(gt({}, {"--given", kData + "truth.vcf.gz", "--var_type", "both", "--emit_mode", "all",
                      "--sample", "S1", path("g1.vcf.gz")})
                  .status,
              0);
    EXPECT_EQ(capture("bcftools query -f '%POS[ %GT]\\n' " + path("g1.vcf.gz")),
              "500 0/1\n800 0/1\n1200 1/1\n1500 0/1\n2000 0/1\n2500 0/0\n700 1/1\n1000 1/1\n");
    EXPECT_EQ(capture("bcftools query -l " + path("g1.vcf.gz")), "S1\n");

    // dbSNP IDs on the called sites.
    ASSERT_EQ(gt({}, {"--dbsnp", kData + "dbsnp.vcf.gz", "--var_type", "both", path("d.vcf.gz")}).status, 0);
    EXPECT_EQ(capture("bcftools query -f '%ID ' " + path("d.vcf.gz")), "rs1 rs2 rs3 rs4 rs5 rs6 rs7 rs8 ");

    // Modes: confident also writes the sites the model finds confident,
    // all writes every position (REF only where nothing is seen).
    ASSERT_EQ(gt({"--interval", "chr1:450-550"}, {"--emit_mode", "confident", path("c.vcf.gz")}).status, 0);
    ASSERT_EQ(gt({"--interval", "chr1:450-550"}, {"--emit_mode", "all", path("a.vcf.gz")}).status, 0);
    ASSERT_EQ(gt({"--interval", "chr1:450-550"}, {path("v.vcf.gz")}).status, 0);
    EXPECT_EQ(capture("bcftools view -H " + path("v.vcf.gz") + " | wc -l"), "1\n");
    const std::string confident = capture("bcftools view -H " + path("c.vcf.gz") + " | cut -f2");
    EXPECT_NE(confident.find("500\n"), std::string::npos) << confident;
    EXPECT_EQ(capture("bcftools view -H " + path("a.vcf.gz") + " | wc -l"), "101\n");
    EXPECT_EQ(capture("bcftools view -H -i 'GT=\"alt\"' " + path("a.vcf.gz") + " | cut -f2"), "500\n");
}

// Known sites that lost a block after indexing, read under the old index:
// the run ends naming the file instead of losing the block's IDs; indexed
// again, the shorter file is a sound one.
TEST_F(GenotyperRun, KnownSitesThatLostABlockUnderTheOldIndex) {
    std::string text =
        "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=3000>\n##contig=<ID=chr2,length=1500>\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    std::map<std::string, std::string> seqs;
    std::string name;
    for (const std::string& l : splitLines(readFile(kData + "ref.fa")))
        if (!l.empty() && l[0] == '>')
            name = l.substr(1, l.find_first_of(" \t") - 1);
        else
            seqs[name] += l;
    int rs = 0;
    for (const std::string c : {"chr1", "chr2"})
        for (size_t i = 0; i < seqs[c].size(); i += 3) {
            const char ref = (char)toupper(seqs[c][i]);
            text += c + "\t" + std::to_string(i + 1) + "\trs" + std::to_string(++rs) + "\t" + ref + "\t" +
                    (ref == 'A' ? "C" : "A") + "\t.\t.\t.\n";
        }
    // The header, chr1 in 40 parts of 25 sites, chr2 in 20.
    const std::vector<std::string> parts = vcfParts(text, 25);
    ASSERT_EQ(parts.size(), 61u);
    writeBgzfParts(path("sites.vcf.gz"), parts);
    expectRun("tabix -p vcf " + path("sites.vcf.gz"));
    struct Case {
        std::string name;
        size_t part;
        std::string detail;
    } cases[] = {
        {"inchr1", 20, ": last record read chr1:2998\n"},
        {"inchr2", 50, ": the file ends before the records its index places on chr2\n"},
    };
    for (const Case& c : cases) {
        const std::string in = path(c.name + ".vcf.gz"), out = path(c.name + ".out.vcf.gz");
        writeBgzfParts(in, withoutPart(parts, c.part));
        expectRun("cp " + path("sites.vcf.gz.tbi") + " " + in + ".tbi");
        DriverRun r = gt({"-t", "1"}, {"--dbsnp", in, "--emit_mode", "all", out});
        expectIndexMismatch(r.status, r.err, in, c.detail, out);
        expectRun("tabix -f -p vcf " + in);
        r = gt({}, {"--dbsnp", in, "--emit_mode", "all", out});
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    }
}

TEST_F(GenotyperRun, Ploidy) {
    struct Case {
        const char* ploidy;
        size_t gtLength;
    };
    for (const Case& c : {Case{"1", 1}, Case{"3", 5}, Case{"4", 7}}) {
        const std::string out = path(std::string("p") + c.ploidy + ".vcf.gz");
        const DriverRun r = gt({}, {"--ploidy", c.ploidy, out});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> gts = splitLines(capture("bcftools query -f '[%GT\\n]' " + out));
        ASSERT_FALSE(gts.empty()) << c.ploidy;
        for (const std::string& g : gts) EXPECT_EQ(g.size(), c.gtLength) << c.ploidy << " " << g;
        // Homozygous planted sites carry the ALT at every ploidy.
        EXPECT_NE(capture("bcftools query -f '%POS ' " + out).find("1200"), std::string::npos) << c.ploidy;
        EXPECT_EQ(testutil::run("bcftools view " + out + " -Ou -o /dev/null"), 0);
    }
}

TEST_F(GenotyperRun, OptionErrorsAndBadInput) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    const Case cases[] = {
        {{"--emit_mode", "gvcf"}, "Genotyper: unknown emit mode gvcf"},
        {{"--genotype_model", "x"}, "Genotyper: unknown genotype model x"},
        {{"--var_type", "sv"}, "Genotyper: unknown variant type sv"},
        {{"--min_base_qual", "256"}, "Genotyper: invalid min_base_qual 256"},
        {{"--min_base_qual", "-1"}, "Genotyper: invalid min_base_qual -1"},
        {{"--min_base_qual", "2x"}, "Genotyper: invalid min_base_qual 2x"},
        {{"--cap_base_qual", "2"}, "Genotyper: invalid cap_base_qual 2"},
        {{"--ploidy", "0"}, "Genotyper: invalid ploidy 0"},
        {{"--ploidy", "two"}, "Genotyper: invalid ploidy two"},
        {{"--ploidy", "65"}, "Genotyper: invalid ploidy 65"},
        {{"--call_conf", "3O"}, "Genotyper: invalid call_conf 3O"},
        {{"--emit_conf", ""}, "Genotyper: invalid emit_conf "},
        {{"--call_conf", "nan"}, "Genotyper: invalid call_conf nan"},
        {{"--emit_conf", "-nan"}, "Genotyper: invalid emit_conf -nan"},
        {{"--phmm_param", "indelGOP"}, "Genotyper: invalid phmm_param format indelGOP"},
        {{"--phmm_param", "indelGOP=40", "--phmm_param", "indelGCP=8x"},
         "Genotyper: invalid phmm_param format indelGOP=40,indelGCP=8x"},
        {{"--phmm_param", "indelGOP=300"}, "Genotyper: invalid phmm_param settings indelGOP=300"},
        {{"--read_flag_mask", "nonsense"}, ""},
        {{"--sample", "S1,S1"}, "Genotyper: invalid sample list"},
        {{"--sample", "S9"}, "Genotyper: invalid sample list"},
        {{"--bogus", "1"}, "Genotyper: unknown option"},
        {{"--annotation", "NoSuchKey"}, "Genotyper: unknown annotations"},
        {{"extra.vcf.gz"}, "Genotyper: extra argument after output"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        words.push_back(path("o.vcf.gz"));
        const DriverRun r = gt({}, words);
        EXPECT_EQ(r.status, 1) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
        EXPECT_FALSE(exists(path("o.vcf.gz"))) << c.message;
    }
    {
        const DriverRun r = gt({}, {});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Genotyper: missing output file"), std::string::npos) << r.err;
        const DriverRun s = gt({}, {"--sample", "S1,S1", path("o.vcf.gz")});
        EXPECT_EQ(s.err.find("sample name S1 is already specified"),
                  s.err.rfind("sample name S1 is already specified"));
        EXPECT_NE(s.err.find("Genotyper: sample name S1 is already specified"), std::string::npos);
    }
    {
        const DriverRun r = runDriver({"-i", kData + "sample.bam", "--algo", "Genotyper", path("o.vcf.gz")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Genotyper: Missing reference"), std::string::npos) << r.err;
        const DriverRun m = runDriver({"--algo", "Genotyper", "--merge", path("o.vcf.gz")});
        EXPECT_EQ(m.status, 1);
        EXPECT_NE(m.err.find("Genotyper: no partial files for merge"), std::string::npos) << m.err;
        const DriverRun mi = gt({}, {"--merge", path("o.vcf.gz"), path("x.vcf.gz")});
        EXPECT_EQ(mi.status, 1);
        EXPECT_NE(mi.err.find("Genotyper: --merge must not have input reference or bam files"),
                  std::string::npos);
    }
    // A given VCF built on other contigs, and an unreadable one.
    writeFile(path("other.vcf"),
              "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=2999>\n"
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t1\t.\tA\tC\t.\t.\t.\n");
    expectRun("bgzip -f " + path("other.vcf") + " && tabix -p vcf " + path("other.vcf.gz"));
    DriverRun r = gt({}, {"--given", path("other.vcf.gz"), path("o.vcf.gz")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Genotyper: contigs in vcf " + path("other.vcf.gz") +
                         " are not compatible with the reference"),
              std::string::npos)
        << r.err;
    r = gt({}, {"--given", path("missing.vcf"), path("o.vcf.gz")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(path("missing.vcf")), std::string::npos) << r.err;
    r = gt({}, {"--dbsnp", path("missing.vcf"), path("o.vcf.gz")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(path("missing.vcf")), std::string::npos) << r.err;
    EXPECT_FALSE(exists(path("o.vcf.gz.tbi")));
    // An output named like a known-sites input, or its index, would destroy it.
    expectRun("cp " + kData + "dbsnp.vcf.gz " + path("db.vcf.gz") + " && tabix -p vcf " + path("db.vcf.gz"));
    const std::string before = readFile(path("db.vcf.gz"));
    for (const std::string out : {"db.vcf.gz", "db.vcf.gz.tbi"}) {
        r = gt({}, {"--dbsnp", path("db.vcf.gz"), path(out)});
        EXPECT_NE(r.status, 0) << out << "\n" << r.err;
        EXPECT_NE(r.err.find("is also an input of this run"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(path("db.vcf.gz")), before) << out;
        EXPECT_TRUE(exists(path("db.vcf.gz.tbi"))) << out;
    }

    // A reference that cannot be read to the end of its index: the window
    // fails by name instead of leaving a silently incomplete output.
    {
        const std::string fa = readFile(kData + "ref.fa");
        writeFile(path("cut.fa"), fa.substr(0, fa.size() - 600));
        expectRun("cp " + kData + "ref.fa.fai " + path("cut.fa.fai"));
        r = gt({}, {path("cutref.vcf.gz")}, kData + "sample.bam", path("cut.fa"));
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("Genotyper: Failed to read the reference at chr2:"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(path("cutref.vcf.gz")));
        EXPECT_FALSE(exists(path("cutref.vcf.gz.tbi")));
    }
    // A BAM cut short: the run fails and leaves nothing that looks finished.
    const std::string bam = readFile(kData + "sample.bam");
    writeFile(path("cut.bam"), bam.substr(0, bam.size() / 2));
    expectRun("samtools index " + kData + "sample.bam " + path("cut.bam.bai") + " 2>/dev/null || cp " +
              kData + "sample.bam.bai " + path("cut.bam.bai"));
    r = gt({}, {path("cut.vcf.gz")}, path("cut.bam"));
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(exists(path("cut.vcf.gz.tbi")));
    if (exists(path("cut.vcf.gz"))) {
        EXPECT_NE(testutil::run("bgzip -t " + path("cut.vcf.gz") + " 2>/dev/null"), 0);
    }
}

// ---- rules on small read sets ---------------------------------------------------

// Reads over chr1 of the fixture's reference, written as a sorted, indexed
// BAM of one sample.
class GenotyperRules : public GenotyperRun {
protected:
    struct ReadSpec {
        int pos;           // 0-based start
        std::string cigar; // M and D only, or one I
        int qual = 30;
        int flag = 0;
        int isize = 0;
        int mpos = -1;
        std::map<int, char> subs; // reference position -> base
        std::string inserted;     // bases of the I operation
        std::string name;         // default: q<n>
    };
    void SetUp() override {
        GenotyperRun::SetUp();
        if (IsSkipped()) return;
        std::string seq;
        for (const std::string& l : splitLines(readFile(kData + "ref.fa"))) {
            if (l[0] == '>') {
                if (!seq.empty()) break;
                continue;
            }
            seq += l;
        }
        chr1_ = seq;
    }
    std::string bam(const std::string& name, const std::vector<ReadSpec>& reads) {
        std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:3000\n@SQ\tSN:chr2\tLN:1500\n"
                          "@RG\tID:rg1\tSM:S1\n";
        int n = 0;
        for (const ReadSpec& r : reads) {
            std::string bases;
            int p = r.pos;
            for (size_t i = 0; i < r.cigar.size();) {
                size_t j = i;
                while (isdigit((unsigned char)r.cigar[j])) ++j;
                const int len = std::stoi(r.cigar.substr(i, j - i));
                const char op = r.cigar[j];
                i = j + 1;
                if (op == 'M') {
                    for (int k = 0; k < len; ++k, ++p) {
                        auto s = r.subs.find(p);
                        bases += s != r.subs.end() ? s->second : chr1_[(size_t)p];
                    }
                } else if (op == 'D') {
                    p += len;
                } else if (op == 'I') {
                    bases += r.inserted;
                }
            }
            const std::string mate = r.mpos < 0 ? "*\t0" : "=\t" + std::to_string(r.mpos + 1);
            const std::string qn = r.name.empty() ? "q" + std::to_string(n) : r.name;
            ++n;
            sam += qn + "\t" + std::to_string(r.flag) + "\tchr1\t" + std::to_string(r.pos + 1) + "\t60\t" +
                   r.cigar + "\t" + mate + "\t" + std::to_string(r.isize) + "\t" + bases + "\t" +
                   std::string(bases.size(), (char)(33 + r.qual)) + "\tRG:Z:rg1\n";
        }
        writeFile(path(name + ".sam"), sam);
        expectRun("samtools sort --no-PG -o " + path(name + ".bam") + " " + path(name + ".sam") +
                  " && samtools index " + path(name + ".bam"));
        return path(name + ".bam");
    }
    // "POS REF ALT" of the records of a run over the reads.
    std::string call(const std::string& bamPath, std::vector<std::string> algo) {
        const std::string out = bamPath + ".vcf.gz";
        algo.push_back(out);
        const DriverRun r = gt({}, algo, bamPath);
        EXPECT_EQ(r.status, 0) << r.err;
        return capture("bcftools query -f '%POS %REF %ALT\\n' " + out);
    }
    char other(int p) const { return chr1_[(size_t)p] == 'A' ? 'C' : 'A'; }
    std::string chr1_;
};

TEST_F(GenotyperRules, DeletionGateQualityGateAndAdaptorClip) {
    const int p = 1099; // the site, 0-based
    const std::string site =
        std::to_string(p + 1) + " " + chr1_.substr(p, 1) + " " + std::string(1, other(p));
    auto alts = [&](int n, int qual, int flag, int isize, int start) {
        std::vector<ReadSpec> v;
        for (int i = 0; i < n; ++i) {
            ReadSpec r;
            r.pos = start + i % 5;
            r.cigar = "150M";
            r.qual = qual;
            r.flag = flag;
            r.isize = isize;
            r.mpos = flag ? r.pos : -1;
            r.subs[p] = other(p);
            v.push_back(r);
        }
        return v;
    };
    struct Case {
        const char* name;
        std::vector<ReadSpec> reads;
        std::vector<std::string> algo;
        bool called;
    };
    std::vector<Case> cases;
    // One deletion over the site among 10 bases fails the gate (0.55 < 1);
    // among 20 it passes (1.05 >= 1).
    for (int n : {10, 20}) {
        std::vector<ReadSpec> v = alts(n, 30, 0, 0, p - 60);
        ReadSpec d;
        d.pos = p - 60;
        d.cigar = "58M5D92M";
        v.push_back(d);
        cases.push_back({n == 10 ? "gate10" : "gate20", v, {}, n == 20});
    }
    // Bases of quality 16 are not scored but count in the depth: ten of
    // them let the site of ten good ALT reads pass the deletion gate.
    {
        std::vector<ReadSpec> v = alts(10, 30, 0, 0, p - 60);
        for (int i = 0; i < 10; ++i) {
            ReadSpec r;
            r.pos = p - 60 + i % 5;
            r.cigar = "150M";
            r.qual = 16;
            v.push_back(r);
        }
        ReadSpec d;
        d.pos = p - 60;
        d.cigar = "58M5D92M";
        v.push_back(d);
        cases.push_back({"q16depth", v, {}, true});
    }
    // Bases of quality 16 are not scored at the default minimum of 17.
    cases.push_back({"q16", alts(12, 16, 0, 0, p - 60), {}, false});
    cases.push_back({"q16min16", alts(12, 16, 0, 0, p - 60), {"--min_base_qual", "16"}, true});
    // Forward reads of a fragment of 80 bases: nothing from start + 80 on
    // is read from the fragment.
    cases.push_back({"insert80", alts(12, 30, 1 | 0x20, 80, p - 85), {}, false});
    cases.push_back({"insert300", alts(12, 30, 1 | 0x20, 300, p - 85), {}, true});
    for (const Case& c : cases) {
        const std::string got = call(bam(c.name, c.reads), c.algo);
        EXPECT_EQ(got, c.called ? site + "\n" : "") << c.name;
    }
}

TEST_F(GenotyperRules, IndelSupportQuarterRuleAndRecordShapes) {
    const int a = 1199; // anchor, 0-based
    auto reads = [&](int total, int withEvent, const std::string& eventCigar, const std::string& ins) {
        std::vector<ReadSpec> v;
        for (int i = 0; i < total; ++i) {
            ReadSpec r;
            r.pos = a - 50 - i % 7;
            const int before = a + 1 - r.pos;
            r.cigar = i < withEvent ? std::to_string(before) + eventCigar + std::to_string(100 - before) + "M"
                                    : "100M";
            r.inserted = ins;
            v.push_back(r);
        }
        return v;
    };
    const std::string del2 = chr1_.substr(a, 3);
    const std::string anchor = chr1_.substr(a, 1);
    struct Case {
        const char* name;
        std::vector<ReadSpec> reads;
        std::string want;
    };
    const Case cases[] = {
        // Five supporting reads make a candidate, four do not.
        {"five", reads(8, 5, "M2D", ""), std::to_string(a + 1) + " " + del2 + " " + anchor + "\n"},
        {"four", reads(8, 4, "M2D", ""), ""},
        // Six of 30 covering reads are fewer than a quarter.
        {"quarter", reads(30, 6, "M2D", ""), ""},
        {"insertion", reads(10, 6, "M3I", "TTG"),
         std::to_string(a + 1) + " " + anchor + " " + anchor + "TTG\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(bam(c.name, c.reads), {"--var_type", "indel"}), c.want) << c.name;

    // An insertion of GG and a deletion of one base after one anchor: REF
    // is the anchor and the deleted base, the insertion's ALT the anchor,
    // GG and that base; ALTs in the order of their haplotypes' bases.
    std::vector<ReadSpec> both = reads(12, 6, "M2I", "GG");
    for (int i = 6; i < 12; ++i)
        both[(size_t)i].cigar = std::to_string(a + 1 - both[(size_t)i].pos) + "M1D" +
                                std::to_string(99 - (a + 1 - both[(size_t)i].pos)) + "M";
    const std::string insHap = "GG" + chr1_.substr(a + 1, 50), delHap = chr1_.substr(a + 2, 50);
    const std::string insAlt = anchor + "GG" + chr1_.substr(a + 1, 1);
    const std::string alts = insHap < delHap ? insAlt + "," + anchor : anchor + "," + insAlt;
    EXPECT_EQ(call(bam("insdel", both), {"--var_type", "indel"}),
              std::to_string(a + 1) + " " + chr1_.substr(a, 2) + " " + alts + "\n");

    // Near the start of the contig no indel is a candidate.
    std::vector<ReadSpec> early;
    for (int i = 0; i < 10; ++i) {
        ReadSpec r;
        r.pos = 10 + i % 3;
        r.cigar = std::to_string(70 - r.pos) + "M2D50M";
        early.push_back(r);
    }
    EXPECT_EQ(call(bam("early", early), {"--var_type", "indel"}), "");
}

TEST_F(GenotyperRules, OverlappingMatesScoredOnceAsOneFragment) {
    // Six fragments whose two reads both show the ALT: scored as pairs of
    // one fragment, the reference genotype is less unlikely than when the
    // twelve reads are independent.
    const int p = 1099;
    auto reads = [&](bool mates) {
        std::vector<ReadSpec> v;
        for (int i = 0; i < 6; ++i)
            for (int k = 0; k < 2; ++k) {
                ReadSpec r;
                r.pos = p - 40 - 10 * k - i;
                r.cigar = "100M";
                r.flag = 1 | (k ? 16 | 128 : 32 | 64);
                r.mpos = p - 40 - 10 * (1 - k) - i;
                r.isize = k ? -110 : 110;
                r.name = "f" + std::to_string(i) + (mates ? "" : std::to_string(k));
                r.subs[p] = other(p);
                v.push_back(r);
            }
        return v;
    };
    auto pl0 = [&](const std::string& name, bool mates) {
        const std::string b = bam(name, reads(mates));
        const std::string out = b + ".vcf.gz";
        EXPECT_EQ(gt({}, {out}, b).status, 0);
        return capture("bcftools query -f '%POS [%GT %DP %PL]' " + out);
    };
    const std::string paired = pl0("mates", true), single = pl0("singles", false);
    const std::string head = std::to_string(p + 1) + " 1/1 12 ";
    ASSERT_EQ(paired.substr(0, head.size()), head) << paired;
    ASSERT_EQ(single.substr(0, head.size()), head) << single;
    const int a = std::stoi(paired.substr(head.size())), b = std::stoi(single.substr(head.size()));
    EXPECT_LT(a, b - 100) << paired << " / " << single;
}

TEST_F(GenotyperRun, GivenAllelesTrimmedFilteredAndCleaned) {
    // Planted sites written in other shapes: a longer REF/ALT (AC/GC
    // trimming), a LowQual record (ignored), "*" (a reference site),
    // <NON_REF> (dropped), a lower-case ALT and a SNP ALT N.
    std::string refSeq;
    for (const std::string& l : splitLines(readFile(kData + "ref.fa"))) {
        if (l[0] == '>') {
            if (!refSeq.empty()) break;
            continue;
        }
        refSeq += l;
    }
    auto at = [&](int pos1, int n) { return refSeq.substr((size_t)pos1 - 1, (size_t)n); };
    const std::string vcf =
        "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=3000>\n##contig=<ID=chr2,length=1500>\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
        "chr1\t500\t.\t" +
        at(500, 2) + "\tT" + at(501, 1) +
        "\t.\t.\t.\n"
        "chr1\t800\t.\tG\tC\t.\tLowQual\t.\n"
        "chr1\t1200\t.\tC\t*\t.\tPASS\t.\n"
        "chr1\t1500\t.\t" +
        at(1500, 4) + "\tA" + at(1503, 1) +
        "\t.\tPASS\t.\n"
        "chr1\t2500\t.\tT\t<NON_REF>,c\t.\t.\t.\n"
        "chr1\t2600\t.\t" +
        at(2600, 1) + "\tN\t.\t.\t.\n";
    writeFile(path("given.vcf"), vcf);
    expectRun("bgzip -f " + path("given.vcf") + " && tabix -p vcf " + path("given.vcf.gz"));
    const DriverRun r = gt(
        {}, {"--given", path("given.vcf.gz"), "--var_type", "both", "--emit_mode", "all", path("o.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(capture("bcftools query -f '%POS %REF %ALT [ %GT]\\n' " + path("o.vcf.gz")),
              "500 C T  0/1 1/1\n1200 C .  ./. ./.\n1500 AAT A  0/1 0/1\n2500 T C  0/0 0/1\n"
              "2600 " +
                  at(2600, 1) + " .  ./. ./.\n");
}

TEST_F(GenotyperRules, QualityZeroBasesLeftOutAtAnyPloidy) {
    // Haploid, every quality allowed: four quality-0 bases of all four
    // letters would each rule out their own genotype; they are left out,
    // and the ten good ALT reads decide.
    const int p = 1099;
    std::vector<ReadSpec> v;
    for (int i = 0; i < 14; ++i) {
        ReadSpec r;
        r.pos = p - 50 - i;
        r.cigar = "100M";
        r.qual = i < 4 ? 0 : 30;
        r.subs[p] = i < 4 ? "ACGT"[i] : other(p);
        v.push_back(r);
    }
    const std::string b = bam("q0", v);
    for (const char* ploidy : {"1", "3"}) {
        const std::string out = b + ploidy + ".vcf.gz";
        const DriverRun r = gt({}, {"--ploidy", ploidy, "--min_base_qual", "0", out}, b);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string want = std::to_string(p + 1) + " " + std::string(1, other(p));
        EXPECT_EQ(capture("bcftools query -f '%POS %ALT\\n' " + out), want + "\n") << ploidy;
        EXPECT_EQ(capture("bcftools query -f '[%PL]' " + out).find_first_not_of("0123456789,"),
                  std::string::npos)
            << ploidy;
    }
}

TEST_F(GenotyperRun, BundledExampleAnyThreadCountAndShardHalves) {
    const std::string ex = std::string(TEST_DATA_DIR) + "/../../examples/";
    const std::string bam = ex + "sample.bam", ref = ex + "ref.fa";
    auto call = [&](std::vector<std::string> driverArgs, const std::string& out) {
        const DriverRun r = gt(driverArgs, {"--var_type", "both", path(out)}, bam, ref);
        EXPECT_EQ(r.status, 0) << r.err;
    };
    call({"-t", "1", "--traverse_param", "10000/1000"}, "t1.vcf.gz");
    call({"-t", "8", "--traverse_param", "10000/1000"}, "t8.vcf.gz");
    const std::string whole = records("t1.vcf.gz");
    EXPECT_GT(splitLines(whole).size(), 50u);
    EXPECT_EQ(records("t8.vcf.gz"), whole);
    std::string out;
    EXPECT_EQ(testutil::run("bcftools view " + path("t8.vcf.gz") + " -Ou -o /dev/null 2>&1", &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(capture("tabix -l " + path("t8.vcf.gz")), "20_2000001_2100000\n");
    EXPECT_EQ(testutil::run("bcftools norm -c e -f " + ref + " " + path("t8.vcf.gz") +
                            " -Ou -o /dev/null 2>/dev/null"),
              0);

    call({"-t", "4", "--shard", "20_2000001_2100000:1-50000"}, "p1.vcf.gz");
    call({"-t", "4", "--shard", "20_2000001_2100000:50001-100000"}, "p2.vcf.gz");
    const DriverRun m =
        runDriver({"--algo", "Genotyper", "--merge", path("m.vcf.gz"), path("p1.vcf.gz"), path("p2.vcf.gz")});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(records("m.vcf.gz"), whole);
}

} // namespace
} // namespace quiravel
