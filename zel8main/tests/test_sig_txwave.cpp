// Transmit waveform synthesis: tap counts, CW and chirp waveforms, the
// nonlinear FM's limiting cases, taper and matched filter.
#include <gtest/gtest.h>

#include <cmath>

#include "zel8main/menus.h"

namespace {

zel8TxWaveSpecs specs(int type, float lenUs, float bwMHz) {
  zel8TxWaveSpecs s{};
  s.iWaveType = type;
  s.fPulseLenUSec = lenUs;
  s.fBandWidthMHz = bwMHz;
  return s;
}

TEST(RtTxWave, OddTapCount) {
  struct Case {
    float len, rate;
    int max, want;
  } cases[] = {{2, 36, 3024, 73}, {0.05f, 36, 3024, 1}, {100, 36, 3024, 3023}, {100, 36, 9072, 3601},
               {2, 36, 10, 9}, {-1, 36, 3024, 1}, {2, 36, 0, 1}};
  for (const Case &c : cases) {
    zel8TxWaveSpecs s = specs(0, c.len, 1);
    EXPECT_EQ(iOddTapCount(&s, c.rate, c.max), c.want) << c.len << " " << c.max;
  }
}

TEST(RtTxWave, ShortCwPulseIsOneUnitSample) {
  zel8TxWaveSpecs s = specs(0, 0.03f, 0.5f);
  Ipp32fc tx[4], rx[4];
  ASSERT_EQ(txWaveSynthesize(&s, 36, 3024, tx, rx), 1);
  EXPECT_FLOAT_EQ(tx[0].re, 1);
  EXPECT_FLOAT_EQ(tx[0].im, 0);
}

TEST(RtTxWave, CwTaperIsRaisedCosine) {
  zel8TxWaveSpecs s = specs(0, 2, 9);   // taper ceil(36 / 18) = 2 samples
  Ipp32fc tx[73];
  ASSERT_EQ(txWaveSynthesize(&s, 36, 3024, tx, nullptr), 73);
  EXPECT_NEAR(tx[0].re, 0.25, 1e-6);   // (1 - cos(pi/3)) / 2
  EXPECT_NEAR(tx[1].re, 0.75, 1e-6);
  EXPECT_NEAR(tx[72].re, 0.25, 1e-6);
  EXPECT_FLOAT_EQ(tx[2].re, 1);
  EXPECT_FLOAT_EQ(tx[36].re, 1);
}

TEST(RtTxWave, NonlinearWithEqualTunesIsTheLinearChirp) {
  zel8TxWaveSpecs lin = specs(1, 10, 2), nl = specs(2, 10, 2);
  nl.fTunes[0] = nl.fTunes[1] = 0.4f;
  nl.fTunes[2] = 0;   // no taper
  static Ipp32fc a[3024], b[3024];
  int n = txWaveSynthesize(&lin, 36, 3024, a, nullptr);
  ASSERT_EQ(txWaveSynthesize(&nl, 36, 3024, b, nullptr), n);
  int taper = iTxTaperLength(n, 1, 36);
  for (int i = taper; i < n - taper; i++) {
    ASSERT_NEAR(a[i].re, b[i].re, 2e-3) << i;
    ASSERT_NEAR(a[i].im, b[i].im, 2e-3) << i;
  }
  // Symmetric about the centre.
  int m = (n - 1) / 2;
  EXPECT_FLOAT_EQ(a[m + 5].im, a[m - 5].im);
}

TEST(RtTxWave, MatchedFilterIsWindowedConjugate) {
  zel8TxWaveSpecs s = specs(1, 4, 1);
  static Ipp32fc tx[3024], rx[3024];
  int n = txWaveSynthesize(&s, 36, 3024, tx, rx);
  int m = (n - 1) / 2;
  // At the centre the optimal Blackman window is near 1, at the ends near 0.
  EXPECT_NEAR(rx[m].re, tx[m].re, 0.02);
  EXPECT_NEAR(rx[m + 3].im, -tx[m + 3].im, 0.02);
  EXPECT_LT(std::fabs(rx[0].re) + std::fabs(rx[0].im), 0.05);
}

TEST(RtTxWave, ShiftNormalizeAndDotPower) {
  Ipp32fc w[5] = {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}};
  txWaveShift(w, 5, 0.25f, 2.0f);   // quarter turn per sample from the centre
  EXPECT_NEAR(w[2].re, 2, 1e-6);
  EXPECT_NEAR(w[3].im, 2, 1e-6);
  EXPECT_NEAR(w[1].im, -2, 1e-6);
  txWaveNormalize(w, 5);
  EXPECT_NEAR(w[2].re, 1, 1e-6);
  Ipp32fc a[2] = {{1, 1}, {0, 2}}, b[2] = {{1, -1}, {1, 0}};
  // (1+j)(1-j) + 2j = 2 + 2j: power 8 (no conjugation).
  EXPECT_NEAR(fTxDotPower(a, b, 2), 8, 1e-5);
}

TEST(RtTxWave, PeakAndIntegratedSidelobeRatios) {
  // A main lobe falling to sample 4, rising at 5: sidelobes from 5 on.
  const float lobe[16] = {100, 60, 20, 5, 1, 2, 6, 8, 7, 3, 2, 1, 2, 3, 2, 1};
  float psl = 0, isl = 0;
  txWavePslIsl(lobe, 16, &psl, &isl);
  EXPECT_FLOAT_EQ(psl, 8.0f / 100.0f);
  EXPECT_FLOAT_EQ(isl, (2 + 6 + 8 + 7 + 3 + 2 + 1 + 2 + 3 + 2 + 1) / float(100 + 60 + 20 + 5 + 1));
  // Eight samples or fewer, or no rise within half the length: both 1.
  txWavePslIsl(lobe, 8, &psl, &isl);
  EXPECT_EQ(psl, 1.0f);
  EXPECT_EQ(isl, 1.0f);
  const float falling[12] = {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  txWavePslIsl(falling, 12, &psl, nullptr);
  EXPECT_EQ(psl, 1.0f);
}

TEST(RtTxWave, AmbiguityOfAShortCodeIsItsAutocorrelationPower) {
  // 13-chip biphase code with its matched filter rx = conj(tx).
  const int code[13] = {1, 1, 1, 1, 1, -1, -1, 1, 1, -1, 1, -1, 1};
  Ipp32fc tx[13], rx[13];
  for (int i = 0; i < 13; i++) {
    tx[i] = Ipp32fc{float(code[i]) * 0.6f, float(code[i]) * 0.8f};
    rx[i] = Ipp32fc{tx[i].re, -tx[i].im};
  }
  float out[13];
  txWaveMagAmbiguity(out, tx, rx, 13);
  for (int l = 0; l < 13; l++) {
    // Direct: sum conj(tx[i]) tx[i + l], |.|^2.
    double re = 0, im = 0;
    for (int i = 0; i + l < 13; i++) {
      re += double(tx[i].re) * tx[i + l].re + double(tx[i].im) * tx[i + l].im;
      im += double(tx[i].re) * tx[i + l].im - double(tx[i].im) * tx[i + l].re;
    }
    EXPECT_NEAR(out[l], re * re + im * im, 1e-4) << l;
  }
  EXPECT_NEAR(out[0], 169, 1e-3);   // unit chips: 13^2
  float psl = 0;
  txWavePslIsl(out, 13, &psl, nullptr);
  EXPECT_EQ(psl, 1.0f);   // its power never rises again within half the code: no main lobe edge
}

} // namespace
