// Base-quality recalibration end to end: tables written here are applied
// with -q / --read_filter QualCalFilter to a small BAM run through
// ReadWriter, and samtools view shows the qualities, BI, BD and OQ. The
// expected values are worked out independently below from the rules of
// recalibration (covariate keys, cycles, tails, levels); the estimate
// itself is checked against a short Python script.

// test-processors: 8 QualCalFilter.KeepOQRoundTripAndEquivalentForms
// test-processors: 2 QualCalFilter.BadTables
// test-processors: 2 QualCalFilter.IndelEventsUseTheirOwnRows
// test-processors: 2 QualCalFilter.Recalibration
// test-processors: 2 QualCalFilter.UseOQKeepsWhatIsAsked
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "algo/qcal/QualCalFilter.h"
#include "algo/qcal/QualCalTable.h"
#include "algo/qcal/QualCalTableSet.h"
#include "algo/qcal/ReadQualCal.h"
#include "driver/DriverTestUtil.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/filter/ReadFilterBuilder.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

using bamtest::capture;
using bamtest::run;
using bamtest::splitLines;
using bamtest::splitTabs;
using bamtest::writeFile;
using drivertest::DriverRun;
using drivertest::runDriver;

namespace {

// Counts large enough that every estimate is the rounded -10 log10(e / n).
constexpr double kN = 1e8;

// Gives the Errors column for quality q over n observations, with two decimals. With the default
// n, quality 45 gives 1e8 * 10^-4.5 = 3162.28, the text BadTables searches for, so a change of
// format or of kN breaks that test.
std::string errorsAt(double q, double n = kN) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.2f", n * std::pow(10.0, -q / 10.0));
    return buf;
}

// A recalibration table assembled row by row.
struct Table {
    // Written as the value of the covariate argument; the names carry the suffix Covariate here,
    // while rows of RecalTable2 use the short forms Context and Cycle.
    std::string covariates = "ReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate";
    // Finished lines for RecalTable0, RecalTable1 and RecalTable2, kept in the order they were
    // added. Tests patch rows by index, so this order is part of what they depend on.
    std::vector<std::string> rows0, rows1, rows2;

    // Read-group row of event ev with the given estimate and error rate.
    Table& group(const std::string& rg, char ev, double est, double q, double n = kN) {
        char line[256];
        // The columns take q before est, the reverse of the parameter order: q fills
        // EmpiricalQuality and est fills EstimatedQReported.
        snprintf(line, sizeof line, "%s\t%c\t%.4f\t%.4f\t%.0f\t%s", rg.c_str(), ev, q, est, n,
                 errorsAt(q, n).c_str());
        rows0.push_back(line);
        return *this;
    }
    Table& quality(const std::string& rg, int qual, char ev, double q, double n = kN) {
        // The count goes through long long because std::to_string of a double would print six
        // decimals in the Observations column.
        rows1.push_back(rg + "\t" + std::to_string(qual) + "\t" + ev + "\t" + std::to_string(q) + "\t" +
                        std::to_string(static_cast<long long>(n)) + "\t" + errorsAt(q, n));
        return *this;
    }
    Table& covariate(const std::string& rg, int qual, const std::string& value, const std::string& name,
                     char ev, double q) {
        // The observation count is fixed text and has to stay equal to kN, since errorsAt(q)
        // computes the errors for that default.
        rows2.push_back(rg + "\t" + std::to_string(qual) + "\t" + value + "\t" + name + "\t" + ev + "\t" +
                        std::to_string(q) + "\t100000000\t" + errorsAt(q));
        return *this;
    }

    // Builds the whole report anew on each call, so a test may go on changing rows until the
    // moment it writes the table. The 5 in the first line is the number of tables that follow: the
    // arguments, the quantization map and three recalibration tables.
    std::string text() const {
        std::ostringstream o;
        o << "#:GATKReport.v1.1:5\n";
        o << "#:GATKTable:2:6:%s:%s:;\n#:GATKTable:Arguments:Settings of the run\nArgument\tValue\n";
        // The helpers below mirror these settings: contextOf is called with 2 for bases and 3 for
        // indels, and it trims tails of quality 2 or less. The 2:6 in the table header counts two
        // columns and the six argument rows from covariate on, so a new argument needs a new
        // count.
        o << "covariate\t" << covariates
          << "\nsolid_note\tnone\nindels_context_size\t3\nlow_quality_tail\t2\n"
          << "maximum_cycle_value\t500\nmismatches_context_size\t2\n\n";
        o << "#:GATKTable:3:2:%d:%d:%d:;\n#:GATKTable:Quantized:Quality quantization map\n"
          << "QualityScore\tCount\tQuantizedScore\n0\t0\t6\n1\t0\t6\n\n";
        // The head passed in ends with the column count, 6 or 8, and the row count is appended
        // from the vector, so added or erased rows never leave a stale header. The blank line
        // after the rows separates one table from the next.
        auto table = [&o](const char* head, const char* name, const char* cols,
                          const std::vector<std::string>& rows) {
            o << head << rows.size() << ":%s:%s:%s:%.4f:%d:%.2f:;\n#:GATKTable:" << name << ":\n"
              << cols << "\n";
            for (const auto& r : rows) o << r << "\n";
            o << "\n";
        };
        table("#:GATKTable:6:", "RecalTable0",
              "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors", rows0);
        table("#:GATKTable:6:", "RecalTable1",
              "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors", rows1);
        table("#:GATKTable:8:", "RecalTable2",
              "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\tObservati"
              "ons"
              "\tErrors",
              rows2);
        return o.str();
    }
};

