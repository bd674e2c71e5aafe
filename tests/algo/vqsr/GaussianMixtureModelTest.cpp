// The recalibration mixture model: its chunking and stopping rules, and its
// whole training, scoring and culprit search against an independent numpy
// transcription and against scikit-learn.
#include "algo/vqsr/GaussianMixtureModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "TestUtil.h"
#include "algo/vqsr/VariantDatum.h"
#include "base/JavaUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using namespace testutil;

using drivertest::kPython;

std::string referenceScript() {
    return std::string(TEST_DATA_DIR) + "/../tools/vqsr_reference.py";
}

TEST(GaussianMixtureModelTest, ChunkCounts) {
    VarCalParam p;
    p.partsize = 1000;
    JavaUtil::Random r(1);
    GaussianMixtureModel m(2, 3, &p, &r);
    const struct {
        size_t n;
        int chunks;
    } cases[] = {{1, 1}, {999, 1}, {1000, 1}, {1001, 2}, {2000, 2}, {2001, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(m.numChunks(c.n), c.chunks) << c.n;
        std::vector<std::pair<size_t, size_t>> seen;
        m.forEachChunk(c.n, true, [&](int, size_t a, size_t b) { seen.emplace_back(a, b); });
        ASSERT_EQ(seen.size(), static_cast<size_t>(c.chunks));
        EXPECT_EQ(seen.back().second, c.n);
        EXPECT_EQ(seen.back().first, static_cast<size_t>(c.chunks - 1) * 1000);
    }
}

// Seeded data: a tight cluster of training sites and a distant one of
// others; some values missing (flag set, value drawn as normalisation does).
struct Data {
    std::vector<Datum> store;
    std::vector<bool> training;
};

Data makeData(size_t n, int d, uint64_t seed) {
    JavaUtil::Random r(static_cast<int64_t>(seed));
    Data out;
    out.store.resize(n);
    out.training.resize(n);
    const double far[] = {3, -3, 2, 1, -2, 2};
    for (size_t i = 0; i < n; ++i) {
        Datum& datum = out.store[i];
        const bool good = r.nextDouble() < 0.7;
        out.training[i] = good && r.nextDouble() < 0.8;
        datum.prior = out.training[i] ? 1.0 : -0.233;
        datum.x.resize(static_cast<size_t>(d));
        datum.missing.assign(static_cast<size_t>(d), false);
        for (size_t k = 0; k < static_cast<size_t>(d); ++k) {
            datum.x[k] = good ? 0.5 * r.nextGaussian() + (k == 0 ? 0.6 : 0.0) : far[k] + r.nextGaussian();
            if (r.nextDouble() < 0.03) {
                datum.missing[k] = true;
                datum.x[k] = 0.1 * r.nextGaussian();
            }
        }
    }
    return out;
}

std::string toTsv(const Data& data) {
    std::string s;
    char buf[64];
    for (size_t i = 0; i < data.store.size(); ++i) {
        s += data.training[i] ? "1" : "0";
        snprintf(buf, sizeof buf, "\t%.17g", data.store[i].prior);
        s += buf;
        for (double v : data.store[i].x) {
            snprintf(buf, sizeof buf, "\t%.17g", v);
            s += buf;
        }
        for (bool m : data.store[i].missing) s += m ? "\t1" : "\t0";
        s += '\n';
    }
    return s;
}

// The training and scoring that VarCal runs, on prepared data.
void trainAndScore(Data& data, const VarCalParam& p, int64_t seed, int kPos, int kNeg, double badThresh) {
    JavaUtil::Random r(seed);
    for (int i = 0; i < 801; ++i) r.next(32);
    std::vector<Datum*> all, positive, negative;
    for (size_t i = 0; i < data.store.size(); ++i) {
        all.push_back(&data.store[i]);
        if (data.training[i]) positive.push_back(&data.store[i]);
    }
    GaussianMixtureModel good(kPos, static_cast<int>(data.store[0].x.size()), &p, &r);
    good.runVBEM(positive);
    good.evaluateData(all, false);
    ASSERT_TRUE(good.valid);
    for (Datum* d : all)
        if (std::isfinite(d->lod) && d->lod < badThresh) negative.push_back(d);
    ASSERT_FALSE(negative.empty());
    GaussianMixtureModel bad(kNeg, static_cast<int>(data.store[0].x.size()), &p, &r);
    bad.runVBEM(negative);
    bad.evaluateData(all, true);
    ASSERT_TRUE(bad.valid);
    findCulprit(all, &good, &bad);
}

TEST(GaussianMixtureModelTest, MatchesTheNumpyTranscription) {
    struct Case {
        int mode;
        int consistent;
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{0, 1}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " consistent " + std::to_string(c.consistent));
        Data data = makeData(3000, 3, 5);
        const std::string tsv = tempPath("gmm.tsv");
        writeFile(tsv, toTsv(data));
        VarCalParam p;
        p.partsize = 1000;
        p.min_iter = p.max_iter = 30;
        p.iter_for_marginal_mode = c.mode;
        p.consistent = c.consistent;
        trainAndScore(data, p, 47382911, 4, 2, -5.0);
        std::ostringstream args;
        args << " " << tsv << " 47382911 4 2 1000 30 30 20 " << c.mode << " " << c.consistent << " -5.0";
        const std::vector<std::string> lines =
            splitLines(capture(kPython + " " + referenceScript() + args.str()));
        ASSERT_EQ(lines.size(), data.store.size());
        int culpritDiffs = 0, lodDiffs = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            double lod = 0;
            int culprit = -2;
            ASSERT_EQ(sscanf(lines[i].c_str(), "%lf %d", &lod, &culprit), 2);
            const double got = data.store[i].lod;
            if (std::fabs(got - lod) > 1e-8 * std::max(1.0, std::fabs(lod))) {
                if (lodDiffs++ < 5) ADD_FAILURE() << "datum " << i << ": lod " << got << " vs " << lod;
            }
            if (culprit != data.store[i].culprit && culpritDiffs++ < 5)
                ADD_FAILURE() << "datum " << i << ": culprit " << data.store[i].culprit << " vs " << culprit;
        }
    }
}

