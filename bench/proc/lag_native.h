// The strongest plain baseline of the pulse-pair lags: one fused loop over
// tiles of bins, compiled on its own for this machine (-O3 -march=native).
#pragma once

// Lags 0..2 of each bin's series (sums over the pulses, not means) of
// channel rows a and, when b is not null, of channel rows b and the lag-0
// cross sum conj(a) b.  rows: `pulses` pointers to bin 0 of a pulse,
// interleaved (I, Q) floats.  out: 5 arrays of `bins` floats per channel
// (r0, r1 re, r1 im, r2 re, r2 im: a's then b's), then cross re and im.
void lagSumsNative(const float *const *a, const float *const *b, int pulses, int bins, float *const *out);
