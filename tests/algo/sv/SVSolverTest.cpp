// SVSolver: the haplotype and CIGAR helpers as tables, solving on hand-made
// breakends (ties, a breakend mated to itself, pairs at adjacent bases,
// adjacencies whose breakend is taken), the rewritten records of small
// hand-made VCFs, bad input, and whole runs on the seeded breakend fixture
// (tests/tools/make_bndhap_fixture.py): every junction's two sides mated to
// each other at the true positions, no decoy mated, a VCF bcftools reads,
// and the same output at 1 and 8 threads.
// test-processors: 2 SVSolverOnCalls[.].*
// test-processors: 8 SVSolverOnCalls.MatedBreakendsJoinPlantedJunctions
// test-processors: 2 SVSolverRun.ContigLengthsFromTheReference
// test-processors: 2 SVSolverRun.JunctionSidesMateEachOtherAndDecoysStayAlone
// test-processors: 2 SVSolverRun.LowSupportPairsMateWhenAllowed
// test-processors: 2 SVSolverRun.RecordsRewrittenAsRead
// test-processors: 8 SVSolverRun.SameOutputAtOneAndEightThreads
// test-processors: 2 SVSolverRun.SupportThresholdAndEightColumnRecords
#include "algo/sv/SVSolver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::runDriver;
using namespace testutil;

// The fixture scripts are found relative to the test data directory.
const std::string kTools = std::string(TEST_DATA_DIR) + "/../tools";
// The mate's contig and position in a mated ALT.
const std::regex bracket("[\\[\\]]([^:\\[\\]]+):([0-9]+)[\\[\\]]");

using Breakend = SVSolver::Breakend;
using Adjacency = SVSolver::Adjacency;

Breakend bnd(const std::string& contig, int32_t pos, const std::string& allele, const std::string& hap,
             const std::string& cigar = "") {
    // pos is 0-based, one less than the position in a VCF, and the breakend covers one base. An
    // allele that starts with a dot is a leading side, orientation 0; otherwise it is a trailing
    // side, orientation 1. The support of 5 keeps these breakends clear of the low-support cases,
    // which whole runs test.
    Breakend b;
    b.contig = contig;
    b.pos = pos;
    b.end = pos + 1;
    b.allele = allele;
    b.hap = hap;
    b.cigar = cigar;
    b.orient = allele[0] == '.' ? 0 : 1;
    b.support = 5;
    return b;
}

// A solver built as for the help listing: no task queue, so solving runs
// as one call on this thread.
struct HelpSolver {
    AlgoContext ctx = AlgoContext::forHelp();
    std::vector<std::string> words{"SVSolver"};
    // Points into the strings of words, which is declared first and so outlives it; words must not
    // change once argv is filled.
    std::vector<char*> argv;
    std::unique_ptr<SVSolver> solver;
    explicit HelpSolver(std::vector<Breakend> bs) {
        for (auto& w : words) argv.push_back(&w[0]);
        solver = std::make_unique<SVSolver>(ctx, static_cast<int>(argv.size()), argv.data());
        // solve is given its breakends in this order, and the indexes that adjacencies hold refer
        // to it. A test must therefore count breakends by sorted place, not by the order in which
        // it listed them.
        std::sort(bs.begin(), bs.end(), SVSolver::before);
        solver->breakends = std::move(bs);
        // One entry for each breakend, -1 meaning not mated.
        solver->mates.assign(solver->breakends.size(), -1);
    }
};

// Lower case comes out as upper case, R and Y complement each other, N stays N, and characters
// that are no base code become N. "NRY" is read backwards as Y, R, N and gives "RYN".
TEST(SVSolverTest, ReverseComplement) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},         {"ACGT", "ACGT"}, {"AACG", "CGTT"},
                 {"acgt", "ACGT"}, {"NRY", "RYN"},   {"A-x*", "NNNT"}};
    for (const auto& c : cases) EXPECT_EQ(SVSolver::reverseComplement(c.in), c.out) << c.in;
}

TEST(SVSolverTest, RepeatTest) {
    const struct {
        std::string h;
        bool repeat;
    } cases[] = {
        {std::string(20, 'A'), true},
        {std::string(16, 'A'), true},  // a last, shorter copy counts as a copy
        {std::string(15, 'A'), false}, // five copies of AAAAA, three of them
        {std::string(20, 'A') + "CGTACGGT", true},
        {"ACACACACACACACACACAC", true},
        {"ACGACGACGACGACGACGAC", true},
        {"ACGTACACGTACACGTACACGTAC", true},  // a unit of 6, four copies
        {"ACGTACGACGTACGACGTACGACG", false}, // a unit of 7
        {"ACGTTGCAAGTCCTGAGTCA", false},
        {"AA", false}, // fewer bases than copies
    };
    // The last argument bounds the length of the repeated unit: four copies of a 6-base unit
    // count, the 7-base unit does not. The repeat need not fill the sequence, as the run of A
    // before CGTACGGT shows.
    for (const auto& c : cases) EXPECT_EQ(SVSolver::isRepeat(c.h, 3, 20, 6), c.repeat) << c.h;
    // With no unit length allowed even a plain run of one base is no repeat.
    EXPECT_FALSE(SVSolver::isRepeat(std::string(30, 'A'), 3, 20, 0));
}

