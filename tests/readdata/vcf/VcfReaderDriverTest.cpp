// The VCF reader inside a driver run: TestVcfReader writes, shard by shard in
// merge order, each record that starts in the shard, read through one clone
// per engine. The output must equal bcftools view -H at any thread count and
// shard size.
// test-processors: 8 VcfReaderRun.EqualsBcftoolsAtAnyThreadCountAndShardSize
// test-processors: 8 VcfReaderRun.SeveralContigsAndInputs
#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quiravel {

namespace {

using drivertest::DriverRun;
using drivertest::runTestDriver;
using namespace testutil;

const std::string kData = std::string(TEST_DATA_DIR) + "/vcf";
const std::string kRef = drivertest::kExamples + "/ref.fa";
const std::string kVcfQuery = std::string(TEST_TOOLS_DIR) + "/vcfquery";

class VcfReaderRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveTool("bcftools") || !haveTool("tabix")) GTEST_SKIP() << "needs bcftools and tabix";
    }
    // `vcf` copied into the run's directory and indexed by tabix (.gz) or by
    // us (.idx for plain files).
    std::string indexed(const std::string& vcf, const std::string& name) {
        const std::string path = dir.path() + "/" + name;
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) {
            expectRun("cp " + vcf + " " + path + " && tabix -f -p vcf " + path);
        } else {
            expectRun("bgzip -dc " + vcf + " > " + path);
            expectRun(kVcfQuery + " --index idx " + path);
        }
        return path;
    }
    std::string runReader(const std::string& ref, const std::vector<std::string>& inputs,
                          const std::vector<std::string>& opts) {
        std::vector<std::string> args = {"-r", ref};
        args.insert(args.end(), opts.begin(), opts.end());
        args.insert(args.end(), {"--algo", "TestVcfReader"});
        for (const auto& in : inputs) args.insert(args.end(), {"-v", in});
        const std::string out = dir.path() + "/out.txt";
        args.push_back(out);
        DriverRun r = runTestDriver(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string text = readFile(out);
        unlink(out.c_str());
        return text;
    }
    TempDir dir;
};

TEST_F(VcfReaderRun, EqualsBcftoolsAtAnyThreadCountAndShardSize) {
    for (const char* f : {"calls_mv", "calls_m", "calls_gvcf", "genotypes", "long_records"}) {
        for (const std::string name : {"x.vcf.gz", "x.vcf"}) {
            SCOPED_TRACE(std::string(f) + " as " + name);
            const std::string in = indexed(kData + "/" + f + ".vcf.gz", name);
            const std::string expected = capture("bcftools view -H " + kData + "/" + f + ".vcf.gz");
            ASSERT_FALSE(expected.empty());
            const std::string one = runReader(kRef, {in}, {"-t", "1"});
            EXPECT_EQ(one, expected);
            EXPECT_EQ(runReader(kRef, {in}, {"-t", "8"}), one);
            EXPECT_EQ(runReader(kRef, {in}, {"-t", "8", "--traverse_param", "1000/250"}), one);
        }
    }
}

TEST_F(VcfReaderRun, SeveralContigsAndInputs) {
    // A reference of two contigs, and a file whose contigs come in the other
    // order: the records are written in the reference's shard order.
    const std::string ref = dir.path() + "/two.fa";
    expectRun("(echo '>c1'; samtools faidx " + kRef +
              " 20_2000001_2100000:1-3000 | tail -n +2; echo '>c2'; samtools faidx " + kRef +
              " 20_2000001_2100000:3001-5500 | tail -n +2) > " + ref + " && samtools faidx " + ref);
    std::string text = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=3000>\n##contig=<ID=c2,length=2500>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (int p = 5; p <= 2500; p += 37) text += "c2\t" + std::to_string(p) + "\t.\tN\tA\t.\t.\t.\n";
    for (int p = 1; p <= 3000; p += 41)
        text += "c1\t" + std::to_string(p) +
                "\t.\tN\t<*>\t.\t.\tEND=" + std::to_string(std::min(p + 500, 3000)) + "\n";
    writeFile(dir.path() + "/y.vcf", text);
    expectRun("bgzip -f " + dir.path() + "/y.vcf && tabix -p vcf " + dir.path() + "/y.vcf.gz");
    const std::string y = dir.path() + "/y.vcf.gz";
    const std::string expected =
        capture("bcftools view -H -r c1 " + y) + capture("bcftools view -H -r c2 " + y);
    EXPECT_EQ(runReader(ref, {y}, {"-t", "1"}), expected);
    EXPECT_EQ(runReader(ref, {y}, {"-t", "8", "--traverse_param", "700/100"}), expected);

    // Two inputs: per shard, input by input.
    const std::string a = indexed(kData + "/calls_mv.vcf.gz", "a.vcf.gz");
    const std::string b = indexed(kData + "/genotypes.vcf.gz", "b.vcf");
    const std::string both = runReader(kRef, {a, b}, {"-t", "8"});
    std::vector<std::string> got = splitLines(both), want = splitLines(capture("bcftools view -H " + a));
    for (const auto& l : splitLines(capture("bcftools view -H " + kData + "/genotypes.vcf.gz")))
        want.push_back(l);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST_F(VcfReaderRun, ContigLengthUnlikeTheReference) {
    const std::string path = dir.path() + "/bad.vcf";
    writeFile(path,
              "##fileformat=VCFv4.2\n##contig=<ID=20_2000001_2100000,length=5000>\n"
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n20_2000001_2100000\t10\t.\tA\tC\t.\t.\t.\n");
    expectRun(kVcfQuery + " --index idx " + path);
    DriverRun r = runTestDriver({"-r", kRef, "--algo", "TestVcfReader", "-v", path, dir.path() + "/out.txt"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Contig 20_2000001_2100000 has a different size in the vcf file " + path +
                         " than in the reference\n"),
              std::string::npos)
        << r.err;
    // A missing index: the loader's line, then the reader's.
    const std::string none = dir.path() + "/none.vcf";
    writeFile(none, readFile(path));
    r = runTestDriver({"-r", kRef, "--algo", "TestVcfReader", "-v", none, dir.path() + "/out.txt"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Failed to open index file " + none + ".idx"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Failed to load index for " + none + "\n"), std::string::npos) << r.err;
}

} // namespace

} // namespace quiravel
