#include "algo/cnv/PanelFilters.h"

#include "algo/cnv/CnvDebug.h"
#include "algo/cnv/OrderStatistics.h"
#include "algo/cnv/PanelOfNormals.h"
#include "base/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quiravel {

namespace {

constexpr double kZero = 1e-10;
constexpr double kLog2Floor = -29.897352853986263; // log2(1e-9)

const char kNoTargets[] = "All target probes are removed. Cannot perform CNV PoN creation. Exiting.";
const char kNoSamples[] = "All samples are removed. Cannot perform CNV PoN creation. Exiting.";

// Three decimals, or four significant digits below 1.
double shorten(double x) {
    if (x > kZero) {
        int k = 0;
        while (x < 1) {
            x *= 10;
            ++k;
        }
        double scale = 1;
        for (int i = 0; i < k; ++i) scale *= 10;
        return std::round(x * 1000) / 1000 / scale;
    }
    return std::round(x * 1000) / 1000;
}

} // namespace

std::vector<double> removeLowMedianTargets(TargetWeightMatrix& m, double p) {
    for (int i = 0; i < m.nRows; ++i)
        for (int j = 0; j < m.nCols; ++j) m.set(i, j, shorten(m.get(i, j)));
    m.computeMedians("all");
    std::vector<double> medians = m.targetValues;
    const double t = percentile(medians.data(), medians.size(), true, p);
    if (cnvDebugLevel) {
        fputs("Column medians: ", stderr);
        for (double c : m.sampleValues) fprintf(stderr, "%g, ", c);
        fprintf(stderr, "\nRemoving targets with low medians (threshold = %g).\n", t);
    }
    std::vector<int> low;
    for (int i = 0; i < m.nRows; ++i) {
        const double md = m.targetValues[i];
        if ((md - t) / t < -1e-5) {
            low.push_back(i);
            if (cnvDebugLevel > 1) fprintf(stderr, "Remove target #%d with median = %g.\n", i, md);
        }
    }
    const unsigned long before = static_cast<unsigned long>(m.nRows);
    m.removeRows(low);
    fprintf(stderr, "Removed %lu out of %lu targets with low medians below threshold %g.\n",
            static_cast<unsigned long>(low.size()), before, t);
    if (m.nRows == 0) throw RuntimeError(kNoTargets);
    std::vector<double> factors = m.targetValues;
    for (int i = 0; i < m.nRows; ++i) {
        const double md = factors[i];
        for (int j = 0; j < m.nCols; ++j) m.set(i, j, md == 0 ? 0.0 : m.get(i, j) / md);
    }
    return factors;
}

