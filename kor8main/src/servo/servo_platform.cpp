// Platform stabilisation: the rotation matrix of the ship's attitude and its
// time derivative, the pedestal angles turned into earth-referenced angles,
// and earth-frame velocity demands turned into pedestal demands that also
// cancel the platform's own motion.
//
// Matrix rows map the pedestal frame to the earth frame:
//   earth = M^T pedestal with M as laid out (m00 m01 m02 / m10 m11 m12 / m20 m21 m22).
#include <cmath>

#include "kor8main/servo.h"
#include "tal/angle.h"

void platformMatrix(const inuAttitude *inu, platformTransform *t) {
  const double r = fBin16ToRad(static_cast<int16_t>(inu->roll));
  const double p = fBin16ToRad(static_cast<int16_t>(inu->pitch));
  const double h = fBin16ToRad(static_cast<int16_t>(static_cast<uint16_t>(inu->heading - 0x4000)));
  // Rates stay in bin/s: dM then comes in the unit of the velocity
  // demands, which is what platformRates adds it to.
  const float R = inu->rollRate, P = inu->pitchRate, H = inu->headingRate;
  const float sr = static_cast<float>(std::sin(r)), cr = static_cast<float>(std::cos(r));
  const float sp = static_cast<float>(std::sin(p)), cp = static_cast<float>(std::cos(p));
  const float sh = static_cast<float>(std::sin(h)), ch = static_cast<float>(std::cos(h));
  float *m = t->M, *d = t->dM;
  m[0] = ch * cp;
  m[1] = -cp * sh;
  m[2] = -sp;
  m[3] = sh * cr - ch * sr * sp;
  m[4] = ch * cr + sh * sr * sp;
  m[5] = -cp * sr;
  m[6] = sh * sr + ch * cr * sp;
  m[7] = ch * sr - sh * cr * sp;
  m[8] = cp * cr;
  // Derivatives: d(sr) = cr R, d(cr) = -sr R, likewise for p with P and h with H.
  const float dsr = cr * R, dcr = -sr * R, dsp = cp * P, dcp = -sp * P, dsh = ch * H, dch = -sh * H;
  d[0] = dch * cp + ch * dcp;
  d[1] = -(dcp * sh + cp * dsh);
  d[2] = -dsp;
  d[3] = dsh * cr + sh * dcr - (dch * sr * sp + ch * dsr * sp + ch * sr * dsp);
  d[4] = dch * cr + ch * dcr + (dsh * sr * sp + sh * dsr * sp + sh * sr * dsp);
  d[5] = -(dcp * sr + cp * dsr);
  d[6] = dsh * sr + sh * dsr + (dch * cr * sp + ch * dcr * sp + ch * cr * dsp);
  d[7] = dch * sr + ch * dsr - (dsh * cr * sp + sh * dcr * sp + sh * cr * dsp);
  d[8] = dcp * cr + cp * dcr;
}

void platformAngles(uint16_t pedAz, uint16_t pedEl, platformTransform *t) {
  const double a = fBin16ToRad(static_cast<int16_t>(pedAz));
  const double e = fBin16ToRad(static_cast<int16_t>(pedEl));
  t->sinPedAz = static_cast<float>(std::sin(a));
  t->cosPedAz = static_cast<float>(std::cos(a));
  t->sinPedEl = static_cast<float>(std::sin(e));
  t->cosPedEl = static_cast<float>(std::cos(e));
  float *pv = t->pedVector, *ev = t->earthVector;
  const float *m = t->M;
  pv[0] = t->cosPedAz * t->cosPedEl;
  pv[1] = -t->sinPedAz * t->cosPedEl;
  pv[2] = t->sinPedEl;
  ev[0] = m[0] * pv[0] + m[3] * pv[1] + m[6] * pv[2];
  ev[1] = m[1] * pv[0] + m[4] * pv[1] + m[7] * pv[2];
  ev[2] = m[2] * pv[0] + m[5] * pv[1] + m[8] * pv[2];
  const float x = ev[0], y = ev[1], z = ev[2];
  t->earthAz = (x == 0.0f && y == 0.0f) ? 0.0f : static_cast<float>(M_PI / 2 - std::atan2(y, x));
  t->earthEl = z < 0.9f ? static_cast<float>(std::asin(std::fmax(-1.0f, z)))
                        : static_cast<float>(std::atan2(z, std::sqrt(x * x + y * y)));
}

void platformRates(int azDemand, int elDemand, const platformTransform *t, int16_t *azPed, int16_t *elPed) {
  const float *m = t->M, *dm = t->dM;
  const float x = t->earthVector[0], y = t->earthVector[1], z = t->earthVector[2];
  const float a = static_cast<float>(azDemand), b = static_cast<float>(elDemand);
  const float s = static_cast<float>(std::sin(t->earthAz)), c = static_cast<float>(std::cos(t->earthAz));
  const float ce = static_cast<float>(std::cos(t->earthEl));
  const float tt = a * c * ce - b * s * z;
  const float o = -ce * a * s - z * c * b;
  const float f = ce * b;
  const float u = dm[3] * x + dm[4] * y + dm[5] * z + (tt * m[3] + o * m[4] + f * m[5]);
  const float v = dm[0] * x + dm[1] * y + dm[2] * z + (tt * m[0] + o * m[1] + f * m[2]);
  const float sA = t->sinPedAz, cA = t->cosPedAz, sE = t->sinPedEl, cE = t->cosPedEl;
  const bool cosWins = std::fabs(cA) >= std::fabs(sA);
  float w;
  if (std::fabs(cE) >= 0.01f) w = (dm[6] * x + dm[7] * y + dm[8] * z + tt * m[6] + o * m[7] + f * m[8]) / cE;
  else w = cosWins ? -v / cA : -u / sA;
  float az;
  if (cE == 0.0f) az = 0.0f;
  else if (cosWins) az = (w * sA * sE - u) / (cA * cE);
  else az = (-v - w * cA * sE) / (sA * cE);
  *azPed = static_cast<int16_t>(static_cast<int32_t>(std::floor(az + 0.5f)));
  *elPed = static_cast<int16_t>(static_cast<int32_t>(std::floor(w + 0.5f)));
}
