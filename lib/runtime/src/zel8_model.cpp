// Processor model and GPARM field functions.
#include "zel8_model.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>

#include "datatypes.h"

namespace {

// Answers questions about a processor from its dspHandle, such as its data types, range limits,
// pulse widths and output layout, and converts raw GPARM words into physical values. Most
// differences between models are branches on iModel, with both ZEL6 variants treated alike through
// this test. No function keeps state, so calls may come in any order; out-of-range input is mostly
// clamped or answered with a fallback value rather than reported.
bool is_zel6(const dspHandle *h) { return h->iModel == DSP_MODEL_ZEL6 || h->iModel == DSP_MODEL_ZEL6_2; }

void add_all(dsp_data_mask *set, std::span<const int> types) {
  for (int t : types) dtMaskSet(set, t);
}

constexpr int kBase[] = {1, 2, 3, 4, 8, 9, 10, 11, 18, 23};
constexpr int kFlags[] = {29, 30};
constexpr int kHGroup[] = {25, 26, 46, 47, 50, 51};
constexpr int kVGroup[] = {27, 28, 48, 49, 52, 53};
constexpr int kHVGroup[] = {5, 12, 14, 15, 16, 24, 19, 20};

// Sizes of the optional output items, by flag bit 0..10.
constexpr int kItemSize[11] = {8, 2, 2, 2, 128, 2, 6, 2, 4, 2, 28};

} // namespace

int iGparmVersionCmp(const uint16_t *g, int major, int minor) {
  // The major number is split: bits 12 to 15 are its low four bits and bits 9 to 11 its next
  // three. 0x1200 gives 1 + 16 = 17.
  int blockMajor = (g[0] >> 12) | ((g[0] >> 5) & 0x70);
  if (blockMajor != major) return blockMajor > major ? 1 : -1;
  int blockMinor = (g[51] >> 4) & 0xF;
  if (blockMinor != minor) return blockMinor > minor ? 1 : -1;
  return 0;
}

void dtMaskForModel(const dspHandle *h, dsp_data_mask *set, bool baseOnly, int pol) {
  std::memset(set, 0, sizeof *set);
  add_all(set, kBase);
  if (h->iModel == DSP_MODEL_ZEL8) add_all(set, kFlags);
  if (baseOnly) return;
  if (h->iOptionFlags & 1) {
    switch (pol) {
    case 0: add_all(set, kHGroup); break;
    case 1: add_all(set, kVGroup); break;
    case 2: add_all(set, kHGroup); add_all(set, kVGroup); add_all(set, kHVGroup); break;
    case 3: add_all(set, kHVGroup); break;
    default: break;
    }
  } else if (pol == 2) {
    // Without option bit 0, pol 2 gets both single groups but not kHVGroup; other pol values keep
    // the base set.
    add_all(set, kHGroup);
    add_all(set, kVGroup);
  }
}

void getProcDataMask(const dspHandle *h, dsp_data_mask *set) { *set = h->dataMask; }

int iModelMaskBits(const dspHandle *h) { return h->iModel == DSP_MODEL_ZEL8 ? 63 : 7; }

bool lModelIsZel8(const dspHandle *h) { return h->iModel == DSP_MODEL_ZEL8; }

float fModelRangeStep(const dspHandle *h, int pw) {
  if (pw < 0 || pw > 3) pw = 0;
  int v = h->iRangeStep[pw];
  // A step of 12500 gives 0.125; a missing or negative step gives 1 rather than zero.
  return v < 1 ? 1.0f : static_cast<float>(v * 1e-5);
}

float fGparmSaturationDbm(const uint16_t *g) { return ((g[51] >> 8) & 0xF) == 1 ? 6.0f : 4.5f; }