// Rows that reproduce every reported quality of the fixture: base
// qualities 20, 25 and 30 and insertion and deletion qualities 45.
Table neutralTable(const std::string& rg = "rg1") {
    Table t;
    t.group(rg, 'M', 30, 30).group(rg, 'I', 45, 45).group(rg, 'D', 45, 45);
    // Qualities 20, 25 and 30 land at rows1[0], [1] and [2], and the insertion and deletion rows
    // follow at [3] and [4]. Tests overwrite or erase rows by these positions.
    for (int q : {20, 25, 30}) t.quality(rg, q, 'M', q);
    t.quality(rg, 45, 'I', 45).quality(rg, 45, 'D', 45);
    return t;
}

// One SAM record of the input. seq must have 12 bases to fit the fixed 12M alignment, and extra,
// when not empty, starts with its own tab because it is appended straight after the RG tag.
struct FixtureRead {
    std::string name;
    int flag;
    std::string rg, seq, qual, extra;
};

// rg1 has a platform, rg2 has none. '#' is quality 2 (below min_qual and in
// the low-quality tails), '5' 20, ':' 25, '?' 30.
const std::vector<FixtureRead> kReads = {
    {"fwd", 0, "rg1", "ACACGTGTACGT", "5:?5:?5:?5:?", ""},
    {"rev", 16, "rg1", "GTACGTACGTAC", "?5:?5:?5:?5:", ""},
    {"second_fwd", 137, "rg1", "ACGTACGTACGT", "::::::::::::", ""},
    {"second_rev", 153, "rg1", "ACGTACGTACGT", "::::::::::::", ""},
    {"first_fwd", 73, "rg1", "ACGTACGTACGT", "::::::::::::", ""},
    {"tails", 0, "rg1", "CACACACACACA", "##5:5:5:5:##", ""},
    {"tails_rev", 16, "rg1", "TGTGTGTGTGTG", "##5:5:5:5:##", ""},
    {"no_platform", 0, "rg2", "ACACGTGTACGT", "5:?5:?5:?5:?", ""},
    {"no_quals", 0, "rg1", "ACGTACGTACGT", "*", ""},
    {"with_oq", 0, "rg1", "ACGTACGTACGT", "555555555555", "\tOQ:Z:IIIIIIIIIIII"},
};

struct Fixture {
    std::string dir, ref, bam;
};

const Fixture& fixture() {
    // Built on the first call and shared by every later one in the process, so the tests must
    // treat the input files as read-only and write their own files under new names in the same
    // directory.
    static const Fixture f = [] {
        Fixture f;
        f.dir = bamtest::makeTempDir();
        f.ref = f.dir + "/ref.fa";
        writeFile(f.ref, ">chr1\n" + std::string(500, 'A') + "\n");
        EXPECT_EQ(run("samtools faidx " + f.ref), 0);
        std::ostringstream sam;
        // The header promises coordinate order, which holds because the positions below only grow.
        // rg2 has no PL field, and that is what makes its reads go through unserved.
        sam << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:500\n"
            << "@RG\tID:rg1\tSM:s\tPL:illumina\n@RG\tID:rg2\tSM:s\n";
        int pos = 1;
        for (const auto& r : kReads) {
            sam << r.name << "\t" << r.flag << "\tchr1\t" << pos << "\t60\t12M\t*\t0\t0\t" << r.seq << "\t"
                << r.qual << "\tRG:Z:" << r.rg << r.extra << "\n";
            // Ten reads at steps of 20 start at 1 to 181, and the last ends at 192, well inside
            // the 500-base reference.
            pos += 20;
        }
        writeFile(f.dir + "/in.sam", sam.str());
        f.bam = f.dir + "/in.bam";
        EXPECT_EQ(bamtest::samToIndexedBam(f.dir + "/in.sam", f.bam), 0);
        return f;
    }();
    return f;
}

// One output record as samtools shows it.
struct OutRead {
    std::vector<std::string> fields; // columns 1-11
    std::map<std::string, std::string> tags;
};

// Reads are looked up by name, so names must be unique in the BAM: a second record with the same
// name would replace the first and make the map smaller than the read count.
std::map<std::string, OutRead> viewReads(const std::string& bam) {
    std::map<std::string, OutRead> out;
    for (const auto& line : splitLines(capture("samtools view " + bam))) {
        const auto f = splitTabs(line);
        OutRead r;
        r.fields.assign(f.begin(), f.begin() + 11);
        // A tag column reads as two letters, a colon, a type letter, a colon and the value.
        // RG:Z:rg1 is stored as rg1 under RG; the type is dropped.
        for (size_t i = 11; i < f.size(); ++i) r.tags[f[i].substr(0, 2)] = f[i].substr(5);
        out[f[0]] = r;
    }
    return out;
}

// Raised before each use to give every table and output its own name in the shared directory, so a
// leftover from one run cannot be taken for the result of another.
int g_serial = 0;

// Runs ReadWriter over the fixture with the given filter words; the output
// path, empty after a failed run (whose stderr goes to *err).
std::string runWith(const std::vector<std::string>& words, std::string* err = nullptr, int threads = 2) {
    const Fixture& f = fixture();
    const std::string out = f.dir + "/out" + std::to_string(++g_serial) + ".bam";
    std::vector<std::string> args = {"-t", std::to_string(threads), "-r", f.ref, "-i", f.bam};
    args.insert(args.end(), words.begin(), words.end());
    args.insert(args.end(), {"--algo", "ReadWriter", out});
    const DriverRun r = runDriver(args);
    // Filled after a successful run too, which lets Recalibration look for warnings in runs that
    // pass.
    if (err) *err = r.err;
    // An ASSERT macro returns without a value and cannot be used in a function that returns a
    // string, so a failed run is recorded here and signalled to the caller by the empty path.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? out : std::string();
}

// Every call creates a new file, even for equal tables; RunFailures uses this to get two paths
// that serve the same read group.
std::string writeTable(const Table& t) {
    const std::string path = fixture().dir + "/table" + std::to_string(++g_serial) + ".txt";
    writeFile(path, t.text());
    return path;
}

