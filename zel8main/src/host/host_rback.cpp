// RBACK: loaded tables and the read-back information block, each repeated
// cyclically until the host's word count is answered.
#include <cmath>
#include <cstring>

#include "host_private.h"
#include "hostwords.h"
#include "vez/kx44.h"
#include "vez/zel8rx.h"
#include "vez/zel8rx_ifd.h"
#include "zel8main/acquire.h"
#include "zel8main/menus.h"
#include "zel8main/rays.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"
#include "zel8ts_reader.h"

// Answers a read-back command in two steps: hostRback turns the selected table into 16-bit words
// in one static buffer, then sends as many words as the host asked for, starting over at the
// table's first word when the request is longer. Selector 14 takes another path, because
// rbackAnalog measures, sends and flushes its words one at a time. An unknown selector or an empty
// table is answered with zeros, so the host still receives its full count. The tabled answers are
// not flushed here; they stay in the output stream until the next flush.
static uint16_t iClampWord(double x) {
  // The limits apply before the cast, since 70000 would otherwise wrap to 4464 in 16 bits.
  const int v = iRoundHost(x);
  return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

// A value in two words: whole part, then thousandths (rounded to the thousandth).
static void splitThousandths(uint16_t *out, double x) {
  // Rounding the total before the split keeps the second word below 1000: 1.9996 becomes 2000 and
  // is sent as 2 and 0, not as 1 and 1000.
  const long m = static_cast<long>(std::floor(x * 1000.0 + 0.5));
  out[0] = static_cast<uint16_t>(m / 1000);
  out[1] = static_cast<uint16_t>(m % 1000);
}

// The block is zeroed first, so words whose source is absent read 0: pulse info that cannot be
// had, an empty range mask, or a receiver without a downlink.
void buildRbackInfo(uint16_t info[RBACK_INFO_WORDS]) {
  memset(info, 0, RBACK_INFO_WORDS * sizeof(uint16_t));
  zel8Global *g = pZel8Global();
  const zel8NV *nv = &g->zel8NV;
  const cpiDescriptor *cpi = pNewestCpi();
  const zel8PulseHdr &h = cpi->firstHdr;
  const zel8PulseInfo *pi = zm.ts0 ? pTsPulseInfoOf(zm.ts0, &h) : nullptr;
  if (pi) {
    // Sixteen characters go two to a word, the first in the low byte, so "AB" becomes 0x4241. The
    // uint8_t casts stop a negative char from spreading its sign into the high byte.
    for (int i = 0; i < 8; i++)
      info[i] = static_cast<uint16_t>(static_cast<uint8_t>(pi->sSiteName[2 * i]) |
                                      static_cast<uint8_t>(pi->sSiteName[2 * i + 1]) << 8);
    splitThousandths(info + 10, pi->fPWidthUSec);
    info[18] = pi->iMajorMode;
    info[20] = pi->iUnfoldMode;
    info[21] = pi->iPWidthCode;
    info[22] = pi->iPhaseModSeq;
    info[23] = pi->iPolarization;
  }
  if (g->iMaskBins > 0) splitThousandths(info + 8, g->binRangeTable[g->iMaskBins - 1]);
  info[12] = h.iMSecUTC;
  info[13] = static_cast<uint16_t>(h.iTimeUTC);
  info[14] = static_cast<uint16_t>(h.iTimeUTC >> 16);
  info[15] = static_cast<uint16_t>(nv->iPhLock);
  info[16] = static_cast<uint16_t>(nv->lampc_inuse);
  info[17] = cpi->iMismatch;
  info[19] = static_cast<uint16_t>(h.iMaxVecs - 1);
  const double prf = cpi->part[0].fNominalPRF > 0 ? cpi->part[0].fNominalPRF : 0.0;
  const double whole = std::floor(prf);
  info[24] = static_cast<uint16_t>(whole);
  // The fraction is in 1/65536 Hz: 1000.25 gives 1000 and 16384. A fraction just below one rounds
  // up to 65536, which the clamp holds at 65535 instead of letting it wrap to 0.
  info[25] = iClampWord((prf - whole) * 65536.0);
  const int w = nv->ipwidth & 15;
  const bool txWave = (nv->txChans[0].iMode == 2 || nv->txChans[1].iMode == 2) && nv->pwdefs[w].txSpecs.iWaveType != 0;
  info[26] = iClampWord((txWave ? nv->pwdefs[w].txSpecs.fBandWidthMHz : fRxFilterBandwidthMHz) * 1000.0);
  info[27] = static_cast<uint16_t>(iRoundHost(fBurstFreqMHz / 0.002));
  // Hundredths of a dBm in two's complement: -12.5 dBm is -1250, sent as 64286.
  info[28] = static_cast<uint16_t>(iRoundHost(fBurstPowerDBm() * 100.0));
  for (int r = 0; r < 2; r++) {
    Zel8RxUnit *u = zm.rx[r];
    if (!u || !lZel8RxIsDualIfd(u)) continue;
    const zel8RxIfdStatus *st = pZel8RxIfdStatus(u);
    if (!st || !st->lDownlink) continue;
    info[29 + r] = static_cast<uint16_t>(st->iTempChassis);
    info[31 + r] = static_cast<uint16_t>(st->iTempFpga);
  }
  info[33] = g->iNoiseAz;
  info[34] = g->iNoiseEl;
}

// CPI history: six words per CPI, newest first, 40 CPIs.
static void buildCpiHistoryWords(uint16_t out[240]) {
  const float clk = fFirstRxSyClkMHz();
  int k = cpiHistory.iNewest;
  if (k < 0 || k >= CPI_HISTORY) k = 0;
  for (int e = 0; e < 40; e++) {
    const cpiDescriptor &c = cpiHistory.entry[k];
    // Adding CPI_HISTORY - 1 before the modulo steps back one entry without a negative index;
    // entry 0 is followed by the last one.
    const cpiDescriptor &older = cpiHistory.entry[(k + CPI_HISTORY - 1) % CPI_HISTORY];
    uint16_t *w = out + 6 * e;
    w[0] = static_cast<uint16_t>(c.nPulses);
    w[1] = 0;
    // A gap in the CPI numbers or an unknown clock leaves the duration at 0. Otherwise it is the
    // time from first to last pulse in units of 100 microseconds: 1,800,000 ticks at 36 MHz are
    // 50,000 microseconds, so 500.
    if (c.iCpiNumber == older.iCpiNumber + 1 && clk > 0) {
      const uint32_t ticks = c.lastHdr.iSysTime - c.firstHdr.iSysTime;
      w[1] = iClampWord(ticks / clk / 100.0);
    }
    w[2] = c.lastHdr.iAz;
    w[3] = c.lastHdr.iEl;
    w[4] = c.firstHdr.iAz;
    w[5] = c.firstHdr.iEl;
    k = (k + CPI_HISTORY - 1) % CPI_HISTORY;
  }
}

// Analog inputs of the KX-44 card, each word sent at once.  Word i reads
// channel 3 - ((i >> 1) & 3), input i & 1.  The channel goes out on the
// field switch (field 1 of the packed field word, present when the field
// status shows bit 3); a changed field settles for two pulses.
static void rbackAnalog(int n) {
  for (int i = 0; i < n; i++) {
    uint16_t v = 0;
    if (Kx44Unit *u = zm.kx44) {
      // Words 0 and 1 read channel 3, words 2 and 3 channel 2, and word 8 begins again at channel
      // 3.
      const int channel = 3 - ((i >> 1) & 3), input = i & 1;
      if ((iKx44GetFieldStatus(u) & 8) && lKx44SetField1(u, channel)) waitTwoPulses(0);
      Kx44SetSynchroFlags(u, false, false);
      Kx44SetSynchroFlags(u, input == 0, input == 1);
      waitTwoPulses(0);
      v = static_cast<uint16_t>(iRoundHost(fKx44AnalogIn(u) * 32767.0));
    }
    wout(v);
    wout_fflush();
  }
}

void hostRback(uint16_t command) {
  const int n = getin();
  const int sel = command >> 8;
  if (n == 0) return;
  if (sel == 14) {
    rbackAnalog(n);
    return;
  }
  zel8Global *g = pZel8Global();
  const zel8NV *nv = &g->zel8NV;
  // Shared by all calls, so only one thread may run this. ZEL8_MAX_BINS must stay at 1024 or
  // above, because selector 2 can copy that many angles.
  static uint16_t table[ZEL8_MAX_BINS];
  int len = 0;
  switch (sel) {
    case 0:
      memcpy(table, &nv->opprm, sizeof nv->opprm);
      len = 28;
      break;
    case 1:
      buildCpiHistoryWords(table);
      len = 240;
      break;
    case 2:
      len = g->nRayAngles < 0 ? 0 : g->nRayAngles > 1024 ? 1024 : g->nRayAngles;
      memcpy(table, g->rayAngleTable, len * sizeof(uint16_t));
      break;
    case 4:
      // Only sector 0 is read back, the one hostLfilt fills when one table serves all angles.
      for (int b = 0; b < ZEL8_MAX_BINS; b++) table[b] = g->clutterSectors[0].iBinFilter[b];
      len = ZEL8_MAX_BINS;
      break;
    case 6:
      for (int i = 0; i < 251; i++) table[i] = static_cast<uint16_t>(iRoundHost(g->ampDbTable[i] * 100.0));
      len = 251;
      break;
    case 10:
      len = nv->nPWidths < 0 ? 0 : nv->nPWidths > 16 ? 16 : nv->nPWidths;
      for (int i = 0; i < len; i++) table[i] = static_cast<uint16_t>(iRoundHost(nv->pwdefs[i].fRangeMaskRes * 100.0));
      break;
    case 11:
      getUiqPermWords(table);
      len = 4;
      break;
    case 12:
      for (int k = 0; k < 16; k++) {
        const thresholdRecord &r = g->thresholdRecords[k];
        uint16_t *w = table + 7 * k;
        w[0] = static_cast<uint16_t>(iRoundHost(r.fLog * 16.0));
        w[1] = static_cast<uint16_t>(iRoundHost(r.fCsr * 16.0));
        w[2] = static_cast<uint16_t>(iRoundHost(r.fSqi * 256.0));
        w[3] = static_cast<uint16_t>(iRoundHost(r.fSig * 16.0));
        w[4] = r.iFlags;
        w[5] = w[6] = 0;
      }
      len = 112;
      break;
    case 13:
      buildRbackInfo(table);
      len = RBACK_INFO_WORDS;
      break;
    case 15:
      for (int i = 1; i <= 7; i++) encodeFilterSpecWords(table + 6 * (i - 1), &nv->spfilts[i]);
      len = 42;
      break;
    default: break;
  }
  // With len 4 and n 6 the host gets entries 0, 1, 2, 3, 0, 1. The test on len also keeps the
  // modulo from dividing by zero.
  for (int i = 0; i < n; i++) wout(len > 0 ? table[i % len] : 0);
}
