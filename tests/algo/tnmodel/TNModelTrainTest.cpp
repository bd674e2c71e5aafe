/*
 * Exercises the tumor/normal training path from tagged VCF records to a trained forest. The first
 * test feeds truth and call records to a clone of TNModelTrain, takes its labelled rows with
 * getResult and merges them into the base model. The ForestTrainer tests start from row sets built
 * in memory and check splitting, cutoff choice, rebalancing and the text of the tuning report.
 * Training draws on two sources of randomness, the seed list and the C library's rand state, so a
 * repeatable run has to set both before calling train.
 */
#include "algo/tnmodel/TNModelTrain.h"

#include "TNModelFixture.h"
#include "TestUtil.h"
#include "algo/tnmodel/ForestTrainer.h"
#include "algo/tnmodel/TNModel.h"
#include "algo/tnmodel/TNModelTrainAlgo.h"
#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFHeader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace quiravel;
using namespace quiravel::testutil;

namespace {

// VCFHeader reads from an IOHandle, so the fixture text goes through a temporary file first. The
// file name is fixed: each call overwrites the file, which works because the header has been read
// completely before the call returns.
std::unique_ptr<VCFHeader> header() {
    std::string path = tempPath("train-header.vcf");
    writeFile(path, tnfixture::kHeader);
    auto h = std::make_unique<VCFHeader>();
    std::unique_ptr<IOHandle> in = IOHandle::openGz(path.c_str(), "r");
    h->read(in.get());
    return h;
}

// Keeps a record's text and the event parsed from it together, so the buffer lives as long as the
// event. parse takes a writable, NUL-terminated buffer, hence the copy into a vector and the added
// terminator.
struct Line {
    std::vector<char> text;
    VCFCache::Event event;
    explicit Line(const std::string& s) : text(s.begin(), s.end()) {
        text.push_back('\0');
        EXPECT_EQ(event.parse(text.data()), 0) << s;
    }
};

// Builds a record with two samples. The first has depths 20,10 and the rounded AF text 0.33; the
// second has 30,0 and leaves out its AF value.
std::string record(const char* contig, int pos, const char* ref, const char* alt, double tlod = 5) {
    return std::string(contig) + "\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt +
           "\t.\t.\tTLOD=" + std::to_string(tlod) + ";DP=30\tGT:AD:AF\t0/1:20,10:0.33\t0/0:30,0:0";
}

} // namespace

