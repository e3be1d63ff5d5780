// Set-up menu answers at the edges: trigger lines shared with polarization
// lines, a fixed Tx frequency that cannot carry the channel's power, the
// last monitor item of the debug menu, a pulse-width number equal to the
// count of widths, and the secondary IF outside the primary one's Nyquist
// zone as the prompt's checks find it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "menus_rig.h"
#include "vez/zel8tx_wave.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class MenuLimits : public MenuRig {};

TEST_F(MenuLimits, TriggersAndPolarizationLinesShareTwelveLines) {
  struct Case {
    const char *what;
    int trigs, polars;
    const char *answers;
    int wantTrigs, wantPolars;
    const char *warning;
  } cases[] = {
      {"11 triggers with 2 polarization lines", 6, 2, "\r\r\r11\r\r", 11, 1,
       "  WARNING: Number of polarization lines changed to 1\r\n"},
      {"2 polarization lines with 11 triggers", 11, 0, "\r\r\r\r2\r\r", 10, 2,
       "  WARNING: Number of user triggers changed to 10\r\n"},
      {"10 triggers with 2 polarization lines fit", 6, 2, "\r\r\r10\r\r", 10, 2, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    zel8NV *n = nv();
    n->lextrig = 0;
    n->nTrigs = c.trigs;
    n->nPolars = c.polars;
    const std::string t = run(ttyMenuTrigTiming, c.answers);
    EXPECT_EQ(n->nTrigs, c.wantTrigs) << t;
    EXPECT_EQ(n->nPolars, c.wantPolars) << t;
    if (c.warning) EXPECT_TRUE(has(t, c.warning)) << t;
    else EXPECT_FALSE(has(t, "WARNING")) << t;
  }
}

TEST_F(MenuLimits, AFixedFrequencyLowersAPowerItCannotCarry) {
  zel8NV *n = nv();
  n->iZel8TxCard = 0;
  n->lTxClkLock = 0;
  n->lphcode_inuse = 0;
  // A reachable frequency whose highest power lies well below the channels' maximum of 14.8 dBm.
  float f = -1, p = 0;
  for (float x = 1.0f; x < 84 && f < 0; x += 0.5f) {
    const float m = fZel8TxMaxPowerDbm(x, n->fTxClk);
    if (m > -20 && m < 14.0f) f = x, p = m;
  }
  ASSERT_GT(f, 0) << "no frequency with a lower power limit";
  char answer[32], warning[80];
  snprintf(answer, sizeof answer, "%.1f\r", double(f));
  snprintf(warning, sizeof warning, "    WARNING: Output power changed to %.1f dBm.\r\n", double(p));
  struct Case {
    float power;
    bool lowered;
  } cases[] = {{14.5f, true}, {p - 1.0f, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.power);
    n->txChans[0].iMode = 0;
    n->txChans[0].fFreqMHz = 60;
    n->txChans[0].fPowerdBm = c.power;
    const std::string t = run(ttyMenuTxModulation, std::string("\r\r\r\r1\r\r") + answer + "\r\r\r\r\r\r");
    EXPECT_FLOAT_EQ(n->txChans[0].fFreqMHz, f) << t;
    EXPECT_FLOAT_EQ(n->txChans[0].fPowerdBm, c.lowered ? p : c.power) << t;
    EXPECT_EQ(has(t, warning), c.lowered) << t;
  }
}

TEST_F(MenuLimits, TheDebugMenuAsksAllNineMonitorItems) {
  zel8NV *n = nv();
  n->lrtm_enab = 1;
  n->irtm_msgs = 0;
  std::string yes;
  for (int i = 0; i < 9; i++) yes += "Y\r\r";
  const std::string t = run(ttyMenuDebug, "\r\r\r\r\r\r" + yes);
  EXPECT_EQ(n->irtm_msgs, 0x1FFu) << t;
  EXPECT_TRUE(has(t, "  Show burst timing slew  NO  ")) << t;
  EXPECT_TRUE(has(t, "  Show burst timing slew  YES ")) << t;
}

TEST_F(MenuLimits, APulseWidthNumberEqualToTheCountIsRefused) {
  nv()->nPWidths = 4;
  // The second Q leaves the interpreter whether or not a menu took the first.
  std::string t = run(ttySetupMenus, "Mt 4\rQ\r");
  EXPECT_TRUE(has(t, "ZEL8> Mt 4\r\n** Pulsewidth #4 is not available, must be [0-3] **")) << t;
  EXPECT_FALSE(has(t, "Parameters for Pulsewidth #4")) << t;
  t = run(ttySetupMenus, "Mt 3\rQ\r");
  EXPECT_TRUE(has(t, "Parameters for Pulsewidth #3")) << t;
  EXPECT_FALSE(has(t, "not available")) << t;
}

TEST_F(MenuLimits, TheSecondaryIfStaysInThePrimaryIfsNyquistZone) {
  // 72 MHz without a receiver card: zones of 36 MHz.
  struct Case {
    const char *what;
    float primary, secondary;
    bool modified;
    float after;
  } cases[] = {
      {"above the zone", 30, 40, true, 18},
      {"below the zone", 50, 30, true, 54},
      {"inside the zone", 30, 20, false, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    zel8NV *n = nv();
    zg()->iRxMode = 1;
    n->fSyClk = 72;
    n->fifreq = c.primary;
    n->fifreq_drx = c.secondary;
    const std::string t = run(ttySetupMenus, "");
    zg()->iRxMode = 0;
    EXPECT_EQ(has(t, "WARNING: Secondary IF has been modified\r\n"), c.modified) << t;
    EXPECT_FLOAT_EQ(n->fifreq_drx, c.after) << t;
  }
}

} // namespace
