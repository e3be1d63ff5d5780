// The "Watchdog" thread: every 50 ms while a major mode runs it refreshes the
// lineplan control lines, keeps the receivers' counters, clocks and IF
// digitizers current, restarts a halted pulse engine, re-programs an
// unlocked IF digitizer synthesizer and shows the status on the LCD and RTM.
#include <pthread.h>

#include <cmath>
#include <cstring>

#include "status_private.h"
#include "tal/timerec.h"
#include "vez/kx44.h"
#include "vez/lineplan.h"
#include "vez/zel8rx.h"
#include "vez/zel8rx_ifd.h"
#include "vez/zel8tx.h"
#include "zel8main/acquire.h"
#include "zel8main/host.h"
#include "zel8main/rtctrl.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

namespace {

struct watchdogState {
  bool lShowing;
  uint32_t iLastLcdMs, iLastRtmMs, iStartMs;
  uint32_t iCycle;
  int iUnlocked[2];
  int32_t iPllNumer, iPllDenom;
  uint32_t lPllPosFreqDev;
  int iHaltedCycles;
  int iHeartbeat;
  int iSepSamples;
};
watchdogState gWd;

} // namespace

bool lAwaitModeRequest(int hs) {
  while (!zm.modeReq[hs] && !zm.lThreadsExiting) {
    zm.modeAck[hs] = 0;
    sleepMs(40);
  }
  if (zm.lThreadsExiting) return false;
  zm.modeAck[hs] = 1;
  return true;
}

bool lPllReprogramDue(int *unlockedCycles, bool unlocked, bool changed) {
  *unlockedCycles = unlocked ? *unlockedCycles + 1 : 0;
  if (!changed && *unlockedCycles <= 40) return false;
  *unlockedCycles = 0;
  return true;
}

void watchdogResetState() {
  std::memset(&gWd, 0, sizeof gWd);
  gWd.iStartMs = GetTimeMs();
}

void updateZel88dLines() {
  Kx44Unit *k = zm.kx44;
  if (!k) return;
  gWd.iHeartbeat = (gWd.iHeartbeat + 1) % 40;
  lKx44SetField4(k, gWd.iHeartbeat != 0 ? 1 : 0);   // a 50 ms low pulse every 2 s
  const zel8NV &nv = *nvLive();
  lKx44SetField24(k, static_cast<int>(nv.iOrdaTPoints[0]), static_cast<int>(nv.iOrdaTPoints[1]));
  Kx44SetAuxValue(k, static_cast<uint32_t>(iKx44GetFieldStatus(k)) & 0xF);
}

// Whether the IF digitizers take their clock from a synthesizer this
// program programs (a newer primary card locked to a reference).
bool lIfdSynthInUse() {
  const zel8NV &nv = *nvLive();
  return (nv.ifdconf & 2) && zm.rx[0] && lZel8RxIsDualIfd(zm.rx[0]);
}

void programIfdSynth(Zel8RxUnit *rx) {
  const zel8NV &nv = *nvLive();
  Zel8RxProgramSynth(rx, nv.iPllNumer, 2 * nv.iPllDenom, nv.lPllPosFreqDev ? 1 : 0);
}

// IF digitizer synthesizers: re-programmed when the setup's PLL values change
// or when a card's PLL stays unlocked for more than 40 cycles.
void watchdogPllCheck() {
  const zel8NV &nv = *nvLive();
  if (!lIfdSynthInUse()) return;
  bool changed = nv.iPllNumer != gWd.iPllNumer || nv.iPllDenom != gWd.iPllDenom ||
                 nv.lPllPosFreqDev != gWd.lPllPosFreqDev;
  for (int i = 0; i < 2; ++i) {
    Zel8RxUnit *rx = zm.rx[i];
    if (!rx) continue;
    if (lPllReprogramDue(&gWd.iUnlocked[i], rx->ifd.lNoPll != 0, changed)) programIfdSynth(rx);
  }
  gWd.iPllNumer = nv.iPllNumer;
  gWd.iPllDenom = nv.iPllDenom;
  gWd.lPllPosFreqDev = nv.lPllPosFreqDev;
}