// The context of offset i in sequencing direction, "" when the window runs
// off the read or into a low-quality tail.
std::string contextOf(const FixtureRead& r, int i, int k) {
    const int len = static_cast<int>(r.seq.size());
    // The half-open range [lo, hi) is what remains between the low-quality tails. For the read
    // tails, with two '#' at each end, it is [2, 10). qual must be as long as seq, so a read with
    // '*' for its qualities must not be passed in; expectQualities skips it first.
    int lo = 0, hi = len;
    while (lo < len && r.qual[static_cast<size_t>(lo)] - 33 <= 2) ++lo;
    while (hi > lo && r.qual[static_cast<size_t>(hi - 1)] - 33 <= 2) --hi;
    const bool reverse = r.flag & 16;
    // The window ends at the base in sequencing direction. A forward read therefore looks back to
    // i - k + 1, while a reverse read, stored turned around, looks ahead to i + k - 1.
    const int first = reverse ? i : i - k + 1, last = reverse ? i + k - 1 : i;
    // In the read tails with k = 2, offset 2 would need offset 1, which lies in the tail, and has
    // no context; offset 3 covers 2 and 3 and gives CA.
    if (first < lo || last >= hi) return "";
    std::string s = r.seq.substr(static_cast<size_t>(first), static_cast<size_t>(k));
    if (!reverse) return s;
    std::string rc;
    // Walking backwards and swapping each base gives the reverse complement. For rev at offset 0
    // the window GT becomes AC, the same context a forward read has on AC. Only A, C, G and T have
    // a place in the lookup string.
    for (auto it = s.rbegin(); it != s.rend(); ++it) rc += "TGCA"[std::string("ACGT").find(*it)];
    return rc;
}

// Cycles count from 1 in sequencing order, so offset 0 of a forward read and offset 11 of a
// 12-base reverse read are both cycle 1.
int cycleOf(const FixtureRead& r, int i) {
    const int len = static_cast<int>(r.seq.size());
    const int c = (r.flag & 16) ? len - i : i + 1;
    // Only a paired read (flag 1) that is second in its pair (flag 128) gets a negative cycle.
    // Flags 137 and 153 qualify and 73 does not, so cycle -1 is offset 0 in second_fwd and offset
    // 11 in second_rev.
    return ((r.flag & 1) && (r.flag & 128)) ? -c : c;
}

// New base quality at offset i of an rg1 read with reported quality q.
using BaseRule = std::function<int(const FixtureRead&, int i, int q)>;

// Checks every fixture read: rg1 reads with qualities get `rule` for bases
// of quality >= minQual and `indelQual` for BI and BD; the others pass
// unchanged without new tags.
void expectQualities(const std::string& bam, const BaseRule& rule, int indelQual = 45, int minQual = 6) {
    const auto out = viewReads(bam);
    // Stops before the lookups by name, as at() would throw for a lost read. The return leaves
    // only this helper; the calling test goes on.
    ASSERT_EQ(out.size(), kReads.size());
    for (const auto& r : kReads) {
        const OutRead& o = out.at(r.name);
        // Two kinds of read are expected to pass untouched: those of rg2, which has no platform,
        // and the one whose qualities are '*'.
        const bool served = r.rg == "rg1" && r.qual != "*";
        if (!served) {
            EXPECT_EQ(o.fields[10], r.qual) << r.name;
            // Adding the two counts checks both tags at once; the sum is 0 only when neither is
            // there.
            EXPECT_EQ(o.tags.count("BI") + o.tags.count("BD"), 0u) << r.name;
            continue;
        }
        std::string want = r.qual;
        for (size_t i = 0; i < want.size(); ++i) {
            const int q = r.qual[i] - 33;
            // Bases below the limit keep their reported quality and the rule is not consulted, so
            // '#' (2) stays in every case, and with a limit of 21 so does '5' (20).
            if (q >= minQual) want[i] = static_cast<char>(rule(r, static_cast<int>(i), q) + 33);
        }
        EXPECT_EQ(o.fields[10], want) << r.name;
        // BI and BD hold one character per base, tails included. The default 45 gives 'N' (78),
        // and 30 gives '?'.
        const std::string indel(r.seq.size(), static_cast<char>(indelQual + 33));
        // Returns a placeholder for an absent tag, so the comparison fails with a readable value
        // and the remaining reads are still checked.
        const auto tag = [&o](const char* t) {
            return o.tags.count(t) ? o.tags.at(t) : std::string("(none)");
        };
        EXPECT_EQ(tag("BI"), indel) << r.name;
        EXPECT_EQ(tag("BD"), indel) << r.name;
    }
}

} // namespace

