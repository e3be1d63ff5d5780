// GPARM status block: the 64 status words in zel8_global, the trigger period
// word, the 1.2 MHz conversion of clock counts and the PRT-spread check.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "datatypes.h"
#include "noise_levels.h"
#include "tal/dsp_setup.h"
#include "tal/timerec.h"
#include "vez/kx44.h"
#include "vez/zel8rx.h"
#include "vez/zel8tx.h"
#include "zel8main/acquire.h"
#include "zel8main/host.h"
#include "zel8main/menus.h"
#include "zel8main/modes.h"
#include "zel8main/rtctrl.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"
#include "zel8ts.h"

namespace {

// floor(x + 0.5) limited to an unsigned or a signed 16-bit word.
uint16_t uword(double x) {
  // A NaN fails every ordered comparison below and would reach the cast, which is undefined for
  // it, so it is turned into 0 first. The limits also come before the cast for that reason.
  if (!(x == x)) return 0;
  double r = std::floor(x + 0.5);
  if (r < 0) return 0;
  if (r > 65535) return 0xFFFF;
  return static_cast<uint16_t>(r);
}
// Gives the two's complement bits of the limited value: -1.5 dB in sixteenths is -24 and is stored
// as 0xFFE8.
uint16_t sword(double x) {
  if (!(x == x)) return 0;
  double r = std::floor(x + 0.5);
  if (r < -32768) r = -32768;
  if (r > 32767) r = 32767;
  return static_cast<uint16_t>(static_cast<int16_t>(r));
}

// 6,000,000 / prf rounded (units of 1/6 microsecond); 0 without a PRF.
uint16_t prt6MHz(double prf) { return prf > 0 ? uword(6.0e6 / prf) : 0; }

// Noise standard deviation x 10 as a two's complement byte, at most 127.
uint16_t stdvByte(float stdvDb) {
  double r = std::floor(stdvDb * 10.0 + 0.5);
  // A NaN shares the lowest code, 0x80, with values of -128 or less. The largest deviation the
  // byte can carry is 12.7 dB.
  if (!(r == r) || r < -128) return 0x80;
  if (r > 127) r = 127;
  return static_cast<uint16_t>(static_cast<uint8_t>(static_cast<int8_t>(r)));
}

// Noise level of a record relative to full scale in log-receiver units x 64:
// the inverse of SNOISE's level = slope x (L / 64 - 224) dB.
uint16_t logReceiverWord(const noiseRecord *n, const zel8Global *g) {
  // The slope is kept in units of 1/4096, and zero would divide below. With iz_slope 2048 the
  // slope is 0.5, so noise 80 dB under saturation gives (-160 + 224) x 64 = 4096.
  double slope = g->zel8NV.opprm.iz_slope / 4096.0;
  if (slope == 0) return 0;
  double rel = n->fLevelDbm - g->fSaturationDBM;
  double r = std::floor((rel / slope + 224.0) * 64.0 + 0.5);
  if (!(r == r) || r < 0) return 0;
  return r > 0x3FFF ? 0x3FFF : static_cast<uint16_t>(r);
}

// Power x 2^32 rounded into two words (low half, high half).
void powerWords(uint16_t *w, float power) {
  double r = std::floor(static_cast<double>(power) * 4294967296.0 + 0.5);
  uint32_t v = 0;
  // A power of 1.0 would need 33 bits, so it is held at all ones. 0.25 becomes 0x40000000, that is
  // words 0 and 0x4000; a NaN or a negative power leaves both words 0.
  if (r >= 4294967295.0) v = 0xFFFFFFFFu;
  else if (r > 0) v = static_cast<uint32_t>(r);
  w[0] = static_cast<uint16_t>(v & 0xFFFF);
  w[1] = static_cast<uint16_t>(v >> 16);
}

// The receiver bits are ORed over all cards, so one card with a fault is enough to set a bit, and
// the word does not tell which card it was.
uint16_t word17() {
  const zel8NV &nv = *nvLive();
  uint16_t w = 0x3;
  for (Zel8RxUnit *rx : zm.rx) {
    if (!rx) continue;
    const zel8RxIfdStatus &s = rx->ifd;
    // A card without its downlink reports only that bit; its other status flags are not looked at.
    if (!s.lDownlink) {
      w |= 0x20;
      continue;
    }
    if (!s.lUplink) w |= 0x10;
    if ((nv.ifdconf & 2) && s.lNoPll) w |= 0x80;
    if (!s.lIfdNormal) w |= 0x800;
  }
  w |= static_cast<uint16_t>((iAfcState & 7) << 8);
  if (nv.tblank & 0x30000) w |= 0x1000;
  if (lBurstPulsePresent()) w |= 0x2000;
  const zel8Pwdef &pw = nv.pwdefs[nv.ipwidth & 15];
  int c = iBurstCenterSample;
  // The last sample of the window is start + length - 1: start 10 and length 6 accept 10 to 15.
  // The centre is judged only once the burst has settled.
  if (lBurstSettled && (c < pw.ibfestart || c > pw.ibfestart + pw.ibfelength - 1)) w |= 0x8000;
  return w;
}

uint16_t word54() {
  const zel8NV &nv = *nvLive();
  uint16_t w = 0;
  if (lBurstTrackTiming()) w |= 0x1;
  if (lAfcConfigured()) w |= 0x2;
  if (lBpHuntEnabled()) w |= 0x4;
  if (zm.rx[0] && bpHuntStep(zm.rx[0], false, false)) w |= 0x8;
  if (lBurstHuntDone) w |= 0x10;
  // This bit comes from the previous block, so the old word 54 must still be in place when this
  // runs; the caller stores the result only afterwards.
  w |= zg()->gparmBlock[54] & 0x40;   // kept by CFGPHZ until the next one
  if (zm.tx && nv.lTxClkLock && lZel8TxSynthLocked(zm.tx)) w |= 0x80;
  const dsp_manual_setup *dsp = pDspManualSetup();
  for (int i = 0; i < 4; ++i)
    if (dsp->sUserPModeNames[i][0] != '\0') w |= static_cast<uint16_t>(0x100 << i);
  return w;
}

uint16_t word58() {
  const zel8Global *g = zg();
  const zel8NV &nv = g->zel8NV;
  uint16_t w = 0x200;
  if (nv.lAnySizeSpec) {
    w |= 0x1;
    if (nv.opprm.iflags & 0x400) w |= 0x2;
  }
  // The three trigger warnings do not land on adjacent bits: flags 1, 2 and 4 become 0x4, 0x8 and
  // 0x20, because 0x10 is taken by the packing flag.
  int warn = iTrigWarnFlags;
  if (warn & 1) w |= 0x4;
  if (warn & 2) w |= 0x8;
  if (warn & 4) w |= 0x20;
  if (nv.lIQPackHiSNR) w |= 0x10;
  if (!zm.ts0 || iTsActiveWriter(zm.ts0) != 1) w |= 0x40;
  if (nv.batch.lAvailable) w |= 0x80;
  if (nv.lextrig && (g->modeFlagsWord & MODEF_NO_EXT_TRIG)) w |= 0x100;
  if (zm.kx44 && (iKx44GetFieldStatus(zm.kx44) & 8)) w |= 0x400;
  // Called with no stream, for its return value alone.
  if (g->iRxMode == 4 && printChanSeparation(nullptr)) w |= 0x800;
  return w;
}

uint16_t word9() {
  const zel8Global *g = zg();
  uint16_t w = 0x4200;
  if (!lSimulating() && zm.rx[0] && lZel8RxNoTrigger(zm.rx[0])) w |= 0x1;
  // The mask 0xFA leaves out bits 0 and 2, which are worked out afresh here; keeping them would
  // make an old no-trigger or pulse-width error stick.
  w |= g->gparmBlock[9] & 0xFA;   // kept by LSYNC and the processing reset
  if (!g->zel8NV.pwinfo_ok) w |= 0x4;
  w |= static_cast<uint16_t>((g->iUnfoldCode & 3) << 10);
  // The field holds the number of processors less one in two bits, so one gives 0 and four or more
  // give 3, or 0x3000 once shifted.
  int procs = g->options.iNumProcs - 1;
  if (procs < 0) procs = 0;
  if (procs > 3) procs = 3;
  w |= static_cast<uint16_t>(procs << 12);
  return w;
}

} // namespace

