/*
 * Exercises the target-by-sample matrix behind the copy-number tables: cached medians, row and
 * column edits, and reading and writing files. Rows are targets and columns are samples, so
 * targets, sample names and both median caches must stay in step with the values through each
 * edit. Most tests start from one small matrix, change it or a clone, and compare values and
 * validity flags. The file tests go through a temporary directory and match error messages, down
 * to the reason a full disk gives.
 */
#include "algo/cnv/TargetWeightMatrix.h"

#include "TestUtil.h"
#include "algo/cnv/CNV.h"
#include "algo/cnv/PanelOfNormals.h"
#include "base/Exception.h"
#include "readdata/io/OutputFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace quiravel {
namespace {

typedef TargetWeightMatrix::TargetRecord Target;

// The contig is held as a bare pointer, not a copy, so the string passed in must outlive the
// target. The tests pass literals, which last for the whole program.
Target target(const char* contig, Locus start, Locus end, const std::string& name) {
    Target t;
    t.contig = contig;
    t.start = start;
    t.end = end;
    t.strand = 0;
    t.name = name;
    return t;
}

// 3 targets x 2 samples: row i = (i + 1, 10 (i + 1)).
std::unique_ptr<TargetWeightMatrix> small() {
    // The constructor takes values only. Names and targets are filled in afterwards and must
    // follow the column and row order, since removing row 0 also drops the first target.
    auto m = std::make_unique<TargetWeightMatrix>(
        3, 2, std::vector<std::vector<double>>{{1, 10}, {2, 20}, {3, 30}});
    m->sampleNames = {"s1", "s2"};
    m->targets = {target("chr2", 100, 200, "a"), target("chr2", 300, 400, "b"), target("chr10", 5, 50, "c")};
    return m;
}

// True for whatever stat can reach, a directory as well as a file.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(TargetWeightMatrixTest, MedianCaches) {
    // A matrix made from its size alone starts with both caches valid, while one given rows starts
    // with both stale, as the next block shows.
    TargetWeightMatrix zero(2, 3);
    EXPECT_TRUE(zero.targetValuesValid && zero.sampleValuesValid);

    auto m = small();
    EXPECT_FALSE(m->targetValuesValid || m->sampleValuesValid);
    // "row" fills targetValues, one median per target, and "column" fills sampleValues, one per
    // sample. With an even count the two middle values are averaged, so row (1, 10) gives 5.5.
    m->computeMedians("row");
    EXPECT_TRUE(m->targetValuesValid);
    EXPECT_FALSE(m->sampleValuesValid);
    EXPECT_EQ(m->targetValues, (std::vector<double>{5.5, 11, 16.5}));
    m->computeMedians("column");
    EXPECT_EQ(m->sampleValues, (std::vector<double>{2, 20}));

    // Valid row medians are not recomputed, even with the columns stale.
    m->targetValues[0] = -1;
    m->sampleValuesValid = false;
    m->computeMedians("row");
    // -1 cannot be the median of (1, 10), so finding it still there proves that the cached value
    // was kept.
    EXPECT_EQ(m->targetValues[0], -1);
    EXPECT_FALSE(m->sampleValuesValid);
    // An unknown mode is ignored without an exception and leaves the stale flag as it was.
    m->computeMedians("neither");
    EXPECT_FALSE(m->sampleValuesValid);

    // One set, even of the same value, makes both stale.
    m->computeMedians("all");
    m->set(0, 0, m->get(0, 0));
    EXPECT_FALSE(m->targetValuesValid || m->sampleValuesValid);

