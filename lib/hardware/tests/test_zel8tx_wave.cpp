// ZEL8/Tx waveform channels: bands, gains and powers; frequency, amplitude,
// level and flags as the simulated card reads them back; waveforms coded by
// the driver and played back by the card's step decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "simcards.h"
#include "vez/zel8tx.h"
#include "vezsim/zel8tx_inspect.h"

namespace {

double sinc_gain(double r, bool half) {
  double x = M_PI * r / (half ? 4 : 2);
  return (half ? 0.5 : 1) * std::sin(x) / x;
}

TEST(TxBands, RatiosAndTheirBands) {
  struct {
    double r;
    bool ok;
    int invert, half;
  } cases[] = {{0.375, true, 0, 0},  {0.75, true, 1, 0},  {1.2, true, 1, 1},   {1.7, true, 0, 1},
               {0.0001, true, 0, 0}, {1.9999, true, 0, 1}, {0.42, false, 0, 0}, {0.5, false, 0, 0},
               {0.58, false, 0, 0},  {1.0, false, 0, 0},  {1.42, false, 0, 0}, {1.58, false, 0, 0},
               {2.0, false, 0, 0},   {0.0, false, 0, 0},  {-0.3, false, 0, 0}, {NAN, false, 0, 0}};
  for (auto &c : cases) {
    zel8TxChannel ch;
    memset(&ch, 0xA5, sizeof ch);
    tal_status st = iZel8TxBandOfRatio(c.r, &ch);
    if (!c.ok) {
      EXPECT_EQ(st, ZEL8TX_BAD_RATIO) << c.r;
      zel8TxChannel zero{};
      EXPECT_EQ(memcmp(&ch, &zero, sizeof ch), 0) << c.r;
      continue;
    }
    EXPECT_EQ(st, TAL_SUCCESS) << c.r;
    EXPECT_EQ(ch.lValid, 1);
    EXPECT_EQ(ch.lInvert, c.invert) << c.r;
    EXPECT_EQ(ch.lHalfRate, c.half) << c.r;
    EXPECT_EQ(ch.fRatio, c.r);
    EXPECT_NEAR(ch.fSincGain, sinc_gain(c.r, c.half), 1e-6) << c.r;
  }
}

TEST(TxBands, PowerAndGain) {
  EXPECT_EQ(fZel8TxRolloff(10), 1.0f);
  EXPECT_EQ(fZel8TxRolloff(30), 1.0f);
  EXPECT_NEAR(fZel8TxRolloff(100), std::pow(10.0, -0.3), 1e-6);
  EXPECT_NEAR(fZel8TxLevelFromDbm(14.8f), 1.0, 1e-6);
  EXPECT_NEAR(fZel8TxLevelFromDbm(20), 1.0, 1e-6);
  EXPECT_NEAR(fZel8TxLevelFromDbm(-20), std::pow(10.0, -1.74), 1e-7);
  EXPECT_EQ(fZel8TxLevelFromDbm(-40), fZel8TxLevelFromDbm(-20));
  EXPECT_EQ(fZel8TxLevelFromDbm(NAN), fZel8TxLevelFromDbm(-20));
  // Above 14.8 dBm the amplitude is 1 before the roll-off and gain division,
  // and the result never passes 1.
  zel8TxChannel ch;
  ASSERT_EQ(iZel8TxBandOfRatio(0.375, &ch), TAL_SUCCESS);
  ch.fFreqMHz = 30;
  EXPECT_EQ(fZel8TxAmplitudeFor(&ch, 20), 1.0f);
  EXPECT_NEAR(fZel8TxAmplitudeFor(&ch, 0), std::pow(10.0, -0.74) / sinc_gain(0.375, false), 1e-6);
  EXPECT_NEAR(fZel8TxMaxPowerDbm(30, 80), 20 * std::log10(sinc_gain(0.375, false)) + 14.8, 1e-4);
  EXPECT_NEAR(fZel8TxMaxPowerDbm(100, 80), 20 * std::log10(std::pow(10.0, -0.3) * sinc_gain(1.25, true)) + 14.8,
              1e-4);
  EXPECT_EQ(fZel8TxMaxPowerDbm(40, 80), -1e10f);
  EXPECT_EQ(fZel8TxMaxPowerDbm(30, 0), -1e10f);
}

// The card's step decoder on hand-made words: sign extension of both
// fields, coarse steps, the idle first half and the closing word.
TEST(TxDecode, StepWords) {
  auto word = [](uint32_t earlier, uint32_t later) { return later << 16 | earlier; };
  const uint32_t words[] = {
      word(0, 31u << 9 | 5),            // idle; +31, +80
      word(0x8000 | 12u << 9, 0x1FF),   // +96; phase -16
      word((0x3Fu << 9) | 0x100, 0x8000 | 0x21u << 9),  // -1, -4096; -248 (coarse -31)
      0x00000100,                       // closing
      0xDEADBEEF,
  };
  vezsimTxSample out[8];
  ASSERT_EQ(vezsim_tx_decode_wave(words, 5, out, 8), 6);
  const int mag[] = {0, 31, 127, 127, 126, -122};
  const uint16_t phase[] = {0, 80, 80, 64, static_cast<uint16_t>(64 - 4096), static_cast<uint16_t>(64 - 4096)};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(out[i].iMag, mag[i]) << i;
    EXPECT_EQ(out[i].iPhase, phase[i]) << i;
  }
  EXPECT_EQ(vezsim_tx_decode_wave(words, 3, out, 8), -1);  // no closing word
  EXPECT_EQ(vezsim_tx_decode_wave(words + 3, 1, out, 8), 0);
  EXPECT_EQ(vezsim_tx_decode_wave(words, 5, out, 2), 6);   // counts beyond what it stores
}

