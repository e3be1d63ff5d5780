// What the simulated ZEL8/Rx puts into its capture window: the burst
// sample (the transmitted pulse at the IF) and the IF digitizer's round
// trip, so that tests can compute the samples a capture must return.
#pragma once

// Burst sample: per receive channel, sample k (k from 0) of a capture is
//   lround(A cos(2 pi VEZSIM_BURST_IF_HZ k / fs + tx phase))  for k < fs x VEZSIM_BURST_US,
//   0 after it,
// with A = full scale (32767 on the newer card, 2047 on the older) x
// 10^(burst dBFS / 20), fs the SY clock / receive channels and the tx
// phase that of the first pulse after the capture was armed.
constexpr double VEZSIM_BURST_IF_HZ = 30e6;
constexpr double VEZSIM_BURST_US = 1.0;
constexpr int VEZSIM_BURST_SAMPLES = 1024;  // samples per channel in a burst capture
// Downlink round trip of the simulated IF digitizer.
constexpr double VEZSIM_ROUND_TRIP_US = 0.5;
