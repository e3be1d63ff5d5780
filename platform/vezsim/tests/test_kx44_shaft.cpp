// The simulated KX-44 shaft encoder behaves like a real shaft while its axis
// is driven through the analog output: the axis is driven across 0/360 (and
// -360) in both directions, the drive changed on either side, and every read
// of the encoder word is checked against the shaft angle computed here from
// the drive alone (each rate since the write that set it, the write and the
// read bracketed by the clock).  The 6-bit count must be the shaft's count,
// and the index bit must come only when the shaft passed a cycle mark.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "vez/kx44.h"
#include "vez/kx44_panel.h"
#include "vezsim/kx44_panel_sim.h"

namespace {

constexpr int kCounts = 1000, kCycles = 4;        // 4000 counts a turn
constexpr double kDriveDps = 18;                   // per +10 V
constexpr double kCountsPerDeg = kCounts * kCycles / 360.0;

double monoSec() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// The shaft angle as known from the drive: angle = c + rate x t with c
// between cLo and cHi (the write times are only known within a bracket).
struct Shaft {
  double rate = 0, cLo = 0, cHi = 0;
  void place(double deg) { rate = 0, cLo = cHi = deg; }
  // A new rate from a write made between w0 and w1.
  void change(double newRate, double w0, double w1) {
    const double d = rate - newRate, a = d * w0, b = d * w1;
    cLo += std::min(a, b);
    cHi += std::max(a, b);
    rate = newRate;
  }
  void at(double r0, double r1, double *lo, double *hi) const {
    *lo = cLo + std::min(rate * r0, rate * r1);
    *hi = cHi + std::max(rate * r0, rate * r1);
  }
};

// The count of a shaft angle: whole counts from 0, going on past a turn.
int64_t countOf(double deg) { return static_cast<int64_t>(std::floor(deg * kCountsPerDeg)); }
int64_t cycleOf(int64_t n) { return n >= 0 ? n / kCounts : -((-n + kCounts - 1) / kCounts); }

class Kx44Shaft : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(taltest::sim_init(&tree, "card kx44 0\npanel kx44-0 az-drive=18 az-counts=1000 az-cycles=4\n"));
    tal_status st = 0;
    u = Kx44Open(0, 0, &st);
    ASSERT_EQ(st, TAL_SUCCESS);
    ASSERT_NE(u, nullptr);
    ASSERT_EQ(iKx44DetectBackpanel(u), TAL_SUCCESS);
  }
  void TearDown() override {
    if (u && u->lOpen) Kx44Close(u);
    TreeTest::TearDown();
  }
  // The output value whose terminal voltage gives the rate: -value x 10 V,
  // exact for the multiples of 1/8192 used here.
  void drive(double dps) {
    const double w0 = monoSec();
    Kx44SetAnalogOut(u, 0, static_cast<float>(-dps / kDriveDps));
    shaft.change(dps, w0, monoSec());
  }
  // Stops the axis and sets it to an angle; the read that follows is the
  // start of the next leg (a set angle is a jump, not a pass).
  void placeAt(double deg) {
    Kx44SetAnalogOut(u, 0, 0.0f);
    ASSERT_EQ(vezsim_kx44_panel_line("kx44-0", ("az=" + std::to_string(deg)).c_str(), stderr), 0);
    shaft.place(deg);
    const uint32_t w = kx44Rd(u, KX44_REG_ENC_AZ);
    ASSERT_EQ(static_cast<int64_t>(w & 0x3F), countOf(deg) & 0x3F) << "at rest at " << deg;
    lastLo = lastHi = countOf(deg);
  }
  // One read of the encoder word, checked against the shaft.
  void readAndCheck(const char *where) {
    const double r0 = monoSec();
    const uint32_t w = kx44Rd(u, KX44_REG_ENC_AZ);
    const double r1 = monoSec();
    double lo, hi;
    shaft.at(r0, r1, &lo, &hi);
    const int64_t nLo = countOf(lo), nHi = countOf(hi);
    reads++;
    // The count: conclusive while the shaft's count is known within half
    // the 6-bit range.
    if (nHi - nLo < 32) {
      bool found = false;
      for (int64_t n = nLo; n <= nHi; n++) found = found || (n & 0x3F) == static_cast<int64_t>(w & 0x3F);
      EXPECT_TRUE(found) << where << ": count " << (w & 0x3F) << " for a shaft at " << lo << ".." << hi << " deg";
      countChecks++;
    }
    // The index: only when the shaft may have passed a cycle mark since the
    // last read, and surely when it must have.
    const int64_t lowest = std::min(lastLo, nLo), highest = std::max(lastHi, nHi);
    const bool mayPass = cycleOf(lowest) != cycleOf(highest);
    const bool mustPass = cycleOf(lastLo) == cycleOf(lastHi) && cycleOf(nLo) == cycleOf(nHi) &&
                          cycleOf(lastLo) != cycleOf(nLo);
    const bool index = (w & KX44_ENC_INDEX) != 0;
    if (index) {
      EXPECT_TRUE(mayPass) << where << ": index pulse with the shaft at " << lo << ".." << hi << " deg";
    }
    if (mustPass) {
      EXPECT_TRUE(index) << where << ": no index pulse passing into cycle " << cycleOf(nLo);
    }
    indexes += index;
    lastLo = nLo;
    lastHi = nHi;
  }
  // Reads until the shaft is surely above (dir > 0) or below the angle.
  void readUntil(int dir, double deg, const char *where) {
    const double until = monoSec() + taltest::kEventBoundMs / 1000.0;
    for (;;) {
      readAndCheck(where);
      if (HasFailure()) return;  // the first disagreement tells it; the rest would repeat it
      double lo, hi;
      const double t = monoSec();
      shaft.at(t, t, &lo, &hi);
      if (dir > 0 ? lo > deg : hi < deg) return;
      ASSERT_LT(monoSec(), until) << where << ": the shaft never got " << (dir > 0 ? "above " : "below ") << deg;
      timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
  }

  Kx44Unit *u = nullptr;
  Shaft shaft;
  int64_t lastLo = 0, lastHi = 0;
  int reads = 0, countChecks = 0, indexes = 0;
};

