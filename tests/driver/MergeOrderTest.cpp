// The merges of VCF and gVCF parts, end to end through the driver, in every
// mode that appends parts: the parts go to the output in genome order
// whatever order the command line gives, each once; parts that overlap, that
// no order of whole parts sorts, that are missing or named twice (however
// spelt), that are URLs, FIFOs, cut short or of another format than the
// output are refused at set-up with status 1, before anything is written; a
// part damaged between its ends stops the merge with status 255, naming the
// damaged block, with no output left; a part re-indexed by tabix merges as
// with its own index, and plain parts merge into plain VCF.
// The parts are made from the example, each test making those it reads:
// the two --interval halves of its contig (compressed and plain), a part
// over the middle, the --shard halves (compressed, plain and gVCF), two
// shards that meet at one position, and a gVCF shard of one base beside
// the rest of the second half.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::kExamples;
using drivertest::runDriver;
using testutil::splitLines;

const std::string kContig = "20_2000001_2100000";

// The data lines of a VCF, "" for a file that is not there.
std::string dataLines(const std::string& vcf) {
    std::string out;
    for (const std::string& l : splitLines(testutil::capture("zcat -f " + vcf + " 2>/dev/null || true")))
        if (!l.empty() && l[0] != '#') out += l + "\n";
    return out;
}

// How many lines after the #CHROM line of a VCF begin with `c`.
int linesAfterHeader(const std::string& vcf, char c) {
    int n = 0;
    bool body = false;
    for (const std::string& l : splitLines(testutil::capture("zcat -f " + vcf))) {
        if (body && !l.empty() && l[0] == c) ++n;
        if (l.compare(0, 7, "#CHROM\t") == 0) body = true;
    }
    return n;
}

// `driver --algo ALGO --merge OUT PARTS...`.
DriverRun runMerge(const std::string& algo, const std::string& out, const std::vector<std::string>& parts) {
    std::vector<std::string> words = {"--algo", algo, "--merge", out};
    words.insert(words.end(), parts.begin(), parts.end());
    return runDriver(words);
}

