/*
 * Wraps LAPACK's dgesvd for a column-major m x n matrix and derives two products from the result.
 * compute must succeed first, as it fills s, u and vt; calcInverse and calcLowRank then read these
 * in either order, both ignoring singular values lost in rounding error.
 */
#include "algo/cnv/svdMatrix.h"

#include "base/Check.h"
#include "base/Lapack.h"

#include <algorithm>
#include <cstddef>

namespace quiravel {

svdMatrix::svdMatrix(int rows, int cols) : m(rows), n(cols), k(std::min(rows, cols)) {
    QV_CHECK(rows >= 0 && cols >= 0);
}

bool svdMatrix::compute(double* input, char jobu, char jobvt, bool copyInput) {
    const size_t mm = static_cast<size_t>(m), nn = static_cast<size_t>(n), kk = static_cast<size_t>(k);
    if ((jobu != 'S' && jobu != 'N') || (jobvt != 'S' && jobvt != 'N')) return false;
    s.assign(kk, 0.0);
    if (jobu == 'S')
        u.assign(mm * kk, 0.0);
    else
        u.clear();
    if (jobvt == 'S')
        vt.assign(kk * nn, 0.0);
    else
        vt.clear();
    // With no rows or columns there is nothing to decompose, and dgesvd would reject a leading
    // dimension of 0.
    if (k == 0) return true;
    std::vector<double> copy;
    double* a = input;
    if (copyInput) {
        // dgesvd destroys its input matrix, so a caller who still needs it asks for a copy.
        copy.assign(input, input + mm * nn);
        a = copy.data();
    }
    // LAPACK reads ldu / ldvt even when no vectors are wanted; the spare
    // one-element buffers keep its pointers valid.
    double spareU = 0, spareVt = 0;
    double* uData = u.empty() ? &spareU : u.data();
    double* vtData = vt.empty() ? &spareVt : vt.data();
    const int lda = m, ldu = m, ldvt = k;
    int lwork = -1, info = 0;
    double query = 0;
    // With lwork at -1 this call only reports the best workspace size in query; the second call
    // does the work.
    dgesvd_(&jobu, &jobvt, &m, &n, a, &lda, s.data(), uData, &ldu, vtData, &ldvt, &query, &lwork, &info, 1,
            1);
    if (info != 0) return false;
    lwork = std::max(1, static_cast<int>(query));
    std::vector<double> work(static_cast<size_t>(lwork));
    dgesvd_(&jobu, &jobvt, &m, &n, a, &lda, s.data(), uData, &ldu, vtData, &ldvt, work.data(), &lwork, &info,
            1, 1);
    return info == 0;
}

int svdMatrix::keptValues() const {
    if (s.empty()) return 0;
    // dgesvd returns the values in descending order, so counting stops at the first small one. For
    // 1000 x 10 and s[0] = 50 the limit is about 1.1e-11; an all-zero matrix keeps none.
    const double tol = static_cast<double>(std::max(m, n)) * 0x1p-52 * s[0];
    int kept = 0;
    while (kept < static_cast<int>(s.size()) && s[kept] > tol) ++kept;
    return kept;
}

void svdMatrix::calcInverse() {
    QV_CHECK(!u.empty() && !vt.empty());
    const size_t mm = static_cast<size_t>(m), nn = static_cast<size_t>(n), kk = static_cast<size_t>(k);
    const int kept = keptValues();
    inverse.assign(nn * mm, 0.0);
    for (size_t i = 0; i < mm; ++i) {
        for (size_t j = 0; j < nn; ++j) {
            double sum = 0;
            for (size_t l = 0; l < static_cast<size_t>(kept); ++l)
                sum += vt[l + j * kk] / s[l] * u[i + l * mm];
            // The result is n x m, column-major. Summing over kept values only avoids dividing by
            // zero or by noise.
            inverse[i * nn + j] = sum;
        }
    }
}

void svdMatrix::calcLowRank(int numEigen) {
    if (numEigen > 0) {
        rank = std::min(numEigen, k);
    } else if (k > 0) {
        double sum = 0;
        for (int l = 0; l < k; ++l) sum += s[l];
        // For values 10, 5, 3, 2 the mean is 5 and the threshold 3.5, giving rank 2.
        const double threshold = 0.7 * (sum / k);
        rank = 0;
        while (rank < k && s[rank] > threshold) ++rank;
    } else {
        rank = 0;
    }
    rank = std::min(rank, keptValues());
    QV_CHECK((!u.empty() && !s.empty()) || rank == 0);
    const size_t mm = static_cast<size_t>(m);
    lowRank.assign(mm * static_cast<size_t>(rank), 0.0);
    for (size_t l = 0; l < static_cast<size_t>(rank); ++l)
        for (size_t i = 0; i < mm; ++i) lowRank[l * mm + i] = u[l * mm + i] * s[l];
}

void svdMatrix::freeOwned() {
    s.clear();
    u.clear();
    vt.clear();
    inverse.clear();
    lowRank.clear();
}

} // namespace quiravel
