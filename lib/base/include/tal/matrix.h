// Small dense matrices in row-major arrays: inversion and dot products, for
// the normal equations of the polynomial fit.
#pragma once

// Inverts the n x n matrix m into inverse by Gauss-Jordan elimination with
// partial pivoting (ties keep the upper row).  m is destroyed.  1, or 0 when
// a pivot is exactly 0 (singular).
int iMatInvert(double *m, double *inverse, int n);
// The same in single precision.
int iMatInvertF(float *m, float *inverse, int n);
// Sum of a[i] b[i].
double fDotProduct(const double *a, const double *b, int n);
