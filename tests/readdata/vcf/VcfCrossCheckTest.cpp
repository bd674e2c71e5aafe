// The VCF reader against bcftools and tabix on the committed fixtures and on
// the htslib-test VCFs: every record's contig, start and end, the samples,
// the header written back, and 300 random regions read through tabix's
// .tbi, our own .tbi and our .idx of both types, in sorted and in shuffled
// order, each region's answer compared on its own.
#include "RegionAnswers.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace quiravel {

namespace {

using namespace testutil;

const std::string kVcfQuery = std::string(TEST_TOOLS_DIR) + "/vcfquery";

std::vector<std::string> fixtures() {
    std::vector<std::string> out;
    for (const char* f : {"calls_mv", "calls_m", "calls_gvcf", "genotypes", "long_records"})
        out.push_back(std::string(TEST_DATA_DIR) + "/vcf/" + f + ".vcf.gz");
    for (const char* f :
         {"tabix/vcf_file.vcf", "bcf-sr/merge.noidx.a.vcf", "bcf-sr/merge.noidx.b.vcf",
          "bcf-sr/merge.noidx.c.vcf", "bcf-sr/merge.noidx.hdr_order.vcf", "bcf-sr/merge.noidx.rec_order.vcf",
          "formatmissing.vcf", "formatmissing-out.vcf", "formatcols.vcf", "index.vcf", "vcf_meta_meta.vcf",
          "test-vcf-hdr-in.vcf", "noroundtrip.vcf", "noroundtrip-out.vcf", "tabix/large_chr.vcf"})
        out.push_back(testutil::kHtslibTestData + f);
    return out;
}

std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

const char* const kPython = "/usr/bin/python3";

// Prints each listed region's records as bcftools does, after a line naming it
// (regions past pysam's 32-bit positions are left to bcftools itself).
const char* const kFetchEach = R"PY(
import subprocess, sys, pysam
f = pysam.VariantFile(sys.argv[1])
out = sys.stdout
for r in open(sys.argv[2]).read().split():
    out.write('#' + r + '\n')
    try:
        recs = [str(rec) for rec in f.fetch(region=r)]
    except OverflowError:
        out.flush()
        recs = [subprocess.run(['bcftools', 'view', '-H', '-r', r, sys.argv[1]], check=True,
                               capture_output=True, text=True).stdout]
    out.write(''.join(recs))
)PY";

class VcfCrossCheck : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (!haveTool("bcftools") || !haveTool("tabix") || !haveTool("bgzip"))
            GTEST_SKIP() << "needs bcftools";
        src = GetParam();
        if (!exists(src)) GTEST_SKIP() << src << " not installed";
        gz = dir.path() + "/x.vcf.gz";
        if (src.size() > 3 && src.compare(src.size() - 3, 3, ".gz") == 0)
            expectRun("cp " + shellQuote(src) + " " + gz);
        else
            expectRun("bgzip -c " + shellQuote(src) + " > " + gz);
        // A CSI index lets bcftools answer regions of any file.
        expectRun("bcftools index -f -c " + gz);
        tabixOk = run("cd " + dir.path() +
                      " && mkdir -p t && cp x.vcf.gz t/ && tabix -p vcf t/x.vcf.gz 2>/dev/null") == 0;
    }

    std::string src, gz;
    TempDir dir;
    bool tabixOk = false;
};