// Turns a count of read bases, taken from the breakend inwards, into a distance on the reference.
// The clip is skipped first. For 3S4M2D10M and 5 bases, 4M gives 4, the deletion adds 2 and one
// more base makes 7; with 2I in place of 2D the fifth base is an inserted one and the distance
// stays 4. A trailing side walks the CIGAR from its end and gives the distance as a negative
// number.
TEST(SVSolverTest, CigarOffset) {
    const struct {
        const char* allele;
        const char* cigar;
        int n;
        int offset;
    } cases[] = {
        {".AC", "3S20M", 5, 5},      // from the first aligned base
        {".AC", "3S4M2I10M", 5, 4},  // the count ends inside the insertion
        {".AC", "3S4M2D10M", 5, 7},  // a deletion before it counts
        {".AC", "3S4M", 9, 4},       // past the end: the whole reference length
        {"CA.", "20M3S", 5, -5},     // the other side, walked backwards
        {"CA.", "10M2I4M3S", 5, -4}, // the insertion after 4 bases
        {"CA.", "10M2D4M3S", 5, -7}, //
        {"CA.", "", 5, 0},           // no CIGAR
        {".AC", "garbage", 5, 0},    // no CIGAR either
        {".AC", "3S10N4M", 2, 12},   // a skip counts as reference
        {".AC", "3S2=1X4=", 3, 3},   // = and X are matches
    };
    for (const auto& c : cases)
        EXPECT_EQ(SVSolver::cigarOffset(bnd("c", 10, c.allele, "", c.cigar), c.n), c.offset) << c.cigar;
}

// Contigs compare as text, so chr10 comes before chr2; within a contig the position compares as a
// number, and the allele index breaks ties.
TEST(SVSolverTest, BreakendOrder) {
    std::vector<Breakend> bs = {bnd("chr2", 5, ".AC", ""), bnd("chr10", 9, ".AC", ""),
                                bnd("chr1", 9, ".AC", ""), bnd("chr1", 5, ".AC", ""),
                                bnd("chr", 100, ".AC", "")};
    // Gives this chr1:5 the higher allele index while its twin of index 0 is appended later, so
    // the order of the two has to come from the index and not from the order of insertion.
    bs[3].alleleIndex = 1;
    bs.push_back(bnd("chr1", 5, ".AC", ""));
    std::sort(bs.begin(), bs.end(), SVSolver::before);
    std::vector<std::string> got;
    for (const auto& b : bs)
        got.push_back(b.contig + ":" + std::to_string(b.pos) + ":" + std::to_string(b.alleleIndex));
    EXPECT_EQ(got, (std::vector<std::string>{"chr:100:0", "chr1:5:0", "chr1:5:1", "chr1:9:0", "chr10:9:0",
                                             "chr2:5:0"}));
}

TEST(SVSolverTest, MatedAltText) {
    // b: a leading breakend with three inserted bases; m: a trailing one with four.
    const Breakend b = bnd("c1", 99, ".ACGA", "ACGTTTTTGG");
    // Both haplotypes start with the inserted bases, so b's anchor is T, the fourth base of its
    // haplotype. m is trailing and its haplotype is stored reverse complemented: its fifth base C
    // gives the anchor G in the ALT.
    const Breakend m = bnd("c2", 199, "CGGTA.", "TTGGCCAAGG");
    const struct {
        int homology;
        bool ok;
        const char* text;
        const char* mateText;
    } cases[] = {
        {2, true, "]c2:203]T", "G[c1:100["},      // one anchor base each
        {0, true, "]c2:203]T", "G[c1:100["},      //
        {-2, true, "]c2:203]CGT", "GCC[c1:100["}, // the inserted bases before the anchor
        {-5, true, "]c2:203]CCACGT", nullptr},    // the mate's bases complete the text
        {-9, false, "", nullptr},                 // too short to cut
    };
    // The mate's position is its 0-based pos plus 1 plus the adjacency's shift for that side: 199
    // + 1 + 3 = 203 for m and 99 + 1 + 0 = 100 for b. A homology of -2 means two inserted bases:
    // haplotype bases 2 to 4 of b give CGT, the last being the anchor. At -5 b has only three and
    // CC comes from the mate; -9 asks for more than the seven that both sides hold.
    for (const auto& c : cases) {
        Adjacency a;
        a.homology = c.homology;
        a.ci1 = 0;
        a.ci2 = 3;
        std::string out;
        ASSERT_EQ(SVSolver::matedAlt(b, a, true, m, out), c.ok) << c.homology;
        if (c.ok) {
            EXPECT_EQ(out, c.text) << c.homology;
        }
        if (c.mateText) {
            // The flag tells which side of the adjacency the first breakend is, and with it which
            // of the two shifts applies to the mate; here m is the second side.
            ASSERT_TRUE(SVSolver::matedAlt(m, a, false, b, out));
            EXPECT_EQ(out, c.mateText) << c.homology;
        }
    }
}

