// Spectral processing of the compute process: FFT moments with notch and
// Gaussian-model clutter filters, random-phase second-trip recovery and the
// batch mode's range unfolding.
#pragma once

#include "zel8proc/zel8proc.h"

float procFftBin(procChannel *channels, zel8PulseHdr **headers, int bin, int nPulses, procBinResult *result,
                 void *user);
