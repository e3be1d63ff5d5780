// Angle queries and platform motion on the filters and the commanded state
// of tavo_antenna, and the small rotation algebra of the moving platform.
#include "ant_angles.h"

#include <cmath>
#include <cstring>

#include "ant_filter.h"
#include "tal/angle.h"
#include "tal/timerec.h"

namespace {

// Answers queries about antenna angles, platform position and velocity, and the commanded state,
// from the shared segment returned by pAntStatus. Filter queries run through predict, which holds
// the requested time near the last sample before calling filterPredict, and the getters then pick,
// convert or combine channels. Without a segment or filter binding the getters yield zeros instead
// of an error. The matrix functions at the end hold no state and supply the lever arm motion that
// antGetAntennaVelocity adds to the predicted platform velocity.
constexpr int32_t MAX_LOOKAHEAD_MS = 1000;   // no extrapolation beyond this past the last sample
constexpr double DEG_TO_RAD = 0.017453292;

// A prediction time more than a second after the last sample is pulled back to it.
uint32_t heldTime(uint32_t t, uint32_t last) {
  // The unsigned difference stays right when the millisecond counter wraps between the sample and
  // the request.
  int32_t ahead = static_cast<int32_t>(ElapsedMsClamp(t - last));
  // The fallback is the sample time itself, not the sample time plus the limit: with a last sample
  // at 5000, a lead of 1000 still gives 6000, while a lead of 1001 gives 5000.
  return ahead > MAX_LOOKAHEAD_MS ? last : t;
}

// Every channel is filled even when no filter is bound, because anglesAt and ratesAt ignore the
// status and use the values directly.
int predict(filter_binding *binding, uint32_t last, uint32_t t, double *values, int channels) {
  if (!binding || !binding->pMem) {
    for (int c = 0; c < channels; c++) values[c] = 0.0;
    return FILTER_EMPTY;
  }
  return filterPredict(binding, heldTime(t, last), values);
}

// Counts one access per public query. The predict functions, lAntAnglesHeld and
// antGetPlatformOffset do not count, so a getter built on them adds just one.
ant_status_shm *counted() {
  ant_status_shm *seg = pAntStatus();
  if (seg) seg->iAccessCount++;
  return seg;
}

void anglesAt(uint32_t t, uint16_t *az, uint16_t *el) {
  double v[ANT_ANGLE_CHANNELS];
  antPredictAngles(v, t);
  *az = iDegToBin16(static_cast<float>(v[0]));
  *el = iDegToBin16(static_cast<float>(v[1]));
}

void ratesAt(uint32_t t, float *azRate, float *elRate) {
  double v[ANT_ANGLE_CHANNELS];
  antPredictAngles(v, t);
  *azRate = static_cast<float>(v[2]);
  *elRate = static_cast<float>(v[3]);
}

// Sines and cosines of the attitude, each rounded to single precision; the
// heading is taken a quarter turn back.
struct trig {
  float sa, ca, sb, cb, sc, cc;
};

trig trigOf(const float angles[3]) {
  // The quarter turn makes heading 90 with the other two angles at zero give the identity in
  // attitudeMatrix; heading 0 gives about sc = -1 and cc = 0.
  double a = angles[0] * DEG_TO_RAD, b = angles[1] * DEG_TO_RAD, c = (angles[2] - 90.0) * DEG_TO_RAD;
  return {static_cast<float>(std::sin(a)), static_cast<float>(std::cos(a)), static_cast<float>(std::sin(b)),
          static_cast<float>(std::cos(b)), static_cast<float>(std::sin(c)), static_cast<float>(std::cos(c))};
}

} // namespace

int antPredictAngles(double values[6], uint32_t t) {
  ant_status_shm *seg = pAntStatus();
  // Without a segment the request time doubles as the sample time, so the difference is zero and
  // nothing is held.
  return predict(pAntAngleFilter(), seg ? seg->iAngleTimeMs : t, t, values, ANT_ANGLE_CHANNELS);
}

int antPredictAttitude(double values[12], uint32_t t) {
  ant_status_shm *seg = pAntStatus();
  return predict(pAntAttitudeFilter(), seg ? seg->iInuTimeMs : t, t, values, ANT_ATTITUDE_CHANNELS);
}

