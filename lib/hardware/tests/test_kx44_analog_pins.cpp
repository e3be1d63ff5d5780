// KX-44 analog monitor: where a pass stops being fresh.  A visit at most
// 25 ms after the start of the channel's last pass measures; one later, by
// the clock or because the pass was held between its clock read and its
// counter reads, only resynchronises, for the GND channel as for the others.
#include <sys/time.h>

#include <string>

#include "tal/timerec.h"
#include "test_kx44_rig.h"

using kx44test::Kx44Test;
using kx44test::panel_set;

namespace {

timeval g_now{};
long g_heldMs = 0;   // every clock read after the first since setMs is this much later
int g_reads = 0;
int fakeClock(timeval *tv) {
  *tv = g_now;
  if (g_reads++ > 0) {
    tv->tv_usec += g_heldMs * 1000;
    tv->tv_sec += tv->tv_usec / 1000000;
    tv->tv_usec %= 1000000;
  }
  return 0;
}
void setMs(long ms, long heldMs = 0) {
  g_now = timeval{1'700'000'000 + ms / 1000, (ms % 1000) * 1000};
  g_heldMs = heldMs;
  g_reads = 0;
}

uint32_t vf(uint32_t cycles, uint32_t stamp) { return (cycles & 0x3FF) << 22 | (stamp & 0x3FFFFF); }

class Kx44AnalogPins : public Kx44Test {
protected:
  void SetUp() override {
    Kx44Test::SetUp();
    tal_set_wallclock(fakeClock);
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

// A pass 2 ms after the first measures GND period 2304 ticks (0.125) and
// SyRef and tach periods 3328 (0.5 above the GND).  The counters of the
// next pass show GND period 2560 (0.25) and SyRef and tach 2816 (0.125
// above the GND over the same 8 cycles): what a fresh pass reads.  A stale
// one keeps 0.125, 0.5, 0.5.
TEST_F(Kx44AnalogPins, APassPast25MsAfterTheLastIsNotFresh) {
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
    setMs(base + 1000);
    const uint32_t g1 = 46080, s1 = 33280, t1 = 64000;
    ASSERT_NO_FATAL_FAILURE(words(vf(1020, g1), vf(510, s1), vf(110, t1)));
    ASSERT_EQ(iKx44ReadSynchro(u, 100, true, true), 1);   // resynchronise
    setMs(base + 1002);
    const uint32_t g2 = g1 + 8 * 2304, s2 = s1 + 10 * 3328, t2 = t1 + 10 * 3328;
    ASSERT_NO_FATAL_FAILURE(words(vf(1028, g2), vf(520, s2), vf(120, t2)));
    ASSERT_EQ(iKx44ReadSynchro(u, 100, true, true), 1);
    ASSERT_FLOAT_EQ(at(KX44_AN_GND), 0.125f);
    ASSERT_FLOAT_EQ(at(KX44_AN_AZ_SYREF), 0.5f);
    ASSERT_FLOAT_EQ(at(KX44_AN_AZ_TACH), 0.5f);

    setMs(base + c.startMs, c.heldMs);
    ASSERT_NO_FATAL_FAILURE(words(vf(1036, g2 + 8 * 2560), vf(530, s2 + 10 * 2816), vf(130, t2 + 10 * 2816)));
    ASSERT_EQ(iKx44ReadSynchro(u, 100, true, true), 1);
    EXPECT_FLOAT_EQ(at(KX44_AN_GND), c.fresh ? 0.25f : 0.125f);
    EXPECT_FLOAT_EQ(at(KX44_AN_AZ_SYREF), c.fresh ? 0.125f : 0.5f);
    EXPECT_FLOAT_EQ(at(KX44_AN_AZ_TACH), c.fresh ? 0.125f : 0.5f);
  }
}

}  // namespace
