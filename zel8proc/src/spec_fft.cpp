// FFT mode per-bin function: windowed Doppler spectrum, clutter filter,
// spectral sums, with the automatic choice among the rectangular, Hamming
// and Blackman windows by the clutter-to-signal ratio.
#include <cstring>

#include "spec_env.h"
#include "zel8proc/spectral.h"
#include "zel8ts_reader.h"

namespace {

// Design record of a window: windows 1, 0 and 2 have their own.
inline gaussClutterDesign *designOf(gaussClutterDesign *designs, int window) {
  // Each of the three windows the automatic choice tries has its own record, so trying them in
  // turn does not overwrite another's stored design; windows 3 and up share record 0 with window
  // 1.
  return window == 0 ? &designs[1] : window == 2 ? &designs[2] : &designs[0];
}

// The sums must follow the filter, which changes the spectrum in place: S is then the power left
// and T the power before filtering. With 9 removed and 1 left, T is 10; with no filter T equals S.
void onePass(float *spectrum, specSums *sums, const Ipp32fc *series, int length, int window,
             const zel8SpecFilt *filter, const specFilterEnv *env, gaussClutterDesign *designs, zel8DftWork *dft) {
  windowedPowerSpectrum(spectrum, series, window, dft, length);
  float removed =
      filter ? clutterFilterSpectrum(spectrum, filter, dft, env, window, designOf(designs, window)) : 0.0f;
  spectralSums(sums, spectrum, dft);
  sums->T = removed + sums->S;
}

} // namespace

// Bit 0x100 lets the filter's low byte override the default window, so 0x102 gives 2. The clamp
// turns larger values into 5, the automatic choice.
int iFilterWindow(const zel8SpecFilt *filter, int defaultWindow) {
  int w = filter && (filter->iWinType & 0x100) ? static_cast<int>(filter->iWinType & 0xFF) : defaultWindow;
  return w < 0 ? 0 : w > 5 ? 5 : w;
}

int fftBinSpectrum(float *spectrum, specSums *sums, const Ipp32fc *series, int length, int window,
                   const zel8SpecFilt *filter, const specFilterEnv *env, gaussClutterDesign *designs,
                   zel8DftWork *dft) {
  int n = dft->nPoints;
  *sums = specSums{};
  // Since n <= length <= DFT_MAX_POINTS past this check, scratch below can hold n floats.
  if (dft->iTag != DFT_WORK_TAG || n < 1 || length < n || length > DFT_MAX_POINTS) {
    windowedPowerSpectrum(spectrum, series, window, dft, length);   // reports the bad length
    std::memset(spectrum, 0, sizeof(float) * static_cast<size_t>(n > 0 ? n : 0));
    return window;
  }
  if (window != 5) {
    onePass(spectrum, sums, series, length, window, filter, env, designs, dft);
    return window;
  }
  // Automatic: Hamming first; little clutter tries the rectangular window,
  // much clutter the Blackman window.
  onePass(spectrum, sums, series, length, 1, filter, env, designs, dft);
  // The trial pass writes here, so the Hamming result survives if the trial is rejected.
  float scratch[DFT_MAX_POINTS];
  specSums other;
  // T/S is 1 plus removed over remaining power, so 1.78 means less than 0.78 of S was removed. An
  // all-zero spectrum meets neither condition and stays with Hamming.
  if (sums->T < 1.78f * sums->S) {
    onePass(scratch, &other, series, length, 0, filter, env, designs, dft);
    if (other.T < 1.26f * other.S) {
      std::memcpy(spectrum, scratch, sizeof(float) * static_cast<size_t>(n));
      *sums = other;
      return 0;
    }
  } else if (sums->T > 100.0f * sums->S) {
    onePass(scratch, &other, series, length, 2, filter, env, designs, dft);
    if (other.T > 316.0f * other.S) {
      std::memcpy(spectrum, scratch, sizeof(float) * static_cast<size_t>(n));
      *sums = other;
      return 2;
    }
  }
  return 1;
}

float fftBinOf(const Ipp32fc *series, int length, int bin, float *spectrum, fftUserRecord *u,
               procBinResult *result) {
  const zel8Global *g = pZel8Global();
  const cpiDescriptor *cpi = &pMmproc()->cpi;
  int f = iSpecBinFilter(g, cpi, bin);
  const zel8SpecFilt *rec = &g->zel8NV.spfilts[f];
  // Filter 0 still supplies its record here, so it can override the window although no filter is
  // then applied.
  int window = iFilterWindow(rec, iSpecDefaultWindow(g));
  int c = iProcCoPolChannel(g);
  specFilterEnv env{u->fPrf, fProcNoisePower(c), g->zel8NV.opprm.wavelength};
  specSums sums;
  int used = fftBinSpectrum(spectrum, &sums, series, length, window, f ? rec : nullptr, &env, u->design, u->dft);
  u->sums[bin] = sums;

  result->b[4] = 1;
  result->b[5] = static_cast<uint8_t>(used);
  result->b[6] = 0;
  // The samples are scanned only when the filter removed over 15 times the remaining power.
  if (!lSpecNoSaturationCheck(g) && sums.T - sums.S > 0.1f && sums.T > 16.0f * sums.S)
    result->b[6] = fMaxSamplePower(reinterpret_cast<const zel8tsIQ *>(series), length) > 0.95f ? 1 : 0;
  return sums.S;
}

float procFftBin(procChannel *channels, zel8PulseHdr **, int bin, int nPulses, procBinResult *result, void *user) {
  auto *u = static_cast<fftUserRecord *>(user);
  int c = iProcCoPolChannel(pZel8Global());
  // Without a set count, the pulses after the first are used: 64 with a first pulse of 4 gives 60.
  int length = u->nPulses > 0 ? u->nPulses : nPulses - u->iFirstPulse;
  const auto *series = reinterpret_cast<const Ipp32fc *>(channels[c].series + u->iFirstPulse);
  float local[DFT_MAX_POINTS];
  // Without a trips buffer the spectrum is dropped on return, leaving just the sums and result.
  float *spectrum = channels[c].trips[0] ? channels[c].trips[0] : local;
  return fftBinOf(series, length, bin, spectrum, u, result);
}