float fFirstRxSyClkMHz() {
  if (zm.rx[0] && zm.rx[0]->fSyClkMHz > 0) return zm.rx[0]->fSyClkMHz;
  return nvLive()->fSyClk;
}

// Clocks divided by MHz are microseconds, and 1.2 units make one microsecond: 36000 clocks at 36
// MHz are 1000 us, or 1200. 0xFFFF stands both for an unknown clock and for a count too large.
int iClocksTo1200kHz(uint32_t count) {
  double f = fFirstRxSyClkMHz();
  if (!(f > 0)) return 0xFFFF;
  double r = std::floor(count / f * 1.2 + 0.5);
  if (r < 0) return 0;
  if (r > 65535) return 0xFFFF;
  return static_cast<int>(r);
}

int iTriggerPeriodWord() {
  if (lSimulating()) {
    double prf = fTrigPrfHz;
    return prf > 0 ? uword(1.2e6 / prf) : 0xFFFF;
  }
  Zel8RxUnit *rx = zm.rx[0];
  if (!rx || lZel8RxNoTrigger(rx)) return 0xFFFF;
  uint32_t slots[4] = {};
  iZel8RxReadNewestHeaders(rx, slots, 2);
  // The difference is taken in unsigned 32-bit arithmetic, so it stays right when the clock
  // counter wraps between the two pulses.
  return iClocksTo1200kHz(slots[0] - slots[2]);
}