TEST_P(VcfCrossCheck, RecordsSamplesAndHeader) {
    // Our .idx on a plain copy reads every file, also those beyond tabix.
    const std::string plain = dir.path() + "/p.vcf";
    expectRun("bgzip -dc " + gz + " > " + plain);
    expectRun(kVcfQuery + " --index idx " + plain);
    const std::string expected = capture("bcftools query -f '%CHROM\\t%POS0\\t%END\\n' " + gz);
    EXPECT_TRUE(sameLines(splitLines(capture(kVcfQuery + " --records " + plain)), splitLines(expected)));
    if (tabixOk) {
        EXPECT_TRUE(sameLines(splitLines(capture(kVcfQuery + " --records " + dir.path() + "/t/x.vcf.gz")),
                              splitLines(expected)));
    }

    std::vector<std::string> ours = splitLines(capture(kVcfQuery + " --header " + plain));
    ASSERT_FALSE(ours.empty());
    std::vector<std::string> cols = splitTabs(ours.back());
    std::vector<std::string> samples(cols.size() > 9 ? cols.begin() + 9 : cols.end(), cols.end());
    EXPECT_EQ(samples, splitLines(capture("bcftools query -l " + gz)));

    // Written back, the header keeps the input's lines (INFO and FORMAT
    // sorted by ID, the file format line as 4.2).
    std::vector<std::string> input;
    for (auto l : splitLines(capture("bgzip -dc " + gz + " | grep '^##'"))) {
        while (!l.empty() && (l.back() == '\r' || l.back() == '\t')) l.pop_back();
        if (l.compare(0, 13, "##fileformat=") != 0) input.push_back(l);
    }
    std::vector<std::string> kept;
    for (const auto& l : ours)
        if (l.compare(0, 2, "##") == 0 && l.compare(0, 13, "##fileformat=") != 0) kept.push_back(l);
    EXPECT_EQ(ours.front(), "##fileformat=VCFv4.2");
    std::sort(input.begin(), input.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, input);
}

