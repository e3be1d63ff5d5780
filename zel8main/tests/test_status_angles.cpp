// Angle sources, corrections, sector blanking and the front-panel status
// lines of the major modes.
#include <string>

#include "status_fixture.h"
#include "tal/angle.h"
#include "taltest/simtool.h"
#include "vez/zel8rx.h"

namespace {

using AnglesTest = StatusTest;

TEST(AngleCorrections, XorScaleOffsetModuloOneTurn) {
  struct {
    uint16_t value;
    uint32_t invert;
    float scale;
    uint32_t offset;
    uint16_t want;
  } cases[] = {
      {0x1234, 0, 1.0f, 0, 0x1234},
      {0x1234, 0xFFFF, 1.0f, 0, 0xEDCB},
      {0x8000, 0, 1.0f, 0x8000, 0x0000},     // wraps past a turn
      {3, 0, 0.5f, 0, 2},                    // 1.5 rounds up
      {1000, 0, -1.0f, 0, 64536},            // a reversed axis
      {0x4000, 0x10000 | 0x4000, 1.0f, 5, 5},   // only the low 16 bits invert
  };
  for (auto c : cases) EXPECT_EQ(iAngleCorrect(c.value, c.invert, c.scale, c.offset), c.want) << c.value;
}

TEST_F(AnglesTest, InputBySource) {
  zel8NV &nv = g->zel8NV;
  nv.fMpyAng0 = nv.fMpyAng1 = 1.0f;
  nv.toffang0 = 100;   // never applied to the plain sources
  uint16_t az = 7, el = 7;
  for (int source : {0, 4, -1}) {
    nv.iDfltAngSrc = source;
    az = el = 7;
    EXPECT_TRUE(lReadAngleInputHook(&az, &el)) << source;
    EXPECT_EQ(az, 0);
    EXPECT_EQ(el, 0);
  }
  // Lineplan status lines and synchros need their hardware.
  nv.iDfltAngSrc = 2;
  EXPECT_FALSE(lReadAngleInputHook(&az, &el));
  nv.iDfltAngSrc = 3;
  EXPECT_FALSE(lReadAngleInputHook(&az, &el));
  // Simulated: with no antenna commands the axes stay put, uncorrected.
  nv.iDfltAngSrc = 1;
  az = el = 7;
  EXPECT_TRUE(lReadAngleInputHook(&az, &el));
  EXPECT_EQ(az, 0);
  EXPECT_EQ(el, 0);
}

TEST_F(AnglesTest, AnglesAtTimeLeavesOutputsWithoutAntenna) {
  uint16_t az = 11, el = 12;
  anglesAtTimeHook(&az, &el, 1000);
  EXPECT_EQ(az, 11);
  EXPECT_EQ(el, 12);
  angleInputSeenHook(1, 2, 1000);   // nothing to feed
}

TEST_F(AnglesTest, SectorBlanking) {
  zel8NV &nv = g->zel8NV;
  auto win = [&](int i, float azLo, float azHi, float elLo, float elHi, bool ped) {
    zel8SectorBlank &w = nv.sectorBlanks[i];
    w.lInUse = 1;
    w.lPedAngles = ped ? 1 : 0;
    w.fAzLo = azLo;
    w.fAzHi = azHi;
    w.fElLo = elLo;
    w.fElHi = elHi;
  };
  auto B = [](float deg) { return iDegToBin16(deg); };
  EXPECT_FALSE(lInBlankedSector(B(10), B(1), 0));   // no window in use
  win(0, 90, 90, -10, 80, false);                    // empty arc: never blanks
  struct {
    float az, el;
    bool blank;
  } cases1[] = {{90, 1, false}, {0, 1, false}, {270, 1, false}};
  for (auto c : cases1) EXPECT_EQ(lInBlankedSector(B(c.az), B(c.el), 0), c.blank) << c.az;
  win(1, 350, 20, -5, 30, false);   // crosses north
  struct {
    float az, el;
    bool blank;
  } cases2[] = {
      {0, 1, true}, {355, 29, true}, {19.9f, -4.9f, true},
      {350, 1, false}, {20, 1, false},   // on a limit: outside
      {0, 30, false}, {0, -5, false}, {0, 31, false}, {180, 1, false},
  };
  for (auto c : cases2) EXPECT_EQ(lInBlankedSector(B(c.az), B(c.el), 0), c.blank) << c.az << " " << c.el;
  // A window on the pedestal's angles: without an antenna library the
  // predicted pair is (0, 0), inside this window though the processor's is not.
  nv.sectorBlanks[1].lInUse = 0;
  win(2, 300, 60, -1, 1, true);
  EXPECT_TRUE(lInBlankedSector(B(180), B(45), 0));
  nv.sectorBlanks[2].lPedAngles = 0;
  EXPECT_FALSE(lInBlankedSector(B(180), B(45), 0));
}

void fixedAngles(uint16_t *az, uint16_t *el, uint32_t) {
  *az = 0x4000;           // 90 degrees
  *el = iDegToBin16(-2.5f);
}

TEST_F(AnglesTest, BlankedSectorTagsThePulses) {
  ASSERT_TRUE(taltest::sim_init(&tree, "card zel8rx 0 rev=3\n"));
  tal_status st = 0;
  Zel8RxUnit *u = Zel8RxOpen(0, 0, &st);
  ASSERT_NE(u, nullptr);
  zm.rx[0] = u;
  zel8NV &nv = g->zel8NV;
  zel8SectorBlank &w = nv.sectorBlanks[3];
  w.lInUse = 1;
  w.fAzLo = 80;
  w.fAzHi = 100;
  w.fElLo = -5;
  w.fElHi = 5;
  modeHooks.onAnglesAtTime = fixedAngles;   // 90, -2.5: inside
  anglesCycle(false);
  EXPECT_EQ(u->lTagOn, 0);                  // blanking by sector not asked for
  nv.tblank = 0x20000;
  anglesCycle(false);
  EXPECT_EQ(u->lTagOn, 1);
  w.fAzLo = 90;                             // the azimuth now on the limit: outside
  anglesCycle(false);
  EXPECT_EQ(u->lTagOn, 0);
  zm.rx[0] = nullptr;
  Zel8RxClose(u);
}

TEST_F(AnglesTest, AngleLine) {
  char buf[64];
  EXPECT_EQ(statusLineHook(buf, 0), 18);
  EXPECT_STREQ(buf, " AZ/EL Unavailable");
  modeHooks.onAnglesAtTime = fixedAngles;
  g->zel8NV.iFPDDeciDigitsAZ = 1;
  g->zel8NV.iFPDDeciDigitsEL = 1;
  std::string spins;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(statusLineHook(buf, 0), 19);
    std::string s(buf);
    EXPECT_EQ(s.substr(0, 10), " 90.0   AZ");
    EXPECT_EQ(s.substr(11), "EL  -2.5");
    spins += s[10];
  }
  // The spinner turns with every angle line.
  size_t k = spins.find('|');
  ASSERT_NE(k, std::string::npos);
  std::string cycle = "\007|/-\007|/-\007|/-";
  EXPECT_NE(cycle.find(spins), std::string::npos) << spins;
  EXPECT_EQ(statusLineHook(buf, 5), 5);   // other lines: the number back
}