float fGparmNoiseDbm(const dspHandle *h, bool first, const uint16_t *g) {
  if (h->iModel == DSP_MODEL_ZEL7 || h->iModel == DSP_MODEL_ZEL8) {
    // Word 5 counts in quarters from 3584 and word 31 is a signed slope in 1/65536: with g[5] =
    // 14336 the product is 0 and the saturation level remains.
    double x = fGparmSaturationDbm(g) + (g[5] * 0.25 - 3584) * static_cast<int16_t>(g[31]) / 65536.0;
    // Word 49 is a signed offset in hundredths: 150 lowers the second value by 1.5.
    if (!first) x -= static_cast<int16_t>(g[49]) / 100.0;
    return static_cast<float>(x);
  }
  return g[5] / 64.0f;
}

float fGparmNoiseStdvDb(const dspHandle *h, bool first, const uint16_t *g) {
  if (h->iModel != DSP_MODEL_ZEL8) return 0.0f;
  // Word 48 packs two signed bytes in tenths: 0xFB05 gives 0.5 for the first and -0.5 for the
  // second.
  auto b = static_cast<int8_t>(first ? (g[48] & 0xFF) : (g[48] >> 8));
  return b / 10.0f;
}

float fGparmNoiseMeanIQ(const uint16_t *g, bool q) {
  uint16_t w = g[q ? 7 : 6];
  // Bit 9 of word 58 tells that the word is a packed float; otherwise it is a signed fraction,
  // 0x4000 being 0.5.
  if (g[58] & 0x200) return fUnpackFloat16One(w, 1);
  return static_cast<float>(static_cast<int16_t>(w) / 32768.0);
}

float fModelMaxRangeKm(const dspHandle *h, float prf) {
  // Half the speed of light in km/s over the PRF: 1000 Hz gives 149.9 km, which for a model other
  // than ZEL6 ends as 107.9 after the deductions of 32 and 10.
  double r = prf > 0 ? 149896.25 / prf : 0.0;
  if (is_zel6(h)) {
    r -= 84;
    if (r > 992) r = 992;
  } else {
    r -= 32;
    if (r > 650) r = 650;
  }
  r -= 10;
  return r < 0 ? 0.0f : static_cast<float>(r);
}

float fModelRangeRes(const dspHandle *h) {
  if (is_zel6(h)) return h->iClock != 0 ? static_cast<float>(299792.5 / (h->iClock / 6.0)) : 1.0f;
  return static_cast<float>(h->iRangeStep[0] * 1e-5);
}

float fPrtCountUSec() { return 0.16666667f; }

float fModelAqClockPeriod(const dspHandle *h) {
  if (is_zel6(h)) return h->iClock != 0 ? static_cast<float>(1000000.0 / (h->iClock * 0.5)) : 1.0f;
  return 0.13898541f;
}

float fConstFiveSixths() { return 0.8333333f; }

int iModelMaxBins(const dspHandle *h) {
  if (is_zel6(h)) return 1024;
  return h->iModel == DSP_MODEL_ZEL8 ? 3072 : 2048;
}

int iModelCode11(const dspHandle *h) { return h->iModel >= 5 && h->iModel <= 8 ? 11 : 0; }

int iConstSeven() { return 7; }

int iProcInterfaceType(const dspHandle *h) { return h->iInterfaceType; }

int iRangeMaskBits() { return 8192; }

namespace {

// Counts periods of 6 MHz: a PRF of 1000 gives 6000, while 50 would give 120000 and is held at
// 65535. The negated test also catches NaN.
int prt_count(double prf) {
  if (!(prf > 0)) return 65535;
  double c = std::floor(6000000.0 / prf + 0.5);
  return c < 1 ? 1 : c > 65535 ? 65535 : static_cast<int>(c);
}

} // namespace

int iPrfToPrtCount(const dspHandle *, uint16_t prf) { return prt_count(prf); }

int iPrfToPrtCountF(const dspHandle *, float prf) { return prt_count(prf); }

