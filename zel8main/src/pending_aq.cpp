// Stand-ins for functions and globals of other parts of the program that the
// acquisition uses; each is replaced by its owner's definition.
#include <cmath>
#include <cstring>

#include "pending_aq.h"
#include "tal/zel8_setup.h"
#include "vez/zel8rx_fir.h"
#include "zel8main/acquire.h"
#include "zel8main/menus.h"
#include "zel8main/modes.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

// Replaced by the core's process state.
[[gnu::weak]] zel8MainState zm;
// Replaced by the major modes' hook table.
[[gnu::weak]] modeHookTable modeHooks;

// Replaced by the core's thread protocol.
[[gnu::weak]] void threadIdentify(rtThreadRecord *) {}
// Replaced by the core's thread protocol.
[[gnu::weak]] void threadStarted(rtThreadRecord *) {}
// Replaced by the core's thread protocol.
[[gnu::weak]] void gateLock(rtThreadRecord *record) {
  if (record) pthread_mutex_lock(&record->gate);
}
// Replaced by the core's thread protocol.
[[gnu::weak]] void gateUnlock(rtThreadRecord *record) {
  if (record) pthread_mutex_unlock(&record->gate);
}
// Replaced by the core's privilege switch.
[[gnu::weak]] void rootPrivOff() {}

// Replaced by the status part's pulse info builder.
[[gnu::weak]] void buildPulseInfo(zel8PulseInfo *out) { memset(out, 0, sizeof *out); }
// Replaced by the status part's pulse-width checks.
[[gnu::weak]] int iRangeToAqClocks(const zel8Pwdef *pw) {
  return zm.rx[0] ? iZel8RxSpacingToDecimation(zm.rx[0], pw->fRangeMaskRes) : 1;
}
// Replaced by the status part's pulse-width checks.
[[gnu::weak]] float fAqClocksToRange(const zel8Pwdef *pw) {
  return zm.rx[0] ? fZel8RxMinSpacing(zm.rx[0], pw->implength) : 0.0f;
}
// Replaced by the status part's warning text.
[[gnu::weak]] char *printTrigWarnings(int flags, char *buffer) {
  static const char *const names[3] = {"Pattern", "Period", "Memory"};
  buffer[0] = 0;
  for (int i = 0; i < 3; i++)
    if (flags & (1 << i)) {
      if (buffer[0]) strcat(buffer, "/");
      strcat(buffer, names[i]);
    }
  return buffer;
}

// Replaced by the burst analysis and user (I,Q) bits.
[[gnu::weak]] void applyUiqBits(zel8PulseHdr *) {}
// Replaced by the burst analysis.
[[gnu::weak]] void afcUpdateBurstModel(const zel8Pwdef *) {}
// Replaced by the burst analysis.
[[gnu::weak]] bool lBurstNoPulse() { return false; }
// Replaced by the burst analysis.
[[gnu::weak]] bool lBpHuntEnabled() { return false; }
// Replaced by the set-up menus' auxiliary sample window.
[[gnu::weak]] volatile float fAuxSampleLenUSec = 0;
// Replaced by the set-up menus' auxiliary sample window.
[[gnu::weak]] volatile float fAuxSampleStartUSec = 0;

// Replaced by the channel separation: the expected separation.
[[gnu::weak]] float fChanSepMagnitude() {
  return std::pow(10.0f, pZel8Global()->zel8NV.fWideChanSepDB / 20.0f);
}
// Replaced by the channel separation: no phase built into the filters.
[[gnu::weak]] float fChanSepFirPhase() { return 0.0f; }
// Replaced by the status part: SY clock of the first receiver.
[[gnu::weak]] float fFirstRxSyClkMHz() {
  return zm.rx[0] ? fZel8RxClockMHz(zm.rx[0]) : pZel8Global()->zel8NV.fSyClk;
}
// Replaced by the simulated pulses from host words.
[[gnu::weak]] volatile bool lSimulating = false;
