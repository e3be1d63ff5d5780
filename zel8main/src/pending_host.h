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

// CPI history of the ray path (45 descriptors, the index of the newest), the
// CPI count and the start of the CPI search.
constexpr int CPI_HISTORY_ENTRIES = 45;
extern cpiDescriptor cpiHistory[CPI_HISTORY_ENTRIES];
extern int32_t iCpiHistoryNewest;
extern int32_t iCpiCount;
extern uint32_t iLastCpiStart;

// The permanent user (I,Q) bits (four words) of the menus' UIQ state.
void permanentUiqBits(uint16_t out[4]);