class TxWave : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(sim_init(&tree, "card zel8tx 0\n"));
    tal_status st = 0;
    u = Zel8TxOpen(0, 1, &st);
    ASSERT_NE(u, nullptr) << std::hex << st;
  }
  void TearDown() override {
    if (u) Zel8TxClose(u);
    TreeTest::TearDown();
  }
  vezsimTxView view() {
    vezsimTxView v{};
    EXPECT_TRUE(vezsim_tx_view("zel8tx-0", &v));
    return v;
  }
  std::vector<vezsimTxSample> played(int c) {
    std::vector<vezsimTxSample> out(20000);
    int n = vezsim_tx_wave("zel8tx-0", c, out.data(), static_cast<int>(out.size()));
    EXPECT_GE(n, 0);
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
  }
  Zel8TxUnit *u = nullptr;
};

// What the driver sets, the card must read back as the same ratio.
TEST_F(TxWave, FrequencyReadsBackAsTheSameRatio) {
  struct {
    float clock, freq;
    int invert, half, modulus, fraction;  // modulus 0: any
  } cases[] = {
      {80, 30, 0, 0, 0, 0},           {80, 60, 1, 0, 0, 0},          {80, 90, 1, 1, 0, 0},
      {80, 130, 0, 1, 0, 0},          {80.94375f, 30, 0, 0, 0, 0},   {80.94375f, 30.00001f, 0, 0, 0, 0},
      {83.88608f, 30.00001f, 0, 0, 2, 1}, {62.91456f, 20, 0, 0, 3, 1}, {62.91456f, 20.00001f, 0, 0, 0, 0},
      {83.88608f, 16, 0, 0, 1, 0},
  };
  for (auto &c : cases) {
    ASSERT_EQ(Zel8TxSetClock(u, c.clock, 0), TAL_SUCCESS);
    ASSERT_EQ(iZel8TxSetFrequency(u, 1, c.freq), TAL_SUCCESS) << c.freq;
    double want = std::round(c.freq * 1e5) / std::round(c.clock * 1e5);
    vezsimTxChanView v = view().chan[1];
    EXPECT_EQ(v.lInvert, c.invert) << c.freq;
    EXPECT_EQ(v.lHalfRate, c.half) << c.freq;
    EXPECT_NEAR(v.fRatio * 4194304.0, want * 4194304.0, 1e-3) << c.clock << " " << c.freq;
    if (c.modulus) {
      EXPECT_EQ(v.iModulus, c.modulus) << c.freq;
      EXPECT_EQ(v.iFraction, c.fraction) << c.freq;
      EXPECT_DOUBLE_EQ(v.fRatio, want);  // exact
    }
    EXPECT_EQ(u->chan[1].lValid, 1);
    EXPECT_EQ(u->chan[1].fFreqMHz, c.freq);
    EXPECT_DOUBLE_EQ(u->chan[1].fRatio, want);
  }
  EXPECT_EQ(view().chan[0].iPhaseStep, 0u);  // the other channel is untouched
}

