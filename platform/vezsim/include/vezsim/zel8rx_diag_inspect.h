// What the simulated ZEL8/Rx puts into its capture window: the burst
// sample (the transmitted pulse at the IF) and the IF digitizer's round
// trip, so that tests can compute the samples a capture must return.
#pragma once

#include <cstdint>
#include <cstdio>

// Burst sample: per receive channel, sample k (k from 0) of a capture is
//   lround(A cos(2 pi VEZSIM_BURST_IF_HZ k / fs + tx phase))  for k < fs x VEZSIM_BURST_US,
//   0 after it,
// with A = full scale (32767 on the newer card, 2047 on the older) x
// 10^(burst dBFS / 20), fs the SY clock / receive channels and the tx
// phase that of the first pulse after the capture was armed.
constexpr double VEZSIM_BURST_IF_HZ = 30e6;
constexpr double VEZSIM_BURST_US = 1.0;
constexpr int VEZSIM_BURST_SAMPLES = 1024;  // samples per channel in a burst capture
// A shaped burst (configuration "burst zel8rx-<u> mhz=F afc=H start=S len=L
// dbfs=D"): a cosine of F MHz, plus H Hz per count of the signed 16-bit AFC
// DAC word the card last took while its DAC output is on (else of its 25-bit
// parallel AFC word, as a signed number, while that is on), from S to S + L
// microseconds into the capture, D dB below full scale, at the tx phase;
// every receive channel, every sample of the 3024 per channel.  So an AFC
// loop closes on the simulated card.
struct vezsimBurstShape {
  int32_t lShaped;      // 0: the plain pulse above
  float fMHz;
  float fAfcHzPerCount;
  float fStartUs, fLenUs;
  float fDbfs;
};
constexpr int VEZSIM_SHAPED_BURST_SAMPLES = 3024;
// Reads or replaces the burst shape of a simulated receiver; false when the
// node is not one.
bool vezsim_rx_burst_shape(const char *node, vezsimBurstShape *get, const vezsimBurstShape *set);
// Frequency in Hz the shaped burst of a receiver has now (the AFC DAC word applied).
bool vezsim_rx_burst_hz(const char *node, double *hz);

// Receive-data window: when the captured pulse's line 19 (the burst filter
// window, template entry 19, with the receive-data window of entry 25 ORed
// into it) stays on after the burst filter window (which ends 2 AQ clocks
// after the start of its end mark, line 20; 3 on the older card), the
// capture holds, per receive channel, the burst sample of the burst filter
// window's length (AQ clocks x IF inputs / receive channels samples), then
// one sample per channel for each such later sample of line 19: white real
// Gaussian noise whose mean square is a full-scale sine's times
// 10^(noise dBFS of that channel / 10) ("noise" of the configuration),
// rounded.  The capture ends at the pulse-end mark, line 24 (10 us before
// the PRT runs out): samples of line 19 after it are not taken, so such a
// capture is shorter than the window.  Without a receive-data window the
// capture is the burst sample of the fixed length above.

// Prints the lines of the first pulse of the bank a receiver plays (or
// last played): per line 0..24 that is ever on, the AQ clocks (from the
// start of the pulse's run list) it is on, "line N: a-b c-d ...", after a
// first line "<node> half H bank B aq F MHz clocks C".  0, or 1 with a
// message when the node is not a simulated receiver or its queue is bad.
int vezsim_rx_lines(const char *node, FILE *out, FILE *err);

// Prints, per simulated receiver (or the one named), the AFC DAC word and
// the pin-mapped AFC word the card last took and its burst frequency; 0, or
// 1 with a message when there is no such receiver.
int vezsim_afc_report(const char *node, FILE *out, FILE *err);

// Captures armed on a simulated receiver (register 37 written with a count
// other than 0) while a running program other than the arming process (or
// the parent whose card it shares) held the card; false when the node is
// not a simulated receiver.
bool vezsim_rx_foreign_arms(const char *node, uint32_t *count);

// Downlink round trip of the simulated IF digitizer.
constexpr double VEZSIM_ROUND_TRIP_US = 0.5;
