// The KOR8 radar control processor program: its process-wide state and the
// functions its families share (core frame, console, settings, tasks,
// shutdown word, Boolean control equations).
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>

#include "tal/kor8_setup.h"
#include "tal/ant_setup.h"
#include "tal/serial.h"
#include "tal/status.h"
#include "tal/timerec.h"
#include "vez/kx44.h"
#include "vez/lineplan.h"
#include "kor8main/servo.h"

// ---- version and statuses ---------------------------------------------------

constexpr int KOR8_VERSION_MAJOR = 9;
constexpr int KOR8_VERSION_MINOR = 3;
constexpr const char *KOR8_RELEASE = "8.09";
constexpr const char *KOR8_RELEASE_SUFFIX = ".3";

// Facility 14: the program's own messages.
constexpr tal_status KOR8_CONSOLE_READ = 0xE0001;   // console input failed
constexpr tal_status KOR8_TASK_LIMIT = 0xE0002;     // too many threads requested
constexpr tal_status KOR8_STOP_SIGNAL = 0xE0003;    // stop signal taken, orderly stop follows
constexpr tal_status KOR8_SECOND_STOP = 0xE0004;    // second stop signal, program ends
// From other facilities.
constexpr tal_status KOR8_ANT_SHUTDOWN = 0x64001D;  // antenna library asks the program to stop
constexpr tal_status KOR8_NO_KERNEL_MODULE = 0x6E0010;
constexpr tal_status KOR8_NO_BACKPANEL = 0x6E000E;
constexpr tal_status KOR8_ENOENT = 0x6B0065;
constexpr tal_status KOR8_ENODEV = 0x6B0076;

constexpr int32_t KOR8_NO_FORCED_CARD = static_cast<int32_t>(0x80000000u);

// ---- core: options, cards, counters (start-up, command loop) --------------

struct kor8Options {
  uint8_t lNoDiags;
  uint8_t lForceVer;
  uint8_t lInterruptible;
  uint8_t lConsoleEnabled;
  char sConsoleDevice[161];
  int32_t iForcedCard;   // KOR8_NO_FORCED_CARD when not given
};

extern kor8_nv kor8Live, kor8Edit, kor8Min, kor8Max;
extern kor8Options kor8Opts;

extern int32_t kx44Unit[2];
extern Kx44Unit *kx44Card[2];
extern uint8_t kx44HasPanel[2];
extern vezBoardInfo kx44BoardInfo[2];
extern lplContext *kor8Lineplan;
extern uint8_t lineplanControlMask[LPL_CTL_BYTES];

extern volatile uint32_t loggedMessageCount;
extern uint32_t startupWarningCount;
extern uint8_t startupErrorsFlag;
extern uint8_t kor8RootFlag;
extern volatile uint8_t kor8StopFlag;
extern uint32_t stopSignalCount;
extern pthread_key_t kor8ThreadKey;

extern full_time_spec kor8StartTime;
extern uint32_t kor8StartMs;

// Console plumbing (local console and chat pipes).
extern tty_handle consoleTty;
extern FILE *chatOut;
extern int chatOutReadFd;
extern FILE *chatIn;
extern int chatInWriteFd;
extern volatile uint8_t lLocalConsole;
// Bytes of console output and log lines that did not fit into the chat
// output pipe (its write end never blocks); counted, then dropped.
extern volatile uint32_t chatOutLost;

extern const char *const commandKeywords[];

// Options, banner, usage (exit on -help or an error).
void iKor8Options(int argc, char *argv[]);
void printKor8Usage();
void printKor8Banner(FILE *stream);
void printBuildDates(FILE *stream);
bool lKor8RunLock();
void frontPanelText(int line, bool wait, const char *text);
void zeroKor8State();
void init_chat_pipes();
void kor8ExitHandler();
int kor8LogCallback(tal_status status, uint32_t countWord, const tal_arg args[4]);
void kor8FatalSignal(int signal);
int32_t iKor8RpcStatus();
int iKeywordLookup(const char *const *table, const char *word);
int iKeywordLookupList(const char *const *const *tables, const char *word);
uint32_t uMsecClock();
// The start-up sequence and the command loop; never returns.
[[noreturn]] void kor8Main(int argc, char *argv[]);
// One pass of the command loop: prompt, line, dispatch, settings swap.
void kor8CommandOnce();
void rootPrivOn();
void rootPrivOff();

// ---- console (the active console, line reader, word parser) --------------

constexpr int KOR8_LINE_MAX = 119;
extern char ttyLine[KOR8_LINE_MAX + 1];
extern const char *tokenPos;

FILE *ttyOut();
void ttyNewLine();
void ttyDrainOutput();
bool ttyKeyWaiting();
int ttyGetChar();
int ttyReadLine();
int ttyReadLineEcho(const char *terminator);
// Whether ESC ended the last line read (its text is then "Quit"): a question
// takes it as the way out, like 'q'.
bool ttyLineEscaped();
bool ttyPollLine();
double fNextNumber(double def, bool *found = nullptr);
int iNextWord(char *word, int size);
int iNextToken(char *word, int size, int caseMode);
// Sets the line buffer (and the token pointer to its start) from a text.
void ttySetLine(const char *text);

