// Host command words, output words and the host I/O trace, the set-up
// commands, the extended commands (opcode 31), read-back and the noise sample.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "tal/status.h"
#include "zel8_global.h"

// Opcodes of the host command word (bits 0-4).
enum : int {
  OP_NOP = 0, OP_LRMSK = 1, OP_SOPRM = 2, OP_IOTEST = 3, OP_OTEST = 4, OP_SNOISE = 5, OP_PROC = 6,
  OP_LSTCB = 7, OP_LFILT = 8, OP_GPARM = 9, OP_LSIMUL = 10, OP_LDBCOR = 11, OP_RESET = 12, OP_TRIGWF = 13,
  OP_RNGOFF = 14, OP_PWINFO = 15, OP_SETPWF = 16, OP_LSYNC = 17, OP_SLED = 18, OP_TTYOP = 19, OP_LDAGC = 20,
  OP_LDRNV = 21, OP_RBACK = 22, OP_IAGCTRL = 23, OP_XARGS = 24, OP_EXTENDED = 31,
};
// Sub-opcodes of opcode 31 (bits 5-11).
enum : int {
  XOP_LFSPECS = 0, XOP_DRVCMDS = 1, XOP_CFGHDR = 2, XOP_CFGINTF = 3, XOP_BOOT = 4, XOP_SETAFC = 5,
  XOP_SETSLEW = 6, XOP_BPHUNT = 7, XOP_CFGPHZ = 8, XOP_UIQBITS = 9, XOP_THRESH = 10, XOP_TASKID = 11,
  XOP_PRFSECT = 12, XOP_TARGSIM = 13, XOP_BPOPTS = 14, XOP_USRINTR = 124, XOP_USRCONT = 125,
};
constexpr uint16_t hostExtWord(int sub, int args = 0) {
  return static_cast<uint16_t>(OP_EXTENDED | (sub & 0x7F) << 5 | (args & 15) << 12);
}

// Attribute bits of a command word (iOpcodeAttributes).
constexpr uint32_t ATTR_MENUS_OK = 1;      // accepted while the TTY set-up menus run
constexpr uint32_t ATTR_NOT_ACTIVITY = 2;  // not host activity: processing keeps running
constexpr uint32_t ATTR_BETWEEN_RAYS = 4;  // may run between the rays of a continuous PROC

constexpr int32_t xargsMarker = 0x55AA0000;   // iNextXarg: no XARGS word left
constexpr int HOST_XARGS_MAX = 1200;
constexpr int HOST_INBUF_WORDS = 100;
constexpr uint32_t HOST_STATUS_NO_HANDLER = 0xC000C;   // opcode or sub-opcode without a handler
constexpr tal_status ZEL8_MASK_BEYOND_LIMIT = 0xC0028;  // arguments: bins of the mask, the limit

// Input.
uint16_t getin();
void getinExpect(int n);
int getinNumAvail();
int32_t iNextXarg();
uint32_t iOpcodeAttributes(uint16_t word);
void hostCmdDispatch(uint16_t word);
void *hostCmdsThread(void *record);
uint16_t iHostOutputMask(uint32_t request);
// Clears the pending host word and the XARGS words (processing reset).
void resetHostInput();
// The descriptor of the host word device under zm.hostStream (-1 without one).
int iHostWordFd();

// Where host words come from instead of the word FIFO (a test or fuzzing
// harness): read takes at most n bytes as vez_read does, waiting gives the
// bytes a read would find without waiting.  Null members (the program
// itself): the word FIFO under zm.hostStream.
struct hostInputCalls {
  ssize_t (*read)(void *buffer, size_t n);
  int (*waiting)();
};
extern hostInputCalls hostInput;

// One pass of the HostCmds loop: flush, take a word, dispatch it under the
// thread's gate, turn a RESET into a reset request.
struct rtThreadRecord;
void hostCmdsPass(rtThreadRecord *record);

