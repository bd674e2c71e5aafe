// Diploid genotype likelihoods whose heterozygous genotypes may carry the
// non-reference allele at a fraction other than one half. Genotypes of two
// bases are indexed AA, AC, CC, AG, CG, GG, AT, CT, GT, TT: alleles j <= k give
// index k(k+1)/2 + j. Bases are indexes A 0, C 1, G 2, T 3. Likelihoods are
// base-10 logarithms.
//
// Models are built before any engine runs and read-only afterwards; a cached
// model may be shared by every engine without locks.
#pragma once

#include <cstdint>
#include <vector>

namespace quiravel {

// log10 P(observed base o | true base d) for d = 0..3, for a base of quality
// q (0..256; never wrapped to 8 bits), when the true base of a read differs from the allele before sequencing
// with probability x. A quality-0 base carries no information: all 0.
void calcBaseLikelihoods(int o, int q, double out[4], double x);

class DiploidLikelihoodModel {
public:
    // Adds the log10 likelihood of one observation (reference base r,
    // observed base o, both 0..3; quality q 0..256) under each of the 10
    // genotypes to gl.
    virtual void addBase(int r, int o, int q, double gl[10]) const = 0;
    virtual ~DiploidLikelihoodModel() = default;
};

class VarAlleleDiploidModel : public DiploidLikelihoodModel {
public:
    // f: fraction of the non-reference allele of a heterozygous genotype
    // that contains the reference; x: substitution prior.
    VarAlleleDiploidModel(double f, double x);
    void addBase(int r, int o, int q, double gl[10]) const override;

private:
    double w1_[4][10];
    double w2_[4][10];
    double x_;
};

// The same values looked up from a table filled at construction: ten
// additions per base instead of twenty exponentials and ten logarithms.
class VarAlleleDiploidModelWithCache : public DiploidLikelihoodModel {
public:
    VarAlleleDiploidModelWithCache(double f, double x);
    void addBase(int r, int o, int q, double gl[10]) const override;

private:
    static constexpr int kQuals = 257;
    std::vector<double> table_; // [r][o][q][genotype]
};

// The two alleles of each genotype index.
extern const uint8_t kGenotypeAlleles[10][2];

} // namespace quiravel
