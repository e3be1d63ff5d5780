// Unpacking the ZEL8/Rx packed floating (I,Q) words into rotated, scaled
// float pairs with an optional saturation correction.
#include <cmath>

#include "tal/angle.h"
#include "vez/zel8rx.h"

// Multiplies each sample by gain and turns it by minus the phase angle, then scales down or up by
// a table factor when its power exceeds the reference. Source steps count words and destination
// steps count floats, so a dstStep of 2 packs the pairs.
void Zel8RxUnpackIQ(const uint32_t *src, int srcStep, float *dst, int dstStep, float gain, uint16_t phase,
                    const zel8RxSatCorrection *corr, int count) {
  const float theta = fBin16ToRad(static_cast<int16_t>(phase));
  const float b = gain * std::cos(theta);
  const float c = gain * std::sin(theta);
  const float refSq = corr ? corr->fRefAmplitude * corr->fRefAmplitude : 0;
  for (int k = 0; k < count; k++) {
    uint32_t w = src[static_cast<ptrdiff_t>(k) * srcStep];
    float i = static_cast<float>(iZel8RxWordI(w));
    float q = static_cast<float>(iZel8RxWordQ(w));
    float o0 = b * i + c * q;
    float o1 = b * q - c * i;
    if (corr && corr->pTable && refSq > 0) {
      float m = (o0 * o0 + o1 * o1) / refSq;
      if (m > 1) {
        // Table steps are 0.006 in power ratio: m = 1.06 gives floor(10.5) = 10, and from about
        // 1.6 on the last entry, 99, is used.
        int idx = static_cast<int>(std::floor((m - 1) * 166.66667f + 0.5f));
        if (idx > 99) idx = 99;
        o0 *= corr->pTable[idx];
        o1 *= corr->pTable[idx];
      }
    }
    float *d = dst + static_cast<ptrdiff_t>(k) * dstStep;
    d[0] = o0;
    d[1] = o1;
  }
}
