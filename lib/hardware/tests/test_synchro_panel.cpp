// Synchro demodulators on the analog monitor of a simulated connector
// panel: AZ and EL synchros at known angles, then AZ turning, paced like
// the angle thread by interrupt channel 0 of the card.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "tal/angle.h"
#include "taltest/bounds.h"
#include "test_kx44_rig.h"
#include "vez/synchro.h"

using kx44test::Kx44Test;
using kx44test::panel_set;

namespace {

constexpr double kRate = 625;  // one pass per 1600 counts of the 1 MHz channel

double now_sec() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double angle_error(uint16_t got, double wantDeg) {
  double e = std::fmod(fBin16ToDeg(got) - wantDeg, 360.0);
  if (e > 180) e -= 360;
  if (e < -180) e += 360;
  return e;
}

class SynchroPanel : public Kx44Test {
protected:
  const char *config() override {
    return "card kx44 0\n"
           "panel kx44-0 az=123.4 el=-20 ref=60 refamp=0.6 az-amp=0.55 el-amp=0.65\n";
  }
  void SetUp() override {
    Kx44Test::SetUp();
    ASSERT_EQ(iKx44DetectBackpanel(u), TAL_SUCCESS);
    Kx44SelectMonitorChannel(u, false, 0);
    Kx44SynchroReset(u);
    Kx44SetSynchroEnable(u, true, 7);
    tal_status st = 0;
    az.reset(synchroInit(kRate, 60, 0, 0, &st));
    el.reset(synchroInit(kRate, 60, 0, 0, &st));
    ASSERT_TRUE(az && el);
    Kx44IntChannelMode(u, 0, 0);
    target = iKx44IntChannelValue(u, 0);
  }
  // Passes until both demodulators have taken the samples of `seconds` at
  // the nominal rate, bounded; returns the passes made.  The demodulator
  // counts its filters and its rate in samples taken: a pass that came late
  // is refused, and a fixed number of passes would leave the loop unsettled
  // on a busy machine.
  uint32_t run(double seconds) {
    const kx44Analog *a = pKx44SynchroState(u);
    const uint32_t want = static_cast<uint32_t>(seconds * kRate);
    const uint32_t azFrom = az->uGood, elFrom = el->uGood;
    const double until = now_sec() + taltest::kEventBoundMs / 1000.0;
    uint32_t passes = 0;
    for (; (az->uGood - azFrom < want || el->uGood - elFrom < want) && now_sec() < until; passes++) {
      if (iKx44ReadSynchro(u, 800, true, true)) {
        const float *v = a->fVal;
        synchroProcess(az.get(), v[KX44_AN_INTERVAL], v[12], v[13], v[14], v[15]);
        synchroProcess(el.get(), v[KX44_AN_INTERVAL], v[17], v[18], v[19], v[20]);
      }
      target = (target + 1600) & 0xFFFFF;
      iKx44WaitOneInt(u, 0, target);
    }
    return passes;
  }
  struct Free {
    void operator()(synchroState *s) const { synchroFree(s); }
  };
  std::unique_ptr<synchroState, Free> az, el;
  uint32_t target = 0;
};

TEST_F(SynchroPanel, AnglesOfBothAxesAndATurningAzimuth) {
  // The passes run at the angle thread's priority, as in the program.
  kx44test::AngleThreadPriority priority;
  // Two seconds build the levels up; the rest lets the loop settle.  Each
  // channel's reading is the mean over its own V/F cycles, so the windings
  // and the reference are averaged over windows up to a cycle apart.
  const uint32_t passes = run(3);
  // The half-degree figures hold when nearly every pass came on time; late
  // wake-ups on a busy machine leave passes out and the windows uneven.
  const bool settled = az->uGood > 0.9 * passes;
  printf("passes taken: %u of %u\n", az->uGood, passes);
  EXPECT_NEAR(angle_error(synchroGetAngle(az.get()), 123.4), 0, settled ? 0.5 : 3.0);
  EXPECT_NEAR(angle_error(synchroGetAngle(el.get()), -20), 0, settled ? 0.5 : 3.0);
  float ref = 0, sig = 0;
  uint32_t bad = 0;
  if (az->uGood > 1250) {  // a heavily loaded machine may have refused late samples
    EXPECT_EQ(iSynchroGetState(az.get(), &ref, &sig, &bad), 0);
    EXPECT_NEAR(sig, 0.55, 0.05);
    EXPECT_NEAR(ref, 0.6, 0.05);
  }
  EXPECT_LT(az->uBadInterval, az->uGood);  // most samples came on time

  double t0 = now_sec();
  ASSERT_TRUE(panel_set("kx44-0", "az-rate=20"));
  double t1 = now_sec();
  uint32_t good0 = az->uGood;
  const uint32_t turning = run(1.5);
  double t2 = now_sec();
  double want = 123.4 + 20 * (t2 - (t0 + t1) / 2);
  // The loop counts its rate per sample taken at the nominal 625 a second;
  // samples that came late or early were left out, so the step per sample
  // taken is what it reports.  Irregular pacing (late wake-ups on a busy
  // machine) makes that step uneven and the turning axis lag; the tight
  // figures hold only when nearly every pass was taken.
  uint32_t taken = az->uGood - good0;
  double perSample = 20 * (t2 - t1) / taken;
  bool steady = taken > 0.9 * turning;
  EXPECT_NEAR(angle_error(synchroGetAngle(az.get()), want), 0, steady ? 1.0 : 5.0);
  EXPECT_NEAR(fSynchroRateDegPerSec(az.get()), perSample * kRate, steady ? 3.0 : 0.5 * perSample * kRate);
  EXPECT_NEAR(angle_error(synchroGetAngle(el.get()), -20), 0, steady ? 0.5 : 3.0);
}

}  // namespace
