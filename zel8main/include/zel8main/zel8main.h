// The signal processor program zel8main: its process-wide state, start-up
// and shutdown, the realtime thread table with its gates and reset protocol,
// and the compute processes with their command protocol.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "tal/repeat.h"
#include "tal/status.h"
#include "tal/timerec.h"
#include "zel8_global.h"
#include "zel8_mmproc.h"
#include "zel8_pulse.h"
#include "zel8ts.h"

struct Zel8RxUnit;
struct Zel8TxUnit;
struct Kx44Unit;
struct lplContext;

// Start-up error word (iStartupFlags, GPARM word 10) bits.
constexpr uint16_t SF_RX0_DIAGS = 0x0001;
constexpr uint16_t SF_RX1_DIAGS = 0x0002;
constexpr uint16_t SF_TX_DIAGS = 0x0004;
constexpr uint16_t SF_KX44_DIAGS = 0x0010;
constexpr uint16_t SF_SETUP_READ = 0x0040;
constexpr uint16_t SF_ANTENNA = 0x0080;
constexpr uint16_t SF_LINEPLAN = 0x0200;
constexpr uint16_t SF_MESSAGES = 0x0400;
constexpr uint16_t SF_NO_ROOT = 0x0800;
constexpr uint16_t SF_DAEMON = 0x1000;
constexpr uint16_t SF_PW_CHECKS = 0x2000;

// ---------------------------------------------------------------------------
// Realtime threads (one record per thread of the thread table).
struct rtThreadRecord {
  int32_t iPid;               // written by the thread itself
  pthread_t handle;
  char sName[40];
  pthread_mutex_t gate;       // held by the thread around each unit of work
  volatile int32_t lResetRequest;
};
constexpr int ZEL8_MAX_THREADS = 10;

using rtThreadBody = void *(*)(void *record);

// Handshake pairs between the main program and its realtime threads: the
// request is set by the main side, the acknowledge by the thread.
enum zel8ModeHandshake { HS_WATCHDOG = 0, HS_ANGLES = 1, HS_BURST = 2, HS_COUNT = 3 };

// Process-wide state of the main program (not shared with other processes).
struct zel8MainState {
  bool lHaveRoot;
  volatile bool lExitRequest;
  volatile bool lOperational;
  volatile int32_t nMessages;        // reported messages (log printer, signals)
  volatile int32_t nStopSignals;
  volatile bool lThreadsExiting;
  volatile bool lProcessingRunning;
  bool lAntAvailable;
  pthread_mutex_t antMutex;          // around every call into the antenna's angle filter

  // Open cards: primary and secondary receiver, transmitter, digital I/O.
  Zel8RxUnit *rx[2];
  Zel8TxUnit *tx;
  int iTxUnitInUse;                  // -1: none
  Kx44Unit *kx44;
  lplContext *lpl;
  bool lZel88dHookup;

  // Time-series streams: unit 0, and the channel streams (unit 0 alone in
  // receiver modes other than 2; units 1 and 2 in mode 2).
  zel8tsStream *ts0;
  zel8tsStream *tsChan[2];

  FILE *hostStream;                  // /dev/vez/zel-proc, 16-bit words
  FILE *ttyStream;                   // /dev/vez/zel-proc-byte
  int32_t iHostFd;                   // node of hostStream, for ioctls and the lock (-1: none)
  int32_t iTtyFd;                    // node of ttyStream (-1: none)
  int64_t iStartMs;
  full_time_spec startTime;
  int64_t iLineplanMs;

  // Handshakes of the compute-process control with the threads.
  volatile uint8_t modeReq[HS_COUNT], modeAck[HS_COUNT];
  volatile uint8_t procReq, procAck;   // RT-Ctrl
  volatile uint8_t aqReq, aqAck;       // IQ-Data

  // Acquisition writer state of stream unit 0 (IQ-Data thread).
  pthread_mutex_t writerMutex;
  volatile int32_t iWriterHold;
  volatile bool lActiveWriter;

  // Errors of each receiver that recur while it is away, said once and
  // counted (IQ-Data thread), and its restarts put off (HostCmds thread).
  tal_repeat aqRepeat[2][8];
  tal_repeat aqDeferral[2];

  // Task identity last set by the host (TASKID) and its pulse-info update flag.
  zel8PulseTaskId taskId;
  volatile bool lPulseInfoUpdate;

