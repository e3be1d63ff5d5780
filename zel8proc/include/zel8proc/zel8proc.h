// The compute process zel8proc: its slot in the process table, the command
// loop, the mode memory, the barriers between the copies, the ray driver and
// the mode set-ups.
#pragma once

#include <cstdint>

#include "tal/status.h"
#include "zel8_mmproc.h"
#include "zel8_pulse.h"

int zel8ProcMain(int argc, char *argv[]);
void procDispatchCommand(int command);
tal_status procAllocatePrvShrMem(int privateSize, int sharedSize);
void procFreePrvShrMem();
void procBarrier();

// This copy's slot index and the number of copies.
extern int iProcIndex;
int iProcCount();
// Private state and the zel8_ctshare mapping of the running mode.
extern void *pProcPrivate;
extern void *pProcShared;

// Mode callbacks installed by a mode's set-up (command 1).
using procTaskFn = void (*)(const int32_t *args);
struct procModeCallbacks {
  void (*free)();
  void (*start)();
  void (*stop)();
  void (*ray)(zel8PulseHdr **headers);
  procTaskFn task[12];
};
extern procModeCallbacks procMode;

// Set-ups of the modes (command 1): fill procMode and the task mask.
void procModeInit_ppp();
void procModeInit_fft();
void procModeInit_rph();
void procModeInit_batch();

// Ray driver: one channel record per receiver channel.
struct procChannel {
  zel8Complex *series;            // the bin's nPulses samples, pulse order
  const zel8Complex *phaseSteps;  // e^(-j theta) per pulse, theta the burst phase step
  float *trips[6];                // per-trip float arrays
};
// Result of one bin: byte 4 trip mask, bytes 5 and 6 mode-defined values.
struct procBinResult {
  uint8_t b[8];
};
using procPerBinFn = float (*)(procChannel *channels, zel8PulseHdr **headers, int bin, int nPulses,
                               procBinResult *result, void *user);
float procRayDriver(zel8PulseHdr **headers, int nPulses, int flags, procPerBinFn perBin, void *user);