TEST_F(TxWave, ClockRangeCodeKeepsTheOtherControlBits) {
  struct {
    float clock;
    bool half;
    int code;
  } cases[] = {{80, false, 0}, {74, false, 1}, {50, false, 1}, {30, false, 2}, {18.5f, false, 3}, {10, false, 3},
               {40, true, 0},  {37, true, 1},  {30, true, 1},  {10, true, 2},  {9.25f, true, 3}};
  zel8txWr(u, ZEL8TX_REG_WAVE0, 0xF00);
  for (auto &c : cases) {
    u->fClkMHz = c.clock;
    Zel8TxSetChanControl(u, 0, !c.half, c.half);
    vezsimTxChanView v = view().chan[0];
    EXPECT_EQ(v.iRangeCode, c.code) << c.clock << " " << c.half;
    EXPECT_EQ(v.lInvert, c.half ? 0 : 1);
    EXPECT_EQ(v.lHalfRate, c.half ? 1 : 0);
    EXPECT_EQ(zel8txRd(u, ZEL8TX_REG_WAVE0) & 0xFF0u, 0xF00u);
  }
}

TEST_F(TxWave, UnreachableFrequencyLeavesTheChannelInvalid) {
  ASSERT_EQ(Zel8TxSetClock(u, 80, 0), TAL_SUCCESS);
  ASSERT_EQ(iZel8TxSetFrequency(u, 0, 30), TAL_SUCCESS);
  for (float f : {40.0f, 33.6f, 80.0f, 160.0f, 0.0f, -10.0f}) {
    EXPECT_EQ(iZel8TxSetFrequency(u, 0, f), ZEL8TX_BAD_RATIO) << f;
    EXPECT_EQ(u->chan[0].lValid, 0);
  }
  uint32_t levelWrites = view().chan[0].iLevelWrites;
  Zel8TxSetAmplitude(u, 0, 45, 0);
  Ipp32fc wave[20];
  for (Ipp32fc &s : wave) s = {1, 0};
  EXPECT_EQ(iZel8TxLoadWaveform(u, 0, wave, 20, 0, true), TAL_SUCCESS);
  vezsimTxChanView v = view().chan[0];
  EXPECT_EQ(v.iLevelWrites, levelWrites);
  EXPECT_EQ(v.iDigitalAmp, 0);
  EXPECT_EQ(v.lOutputOn, 0);
  EXPECT_EQ(u->pMem[0], 0u);  // no waveform written
  // Bad channel numbers.
  EXPECT_NE(iZel8TxSetFrequency(u, 2, 30), TAL_SUCCESS);
  EXPECT_NE(iZel8TxSetFrequency(u, -1, 30), TAL_SUCCESS);
  EXPECT_NE(iZel8TxLoadWaveform(u, 2, wave, 20, 0, true), TAL_SUCCESS);
  EXPECT_NE(iZel8TxLoadWaveform(u, 0, nullptr, 20, 0, true), TAL_SUCCESS);
  ASSERT_EQ(iZel8TxSetFrequency(u, 0, 30), TAL_SUCCESS);
  wave[11].im = NAN;
  EXPECT_NE(iZel8TxLoadWaveform(u, 0, wave, 20, 0, true), TAL_SUCCESS);
  EXPECT_EQ(u->pMem[0], 0u);
}

