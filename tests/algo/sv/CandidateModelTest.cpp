// The candidate model: feature rows of candidates, feature selection, the
// matrix and prediction order, the model file and the training tables.

#include "algo/sv/CandidateModel.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/ModelFile.h"
#include "base/Exception.h"
#include "external/booster/Booster.h"

namespace quiravel {

namespace {

const std::vector<Contig> kContigs = {{"1", 0, 100000}, {"2", 0, 100000}};

SVCandidate cand(int tid1, uint32_t pos1, int32_t svlen, bool kind = true) {
    SVCandidate c;
    c.kind = kind;
    c.bnds[0] = {0, 1000, true};
    c.bnds[1] = {tid1, pos1, false};
    c.svlen = svlen;
    c.cnt = 4;
    c.var_pos0 = 10;
    c.var_pos1 = 20;
    c.var_svlen = 30;
    return c;
}

std::string errorOfLoad(const std::string& path) {
    CandidateModel m;
    try {
        m.loadModel(path);
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

std::string modelWith(const std::string& dir, const std::string& name, const std::string& payload) {
    const std::string path = dir + "/" + name;
    EXPECT_TRUE(writeModelFile(path, "##test\n", payload));
    return path;
}

} // namespace

TEST(CandidateModel, FeatureRowsOfCandidates) {
    const int32_t maxSv = 1000;
    CandidateModel::CandidateData d = buildCandidateData(cand(0, 1100, 300), kContigs, maxSv);
    EXPECT_EQ(d.label, "1:1000-1100");
    EXPECT_EQ(d.type, 1);
    EXPECT_EQ(d.len, 200);
    EXPECT_EQ(d.cnt, 4);
    EXPECT_DOUBLE_EQ(d.var_pos1_r, 0.1);
    d = buildCandidateData(cand(0, 1100, 40), kContigs, maxSv);
    EXPECT_EQ(d.type, 0);
    EXPECT_EQ(d.len, 60);
    d = buildCandidateData(cand(1, 1100, 40), kContigs, maxSv);
    EXPECT_EQ(d.len, maxSv);
    EXPECT_EQ(d.label, "1:1000-1100");
    d = buildCandidateData(cand(0, 3000, 2000, false), kContigs, maxSv);
    EXPECT_EQ(d.type, 0);
    EXPECT_EQ(d.len, 0);
    EXPECT_EQ(d.var_pos0_r, 0);
    EXPECT_EQ(d.var_svlen_r, 0);
    struct Depths {
        uint64_t dp0, dp1, fl0, fl1, mid;
        int32_t mean;
    } depths[] = {{10, 0, 20, 0, 0, 15}, {1, 2, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0}};
    for (const Depths& x : depths) {
        SVCandidate c = cand(0, 1100, 300);
        c.bnd_dp[0] = x.dp0;
        c.bnd_dp[1] = x.dp1;
        c.bnd_dp_flank[0] = x.fl0;
        c.bnd_dp_flank[1] = x.fl1;
        c.mid_dp = x.mid;
        EXPECT_EQ(buildCandidateData(c, kContigs, maxSv).dp, x.mean);
    }
}

TEST(CandidateModel, SelectionIsInCanonicalOrder) {
    CandidateModel m;
    EXPECT_EQ(m.selectedCount(), 10u);
    EXPECT_EQ(m.categoricalColumns(), std::vector<int>{0});
    m.selectFeatures({"len", "type"});
    EXPECT_EQ(m.selectedCount(), 2u);
    EXPECT_EQ(m.categoricalColumns(), std::vector<int>{0});
    std::deque<CandidateModel::CandidateData> rows(1);
    rows[0].type = 1;
    rows[0].len = 77;
    std::vector<double> matrix;
    EXPECT_EQ(m.buildFeatureMatrix(rows, matrix, false), 1);
    EXPECT_EQ(matrix, (std::vector<double>{1, 77}));
    m.selectFeatures({"type", " len"});
    EXPECT_EQ(m.selectedCount(), 1u);
    m.selectFeatures({"len", "cnt"});
    EXPECT_TRUE(m.categoricalColumns().empty());
    EXPECT_EQ(splitList("a,,b,", ','), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(splitList("", ',').empty());
}

TEST(CandidateModel, LabelledRowsComeNegativesFirstAndOthersKeepTheirDecision) {
    CandidateModel m;
    std::deque<CandidateModel::CandidateData> rows(6);
    const int32_t flags[] = {7, 0, 1, 3, 7, 1};
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].flag = flags[i];
        rows[i].cnt = static_cast<int32_t>(i);
        rows[i].predict = 9;
    }
    std::vector<double> matrix;
    EXPECT_EQ(m.buildFeatureMatrix(rows, matrix, true), 4);
    // cnt is column 2: rows 2, 5, then 0, 4.
    EXPECT_EQ(matrix[2], 2);
    EXPECT_EQ(matrix[12], 5);
    EXPECT_EQ(matrix[22], 0);
    EXPECT_EQ(matrix[32], 4);
    std::vector<float> labels;
    buildLabelVector(rows, labels, true);
    EXPECT_EQ(labels, (std::vector<float>{0, 0, 1, 1}));
    // No booster: every row taking part is kept.
    m.predict(rows, true);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].predict, flags[i] == 1 || flags[i] == 7 ? 1 : 9);
    std::deque<CandidateModel::CandidateData> none;
    m.predict(none, false);
    int64_t counts[4];
    EXPECT_DOUBLE_EQ(evalErrorRate(rows, counts), 0.5);
    EXPECT_EQ(counts[1], 2); // FP
    EXPECT_EQ(counts[3], 2); // TP
}