    // Removing a row keeps the other row medians valid; a column the same
    // for the column medians.
    m->computeMedians("all");
    // The rows left, (2, 20) and (3, 30), keep their medians 11 and 16.5, but each column has lost
    // a value, so the column medians must be computed again.
    m->removeRow(0);
    EXPECT_TRUE(m->targetValuesValid);
    EXPECT_FALSE(m->sampleValuesValid);
    EXPECT_EQ(m->targetValues, (std::vector<double>{11, 16.5}));
    EXPECT_EQ(m->targets[0].name, "b");
    // Both caches are refreshed before the column goes: the column medians become 2.5 and 25, and
    // dropping column 0 leaves 25.
    m->computeMedians("all");
    m->removeColumn(0);
    EXPECT_TRUE(m->sampleValuesValid);
    EXPECT_FALSE(m->targetValuesValid);
    EXPECT_EQ(m->sampleValues, (std::vector<double>{25}));
    EXPECT_EQ(m->sampleNames, (std::vector<std::string>{"s2"}));
    EXPECT_EQ(m->nCols, 1);

    // From a row-major matrix: medians computed.
    TargetWeightMatrix fromRm(RowMajorMatrix(2, 3, {4, 1, 3, 2, 9, 7}));
    // The rows are (4, 1, 3) and (2, 9, 7), with medians 3 and 7; the columns (4, 2), (1, 9) and
    // (3, 7) average to 3, 5 and 5.
    EXPECT_TRUE(fromRm.targetValuesValid && fromRm.sampleValuesValid);
    EXPECT_EQ(fromRm.targetValues, (std::vector<double>{3, 7}));
    EXPECT_EQ(fromRm.sampleValues, (std::vector<double>{3, 5, 5}));
}

TEST(TargetWeightMatrixTest, RowsColumnsAndTargets) {
    auto m = small();
    m->computeMedians("all");
    auto c = m->clone();
    EXPECT_TRUE(c->targetValuesValid && c->sampleValuesValid);
    EXPECT_EQ(c->rows, m->rows);
    c->set(0, 0, 99);
    EXPECT_EQ(m->get(0, 0), 1) << "a clone has its own rows";

    EXPECT_EQ(m->getColumn(1), (std::vector<double>{10, 20, 30}));
    EXPECT_EQ(m->getRow(2), (std::vector<double>{3, 30}));
    EXPECT_EQ(m->columnMeans(), (std::vector<double>{2, 20}));
    // Both flat arrays hold the same six values and differ only in order, so a caller that takes
    // one for the other gets wrong cells and no size error.
    EXPECT_EQ(m->getColumnMajorArray(), (std::vector<double>{1, 2, 3, 10, 20, 30}));
    EXPECT_EQ(m->getRowMajorArray(), (std::vector<double>{1, 10, 2, 20, 3, 30}));

    // Same targets in another order match; one changed end does not.
    std::vector<Target> list = {m->targets[2], m->targets[0], m->targets[1]};
    EXPECT_TRUE(m->matchTargets(list));
    // Entry 1 of the shuffled list is target "a", whose end was 200.
    list[1].end = 201;
    EXPECT_FALSE(m->matchTargets(list));
    list.pop_back();
    EXPECT_FALSE(m->matchTargets(list));

    // Aligning: rows follow the list, a missing name gets zeros, rows the
    // list lacks are dropped.
    auto a = m->clone();
    // Rows are looked up by name: "c" brings old row 2, "new" has no row and gets zeros, "a"
    // brings old row 0, and "b" is dropped. The targets come from the list, and both caches turn
    // stale.
    a->alignRows({target("chr10", 5, 50, "c"), target("chr2", 1, 2, "new"), target("chr2", 100, 200, "a")});
    EXPECT_EQ(a->nRows, 3);
    EXPECT_EQ(a->rows, (std::vector<std::vector<double>>{{3, 30}, {0, 0}, {1, 10}}));
    EXPECT_EQ(a->targets[1].name, "new");
    EXPECT_FALSE(a->targetValuesValid || a->sampleValuesValid);

    // Several rows at once, their medians and targets with them.
    auto r = m->clone();
    // Both indices use the numbering from before the call. Applied one after the other in
    // ascending order, index 2 would be past the end once row 0 had gone.
    r->removeRows({0, 2});
    EXPECT_EQ(r->nRows, 1);
    EXPECT_EQ(r->rows[0], (std::vector<double>{2, 20}));
    EXPECT_EQ(r->targetValues, (std::vector<double>{11}));
    EXPECT_EQ(r->targets[0].name, "b");
    EXPECT_TRUE(r->targetValuesValid);
    EXPECT_FALSE(r->sampleValuesValid);

    // A name not present changes nothing.
    auto n = m->clone();
    n->removeColumnByName("nobody");
    EXPECT_EQ(n->nCols, 2);
    // The flag staying valid shows that an unknown name does not even touch the caches.
    EXPECT_TRUE(n->targetValuesValid);
    n->removeColumnByName("s1");
    EXPECT_EQ(n->sampleNames, (std::vector<std::string>{"s2"}));
    EXPECT_EQ(n->getColumn(0), (std::vector<double>{10, 20, 30}));

    auto j = m->clone();
    j->appendColumns(*m);
    EXPECT_EQ(j->nCols, 4);
    EXPECT_EQ(j->rows[1], (std::vector<double>{2, 20, 2, 20}));
    EXPECT_EQ(j->sampleNames, (std::vector<std::string>{"s1", "s2", "s1", "s2"}));
    // sampleValues grows to one slot per column although its contents are flagged stale, so its
    // length still agrees with nCols.
    EXPECT_EQ(j->sampleValues.size(), 4u);
    EXPECT_FALSE(j->targetValuesValid || j->sampleValuesValid);

    auto t = m->transpose();
    EXPECT_EQ(t->nRows, 2);
    // The result stores its values row by row, so its data equals the column-major array of the
    // source.
    EXPECT_EQ(t->data, (std::vector<double>{1, 2, 3, 10, 20, 30}));
}

