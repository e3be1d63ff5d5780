// KX-44 analog monitor: the V/F reading arithmetic on words set by hand
// (wraps, unchanged and stale channels, the GND channel, clamps, the
// minimum interval), and the readings of a simulated panel against the
// levels it was configured with.
#include <sys/time.h>

#include <chrono>
#include <cmath>
#include <string>

#include "tal/timerec.h"
#include "taltest/bounds.h"
#include "test_kx44_rig.h"

using kx44test::Kx44Test;
using kx44test::panel_set;

namespace {

timeval g_now{};
long g_heldMs = 0;  // every clock read after the first since set_ms is this much later
int g_reads = 0;
int fake_clock(timeval *tv) {
  *tv = g_now;
  if (g_reads++ > 0) {
    tv->tv_usec += g_heldMs * 1000;
    tv->tv_sec += tv->tv_usec / 1000000;
    tv->tv_usec %= 1000000;
  }
  return 0;
}
void set_ms(long ms, long heldMs = 0) {
  g_now = timeval{1'700'000'000 + ms / 1000, (ms % 1000) * 1000};
  g_heldMs = heldMs;
  g_reads = 0;
}

uint32_t vf(uint32_t cycles, uint32_t stamp) { return (cycles & 0x3FF) << 22 | (stamp & 0x3FFFFF); }

class Kx44AnalogWords : public Kx44Test {
protected:
  void SetUp() override {
    Kx44Test::SetUp();
    tal_set_wallclock(fake_clock);
  }
  void TearDown() override {
    tal_set_wallclock(nullptr);
    Kx44Test::TearDown();
  }
  // GND (channel 23 = word 119), AZ SyRef (channel 12 = word 108), AZ tach (channel 8 = word 104).
  void words(uint32_t gnd, uint32_t syref, uint32_t tach) {
    ASSERT_TRUE(panel_set("kx44-0", "raw119=" + std::to_string(gnd) + " raw108=" + std::to_string(syref) +
                                        " raw104=" + std::to_string(tach)));
  }
  float at(int i) { return pKx44SynchroState(u)->fVal[i]; }
};

// GND period 2304 ticks (reading 0.125), SyRef 3328 (0.5 above GND).
TEST_F(Kx44AnalogWords, ReadingsFromCounterWords) {
  words(vf(1000, 0), vf(500, 0), vf(100, 0));
  Kx44SynchroReset(u);
  set_ms(1000);
  words(vf(1020, 46080), vf(510, 33280), vf(110, 64000));
  ASSERT_EQ(iKx44ReadSynchro(u, 100, true, true), 1);  // first visit after the reset: resynchronise only
  EXPECT_EQ(at(KX44_AN_INTERVAL), 690.0f);
  EXPECT_EQ(at(KX44_AN_AZ_SYREF), 0.0f);
  EXPECT_EQ(at(KX44_AN_GND), 0.0f);

  // The GND count wraps from 1020 to 3: 7 cycles, 3 x 69 microseconds.
  set_ms(1002);
  words(vf(3, 46080 + 7 * 2304), vf(520, 33280 + 10 * 3328), vf(120, 128000));
  ASSERT_EQ(iKx44ReadSynchro(u, 100, true, true), 1);
  EXPECT_EQ(at(KX44_AN_INTERVAL), 207.0f);
  EXPECT_FLOAT_EQ(at(KX44_AN_GND), 0.125f);
  EXPECT_FLOAT_EQ(at(KX44_AN_AZ_SYREF), 0.5f);
  EXPECT_EQ(at(KX44_AN_AZ_TACH), 1.0f);  // (6400 - 2304) / 2048 = 2, clamped

  // Too little time for the minimum: nothing changes, not even the history.
  set_ms(1004);
  words(vf(13, 62208 + 10 * 2304), vf(520, 33280 + 10 * 3328), vf(130, 128000 + 10 * 2048));
  EXPECT_EQ(iKx44ReadSynchro(u, 400, true, true), 0);
  EXPECT_EQ(at(KX44_AN_INTERVAL), 207.0f);
  // SyRef did not count: it keeps its reading.
  ASSERT_EQ(iKx44ReadSynchro(u, 300, true, true), 1);
  EXPECT_EQ(at(KX44_AN_INTERVAL), 345.0f);
  EXPECT_FLOAT_EQ(at(KX44_AN_AZ_SYREF), 0.5f);
  EXPECT_FLOAT_EQ(at(KX44_AN_AZ_TACH), -0.125f);  // (2048 - 2304) / 2048

  // 36 ms later every channel is stale and only resynchronises.
  set_ms(1040);
  uint32_t g4 = 62208 + 20 * 2304, s4 = 33280 + 10 * 3328 + 10 * 1280;
  words(vf(23, g4), vf(530, s4), vf(140, 0));
  ASSERT_EQ(iKx44ReadSynchro(u, 100, true, false), 1);
  EXPECT_FLOAT_EQ(at(KX44_AN_AZ_SYREF), 0.5f);
  EXPECT_FLOAT_EQ(at(KX44_AN_GND), 0.125f);
  set_ms(1042);
  words(vf(33, g4 + 10 * 2048), vf(540, s4 + 10 * 1280), vf(140, 0));
  ASSERT_EQ(iKx44ReadSynchro(u, 100, true, false), 1);
  EXPECT_FLOAT_EQ(at(KX44_AN_AZ_SYREF), -0.375f);  // (1280 - 2048) / 2048
  EXPECT_FLOAT_EQ(at(KX44_AN_GND), 0.0f);
  EXPECT_FLOAT_EQ(at(KX44_AN_AZ_TACH), -0.125f);  // not asked for: unchanged
}

// A pass whose thread is held right after it read the clock reads its
// counters later than the clock says: 20 ms after the last pass by the
// clock, 30 by the counters, long enough for a fast channel's 10-bit count
// to wrap.  The visit is not fresh and keeps the old reading; the next pass
// on time measures again.
TEST_F(Kx44AnalogWords, APassHeldAfterItsClockReadIsNotFresh) {
  // Minutes away from the other tests' times: the millisecond clock holds
  // small steps back.
  constexpr long T = 200000;
  words(vf(1000, 0), vf(500, 0), vf(100, 0));
  Kx44SynchroReset(u);
  set_ms(T + 1000);
  words(vf(1020, 46080), vf(510, 33280), vf(110, 64000));
  ASSERT_EQ(iKx44ReadSynchro(u, 100, true, true), 1);  // resynchronise
  // Tach period 3328 ticks: 0.5 above the GND's 2304.
  set_ms(T + 1002);
  words(vf(1028, 46080 + 8 * 2304), vf(520, 33280 + 10 * 3328), vf(120, 64000 + 10 * 3328));
  ASSERT_EQ(iKx44ReadSynchro(u, 100, true, true), 1);
  ASSERT_FLOAT_EQ(at(KX44_AN_AZ_TACH), 0.5f);
  // Held 10 ms after the clock read: the tach counted 1030 cycles, which its
  // 10 bits show as 6.
  set_ms(T + 1022, 10);
  const uint32_t g3 = 46080 + 16 * 2304, t3 = 64000 + 10 * 3328 + 1030 * 2600;
  words(vf(1036, g3), vf(530, 33280 + 20 * 3328), vf(120 + 1030, t3));
  ASSERT_EQ(iKx44ReadSynchro(u, 100, true, true), 1);
  EXPECT_FLOAT_EQ(at(KX44_AN_AZ_TACH), 0.5f);
  EXPECT_FLOAT_EQ(at(KX44_AN_GND), 0.125f);
  // On time again: the tach's period 2816 ticks is 0.25 above the GND.
  set_ms(T + 1034);
  words(vf(1044, g3 + 8 * 2304), vf(540, 33280 + 30 * 3328), vf(120 + 1040, t3 + 10 * 2816));
  ASSERT_EQ(iKx44ReadSynchro(u, 100, true, true), 1);
  EXPECT_FLOAT_EQ(at(KX44_AN_AZ_TACH), 0.25f);
}

TEST_F(Kx44AnalogWords, NoGndCycleMeasuresNothing) {
  words(vf(5, 100), vf(5, 100), vf(5, 100));
  Kx44SynchroReset(u);
  words(vf(6, 2148), vf(6, 100), vf(6, 100));  // one GND cycle: 0 microseconds
  EXPECT_EQ(iKx44ReadSynchro(u, 0, true, true), 0);
  EXPECT_EQ(pKx44SynchroState(nullptr), nullptr);
}

// Where a pass stops being fresh: a visit at most 25 ms after the start of
// the channel's last pass measures; one later, by the clock or because the
// pass was held between its clock read and its counter reads, only
// resynchronises, for the GND channel as for the others.
// A pass 2 ms after the first measures GND period 2304 ticks (0.125) and
// SyRef and tach periods 3328 (0.5 above the GND).  The counters of the
// next pass show GND period 2560 (0.25) and SyRef and tach 2816 (0.125
// above the GND over the same 8 cycles): what a fresh pass reads.  A stale
// one keeps 0.125, 0.5, 0.5.
TEST_F(Kx44AnalogWords, APassPast25MsAfterTheLastIsNotFresh) {
  struct Case {
    const char *name;
    long startMs;   // clock of the pass, from the base (the last pass started at 1002)
    long heldMs;    // the pass's later clock reads (after its counter reads) this much later
    bool fresh;
  } const cases[] = {
      {"25 ms after", 1027, 0, true},
      {"26 ms after", 1028, 0, false},
      {"at 1050", 1050, 0, false},
      {"clock read at 1020, held to 1050", 1020, 30, false},
      {"clock read at 1020, held to 1027", 1020, 7, true},
      {"clock read at 1020, held to 1028", 1020, 8, false},
  };
  long base = 400000;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Two minutes on for each case: the millisecond clock holds small steps back.
    base += 120000;
    words(vf(1000, 0), vf(500, 0), vf(100, 0));
    Kx44SynchroReset(u);
    set_ms(base + 1000);
    const uint32_t g1 = 46080, s1 = 33280, t1 = 64000;
    ASSERT_NO_FATAL_FAILURE(words(vf(1020, g1), vf(510, s1), vf(110, t1)));
    ASSERT_EQ(iKx44ReadSynchro(u, 100, true, true), 1);   // resynchronise
    set_ms(base + 1002);
    const uint32_t g2 = g1 + 8 * 2304, s2 = s1 + 10 * 3328, t2 = t1 + 10 * 3328;
    ASSERT_NO_FATAL_FAILURE(words(vf(1028, g2), vf(520, s2), vf(120, t2)));
    ASSERT_EQ(iKx44ReadSynchro(u, 100, true, true), 1);
    ASSERT_FLOAT_EQ(at(KX44_AN_GND), 0.125f);
    ASSERT_FLOAT_EQ(at(KX44_AN_AZ_SYREF), 0.5f);
    ASSERT_FLOAT_EQ(at(KX44_AN_AZ_TACH), 0.5f);

    set_ms(base + c.startMs, c.heldMs);
    ASSERT_NO_FATAL_FAILURE(words(vf(1036, g2 + 8 * 2560), vf(530, s2 + 10 * 2816), vf(130, t2 + 10 * 2816)));
    ASSERT_EQ(iKx44ReadSynchro(u, 100, true, true), 1);
    EXPECT_FLOAT_EQ(at(KX44_AN_GND), c.fresh ? 0.25f : 0.125f);
    EXPECT_FLOAT_EQ(at(KX44_AN_AZ_SYREF), c.fresh ? 0.125f : 0.5f);
    EXPECT_FLOAT_EQ(at(KX44_AN_AZ_TACH), c.fresh ? 0.125f : 0.5f);
  }
}

class Kx44AnalogPanel : public Kx44Test {
protected:
  const char *config() override {
    return "card kx44 0\n"
           "panel kx44-0 mux0=0.25 mux5=-0.3 mux8=0.6 mux9=-0.1 supply=0.5 relay=0.4\n"
           "panel kx44-0 az-tach=0.7 el-tach=-0.2 gnd=0.1 az-amp=0.5 el-amp=0.7 refamp=0.8\n";
  }
  // Runs passes paced by interrupt channel 0 (1 MHz) every 1600 counts,
  // until `until` updates were made or the passes run out.
  int run(int passes, int until = 1 << 30) {
    Kx44IntChannelMode(u, 0, 0);
    uint32_t target = iKx44IntChannelValue(u, 0);
    int updated = 0;
    for (int i = 0; i < passes && updated < until; i++) {
      updated += iKx44ReadSynchro(u, 800, true, true);
      target = (target + 1600) & 0xFFFFF;
      iKx44WaitOneInt(u, 0, target);
    }
    return updated;
  }
};

TEST_F(Kx44AnalogPanel, ReadingsMatchTheConfiguredLevels) {
  ASSERT_EQ(iKx44DetectBackpanel(u), TAL_SUCCESS);
  Kx44SelectMonitorChannel(u, false, 0);
  Kx44SynchroReset(u);
  Kx44SetSynchroEnable(u, true, 7);
  const kx44Analog *a = pKx44SynchroState(u);
  struct Case {
    int index;
    float want;
  } cases[] = {{KX44_AN_MUX0, 0.25f}, {KX44_AN_MUX0 + 5, -0.3f}, {KX44_AN_MUX0 + 8, 0.6f}, {KX44_AN_MUX0 + 9, -0.1f},
               {KX44_AN_MUX0 + 1, 0.0f}, {KX44_AN_PANEL, 0.5f}, {KX44_AN_RELAY, 0.4f}, {KX44_AN_AZ_TACH, 0.7f},
               {KX44_AN_EL_TACH, -0.2f}, {KX44_AN_GND, 0.1f}};
  // A channel of the round of four is visited every fourth update; a visit
  // more than 25 ms after the one before only resynchronises it.  The passes
  // run at the angle thread's priority, and go on (bounded) past the 60
  // updates until every configured channel has been measured at least once
  // (left the 0 of the reset): a pass held off on a loaded machine makes no
  // measurement, but a measurement made must be right.
  {
    kx44test::AngleThreadPriority priority;
    auto measured = [&] {
      for (const Case &c : cases)
        if (c.want != 0.0f && a->fVal[c.index] == 0.0f) return false;
      return true;
    };
    int updated = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
    while ((updated < 60 || !measured()) && std::chrono::steady_clock::now() < until) updated += run(100, 60);
    EXPECT_GE(updated, 60);
  }
  for (const Case &c : cases) EXPECT_NEAR(a->fVal[c.index], c.want, 1e-3) << c.index;
  float interval = a->fVal[KX44_AN_INTERVAL];
  EXPECT_GE(interval, 800.0f);
  EXPECT_EQ(std::fmod(interval, 69.0f), 0.0f);
  // Synchro channels carry the AC reference: bounded by their amplitudes.
  EXPECT_LE(std::fabs(a->fVal[KX44_AN_AZ_SYREF]), 0.8f + 1e-3);
  EXPECT_LE(std::fabs(a->fVal[KX44_AN_EL_SYREF + 1]), 0.7f + 1e-3);
  EXPECT_FLOAT_EQ(fKx44PanelVolts(u), a->fVal[KX44_AN_PANEL] * 0.92475f);
  EXPECT_FLOAT_EQ(fKx44RelayVolts(u), a->fVal[KX44_AN_RELAY] * 1.15491f);
}

TEST_F(Kx44AnalogPanel, CountersStandStillWithoutAcquisitionOrPanel) {
  Kx44SynchroReset(u);  // no panel detected yet: every word reads 0
  Kx44SetSynchroEnable(u, true, 7);
  EXPECT_EQ(run(3), 0);
  ASSERT_EQ(iKx44DetectBackpanel(u), TAL_SUCCESS);
  Kx44SetSynchroEnable(u, false, 0);
  Kx44SynchroReset(u);
  EXPECT_EQ(run(3), 0);
  Kx44SetSynchroEnable(u, true, 7);
  EXPECT_EQ(run(1000, 2), 2);
}

}  // namespace
