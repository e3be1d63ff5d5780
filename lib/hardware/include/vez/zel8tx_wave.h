// ZEL8/Tx waveform channels: frequency bands and ratio steps, amplitude split
// between the digital amplitude and the analog level, channel flags, and the
// conversion of a complex baseband waveform into the card's step words.
#pragma once

#include <cstdint>

#include "tal/status.h"
#include "tal_dsp.h"

struct Zel8TxUnit;

constexpr tal_status ZEL8TX_BAD_RATIO = 0x6E0014;   // frequency outside the four bands
constexpr tal_status ZEL8TX_WAVE_MISS = 0x6E0015;   // "Mag:%.2f%% Ang:%.2f%%"

constexpr int ZEL8TX_MAX_WAVE = 9072;               // samples taken by a waveform load
constexpr uint32_t ZEL8TX_CHAN_MEM_WORDS = 0x40000; // memory words per channel

// Channel control word bits (word 16 + 8c).
constexpr uint32_t ZEL8TX_CTL_INVERT = 0x001;
constexpr uint32_t ZEL8TX_CTL_HALFRATE = 0x002;
constexpr uint32_t ZEL8TX_CTL_RANGE = 0x00C;        // clock range code, bit 2 = code bit 0
constexpr uint32_t ZEL8TX_CTL_OUTPUT = 0x100;
constexpr uint32_t ZEL8TX_CTL_WAVEMEM = 0x200;
constexpr uint32_t ZEL8TX_CTL_FLAG_A = 0x400;
constexpr uint32_t ZEL8TX_CTL_FLAG_B = 0x800;

// Step-coding state of one channel.
struct zel8TxChannel {
  double fRatio;      // output frequency / clock, as set
  float fFreqMHz;     // output frequency in MHz, as asked
  float fSincGain;    // converter gain at fRatio in its band
  uint8_t lInvert;    // the band inverts the spectrum
  uint8_t lHalfRate;  // the band uses the half-rate (second Nyquist pair) output
  uint8_t lValid;     // a frequency was set; amplitude and waveform calls need it
  uint8_t iSpare[5];
};
static_assert(sizeof(zel8TxChannel) == 24);

// Band of a ratio: 0 < r < 0.42, 0.58 < r < 1, 1 < r < 1.42, 1.58 < r < 2.
// The record is zeroed first; 1 with fRatio, fSincGain and lValid set, else
// ZEL8TX_BAD_RATIO with the record left zero.
tal_status iZel8TxBandOfRatio(double ratio, zel8TxChannel *chan);
// Converter gain sin(x)/x at x = pi r / 2, or half of it at pi r / 4 on a half-rate band.
float fZel8TxSincGain(double ratio, const zel8TxChannel *chan);
// Output filter roll-off: 1 up to 30 MHz, then 3 dB per 70 MHz.
float fZel8TxRolloff(float freqMHz);
// Amplitude relative to full scale (14.8 dBm) of a power clamped to -20..14.8 dBm.
float fZel8TxLevelFromDbm(float powerDbm);
// The amplitude to ask of the card for a power at the channel's frequency, at most 1.
float fZel8TxAmplitudeFor(const zel8TxChannel *chan, float powerDbm);
// Highest CW power at a frequency from a clock; -1e10 when no band reaches it.
float fZel8TxMaxPowerDbm(float freqMHz, float clockMHz);

// The functions below on channel 0 or 1; another channel number changes
// nothing (status functions: errno status EINVAL).
tal_status iZel8TxSetFrequency(Zel8TxUnit *u, int chan, float freqMHz);
void Zel8TxSetAmplitude(Zel8TxUnit *u, int chan, float phaseDeg, float powerDbm);
void Zel8TxSetWaveFlags(Zel8TxUnit *u, int chan, bool flagA, bool flagB);
// Converts up to ZEL8TX_MAX_WAVE samples into the channel's memory and
// starts it playing; ZEL8TX_WAVE_MISS when the steps could not follow.
tal_status iZel8TxLoadWaveform(Zel8TxUnit *u, int chan, const Ipp32fc *samples, int count, float powerDbm,
                               bool scaleToPeak);
void Zel8TxClearWaveform(Zel8TxUnit *u, int chan);
void Zel8TxStartWaveform(Zel8TxUnit *u);
void Zel8TxSetAnalogLevel(Zel8TxUnit *u, int chan, float level);
void Zel8TxSetChanControl(Zel8TxUnit *u, int chan, bool invert, bool halfRate);