bool lAntAnglesHeld(uint32_t t) {
  ant_status_shm *seg = pAntStatus();
  if (!seg) return true;
  // No sample yet: the filter's newest point is not valid (read without
  // the lock: one byte, and a hint like the time beside it).
  const filter_memory &f = seg->AngleFilter.Head;
  // Both fields are copied once, so the values that pass the range check are the same ones that
  // form the index below.
  const int newest = f.iNewest, channels = f.iChannels;
  if (newest < 0 || newest >= ANT_FILTER_POINTS || channels != ANT_ANGLE_CHANNELS) return true;
  // A point takes 8 leading bytes, with its valid flag at byte 4, plus 8 bytes for each channel.
  const size_t stride = static_cast<size_t>(channels + 1) * 8;
  if (seg->AngleFilter.Points[static_cast<size_t>(newest) * stride + 4] == 0) return true;
  return heldTime(t, seg->iAngleTimeMs) != t;
}

void antGetAnglesBin16(uint16_t *az, uint16_t *el, uint32_t t) {
  counted();
  anglesAt(t, az, el);
}

void antGetAnglesBin16Now(uint16_t *az, uint16_t *el) {
  counted();
  anglesAt(GetTimeMs(), az, el);
}

void antGetRates(float *azRate, float *elRate, uint32_t t) {
  counted();
  ratesAt(t, azRate, elRate);
}

void antGetRatesNow(float *azRate, float *elRate) {
  counted();
  ratesAt(GetTimeMs(), azRate, elRate);
}

void antGetPointingError(int16_t *az, int16_t *el) {
  *az = *el = 0;
  ant_status_shm *seg = counted();
  if (!seg) return;
  uint16_t paz, pel;
  anglesAt(GetTimeMs(), &paz, &pel);
  // The 16-bit subtraction wraps, so the error takes the short way round: position 0x0010 against
  // command 0xFFF0 gives 32. In modes other than 2 the error stays 0.
  if (seg->iAzMode == 2) *az = static_cast<int16_t>(static_cast<uint16_t>(paz - seg->iAzPosCmd));
  if (seg->iElMode == 2) {
    // Adding 0x4000 moves the wrap point from 0 to 0xC000, so elevations just below and above zero
    // compare directly: 0xFFF0 against 0x0010 gives 0x3FF0 - 0x4010 = -32.
    int32_t e = static_cast<int32_t>(static_cast<uint16_t>(pel + 0x4000)) -
                static_cast<int32_t>(static_cast<uint16_t>(seg->iElPosCmd + 0x4000));
    // Elevation differences are clamped, not wrapped: 0xBFFF against 0xC000 gives 65535, which
    // becomes 32767 and keeps its sign instead of turning into -1.
    if (e > 32767) e = 32767;
    if (e < -32767) e = -32767;
    *el = static_cast<int16_t>(e);
  }
}

void antGetAzCommand(int16_t *mode, uint16_t *position, float *rate) {
  ant_status_shm *seg = counted();
  *mode = seg ? seg->iAzMode : 0;
  *position = seg ? seg->iAzPosCmd : 0;
  *rate = seg ? seg->fAzVelCmd : 0.0f;
}

void antGetElCommand(int16_t *mode, uint16_t *position, float *rate) {
  ant_status_shm *seg = counted();
  *mode = seg ? seg->iElMode : 0;
  *position = seg ? seg->iElPosCmd : 0;
  *rate = seg ? seg->fElVelCmd : 0.0f;
}

void antGetAzRateLimits(float limits[2]) {
  ant_status_shm *seg = counted();
  float max = seg ? seg->ActiveSetup.fazvelmax : 0.0f;
  limits[0] = -max;
  limits[1] = max;
}

void antGetElLimits(float rateLimits[2], float positionLimits[2]) {
  ant_status_shm *seg = counted();
  float max = seg ? seg->ActiveSetup.felvelmax : 0.0f;
  rateLimits[0] = -max;
  rateLimits[1] = max;
  positionLimits[0] = seg ? fBin16ToDeg270(static_cast<uint16_t>(seg->ActiveSetup.ielmin)) : 0.0f;
  positionLimits[1] = seg ? fBin16ToDeg270(seg->ActiveSetup.ielmax) : 0.0f;
}

void antGetPositionNow(double position[3]) {
  counted();
  double v[ANT_ATTITUDE_CHANNELS];
  antPredictAttitude(v, GetTimeMs());
  // The first two outputs are swapped against the filter's channel order: channel 7 comes first,
  // then 6.
  position[0] = v[7];
  position[1] = v[6];
  position[2] = v[8];
}

void antGetVelocityNow(float velocity[3]) {
  counted();
  double v[ANT_ATTITUDE_CHANNELS];
  antPredictAttitude(v, GetTimeMs());
  for (int i = 0; i < 3; i++) velocity[i] = static_cast<float>(v[9 + i]);
}