  // Local TTY set-up running (host commands without attribute bit 0 refused).
  volatile uint8_t lLocalSetup;

  // Cards: unit numbers in use (-1 absent), diagnostics results, panel.
  int32_t iRxUnit[2];
  int32_t iKx44UnitInUse;
  bool lBackpanel;
  bool lDiagsSkipped;
  uint32_t iDiagFailRx[2], iDiagFailTx, iDiagFailKx;
  uint8_t lplControlMask[40];          // control signals the lineplan drives (Angles thread)

  // Setup files: the dsp_manual_setup last read and the file times.
  int32_t iDspFileTime, iNvFileTime;
};

extern zel8MainState zm;

// Shortcuts to the shared segments once mapped.
inline zel8Global *zg() { return pZel8Global(); }
inline zel8NV *nvLive() { return &pZel8Global()->zel8NV; }
// Sleeps ms milliseconds (a signal does not shorten it).
inline void sleepMs(int ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}
// Polarization code of the set-up in force: bits 12-13 of iflags.
inline int polarizationCode() { return (nvLive()->opprm.iflags >> 12) & 3; }
// Pulse-width definition in force (the first one when ipwidth is out of range).
inline const zel8Pwdef *currentPw() {
  const zel8NV *nv = nvLive();
  return &nv->pwdefs[nv->ipwidth >= 0 && nv->ipwidth < 16 ? nv->ipwidth : 0];
}

// ---------------------------------------------------------------------------
// Start-up, main loop, shutdown.
int zel8Main(int argc, char *argv[]);
// Fills the option block from the command line; exits on -help or a usage error.
void parseOptions(zel8Options *options, int argc, char *argv[]);
void printUsage(FILE *stream);
void printBanner(FILE *stream);
void printLibBuildDates(FILE *stream);
void printCpuIppInfo(FILE *stream);
int zel8LogPrinter(tal_status status, uint32_t countWord, const tal_arg args[4]);
// Option parsing without exiting: -1 when the program goes on, else the exit
// code (0 after -help, 1 after a usage error) with the message on err.
int iParseOptions(zel8Options *options, int argc, char *argv[], FILE *err);
void zel8SignalHandler(int signal);
void zel8ExitHandler();
// A stop signal that came during the start-up ends the program here, with
// its log line, between two steps of the start-up; nothing once operational.
void endStartupIfStopped();
// True once a stop signal came during the start-up (for the steps that wait).
bool lStartupStopAsked();
tal_status openProcessorSide();
// The main loop (reset cycles until a stop request) and the orderly shutdown
// of the compute processes that follows it.
void zel8MainLoop();
void zel8Shutdown();
// The version words of the Open and Site parts of this program.
uint32_t iOpenVersion();
uint32_t iSiteVersion();
extern bool lOpenProfiling, lSiteProfiling;
int32_t iRpcStatusValue();
void siteStartupHook();
void siteExitHook();
const char *sThreadName();

// ---------------------------------------------------------------------------
// Realtime threads, gates and the reset protocol.
// Zeroes the thread table and makes the identity key; the caller becomes the main thread.
void initThreadTable();
// Creates the seven realtime threads in their order; returns the number created.
int createZel8Threads();
rtThreadRecord *createRtThread(rtThreadBody body, const char *name, int policy, int priority);
void threadStarted(rtThreadRecord *record);
// Every thread body begins with this: root rights dropped, identity set.
void threadIdentify(rtThreadRecord *record);
void requestReset();
// requestReset under the name of the TTY set-up (waits until no request is left).
void requestResetAndWait();
// The calling realtime thread's request noted, without the wait.
void markResetRequest();
bool lResetPending();
// Waits while a reset is asked for and not yet run (or until the program
// stops), so that work begun after the request is not undone by it.
void waitPendingReset();
// Name of the first thread that asks for a reset ("" when none does).
const char *sResetRequester();
void closeGates();
void openGates();
void rootPrivOn();
void rootPrivOff();
void printThreadPriorities(FILE *stream);
void resetProcessingState(int full);
// Waits at most timeoutMs for the named thread to end (after the
// threads-exiting flag is set); true when it has ended or never ran.
bool lJoinRtThread(const char *name, int timeoutMs);
void gateLock(rtThreadRecord *record);
void gateUnlock(rtThreadRecord *record);