// Rewrites the block in place and does not clear it. Words it does not assign, such as 8, 10, 11,
// 40 and 41, keep what others put there, and words 9 and 54 carry some of their old bits over.
void buildGparmBlock() {
  zel8Global *g = zg();
  const zel8NV &nv = g->zel8NV;
  const opprm &op = nv.opprm;
  const zel8Pwdef &pw = nv.pwdefs[nv.ipwidth & 15];
  uint16_t *w = g->gparmBlock;

  w[0] = 0x9000;
  w[1] = static_cast<uint16_t>(g->iOutputBins);
  w[2] = static_cast<uint16_t>(iTriggerPeriodWord());
  uint16_t az = 0, el = 0;
  if (modeHooks.onAnglesAtTime) modeHooks.onAnglesAtTime(&az, &el, GetTimeMs());
  w[3] = az;
  w[4] = el;

  const noiseRecord *noise = pCurrentNoiseLevels(g, zm.ts0);
  w[5] = logReceiverWord(&noise[0], g);
  // Packed floats of format 1, as bit 9 of word 58 tells the host.
  w[6] = iPackFloat16One(noise[0].fMeanI, 1);
  w[7] = iPackFloat16One(noise[0].fMeanQ, 1);
  w[9] = word9();
  w[12] = op.isamp;
  uint32_t pulses = zm.rx[0] ? static_cast<uint32_t>(iZel8RxPulseCount(zm.rx[0])) : 0;
  w[13] = static_cast<uint16_t>(pulses & 0xFFFF);
  w[14] = static_cast<uint16_t>((pulses >> 16) & 0xFF);
  w[17] = word17();
  w[18] = uword(nv.fnoise_range);
  w[19] = prt6MHz(nv.fnoise_prf);
  for (int i = 0; i < 4; ++i) w[20 + i] = prt6MHz(nv.pwdefs[i].fmaxprf);
  // Cleared first because the loop ORs into it; otherwise the codes of the previous build would
  // mix with the new ones. Record 0 takes the lowest four bits.
  w[24] = 0;
  for (int i = 0; i < 4; ++i) w[24] |= static_cast<uint16_t>((nv.pwdefs[i].ipwcode & 0xF) << (4 * i));
  w[25] = static_cast<uint16_t>((((op.filter >> 9) & 7) << 8) | ((g->iMajorMode & 0xF) << 4) | (nv.ipwidth & 3));
  w[26] = prt6MHz(fPrfInUse());
  w[27] = prt6MHz(nv.fprf);
  w[30] = op.iflags;
  w[31] = static_cast<uint16_t>(op.iz_slope);
  const thresholdRecord &t = g->thresholdRecords[2];
  w[32] = sword(t.fLog * 16.0);
  w[33] = sword(t.fCsr * 16.0);
  w[34] = uword(t.fSqi * 256.0);
  w[35] = sword(t.fSig * 16.0);
  w[36] = sword(fCalibDbz0(g, zm.ts0) * 16.0);
  w[37] = w[38] = 0;
  w[39] = static_cast<uint16_t>(g->iRangeAvg - 1);
  w[42] = static_cast<uint16_t>(iRayHeaderConfig & 0xFFFF);
  powerWords(&w[43], noise[0].fPowerI);
  powerWords(&w[45], noise[0].fPowerQ);
  // Word 47 repeats the noise level of word 5, so it has to be set after it.
  w[47] = w[5];
  w[48] = static_cast<uint16_t>(stdvByte(noise[0].fStdvDb) | (stdvByte(noise[1].fStdvDb) << 8));
  w[49] = 0;
  // The ratio of the two channels' total noise in hundredths of a dB: twice the power in channel 0
  // gives 301.
  if (g->iRxMode >= 1 && g->iRxMode <= 3) {
    double p0 = static_cast<double>(noise[0].fPowerI) + noise[0].fPowerQ;
    double p1 = static_cast<double>(noise[1].fPowerI) + noise[1].fPowerQ;
    // An empty channel gives the limit on its side instead of a NaN.
    if (p0 > 0 && p1 > 0) w[49] = sword(1000.0 * std::log10(p0 / p1));
    else if (p0 > 0) w[49] = 0x7FFF;
    else if (p1 > 0) w[49] = 0x8000;
  }
  w[50] = static_cast<uint16_t>((static_cast<uint32_t>(iAfcValue) >> 16) & 0xFFFF);
  w[51] = static_cast<uint16_t>(((nv.iphcode_seq & 0xF) << 12) | ((g->lFullScaleNot45 ? 1 : 0) << 8) |
                                (nv.iIntFlt & 0xF) | 0x30);
  w[52] = sword(nv.fIntFltP1 * 100.0);
  w[53] = sword(nv.fIntFltP2 * 100.0);
  w[54] = word54();
  w[55] = sword(fBurstTimingOffsetUs * 100.0);
  w[56] = static_cast<uint16_t>(nv.iPolFlags & 0xFFFF);
  w[57] = uword(pw.fRangeMaskRes * 100.0);
  w[58] = word58();
}