TEST(TNModelTrain, LabelsFromThePairsTruth) {
    // Four headers make two pairs. As the steps below show, tags 0 and 2 carry the truth of pairs
    // 0 and 1, and tags 1 and 3 carry the calls to be labelled.
    ModelInputs in;
    for (int i = 0; i < 4; ++i) in.inputHeaders.push_back(header());
    TNModelTrain base(in, TNModel::splitFeatures(tnfixture::kSnpFeatures),
                      TNModel::splitFeatures(tnfixture::kIndelFeatures));
    std::unique_ptr<VariantModel> m = base.clone();
    struct Step {
        int tag;
        std::string line;
        int set;   // -1: a truth record
        int label; // of the row it adds
    };
    // The order matters: a call is compared with the truth already processed for its own pair, so
    // moving a truth line changes the labels after it.
    const Step steps[] = {
        {1, record("chr1", 50, "A", "T"), 0, 0},      // before any truth of pair 0
        {0, record("chr1", 100, "A", "T"), -1, 0},    // truth A>T
        {1, record("chr1", 100, "A", "T"), 0, 1},     // same: 1
        {1, record("chr1", 100, "A", "G"), 0, 0},     // other ALT: 0
        {3, record("chr1", 100, "A", "T"), 0, 0},     // pair 1 has no truth yet
        {0, record("chr1", 200, "A", "T,G"), -1, 0},  // multi-allelic truth
        {1, record("chr1", 200, "A", "T,G"), 0, 1},   // first ALT of length 1: SNP rows
        {1, record("chr1", 200, "A", "G,T"), 0, 0},   // ALT text differs
        {0, record("chr1", 300, "ACGT", "A"), -1, 0}, // truth deletion
        {1, record("chr1", 301, "C", "T"), 0, 0},     // overlapping SNP: texts differ
        {1, record("chr1", 300, "ACGT", "A"), 1, 1},  // the deletion itself: INDEL row
        {1, record("chr1", 300, "A", "."), 1, 0},     // no ALT: INDEL
        {1, record("chr2", 300, "ACGT", "A"), 1, 0},  // same place, other contig
        {2, record("chr1", 400, "A", "C"), -1, 0},    // truth of pair 1
        {3, record("chr1", 400, "A", "C"), 0, 1},
    };
    // Expected labels in order of arrival: index 0 for SNP rows, index 1 for INDEL rows. The steps
    // give 8 SNP and 3 INDEL labels.
    std::vector<int> want[2];
    for (const Step& s : steps) {
        Line l(s.line);
        m->process(s.tag, l.event);
        if (s.set >= 0) want[s.set].push_back(s.label);
    }
    auto result = m->getResult();
    auto* r = dynamic_cast<TNModelTrain::Result*>(result.get());
    ASSERT_NE(r, nullptr);
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(std::vector<int>(r->rowSets[(size_t)s].labels.begin(), r->rowSets[(size_t)s].labels.end()),
                  want[s])
            << s;
        // Fatal on a mismatch, because the checks below index into the first row of both sets.
        ASSERT_EQ(r->rowSets[(size_t)s].rows.size(), want[s].size());
    }
    EXPECT_EQ(r->rowSets[0].rows[0].size(), 3u);
    // The second INDEL feature is the ALT depth over the summed depths of the first sample, 10 /
    // (20 + 10). An exact comparison tells this apart from the AF text, which would give 0.33.
    EXPECT_DOUBLE_EQ(r->rowSets[1].rows[0][1], 10.0 / 30.0);
    // The clone is empty after handing its rows over; a truth seen before a
    // reset still matches.
    auto empty = m->getResult();
    EXPECT_TRUE(dynamic_cast<TNModelTrain::Result*>(empty.get())->rowSets[0].rows.empty());
    m->reset();
    Line again(record("chr1", 400, "A", "C"));
    m->process(3, again.event);
    // The larger result is merged first, so the row made after the reset must come last, which is
    // what back() relies on below. The null merge has to add nothing: 8 + 1 = 9 SNP labels remain.
    base.merge(std::move(result));
    base.merge(m->getResult());
    base.merge(nullptr);
    EXPECT_EQ(base.rows.rowSets[0].labels.size(), want[0].size() + 1);
    EXPECT_EQ(base.rows.rowSets[0].labels.back(), 1);

    // Features naming undeclared fields fail at construction.
    try {
        // The INDEL list is valid here, so the error must come from NOPE in the SNP list.
        TNModelTrain bad(in, {"TLOD", "NOPE"}, {"TLOD"});
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(
            e.what(),
            "Error: Unknown info field NOPE. Please use Quiravel Palvorn tumor/normal vcf as input.");
    }
}

TEST(ForestTrainer, SplitsAndCutoffs) {
    struct Case {
        size_t n;
        float p;
        size_t training, test, validation;
    };
    // With a proportion of 1 the rows divide 80 to 20, and with 2 both lists hold all rows. Below
    // 1 the rest is halved and an odd row goes to validation: 11 rows at 0.5 give 6 for training,
    // and the other 5 become 2 for test and 3 for validation.
    const Case cases[] = {{1000, 1.0f, 800, 200, 0}, {1000, 2.0f, 1000, 1000, 0}, {11, 0.5f, 6, 2, 3},
                          {5, 1.0f, 4, 1, 0},        {1, 1.0f, 1, 0, 0},          {10, 0.05f, 1, 4, 5}};
    for (const Case& c : cases) {
        std::vector<int32_t> all(c.n), a, b, v;
        for (size_t i = 0; i < c.n; ++i) all[i] = (int32_t)i;
        ForestTrainer::split(all, c.p, a, b, v);
        EXPECT_EQ(a.size(), c.training) << c.n << " " << c.p;
        EXPECT_EQ(b.size(), c.test) << c.n << " " << c.p;
        EXPECT_EQ(v.size(), c.validation) << c.n << " " << c.p;
    }
    // The 49 cutoffs run from 0.02 in steps of about 0.02. The last is compared exactly with a
    // value just under 0.98, so computing the steps with different rounding shows up here.
    std::vector<float> cuts = ForestTrainer::cutoffs();
    ASSERT_EQ(cuts.size(), 49u);
    EXPECT_EQ(cuts.front(), 0.02f);
    EXPECT_EQ(cuts.back(), 0.979999661f);
    // Ties: the first maximum; NaN skipped; nothing positive: 0.
    EXPECT_EQ(ForestTrainer::choose({0.1f, 0.2f, 0.3f}, {0.5f, 0.7f, 0.7f}), 0.2f);
    EXPECT_EQ(ForestTrainer::choose({0.1f, 0.2f}, {NAN, 0.4f}), 0.2f);
    EXPECT_EQ(ForestTrainer::choose({0.1f, 0.2f}, {NAN, NAN}), 0.0f);
    EXPECT_EQ(ForestTrainer::choose({0.1f, 0.2f}, {0.0f, -0.5f}), 0.0f);
    // Performance blocks: TP 2, TN 1, FP 1, FN 0 at 0.5.
    std::ostringstream report;
    // At 0.5 the scores 0.9 and 0.6 are true positives, 0.7 is a false positive and 0.1 a true
    // negative. Class 1 then has precision 2/3, recall 2/2 and F-score 0.8; class 0 has precision
    // 1/1, recall 1/2 and F-score 0.666667.
    std::vector<float> perf =
        ForestTrainer::performances({0.9f, 0.6f, 0.7f, 0.1f}, {1, 1, 0, 0}, {0.5f}, &report);
    EXPECT_FLOAT_EQ(perf[0], 0.5f);
    EXPECT_EQ(report.str(), "============prediction: TP 2, TN 1, FP 1, FN 0\n============cutoff is  0.5\n"
                            "============performance is 0.5\n1-PRECISION 0.666667\n1-RECALL 1\n1-Fscore 0.8\n"
                            "0-PRECISION 1\n0-RECALL 0.5\n0-Fscore 0.666667\n");
    // One class only: NaN performance.
    perf = ForestTrainer::performances({0.9f}, {1}, {0.5f}, nullptr);
    EXPECT_TRUE(std::isnan(perf[0]));
}

