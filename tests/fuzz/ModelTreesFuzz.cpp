// Fuzz target of the tree texts inside model payloads: the first byte picks
// the reader. Even: a gradient-boosted booster text read for the shape its
// caller predicts with (byte 1 the features a row, byte 2 the classes read
// back), then a prediction for three rows (zeros, missing values, large
// values); the text follows from byte 3. Odd: a random-forest text, then the
// share of trees voting for one row of zeros; the text follows from byte 1.
// A text that is no model must end in an error.
#include "FuzzTarget.h"
#include "external/booster/Booster.h"
#include "external/rtrees/CvRTrees.h"

#include <cmath>
#include <exception>
#include <string>
#include <vector>

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(model_trees) {
    if (size == 0) return;
    if (data[0] % 2 == 0) {
        if (size < 3) return;
        const int features = data[1], classes = data[2];
        const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);
        void* b = nullptr;
        if (BoosterLoadModelForShape(text.c_str(), features, classes, nullptr, &b) != 0 || !b) return;
        std::vector<double> rows;
        for (const double v : {0.0, static_cast<double>(NAN), 1e30}) rows.insert(rows.end(), features, v);
        std::vector<double> out(3 * static_cast<size_t>(classes));
        int64_t len = 0;
        BoosterPredictForMat(b, rows.data(), BOOSTER_DTYPE_FLOAT64, 3, features, 1, BOOSTER_PREDICT_NORMAL, 0,
                             -1, "num_threads=1", &len, out.data());
        BoosterFree(b);
        return;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        CvRTrees forest;
        forest.read(text, "my_model");
        if (!forest.trained()) return;
        const int n = forest.getVarCount();
        if (n < 0 || n > 4096) return;
        std::vector<float> row(static_cast<size_t>(n), 0.0f);
        volatile float p = forest.predict_prob(row.data());
        (void)p;
    } catch (const std::exception&) {}
}
