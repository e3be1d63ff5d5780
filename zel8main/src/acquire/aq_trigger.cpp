// Trigger and timing set-up: the PRF within the pulse width's limits, the
// 26-entry trigger template, the fixed and the mode's pulse banks on both
// receivers, and the small timing operations (burst offsets, bank kinds and
// selection, burst-present test, two-pulse wait).
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "antenna.h"
#include "tal/numeric.h"
#include "tal/timerec.h"
#include "vez/lineplan.h"
#include "vez/zel8rx.h"
#include "zel8main/acquire.h"
#include "zel8main/host.h"
#include "zel8main/menus.h"
#include "zel8main/modes.h"
#include "zel8main/rtctrl.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

// PRF in Hz after clamping to the pulse width's limits, not the one asked for. iBankKind and
// fPrfInUse fall back on it.
volatile float fTrigPrfHz = 0;
volatile int32_t iTrigWarnFlags = 0;
// Burst level as a power ratio to full scale, as its square root (a magnitude ratio), and as the
// power ratio times 2^29.
volatile float fBurstSetupLevel[3] = {0, 0, 0};
volatile float fBurstTimingOffsetUs = 0;
volatile int32_t iTrigTimingFlags = 0;

namespace {

using aqSeqEntry = pulseSeqEntry;

constexpr int kMaxPulses = ZEL8RX_MAX_BANK_PULSES;

// Held through the whole of setupTrigTiming, so getTrigTemplate can't copy a half-written
// template. It also guards the static pulse buffers used while banks are loaded.
pthread_mutex_t trigMutex = PTHREAD_MUTEX_INITIALIZER;
zel8RxTrigger lastTemplate[ZEL8RX_TRIGGERS];
zel8RxPulseDesc lastDesc;

// Transmit phases of each bank's pulses as last loaded, with its loop start.
struct bankPhaseLog {
  int32_t iCount, iLoop;
  uint16_t iPhase[kMaxPulses];
};
bankPhaseLog bankPhases[ZEL8RX_BANKS];

pulseSeqEntry *asSeq(aqSeqEntry *e) { return e; }

// AQ clock in MHz of the first receiver (the setup's clock without one).
double aqClockMHz() {
  // The last fallback of 1.0 keeps the result above zero, because callers divide by it.
  if (zm.rx[0] && fZel8RxAqClkMHz(zm.rx[0]) > 0) return fZel8RxAqClkMHz(zm.rx[0]);
  return nvLive()->fSyClk > 0 ? nvLive()->fSyClk : 1.0;
}

// Ratio of the second PRF to the main one: at 1200 Hz, codes 1, 2 and 3 give 800, 900 and 960 Hz.
// Other codes leave both equal.
double prfFactor(int unfold) {
  switch (unfold) {
  case 1: return 2.0 / 3.0;
  case 2: return 3.0 / 4.0;
  case 3: return 4.0 / 5.0;
  default: return 1.0;
  }
}

// The template of a pulse width (entries of the table in the order above).
// dataWords: the receive-data window's words per pulse.
void buildTemplate(zel8RxTrigger *t, const zel8Pwdef *pw, int *dataWords) {
  const zel8NV *nv = nvLive();
  Zel8RxUnit *rx = zm.rx[0];
  const double aq = aqClockMHz();
  const double T = 1.0 / aq;
  const float tau = rx ? fZel8RxTimeOffset(rx) : 0.0f;
  Zel8RxClearTriggers(t);
  const int nTrigs = std::clamp(nv->nTrigs, 0, 12);
  for (int i = 0; i < nTrigs; i++) {
    const zel8Tgline &g = pw->trigs[i];
    t[i] = zel8RxTrigger{g.fStart + fTrigBurstOffset(i) - tau, g.fStartPRT, g.fWidth, g.tgtype ? 1 : 0};
  }
  const int nPolars = std::clamp(nv->nPolars, 0, 2);
  for (int i = 0; i < nPolars; i++) {
    Zel8RxClearTrigger(&t[11 - i]);
    // Polarization lines are filled downwards from entry 11, after the triggers, so they replace
    // triggers that reach entries 10 and 11.
    t[11 - i].fStartUs = fTrigBurstOffset(12 + i) + pw->fpol_switch[i] - tau;
  }
  for (int i = 0; i < 2; i++) {
    zel8RxTrigger &g = t[12 + i];
    Zel8RxClearTrigger(&g);
    if (nv->txChans[i].iMode != 2 || nv->fTxClk <= 0) continue;
    const int k = std::abs(iFindIntegerMultiple((nv->fTxClk / 2.0) / aq, 512));
    // The line starts half a pulse length plus 40 transmit clocks before the pulse's zero offset.
    // With a 2 us pulse and a 40 MHz clock that is 1 + 1 = 2 us ahead, before the burst offset and
    // tau are applied.
    g.fStartUs = static_cast<float>(pw->fTxZeroOffsUSec[i] + fTrigBurstOffset(12 + i) - pw->txSpecs.fPulseLenUSec / 2 -
                                    40.0 / nv->fTxClk - tau);
    g.fWidthUs = static_cast<float>(2 * k * T);
    g.iFlags = 1;
  }
  {
    const float tl = fTrigBurstOffset(14) - tau + pw->fphase_load;
    bool phaseMod = false;
    for (int i = 0; i < 2; i++) phaseMod |= nv->txChans[i].iMode == 1 && nv->txChans[i].lPhaseMod;
    zel8RxTrigger &g = t[14];
    if (phaseMod && nv->fTxClk > 0) {
      g.fWidthUs = 30.0f / nv->fTxClk;
      g.fStartUs = tl - g.fWidthUs;
    } else {
      // Needs entries 12 and 13 already filled. The line starts 1 us before the earliest of the
      // three times and still ends at tl: with starts of -8 and 0 and tl at -5, it runs from -9
      // for 4 us.
      g.fStartUs = std::min({t[12].fStartUs, t[13].fStartUs, tl}) - 1;
      g.fWidthUs = tl - g.fStartUs;
    }
    g.fPrtScale = 0;
    g.iFlags = 1;
  }
  const int perChannel = rx ? std::max(1, iZel8RxIfdPerChannel(rx)) : 1;
  const int L = (pw->implength + perChannel - 1) / perChannel;
  // L / 2 is an integer division, so an odd window has its extra clock after time zero: L = 51
  // spans -25 to +26 clocks.
  const double W = L * T, H = (L / 2) * T;
  const double x = rx ? rx->ifd.fDelayUs : 0.0;
  const int mode = zg()->iRxMode;
  const double syMHz = fFirstRxSyClkMHz();
  const double d = (mode >= 3 && mode <= 5 && syMHz > 0) ? 4.0 / syMHz : 0.0;
  t[18] = zel8RxTrigger{static_cast<float>(-(x + H + 0.4 + d)), 0, static_cast<float>(W + 0.8), 1};
  t[19] = zel8RxTrigger{static_cast<float>(-H), 0, static_cast<float>(W), 1};
  // Entry 25: the receive-data window of the Pr plot, sampled on line 19
  // after the burst filter window (never earlier than its end, W - H).
  const int n = rx ? std::max(1, iZel8RxNumIfd(rx)) : 1;
  // Samples are rounded to whole AQ clocks before the factor for n, so a 10 us span at 36 MHz with
  // n = 2 gives 720 words. A span that rounds to nothing yields 0 and leaves entry 25 switched
  // off.
  int m = n * static_cast<int>(std::floor(fPlotDataSpanUSec * aq + 0.5));
  if (m < n) m = 0;
  m = std::min(m, 15000);
  Zel8RxClearTrigger(&t[25]);
  t[25].iFlags = 0;
  if (m / n != 0) {
    double start = std::max(std::floor(fPlotDataStartUSec * aq + 0.5) * T, W - H);
    t[25].fStartUs = static_cast<float>(std::min(start, 667.1281));
  }
  t[25].fWidthUs = static_cast<float>((m / n) * T);
  *dataWords = m;
}

// The burst-hunt template: burst offsets taken out again, windows widened.
void huntTemplate(zel8RxTrigger *h, const zel8RxTrigger *t) {
  const zel8NV *nv = nvLive();
  memcpy(h, t, sizeof(zel8RxTrigger) * ZEL8RX_TRIGGERS);
  h[18] = zel8RxTrigger{-15.4f, 0, 30.8f, 1};
  h[19] = zel8RxTrigger{-15.0f, 0, 30.0f, 1};
  Zel8RxClearTrigger(&h[25]);
  // Each offset must be taken out with the same index buildTemplate added it with, or the lines
  // end up shifted instead of restored.
  h[14].fStartUs -= fTrigBurstOffset(14);
  for (int i = 0; i < std::clamp(nv->nTrigs, 0, 12); i++) h[i].fStartUs -= fTrigBurstOffset(i);
  for (int i = 0; i < std::clamp(nv->nPolars, 0, 2); i++) h[11 - i].fStartUs -= fTrigBurstOffset(12 + i);
}

void clampSeq(aqSeqEntry *e, int count, float maxInstPrf) {
  clampPrtsToInstPrf(asSeq(e), count, maxInstPrf);
}

// Loads one bank on both receivers; returns the card's warning bits.
int32_t loadBank(int bank, const aqSeqEntry *seq, int count, const zel8RxTrigger *tmpl, const float *prtOverride) {
  // An empty sequence or a bank out of range loads nothing and reports no warnings, so callers can
  // pass on a hook's count of 0.
  if (count <= 0 || bank < 0 || bank >= ZEL8RX_BANKS) return 0;
  count = std::min(count, kMaxPulses);
  // Static and shared between calls, so two loads must not overlap. setupTrigTiming calls this
  // under trigMutex.
  static zel8RxPulse pulses[kMaxPulses];
  bankPhaseLog &log = bankPhases[bank];
  for (int i = 0; i < count; i++) {
    const aqSeqEntry &e = seq[i];
    // Tag byte (header word 1 bits 24-31): bit 0 the batch's first Doppler
    // pulse, bit 1 the wave bit (every pulse but the bank's first), bits 2-7 the bank.
    const uint8_t tag = static_cast<uint8_t>((bank << 2) | (i > 0 ? 2 : 0) | ((e.iFlags & 2) ? 1 : 0));
    // The second pulse of bank 2 with flag bit 1 set gets tag 8 + 2 + 1 = 11. In the last field
    // bit 0 comes from the entry and bit 1 marks the bank's first pulse.
    pulses[i] = zel8RxPulse{e.fPrtUSec, 0, tag, e.iPolSwitch, static_cast<uint8_t>((e.iFlags & 1) | (i == 0 ? 2 : 0))};
    // Kept so that iBankTxPhase can tell a pulse's transmit phase later from its bank and index.
    log.iPhase[i] = e.iTxPhase;
  }
  log.iCount = count;
  log.iLoop = 0;
  int32_t warn = 0;
  for (Zel8RxUnit *u : zm.rx) {
    if (!u) continue;
    int32_t flags = 0;
    if (iZel8RxSetupPulses(u, bank, count, pulses, tmpl, prtOverride, &flags) >= 0) warn |= flags;
  }
  return warn;
}

}  // namespace

