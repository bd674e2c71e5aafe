// The training loop of one model: early stopping, rollback and the model
// text, driven by a scripted booster that reports a chosen metric curve.
#include "algo/vmodel/BoosterTrainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>

#include "TestUtil.h"
#include "base/Exception.h"

namespace quiravel {
namespace {

// The script: the validation metric of round i (0-based) per metric.
struct Script {
    // Called by fakeEval with the round the model now ends on, so after a rollback an earlier
    // round would be asked for again.
    std::function<double(int round, int metric)> value;
    int metrics = 1;
    // The fakes count calls here. Rolled back updates stay in updates, so updates - rollbacks is
    // the number of rounds the model holds.
    int updates = 0, rollbacks = 0, evals = 0;
    // Compared before the update is counted, so 7 makes the eighth update report "finished"; -1
    // matches no round.
    int finishAt = -1; // the round whose update reports "finished"
    int createStatus = 0;
} script;

// The address of a static int serves as a non-null handle that outlives the trainer; the fakes
// never look behind it.
int fakeDataset(const char*, const char*, void*, void** out) {
    static int d;
    *out = &d;
    return 0;
}
int fakeSetField(void*, const char*, const void*, int, int) {
    return 0;
}
int fakeFree(void*) {
    return 0;
}
int fakeCreate(void*, const char*, void** out) {
    static int b;
    *out = &b;
    return script.createStatus;
}
int fakeAddValid(void*, void*) {
    return 0;
}
int fakeNumClasses(void*, int* n) {
    *n = 4;
    return 0;
}
int fakeEvalCounts(void*, int* n) {
    *n = script.metrics;
    return 0;
}
int fakeEvalNames(void*, int len, int* out, size_t, size_t*, char** names) {
    const char* all[2] = {"multi_logloss", "multi_error"};
    // Holds for len up to 2, the number of names in the table.
    for (int i = 0; i < len; ++i) strcpy(names[i], all[i]);
    *out = len;
    return 0;
}
int fakeUpdate(void*, int* finished) {
    *finished = script.updates == script.finishAt ? 1 : 0;
    ++script.updates;
    return 0;
}
int fakeEval(void*, int idx, int* n, double* v) {
    EXPECT_EQ(1, idx);
    ++script.evals;
    // The update is already counted when its round is evaluated, hence the -1: after the first
    // update 1 - 0 - 1 gives round 0.
    for (int m = 0; m < script.metrics; ++m) v[m] = script.value(script.updates - script.rollbacks - 1, m);
    *n = script.metrics;
    return 0;
}
int fakeRollback(void*) {
    ++script.rollbacks;
    return 0;
}
int fakeSave(void*, int, int, int64_t len, int64_t* out, char* s) {
    // The text names the rounds left after rollbacks, so a test can tell from the saved model how
    // far it was cut back.
    const std::string text = "model of " + std::to_string(script.updates - script.rollbacks) + " rounds";
    *out = static_cast<int64_t>(text.size()) + 1;
    // The length is reported even when the buffer is too short, so a caller can ask again with
    // room. "model of 6 rounds" has 17 characters and needs 18 bytes with its NUL.
    if (len >= *out) memcpy(s, text.c_str(), text.size() + 1);
    return 0;
}
const char* fakeError() {
    return "scripted failure";
}

// Entries are matched by position and must keep the member order of BoosterCalls; fakeFree fills
// two of the slots.
const BoosterCalls kFake = {fakeDataset,    fakeSetField,   fakeFree,      fakeCreate, fakeAddValid,
                            fakeNumClasses, fakeEvalCounts, fakeEvalNames, fakeUpdate, fakeEval,
                            fakeRollback,   fakeSave,       fakeFree,      fakeError};

std::string files[6];

// Files 0, 2 and 4 get two data rows, files 1 and 3 two lines of "1"; file 5 stays empty unless
// withTest is set.
void writeFiles(bool withTest) {
    for (int i = 0; i < 6; ++i) {
        files[i] = testutil::tempPath("f" + std::to_string(i));
        testutil::writeFile(files[i],
                            i % 2 == 1 && (i < 4 || withTest) ? "1\n1\n" : (i % 2 ? "" : "0,1\n1,2\n"));
    }
}

BoosterParamList params(int trees, int early) {
    BoosterParamList p;
    p.set("num_trees", std::to_string(trees));
    p.set("early_stopping_round", std::to_string(early));
    return p;
}

struct Outcome {
    int updates, rollbacks, rounds;
    std::string text;
};

Outcome train(int trees, int early, std::function<double(int, int)> value, int metrics = 1,
              int finishAt = -1) {
    // The script is global, so it is reset first; otherwise counts and settings of the previous
    // run would leak into this one.
    script = Script();
    script.value = std::move(value);
    script.metrics = metrics;
    script.finishAt = finishAt;
    writeFiles(false);
    BoosterTrainer t(kFake);
    t.setup(params(trees, early), BoosterParamList(), files);
    t.run();
    return {script.updates, script.rollbacks, t.rounds(), t.saveModelToString()};
}

TEST(BoosterTrainer, EarlyStoppingKeepsTheBestRounds) {
    // Best at round 5, worse after: stops at round 1005, 1000 rolled back.
    Outcome r = train(10000, 1000, [](int i, int) { return i <= 5 ? 1.0 - 0.1 * i : 0.9; });
    // Rounds count from 0, so stopping at round 1005 means 1006 updates; less 1000 rollbacks, 6
    // rounds remain.
    EXPECT_EQ(1006, r.updates);
    EXPECT_EQ(1000, r.rollbacks);
    EXPECT_EQ(6, r.rounds);
    EXPECT_EQ(std::string("model of 6 rounds") + '\0', r.text); // the NUL is kept
}

// With a constant metric and a patience of 3, round 0 is the best and rounds 1 to 3 bring nothing:
// 4 updates, 1 round kept. In the last case metric 0 improves throughout, but metric 1 is best at
// round 1 and flat from round 2, so patience 4 ends at round 5: 6 updates, 2 rounds kept.
TEST(BoosterTrainer, Cases) {
    struct Case {
        const char* what;
        int trees, early;
        std::function<double(int, int)> value;
        int metrics, finishAt;
        int updates, rounds;
    } cases[] = {
        {"no stop: num_trees rounds", 50, 10, [](int i, int) { return 1.0 / (i + 1); }, 1, -1, 50, 50},
        {"equal is no improvement", 100, 3, [](int, int) { return 0.5; }, 1, -1, 4, 1},
        {"NaN never stops", 30, 3, [](int, int) { return NAN; }, 1, -1, 30, 30},
        {"finished ends without evaluating", 100, 5, [](int i, int) { return 1.0 / (i + 1); }, 1, 7, 8, 8},
        {"early stopping off", 20, 0, [](int, int) { return 0.5; }, 1, -1, 20, 20},
        {"second metric stops", 100, 4,
         [](int i, int m) { return m == 0 ? 1.0 / (i + 1) : (i < 2 ? 1.0 - i * 0.1 : 0.95); }, 2, -1, 6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = train(c.trees, c.early, c.value, c.metrics, c.finishAt);
        EXPECT_EQ(c.updates, r.updates);
        EXPECT_EQ(c.rounds, r.rounds);
    }
}

TEST(BoosterTrainer, FailuresNameTheStep) {
    script = Script();
    script.value = [](int, int) { return 0.0; };
    writeFiles(false);
    // early_stopping_round is left out on purpose, which setup must report by throwing.
    BoosterParamList p;
    p.set("num_trees", "10");
    {
        BoosterTrainer t(kFake);
        try {
            t.setup(p, BoosterParamList(), files);
            ADD_FAILURE();
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("Hyperparameters are missing"));
        }
    }
    // The fake still hands out a handle but returns a failing status; the expected message joins
    // the step's name to the text of fakeError.
    script.createStatus = -1;
    {
        BoosterTrainer t(kFake);
        try {
            t.setup(params(10, 5), BoosterParamList(), files);
            ADD_FAILURE();
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string::npos,
                      std::string(e.what()).find("Model Initialization. scripted failure"));
        }
    }
    EXPECT_THROW(BoosterTrainer::loadWeights(testutil::tempPath("absent")), RuntimeError);
    // A line that is no number counts as 0, and the empty line ends the list, so the 7 is not
    // read.
    testutil::writeFile(testutil::tempPath("w"), "1.5\nx\n2\n\n7\n");
    EXPECT_EQ((std::vector<float>{1.5f, 0.0f, 2.0f}), BoosterTrainer::loadWeights(testutil::tempPath("w")));
}

TEST(BoosterParamList, LaterEntriesReplaceInPlace) {
    BoosterParamList p;
    p.set("a", "1");
    p.set("b", "2");
    p.set("a", "3");
    // "a" keeps its first place though its value was set last, and each entry is followed by a
    // space, the last one too.
    EXPECT_EQ("a=3 b=2 ", p.text());
    EXPECT_EQ("3", p.get("a"));
    EXPECT_FALSE(p.has("c"));
}

} // namespace
} // namespace quiravel