// The two sides of one junction: trailing side at pos1 keeping F[10, 50),
// leading side at pos2 keeping F[50, 90), each carrying ten clipped bases of
// the other side.
std::vector<Breakend> junctionPair(const std::string& f, const std::string& c1, int pos1,
                                   const std::string& c2, int pos2) {
    // The trailing haplotype is F[10, 60), stored reverse complemented, and the leading one is
    // F[40, 90). They share F[40, 60), an overlap of 20 bases, which is exactly the ten clipped
    // bases of each side. The homology is what the overlap has beyond those clips, here 20 - 10 -
    // 10 = 0.
    return {bnd(c1, pos1, f.substr(49, 1) + f.substr(50, 10) + ".",
                SVSolver::reverseComplement(f.substr(10, 50)), "40M10S"),
            bnd(c2, pos2, "." + f.substr(40, 10) + f.substr(50, 1), f.substr(40, 50), "10S40M")};
}

// A trailing side at 99 followed by a leading side at 100 of the same contig joins two
// neighbouring bases, which is the reference itself. The order matters: a leading side at 98 is
// also one base away but joins backwards, and is proposed. The same position on another contig is
// proposed as well.
TEST(SVSolverTest, PairsAtAdjacentBasesAreNeverProposed) {
    const std::string f = lcgText(100, 3, "ACGT");
    const struct {
        const char* c2;
        int pos2;
        size_t adjacencies;
    } cases[] = {{"c1", 100, 0}, {"c1", 101, 1}, {"c1", 98, 1}, {"c2", 100, 1}};
    for (const auto& c : cases) {
        HelpSolver h(junctionPair(f, "c1", 99, c.c2, c.pos2));
        h.solver->solve();
        ASSERT_EQ(h.solver->adjacencies.size(), c.adjacencies) << c.c2 << ":" << c.pos2;
        if (c.adjacencies) {
            const Adjacency& a = h.solver->adjacencies[0];
            EXPECT_EQ(a.overlap, 20);
            EXPECT_EQ(a.homology, 0);
            // mates holds the index of an adjacency, not of the other breakend, so both sides of
            // the first adjacency hold 0.
            EXPECT_EQ(h.solver->mates, (std::vector<int32_t>{0, 0}));
        }
    }
}

// The twin has the same haplotype as c1:99, so both fit c2:500 with the same overlap. The
// adjacency of the earlier breakend ranks first and takes c2:500; the second is still listed, but
// c1:300 stays at -1 because its partner is gone.
TEST(SVSolverTest, TiesGoToTheFirstBreakendAndTakenBreakendsStayTaken) {
    const std::string f = lcgText(100, 5, "ACGT");
    std::vector<Breakend> bs = junctionPair(f, "c1", 99, "c2", 500);
    Breakend twin = bs[0];
    twin.pos = 300; // the same haplotype at a later position
    bs.push_back(twin);
    HelpSolver h(bs);
    h.solver->solve();
    // Breakend order: c1:99, c1:300, c2:500.
    ASSERT_EQ(h.solver->adjacencies.size(), 2u);
    EXPECT_EQ(h.solver->adjacencies[0].b1, 0);
    EXPECT_EQ(h.solver->adjacencies[1].b1, 1);
    EXPECT_EQ(h.solver->mates, (std::vector<int32_t>{0, -1, 0}));
}

// x followed by its own reverse complement reads the same on both strands, so the breakend
// overlaps itself over the full 40 bases. The adjacency has the same breakend on both sides, and
// one entry of mates serves for both.
TEST(SVSolverTest, BreakendMatedToItself) {
    const std::string x = lcgText(20, 9, "ACGT");
    HelpSolver h({bnd("c1", 50, ".A", x + SVSolver::reverseComplement(x))});
    h.solver->solve();
    ASSERT_EQ(h.solver->adjacencies.size(), 1u);
    EXPECT_EQ(h.solver->adjacencies[0].b1, 0);
    EXPECT_EQ(h.solver->adjacencies[0].b2, 0);
    EXPECT_EQ(h.solver->adjacencies[0].overlap, 40);
    EXPECT_EQ(h.solver->mates, (std::vector<int32_t>{0}));
}

