// Small somatic model sets for the tests: forests trained on synthetic rows
// whose class follows TLOD, their descriptions and model files, and a VCF
// header that declares the fields the features read.
#pragma once

#include "TestUtil.h"
#include "algo/ModelFile.h"
#include "external/rtrees/CvRTrees.h"

#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace quiravel {
namespace tnfixture {

// SNP features: TLOD, the tumor's AF, DP; INDEL features: TLOD and the
// tumor's alt share.
const char kSnpFeatures[] = "TLOD,AF<0>,DP";
const char kIndelFeatures[] = "TLOD,AD<0>[1]/DP";

const char kHeader[] = "##fileformat=VCFv4.2\n"
                       "##FILTER=<ID=PASS,Description=\"All filters passed\">\n"
                       "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
                       "##INFO=<ID=TLOD,Number=A,Type=Float,Description=\"Tumor LOD\">\n"
                       "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
                       "##INFO=<ID=NOTE,Number=1,Type=String,Description=\"Free text\">\n"
                       "##INFO=<ID=ML_PROB,Number=1,Type=Float,Description=\"Earlier probability\">\n"
                       "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                       "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allele depths\">\n"
                       "##FORMAT=<ID=AF,Number=A,Type=Float,Description=\"Allele fraction\">\n"
                       "##contig=<ID=chr1,length=20000>\n"
                       "##contig=<ID=chr2,length=6000>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n";

// A forest of `trees` trees over `cols` features; the class is TLOD (column
// 0) above 8, with one label in ten flipped.
inline std::string trainForest(int cols, int trees, uint32_t seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(0, 1);
    const int rows = 500;
    std::vector<float> X, Y;
    for (int i = 0; i < rows; ++i) {
        float tlod = u(g) * 20;
        X.push_back(tlod);
        for (int c = 1; c < cols; ++c) X.push_back(u(g) * (c == 2 ? 60 : 1));
        float label = tlod > 8 ? 1.0f : 0.0f;
        if (u(g) < 0.1f) label = 1 - label;
        Y.push_back(label);
    }
    std::vector<uint8_t> types((size_t)cols + 1, 0);
    types[(size_t)cols] = 1;
    CvRTParams p;
    p.max_depth = 6;
    p.min_sample_count = 5;
    p.nactive_vars = cols > 1 ? 2 : 1;
    p.max_num_of_trees_in_the_forest = trees;
    CvRTrees::setThreadSeed(seed);
    CvRTrees f;
    f.train(X.data(), rows, cols, Y.data(), types.data(), nullptr, p);
    return f.write("my_model");
}

// A description with both models, each with its own features.
inline nlohmann::json description(double snpCutoff = 0.5, double indelCutoff = 0.5) {
    nlohmann::json d;
    d["Models"]["SNP"]["cutoff"] = snpCutoff;
    d["Models"]["SNP"]["ModelType"] = "RF";
    d["Models"]["SNP"]["Features"] = kSnpFeatures;
    d["Models"]["SNP"]["RF"] = trainForest(3, 20, 11);
    d["Models"]["INDEL"]["cutoff"] = indelCutoff;
    d["Models"]["INDEL"]["ModelType"] = "RF";
    d["Models"]["INDEL"]["Features"] = kIndelFeatures;
    d["Models"]["INDEL"]["RF"] = trainForest(2, 20, 12);
    return d;
}

inline std::string writeModel(const std::string& path, const std::string& descriptionText) {
    EXPECT_TRUE(writeModelFile(path, "##Created on 2026-1-1 by the tests\n", descriptionText));
    return path;
}

} // namespace tnfixture
} // namespace quiravel