void filterAndLogNormalize(TargetWeightMatrix& m, double sampleZeros, double targetZeros,
                           double extremeMedians, double truncate) {
    // 1. Samples with too many zeros; numbers are positions at the step's start.
    {
        const int maxZ = static_cast<int>(std::ceil(m.nRows * sampleZeros / 100));
        if (cnvDebugLevel)
            fprintf(stderr, "Remove samples with too many zeros. Max # of zeros = %d.\n", maxZ);
        const int cols = m.nCols;
        int removed = 0;
        for (int j0 = 0; j0 < cols; ++j0) {
            const int j = j0 - removed;
            int zeros = 0;
            for (int i = 0; i < m.nRows; ++i) zeros += std::fabs(m.get(i, j)) < kZero;
            if (zeros > maxZ) {
                if (cnvDebugLevel > 1)
                    fprintf(stderr, "Remove sample #%d with # of zeros = %d.\n", j0, zeros);
                m.removeColumn(j);
                ++removed;
            }
        }
        fprintf(stderr, "Removed %d out of %d samples with too many zeros (>%d).\n", removed, cols, maxZ);
        if (m.nCols == 0) throw RuntimeError(kNoSamples);
    }
    // 3. Targets with too many zeros. A target of zeros only goes whatever
    // the limit: it has no non-zero value to impute from.
    {
        const int maxZ = static_cast<int>(std::ceil(m.nCols * targetZeros / 100));
        if (cnvDebugLevel)
            fprintf(stderr, "Remove targets with too many zeros. Max # of zeros = %d.\n", maxZ);
        const int rows = m.nRows;
        int removed = 0;
        for (int i0 = 0; i0 < rows; ++i0) {
            const int i = i0 - removed;
            int zeros = 0;
            for (int j = 0; j < m.nCols; ++j) zeros += std::fabs(m.get(i, j)) < kZero;
            if (zeros > maxZ || zeros == m.nCols) {
                if (cnvDebugLevel > 1)
                    fprintf(stderr, "Remove target #%d with # of zeros = %d.\n", i0, zeros);
                m.removeRow(i);
                ++removed;
            }
        }
        fprintf(stderr, "Removed %d out of %d targets with too many zeros (>%d).\n", removed, rows, maxZ);
        if (m.nRows == 0) throw RuntimeError(kNoTargets);
    }
    // 5. Samples with extreme medians.
    {
        m.computeMedians("column");
        std::vector<double> medians = m.sampleValues;
        const double hi = percentile(medians.data(), medians.size(), false, 100 - extremeMedians);
        const double lo = percentile(medians.data(), medians.size(), false, extremeMedians);
        if (cnvDebugLevel) fprintf(stderr, "Remove samples with extreme median (%g - %g).\n", lo, hi);
        const int cols = m.nCols;
        int removed = 0;
        for (int j0 = 0; j0 < cols; ++j0) {
            const int j = j0 - removed;
            const double md = m.sampleValues[j];
            if (md < lo || md > hi) {
                if (cnvDebugLevel > 1)
                    fprintf(stderr, "Remove sample #%d (%s) with median = %g.\n", j0,
                            static_cast<size_t>(j) < m.sampleNames.size() ? m.sampleNames[j].c_str() : "",
                            md);
                m.removeColumn(j);
                ++removed;
            }
        }
        fprintf(stderr, "Removed %d out of %d samples with extreme medians (>%g or <%g).\n", removed, cols,
                hi, lo);
        if (m.nCols == 0) throw RuntimeError(kNoSamples);
    }
    // 7. Imputation.
    {
        if (cnvDebugLevel) fputs("Impute the elements of zero values with non-zero sample median.\n", stderr);
        int imputed = 0;
        std::vector<double> nonZero;
        for (int i = 0; i < m.nRows; ++i) {
            nonZero.clear();
            for (int j = 0; j < m.nCols; ++j)
                if (std::fabs(m.get(i, j)) >= kZero) nonZero.push_back(m.get(i, j));
            if (nonZero.size() == static_cast<size_t>(m.nCols)) continue;
            const double r = median(nonZero.data(), nonZero.size(), true);
            for (int j = 0; j < m.nCols; ++j) {
                if (std::fabs(m.get(i, j)) >= kZero) continue;
                if (cnvDebugLevel > 1)
                    fprintf(stderr, "Set element (%d, %d) %g -> %g.\n", i, j, m.get(i, j), r);
                m.set(i, j, r);
                ++imputed;
            }
        }
        fprintf(stderr, "Imputed %d elements with row medians.\n", imputed);
    }
    // 8. Truncation.
    {
        std::vector<double> all = m.getRowMajorArray();
        const double lo = percentile(all.data(), all.size(), false, truncate);
        const double hi = percentile(all.data(), all.size(), false, 100 - truncate);
        if (cnvDebugLevel) fprintf(stderr, "Truncate outlier elements (%g - %g).\n", lo, hi);
        int count = 0;
        for (int i = 0; i < m.nRows; ++i) {
            for (int j = 0; j < m.nCols; ++j) {
                const double x = m.get(i, j);
                const double y = x > hi ? hi : (x < lo ? lo : x);
                if (y == x) continue;
                if (cnvDebugLevel > 1) fprintf(stderr, "Truncate element (%d, %d) %g -> %g\n", i, j, x, y);
                m.set(i, j, y);
                ++count;
            }
        }
        fprintf(stderr, "Truncated %d elements outside the bound [%g, %g].\n", count, lo, hi);
    }
    // 9. log2 over the column median, 10. centred on the median of medians.
    m.computeMedians("column");
    const std::vector<double> c = m.sampleValues;
    if (cnvDebugLevel) fputs("Normalize by column median and apply log_2.\n", stderr);
    for (int i = 0; i < m.nRows; ++i)
        for (int j = 0; j < m.nCols; ++j) m.set(i, j, std::log2(m.get(i, j) / c[j]));
    m.computeMedians("column");
    std::vector<double> medians = m.sampleValues;
    const double g = median(medians.data(), medians.size(), true);
    if (cnvDebugLevel) fprintf(stderr, "subtract all matrix values with median of colMedians %g.\n", g);
    for (int i = 0; i < m.nRows; ++i)
        for (int j = 0; j < m.nCols; ++j) m.set(i, j, m.get(i, j) - g);
}