// Runs the same breakends with and without the seed index. The scan is the reference result, so
// the index may save work but must not lose, add or reorder an adjacency.
TEST(SVSolverTest, SeedIndexFindsWhatTheScanFinds) {
    // Junction pairs at assorted places, twins of some sides (ties), decoys,
    // breakends mated to themselves, and short inserted sequences.
    std::vector<Breakend> bs;
    uint32_t seed = 1;
    for (int k = 0; k < 60; ++k) {
        // A new seed for each sequence keeps unrelated haplotypes from sharing bases by
        // construction.
        const std::string f = lcgText(100, seed++, "ACGT");
        const std::string c1 = k % 3 ? "c1" : "c2";
        // Each fifth pair is put at adjacent positions. Where both sides are also on c1, nothing
        // should be proposed for them; where the first is on c2, the pair stays valid.
        const int p1 = 100 + 37 * k, p2 = k % 5 ? 5000 + 41 * k : p1 + 1;
        for (Breakend& b : junctionPair(f, c1, p1, "c1", p2)) bs.push_back(b);
        if (k % 7 == 0) {
            // The second to last entry is the trailing side just added. A copy three bases on has
            // the same haplotype and so ties with it for the leading side.
            Breakend twin = bs[bs.size() - 2];
            twin.pos += 3;
            bs.push_back(twin);
        }
        if (k % 4 == 0) bs.push_back(bnd("c3", 10 * k, ".AGT", lcgText(60, seed++, "ACGT"), "2S58M"));
        if (k % 9 == 0) {
            const std::string x = lcgText(20 + k % 5, seed++, "ACGT");
            bs.push_back(bnd("c3", 5000 + k, ".A", x + SVSolver::reverseComplement(x)));
        }
    }
    HelpSolver scan(bs), indexed(bs);
    // Set before solve, since solve chooses its way of searching by this flag.
    scan.solver->useSeedIndex = false;
    scan.solver->solve();
    indexed.solver->solve();
    // Makes sure there is something to compare: two empty results would agree as well.
    ASSERT_GT(scan.solver->adjacencies.size(), 60u);
    ASSERT_EQ(scan.solver->adjacencies.size(), indexed.solver->adjacencies.size());
    // Compares in list order, so the ranking has to agree too. It decides which adjacency takes a
    // contested breakend.
    for (size_t k = 0; k < scan.solver->adjacencies.size(); ++k) {
        const Adjacency& x = scan.solver->adjacencies[k];
        const Adjacency& y = indexed.solver->adjacencies[k];
        EXPECT_EQ(std::make_tuple(x.overlap, x.homology, x.ci1, x.ci2, x.b1, x.b2),
                  std::make_tuple(y.overlap, y.homology, y.ci1, y.ci2, y.b1, y.b2))
            << k;
    }
    EXPECT_EQ(scan.solver->mates, indexed.solver->mates);
}

// ---------------------------------------------------------------------------
// Whole runs

class SVSolverRun : public ::testing::Test {
protected:
    // Builds the fixture once for the whole suite, as the tests only read it; their own outputs go
    // under other names in the same directory. The order of the commands matters: tabix needs the
    // bgzipped file, and the driver needs the index of each.
    static void SetUpTestSuite() {
        dir = new TempDir("svsolver_");
        // 120 junctions and 40 decoys: more than one solving task.
        expectRun("/usr/bin/python3 " + kTools + "/make_bndhap_fixture.py " + dir->path() + " 11 120 40");
        expectRun("cd " + dir->path() +
                  " && samtools faidx ref.fa && bgzip -f bnd.vcf && tabix -p vcf bnd.vcf.gz");
        // Keeps the truth lines of five fields, keyed by record ID. Fields 3 and 4 are the mate's
        // contig and position, with a dot for a decoy.
        for (const std::string& l : splitLines(readFile(dir->path("truth.tsv")))) {
            const auto f = splitTabs(l);
            if (f.size() == 5) truth[f[0]] = f;
        }
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
        truth.clear();
    }
    // The output is the last argument, so extra options have to go in before it.
    static DriverRun solve(const std::string& vcf, const std::string& out, std::vector<std::string> opts = {},
                           int threads = 2) {
        std::vector<std::string> a = {"-r",     dir->path("ref.fa"), "-t",    std::to_string(threads),
                                      "--algo", "SVSolver",          "--vcf", vcf};
        a.insert(a.end(), opts.begin(), opts.end());
        a.push_back(out);
        return runDriver(a);
    }
    static std::vector<std::vector<std::string>> records(const std::string& path) {
        std::vector<std::vector<std::string>> out;
        // zcat -f passes plain text through unchanged, so the same reader serves .vcf and .vcf.gz
        // outputs.
        for (const std::string& l : splitLines(capture("zcat -f '" + path + "'")))
            if (!l.empty() && l[0] != '#') out.push_back(splitTabs(l));
        return out;
    }
    // A hand-made VCF, bgzipped and indexed; its path.
    static std::string indexedVcf(const std::string& name, const std::string& body, bool samples = true) {
        // The body must be sorted by contig and position, or tabix refuses it. BNDHAP has one
        // value per ALT and AD one per allele with the reference first, so the AD of the first ALT
        // is the second number.
        std::string text =
            "##fileformat=VCFv4.2\n##contig=<ID=c1,length=10000>\n##contig=<ID=c2,length=10000>\n"
            "##INFO=<ID=BNDHAP,Number=A,Type=String,Description=\"Aligned part\">\n"
            "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
            "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Depths\">\n"
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
        // Without samples the FORMAT column goes too, which leaves the eight fixed columns.
        text += samples ? "\tFORMAT\tS1\n" : "\n";
        const std::string path = dir->write(name, text + body);
        expectRun("bgzip -f '" + path + "' && tabix -p vcf '" + path + ".gz'");
        return path + ".gz";
    }