TEST(TargetWeightMatrixTest, CoverageFileRoundTrip) {
    testutil::TempDir dir;
    const std::string path = dir.path() + "/cov.tsv";
    auto m = small();
    m->set(1, 1, 1234567.25); // printed with six significant digits
    m->write(path);
    const std::string text = testutil::readFile(path);
    EXPECT_EQ(text, "##fileFormat  = tsv\n##title= Read counts per target and sample\n"
                    "contig\tstart\tstop\tname\ts1\ts2\n"
                    "chr2\t100\t200\ta\t1\t10\nchr2\t300\t400\tb\t2\t1.23457e+06\nchr10\t5\t50\tc\t3\t30\n");
    // With false, starts are taken as they stand in the file, which matches write, as it prints
    // them unchanged. With true each start would come back one lower.
    auto back = TargetWeightMatrix::read(path, false);
    ASSERT_EQ(back->nRows, 3);
    ASSERT_EQ(back->nCols, 2);
    EXPECT_EQ(back->sampleNames, m->sampleNames);
    EXPECT_TRUE(back->matchTargets(m->targets));
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(back->targets[i].contig, m->targets[i].contig);
        EXPECT_EQ(back->targets[i].name, m->targets[i].name);
    }
    // The round trip is lossy beyond six digits: 1234567.25 comes back as 1234570.
    EXPECT_EQ(back->get(1, 1), 1.23457e+06);
    EXPECT_EQ(back->get(2, 0), 3);
    // Targets outlive the matrix that read them through its clones.
    auto c = back->clone();
    // The contig is a pointer into storage set up by the read. Destroying the first matrix before
    // looking at the clone shows that the clone does not depend on it for that storage.
    back.reset();
    EXPECT_STREQ(c->targets[2].contig, "chr10");

    // Zero samples: the tab after the name stays.
    TargetWeightMatrix none(1, 0);
    none.targets = {target("chr2", 0, 10, "x")};
    none.write(path);
    // rfind locates the last row, so only that row is compared and not the header above it.
    EXPECT_EQ(testutil::readFile(path).substr(testutil::readFile(path).rfind("chr2")), "chr2\t0\t10\tx\t\n");

    // Text dump of any matrix.
    const std::string dump = dir.path() + "/dump.txt";
    RowMajorMatrix(2, 2, {1, 0.5, -2, 3e-7}).writeText(dump, "h1\th2", {"r1", ""});
    // An empty row label leaves out both the label and its tab, so the second row starts directly
    // with -2.
    EXPECT_EQ(testutil::readFile(dump), "h1\th2\nr1\t1\t0.5\n-2\t3e-07\n");

    // An output in a missing directory fails naming it; nothing is written.
    const std::string missing = dir.path() + "/no/such/dir/cov.tsv";
    try {
        m->write(missing);
        FAIL() << "written into a missing directory";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    EXPECT_FALSE(exists(missing));
}