// Keeps the lines in iRxTrigs and the other lines B apart by moving only one group. With B = 0.5,
// either the others move by +0.5 or the iRxTrigs lines by -0.5, as lBptOnTriggers decides. A
// negative index asks for the shift of the external trigger's lead.
float fTrigBurstOffset(int trigger) {
  const float B = fBurstTimingOffsetUs;
  const bool onTriggers = lBptOnTriggers();
  if (trigger < 0) return onTriggers ? 0.0f : -B;
  const bool rxBit = trigger < 32 && ((nvLive()->iRxTrigs >> trigger) & 1);
  if (onTriggers) return rxBit ? 0.0f : B;
  return rxBit ? -B : 0.0f;
}

bool lExtTrigActive() { return nvLive()->lextrig && !(zg()->modeFlagsWord & MODEF_NO_EXT_TRIG); }

// False only when the external trigger is active, lextrig_xmits is set and the burst is not
// simulated. The burst offset then moves the iRxTrigs lines and the external lead instead of the
// other triggers.
bool lBptOnTriggers() {
  const zel8NV *nv = nvLive();
  return !(!nv->lsimburst && lExtTrigActive() && nv->lextrig_xmits);
}

// Raises periods that are too short to the limit's period: 2000 Hz allows nothing under 500 us. A
// limit of zero or less means no limit. The warning bit is only added here; setupTrigTiming clears
// it beforehand.
void clampPrtsToInstPrf(pulseSeqEntry *list, int count, float maxInstPrf) {
  if (!list || maxInstPrf <= 0) return;
  aqSeqEntry *e = list;
  const float least = 1e6f / maxInstPrf;
  for (int i = 0; i < count; i++)
    if (e[i].fPrtUSec < least) {
      e[i].fPrtUSec = least;
      iTrigWarnFlags = iTrigWarnFlags | TRIG_WARN_PERIOD;
    }
}

