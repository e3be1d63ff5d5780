// ZEL8/Tx waveform channel settings: bands, converter gain and roll-off,
// power to amplitude, the frequency ratio words, control bits, the
// continuous-wave amplitude, the analog level device and the channel flags.
#include <algorithm>
#include <cerrno>
#include <cmath>

#include "tal/angle.h"
#include "tal/numeric.h"
#include "vez/zel8tx.h"

// Turns a wanted output frequency and power into the register words of one of two waveform
// channels. iZel8TxSetFrequency comes first: it picks a band from the ratio of frequency to clock,
// keeps the band's bits and gain in the channel record and writes the phase step.
// Zel8TxSetAmplitude then uses that record to correct for converter gain and roll-off, and does
// nothing while no valid band is stored. Control words are changed under the unit mutex because
// several calls own different bits of them.
static bool good_chan(const Zel8TxUnit *u, int c) { return u && c >= 0 && c <= 1; }
static uint32_t reg_of(int c, uint32_t k) { return ZEL8TX_REG_WAVE0 + 8 * static_cast<uint32_t>(c) + k; }

tal_status iZel8TxBandOfRatio(double r, zel8TxChannel *chan) {
  *chan = zel8TxChannel{};
  // Bands 0..3 (the limits belong to none): invert and half-rate bits.
  static const struct {
    double lo, hi;
    uint8_t invert, half;
  } kBands[] = {{0, 0.42, 0, 0}, {0.58, 1, 1, 0}, {1, 1.42, 1, 1}, {1.58, 2, 0, 1}};
  for (const auto &b : kBands) {
    if (!(r > b.lo && r < b.hi)) continue;
    chan->lInvert = b.invert;
    chan->lHalfRate = b.half;
    chan->fRatio = r;
    // Reads lHalfRate from the same record, so the band bits must be stored before this call.
    chan->fSincGain = fZel8TxSincGain(r, chan);
    chan->lValid = 1;
    return TAL_SUCCESS;
  }
  return ZEL8TX_BAD_RATIO;
}

float fZel8TxSincGain(double ratio, const zel8TxChannel *chan) {
  bool half = chan && chan->lHalfRate;
  // A ratio of 0.4 at full rate gives x = 0.628 and a gain of 0.935; 1.2 at half rate gives x =
  // 0.942 and 0.5 * 0.858 = 0.429. The test for x == 0 avoids 0 / 0.
  double x = M_PI * ratio / (half ? 4 : 2);
  double g = x == 0 ? 1 : std::sin(x) / x;
  return static_cast<float>(half ? 0.5 * g : g);
}

float fZel8TxRolloff(float freqMHz) {
  // The negated test also sends NaN to a factor of 1. At 100 MHz the formula below gives 10^-0.3,
  // about 0.5.
  if (!(freqMHz > 30)) return 1;
  return static_cast<float>(std::pow(10.0, -0.1 * 3 * (freqMHz - 30.0) / 70.0));
}

float fZel8TxLevelFromDbm(float powerDbm) {
  // Full scale is 14.8 dBm, which gives 1; the floor of -20 dBm, also used for NaN, gives about
  // 0.018.
  double p = std::isnan(powerDbm) ? -20.0 : std::clamp(static_cast<double>(powerDbm), -20.0, 14.8);
  return static_cast<float>(std::pow(10.0, -(14.8 - p) * 0.05));
}

float fZel8TxAmplitudeFor(const zel8TxChannel *chan, float powerDbm) {
  double gain = static_cast<double>(fZel8TxRolloff(chan->fFreqMHz)) * chan->fSincGain;
  // A zero or NaN gain would spoil the division, so full amplitude is returned instead.
  if (!(gain > 0)) return 1;
  return static_cast<float>(std::min(fZel8TxLevelFromDbm(powerDbm) / gain, 1.0));
}

// Output frequency / clock with both rounded to 10 Hz; NaN when the clock
// rounds to nothing.
static double ratio_of(float freqMHz, float clockMHz) {
  double num = std::round(static_cast<double>(freqMHz) * 1e5);
  double den = std::round(static_cast<double>(clockMHz) * 1e5);
  if (!(den > 0) || !std::isfinite(den) || !std::isfinite(num)) return NAN;
  return num / den;
}

float fZel8TxMaxPowerDbm(float freqMHz, float clockMHz) {
  zel8TxChannel ch;
  if (iZel8TxBandOfRatio(ratio_of(freqMHz, clockMHz), &ch) != TAL_SUCCESS) return -1e10f;
  return static_cast<float>(20 * std::log10(static_cast<double>(fZel8TxRolloff(freqMHz)) * ch.fSincGain) + 14.8);
}

