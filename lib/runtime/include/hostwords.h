// Host-word forms of the batch-mode set-up and the spectral clutter-filter
// set-up, and the names of the signal-processing layer's CPU types
// and statuses.
#pragma once

#include <cstdint>

#include "tal/status.h"
#include "tal_dsp.h"

// Batch-mode settings of the processor setup (nested in zel8NV as batch).
struct zel8BatchSetup {
  uint32_t lAvailable;
  float fLoPrfScl;
  float fLoPrfOff;
  float fSampsScl;
  float fSampsOff;
  float fMaxUnfoldKM;
  int32_t iLoPrfAvgSide;
  float fdBOverRefl;
  float fdBOverVel;
  float fdBOverWid;
  float fdBAddNseThr;
};
static_assert(sizeof(zel8BatchSetup) == 44);

// One spectral clutter filter (nested in zel8NV as spfilts[8]).
struct zel8SpecFilt {
  int32_t iType;
  int32_t iMinWidth;
  int32_t iSlopePts;
  int32_t iEdgePts;
  float fClutWidthMS;
  uint32_t iWinType;
};
static_assert(sizeof(zel8SpecFilt) == 24);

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