class MergeOrder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testutil::TempDir;
        const std::string ref = kExamples + "/ref.fa", bam = kExamples + "/sample.bam";
        ASSERT_NO_FATAL_FAILURE(
            makeParts({"a.vcf.gz", "b.vcf.gz", "c.vcf.gz", "s1.g.vcf.gz", "s2.g.vcf.gz"}));
        const DriverRun whole = runDriver(
            {"-r", ref, "-i", bam, "--algo", "Haplotyper", "--emit_mode", "gvcf", path("whole.g.vcf.gz")});
        ASSERT_EQ(whole.status, 0) << whole.err;
        // One part under three other names, each with its index beside it.
        ASSERT_EQ(0, mkdir(path("sub").c_str(), 0700));
        for (const char* s : {"", ".tbi"}) {
            ASSERT_EQ(0, link(path(std::string("a.vcf.gz") + s).c_str(),
                              path(std::string("hard.vcf.gz") + s).c_str()));
            ASSERT_EQ(0, symlink(path(std::string("a.vcf.gz") + s).c_str(),
                                 path(std::string("soft.vcf.gz") + s).c_str()));
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string path(const std::string& name) { return dir_->path(name); }
    // Runs Haplotyper for the parts named (gVCF for a ".g." name), those
    // only, so that each test makes what it reads.
    static void makeParts(const std::vector<std::string>& names) {
        struct Part {
            const char* name;
            const char* how;
            const char* range;          // of the example's contig, or NO_COOR
            const char* list = nullptr; // the --interval list, a file of the folder
        };
        static const Part kParts[] = {
            {"a.vcf.gz", "--interval", "1-50000"},
            {"b.vcf.gz", "--interval", "50001-100000"},
            {"c.vcf.gz", "--interval", "40001-60000"},
            {"s1.g.vcf.gz", "--shard", "1-50000"},
            {"s2.g.vcf.gz", "--shard", "50001-100000"},
            {"h1.vcf.gz", "--shard", "1-50000"},
            {"h2.vcf.gz", "--shard", "50001-100000"},
            {"o1.vcf.gz", "--shard", "1-50783"},
            {"o2.vcf.gz", "--shard", "50783-100000"},
            {"k.g.vcf.gz", "--shard", "50001-50001"},
            {"k3.g.vcf.gz", "--shard", "50002-100000"},
            {"pa.vcf", "--interval", "1-50000"},
            {"pb.vcf", "--interval", "50001-100000"},
            {"sa.vcf", "--shard", "1-50000"},
            {"sb.vcf", "--shard", "50001-100000"},
            {"sh2.g.vcf.gz", "--shar", "50001-100000"},
            {"i1.g.vcf.gz", "--interval", "1-50000"},
            {"i2.g.vcf.gz", "--interval", "50001-100000"},
            {"nc.g.vcf.gz", "--shard", "NO_COOR"},
            {"s3.g.vcf.gz", "--shard", "66001-200000"},
            {"e2.g.vcf.gz", "--shard", "50001-100000", "empty.bed"},
            {"t1.g.vcf.gz", "--shard", "1-50000", "target.bed"},
            {"t2.g.vcf.gz", "--shard", "50001-100000", "target.bed"},
            {"gone.g.vcf.gz", "--shard", "50001-100000", "gone.bed"},
            {"n1.g.vcf.gz", "--shard", "1-33000", "near1.bed"},
            {"n2.g.vcf.gz", "--shard", "33001-100000", "near2.bed"},
        };
        const std::string ref = kExamples + "/ref.fa", bam = kExamples + "/sample.bam";
        for (const std::string& name : names) {
            const Part* p = std::find_if(std::begin(kParts), std::end(kParts),
                                         [&](const Part& k) { return name == k.name; });
            ASSERT_NE(p, std::end(kParts)) << name;
            const std::string where =
                std::string(p->range) == "NO_COOR" ? p->range : kContig + ":" + p->range;
            std::vector<std::string> words = {"-r", ref, "-i", bam, p->how, where};
            if (p->list) words.insert(words.end(), {"--interval", path(p->list)});
            words.insert(words.end(), {"--algo", "Haplotyper"});
            if (name.find(".g.") != std::string::npos) words.insert(words.end(), {"--emit_mode", "gvcf"});
            words.push_back(path(name));
            const DriverRun r = runDriver(words);
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
    // Writes the first half of the BGZF blocks of `from` to `to`.
    static void cutAtBlock(const std::string& from, const std::string& to) {
        const std::string data = testutil::readFile(from);
        std::vector<size_t> starts;
        for (size_t at = 0; at + 18 <= data.size();) {
            starts.push_back(at);
            at += (size_t)(unsigned char)data[at + 16] + ((size_t)(unsigned char)data[at + 17] << 8) + 1;
        }
        ASSERT_GE(starts.size(), 4u);
        testutil::writeFile(to, data.substr(0, starts[starts.size() / 2]));
    }
    // Writes `from` to `to` with one byte of the deflate data of one of its
    // data blocks inverted (`which`: "middle", or "last" before the
    // end-of-file block), as a fault of a disk or a copy leaves it; returns
    // that block's offset.
    static size_t damageBlock(const std::string& from, const std::string& to, const std::string& which) {
        std::string data = testutil::readFile(from);
        std::vector<size_t> starts;
        for (size_t at = 0; at + 18 <= data.size();) {
            starts.push_back(at);
            at += (size_t)(unsigned char)data[at + 16] + ((size_t)(unsigned char)data[at + 17] << 8) + 1;
        }
        EXPECT_GE(starts.size(), 4u);
        const size_t blocks = starts.size() - 1; // without the end-of-file block
        const size_t at = starts[which == "last" ? blocks - 1 : blocks / 2];
        const size_t size = starts[which == "last" ? blocks : blocks / 2 + 1] - at;
        data[at + 18 + (size - 26) / 2] ^= (char)0xff;
        testutil::writeFile(to, data);
        return at;
    }
    static testutil::TempDir* dir_;
};
testutil::TempDir* MergeOrder::dir_ = nullptr;

// Every merge mode that appends VCF parts, on one table of part orders.
TEST_F(MergeOrder, EveryMergeModeWritesEachPartOnceInGenomeOrderOrRefuses) {
    const std::string a = path("a.vcf.gz"), b = path("b.vcf.gz"), c = path("c.vcf.gz");
    const std::string out = path("m.vcf.gz"), nope = path("nope.vcf.gz");
    const std::string inOrder = dataLines(a) + dataLines(b);
    ASSERT_FALSE(dataLines(a).empty());
    ASSERT_FALSE(dataLines(b).empty());
    struct Case {
        const char* what;
        std::vector<std::string> parts;
        std::string message; // the refusal, or the line on a new order; "" for none
    };
    auto twice = [&](const std::string& other) {
        return "--merge names the file " + a + " twice, as part 1 (" + a + ") and part 2 (" + other +
               "); its records would be merged twice";
    };
    const std::vector<Case> cases = {
        {"in order", {a, b}, ""},
        {"reversed", {b, a}, "merging the parts in genome order: " + a + ", " + b + "\n"},
        {"overlapping",
         {a, c},
         "the parts " + a + " and " + c + " overlap: " + a + " has a record at " + kContig + ":48131, " + c +
             " one at " + kContig + ":40794"},
        {"a part twice",
         {a, b, a},
         "--merge names the file " + a + " twice, as part 1 (" + a + ") and part 3 (" + a +
             "); its records would be merged twice"},
        {"a part and its hard link", {a, path("hard.vcf.gz")}, twice(path("hard.vcf.gz"))},
        {"a part and a symbolic link to it", {a, path("soft.vcf.gz")}, twice(path("soft.vcf.gz"))},
        {"a part through ..", {a, path("sub/../a.vcf.gz")}, twice(path("sub/../a.vcf.gz"))},
        {"a missing part", {a, nope}, "Failed to open file " + nope + ", No such file or directory"},
    };
    for (const char* algo :
         {"Haplotyper", "Genotyper", "Morvelan", "GVCFtyper", "Palvorn", "TNsnv", "VOradudivera"}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(algo) + ": " + k.what);
            unlink(out.c_str());
            const DriverRun r = runMerge(algo, out, k.parts);
            const bool refused = !k.message.empty() && k.message.back() != '\n';
            if (refused) {
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_NE(r.err.find(std::string(algo) + ": " + k.message), std::string::npos) << r.err;
                EXPECT_FALSE(testutil::exists(out));
                continue;
            }
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(dataLines(out), inOrder);
            if (k.message.empty()) {
                EXPECT_EQ(r.err.find("genome order"), std::string::npos) << r.err;
            } else {
                EXPECT_NE(r.err.find(std::string(algo) + ": " + k.message), std::string::npos) << r.err;
            }
        }
    }
}