TEST(TargetWeightMatrixTest, ReadingCoverageFiles) {
    testutil::TempDir dir;
    const std::string path = dir.path() + "/in.tsv";
    const std::string header = "contig\tstart\tstop\tname\tn1\n";

    // Two header lines give the names of both; a 0 before other digits is
    // decimal; 1-based starts; a CRLF line end.
    testutil::writeFile(path, "#c\ncontig\tstart\tstop\tname\tn1\ncontig\tstart\tstop\tname\tn2\n"
                              "chr1\t010\t0032\tt1\t5\t06.5e0\textra\r\n");
    auto m = TargetWeightMatrix::read(path, false);
    // Each header line adds the name in its fifth column. The two names call for two values per
    // row, and the further field "extra" is ignored.
    EXPECT_EQ(m->sampleNames, (std::vector<std::string>{"n1", "n2"}));
    // 010 is read as 10, not as octal 8.
    EXPECT_EQ(m->targets[0].start, 10u);
    EXPECT_EQ(m->targets[0].end, 32u);
    EXPECT_EQ(m->rows[0], (std::vector<double>{5, 6.5}));
    EXPECT_EQ(TargetWeightMatrix::read(path, true)->targets[0].start, 9u);
    // Log2 values take either sign; counts refuse a negative one.
    testutil::writeFile(path, header + "chr1\t1\t2\tt\t-5\n");
    // Without the third argument the values are read as counts, and this same file would be
    // refused.
    EXPECT_EQ(TargetWeightMatrix::read(path, true, TargetWeightMatrix::Values::Log2)->rows[0][0], -5);

    auto count = [](const std::string& v) {
        return "\"" + v + "\" is not a read count (a finite decimal number, 0 or more)";
    };
    auto position = [](const std::string& v) { return "\"" + v + "\" is not a position (base-10 digits)"; };
    struct Case {
        std::string text, message;
    };
    // Each case is a whole file with its full message: missing or misplaced headers, short rows,
    // bad counts, bad positions. 1e400 is refused because it overflows a double, and start 9 with
    // end 2 because the range runs backwards; that message quotes no field, as each number is
    // valid alone.
    const std::vector<Case> cases = {
        {"", "Incorrect input target weights file."},
        {"##only comments\n", "Incorrect input target weights file."},
        {"chr1\t1\t2\tt\t3\n" + header, "Ill-constructed input data file."},
        {"contig\tstart\tstop\tname\n", "Incomplete header in the input file."},
        {header + "chr1\t1\t2\tt\n", "Incomplete line in target weights file " + path + ": line 2"},
        {header + "chr1\t1\t2\tt\tx5\n",
         "Invalid value in target weights file " + path + ": line 2: " + count("x5")},
        {header + "chr1\t1\t2\tt\t5abc\n",
         "Invalid value in target weights file " + path + ": line 2: " + count("5abc")},
        {header + "chr1\t1\t2\tt\t0x10\n",
         "Invalid value in target weights file " + path + ": line 2: " + count("0x10")},
        {header + "chr1\t1\t2\tt\tinf\n",
         "Invalid value in target weights file " + path + ": line 2: " + count("inf")},
        {header + "chr1\t1\t2\tt\tnan\n",
         "Invalid value in target weights file " + path + ": line 2: " + count("nan")},
        {header + "chr1\t1\t2\tt\t-5\n",
         "Invalid value in target weights file " + path + ": line 2: " + count("-5")},
        {header + "chr1\t1\t2\tt\t1e400\n",
         "Invalid value in target weights file " + path + ": line 2: " + count("1e400")},
        {header + "chr1\t-1\t2\tt\t5\n",
         "Invalid position in target weights file " + path + ": line 2: " + position("-1")},
        {header + "chr1\t+1\t2\tt\t5\n",
         "Invalid position in target weights file " + path + ": line 2: " + position("+1")},
        {header + "chr1\t0x10\t20\tt\t5\n",
         "Invalid position in target weights file " + path + ": line 2: " + position("0x10")},
        {header + "chr1\t1\t12abc\tt\t5\n",
         "Invalid position in target weights file " + path + ": line 2: " + position("12abc")},
        {header + "chr1\t9\t2\tt\t5\n", "Invalid position in target weights file " + path + ": line 2"},
        {header + "chr1\t1\t2\tt\t5\n" + header,
         "Header after data lines in target weights file " + path + ": line 3"},
    };
    for (const Case& c : cases) {
        testutil::writeFile(path, c.text);
        try {
            TargetWeightMatrix::read(path, false);
            // ADD_FAILURE records the failure without leaving the loop, so the remaining cases
            // still run.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), "Error: " + c.message) << c.text;
        }
    }
    // Log2 values are finite, of either sign.
    for (const char* v : {"inf", "-inf", "nan", "0x10"}) {
        // The C library's strtod accepts all four of these texts, so conversion alone would not
        // reject them.
        testutil::writeFile(path, header + "chr1\t1\t2\tt\t" + v + "\n");
        try {
            TargetWeightMatrix::read(path, true, TargetWeightMatrix::Values::Log2);
            ADD_FAILURE() << "accepted: " << v;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), "Error: Invalid value in target weights file " + path +
                                                 ": line 2: \"" + v +
                                                 "\" is not a log2 value (a finite decimal number)");
        }
    }
    EXPECT_THROW(TargetWeightMatrix::read(dir.path() + "/absent.tsv", false), RuntimeError);
}

