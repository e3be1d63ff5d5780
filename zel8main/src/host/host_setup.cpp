// Host set-up commands: range mask, operating parameters, clutter-filter
// codes, simulation switch, reset, trigger waveform, PRF limits and pulse
// width, ray-angle table, board control word, TTY operations, dB table.
#include <cmath>
#include <cstring>

#include "host_private.h"
#include "vez/zel8rx.h"
#include "zel8main/acquire.h"
#include "zel8main/menus.h"
#include "zel8main/modes.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

// Takes the argument words of the set-up commands from the host and stores the results in the
// global block and its zel8NV record. Handlers that alter pulse timing finish with
// requestTrigSetup, which either runs the trigger set-up at once or, when the mode block says so,
// only raises this flag to defer it. Refused simulation loads and pulse-width limits still drain
// their arguments, which keeps the word stream in step with the commands. Limits applied to the
// range mask and refused simulation loads are reported back through bits in GPARM word 8.
volatile bool lTrigSetupPending;
volatile int32_t iRayHeaderConfig = 1;

// Requests deferred in a row merge into the single flag. The direct path clears it after the
// set-up, because that run also covers any request deferred earlier.
void requestTrigSetup() {
  if (pModeBlock()->modeFlagsWord & MODEF_TRIG_AT_PROC) {
    lTrigSetupPending = true;
    return;
  }
  hostCalls.setupTrigTiming();
  lTrigSetupPending = false;
}

// ---------------------------------------------------------------------------
// LRMSK: range averaging in bits 8-15 (+1), then the 512-word mask.
void hostLrmsk(uint16_t command) {
  zel8Global *g = pZel8Global();
  int avg = (command >> 8) + 1;
  bool adjusted = false;
  if (avg > 16) {
    avg = 16;
    adjusted = true;
  }
  uint16_t mask[512];
  getinExpect(512);
  for (uint16_t &w : mask) w = getin();
  int count = 0;
  for (uint16_t w : mask) count += __builtin_popcount(w);
  // More bins than a ray holds: the mask keeps its first set bits up to the
  // limit, GPARM word 8 bit 9 tells the host, and the log names the cut.
  if (count > ZEL8_MAX_BINS) {
    tal_report_status(ZEL8_MASK_BEYOND_LIMIT, 2, count, ZEL8_MAX_BINS);
    count = ZEL8_MAX_BINS;
    adjusted = true;
  }
  // Only whole averaging groups are kept: 1003 bins averaged by 4 become 1000, giving 250 output
  // bins. Fewer bins than one group leave an empty mask.
  if (count % avg) {
    count -= count % avg;
    adjusted = true;
  }
  // Cleared on every command, so the bit tells about this mask and not an earlier one.
  g->gparmBlock[8] &= static_cast<uint16_t>(~0x200);
  if (adjusted) {
    g->gparmBlock[8] |= 0x200;
    int seen = 0;
    // Bins run from the lowest bit of word 0 upward, so bin 35 is bit 3 of word 2. Set bits are
    // counted, and those past the limit are cleared, which makes the stored mask agree with
    // iMaskBins.
    for (int bin = 0; bin < 8192; bin++) {
      uint16_t bit = static_cast<uint16_t>(1u << (bin & 15));
      if (!(mask[bin >> 4] & bit)) continue;
      if (++seen > count) mask[bin >> 4] &= static_cast<uint16_t>(~bit);
    }
  }
  memcpy(g->rangeMaskBits, mask, sizeof mask);
  g->iMaskBins = count;
  g->iRangeAvg = avg;
  g->iOutputBins = count / avg;
  loadRangeMaskBits(g->rangeMaskBits);
}

// ---------------------------------------------------------------------------
// SOPRM: 20 words, then up to 8 XARGS words.
static uint16_t g_prevSoprm[28];
// False until the first SOPRM, which therefore starts its major mode and requests trigger set-up
// whatever it contains.
static bool g_haveSoprm;

