// The LAPACK routines the variant recalibration model calls, declared here
// once. They take column-major storage; the callers hand them row-major
// matrices and read the results as the transpose.
#pragma once

extern "C" {
// Cholesky factorisation of a symmetric positive-definite matrix.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
// Inverse of a symmetric positive-definite matrix from its Cholesky factor.
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info);
// LU factorisation with partial pivoting.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
}
