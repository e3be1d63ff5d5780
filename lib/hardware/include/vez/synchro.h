// Synchro software demodulator: a resolver-to-digital tracking loop fed
// with the reference and the three line-to-line winding readings of one
// synchro (KX44CP analog monitor), giving a tracked angle and rate.
#pragma once

#include <cstdint>

#include "tal/status.h"

constexpr int SYNCHRO_AVG_MAX = 50;

// Health bits of iSynchroGetState.
constexpr int SYNCHRO_REF_LOW = 1;
constexpr int SYNCHRO_REF_HIGH = 2;
constexpr int SYNCHRO_SIG_LOW = 4;
constexpr int SYNCHRO_SIG_HIGH = 8;

struct synchroState {
  double dRefLevel;    // filtered reference amplitude
  double dSigLevel;    // filtered winding amplitude
  double dAlpha;       // filter weight 0.05^(1 / (2 x rate))
  float fRateHz;       // nominal sample rate
  uint32_t uGood;      // sample sets processed
  uint32_t uBadInterval;  // sample sets refused for their interval
  int32_t iAvgLen;     // error average length, 3..50
  float fErr[SYNCHRO_AVG_MAX];
  int32_t iErrIdx;
  uint32_t uAngle;     // 32-bit binary angle
  int32_t iRate;       // 32-bit binary angle per sample
};

// Sample rate and reference frequency must be positive and finite (else
// EINVAL status and none).  startAngle is a 16-bit binary angle.
synchroState *synchroInit(double sampleRateHz, double referenceHz, uint16_t startAngle, double startRateDps,
                          tal_status *status);
void synchroFree(synchroState *s);
void synchroProcess(synchroState *s, double intervalUs, float syRef, float sy12, float sy13, float sy23);
uint16_t synchroGetAngle(const synchroState *s);
float fSynchroRateDegPerSec(const synchroState *s);
// Health bits (0 during the first two seconds); each out pointer may be null.
int iSynchroGetState(const synchroState *s, float *refLevel, float *sigLevel, uint32_t *refused);
