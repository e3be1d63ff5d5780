// Host-word forms of the batch-mode set-up and the spectral clutter-filter
// set-up, and the names of the signal-processing layer's CPU types
// and statuses.
#pragma once

#include <cstdint>

#include "tal/status.h"
#include "tal/zel8_setup.h"
#include "tal_dsp.h"

// zel8BatchSetup (zel8NV.batch) and zel8SpecFilt (zel8NV.spfilts[8]) are
// the processor setup's records.
static_assert(sizeof(zel8BatchSetup) == 44 && sizeof(zel8SpecFilt) == 24);

constexpr int BATCH_ARG_WORDS = 11;
constexpr int FILTER_SPEC_WORDS = 6;
constexpr tal_status DSP_LIBRARY_ERROR = 0x700001;

// Clears the record, then sets the fields of the first count words (0..11).
void decodeBatchArgs(zel8BatchSetup *out, const uint16_t *words, int count);
// Returns 11, the word count.
int encodeBatchArgs(const zel8BatchSetup *in, uint16_t *words);
void decodeFilterSpecWords(zel8SpecFilt *out, const uint16_t *words);
void encodeFilterSpecWords(uint16_t *words, const zel8SpecFilt *in);

const char *sCpuTypeName(int code);
// 1 for success, else DSP_LIBRARY_ERROR with the layer's status text.
tal_status iIppStatus(IppStatus status);
