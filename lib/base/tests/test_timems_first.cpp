// The first reading of the millisecond clock in a process is never held
// back (its own program, so that no earlier reading exists).
#include <gtest/gtest.h>

#include "tal/timerec.h"

namespace {

struct timeval g_now;
int fake_clock(struct timeval *now) {
  *now = g_now;
  return 0;
}

TEST(ClockFirstCall, NeverHeldBack) {
  tal_set_wallclock(fake_clock);
  // A wall clock whose value lies within the last minute before the 32-bit
  // wrap looks like a step back from the initial 0: it must still be taken.
  long long ms = 0x1FFFF2000LL;   // low 32 bits 0xFFFF2000
  g_now.tv_sec = ms / 1000;
  g_now.tv_usec = static_cast<long>(ms % 1000) * 1000;
  EXPECT_EQ(GetTimeMs(), 0xFFFF2000u);
  g_now.tv_sec -= 10;   // the next reading 10 s back is held
  EXPECT_EQ(GetTimeMs(), 0xFFFF2000u);
  tal_set_wallclock(nullptr);
}

} // namespace