TEST_F(TxWave, AmplitudeSplitsBetweenDigitalAndAnalog) {
  ASSERT_EQ(Zel8TxSetClock(u, 80, 0), TAL_SUCCESS);
  ASSERT_EQ(iZel8TxSetFrequency(u, 0, 30), TAL_SUCCESS);
  struct {
    float phaseDeg, dbm;
  } cases[] = {{90, 0}, {-45, -20}, {359, 14.8f}, {0, 20}};
  for (auto &c : cases) {
    Zel8TxSetAmplitude(u, 0, c.phaseDeg, c.dbm);
    double a = std::sqrt(std::min(std::pow(10.0, -(14.8 - std::min(c.dbm, 14.8f)) * 0.05) / sinc_gain(0.375, false), 1.0));
    vezsimTxChanView v = view().chan[0];
    EXPECT_EQ(v.iDigitalAmp, std::clamp(static_cast<int>(a * 1024), 1, 1023)) << c.dbm;
    EXPECT_EQ(v.iLevelSteps, std::clamp(static_cast<int>(std::floor(a * 128 + 0.5)), 0, 127)) << c.dbm;
    double turn = std::fmod(c.phaseDeg / 360.0 + 1, 1.0);
    EXPECT_EQ(v.iStartPhase, static_cast<uint32_t>(std::llround(turn * 4294967296.0)) & 0xFF000000u) << c.phaseDeg;
    EXPECT_EQ(v.lOutputOn, 1);
    EXPECT_EQ(v.lWaveOn, 0);
  }
  // Channel 1's level device was never driven: still where it came up.
  EXPECT_EQ(view().chan[1].iLevelSteps, 77);
  EXPECT_EQ(view().chan[1].iLevelWrites, 0u);
}

TEST_F(TxWave, AnalogLevelIsDrivenToTheBottomAndCountedUp) {
  struct {
    float level;
    int steps;
  } cases[] = {{0.5f, 64}, {1, 127}, {0, 0}, {-1, 0}, {0.3f, 38}, {NAN, 0}, {0.996f, 127}};
  for (int c = 0; c < 2; c++)
    for (auto &k : cases) {
      Zel8TxSetAnalogLevel(u, c, k.level);
      EXPECT_EQ(view().chan[c].iLevelSteps, k.steps) << c << " " << k.level;
    }
}

TEST_F(TxWave, FlagsClearAndStart) {
  ASSERT_EQ(iZel8TxSetFrequency(u, 1, 60), TAL_SUCCESS);  // 60 of 81 MHz: inverted band
  Zel8TxSetAmplitude(u, 1, 10, 0);
  Zel8TxSetWaveFlags(u, 1, true, false);
  vezsimTxChanView v = view().chan[1];
  EXPECT_EQ(v.lFlagA, 1);
  EXPECT_EQ(v.lFlagB, 0);
  EXPECT_EQ(v.lOutputOn, 1);
  Zel8TxSetWaveFlags(u, 1, false, true);
  v = view().chan[1];
  EXPECT_EQ(v.lFlagA, 0);
  EXPECT_EQ(v.lFlagB, 1);
  EXPECT_EQ(v.lInvert, 1);
  Zel8TxClearWaveform(u, 1);
  v = view().chan[1];
  EXPECT_EQ(zel8txRd(u, ZEL8TX_REG_WAVE0 + 8), zel8txRd(u, ZEL8TX_REG_WAVE0 + 8) & 0xFu);
  EXPECT_EQ(v.lInvert, 1);
  EXPECT_EQ(v.lOutputOn | v.lWaveOn | v.lFlagA | v.lFlagB, 0);
  EXPECT_EQ(v.iPhaseStep, 0u);
  EXPECT_EQ(v.iModulus, 1);
  EXPECT_EQ(v.iDigitalAmp, 0);
  uint32_t starts = view().iStarts;
  Zel8TxStartWaveform(u);
  EXPECT_EQ(view().iStarts, starts + 1);
}

// The forward distance from the card's phase to the target: the card's
// phase steps count in 16ths, so it may lag by up to 15 (and 1 more for the
// rounding of the target here against the driver's single precision).
int lag(uint16_t target, uint16_t card) { return static_cast<int16_t>(target - card); }