float fPrtCountToPrf(const dspHandle *, uint16_t count) {
  // Avoids dividing by zero and returns the upper limit of the result.
  if (count == 0) return 65535.0f;
  double f = 6000000.0 / count;
  return static_cast<float>(f < 1 ? 1 : f > 65535 ? 65535 : f);
}

int iProcHandleSize() { return static_cast<int>(sizeof(dspHandle)); }

int iProcModel(const dspHandle *h) { return h->iModel; }

int iModelLimit1024or256(const dspHandle *h) { return h->iModel == DSP_MODEL_ZEL8 ? 1024 : 256; }

int iModelLimit1024or128(const dspHandle *h) { return h->iModel == DSP_MODEL_ZEL8 ? 1024 : 128; }

int iProcFlagBits23(const dspHandle *h) { return static_cast<int>((h->iOptionFlags >> 2) & 3); }

bool lModelNotZel6(const dspHandle *h) { return !is_zel6(h); }

bool lModelIsZel6(const dspHandle *h) { return is_zel6(h); }

bool lModelValueOk(const dspHandle *h, int value) {
  int limit = h->iModel == DSP_MODEL_ZEL7 ? 16 : h->iModel == DSP_MODEL_ZEL8 ? 2048 : 2;
  return value >= 0 && value < limit;
}

int iOutputItemOffset(uint32_t item, uint32_t flags) {
  int bit = -1;
  if (item != 0) {
    if (item & (item - 1)) return 0;   // not a single item
    bit = __builtin_ctz(item);
    if (bit > 10) return 0;
  }
  int off = 0;
  int end = bit < 0 ? 11 : bit;
  // Adds the sizes of the flagged items below the wanted one: item 0x10 with flags 0x13 gives 8 +
  // 2 = 10. Item 0 runs through all bits and so gives the record size, here 138.
  for (int b = 0; b < end; ++b)
    if (flags >> b & 1) off += kItemSize[b];
  return off;
}

int iOutputRecordSize(uint32_t flags) { return iOutputItemOffset(0, flags); }

uint16_t iModelOutputTypes(const dspHandle *h, uint32_t *out) {
  // Stays 0 for a model in none of the branches. For ZEL8, option bits 4 to 7 move to bits 12 to
  // 15: flags 0x30 give 0x3077.
  uint32_t t = 0;
  if (is_zel6(h)) t = 0x000F;
  else if (h->iModel == DSP_MODEL_ZEL7) t = 0x0037;
  else if (h->iModel == DSP_MODEL_ZEL8) t = 0x0077 | ((h->iOptionFlags & 0xF0) << 8);
  if (out) *out = t;
  return static_cast<uint16_t>(t);
}

int nPulseWidths(const dspHandle *h) {
  int n = h->nPulseWidths;
  // The limits of 1 and 4 keep the index valid for the callers that walk iPulseWidth, whatever the
  // handle says.
  return n < 1 ? 1 : n > 4 ? 4 : n;
}

float fPulseWidthUSec(const dspHandle *h, int i) {
  int n = nPulseWidths(h);
  if (i < 0) i = 0;
  if (i > n - 1) i = n - 1;
  return h->iPulseWidth[i] / 100.0f;
}

int iPulseWidthIndex(const dspHandle *h, float usec) {
  // Compares in hundredths of a microsecond, so 0.8 becomes 80.
  auto w = static_cast<uint16_t>(static_cast<long long>(std::floor(100.0 * usec + 0.5)));
  int best = 0;
  long long bestDist = -1;
  for (int i = 0; i < nPulseWidths(h); ++i) {
    long long d = std::llabs(static_cast<long long>(w) - h->iPulseWidth[i]);
    // The strict comparison leaves a tie with the lower index.
    if (bestDist < 0 || d < bestDist) {
      best = i;
      bestDist = d;
    }
  }
  return best;
}

int iPulseWidthIndexOfInt(const dspHandle *h, int width) { return iPulseWidthIndex(h, width / 100.0f); }