tal_status iZel8TxSetFrequency(Zel8TxUnit *u, int c, float freqMHz) {
  if (!good_chan(u, c)) return tal_errno_status_args(EINVAL, 1, "iZel8TxSetFrequency()");
  zel8TxChannel *ch = &u->chan[c];
  // On failure the record has already been cleared, so lValid is 0 and no register has been
  // written.
  tal_status st = iZel8TxBandOfRatio(ratio_of(freqMHz, u->fClkMHz), ch);
  if (st != TAL_SUCCESS) return st;
  // Phase step in 2^-22 turns per clock: integer part d and fraction g / m.
  double y = ch->fRatio * 4194304.0;
  double d = std::trunc(y);
  double f = y - d;
  int m = std::abs(iFindIntegerMultiple(f, 1024));
  int g = static_cast<int>(std::lround(f * m));
  // A fraction that rounds up to a whole step is carried into d. Left alone, g == m would make m -
  // g - 1 negative below and fill the upper bits of the word.
  if (g >= m) {
    g = 0;
    d += 1;
  }
  // Whole turns fall off the top: the half-rate bands play their image.
  zel8txWr(u, reg_of(c, 1), static_cast<uint32_t>(d) << 10);
  // For a fraction of 0.25 with m = 4 and g = 1 the word is 3 | 2 << 10 = 2051.
  zel8txWr(u, reg_of(c, 2), static_cast<uint32_t>(m - 1) | static_cast<uint32_t>(m - g - 1) << 10);
  Zel8TxSetChanControl(u, c, ch->lInvert, ch->lHalfRate);
  ch->fFreqMHz = freqMHz;
  return TAL_SUCCESS;
}

void Zel8TxSetChanControl(Zel8TxUnit *u, int c, bool invert, bool halfRate) {
  if (!good_chan(u, c)) return;
  const float clk = u->fClkMHz;
  // The half-rate limits are half the full-rate ones: a 35 MHz clock gives k = 1 at half rate and
  // 2 at full rate. The two bits of k land in bits 2 and 3 of the control word.
  uint32_t k = halfRate ? (clk > 37 ? 0 : clk > 18.5f ? 1 : clk > 9.25f ? 2 : 3)
                        : (clk > 74 ? 0 : clk > 37 ? 1 : clk > 18.5f ? 2 : 3);
  pthread_mutex_lock(&u->mutex);
  uint32_t w = zel8txRd(u, reg_of(c, 0));
  w = (w & ~0xFu) | (invert ? 1u : 0u) | (halfRate ? 2u : 0u) | (k & 1) << 2 | (k & 2) << 2;
  zel8txWr(u, reg_of(c, 0), w);
  pthread_mutex_unlock(&u->mutex);
}

// Read-modify-write of a channel's control word under the unit mutex.
static void control_bits(Zel8TxUnit *u, int c, uint32_t keep, uint32_t set) {
  pthread_mutex_lock(&u->mutex);
  zel8txWr(u, reg_of(c, 0), (zel8txRd(u, reg_of(c, 0)) & keep) | set);
  pthread_mutex_unlock(&u->mutex);
}

void Zel8TxSetAmplitude(Zel8TxUnit *u, int c, float phaseDeg, float powerDbm) {
  if (!good_chan(u, c) || !u->chan[c].lValid) return;
  // The square root shares the amplitude equally between the digital word and the analog level:
  // 0.25 gives 0.5 for each, thus 512 and 64 steps.
  float a = std::sqrt(fZel8TxAmplitudeFor(&u->chan[c], powerDbm));
  uint32_t digital = static_cast<uint32_t>(std::clamp(static_cast<int>(a * 1024), 1, 1023));
  uint32_t phase = std::isfinite(phaseDeg) ? iDegToBin32(phaseDeg) : 0;
  zel8txWr(u, reg_of(c, 3), (phase & 0xFF000000u) | digital);
  Zel8TxSetAnalogLevel(u, c, a);
  control_bits(u, c, ~ZEL8TX_CTL_WAVEMEM, ZEL8TX_CTL_OUTPUT);
}

void Zel8TxSetAnalogLevel(Zel8TxUnit *u, int c, float level) {
  if (!good_chan(u, c)) return;
  double x = std::isfinite(level) ? std::floor(static_cast<double>(level) * 128 + 0.5) : 0;
  int steps = static_cast<int>(std::clamp(x, 0.0, 127.0));
  const uint32_t down = c == 0 ? 1 : 4, up = c == 0 ? 2 : 8;
  // The level is set by counting writes, and both channels share the register, so the mutex covers
  // the whole run. Callers must not hold it already.
  pthread_mutex_lock(&u->mutex);
  zel8txWr(u, ZEL8TX_REG_LEVEL, 0);
  for (int i = 0; i < 128; i++) zel8txWr(u, ZEL8TX_REG_LEVEL, down);
  zel8txWr(u, ZEL8TX_REG_LEVEL, up);
  for (int i = 0; i < steps; i++) zel8txWr(u, ZEL8TX_REG_LEVEL, down | up);
  pthread_mutex_unlock(&u->mutex);
}

void Zel8TxSetWaveFlags(Zel8TxUnit *u, int c, bool flagA, bool flagB) {
  if (!good_chan(u, c)) return;
  control_bits(u, c, ~(ZEL8TX_CTL_FLAG_A | ZEL8TX_CTL_FLAG_B),
               (flagA ? ZEL8TX_CTL_FLAG_A : 0) | (flagB ? ZEL8TX_CTL_FLAG_B : 0));
}

void Zel8TxClearWaveform(Zel8TxUnit *u, int c) {
  if (!good_chan(u, c)) return;
  pthread_mutex_lock(&u->mutex);
  // The low four bits, written by Zel8TxSetChanControl, survive. The ratio words below do not, so
  // the frequency must be set again afterwards.
  zel8txWr(u, reg_of(c, 0), zel8txRd(u, reg_of(c, 0)) & 0xFu);
  for (uint32_t k = 1; k <= 3; k++) zel8txWr(u, reg_of(c, k), 0);
  pthread_mutex_unlock(&u->mutex);
}

void Zel8TxStartWaveform(Zel8TxUnit *u) { zel8txWr(u, ZEL8TX_REG_START, 1); }
