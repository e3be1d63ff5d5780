// Synchro software demodulator.  The three winding readings become two
// orthogonal components x, y, rectified with the sign of the reference; the
// loop drives sin(angle error) = sin(theta) x + cos(theta) y to zero with a
// second-order (angle and rate) integrator.  A synchro at angle a gives
// x = A cos(a + 150 deg), y = A sin(a + 150 deg) in this wiring.
#include "vez/synchro.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "tal/angle.h"

constexpr double kHalfPi = 1.5707963705062866;            // pi / 2 in single precision
constexpr double kBinPerRad = 683565275.576;               // 2^31 / pi
constexpr double kWiringOffset = 2.6179938779914917;      // 150 degrees

synchroState *synchroInit(double sampleRateHz, double referenceHz, uint16_t startAngle, double startRateDps,
                          tal_status *status) {
  if (!(sampleRateHz > 0) || !(referenceHz > 0) || !std::isfinite(sampleRateHz) || !std::isfinite(referenceHz) ||
      !std::isfinite(startRateDps)) {
    *status = tal_errno_status_args(EINVAL, 1, "synchroInit");
    return nullptr;
  }
  auto *s = static_cast<synchroState *>(calloc(1, sizeof(synchroState)));
  if (!s) {
    *status = tal_errno_status_args(errno ? errno : ENOMEM, 1, "synchroInit");
    return nullptr;
  }
  s->dAlpha = std::pow(0.05, 1.0 / (2.0 * sampleRateHz));
  s->fRateHz = static_cast<float>(sampleRateHz);
  double len = std::round(2.0 * sampleRateHz / referenceHz);
  s->iAvgLen = len < 3 ? 3 : len > SYNCHRO_AVG_MAX ? SYNCHRO_AVG_MAX : static_cast<int32_t>(len);
  s->uAngle = static_cast<uint32_t>(startAngle) << 16;
  s->iRate = static_cast<int32_t>(iDegToBin32(startRateDps / sampleRateHz));
  *status = TAL_SUCCESS;
  return s;
}

void synchroFree(synchroState *s) { free(s); }

void synchroProcess(synchroState *s, double intervalUs, float syRef, float sy12, float sy13, float sy23) {
  if (!s) return;
  double periods = intervalUs * 1e-6 * s->fRateHz;
  if (!(periods >= 0.5 && periods <= 1.5)) {
    s->uBadInterval++;
    return;
  }
  const float k = 0.5773503f;
  float x = (2 * sy12 + sy13 - sy23) / 3.0f;
  float y = ((2 * sy23 + sy12) * k + (2 * sy13 - sy12) * k + (sy13 + sy23) * k) / 3.0f;
  double amplitude = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
  double a = s->dAlpha;
  s->dRefLevel = a * s->dRefLevel + (1 - a) * std::fabs(syRef) * kHalfPi;
  s->dSigLevel = a * s->dSigLevel + (1 - a) * amplitude * kHalfPi;

  // Near the reference's zero crossing the windings carry no usable sign.
  if (!(std::fabs(syRef) > 0.1 * s->dRefLevel)) {
    x = y = 0;
  } else if (syRef < 0) {
    x = -x;
    y = -y;
  }
  double theta = -(static_cast<int32_t>(s->uAngle) / kBinPerRad) - kWiringOffset;
  double error = s->dSigLevel > 0.1 ? (std::sin(theta) * x + std::cos(theta) * y) / s->dSigLevel : 0.0;

  s->fErr[s->iErrIdx] = static_cast<float>(error);
  s->iErrIdx = (s->iErrIdx + 1) % s->iAvgLen;
  double sum = 0;
  for (int i = 0; i < s->iAvgLen; i++) sum += s->fErr[i];
  double avg = sum / s->iAvgLen;

  if (!(s->dRefLevel > 0.1) || !(s->dSigLevel > 0.1)) {
    s->iRate = 0;
  } else {
    double limit = std::round(static_cast<double>(iDegToBin32(72.0)) / s->fRateHz);
    double rate = std::round(avg * 3e7 / s->fRateHz + s->iRate);
    rate = rate < -limit ? -limit : rate > limit ? limit : rate;
    s->iRate = static_cast<int32_t>(rate);
    double step = std::round(avg * 8e9 / s->fRateHz + s->iRate);
    // Modulo 2^32: the step is well inside +-2^62, so the int64 wraps right.
    s->uAngle += static_cast<uint32_t>(static_cast<int64_t>(step));
  }
  s->uGood++;
}

uint16_t synchroGetAngle(const synchroState *s) { return s ? static_cast<uint16_t>(s->uAngle >> 16) : 0; }

float fSynchroRateDegPerSec(const synchroState *s) {
  return s ? static_cast<float>(fBin32ToDeg180(static_cast<uint32_t>(s->iRate)) * s->fRateHz) : 0.0f;
}

int iSynchroGetState(const synchroState *s, float *refLevel, float *sigLevel, uint32_t *refused) {
  if (refLevel) *refLevel = s ? static_cast<float>(s->dRefLevel) : 0;
  if (sigLevel) *sigLevel = s ? static_cast<float>(s->dSigLevel) : 0;
  if (refused) *refused = s ? s->uBadInterval : 0;
  if (!s || s->uGood <= static_cast<uint32_t>(std::lround(2.0 * s->fRateHz))) return 0;
  int bits = 0;
  if (!(s->dRefLevel > 0.1)) bits |= SYNCHRO_REF_LOW;
  if (s->dRefLevel > 0.95) bits |= SYNCHRO_REF_HIGH;
  if (!(s->dSigLevel > 0.1)) bits |= SYNCHRO_SIG_LOW;
  if (s->dSigLevel > 0.95) bits |= SYNCHRO_SIG_HIGH;
  return bits;
}