    static TempDir* dir;
    static std::map<std::string, std::vector<std::string>> truth;
};

TempDir* SVSolverRun::dir = nullptr;
std::map<std::string, std::vector<std::string>> SVSolverRun::truth;

// Checks every record of a run against the truth; the number of mated ones.
size_t checkAgainstTruth(const std::vector<std::vector<std::string>>& recs,
                         const std::map<std::string, std::vector<std::string>>& truth,
                         const std::string& mateOf) {
    size_t mated = 0;
    for (const auto& r : recs) {
        const auto t = truth.find(r[2]);
        if (t == truth.end()) {
            ADD_FAILURE() << "unknown record " << r[2];
            continue;
        }
        std::smatch m;
        const bool isMated = std::regex_search(r[4], m, bracket);
        // A record should be mated if the truth gives it a mate or its ID starts with mateOf;
        // rfind from position 0 serves as a prefix test.
        const bool expected = t->second[3] != "." || r[2].rfind(mateOf, 0) == 0;
        EXPECT_EQ(isMated, expected) << r[2] << " " << r[4];
        if (!isMated) {
            // A record left alone must not carry the overlap field either, as its ALT was not
            // rewritten.
            EXPECT_EQ(r[7].find("BNDOVL"), std::string::npos) << r[2];
            continue;
        }
        ++mated;
        // A record expected to mate by its prefix has no true position to compare with.
        if (t->second[3] == ".") continue;
        EXPECT_EQ(m[1].str(), t->second[3]) << r[2] << " " << r[4];
        EXPECT_EQ(m[2].str(), t->second[4]) << r[2] << " " << r[4];
        EXPECT_NE(r[7].find(";BNDOVL="), std::string::npos) << r[2];
    }
    return mated;
}

TEST_F(SVSolverRun, JunctionSidesMateEachOtherAndDecoysStayAlone) {
    const std::string out = dir->path("out.vcf.gz");
    const DriverRun r = solve(dir->path("bnd.vcf.gz"), out);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto recs = records(out);
    ASSERT_EQ(recs.size(), truth.size());
    // Both sides of each of the 120 junctions.
    EXPECT_EQ(checkAgainstTruth(recs, truth, "-"), 240u);
    if (haveTool("bcftools")) {
        std::string err;
        EXPECT_EQ(run("bcftools view " + out + " >/dev/null 2>" + dir->path("bcf.err")), 0);
        // bcftools can exit with 0 and still print warnings about a record, so its error output
        // has to be empty as well.
        EXPECT_EQ(readFile(dir->path("bcf.err")), "");
    }
    EXPECT_TRUE(exists(out + ".tbi"));
}

TEST_F(SVSolverRun, SameOutputAtOneAndEightThreads) {
    const DriverRun r1 = solve(dir->path("bnd.vcf.gz"), dir->path("t1.vcf"), {}, 1);
    const DriverRun r8 = solve(dir->path("bnd.vcf.gz"), dir->path("t8.vcf"), {}, 8);
    ASSERT_EQ(r1.status, 0) << r1.err;
    ASSERT_EQ(r8.status, 0) << r8.err;
    // The ## lines are left out; the column line and the records have to match byte for byte,
    // their order included.
    const std::string a = capture("grep -v '^##' " + dir->path("t1.vcf"));
    // Two failed captures would be equal too.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, capture("grep -v '^##' " + dir->path("t8.vcf")));
}