// On a full disk the write that fails sets the reason, and the close after
// it may succeed or fail without one: each writer of the copy-number tables
// names the reason of the failed write. Far more than a stdio buffer is
// written, so that the writes fail before the close.
TEST(TargetWeightMatrixTest, WritersNameAFullDisk) {
    // /dev/full is a Linux device on which every write fails for lack of space; systems without it
    // skip the test.
    if (!testutil::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Even a bare line of these two values takes 9 bytes, so 4000 rows come to at least 36,000
    // bytes.
    std::vector<std::vector<double>> rows(4000, std::vector<double>{1.5, 2.25});
    TargetWeightMatrix m(4000, 2, rows);
    m.sampleNames = {"a", "b"};
    for (int i = 0; i < 4000; ++i)
        m.targets.push_back(target("chr1", 100 * i, 100 * i + 50, "t" + std::to_string(i)));
    const std::vector<double> values(20000, 0.125);
    const std::string text(100000, 'x');
    // Each writer is wrapped in a callable so that the loop can catch its exception separately.
    // The captures are references, so the matrix, values and text must stay alive until the loop
    // ends.
    const std::pair<const char*, std::function<void()>> writers[] = {
        {"a table as one text",
         [&] {
             OutputFile out("/dev/full");
             writeCnvTable(out, text);
         }},
        {"a coverage file", [&] { m.write("/dev/full"); }},
        {"a matrix dump", [&] { m.writeText("/dev/full", "h", {}); }},
        {"a panel's vector dump", [&] { writeVector("/dev/full", values.data(), values.size()); }},
        {"a panel's target dump", [&] { writeTargetList("/dev/full", m.targets); }},
    };
    for (const auto& w : writers) {
        try {
            w.second();
            ADD_FAILURE() << w.first << ": written to /dev/full";
        } catch (const RuntimeError& e) {
            // The message speaks of closing the file, but the reason after the colon must be that
            // of the earlier failed write.
            EXPECT_NE(std::string(e.what()).find("Failed to close file /dev/full: No space left on device"),
                      std::string::npos)
                << w.first << ": " << e.what();
        }
    }
}

} // namespace
} // namespace quiravel