// Sends the block as it stands, without rebuilding it, so buildGparmBlock must have run first for
// current values.
void sendGparmBlock() {
  const uint16_t *w = zg()->gparmBlock;
  for (int i = 0; i < 64; ++i) wout(w[i]);
}

void checkPrtSpread(zel8PulseHdr *const *hdrs, int count) {
  if (!hdrs || count < 2) return;
  uint32_t lo = UINT32_MAX, hi = 0;
  for (int i = 0; i < count; ++i) {
    // Only the gaps inside the group count: the last pulse's next PRT and the first pulse's
    // previous PRT reach outside it and are left out. Null headers are skipped.
    if (i < count - 1 && hdrs[i]) {
      lo = std::min(lo, hdrs[i]->iNextPRT);
      hi = std::max(hi, hdrs[i]->iNextPRT);
    }
    if (i > 0 && hdrs[i]) {
      lo = std::min(lo, hdrs[i]->iPrevPRT);
      hi = std::max(hi, hdrs[i]->iPrevPRT);
    }
  }
  // With no usable header lo is still at its maximum and hi at 0, so there is nothing to compare.
  if (lo > hi) return;
  double f = fFirstRxSyClkMHz();
  // The limit is 10 microseconds, and the bit is only ever set here, so it stays after the spread
  // is gone until other code clears it.
  if (f > 0 && (hi - lo) / f > 10.0) zg()->gparmBlock[8] |= 0x8;
}
