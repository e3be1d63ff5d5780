// The AFC loop closed on a simulated receiver: its burst sample's frequency
// follows the AFC DAC word the card takes, the Burst/AFC thread runs its
// cycle as for a running major mode, the AFC reaches "Locked" with the burst
// on the IF, follows a moved burst, and a stop clears the busy flag within
// one cycle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sched.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "taltest/bounds.h"
#include "rt_fixture.h"
#include "tal/timerec.h"
#include "vez/zel8rx_burst.h"
#include "vez/zel8rx_ifd.h"
#include "vezsim/zel8rx_diag_inspect.h"
#include "vezsim/zel8rx_ifd_inspect.h"
#include "zel8main/acquire.h"
#include "zel8main/burst.h"

namespace {

constexpr double kHzPerCount = 100;   // burst frequency change per AFC DAC count

class SigAfcLoop : public RtTree {
protected:
  void SetUp() override {
    RtTree::SetUp();
    zm.lThreadsExiting = false;
  }
  void TearDown() override {
    zm.lThreadsExiting = true;
    burstRunFlag() = 0;
    if (thread.joinable()) thread.join();
    if (zm.rx[0]) Zel8RxStopBanks(zm.rx[0]);
    RtTree::TearDown();
  }
  // A receiver whose pulse engine runs one looping 100 us pulse.
  bool runningCard(double burstMHz, int rxMode = 0) {
    char cfg[300];
    snprintf(cfg, sizeof cfg,
             "card zel8rx 0 rev=3 firmware=6\nclock zel8rx-0 sy hz=72e6\n"
             "burst zel8rx-0 mhz=%.6f afc=%g start=0 len=100 dbfs=-6\n",
             burstMHz, kHzPerCount);
    Zel8RxUnit *u = openRx(cfg, 0, 0, rxMode);
    if (!u) return false;
    const float ifs[2] = {30, 30};
    iZel8RxSetClocks(u, 72.0f, ifs, 1);
    zel8RxTrigger tmpl[ZEL8RX_TRIGGERS];
    Zel8RxClearTriggers(tmpl);
    tmpl[0] = zel8RxTrigger{0, 0, 1, 1};
    tmpl[18] = zel8RxTrigger{-2, 0, 1.2f, 1};
    zel8RxPulseDesc desc{};
    desc.iPrtQuantMpy = 1;
    Zel8RxStartPulseQueue(u, &desc);
    zel8RxPulse p{100.0f, 0, 1, 0, 2};   // loop start: the bank repeats it
    int32_t flags = 0;
    iZel8RxSetupPulses(u, 0, 1, &p, tmpl, nullptr, &flags);
    Zel8RxSetupBanks(u);
    Zel8RxSetPulseBank(u, 0, 8);
    Zel8RxUnlockBank(u);
    Zel8RxFirEnable(u, 1);   // the card takes IF digitizer control lists while its FIR runs
    return true;
  }
  void settings() {
    zel8NV *nv = nvLive();
    nv->fSyClk = 72;
    nv->fifreq = 30;
    nv->ifdconf = 1 | 4;   // AFC enabled, Normal uplink (DAC word)
    nv->iAfcServoType = 0;
    nv->iafc_lolimit = -32768;
    nv->iafc_hilimit = 32767;
    nv->lafc_freqinc = 1;
    nv->fafc_hist0 = 5;
    nv->fafc_hist1 = 15;
    nv->fafc_fwide = 50;
    nv->fafc_slope = 0.2f;
    nv->fafc_maxslew = 20;
    nv->fafc_minslew = 0;
    nv->fafc_warmup = 0.2f;
    nv->fburst_settle = 0.1f;
    nv->nPWidths = 1;
    nv->ipwidth = 0;
    nv->pwdefs[0].implength = 64;
    nv->pwdefs[0].ibfelength = 64;
    nv->pwdefs[0].firwidth = 2;
    fBurstSetupLevel[0] = 1e-6f;
    fBurstSetupLevel[2] = 1e-6f * 536870912.0f;
    fIfdDbmOffset = 6;
    setup_fir_environment();
  }
  // Waits (bounded) until the AFC is locked with the burst within the tolerance.
  bool waitLocked(int limitMs) {
    const uint32_t t0 = GetTimeMs();
    while (ElapsedMsClamp(GetTimeMs() - t0) < uint32_t(limitMs)) {
      if (iAfcStateNow() == 5 && std::fabs(fBurstFreqMHz - 30.0) < 0.005) return true;
      usleep(10000);
    }
    return false;
  }
  void startThread() {
    thread = std::thread([] { burstThread(nullptr); });
    burstRunFlag() = 1;
    const uint32_t t0 = GetTimeMs();
    while (!burstBusyFlag() && ElapsedMsClamp(GetTimeMs() - t0) < uint32_t(taltest::kEventBoundMs)) sched_yield();
    ASSERT_TRUE(burstBusyFlag());
  }
  std::thread thread;
};

TEST_F(SigAfcLoop, LocksFollowsAMovedBurstAndStopsWithinOneCycle) {
  ASSERT_TRUE(runningCard(30.2));
  settings();
  startThread();
  EXPECT_TRUE(waitLocked(taltest::kEventBoundMs)) << "state " << iAfcStateNow() << " freq " << fBurstFreqMHz << " afc " << iAfcValue
                                 << " cycles " << burstMeas.iCycles << " power " << burstMeas.fMeanPower
                                 << " notrig " << lZel8RxNoTrigger(zm.rx[0]) << " reports " << rtReported().size();
  for (tal_status s : rtReported()) EXPECT_NE(s, 0xC0001) << "every capture carries its header mark";
  // The card holds the DAC word of the AFC value, and its burst sits on the IF.
  vezsimIfdView v{};
  ASSERT_TRUE(vezsim_rx_ifd_view("zel8rx-0", &v));
  EXPECT_EQ(v.set.lDacOn, 1);
  const int dac = int16_t(v.set.iDacValue & 0xFFFF);
  EXPECT_NEAR(dac, -2000, 60);   // 200 kHz at 100 Hz per count
  double hz = 0;
  ASSERT_TRUE(vezsim_rx_burst_hz("zel8rx-0", &hz));
  EXPECT_NEAR(hz, 30e6, 15e3);
  EXPECT_TRUE(lBurstValid());
  EXPECT_TRUE(lBurstSettled);

  // Move the burst 300 kHz down: the loop tracks, then locks again.
  vezsimBurstShape shape{};
  ASSERT_TRUE(vezsim_rx_burst_shape("zel8rx-0", &shape, nullptr));
  shape.fMHz = 29.9f;
  ASSERT_TRUE(vezsim_rx_burst_shape("zel8rx-0", nullptr, &shape));
  const uint32_t t0 = GetTimeMs();
  bool left = false;
  while (!left && ElapsedMsClamp(GetTimeMs() - t0) < uint32_t(taltest::kEventBoundMs)) {
    left = iAfcStateNow() != 5;
    usleep(5000);
  }
  EXPECT_TRUE(left);
  EXPECT_TRUE(waitLocked(taltest::kEventBoundMs)) << "state " << iAfcStateNow() << " freq " << fBurstFreqMHz;
  ASSERT_TRUE(vezsim_rx_ifd_view("zel8rx-0", &v));
  EXPECT_NEAR(int16_t(v.set.iDacValue & 0xFFFF), 1000, 60);

  // Stop: the busy flag clears within one cycle.
  const uint32_t before = burstMeas.iCycles;
  burstRunFlag() = 0;
  const uint32_t t1 = GetTimeMs();
  while (burstBusyFlag() && ElapsedMsClamp(GetTimeMs() - t1) < uint32_t(taltest::kEventBoundMs)) sched_yield();
  EXPECT_FALSE(burstBusyFlag());
  EXPECT_LE(burstMeas.iCycles - before, 1u);
}

TEST_F(SigAfcLoop, VezsimToolReportsTheAfcWords) {
  ASSERT_TRUE(runningCard(30.0));
  settings();
  iAfcValue = INT32_MIN;   // DAC -32768
  afcOutputRefresh();
  const uint32_t t0 = GetTimeMs();
  vezsimIfdView v{};
  while (ElapsedMsClamp(GetTimeMs() - t0) < uint32_t(taltest::kEventBoundMs) && !(vezsim_rx_ifd_view("zel8rx-0", &v) && v.set.lDacOn)) usleep(2000);
  char buf[300] = {};
  FILE *f = fmemopen(buf, sizeof buf - 1, "w");
  EXPECT_EQ(vezsim_afc_report("zel8rx-0", f, stderr), 0);
  fclose(f);
  char want[200];
  snprintf(want, sizeof want, "zel8rx-0 dac=on 0x8000 (-32768) afcout=off 0x0000000 faultpin=0 burst=%.6f MHz\n",
           30.0 - 32768 * kHzPerCount * 1e-6);
  EXPECT_EQ(std::string(buf), want);
  FILE *null = fopen("/dev/null", "w");
  EXPECT_EQ(vezsim_afc_report("zel8rx-7", null, null), 1);
  fclose(null);
}

TEST_F(SigAfcLoop, LocksOnTheSoftwareSimulatedBurst) {
  ASSERT_TRUE(runningCard(25.0));   // the card's own burst is replaced by the simulated one
  settings();
  zel8NV *nv = nvLive();
  nv->lsimburst = 1;
  nv->fafc_simlo = 29.5f;   // AFC 0 puts the burst at 30.2 MHz
  nv->fafc_simhi = 30.9f;
  nv->pwdefs[0].implength = 256;
  nv->pwdefs[0].ibfelength = 256;
  nv->pwdefs[0].trigs[0].fStart = -2;   // the pulse in the middle of the capture
  setup_fir_environment();
  startThread();
  EXPECT_TRUE(waitLocked(taltest::kEventBoundMs)) << "state " << iAfcStateNow() << " freq " << fBurstFreqMHz << " afc " << iAfcValue;
  // The simulated frequency follows the AFC value linearly across simlo..simhi:
  // the loop pulled it down from 30.2 MHz to the IF, within what the
  // estimator makes of a 1 us cosine-shaped pulse (its curvature biases the
  // four-sample sums by about 0.3 %).
  const double a = (iAfcValue >> 16) / 32768.0;
  EXPECT_LT(a, 0);
  EXPECT_NEAR(30.2 + a * 0.7, 30.0, 0.15);
  // The centre of the simulated pulse: the middle of the capture.
  EXPECT_NEAR(fBurstCentre(), 128, 3);
}

TEST_F(SigAfcLoop, StopIsAnsweredWhileAResetHoldsTheGate) {
  ASSERT_TRUE(runningCard(30.0));
  settings();
  static rtThreadRecord record;
  record = rtThreadRecord{};
  pthread_mutex_init(&record.gate, nullptr);
  thread = std::thread([] { burstThread(&record); });
  burstRunFlag() = 1;
  uint32_t t0 = GetTimeMs();
  while (!burstBusyFlag() && ElapsedMsClamp(GetTimeMs() - t0) < uint32_t(taltest::kEventBoundMs)) sched_yield();
  ASSERT_TRUE(burstBusyFlag());
  // A reset closes the gate; the mode stops meanwhile.
  pthread_mutex_lock(&record.gate);
  const uint32_t before = burstMeas.iCycles;
  burstRunFlag() = 0;
  t0 = GetTimeMs();
  while (burstBusyFlag() && ElapsedMsClamp(GetTimeMs() - t0) < uint32_t(taltest::kEventBoundMs)) sched_yield();
  EXPECT_FALSE(burstBusyFlag());
  EXPECT_LE(burstMeas.iCycles - before, 1u);
  pthread_mutex_unlock(&record.gate);
  zm.lThreadsExiting = true;
  thread.join();
  pthread_mutex_destroy(&record.gate);
}

TEST_F(SigAfcLoop, TwoChannelCaptureAnalysesChannelZero) {
  ASSERT_TRUE(runningCard(10.0, 3));   // two IF inputs, one per channel
  settings();
  zel8NV *nv = nvLive();
  nv->ifdconf = 0;
  nv->fifreq = 10;
  nv->fSyClk = 72;
  // The card takes an IF digitizer list carrying its two-input mode.
  Zel8RxSetAfcDac(zm.rx[0], 0, 0);
  vezsimIfdView v{};
  const uint32_t t0 = GetTimeMs();
  while (ElapsedMsClamp(GetTimeMs() - t0) < uint32_t(taltest::kEventBoundMs) && !(vezsim_rx_ifd_view("zel8rx-0", &v) && v.set.lTwoInput)) usleep(2000);
  ASSERT_TRUE(v.set.lTwoInput);
  ASSERT_EQ(iZel8RxNumChannels(zm.rx[0]), 2);
  const double fs = fZel8RxSampleRate(zm.rx[0]);
  ASSERT_NEAR(fs, 36, 0.1);
  burstResetState();
  for (int i = 0; i < 30; i++) burstTopLevel();
  // Interleaved channels read as one series would not give the burst's frequency.
  EXPECT_NEAR(fBurstFreqMHz, 10.0, 0.005);
  EXPECT_TRUE(lBurstValid());
}

TEST_F(SigAfcLoop, LocksThroughThePinMappedOutput) {
  ASSERT_TRUE(runningCard(29.9));
  settings();
  zel8NV *nv = nvLive();
  nv->ifdconf = 1 | 4 | 8;   // PinMap uplink
  for (int i = 0; i < 25; i++) nv->pinmap[i] = i;   // pin i+1 carries bit i
  nv->faultpin = 3;
  startThread();
  EXPECT_TRUE(waitLocked(taltest::kEventBoundMs)) << "state " << iAfcStateNow() << " freq " << fBurstFreqMHz;
  vezsimIfdView v{};
  ASSERT_TRUE(vezsim_rx_ifd_view("zel8rx-0", &v));
  EXPECT_EQ(v.set.lAfcOn, 1);
  EXPECT_EQ(v.set.lDacOn, 0);
  EXPECT_EQ(v.set.iFaultPin, 3);
  const int word = int32_t((v.set.iAfcValue & 0x1FFFFFF) << 7) >> 7;
  EXPECT_NEAR(word, 1000, 60);   // +100 kHz at 100 Hz per count
  EXPECT_NEAR(word, int32_t(uint32_t(afcCtl.iAfcLastWord) << 7) >> 7, 2);   // the card holds the last word sent
}

}  // namespace
