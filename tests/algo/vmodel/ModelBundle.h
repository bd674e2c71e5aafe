// A small genotype-model bundle for the tests: two boosters trained on
// synthetic rows of the default feature lists, packed with writeModelFile.
#pragma once

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestUtil.h"
#include "algo/ModelFile.h"
#include "algo/vmodel/DNAModelData.h"
#include "external/booster/Booster.h"

namespace quiravel {
namespace testbundle {

// Rows whose class follows QUAL (column 0) and DP (column 6 of the feature
// vector, where present) loosely, so that real calls get varied verdicts.
inline std::string trainText(size_t cols, unsigned seed, int rounds) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> q(0, 1500), u(0, 1);
    std::string path = testutil::tempPath("rows" + std::to_string(seed) + ".csv");
    {
        std::ofstream out(path);
        for (int i = 0; i < 600; ++i) {
            double qual = q(rng);
            int label = qual < 150 ? 0 : qual < 700 ? 1 : qual < 1400 ? 2 : 3;
            if (u(rng) < 0.1) label = static_cast<int>(u(rng) * 4);
            out << label << "," << qual;
            for (size_t c = 1; c < cols; ++c) out << "," << (c == 6 ? qual / 20 : u(rng) * 10);
            out << "\n";
        }
    }
    BoosterDatasetHandle d = nullptr;
    BoosterDatasetCreateFromFile(path.c_str(), "header=false label_column=0", nullptr, &d);
    BoosterHandle b = nullptr;
    BoosterCreate(d,
                  "objective=multiclass num_class=4 metric=multi_logloss learning_rate=0.3 num_leaves=7 "
                  "num_threads=1 seed=1",
                  &b);
    for (int i = 0; i < rounds; ++i) {
        int f = 0;
        BoosterUpdateOneIter(b, &f);
    }
    int64_t len = 0;
    BoosterSaveModelToString(b, 0, 0, 0, &len, nullptr);
    std::string text(len, '\0');
    BoosterSaveModelToString(b, 0, 0, len, &len, &text[0]);
    BoosterFree(b);
    BoosterDatasetFree(d);
    return text; // ends with its NUL, as the trainer stores it
}

inline nlohmann::json document() {
    nlohmann::json doc;
    doc["model_ID"] = "";
    doc["algo_name"] = "Morvelan";
    doc["algo_param"] = nlohmann::json::object();
    doc["model_version"] = 20220301;
    doc["SNP_model"] = trainText(DNAModelData::defaultSnpFeatures().size(), 1, 12);
    doc["INDEL_model"] = trainText(DNAModelData::defaultIndelFeatures().size(), 2, 12);
    return doc;
}

inline std::string write(const std::string& name, const nlohmann::json& doc) {
    std::string path = testutil::tempPath(name);
    writeModelFile(path, "##Created for a test\n", doc.dump());
    return path;
}

} // namespace testbundle
} // namespace quiravel
