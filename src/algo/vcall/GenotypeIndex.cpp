/*
 * Ranks allele-count vectors by summing one binomial coefficient per sorted allele copy. recalc()
 * derives ploidy and rank from the counts, while next() changes both counts and rank in place,
 * which is cheaper when walking a whole ploidy. After set() the rank is -1 and next() refuses to
 * step until recalc() has run.
 */
#include "algo/vcall/GenotypeIndex.h"

#include <algorithm>

#include "algo/Algo.h"

namespace quiravel {

namespace {

int64_t binom(int64_t n, int64_t k) {
    if (k < 0 || n < k) return 0;
    k = std::min(k, n - k);
    int64_t r = 1;
    // Each partial product r * (n - k + i) / i is itself a binomial
    // coefficient, so the division is exact.
    for (int64_t i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return r;
}

} // namespace

GenotypeIndex::GenotypeIndex(size_t alleles, int p) : counts(alleles, 0) {
    if (alleles > 0) counts[0] = p;
    recalc();
}

void GenotypeIndex::set(size_t a, int c) {
    if (c < 0) contractFailed("c >= 0", __FILE__, __LINE__, __func__);
    counts.at(a) = c;
    index = -1;
}

void GenotypeIndex::recalc() {
    ploidy = 0;
    for (int c : counts) ploidy += c;
    if (ploidy == 0) {
        index = -1;
        return;
    }
    int64_t idx = 0;
    int m = 1;
    // Counts {0,1,1} give allele 1 at m = 1 and allele 2 at m = 2, so idx = binom(1,1) +
    // binom(3,2) = 4, the place of 1/2.
    for (size_t a = 0; a < counts.size(); ++a)
        for (int k = 0; k < counts[a]; ++k, ++m) idx += binom((int64_t)a + m - 1, m);
    if (idx < 0) contractFailed("index >= 0", __FILE__, __LINE__, __func__);
    index = (int32_t)idx;
}

bool GenotypeIndex::next() {
    if (counts.empty() || index < 0) return false;
    if (counts[0] > 0) {
        if (counts.size() < 2) {
            counts.back() = 0;
            index = -1;
            return false;
        }
        --counts[0];
        ++counts[1];
        ++index;
        return true;
    }
    size_t j = 1;
    while (j < counts.size() && counts[j] == 0) ++j;
    if (j + 1 >= counts.size()) {
        counts.back() = 0;
        index = -1;
        return false;
    }
    // The lowest occupied allele gives one copy to its successor and the rest fall back to allele
    // 0: {0,2,0} (1/1, index 2) becomes {1,0,1} (0/2, index 3).
    counts[0] = counts[j] - 1;
    counts[j] = 0;
    ++counts[j + 1];
    ++index;
    return true;
}

int64_t GenotypeIndex::count(int alleles, int ploidy) {
    if (alleles <= 0 || ploidy < 0) return 0;
    return binom((int64_t)alleles - 1 + ploidy, ploidy);
}

int64_t GenotypeIndex::indexOf(std::vector<int> alleles) {
    std::sort(alleles.begin(), alleles.end());
    int64_t idx = 0;
    for (size_t m = 1; m <= alleles.size(); ++m)
        idx += binom((int64_t)alleles[m - 1] + (int64_t)m - 1, (int64_t)m);
    return idx;
}

} // namespace quiravel
