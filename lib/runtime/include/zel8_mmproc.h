// The segment "zel8_mmproc" (12,797,640 bytes) that zel8main shares with its
// compute processes: the process table, the CPI descriptor of the current
// ray, the task words, the per-bin result words, the 16 output arrays and
// the per-bin sample and float work areas.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zel8_global.h"
#include "zel8_pulse.h"

constexpr uint32_t ZEL8_VERSION_WORD = 0x02760309;   // version 9.3, build 630
constexpr int ZEL8_MAX_PROCS = 4;
constexpr int ZEL8_MMPROC_IQ_SAMPLES = 1050000;      // complex samples of the per-bin series area
constexpr int ZEL8_MMPROC_WORK_FLOATS = 1050000;

// procCommand values.
enum : int32_t {
  PROC_CMD_IDLE = 0,
  PROC_CMD_INIT_MODE = 1,    // initialise the major mode (in slot order)
  PROC_CMD_FREE_MODE = 2,    // free the major mode (reverse order)
  PROC_CMD_START = 3,        // start processing (in slot order)
  PROC_CMD_STOP = 4,         // stop processing (reverse order)
  PROC_CMD_RAY = 5,          // process the CPI of cpiDescriptor (all at once)
  PROC_CMD_TASK = 6,         // run task k of the mode (all at once)
  PROC_CMD_RAY_TASKS = 7,    // command 5, then command 6 for every task of the mask in ascending order
                             // with the same task arguments, the copies meeting before each task:
                             // one wake-up per ray (all at once)
};

// Locks and event flags of the cluster "zel8_global_cluster".
constexpr int ZEL8_CLUSTER_BASE = 0x70000;
constexpr int ZEL8_LOCK_SLOTS = 0x70000;      // slot claim
constexpr int ZEL8_LOCK_BARRIER = 0x70001;    // barrier counters
constexpr int ZEL8_EF_DONE = 0x70000;         // raised by a child after a command
constexpr int ZEL8_EF_WAKE = 0x70001;         // + n: wakes child n
constexpr int ZEL8_EF_BARRIER = 0x70005;      // + n: wakes child n at a barrier

// One compute process's slot (40 bytes), written by the child.
struct procTableSlot {
  int32_t iPid;             // 0: free (the child clears it when it exits)
  int32_t iPolicy;
  int32_t iPriority;        // -1 when reading it failed
  uint32_t iCoreVersion;
  uint32_t iOpenVersion;
  uint32_t iSiteVersion;
  uint8_t lProfiling;
  volatile uint8_t lBarrierSleep;   // 1 while the copy sleeps at a barrier
  uint8_t reserved[2];
  int32_t lRealTime;        // 1: root with real-time scheduling
  volatile int32_t procCommand;   // 0 idle, else the command being executed
  volatile int32_t iBarrier;      // barrier counter
};
static_assert(sizeof(procTableSlot) == 40 && offsetof(procTableSlot, lProfiling) == 24 &&
              offsetof(procTableSlot, procCommand) == 32);

// One part of a CPI (36 bytes).
struct ProcInCPI {
  int32_t lValid;
  int32_t iStart;        // first pulse of the part, counted from the CPI's first
  int32_t nPulses;
  int32_t iMinAqBins;    // acquired-bin counts of the part's pulses minus one, at least 0
  int32_t iMaxAqBins;
  float fMeanAqBins;
  int32_t iTripBins;     // range bins per trip
  float fSamplePRF;      // Hz, the PRF the pulses were sampled at
  float fNominalPRF;     // Hz, the PRF velocities are scaled to
};
static_assert(sizeof(ProcInCPI) == 36);