std::unique_ptr<TangentNormalResult> tangentNormalize(const TargetWeightMatrix& samples,
                                                      const PanelOfNormals& pon, CentreOn centre) {
    const int T = pon.nTargets, k = pon.nEigen;
    if (samples.nRows != T || !pon.reducedPon || !pon.reducedPonPinv || pon.reducedPon->nRows != T ||
        pon.reducedPon->nCols != k || pon.reducedPonPinv->nRows != k || pon.reducedPonPinv->nCols != T)
        throw InvalidArgument(
            err_msg("CNV: the sample coverage has %d targets, the Panel of Normals %d.", samples.nRows, T));
    auto r = std::make_unique<TangentNormalResult>();
    std::unique_ptr<TargetWeightMatrix> pre = samples.clone();
    const std::vector<double> means = pre->columnMeans();
    for (int j = 0; j < pre->nCols; ++j) {
        const double d = means[j] > 1e-9 ? means[j] : 1e-9;
        for (int i = 0; i < pre->nRows; ++i) {
            const double a = pre->get(i, j) / d;
            pre->set(i, j, a >= 1e-9 ? std::log2(a) : kLog2Floor);
        }
    }
    pre->computeMedians("column");
    std::vector<double> colMedians = pre->sampleValues;
    // Whether each value counts as a target with reads; all do when the
    // sample is centred on every target.
    auto withReads = [&](int i, int j) { return centre == CentreOn::kAllTargets || samples.get(i, j) > 0; };
    if (centre == CentreOn::kTargetsWithReads) {
        std::vector<double> kept;
        for (int j = 0; j < pre->nCols; ++j) {
            kept.clear();
            for (int i = 0; i < pre->nRows; ++i)
                if (withReads(i, j)) kept.push_back(pre->get(i, j));
            // A sample with every target read is centred as before; one
            // without any read keeps the median of all.
            if (!kept.empty() && kept.size() < static_cast<size_t>(pre->nRows))
                colMedians[j] = median(kept.data(), kept.size(), true);
        }
    }
    for (int i = 0; i < pre->nRows; ++i)
        for (int j = 0; j < pre->nCols; ++j) pre->set(i, j, pre->get(i, j) - colMedians[j]);
    {
        RowMajorMatrix z(pre->nRows, pre->nCols, pre->getRowMajorArray());
        for (int i = 0; i < z.nRows; ++i)
            for (int j = 0; j < z.nCols; ++j) {
                double& v = z.data[static_cast<size_t>(i) * z.nCols + j];
                if (v <= kLog2Floor + 1 || !withReads(i, j)) v = 0;
            }
        r->betaHats = std::make_unique<RowMajorMatrix>(k, pre->nCols);
        pon.reducedPonPinv->multiply(z, *r->betaHats);
    }
    r->tangentNormals = std::make_unique<RowMajorMatrix>(T, pre->nCols);
    pon.reducedPon->multiply(*r->betaHats, *r->tangentNormals);
    pre->subtract(*r->tangentNormals, *r->tangentNormals);
    r->input = samples.clone();
    r->preTangent = std::move(pre);
    return r;
}

std::vector<std::string> findSuspiciousSamples(const TangentNormalResult& r) {
    const RowMajorMatrix& tn = *r.tangentNormals;
    const std::vector<std::string>& names = r.input->sampleNames;
    if (names.size() != static_cast<size_t>(tn.nCols))
        throw InvalidArgument(
            err_msg("The number of targets in the input tangent normalization result does not "
                    "match the number of samples"));
    const int S = tn.nCols;
    std::vector<int> candidates;
    for (int s = 0; s < S; ++s) candidates.push_back(s);
    std::vector<std::string> out;
    const auto& targets = r.input->targets;
    const int n = std::min(tn.nRows, static_cast<int>(targets.size()));
    std::vector<double> values, w;
    for (int a = 0; a < n;) {
        int b = a;
        while (b < n && std::string(targets[b].contig) == targets[a].contig) ++b;
        const int L = b - a;
        if (L >= 4) {
            values.clear();
            for (int t = a; t < b; ++t)
                for (int s = 0; s < S; ++s) values.push_back(std::pow(2.0, tn.get(t, s)));
            const double overall = median(values.data(), values.size(), true);
            const int q = L / 4;
            std::vector<int> reported;
            for (int s : candidates) {
                w.resize(static_cast<size_t>(L));
                for (int t = 0; t < L; ++t) w[t] = std::pow(2.0, tn.get(a + t, s));
                for (int part = 0; part < 4; ++part) {
                    const int from = part * L / 4;
                    std::vector<double> piece(w.begin() + from, w.begin() + from + q);
                    const double pm = median(piece.data(), piece.size(), true);
                    if (std::fabs(pm - overall) >= 0.12) {
                        fprintf(stderr,
                                "Sample #%d %s is suspicious at contig %s with partial median %g larger than "
                                "%g.\n",
                                s, names[s].c_str(), targets[a].contig, pm - overall, 0.12);
                        out.push_back(names[s]);
                        reported.push_back(s);
                        break;
                    }
                }
            }
            for (int s : reported) candidates.erase(std::find(candidates.begin(), candidates.end(), s));
        }
        a = b;
    }
    return out;
}

} // namespace quiravel
