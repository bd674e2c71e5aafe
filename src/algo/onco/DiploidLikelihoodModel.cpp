#include "algo/onco/DiploidLikelihoodModel.h"

#include <cmath>

namespace quiravel {

const uint8_t kGenotypeAlleles[10][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2},
                                         {2, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}};

namespace {
constexpr double kLog10Half = -0.3010299956639812;
constexpr double kLog10Three = 0.47712125471966244;
} // namespace

void calcBaseLikelihoods(int o, int q, double out[4], double x) {
    if (q == 0) {
        for (int d = 0; d < 4; ++d) out[d] = 0;
        return;
    }
    const double b = std::log10(1 - x);
    const double c = std::log10(x / 3);
    const double hit = std::log10(1 - std::pow(10.0, -q / 10.0));
    const double miss = -q / 10.0 - kLog10Three;
    for (int d = 0; d < 4; ++d) {
        double sum = 0;
        for (int k = 0; k < 4; ++k) sum += std::pow(10.0, (k == d ? b : c) + (k == o ? hit : miss));
        out[d] = std::log10(sum);
    }
}

VarAlleleDiploidModel::VarAlleleDiploidModel(double f, double x) : x_(x) {
    for (int r = 0; r < 4; ++r) {
        for (int g = 0; g < 10; ++g) {
            const int a1 = kGenotypeAlleles[g][0], a2 = kGenotypeAlleles[g][1];
            if (a1 == a2) {
                w1_[r][g] = w2_[r][g] = kLog10Half;
            } else if (r == a1) {
                w1_[r][g] = std::log10(1 - f);
                w2_[r][g] = std::log10(f);
            } else if (r == a2) {
                w1_[r][g] = std::log10(f);
                w2_[r][g] = std::log10(1 - f);
            } else {
                w1_[r][g] = w2_[r][g] = kLog10Half;
            }
        }
    }
}

void VarAlleleDiploidModel::addBase(int r, int o, int q, double gl[10]) const {
    double L[4];
    calcBaseLikelihoods(o, q, L, x_);
    for (int g = 0; g < 10; ++g) {
        const int a1 = kGenotypeAlleles[g][0], a2 = kGenotypeAlleles[g][1];
        gl[g] += std::log10(std::pow(10.0, L[a1] + w1_[r][g]) + std::pow(10.0, L[a2] + w2_[r][g]));
    }
}

VarAlleleDiploidModelWithCache::VarAlleleDiploidModelWithCache(double f, double x)
    : table_(static_cast<size_t>(4 * 4 * kQuals * 10), 0.0) {
    const VarAlleleDiploidModel model(f, x);
    for (int r = 0; r < 4; ++r)
        for (int o = 0; o < 4; ++o)
            for (int q = 0; q < kQuals; ++q) model.addBase(r, o, q, &table_[((r * 4 + o) * kQuals + q) * 10]);
}

void VarAlleleDiploidModelWithCache::addBase(int r, int o, int q, double gl[10]) const {
    const double* row = &table_[((r * 4 + o) * kQuals + q) * 10];
    for (int g = 0; g < 10; ++g) gl[g] += row[g];
}

} // namespace quiravel
