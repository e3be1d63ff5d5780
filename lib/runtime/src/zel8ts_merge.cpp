// Merge of the two receivers' streams (units 1 and 2) into the main stream
// (unit 0) by the receivers' time tags.  Only headers are written: the
// merged headers point into the receivers' own rings, which are the merged
// unit's channel rings.
#include <cstdlib>

#include "zel8ts_private.h"
#include "zel8ts_reader.h"

namespace {
constexpr int32_t TOLERANCE = 359;   // card clock counts
}

tal_status iTsMergeStreams(zel8tsStream *merged, zel8tsStream *in0, zel8tsStream *in1, uint32_t nextSeq[2],
                           int32_t clockOffset) {
  if (!lZel8tsIsWriter(merged)) return ZEL8TS_NOT_WRITER;
  zel8tsStream *in[2] = {in0, in1};
  int b = merged->pCtrl->iDataUnit[0] == in0->iUnit ? 0 : 1;
  int sec = merged->pCtrl->iDataUnit[1] == in1->iUnit ? 1 : 0;
  tal_status st = TAL_SUCCESS;
  while (tal_ok(st) && lTsPulseValid(in0, nextSeq[0]) && lTsPulseValid(in1, nextSeq[1])) {
    const zel8PulseHdr *h0 = pTsPulseHdr(in0, nextSeq[0]);
    const zel8PulseHdr *h1 = pTsPulseHdr(in1, nextSeq[1]);
    int32_t d = static_cast<int32_t>(h1->iSysTime - (h0->iSysTime + static_cast<uint32_t>(clockOffset)));
    if (d >= -TOLERANCE && d <= TOLERANCE) {
      zel8PulseHdr copy = b == 0 ? *h0 : *h1;
      if (sec != b) {
        copy.RX[1] = (sec == 0 ? h0 : h1)->RX[0];
        // Each receiver brings one channel; a merged pulse has two at most.
        copy.iVIQPerBin = copy.iVIQPerBin >= 1 ? 2 : 1;
      }
      iTsPutPulseHdr(merged, &copy);
      ++nextSeq[0];
      ++nextSeq[1];
      continue;
    }
    // Step the input that lags towards the other's time.
    int lag = d < 0 ? 1 : 0;
    uint32_t target = lag == 1 ? h0->iSysTime + static_cast<uint32_t>(clockOffset)
                               : h1->iSysTime - static_cast<uint32_t>(clockOffset);
    for (;;) {
      ++nextSeq[lag];
      const zel8PulseHdr *h = pTsPulseHdr(in[lag], nextSeq[lag]);
      if (!h || !lTsPulseValid(in[lag], nextSeq[lag])) break;   // not stored yet: next call
      int32_t e = static_cast<int32_t>(h->iSysTime - target);
      if (e >= -TOLERANCE && e <= TOLERANCE) break;
      if (e > TOLERANCE) {
        nextSeq[0] = in0->pCtrl->iNextSeqNum;
        nextSeq[1] = in1->pCtrl->iNextSeqNum;
        st = ZEL8TS_MERGE_ALIGN;
        break;
      }
    }
  }
  return st;
}