TEST_F(AnglesTest, ModeLineFittedToTwentyCharacters) {
  g->zel8NV.opprm.isamp = 64;
  const std::string mark(1, static_cast<char>(226));
  struct {
    const char *name;
    bool sim;
    int unfold;
    std::string want;
  } cases[] = {
      {nullptr, false, 0, "PPP 64" + mark + "     MINHz x1"},   // padded before the PRF
      {nullptr, true, 1, "PPP 64" + mark + "     (Sim) x2"},
      {"SEVENCH", false, 5, "SEVENCH 64" + mark + " MINHz x4"},   // 20 as it is; factor limited
      {"EIGHTCHR", false, 0, "EIGHTCHR 64 MINHz x1"},              // 21
      {"NINECHARS", false, 0, "NINECHARS 64 MINH x1"},             // 22
      {"TENCHARSXX", false, 0, "TENCHARSXX 64 MIN x1"},            // 23
      {"THIRTEENCHARS", false, 0, "THIRTEENCHA 64 MINx1"},         // 26: the name cut
      {"EIGHTCHR", true, 0, "EIGHTCHR 64 (Sim) x1"},
      {"NINECHARS", true, 0, "NINECHARS 64 (Sim)x1"},
      {"TENCHARSXX", true, 0, "TENCHARSXX 64 Sim x1"},
      {"FIFTEENCHARSXYZ", true, 0, "FIFTEENCHAR 64 (S)x1"},       // 28: the name keeps 15 + 24 - 28
  };
  for (auto &c : cases) {
    if (c.name) {
      std::strcpy(pDspManualSetup()->sUserPModeNames[0], c.name);
      g->iMajorMode = MODE_USER1;
    } else {
      g->iMajorMode = MODE_PPP;
    }
    zg()->lNoiseSim = c.sim ? 1 : 0;
    g->iUnfoldCode = c.unfold;
    char buf[64];
    statusLineHook(buf, 1);
    EXPECT_EQ(std::string(buf), c.want) << (c.name ? c.name : "PPP");
    EXPECT_EQ(std::strlen(buf), 20u) << buf;
  }
  zg()->lNoiseSim = 0;
}

} // namespace