TEST(CandidateModel, ModelFilesRoundTripAndBadOnesAreRefused) {
    const std::string dir = testutil::makeTempDir("candmodel");
    CandidateModel m;
    m.id = "m1";
    m.version = CandidateModel::kVersion;
    m.selectFeatures({"cnt", "len"});
    m.otherOptions["call_mode"] = "1";
    m.saveModel(dir + "/m.model");
    CandidateModel back;
    back.loadModel(dir + "/m.model");
    EXPECT_EQ(back.id, "m1");
    EXPECT_EQ(back.version, CandidateModel::kVersion);
    EXPECT_EQ(back.selectedCount(), 2u);
    EXPECT_EQ(back.otherOptions.at("call_mode"), "1");
    EXPECT_EQ(back.booster, nullptr);
    struct Case {
        const char* payload;
        const char* says;
    } cases[] = {
        {R"({"model_id":"a","model_version":20220802,"features":""})", "version 20220802 is not supported"},
        {R"({"model_version":1,"features":""})", "is invalid, model_id is missing"},
        {R"({"model_id":"a","features":""})", "is invalid, model_version is missing"},
        {R"({"model_id":"a","model_version":1})", "is invalid, features is missing"},
        {R"({"model_id":"a","model_version":1,"features":"x, len"})", "features names no known feature"},
        {R"({"model_id":7,"model_version":1,"features":""})", "model_id is not a string"},
        {R"({"model_id":"a","model_version":1,"features":"","LGBM":"tree\nversion=v3"})", "is corrupted, "},
        {R"({"model_id":"a","model_version":1,"features":"","other_options":{"k":1}})",
         "other_options.k is not a string"},
        {"{not json", "is corrupted, "},
    };
    int k = 0;
    for (const Case& c : cases) {
        const std::string path = modelWith(dir, "bad" + std::to_string(k++), c.payload);
        const std::string e = errorOfLoad(path);
        EXPECT_NE(e.find("LongReadSV: "), std::string::npos) << c.payload << " -> " << e;
        EXPECT_NE(e.find(c.says), std::string::npos) << c.payload << " -> " << e;
    }
    for (const char* ok : {R"({"model_id":"a","model_version":20220801,"features":""})",
                           R"({"model_id":"a","model_version":0,"features":""})",
                           R"({"model_id":"a","model_version":5.0,"features":"len"})"})
        EXPECT_EQ(errorOfLoad(modelWith(dir, "ok" + std::to_string(k++), ok)), "") << ok;
    EXPECT_NE(errorOfLoad(dir + "/none.model").find("LongReadSV: Failed to load the model file."),
              std::string::npos);
}