// A tone with a shaped envelope over three turns of phase (crossing zero):
// with one frequency the droop factor is the same for every sample and
// cancels in the scaling, so the card's magnitudes must follow the envelope.
TEST_F(TxWave, ToneEnvelopeAndPhasePlayBack) {
  ASSERT_EQ(Zel8TxSetClock(u, 80, 0), TAL_SUCCESS);
  ASSERT_EQ(iZel8TxSetFrequency(u, 0, 30), TAL_SUCCESS);
  const int n = 301;
  const double f0 = 0.01;
  std::vector<Ipp32fc> x(n);
  std::vector<double> env(n);
  double peak = 0;
  for (int j = 0; j < n; j++) {
    env[j] = 0.2 + 0.8 * std::pow(std::sin(M_PI * j / (n - 1)), 2);
    peak = std::max(peak, env[j]);
    x[j] = {static_cast<float>(env[j] * std::cos(2 * M_PI * f0 * j + 1)),
            static_cast<float>(env[j] * std::sin(2 * M_PI * f0 * j + 1))};
  }
  EXPECT_EQ(iZel8TxLoadWaveform(u, 0, x.data(), n, 14.8f, true), TAL_SUCCESS);
  std::vector<vezsimTxSample> p = played(0);
  // One idle clock, n + 8 steps, and a last idle half when the count is odd.
  ASSERT_EQ(static_cast<int>(p.size()), (n + 8 + 1 + 1) / 2 * 2);
  EXPECT_EQ(p[0].iMag, 0);
  EXPECT_EQ(p[0].iPhase, 0);
  for (int k = 0; k < n + 8; k++) {
    const vezsimTxSample &s = p[static_cast<size_t>(k + 1)];
    int j = std::min(k, n - 1);
    uint16_t target = static_cast<uint16_t>(std::lround(2 * M_PI * f0 * j * 10430.378));
    EXPECT_GE(lag(target, s.iPhase), -1) << k;
    EXPECT_LE(lag(target, s.iPhase), 16) << k;
    int wantMag = k < 2 || k - 2 >= n ? 0 : static_cast<int>(std::lround(1023 * env[k - 2] / peak));
    EXPECT_NEAR(s.iMag, wantMag, 8) << k;
  }
  EXPECT_EQ(p.back().iMag, 0);
  vezsimTxChanView v = view().chan[0];
  EXPECT_EQ(v.lOutputOn, 1);
  EXPECT_EQ(v.lWaveOn, 1);
  EXPECT_EQ(v.iLevelSteps, 127);  // 14.8 dBm: both shares 1
}

// A 100 us chirp at 80 MHz: thousands of phase steps, most of them not a
// whole number of 16ths.  The card's phase must stay on the target all the
// way instead of drifting by the rounding of every step.
TEST_F(TxWave, LongChirpPhaseDoesNotDrift) {
  ASSERT_EQ(Zel8TxSetClock(u, 80, 0), TAL_SUCCESS);
  ASSERT_EQ(iZel8TxSetFrequency(u, 0, 30), TAL_SUCCESS);
  const int n = 8001, m = n / 2;
  const double k = M_PI * 0.5 / (80.0 * 80.0 * 100.0);  // BW 0.5 MHz over 100 us at 80 MHz
  std::vector<Ipp32fc> x(n);
  std::vector<uint16_t> target(n);
  for (int i = 0; i < n; i++) {
    double th = k * static_cast<double>(i - m) * (i - m);
    x[i] = {static_cast<float>(std::cos(th)), static_cast<float>(std::sin(th))};
    target[i] = static_cast<uint16_t>(std::lround(th * 10430.378));
  }
  for (int i = n - 1; i >= 0; i--) target[i] = static_cast<uint16_t>(target[i] - target[0]);
  // The edges of the pulse jump in magnitude (misses), the phase never does.
  tal_status st = iZel8TxLoadWaveform(u, 0, x.data(), n, 0, false);
  EXPECT_NE(std::string(tal_status_text_static(st, 0, nullptr)).find("Ang:0.00%"), std::string::npos);
  std::vector<vezsimTxSample> p = played(0);
  ASSERT_GE(static_cast<int>(p.size()), n + 9);
  int worst = 0;
  for (int i = 0; i < n; i++) {
    int d = lag(target[i], p[static_cast<size_t>(i + 1)].iPhase);
    if (std::abs(d - 8) > std::abs(worst - 8)) worst = d;
  }
  EXPECT_GE(worst, -2);
  EXPECT_LE(worst, 17);
}