void hostSoprm(uint16_t command) {
  zel8Global *g = pZel8Global();
  zel8NV *nv = &g->zel8NV;
  static_assert(sizeof(opprm) == 28 * sizeof(uint16_t));
  uint16_t words[28];
  getinExpect(20);
  for (int i = 0; i < 20; i++) words[i] = getin();
  for (int i = 20; i < 28; i++) {
    int32_t x = iNextXarg();
    // A missing optional word counts as 0, which for words 26 and 27 selects the loaded clutter
    // values below.
    words[i] = x == xargsMarker ? 0 : static_cast<uint16_t>(x);
  }
  memcpy(&nv->opprm, words, sizeof words);
  opprm &op = nv->opprm;
  if (op.isamp == 0) op.isamp = 1;
  if (op.isamp > 1024) op.isamp = 1024;
  if (op.ibin_smooth > 15) op.ibin_smooth = 15;
  applyProcessingOverrides(nv);
  // Bit 8 of the command keeps the threshold records as they are.
  if (!(command & 0x100)) buildThresholdRecords(&nv->opprm);

  for (int i = 0; i < 2; i++) {
    uint16_t w = words[26 + i];
    // Zero restores the loaded pair; with bit 15 set the word carries a new one, so 0x9E32 means a
    // start of 30 dB and a slope of 0.50. Any other value leaves the current pair alone.
    if (w == 0) {
      nv->fCltSigBegDB[i] = g->zel8NVLoaded.fCltSigBegDB[i];
      nv->fCltSigSlope[i] = g->zel8NVLoaded.fCltSigSlope[i];
    } else if (w & 0x8000) {
      nv->fCltSigBegDB[i] = static_cast<float>(w >> 8 & 0x7F);
      nv->fCltSigSlope[i] = static_cast<float>(w & 0xFF) / 100.0f;
    }
  }
  // The pairs are kept in rising order of their start, each slope moving with its own start.
  if (nv->fCltSigBegDB[0] > nv->fCltSigBegDB[1]) {
    float b = nv->fCltSigBegDB[0], s = nv->fCltSigSlope[0];
    nv->fCltSigBegDB[0] = nv->fCltSigBegDB[1];
    nv->fCltSigSlope[0] = nv->fCltSigSlope[1];
    nv->fCltSigBegDB[1] = b;
    nv->fCltSigSlope[1] = s;
  }

  // Changes are judged on the record after limits and overrides, not on the words as received, so
  // a difference that these cancel restarts nothing.
  uint16_t now[28];
  memcpy(now, &nv->opprm, sizeof now);
  const bool first = !g_haveSoprm;
  const bool modeChanged = first || (now[8] >> 8 & 15) != (g_prevSoprm[8] >> 8 & 15);
  if (modeChanged) {
    hostCalls.stopMajorMode();
    hostCalls.startMajorMode(now[8] >> 8 & 15);
  }
  if (modeChanged || (now[1] >> 12 & 3) != (g_prevSoprm[1] >> 12 & 3) || now[0] != g_prevSoprm[0])
    requestTrigSetup();
  memcpy(g_prevSoprm, now, sizeof now);
  g_haveSoprm = true;
}

// ---------------------------------------------------------------------------
// LFILT: clutter-filter codes per bin, one table for all angles or one
// sector table through XARGS.
static void clearClutterTables(zel8Global *g) {
  memset(g->clutterSectors, 0, sizeof g->clutterSectors);
}

// The two bounds enclose the sectors in use but may have unused ones between them: sectors 3 and 9
// alone give 3 and 9, so lInUse still has to be tested inside the range.
static void recomputeUsedTables(zel8Global *g) {
  g->iClutterSectorLow = 1024;   // none in use: low above high
  g->iClutterSectorHigh = -1;
  for (int i = 0; i < 1024; i++) {
    if (!g->clutterSectors[i].lInUse) continue;
    if (g->iClutterSectorLow == 1024) g->iClutterSectorLow = i;
    g->iClutterSectorHigh = i;
  }
}

static uint8_t iFilterCode(unsigned v) { return static_cast<uint8_t>(v > 7 ? 7 : v); }