// One cycle of work under the gate (steps 3-12 of the thread's loop).
void watchdogCycle() {
  const zel8NV &nv = *nvLive();
  uint32_t now = GetTimeMs();
  // The start-up text stays on the LCD for 2 s after lineplan was configured.
  uint32_t since = zm.iLineplanMs ? static_cast<uint32_t>(zm.iLineplanMs) : gWd.iStartMs;
  if (!gWd.lShowing && ElapsedMsClamp(now - since) > 2000) gWd.lShowing = true;
  if (gWd.lShowing && ElapsedMsClamp(now - gWd.iLastLcdMs) >= 200) {
    gWd.iLastLcdMs = now;
    updateFrontPanel();
  }
  if (zm.lZel88dHookup) updateZel88dLines();
  if (lRtmPortOpen() && nv.frtm_rate > 0) {
    auto period = static_cast<uint32_t>(std::floor(1000.0 / nv.frtm_rate + 0.5));
    if (ElapsedMsClamp(now - gWd.iLastRtmMs) >= period) {
      gWd.iLastRtmMs = now;
      sendRtmStatusLine();
    }
  }
  if (zm.lpl) {
    lplLock(zm.lpl);
    lplWriteControlLines(zm.lpl);
    lplUnlock(zm.lpl);
  }
  for (Zel8RxUnit *rx : zm.rx)
    if (rx) iZel8RxPulseCount(rx);
  // A receiver another program took over and has let go (diagnostics run
  // with -takeover) is held again once a second, whether or not it had to
  // be restarted: the next program that asks for it finds it in use.
  static uint32_t lastReclaimMs = 0;
  const bool reclaim = ElapsedMsClamp(now - lastReclaimMs) >= 1000;
  if (reclaim) lastReclaimMs = now;
  // A receiver another program took over is left alone (its diagnostics
  // are not disturbed) until it has been set up for the radar again.
  const bool setUp = lRxSetUpForRadar();
  for (Zel8RxUnit *rx : zm.rx) {
    if (!rx) continue;
    if (reclaim) iZel8RxReclaim(rx);
    if (!setUp) continue;
    Zel8RxCalibrateClock(rx, 0);
    Zel8RxPollIfd(rx);
    Zel8RxCountLinkErrors(rx);
    Zel8RxSetAuxClock(rx, nv.iIFDAuxMode, nv.iIFDAuxClkDiv);
  }
  if (zm.tx) lZel8TxSynthLocked(zm.tx);
  if (zg()->iRxMode == 4) {
    trackChanSeparation(nullptr);
    if (zg()->options.lShowRxMode && gWd.iCycle % 8 == 0) {
      int n = iChanSepSamples();
      if (n != gWd.iSepSamples) {
        gWd.iSepSamples = n;
        std::fputs("WideIFD - ", stderr);
        printChanSeparation(stderr);
        std::fputs("\n", stderr);
      }
    }
  }
  if (setUp && zm.rx[0] && lZel8RxEngineHalted(zm.rx[0])) {
    if (++gWd.iHaltedCycles > 10) {
      setupTrigTiming();
      gWd.iHaltedCycles = 0;
    }
  } else {
    gWd.iHaltedCycles = 0;
  }
  if (setUp) watchdogPllCheck();
}

void *watchdogThread(void *arg) {
  auto *record = static_cast<rtThreadRecord *>(arg);
  rootPrivOff();
  threadIdentify(record);
  zm.modeReq[HS_WATCHDOG] = 0;
  zm.modeAck[HS_WATCHDOG] = 0;
  gLcdTemp.iUpdates = 0;
  watchdogResetState();
  threadStarted(record);
  while (!zm.lThreadsExiting) {
    if (!lAwaitModeRequest(HS_WATCHDOG)) break;
    gateLock(record);
    if (zm.modeReq[HS_WATCHDOG]) watchdogCycle();
    gateUnlock(record);
    ++gWd.iCycle;
    sleepMs(50);
  }
  return nullptr;
}
