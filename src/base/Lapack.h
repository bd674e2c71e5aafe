// LAPACK routines declared once for the libraries that call them (which
// link the LAPACK library themselves). Column-major storage throughout.
//
// Fortran character arguments carry hidden length arguments, passed by
// value after all the others; leaving them out is undefined behaviour with
// current compilers of the library.
#pragma once

#include <cstddef>

extern "C" {
// Singular value decomposition A = U * diag(S) * VT of an m x n matrix.
// jobu / jobvt: "A", "S", "O" or "N". lwork = -1 asks for the optimal
// workspace length, returned in work[0].
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda,
             double* s, double* u, const int* ldu, double* vt, const int* ldvt, double* work,
             const int* lwork, int* info, size_t jobuLength, size_t jobvtLength);
// Cholesky factorisation of a symmetric positive-definite matrix; uplo "L"
// or "U" names the triangle used and written.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uploLength);
// Inverse of a symmetric positive-definite matrix from its Cholesky factor.
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uploLength);
// LU factorisation with partial pivoting (no character argument).
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
}
