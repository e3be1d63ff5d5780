// Spectral sums: total power and the lag-1 and lag-2 estimates of a power
// spectrum from the DFT work object's reference tones.
#include "zel8proc/spectral.h"

void spectralSums(specSums *sums, const float *spectrum, const zel8DftWork *dft) {
  int n = dft->nPoints;
  ippsSum_32f(spectrum, n, &sums->S, ippAlgHintAccurate);
  ippsDotProd_32f(spectrum, dft->fTone[0], n, &sums->r1[0]);
  ippsDotProd_32f(spectrum, dft->fTone[1], n, &sums->r1[1]);
  ippsDotProd_32f(spectrum, dft->fTone[2], n, &sums->r2[0]);
  ippsDotProd_32f(spectrum, dft->fTone[3], n, &sums->r2[1]);
}