void hostLfilt(uint16_t command) {
  zel8Global *g = pZel8Global();
  // Bit 6 clear loads one table for all angles, with bit 5 choosing its length. Bits 5 and 6
  // together clear every sector, and bit 6 alone loads the sector described by XARGS.
  const bool bit5 = command & 0x20, bit6 = command & 0x40;
  if (!bit6) {
    const int n = bit5 ? ZEL8_MAX_BINS : 512;
    clearClutterTables(g);
    clutterSector &t = g->clutterSectors[0];
    getinExpect(n);
    for (int b = 0; b < n; b++) t.iBinFilter[b] = iFilterCode(getin() & 0xFF);
    // Bins beyond those the host supplied repeat the last code, so each bin of the table has one.
    for (int b = n; b < ZEL8_MAX_BINS; b++) t.iBinFilter[b] = t.iBinFilter[n - 1];
    // Holds the number of codes supplied rather than a plain flag; a sector loaded with a count of
    // 0 is thereby out of use.
    t.lInUse = n;
    t.iAzLow = 0;
    t.iAzHigh = 0xFFFF;
    t.iElLow = 0;
    t.iElHigh = 0xFFFF;
  } else if (bit5) {
    clearClutterTables(g);
  } else {
    int32_t x[6];
    // Defaults for missing arguments: index and count 0, then the full range of azimuth and
    // elevation.
    static constexpr int32_t kNone[6] = {0, 0, 0, 0xFFFF, 0, 0xFFFF};
    for (int i = 0; i < 6; i++) {
      x[i] = iNextXarg();
      if (x[i] == xargsMarker) x[i] = kNone[i];
    }
    const int index = x[0], n = x[1];
    if (index <= 1023 && n <= ZEL8_MAX_BINS) {
      clutterSector &t = g->clutterSectors[index];
      t.lInUse = n;
      t.iAzLow = static_cast<uint16_t>(x[2]);
      t.iAzHigh = static_cast<uint16_t>(x[3]);
      t.iElLow = static_cast<uint16_t>(x[4]);
      t.iElHigh = static_cast<uint16_t>(x[5]);
      if (n > 0) {
        getinExpect(n / 2);
        for (int k = 0; k < (n + 1) / 2; k++) {
          uint16_t w = getin();
          t.iBinFilter[2 * k] = iFilterCode(w & 0xFF);
          if (2 * k + 1 < n) t.iBinFilter[2 * k + 1] = iFilterCode(w >> 8);
        }
        for (int b = n; b < ZEL8_MAX_BINS; b++) t.iBinFilter[b] = t.iBinFilter[n - 1];
      }
    }
  }
  // Runs after every branch, because clearing the sectors changes the bounds as much as loading
  // one does.
  recomputeUsedTables(g);
}

// ---------------------------------------------------------------------------
// LSIMUL: host-supplied pulses on or off; pulse-table loads are refused.
void hostLsimul(uint16_t command) {
  zel8Global *g = pZel8Global();
  switch (command >> 8 & 7) {
    case 0: g->lNoiseSim = 0; return;
    case 1: {
      g->lNoiseSim = 1;
      const float level = g->zel8NV.fnoise_sim;
      setNoiseFromSetup(&level);
      return;
    }
    // The count word is read first and sets how much to drop: a count of 10 here discards 43
    // further words. Both refused loads then reach the GPARM bit below, which cases 0 and 1 return
    // before.
    case 2: hostDiscardWords(4 * getin() + 3); break;
    case 3: hostDiscardWords(2 * getin() + 3); break;
    default: break;
  }
  g->gparmBlock[8] |= 0x400;
}

// ---------------------------------------------------------------------------
// RESET: restore the setup, clear the output, reload the noise records.
void hostReset(uint16_t command) {
  zel8Global *g = pZel8Global();
  if (command & (0x20 | 0x40 | 0x200)) {
    nvRestoreSetup(&g->zel8NV);
    // The loaded copy must follow the restored setup, since hostSoprm takes its default clutter
    // values from there.
    memcpy(&g->zel8NVLoaded, &g->zel8NV, sizeof g->zel8NV);
    wout_clear();
    lcdMessage("== ZEL8 Resetting ==", 1.0f);
    lHostResetRequest = true;
  }
  if (command & 0x80) wout_clear();
  if (command & 0x100) setNoiseFromSetup(nullptr);
}

// ---------------------------------------------------------------------------
// TRIGWF: control word K, initial levels L, then 2,047 samples of six
// trigger lines, 7.195 samples a microsecond, sample 1,023 at time 0.
constexpr double TRIGWF_SAMPLES_PER_USEC = 7.195;

