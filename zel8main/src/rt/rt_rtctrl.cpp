// The "RT-Ctrl" thread: during a processing section it calls the mode's
// real-time control hook with the primary Rx card's three timers, then waits
// in the driver for the deadlines the hook asked for, switching the trigger
// bank on the cards at the moment a waited timer fires.
#include <sched.h>

#include <cstring>
#include <ctime>

#include "vez/vez.h"
#include "vez/zel8rx.h"
#include "zel8main/acquire.h"
#include "zel8main/modes.h"
#include "zel8main/rtctrl.h"
#include "zel8main/zel8main.h"

namespace {

const char *const sourceNames[3] = {"1MHz", "Trig", "IOShr"};

struct rtcState {
  bool lActive;
  bool lFirst;
  uint32_t iLast[3];
  uint8_t iSource[3];        // 0xFF: none set in this section
  int iPrevWaitMask;
  int iPrevBank;
  bool lBankPending;
  uint32_t iPrevTraceCount;
  int32_t cbArgs[2];         // bank and wait mask handed to the driver callback
  volatile bool lCallbackRan;
  rtCtrlRecord rec;
};
rtcState rtc;

bool lShow() { return zg()->options.lShowRTCtrl != 0; }

double fClockHz() {
  return (zm.rx[0] ? double(fZel8RxClockMHz(zm.rx[0])) : double(nvLive()->fSyClk)) * 1e6;
}

void traceCall(const rtCtrlRecord &rec) {
  fputs("RTC ", stderr);
  uint32_t now = zm.rx[0] ? iZel8RxClockCount(zm.rx[0]) : 0;
  if (rec.lFirst) {
    fputs(" -First-", stderr);
  } else {
    double hz = fClockHz();
    fprintf(stderr, "%.6f", hz > 0 ? double(now - rtc.iPrevTraceCount) / hz : 0.0);
  }
  rtc.iPrevTraceCount = now;
  for (int i = 0; i < 3; i++) {
    const rtTimerEntry &t = rec.timers[i];
    if (t.iElapsed == 0 && t.lFired == 0 && t.iDelay == 0)
      fprintf(stderr, "  #%d(-)", i);
    else
      fprintf(stderr, "  #%d( dV:%5d F:%d Rq:%5d )", i, t.iElapsed, t.lFired, t.iDelay);
  }
  fputs("\n", stderr);
}

// Step 2 of a call: the timers as they stand now.
int readTimers(rtCtrlRecord &rec) {
  int firedMask = 0;
  for (int i = 0; i < 3; i++) {
    rtTimerEntry &t = rec.timers[i];
    t.iValue = zm.rx[0] ? iZel8RxReadInput(zm.rx[0], i) : 0;
    t.iMask = zm.rx[0] ? iZel8RxIntChannelMask(zm.rx[0], i) : 0;
    t.lEnabled = t.iRequest != 0;
    t.lWait = 0;
    if (t.lEnabled) {
      t.iElapsed = int32_t((t.iValue - rtc.iLast[i]) & t.iMask);
      t.iLate = t.iElapsed - t.iDelay;
      t.lFired = lIntPastDeadline(t.iDeadline - t.iValue, t.iMask) ? 1 : 0;
      if (t.lFired) firedMask |= 1 << i;
    } else {
      t.iElapsed = t.iLate = 0;
      t.lFired = 0;
    }
    t.iRequest = 0;
    t.iDelay = 0;
    rtc.iLast[i] = t.iValue;
  }
  return firedMask;
}

// Step 7: sets the clock sources and builds the wait list.  False with the
// status in *refused when a request code is not allowed.
bool armTimers(rtCtrlRecord &rec, vezIntRequest &rq, int &waitMask, tal_status *refused) {
  rq.n = 0;
  waitMask = 0;
  for (int i = 0; i < 3; i++) {
    rtTimerEntry &t = rec.timers[i];
    if (t.iRequest == 0) continue;
    int source = 0;
    tal_status st = iRtcRequestSource(i, t.iRequest, &source);
    if (st != TAL_SUCCESS) {
      *refused = st;
      return false;
    }
    if (rtc.iSource[i] != source) {
      if (zm.rx[0]) Zel8RxIntChannelMode(zm.rx[0], i, source);
      rtc.iLast[i] = zm.rx[0] ? iZel8RxReadInput(zm.rx[0], i) : 0;
      rtc.iSource[i] = uint8_t(source);
      if (lShow())
        fprintf(stderr, "RTC Setting timer #%d clock source to %d (%s)\n", i, source, sourceNames[source]);
    }
    t.iDeadline = (uint32_t(t.iDelay) + rtc.iLast[i]) & t.iMask;
    rq.iChan[rq.n] = i;
    rq.iTarget[rq.n] = t.iDeadline;
    rq.n++;
    if (t.lWait) waitMask |= 1 << i;
  }
  return true;
}

void waitForTimers(const vezIntRequest &rq, int waitMask, int bank) {
  if (rtc.lBankPending) {
    while (zm.rx[0] && lZel8RxBusy(zm.rx[0])) sched_yield();
    rtc.lBankPending = false;
  }
  if (!zm.rx[0]) return;
  if (waitMask != 0 && bank >= 0) {
    rtc.cbArgs[0] = bank;
    rtc.cbArgs[1] = waitMask;
    rtc.lCallbackRan = false;
    iZel8RxWaitForInt(zm.rx[0], &rq, rtCtrlBankCallback, rtc.cbArgs);
    // The bank selection holds the cards' acquisition mutexes until released
    // here; without a fired timer nothing was selected and nothing is released.
    if (rtc.lCallbackRan) {
      rtc.lBankPending = !lZel8RxBankRestart(zm.rx[0]);
      if (zm.rx[1]) {
        if (rtc.lBankPending)
          Zel8RxUnlockBank(zm.rx[1]);
        else
          lZel8RxBankRestart(zm.rx[1]);
      }
    }
  } else {
    iZel8RxWaitForInt(zm.rx[0], &rq, nullptr, nullptr);
  }
}

// One call of the hook and the wait that follows.
void sectionStep() {
  rtCtrlRecord &rec = rtc.rec;
  if (rtc.lFirst) std::memset(&rec, 0, sizeof rec);
  rec.lFirst = rtc.lFirst ? 1 : 0;
  int firedMask = readTimers(rec);
  if (!rtc.lFirst) {
    if ((firedMask & rtc.iPrevWaitMask) && rtc.iPrevBank >= 0 && !rtc.lBankPending) selectPulseBank(rtc.iPrevBank);
    if (firedMask == 0) tal_report_status(0x6B0036, 1, "rtctrl wakeup but no timer fired");
  }
  rec.iBank = -1;
  if (modeHooks.onRtCtrl) modeHooks.onRtCtrl(&rec);
  for (rtTimerEntry &t : rec.timers)
    if (t.iDelay < 0) t.iDelay = 0;
  if (lShow()) traceCall(rec);

  vezIntRequest rq{};
  int waitMask = 0;
  tal_status refused = TAL_SUCCESS;
  if (!armTimers(rec, rq, waitMask, &refused)) {
    rtc.lActive = false;
    tal_report_status_short(refused);
  } else if (rq.n > 0) {
    waitForTimers(rq, waitMask, rec.iBank);
  } else {
    rtc.lActive = false;
  }
  rtc.iPrevWaitMask = waitMask;
  rtc.iPrevBank = rec.iBank;
  if (lShow() && !rtc.lActive) fputs("RTC Disabling further callbacks for this PROC section\n", stderr);
}

} // namespace