void antGetPlatformOffset(float offset[3]) {
  ant_status_shm *seg = pAntStatus();
  // Setup offsets are stored in hundredths, so 250 becomes 2.5.
  for (int i = 0; i < 3; i++) offset[i] = seg ? static_cast<float>(seg->ActiveSetup.iplatform_offset[i] * 0.01) : 0.0f;
}

void antGetAntennaVelocity(float velocity[3], const double attitude[12]) {
  counted();
  // The first six attitude channels alternate angle and rate, so even indices give the angles and
  // odd ones the rates.
  float angles[3] = {static_cast<float>(attitude[0]), static_cast<float>(attitude[2]), static_cast<float>(attitude[4])};
  float rates[3] = {static_cast<float>(attitude[1]), static_cast<float>(attitude[3]), static_cast<float>(attitude[5])};
  float arm[3];
  antGetPlatformOffset(arm);
  float m[9], turning[3];
  // The same arm must go to rateMatrix and vec3Rotate, since rateMatrix leaves the columns of zero
  // arm components unfilled.
  rateMatrix(m, rates, angles, arm);
  vec3Rotate(turning, m, arm);
  for (int i = 0; i < 3; i++) velocity[i] = turning[i] + static_cast<float>(attitude[9 + i]);
}

void attitudeMatrix(float m[9], const float angles[3]) {
  trig t = trigOf(angles);
  m[0] = t.ca * t.cc;
  m[1] = -t.ca * t.sc;
  m[2] = -t.sa;
  // cb sc - sb sa cc: with sa sc in place of sa cc the rows would not be
  // orthogonal and rateMatrix would not be this matrix's derivative.
  m[3] = t.cb * t.sc - t.sb * t.sa * t.cc;
  m[4] = t.sb * t.sa * t.sc + t.cb * t.cc;
  m[5] = -t.sb * t.ca;
  m[6] = t.cb * t.sa * t.cc + t.sb * t.sc;
  m[7] = t.sb * t.cc - t.cb * t.sa * t.sc;
  m[8] = t.cb * t.ca;
}

// The result is the time derivative of the transpose of attitudeMatrix: column 0 here
// differentiates row 0 there, and so on. Rates are in degrees per second, in the same order as the
// angles. With heading 90, the other angles zero, a heading rate of 10 and arm (2, 0, 0), m[3] is
// about -0.175 and the rotated arm gives about -0.35 in its second component.
void rateMatrix(float m[9], const float rates[3], const float angles[3], const float arm[3]) {
  trig t = trigOf(angles);
  float r0 = static_cast<float>(rates[0] * DEG_TO_RAD);
  float r1 = static_cast<float>(rates[1] * DEG_TO_RAD);
  float r2 = static_cast<float>(rates[2] * DEG_TO_RAD);
  const float sa = t.sa, ca = t.ca, sb = t.sb, cb = t.cb, sc = t.sc, cc = t.cc;
  // Clearing first matters because a column is filled only if its arm component is nonzero; a
  // skipped column would be multiplied by zero anyway.
  memset(m, 0, 9 * sizeof(float));
  if (arm[0] != 0.0f) {
    m[0] = -r2 * ca * sc - r0 * sa * cc;
    m[3] = -r2 * ca * cc + r0 * sa * sc;
    m[6] = -r0 * ca;
  }
  if (arm[1] != 0.0f) {
    m[1] = r2 * sb * sa * sc - r0 * sb * ca * cc - r1 * cb * sa * cc + r2 * cb * cc - r1 * sb * sc;
    m[4] = r2 * sb * sa * cc + r0 * sb * ca * sc + r1 * cb * sa * sc - r2 * cb * sc - r1 * sb * cc;
    m[7] = r0 * sb * sa - r1 * cb * ca;
  }
  if (arm[2] != 0.0f) {
    m[2] = -r2 * cb * sa * sc + r0 * cb * ca * cc - r1 * sb * sa * cc + r2 * sb * cc + r1 * cb * sc;
    m[5] = -r2 * cb * sa * cc - r0 * cb * ca * sc + r1 * sb * sa * sc - r2 * sb * sc + r1 * cb * cc;
    m[8] = -r0 * cb * sa - r1 * sb * ca;
  }
}

void vec3Rotate(float out[3], const float m[9], const float v[3]) {
  float r[3];
  for (int i = 0; i < 3; i++) r[i] = m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2];
  memcpy(out, r, sizeof r);   // out may be v
}

// Expects a limit of zero or more, applied symmetrically: limit 5 turns -7 into -5. A NaN value
// fails both comparisons and comes back unchanged.
float fAntRateLimit(float limit, float value) {
  if (value > limit) return limit;
  if (value < -limit) return -limit;
  return value;
}