// The processing control that host commands drive (the real functions by
// default; tests put recorders in, so commands run without the realtime
// threads and compute processes that these wait for).
struct hostControlCalls {
  void (*processRay)(uint32_t request);
  void (*startProcessing)();
  void (*stopProcessing)();
  void (*startMajorMode)(int mode);
  void (*stopMajorMode)();
  void (*setupTrigTiming)();
};
extern hostControlCalls hostCalls;

// Dispatch state shared with the other threads.
extern volatile int32_t pendingHostWord;     // -1: none
extern volatile bool lHostActivity;          // set by every word without attribute bit 1
extern volatile bool lHostResetRequest;      // RESET: the HostCmds loop requests a reset

// Output.
void wout(int w);
void wout_fflush();
int wout_numUsed();
int wout_numFree();
void wout_clear();
void resetHostOutput();
// A host that stops reading (a client killed while its rays came) makes
// every later flush fail at the driver's time-out: the first failure of each
// output call is said, later ones are counted (tal/repeat.h), and the first
// flush that reaches the host again says the counts and, once, that the
// words flow again.  This forgets such a run without a word (a fresh start).
void forgetHostOutputFailures();
constexpr tal_status ZEL8_HOST_OUTPUT_BACK = 0xC003F;

// Trace.
enum : int { TRACE_SECT_NONE = 0, TRACE_SECT_INPUT = 1, TRACE_SECT_OPCODE_NEXT = 2, TRACE_SECT_OUTPUT = 3 };
void traceOutWord(uint16_t word);
void traceInWord(uint16_t word);
void traceEndOfCommand();
void tracePut(uint32_t item);
void dumpHostTrace();
// Empties the ring and sets the dump section (TRACE_SECT_*; the reset uses 2).
void clearHostTrace(int dumpMode);
void printOpcodeMnemonic(uint16_t word);
const char *sOpcodeMnemonic(uint16_t word);

// Set-up commands.
void requestTrigSetup();
extern volatile bool lTrigSetupPending;
float fSnapPrf(int count, float x, int pw);
void loadTrigWaveform(uint16_t command);
// pwinfo_ok and trigwf_ok are the setup's fields of zel8NV.
// Ray-header configuration word (CFGHDR); 1 after a processing reset.
extern volatile int32_t iRayHeaderConfig;
void hostLrmsk(uint16_t command);
void hostSoprm(uint16_t command);
void hostLfilt(uint16_t command);
void hostLsimul(uint16_t command);
// Host-fed pulse simulation running (LSIMUL): the CPIs of PROC are made of
// pulses that the host sends.  lNoiseSim of zel8_global is the one flag.
inline bool lSimulating() { return pZel8Global()->lNoiseSim != 0; }
void hostReset(uint16_t command);
void hostPwinfo(uint16_t command);
void hostSetpwf(uint16_t command);
void hostLsync(uint16_t command);
void hostSled(uint16_t command);
void hostTtyop(uint16_t command);
void hostLdrnv(uint16_t command);

// Extended commands (opcode 31).  False: no handler for the sub-opcode.
bool hostExtendedCmd(uint16_t command);
// Burst-hunt done flag: cleared by BPHUNT, set when the hunt finishes.
extern volatile bool lBurstHuntDone;

// Read-back (RBACK).
constexpr int RBACK_INFO_WORDS = 40;
void hostRback(uint16_t command);
void buildRbackInfo(uint16_t info[RBACK_INFO_WORDS]);

// Noise sample (SNOISE).
void hostSnoise(uint16_t command);
void setNoiseFromSetup(const float *levelDbm);
void noiseSample();
void computeNoiseLevels(uint32_t firstSeq);
float fMaxNoiseRangeKm(int pulseWidth);
float fNoiseLogUnits(const struct noiseRecord *record);
extern volatile bool lNoiseSampleRunning;   // shown by the watchdog
extern volatile bool lIqNoiseSample;        // the IQ-Data thread's noise-sample flag
extern volatile bool lIqInNoiseSample;      // the IQ-Data thread is in its noise-sample state