TEST(GaussianMixtureModelTest, TwoSeparatedClustersAgreeWithScikitLearn) {
    JavaUtil::Random r(11);
    std::vector<Datum> store(4000);
    std::string tsv;
    char buf[96];
    for (size_t i = 0; i < store.size(); ++i) {
        const bool first = r.nextDouble() < 0.3;
        store[i].x = {(first ? -2.0 : 2.0) + 0.5 * r.nextGaussian(),
                      (first ? 1.0 : -1.0) + 0.5 * r.nextGaussian()};
        snprintf(buf, sizeof buf, "%.17g\t%.17g\n", store[i].x[0], store[i].x[1]);
        tsv += buf;
    }
    const std::string path = tempPath("two.tsv");
    writeFile(path, tsv);
    VarCalParam p;
    JavaUtil::Random seed(47382911);
    GaussianMixtureModel m(2, 2, &p, &seed);
    std::vector<Datum*> list;
    for (Datum& d : store) list.push_back(&d);
    m.runVBEM(list);
    const std::string script =
        "import numpy as np, sys\n"
        "from sklearn.mixture import BayesianGaussianMixture\n"
        "X = np.loadtxt(sys.argv[1])\n"
        "g = BayesianGaussianMixture(n_components=2, covariance_type='full', max_iter=500,\n"
        "    random_state=1).fit(X)\n"
        "for w, mu in zip(g.weights_, g.means_): print(w, mu[0], mu[1])\n";
    writeFile(tempPath("bgm.py"), script);
    const std::vector<std::string> lines =
        splitLines(capture(kPython + " " + tempPath("bgm.py") + " " + path));
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        double w, a, b;
        ASSERT_EQ(sscanf(line.c_str(), "%lf %lf %lf", &w, &a, &b), 3);
        // Components are matched by their means.
        size_t k = std::fabs(m.gaussians[0]->mu[0] - a) < std::fabs(m.gaussians[1]->mu[0] - a) ? 0 : 1;
        EXPECT_NEAR(std::pow(10.0, m.mixtureWeightsLog10[k]), w, 0.02);
        EXPECT_NEAR(m.gaussians[k]->mu[0], a, 0.05);
        EXPECT_NEAR(m.gaussians[k]->mu[1], b, 0.05);
    }
}

TEST(GaussianMixtureModelTest, OneComponentStopsAtMinIter) {
    Data data = makeData(500, 2, 3);
    for (auto& d : data.store) d.missing.assign(2, false);
    VarCalParam p;
    p.min_iter = 5;
    p.max_iter = 100;
    p.debug = 1;
    JavaUtil::Random r(3);
    GaussianMixtureModel m(1, 2, &p, &r);
    std::vector<Datum*> list;
    for (Datum& d : data.store) list.push_back(&d);
    testing::internal::CaptureStderr();
    m.runVBEM(list);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("iter 4: mixture weight delta 0.00000"), std::string::npos);
    EXPECT_EQ(err.find("iter 5:"), std::string::npos);
    // The only component has all the weight.
    EXPECT_DOUBLE_EQ(m.mixtureWeightsLog10[0], 0.0);
}

