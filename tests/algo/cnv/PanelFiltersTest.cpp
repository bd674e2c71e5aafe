// test-labels: unit peer
#include "algo/cnv/PanelFilters.h"

#include "TestUtil.h"
#include "algo/cnv/PanelOfNormals.h"
#include "base/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quiravel {
namespace {

// One matrix of the reference output. Element (i, j) is at v[i * cols + j].
struct Table {
    int rows = 0, cols = 0;
    std::vector<double> v; // row-major
};

// Runs the numpy script and parses a matrix from each line: a tag, the row and column counts, then
// the values up to the end of the line. A repeated tag replaces the earlier matrix, and the tests
// look tags up with at(), so a missing one throws.
std::map<std::string, Table> reference() {
    std::istringstream in(
        testutil::capture("/usr/bin/python3 " + std::string(TEST_DATA_DIR) + "/cnv/filters_reference.py"));
    std::map<std::string, Table> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string tag;
        Table t;
        f >> tag >> t.rows >> t.cols;
        double x;
        while (f >> x) t.v.push_back(x);
        out[tag] = t;
    }
    return out;
}

double scaleOf(const std::vector<double>& v) {
    double m = 0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

// Compares with a tolerance relative to the largest magnitude in want, so small elements are held
// to the scale of the whole matrix. If want is all zeros the tolerance is 0 and got must match
// exactly. A failed ASSERT leaves only this helper; the calling test goes on.
void expectNear(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    const double tol = 1e-9 * scaleOf(want);
    for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], tol) << what << " at " << i;
}

// The name carries the index, so a test can tell which original rows are left after a removal.
TargetWeightMatrix::TargetRecord target(const char* contig, int i) {
    TargetWeightMatrix::TargetRecord t;
    t.contig = contig;
    t.start = static_cast<Locus>(1000 * i);
    t.end = t.start + 100;
    t.strand = 0;
    t.name = "t" + std::to_string(i);
    return t;
}