// ---- help and reset ---------------------------------------------------------

extern uint8_t listallFlag;
void helpCommand(const char *word);
void helpView();
void printCommandList();
void printSupportScreen();
void resetCommand();
void menuTitle(const char *title, const char *tag = nullptr);

// ---- settings: load, save, restore ----------------------------------------

extern ant_manual_setup antSetup;
extern kor8_nv kor8Undo;
extern uint8_t undoAvailable;
extern int32_t antSetupFileTime, kor8ConfFileTime;

void kor8NvDefaults(kor8_nv *record);
tal_status iLoadSettings(kor8_nv *record, FILE *report);
tal_status iSaveSettings(kor8_nv *record);
void saveCommand();
void restoreCommand();
void parseAllEquations(kor8_boolean_save *boolist, bool print);
void boolistFromEquations(kor8_boolean_save *boolist);

// ---- tasks and loop rates ---------------------------------------------------

constexpr int KOR8_MAX_TASKS = 16;

struct kor8Task {
  int32_t pid;
  volatile uint8_t stop;
  pthread_t thread;
  char name[40];
  pthread_mutex_t startGate;
  uint8_t lStarted;      // the thread exists and must be joined
  int32_t iPriorityErr;  // errno of a failed priority set, 0 when none
};

using kor8TaskEntry = void *(*)(void *task);

extern kor8Task taskTable[KOR8_MAX_TASKS];
extern int taskCount;
extern float servoPeriod, logicPeriod;
extern int32_t watchdogWindow;
extern uint32_t timerPeriodTicks[16], timerHighTicks[16];
extern uint16_t antStopTicks;
extern uint8_t ratesReady;
extern uint8_t lLocalAngles, lLocalServo;
extern pthread_mutex_t controlTickLock;

struct kor8SectorBlank {
  uint8_t lInUse;
  uint8_t lPedAngles;
  int16_t iElStart, iElEnd;
  uint16_t iAzStart, iAzEnd;
};
extern kor8SectorBlank sectorBlanks[8];

void computeRates();
void startTasks();
void stopTasks();
void iCreateTask(kor8TaskEntry entry, const char *name, int policy, int priority);
void taskStartHandshake();
// The task record of the calling task thread (null in any other thread).
kor8Task *currentTask();
// The first character of a device setting is graphic: the device is named.
bool lNamed(const char *setting);
// Number of threads of this process (from /proc), for the swap check.
int iProcessThreadCount();

// Paces a task loop without a card: sleeps until the next multiple of the
// period after the previous deadline (absolute monotonic deadlines, no
// drift; a deadline already missed by a whole period starts afresh).
// *nextNs is 0 on the first call of a run.
void taskPaceNoCard(int64_t *nextNs, uint32_t periodUs);

// The control tick task (its pacing and the equation pass).
void *csTickTask(void *task);

// ---- shutdown word ----------------------------------------------------------

uint32_t getShutdownWord();
void iSetShutdownBit(uint32_t bits);
uint32_t uResetHoldoffLeft();
void resetShutdown(uint32_t holdoffMs);
void shutdownBitName(int bit, char field[20]);
extern uint16_t resetPulseCount;

// ---- Boolean control equations ---------------------------------------------

constexpr int KOR8_STATUS_BYTES = 92;
constexpr int KOR8_CONTROL_BYTES = 56;
constexpr int KOR8_NCONTROL_NAMES = 173;
constexpr int KOR8_NSTATUS_NAMES = 398;
constexpr int16_t KOR8_NO_VAR = -1;

struct kor8BoolEqn {
  uint16_t truth;
  int16_t output;
  int16_t inputs[4];
  char comment[80];
  uint8_t flags;         // bit 0: disabled
  uint8_t pad0[3];
};
static_assert(sizeof(kor8BoolEqn) == 96);

// One bit reference: a byte and a bit number; timer marks an output that
// is a timer variable's input.
struct kor8BitRef {
  uint8_t *byte;
  uint8_t bit;
  int8_t timer;          // -1: not a timer
};

struct kor8BoolLink {
  kor8BitRef in[4];
  kor8BitRef out;
  uint16_t truth;
};

extern kor8BoolEqn boolEqns[KOR8_NEQUATIONS];
// The operator's own text of each equation as it was compiled: kept for
// records whose canonical text the formatter cannot produce.
extern char boolEqnSource[KOR8_NEQUATIONS][120];
extern kor8BoolLink boolLinks[KOR8_NEQUATIONS];
extern uint8_t boolEvalEnable;