// One coherent processing interval of the live stream (520 bytes).
struct cpiDescriptor {
  int32_t nPulses;       // 0: none found
  float fStartAge;       // how far back the first pulse lies in the rings, 0..1
  int32_t iRayIndex;     // ray-angle table index of an angle-synchronous CPI
  uint16_t iMismatch;    // mismatch flags against the current set-up
  uint8_t unused;
  uint8_t lBlanked;      // some pulse has iFlags bit 5 set
  uint8_t lProcessed;
  uint8_t lLowPrf;
  uint8_t lContiguous;
  uint8_t lFirstCpi;
  int32_t iCpiNumber;
  int32_t iClutterMap;   // clutter map sector of the middle angles, 1024: none
  int32_t iBinOffset;
  ProcInCPI part[4];
  zel8PulseHdr firstHdr;
  zel8PulseHdr lastHdr;
};
static_assert(sizeof(cpiDescriptor) == 520 && offsetof(cpiDescriptor, part) == 32 &&
              offsetof(cpiDescriptor, firstHdr) == 176 && offsetof(cpiDescriptor, lastHdr) == 348);

// Per-bin result word (16 bytes).
struct procResultWord {
  uint8_t lValid;
  uint8_t iMode[2];
  uint8_t bytes3to5[3];   // +5: window type (FFT), see the compute process
  uint16_t nPulses;
  uint32_t iFlags;        // post-processing flags
  float fRangeKm;
};
static_assert(sizeof(procResultWord) == 16 && offsetof(procResultWord, nPulses) == 6 &&
              offsetof(procResultWord, fRangeKm) == 12);

struct zel8Complex {
  float re, im;
};

// The whole segment.
struct zel8Mmproc {
  procTableSlot slots[ZEL8_MAX_PROCS];
  char sProcCoreDate[80];
  char sProcOpenDate[80];
  char sProcSiteDate[80];
  cpiDescriptor cpi;
  uint8_t dtConv[4][16];         // data-type conversion parameters (dtype_conv), one per CPI part
  volatile int32_t iTaskIndex;   // task k of the current command 6
  volatile int32_t iTaskMask;    // bit k: the mode has task k (children set it at command 1)
  int32_t iTaskArgs[ZEL8_MAX_PROCS][2];   // first input bin, bin count of child n
  procResultWord results[ZEL8_MAX_BINS];
  procResultWord avgResults[ZEL8_MAX_BINS];
  uint16_t outArrays[16][ZEL8_MAX_BINS];
  int32_t nPulses;               // pulses of the current CPI
  int32_t nChannels;             // channels per bin of the current CPI
  zel8Complex iq[ZEL8_MMPROC_IQ_SAMPLES];   // bin b, channel c at P*(N*b + c)
  float work[ZEL8_MMPROC_WORK_FLOATS];
};

#if defined(__x86_64__)
static_assert(sizeof(zel8Mmproc) == ZEL8_MMPROC_BYTES);
static_assert(offsetof(zel8Mmproc, cpi) == 400 && offsetof(zel8Mmproc, dtConv) == 920 &&
              offsetof(zel8Mmproc, iTaskIndex) == 984 && offsetof(zel8Mmproc, iTaskMask) == 988 &&
              offsetof(zel8Mmproc, iTaskArgs) == 992 && offsetof(zel8Mmproc, results) == 0x400 &&
              offsetof(zel8Mmproc, avgResults) == 0xC400 && offsetof(zel8Mmproc, outArrays) == 0x18400 &&
              offsetof(zel8Mmproc, nPulses) == 0x30400 && offsetof(zel8Mmproc, nChannels) == 0x30404 &&
              offsetof(zel8Mmproc, iq) == 0x30408 && offsetof(zel8Mmproc, work) == 0x833088);
#endif

inline zel8Mmproc *pMmproc() { return static_cast<zel8Mmproc *>(pZel8Mmproc()); }

// Clears all 520 bytes (every float 0.0).
void clearCpiDescriptor(cpiDescriptor *cpi);

// Default split of a ray's input bins among nProcs compute processes: about
// bins / nProcs each, every share but the last ending on a multiple of the
// range averaging factor, so that each output bin lies in exactly one share.
// Fills args[i] = {first bin, bin count} for i < nProcs (1..ZEL8_MAX_PROCS).
void splitTaskShares(int32_t (*args)[2], int nProcs, int bins, int avg);
