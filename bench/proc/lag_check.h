// The check that makes the fused lag loop a baseline: its sums against a
// plain computation of the same sums in double precision.
#pragma once

// The first of the sums in out (laid out as lagSumsNative's: 0..4 r0, r1 re,
// r1 im, r2 re, r2 im of channel a, 5..9 those of b, 10 and 11 the lag-0
// cross sum conj(a) b, re and im) that differs from the plain computation by
// more than float rounding in any bin; -1 when all agree.  Without b only
// 0..4 are looked at.
int lagSumsFirstDiffer(const float *const *a, const float *const *b, int pulses, int bins, const float *const *out);
