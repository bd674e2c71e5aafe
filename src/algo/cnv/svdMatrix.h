// One singular value decomposition A = U S V^T of an m x n column-major
// matrix, with the pseudo-inverse and the low-rank basis that the panel of
// normals keeps. A short-lived work object: the panel takes its arrays by
// moving them out, which leaves them empty here.
#pragma once

#include <vector>

namespace quiravel {

class svdMatrix {
public:
    svdMatrix(int m, int n);
    virtual ~svdMatrix() = default;

    // Decomposes the m x n column-major input. jobu / jobvt: 'S' computes the
    // k singular vectors, 'N' none; any other letter returns false, and so
    // does a failed LAPACK call. Without copyInput the input is overwritten.
    bool compute(double* input, char jobu, char jobvt, bool copyInput);
    // inverse = V S^+ U^T (n x m, column-major). Singular values at or below
    // max(m, n) * 2^-52 * s[0] count as zero: inverting them would put Inf or
    // NaN into the panel when normals are identical or the rank is short.
    void calcInverse();
    // lowRank = the first `rank` columns of U, each scaled by its singular
    // value. numEigen > 0 asks for that many (at most k); otherwise the
    // leading run of values above 0.7 x their mean. Never more than the
    // values the pseudo-inverse keeps.
    void calcLowRank(int numEigen);
    // The number of singular values above the cut-off of calcInverse.
    int keptValues() const;
    void freeOwned();

    int m;
    int n;
    int k;
    int rank = 0;
    std::vector<double> s;       // k, descending
    std::vector<double> u;       // m x k, leading dimension m
    std::vector<double> vt;      // k x n, leading dimension k
    std::vector<double> inverse; // n x m, leading dimension n
    std::vector<double> lowRank; // m x rank, leading dimension m
};

} // namespace quiravel
