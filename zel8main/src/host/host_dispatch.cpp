// The HostCmds thread and the dispatcher of host command words: attributes,
// XARGS, the processing command PROC and the small test and discard commands.
#include <cmath>

#include "host_private.h"
#include "rtq.h"
#include "tal/status.h"
#include "zel8main/menus.h"
#include "zel8main/modes.h"
#include "zel8main/rays.h"
#include "zel8main/acquire.h"
#include "zel8main/rtctrl.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

hostControlCalls hostCalls = {processRay, startProcessing, stopProcessing, startMajorMode, stopMajorMode,
                               setupTrigTiming};

int iRoundHost(double x) { return static_cast<int>(std::floor(x + 0.5)); }

void hostDiscardWords(int n) {
  getinExpect(n);
  for (int i = 0; i < n; i++) getin();
}

// XARGS: bits 5-15 give the word count; the store keeps the first 1,200.
static void hostXargs(uint16_t command) {
  int n = command >> 5;
  getinExpect(n);
  for (int i = 0; i < n; i++) {
    uint16_t w = getin();
    if (nHostXargs < HOST_XARGS_MAX) hostXargsWords[nHostXargs++] = w;
  }
  lHostXargsKept = true;
}

static void hostIotest() {
  for (int i = 0; i < 16; i++) {
    wout(getin());
    wout_fflush();
  }
  for (int i = 0; i < nHostXargs && i < 128; i++) wout(hostXargsWords[i]);
}

static void hostOtest() {
  for (int i = 0; i < 16; i++) wout(1 << i);
}

static void hostIagctrl(uint16_t command) {
  static constexpr int kWords[8] = {0, 64, 65, 3, 8192, 0, 0, 0};
  hostDiscardWords(kWords[command >> 8 & 7]);
}

static void hostGparm(uint16_t command) {
  buildGparmBlock();
  sendGparmBlock();
  if (!(command & 0x20)) pZel8Global()->gparmBlock[8] = 0;
}

// A receiver the IQ-Data thread found stopped is restarted here, with
// processing stopped around it (as for any command that changes what the
// cards acquire), before the next ray.
static void restartCardsIfWanted() {
  if (!lAqCardRestartWanted() || !aqReclaimCards()) return;
  const bool running = zm.lProcessingRunning;
  if (running) hostCalls.stopProcessing();
  aqServiceCardRestart();
  if (running) {
    resetCpiFinding();
    hostCalls.startProcessing();
  }
}

// PROC: (re)start processing as needed, then one ray, or rays until the
// host sends a word that may not run between rays.
static void hostProc(uint16_t command) {
  restartCardsIfWanted();
  zel8Global *g = pZel8Global();
  const bool restart = lHostActivity && (pModeBlock()->modeFlagsWord & MODEF_PROC_RESTART);
  const int unfold = command >> 8 & 3;
  if (unfold != g->iUnfoldCode || restart || lTrigSetupPending) {
    if (zm.lProcessingRunning) hostCalls.stopProcessing();
    g->iUnfoldCode = unfold;
    lHostActivity = false;
    hostCalls.setupTrigTiming();
    lTrigSetupPending = false;
  }
  if (!zm.lProcessingRunning) {
    if (g->iRxMode == 4 && lChanSepDrift()) setup_fir_environment();
    resetCpiFinding();
    hostCalls.startProcessing();
  }
  uint32_t request = command;
  int32_t upper = iNextXarg();
  if (upper != xargsMarker) request |= static_cast<uint32_t>(upper) << 16;
  // The XARGS have served this PROC; the commands run between its rays must
  // not take them as their own (an LFILT sector would read the request half).
  nHostXargs = 0;
  hostCalls.processRay(request);
  if ((request & 0x60) != 0x40) return;
  while (!zm.lThreadsExiting) {
    if (getinNumAvail() == 0) {
      restartCardsIfWanted();
      hostCalls.processRay(request);
      continue;
    }
    uint16_t w = getin();
    if (iOpcodeAttributes(w) & ATTR_BETWEEN_RAYS) {
      hostCmdDispatch(w);
      continue;
    }
    pendingHostWord = w;
    rtq_buffer *q = pRtqForRays();
    if (q && q->setup.lEnabled == 2) rtqPutEndRecord();
    break;
  }
}

