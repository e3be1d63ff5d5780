// AFC control: the output word (span mapping, BCD, 8B4D, active low, the
// walking test word, the pin map), the mode commands and state table, the
// DC-coupled and motor servo steps, the status printer and the words that
// reach a simulated card.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "rt_fixture.h"
#include "tal/timerec.h"
#include "vez/zel8rx_ifd.h"
#include "zel8main/burst.h"

namespace {

class SigAfc : public RtTree {
protected:
  void SetUp() override {
    RtTree::SetUp();
    zel8NV *nv = nvLive();
    nv->ifdconf = 1 | 4;   // AFC on, Normal uplink
    nv->iafc_lolimit = -32768;
    nv->iafc_hilimit = 32767;
    nv->lafc_freqinc = 1;
    nv->fafc_hist0 = 5;
    nv->fafc_hist1 = 15;
    nv->fafc_fwide = 50;
    nv->fafc_slope = 0.01f;
    nv->fafc_maxslew = 0.5f;
    nv->fifreq = 30;
    nv->fburst_settle = 5;
    burstResetState();
  }
  static std::string status() {
    char buf[200] = {};
    FILE *f = fmemopen(buf, sizeof buf - 1, "w");
    int n = printAfcStatus(f, nullptr);
    fclose(f);
    EXPECT_EQ(n, int(std::string(buf).size()));
    return buf;
  }
};

// Expected word of the default mapping, in double precision.
long expectedWord(double value, double lo, double hi, bool inc) {
  double k = (hi - lo) / 4294967296.0;
  if (!inc) k = -k;
  return long(std::floor(value * k + (hi + lo) / 2 + 0.5));
}

TEST_F(SigAfc, OutputWordMapsTheSpan) {
  struct Case {
    int32_t value;
    int32_t lo, hi;
    bool inc;
    int32_t want;
  } cases[] = {
      {0, -32768, 32767, true, 0},
      {INT32_MAX, -32768, 32767, true, 32767},
      {INT32_MIN, -32768, 32767, true, -32768},
      {INT32_MAX, -32768, 32767, false, -32768},   // reversed: +100 % gives the low limit
      {1 << 30, 0, 4095, true, int32_t(expectedWord(1 << 30, 0, 4095, true))},
      {-(1 << 29), -8388608, 16777215, true, int32_t(expectedWord(-(1 << 29), -8388608, 16777215, true))},
  };
  for (const Case &c : cases) {
    nvLive()->iafc_lolimit = c.lo;
    nvLive()->iafc_hilimit = c.hi;
    nvLive()->lafc_freqinc = c.inc;
    iAfcValue = c.value;
    EXPECT_EQ(iAfcOutputWord(), c.want) << c.value << " " << c.lo << ".." << c.hi;
    EXPECT_EQ(afcCtl.iAfcLastWord, c.want);
  }
}

TEST_F(SigAfc, BcdAnd8b4dFormatsAndActiveLow) {
  zel8NV *nv = nvLive();
  struct Case {
    int format;
    int32_t n;
    int32_t want;
  } cases[] = {
      {1, 1234, 0x1234},
      {1, 0, 0},
      {1, 99999, 0x99999},
      {1, -42, -0x42},
      {2, 123456, (12 << 16) | 0x3456},
      {2, 9999, 0x9999},
      {0x11, 1234, ~0x1234},
      {0x10, 77, ~77},
  };
  for (const Case &c : cases) {
    nv->iafc_format = uint32_t(c.format);
    // Limits lo = hi = n make the word n whatever the AFC value.
    nv->iafc_lolimit = nv->iafc_hilimit = c.n;
    iAfcValue = 123456789;
    EXPECT_EQ(iAfcOutputWord(), c.want) << c.format << " " << c.n;
  }
  EXPECT_EQ(iAfcBcd(1234), 0x1234);
}

TEST_F(SigAfc, WalkingTestWordAndPinMap) {
  afcTestWalk(false);
  std::vector<int32_t> got;
  for (int i = 0; i < 27; i++) got.push_back(iAfcOutputWord());
  for (int i = 0; i < 25; i++) EXPECT_EQ(got[size_t(i)], 1 << (24 - i)) << i;
  EXPECT_EQ(got[25], 1 << 24);
  EXPECT_EQ(got[26], 1 << 23);
  EXPECT_EQ(afcCtl.iAfcLastWord, 0);   // the test mode leaves the last word alone
  afcTestWord(true, 0x5A);
  EXPECT_EQ(afcCtl.iAfcTestFlags, 5);
  EXPECT_EQ(iAfcOutputWord(), 0x5A);
  afcTestOff();
  EXPECT_EQ(afcCtl.iAfcTestFlags, 0);

  zel8NV *nv = nvLive();
  for (int i = 0; i < 25; i++) nv->pinmap[i] = i;
  EXPECT_EQ(iAfcPinMap(0x1ABCDEF), 0x1ABCDEF);
  nv->pinmap[0] = 30;    // forced high
  nv->pinmap[1] = 31;    // forced low
  nv->pinmap[2] = 0;     // pin 3 follows bit 0
  EXPECT_EQ(iAfcPinMap(0) & 7, 1);
  EXPECT_EQ(iAfcPinMap(0x1FFFFFF) & 7, 5);
  EXPECT_EQ(iAfcPinMap(1) & 7, 5);
}

TEST_F(SigAfc, ModeCommandsAndStateTable) {
  struct Case {
    bool autoOn, manual;
    int cmd;
    bool wantAuto, wantManual;
  } cases[] = {
      {true, false, 4, false, true},    // toggle from auto: manual
      {false, true, 4, true, false},    // from manual: auto
      {false, false, 4, false, true},   // from disabled: manual
      {true, true, 1, false, false},
      {false, false, 2, true, false},
      {true, false, 3, false, true},
      {true, false, 7, true, false},    // unknown: nothing
  };
  for (const Case &c : cases) {
    afcCtl.lAfcAuto = c.autoOn;
    afcCtl.lAfcManual = c.manual;
    afcSetMode(c.cmd, 0);
    EXPECT_EQ(afcCtl.lAfcAuto, c.wantAuto) << c.cmd;
    EXPECT_EQ(afcCtl.lAfcManual, c.wantManual) << c.cmd;
  }
  afcSetMode(0x12, 0x12345678);
  EXPECT_EQ(iAfcValue, 0x12345678);

  nvLive()->fafc_warmup = 0;
  burstMeas.iValidSinceMs = GetTimeMs() - 2000;
  afcSetMode(1, 0);
  EXPECT_EQ(iAfcStateNow(), 1);
  afcSetMode(3, 0);
  EXPECT_EQ(iAfcStateNow(), 2);
  afcSetMode(2, 0);
  burstMeas.lBurstValid = false;
  EXPECT_EQ(iAfcStateNow(), 3);
  burstMeas.lBurstValid = true;
  nvLive()->fafc_warmup = 100;
  EXPECT_EQ(iAfcStateNow(), 4);
  nvLive()->fafc_warmup = 0;
  afcCtl.lAfcInside = true;
  EXPECT_EQ(iAfcStateNow(), 5);
  afcCtl.lAfcInside = false;
  EXPECT_EQ(iAfcStateNow(), 6);
  afcRestartLock();
  EXPECT_FALSE(burstMeas.lBurstValid);
  EXPECT_FALSE(afcCtl.lAfcInside);
  EXPECT_EQ(iAfcStateNow(), 3);
}

TEST_F(SigAfc, DcCoupledServoIntegratesALimitedSlew) {
  zel8NV *nv = nvLive();
  nv->fafc_warmup = 0;
  nv->fafc_minslew = 0.1f;
  nv->fafc_maxslew = 2.0f;
  nv->fafc_slope = 0.01f;
  afcCtl.lAfcAuto = true;
  burstMeas.iValidSinceMs = GetTimeMs() - 2000;
  burstMeas.fCycleMs = 40;
  burstMeas.fCentreIfMHz = 30;
  struct Case {
    double errKHz;
    double wantDelta;   // D-units per second
  } cases[] = {
      {100, -1.0},     // -100 kHz x 0.01
      {1000, -2.0},    // limited to maxslew
      {-20, 0.2},
      {8, -0.1},       // raised to minslew
      {-8, 0.1},
  };
  for (const Case &c : cases) {
    iAfcValue = 1000000;
    afcCtl.lAfcInside = false;
    fBurstFreqMHz = float(30.0 + c.errKHz / 1000.0);
    const double err = (double(fBurstFreqMHz) - 30.0) * 1000.0;   // as the float holds it
    double d = -err * 0.01;
    d = d > 0 ? std::min(std::max(d, 0.1), 2.0) : std::max(std::min(d, -0.1), -2.0);
    ASSERT_NEAR(d, c.wantDelta, 1e-3);
    afcServoStep(GetTimeMs());
    EXPECT_EQ(iAfcValue, int32_t(1000000 + 0.04 * d * 21474836.47)) << c.errKHz;
  }
  // Inside the inner hysteresis nothing moves (the zero error is inside).
  iAfcValue = 5;
  fBurstFreqMHz = 30.002f;
  afcServoStep(GetTimeMs());
  EXPECT_TRUE(afcCtl.lAfcInside);
  EXPECT_EQ(iAfcValue, 5);
  // Saturation at the ends of the 32-bit range.
  iAfcValue = INT32_MAX - 10;
  afcCtl.lAfcInside = false;
  fBurstFreqMHz = 29.0f;
  afcServoStep(GetTimeMs());
  EXPECT_EQ(iAfcValue, INT32_MAX);
}

TEST_F(SigAfc, HysteresisEntersBelowInnerAndLeavesAboveOuter) {
  afcCtl.lAfcAuto = false;   // only the inside test runs
  burstMeas.fCentreIfMHz = 30;
  const struct {
    double kHz;
    bool want;
  } seq[] = {{10, false}, {4.9, true}, {10, true}, {14.9, true}, {15.1, false}, {6, false}};
  for (auto s : seq) {
    fBurstFreqMHz = float(30 + s.kHz / 1000);
    afcServoStep(GetTimeMs());
    EXPECT_EQ(afcCtl.lAfcInside, s.want) << s.kHz;
  }
}

TEST_F(SigAfc, MotorServoAndItsExtraSlew) {
  zel8NV *nv = nvLive();
  nv->iAfcServoType = 1;
  nv->fafc_warmup = 0;
  nv->fafc_slope = 0.01f;
  nv->fafc_maxslew = 100;
  afcCtl.lAfcAuto = true;
  burstMeas.lBurstValid = true;
  burstMeas.iValidSinceMs = GetTimeMs() - 2000;
  burstMeas.fCentreIfMHz = 30;
  fBurstFreqMHz = 30.2f;   // tracking, not moving
  const uint32_t t0 = 100000;
  afcCtl.iAfcExtraMs = t0;
  afcCtl.fAfcExtraFreq = fBurstFreqMHz;
  EXPECT_FLOAT_EQ(fAfcMotorExtraSlew(t0 + 400), 0.0f);   // not after more than 0.4 s
  EXPECT_FLOAT_EQ(fAfcMotorExtraSlew(t0 + 401), 0.5f);
  EXPECT_FLOAT_EQ(fAfcMotorExtraSlew(t0 + 802), 1.0f);
  EXPECT_FLOAT_EQ(fAfcMotorExtraSlew(t0 + 1000), 1.0f);
  // Drifting toward the centre within 120 s: the extra slew drops.
  fBurstFreqMHz = 30.1f;
  EXPECT_FLOAT_EQ(fAfcMotorExtraSlew(t0 + 1300), 0.0f);
  // The motor value is a request proportional to the error, not an integral.
  afcCtl.iAfcExtraMs = GetTimeMs();
  iAfcValue = 777;
  fBurstFreqMHz = 30.1f;
  const double err = (double(fBurstFreqMHz) - 30.0) * 1000.0;
  afcServoStep(GetTimeMs());
  EXPECT_EQ(iAfcValue, int32_t(-err * double(nv->fafc_slope) * 21474836.47));
  // A DC-coupled servo has no extra slew.
  nv->iAfcServoType = 0;
  EXPECT_FLOAT_EQ(fAfcMotorExtraSlew(GetTimeMs() + 1000), 0.0f);
}

TEST_F(SigAfc, StatusLine) {
  afcCtl.lAfcAuto = false;
  iAfcValue = 0;
  EXPECT_EQ(status(), "AFC:0.00% (Disabled)");
  nvLive()->iafc_format = 2;
  afcCtl.iAfcLastWord = (12 << 16) | 0x3456;
  iAfcValue = 1 << 30;
  EXPECT_EQ(status(), "AFC:50.00% [12,3456] (Disabled)");
  nvLive()->iafc_format = 1;
  afcCtl.iAfcLastWord = 0x1234;
  EXPECT_EQ(status(), "AFC:50.00% [1234] (Disabled)");
  afcTestWord(true, 0xABC);
  EXPECT_EQ(status(), "AFC-Test:00000ABC (Pins)");
  afcTestWord(false, 1);
  EXPECT_EQ(status(), "AFC-Test:00000001 (Bits)");
}

TEST_F(SigAfc, RefreshSendsDacOrPinMappedWordToTheCard) {
  ASSERT_NE(openRx("card zel8rx 0 rev=3 firmware=6\n"), nullptr);
  zel8NV *nv = nvLive();
  iAfcValue = INT32_MIN;
  afcOutputRefresh();
  EXPECT_EQ(zm.rx[0]->iIfdCtl[ZEL8RX_CTL_DAC_ON], 1);
  EXPECT_EQ(zm.rx[0]->iIfdCtl[ZEL8RX_CTL_DAC_VALUE], 0x8000);
  nv->ifdconf = 1 | 4 | 8;   // PinMap
  for (int i = 0; i < 25; i++) nv->pinmap[i] = 24 - i;   // reversed
  nv->faultpin = 7;
  iAfcValue = 0;
  nv->iafc_lolimit = 0;
  nv->iafc_hilimit = 2;   // word 1
  afcOutputRefresh();
  EXPECT_EQ(zm.rx[0]->iIfdCtl[ZEL8RX_CTL_AFC_ON], 1);
  EXPECT_EQ(zm.rx[0]->iIfdCtl[ZEL8RX_CTL_AFC_VALUE], 1 << 24);
  EXPECT_EQ(zm.rx[0]->iIfdCtl[ZEL8RX_CTL_FAULT_PIN], 7);
  // Uplink off: nothing is sent.
  nv->ifdconf = 1;
  zm.rx[0]->iIfdCtl[ZEL8RX_CTL_AFC_VALUE] = 0;
  afcOutputRefresh();
  EXPECT_EQ(zm.rx[0]->iIfdCtl[ZEL8RX_CTL_AFC_VALUE], 0);
}

}  // namespace
