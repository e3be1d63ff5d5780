// Stand-ins for functions of the command loop, the ray driver and the moment
// and encoding tasks; each is replaced by the owner's definition.
#include "pending_spec.h"

#include <cstring>

// Replaced by the command loop's stream handle.
[[gnu::weak]] const zel8tsStream *pProcStream() { return nullptr; }

// Replaced by the ray driver's support functions.
[[gnu::weak]] float fPulsePowers(const zel8Complex *series, float *sums, int n, int removeDc) {
  double p = 0, mr = 0, mi = 0;
  for (int j = 0; j < n; ++j) {
    p += series[j].re * series[j].re + series[j].im * series[j].im;
    mr += series[j].re;
    mi += series[j].im;
  }
  if (n > 0) {
    p /= n;
    mr /= n;
    mi /= n;
  }
  sums[0] = static_cast<float>(p);
  sums[1] = static_cast<float>(removeDc ? p - (mr * mr + mi * mi) : p);
  return sums[0];
}
[[gnu::weak]] void halveSum(float *a, const float *b) {
  for (int i = 0; i < 6; ++i) a[i] = (a[i] + b[i]) * 0.5f;
}
[[gnu::weak]] void zeroSums(float *a) { std::memset(a, 0, 6 * sizeof(float)); }

// Replaced by the ray driver, the command loop's mode memory and the tasks.
[[gnu::weak]] float procRayDriver(zel8PulseHdr **, int, int, procPerBinFn, void *) { return 0; }
[[gnu::weak]] tal_status procAllocatePrvShrMem(int, int) { return TAL_SUCCESS; }
[[gnu::weak]] void procFreePrvShrMem() {}
[[gnu::weak]] void procBarrier() {}
[[gnu::weak]] void procMomentTask(const int32_t *, void *, void *, void *, void *) {}
[[gnu::weak]] void procEncodeMoments(const int32_t *, const void *) {}
[[gnu::weak]] void removePointClutter(const int32_t *, void *, int, int) {}
[[gnu::weak]] int iProcCount() { return 1; }
[[gnu::weak]] int iProcIndex = 0;
[[gnu::weak]] void *pProcPrivate = nullptr;
[[gnu::weak]] void *pProcShared = nullptr;
[[gnu::weak]] procModeCallbacks procMode = {};