TEST(ForestTrainer, RebalancesAndReportsProgress) {
    // 1000 rows, 100 positives; TLOD decides.
    RowSet rows;
    std::mt19937 g(3);
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < 1000; ++i) {
        bool positive = i % 10 == 0;
        // Positives draw TLOD from 10 to 20 and negatives from 0 to 12, so the classes overlap a
        // little between 10 and 12. The second feature is noise and the third is missing in every
        // row.
        rows.rows.push_back({positive ? 10 + u(g) * 10 : u(g) * 12, u(g), NAN});
        rows.labels.push_back(positive ? 1 : 0);
    }
    ForestParams params;
    params.forest.max_depth = 6;
    params.forest.min_sample_count = 5;
    // Zero asks train to derive the count from the number of features; the report line checked
    // below shows the 2 it arrives at.
    params.forest.nactive_vars = 0;
    params.forest.max_num_of_trees_in_the_forest = 20;
    // One seed per tree. train receives a bare pointer without a length, so this count has to keep
    // up with the number of trees set above.
    std::vector<uint32_t> seeds = TNModelTrainAlgo::drawSeeds(2046, 20);
    // Fixes the row shuffles, which the tree seeds do not control. The second run below repeats
    // this call for the same reason.
    srand(1024);
    std::ostringstream report;
    TrainedModel out;
    testing::internal::CaptureStderr();
    ForestTrainer::train(rows, params, seeds.data(), &report, nullptr, out);
    std::string progress = testing::internal::GetCapturedStderr();
    // Twenty trees make each 10% step two trees, so ten lines are expected on stderr.
    EXPECT_EQ(progress, "progress 10%\nprogress 20%\nprogress 30%\nprogress 40%\nprogress 50%\nprogress 60%\n"
                        "progress 70%\nprogress 80%\nprogress 90%\nprogress 100%\n");
    std::string text = report.str();
    EXPECT_NE(text.find("WARNING: The input data are highly imbalanced. Positive cases percentage is: 0.1 "),
              std::string::npos);
    // The training list holds 800 rows with p positives: min(800 - p, 2p)
    // negatives follow.
    size_t at = text.find("REBALANCE: positive cases-");
    ASSERT_NE(at, std::string::npos);
    // 26 is the length of the search text above, so atoi starts at the number itself. The count
    // depends on the shuffle and is therefore read back from the report: 80 positives, for
    // example, would need min(720, 160) = 160 negatives and a total of 240.
    int p = atoi(text.c_str() + at + 26);
    std::string want = "REBALANCE: positive cases-" + std::to_string(p) + " | negative cases-" +
                       std::to_string(std::min(800 - p, 2 * p)) + " | total-" +
                       std::to_string(std::min(800 - p, 2 * p) + p) + "\n";
    EXPECT_EQ(text.substr(at, want.size()), want);
    EXPECT_NE(text.find("nactive vars: 2, "), std::string::npos); // ceil(sqrt(3))
    // X and Y count all input rows, while X_train counts the training list after rebalancing.
    EXPECT_NE(text.find("Dimension of X 1000,3\nDimension of Y 1000,1\nDimension of X_train " +
                        std::to_string(std::min(800 - p, 2 * p) + p) + ",3\n"),
              std::string::npos);
    EXPECT_EQ(out.forest.getTreeCount(), 20);
    EXPECT_GT(out.cutoff, 0.0f);
    EXPECT_EQ(out.modelType, "RF");

    // Same seeds and shuffles: the same forest.
    srand(1024);
    TrainedModel again;
    testing::internal::CaptureStderr();
    // This run passes no report stream, so the comparison also shows that writing the report does
    // not influence the forest or the cutoff.
    ForestTrainer::train(rows, params, seeds.data(), nullptr, nullptr, again);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(again.forest.write("my_model"), out.forest.write("my_model"));
    EXPECT_EQ(again.cutoff, out.cutoff);
}