// Finds out whether trigger timing depends on the PRF by comparing the timing range at the lowest
// and highest PRF. Burst offsets are left out here.
void checkPrfAlignment(const zel8Pwdef *pw, bool *flagA, bool *flagB) {
  zel8RxTrigger t[ZEL8RX_TRIGGERS];
  Zel8RxClearTriggers(t);
  const int nTrigs = std::clamp(nvLive()->nTrigs, 0, 12);
  uint32_t bits = 0;
  for (int i = 0; i < nTrigs; i++) {
    const zel8Tgline &g = pw->trigs[i];
    t[i] = zel8RxTrigger{g.fStart, g.fStartPRT, g.fWidth, g.tgtype ? 1 : 0};
    bits |= 1u << i;
  }
  float a[2] = {0, 0}, b[2] = {0, 0};
  if (pw->fminprf > 0) Zel8RxTimingRange(a, t, 1e6f / pw->fminprf, bits);
  if (pw->fmaxprf > 0) Zel8RxTimingRange(b, t, 1e6f / pw->fmaxprf, bits);
  // Compares in hundredths, so rounding noise doesn't count as a shift: 12.341 and 12.344 both
  // become 1234.
  auto r = [](float v) { return std::floor(v * 100.0f + 0.5f); };
  *flagA = r(a[0]) != r(b[0]);
  *flagB = r(a[1]) != r(b[1]);
}