TEST_F(SVSolverRun, LowSupportPairsMateWhenAllowed) {
    // The decoys of support 1 (AD 2) are true junctions: --min_support 1 keeps them.
    const std::string out = dir->path("low.vcf");
    const DriverRun r = solve(dir->path("bnd.vcf.gz"), out, {"--min_support", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t mated = 0;
    for (const auto& rec : records(out))
        if (rec[4].find('[') != std::string::npos || rec[4].find(']') != std::string::npos) ++mated;
    // The 240 sides of the 120 junctions, plus two sides for each of ten low-support pairs.
    EXPECT_EQ(mated, 240u + 2 * 10);
}

TEST_F(SVSolverRun, RecordsRewrittenAsRead) {
    // A junction with five bases of homology: its sides at c1:1000 (the
    // second of three alleles) and c2:2000.
    const std::string f = lcgText(100, 21, "ACGT");
    const int h = 5;
    const std::string decoy = lcgText(40, 77, "ACGT");
    // An ALT that differs from the reference base whatever base the generated sequence has there.
    const std::string snv = f[49 + h] == 'A' ? "C" : "A";
    std::string body;
    // The first two records have no breakend allele and have to come back unchanged. The third has
    // three ALTs, a decoy breakend, the true side and a substitution, with an empty last BNDHAP
    // value; only its middle allele may change.
    body += "c1\t500\tdot\tA\t.\t.\t.\tBNDHAP=x|1M\tGT:AD\t0/0:10\n";
    body += "c1\t600\tone\tA\tG\t.\t.\tBNDHAP=" + decoy + "|40M\tGT:AD\t0/1:10,8\n";
    body += "c1\t1000\tthree\t" + f.substr(49 + h, 1) + "\t" + f.substr(49 + h, 1) + "CTAGG." + "," +
            f.substr(49 + h, 1) + f.substr(50 + h, 10) + "." + "," + snv + "\t.\t.\tBNDHAP=" + decoy +
            "|40M5S," + f.substr(10, 40 + h) + "|" + std::to_string(40 + h) + "M10S,\tGT:AD\t0/1:10,8,8,3\n";
    body += "c2\t2000\tside2\t" + f.substr(50, 1) + "\t." + f.substr(40, 10) + f.substr(50, 1) +
            "\t.\t.\tBNDHAP=" + f.substr(50, 40) + "|10S40M\tGT:AD\t0/1:10,8\n";
    const std::string in = indexedVcf("hand.vcf", body);
    const std::string out = dir->path("hand.out.vcf");
    const DriverRun r = solve(in, out, {"--dump_matches"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto recs = records(out);
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0][4], ".");
    EXPECT_EQ(recs[0][7], "BNDHAP=x|1M");
    EXPECT_EQ(recs[1][4], "G");
    EXPECT_EQ(recs[1][7], "BNDHAP=" + decoy + "|40M");
    // The five homologous bases let the junction sit at six places. The record at c1:1000 stays
    // put, so its mate moves to 2000 + 5 = 2005, while the record at c2:2000 names 1000 - 5 = 995.
    // Both describe one junction, seen from either end of the homology.
    EXPECT_EQ(recs[2][4], f.substr(49 + h, 1) + "CTAGG.," + f.substr(49 + h, 1) +
                              "[c2:" + std::to_string(2000 + h) + "[," + snv);
    // CIPOS gives the room the homology leaves: five bases to the left on this side, five to the
    // right on the other. BNDOVL has one value per ALT, 0 for those not mated; 25 is the 20
    // clipped bases of both sides plus the 5 of homology.
    EXPECT_NE(recs[2][7].find(";CIPOS=-5,0;BNDOVL=0,25,0"), std::string::npos) << recs[2][7];
    EXPECT_EQ(recs[3][4], "]c1:" + std::to_string(1000 - h) + "]" + f.substr(50, 1));
    EXPECT_NE(recs[3][7].find(";CIPOS=0,5;BNDOVL=25"), std::string::npos) << recs[3][7];
    EXPECT_EQ(recs[2][9], "0/1:10,8,8,3");
    // The match dump names both sides.
    EXPECT_NE(r.err.find("25\t5\tc1:1000:R\t7\tc2:2000:L\t7\n"), std::string::npos) << r.err;
    if (haveTool("bcftools")) {
        EXPECT_EQ(run("bcftools view " + out + " >/dev/null 2>&1"), 0);
    }
}

TEST_F(SVSolverRun, SupportThresholdAndEightColumnRecords) {
    const std::string f = lcgText(100, 31, "ACGT");
    const auto pairBody = [&](int ad1, int ad2) {
        return "c1\t1000\ta\t" + f.substr(49, 1) + "\t" + f.substr(49, 1) + f.substr(50, 10) +
               ".\t.\t.\tBNDHAP=" + f.substr(10, 40) + "|40M10S\tGT:AD\t0/1:10," + std::to_string(ad1) +
               "\nc2\t2000\tb\t" + f.substr(50, 1) + "\t." + f.substr(40, 10) + f.substr(50, 1) +
               "\t.\t.\tBNDHAP=" + f.substr(50, 40) + "|10S40M\tGT:AD\t0/1:10," + std::to_string(ad2) + "\n";
    };
    const struct {
        int ad1, ad2;
        // Support is AD less one, so an AD of 3 gives 2 and mates by default, while an AD of 2
        // gives 1 and does not. One weak side is enough to leave both records alone.
        bool mated;
    } cases[] = {{3, 3, true}, {2, 3, false}, {3, 2, false}};
    int k = 0;
    for (const auto& c : cases) {
        const std::string name = "ad" + std::to_string(k++);
        const std::string out = dir->path(name + ".out.vcf");
        ASSERT_EQ(solve(indexedVcf(name + ".vcf", pairBody(c.ad1, c.ad2)), out).status, 0);
        const auto recs = records(out);
        ASSERT_EQ(recs.size(), 2u);
        EXPECT_EQ(recs[0][4].find('[') != std::string::npos, c.mated) << c.ad1 << " " << c.ad2;
    }
    // Without samples there is no support: nothing is mated and the records
    // keep their eight columns.
    std::string body;
    for (const std::string& l : splitLines(pairBody(9, 9))) {
        auto cols = splitTabs(l);
        // Cuts FORMAT and the sample column, and with them the AD of 9 that would have let this
        // pair mate.
        cols.resize(8);
        std::string line;
        for (size_t i = 0; i < cols.size(); ++i) line += (i ? "\t" : "") + cols[i];
        body += line + "\n";
    }
    const std::string out = dir->path("eight.out.vcf");
    ASSERT_EQ(solve(indexedVcf("eight.vcf", body, false), out).status, 0);
    const auto recs = records(out);
    ASSERT_EQ(recs.size(), 2u);
    for (const auto& rec : recs) EXPECT_EQ(rec.size(), 8u);
    if (haveTool("bcftools")) {
        EXPECT_EQ(run("bcftools view " + out + " >/dev/null 2>&1"), 0);
    }
}

TEST_F(SVSolverRun, BadInput) {
    const std::string vcf = dir->path("bnd.vcf.gz");
    // Copied without its .tbi, so the file is there but cannot be searched by region.
    expectRun("cp " + vcf + " " + dir->path("noindex.vcf.gz"));
    const std::string out = dir->path("bad.vcf");
    const struct {
        std::vector<std::string> args;
        // A part of the error text that names the option or file at fault; "eference" matches with
        // either case of the first letter.
        const char* message;
    } cases[] = {
        {{"--algo", "SVSolver", "--vcf", vcf, out}, "eference"},
        {{"-r", dir->path("ref.fa"), "--algo", "SVSolver", out}, "--vcf"},
        {{"-r", dir->path("ref.fa"), "--algo", "SVSolver", "--vcf", dir->path("noindex.vcf.gz"), out},
         "noindex.vcf.gz"},
        {{"-r", dir->path("ref.fa"), "--algo", "SVSolver", "--vcf", dir->path("none.vcf.gz"), out},
         "none.vcf.gz"},
        {{"-r", dir->path("ref.fa"), "--algo", "SVSolver", "--vcf", vcf, "--min_match", "0", out},
         "min_match"},
        {{"-r", dir->path("ref.fa"), "--algo", "SVSolver", "--vcf", vcf, "--min_support", "-1", out},
         "min_support"},
        {{"-r", dir->path("ref.fa"), "--algo", "SVSolver", "--vcf", vcf, "--max_overlap", "x1", out},
         "max_overlap"},
        {{"-r", dir->path("ref.fa"), "--algo", "SVSolver", "--vcf", vcf, "--max_insertion", "", out},
         "max_insertion"},
        {{"-r", dir->path("ref.fa"), "--algo", "SVSolver", "--vcf", vcf, "--bogus", "1", out},
         "unknown option"},
        {{"-r", dir->path("ref.fa"), "--algo", "SVSolver", "--vcf", vcf, vcf}, "overwrite"},
        {{"-r", dir->path("ref.fa"), "--algo", "SVSolver", "--vcf", vcf, vcf + ".tbi"}, "overwrite"},
    };
    for (const auto& c : cases) {
        // Removes what an earlier case may have left, so that finding the file would mean this
        // very run wrote it despite the error.
        std::remove(out.c_str());
        const DriverRun r = runDriver(c.args);
        EXPECT_EQ(r.status, 1) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out)) << c.message;
    }
    // The input survived.
    EXPECT_EQ(records(vcf).size(), truth.size());
}