// Sharded gVCF parts given in reverse keep every record: the merge is the
// whole-contig run, with or without --emit_mode gvcf on the merge.
TEST_F(MergeOrder, ReversedGvcfShardsGiveTheWholeRun) {
    const std::string whole = dataLines(path("whole.g.vcf.gz"));
    ASSERT_EQ(std::count(whole.begin(), whole.end(), '\n'), 33149);
    for (const bool gvcf : {true, false}) {
        SCOPED_TRACE(gvcf ? "--emit_mode gvcf" : "no --emit_mode");
        const std::string out = path(gvcf ? "g1.g.vcf.gz" : "g2.g.vcf.gz");
        std::vector<std::string> words = {"--algo", "Haplotyper"};
        if (gvcf) words.insert(words.end(), {"--emit_mode", "gvcf"});
        words.insert(words.end(), {"--merge", out, path("s2.g.vcf.gz"), path("s1.g.vcf.gz")});
        const DriverRun r = runDriver(words);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dataLines(out), whole);
    }
}

// Parts over several contigs go by the header's contig order (chr2 before
// chr10); parts that no order of whole parts sorts are refused, and so is a
// record that two parts hold, however many records share its position,
// while two records at one position are not an overlap. A record whose POS
// is no position fails the merge, naming the part.
TEST_F(MergeOrder, PartsOverSeveralContigsFollowTheHeaderOrder) {
    static const std::vector<std::string> kPeers = {"bgzip", "tabix"};
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const std::string header = "##fileformat=VCFv4.2\\n##contig=<ID=chr1,length=1000>\\n##contig=<ID="
                               "chr2,length=1000>\\n"
                               "##contig=<ID=chr10,length=1000>\\n#"
                               "CHROM\\tPOS\\tID\\tREF\\tALT\\tQUAL\\tFILTER\\tINFO\\n";
    auto part = [&](const std::string& name, const std::string& records) {
        const std::string p = path(name);
        testutil::expectRun("printf '" + header + records + "' | bgzip > " + p + " && tabix -f -p vcf " + p);
        return p;
    };
    auto rec = [](const char* contig, int pos, const char* alt) {
        return std::string(contig) + "\\t" + std::to_string(pos) + "\\t.\\tA\\t" + alt +
               "\\t50\\tPASS\\t.\\n";
    };
    const std::string one = part("one.vcf.gz", rec("chr1", 100, "C") + rec("chr1", 300, "C"));
    const std::string two = part("two.vcf.gz", rec("chr2", 100, "C"));
    const std::string ten = part("ten.vcf.gz", rec("chr10", 200, "C"));
    const std::string oneTen = part("oneten.vcf.gz", rec("chr1", 100, "C") + rec("chr10", 100, "C"));
    const std::string samePos = part("samepos.vcf.gz", rec("chr1", 300, "G"));
    const std::string sameRecord = part("samerec.vcf.gz", rec("chr1", 300, "C"));
    const std::string twoAtEnd =
        part("twoend.vcf.gz", rec("chr1", 100, "C") + rec("chr1", 300, "C") + rec("chr1", 300, "G"));
    const std::string twoAtStart =
        part("twostart.vcf.gz", rec("chr1", 300, "C") + rec("chr1", 300, "G") + rec("chr2", 100, "C"));
    const std::string secondShared = part("second.vcf.gz", rec("chr1", 300, "T") + rec("chr1", 300, "G"));
    // A shard part over chr1 and chr2, with the boundary lines a shard run
    // writes, indexed by tabix (which takes them for comments).
    auto block = [](const char* contig, int pos) {
        return "#FGQB\\t0\\t-1\\t-1\\t" + std::string(contig) + "\\t" + std::to_string(pos) +
               "\\t\\t\\t\\t\\n";
    };
    const std::string shard =
        part("shard.vcf.gz", block("chr1", 1) + rec("chr1", 100, "C") + block("chr2", 1) +
                                 rec("chr2", 100, "C") + block("chr2", 1001));
    // A POS is read whole: "+300" is no position (the merge names the part).
    const std::string signedPos = part("signed.vcf.gz", "chr1\\t+300\\t.\\tA\\tC\\t50\\tPASS\\t.\\n");
    const std::string out = path("contigs.vcf.gz");
    struct Case {
        const char* what;
        std::vector<std::string> parts;
        std::string message;
        std::vector<std::string> order; // the parts whose records the output holds, in order
        int status = 1;                 // of a refusal (none in order)
    };
    const std::vector<Case> cases = {
        {"three contigs given backwards",
         {ten, two, one},
         "merging the parts in genome order: " + one + ", " + two + ", " + ten + "\n",
         {one, two, ten}},
        {"a second record at a part's last position", {samePos, one}, "", {one, samePos}},
        {"a shard part over two contigs, re-indexed, given after a later part",
         {ten, shard},
         "merging the parts in genome order: " + shard + ", " + ten + "\n",
         {shard, ten}},
        {"chr1 and chr10, then chr2",
         {oneTen, two},
         "the parts " + oneTen + " and " + two + " cannot be merged in genome order: " + oneTen +
             " has a record at chr10:100, " + two + " one at chr2:100",
         {}},
        {"one record in two parts",
         {one, sameRecord},
         "the parts " + one + " and " + sameRecord + " overlap: both hold the record chr1:300 (REF A, ALT C)",
         {}},
        {"two records at one position in both parts",
         {twoAtStart, twoAtEnd},
         "the parts " + twoAtEnd + " and " + twoAtStart +
             " overlap: both hold the record chr1:300 (REF A, ALT C)",
         {}},
        {"the second record at the shared position in both parts",
         {twoAtEnd, secondShared},
         "the parts " + twoAtEnd + " and " + secondShared +
             " overlap: both hold the record chr1:300 (REF A, ALT G)",
         {}},
        {"a record whose POS is signed",
         {one, signedPos},
         "Failed to read file " + signedPos + ": the record \"chr1 +300 . A C 50 PASS .\" has POS +300",
         {},
         255},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        unlink(out.c_str());
        const DriverRun r = runMerge("Genotyper", out, k.parts);
        if (k.order.empty()) {
            EXPECT_EQ(r.status, k.status) << r.err;
            EXPECT_NE(r.err.find("Genotyper: " + k.message), std::string::npos) << r.err;
            EXPECT_FALSE(testutil::exists(out));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        std::string expected;
        for (const std::string& p : k.order) expected += dataLines(p);
        EXPECT_EQ(dataLines(out), expected);
        EXPECT_EQ(linesAfterHeader(out, '#'), 0);
        if (!k.message.empty()) {
            EXPECT_NE(r.err.find("Genotyper: " + k.message), std::string::npos) << r.err;
        }
    }
}

// A part whose index tabix made (after a lost .tbi) takes its "#FGQB"
// boundary lines for comments and covers them: every merge mode merges it
// exactly as with the driver's own index, writes no "#" line into the body,
// and refuses it where its own index would be refused. A part beside an
// index that is not its own fails at the merge, naming the part and its
// index.
TEST_F(MergeOrder, APartReindexedByTabixMergesAsWithItsOwnIndex) {
    static const std::vector<std::string> kPeers = {"tabix", "bgzip", "bcftools"};
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    ASSERT_NO_FATAL_FAILURE(
        makeParts({"h1.vcf.gz", "h2.vcf.gz", "o1.vcf.gz", "o2.vcf.gz", "k.g.vcf.gz", "k3.g.vcf.gz"}));
    // A copy of a part, indexed by tabix; another part's index beside a
    // copy of a part.
    auto reindexed = [&](const std::string& name) {
        const std::string copy = path("t" + name);
        testutil::expectRun("cp " + path(name) + " " + copy + " && tabix -f -p vcf " + copy);
        return copy;
    };
    const std::string th1 = reindexed("h1.vcf.gz"), th2 = reindexed("h2.vcf.gz");
    const std::string to1 = reindexed("o1.vcf.gz"), ts2 = reindexed("s2.g.vcf.gz");
    const std::string tk = reindexed("k.g.vcf.gz");
    const std::string header = path("header.vcf.gz"), foreign = path("foreign.vcf.gz");
    testutil::expectRun("zcat " + path("h1.vcf.gz") + " | grep -v '^#FGQB' | grep '^#' | bgzip > " + header +
                        " && tabix -f -p vcf " + header);
    testutil::expectRun("cp " + path("h2.vcf.gz") + " " + foreign + " && cp " + path("h1.vcf.gz.tbi") + " " +
                        foreign + ".tbi");
    const std::string h1 = path("h1.vcf.gz"), h2 = path("h2.vcf.gz"), o2 = path("o2.vcf.gz");
    const std::string s1 = path("s1.g.vcf.gz"), s2 = path("s2.g.vcf.gz");
    // The second gVCF half cut at a block boundary, as an interrupted copy
    // leaves it: with its own index, and indexed again by tabix; and a FIFO
    // given as a part.
    const std::string cut = path("cut.g.vcf.gz"), tcut = path("tcut.g.vcf.gz"), fifo = path("fifo.g.vcf.gz");
    ASSERT_NO_FATAL_FAILURE(cutAtBlock(s2, cut));
    testutil::expectRun("cp " + s2 + ".tbi " + cut + ".tbi && cp " + cut + " " + tcut +
                        " && tabix -f -p vcf " + tcut + " 2>/dev/null");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // The second gVCF half with a byte of a block's data changed, in the
    // middle (a block the merge copies whole) or in its last block, beside
    // its own index; cut inside a line, compressed again and closed with an
    // empty block before its end-of-file block, then indexed by tabix; and
    // whole, with an empty block before its end-of-file block (as a cat of
    // it and an empty BGZF file leaves it), beside its own index.
    const std::string dmid = path("dmid.g.vcf.gz"), dlast = path("dlast.g.vcf.gz");
    const size_t midAt = damageBlock(s2, dmid, "middle"), lastAt = damageBlock(s2, dlast, "last");
    const std::string cutEmpty = path("cutempty.g.vcf.gz"), s2empty = path("s2empty.g.vcf.gz");
    testutil::expectRun("for f in " + dmid + " " + dlast + " " + s2empty + "; do cp " + s2 +
                        ".tbi $f.tbi; done && n=$(zcat " + s2 + " | wc -c) && (zcat " + s2 +
                        " | head -c $((n / 2)) | bgzip -c && printf '' | bgzip -c) > " + cutEmpty +
                        " && tabix -f -p vcf " + cutEmpty + " && (cat " + s2 +
                        " && printf '' | bgzip -c) > " + s2empty);
    auto damaged = [](const std::string& part, size_t at) {
        return "the part " + part + " holds damaged data: its BGZF block at offset " + std::to_string(at) +
               " ";
    };
    const std::string cutShort = " is cut short: it ends without the end-of-file block of a BGZF file, so "
                                 "records are missing; write the "
                                 "part again";
    const std::vector<std::string> shared = testutil::splitTabs(splitLines(dataLines(o2)).at(0));
    ASSERT_GE(shared.size(), 5u);
    struct Case {
        const char* what;
        std::vector<std::string> parts;
        std::vector<std::string> own; // the same parts with their own indexes
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"shard halves, both re-indexed", {th1, th2}, {h1, h2}, 0, ""},
        {"gVCF shard halves, the second re-indexed", {s1, ts2}, {s1, s2}, 0, ""},
        {"a gVCF shard of blocks only, re-indexed",
         {s1, tk, path("k3.g.vcf.gz")},
         {s1, path("k.g.vcf.gz"), path("k3.g.vcf.gz")},
         0,
         ""},
        {"a header-only part of bgzip and tabix", {h1, header, h2}, {h1, h2}, 0, ""},
        {"shards that meet at one position, the first re-indexed",
         {to1, o2},
         {},
         1,
         "the parts " + to1 + " and " + o2 + " overlap: both hold the record " + kContig + ":" + shared[1] +
             " (REF " + shared[3] + ", ALT " + shared[4] + ")"},
        {"a gVCF part cut at a block boundary, with its own index", {s1, cut}, {}, 1, cut + cutShort},
        {"a gVCF part cut at a block boundary, indexed again by tabix", {s1, tcut}, {}, 1, tcut + cutShort},
        {"a FIFO as a part",
         {s1, fifo},
         {},
         1,
         "the part " + fifo +
             " is a pipe or a device, which gives its data once: a merge part must be a file the "
             "driver can read twice"},
        {"a part beside another part's index",
         {h1, foreign},
         {},
         255,
         "Failed to read file " + foreign + " by its index " + foreign + ".tbi: "},
        {"a gVCF part damaged in a middle block", {s1, dmid}, {}, 255, damaged(dmid, midAt)},
        {"a gVCF part damaged in its last block", {s1, dlast}, {}, 255, damaged(dlast, lastAt)},
        {"a gVCF part cut inside a line, closed with an empty block, indexed again by tabix",
         {s1, cutEmpty},
         {},
         1,
         cutEmpty + " is cut short: it ends without a line feed after its last line, so records are missing; "
                    "write the part again"},
        {"a whole gVCF part with an empty block before its end-of-file block",
         {s1, s2empty},
         {s1, s2},
         0,
         ""},
    };
    const std::string out = path("reindexed.vcf.gz"), ownOut = path("own.vcf.gz");
    for (const char* algo : {"Haplotyper", "GVCFtyper", "Palvorn"}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(algo) + ": " + k.what);
            unlink(out.c_str());
            unlink((out + ".tbi").c_str());
            const DriverRun r = runMerge(algo, out, k.parts);
            EXPECT_EQ(r.status, k.status) << r.err;
            if (k.status != 0) {
                EXPECT_NE(r.err.find(std::string(algo) + ": " + k.message), std::string::npos) << r.err;
                // Only a part beside an index not its own blames the index.
                if (k.status == 255) {
                    const bool index = k.message.find(" by its index ") != std::string::npos;
                    EXPECT_EQ(r.err.find("index the file again") != std::string::npos, index) << r.err;
                }
                EXPECT_FALSE(testutil::exists(out));
                EXPECT_FALSE(testutil::exists(out + ".tbi"));
                continue;
            }
            unlink(ownOut.c_str());
            const DriverRun own = runMerge(algo, ownOut, k.own);
            ASSERT_EQ(own.status, 0) << own.err;
            const std::string records = dataLines(out);
            EXPECT_EQ(records, dataLines(ownOut));
            // Nothing but records after the #CHROM line, and bcftools reads
            // them all.
            EXPECT_EQ(linesAfterHeader(out, '#'), 0);
            EXPECT_EQ(testutil::capture("bcftools view -H " + out + " | wc -l"),
                      std::to_string(std::count(records.begin(), records.end(), '\n')) + "\n");
        }
    }
    // The whole run's records from the re-indexed gVCF halves.
    const std::string whole = dataLines(path("whole.g.vcf.gz"));
    unlink(out.c_str());
    const DriverRun r = runMerge("Haplotyper", out, {s1, ts2});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dataLines(out), whole);
}