// Status and control images: input side, output side and final copy.
extern uint8_t statusIn[KOR8_STATUS_BYTES], statusOut[KOR8_STATUS_BYTES], statusFinal[KOR8_STATUS_BYTES];
extern uint8_t controlIn[KOR8_CONTROL_BYTES], controlOut[KOR8_CONTROL_BYTES], controlFinal[KOR8_CONTROL_BYTES];
extern uint8_t virtualBits[4];
extern uint8_t timerOutputs[16];
extern uint8_t timerInputs[16];
extern uint8_t adcCompareResults[16];
extern uint8_t antCompareResults[16];

// Name tables (rebuilt by boolVarNamesBuild from a settings image).
extern const char *controlNames[KOR8_NCONTROL_NAMES + 1];
extern const char *statusNames[KOR8_NSTATUS_NAMES + 1];
void boolVarTablesInit();
// Image byte and bit of fixed control name n (code 128 + n) and fixed
// status name n (index 352 + n).
void boolFixedControlRef(int n, uint8_t *byte, uint8_t *bit);
void boolFixedStatusRef(int n, uint8_t *byte, uint8_t *bit);
void boolVarNamesBuild(const kor8_nv *nv);

int iBoolEqnCompile(kor8BoolEqn *rec, const char *text, const char *label);
uint16_t iBoolEqnExpr(uint8_t *error);
void boolEqnFormat(const kor8BoolEqn *rec, char *text);
void boolEqnPrint(const kor8BoolEqn *rec);
void boolEqnLink(const kor8BoolEqn *table, bool enable);
void boolVarResolve(int16_t code, int side, uint8_t **byte, uint8_t *bit, int8_t *timer);
void boolEqnEvaluate();
void boolEqnClear(kor8BoolEqn *rec);
bool lBoolEqnInUse(const kor8BoolEqn *rec);
const char *sBoolVarName(int16_t code);
void boolVarCandidates(const char *const *const *lists, const char *word);
void boolEqnErrorPrefix(const char *text, const char *label);
void boolEqnWarnMultiAssign(const kor8BoolEqn *table);

// ---- logic variables (timers, ADC and antenna compares) ------------------

extern uint32_t timerCounts[16];
// An equation writes v to timer n.
void timerVarInput(int n, uint8_t v);
void timerVarsUpdate();
void adcVarsUpdate();
void antVarsUpdate();
const char *sAdcSumText(const kor8_adcvar *a);
void boolVarColumnStart();
void boolVarColumnPut(const char *name);
const char *sBoolVarNextSorted(const char *previous, const char *const *table);
void boolEqnHelp(int flags);

// ---- control tick ---------------------------------------------------------------

struct kor8InputLines {
  uint8_t aux[40];
  uint8_t fixed[24];   // status image bytes 40..63
  uint8_t proxAz, proxEl;
  uint8_t pad0[2];
};
static_assert(sizeof(kor8InputLines) == 68);

struct kor8ControlOutputs {
  uint8_t aux[10];
  uint8_t noiseGenOn, sigGenOn, sigGenCW, pad0;
  int16_t sigGenLevel;
  uint8_t pWidth0, pWidth1;
  uint8_t radiateOn, radiateOff;
  uint8_t servoPwr, transmitPwr, cabinetRelay, reset, trigBlank;
  uint8_t tavo[3];
};
static_assert(sizeof(kor8ControlOutputs) == 28);

extern kor8InputLines inputLines;
extern kor8ControlOutputs controlOutputs;
extern volatile uint8_t hostResetRequest;
extern volatile uint16_t polChangeCount;
extern int32_t radiatePulseCount;
extern uint16_t antStopCounter;
extern uint8_t antStoppedFlag;
// HP-IB signal generator state (written by an HP-IB driver, when one exists).
struct hpibSigGenState {
  uint8_t on, cw;
  int16_t level;
  int32_t state;
};
extern hpibSigGenState hpibSigGen;

void controlTick();
void inputLinesRead(kor8InputLines *lines);
void statusImageBuild(uint8_t *image);
void controlOutputsUpdate();
void controlLinesWrite(const kor8ControlOutputs *outputs);
uint8_t resetPulseStep();
uint8_t cabinetRelayState();
uint8_t sectorBlankTest();
uint8_t antennaStoppedTest();
uint8_t overVelocityTest(const servoAxis *axis, const servoCoefs *c);
uint8_t auxAntennaTest();
void shaftEncoderSimTick(uint8_t *control);
// Clears the control tick's own state (counters, pulses, simulator).
void controlTickClear();

// Status image byte of sLocal (fixed status name).
constexpr int KOR8_SLOCAL_BYTE = 52;
constexpr int KOR8_CPOLHORIZ_BYTE = 49;
constexpr int KOR8_CSHUTDOWN1_BYTE = 30;
constexpr int KOR8_CSHUTDOWN2_BYTE = 31;
constexpr int KOR8_SSHAFTAZCALFAILED_BYTE = 85;
constexpr int KOR8_SSHAFTELCALFAILED_BYTE = 88;

// Compile (with the scanner over text) and format in one step: the stored
// text that a save writes for a record.
void boolEqnSaveText(int index, char *text);
