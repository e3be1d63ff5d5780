// Why rays are empty when the pulses in the stream were taken with another
// range mask than the one in force (a recording played back, most often):
// one line per pair of masks naming the bins of each.
#include <cstdio>
#include <cstring>

#include "zel8main/acquire.h"
#include "zel8main/rays.h"
#include "zel8main/zel8main.h"

namespace {

bool bit(const uint16_t *mask, int b) { return (mask[b >> 4] >> (b & 15)) & 1; }

// "N bins, A to B km every S m" (or "at uneven spacing"), mask units of res metres.
void describe(const uint16_t *mask, float res, char *text, size_t size) {
  int count = 0, first = -1, last = -1, step = 0;
  bool even = true;
  for (int b = 0; b < 8192; b++) {
    if (!bit(mask, b)) continue;
    if (last >= 0) {
      if (step == 0) step = b - last;
      else if (b - last != step) even = false;
    }
    if (first < 0) first = b;
    last = b;
    count++;
  }
  if (count == 0) {
    snprintf(text, size, "no bins");
    return;
  }
  char spacing[48] = "";
  if (count > 1 && even) snprintf(spacing, sizeof spacing, " every %.0f m", step * res);
  else if (count > 1) snprintf(spacing, sizeof spacing, " at uneven spacing");
  snprintf(text, size, "%d bins, %.3f to %.3f km%s", count, first * res * 0.001, last * res * 0.001, spacing);
}

// The pair of masks last said, so that a run of empty rays says it once.
uint16_t saidHeld[512], saidAsked[512];
bool said = false;

}  // namespace

void sayRangeMaskMismatch(const zel8PulseInfo *info, uint16_t flags) {
  const uint16_t *asked = zg()->rangeMaskBits;
  if (!flags || !info) {
    said = false;
    return;
  }
  if (said && memcmp(saidHeld, info->iRangeMask, sizeof saidHeld) == 0 &&
      memcmp(saidAsked, asked, sizeof saidAsked) == 0)
    return;
  memcpy(saidHeld, info->iRangeMask, sizeof saidHeld);
  memcpy(saidAsked, asked, sizeof saidAsked);
  said = true;
  // Whether every bin asked for is held, and whether they are consecutive
  // among the held ones (what the compute processes can serve from the
  // offset of the first one when the mismatch is ignored).
  int askedCount = 0, heldCount = 0, first = -1, last = -1;
  for (int b = 0; b < 8192; b++) {
    if (!bit(asked, b)) continue;
    askedCount++;
    heldCount += bit(info->iRangeMask, b);
    if (first < 0) first = b;
    last = b;
  }
  bool consecutive = heldCount == askedCount && askedCount > 0;
  for (int b = first; consecutive && b <= last; b++) consecutive = bit(asked, b) == bit(info->iRangeMask, b);
  const float res = info->fRangeMaskRes > 0 ? info->fRangeMaskRes : 1.0f;
  char held[96], want[96], how[200];
  describe(info->iRangeMask, res, held, sizeof held);
  describe(asked, res, want, sizeof want);
  if (consecutive)
    snprintf(how, sizeof how,
             "all of them held in a row: ignoring mismatches 0x%X serves them "
             "(zel8NV.opprm.iMismatchTSIgnore in config/zel8.conf)",
             flags);
  else
    snprintf(how, sizeof how, "%d of them held%s", heldCount, heldCount == askedCount ? ", not in a row" : "");
  char text[sizeof held + sizeof want + sizeof how + 96];
  snprintf(text, sizeof text, "Rays empty: the pulses in the stream hold %s; the range mask asks for %s (%s)", held,
           want, how);
  tal_report_status(ZEL8_AQ_ERROR, 1, text);
}
