// The output merge of Palvorn's two detectors on hand-made VCFs: the mask
// window of an SV record and the merge itself (order, ties, dropped SV
// records, masking, long lines, one side empty), read back with bcftools
// and tabix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/onco/PalvornSv.h"
#include "readdata/genome/FAHandle.h"

namespace quiravel {
namespace {

using testutil::TempDir;

TEST(PalvornSvMask, WindowsOfPreciseAndImpreciseRecords) {
    struct Case {
        int64_t start, end;
        std::string info;
        int64_t ext, a, b;
    };
    const std::vector<Case> cases = {
        // Confidence intervals of an imprecise call, then the extension.
        {1000, 1001, "SVTYPE=DEL;IMPRECISE;CIPOS=-50,40;CIEND=-30,60;END=2000", 100, 850, 2160},
        // A precise call ignores them.
        {1000, 1001, "SVTYPE=DEL;CIPOS=-50,40;CIEND=-30,60;END=2000", 100, 900, 2100},
        // END= only as an entry of its own; without one the REF's extent.
        {1000, 1001, "SVEND=5000;END=1500", 0, 1000, 1500},
        {1000, 1003, "SVTYPE=BND;MATEID=bnd_2", 10, 990, 1013},
        // Never below 0.
        {30, 31, "IMPRECISE;CIPOS=-50,40;END=60", 0, 0, 60},
        {30, 31, "END=60", 1000, 0, 1060},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        const SvMaskWindow w = svMaskWindow(c.start, c.end, c.info, c.ext);
        EXPECT_EQ(w.start, c.a);
        EXPECT_EQ(w.end, c.b);
    }
}

class PalvornSvMerge : public ::testing::Test {
protected:
    void SetUp() override {
        QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
        std::string ref;
        for (const char* c : {"c1", "c2"}) {
            ref += std::string(">") + c + "\n";
            for (int i = 0; i < 100; ++i) ref += std::string(50, "ACGT"[i % 4]) + "\n";
        }
        dir.write("ref.fa", ref);
        ASSERT_EQ(testutil::run("samtools faidx '" + dir.path("ref.fa") + "'"), 0);
        reference = std::make_unique<FAHandle>(dir.path("ref.fa").c_str());
    }
    // A bgzip-compressed VCF of `lines` under a header with two samples.
    std::string vcf(const std::string& name, const std::vector<std::string>& lines,
                    const std::string& extra) {
        std::string t = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=5000>\n##contig=<ID=c2,length=5000>\n" +
                        extra +
                        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n";
        for (const std::string& l : lines) t += l + "\n";
        dir.write(name, t);
        EXPECT_EQ(testutil::run("bgzip -f '" + dir.path(name) + "'"), 0);
        return dir.path(name + ".gz");
    }
    std::string small(const std::string& contig, int pos, const std::string& info = "T=1") {
        return contig + "\t" + std::to_string(pos) + "\t.\tA\tC\t50\tPASS\t" + info + "\tGT\t0/1\t0/0";
    }
    std::string sv(const std::string& contig, int pos, const std::string& id, const std::string& filter,
                   const std::string& info) {
        return contig + "\t" + std::to_string(pos) + "\t" + id + "\tA\t<DEL>\t60\t" + filter + "\t" + info +
               "\tGT\t0/1\t0/0";
    }
    // The merge with `ext`; the IDs or positions of the records written.
    std::string merge(const std::string& snv, const std::string& svs, int64_t ext) {
        SvMergeInputs in;
        in.name = "Palvorn";
        in.snvVcf = snv;
        in.svVcf = svs;
        in.output = dir.path("out.vcf.gz");
        in.maskExt = ext;
        in.reference = reference.get();
        mergeSvOutputs(in);
        EXPECT_EQ(testutil::capture("bcftools view '" + in.output + "' 2>&1 >/dev/null"), "");
        return testutil::capture("bcftools query -f '%CHROM:%POS:%ID ' '" + in.output + "'");
    }
    const std::string kSvHeader = "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
                                  "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type\">\n"
                                  "##INFO=<ID=IMPRECISE,Number=0,Type=Flag,Description=\"Imprecise\">\n"
                                  "##INFO=<ID=CIPOS,Number=2,Type=Integer,Description=\"CI\">\n"
                                  "##INFO=<ID=CIEND,Number=2,Type=Integer,Description=\"CI\">\n"
                                  "##FILTER=<ID=LowQual,Description=\"Low\">\n";
    const std::string kSmallHeader = "##INFO=<ID=T,Number=1,Type=String,Description=\"Text\">\n";
    TempDir dir;
    std::unique_ptr<FAHandle> reference;
};

TEST_F(PalvornSvMerge, OrderTiesFiltersAndMasks) {
    // A small record far longer than any line buffer, and SV records out of
    // order in their file.
    const std::string longInfo = "T=" + std::string(100000, 'x');
    const std::string snv = vcf("snv.vcf",
                                {small("c1", 100), small("c1", 900), small("c1", 1500), small("c1", 3050),
                                 small("c2", 50), small("c2", 3000, longInfo)},
                                kSmallHeader);
    const std::string svs =
        vcf("sv.vcf",
            {sv("c2", 40, "sv_c2", "PASS", "SVTYPE=DEL"), sv("c1", 4000, "sv_b", ".", "SVTYPE=DEL;END=4100"),
             sv("c1", 900, "sv_imp", "PASS", "SVTYPE=DEL;IMPRECISE;CIPOS=-50,40;CIEND=-30,60;END=2000"),
             sv("c1", 3000, "sv_low", "LowQual", "SVTYPE=DEL;END=3100"),
             sv("c1", 4000, "sv_a", "PASS", "SVTYPE=DEL")},
            kSvHeader);
    // With a mask of 100: the SV record first on a tie; small records next
    // to a kept SV record go; the LowQual record is gone and masks nothing;
    // equal SV positions keep their file order.
    EXPECT_EQ(merge(snv, svs, 100), "c1:100:. c1:900:sv_imp c1:3050:. c1:4000:sv_b c1:4000:sv_a c2:40:sv_c2 "
                                    "c2:3000:. ");
    const std::string out = dir.path("out.vcf.gz");
    // The long line whole, the merged header with the small records'
    // samples, an index that finds records.
    EXPECT_TRUE(testutil::capture("bcftools query -f '%INFO/T' -r c2:3000 '" + out + "'") ==
                longInfo.substr(2));
    const std::string header = testutil::capture("bcftools view -h '" + out + "'");
    for (const char* line :
         {"##INFO=<ID=SVTYPE,", "##INFO=<ID=T,", "##FILTER=<ID=LowQual,", "\tTUMOR\tNORMAL\n"})
        EXPECT_NE(header.find(line), std::string::npos) << line;
    EXPECT_EQ(testutil::capture("tabix '" + out + "' c1:1400-1600 | cut -f3"), "sv_imp\n");
    // With no mask every small record stays.
    EXPECT_EQ(merge(snv, svs, 0),
              "c1:100:. c1:900:sv_imp c1:900:. c1:1500:. c1:3050:. c1:4000:sv_b c1:4000:sv_a "
              "c2:40:sv_c2 c2:50:. c2:3000:. ");
}

TEST_F(PalvornSvMerge, OneSideEmpty) {
    const std::string snv = vcf("snv.vcf", {small("c1", 10), small("c2", 20)}, kSmallHeader);
    const std::string none = vcf("none.vcf", {}, kSvHeader);
    const std::string svs =
        vcf("sv.vcf", {sv("c2", 5, "s2", "PASS", "SVTYPE=DEL"), sv("c1", 7, "s1", "PASS", "SVTYPE=DEL")},
            kSvHeader);
    const std::string nosnv = vcf("nosnv.vcf", {}, kSmallHeader);
    EXPECT_EQ(merge(snv, none, 1000), "c1:10:. c2:20:. ");
    EXPECT_EQ(merge(nosnv, svs, 1000), "c1:7:s1 c2:5:s2 ");
    EXPECT_EQ(merge(nosnv, none, 1000), "");
}

TEST_F(PalvornSvMerge, UnreadableInputsFail) {
    const std::string snv = vcf("snv.vcf", {small("c1", 10)}, kSmallHeader);
    const std::string bad = vcf("bad.vcf", {"c9\t5\t.\tA\t<DEL>\t60\tPASS\t.\tGT\t0/1\t0/0"}, kSvHeader);
    SvMergeInputs in;
    in.name = "Palvorn";
    in.snvVcf = snv;
    in.output = dir.path("out.vcf.gz");
    in.reference = reference.get();
    auto failure = [&]() -> std::string {
        try {
            mergeSvOutputs(in);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    };
    in.svVcf = dir.path("missing.vcf.gz");
    EXPECT_NE(failure().find("Failed to open file " + in.svVcf), std::string::npos);
    in.svVcf = bad;
    EXPECT_NE(failure().find("Palvorn: contig c9 of " + bad + " is not in the reference"), std::string::npos);
    EXPECT_FALSE(testutil::exists(in.output));
    // POS is base-10 digits: a sign or a blank before them is a malformed
    // record, named by its line.
    for (const char* pos : {"+5", " 5", "0x5", "5x"}) {
        in.svVcf = vcf("pos.vcf", {std::string("c1\t") + pos + "\t.\tA\t<DEL>\t60\tPASS\t.\tGT\t0/1\t0/0"},
                       kSvHeader);
        const std::string m = failure();
        EXPECT_NE(m.find("Palvorn: malformed record at line"), std::string::npos) << pos << ": " << m;
        EXPECT_NE(m.find(" of " + in.svVcf), std::string::npos) << pos << ": " << m;
        EXPECT_FALSE(testutil::exists(in.output)) << pos;
    }
}

} // namespace
} // namespace quiravel