// Real samples at one phase: no droop change, so the magnitudes are exact
// and the coarse steps show.  0 -> 100 is coded as 96 then 4.
TEST_F(TxWave, MagnitudeJumpsUseCoarseSteps) {
  ASSERT_EQ(iZel8TxSetFrequency(u, 0, 20), TAL_SUCCESS);
  std::vector<Ipp32fc> x(16, Ipp32fc{0, 0});
  for (int j = 4; j < 8; j++) x[j].re = 100.0f / 1023;
  for (int j = 8; j < 16; j++) x[j].re = 1;
  // 100 -> 1023 and the drop to 0 at the end take coarse steps that miss.
  EXPECT_EQ(tal_status_code(iZel8TxLoadWaveform(u, 0, x.data(), 16, 14.8f, true)), ZEL8TX_WAVE_MISS);
  std::vector<vezsimTxSample> p = played(0);
  // Sample 4 is the target of step 6, played at clock 7.
  EXPECT_EQ(p[6].iMag, 0);
  EXPECT_EQ(p[7].iMag, 96);
  EXPECT_EQ(p[8].iMag, 100);
  // Step 6 is the later half of memory word 3: coarse, 12 units of 8.
  EXPECT_EQ(u->pMem[3] >> 16, 0x8000u | 12u << 9);
  // 100 -> 1023: coarse steps of 248 to 348, 596, 844; then 179 coded as
  // 176 (1020) and the last 3 as a fine step.
  EXPECT_EQ(p[11].iMag, 348);
  EXPECT_EQ(p[13].iMag, 844);
  EXPECT_EQ(p[14].iMag, 1020);
  EXPECT_EQ(p[15].iMag, 1023);
}

TEST_F(TxWave, StepsThatCannotFollowAreCountedAndStillLoaded) {
  ASSERT_EQ(iZel8TxSetFrequency(u, 0, 20), TAL_SUCCESS);
  // 0 -> 1023 -> 0 at one phase: four coarse steps of 248 miss on the way
  // up and four on the way down, 8 of the 18 padded samples.
  std::vector<Ipp32fc> x(12, Ipp32fc{1, 0});
  x[0] = x[1] = Ipp32fc{0, 0};
  tal_status st = iZel8TxLoadWaveform(u, 0, x.data(), 12, 14.8f, true);
  EXPECT_EQ(tal_status_code(st), ZEL8TX_WAVE_MISS);
  std::string text = tal_status_text_static(st, 0, nullptr);
  EXPECT_NE(text.find("Mag:44.44% Ang:0.00%"), std::string::npos) << text;
  std::vector<vezsimTxSample> p = played(0);
  EXPECT_EQ(p[7].iMag, 744);
  EXPECT_EQ(p[8].iMag, 992);
  EXPECT_EQ(p[9].iMag, 1023);
  EXPECT_EQ(p.back().iMag, 0);
  EXPECT_EQ(view().chan[0].lWaveOn, 1);
  // A phase jump of half a turn takes 8 clamped steps: phase misses, but the
  // card gets there.
  for (int j = 10; j < 20; j++) x.push_back(Ipp32fc{-1, 0});
  st = iZel8TxLoadWaveform(u, 0, x.data(), 22, 14.8f, true);
  EXPECT_EQ(tal_status_code(st), ZEL8TX_WAVE_MISS);
  EXPECT_EQ(std::string(tal_status_text_static(st, 0, nullptr)).find("Ang:0.00%"), std::string::npos);
  p = played(0);
  EXPECT_EQ(p.back().iPhase, 32768);
  EXPECT_EQ(p.back().iMag, 0);
}

