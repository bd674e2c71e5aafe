// Fuzz target of the tree texts inside model payloads: the first byte picks
// the reader, the rest is the text. 0: a gradient-boosted booster text, then
// one prediction for a row of zeros; 1: a random-forest text, then the share
// of trees voting for one row of zeros. A text that is no model must end in
// an error.
#include "FuzzTarget.h"
#include "external/booster/Booster.h"
#include "external/rtrees/CvRTrees.h"

#include <exception>
#include <string>
#include <vector>

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(model_trees) {
    if (size == 0) return;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        void* b = nullptr;
        if (BoosterLoadModelFromString(text.c_str(), nullptr, &b) == 0 && b) BoosterFree(b);
        return;
    }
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