TEST(GaussianMixtureModelTest, CulpritTiesGoToTheFirstAnnotationAndAllMissingHasNone) {
    VarCalParam p;
    JavaUtil::Random r(3);
    GaussianMixtureModel pos(1, 2, &p, &r), neg(1, 2, &p, &r);
    for (GaussianMixtureModel* m : {&pos, &neg}) {
        m->gaussians[0]->sigma = boost::numeric::ublas::identity_matrix<double>(2);
        m->mixtureWeightsLog10[0] = 0;
    }
    neg.gaussians[0]->mu[0] = neg.gaussians[0]->mu[1] = 1;
    Datum same, none;
    same.x = {0.5, 0.5};
    same.missing = {false, false};
    none.x = {0, 0};
    none.missing = {true, true};
    std::vector<Datum*> list = {&same, &none};
    findCulprit(list, &pos, &neg);
    EXPECT_EQ(same.culprit, 0);
    EXPECT_EQ(none.culprit, -1);
}

// Marginalising over a missing annotation averages the mixture likelihood
// of the sampled values. Near the model the average is the plain linear one,
// bit for bit; a datum so far away that every sampled likelihood underflows
// keeps a finite score (the log10 of the same average) where it is asked
// for, as the negative model's contrastive pass does.
TEST(GaussianMixtureModelTest, MarginalisedScoreStaysFiniteFarFromTheModel) {
    for (int mode : {0, 1}) {
        VarCalParam p;
        p.iter_for_marginal_mode = mode;
        JavaUtil::Random r(3);
        GaussianMixtureModel m(1, 2, &p, &r);
        m.gaussians[0]->sigma = boost::numeric::ublas::identity_matrix<double>(2);
        m.gaussians[0]->mu[0] = m.gaussians[0]->mu[1] = 0;
        m.mixtureWeightsLog10[0] = 0;
        m.gaussians[0]->precomputeDenominatorForEvaluation();
        for (double x0 : {1.5, 25.0, 60.0, 400.0}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " x0 " + std::to_string(x0));
            Datum d;
            d.x = {x0, 0};
            d.missing = {false, true};
            // The same draws, each sample's log10 likelihood from the model's
            // own component.
            JavaUtil::Random draws(17), again(17);
            double linear = 0, top = -HUGE_VAL;
            std::vector<double> logs;
            for (int s = 0; s < p.iter_for_marginal; ++s) {
                Datum e = d;
                e.x[1] = draws.nextGaussian();
                const double v = m.mixtureWeightsLog10[0] + m.gaussians[0]->evaluateDatumLog10(e);
                linear += std::pow(10.0, v) * 1.0;
                logs.push_back(v);
                top = std::max(top, v);
            }
            double scaled = 0;
            for (double v : logs) scaled += std::pow(10.0, v - top);
            Datum plain = d;
            JavaUtil::Random third(17);
            const double before = m.evaluateDatumMarginalized(plain, third);
            const double got = m.evaluateDatumMarginalized(d, again, true);
            ASSERT_TRUE(std::isfinite(got)) << got;
            if (linear > 0) {
                EXPECT_EQ(got, std::log10(linear / p.iter_for_marginal));
                EXPECT_EQ(before, got);
            } else {
                EXPECT_NEAR(got, top + std::log10(scaled / p.iter_for_marginal), 1e-9 * std::fabs(top));
                EXPECT_EQ(before, -HUGE_VAL); // left to the replacement score of the positive model
            }
        }
        // The far datum as the negative model's contrastive score: finite.
        Datum far;
        far.x = {400, 0};
        far.missing = {false, true};
        far.lod = -3;
        far.prior = 1;
        std::vector<Datum*> list = {&far};
        p.consistent = 1;
        GaussianMixtureModel neg(1, 2, &p, &r);
        neg.gaussians[0]->sigma = boost::numeric::ublas::identity_matrix<double>(2);
        neg.gaussians[0]->mu[0] = neg.gaussians[0]->mu[1] = 0;
        neg.mixtureWeightsLog10[0] = 0;
        neg.evaluateData(list, true);
        EXPECT_TRUE(neg.valid);
        EXPECT_TRUE(std::isfinite(far.lod)) << far.lod;
        EXPECT_GT(far.lod, 17000);
    }
}

} // namespace
} // namespace quiravel