TEST_F(SVSolverRun, ContigLengthsFromTheReference) {
    // Without contig lines the index knows no lengths: the reference's are
    // used, and every record is still written.
    const std::string in = dir->path("nocontig.vcf");
    // Only the contig lines are dropped, so the expected result is the same as for the full
    // header.
    expectRun("zcat " + dir->path("bnd.vcf.gz") + " | grep -v '^##contig' > " + in + " && bgzip -f " + in +
              " && tabix -p vcf " + in + ".gz");
    const std::string out = dir->path("nocontig.out.vcf.gz");
    const DriverRun r = solve(in + ".gz", out);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto recs = records(out);
    ASSERT_EQ(recs.size(), truth.size());
    EXPECT_EQ(checkAgainstTruth(recs, truth, "-"), 240u);
    // A contig known to neither ends the run, with nothing written.
    const std::string odd =
        dir->write("odd.vcf", "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                              "chrZ\t10\t.\tA\tAC.\t.\t.\t.\n");
    expectRun("bgzip -f " + odd + " && tabix -p vcf " + odd + ".gz");
    const std::string oddOut = dir->path("odd.out.vcf");
    const DriverRun bad = solve(odd + ".gz", oddOut);
    EXPECT_EQ(bad.status, 1) << bad.err;
    EXPECT_NE(bad.err.find("chrZ"), std::string::npos) << bad.err;
    EXPECT_FALSE(exists(oddOut));
}

// The variant caller's own breakend calls over the tumor reads of a seeded,
// error-free set with planted events (make_sv_fixture.py ... full): the
// mated records join the two sides of one planted junction.
class SVSolverOnCalls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir("svsolver_calls_");
        expectRun("/usr/bin/python3 " + kTools + "/make_sv_fixture.py " + dir->path() + " 7 full");
        // Takes only the reads of read group T out of the mixed alignment file and indexes them,
        // as the caller reads by region.
        expectRun("cd " + dir->path() + " && samtools view -b -r T -o T.bam tn.bam && samtools index T.bam");
        const DriverRun r =
            runDriver({"-r", dir->path("ref.fa"), "-i", dir->path("T.bam"), "-t", "2", "--algo", "Morvelan",
                       "--var_type", "snp,indel,bnd", dir->path("calls.vcf.gz")});
        // The tests of this suite need calls.vcf.gz, so a failed call is reported here with the
        // caller's own error text.
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static TempDir* dir;
};
TempDir* SVSolverOnCalls::dir = nullptr;

