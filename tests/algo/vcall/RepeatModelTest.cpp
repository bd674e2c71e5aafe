// RepeatModel end to end: reads with planted repeat length changes on a
// small reference; the detail table, the model lines and their classes,
// thread counts, and refused input.
// test-processors: 3 RepeatModel.CountsAndFitsPlantedRepeats
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/vcall/RepeatReadsTestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::runDriver;
using namespace testutil;

struct Planted {
    std::string unit;
    int copies;
    int64_t first; // 0-based first base of the repeat
};

// The fixture, built once: chr1 with an A x12 and an AC x8 repeat, and for
// each 100 reads showing the reference count, 15 one unit longer and 12 one
// unit shorter.
struct Fixture {
    std::string dir, ref, bam;
    std::vector<Planted> planted;
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture x;
        x.dir = tempPath("repeatmodel");
        run("mkdir -p '" + x.dir + "'");
        int64_t homopolymer = 0, dinucleotide = 0;
        RepeatReads reads(RepeatReads::twoRepeats(4242, homopolymer, dinucleotide));
        x.planted = {{"A", 12, homopolymer}, {"AC", 8, dinucleotide}};
        for (const Planted& p : x.planted) {
            const int64_t L = static_cast<int64_t>(p.unit.size());
            const int64_t s = p.first - 50, e = p.first + L * p.copies + 50;
            const std::string left = reads.part(s, p.first), right = reads.part(p.first, e);
            const std::string rest = std::to_string(e - p.first) + "M";
            for (int i = 0; i < 100; ++i) reads.add(s, left + right, std::to_string(e - s) + "M");
            for (int i = 0; i < 15; ++i)
                reads.add(s, left + p.unit + right, "50M" + std::to_string(L) + "I" + rest);
            for (int i = 0; i < 12; ++i)
                reads.add(s, left + right.substr(static_cast<size_t>(L)),
                          "50M" + std::to_string(L) + "D" + std::to_string(e - p.first - L) + "M");
        }
        reads.write(x.dir, x.ref, x.bam);
        return x;
    }();
    return f;
}

std::string entries(int lo, const std::vector<double>& reads) {
    double t = 0;
    for (double r : reads) t += r;
    std::string s;
    char buf[64];
    for (size_t i = 0; i < reads.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%c%d:%f", i ? ',' : '\t', lo + static_cast<int>(i),
                      -10 * std::log10(reads[i] / t));
        s += buf;
    }
    return s;
}

