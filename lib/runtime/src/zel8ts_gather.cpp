// The (I,Q) samples of pulses in place, and the gather of range bins over a
// run of pulses into one series over pulses per bin.
//
//   ring:  | pulse p0 | p1 | ... | p(nFirst-1) | (unused tail) |    <- pFirst
//          | p(nFirst) | ... |                                     <- pSecond (after the wrap)
//   out:   bin j of pulse i at out[i + j * stride]
#include "zel8ts_reader.h"

zel8tsIQ *pTsPulseIQ(const zel8tsStream *s, const zel8PulseHdr *hdr, int channel) {
  int k = channel;
  if (k > hdr->iVIQPerBin - 1) k = hdr->iVIQPerBin - 1;
  if (k > 1) k = 1;
  if (k < 0) k = 0;
  return zel8tsSamples(s->pData[k]) + hdr->RX[k].iDataOffset;
}

float fMaxSamplePower(const zel8tsIQ *x, int n) {
  float best = 0.0f;
  for (int i = 0; i < n; ++i) {
    float p = x[i].fI * x[i].fI + x[i].fQ * x[i].fQ;
    best = p > best ? p : best;
  }
  return best;
}

void iTsIQRunLayout(const zel8tsStream *s, tsIQRunLayout *L, zel8PulseHdr *const *hdrs, int n, int channel) {
  int ch = channel < 0 ? 0 : channel > 1 ? 1 : channel;
  *L = tsIQRunLayout{};
  L->nFirst = 1;
  L->nPulses = n;
  L->iChannel = ch;
  if (n <= 0) return;
  zel8tsIQ *ring = zel8tsSamples(s->pData[ch]);
  uint32_t a = hdrs[0]->RX[ch].iDataOffset;
  L->pFirst = ring + a;
  for (int i = 1; i < n; ++i) {
    uint32_t b = hdrs[i]->RX[ch].iDataOffset;
    if (b < a) {
      L->pSecond = ring + b;
      break;
    }
    ++L->nFirst;
  }
  if (L->nFirst >= 2)
    L->iStride = static_cast<int32_t>(hdrs[1]->RX[ch].iDataOffset - a);
  else if (n >= 3)
    L->iStride = static_cast<int32_t>(hdrs[2]->RX[ch].iDataOffset - hdrs[1]->RX[ch].iDataOffset);
}

// Bins [first, first + bins) of m pulses evenly spaced from src (sample 0 of
// each pulse is the burst sample, skipped) into out, pulse index from 0.
// Tiles of 8 bins: each pulse gives one cache line of samples, and each
// output row of the tile is written in pulse order, so that neither side
// walks memory a whole pulse or a whole row apart per sample.
static void gather_part(zel8tsIQ *__restrict out, int stride, const zel8tsIQ *__restrict src, int step, int m,
                        int firstBin, int bins) {
  constexpr int TILE = 8;
  for (int j0 = 0; j0 < bins; j0 += TILE) {
    int nj = bins - j0 < TILE ? bins - j0 : TILE;
    const zel8tsIQ *p = src + firstBin + 1 + j0;
    zel8tsIQ *o = out + static_cast<ptrdiff_t>(j0) * stride;
    for (int i = 0; i < m; ++i, p += step)
      for (int j = 0; j < nj; ++j) o[static_cast<ptrdiff_t>(j) * stride + i] = p[j];
  }
}

void iTsGatherBins(zel8tsIQ *out, int stride, const tsIQRunLayout *L, int n, int firstBin, int bins) {
  int m = L->nPulses < n ? L->nPulses : n;
  int p = m < L->nFirst ? m : L->nFirst;
  if (m <= 0 || bins <= 0 || !L->pFirst) return;
  gather_part(out, stride, L->pFirst, L->iStride, p, firstBin, bins);
  if (m > p && L->pSecond) gather_part(out + p, stride, L->pSecond, L->iStride, m - p, firstBin, bins);
}