// A phase step of -4090 on a lower half with nothing after it would pack
// into the closing word; the waveform must still play to its end.
TEST_F(TxWave, NoStepPairReadsAsTheClosingWord) {
  ASSERT_EQ(iZel8TxSetFrequency(u, 0, 0.081f), TAL_SUCCESS);  // r = 0.001: no droop change at the jump
  const int n = 20, jump = 9;                                 // step 9 is a lower half
  std::vector<Ipp32fc> x(n);
  for (int j = 0; j < n; j++) {
    double phi = j < jump ? 0 : -4090 / 10430.378;
    x[j] = {static_cast<float>(std::cos(phi)), static_cast<float>(std::sin(phi))};
  }
  iZel8TxLoadWaveform(u, 0, x.data(), n, 14.8f, true);
  std::vector<vezsimTxSample> p = played(0);
  ASSERT_EQ(static_cast<int>(p.size()), (n + 8 + 1 + 1) / 2 * 2);
  EXPECT_GE(lag(static_cast<uint16_t>(-4090), p[jump + 2].iPhase), 0);
  EXPECT_LE(lag(static_cast<uint16_t>(-4090), p[jump + 2].iPhase), 15);
  EXPECT_EQ(p.back().iMag, 0);
}

TEST_F(TxWave, ShortWaveformsWriteOnlyTheClosingWord) {
  ASSERT_EQ(iZel8TxSetFrequency(u, 1, 20), TAL_SUCCESS);
  std::vector<Ipp32fc> x(40, Ipp32fc{0.5f, 0.5f});
  iZel8TxLoadWaveform(u, 1, x.data(), 40, 0, true);
  EXPECT_GT(played(1).size(), 40u);
  for (int count : {7, 0}) {
    ASSERT_EQ(iZel8TxLoadWaveform(u, 1, x.data(), count, 0, true), TAL_SUCCESS);
    EXPECT_EQ(u->pMem[ZEL8TX_CHAN_MEM_WORDS], 0x00000100u);
    EXPECT_EQ(played(1).size(), 0u);
    EXPECT_EQ(view().chan[1].lWaveOn, 1);
  }
  EXPECT_EQ(iZel8TxLoadWaveform(u, 1, nullptr, 0, 0, true), TAL_SUCCESS);
}

// Below full power the digital share is smaller than 1: scaled to the rms,
// a waveform with a peak of twice its rms plays twice as loud as scaled to
// its peak, and the analog level carries the rest.
TEST_F(TxWave, RmsOrPeakScaling) {
  ASSERT_EQ(Zel8TxSetClock(u, 80, 0), TAL_SUCCESS);
  ASSERT_EQ(iZel8TxSetFrequency(u, 0, 30), TAL_SUCCESS);
  // Blocks of 4 samples at 0.901 and 12 at 0.25: rms 0.5.
  std::vector<Ipp32fc> x(400, Ipp32fc{0.25f, 0});
  for (int j = 0; j < 400; j++)
    if (j % 16 >= 8 && j % 16 < 12) x[j].re = 0.25f * std::sqrt(13.0f);
  const double base = std::pow(10.0, -1.74) / sinc_gain(0.375, false);
  const double digital = std::pow(base, 0.3);
  const double rms = 0.5, peak = 0.25 * std::sqrt(13.0);
  for (bool toPeak : {true, false}) {
    tal_status st = iZel8TxLoadWaveform(u, 0, x.data(), 400, -20, toPeak);
    // Scaled to the peak every jump fits one coarse step.
    if (toPeak) {
      EXPECT_EQ(st, TAL_SUCCESS) << tal_status_text_static(st, 0, nullptr);
    }
    int most = 0;
    for (const vezsimTxSample &s : played(0)) most = std::max<int>(most, s.iMag);
    double e = toPeak ? digital / peak : digital / rms;
    EXPECT_NEAR(most, e * peak * 1023, 8) << toPeak;
    EXPECT_EQ(view().chan[0].iLevelSteps, static_cast<int>(std::floor(std::pow(base, 0.7) * 128 + 0.5)));
  }
}

} // namespace
