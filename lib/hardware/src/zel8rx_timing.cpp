// ZEL8/Rx pulse timing: trigger entries and templates, the timing range of
// a template, the start (lead) of a pulse's trigger sequence, the fixed
// delay of the sampling path and the queue sizes.
#include <algorithm>
#include <cmath>

#include "vez/zel8rx.h"

zel8RxTrigger *pZel8RxTrigger(zel8RxTrigger *tmpl, int index) { return tmpl + index; }
void Zel8RxClearTrigger(zel8RxTrigger *t) { *t = zel8RxTrigger{0, 0, 0, 1}; }
void Zel8RxClearTriggers(zel8RxTrigger *tmpl) {
  for (int i = 0; i < ZEL8RX_TRIGGERS; i++) Zel8RxClearTrigger(tmpl + i);
}

// Only entries that drive a line count: level lines, and pulse lines with a
// width (a cleared entry, width 0, drives nothing).
void Zel8RxTimingRange(float out[2], const zel8RxTrigger *tmpl, float prtUs, uint32_t entryBits) {
  out[0] = 1e10f;
  out[1] = -1e10f;
  for (int i = 0; i < ZEL8RX_TRIGGERS; i++) {
    if (!(entryBits & (1u << i))) continue;
    const zel8RxTrigger &t = tmpl[i];
    if (!(t.iFlags & 2) && t.fWidthUs <= 0) continue;
    float s = t.fStartUs + t.fPrtScale * prtUs;
    out[0] = std::min(out[0], s);
    out[1] = std::max(out[1], s + t.fWidthUs);
  }
}

float fZel8RxPulseLead(Zel8RxUnit *u, const zel8RxTrigger *tmpl, const zel8RxPulse *pulse, int *flag) {
  const float aq = u->fAqClkMHz;
  const float T = 1.0f / aq;
  const int P = std::max(1, u->desc.iPrtQuantMpy);
  const uint32_t bits = ((1u << ZEL8RX_TRIGGERS) - 1) & ~((1u << 23) | (1u << 24));
  float range[2];
  Zel8RxTimingRange(range, tmpl, pulse->fPrtUs, bits);
  float lo = range[0], hi = range[1];
  if (lo > hi) lo = hi = 0;  // nothing drives a line: start at time zero
  float t;
  *flag = 0;
  if (u->desc.lExtTrig) {
    float lead = u->desc.fExtLeadUs;
    if (!(lead > 1.5f)) lead = 1.5f;
    if (!(lead < 500)) lead = 500;
    t = -lead;
    if (lo - t < 0.1f) *flag = 1;
  } else {
    lo -= 2;
    hi = std::max(hi + 29 * T, tmpl[22].fStartUs + 11) + 0.1f;
    if (u->desc.iAlignFlags & 1) {
      float spare = pulse->fPrtUs - (hi - lo);
      if (spare <= 0) *flag = 1;
      else lo -= (u->desc.iAlignFlags & 2) ? spare / 2 : spare;
    }
    t = T * static_cast<float>(P) * std::ceil(lo * aq / static_cast<float>(P));
  }
  if (u->iRxMode == 2 && u->lSecondary) t += 1 + 9 * T;
  return t;
}

float fZel8RxTimeOffset(const Zel8RxUnit *u) {
  float off = (lZel8RxIsDualIfd(u) ? 19.0f : 21.0f) / u->fAqClkMHz;
  if (u->iRxMode >= 3 && u->iRxMode <= 5) off += 32.5f / u->fSyClkMHz;
  return off;
}

int iZel8RxQueueWords(const Zel8RxUnit *u) { return lZel8RxIsDualIfd(u) ? 0x80000 : 0x40000; }

float fZel8RxFifoFree(const Zel8RxUnit *u) {
  int half = iZel8RxQueueWords(u) / 2;
  return static_cast<float>(std::max(0, half - u->iQueueLen - 260)) / static_cast<float>(half - 260);
}