TEST(QualCalFilter, Recalibration) {
    if (!bamtest::haveSamtools()) GTEST_SKIP() << "samtools not installed";
    const auto same = [](const FixtureRead&, int, int q) { return q; };
    // One run of the filter: a table, the text appended to its path on the command line, and the
    // expected outcome as handed to expectQualities. options starts with a comma when it is not
    // empty.
    struct Case {
        const char* what;
        Table table;
        std::string options;
        BaseRule rule;
        // The neutral insertion and deletion quality is 45. Levels apply to it as well: with 30 as
        // the highest level it drops to 30, and with 28/40 to 40.
        int indelQual;
        int minQual;
    };
    // The level cases list values unsorted and doubled (30/10/20/20) and use quality 25, halfway
    // between 20 and 30, to show the direction of rounding: up to 30 by default, down to 20 with
    // rounding_down. With 28/40 nothing lies below 28, so 20 and 25 are raised to it even when
    // rounding down.
    const std::vector<Case> cases = {
        {"neutral", neutralTable(), "", same, 45, 6},
        {"quality-20 rows at rate 10^-2.5",
         [] {
             Table t = neutralTable();
             // Replaces the row for quality 20. The counts have to move with the quality, so the
             // errors are recomputed for 25.
             t.rows1[0] = "rg1\t20\tM\t25\t100000000\t" + errorsAt(25);
             return t;
         }(),
         "", [](const FixtureRead&, int, int q) { return q == 20 ? 25 : q; }, 45, 6},
        {"context AC",
         [] {
             Table t = neutralTable();
             // Rows are keyed by reported quality as well as by context, so each of the three
             // qualities needs its own. In fwd, offsets 1, 3 and 9 end an AC, and their qualities
             // 25, 20 and 20 become 30, 25 and 25.
             for (int q : {20, 25, 30}) t.covariate("rg1", q, "AC", "Context", 'M', q + 5);
             return t;
         }(),
         "", [](const FixtureRead& r, int i, int q) { return contextOf(r, i, 2) == "AC" ? q + 5 : q; }, 45,
         6},
        {"cycle -1",
         [] {
             Table t = neutralTable();
             // Touches one base in each of the two second-in-pair reads, from 25 to 21. first_fwd
             // has the same bases and qualities but must stay as it is, which shows the sign of
             // the cycle is honoured.
             for (int q : {20, 25, 30}) t.covariate("rg1", q, "-1", "Cycle", 'M', q - 4);
             return t;
         }(),
         "", [](const FixtureRead& r, int i, int q) { return cycleOf(r, i) == -1 ? q - 4 : q; }, 45, 6},
        {"min_qual keeps quality 20",
         [] {
             Table t = neutralTable();
             // The table would raise 20 to 25. With min_qual=21 the base has to stay at 20, so an
             // ignored option shows up as a difference.
             t.rows1[0] = "rg1\t20\tM\t25\t100000000\t" + errorsAt(25);
             return t;
         }(),
         ",min_qual=21", same, 45, 21},
        {"levels", neutralTable(), ",levels=30/10/20/20",
         [](const FixtureRead&, int, int q) { return q == 25 ? 30 : q; }, 30, 6},
        {"levels rounding down", neutralTable(), ",levels=10/20/30,rounding_down=true",
         [](const FixtureRead&, int, int q) { return q == 25 ? 20 : q; }, 30, 6},
        {"levels below the lowest", neutralTable(), ",levels=28/40,rounding_down=true",
         [](const FixtureRead&, int, int) { return 28; }, 40, 6},
        // Without a quality row, a quality takes the read-group estimate,
        // which follows the prior when the counts are small.
        {"read-group estimate",
         [] {
             Table t = neutralTable();
             // No observations, an EmpiricalQuality of 0 and a reported estimate of 25. The
             // expected result is 25, so it has to come from the estimate and not from the
             // EmpiricalQuality column.
             t.rows0[0] = "rg1\tM\t0\t25.0\t0\t0.00";
             t.rows1.erase(t.rows1.begin() + 2); // quality 30
             return t;
         }(),
         "", [](const FixtureRead&, int, int q) { return q == 30 ? 25 : q; }, 45, 6},
        {"prior",
         [] {
             Table t = neutralTable();
             t.rows0[0] = "rg1\tM\t0\t25.0\t0\t0.00";
             // Same table as in the case before. Only the prior option differs, and with no
             // observations to outweigh it the result moves from 25 to 33.
             t.rows1.erase(t.rows1.begin() + 2);
             return t;
         }(),
         ",prior=33", [](const FixtureRead&, int, int q) { return q == 30 ? 33 : q; }, 45, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string table = writeTable(c.table);
        std::string err;
        // The options follow the table path directly, as -q takes both in one word.
        const std::string out = runWith({"-q", table + c.options}, &err);
        ASSERT_FALSE(out.empty());
        // A read group without a platform is left alone without a word.
        EXPECT_EQ(err.find("rg2"), std::string::npos) << err;
        expectQualities(out, c.rule, c.indelQual, c.minQual);
    }
}

// Base, insertion and deletion events have separate rows, so a change to one must not leak into
// another. The test moves insertions by a quality row and deletions by a context row.
TEST(QualCalFilter, IndelEventsUseTheirOwnRows) {
    if (!bamtest::haveSamtools()) GTEST_SKIP() << "samtools not installed";
    // Insertion rows move BI to 40 and deletion context rows move BD to 48
    // only where the 3-base context is ACG; indel=false leaves both alone.
    Table t = neutralTable();
    // Index 3 is the insertion row of neutralTable.
    t.rows1[3] = "rg1\t45\tI\t40\t100000000\t" + errorsAt(40);
    t.covariate("rg1", 45, "ACG", "Context", 'D', 48);
    const std::string table = writeTable(t);
    const auto out = viewReads(runWith({"-q", table}));
    const FixtureRead& r = kReads[0]; // fwd: ACACGTGTACGT
    // 'I' is quality 40 in the +33 encoding. Every base gets it, since no context or cycle row
    // exists for insertions.
    EXPECT_EQ(out.at("fwd").tags.at("BI"), std::string(12, 'I'));
    std::string bd(12, 'N');
    // fwd has ACG ending at offsets 4 and 10, so the expected string is NNNNQNNNNNQN, where 'Q' is
    // 48 + 33.
    for (int i = 0; i < 12; ++i)
        if (contextOf(r, i, 3) == "ACG") bd[static_cast<size_t>(i)] = static_cast<char>(48 + 33);
    EXPECT_EQ(out.at("fwd").tags.at("BD"), bd);
    // Guards the expectation itself: if contextOf found no ACG, bd would be all 'N' and the
    // comparison above would prove nothing about context rows.
    EXPECT_NE(bd, std::string(12, 'N'));

    const auto noIndel = viewReads(runWith({"-q", table + ",indel=false"}));
    EXPECT_EQ(noIndel.at("fwd").tags.count("BI"), 0u);
    EXPECT_EQ(noIndel.at("fwd").tags.count("BD"), 0u);
}

TEST(QualCalFilter, KeepOQRoundTripAndEquivalentForms) {
    if (!bamtest::haveSamtools()) GTEST_SKIP() << "samtools not installed";
    Table t = neutralTable();
    // A neutral table would leave the qualities equal to OQ, and the restoring step could then
    // pass without doing anything.
    t.rows1[0] = "rg1\t20\tM\t25\t100000000\t" + errorsAt(25);
    const std::string table = writeTable(t);
    const std::string kept = runWith({"-q", table + ",keep_oq=true"});
    const auto keptReads = viewReads(kept);
    // An OQ already present is kept as it is.
    EXPECT_EQ(keptReads.at("with_oq").tags.at("OQ"), "IIIIIIIIIIII");
    EXPECT_EQ(keptReads.at("fwd").tags.at("OQ"), kReads[0].qual);
    // Confirms that recalibration really changed fwd, so that getting the input qualities back
    // later means something.
    EXPECT_NE(keptReads.at("fwd").fields[10], kReads[0].qual);

    const Fixture& f = fixture();
    const std::string restored = f.dir + "/back.bam";
    // The second run reads the recalibrated file and needs no table: use_oq takes the qualities
    // from the OQ tags written by the first run.
    const DriverRun r = runDriver({"-r", f.ref, "-i", kept, "--read_filter", "QualCalFilter,use_oq=true",
                                   "--algo", "ReadWriter", restored});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto back = viewReads(restored);
    const auto input = viewReads(fixture().bam);
    for (const auto& r : kReads) {
        SCOPED_TRACE(r.name);
        const OutRead& o = back.at(r.name);
        // By default all three tags are removed once the qualities are restored, also from reads
        // that never had them.
        EXPECT_EQ(o.tags.count("OQ") + o.tags.count("BI") + o.tags.count("BD"), 0u);
        // with_oq entered with base qualities of 20 but an OQ of 40. It gets the OQ back and so
        // differs from its input, while all other reads must match in every one of the 11 columns.
        if (r.name == "with_oq")
            EXPECT_EQ(o.fields[10], "IIIIIIIIIIII");
        else
            EXPECT_EQ(o.fields, input.at(r.name).fields);
    }

    // -q and --read_filter give the same output, at any thread count.
    const std::string viaQ = capture("samtools view " + runWith({"-q", table}, nullptr, 1));
    EXPECT_EQ(
        capture("samtools view " + runWith({"--read_filter", "QualCalFilter,table=" + table}, nullptr, 8)),
        viaQ);
    EXPECT_EQ(capture("samtools view " + runWith({"-q", table}, nullptr, 8)), viaQ);
}

TEST(QualCalFilter, UseOQKeepsWhatIsAsked) {
    if (!bamtest::haveSamtools()) GTEST_SKIP() << "samtools not installed";
    // The neutral table leaves fwd's qualities as they are; the cases differ only in which tags
    // survive.
    const std::string kept = runWith({"-q", writeTable(neutralTable()) + ",keep_oq=true"});
    const Fixture& f = fixture();
    struct Case {
        std::string filter;
        bool oq, bibd;
    };
    // Both removals are on by default and are switched off one at a time, which shows that the
    // options do not affect each other.
    for (const Case& c : std::vector<Case>{{"QualCalFilter,use_oq=true", false, false},
                                           {"QualCalFilter,use_oq=true,remove_oq=false", true, false},
                                           {"QualCalFilter,use_oq=true,remove_bi_bd=false", false, true}}) {
        SCOPED_TRACE(c.filter);
        const std::string out = f.dir + "/useoq" + std::to_string(++g_serial) + ".bam";
        const DriverRun r =
            runDriver({"-r", f.ref, "-i", kept, "--read_filter", c.filter, "--algo", "ReadWriter", out});
        ASSERT_EQ(r.status, 0) << r.err;
        const OutRead o = viewReads(out).at("fwd");
        EXPECT_EQ(o.tags.count("OQ"), c.oq ? 1u : 0u);
        // Both tags have to stay or go together: 2 means one BI and one BD.
        EXPECT_EQ(o.tags.count("BI") + o.tags.count("BD"), c.bibd ? 2u : 0u);
        EXPECT_EQ(o.fields[10], kReads[0].qual);
    }
}

TEST(QualCalFilter, RunFailures) {
    if (!bamtest::haveSamtools()) GTEST_SKIP() << "samtools not installed";
    const Fixture& f = fixture();
    // Equal content in two files is enough for the conflict, since each of them serves rg1.
    const std::string t1 = writeTable(neutralTable()), t2 = writeTable(neutralTable());
    const std::string out = f.dir + "/fail.bam";
    DriverRun r = runDriver({"-r", f.ref, "-i", f.bam, "-q", t1, "-q", t2, "--algo", "ReadWriter", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: read group rg1 is in more than one QualCal tables\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Conflicting QualCal tables\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Failed to initialize some read filters\n"), std::string::npos) << r.err;
    // The conflict must be found before the output is created, so not even an empty file may
    // remain.
    EXPECT_FALSE(bamtest::exists(out));

    // Tags that disagree with the sequence end the run, naming the read.
    const std::string sam = capture("samtools view -h " + f.bam);
    struct Case {
        std::string tag, message;
    };
    for (const Case& c :
         std::vector<Case>{{"BI:Z:NNN", "Read fwd has BI length not consistent with seq length"},
                           {"BD:Z:NNN", "Read fwd has BD length not consistent with seq length"},
                           {"OQ:Z:NNN", "Read fwd has OQ length not consistent with seq length"}}) {
        SCOPED_TRACE(c.tag);
        std::string text = sam;
        // The inner search finds the start of the record fwd, and the outer one goes on from there
        // to its RG tag, so the new tag lands in that read and no other.
        const size_t at = text.find("\tRG:Z:rg1", text.find("\nfwd\t"));
        // Three characters against a 12-base read give the length mismatch.
        text.insert(at, "\t" + c.tag);
        writeFile(f.dir + "/bad.sam", text);
        ASSERT_EQ(bamtest::samToIndexedBam(f.dir + "/bad.sam", f.dir + "/bad.bam"), 0);
        // A new name for each case, so the check for a broken file below cannot look at the output
        // of an earlier one.
        const std::string o = f.dir + "/bad_out" + std::to_string(++g_serial) + ".bam";
        r = runDriver(
            {"-r", f.ref, "-i", f.dir + "/bad.bam", "-q", t1 + ",keep_oq=true", "--algo", "ReadWriter", o});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // These errors come up only when the read is reached, so an output may already have been
        // started. The test asks only that it does not pass as a complete BAM.
        EXPECT_NE(run("samtools quickcheck " + o + " 2>/dev/null"), 0);
    }
    // In use_oq mode an OQ that is not quality text is refused too.
    std::string text = sam;
    // The value is 6 + 1 + 5 = 12 characters, as long as the read, so it passes the length check
    // and the space is what gets it refused.
    text.insert(text.find("\tRG:Z:rg1", text.find("\nfwd\t")), "\tOQ:Z:IIIIII IIIII");
    writeFile(f.dir + "/bad.sam", text);
    ASSERT_EQ(bamtest::samToIndexedBam(f.dir + "/bad.sam", f.dir + "/bad.bam"), 0);
    r = runDriver({"-r", f.ref, "-i", f.dir + "/bad.bam", "--read_filter", "QualCalFilter,use_oq=true",
                   "--algo", "ReadWriter", f.dir + "/bad_oq.bam"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Read fwd has an invalid OQ quality character"), std::string::npos) << r.err;
}

TEST(QualCalFilter, BadTables) {
    if (!bamtest::haveSamtools()) GTEST_SKIP() << "samtools not installed";
    const Fixture& f = fixture();
    const std::string good = neutralTable().text();
    // Changes the first match only. The check on the position catches an edit whose search text no
    // longer occurs after a change to text() or to a number format.
    auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string t = good;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    struct Case {
        std::string text;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"", "empty file"},
        {"#:GATKReport.v2.0:5\n", ":1: unsupported report version \"v2.0\""},
        {"hello\n", ":1: not a QualCal table"},
        {good.substr(0, good.find("#:GATKTable:6:")), "missing table RecalTable0"},
        {replaced("rg1\tM\t30.0000", "rg1\tM"), ":21: row of table RecalTable0 has 5 columns, 6 expected"},
        {replaced("rg1\tI\t45.0000\t45.0000\t100000000\t3162.28", "rg1\tI\t45.0000\t45.0000\t10\t11"),
         ":22: Errors 11 above Observations 10"},
        {replaced("rg1\tD\t45.0000", "rg1\tX\t45.0000"), ":23: unknown EventType \"X\""},
        {[] {
             // A neutral table has no covariate rows, so one is added before its name is spoiled.
             // The 9 is the length of the search text: seven letters and two tabs.
             std::string t = neutralTable().covariate("rg1", 20, "AC", "Context", 'M', 20).text();
             return t.replace(t.find("\tContext\t"), 9, "\tContexts\t");
         }(),
         "unknown CovariateName \"Contexts\""},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        const std::string path = f.dir + "/bad_table" + std::to_string(i++) + ".txt";
        writeFile(path, c.text);
        // All cases can share this path because none of them may create the file.
        const std::string out = f.dir + "/bad_table_out.bam";
        DriverRun r = runDriver({"-r", f.ref, "-i", f.bam, "-q", path, "--algo", "ReadWriter", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Error: Invalid QualCal table \"" + path + "\"\n"), std::string::npos) << r.err;
        EXPECT_FALSE(bamtest::exists(out));
        // Through --read_filter the same bad table is rejected as a bad filter string, a different
        // message from the one for -q.
        r = runDriver({"-r", f.ref, "-i", f.bam, "--read_filter", "QualCalFilter,table=" + path, "--algo",
                       "ReadWriter", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Invalid read filter string"), std::string::npos) << r.err;
    }
    // A table aligned with runs of spaces, as other tools write it, loads.
    std::string aligned;
    // Each tab becomes three spaces throughout the report, header rows included.
    for (char ch : good) aligned += ch == '\t' ? std::string("   ") : std::string(1, ch);
    const std::string alignedPath = f.dir + "/aligned.txt";
    writeFile(alignedPath, aligned);
    const std::string alignedOut = runWith({"-q", alignedPath});
    ASSERT_FALSE(alignedOut.empty());
    expectQualities(alignedOut, [](const FixtureRead&, int, int q) { return q; });

    // A file that cannot be opened is reported at position 0, as nothing was read from it, with
    // the system's text for the error.
    const DriverRun r = runDriver(
        {"-r", f.ref, "-i", f.bam, "-q", f.dir + "/missing.txt", "--algo", "ReadWriter", f.dir + "/x.bam"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(f.dir + "/missing.txt:0: cannot read the QualCal table: No such file or directory"),
              std::string::npos)
        << r.err;
}

// Parameters of the filter, checked in process; each creation adds to the
// process-wide set, which is reset between cases.
TEST(QualCalFilter, Parameters) {
    const std::string table = testutil::tempPath("params.txt");
    writeFile(table, neutralTable().text());
    // err is compared as a whole and not searched for, so an extra or missing message fails the
    // case. That includes accepted parameters, which must be silent except for the empty levels
    // list.
    struct Case {
        std::string params;
        bool ok;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"table=" + table, true, ""},
        {"use_oq=true", true, ""},
        {"table=" + table + ",levels=", true, "Warning: the static quantization level is 0!\n"},
        {"remove_oq=true", false, "QualCalFilter: remove_oq should be used with use_oq=true\n"},
        {"remove_bi_bd=yes,use_oq=true", false, "QualCalFilter: Unknown remove_bi_bd val yes\n"},
        {"table=" + table + ",use_oq=true", false,
         "QualCalFilter: table and use_oq cannot be used together\n"},
        {"indel=false", false, "QualCalFilter: missing param table\n"},
        {"table=" + table + ",levels=10/-5", false, "QualCalFilter: Negative level -5\n"},
        {"table=" + table + ",prior=abc", false, "QualCalFilter: Invalid prior value abc\n"},
        {"table=" + table + ",min_qual=99999999999", false,
         "QualCalFilter: Invalid min_qual value 99999999999\n"},
        {"table=" + table + ",keep_oq=maybe", false, "QualCalFilter: Unknown keep_oq val maybe\n"},
        {"table=" + table + ",colour=red", false,
         "QualCalFilter: Unknown param colour\nQualCalFilter: Known options: keep_oq, use_oq, remove_bi_bd, "
         "remove_oq, table, prior, min_qual, levels, rounding_down, indel\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        // Without the reset, entries from earlier cases would add up and the count at the end of
        // the loop would be wrong.
        QualCalTableSet::instance().resetForTesting();
        ::testing::internal::CaptureStderr();
        const auto f = createReadFilter(("QualCalFilter," + c.params).c_str());
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(f != nullptr, c.ok);
        EXPECT_EQ(err, c.err);
        // An accepted filter adds one entry to the set even with use_oq=true, where no table file
        // is read; a rejected one must leave nothing behind.
        EXPECT_EQ(QualCalTableSet::instance().tables.size(), c.ok ? 1u : 0u);
    }
    QualCalTableSet::instance().resetForTesting();
    // The bare name is accepted, although indel=false without a table is refused above, and it
    // registers nothing in the set.
    const auto none = createReadFilter("QualCalFilter");
    ASSERT_TRUE(none);
    EXPECT_TRUE(QualCalTableSet::instance().tables.empty());
    // The filter is public and its usage is printed by name.
    const ReadFilterBuilder* b = findReadFilterBuilder("QualCalFilter");
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->isPublic());
}

// Matching of read groups and the filter's work on a read that is not a
// BAMRead, in process.
TEST(QualCalFilter, MatchingAndOtherReads) {
    Table t = neutralTable();
    t.rows1[0] = "rg1\t20\tM\t25\t100000000\t" + errorsAt(25);
    // These two get read-group rows only, which is enough for matching. Counted by first
    // appearance in the table, rg1 is group 0, rg3 is 1 and rg4 is 2.
    for (const char* rg : {"rg3", "rg4"}) t.group(rg, 'M', 30, 30);
    const std::string table = testutil::tempPath("matching.txt");
    writeFile(table, t.text());

    QualCalTableSet& set = QualCalTableSet::instance();
    // Tables live in a process-wide set, so whatever an earlier test left there has to go before
    // this one looks at table indexes.
    set.resetForTesting();
    auto filter = createReadFilter(("QualCalFilter,table=" + table + ",keep_oq=true").c_str());
    ASSERT_TRUE(filter);
    ReadFileHeader header;
    header.readGroups.resize(4);
    const char* platforms[4] = {"Illumina", nullptr, "WARP", "DNBSEQ"};
    for (int i = 0; i < 4; ++i) {
        header.readGroups[static_cast<size_t>(i)].id = "rg" + std::to_string(i + 1);
        header.readGroups[static_cast<size_t>(i)].platform = platforms[i];
        // The index has to equal the position in the header, because the results are looked up in
        // set.groups by that position.
        header.readGroups[static_cast<size_t>(i)].index = i;
    }
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(filter->prepare(header, nullptr, nullptr));
    // The whole output is compared: rg3 is warned about for its unknown platform, while rg2, with
    // no platform at all, is skipped silently.
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "Warning: read group rg3 has an unknown platform WARP, quality correction will not be applied\n");
    ASSERT_EQ(set.groups.size(), 4u);
    EXPECT_EQ(set.groups[0].table, 0);
    EXPECT_EQ(set.groups[0].group, 0);
    EXPECT_EQ(set.groups[1].table, -1); // no platform
    EXPECT_EQ(set.groups[2].table, -1); // unknown platform
    EXPECT_EQ(set.groups[3].table, 0);
    // The group number is the position in the table and not in the header: rg4 is fourth in the
    // header but third in the table, which has no rg2.
    EXPECT_EQ(set.groups[3].group, 2);
    EXPECT_TRUE(filter->prepare(header, nullptr, nullptr)); // once only

    // Room for BI, BD and OQ, for the served read groups only.
    BamRecordPtr rec(bam_record_alloc());
    // The last quality, 2, lies below the default min_qual and must come through unchanged.
    const uint8_t quals[4] = {20, 25, 30, 2};
    ASSERT_EQ(bam_build_record(rec.get(), "r", 1, 0, 0, 0, 4, 60, 0, nullptr, -1, -1, 0, 4, "ACGT", quals, 0,
                               nullptr),
              0);
    // Each of the three tags takes one byte per base plus 4: two for the name, one for the type
    // and one for the closing zero. For four bases that is 24.
    EXPECT_EQ(filter->extraBytes(&header.readGroups[0], rec.get()), 3 * (4 + 4));
    EXPECT_EQ(filter->extraBytes(&header.readGroups[1], rec.get()), 0);
    EXPECT_EQ(filter->extraBytes(nullptr, rec.get()), 0);

    // A plain read comes back as a new BAMRead carrying the tags.
    Read plain;
    plain.name = "plain";
    plain.len = 4;
    // The cast only satisfies the field's type. The bases are a string literal, so this relies on
    // the filter not writing to them.
    plain.bases = const_cast<char*>("ACGT");
    uint8_t q[4] = {20, 25, 30, 2};
    plain.quals = q;
    plain.rg = &header.readGroups[0];
    std::unique_ptr<Read> out(filter->filter(&plain));
    ASSERT_NE(out.get(), &plain);
    auto* br = dynamic_cast<BAMRead*>(out.get());
    ASSERT_TRUE(br);
    // 20 becomes 25 through the patched row, 25 and 30 map to themselves, and 2 is left alone.
    EXPECT_EQ(std::vector<uint8_t>(br->quals, br->quals + 4), (std::vector<uint8_t>{25, 25, 30, 2}));
    // The length is given explicitly: one character per base, each 'N' for quality 45.
    EXPECT_EQ(std::string(br->getBIQuals(), 4), "NNNN");
    // The OQ holds the qualities from before the change, so it starts with '5' (20) where the new
    // quality is 25.
    EXPECT_EQ(std::string(bam_tag_string(bam_tag_find(&br->bam, "OQ"))), "5:?#");
    EXPECT_EQ(std::vector<uint8_t>(q, q + 4), (std::vector<uint8_t>{20, 25, 30, 2})); // input untouched
    // A clone shares the table; a read of another group passes as it is.
    std::unique_ptr<ReadFilter> copy(filter->clone(nullptr));
    plain.rg = &header.readGroups[1];
    // An unserved read comes back as the very same object, so this result must not be put in an
    // owning pointer as the one above was.
    EXPECT_EQ(copy->filter(&plain), &plain);
    // Leaves the shared set empty for whichever test runs next in the process.
    set.resetForTesting();
}

// The estimate against the same formula evaluated by Python's lgamma, for
// counts small enough that the prior decides.
TEST(QualCalEstimate, MatchesIndependentEvaluation) {
    if (run("/usr/bin/python3 -c pass") != 0) GTEST_SKIP() << "no /usr/bin/python3";
    // Observations, errors and prior quality, in the argument order of estimateQuality. The cases
    // cover zero counts, fractional errors and priors, errors equal to observations, and a count
    // above the script's cap.
    struct Case {
        double n, e, p;
    };
    const std::vector<Case> cases = {{0, 0, 25},      {0, 0, 40},     {1, 0, 30},       {1, 1, 30},
                                     {10, 0, 35},     {10, 1, 20},    {10, 4.5, 12},    {100, 3, 30},
                                     {1000, 2.5, 30}, {1000, 1, 45},  {5e9, 5e5, 30},   {37, 0.49, 27.6},
                                     {20, 20, 10},    {200, 0, 59.9}, {1e6, 1e3, 30.4}, {3, 2.5, 0}};
    std::ostringstream py;
    // The script tries every quality from 0 to 60 and keeps the one with the highest sum of log
    // prior and log binomial likelihood; the strict comparison lets the lower quality win a tie.
    // The distance to the prior is truncated, so with a prior of 27.6 both 27 and 28 have distance
    // 0. Counts above 2147483646 are scaled down together with their errors, which keeps the rate.
    py << "import math\n"
          "def lp(d):\n"
          "    try:\n"
          "        v = math.log10(0.9 * math.exp(-2.0 * d * d))\n"
          "    except ValueError:\n"
          "        v = -1.7976931348623157e308\n"
          "    return v\n"
          "def q(n, e, p):\n"
          "    if n > 2147483646:\n"
          "        e *= 2147483646 / n\n"
          "        n = 2147483646\n"
          "    N = n + 2\n"
          "    k = math.floor(e + 0.5) + 1\n"
          "    lc = (math.lgamma(N + 1) - math.lgamma(k + 1) - math.lgamma(N - k + 1)) / math.log(10)\n"
          "    best, bv = 0, None\n"
          "    for qq in range(61):\n"
          "        d = min(40, abs(math.trunc(qq - p)))\n"
          "        pe = 10 ** (-qq / 10)\n"
          "        b = lc + k * (-qq / 10) + ((N - k) * math.log10(1 - pe) if pe < 1 else -math.inf)\n"
          "        if not math.isfinite(b): b = -1.7976931348623157e308\n"
          "        v = lp(d) + b\n"
          "        if not math.isfinite(v): v = -1.7976931348623157e308\n"
          "        if bv is None or v > bv: best, bv = qq, v\n"
          "    return best\n";
    // The stream prints six significant digits by default. All the cases fit; a longer number
    // would reach Python rounded and be compared with the result for a different input.
    for (const Case& c : cases) py << "print(q(" << c.n << ", " << c.e << ", " << c.p << "))\n";
    const std::string script = testutil::tempPath("estimate.py");
    writeFile(script, py.str());
    const auto lines = splitLines(capture("/usr/bin/python3 " + script));
    // If Python fails, lines are missing, and the loop below would read past the end of the
    // vector.
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(qcal::estimateQuality(cases[i].n, cases[i].e, cases[i].p), std::stoi(lines[i]))
            << cases[i].n << " " << cases[i].e << " " << cases[i].p;
    // The prior table's fixed points.
    EXPECT_DOUBLE_EQ(qcal::kQualDiffPrior[0], -0.045757490560675115);
    // 0.9 * exp(-2 * d * d) is still above zero as a double at distance 19 but underflows to zero
    // at 20, where the logarithm is replaced by the lowest finite value.
    EXPECT_EQ(qcal::kQualDiffPrior[19] > -DBL_MAX, true);
    EXPECT_EQ(qcal::kQualDiffPrior[20], -DBL_MAX);
    // Quality 0 means an error probability of 1, so the probability of a correct base is 0 and its
    // logarithm is infinite. The script treats this value separately for the same reason.
    EXPECT_TRUE(std::isinf(qcal::kCorrectProbLog10[0]));
    EXPECT_EQ(qcal::kPlatformCodes.at("DNBSEQ"), 3);
}

} // namespace quiravel