void loadTrigWaveform(uint16_t command) {
  zel8NV *nv = nvLive();
  const uint16_t K = getin(), L = getin();
  zel8Tgline e[6] = {};
  // The type is the inverse of the initial level: a line that starts high gets 0, one that starts
  // low gets 1.
  for (int i = 0; i < 6; i++) e[i].tgtype = 1u - (L >> i & 1u);
  uint16_t prev = L;
  getinExpect(2047);
  for (int j = 0; j < 2047; j++) {
    const uint16_t s = getin();
    const unsigned changed = (s ^ prev) & 0x3F;
    prev = s;
    if (!changed) continue;
    const float t = static_cast<float>((j - 1023) / TRIGWF_SAMPLES_PER_USEC);
    for (int i = 0; i < 6; i++) {
      if (!(changed >> i & 1)) continue;
      // Leaving the initial level marks the start and coming back gives the width. A line that
      // leaves at sample 1023 and returns at 1095 starts at 0 and lasts 72 / 7.195, about 10.007
      // microseconds. With several pulses on a line the last one is kept.
      if ((s >> i & 1) != (L >> i & 1)) e[i].fStart = t;
      else e[i].fWidth = t - e[i].fStart;
    }
  }
  // Tested only after all samples are read, so a refused waveform leaves none of its words in the
  // stream.
  if (!nv->trigwf_ok) return;
  nv->lpol_vhigh[0] = nv->lpol_vhigh[1] = K >> 15 & 1;
  // The low 11 bits of K are centred on 1024, which means no offset.
  const float offset = static_cast<float>(((K & 0x7FF) - 1024) / TRIGWF_SAMPLES_PER_USEC);
  for (int k = 0; k < nv->nPWidths && k < 8; k++) {
    // Command bits 8 to 15 each select one pulse width, which is why the loop stops at eight.
    if (!(command >> (8 + k) & 1)) continue;
    zel8Pwdef &pw = nv->pwdefs[k];
    for (int i = 0; i < 6; i++) pw.trigs[i] = e[i];
    pw.fpol_switch[0] = pw.fpol_switch[1] = offset;
    pw.fphase_load = offset;
  }
  requestTrigSetup();
}

// ---------------------------------------------------------------------------
// PWINFO: maximum PRF and pulse-width code of four pulse-width records.
// floor(6,000,000 / prf + 0.5), the PRT in 1/6 microseconds; -1 for no PRF.
static long iPrtWord(double prf) { return prf > 0 ? static_cast<long>(std::floor(6.0e6 / prf + 0.5)) : -1; }

void hostPwinfo(uint16_t command) {
  zel8NV *nv = nvLive();
  if (!nv->pwinfo_ok) {
    // The five words are the packed codes and four periods that would be read below.
    hostDiscardWords(5);
    return;
  }
  const int base = 4 * (command >> 8 & 3);
  const uint16_t U = getin();
  bool changed = false;
  for (int i = 0; i < 4; i++) {
    zel8Pwdef &pw = nv->pwdefs[base + i];
    const uint16_t P = getin();
    if (P != 0) {
      // P is a period in 1/6 microsecond, so 6000 gives 1000 Hz; below 300 the 20,000 Hz limit
      // takes over. P of 0 leaves the record's PRF alone.
      float prf = 6.0e6f / P;
      if (!(prf < 20000.0f)) prf = 20000.0f;
      // Compared as whole period words, so float rounding alone does not trigger a new set-up.
      if (iPrtWord(pw.fmaxprf) != iPrtWord(prf)) changed = true;
      pw.fmaxprf = pw.fMaxInstPrf = prf;
    }
    const int code = U >> (4 * i) & 15;
    if (code != pw.ipwcode) changed = true;
    pw.ipwcode = code;
  }
  if (changed) requestTrigSetup();
}

// ---------------------------------------------------------------------------
// SETPWF: pulse width and PRF, or a PRT list through XARGS.
float fSnapPrf(int count, float x, int pw) {
  // Snaps to a limit rather than clamping: the limit is returned only when a period one count away
  // would fall on its other side. With a maximum of 1100 Hz and x of 6,000,000, count 5454 gives
  // 1100.11 and 5455 gives 1099.91, so the result is 1100. A PRF further outside comes back
  // unchanged.
  const zel8Pwdef &p = nvLive()->pwdefs[pw & 15];
  float prf = x / static_cast<float>(count > 1 ? count : 1);
  if (prf > p.fmaxprf && x / static_cast<float>(count + 1) < p.fmaxprf) prf = p.fmaxprf;
  if (prf < p.fminprf && x / static_cast<float>(count - 1 > 1 ? count - 1 : 1) > p.fminprf) prf = p.fminprf;
  return prf;
}

static long iPrt10ns(double prf) { return prf > 0 ? static_cast<long>(std::floor(1.0e8 / prf + 0.5)) : -1; }