TEST_F(SVSolverOnCalls, MatedBreakendsJoinPlantedJunctions) {
    // The two sides of every junction the tumor genome carries (1-based,
    // before the junction's homology is placed): inversions, deletions,
    // duplications, the germline deletion and the translocation.
    struct Junction {
        const char* c1;
        long p1;
        const char* c2;
        long p2;
    };
    const Junction planted[] = {
        {"chr1", 5000, "chr1", 6000},     {"chr1", 15000, "chr1", 15800},   {"chr1", 22000, "chr1", 23500},
        {"chr1", 30000, "chr1", 30500},   {"chr1", 45000, "chr1", 45300},   {"chr_2", 8000, "chr_2", 8400},
        {"chr_2", 12000, "chr_2", 13200}, {"chr_2", 16000, "chr_2", 18000}, {"chr1", 52000, "chr_2", 21000},
    };
    // Ten bases of leeway, because homology lets a junction sit at several equivalent positions.
    auto near = [](const std::string& c, long p, const char* jc, long jp) {
        return c == jc && std::labs(p - jp) <= 10;
    };
    std::string first;
    // The first round, at one thread, is checked against the planted junctions. The round at eight
    // threads only has to give the same text, so it skips that check.
    for (int threads : {1, 8}) {
        const std::string out = dir->path("solved" + std::to_string(threads) + ".vcf.gz");
        const DriverRun r = runDriver({"-r", dir->path("ref.fa"), "-t", std::to_string(threads), "--algo",
                                       "SVSolver", "--vcf", dir->path("calls.vcf.gz"), out});
        ASSERT_EQ(r.status, 0) << r.err;
        // stderr is sent to the captured stream before stdout is thrown away, so only warnings and
        // errors are captured and the records are not.
        EXPECT_EQ(capture("bcftools view '" + out + "' 2>&1 >/dev/null"), "");
        const std::string text = capture("zcat '" + out + "' | grep -v '^##'");
        if (threads == 1) {
            first = text;
        } else {
            EXPECT_EQ(text, first);
            continue;
        }
        size_t mated = 0, joined = 0;
        for (const std::string& l : splitLines(text)) {
            const auto f = splitTabs(l);
            std::smatch m;
            // Skips the column line and the records whose ALT has no mate; m then holds the mate's
            // contig and position.
            if (f.size() < 5 || f[0][0] == '#' || !std::regex_search(f[4], m, bracket)) continue;
            ++mated;
            const long pos = std::stol(f[1]), matePos = std::stol(m[2].str());
            bool hit = false;
            // A junction gives two records, one from each side, so the record and its mate may
            // match a row in either order.
            for (const Junction& j : planted)
                hit = hit || (near(f[0], pos, j.c1, j.p1) && near(m[1].str(), matePos, j.c2, j.p2)) ||
                      (near(f[0], pos, j.c2, j.p2) && near(m[1].str(), matePos, j.c1, j.p1));
            joined += hit;
            EXPECT_TRUE(hit) << l;
        }
        // Guards against a run that mates next to nothing, for which the check of each mated
        // record would pass unseen.
        EXPECT_GE(mated, 16u);
        // At least nine tenths, in whole numbers: with 16 mated records, 15 have to join a planted
        // junction, as 14 * 10 is less than 16 * 9.
        EXPECT_GE(joined * 10, mated * 9) << joined << " of " << mated;
    }
}

TEST_F(SVSolverRun, HelpListsTheAlgorithm) {
    const DriverRun r = runDriver({"--help", "algo", "SVSolver"});
    EXPECT_NE(r.err.find("Usage for SVSolver:"), std::string::npos) << r.err << r.out;
    // The option may be printed to either stream, so both are searched.
    EXPECT_NE((r.err + r.out).find("--vcf"), std::string::npos);
}

} // namespace
} // namespace quiravel
