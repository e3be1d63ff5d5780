// Functions and state of other parts of zel8main that the host interface
// uses and that their owners' headers do not declare yet.
#pragma once

#include <cstdint>

#include "zel8_global.h"
#include "zel8_mmproc.h"

// Threshold records: one record from host words (LOG, CSR, SIG dB x 16,
// SQI x 256, control flags).
void makeThresholdRecord(thresholdRecord *record, int logWord, int csrWord, int sigWord, int sqiWord,
                         int flags);

// The CPI history and CPI finding of the ray path, as its header rays.h
// declares them there: this block goes once that header has them.
constexpr int CPI_HISTORY = 45;
struct cpiHistoryRing {
  cpiDescriptor entry[CPI_HISTORY];
  int32_t iNewest;
};
extern cpiHistoryRing cpiHistory;
// Zeroes the ring and its index ("HostCmds" thread start).
void clearCpiHistory();
// The newest entry of the ring.
const cpiDescriptor *pNewestCpi();
// Processing start: count 0, and the first CPI begins after the newest pulse.
void resetCpiFinding();

// The permanent user (I,Q) bits as four 16-bit words (the menus' UIQ state).
void getUiqPermWords(uint16_t out[4]);