TEST_F(Kx44Shaft, CountAndIndexFollowTheShaftAcrossTheTurn) {
  struct Leg {
    double dps;  // drive from here on
    int dir;     // until the shaft is above (+1) or below (-1) ...
    double deg;  // ... this angle
    const char *where;
  };
  const struct {
    double start;
    Leg legs[5];
    int nLegs;
    int passes;  // index pulses the legs make
  } phases[] = {
      // Up through 360, the drive changed below and above it, back down
      // through it, then up through it again.
      {359.0,
       {{4.5, 1, 359.6, "up to 359.6"},
        {2.25, 1, 360.4, "up through 360"},
        {-2.25, -1, 359.6, "down through 360"},
        {-4.5, -1, 359.0, "down to 359"},
        {4.5, 1, 360.6, "up through 360 again"}},
       5, 3},
      // Down through 0 into negative angles and back.
      {0.6, {{-4.5, -1, 0.4, "down to 0.4"}, {-2.25, -1, -0.4, "down through 0"}, {2.25, 1, 0.4, "up through 0"}}, 3, 2},
      // Down through -360 and back.
      {-359.0,
       {{-4.5, -1, -359.6, "down to -359.6"},
        {-2.25, -1, -360.4, "down through -360"},
        {2.25, 1, -359.6, "up through -360"},
        {4.5, 1, -359.0, "up to -359"}},
       4, 2},
  };
  for (const auto &p : phases) {
    placeAt(p.start);
    if (HasFatalFailure()) return;
    const int before = indexes;
    for (int i = 0; i < p.nLegs; i++) {
      drive(p.legs[i].dps);
      readUntil(p.legs[i].dir, p.legs[i].deg, p.legs[i].where);
      if (HasFailure()) return;
    }
    drive(0);
    readAndCheck("stopped");
    // Each leg through a cycle mark made one index pulse, however late the
    // reads came (the shaft turns far less than a cycle in a leg).
    EXPECT_EQ(indexes - before, p.passes) << "from " << p.start;
  }
  printf("%d reads, %d with the shaft's count known\n", reads, countChecks);
  EXPECT_GT(countChecks, reads / 2);
}

}  // namespace
