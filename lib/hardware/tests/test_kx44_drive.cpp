// A simulated KX-44 axis coupled to its analog output: the drive sets the
// axis rate, the encoder and the synchro follow the moving axis and the
// tachometer reads the rate.
#include <time.h>

#include <cmath>

#include "taltest/bounds.h"
#include "test_kx44_rig.h"

using kx44test::Kx44Test;

namespace {

double monoSec() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

class Kx44Drive : public Kx44Test {
protected:
  const char *config() override {
    return "card kx44 0\n"
           "panel kx44-0 az-drive=3.6 az-tach-fs=4 az-counts=1000 az-cycles=4 el-drive=-20\n";
  }
};

TEST_F(Kx44Drive, OutputTurnsTheAxisAndTheTachReadsItsRate) {
  ASSERT_EQ(iKx44DetectBackpanel(u), TAL_SUCCESS);
  kx44Encoder enc{1000, 4, 0, 0, 0, 0, 0};
  iKx44ReadEncoder(u, true, &enc, nullptr);
  const int start = enc.iPosition;
  // -0.5 asks for +5 V at the terminal: 1.8 deg/s, a tach reading of 0.45.
  const double t0 = monoSec();
  Kx44SetAnalogOut(u, 0, -0.5f);
  const double t1 = monoSec();
  Kx44SelectMonitorChannel(u, false, 0);
  Kx44SynchroReset(u);
  Kx44SetSynchroEnable(u, true, 7);
  Kx44IntChannelMode(u, 0, 0);
  uint32_t target = iKx44IntChannelValue(u, 0);
  // A reading counts only when the one before it is fresh (25 ms): a loaded
  // machine may hold this loop off longer, so it reads until the tach shows
  // the rate and the axis has turned by a second's worth, within a generous
  // bound.  The encoder is an up/down count of 6 bits: it is read on every
  // round, as the servo does, and the slow axis (20 counts a second) would
  // have to be left unread for 1.6 s before a count could be taken for its
  // opposite.
  auto tach = [&] { return pKx44SynchroState(u)->fVal[KX44_AN_AZ_TACH]; };
  auto moved = [&] { return enc.iPosition - start; };
  int updated = 0;
  const double until = monoSec() + taltest::kEventBoundMs / 1000.0;
  while ((updated < 40 || std::fabs(tach() - 0.45f) > 2e-3 || moved() < 20) && monoSec() < until) {
    updated += iKx44ReadSynchro(u, 800, true, true);
    target = (target + 1600) & 0xFFFFF;
    iKx44WaitOneInt(u, 0, target);
    iKx44ReadEncoder(u, true, &enc, nullptr);
  }
  ASSERT_GE(updated, 40);
  EXPECT_NEAR(tach(), 0.45f, 2e-3);
  const double r0 = monoSec();
  iKx44ReadEncoder(u, true, &enc, nullptr);
  const double r1 = monoSec();
  // 4000 counts a turn: 1.8 deg/s is 20 counts a second; the read lies
  // between r0 and r1, the write between t0 and t1.
  EXPECT_GE(moved(), static_cast<int>(std::floor(20 * (r0 - t1))) - 2);
  EXPECT_LE(moved(), static_cast<int>(std::ceil(20 * (r1 - t0))) + 2);
  EXPECT_GE(moved(), 20);
  // Zero output: the axis stops where it is.
  Kx44SetAnalogOut(u, 0, 0.0f);  // code -218: 0 V at the terminal
  iKx44ReadEncoder(u, true, &enc, nullptr);
  const int held = enc.iPosition;
  for (int i = 0; i < 50; i++) {
    target = (target + 1600) & 0xFFFFF;
    iKx44WaitOneInt(u, 0, target);
  }
  iKx44ReadEncoder(u, true, &enc, nullptr);
  EXPECT_EQ(enc.iPosition, held);
}

}  // namespace