// Rebuilds the whole timing in a fixed order: template, PRF, pulse queue, fixed banks, the mode's
// banks, and last Zel8RxSetupBanks, once every bank is loaded. Callers must not hold trigMutex,
// which is not recursive.
void setupTrigTiming() {
  pthread_mutex_lock(&trigMutex);
  const zel8NV *nv = nvLive();
  const zel8Pwdef *pw = currentPw();
  auto prtHook = modeHooks.onPrtSequence ? modeHooks.onPrtSequence : defaultPrtSequence;
  auto trigHook = modeHooks.onTrigSequence ? modeHooks.onTrigSequence : sectorTrigSequence;

  // Burst detection levels against the IF digitizer's full scale.
  const float r = std::pow(10.0f, (nv->fburst_minpwr - zg()->fFullScaleDbm) / 10.0f);
  fBurstSetupLevel[0] = r;
  fBurstSetupLevel[1] = std::sqrt(r);
  fBurstSetupLevel[2] = r * 536870912.0f;
  afcUpdateBurstModel(pw);

  zel8RxTrigger tmpl[ZEL8RX_TRIGGERS];
  int dataWords = 0;
  buildTemplate(tmpl, pw, &dataWords);
  // Saved before the noise, blanked and hunt variants are made from it, so read-back shows the
  // plain template.
  memcpy(lastTemplate, tmpl, sizeof tmpl);
  fPlotDataActualUSec = tmpl[25].fStartUs;
  iPlotDataWords = dataWords;
  // Must come before the PRF and PRT clamping below, which add their bits to it.
  iTrigWarnFlags = 0;

  float prf = nv->fprf;
  if (prf > pw->fmaxprf) {
    prf = pw->fmaxprf;
    iTrigWarnFlags = iTrigWarnFlags | TRIG_WARN_PERIOD;
  } else if (prf < pw->fminprf) {
    prf = pw->fminprf;
    iTrigWarnFlags = iTrigWarnFlags | TRIG_WARN_PERIOD;
  }
  const float prf2 = static_cast<float>(prf * prfFactor(zg()->iUnfoldCode));

  static aqSeqEntry main[kMaxPulses], second[kMaxPulses], one[1], extra[kMaxPulses];
  // The hook's count is clamped because it sets how many entries are clamped and loaded from these
  // fixed arrays.
  int nMain = std::clamp(prtHook(asSeq(main), prf, pw), 0, kMaxPulses);
  int nSecond = std::clamp(prtHook(asSeq(second), prf2, pw), 0, kMaxPulses);
  clampSeq(main, nMain, pw->fMaxInstPrf);
  clampSeq(second, nSecond, pw->fMaxInstPrf);
  fTrigPrfHz = prf;
  const float prfCopy = prf;
  memcpy(zg()->trigTimingWords, &prfCopy, sizeof prfCopy);

  zel8RxPulseDesc desc{};
  desc.lExtTrig = lExtTrigActive();
  desc.lExtTrigRising = static_cast<int32_t>(nv->lextrig_rising);
  desc.lExtTrigSynch = static_cast<int32_t>(nv->lextrig_synch);
  desc.fExtLeadUs = fTrigBurstOffset(-1) + pw->fextdelay;
  desc.iPrtQuantMpy = nv->iPrtQuantMpy;
  desc.iPrtQuantOff = nv->iPrtQuantOff;
  desc.iLevelLineMask = (nv->lpol_vhigh[0] ? 1 : 0) | (nv->lpol_vhigh[1] ? 2 : 0);
  desc.nLevelLines = nv->nPolars;
  // The flags are ORed over the pulse widths, so one width whose timing moves with the PRF is
  // enough to set a bit.
  for (int i = 0; i < std::min(nv->nPWidths, 16); i++) {
    bool A = false, B = false;
    checkPrfAlignment(&nv->pwdefs[i], &A, &B);
    desc.iAlignFlags |= (A ? 1 : 0) | (B ? 2 : 0);
  }
  // Points into the live settings rather than at a copy; null turns merging off.
  desc.pTrigMerges = nv->lTrigMerge ? reinterpret_cast<const int32_t *>(nv->iTrigMerges) : nullptr;
  desc.iTagBits = static_cast<int32_t>(nv->tblank & 0xFFF);
  lastDesc = desc;
  for (Zel8RxUnit *u : zm.rx)
    if (u) Zel8RxStartPulseQueue(u, &desc);

  const bool ext = lExtTrigActive();
  // Under an external trigger the main, second and hunt banks are given the period of the highest
  // PRF as an override. The noise bank's is capped at 1250 Hz, so it is at least 800 us.
  const float refMain = pw->fmaxprf > 0 ? 1e6f / pw->fmaxprf : 0;
  const float refNoise = 1e6f / std::min(pw->fmaxprf, 1250.0f);
  int32_t warn = 0;
  warn |= loadBank(0, main, nMain, tmpl, ext ? &refMain : nullptr);
  warn |= loadBank(2, second, nSecond, tmpl, ext ? &refMain : nullptr);
  {
    zel8RxTrigger noise[ZEL8RX_TRIGGERS];
    memcpy(noise, tmpl, sizeof tmpl);
    // Bit 18 of tblank enables blanking in the noise bank, and the low bits pick the triggers. A
    // width of 0 silences a trigger without removing its entry.
    if (nv->tblank & (1u << 18))
      for (int i = 0; i < std::clamp(nv->nTrigs, 0, 12); i++)
        if (nv->tblank & (1u << i)) noise[i].fWidthUs = 0;
    float noisePrf = std::min({nv->fnoise_prf, pw->fmaxprf, 1250.0f});
    one[0] = aqSeqEntry{noisePrf > 0 ? 1e6f / noisePrf : 800.0f, 0, 0, 1};
    warn |= loadBank(4, one, 1, noise, ext ? &refNoise : nullptr);
  }
  {
    // Bank 1 keeps the receive windows but fires no triggers, with one pulse every 5000 us (200
    // Hz).
    zel8RxTrigger off[ZEL8RX_TRIGGERS];
    memcpy(off, tmpl, sizeof tmpl);
    for (int i = 0; i < std::clamp(nv->nTrigs, 0, 12); i++) off[i].fWidthUs = 0;
    one[0] = aqSeqEntry{5000.0f, 0, 0, 1};
    warn |= loadBank(1, one, 1, off, nullptr);
  }
  if (lBpHuntEnabled()) {
    zel8RxTrigger hunt[ZEL8RX_TRIGGERS];
    huntTemplate(hunt, tmpl);
    warn |= loadBank(5, main, nMain, hunt, ext ? &refMain : nullptr);
  }
  int bank = -1;
  for (int step = 0; step < 1000; step++) {
    zel8RxTrigger copy[ZEL8RX_TRIGGERS];
    // Each step starts from a fresh copy, so a hook's changes for one bank don't leak into the
    // next. A count of 0 ends the list, and the 1000 steps bound a hook that never returns it.
    memcpy(copy, tmpl, sizeof tmpl);
    const int n = std::clamp(trigHook(asSeq(extra), copy, &bank, step, pw), 0, kMaxPulses);
    if (n == 0) break;
    // The fixed banks (0, 1, 2, 4, 5) are not the mode's to replace; bank 3
    // is free for a mode.
    if (bank < 0 || bank == 0 || bank == 1 || bank == 2 || bank == 4 || bank == 5) continue;
    clampSeq(extra, n, pw->fMaxInstPrf);
    warn |= loadBank(bank, extra, n, copy, nullptr);
  }
  for (Zel8RxUnit *u : zm.rx)
    if (u) Zel8RxSetupBanks(u);

  // Only these three card bits are passed on; they join the clamping bits gathered above.
  iTrigWarnFlags = iTrigWarnFlags | (warn & (TRIG_WARN_PATTERN | TRIG_WARN_PERIOD | TRIG_WARN_MEMORY));
  if (iTrigWarnFlags) {
    char text[40];
    tal_report_status(ZEL8_TRIG_WARNINGS, 1, printTrigWarnings(iTrigWarnFlags, text));
  }
  if (zm.lpl) {
    uint8_t *ctl = lplLock(zm.lpl);
    if (ctl) {
      ctl[11] = static_cast<uint8_t>(pw->ipwcode);
      lplWriteControlLines(zm.lpl);
    }
    lplUnlock(zm.lpl);
  }
  pthread_mutex_unlock(&trigMutex);
}