static void reportNoHandler(uint16_t word) { tal_report_status(static_cast<tal_status>(HOST_STATUS_NO_HANDLER), 1, word); }

void hostCmdDispatch(uint16_t word) {
  const uint32_t attr = iOpcodeAttributes(word);
  iHostXargsPos = 0;
  lHostXargsKept = false;
  if (zm.lLocalSetup && !(attr & ATTR_MENUS_OK)) return;
  if (!(attr & ATTR_NOT_ACTIVITY)) {
    lHostActivity = true;
    if (zm.lProcessingRunning) hostCalls.stopProcessing();
  }
  // A receiver that came back (or stopped) is set up before the command
  // works with it (a noise sample, the next ray).
  restartCardsIfWanted();
  switch (word & 31) {
    case OP_NOP: case OP_RNGOFF: break;
    case OP_LRMSK: hostLrmsk(word); break;
    case OP_SOPRM: hostSoprm(word); break;
    case OP_IOTEST: hostIotest(); break;
    case OP_OTEST: hostOtest(); break;
    case OP_SNOISE: hostSnoise(word); break;
    case OP_PROC: hostProc(word); break;
    case OP_LSTCB: hostDiscardWords(8192); break;
    case OP_LFILT: hostLfilt(word); break;
    case OP_GPARM: hostGparm(word); break;
    case OP_LSIMUL: hostLsimul(word); break;
    case OP_LDBCOR: hostDiscardWords(2048); break;
    case OP_RESET: hostReset(word); break;
    case OP_TRIGWF: loadTrigWaveform(word); break;
    case OP_PWINFO: hostPwinfo(word); break;
    case OP_SETPWF: hostSetpwf(word); break;
    case OP_LSYNC: hostLsync(word); break;
    case OP_SLED: hostSled(word); break;
    case OP_TTYOP: hostTtyop(word); break;
    case OP_LDAGC: hostDiscardWords(256); break;
    case OP_LDRNV: hostLdrnv(word); break;
    case OP_RBACK: hostRback(word); break;
    case OP_IAGCTRL: hostIagctrl(word); break;
    case OP_XARGS: hostXargs(word); break;
    case OP_EXTENDED:
      if (!hostExtendedCmd(word)) reportNoHandler(word);
      break;
    default: reportNoHandler(word); break;
  }
  // Extra arguments serve only the command that directly follows them.  The
  // kept mark (not the opcode) decides, so XARGS that arrive between the rays
  // of a continuous PROC survive for the word that ends it.
  if (!lHostXargsKept) nHostXargs = 0;
  if (lExposeIo()) traceEndOfCommand();
}

void hostCmdsPass(rtThreadRecord *record) {
  wout_fflush();
  uint16_t word;
  if (pendingHostWord == -1) {
    word = getin();
  } else {
    word = static_cast<uint16_t>(pendingHostWord);
    pendingHostWord = -1;
  }
  // Once the program stops, no new command runs: the exit handler waits for
  // this thread before it removes what the commands use.
  if (zm.lThreadsExiting) return;
  // A command that comes after a reset was asked for runs after it: the
  // reset would otherwise undo what the command set (a client's range mask
  // and ray header, right after the set-up menus were left).
  waitPendingReset();
  gateLock(record);
  hostCmdDispatch(word);
  gateUnlock(record);
  if (lHostResetRequest) {
    lHostResetRequest = false;
    requestReset();
  }
}

void *hostCmdsThread(void *record) {
  auto *rec = static_cast<rtThreadRecord *>(record);
  threadIdentify(rec);
  nHostXargs = 0;
  lHostActivity = false;
  lTrigSetupPending = false;
  clearCpiHistory();
  threadStarted(rec);
  while (!zm.lThreadsExiting) hostCmdsPass(rec);
  return nullptr;
}
