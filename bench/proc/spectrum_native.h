// The plain loops of the FFT ray's baseline around its batched transforms,
// compiled on their own for this machine (-O3 -march=native) like the fused
// lag loop.  rows: `pulses` pointers to bin 0 of a pulse, interleaved (I, Q)
// floats; win: one factor per pulse; in and out: complex as interleaved
// floats, either strided as acquired (pulse or point k of bin b at
// k * bins + b) or as contiguous series (at b * pulses + k).
#pragma once

// The windowed samples of every bin into the transforms' input.
void hannGatherRows(const float *const *rows, const float *win, int pulses, int bins, float *in);
void hannGatherSeries(const float *const *rows, const float *win, int pulses, int bins, float *in);

// Per bin the power spectrum's sum and its sums times tone[0..3] (the
// spectrum's lag-1 and lag-2 terms): sums[0..4], `bins` floats each.
void spectrumSumsRows(const float *out, const float *const *tone, int pulses, int bins, float *const *sums);
void spectrumSumsSeries(const float *out, const float *const *tone, int pulses, int bins, float *const *sums);