TEST(RepeatModel, CountsAndFitsPlantedRepeats) {
    if (!haveTool("samtools")) GTEST_SKIP() << "samtools not found";
    const Fixture& f = fixture();
    TempDir out;
    const DriverRun r = runDriver({"-t", "2", "-r", f.ref, "-i", f.bam, "--algo", "RepeatModel", "--detail",
                                   out.path("detail.txt"), out.path("model.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The flank holds a G x4 that the reads spanning it with five bases to
    // spare on each side show unchanged; without neighbours it is counted
    // but not fitted.
    EXPECT_EQ(readFile(out.path("detail.txt")),
              "A\t12\t11:12,12:100,13:15\nG\t4\t4:227\nAC\t8\t7:12,8:100,9:15\n");
    const std::vector<std::string> lines = splitLines(readFile(out.path("model.txt")));
    ASSERT_EQ(lines.size(), 6u) << readFile(out.path("model.txt"));
    const std::vector<std::string> units = {"A", "T", "AC", "CA", "GT", "TG"};
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> fields = splitTabs(lines[i]);
        ASSERT_EQ(fields.size(), 5u) << lines[i];
        EXPECT_EQ(fields[0], units[i]);
        EXPECT_EQ(fields[1], i < 2 ? "12" : "8");
        for (int k : {2, 3}) {
            EXPECT_GE(std::stoi(fields[static_cast<size_t>(k)]), 10) << lines[i];
            EXPECT_LE(std::stoi(fields[static_cast<size_t>(k)]), 254) << lines[i];
        }
        EXPECT_EQ("\t" + fields[4], entries(i < 2 ? 11 : 7, {12, 100, 15})) << lines[i];
        // Members of one class carry the same numbers.
        const size_t first = i < 2 ? 0 : 2;
        EXPECT_EQ(lines[i].substr(lines[i].find('\t')), lines[first].substr(lines[first].find('\t')));
    }

    // Any thread count gives the same files.
    TempDir one;
    const DriverRun r1 = runDriver({"-t", "1", "-r", f.ref, "-i", f.bam, "--algo", "RepeatModel", "--detail",
                                    one.path("detail.txt"), one.path("model.txt")});
    ASSERT_EQ(r1.status, 0) << r1.err;
    EXPECT_EQ(readFile(one.path("model.txt")), readFile(out.path("model.txt")));
    EXPECT_EQ(readFile(one.path("detail.txt")), readFile(out.path("detail.txt")));
    // Small intervals and shards cut through the repeats' windows.
    TempDir cut;
    const DriverRun rc =
        runDriver({"-t", "3", "--traverse_param", "50/10", "-r", f.ref, "-i", f.bam, "--algo", "RepeatModel",
                   "--detail", cut.path("detail.txt"), cut.path("model.txt")});
    ASSERT_EQ(rc.status, 0) << rc.err;
    EXPECT_EQ(readFile(cut.path("model.txt")), readFile(out.path("model.txt")));
    EXPECT_EQ(readFile(cut.path("detail.txt")), readFile(out.path("detail.txt")));
}

// A known variant at a repeat's anchor drops that repeat; one inside a
// repeat does not; a file of other contigs is refused.
TEST(RepeatModel, KnownSites) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bgzip", "tabix");
    const Fixture& f = fixture();
    TempDir out;
    const std::string header =
        "##fileformat=VCFv4.2\n##contig=<ID=chr1>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    // 1-based POS of the anchor is the 0-based first base of the repeat.
    const std::string vcf = out.write(
        "known.vcf", header + "chr1\t" + std::to_string(f.planted[0].first) + "\t.\tC\tCA\t.\t.\t.\nchr1\t" +
                         std::to_string(f.planted[1].first + 3) + "\t.\tA\tG\t.\t.\t.\n");
    expectRun("bgzip -f '" + vcf + "' && tabix -f -p vcf '" + vcf + ".gz'");
    const DriverRun r = runDriver({"-r", f.ref, "-i", f.bam, "--algo", "RepeatModel", "-k", vcf + ".gz",
                                   "--detail", out.path("detail.txt"), out.path("model.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out.path("detail.txt")), "G\t4\t4:227\nAC\t8\t7:12,8:100,9:15\n");
    const std::string other = out.write(
        "other.vcf", "##fileformat=VCFv4.2\n##contig=<ID=chrX,length=5000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\t"
                     "FILTER\tINFO\nchrX\t10\t.\tA\tG\t.\t.\t.\n");
    expectRun("bgzip -f '" + other + "' && tabix -f -p vcf '" + other + ".gz'");
    const DriverRun bad = runDriver({"-r", f.ref, "-i", f.bam, "--algo", "RepeatModel", "--known_sites",
                                     other + ".gz", out.path("model2.txt")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("contigs in vcf " + other + ".gz"), std::string::npos) << bad.err;
    EXPECT_FALSE(exists(out.path("model2.txt")));
}

// The reads that judge a repeat (their disagreements with the reference
// reject a read where a second read disagrees too) are all the reads over
// its window, wherever the work is cut: here two reads starting inside the
// repeat, in the next interval when the anchor is an interval's last base,
// repeat one spanning read's mismatch and so reject it.
TEST(RepeatModel, ReadsOverTheWholeWindowJudgeARepeatWhereverTheWorkIsCut) {
    if (!haveTool("samtools")) GTEST_SKIP() << "samtools not found";
    TempDir out;
    const std::string flank = lcgText(400, 77, "ACGT");
    RepeatReads reads(flank.substr(0, 200) + "C" + std::string(12, 'A') + "G" + flank.substr(200));
    const int64_t first = 201;
    for (int i = 0; i < 30; ++i) reads.add(first - 20, reads.part(first - 20, first + 40), "60M");
    // A mismatch at first + 6, in one spanning read and two that start after
    // the anchor's interval.
    std::string odd = reads.part(first - 20, first + 40);
    odd[26] = 'C';
    reads.add(first - 20, odd, "60M");
    for (int i = 0; i < 2; ++i) {
        std::string late = reads.part(first + 3, first + 63);
        late[3] = 'C';
        reads.add(first + 3, late, "60M");
    }
    std::string ref, bam;
    reads.write(out.path(""), ref, bam);
    for (const char* step : {"", "201/201", "201/1"}) {
        std::vector<std::string> args = {"-r", ref, "-i", bam};
        if (*step) args.insert(args.end(), {"--traverse_param", step});
        args.insert(args.end(), {"--algo", "RepeatModel", "--detail", out.path("detail"), out.path("model")});
        const DriverRun r = runDriver(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string detail = readFile(out.path("detail"));
        EXPECT_NE(detail.find("A\t12\t12:30\n"), std::string::npos) << step << "\n" << detail;
    }
}

TEST(RepeatModel, RefusesBadInput) {
    if (!haveTool("samtools")) GTEST_SKIP() << "samtools not found";
    const Fixture& f = fixture();
    TempDir out;
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--max_repeat_unit_size", "11"}, "RepeatModel: invalid max_repeat_unit_size 11"},
        {{"--min_repeat_count", "2"}, "RepeatModel: invalid min_repeat_count 2"},
        {{"--min_map_qual", "-1"}, "RepeatModel: invalid min_map_qual -1"},
        {{"--min_decay", "0.5"}, "RepeatModel: invalid min_decay 0.5"},
        {{"--max_repeat_count", "5", "--min_repeat_count", "6"},
         "RepeatModel: max_repeat_count smaller than min_repeat_count (5 < 6)"},
        {{"--detail", out.path("model.txt")}, "same file"},
        {{"--phased", "0"}, "RepeatModel: extra argument after output"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-r", f.ref, "-i", f.bam, "--algo", "RepeatModel"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(out.path("model.txt"));
        const DriverRun r = runDriver(args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out.path("model.txt"))) << c.message;
    }
    const DriverRun noRef = runDriver({"-i", f.bam, "--algo", "RepeatModel", out.path("model.txt")});
    EXPECT_EQ(noRef.status, 1);
    EXPECT_NE(noRef.err.find("RepeatModel: Missing reference"), std::string::npos) << noRef.err;
}

} // namespace
} // namespace quiravel