tal_status iRtcRequestSource(int timer, int code, int *source) {
  switch (code) {
  case 1: *source = 0; return timer == 0 ? TAL_SUCCESS : RTC_BAD_TIMER;
  case 2: *source = 0; return timer == 1 || timer == 2 ? TAL_SUCCESS : RTC_BAD_TIMER;
  case 3: *source = 1; return timer >= 0 && timer <= 2 ? TAL_SUCCESS : RTC_BAD_TIMER;
  case 4: case 5: case 6: *source = 2; return timer == code - 4 ? TAL_SUCCESS : RTC_BAD_TIMER;
  default: *source = 0; return RTC_BAD_REQUEST;
  }
}

void rtCtrlBankSwitch(int bank, int waitMask) {
  char bits = char(waitMask & 7);
  if (zm.rx[1]) Zel8RxSetPulseBank(zm.rx[1], bank, bits);
  if (zm.rx[0]) Zel8RxSetPulseBank(zm.rx[0], bank, bits);
}

void rtCtrlBankCallback(void *args) {
  const int32_t *a = static_cast<const int32_t *>(args);
  rtCtrlBankSwitch(a[0], a[1]);
  rtc.lCallbackRan = true;
}

void *rtCtrlThread(void *arg) {
  rtThreadRecord *record = static_cast<rtThreadRecord *>(arg);
  if (record) threadIdentify(record);
  zm.procReq = 0;
  zm.procAck = 0;
  if (record) threadStarted(record);
  while (!zm.lThreadsExiting) {
    if (!zm.procReq) {
      zm.procAck = 0;
      sleepMs(40);
      continue;
    }
    if (!zm.procAck) {   // a new processing section
      rtc.lActive = modeHooks.onRtCtrl != nullptr;
      zm.procAck = 1;
      rtc.lFirst = true;
      std::memset(rtc.iSource, 0xFF, sizeof rtc.iSource);
      std::memset(&rtc.rec, 0, sizeof rtc.rec);
      rtc.iPrevWaitMask = 0;
      rtc.iPrevBank = -1;
      rtc.lBankPending = false;
    }
    if (rtc.lActive) {
      if (record) gateLock(record);
      if (zm.procReq) sectionStep();
      if (record) gateUnlock(record);
    } else {
      sleepMs(40);
    }
    rtc.lFirst = false;
  }
  return nullptr;
}