// ---------------------------------------------------------------------------
// Compute processes and the process table.
tal_status iForkComputeProcess(int n);
void printProcPriorities(FILE *stream);
void procCmdSingle(int cmd, int n);
// Sends to every copy that takes commands; returns how many were sent.
int procCmdAll(int cmd);
// Waits until every copy given the command has answered; true when all of
// them did.  A copy that died answers nothing and is not waited for.  A copy
// still busy deadlineMs after the wait began (0: the bound of a mode or
// processing command) has hung: it is reported once, ended with SIGKILL and
// replaced by the main loop like one that died (a copy started by hand is
// only left out).  A copy that is running and still using processor time
// gets up to PROC_HUNG_STRETCH times the deadline.
constexpr int PROC_RAY_DEADLINE_MIN_MS = 2000;
constexpr int PROC_RAY_DEADLINE_CPIS = 10;      // CPI times a ray may take, at least the minimum
constexpr int PROC_MODE_DEADLINE_MS = 10000;    // modes and processing sections
constexpr int PROC_HUNG_STRETCH = 4;
bool procWaitAll(int deadlineMs = 0);
// The deadline of a ray's commands whose CPI spans cpiMs.
int iProcRayDeadlineMs(uint32_t cpiMs);
constexpr tal_status ZEL8_PROC_HUNG = 0xC0046;         // slot, pid, command, ms: ended and replaced
constexpr tal_status ZEL8_PROC_HUNG_LEFT = 0xC0047;    // the same for a copy started by hand: left out
// Copies that died: reaped by the main loop (slot freed, reported), started
// again in their slot, and brought back to the major mode by the HostCmds
// thread before its next ray.
void procReapChildren();
void procRestartCopies();
void procResyncCopies();
// Reaps finished children that are not compute processes (signal-safe);
// returns how many.
int iReapOtherChildren();
// Forgets every child of the table (start-up; a test between cases).
void procClearChildTable();
// Copies that hold the mode and answer commands.
int procLiveCount();
// The process id of copy n when it is a running child of this program, else 0.
int iProcLiveChild(int n);
void procCmdInOrder(int cmd);
void procCmdReverse(int cmd);
void startMajorMode(int mode);
void stopMajorMode();
void startProcessing();
void stopProcessing();
// True once after processing stopped (since it last started); the stop then
// counts as told.
bool lTakeUntoldStop();

// ---------------------------------------------------------------------------
// Card inventory and card start-up.
void openCards();
void startupCards();
// True (once) when a card test's progress line is still open on standard
// error: a report then ends it before its own line.
bool lTakeOpenProgressLine();

// The receivers set up for the radar: everything this program loads into
// them, in the order of its start-up.  The start-up and every reset cycle
// load them (the bank and the range mask given); a receiver that comes
// back to this program (handed back after another program took it over,
// restarted after it stopped delivering pulses) gets the same again after
// a card reset, with the bank and range mask in force.
enum rxSetupKind { RX_SETUP_START, RX_SETUP_RESET, RX_SETUP_AGAIN };
void setupRxForRadar(rxSetupKind kind, int bank, const uint16_t *mask512);
// Card reset and board control registers of the receivers (the state the
// diagnostics' results give them).
void resetRxBoards();
// Whether the receivers hold what this program set up: false from the
// moment another program took one over (the driver's count, asked at
// every call) or one stopped delivering pulses (rxNotSetUp) until they are
// set up again.  No pulse of a receiver not set up may reach the stream.
bool lRxSetUpForRadar();
// Marks the receivers as no longer set up, why (text) and for which card
// (index 0 or 1); the first reason of an episode is kept for the report
// of the next set-up.  A restart is asked for.
void rxNotSetUp(int card, const char *why);
// Set-ups since start: a change means the receivers were set up anew.
uint32_t iRxSetupCount();

// ---------------------------------------------------------------------------
// Non-volatile setup zel8NV.
struct dsp_manual_setup;
// The dsp_manual_setup that the last read or save used.
dsp_manual_setup *pDspManualSetup();
tal_status nvRestoreSetup(zel8NV *nv);
tal_status nvFactoryDefaults(zel8NV *nv, bool withTavo);
tal_status nvSaveSetup(zel8NV *nv);
tal_status iReadDspManualSetup(dsp_manual_setup *dsp);
void dspSetupToPwdefs(zel8NV *nv, const dsp_manual_setup *dsp);
void pwdefsToDspSetup(dsp_manual_setup *dsp, const zel8NV *nv);
void applyProcessingOverrides(zel8NV *nv);