// A gVCF shard part keeps the blocks that span its ends only in its "#FGQB"
// lines: a part stripped of them that holds records is refused at set-up,
// whether its run spelt --shard or --shar, and one left with neither records
// nor blocks merges with a warning naming it, when its run covered a
// position. Parts of runs over no position (NO_COOR, an empty --interval
// list, a shard holding no target of its list) merge without a word.
// Stripped VCF parts, whose lines hold no block, and --interval pieces,
// which have none, merge as they are. A shard part, VCF or gVCF, ends with
// the block line still open where its shard ends: one cut at a line end and
// compressed again, after a record or after its second contig's opening
// block, is refused.
TEST_F(MergeOrder, AGvcfShardPartStrippedOfItsBlockLinesIsRefused) {
    static const std::vector<std::string> kPeers = {"bgzip", "tabix", "samtools"};
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    testutil::writeFile(path("empty.bed"), "");
    testutil::writeFile(path("target.bed"), kContig + "\t60000\t70000\n");
    testutil::writeFile(path("gone.bed"), kContig + "\t10000\t30000\n");
    testutil::writeFile(path("near1.bed"), kContig + "\t10000\t20000\n");
    testutil::writeFile(path("near2.bed"), kContig + "\t40000\t50000\n");
    ASSERT_NO_FATAL_FAILURE(
        makeParts({"h1.vcf.gz", "h2.vcf.gz", "k.g.vcf.gz", "k3.g.vcf.gz", "sh2.g.vcf.gz", "i1.g.vcf.gz",
                   "i2.g.vcf.gz", "nc.g.vcf.gz", "s3.g.vcf.gz", "e2.g.vcf.gz", "t1.g.vcf.gz", "t2.g.vcf.gz",
                   "gone.g.vcf.gz", "n1.g.vcf.gz", "n2.g.vcf.gz"}));
    // The list of that run can no longer be read.
    ASSERT_EQ(0, unlink(path("gone.bed").c_str()));
    // A reference of two contigs, the second a copy of the first's start,
    // and reads on both; a VCF shard part over the end of the first and the
    // whole second, or a stretch of it without records.
    const std::string ex = kExamples;
    testutil::expectRun("(cat " + ex + "/ref.fa; echo '>D'; samtools faidx " + ex + "/ref.fa " + kContig +
                        ":1-25000 | tail -n +2) > " + path("two.fa") + " && samtools faidx " +
                        path("two.fa"));
    testutil::expectRun(
        "(samtools view -H " + ex + "/sample.bam | awk '{print} /^@SQ/ {print \"@SQ\\tSN:D\\tLN:25000\"}'; " +
        "samtools view " + ex + "/sample.bam; samtools view " + ex + "/sample.bam " + kContig +
        ":1-20000 | awk 'BEGIN {OFS=\"\\t\"} {$1=\"d\" $1; $3=\"D\"; if ($7 != \"=\" && $7 != \"*\") "
        "$7=\"D\"; print}') | samtools sort -o " +
        path("two.bam") + " - && samtools index " + path("two.bam"));
    for (const auto& two : {std::make_pair("two.vcf.gz", ""), std::make_pair("twon.vcf.gz", ":1-5")}) {
        const DriverRun r =
            runDriver({"-r", path("two.fa"), "-i", path("two.bam"), "--shard",
                       kContig + ":66001-100000,D" + two.second, "--algo", "Haplotyper", path(two.first)});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Parts cut at a line end and compressed again: after a record, and
    // just after the second contig's opening block line.
    auto cut = [&](const std::string& name, const std::string& keep) {
        const std::string p = path("cut" + name);
        testutil::expectRun("zcat " + path(name) + " | " + keep + " | bgzip > " + p + " && tabix -f -p vcf " +
                            p);
        return p;
    };
    const std::string cutGvcf = cut("s2.g.vcf.gz", "head -n 6000"), cutVcf = cut("h2.vcf.gz", "head -n 40");
    const std::string cutTwo = cut("two.vcf.gz", "awk '{print} /^#FGQB\\t0\\t-1\\t-1\\tD\\t1\\t/ {exit}'");
    ASSERT_EQ(linesAfterHeader(cutTwo, '#'), 2);
    auto stripped = [&](const std::string& name) {
        const std::string p = path("x" + name);
        testutil::expectRun("zcat " + path(name) + " | grep -v '^#FGQB' | bgzip > " + p +
                            " && tabix -f -p vcf " + p);
        return p;
    };
    const std::string s1 = path("s1.g.vcf.gz"), xs2 = stripped("s2.g.vcf.gz"),
                      xsh2 = stripped("sh2.g.vcf.gz");
    const std::string xk = stripped("k.g.vcf.gz"), k3 = path("k3.g.vcf.gz");
    const std::string xh1 = stripped("h1.vcf.gz"), xh2 = stripped("h2.vcf.gz");
    const std::string i1 = path("i1.g.vcf.gz"), xi2 = stripped("i2.g.vcf.gz");
    const std::string refused =
        " of a --shard run holds records but no #FGQB block lines: its block lines were "
        "removed";
    const std::string cutMessage =
        " was cut: its closing #FGQB line is missing, so records are missing; write the part again";
    struct Case {
        const char* what;
        std::vector<std::string> parts;
        int status;
        std::string message;     // the refusal or the warning; "" for none
        std::string equals = ""; // the run whose records the merge holds, when set
    };
    const std::vector<Case> cases = {
        {"a stripped shard part", {s1, xs2}, 1, "the part " + xs2 + refused},
        {"a stripped part of a --shar run", {s1, xsh2}, 1, "the part " + xsh2 + refused},
        {"a stripped shard part of blocks only",
         {s1, xk, k3},
         0,
         "Warning: Haplotyper: the part " + xk +
             " of a --shard run holds neither records nor #FGQB block lines"},
        {"stripped VCF shard parts", {xh1, xh2}, 0, ""},
        {"--interval gVCF pieces", {i1, xi2}, 0, ""},
        {"a NO_COOR shard part",
         {s1, path("s2.g.vcf.gz"), path("nc.g.vcf.gz")},
         0,
         "",
         path("whole.g.vcf.gz")},
        {"a shard part of an empty --interval list", {s1, path("e2.g.vcf.gz")}, 0, ""},
        {"a shard part holding no target of its list", {path("t1.g.vcf.gz"), path("t2.g.vcf.gz")}, 0, ""},
        {"a shard part whose list is gone",
         {s1, path("gone.g.vcf.gz")},
         0,
         "Warning: Haplotyper: the part " + path("gone.g.vcf.gz") +
             " of a --shard run holds no records and no #FGQB block lines, which a shard holding no "
             "target of its --interval list also gives"},
        {"a gVCF shard part cut at a line end", {s1, cutGvcf}, 1, "the part " + cutGvcf + cutMessage},
        {"a VCF shard part cut at a line end",
         {path("h1.vcf.gz"), cutVcf},
         1,
         "the part " + cutVcf + cutMessage},
        {"a part over two contigs cut after its second contig's first line",
         {cutTwo},
         1,
         "the part " + cutTwo + cutMessage},
        {"a part over two contigs", {path("two.vcf.gz")}, 0, ""},
        {"a part whose last stretch holds no records", {path("twon.vcf.gz")}, 0, ""},
        {"a shard past its contig's end", {s1, path("s3.g.vcf.gz")}, 0, ""},
        {"shard parts of --interval runs", {path("n1.g.vcf.gz"), path("n2.g.vcf.gz")}, 0, ""},
    };
    const std::string out = path("stripped.g.vcf.gz");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        unlink(out.c_str());
        const DriverRun r = runMerge("Haplotyper", out, k.parts);
        EXPECT_EQ(r.status, k.status) << r.err;
        EXPECT_EQ(testutil::exists(out), k.status == 0);
        if (k.message.empty()) {
            EXPECT_EQ(r.err.find("#FGQB"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find(k.status == 0 ? k.message : "Haplotyper: " + k.message), std::string::npos)
                << r.err;
        }
        if (!k.equals.empty()) {
            EXPECT_EQ(dataLines(out), dataLines(k.equals));
        }
    }
}

// Plain .vcf parts (with their .idx) merge into a plain .vcf, whether they
// are --interval halves (whose indexes were coarsened to different bin
// widths) or --shard halves, to the records of the .vcf.gz merge of the same
// halves and an index that finds them; a part of another format than the
// output's, and a part given as a URL, are refused at set-up.
TEST_F(MergeOrder, PlainPartsMergeIntoPlainVcfAndOtherFormatsAreRefused) {
    ASSERT_NO_FATAL_FAILURE(makeParts({"pa.vcf", "pb.vcf", "sa.vcf", "sb.vcf", "h1.vcf.gz", "h2.vcf.gz"}));
    const std::string pa = path("pa.vcf"), pb = path("pb.vcf"), sa = path("sa.vcf"), sb = path("sb.vcf");
    const std::string a = path("a.vcf.gz"), b = path("b.vcf.gz");
    const std::string plain = path("plain.vcf"), gz = path("plain.vcf.gz");
    const std::string url = "http://127.0.0.1:9/a.vcf.gz";
    const std::string whole = testutil::readFile(pb);
    testutil::writeFile(path("cut.vcf"), whole.substr(0, whole.size() - 10));
    struct Case {
        const char* what;
        std::string output;
        std::vector<std::string> parts;
        std::vector<std::string> compressed; // the .vcf.gz halves whose merge it equals
        std::string message;                 // the refusal
    };
    const std::vector<Case> cases = {
        {"--interval halves", plain, {pa, pb}, {a, b}, ""},
        {"--shard halves", plain, {sa, sb}, {path("h1.vcf.gz"), path("h2.vcf.gz")}, ""},
        {"--interval halves to standard output", "-", {pa, pb}, {a, b}, ""},
        {"plain parts into .vcf.gz",
         gz,
         {pa, pb},
         {},
         "the part " + pa + " is plain VCF and the output " + gz + " would be BGZF-compressed VCF"},
        {"compressed parts into .vcf",
         plain,
         {a, b},
         {},
         "the part " + a + " is BGZF-compressed VCF and the output " + plain + " would be plain VCF"},
        {"a plain part cut inside its last line",
         plain,
         {pa, path("cut.vcf")},
         {},
         path("cut.vcf") + " is cut short: it ends without a line feed after its last line, so records are "
                           "missing; write the "
                           "part again"},
        {"compressed parts to standard output",
         "-",
         {a, b},
         {},
         "the part " + a +
             " is BGZF-compressed VCF and the output - (standard output) would "
             "be plain VCF"},
        {"a part given as a URL",
         gz,
         {url, b},
         {},
         "the part " + url + " is a URL: merge parts are read from local files"},
    };
    const std::string ref = path("ref.vcf.gz");
    for (const char* algo : {"Haplotyper", "TNsnv"}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(algo) + ": " + k.what);
            for (const std::string& o : {plain, gz}) unlink(o.c_str());
            const DriverRun r = runMerge(algo, k.output, k.parts);
            if (!k.message.empty()) {
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_NE(r.err.find(std::string(algo) + ": " + k.message), std::string::npos) << r.err;
                EXPECT_FALSE(testutil::exists(plain));
                EXPECT_FALSE(testutil::exists(gz));
                continue;
            }
            ASSERT_EQ(r.status, 0) << r.err;
            unlink(ref.c_str());
            const DriverRun z = runMerge(algo, ref, k.compressed);
            ASSERT_EQ(z.status, 0) << z.err;
            std::string got;
            for (const std::string& l : splitLines(k.output == "-" ? r.out : testutil::readFile(plain)))
                if (!l.empty() && l[0] != '#') got += l + "\n";
            EXPECT_EQ(got, dataLines(ref));
            if (k.output == "-") continue;
            // The merged index finds the records of every stretch.
            const std::string regions =
                kContig + ":1-30000 " + kContig + ":45001-55000 " + kContig + ":70001-100000";
            EXPECT_EQ(testutil::capture(drivertest::kTools + "/vcfquery " + plain + " " + regions),
                      testutil::capture(drivertest::kTools + "/vcfquery " + ref + " " + regions));
        }
    }
}

} // namespace
} // namespace quiravel