TEST(CandidateModel, ATrainedBoosterPredictsTheSameAfterReload) {
    std::mt19937 rng(11);
    std::normal_distribution<double> n01(0, 1);
    std::deque<CandidateModel::CandidateData> rows;
    for (int i = 0; i < 300; ++i) {
        CandidateModel::CandidateData d;
        d.flag = i % 3 == 0 ? 7 : 1;
        d.type = i % 2;
        d.cnt = (d.flag == 7 ? 10 : 4) + static_cast<int32_t>(3 * n01(rng));
        d.len = 100 + i;
        d.var_pos0 = std::abs(n01(rng)) * (d.flag == 7 ? 5 : 20);
        rows.push_back(d);
    }
    CandidateModel m;
    m.id = "b";
    m.version = CandidateModel::kVersion;
    std::vector<double> matrix;
    std::vector<float> labels;
    const int n = m.buildFeatureMatrix(rows, matrix, true);
    buildLabelVector(rows, labels, true);
    void* data = nullptr;
    ASSERT_EQ(0, BoosterDatasetCreateFromMat(matrix.data(), BOOSTER_DTYPE_FLOAT64, n, 10, 1,
                                             "categorical_feature=0", nullptr, &data));
    ASSERT_EQ(0, BoosterDatasetSetField(data, "label", labels.data(), n, BOOSTER_DTYPE_FLOAT32));
    ASSERT_EQ(0, BoosterCreate(data, "objective=binary metric=binary_logloss num_leaves=7 num_threads=1",
                               &m.booster));
    for (int i = 0; i < 10; ++i) {
        int done = 0;
        ASSERT_EQ(0, BoosterUpdateOneIter(m.booster, &done));
    }
    const std::string dir = testutil::makeTempDir("candmodelb");
    m.saveModel(dir + "/b.model");
    std::deque<CandidateModel::CandidateData> a = rows, b = rows;
    m.predict(a, false);
    CandidateModel back;
    back.loadModel(dir + "/b.model");
    ASSERT_NE(back.booster, nullptr);
    back.predict(b, false);
    int kept = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].predict, b[i].predict) << i;
        kept += a[i].predict;
    }
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 300);
    BoosterDatasetFree(data);
}

TEST(CandidateModel, TrainingTablesReadBackAndStopAtFaults) {
    const std::string dir = testutil::makeTempDir("candcsv");
    CandidateModel::CandidateData d;
    d.flag = 7;
    d.label = "20:5-9";
    d.len = 4;
    d.var_svlen = 1.5;
    const std::string header = std::string(CandidateModel::kCsvHeader) + "\n";
    testutil::writeFile(dir + "/a.csv", header + d.row() + "1,x,1,2,3,4,5,6,7,8,9,10\n" + d.row());
    std::deque<CandidateModel::CandidateData> rows;
    EXPECT_TRUE(readTrainingCsv(dir + "/a.csv", rows));
    ASSERT_EQ(rows.size(), 2u); // the twelve-field row is skipped
    EXPECT_EQ(rows[0].row(), d.row());
    testutil::writeFile(dir + "/b.csv", header.substr(0, header.size() - 1) + ",extra\n" + d.row());
    rows.clear();
    EXPECT_FALSE(readTrainingCsv(dir + "/b.csv", rows));
    EXPECT_TRUE(rows.empty());
    std::string cut = header + d.row() + d.row();
    cut.pop_back();
    testutil::writeFile(dir + "/c.csv", cut);
    EXPECT_FALSE(readTrainingCsv(dir + "/c.csv", rows));
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_THROW(readTrainingCsv(dir + "/none.csv", rows), InvalidArgument);
}

// The caller's options in a model are read alike at training and at use:
// one of the key's settings in base-10 digits as training writes them
// (no sign, no 0 before another digit), the whole text.
TEST(CandidateModel, CallerOptionsAreOneOfTheirSettings) {
    struct Case {
        const char* key;
        const char* value;
        int32_t setting; // -1: refused
    } cases[] = {
        {"call_mode", "0", 0},   {"call_mode", "1", 1},    {"group_mode", "2", 2},   {"call_mode", " 1", -1},
        {"call_mode", "1 ", -1}, {"call_mode", "9", -1},   {"call_mode", "-3", -1},  {"group_mode", "1x", -1},
        {"group_mode", "3", -1}, {"group_mode", "", -1},   {"call_mode", "0x1", -1}, {"call_mode", "+1", -1},
        {"call_mode", "01", -1}, {"group_mode", "00", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=\"" + c.value + "\"");
        int32_t out = -7;
        const std::string why = CandidateModel::otherOptionProblem(c.key, c.value, out);
        EXPECT_EQ(why.empty(), c.setting >= 0) << why;
        EXPECT_EQ(out, c.setting >= 0 ? c.setting : -7);
    }
    int32_t out = -7;
    EXPECT_EQ(CandidateModel::otherOptionProblem("note", "anything", out), "");
    EXPECT_EQ(out, -7);
}

} // namespace quiravel
