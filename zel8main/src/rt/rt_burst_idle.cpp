// Burst pulse analysis, AFC and burst hunt as the main program sees them in
// this build: the Burst/AFC thread answers its mode handshake without
// measuring, and the state words others read hold their idle values.
#include <sched.h>

#include <cmath>
#include <ctime>

#include "zel8main/menus.h"
#include "zel8main/zel8main.h"

// Burst analysis and AFC results (idle: nothing measured, AFC disabled).
volatile bool lBurstSettled = false;
volatile int32_t iAfcValue = 0;
volatile int32_t iAfcState = 1;        // 1 Disabled
volatile int32_t iBurstCenterSample = 0;
volatile bool lHuntFailed = false;
volatile float fBurstFreqMHz = 0;
volatile float fBurstTrackUSec = 0;
volatile float fIfdDbmOffset = 0;

// Plots and the auxiliary sample window (both 0: none).
volatile bool lPlotOutputOn = false;
volatile bool lPlotRefresh = false;
volatile float fPlotDataStartUSec = 0;
volatile float fPlotDataSpanUSec = 0;
volatile float fAuxSampleLenUSec = 0;
volatile float fAuxSampleStartUSec = 0;

void clearPlotState() {
  fPlotDataStartUSec = 0;
  fPlotDataSpanUSec = 0;
  fAuxSampleLenUSec = 0;
  fAuxSampleStartUSec = 0;
}

// The Burst/AFC thread: acknowledges startMajorMode/stopMajorMode at once (the
// acknowledgement is not under the gate, so a reset that holds the gates can
// still stop the mode) and runs its (empty) analysis cycle under its gate.
void *burstThread(void *arg) {
  rtThreadRecord *record = static_cast<rtThreadRecord *>(arg);
  if (record) threadIdentify(record);
  zm.modeAck[HS_BURST] = 0;
  if (record) threadStarted(record);
  while (!zm.lThreadsExiting) {
    zm.modeAck[HS_BURST] = zm.modeReq[HS_BURST];
    if (zm.modeAck[HS_BURST] && record) {
      gateLock(record);
      gateUnlock(record);
    }
    sleepMs(zm.modeReq[HS_BURST] != zm.modeAck[HS_BURST] ? 0 : 40);
  }
  zm.modeAck[HS_BURST] = 0;
  return nullptr;
}

bool lBurstNoPulse() { return false; }   // no measurement has reported a missing burst
float fBurstPowerDBm() { return -200.0f; }   // nothing measured

void afcSetMode(int, int32_t) {}
void afcRestartLock() {}
void afcUpdateBurstModel(const zel8Pwdef *) {}
void afcOutputRefresh() {}

bool lAfcConfigured() {
  const zel8NV *nv = nvLive();
  return (nv->ifdconf & 1) && nv->iAfcServoType != 1;
}
bool lAfcAuto() { return false; }
bool lAfcManual() { return false; }
bool lBurstTrackTiming() { return nvLive()->lEnableBPT != 0; }
bool lBpHuntEnabled() { return nvLive()->lBpHuntEnable && (lAfcConfigured() || lBurstTrackTiming()); }

// No hunt ever runs: a start is refused (the hunt counts as failed), a query says "not running".
bool bpHuntStep(Zel8RxUnit *, bool start, bool start2) {
  if (start && start2) lHuntFailed = true;
  return false;
}

void printBurstFreq(FILE *stream, Zel8RxUnit *) { fprintf(stream, "Freq:%.3f MHz", double(fBurstFreqMHz)); }
void printBurstPower(FILE *stream, Zel8RxUnit *) { fprintf(stream, "Pwr:%.2f dBm", double(fBurstPowerDBm())); }
void printAfcStatus(FILE *stream, Zel8RxUnit *) { fputs("AFC:Disabled", stream); }
void printIfdStatus(FILE *stream, Zel8RxUnit *rx) { fputs(rx ? "IFD:--" : "IFD:None", stream); }
