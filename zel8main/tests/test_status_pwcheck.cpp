// Pulse-width record checks: the FIR window, impulse length and range-mask
// spacing against the receiver, the PRT quantum, and their WARNING lines.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "status_fixture.h"
#include "vez/zel8rx_fir.h"

namespace {

// Runs f with a memory stream and returns what it printed.
template <class F> std::string captured(F f, bool *result) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *s = open_memstream(&buf, &len);
  *result = f(s);
  std::fclose(s);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

TEST(PwWindow, ClampAndFull) {
  struct {
    int impl, len, start;
    int wantLen, wantStart;
  } cases[] = {
      {40, 48, 5, 40, 0},    // shortened impulse: the window follows
      {100, 3, 0, 6, 0},     // a window of 3 becomes 6
      {100, 20, 90, 20, 80}, // slid back inside
      {100, 20, -4, 20, 0},
      {100, 20, 10, 20, 10}, // fits: unchanged
  };
  for (auto c : cases) {
    zel8Pwdef pw{};
    pw.implength = c.impl;
    pw.ibfelength = c.len;
    pw.ibfestart = c.start;
    clampFirWindow(&pw);
    EXPECT_EQ(pw.ibfelength, c.wantLen) << c.impl << " " << c.len;
    EXPECT_EQ(pw.ibfestart, c.wantStart) << c.impl << " " << c.len;
  }
  zel8Pwdef pw{};
  pw.implength = pw.ibfelength = 30;
  EXPECT_TRUE(lFirWindowFull(&pw));
  pw.ibfestart = 1;
  EXPECT_FALSE(lFirWindowFull(&pw));
}

TEST(PwTrigWarnings, Text) {
  char buf[40];
  EXPECT_STREQ(printTrigWarnings(5, buf), "Pattern/Memory");
  EXPECT_STREQ(printTrigWarnings(2, buf), "Period");
  EXPECT_STREQ(printTrigWarnings(7, buf), "Pattern/Period/Memory");
  EXPECT_STREQ(printTrigWarnings(0, buf), "");
}

using PwCheckTest = StatusTest;

TEST_F(PwCheckTest, ConversionsWithoutAReceiver) {
  zel8Pwdef pw{};
  pw.fRangeMaskRes = 250;
  pw.implength = 60;
  int n = iZel8RxSpacingToDecimationFor(true, 0, 71.9502f, 250);
  EXPECT_GT(n, 0);
  EXPECT_EQ(iRangeToAqClocks(&pw), n);
  EXPECT_EQ(iMaxImpulseTaps(&pw), ZEL8RX_NEW_TAPS_PER_DECIMATION * n);
  EXPECT_FLOAT_EQ(fAqClocksToRange(&pw), fZel8RxMinSpacingFor(true, 0, 71.9502f, 60));
}

TEST_F(PwCheckTest, ImpulseLengthWithoutDesignedWaveform) {
  zel8Pwdef &pw = g->zel8NV.pwdefs[0];
  pw.fRangeMaskRes = 250;
  int taps = iMaxImpulseTaps(&pw);
  pw.implength = taps;
  pw.ibfelength = taps;
  bool changed = true;
  EXPECT_EQ(captured([&](FILE *s) { return lCheckImpulseLength(s, &pw); }, &changed), "");
  EXPECT_FALSE(changed);
  pw.implength = taps + 8;
  pw.ibfelength = taps + 8;
  pw.ibfestart = 0;
  std::string out = captured([&](FILE *s) { return lCheckImpulseLength(s, &pw); }, &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(out, "WARNING: Rx impulse response shortened from " + std::to_string(taps + 8) + " to " +
                     std::to_string(taps) + " taps");
  EXPECT_EQ(pw.implength, taps);
  EXPECT_EQ(pw.ibfelength, taps);
  // Silent without a stream.
  pw.implength = taps + 1;
  EXPECT_TRUE(lCheckImpulseLength(nullptr, &pw));
  EXPECT_EQ(pw.implength, taps);
}

TEST_F(PwCheckTest, ImpulseLengthWithDesignedWaveform) {
  zel8Pwdef &pw = g->zel8NV.pwdefs[0];
  pw.fRangeMaskRes = 1000;   // room for the pulse's taps
  pw.txSpecs.iWaveType = 1;
  pw.txSpecs.fPulseLenUSec = 1.0f;   // at 71.9502 MHz: 2 x 35 + 1 = 71 taps
  pw.implength = 60;
  pw.ibfelength = 30;
  pw.ibfestart = 7;
  bool changed = false;
  std::string out = captured([&](FILE *s) { return lCheckImpulseLength(s, &pw); }, &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(out,
            "WARNING: Rx impulse response changed from 60 to 71 taps\r\n"
            "WARNING: Tx pulselength changed from 1.00usec to 0.99usec");
  EXPECT_EQ(pw.implength, 71);
  EXPECT_EQ(pw.ibfelength, 71);
  EXPECT_EQ(pw.ibfestart, 0);
  EXPECT_FLOAT_EQ(pw.txSpecs.fPulseLenUSec, 71 / 71.9502f);
  // Now consistent: nothing more to change.
  out = captured([&](FILE *s) { return lCheckImpulseLength(s, &pw); }, &changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(out, "");
  // Only the pulse length off: its warning without the separator.
  pw.txSpecs.fPulseLenUSec = 0.996f;   // still 71 taps, but 72 samples long
  out = captured([&](FILE *s) { return lCheckImpulseLength(s, &pw); }, &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(out, "WARNING: Tx pulselength changed from 1.00usec to 0.99usec");
}

TEST_F(PwCheckTest, AllRecordsTagEachWarning) {
  zel8NV &nv = g->zel8NV;
  nv.nPWidths = 2;
  for (int i = 0; i < 2; ++i) {
    nv.pwdefs[i].fRangeMaskRes = 250;
    nv.pwdefs[i].implength = iMaxImpulseTaps(&nv.pwdefs[i]);
    nv.pwdefs[i].ibfelength = 6;
    nv.pwdefs[i].fRangeMaskRes = std::max(250.0f, fAqClocksToRange(&nv.pwdefs[i]));
  }
  bool changed = true;
  EXPECT_EQ(captured([&](FILE *s) { return lCheckAllPwSettings(s, nv.pwdefs); }, &changed), "");
  EXPECT_FALSE(changed);
  // Record 1 gets both: a spacing so fine that even the shortest filter
  // does not fit, and an impulse longer than that spacing allows.
  zel8Pwdef &pw = nv.pwdefs[1];
  pw.fRangeMaskRes = 1.0f;
  int taps = iMaxImpulseTaps(&pw);
  pw.implength = taps + 40;
  std::string out = captured([&](FILE *s) { return lCheckAllPwSettings(s, nv.pwdefs); }, &changed);
  EXPECT_TRUE(changed);
  float m = fAqClocksToRange(&pw);
  char want[200];
  std::snprintf(want, sizeof want,
                "WARNING: Rx impulse response shortened from %d to %d taps (PW:1)\r\n"
                "WARNING: Range mask spacing changed from 1.000 to %.3f meters (PW:1)\r\n",
                taps + 40, taps, m);
  EXPECT_EQ(out, want);
  EXPECT_EQ(pw.implength, taps);
  EXPECT_FLOAT_EQ(pw.fRangeMaskRes, m);
}

TEST_F(PwCheckTest, RangeSpacing) {
  zel8Pwdef &pw = g->zel8NV.pwdefs[0];
  pw.implength = 200;
  float m = fAqClocksToRange(&pw);
  ASSERT_GT(m, 10.0f);
  pw.fRangeMaskRes = m;
  bool changed = true;
  EXPECT_EQ(captured([&](FILE *s) { return lCheckRangeSpacing(s, &pw); }, &changed), "");
  EXPECT_FALSE(changed);
  pw.fRangeMaskRes = m - 5;
  char want[120];
  std::snprintf(want, sizeof want, "WARNING: Range mask spacing changed from %.3f to %.3f meters", m - 5, m);
  EXPECT_EQ(captured([&](FILE *s) { return lCheckRangeSpacing(s, &pw); }, &changed), want);
  EXPECT_TRUE(changed);
  EXPECT_FLOAT_EQ(pw.fRangeMaskRes, m);
}

TEST_F(PwCheckTest, QuantizedPrt) {
  zel8NV &nv = g->zel8NV;
  nv.fTxClk = 2 * 71.9502f;
  nv.iPrtQuantMpy = 1;
  nv.iPrtQuantOff = 3;
  bool changed = true;
  // No channel with a designed waveform: nothing to do.
  EXPECT_EQ(captured([&](FILE *s) { return lCheckQuantizedPrt(s); }, &changed), "");
  EXPECT_FALSE(changed);
  // Two channels: Tx clock / 2 / AQ = 1.
  nv.txChans[0].iMode = nv.txChans[1].iMode = 2;
  EXPECT_EQ(captured([&](FILE *s) { return lCheckQuantizedPrt(s); }, &changed),
            "WARNING: Quantized PRT changed to ((1 x AQ) + 0) clocks\r\n");
  EXPECT_TRUE(changed);
  EXPECT_EQ(nv.iPrtQuantMpy, 1);
  EXPECT_EQ(nv.iPrtQuantOff, 0);
  EXPECT_FALSE(lCheckQuantizedPrt(nullptr));   // already so
  // One channel at half the clock ratio 0.5: the quantum becomes 2.
  nv.txChans[1].iMode = 0;
  nv.fTxClk = 0.5f * 71.9502f;
  EXPECT_TRUE(lCheckQuantizedPrt(nullptr));
  EXPECT_EQ(nv.iPrtQuantMpy, 2);
}

} // namespace
