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

#include "zel8main/rays.h"

// The permanent user (I,Q) bits as four 16-bit words (the menus' UIQ state).
void getUiqPermWords(uint16_t out[4]);
