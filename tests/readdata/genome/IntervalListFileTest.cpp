// The interval file readers (BED, Picard interval lists, VCF records as
// intervals), compressed inputs, agreement between the formats, and padding
// and merging checked against bedtools.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "TestUtil.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/genome/IntervalTestUtil.h"

namespace quiravel {

namespace {

using testutil::readFile;
using testutil::run;
using testutil::TempDir;

using intervaltest::dump;
using intervaltest::T;

struct LoadResult {
    bool ok;
    std::vector<T> targets;
    std::string err;
};

LoadResult loadText(const TempDir& dir, const std::string& name, const std::string& text) {
    std::string path = dir.write(name, text);
    IntervalList list;
    testing::internal::CaptureStderr();
    bool ok = list.load(path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    return LoadResult{ok, dump(list), err};
}

struct ReaderCase {
    const char* what;
    std::string text;
    bool ok;
    std::vector<T> targets;
    std::string messages; // the reader's own lines, before the load's failure line
};

void runCases(const char* file, const char* failureLine, const std::vector<ReaderCase>& cases) {
    TempDir dir;
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        LoadResult r = loadText(dir, file, c.text);
        EXPECT_EQ(c.ok, r.ok);
        EXPECT_EQ(c.targets, r.targets);
        std::string want = c.messages;
        if (!c.ok)
            want += std::string(failureLine) + dir.path(file) +
                    (strstr(failureLine, "VCF") ? " as interval list\n" : "\n");
        EXPECT_EQ(want, r.err);
    }
}

TEST(BedReader, Cases) {
    std::string elevenBad;
    for (int i = 0; i < 11; ++i) elevenBad += "chr1 " + std::to_string(200 + i) + " 100\n";
    std::string tenMessages;
    for (int i = 1; i <= 10; ++i) tenMessages += "chromStart > chromEnd at line " + std::to_string(i) + "\n";
    std::string longName(5000, 'n');

    std::vector<ReaderCase> cases = {
        {"plain", "chr1\t0\t100\n", true, {T{"chr1", 0, 100, 0, ""}}, ""},
        {"named empty", "chr1\t100\t100\tx\n", true, {T{"chr1", 100, 100, 0, "x"}}, ""},
        {"extra columns", "chr1\t5\t10\tg\t0\t-\n", true, {T{"chr1", 5, 10, 0, "g"}}, ""},
        {"spaces",
         "track name=x\nbrowser position chr1\n# c\nchr1   10   20\n\n",
         true,
         {T{"chr1", 10, 20, 0, ""}},
         ""},
        {"crlf",
         "chr1\t1\t2\tn\r\nchr2\t3\t4\r\n",
         true,
         {T{"chr1", 1, 2, 0, "n"}, T{"chr2", 3, 4, 0, ""}},
         ""},
        {"no final newline", "chr1\t1\t2", true, {T{"chr1", 1, 2, 0, ""}}, ""},
        {"leading zeros are decimal", "chr1\t010000\t030000\n", true, {T{"chr1", 10000, 30000, 0, ""}}, ""},
        {"hex", "chr1\t0x10\t20\n", false, {}, "Invalid chromStart value 0x10 at line 1\n"},
        {"text after the number", "chr1\t5\t12abc\n", false, {}, "Invalid chromEnd value 12abc at line 1\n"},
        {"a plus sign", "chr1\t+5\t10\n", false, {}, "Invalid chromStart value +5 at line 1\n"},
        {"long name", "chr1\t1\t2\t" + longName + "\n", true, {T{"chr1", 1, 2, 0, longName}}, ""},
        {"reversed", "chr1\t200\t100\n", false, {}, "chromStart > chromEnd at line 1\n"},
        {"negative", "chr1\t-5\t10\n", false, {}, "Invalid chromStart value -5 at line 1\n"},
        {"bad end", "chr1\t5\tx\n", false, {}, "Invalid chromEnd value x at line 1\n"},
        {"too big", "chr1\t5\t4294967296\n", false, {}, "Invalid chromEnd value 4294967296 at line 1\n"},
        {"short line",
         "chr1\t0\t10\nchr1 5\nchr1\t20\t30\n",
         false,
         {T{"chr1", 0, 10, 0, ""}},
         "Failed to parse line 2\n"},
        {"ten errors", elevenBad, false, {}, tenMessages},
    };
    runCases("in.bed", "Failed to load BED file ", cases);
}

TEST(PicardReader, Cases) {
    const std::string hdr = "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1000\n";
    std::vector<ReaderCase> cases = {
        {"forward", hdr + "chr1\t1\t10\t+\tt1\n", true, {T{"chr1", 0, 10, 0, "t1"}}, ""},
        {"reverse out of bound",
         hdr + "chr1\t5\t1200\t-\tt2\n",
         true,
         {T{"chr1", 4, 1200, 1, "t2"}},
         "Warning: target out of bound at line 3\n"},
        {"comments and blank",
         "# c\n" + hdr + "@CO\tx\n@RG\n# body comment\nchr1\t1\t1\t+\ta\n\n",
         true,
         {T{"chr1", 0, 1, 0, "a"}},
         ""},
        {"header only", hdr, true, {}, ""},
        {"leading zeros are decimal", hdr + "chr1\t010\t020\t+\tt\n", true, {T{"chr1", 9, 20, 0, "t"}}, ""},
        {"hex start", hdr + "chr1\t0x10\t20\t+\tt\n", false, {}, "Invalid start value 0x10 at line 3\n"},
        {"text after the end",
         hdr + "chr1\t1\t12abc\t+\tt\n",
         false,
         {},
         "Invalid end value 12abc at line 3\n"},
        {"a plus sign", hdr + "chr1\t+1\t10\t+\tt\n", false, {}, "Invalid start value +1 at line 3\n"},
        {"text after LN",
         "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1000x\nchr1\t1\t10\t+\tt\n",
         false,
         {},
         "Invalid LN value 1000x in @SQ header at line 2\n"},
        {"zero start", hdr + "chr1\t0\t10\t+\tt3\n", false, {}, "Invalid interval [0,10] at line 3\n"},
        {"reversed",
         hdr + "chr1\t1\t10\t+\ta\nchr1\t20\t10\t+\tb\n",
         false,
         {T{"chr1", 0, 10, 0, "a"}},
         "Invalid interval [20,10] at line 4\n"},
        {"blank for tab",
         hdr + "chr1 1\t10\t+\tt\n",
         false,
         {},
         "5 tab separated columns expected, got 4 at line 3\n"},
        {"six columns",
         hdr + "chr1\t1\t10\t+\tt\textra\n",
         false,
         {},
         "5 tab separated columns expected, got 6 at line 3\n"},
        {"unknown contig", hdr + "chr2\t1\t10\t+\tt\n", false, {}, "Cannot find contig chr2 at line 3\n"},
        {"bad strand", hdr + "chr1\t1\t10\t.\tt\n", false, {}, "Invalid strand flag . at line 3\n"},
        {"inconsistent LN",
         hdr + "@SQ\tSN:chr1\tLN:2000\nchr1\t1\t10\t+\tt\n",
         false,
         {},
         "Inconsistent LN in @SQ header at line 3\n"},
        {"missing SN",
         "@HD\tVN:1.6\n@SQ\tLN:5\n@SQ\tSN:x\nchr1\t1\t2\t+\tt\n",
         false,
         {},
         "Missing SN in @SQ header at line 2\nMissing LN in @SQ header at line 3\n"},
    };
    runCases("in.interval_list", "Failed to load Picard style interval list ", cases);

    // Without an @HD line the list reads as BED and fails on its @SQ line.
    TempDir dir;
    LoadResult r = loadText(dir, "nohd.interval_list", "@SQ\tSN:chr1\tLN:1000\nchr1\t1\t10\t+\tt\n");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(std::string::npos, r.err.find("Invalid chromStart value SN:chr1 at line 1\n")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Failed to load BED file ")) << r.err;
}

TEST(PicardReader, DeclaredLengthsAndOrder) {
    TempDir dir;
    IntervalList list;
    ASSERT_TRUE(list.load(dir.write("a.interval_list",
                                    "@HD\tVN:1.6\n@SQ\tSN:chr2\tLN:500\tM5:abc\n@SQ\tSN:chr1\tLN:1000\n"
                                    "chr1\t1\t10\t+\tx\n")
                              .c_str()));
    ASSERT_EQ(2u, list.contigs().size());
    EXPECT_STREQ("chr2", list.contigs()[0].name);
    EXPECT_EQ(500u, list.contigs()[0].end);
    EXPECT_EQ(1000u, list.contigs()[1].end);
    EXPECT_EQ(IntervalFormat::Picard, list.formats());
    EXPECT_EQ(1u, list.total());
    // A second file may rely on the contigs of the first; an open length
    // learns the declared one.
    ASSERT_TRUE(list.addIntervals("chr3"));
    ASSERT_TRUE(list.load(
        dir.write("b.interval_list", "@HD\tVN:1.6\n@SQ\tSN:chr3\tLN:70\nchr2\t5\t6\t-\ty\n").c_str()));
    EXPECT_EQ(70u, list.contigs()[2].end);
    EXPECT_EQ(3u, list.total());
}

TEST(VcfReader, Cases) {
    const std::string hdr = "##fileformat=VCFv4.2\n";
    const std::string cols = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    std::string longInfo = "X=" + std::string(3000, 'x') + ";END=900";
    std::vector<ReaderCase> cases = {
        {"snv", hdr + cols + "chr1\t100\t.\tA\tG\n", true, {T{"chr1", 99, 100, 0, ""}}, ""},
        {"deletion",
         hdr + cols + "chr1\t100\t.\tACGT\tA\t50\tPASS\t.\n",
         true,
         {T{"chr1", 99, 103, 0, ""}},
         ""},
        {"end",
         hdr + cols + "chr1\t100\t.\tA\t<DEL>\t.\t.\tEND=500\n",
         true,
         {T{"chr1", 99, 500, 0, ""}},
         ""},
        {"end later",
         hdr + cols + "chr1\t100\t.\tA\t<DEL>\t.\t.\tSVTYPE=DEL;END=500;X=1\n",
         true,
         {T{"chr1", 99, 500, 0, ""}},
         ""},
        {"end equals pos",
         hdr + cols + "chr1\t100\t.\tA\t<*>\t.\t.\tEND=100\n",
         true,
         {T{"chr1", 99, 100, 0, ""}},
         ""},
        {"svend",
         hdr + cols + "chr1\t100\t.\tA\t<DEL>\t.\t.\tSVEND=500;X=1\n",
         true,
         {T{"chr1", 99, 100, 0, ""}},
         ""},
        {"end beyond a long info",
         hdr + cols + "chr1\t100\t.\tA\t<DEL>\t.\t.\t" + longInfo + "\n",
         true,
         {T{"chr1", 99, 900, 0, ""}},
         ""},
        {"no column titles", hdr + "chr2\t5\t.\tAC\tA\n", true, {T{"chr2", 4, 6, 0, ""}}, ""},
        {"bad end",
         hdr + cols + "chr1\t100\t.\tA\t<DEL>\t.\t.\tEND=99\n",
         false,
         {},
         "Invalid END value 99 < 100 at line 3\n"},
        {"leading zeros are decimal",
         hdr + cols + "chr1\t0100\t.\tA\t<DEL>\t.\t.\tEND=0500;X=1\n",
         true,
         {T{"chr1", 99, 500, 0, ""}},
         ""},
        {"hex pos", hdr + cols + "chr1\t0x10\t.\tA\tG\n", false, {}, "Invalid POS value 0x10 at line 3\n"},
        {"text after END",
         hdr + cols + "chr1\t100\t.\tA\t<DEL>\t.\t.\tEND=500x;X=1\n",
         false,
         {},
         "Invalid END value 500x at line 3\n"},
        {"too few columns",
         hdr + cols + "chr1\t5\t.\tA\tG\nchr1\t7\t.\n",
         false,
         {T{"chr1", 4, 5, 0, ""}},
         "Too few columns at line 4\n"},
        {"contig without id",
         hdr + "##contig=<length=5>\n" + cols + "chr1\t5\t.\tA\tG\n",
         false,
         {},
         "Missing ID in contig header at line 2\n"},
        {"inconsistent length",
         hdr + "##contig=<ID=chr1,length=5>\n##contig=<ID=chr1,length=6>\n" + cols + "chr1\t5\t.\tA\tG\n",
         false,
         {},
         "Inconsistent length in contig header at line 3\n"},
        {"contigs is not contig",
         hdr + "##contigs=<ID=x>\n" + cols + "chr1\t5\t.\tA\tG\n",
         true,
         {T{"chr1", 4, 5, 0, ""}},
         ""},
    };
    runCases("in.vcf", "Failed to load VCF file ", cases);
}

TEST(VcfReader, ContigHeaderLengths) {
    TempDir dir;
    IntervalList list;
    ASSERT_TRUE(
        list.load(dir.write("a.vcf", "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000,assembly=x>\n"
                                     "##contig=<ID=chrX>\n##contig=<ID=chrX,length=77>\n"
                                     "#CHROM\tPOS\tID\tREF\tALT\nchrY\t1\t.\tA\tG\n")
                      .c_str()));
    ASSERT_EQ(3u, list.contigs().size());
    EXPECT_EQ(1000u, list.contigs()[0].end);
    EXPECT_EQ(77u, list.contigs()[1].end);
    EXPECT_EQ(kLocusMax, list.contigs()[2].end);
    std::vector<Contig> ref = {{"chr1", 0, 999}, {"chrX", 0, 77}, {"chrY", 0, 10}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, list.checkContigs(ref));
    EXPECT_EQ("Contig chr1 from the interval list has an unexpected size 1000 != 999\n",
              testing::internal::GetCapturedStderr());
}

TEST(CompressedInput, GzipAndBgzipRead) {
    TempDir dir;
    std::string vcf = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\n";
    for (int i = 0; i < 5000; ++i) vcf += "chr1\t" + std::to_string(10 * i + 1) + "\t.\tAC\tA\n";
    dir.write("calls.vcf", vcf);
    dir.write("regions.bed", "chr1\t0\t10\ta\nchr2\t5\t15\tb\n");
    ASSERT_EQ(0, run("bgzip -c '" + dir.path("calls.vcf") + "' > '" + dir.path("calls.vcf.gz") + "'"));
    ASSERT_EQ(0, run("gzip -c '" + dir.path("calls.vcf") + "' > '" + dir.path("plain.vcf.gz") + "'"));
    ASSERT_EQ(0, run("gzip -c '" + dir.path("regions.bed") + "' > '" + dir.path("regions.bed.gz") + "'"));

    IntervalList plain, bgz, gz;
    ASSERT_TRUE(plain.load(dir.path("calls.vcf").c_str()));
    ASSERT_TRUE(bgz.load(dir.path("calls.vcf.gz").c_str()));
    ASSERT_TRUE(gz.load(dir.path("plain.vcf.gz").c_str()));
    EXPECT_EQ(5000u, plain.total());
    EXPECT_EQ(dump(plain), dump(bgz));
    EXPECT_EQ(dump(plain), dump(gz));
    EXPECT_EQ(IntervalFormat::Vcf, bgz.formats());

    IntervalList bed;
    ASSERT_TRUE(bed.load(dir.path("regions.bed.gz").c_str()));
    EXPECT_EQ((std::vector<T>{T{"chr1", 0, 10, 0, "a"}, T{"chr2", 5, 15, 0, "b"}}), dump(bed));

    // A damaged stream is a failure, not a short list.
    std::string whole = readFile(dir.path("calls.vcf.gz"));
    dir.write("cut.vcf.gz", whole.substr(0, whole.size() / 2));
    IntervalList cut;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cut.load(dir.path("cut.vcf.gz").c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Failed to read file at line")) << err;
}

struct Region {
    std::string contig;
    Locus start, end; // 0-based, half-open
};

std::vector<Region> randomRegions(std::mt19937& rng, const std::vector<std::pair<std::string, Locus>>& genome,
                                  int n, Locus margin) {
    std::vector<Region> v;
    for (int i = 0; i < n; ++i) {
        const auto& g = genome[rng() % genome.size()];
        Locus start = margin + rng() % (g.second - 2 * margin - 3000);
        Locus end = start + 1 + rng() % 2000;
        v.push_back({g.first, start, end});
    }
    return v;
}

std::vector<std::tuple<std::string, Locus, Locus>> ranges(const IntervalList& list) {
    std::vector<std::tuple<std::string, Locus, Locus>> r;
    for (size_t c = 0; c < list.targets().size(); ++c)
        for (const IntervalList::Target& t : list.targets()[c])
            r.emplace_back(list.contigs()[c].name, t.start, t.end);
    return r;
}

// The same regions written as BED, Picard list, VCF (with and without END),
// a file of interval strings and a string argument load to the same targets.
TEST(IntervalFormats, SameRegionsLoadAlike) {
    TempDir dir;
    std::mt19937 rng(11);
    std::vector<std::pair<std::string, Locus>> genome = {{"chr1", 200000}, {"chr2", 150000}, {"chrX", 90000}};
    std::vector<Region> regions = randomRegions(rng, genome, 300, 0);

    std::string bed, picard = "@HD\tVN:1.6\tSO:unsorted\n", vcf = "##fileformat=VCFv4.2\n", strings, arg;
    for (const auto& g : genome) {
        picard += "@SQ\tSN:" + g.first + "\tLN:" + std::to_string(g.second) + "\n";
        vcf += "##contig=<ID=" + g.first + ",length=" + std::to_string(g.second) + ">\n";
    }
    vcf += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    int i = 0;
    for (const Region& r : regions) {
        std::string s1 = std::to_string(r.start + 1), e = std::to_string(r.end);
        bed += r.contig + "\t" + std::to_string(r.start) + "\t" + e + "\n";
        picard += r.contig + "\t" + s1 + "\t" + e + "\t+\tr" + std::to_string(i) + "\n";
        if (i % 2)
            vcf += r.contig + "\t" + s1 + "\t.\t" + std::string(r.end - r.start, 'A') + "\tA\t.\t.\t.\n";
        else
            vcf += r.contig + "\t" + s1 + "\t.\tA\t<DEL>\t.\t.\tSVTYPE=DEL;END=" + e + "\n";
        std::string text = r.contig + ":" + s1 + (i % 3 ? "-" + e : "+" + std::to_string(r.end - r.start));
        strings += text + "\n";
        arg += (arg.empty() ? "" : ",") + text;
        ++i;
    }

    IntervalList fromBed, fromPicard, fromVcf, fromStrings, fromArg;
    ASSERT_TRUE(fromBed.load(dir.write("r.bed", bed).c_str()));
    ASSERT_TRUE(fromPicard.load(dir.write("r.interval_list", picard).c_str()));
    ASSERT_TRUE(fromVcf.load(dir.write("r.vcf", vcf).c_str()));
    ASSERT_TRUE(fromStrings.load(dir.write("r.intervals", strings).c_str()));
    ASSERT_TRUE(fromArg.addIntervals(arg.c_str()));

    auto expected = ranges(fromBed);
    ASSERT_EQ(regions.size(), expected.size());
    for (IntervalList* l : {&fromPicard, &fromVcf, &fromStrings, &fromArg}) {
        std::vector<std::tuple<std::string, Locus, Locus>> got = ranges(*l);
        // Picard and VCF lists enter their contigs in header order.
        std::sort(got.begin(), got.end());
        std::vector<std::tuple<std::string, Locus, Locus>> want = expected;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(want, got);
    }
    EXPECT_EQ(IntervalFormat::Bed, fromBed.formats());
    EXPECT_EQ(IntervalFormat::Picard, fromPicard.formats());
    EXPECT_EQ(IntervalFormat::Vcf, fromVcf.formats());
    EXPECT_EQ(IntervalFormat::Strings, fromStrings.formats());

    // After merging, every format yields the same normalised map.
    IntervalMap mBed, mOther;
    fromBed.merge();
    fromBed.getIntervals(mBed);
    for (IntervalList* l : {&fromPicard, &fromVcf, &fromStrings, &fromArg}) {
        l->merge();
        mOther.clear();
        l->getIntervals(mOther);
        ASSERT_EQ(mBed.size(), mOther.size());
        for (auto& kv : mBed) {
            ASSERT_EQ(kv.second.size(), mOther[kv.first].size()) << kv.first;
            for (size_t j = 0; j < kv.second.size(); ++j) {
                EXPECT_EQ(kv.second[j].start, mOther[kv.first][j].start);
                EXPECT_EQ(kv.second[j].end, mOther[kv.first][j].end);
            }
        }
    }
}

// Padding and merging agree with bedtools slop and merge away from contig
// ends.
TEST(IntervalFormats, PadAndMergeAgreeWithBedtools) {
    TempDir dir;
    std::mt19937 rng(23);
    std::vector<std::pair<std::string, Locus>> genome = {
        {"chr1", 300000}, {"chr2", 200000}, {"chr10", 100000}};
    std::string genomeText;
    for (const auto& g : genome) genomeText += g.first + "\t" + std::to_string(g.second) + "\n";
    dir.write("genome.txt", genomeText);

    for (int pad : {0, 1, 37, 250}) {
        SCOPED_TRACE(pad);
        std::vector<Region> regions = randomRegions(rng, genome, 800, 1000);
        std::string bed;
        for (const Region& r : regions)
            bed += r.contig + "\t" + std::to_string(r.start) + "\t" + std::to_string(r.end) + "\n";
        std::string in = dir.write("in.bed", bed);
        std::string out = dir.path("bedtools.bed");
        ASSERT_EQ(0, run("bedtools slop -i '" + in + "' -g '" + dir.path("genome.txt") + "' -b " +
                         std::to_string(pad) + " | sort -k1,1 -k2,2n -k3,3n | bedtools merge -i - > '" + out +
                         "'"));
        std::vector<std::tuple<std::string, Locus, Locus>> want;
        std::istringstream lines(readFile(out));
        std::string c;
        Locus s, e;
        while (lines >> c >> s >> e) want.emplace_back(c, s, e);

        IntervalList list;
        ASSERT_TRUE(list.load(in.c_str()));
        list.pad(pad);
        list.merge();
        std::vector<std::tuple<std::string, Locus, Locus>> got = ranges(list);
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(want, got);
    }
}

} // namespace

} // namespace quiravel