TEST_P(VcfCrossCheck, RandomRegions) {
    // Regions around records (most) or anywhere over each contig's extent.
    std::map<std::string, long> extent;
    std::vector<std::string> order;
    std::vector<std::pair<std::string, long>> records;
    for (const auto& l : splitLines(capture("bcftools query -f '%CHROM\\t%POS\\t%END\\n' " + gz))) {
        auto f = splitTabs(l);
        if (!extent.count(f[0])) order.push_back(f[0]);
        extent[f[0]] = std::max(extent[f[0]], std::stol(f[2]));
        records.emplace_back(f[0], std::stol(f[1]));
    }
    ASSERT_FALSE(order.empty());
    std::mt19937 rng((uint32_t)std::hash<std::string>()(src));
    std::vector<std::string> regions;
    const long lens[] = {100, 5000, 50000};
    for (int i = 0; i < 300; ++i) {
        long len = 1 + (long)(rng() % (uint32_t)lens[rng() % 3]);
        std::string c;
        long beg;
        if (rng() % 10 < 7) {
            const auto& r = records[rng() % records.size()];
            c = r.first;
            beg = std::max(1L, r.second - (long)(rng() % (uint32_t)len));
        } else {
            c = order[rng() % order.size()];
            beg = 1 + (long)(rng() % (uint32_t)(extent[c] + 1000));
        }
        regions.push_back(c + ":" + std::to_string(beg) + "-" + std::to_string(beg + len - 1));
    }
    std::sort(regions.begin(), regions.end(), [&](const std::string& a, const std::string& b) {
        auto key = [&](const std::string& r) {
            size_t colon = r.rfind(':');
            return std::make_pair(std::find(order.begin(), order.end(), r.substr(0, colon)) - order.begin(),
                                  std::stol(r.substr(colon + 1)));
        };
        return key(a) < key(b);
    });
    std::vector<std::string> shuffled = regions;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);

    // One peer process answers a whole list, each region's lines after a line
    // naming it (tabix --separate-regions, over the .tbi or the .csi);
    // bcftools, which merges the regions of one list, is asked through pysam,
    // which reads the file with the same library and keeps each region apart.
    auto tabix = [&](const std::string& file, const std::vector<std::string>& list) {
        std::string args;
        for (const auto& r : list) args += " " + shellQuote(r);
        return perRegion(capture("tabix --separate-regions " + file + args), list);
    };
    auto bcftools = [&](const std::string& file, const std::vector<std::string>& list) {
        std::string args;
        for (const auto& r : list) args += r + "\n";
        writeFile(dir.path() + "/pyregions.txt", args);
        writeFile(dir.path() + "/fetch.py", kFetchEach);
        return perRegion(capture(std::string(kPython) + " " + dir.path() + "/fetch.py " + file + " " +
                                 dir.path() + "/pyregions.txt"),
                         list);
    };
    auto ours = [&](const std::string& file, const std::vector<std::string>& list) {
        std::string args;
        for (const auto& r : list) args += r + "\n";
        writeFile(dir.path() + "/regions.txt", args);
        return perRegion(capture(kVcfQuery + " --separate-regions -R " + dir.path() + "/regions.txt " + file),
                         list);
    };
    // tabix prints the lines as they are; bcftools rewrites some (the
    // htslib-test files that test its parsing), so it is compared only on
    // files it copies unchanged.
    const bool copied =
        outputOf("bcftools view -H " + gz + " 2>/dev/null") == capture("bgzip -dc " + gz + " | grep -v '^#'");
    const std::string t = dir.path() + "/t/x.vcf.gz";
    const std::string peerFile = tabixOk ? t : gz;
    const Answers bySorted = tabix(peerFile, regions);
    const Answers byShuffled = tabix(peerFile, shuffled);
    ASSERT_FALSE(join(bySorted).empty());
    if (copied && run(std::string(kPython) + " -c 'import pysam' 2>/dev/null") == 0) {
        SCOPED_TRACE("bcftools' reading through pysam");
        expectSameAnswers(bcftools(gz, regions), bySorted, regions);
    }

    std::vector<std::string> files;
    if (tabixOk) {
        files.push_back(t);
        // Our own .tbi, built from each record's start, end and the offset
        // after it, serves tabix and bcftools too.
        expectRun("mkdir -p " + dir.path() + "/o && cp " + gz + " " + dir.path() + "/o/");
        const std::string o = dir.path() + "/o/x.vcf.gz";
        expectRun(kVcfQuery + " --index tbi " + o);
        expectSameAnswers(tabix(o, regions), bySorted, regions);
        EXPECT_EQ(capture("bcftools index -n " + o), capture("bgzip -dc " + gz + " | grep -vc '^#'"));
        files.push_back(o);
    } else {
        // Positions beyond what a .tbi holds: our save refuses, naming the
        // contig and position.
        expectRun("mkdir -p " + dir.path() + "/o && cp " + gz + " " + dir.path() + "/o/");
        std::string err = outputOf(kVcfQuery + " --index tbi " + dir.path() + "/o/x.vcf.gz 2>&1");
        EXPECT_NE(err.find("reaches position"), std::string::npos) << err;
        EXPECT_FALSE(exists(dir.path() + "/o/x.vcf.gz.tbi"));
    }
    for (int type : {1, 2}) {
        const std::string p = dir.path() + "/p" + std::to_string(type);
        expectRun("mkdir -p " + p + " && bgzip -dc " + gz + " > " + p + "/x.vcf");
        expectRun("VCF_INDEX_TYPE=" + std::to_string(type) + " " + kVcfQuery + " --index idx " + p +
                  "/x.vcf");
        files.push_back(p + "/x.vcf");
    }
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        expectSameAnswers(ours(f, regions), bySorted, regions);
        expectSameAnswers(ours(f, shuffled), byShuffled, shuffled);
    }
}

std::string fixtureName(const ::testing::TestParamInfo<std::string>& info) {
    std::string n = info.param.substr(info.param.find_last_of('/') + 1);
    std::string prefix = info.param.find("htslib-test") != std::string::npos ? "htslib_" : "";
    for (char& c : n)
        if (!isalnum((unsigned char)c)) c = '_';
    return prefix + n;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VcfCrossCheck, ::testing::ValuesIn(fixtures()), fixtureName);

} // namespace

} // namespace quiravel
