// Functions the spectral modes call that the command loop and ray driver
// provide, not yet declared in zel8proc.h.
#pragma once

#include "zel8ts.h"
#include "zel8proc/spectral.h"

// The process's time-series stream (unit 0, reader); null before attach.
const zel8tsStream *pProcStream();

// Support functions of the per-bin functions.
float fPulsePowers(const zel8Complex *series, float *spectrumSums, int n, int removeDc);
void halveSum(float *a, const float *b);
void zeroSums(float *a);

// Moment task and output encoding of the post-processing steps.
void procMomentTask(const int32_t *args, void *sums, void *averaged, void *work, void *moments);
void procEncodeMoments(const int32_t *args, const void *moments);
void removePointClutter(const int32_t *args, void *sums, int word, int options);