void hostSetpwf(uint16_t command) {
  zel8Global *g = pZel8Global();
  zel8NV *nv = &g->zel8NV;
  const uint16_t P = getin();
  // Bits 8-9 are the low part and bits 12-13 the high part, so 0x1200 selects width 6.
  const int w = (command >> 8 & 3) | (command >> 12 & 3) << 2;
  if (w >= nv->nPWidths) return;
  // Remembered because dropping PRF sectors needs a new trigger set-up even when PRF and width
  // stay the same.
  bool anySector = false;
  for (zel8PrfSector &s : g->prfSectors) {
    if (s.lInUse) anySector = true;
    s.lInUse = 0;
  }
  float prf;
  bool same;
  int count = 0;
  if (P == 0) {
    float prt[64];
    // Each entry is a low and a high word in nanoseconds, stored as microseconds: 16960 and 15
    // make 1,000,000, so 1000. The list ends at a missing word, a zero pair or 64 entries.
    while (count < 64) {
      const int32_t lo = iNextXarg();
      if (lo == xargsMarker) break;
      const int32_t hi = iNextXarg();
      if (hi == xargsMarker || (lo == 0 && hi == 0)) break;
      prt[count++] = static_cast<float>((static_cast<double>(hi) * 65536.0 + lo) * 0.001);
    }
    if (count == 0) return;
    prf = fSnapPrf(static_cast<int>(prt[0]), 1.0e6f, w);
    // A single period is no list and is handled as a plain PRF.
    if (count == 1) count = 0;
    same = count == g->nPrtList;
    g->nPrtList = count;
    for (int i = 0; i < count; i++) g->fPrtList[i] = prt[i];
  } else {
    prf = fSnapPrf(P, 6.0e6f, w);
    same = g->nPrtList == 0;
    g->nPrtList = 0;
  }
  // A list of two or more never returns here, because its entries are not compared with the
  // previous ones.
  if (same && !anySector && count == 0 && w == nv->ipwidth && iPrt10ns(nv->fprf) == iPrt10ns(prf)) return;
  nv->fprf = prf;
  nv->ipwidth = w;
  requestTrigSetup();
  txWaveReload(false);
  setup_fir_environment();
}

// ---------------------------------------------------------------------------
// LSYNC: ray-angle table (bit 8) and the sync mode in GPARM word 9.
void hostLsync(uint16_t command) {
  zel8Global *g = pZel8Global();
  uint16_t &w9 = g->gparmBlock[9];
  if (command & 0x100) {
    int n = getin();
    getin();
    // Cleared only when a table is loaded; a command without bit 8 keeps the verdict on the table
    // already there.
    w9 &= static_cast<uint16_t>(~0x2);
    // The count is limited before the read, so between 3 and 1024 angles are taken.
    if (n < 3) n = 3;
    if (n > 1024) n = 1024;
    getinExpect(n);
    bool ascending = true;
    for (int i = 0; i < n; i++) {
      const uint16_t a = getin();
      if (i > 0) {
        const uint16_t p = g->rayAngleTable[i - 1];
        // Angles must rise strictly, and 0xFFFF may only be followed by more of the same: 10, 20,
        // 0xFFFF, 0xFFFF passes, while 10, 20, 20 does not.
        if (p == 0xFFFF ? a != 0xFFFF : a <= p) ascending = false;
      }
      g->rayAngleTable[i] = a;
    }
    g->nRayAngles = n;
    if (!ascending) w9 |= 0x2;
  }
  // Bits 3-7 are rewritten on every command with bit 7 set; the requested mode is added only while
  // the table counts as ascending.
  w9 = static_cast<uint16_t>((w9 & ~0xF8) | 0x80);
  if (!(w9 & 0x2)) w9 = static_cast<uint16_t>(w9 | (command >> 9 & 0x1F) << 3);
}

// SLED: board control word 3 of the receiver cards (state 2 with bit 8).
void hostSled(uint16_t command) {
  const int state = command & 0x100 ? 2 : 1;
  for (Zel8RxUnit *u : zm.rx)
    if (u) Zel8RxSetCtl3(u, state);
}

// TTYOP: a keystroke for the menus, or plot output to the host on or off.
void hostTtyop(uint16_t command) {
  switch (command >> 5 & 7) {
    case 0: ttyChatByte(command >> 8); break;
    case 1:
      lPlotRefresh = true;
      lPlotOutputOn = true;
      break;
    case 2: lPlotOutputOn = false; break;
    default: break;
  }
}

// LDRNV: the 251-entry amplitude dB table in 0.01 dB.
void hostLdrnv(uint16_t) {
  zel8Global *g = pZel8Global();
  getinExpect(251);
  // The int16_t cast keeps negative levels: 0xFF9C is -100, so -1 dB. Selector 6 of hostRback does
  // the reverse.
  for (float &v : g->ampDbTable) v = static_cast<int16_t>(getin()) * 0.01f;
}