// Chains the stages as a panel is built and used: low-median removal, filtering with
// log-normalisation, then tangent normalisation. Each stage works on the result of an earlier one,
// so the first mismatch reported is the one to look at.
TEST(PanelFiltersTest, AgreeWithNumpyTranscription) {
    const auto ref = reference();
    const Table& counts = ref.at("COUNTS");
    std::vector<std::vector<double>> rows(counts.rows);
    for (int i = 0; i < counts.rows; ++i)
        rows[i].assign(counts.v.begin() + i * counts.cols, counts.v.begin() + (i + 1) * counts.cols);
    TargetWeightMatrix m(counts.rows, counts.cols, rows);
    for (int j = 0; j < counts.cols; ++j) m.sampleNames.push_back("s" + std::to_string(j));
    for (int i = 0; i < counts.rows; ++i) m.targets.push_back(target("chr1", i));

    // Changes m in place and returns the factors; from here on row numbers refer to the reduced
    // matrix.
    const std::vector<double> factors = removeLowMedianTargets(m, 25);
    expectNear(factors, ref.at("FACTORS").v, "factors");
    ASSERT_EQ(m.nRows, ref.at("AFTER_LOW").rows);
    expectNear(m.getRowMajorArray(), ref.at("AFTER_LOW").v, "after low-median removal");
    const Table& kept = ref.at("KEPT");
    // KEPT lists the original indices of the surviving rows; matching names show that the target
    // list was cut together with the values.
    for (int i = 0; i < m.nRows; ++i) EXPECT_EQ(m.targets[i].name, "t" + std::to_string(int(kept.v[i])));

    // Filtering works in place, so it gets a clone: m is needed again below as coverage that is
    // not yet log-normalised.
    auto f = m.clone();
    filterAndLogNormalize(*f, 2, 5, 2.5, 0.1);
    const Table& filtered = ref.at("FILTERED");
    ASSERT_EQ(f->nRows, filtered.rows);
    ASSERT_EQ(f->nCols, filtered.cols);
    expectNear(f->getRowMajorArray(), filtered.v, "filtered");

    // A panel from numpy's reduced matrix and its pseudo-inverse.
    const Table& R = ref.at("R");
    const Table& P = ref.at("P");
    const int T = R.rows, E = R.cols;
    // The panel takes column-major data while the reference is row-major, hence the conversions.
    // The first matrix, samples by targets, is given only its size, and there are no singular
    // values.
    PanelOfNormals pon(T, f->nCols, 0, E, ColumnMajorMatrix(RowMajorMatrix(f->nCols, T)).data, {},
                       ColumnMajorMatrix(RowMajorMatrix(T, E, R.v)).data,
                       ColumnMajorMatrix(RowMajorMatrix(E, T, P.v)).data, {});
    // The coverage restricted to the targets that survived the filters.
    auto x = m.clone();
    std::vector<int> drop;
    const Table& frows = ref.at("FROWS");
    // Walks the rows and FROWS together, which works only if FROWS is ascending. With 4 rows and
    // FROWS 0 2, rows 1 and 3 end up in drop.
    for (int i = 0, k = 0; i < x->nRows; ++i) {
        if (k < frows.cols && int(frows.v[k]) == i)
            ++k;
        else
            drop.push_back(i);
    }
    x->removeRows(drop);
    auto r = tangentNormalize(*x, pon);
    expectNear(r->preTangent->getRowMajorArray(), ref.at("PRE").v, "pre-tangent");
    expectNear(r->betaHats->data, ref.at("BETA").v, "beta hats");
    expectNear(r->tangentNormals->data, ref.at("TN").v, "tangent normals");
    EXPECT_EQ(r->input->rows, x->rows);

    // One row more than the panel has targets must be refused.
    TargetWeightMatrix wrong(T + 1, 2);
    EXPECT_THROW(tangentNormalize(wrong, pon), InvalidArgument);

    // Centred on the targets with reads: samples with reads on every target
    // are normalised as before, bit for bit.
    auto full = x->clone();
    // With every count positive, both ways of centring use the same targets, so their results can
    // be compared exactly. The negated test also replaces a NaN.
    for (int i = 0; i < full->nRows; ++i)
        for (int j = 0; j < full->nCols; ++j)
            if (!(full->get(i, j) > 0)) full->set(i, j, 0.01);
    auto before = tangentNormalize(*full, pon);
    auto same = tangentNormalize(*full, pon, CentreOn::kTargetsWithReads);
    EXPECT_EQ(same->preTangent->getRowMajorArray(), before->preTangent->getRowMajorArray());
    EXPECT_EQ(same->betaHats->data, before->betaHats->data);
    EXPECT_EQ(same->tangentNormals->data, before->tangentNormals->data);
    // Half the targets of the first sample without reads: centred on all,
    // its median is the floor and its targets with reads sit near +30;
    // centred on those with reads, they sit around 0, and the targets
    // without reads stay at the floor. The other samples are normalised as
    // before.
    auto half = full->clone();
    for (int i = 0; i < half->nRows; i += 2) half->set(i, 0, 0);
    auto all = tangentNormalize(*half, pon);
    auto withReads = tangentNormalize(*half, pon, CentreOn::kTargetsWithReads);
    std::vector<double> read;
    for (int i = 1; i < half->nRows; i += 2) {
        EXPECT_GT(all->preTangent->get(i, 0), 20) << i;
        read.push_back(withReads->preTangent->get(i, 0));
    }
    // The median of the first sample's targets with reads, worked out independently of the code
    // under test: centring on those targets must bring it to 0.
    std::sort(read.begin(), read.end());
    const size_t n = read.size();
    EXPECT_NEAR(n % 2 ? read[n / 2] : (read[n / 2 - 1] + read[n / 2]) / 2, 0, 1e-12);
    for (int i = 0; i < half->nRows; i += 2) EXPECT_LT(withReads->preTangent->get(i, 0), -28.9) << i;
    // Starts at column 1, as only sample 0 was changed. Exact equality shows that a sample's
    // result does not depend on the coverage of the others.
    for (int i = 0; i < half->nRows; ++i)
        for (int j = 1; j < half->nCols; ++j) {
            EXPECT_EQ(withReads->preTangent->get(i, j), before->preTangent->get(i, j)) << i << "," << j;
            EXPECT_EQ(withReads->tangentNormals->get(i, j), before->tangentNormals->get(i, j))
                << i << "," << j;
        }
}

// Sorted, the row is 0, 0.000123456, 0.5, 2, 12.34567, so the median is 0.5. The values are
// rounded before the division: 12.34567 becomes 12.346 and then 24.692, where dividing the
// unrounded value would give 24.69134.
TEST(PanelFiltersTest, Rounding) {
    TargetWeightMatrix m(1, 5, {{0.5, 0, 12.34567, 0.000123456, 2}});
    m.targets = {target("chr1", 0)};
    // The threshold is the row's own median: nothing is removed; the row is
    // divided by its median 0.5.
    const std::vector<double> f = removeLowMedianTargets(m, 25);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], 0.5);
    EXPECT_DOUBLE_EQ(m.get(0, 0), 1);
    EXPECT_EQ(m.get(0, 1), 0);
    EXPECT_DOUBLE_EQ(m.get(0, 2), 12.346 / 0.5);
    EXPECT_NEAR(m.get(0, 3), 0.0001235 / 0.5, 1e-15);
}

