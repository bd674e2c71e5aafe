// The booster adapter: its parameter table, training, rollback, the model
// text round trip, and agreement with the tree library's own Python binding.
#include "external/booster/Booster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "external/booster/TreeEdits.h"

namespace quiravel {
namespace {

using testutil::run;
using testutil::tempPath;

// Four classes from five features; column 2 is categorical (0..5).
std::string writeRows(const std::string& name, int rows, unsigned seed) {
    // A fixed seed gives the same rows on each run of one build, so the training and validation
    // files differ only by the seed and row count passed in.
    std::mt19937 rng(seed);
    std::normal_distribution<double> n01(0, 1);
    std::uniform_int_distribution<int> cat(0, 5);
    std::ofstream out(tempPath(name));
    for (int i = 0; i < rows; ++i) {
        double a = n01(rng), b = n01(rng), d = n01(rng), e = n01(rng);
        int c = cat(rng);
        // The label follows a, b and the category; d and e are noise columns. Leaving out the
        // random term, a = 0.5, b = 0.2 and c = 3 give 0.5 + 0.1 + 1.0 = 1.6, class 3, while c = 1
        // gives 0.3, class 2.
        double s = a + 0.5 * b + (c % 3 == 0 ? 1.0 : -0.3) + 0.3 * n01(rng);
        int label = s < -0.8 ? 0 : s < 0.2 ? 1 : s < 1.2 ? 2 : 3;
        // Rows 0, 7, 14 and so on have no value for d, so training and prediction both meet
        // missing values.
        out << label << "," << a << "," << b << "," << c << "," << (i % 7 == 0 ? "nan" : std::to_string(d))
            << "," << e << "\n";
    }
    // The stream is destroyed, and so flushed and closed, before the caller gets the path and
    // opens the file.
    return tempPath(name);
}

// Feature numbers leave the label out: categorical_feature=2 is the fourth field of a line, the
// one written from c.
const char* kDataParams = "header=false label_column=0 verbosity=-1 two_round=true subsample_for_bin=300000 "
                          "categorical_feature=2";
// TableMapsEveryName spells out the result of this text, so a value changed here has to change
// there too. The class count of 4 is also built into predict() and the shape checks.
const char* kBoosterParams =
    "objective=multiclass num_class=4 boosting=gbdt metric=multi_logloss,multi_error "
    "num_trees=100 early_stopping_round=10 learning_rate=0.1 num_leaves=7 "
    "feature_fraction=0.8 bagging_freq=1 bagging_fraction=0.8 min_data_in_leaf=20 "
    "max_depth=-1 min_child_weight=1 min_split_gain=0 reg_alpha=0.5 reg_lambda=0.07 "
    "seed=2019 verbosity=-1 num_threads=2 header=false label_column=0 two_round=true "
    "subsample_for_bin=300000 categorical_feature=2";

// Owns both dataset handles. The constructor uses EXPECT because gtest's ASSERT macros return from
// the function, which a constructor does not allow.
struct Data {
    BoosterDatasetHandle train = nullptr, valid = nullptr;
    std::string train_path, valid_path;
    // Row by row, five values each.
    std::vector<double> matrix; // the validation rows without labels
    int rows = 0;
    Data() {
        train_path = writeRows("train.csv", 800, 1);
        valid_path = writeRows("valid.csv", 200, 2);
        EXPECT_EQ(0, BoosterDatasetCreateFromFile(train_path.c_str(), kDataParams, nullptr, &train))
            << BoosterGetLastError();
        // The training set is passed as the reference for the validation set, so it has to be
        // created first.
        EXPECT_EQ(0, BoosterDatasetCreateFromFile(valid_path.c_str(), kDataParams, train, &valid))
            << BoosterGetLastError();
        std::ifstream in(valid_path);
        std::string line;
        while (std::getline(in, line)) {
            std::stringstream ss(line);
            std::string cell;
            // Reads the label and drops it. The cells after it go through std::stod, which turns
            // the text nan into a NaN, so missing values stay missing in the matrix.
            std::getline(ss, cell, ',');
            while (std::getline(ss, cell, ',')) matrix.push_back(std::stod(cell));
            ++rows;
        }
    }
    ~Data() {
        BoosterDatasetFree(train);
        BoosterDatasetFree(valid);
    }
};

// Built on first use and shared by the tests that call it. A test that changes a dataset, as
// WeightsChangeTheModel does, affects those that run after it unless it undoes the change.
Data& data() {
    static Data d;
    return d;
}

// Returns a booster the caller must free, trained on the shared data for the given number of
// rounds. No early stop is applied here, although the parameters name one.
BoosterHandle trained(int rounds) {
    BoosterHandle b = nullptr;
    EXPECT_EQ(0, BoosterCreate(data().train, kBoosterParams, &b)) << BoosterGetLastError();
    EXPECT_EQ(0, BoosterAddValidData(b, data().valid));
    for (int i = 0; i < rounds; ++i) {
        // Starts at 1 so that the check for 0 also shows that the call wrote the flag.
        int finished = 1;
        EXPECT_EQ(0, BoosterUpdateOneIter(b, &finished)) << BoosterGetLastError();
        EXPECT_EQ(0, finished);
    }
    return b;
}

// Gives four probabilities per row, class k of row r at r * 4 + k. The buffer has room for models
// of four classes and rows of five features, so other shapes need a call of their own. The fill of
// -1 is no probability and would show up as an unwritten value.
std::vector<double> predict(BoosterHandle b) {
    std::vector<double> out(data().rows * 4, -1);
    int64_t len = 0;
    EXPECT_EQ(0, BoosterPredictForMat(b, data().matrix.data(), BOOSTER_DTYPE_FLOAT64, data().rows, 5, 1,
                                      BOOSTER_PREDICT_NORMAL, 0, -1, "num_threads=1", &len, out.data()))
        << BoosterGetLastError();
    EXPECT_EQ(data().rows * 4, len);
    return out;
}

// The returned string keeps the terminating NUL as its last character, so it is one longer than
// the text. Comparing two results is unaffected, but code that writes or parses the text goes
// through c_str().
std::string modelText(BoosterHandle b) {
    int64_t len = 0;
    // With no room and no buffer the call only reports the length; the second call fills a buffer
    // of that size.
    EXPECT_EQ(0, BoosterSaveModelToString(b, 0, 0, 0, &len, nullptr));
    // The filler is not NUL, so the NUL found at the end below must have been written by the call.
    std::string s(len, 'x');
    int64_t len2 = 0;
    EXPECT_EQ(0, BoosterSaveModelToString(b, 0, 0, len, &len2, &s[0]));
    EXPECT_EQ(len, len2);
    EXPECT_EQ('\0', s.back()); // the length counts the terminating NUL
    // The first NUL is also the last character, so the text holds none inside it.
    EXPECT_EQ(s.size() - 1, strlen(s.c_str()));
    return s;
}

TEST(BoosterParams, TableMapsEveryName) {
    BoosterParams p;
    ASSERT_EQ(0, mapBoosterParameters(kBoosterParams, &p)) << BoosterGetLastError();
    // Copied into a map so that the comparison does not depend on the order in which the settings
    // were produced.
    std::map<std::string, std::string> lib(p.library.begin(), p.library.end());
    // Some values change on the way: max_depth=-1 becomes 0, verbosity=-1 becomes 0, and subsample
    // is printed again as a number, 0.800000, where colsample_bytree keeps the text 0.8. The map
    // is compared whole, so a setting added to the table fails here until it is listed.
    std::map<std::string, std::string> want = {{"objective", "multi:softprob"},
                                               {"num_class", "4"},
                                               {"booster", "gbtree"},
                                               {"eta", "0.1"},
                                               {"max_leaves", "7"},
                                               {"tree_method", "hist"},
                                               {"grow_policy", "lossguide"},
                                               {"max_depth", "0"},
                                               {"colsample_bytree", "0.8"},
                                               {"subsample", "0.800000"},
                                               {"min_child_weight", "1"},
                                               {"gamma", "0"},
                                               {"alpha", "0.5"},
                                               {"lambda", "0.07"},
                                               {"seed", "2019"},
                                               {"verbosity", "0"},
                                               {"nthread", "2"}};
    EXPECT_EQ(want, lib);
    EXPECT_EQ((std::vector<std::string>{"multi_logloss", "multi_error"}), p.eval_names);
    EXPECT_EQ((std::vector<std::string>{"mlogloss", "merror"}), p.library_eval);
    EXPECT_EQ(std::vector<int>{2}, p.categorical);
    // Names that are accepted but lead to no library setting are reported here, in the order they
    // stand in the text. The names num_trees and early_stopping_round are in neither list.
    EXPECT_EQ((std::vector<std::string>{"min_data_in_leaf", "two_round", "subsample_for_bin"}),
              p.not_honoured);
    EXPECT_EQ(4, p.num_class);
    EXPECT_EQ(2, p.num_threads);
}

TEST(BoosterParams, Cases) {
    // The two bagging names act together: with bagging_freq=0 the fraction of 0.5 is not used and
    // subsample is 1, with 1 it is used, and with 5 the frequency itself is listed as not
    // honoured. A status of -1 covers unknown names as well as known names with a value outside
    // what the adapter takes.
    struct Case {
        const char* text;
        int status;
        const char* key;   // library name checked, or a not-honoured name with "!" first
        const char* value; // its expected value
    } cases[] = {
        {"bagging_freq=0 bagging_fraction=0.5", 0, "subsample", "1"},
        {"bagging_freq=5 bagging_fraction=0.5", 0, "!bagging_freq", ""},
        {"bagging_freq=1 bagging_fraction=0.5", 0, "subsample", "0.500000"},
        {"max_depth=7", 0, "max_depth", "7"},
        {"max_depth=-1", 0, "max_depth", "0"},
        {"categorical_feature=", 0, "", ""},
        {"verbosity=-1", 0, "verbosity", "0"},
        {"no_such_name=1", -1, "", ""},
        {"objective=lambdarank", -1, "", ""},
        {"metric=auc", -1, "", ""},
        {"learning_rate=fast", -1, "", ""},
        {"num_leaves=1", -1, "", ""},
        {"header=true", -1, "", ""},
        {"label_column=3", -1, "", ""},
        {"categorical_feature=1,x", -1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BoosterParams p;
        EXPECT_EQ(c.status, mapBoosterParameters(c.text, &p));
        if (c.status != 0) {
            EXPECT_STRNE("", BoosterGetLastError());
            continue;
        }
        std::string key = c.key;
        // An empty key means that acceptance is all the row checks.
        if (key.empty()) continue;
        if (key[0] == '!') {
            EXPECT_NE(std::find(p.not_honoured.begin(), p.not_honoured.end(), key.substr(1)),
                      p.not_honoured.end());
            continue;
        }
        std::map<std::string, std::string> lib(p.library.begin(), p.library.end());
        // A name missing from the map reads as an empty string here, which differs from the value
        // in each row that gets this far.
        EXPECT_EQ(c.value, lib[key]);
    }
}

// Converting a double beyond float range is undefined in C++, so such values must end at the
// largest finite float of their sign. NaN passes through, and -999 is an ordinary number, not a
// mark for a missing value.
TEST(BoosterFloat, LimitsAndMissing) {
    EXPECT_TRUE(std::isnan(boosterFloat(NAN)));
    EXPECT_EQ(FLT_MAX, boosterFloat(INFINITY));
    EXPECT_EQ(-FLT_MAX, boosterFloat(-INFINITY));
    EXPECT_EQ(FLT_MAX, boosterFloat(1e300));
    EXPECT_EQ(-FLT_MAX, boosterFloat(-1e300));
    EXPECT_EQ(-999.0f, boosterFloat(-999));
    EXPECT_EQ(0.1f, boosterFloat(0.1));
}

TEST(Booster, EvaluationNamesAndValues) {
    BoosterHandle b = trained(5);
    int n = 0;
    ASSERT_EQ(0, BoosterGetEvalCounts(b, &n));
    ASSERT_EQ(2, n);
    // One buffer of 256 characters per metric name; the size is passed along with the pointers.
    char buf[2][256];
    char* names[2] = {buf[0], buf[1]};
    int got = 0;
    size_t need = 0;
    ASSERT_EQ(0, BoosterGetEvalNames(b, 2, &got, 256, &need, names));
    EXPECT_STREQ("multi_logloss", buf[0]);
    EXPECT_STREQ("multi_error", buf[1]);
    int classes = 0;
    ASSERT_EQ(0, BoosterGetNumClasses(b, &classes));
    EXPECT_EQ(4, classes);
    double v[2];
    // Index 1 is the first validation set, index 0 the training data.
    ASSERT_EQ(0, BoosterGetEval(b, 1, &got, v)) << BoosterGetLastError();
    // The validation metrics equal those computed from the predictions.
    std::vector<double> p = predict(b);
    std::ifstream in(data().valid_path);
    std::string line;
    double loss = 0, err = 0;
    for (int r = 0; r < data().rows && std::getline(in, line); ++r) {
        int label = std::stoi(line.substr(0, line.find(',')));
        // The floor keeps the logarithm finite if the true class was given probability 0.
        loss -= std::log(std::max(p[r * 4 + label], 1e-15));
        // The comparison is strict, so a tie goes to the lowest class.
        int best = 0;
        for (int k = 1; k < 4; ++k)
            if (p[r * 4 + k] > p[r * 4 + best]) best = k;
        err += best != label;
    }
    // The loss is a sum of logarithms and gets a looser tolerance. The error is a count of wrong
    // rows over 200, so it must agree almost exactly.
    EXPECT_NEAR(loss / data().rows, v[0], 1e-5);
    EXPECT_NEAR(err / data().rows, v[1], 1e-9);
    // One validation set was added, so index 2 names none and must be refused.
    EXPECT_NE(0, BoosterGetEval(b, 2, &got, v));
    BoosterFree(b);
}

// Nine rounds with three taken back must equal six rounds trained directly, in predictions and in
// saved text. Exact equality is possible because training repeats itself, which
// EqualThreadCountsTrainEqualModels checks.
TEST(Booster, RollbackDropsLastRounds) {
    const int k = 6;
    BoosterHandle longer = trained(k + 3);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, BoosterRollbackOneIter(longer)) << BoosterGetLastError();
    int it = 0;
    ASSERT_EQ(0, BoosterGetCurrentIteration(longer, &it));
    EXPECT_EQ(k, it);
    BoosterHandle shorter = trained(k);
    EXPECT_EQ(predict(shorter), predict(longer));
    EXPECT_EQ(modelText(shorter), modelText(longer));
    BoosterFree(longer);
    BoosterFree(shorter);
    // Rolling back every round leaves a booster that trains again.
    BoosterHandle one = trained(1);
    ASSERT_EQ(0, BoosterRollbackOneIter(one));
    int finished = 0;
    ASSERT_EQ(0, BoosterUpdateOneIter(one, &finished)) << BoosterGetLastError();
    // Rows and features are sampled at 0.8, so the round trained after the rollback matches a
    // first round only if it draws the same sample.
    BoosterHandle fresh = trained(1);
    EXPECT_EQ(predict(fresh), predict(one));
    BoosterFree(one);
    BoosterFree(fresh);
}

// One saved text is loaded by both loaders and by the Python binding. The first two must predict
// exactly as the trained booster does, and saving the loaded model must give back the same text.
TEST(Booster, SavedTextLoadsAndPredictsIdentically) {
    BoosterHandle b = trained(8);
    std::string text = modelText(b);
    BoosterHandle loaded = nullptr;
    int rounds = 0;
    ASSERT_EQ(0, BoosterLoadModelFromString(text.c_str(), &rounds, &loaded)) << BoosterGetLastError();
    // Counts rounds, not trees: 8 rounds of 4 classes hold 32 trees.
    EXPECT_EQ(8, rounds);
    BoosterHandle shaped = nullptr;
    // This loader is also told the shape the caller will use, 5 features and 4 classes.
    ASSERT_EQ(0, BoosterLoadModelForShape(text.c_str(), 5, 4, &rounds, &shaped)) << BoosterGetLastError();
    EXPECT_EQ(predict(b), predict(shaped));
    BoosterFree(shaped);
    int classes = 0;
    ASSERT_EQ(0, BoosterGetNumClasses(loaded, &classes));
    EXPECT_EQ(4, classes);
    std::vector<double> ours = predict(b);
    EXPECT_EQ(ours, predict(loaded));
    EXPECT_EQ(text, modelText(loaded));

    // The library's own Python binding reads the same text and agrees.
    std::string model = tempPath("model.json");
    {
        std::ofstream out(model);
        // Written through c_str() so that the NUL at the end of the string stays out of the JSON
        // file. The block closes the stream before Python opens the file.
        out << text.c_str();
    }
    std::string script = tempPath("predict.py");
    {
        std::ofstream out(script);
        // The script drops the label column and marks the third feature as categorical, matching
        // categorical_feature=2. Nine significant digits are enough to carry a 32-bit float
        // without loss.
        out << "import sys, numpy as np, xgboost as xgb\n"
               "b = xgb.Booster()\n"
               "b.load_model(sys.argv[1])\n"
               "d = np.loadtxt(sys.argv[2], delimiter=',')\n"
               "m = xgb.DMatrix(d[:, 1:], missing=np.nan, feature_types=['q','q','c','q','q'],"
               " enable_categorical=True)\n"
               "for row in b.predict(m):\n"
               "    print(' '.join('%.9g' % v for v in row))\n";
    }
    std::string out;
    // Needs a python3 at this path with numpy and xgboost installed; without them the test fails
    // rather than being skipped.
    ASSERT_EQ(0, run("/usr/bin/python3 " + script + " " + model + " " + data().valid_path, &out));
    std::stringstream ss(out);
    double v;
    size_t i = 0;
    while (ss >> v) {
        // Stops the test before a surplus value would index past the end of ours; the count after
        // the loop catches too few.
        ASSERT_LT(i, ours.size());
        EXPECT_NEAR(ours[i], v, 1e-6) << "value " << i;
        ++i;
    }
    EXPECT_EQ(ours.size(), i);
    BoosterFree(loaded);
    BoosterFree(b);
}

// Two threads both times. The tests that compare models for equality rest on this.
TEST(Booster, EqualThreadCountsTrainEqualModels) {
    BoosterHandle a = trained(5), b = trained(5);
    EXPECT_EQ(modelText(a), modelText(b));
    BoosterFree(a);
    BoosterFree(b);
}

// Refusals of models, datasets, fields, parameters and labels, with a few unusual but sound texts
// between them that must still load. The damaged texts all come from one saved model of two
// rounds, eight trees.
TEST(Booster, Failures) {
    BoosterHandle b = nullptr;
    int rounds = 0;
    for (const char* text : {"", "garbage", "tree\nversion=v3\nnum_class=4\n", "{\"learner\": garbage"}) {
        SCOPED_TRACE(text);
        EXPECT_LT(BoosterLoadModelFromString(text, &rounds, &b), 0);
        // A failed load must leave the handle null, which the rows after it rely on.
        EXPECT_EQ(nullptr, b);
        EXPECT_STRNE("", BoosterGetLastError());
    }
    // Texts the library would follow blindly: refused, naming the tree and
    // the node, before the library reads them. `own`: refused on the
    // text's own counts too.
    BoosterHandle two = trained(2);
    const std::string saved = modelText(two);
    BoosterFree(two);
    // Replaces the first occurrence of a pattern in the saved text. A pattern that is not found
    // fails the test instead of quietly passing the sound text on as a damaged one.
    const auto edited = [&](const std::string& from, const std::string& to) {
        std::string t = saved;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    // The first run of categories a categorical split keeps.
    size_t run = saved.find("\"categories_sizes\":[");
    // The search key is 20 characters long, so offset 20 is the first character of the list; a
    // closing bracket there means a tree without categorical splits, which is passed over.
    while (run != std::string::npos && saved[run + 20] == ']')
        run = saved.find("\"categories_sizes\":[", run + 1);
    ASSERT_NE(run, std::string::npos);
    // Everything before the categories list of that same tree. An edit applied to the remainder
    // meets this list first, not one of an earlier tree.
    const std::string catsFrom = saved.substr(0, saved.rfind("\"categories\":[", run));
    using treeedits::entry;
    using treeedits::value;
    // `from` (a key and its value as the library wrote them) written as
    // `to`, then the sound value again under the key spelt with an escape.
    const auto repeated = [&](const std::string& from, const std::string& to, const std::string& escaped) {
        return edited(from, to + "," + escaped + from.substr(from.find(':')));
    };
    const size_t leftAt = saved.find("\"left_children\":[");
    // The array of the first tree, closing bracket included.
    const std::string left = saved.substr(leftAt, saved.find(']', leftAt) + 1 - leftAt);
    // Tree 0 (node 0 a numerical split, node 1 a categorical one, node 4 a
    // leaf) and the round of 4 trees it starts.
    ASSERT_EQ(saved.find("\"split_type\":[0,1,"), saved.find("\"split_type\":["));
    // Writing -1 over entry 4 changes nothing, so node 4 already has no child. The damaged leaf
    // value below depends on that.
    ASSERT_EQ(left, entry(left, "left_children", 4, "-1"));
    ASSERT_NE(std::string::npos, saved.find("\"tree_info\":[0,1,2,3,0,1,2,3]"));
    // The text without its last tree, and without any.
    const size_t lastTree = saved.rfind(",{\"base_weights\""), treesEnd = saved.find("}}]", lastTree) + 2;
    // The tree count is lowered to 7 along with the tree, so the refusal comes from the broken
    // round and not from a count that disagrees.
    const std::string shortRound =
        value(saved.substr(0, lastTree) + saved.substr(treesEnd), "num_trees", "\"8\"", "\"7\"");
    // The key with its bracket is 9 characters long, so this is where the first tree starts.
    const size_t treesAt = saved.find("\"trees\":[") + 9;
    const std::string noTree =
        value(saved.substr(0, treesAt) + saved.substr(treesEnd), "num_trees", "\"8\"", "\"0\"");
    std::string swapped = saved;
    // The digit is the sixth character of the match, hence + 5. Both positions are looked up in
    // the untouched text, because after the first write a search of swapped for id 1 would find
    // the tree just changed.
    swapped[saved.find("\"id\":0,") + 5] = '1';
    swapped[saved.find("\"id\":1,") + 5] = '0';
    // Replaces the list that gives each tree its class. It relies on the list standing in the text
    // exactly as asserted above, which cutting trees out does not change.
    const auto info = [](const std::string& t, const std::string& to) {
        const std::string from = "\"tree_info\":[0,1,2,3,0,1,2,3]";
        return t.substr(0, t.find(from)) + "\"tree_info\":" + to + t.substr(t.find(from) + from.size());
    };
    // One damaged text and the reason it must be refused with. In the second row a 1 is put before
    // the 8 of num_trees, so the model claims 18 trees and holds 8.
    struct Damage {
        std::string text;
        // Some messages stop before a number, such as the size of a tree, that depends on the
        // trained model.
        std::string message; // in the reason, after "Booster model text: "
        // False where the text agrees with itself and only the caller's shape rules it out: a
        // model of 6 features is sound until 5 are asked for.
        bool own;
    } damages[] = {
        {edited("\"id\":1", "\"id\":0"), "a tree id missing, repeated or beyond the trees", true},
        {edited("\"num_trees\":\"", "\"num_trees\":\"1"), "8 trees where the model has 18", true},
        {entry(saved, "split_indices", 0, "99999"),
         "tree 0: node 0 splits on feature 99999, outside the model's 5 features", true},
        {entry(saved, "split_indices", 0, "-5"),
         "tree 0: node 0 splits on feature -5, outside the model's 5 features", true},
        {entry(saved, "left_children", 0, "999999"), "tree 0: node 0 has child 999999, outside the tree's ",
         true},
        {entry(saved, "right_children", 0, "999999"), "tree 0: node 0 has child 999999, outside the tree's ",
         true},
        {entry(saved, "left_children", 0, "0"),
         "tree 0: node 0 is reached twice from the root, again from node 0", true},
        {entry(saved, "left_children", 1, "0"),
         "tree 0: node 0 is reached twice from the root, again from node 1", true},
        {entry(saved, "right_children", 0, "1"),
         "tree 0: node 1 is reached twice from the root, again from node 0", true},
        {entry(saved, "parents", 0, "5"), "tree 0: node 0, the root, names parent 5", true},
        {entry(saved, "split_conditions", 0, "0,0"), "tree 0: split_conditions has ", true},
        {entry(saved, "tree_info", 0, "99"), "tree 0 adds to class 99, outside the model's 4 classes", true},
        {value(saved, "num_class", "\"4\"", "\"1000000\"", "learner_model_param"),
         "1000000 classes where 4 are read", true},
        {value(saved, "num_feature", "\"5\"", "\"6\"", "learner_model_param"),
         "a model of 6 features where 5 are given", false},
        {value(saved, "num_parallel_tree", "\"1\"", "\"2\""),
         "trees grown in parallel, which this program does not train", true},
        {value(saved, "name", "\"gbtree\"", "\"gblinear\""),
         "a booster other than the trees this program trains", true},
        {value(saved, "name", "\"multi:softprob\"", "\"multi:softmax\""),
         "an objective this program does not train", true},
        {saved.substr(0, run) + entry(saved.substr(run), "categories_sizes", 0, "99"),
         "the categories of node ", true},
        {catsFrom + entry(saved.substr(catsFrom.size()), "categories", 0, "-1"), "names category -1", true},
        // A key given twice once its escape is read: the library would read
        // the damaged spelling, the check the sound one.
        {treeedits::repeatedArray(saved, "left_children", "left\\u005fchildren", 0, "999999"),
         "learner.gradient_booster.model.trees[0] holds the key left_children twice", true},
        {repeated("\"num_class\":\"4\"", "\"num_class\":\"1000000\"", "\"num\\u005fclass\""),
         "learner.learner_model_param holds the key num_class twice", true},
        // Values no trained model holds: a numerical split or a leaf on no
        // 32-bit number, a base score beyond float range.
        {entry(saved, "split_conditions", 0, "NaN"),
         "tree 0: node 0 splits at NaN, which is no number within the range of a 32-bit float", true},
        {entry(saved, "split_conditions", 0, "-Infinity"), "tree 0: node 0 splits at -Infinity, which", true},
        {entry(saved, "split_conditions", 0, "1E308"), "tree 0: node 0 splits at 1e+308, which", true},
        {entry(saved, "split_conditions", 4, "NaN"),
         "tree 0: node 4, a leaf, adds NaN, which is no number within the range of a 32-bit float", true},
        {value(saved, "base_score", "\"5E-1\"", "\"1E300\""),
         "base_score 1E300 is no number within the range of a 32-bit float", true},
        // Trees out of their rounds and places.
        {info(shortRound, "[0,1,2,3,0,1,2]"), "7 trees, not whole rounds of 4", true},
        {info(noTree, "[]"), "no tree", true},
        {info(saved, "[1,0,2,3,0,1,2,3]"), "tree 0 adds to class 1 in place of class 0", true},
        {swapped, "tree 0 has id 1", true},
    };
    for (const Damage& c : damages) {
        SCOPED_TRACE(c.message);
        EXPECT_LT(BoosterLoadModelForShape(c.text.c_str(), 5, 4, &rounds, &b), 0);
        EXPECT_EQ(nullptr, b);
        const std::string why = BoosterGetLastError();
        // The prefix must open the message, while the reason may stand anywhere after it.
        EXPECT_EQ(why.find("Booster model text: "), 0u) << why;
        EXPECT_NE(why.find(c.message), std::string::npos) << why;
        // The same text without a shape: -1 where its own contents are at fault, 0 where it loads.
        EXPECT_EQ(c.own ? -1 : 0, BoosterLoadModelFromString(c.text.c_str(), &rounds, &b))
            << BoosterGetLastError();
        // A row that loads leaves a model in b. It is freed and the handle cleared, because the
        // next row expects null after its refusal.
        BoosterFree(b);
        b = nullptr;
    }
    // Texts that read and predict as the saved one: the NaN the library
    // writes at a categorical split (whose condition it never reads, so any
    // value there), and keys and values spelt with escapes, given once.
    ASSERT_EQ(saved, entry(saved, "split_conditions", 1, "NaN"));
    ASSERT_EQ(0, BoosterLoadModelForShape(saved.c_str(), 5, 4, &rounds, &b)) << BoosterGetLastError();
    // The reference is the saved text loaded again, so the three variants are compared with a
    // model that took the same path.
    const std::vector<double> expected = predict(b);
    BoosterFree(b);
    b = nullptr;
    const std::string sound[] = {
        entry(saved, "split_conditions", 1, "-Infinity"),
        edited("\"left_children\":", "\"left\\u005fchildren\":"),
        edited("\"multi:softprob\"", "\"multi\\u003asoftprob\""),
    };
    for (const std::string& text : sound) {
        // The start of the text is enough to tell the rows apart in a failure report that would
        // otherwise print a whole model.
        SCOPED_TRACE(text.substr(0, 200));
        ASSERT_EQ(0, BoosterLoadModelForShape(text.c_str(), 5, 4, &rounds, &b)) << BoosterGetLastError();
        // Eight trees over four classes make two rounds.
        EXPECT_EQ(2, rounds);
        EXPECT_EQ(expected, predict(b));
        BoosterFree(b);
        b = nullptr;
    }
    // The text whole, read for another shape than its own.
    EXPECT_LT(BoosterLoadModelForShape(saved.c_str(), 6, 4, &rounds, &b), 0);
    EXPECT_STREQ("Booster model text: a model of 5 features where 6 are given", BoosterGetLastError());
    EXPECT_LT(BoosterLoadModelForShape(saved.c_str(), 5, 1, &rounds, &b), 0);
    EXPECT_STREQ("Booster model text: 4 classes where 1 is read", BoosterGetLastError());
    EXPECT_EQ(nullptr, b);
    BoosterDatasetHandle d = nullptr;
    EXPECT_LT(BoosterDatasetCreateFromFile(tempPath("absent.csv").c_str(), kDataParams, nullptr, &d), 0);
    struct Bad {
        const char* name;
        const char* text;
        const char* message;
    } bad[] = {
        {"empty.csv", "", "No rows"},
        {"word.csv", "1,2,3,4,5,6\n0,1,x,3,4,5\n", "line 2"},
        {"short.csv", "1,2,3,4,5,6\n0,1,2\n", "line 2"},
        {"nolabel.csv", "nan,1,2,3,4,5\n", "line 1"},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.name);
        // The temporary stream closes at the end of this statement, so the file is complete when
        // it is read below.
        std::ofstream(tempPath(c.name)) << c.text;
        EXPECT_LT(BoosterDatasetCreateFromFile(tempPath(c.name).c_str(), kDataParams, nullptr, &d), 0);
        EXPECT_NE(std::string(BoosterGetLastError()).find(c.message), std::string::npos)
            << BoosterGetLastError();
        EXPECT_NE(std::string(BoosterGetLastError()).find(c.name), std::string::npos)
            << BoosterGetLastError();
    }
    std::vector<float> w(3, 1.0f);
    // Three weights for 800 rows: a field must match the row count.
    EXPECT_LT(BoosterDatasetSetField(data().train, "weight", w.data(), 3, BOOSTER_DTYPE_FLOAT32), 0);
    // One unknown name refuses the whole text, even beside a valid one.
    EXPECT_LT(BoosterCreate(data().train, "num_leaves=63 bogus=1", &b), 0);
    // A label outside the classes fails the first round.
    std::ofstream(tempPath("label9.csv")) << "9,1,2,3,4,5\n0,1,2,3,4,5\n";
    // The dataset parameters give no class count, so a label of 9 is accepted here and by
    // BoosterCreate; with four classes the valid labels are 0 to 3.
    ASSERT_EQ(0, BoosterDatasetCreateFromFile(tempPath("label9.csv").c_str(), kDataParams, nullptr, &d));
    ASSERT_EQ(0, BoosterCreate(d, kBoosterParams, &b));
    int finished = 0;
    EXPECT_LT(BoosterUpdateOneIter(b, &finished), 0);
    // A booster whose round failed still belongs to the test and is freed, before the dataset it
    // was created on.
    BoosterFree(b);
    BoosterDatasetFree(d);
}

TEST(Booster, WeightsChangeTheModel) {
    int n = 0;
    ASSERT_EQ(0, BoosterDatasetGetNumData(data().train, &n));
    EXPECT_EQ(800, n);
    BoosterHandle plain = trained(3);
    std::string before = modelText(plain);
    BoosterFree(plain);
    std::vector<double> w(n);
    // Weights run 1, 2, 3, 1 and so on; equal weights would not show that single rows are told
    // apart.
    for (int i = 0; i < n; ++i) w[i] = 1 + (i % 3);
    ASSERT_EQ(0, BoosterDatasetSetField(data().train, "weight", w.data(), n, BOOSTER_DTYPE_FLOAT64));
    BoosterHandle weighted = trained(3);
    // Training repeats itself on equal input, so a difference here comes from the weights.
    EXPECT_NE(before, modelText(weighted));
    BoosterFree(weighted);
    std::vector<float> ones(n, 1.0f);
    // Puts every row of the shared training set back to equal weight for tests that run later, and
    // passes floats where the call above passed doubles.
    ASSERT_EQ(0, BoosterDatasetSetField(data().train, "weight", ones.data(), n, BOOSTER_DTYPE_FLOAT32));
}

// A binary model trained from matrices in memory: one probability per row,
// the metrics under their names in the order asked, split counts per column.
TEST(Booster, BinaryFromMatrices) {
    // Its own generator and seed, so these rows do not depend on the shared data.
    std::mt19937 rng(5);
    std::normal_distribution<double> n01(0, 1);
    std::vector<double> m;
    std::vector<float> labels;
    for (int i = 0; i < 400; ++i) {
        const double a = n01(rng), b = n01(rng);
        const int t = i % 2;
        // Four columns: the categorical t, the two normals a and b, and a noise column that is
        // infinite in every fifth row, so both training and prediction meet infinity.
        m.insert(m.end(), {static_cast<double>(t), a, b, i % 5 == 0 ? INFINITY : n01(rng)});
        // The label depends on t and a but not on b. Leaving out the random term, a = -0.5 gives
        // 0.3 and label 1 when t is 1, but -1.3 and label 0 when t is 0.
        labels.push_back(a + (t ? 0.8 : -0.8) + 0.3 * n01(rng) > 0 ? 1.0f : 0.0f);
    }
    const char* dataParams =
        "header=false label_column=0 verbosity=-1 two_round=true subsample_for_bin=300000 "
        "bin_construct_sample_cnt=300000 categorical_feature=0";
    BoosterDatasetHandle train = nullptr, valid = nullptr;
    // The first 300 rows train and the last 100 validate. At 4 values a row the second part starts
    // at 300 * 4 = 1200, and its labels at 300.
    ASSERT_EQ(0, BoosterDatasetCreateFromMat(m.data(), BOOSTER_DTYPE_FLOAT64, 300, 4, 1, dataParams, nullptr,
                                             &train))
        << BoosterGetLastError();
    ASSERT_EQ(0, BoosterDatasetCreateFromMat(m.data() + 1200, BOOSTER_DTYPE_FLOAT64, 100, 4, 1, dataParams,
                                             train, &valid))
        << BoosterGetLastError();
    // The matrix holds features only, so the labels are set separately, before the booster is
    // created.
    ASSERT_EQ(0, BoosterDatasetSetField(train, "label", labels.data(), 300, BOOSTER_DTYPE_FLOAT32));
    ASSERT_EQ(0, BoosterDatasetSetField(valid, "label", labels.data() + 300, 100, BOOSTER_DTYPE_FLOAT32));
    BoosterHandle b = nullptr;
    ASSERT_EQ(0,
              BoosterCreate(train,
                            "objective=binary boosting=gbdt metric=binary_logloss,binary_error num_leaves=7 "
                            "scale_pos_weight=10 seed=2019 num_threads=2 verbosity=-1",
                            &b))
        << BoosterGetLastError();
    ASSERT_EQ(0, BoosterAddValidData(b, valid));
    for (int i = 0; i < 20; ++i) {
        int finished = 1;
        ASSERT_EQ(0, BoosterUpdateOneIter(b, &finished));
    }
    int n = 0;
    ASSERT_EQ(0, BoosterGetEvalCounts(b, &n));
    ASSERT_EQ(2, n);
    // Buffers on the heap this time, reached through an array of pointers as the call expects.
    std::vector<std::vector<char>> bufs(2, std::vector<char>(256));
    char* ptrs[2] = {bufs[0].data(), bufs[1].data()};
    size_t need = 0;
    ASSERT_EQ(0, BoosterGetEvalNames(b, 2, &n, 256, &need, ptrs));
    EXPECT_STREQ("binary_logloss", ptrs[0]);
    EXPECT_STREQ("binary_error", ptrs[1]);
    double ev[2] = {-1, -1};
    // Index 0 asks for the metrics on the training data, in the order of the names above.
    ASSERT_EQ(0, BoosterGetEval(b, 0, &n, ev));
    EXPECT_GT(ev[0], 0);
    EXPECT_LT(ev[1], 0.5);
    // Filled with -1 so that the check for values of at least 0 also shows that all four columns
    // were written.
    std::vector<double> imp(4, -1);
    ASSERT_EQ(0, BoosterFeatureImportance(b, -1, 0, imp.data())) << BoosterGetLastError();
    EXPECT_GT(imp[1], 0); // the informative column is split on
    for (double v : imp) EXPECT_GE(v, 0);
    // One value per row, not one per class as in the four-class model.
    std::vector<double> p(100, -1);
    int64_t len = 0;
    ASSERT_EQ(0, BoosterPredictForMat(b, m.data() + 1200, BOOSTER_DTYPE_FLOAT64, 100, 4, 1,
                                      BOOSTER_PREDICT_NORMAL, 0, -1, "num_threads=1", &len, p.data()));
    EXPECT_EQ(100, len);
    for (double v : p) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 1);
    }
    // The booster goes first, then the datasets it was trained and evaluated on.
    BoosterFree(b);
    BoosterDatasetFree(train);
    BoosterDatasetFree(valid);
    BoosterDatasetHandle none = nullptr;
    // A matrix of no rows is refused, and the handle stays null.
    EXPECT_GT(
        0, BoosterDatasetCreateFromMat(m.data(), BOOSTER_DTYPE_FLOAT64, 0, 4, 1, dataParams, nullptr, &none));
    EXPECT_NE(std::string(BoosterGetLastError()).find("no rows"), std::string::npos);
    EXPECT_EQ(nullptr, none);
}

} // namespace
} // namespace quiravel