TEST(TNModelTrainAlgo, SeedsAndHeaderLine) {
    std::vector<uint32_t> a = TNModelTrainAlgo::drawSeeds(2046, 200),
                          b = TNModelTrainAlgo::drawSeeds(2046, 200), c = TNModelTrainAlgo::drawSeeds(7, 200);
    EXPECT_EQ(a, b);
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NE(a[i], c[i]);
    // Zero seeds as 4294967295; the first draw of that state.
    EXPECT_EQ(TNModelTrainAlgo::drawSeeds(0, 1)[0], (uint32_t)(0xFFFFFFFFull * 4164903690ull));
    // Month and day are not padded with zeros, and a space stands before the newline.
    EXPECT_EQ(TNModelTrainAlgo::createdLine(2021, 3, 5), "##Created on 2021-3-5 by Quiravel Inc \n");
}

// The imbalance rule (the ratio in single precision against 0.2 and 0.8 in
// double) and the active-variable count, read from the tuning report.
TEST(ForestTrainer, ImbalanceAndActiveVariables) {
    struct Case {
        int positives; // of 1000 rows
        int features;
        int nactive;
        bool warned;
        int used;
    };
    // 200/1000 as a float lies slightly above 0.2, so it does not count as too low, while 800/1000
    // lies slightly above 0.8 and does count as too high. A count of 0 or -1 gives the rounded-up
    // square root of the feature count (10 gives 4, 9 gives 3); a positive count is kept even when
    // it exceeds the number of features, as with 7 of 3.
    const Case cases[] = {
        {200, 10, 0, false, 4}, {800, 9, 0, true, 3}, {100, 3, 7, true, 7}, {500, 1, -1, false, 1}};
    for (const Case& c : cases) {
        RowSet rows;
        std::mt19937 g(4);
        std::uniform_real_distribution<double> u(0, 1);
        for (int i = 0; i < 1000; ++i) {
            bool positive = i < c.positives;
            std::vector<double> row;
            // The first feature lies in [1, 2) for positives and in [0, 1) for the others, so it
            // separates the classes by itself; further features are noise.
            for (int j = 0; j < c.features; ++j) row.push_back(j == 0 ? (positive ? 1 : 0) + u(g) : u(g));
            rows.rows.push_back(row);
            rows.labels.push_back(positive ? 1 : 0);
        }
        ForestParams params;
        params.forest.max_depth = 3;
        params.forest.nactive_vars = c.nactive;
        params.forest.max_num_of_trees_in_the_forest = 2;
        std::vector<uint32_t> seeds = TNModelTrainAlgo::drawSeeds(1, 2);
        std::ostringstream report;
        TrainedModel out;
        testing::internal::CaptureStderr();
        ForestTrainer::train(rows, params, seeds.data(), &report, nullptr, out);
        testing::internal::GetCapturedStderr();
        const std::string text = report.str();
        EXPECT_EQ(text.find("WARNING: The input data are highly imbalanced.") != std::string::npos, c.warned)
            << c.positives;
        // The comma after the number, like the newline in the next check, keeps 1 from matching
        // the start of 10.
        EXPECT_NE(text.find("nactive vars: " + std::to_string(c.used) + ", "), std::string::npos) << text;
        EXPECT_NE(text.find("Dimension of X 1000," + std::to_string(c.features) + "\n"), std::string::npos);
    }
}
