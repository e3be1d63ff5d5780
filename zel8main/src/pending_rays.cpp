// Stand-ins for what the ray path and the major modes call of other parts of
// the program; each is replaced by its owner's definition.
#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "pending_rays.h"
#include "tal/sem.h"
#include "tal/status.h"
#include "zel8main/acquire.h"
#include "zel8main/host.h"
#include "zel8main/modes.h"
#include "zel8main/rays.h"
#include "zel8main/rtctrl.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

// Replaced by the core's definitions.
[[gnu::weak]] zel8MainState zm;
// Posts the command only to slots whose procCommand is zero. A slot that still holds an earlier
// command keeps it and is not woken, so a caller that needs the new command in every slot has to
// run procWaitAll first.
[[gnu::weak]] void procCmdAll(int cmd) {
  int n = zg()->options.iNumProcs;
  for (int i = 0; i < n && i < ZEL8_MAX_PROCS; ++i) {
    if (pMmproc()->slots[i].procCommand != 0) continue;
    pMmproc()->slots[i].procCommand = cmd;
    // The command is stored before the slot's own wake flag is set, so a process that wakes finds
    // it in place.
    if (lClusterExists(7)) tal_setef(ZEL8_EF_WAKE + i);
  }
}
// Polls at 1 ms intervals until every slot's procCommand is back to zero. It gives up after 10000
// polls, about 10 seconds, or when the threads are exiting, and returns no sign of which case
// ended the wait.
[[gnu::weak]] void procWaitAll() {
  int n = zg()->options.iNumProcs;
  for (int polls = 0; polls < 10000 && !zm.lThreadsExiting; ++polls) {
    bool busy = false;
    for (int i = 0; i < n && i < ZEL8_MAX_PROCS; ++i) busy |= pMmproc()->slots[i].procCommand != 0;
    if (!busy) return;
    usleep(1000);
  }
}

// Replaced by the host interface's definitions.
[[gnu::weak]] volatile int32_t iRayHeaderConfig = 1;
// Sends the low 16 bits in the machine's byte order, so -1 goes out as 0xFFFF. Without a host
// stream the word is dropped.
[[gnu::weak]] void wout(int w) {
  uint16_t v = static_cast<uint16_t>(w);
  if (zm.hostStream) std::fwrite(&v, sizeof v, 1, zm.hostStream);
}
[[gnu::weak]] void wout_fflush() {
  if (zm.hostStream) std::fflush(zm.hostStream);
}
// Gathers scattered request bits into a dense mask: output k is on when request bit
// rayRequestBit[k] is set. If rayRequestBit[3] were 9, request 0x200 would give 0x0008.
[[gnu::weak]] uint16_t iHostOutputMask(uint32_t request) {
  uint16_t m = 0;
  for (int k = 0; k < 16; ++k)
    if (request & (1u << rayRequestBit[k])) m |= static_cast<uint16_t>(1u << k);
  return m;
}
[[gnu::weak]] uint16_t getin() { return 0; }
[[gnu::weak]] volatile int32_t pendingHostWord = -1;

// Replaced by the status part's definitions.
[[gnu::weak]] void buildGparmBlock() {}
[[gnu::weak]] void sendGparmBlock() {}
[[gnu::weak]] int iTriggerPeriodWord() { return 0; }
// Rescales a clock count to 1.2 MHz ticks, rounded to nearest: at 36 MHz, 50 clocks give 1.67 and
// return 2.
[[gnu::weak]] int iClocksTo1200kHz(uint32_t count) {
  float mhz = fFirstRxSyClkMHz();
  return static_cast<int>(std::floor(count * 1.2 / mhz + 0.5));
}
[[gnu::weak]] void checkPrtSpread(zel8PulseHdr *const *, int) {}
// The 36 MHz fallback for an unset clock keeps the division in iClocksTo1200kHz away from zero.
[[gnu::weak]] float fFirstRxSyClkMHz() { return nvLive()->fSyClk > 0 ? nvLive()->fSyClk : 36.0f; }
[[gnu::weak]] void anglesAtTimeHook(uint16_t *, uint16_t *, uint32_t) {}
[[gnu::weak]] bool lReadAngleInputHook(uint16_t *, uint16_t *) { return false; }
[[gnu::weak]] void angleInputSeenHook(uint16_t, uint16_t, uint32_t) {}
[[gnu::weak]] int statusLineHook(char *, int) { return 0; }
[[gnu::weak]] void rtqPutRay(const cpiDescriptor *, int, const uint16_t *const[16], bool) {}

// Replaced by the RT-control part's definitions.
[[gnu::weak]] void startModeState(zel8ModeState *, int, int) {}
[[gnu::weak]] void stopModeState(zel8ModeState *) {}
[[gnu::weak]] void modeRtControl(zel8ModeState *, rtCtrlRecord *) {}
[[gnu::weak]] void simulatePulseFromHost(int, int, bool, int) {}
[[gnu::weak]] bool lPhaseCodeCheck(void *, cpiDescriptor *, zel8PulseHdr **) { return false; }
[[gnu::weak]] int batchPrtSequence(pulseSeqEntry *, float, const zel8Pwdef *) { return 0; }
[[gnu::weak]] int sectorTrigSequence(pulseSeqEntry *, zel8RxTrigger *, int *, int, const zel8Pwdef *) {
  return 0;
}

// Replaced by the acquisition part's definitions.
[[gnu::weak]] void burstPhaseCorrect(zel8PulseHdr **, zel8tsIQ *, int, int) {}
[[gnu::weak]] volatile float fTrigPrfHz = 0.0f;
[[gnu::weak]] int iRangeBinAtCount(int32_t) { return 0; }
// Banks 6 to 21 alternate by parity: bank 8 gives 1, bank 7 gives 3. Bank 3 matches no case and
// gives 0.
[[gnu::weak]] int iBankKind(int bank, float *) {
  if (bank == 0) return 1;
  if (bank == 2) return 3;
  if (bank >= 6 && bank <= 21) return (bank & 1) ? 3 : 1;
  return 0;
}