void getTrigTemplate(zel8RxTrigger *out26) {
  pthread_mutex_lock(&trigMutex);
  memcpy(out26, lastTemplate, sizeof lastTemplate);
  pthread_mutex_unlock(&trigMutex);
}

// Past the end the index wraps into the part that repeats: with 5 pulses and loop start 0, index 7
// gives pulse 2. A bank that was never loaded gives 0.
uint16_t iBankTxPhase(int bank, int index) {
  if (bank < 0 || bank >= ZEL8RX_BANKS || index < 0) return 0;
  const bankPhaseLog &log = bankPhases[bank];
  if (log.iCount <= 0) return 0;
  if (index >= log.iCount) {
    const int span = log.iCount - log.iLoop;
    index = log.iLoop + (index - log.iCount) % span;
  }
  return log.iPhase[index];
}

// Banks 6 to 21 hold two per sector, even ones of kind 1 and odd ones of kind 3: bank 9 is sector
// 1, kind 3. Once zm.aqAck is set, a sector in use supplies its own PRF and an unused one gives
// kind 0. prf may be null.
int iBankKind(int bank, float *prf) {
  float p = fTrigPrfHz;
  int kind = 0;
  if (bank == 0) kind = 1;
  else if (bank == 2) kind = 3;
  else if (bank >= 6 && bank < 22) {
    const int sector = (bank - 6) / 2;
    kind = (bank & 1) ? 3 : 1;
    if (zm.aqAck) {
      const zel8PrfSector &s = zg()->prfSectors[sector];
      if (s.lInUse) p = s.fPrfHz;
      else kind = 0;
    }
  }
  if (prf) *prf = p;
  return kind;
}