TEST(PanelFiltersTest, ZeroLimits) {
    // 100 targets, 2 %: a sample with 2 zeros stays, one with 3 goes.
    auto make = [](int targets) {
        // Values run from 1 to 10, so the only zeros are those a case sets itself.
        std::vector<std::vector<double>> rows(targets, std::vector<double>{1, 2, 3, 4});
        for (int i = 0; i < targets; ++i)
            for (double& v : rows[i]) v += i % 7;
        TargetWeightMatrix m(targets, 4, rows);
        m.sampleNames = {"a", "b", "c", "d"};
        return m;
    };
    {
        TargetWeightMatrix m = make(100);
        m.set(0, 1, 0);
        m.set(1, 1, 0);
        for (int i = 2; i < 5; ++i) m.set(i, 2, 0);
        // The target limit of 100 % keeps targets 2 to 4, with one zero in four samples each, so
        // only the sample limit acts here.
        filterAndLogNormalize(m, 2, 100, 0, 0);
        EXPECT_EQ(m.sampleNames, (std::vector<std::string>{"a", "b", "d"}));
    }
    {
        // 2 % of 101 targets is 2.02, rounded up to 3, so the sample with 3 zeros now stays.
        TargetWeightMatrix m = make(101); // limit 3
        for (int i = 2; i < 5; ++i) m.set(i, 2, 0);
        filterAndLogNormalize(m, 2, 100, 0, 0);
        EXPECT_EQ(m.nCols, 4);
        // The logarithm of a zero would be infinite; finite values show that the zeros left in
        // were imputed first.
        for (double v : m.getRowMajorArray()) EXPECT_TRUE(std::isfinite(v));
    }
    {
        // A target of zeros only goes even at 100 %: nothing to impute from.
        TargetWeightMatrix m = make(10);
        for (int j = 0; j < 4; ++j) m.set(3, j, 0);
        filterAndLogNormalize(m, 100, 100, 0, 0);
        EXPECT_EQ(m.nRows, 9);
        for (double v : m.getRowMajorArray()) EXPECT_TRUE(std::isfinite(v));
    }
    {
        TargetWeightMatrix m = make(10);
        // Each sample has 10 zeros, far over the 2 % limit, so no sample is left and the filter
        // must throw instead of returning an empty matrix.
        for (int i = 0; i < 10; ++i) m.set(i, 0, 0), m.set(i, 1, 0), m.set(i, 2, 0), m.set(i, 3, 0);
        try {
            filterAndLogNormalize(m, 2, 5, 2.5, 0.1);
            ADD_FAILURE();
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), "All samples are removed. Cannot perform CNV PoN creation. Exiting.");
        }
    }
}

TEST(PanelFiltersTest, SuspiciousSamples) {
    // Contig chr1 with 7 targets (quarters at 0, 1, 3, 5), chr2 with 3 (not
    // tested), chr3 with 8. Sample 1 drifts on chr1's second quarter;
    // sample 2 on chr3 and chr1's last quarter: named once.
    const int T = 18, S = 4;
    TangentNormalResult r;
    r.tangentNormals = std::make_unique<RowMajorMatrix>(T, S);
    r.input = std::make_unique<TargetWeightMatrix>(T, S);
    r.input->sampleNames = {"a", "b", "c", "d"};
    // Rows 0 to 6 are chr1, 7 to 9 chr2 and 10 to 17 chr3. The quarters of chr1 start at 7 * q / 4
    // rounded down, so row 1 opens its second quarter and row 5 its last.
    for (int i = 0; i < T; ++i)
        r.input->targets.push_back(target(i < 7 ? "chr1" : i < 10 ? "chr2" : "chr3", i));
    r.tangentNormals->set(1, 1, 1.0);
    r.tangentNormals->set(5, 2, -1.0);
    r.tangentNormals->set(8, 3, 5.0); // chr2: too short to test
    // chr3 has 8 targets, so rows 10 and 11 fill its first quarter.
    for (int i = 10; i < 12; ++i) r.tangentNormals->set(i, 2, 1.0);
    EXPECT_EQ(findSuspiciousSamples(r), (std::vector<std::string>{"b", "c"}));
    // Three names for four columns: the counts must agree, or a column could not be named.
    r.input->sampleNames.pop_back();
    EXPECT_THROW(findSuspiciousSamples(r), InvalidArgument);
}

} // namespace
} // namespace quiravel
