// IF digitizer settings on simulated receivers: the PLL word an older card
// gets over its AFC DAC channel, the IFD status line from configured IFD
// states (links, diagnostic switch, PLL, a second card, none), and the
// clock and IF load of both cards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "taltest/bounds.h"
#include "rt_fixture.h"
#include "tal/timerec.h"
#include "vez/zel8rx_ifd.h"
#include "zel8main/burst.h"

namespace {

class SigIfd : public RtTree {
protected:
  static std::string line(Zel8RxUnit *rx) {
    char buf[100] = {};
    FILE *f = fmemopen(buf, sizeof buf - 1, "w");
    const int n = printIfdStatus(f, rx);
    fclose(f);
    EXPECT_EQ(n, int(std::string(buf).size()));
    return buf;
  }
};

TEST_F(SigIfd, PllWordOfTheOlderCard) {
  ASSERT_NE(openRx("card zel8rx 0 rev=2 firmware=20\n"), nullptr);
  ASSERT_FALSE(lZel8RxIsDualIfd(zm.rx[0]));
  zel8NV *nv = nvLive();
  nv->ifdconf = 2;   // clock locked to a reference; AFC off, so the refresh leaves the DAC alone
  struct Case {
    int numer, denom, posDev;
  } cases[] = {{1, 1, 1}, {1, 1, 0}, {12, 27, 1}, {128, 128, 0}, {65, 3, 1}};
  for (const Case &c : cases) {
    nv->iPllNumer = c.numer;
    nv->iPllDenom = c.denom;
    nv->lPllPosFreqDev = uint32_t(c.posDev);
    setIfdInputSwap(false, false);
    const int want = ((c.numer - 1) & 0x7F) * 128 + ((c.denom - 1) & 0x7F) + (c.posDev ? 0 : 0x4000);
    EXPECT_EQ(zm.rx[0]->iIfdCtl[ZEL8RX_CTL_DAC_ON], 1);
    EXPECT_EQ(zm.rx[0]->iIfdCtl[ZEL8RX_CTL_DAC_VALUE], want) << c.numer << "/" << c.denom << " " << c.posDev;
  }
  EXPECT_EQ(zm.rx[0]->iIfdCtl[ZEL8RX_CTL_DAC_VALUE], 64 * 128 + 2);
  // Without the external reference no PLL word is sent.
  nv->ifdconf = 0;
  setIfdInputSwap(false, false);
  EXPECT_EQ(zm.rx[0]->iIfdCtl[ZEL8RX_CTL_DAC_ON], 0);
}

TEST_F(SigIfd, StatusLineFromTheConfiguredIfd) {
  struct Case {
    const char *config;
    uint32_t ifdconf;
    const char *want;
  } cases[] = {
      {"", 0, "IFD:Okay"},
      {"ifd zel8rx-0 pll=unlocked\n", 0, "IFD:Okay"},   // PLL only counts with an external reference
      {"ifd zel8rx-0 pll=unlocked\n", 2, "IFD:NoPLL"},
      {"fault zel8rx-0 ifd-diag-switch\n", 0, "IFD:DiagSW"},
      {"ifd zel8rx-0 uplink=down\n", 0, "IFD:UpErr"},
      {"fault zel8rx-0 no-downlink\nifd zel8rx-0 uplink=down\n", 0, "IFD:DnErr"},
  };
  for (const Case &c : cases) {
    const std::string cfg = std::string("card zel8rx 0 rev=3 firmware=6\n") + c.config;
    ASSERT_NE(openRx(cfg.c_str()), nullptr) << cfg;
    nvLive()->ifdconf = c.ifdconf;
    EXPECT_EQ(line(zm.rx[0]), c.want) << cfg;
    Zel8RxClose(zm.rx[0]);
    zm.rx[0] = nullptr;
  }
  EXPECT_EQ(line(nullptr), "IFD:<Non-Existent>");
  ASSERT_NE(openRx("card zel8rx 0 rev=3 firmware=6\ncard zel8rx 1 rev=3 firmware=6\nifd zel8rx-1 uplink=down\n"), nullptr);
  ASSERT_NE(openRx(nullptr, 1, 1), nullptr);
  EXPECT_EQ(line(zm.rx[0]), "IFD[0]:Okay");
  EXPECT_EQ(line(zm.rx[1]), "IFD[1]:UpErr");
}

TEST_F(SigIfd, ExtendedFeaturesTemperaturesAndLinkCountsFromTheConfiguration) {
  ASSERT_NE(openRx("card zel8rx 0 rev=2 firmware=20\nifd zel8rx-0 code=3\n"), nullptr);
  EXPECT_EQ(pZel8RxIfdStatus(zm.rx[0])->lIfdExtended, 0);   // the oldest IFD has no dither or swaps
  Zel8RxClose(zm.rx[0]);
  zm.rx[0] = nullptr;
  ASSERT_NE(openRx("card zel8rx 0 rev=2 firmware=20\nifd zel8rx-0 code=5\n"), nullptr);
  EXPECT_EQ(pZel8RxIfdStatus(zm.rx[0])->lIfdExtended, 1);
  Zel8RxClose(zm.rx[0]);
  zm.rx[0] = nullptr;
  ASSERT_NE(openRx("card zel8rx 0 rev=3 firmware=6\nifd zel8rx-0 chassis=41 fpga=63 link=3,4,5\n"), nullptr);
  EXPECT_TRUE(lZel8RxIsDualIfd(zm.rx[0]));
  // Each poll reads the answer to the previous request and asks for the other temperature.
  const uint32_t t0 = GetTimeMs();
  while ((zm.rx[0]->ifd.iTempChassis != 41 || zm.rx[0]->ifd.iTempFpga != 63) && ElapsedMsClamp(GetTimeMs() - t0) < uint32_t(taltest::kEventBoundMs)) {
    Zel8RxPollIfd(zm.rx[0]);
    usleep(2000);
  }
  const zel8RxIfdStatus *s = Zel8RxCountLinkErrors(zm.rx[0]);
  EXPECT_EQ(s->iTempChassis, 41);
  EXPECT_EQ(s->iTempFpga, 63);
  EXPECT_EQ(s->iLinkErrors[0], 3);
  EXPECT_EQ(s->iLinkErrors[1], 4);
  EXPECT_EQ(s->iLinkErrors[2], 5);
}

TEST_F(SigIfd, RxSettingsReachBothCards) {
  ASSERT_NE(openRx("card zel8rx 0 rev=3 firmware=6\ncard zel8rx 1 rev=3 firmware=6\n"), nullptr);
  ASSERT_NE(openRx(nullptr, 1, 1), nullptr);
  zel8NV *nv = nvLive();
  nv->fSyClk = 72;
  nv->fifreq = 30;
  nv->fifreq_drx = 31;
  nv->lifsign = 0;
  tal_status st = iApplyRxSettings();
  EXPECT_TRUE(st == TAL_SUCCESS || st == 0x6E0016) << std::hex << st;
  for (Zel8RxUnit *u : zm.rx) {
    EXPECT_FLOAT_EQ(u->fIfFreqMHz[0], 30);
    EXPECT_FLOAT_EQ(u->fIfFreqMHz[1], 31);
    EXPECT_EQ(u->lIfSign, 0);
  }
}

}  // namespace
