// Host set-up commands: range mask, operating parameters, clutter-filter
// codes, simulation switch, reset, trigger waveform, PRF limits and pulse
// width, ray-angle table, TTY operations and the dB table.
#include <cmath>
#include <vector>

#include "test_host_fixture.h"
#include "zel8main/menus.h"
#include "zel8main/modes.h"

namespace {

using namespace hosttest;
using HostSetup = HostTest;

constexpr uint16_t XARGS(int n) { return static_cast<uint16_t>(OP_XARGS | n << 5); }

std::vector<uint16_t> words(std::initializer_list<uint16_t> head, size_t n, uint16_t fill) {
  std::vector<uint16_t> w(head);
  w.insert(w.end(), n, fill);
  return w;
}

int setBits(const uint16_t *mask) {
  int n = 0;
  for (int i = 0; i < 512; i++) n += __builtin_popcount(mask[i]);
  return n;
}

TEST_F(HostSetup, RangeMaskIsCutToWholeAveragingGroups) {
  struct Case {
    int setBits, avg, keep, outBins;
    bool adjusted;
  };
  const Case cases[] = {{5000, 4, 3072, 768, true}, {10, 3, 9, 3, true}, {12, 3, 12, 4, false}, {100, 20, 96, 6, true}};
  for (const Case &c : cases) {
    std::vector<uint16_t> w = words({static_cast<uint16_t>(OP_LRMSK | (c.avg - 1) << 8)}, 512, 0);
    const int step = c.setBits > 4096 ? 1 : 2;   // every other bin where they fit
    for (int b = 0; b < c.setBits; b++) w[1 + (step * b) / 16] |= static_cast<uint16_t>(1u << ((step * b) & 15));
    send(w);
    run();
    EXPECT_EQ(g->iMaskBins, c.keep) << c.setBits;
    EXPECT_EQ(g->iOutputBins, c.outBins);
    EXPECT_EQ(g->iRangeAvg, std::min(c.avg, 16));
    EXPECT_EQ(setBits(g->rangeMaskBits), c.keep);
    EXPECT_EQ((g->gparmBlock[8] & 0x200) != 0, c.adjusted);
    // The first set bits are the ones kept.
    const int lastKept = step * (c.keep - 1);
    EXPECT_TRUE(g->rangeMaskBits[lastKept / 16] >> (lastKept % 16) & 1);
    const int firstDropped = step * c.keep;
    if (c.keep < c.setBits) {
      EXPECT_FALSE(g->rangeMaskBits[firstDropped / 16] >> (firstDropped % 16) & 1);
    }
  }
}

TEST_F(HostSetup, OperatingParametersClampAndRestartOnlyOnChange) {
  g->zel8NVLoaded.fCltSigBegDB[0] = 12;
  g->zel8NVLoaded.fCltSigSlope[0] = 0.5f;
  std::vector<uint16_t> w = words({XARGS(8), 0, 0, 0, 0, 0, 0, 0, 0x8000 | 40 << 8 | 25, OP_SOPRM}, 20, 0);
  w[10 + 8] = 2 << 8;       // flg_agc: mode 2
  send(w);
  run();   // XARGS
  run();   // SOPRM
  const opprm &op = g->zel8NV.opprm;
  EXPECT_EQ(op.isamp, 1);
  EXPECT_EQ(rec.modeStops.load(), 1);
  EXPECT_EQ(rec.modeStarts.load(), 1);
  EXPECT_EQ(rec.lastMode.load(), 2);
  EXPECT_EQ(rec.trigSetups.load(), 1);
  EXPECT_EQ(g->zel8NV.fCltSigBegDB[0], 12.0f);   // word 26 = 0 restores
  EXPECT_EQ(g->zel8NV.fCltSigBegDB[1], 40.0f);   // word 27 with bit 15
  EXPECT_FLOAT_EQ(g->zel8NV.fCltSigSlope[1], 0.25f);

  // Same mode, polarization and sample count: nothing restarts.
  w = words({OP_SOPRM}, 20, 0);
  w[1 + 8] = 2 << 8;
  w[1 + 2] = 123;
  send(w);
  run();
  EXPECT_EQ(rec.modeStarts.load(), 1);
  EXPECT_EQ(rec.trigSetups.load(), 1);
  EXPECT_EQ(op.iz_slope, 123);
  // A new sample count (above the limit) runs the trigger set-up again.
  w[1] = 5000;
  send(w);
  run();
  EXPECT_EQ(op.isamp, 1024);
  EXPECT_EQ(rec.trigSetups.load(), 2);
  // Both points restored (12 dB and 0 dB), then put in ascending order.
  EXPECT_EQ(g->zel8NV.fCltSigBegDB[0], 0.0f);
  EXPECT_EQ(g->zel8NV.fCltSigBegDB[1], 12.0f);
  EXPECT_FLOAT_EQ(g->zel8NV.fCltSigSlope[1], 0.5f);
}

TEST_F(HostSetup, ClutterFilterTables) {
  // One table for all angles: 512 codes, the last repeated, 9 limited to 7.
  std::vector<uint16_t> w = words({OP_LFILT}, 512, 2);
  w[512] = 9;
  send(w);
  run();
  EXPECT_EQ(g->clutterSectors[0].lInUse, 512);
  EXPECT_EQ(g->clutterSectors[0].iBinFilter[0], 2);
  EXPECT_EQ(g->clutterSectors[0].iBinFilter[511], 7);
  EXPECT_EQ(g->clutterSectors[0].iBinFilter[3071], 7);
  EXPECT_EQ(g->clutterSectors[0].iAzHigh, 0xFFFF);

  // A sector table: 5 codes in 3 words, low byte first.
  send({XARGS(4), 7, 5, 0x1000, 0x2000, OP_LFILT | 0x40, 0x0201, 0x0403, 0x0005});
  run();
  run();
  const clutterSector &t = g->clutterSectors[7];
  EXPECT_EQ(t.lInUse, 5);
  EXPECT_EQ(t.iAzLow, 0x1000);
  EXPECT_EQ(t.iElLow, 0);
  EXPECT_EQ(t.iElHigh, 0xFFFF);
  EXPECT_EQ(t.iBinFilter[0], 1);
  EXPECT_EQ(t.iBinFilter[3], 4);
  EXPECT_EQ(t.iBinFilter[100], 5);
  EXPECT_EQ(g->iClutterSectorLow, 0);
  EXPECT_EQ(g->iClutterSectorHigh, 7);

  // An index out of range stores and reads nothing.
  send({XARGS(2), 1024, 5, OP_LFILT | 0x40, OP_OTEST});
  run();
  run();
  run();
  EXPECT_EQ(recv(16).size(), 16u);

  // Bits 5 and 6: all tables cleared.
  send({OP_LFILT | 0x60});
  run();
  EXPECT_EQ(g->clutterSectors[7].lInUse, 0);
  EXPECT_EQ(g->iClutterSectorHigh, -1);
}

TEST_F(HostSetup, SimulationSwitchAndRefusedLoads) {
  g->zel8NV.nPWidths = 2;
  g->zel8NV.fnoise_sim = -50;
  g->fSaturationDBM = 5;
  send({OP_LSIMUL | 1 << 8});
  run();
  EXPECT_EQ(g->lNoiseSim, 1);
  EXPECT_FLOAT_EQ(g->noiseRecords[1][1].fLevelDbm, -50.0f);
  EXPECT_EQ(g->gparmBlock[8] & 0x400, 0);
  // Sub-command 3 with k = 2 reads 2k + 3 = 7 words and is refused.
  send(words({OP_LSIMUL | 3 << 8, 2}, 7, 0xFFFF));
  send({OP_OTEST});
  run();
  run();
  EXPECT_EQ(recv(16).size(), 16u);
  EXPECT_NE(g->gparmBlock[8] & 0x400, 0);
  send({OP_LSIMUL});
  run();
  EXPECT_EQ(g->lNoiseSim, 0);
}

TEST_F(HostSetup, ResetBits) {
  g->zel8NV.nPWidths = 1;
  g->zel8NV.pwdefs[0].fPriNoiseDbm = -70;
  g->zel8NV.iZel8RxCard = 5;
  wout(1);
  wout(2);
  send({OP_RESET | 0x80 | 0x100});
  run();
  EXPECT_EQ(waitingForHost(), 0);
  EXPECT_FLOAT_EQ(g->noiseRecords[0][0].fLevelDbm, -70.0f);
  EXPECT_FALSE(lHostResetRequest);
  send({OP_RESET | 0x20});
  run();
  EXPECT_TRUE(lHostResetRequest);
  EXPECT_EQ(g->zel8NVLoaded.iZel8RxCard, g->zel8NV.iZel8RxCard);
}

TEST_F(HostSetup, TriggerWaveformEdges) {
  zel8NV &nv = g->zel8NV;
  // Without trigwf_ok all 2,049 words are read and dropped.
  nv.nPWidths = 2;
  send(words({OP_TRIGWF | 0x100, 0x8400, 0}, 2047, 1));
  send({OP_OTEST});
  run();
  run();
  EXPECT_EQ(recv(16).size(), 16u);
  EXPECT_EQ(nv.pwdefs[0].trigs[0].fWidth, 0.0f);

  // Trigger 0 rises at sample 1,023 + 72 and falls at 1,023 + 144; trigger 1
  // starts high (active low) and drops at sample 1,023.
  nv.trigwf_ok = 1;
  std::vector<uint16_t> w = words({OP_TRIGWF | 0x200, 0x8400 | 1024, 0x2}, 2047, 0x2);
  for (int j = 1023; j < 2047; j++) w[3 + j] = 0;
  for (int j = 1023 + 72; j < 1023 + 144; j++) w[3 + j] |= 1;
  send(w);
  run();
  const zel8Pwdef &pw = nv.pwdefs[1];
  EXPECT_NEAR(pw.trigs[0].fStart, 72 / 7.195, 1e-4);
  EXPECT_NEAR(pw.trigs[0].fWidth, 72 / 7.195, 1e-4);
  EXPECT_EQ(pw.trigs[0].tgtype, 1u);
  EXPECT_EQ(pw.trigs[1].tgtype, 0u);
  EXPECT_NEAR(pw.trigs[1].fStart, 0.0, 1e-6);
  EXPECT_EQ(nv.pwdefs[0].trigs[0].fWidth, 0.0f);   // bit 8 clear: pulse width 0 untouched
  EXPECT_EQ(nv.lpol_vhigh[1], 1u);
  EXPECT_EQ(pw.fphase_load, 0.0f);
  EXPECT_EQ(rec.trigSetups.load(), 1);
}

TEST_F(HostSetup, PwinfoTakesCodesAndPrfLimits) {
  zel8NV &nv = g->zel8NV;
  nv.pwinfo_ok = 1;
  for (zel8Pwdef &p : nv.pwdefs) p.fmaxprf = 1000;
  // Records 4-7: periods 3000 (2,000 Hz), 0 (kept), 200 (30,000 Hz -> 20,000), 6000 (1,000 Hz: same).
  send({OP_PWINFO | 1 << 8, 0x4321, 3000, 0, 200, 6000});
  run();
  EXPECT_EQ(nv.pwdefs[4].fmaxprf, 2000.0f);
  EXPECT_EQ(nv.pwdefs[5].fmaxprf, 1000.0f);
  EXPECT_EQ(nv.pwdefs[6].fmaxprf, 20000.0f);
  EXPECT_EQ(nv.pwdefs[6].fMaxInstPrf, 20000.0f);
  EXPECT_EQ(nv.pwdefs[5].ipwcode, 2);
  EXPECT_EQ(nv.pwdefs[7].ipwcode, 4);
  EXPECT_EQ(rec.trigSetups.load(), 1);
  nv.pwinfo_ok = 0;
  send({OP_PWINFO, 1, 2, 3, 4, 5, OP_OTEST});
  run();
  run();
  EXPECT_EQ(recv(16).size(), 16u);
  EXPECT_EQ(nv.pwdefs[0].ipwcode, 0);
}

TEST_F(HostSetup, SetpwfPulseWidthPrfAndPrtList) {
  zel8NV &nv = g->zel8NV;
  nv.nPWidths = 2;
  nv.pwdefs[1].fminprf = 250;
  nv.pwdefs[1].fmaxprf = 2000;
  nv.fprf = 1000;
  // A pulse width at or above nPWidths reads its period word only.
  send({OP_SETPWF | 2 << 8, 6000, OP_OTEST});
  run();
  run();
  EXPECT_EQ(recv(16).size(), 16u);
  EXPECT_EQ(nv.ipwidth, 0);

  // P = 2,000 (3,000 Hz): 2,001 counts still give more than the maximum, so no snap.
  send({OP_SETPWF | 1 << 8, 2000});
  run();
  EXPECT_EQ(nv.ipwidth, 1);
  EXPECT_FLOAT_EQ(nv.fprf, 3000.0f);
  EXPECT_EQ(rec.trigSetups.load(), 1);
  // P = 0 with one PRT of 600 us (1,666.7 Hz): a single pair is no list.
  g->nPrtList = 3;
  send({XARGS(2), 600 * 1000 % 65536, 600 * 1000 / 65536, OP_SETPWF | 1 << 8, 0});
  run();
  run();
  EXPECT_NEAR(nv.fprf, 1e6 / 600, 0.01);
  EXPECT_EQ(g->nPrtList, 0);
  // The same again changes nothing.
  const int before = rec.trigSetups.load();
  send({XARGS(2), 600 * 1000 % 65536, 600 * 1000 / 65536, OP_SETPWF | 1 << 8, 0});
  run();
  run();
  EXPECT_EQ(rec.trigSetups.load(), before);
  // Three pairs make a list.
  send({XARGS(6), 1000, 0, 2000, 0, 3000, 0, OP_SETPWF | 1 << 8, 0});
  run();
  run();
  EXPECT_EQ(g->nPrtList, 3);
  EXPECT_FLOAT_EQ(g->fPrtList[2], 3.0f);
}

TEST_F(HostSetup, SnapPrf) {
  zel8Pwdef &p = g->zel8NV.pwdefs[3];
  p.fminprf = 299.99f;
  p.fmaxprf = 2000.3f;
  // A limit replaces the PRF only when it lies between this count's PRF and the neighbour's.
  EXPECT_FLOAT_EQ(fSnapPrf(2999, 6.0e6f, 3), 2000.3f);   // 2,000.67 Hz; 3,000 counts give 2,000
  EXPECT_FLOAT_EQ(fSnapPrf(1000, 6.0e6f, 3), 6000.0f);   // far above: unchanged
  EXPECT_FLOAT_EQ(fSnapPrf(20001, 6.0e6f, 3), 299.99f);  // 299.985 Hz; 20,000 counts give 300
  EXPECT_FLOAT_EQ(fSnapPrf(30000, 6.0e6f, 3), 200.0f);   // far below: unchanged
  EXPECT_FLOAT_EQ(fSnapPrf(0, 6.0e6f, 3), 6.0e6f);       // count 0 counts as 1
}

TEST_F(HostSetup, RayAngleTableAndSyncMode) {
  // A count of 1 reads 3 entries.
  send({OP_LSYNC | 0x100 | 5 << 9, 1, 0, 100, 200, 300, OP_OTEST});
  run();
  run();
  EXPECT_EQ(recv(16).size(), 16u);
  EXPECT_EQ(g->nRayAngles, 3);
  EXPECT_EQ(g->rayAngleTable[2], 300);
  EXPECT_EQ(g->gparmBlock[9] & 0xFA, 0x80 | 5 << 3);
  // Not ascending: bit 1, and the sync mode stays out.
  send({OP_LSYNC | 0x100 | 5 << 9, 4, 0, 100, 0xFFFF, 0xFFFF, 5});
  run();
  EXPECT_EQ(g->gparmBlock[9] & 0xFA, 0x82);
  EXPECT_EQ(g->rayAngleTable[3], 5);
  send({OP_LSYNC | 0x100, 3, 0, 100, 0xFFFF, 0xFFFF});
  run();
  EXPECT_EQ(g->gparmBlock[9] & 0xFA, 0x80);
}

TEST_F(HostSetup, TtyopAndDbTable) {
  send({OP_TTYOP | 1 << 5});
  run();
  EXPECT_TRUE(lPlotOutputOn);
  EXPECT_TRUE(lPlotRefresh);
  send({OP_TTYOP | 2 << 5});
  run();
  EXPECT_FALSE(lPlotOutputOn);

  std::vector<uint16_t> w = words({OP_LDRNV}, 251, 0);
  w[1] = static_cast<uint16_t>(-4000);
  w[251] = 6000;
  send(w);
  run();
  EXPECT_FLOAT_EQ(g->ampDbTable[0], -40.0f);
  EXPECT_FLOAT_EQ(g->ampDbTable[250], 60.0f);
}

} // namespace
