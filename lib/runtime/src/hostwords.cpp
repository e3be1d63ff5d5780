// Batch-mode and filter-spec host words, CPU type names and the status of
// the signal-processing layer.
#include "hostwords.h"

#include <cmath>
#include <cstring>

namespace {

// floor(x * scale + 0.5), stored as its low 16 bits; not-a-number gives 0.
uint16_t scaled(float x, double scale) {
  double v = std::floor(static_cast<double>(x) * scale + 0.5);
  // Converting a double beyond the range of long long is undefined, so such values give 0 as well.
  if (!(v == v) || v > 9e18 || v < -9e18) return 0;
  // Larger results wrap rather than saturate: 700 at scale 100 is 70000 and is stored as 4464.
  return static_cast<uint16_t>(static_cast<long long>(v) & 0xFFFF);
}

} // namespace

// Fields whose words are missing stay zero, and words past BATCH_ARG_WORDS are ignored, so shorter
// and longer argument lists both decode.
void decodeBatchArgs(zel8BatchSetup *out, const uint16_t *w, int count) {
  std::memset(out, 0, sizeof *out);
  if (count > BATCH_ARG_WORDS) count = BATCH_ARG_WORDS;
  for (int i = 0; i < count; ++i) {
    const double v = w[i];
    switch (i) {
    case 0: out->lAvailable = w[0] & 1u; break;
    // Scales travel in steps of 0.0001 and offsets in steps of 0.01: word 12500 is a scale of
    // 1.25, or 125 as an offset.
    case 1: out->fLoPrfScl = static_cast<float>(v / 10000); break;
    case 2: out->fLoPrfOff = static_cast<float>(v / 100); break;
    case 3: out->fSampsScl = static_cast<float>(v / 10000); break;
    case 4: out->fSampsOff = static_cast<float>(v / 100); break;
    // Steps of 0.05, so word 3000 gives 150.
    case 5: out->fMaxUnfoldKM = static_cast<float>(v / 20); break;
    case 6: out->iLoPrfAvgSide = w[6]; break;
    case 7: out->fdBOverRefl = static_cast<float>(v / 100); break;
    case 8: out->fdBOverVel = static_cast<float>(v / 100); break;
    case 9: out->fdBOverWid = static_cast<float>(v / 100); break;
    case 10: out->fdBAddNseThr = static_cast<float>(v / 100); break;
    }
  }
}

// Inverse of decodeBatchArgs with the same scales. It always writes words 0 to 10, so w must have
// room for all of them.
int encodeBatchArgs(const zel8BatchSetup *in, uint16_t *w) {
  // Any nonzero value is sent as 1, because the decoder looks at bit 0 only and would read a 2 as
  // off.
  w[0] = in->lAvailable != 0 ? 1 : 0;
  w[1] = scaled(in->fLoPrfScl, 10000);
  w[2] = scaled(in->fLoPrfOff, 100);
  w[3] = scaled(in->fSampsScl, 10000);
  w[4] = scaled(in->fSampsOff, 100);
  w[5] = scaled(in->fMaxUnfoldKM, 20);
  w[6] = static_cast<uint16_t>(in->iLoPrfAvgSide & 0xFFFF);
  w[7] = scaled(in->fdBOverRefl, 100);
  w[8] = scaled(in->fdBOverVel, 100);
  w[9] = scaled(in->fdBOverWid, 100);
  w[10] = scaled(in->fdBAddNseThr, 100);
  return BATCH_ARG_WORDS;
}

// Takes no count: all six words must be present.
void decodeFilterSpecWords(zel8SpecFilt *out, const uint16_t *w) {
  std::memset(out, 0, sizeof *out);
  // The cast through int16_t restores the sign, so 0xFFFF is read as -1; the width in w[4] and the
  // window type in w[5] stay unsigned.
  out->iType = static_cast<int16_t>(w[0]);
  out->iMinWidth = static_cast<int16_t>(w[1]);
  out->iSlopePts = static_cast<int16_t>(w[2]);
  out->iEdgePts = static_cast<int16_t>(w[3]);
  out->fClutWidthMS = static_cast<float>(w[4] * 0.001);
  out->iWinType = w[5];
}

void encodeFilterSpecWords(uint16_t *w, const zel8SpecFilt *in) {
  w[0] = static_cast<uint16_t>(in->iType & 0xFFFF);
  w[1] = static_cast<uint16_t>(in->iMinWidth & 0xFFFF);
  w[2] = static_cast<uint16_t>(in->iSlopePts & 0xFFFF);
  w[3] = static_cast<uint16_t>(in->iEdgePts & 0xFFFF);
  // Thousandths, matching the 0.001 of the decoder: 1.5 is sent as 1500.
  w[4] = scaled(in->fClutWidthMS, 1000);
  w[5] = static_cast<uint16_t>(in->iWinType & 0xFFFF);
}

// Codes 10 to 15 have no name and get the default text. The strings are constants, so callers must
// not free or change them.
const char *sCpuTypeName(int code) {
  switch (code) {
  case 0: return "Unknown CPU";
  case 1: return "Pentium(R) based system";
  case 2: return "Pentium(R) with MMX(TM)";
  case 3: return "Pentium(R) Pro";
  case 4: return "Pentium(R) II";
  case 5: return "Pentium(R) III";
  case 6: return "Pentium(R) 4";
  case 7: return "Pentium(R) 4 Hyperthreaded";
  case 8: return "Pentium(R) 4 Hyperthread-Dual";
  case 9: return "Intel(R) Centrino mobile";
  case 16: return "Itanium(TM)";
  case 17: return "Itanium(TM) Dual";
  default: return "CPU not in talIppCpuType()";
  }
}

tal_status iIppStatus(IppStatus status) {
  // Only ippStsNoErr passes. IPP warnings are positive codes, and they too become
  // DSP_LIBRARY_ERROR with the library's text as argument.
  if (status == ippStsNoErr) return TAL_SUCCESS;
  return tal_status_args(DSP_LIBRARY_ERROR, 1, ippGetStatusString(status));
}
