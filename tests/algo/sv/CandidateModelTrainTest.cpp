// Training of the candidate model: early stopping rolls the booster back to
// its best round, and a parameter file without training tables gives a
// model that keeps every candidate.

#include "algo/sv/CandidateModelTrain.h"

#include <gtest/gtest.h>

#include <string>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"
#include "external/booster/Booster.h"

namespace quiravel {

namespace {

using drivertest::kData;

struct Tables {
    std::string dir;
    bool ok = false;
};

const Tables& tables() {
    static const Tables t = [] {
        Tables t;
        t.dir = testutil::makeTempDir("svtrain");
        t.ok =
            testutil::run("/usr/bin/python3 " + kData + "/sv/make_training_tables.py " + t.dir + " 9") == 0;
        return t;
    }();
    return t;
}

int roundsOf(const CandidateModel& m) {
    int64_t len = 0;
    EXPECT_EQ(0, BoosterSaveModelToString(m.booster, 0, 0, 0, &len, nullptr));
    std::string text(static_cast<size_t>(len), '\0');
    EXPECT_EQ(0, BoosterSaveModelToString(m.booster, 0, 0, len, &len, &text[0]));
    void* b = nullptr;
    int rounds = -1;
    EXPECT_EQ(0, BoosterLoadModelFromString(text.c_str(), &rounds, &b));
    BoosterFree(b);
    return rounds;
}

std::string params(const Tables& t, const char* trees, const char* early) {
    return R"({"model_id": "r", "train_data": ")" + t.dir + R"(/train.csv", "valid_data": ")" + t.dir +
           R"(/valid.csv", "hyper_param": {"num_trees": ")" + trees + R"(", "early_stopping_round": ")" +
           early + R"("}})";
}

} // namespace

TEST(CandidateModelTrain, EarlyStoppingKeepsTheRoundsUpToTheBest) {
    const Tables& t = tables();
    ASSERT_TRUE(t.ok);
    testutil::writeFile(t.dir + "/es.json", params(t, "400", "5"));
    CandidateModel stopped;
    CandidateModelTrain(1).train(t.dir + "/es.json", stopped, t.dir + "/es.model");
    const int n = roundsOf(stopped);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, 400);
    // The same number of rounds without early stopping: the same model.
    testutil::writeFile(t.dir + "/fixed.json", params(t, std::to_string(n).c_str(), "0"));
    CandidateModel fixed;
    CandidateModelTrain(1).train(t.dir + "/fixed.json", fixed, t.dir + "/fixed.model");
    EXPECT_EQ(roundsOf(fixed), n);
    std::deque<CandidateModel::CandidateData> a, b;
    ASSERT_TRUE(readTrainingCsv(t.dir + "/test.csv", a));
    b = a;
    stopped.predict(a, false);
    fixed.predict(b, false);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i].predict, b[i].predict) << i;
}

TEST(CandidateModelTrain, NoTrainingTablesGiveAModelThatKeepsEverything) {
    const Tables& t = tables();
    testutil::writeFile(t.dir + "/none.json", R"({"model_id": "k", "train_data": "", "valid_data": "x.csv",
        "other_options": {"group_mode": "2"}})");
    CandidateModelTrain trainer(2);
    trainer.checkParamFile(t.dir + "/none.json");
    CandidateModel m;
    testing::internal::CaptureStdout();
    trainer.train(t.dir + "/none.json", m, t.dir + "/none.model");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("No training data, dump dummy model to " + t.dir + "/none.model"), std::string::npos);
    CandidateModel back;
    back.loadModel(t.dir + "/none.model");
    EXPECT_EQ(back.id, "k");
    EXPECT_EQ(back.version, CandidateModel::kVersion);
    EXPECT_EQ(back.otherOptions.at("group_mode"), "2");
    EXPECT_EQ(back.booster, nullptr);
    std::deque<CandidateModel::CandidateData> rows(3);
    back.predict(rows, false);
    for (const auto& r : rows) EXPECT_EQ(r.predict, 1);
}

} // namespace quiravel
