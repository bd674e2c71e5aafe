#include "algo/vcall/GenotypeLookup.h"

#include <cmath>
#include <new>
#include <vector>

#include "algo/vcall/GenotypeIndex.h"
#include "base/AcgtCode.h"
#include "base/Timer.h"

namespace quiravel {

namespace {

// Chance that the sequencer reads base b when the truth is l, at quality q.
double readChance(int q, int b, int l) {
    const double e = std::pow(10.0, -q / 10.0);
    return l == b ? 1 - e : e / 3;
}

} // namespace

const char baseLetters[5] = "ACGT";

int GenotypeLookup::rowLength(int p) {
    const int64_t g = GenotypeIndex::count(4, p);
    return static_cast<int>(2 * ((g + 1) / 2));
}

void GenotypeLookup::init(int p, int minQual, int capQual) {
    static Timer* timer = Timer::get("init_lookup");
    ScopedTimer st(timer);
    ploidy = p;
    minBaseQual = minQual;
    capBaseQual = capQual;
    genotypeCount = rowLength(p);
    hasPairs_ = p == 2;
    const size_t rows = 1024 + (hasPairs_ ? size_t(1) << 20 : 0);
    const size_t bytes = rows * genotypeCount * sizeof(double);
    values_.reset(static_cast<double*>(std::aligned_alloc(16, (bytes + 15) / 16 * 16)));
    if (!values_) throw std::bad_alloc();

    // The genotypes as allele counts, in genotype order.
    std::vector<std::array<int, 4>> genotypes;
    GenotypeIndex gi(4, p);
    do genotypes.push_back({gi.counts[0], gi.counts[1], gi.counts[2], gi.counts[3]});
    while (gi.next());

    // Copy model: for diploids a fragment's allele k may have been copied
    // into another base l before sequencing.
    double copy[4][4];
    for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l)
            copy[k][l] = hasPairs_ ? (l == k ? 1 - 1e-4 : 1e-4 / 3) : (l == k ? 1 : 0);
    const double logPloidy = std::log10(double(p));

    // One row from the chances P(observation | allele k).
    auto fill = [&](double* row, const double* byAllele) {
        size_t i = 0;
        for (const auto& n : genotypes) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += n[k] * byAllele[k];
            row[i++] = std::log10(s) - logPloidy;
        }
        for (; i < size_t(genotypeCount); ++i) row[i] = 0;
    };

    // read[q][b][l]: the chance of reading b at quality q from true base l.
    std::vector<std::array<std::array<double, 4>, 4>> read(256);
    for (int q = 0; q < 256; ++q)
        for (int b = 0; b < 4; ++b)
            for (int l = 0; l < 4; ++l) read[q][b][l] = readChance(q, b, l);

    for (int q = 0; q < 256; ++q)
        for (int b = 0; b < 4; ++b) {
            double byAllele[4];
            for (int k = 0; k < 4; ++k) {
                byAllele[k] = 0;
                for (int l = 0; l < 4; ++l) byAllele[k] += copy[k][l] * read[q][b][l];
            }
            fill(values_.get() + size_t(4 * q + b) * genotypeCount, byAllele);
        }
    if (!hasPairs_) return;

    // Two reads of one fragment are sequenced independently from the same
    // copied base; a quality of 0 leaves that mate's base out.
    for (int q1 = 0; q1 < 256; ++q1)
        for (int q2 = 0; q2 < 256; ++q2)
            for (int b1 = 0; b1 < 4; ++b1)
                for (int b2 = 0; b2 < 4; ++b2) {
                    double both[4];
                    for (int l = 0; l < 4; ++l)
                        both[l] = (q1 > 0 ? read[q1][b1][l] : 1.0) * (q2 > 0 ? read[q2][b2][l] : 1.0);
                    double byAllele[4];
                    for (int k = 0; k < 4; ++k) {
                        byAllele[k] = 0;
                        for (int l = 0; l < 4; ++l) byAllele[k] += copy[k][l] * both[l];
                    }
                    fill(const_cast<double*>(pair(q1, q2, b1, b2)), byAllele);
                }
}

} // namespace quiravel
