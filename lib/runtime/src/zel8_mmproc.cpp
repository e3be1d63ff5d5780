// Small helpers of the shared segment "zel8_mmproc".
#include "zel8_mmproc.h"

#include <cmath>
#include <cstring>

void clearCpiDescriptor(cpiDescriptor *cpi) { std::memset(cpi, 0, sizeof *cpi); }

void splitTaskShares(int32_t (*args)[2], int nProcs, int bins, int avg) {
  if (nProcs < 1) nProcs = 1;
  if (nProcs > ZEL8_MAX_PROCS) nProcs = ZEL8_MAX_PROCS;
  if (bins < 0) bins = 0;
  if (avg < 1) avg = 1;
  int prevEnd = 0;
  for (int i = 0; i < nProcs; ++i) {
    int e = static_cast<int>(std::floor(static_cast<double>(bins) * (i + 1) / nProcs + 0.5));
    // Up to the next multiple of the averaging factor: an output bin whose
    // input bins straddled two shares would be computed by neither copy.
    e += (avg - e % avg) % avg;
    if (e > bins) e = bins;
    if (e < prevEnd) e = prevEnd;
    args[i][0] = prevEnd;
    args[i][1] = e - prevEnd;
    prevEnd = e;
  }
}