float fPrfInUse() {
  float prf = fTrigPrfHz;
  if (zm.rx[0]) iBankKind(iZel8RxCurrentBank(zm.rx[0]), &prf);
  return prf;
}

// Any one check can veto the burst, and a tag age that can't be read counts as no burst.
bool lBurstPulsePresent() {
  if (lSimulating()) return false;
  if (!zm.ts0 || iTsActiveWriter(zm.ts0) != TS_WRITER_ZEL8MAIN) return false;
  if (lBurstNoPulse()) return false;
  if (zm.rx[0]) {
    uint32_t age = 0;
    if (iZel8RxTagAge(zm.rx[0], &age) != 0 || age <= 999) return false;
  }
  if (zm.lAntAvailable) {
    const ant_status_shm *a = pAntStatus();
    // Bit 17 vetoes only when the mask says it is reported and it is off; an antenna that doesn't
    // report it changes nothing.
    if (a && (a->iStatusMask & (1 << 17)) && !((a->iStatusBits & a->iStatusMask) & (1 << 17))) return false;
  }
  return true;
}

// The second receiver is switched first, after waiting up to a second for the first to go idle,
// and the first follows. Both banks are unlocked only after both selections.
void selectPulseBank(int bank) {
  Zel8RxUnit *first = zm.rx[0], *second = zm.rx[1];
  if (second) {
    const uint32_t t0 = GetTimeMs();
    while (first && lZel8RxBusy(first) && ElapsedMsClamp(GetTimeMs() - t0) < 1000) sched_yield();
    Zel8RxSetPulseBank(second, bank, 0);
  }
  if (first) Zel8RxSetPulseBank(first, bank, 8);
  for (Zel8RxUnit *u : zm.rx)
    if (u) Zel8RxUnlockBank(u);
}

void releasePulseBanks() {
  for (Zel8RxUnit *u : zm.rx)
    if (u) Zel8RxUnlockBank(u);
}

// n only switches the wait on or off; the wait is for two pulses whatever its value. It can also
// end on the 2 second limit, which the caller isn't told.
void waitTwoPulses(int n) {
  if (n <= 0 || !zm.rx[0]) return;
  const int32_t start = iZel8RxPulseCount(zm.rx[0]);
  const uint32_t t0 = GetTimeMs();
  // Bounded: a card without triggers never advances.
  while (iZel8RxPulseCount(zm.rx[0]) - start < 2 && ElapsedMsClamp(GetTimeMs() - t0) < 2000) sched_yield();
}
