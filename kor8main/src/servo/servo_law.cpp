// The servo control law of one axis: coefficient compilation from the axis
// setup, angle acceptance, limits and auxiliary antenna, and the law itself
// (tach, overspeed, filtering, velocity and position loops, acceleration and
// soft limits, balance compensation, slew, internal pedestal model).
//
// The law runs in fixed point.  Sums that can pass 32 bits (virtual tach,
// its model correction, velocity smoothing, the pedestal model) are kept in
// 64-bit intermediates; results in range are the same as in 32 bits.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kor8main/kor8main.h"
#include "kor8main/servo.h"
#include "tal/angle.h"
#include "tal/polyfit.h"
#include "tal/timerec.h"

// Turns the angle and tach of an axis into a drive level between -2047 and 2047. servoRatesCompile
// first converts the setup into integer coefficients and limits; servoAcceptAngle then filters
// incoming angles into the axis state, and servoAxisLaw runs the loops on that state. Both axes
// share servoHistoryIndex, servoRingIndex and servoLawCycle, which the law reads but does not
// advance, so its caller has to step them between passes. Drive and tach levels use 20.48 counts
// per percent, and angles use 65536 counts per turn, so 16-bit wraparound is a full circle.
servoState servo;
servoCoefs servoCoef[2];
axisCommand axisCmd[2];
pedsimState pedsim[2];
uint16_t servoHistoryIndex;
uint32_t servoSampleMsHistory[SERVO_HISTORY];
uint16_t servoRingIndex;
uint16_t servoLawCycle;
uint8_t servoCycle;

namespace {

constexpr double kBinPerDeg = 65536.0 / 360.0;

// Halves round upward for either sign: 2.5 gives 3 and -2.5 gives -2.
int32_t roundI(double x) { return static_cast<int32_t>(std::floor(x + 0.5)); }
int16_t round16(double x) { return static_cast<int16_t>(roundI(x)); }
// 100 percent is 2048 counts, held to 2047 so that both directions have the same range.
int clampLevel(int64_t x) { return static_cast<int>(std::clamp<int64_t>(x, -2047, 2047)); }

// Law period 3T in seconds.
double lawPeriod() { return 3.0 * static_cast<double>(servoPeriod); }

float angleDeg(int axisIndex, uint16_t a) { return axisIndex == SERVO_AZ ? fBin16ToDeg(a) : fBin16ToDeg270(a); }

} // namespace

// Degrees per second for one percent of tach level. The divisor, and the result itself, must be
// nonzero because compileServoCoefs divides by it.
float fTachScale(const kor8_aesetup *ae) {
  if (ae->lusetach) return ae->ftach_cal_speed / ae->ftach_cal_level;
  return ae->fvtach_fullspeed / 100.0f;
}

void compileServoCoefs(servoCoefs *c, const kor8_aesetup *ae) {
  memset(c, 0, sizeof *c);
  const double t3 = lawPeriod();
  const float k = fTachScale(ae);
  // Scaled by 4096, from angle counts per second to level. With k = 0.4, full speed is 40 degrees
  // per second and the factor is 1152; 10 degrees per second is 1820 counts, and (1820 * 1152 +
  // 2048) / 4096 = 512, a quarter of full scale.
  c->rateToTach = round16(460.8 / k);
  // The inverse factor, scaled by 1024: k = 0.4 gives 3641, which turns level 512 back into 1821
  // counts per second.
  c->tachToRate = round16(k * 9102.2222);
  c->tachScale = k;
  // Gain in rate per drive count for one law period, with 16 fraction bits to match
  // pedsimState::rate; a drive of 2048 yields the full configured acceleration.
  c->pedsimAccel = round16(ae->fpedsim_accel * 65536.0 * (t3 * kBinPerDeg / 2048.0));
  // Drive change allowed per law pass. A slew time of 1 s at a 0.02 s period gives 2048 / 50,
  // rounded to 41; times below one period allow the full 2048 at once.
  c->slewStep = roundI(2048.0 / std::max(1.0, ae->fdrive_slewtime / t3));
  // A very long slew time would round to zero and freeze the drive, so at least one count is kept.
  if (c->slewStep == 0 && ae->fdrive_slewtime > 0) c->slewStep = 1;
  int bits = std::clamp<int>(ae->inbits, 0, 16);
  // Keeps the top bits of the angle: 14 input bits give 0xFFFC. The clamp above holds the shift
  // between 0 and 16.
  c->angleMask = static_cast<int16_t>(static_cast<uint16_t>(0xFFFFu << (16 - bits)));
  c->angleOffset = round16(ae->fangle_offset * kBinPerDeg);
  c->posSustain = round16(ae->fmotor_psustain * 20.48);
  c->negSustain = round16(ae->fmotor_nsustain * 20.48);
  c->posSlope = round16(ae->fdrive_pslope * 1024.0);
  c->negSlope = round16(ae->fdrive_nslope * 1024.0);
  c->velMax = round16(ae->fvel_max * 20.48);
  c->velDeadzone = round16(ae->fvel_deadzone * 20.48);
  c->velGain = round16(ae->fvel_slope * 32.0);
  if (ae->lintverr_inuse)
    c->intGain = static_cast<int16_t>(std::min(32767, roundI(t3 * 4096.0 * ae->fvel_slope / ae->fintverr_time)));
  // Bounds the integral term to fintverr_maxd percent of drive. For 10 percent and intGain 41, 205
  // * 4096 / 41 = 20480, which iVelocityLoop turns back into 205. The cap of 131071 keeps a
  // quarter of the integrator within 16 bits.
  if (c->intGain != 0) c->intLimit = std::min<int32_t>(131071, roundI(ae->fintverr_maxd * 20.48) * 4096 / c->intGain);
  // Capped at 2047 because the measured level is clamped there; a higher threshold could not be
  // reached.
  c->overspeedLevel = static_cast<int16_t>(std::min(2047, roundI((ae->fvel_max + ae->fvel_shdn_margin) * 20.48)));
  c->overspeedRuns = round16(ae->fvel_shdn_time / t3);
  const double f = ae->ftcal_shdn_pcnt / 100.0 + 1.0;
  c->tcalHigh = round16(f * 1024.0);
  c->tcalLow = round16(1024.0 / f);
  c->tcalFixed = round16(ae->ftcal_shdn_efix * kBinPerDeg);
  c->uantError = round16(ae->fuant_shdn_terr * 20.48);
  c->uantSamples = round16(ae->fuant_shdn_time / 0.1);
  for (int i = 0; i < 2; i++) {
    c->pservoHyst[i] = round16(ae->fpservo_hyst[i] * kBinPerDeg);
    c->pservoPos[i] = round16(ae->fpservo_pos[i] * kBinPerDeg);
  }
  for (int i = 0; i < 3; i++) c->pservoSlope[i] = round16(ae->fpservo_slope[i] * 115.2);
  // Levels where the slope changes, stored so that iPositionServoRate can start each segment where
  // the previous one ends.
  c->pservoLevel[0] = static_cast<int16_t>((c->pservoPos[0] * c->pservoSlope[0] + 512) >> 10);
  c->pservoLevel[1] = static_cast<int16_t>(
      (((c->pservoPos[1] - c->pservoPos[0]) * c->pservoSlope[1] + 512) >> 10) + c->pservoLevel[0]);
  c->driveOffset = round16(ae->fdrive_offset * 20.48);
  c->tachOffset = round16(ae->ftach_offset * 20.48);
  c->accelMargin = static_cast<int16_t>(std::min(2047, roundI(ae->faccelim_degss * ae->fmom_inertia / k * 20.48)));
  // In 128ths: a reach of 0 leaves the limit unchanged (128), 25 gives 96 and 100 gives 0.
  c->accelZeroScale = round16((100 - ae->iaccelim_zreach) * 1.28);

  // Mean drive slope over inertia is the rate per second at which speed dies away without drive;
  // the exponentials below all use it.
  const float s = (ae->fdrive_pslope + ae->fdrive_nslope) * 0.5f / ae->fmom_inertia;
  c->uantDecay24 = round16(std::exp(-2.4 * s) * 16384.0);
  const float u = static_cast<float>(std::exp(-0.1 * s));
  // Starts half a 0.1 s step into the decay, as if each drive sample acted at the middle of its
  // interval.
  float v = static_cast<float>(std::sqrt(static_cast<double>(u)) * 16384.0 * 0.1 / ae->fmom_inertia);
  for (int i = 0; i < 25; i++) {
    c->uantModel[i] = round16(v);
    v = u * v;
  }
  // Halving both end weights makes the 25 points a trapezoid sum over 24 intervals.
  c->uantModel[0] = static_cast<int16_t>(c->uantModel[0] >> 1);
  c->uantModel[24] = static_cast<int16_t>(c->uantModel[24] >> 1);

  // At most 64 pairs, so the 2N samples used by iVirtualTach fit its 128-entry ring. A time of
  // 0.25 s at a 0.02 s period gives 0.25 / 0.04 + 1 = 7.25, hence 7 pairs.
  c->vtachN = static_cast<int16_t>(std::min(64.0, std::floor(ae->fvtach_time / (2.0 * t3) + 1.0)));
  if (c->vtachN < 1) c->vtachN = 1;
  c->vtachNorm = 0;
  // Sum of the squared pair distances 1, 3, 5 and so on, the divisor of the least-squares slope;
  // three pairs give 1 + 9 + 25 = 35.
  for (int i = 1; i <= c->vtachN; i++) c->vtachNorm += (2 * i - 1) * (2 * i - 1);
  c->vtachMinTravel = roundI(ae->fvtach_mintravel * kBinPerDeg);
  c->vtachDecayN = round16(std::exp(-static_cast<double>(s) * t3 * c->vtachN) * 16384.0);
  const float step = static_cast<float>(std::exp(-t3 * s));
  float x = static_cast<float>(t3 * 131072.0 / ae->fmom_inertia);
  for (int i = 0; i < SERVO_VTACH_MAX; i++) {
    c->vtachModel[i] = round16(x);
    x = x * step;
  }
}

void resetServoAxis(servoAxis *axis, const servoCoefs *c) {
  axis->watch.holdoff = 34;
  // iVirtualTach looks at 2N angles, so the level is held at zero until the ring has been
  // refilled.
  axis->vtachHoldoff = static_cast<int16_t>(2 * c->vtachN + 2);
  axis->integrator = 0;
}

// This zeroes the coefficients too, including slewStep, so servoRatesCompile must follow before
// the law can move the drive.
void servoStateClear() {
  memset(&servo, 0, sizeof servo);
  memset(servoCoef, 0, sizeof servoCoef);
  for (axisCommand &c : axisCmd) {
    c.mode = 0;
    c.velLevel = 0;
    c.velocity = 0;
    c.driveLevel = 0;
    c.velDemand = 0;
    c.stabVelDemand = 0;
    c.target = 0;
  }
  memset(pedsim, 0, sizeof pedsim);
  memset(servoSampleMsHistory, 0, sizeof servoSampleMsHistory);
  servoHistoryIndex = servoRingIndex = servoLawCycle = 0;
  servoCycle = 0;
  memset(&inuRecord, 0, sizeof inuRecord);
  inuRecord.lNoData = 1;
  lInuStale = 1;
}

// Coefficients come first because the axis reset takes its holdoff from vtachN.
void servoRatesCompile() {
  compileServoCoefs(&servoCoef[SERVO_AZ], &kor8Live.azsetup);
  compileServoCoefs(&servoCoef[SERVO_EL], &kor8Live.elsetup);
  resetServoAxis(&servo.axis[SERVO_AZ], &servoCoef[SERVO_AZ]);
  resetServoAxis(&servo.axis[SERVO_EL], &servoCoef[SERVO_EL]);
  servoAxisLimitsUpdate();
}

void servoAxisLimitsUpdate() {
  servoAxis &az = servo.axis[SERVO_AZ];
  servoAxis &el = servo.axis[SERVO_EL];
  const bool aux = kor8Live.lAuxAnt_inuse && (statusFinal[70] & 1);
  if (aux) {
    az.auxOffset = static_cast<int16_t>(iDegToBin16(kor8Live.fAuxAnt_offsetAZ));
    el.auxOffset = static_cast<int16_t>(iDegToBin16(kor8Live.fAuxAnt_offsetEL));
    // With the axis reversed, azimuth turns by half a circle and elevation is mirrored: with no
    // offset, a raw elevation of 30 degrees becomes 180 - 30 = 150.
    const uint8_t rev = kor8Live.lAuxAnt_axisRev ? 1 : 0;
    az.flipped = rev;
    el.reversed = rev;
    el.flipped = rev;
  } else {
    az.auxOffset = el.auxOffset = 0;
    az.flipped = el.reversed = el.flipped = 0;
  }
  az.reversed = 0;
  const kor8_aesetup *ae[2] = {&kor8Live.azsetup, &kor8Live.elsetup};
  // Limits are reloaded from the setup on each call, so the narrowing of elevation below does not
  // build up over repeated calls.
  for (int i = 0; i < 2; i++) {
    servoAxis &a = servo.axis[i];
    a.softLow = iDegToBin16(ae[i]->fsoftlimits[0]);
    a.softHigh = iDegToBin16(ae[i]->fsoftlimits[1]);
    a.shutLow = iDegToBin16(ae[i]->fshutlimits[0]);
    a.shutHigh = iDegToBin16(ae[i]->fshutlimits[1]);
  }
  if (kor8Live.lstabilized) {
    // The highest allowed elevation is an antenna angle, while the soft limits are raw angles, so
    // the mapping in servoAcceptAngle is inverted here. Mirroring turns an upper bound into a
    // lower one, hence softLow in the reversed case. The bound is applied when it falls between
    // the existing limits and so can just tighten them.
    const uint16_t m = iDegToBin16(kor8Live.fInuMaxPedEL);
    const uint16_t f = el.flipped ? 0x8000 : 0;
    if (el.reversed) {
      const uint16_t e = static_cast<uint16_t>(-(f + m + el.auxOffset));
      if (iBin16ArcSideW(el.softLow, e, el.softHigh) == 0) el.softLow = e;
    } else {
      const uint16_t e = static_cast<uint16_t>(f + m - el.auxOffset);
      if (iBin16ArcSideW(el.softLow, e, el.softHigh) == 0) el.softHigh = e;
    }
  }
}

// Accepts a raw angle if the axis could have travelled that far since the last accepted one. step
// is extra travel allowed in counts, and e is a known shift of the angle reference, added to the
// old angle before comparing.
void servoAcceptAngle(int axisIndex, uint16_t a, uint32_t t, float maxRate, int step, int e) {
  servoAxis &ax = servo.axis[axisIndex];
  // The extra 2 ms leaves some travel allowed when two samples carry the same time.
  const double dt = static_cast<double>(ElapsedMsClamp(t - ax.angleTimeMs)) + 2.0;
  const double allowed = maxRate * 1.5 * 0.001 * dt;
  if (e != 0)
    tal_report_status(tal_status_args(axisIndex == SERVO_AZ ? 0xE000B : 0xE000C, 3, "%4.2f was %4.2f",
                                      static_cast<double>(angleDeg(axisIndex, a)),
                                      static_cast<double>(angleDeg(axisIndex, static_cast<uint16_t>(a - e)))),
                      0);
  // The 16-bit difference takes the short way round: from 0xFFFE to 0x0005 is 7 counts.
  const int jump = std::abs(static_cast<int>(static_cast<int16_t>(a - (ax.rawAngle + e))));
  // A refused angle leaves angleTimeMs alone, so the allowance grows until a lasting change is
  // accepted. At 40 degrees per second, 20 ms allows 1.2 degrees, and a 90 degree jump passes
  // after about 1.5 s.
  if ((jump - step) * 360.0 / 65536.0 < allowed) {
    // Offset, mirror, then half turn: servoAxisLimitsUpdate inverts exactly this order, so the two
    // must change together.
    int16_t ant = static_cast<int16_t>(ax.auxOffset + a);
    if (ax.reversed) ant = static_cast<int16_t>(-ant);
    if (ax.flipped) ant = static_cast<int16_t>(ant + 0x8000);
    const uint16_t old = ax.rawAngle;
    ax.antennaAngle = ant;
    ax.angleTimeMs = t;
    ax.rawAngle = a;
    if (ax.angleJumped) {
      tal_report_status(tal_status_args(axisIndex == SERVO_AZ ? 0xE0008 : 0xE0009, 3, "%4.2f was %4.2f",
                                        static_cast<double>(angleDeg(axisIndex, a)),
                                        static_cast<double>(angleDeg(axisIndex, old))),
                        0);
      ax.angleJumped = 0;
    }
  } else if (!ax.angleJumped) {
    tal_report_status(tal_status_args(axisIndex == SERVO_AZ ? 0xE0006 : 0xE0007, 3, "%4.2f was %4.2f",
                                      static_cast<double>(angleDeg(axisIndex, a)),
                                      static_cast<double>(angleDeg(axisIndex, ax.rawAngle))),
                      0);
    // Set on the first refusal and cleared on acceptance, so a run of refused angles is reported
    // once.
    ax.angleJumped = 1;
  }
}

// Drive needed to hold a steady speed: a fixed part per direction plus a slope. With posSustain
// 102 and posSlope 819, level 1000 gives 102 + 800 = 902. negSustain is added as it stands, so it
// carries its own sign.
int16_t iTachToSustainDrive(int level, const servoCoefs *c) {
  int64_t d = 0;
  if (level > 0) d = c->posSustain + ((static_cast<int64_t>(level) * c->posSlope + 512) >> 10);
  else if (level < 0) d = c->negSustain + ((static_cast<int64_t>(level) * c->negSlope + 512) >> 10);
  return static_cast<int16_t>(clampLevel(d));
}

// Adds the sustaining drive for the wanted speed, a correction for the tach error and, on request,
// the integral. It reads filteredTach, so the tach steps of the law must come first.
int16_t iVelocityLoop(int v, const servoCoefs *c, servoAxis *axis, bool integrate) {
  v = std::clamp<int>(v, -c->velMax, c->velMax);
  int32_t d = iTachToSustainDrive(v, c);
  const int e = static_cast<int16_t>(v - axis->filteredTach);
  // The deadzone is subtracted from the error, so the correction starts from zero at its edge.
  // With deadzone 20 and gain 64, an error of 30 adds (10 * 64 + 16) / 32 = 20.
  if (e > c->velDeadzone) d += ((e - c->velDeadzone) * c->velGain + 16) / 32;
  else if (e < -c->velDeadzone) d += ((e + c->velDeadzone) * c->velGain + 16) / 32;
  if (integrate) {
    int32_t i = axis->integrator;
    // The integrator stops growing when the error passes about 35 percent or the drive is far
    // beyond full scale, which prevents windup. Its stored value is still applied.
    if (e >= -715 && e <= 715 && d >= -4093 && d <= 4093) {
      i = std::clamp<int32_t>(i + e, -c->intLimit, c->intLimit);
      axis->integrator = i;
    }
    d += (static_cast<int16_t>(i / 4) * c->intGain) / 1024;
  }
  return static_cast<int16_t>(clampLevel(d));
}

// Turns a position error into a rate in counts per second along a curve of three slopes. moving is
// both input and output and carries the hysteresis between calls.
int32_t iPositionServoRate(int32_t error, const servoCoefs *c, uint8_t *moving) {
  const int32_t cc = std::abs(std::clamp<int32_t>(error, -32767, 32767));
  if (cc < c->pservoHyst[0]) {
    *moving = 0;
    return 0;
  }
  // With thresholds 9 and 18, an error of 12 leaves a resting axis at rest but keeps a moving one
  // going until the error drops below 9.
  if (cc <= c->pservoHyst[1] && !*moving) return 0;
  *moving = 1;
  int32_t e;
  if (cc < c->pservoPos[0]) e = (cc * c->pservoSlope[0] + 512) / 1024;
  else if (cc < c->pservoPos[1]) e = c->pservoLevel[0] + ((cc - c->pservoPos[0]) * c->pservoSlope[1] + 512) / 1024;
  else e = c->pservoLevel[1] + ((cc - c->pservoPos[1]) * c->pservoSlope[2] + 512) / 1024;
  e = std::clamp(e, -2047, 2047);
  const int32_t result = (e * c->tachToRate + 512) / 1024;
  return error > 0 ? result : -result;
}

// Fits a polynomial to recent tach samples and evaluates it at the newest one, which smooths with
// less lag than a mean. Weights fall from 1 at the newest to 1/n at the oldest. If the fit fails
// or no time is set, the newest raw sample is returned.
float fTachFilter(const int16_t *history, int order, float seconds) {
  const int h = servoHistoryIndex;
  if (seconds <= 0) return history[h];
  const int n = std::max(order + 1, static_cast<int>(roundI(seconds / lawPeriod())));
  poly_fit_sums fit;
  if (iPolyFitInit(&fit, order) != 1) return history[h];
  for (int i = 0; i < n; i++) {
    const int idx = ((h - i) % SERVO_HISTORY + SERVO_HISTORY) % SERVO_HISTORY;
    PolyFitAdd(&fit, static_cast<float>(i), history[idx], static_cast<float>(n - i) / static_cast<float>(n));
  }
  poly_coefs p;
  if (iPolyFitSolve(&fit, &p, nullptr, order) != 1) return history[h];
  return fPolyFitEval(&p, 0.0f);
}

// Estimates speed from angles alone by pairing samples from the outside of the window inward, each
// pair weighted by its distance in law periods.
int16_t iVirtualTach(servoAxis *axis, const servoCoefs *c, const kor8_aesetup *ae) {
  const int n = c->vtachN;
  const int r = servoRingIndex;
  int k = 2 * n - 1;
  int a = r, b = (r - k) & 127;
  int64_t sum = 0;
  int32_t travel = 0;
  while (k > 0) {
    const int32_t d = static_cast<int16_t>(axis->lawAngleRing[a] - axis->lawAngleRing[b]);
    // Moves halfway towards each larger displacement, so one outlying pair counts for half: 40
    // then 30 gives 20 then 25.
    if (d > travel) travel = (travel + d) / 2;
    if (-d > travel) travel = (travel - d) / 2;
    sum += static_cast<int64_t>(k) * d;
    a = (a - 1) & 127;
    b = (b + 1) & 127;
    k -= 2;
  }
  const int64_t perSec = static_cast<int64_t>(1.0 / lawPeriod() + 0.5);
  // Two pairs moving 5 counts per period give (3 * 15 + 1 * 5) / 10 = 5, then scaled to one
  // second.
  const int32_t rate = static_cast<int16_t>(sum * perSec / (c->vtachNorm ? c->vtachNorm : 1));
  const int32_t level = (rate * c->rateToTach + 2048) / 4096;
  // Less travel than the minimum reads as standstill, so angle jitter does not appear as speed.
  if (travel < c->vtachMinTravel) return 0;
  if (ae->lvtach_model == 0.0f) return static_cast<int16_t>(level);
  // The slope describes the middle of the window, so it is decayed to the present and the effect
  // of the drives since then is added. The factor 8 raises 14 fraction bits to the 17 of
  // vtachModel.
  int64_t acc = static_cast<int64_t>(level) * c->vtachDecayN * 8;
  int j = (r - n + 1) & 127;
  // Runs from the older drives to the previous pass, ring entry r - 1, because this pass stores
  // its own drive later.
  for (int m = n - 1; m >= 1; m--, j = (j + 1) & 127) acc += static_cast<int64_t>(axis->lawDriveRing[j]) * c->vtachModel[m];
  return static_cast<int16_t>((acc >> 16) / 2);
}

// Mean drive beyond what the mean speed needs, divided by the change in tach over eight samples,
// with 18 fraction bits. The end samples count half, so nine values weigh as eight.
int32_t iTachCalRatio(const servoAxis *axis, const servoCoefs *c, int32_t *accel) {
  const servoWatchBlock &w = axis->watch;
  const int x = w.checkIndex - 1;
  auto slot = [&](const int16_t *ring, int back) { return static_cast<int32_t>(ring[(x - back) & 31]); };
  auto mean = [&](const int16_t *ring) {
    int32_t s = (slot(ring, 0) >> 1) + (slot(ring, 8) >> 1);
    for (int i = 1; i <= 7; i++) s += slot(ring, i);
    return s / 8;
  };
  const int32_t mt = mean(w.tachRing), md = mean(w.driveRing);
  *accel = (slot(w.tachRing, 0) - slot(w.tachRing, 8)) * 1365;
  // Without a change in speed there is no ratio, and 0 is returned with *accel also 0.
  if (*accel == 0) return 0;
  return static_cast<int32_t>((static_cast<int64_t>(md - iTachToSustainDrive(mt, c)) << 18) / *accel);
}

// Computes one pass for one axis and returns the output level. Without lLocalServo the tach steps
// are skipped and the law works on the tach and velocity already held in the axis.
int16_t servoAxisLaw(axisCommand *cmd, servoAxis *axis, const servoCoefs *c, const kor8_aesetup *ae,
                     pedsimState *ped, uint32_t overspeedBit, int adcTach, float synchroRate, bool isElevation) {
  const int h = servoHistoryIndex;
  const int r = servoRingIndex;
  if (lLocalServo) {
    // 1. Tach level.
    int32_t level;
    bool overRange = false;
    if (ae->lusetach && ae->lpedsim) {
      level = clampLevel((static_cast<int64_t>((ped->rate + 0x8000) >> 16) * c->rateToTach + 2048) / 4096);
    } else if (ae->lusetach) {
      // Tested on the raw reading, since the offset and clamp below would hide a converter value
      // beyond full scale. It counts towards overspeed at any level.
      overRange = adcTach < -2047 || adcTach > 2047;
      level = adcTach - c->tachOffset;
      if (!ae->ltach_positive) level = -level;
      level = clampLevel(level);
    } else if (ae->iang_source == 1 && !ae->lpedsim) {
      level = clampLevel(roundI(synchroRate * 2047.0 / ae->fvtach_fullspeed));
    } else {
      // Stored even during the holdoff, which is what fills the ring for iVirtualTach.
      axis->lawAngleRing[r] = static_cast<int16_t>(axis->rawAngle);
      if (axis->vtachHoldoff > 0) {
        level = 0;
        axis->vtachHoldoff--;
      } else {
        level = iVirtualTach(axis, c, ae);
      }
      level = clampLevel(level);
    }
    // 2. Overspeed: the bit comes on the (overspeedRuns + 2)-th run in a row.
    if (level > -c->overspeedLevel && level < c->overspeedLevel && !overRange) axis->overspeedCount = 0;
    else if (axis->overspeedCount > c->overspeedRuns) iSetShutdownBit(overspeedBit);
    else axis->overspeedCount++;
    // 3. Filtering.
    axis->rawTachHistory[h] = static_cast<int16_t>(level);
    axis->filteredTach = static_cast<int16_t>(
        clampLevel(static_cast<int64_t>(fTachFilter(axis->rawTachHistory, ae->iTachFiltOrder, ae->fTachFiltSecs))));
    axis->filteredTachHistory[h] = axis->filteredTach;
    int32_t vel = (axis->filteredTach * c->tachToRate + 512) / 1024;
    // velocity follows the antenna direction, while filteredTach stays in the motor direction for
    // iVelocityLoop.
    if (axis->reversed) vel = -vel;
    axis->velocity = static_cast<int16_t>(vel);
    // 4. Smoothed velocity.
    if (kor8Live.lstabilized) {
      int16_t &slot = axis->stabHistory[servoLawCycle & 15];
      // The slot still holds the angle from 16 passes ago, so it must be read before it is
      // overwritten.
      const int32_t d = static_cast<int16_t>(axis->servoAngle - slot);
      const int32_t k = static_cast<int32_t>(64.0 / lawPeriod());
      const int64_t v = (static_cast<int64_t>(d) * k + 512) / 1024;
      slot = axis->servoAngle;
      axis->velocityAcc = static_cast<int32_t>((v * 4096 + static_cast<int64_t>(axis->velocityAcc) * 960 + 512) / 1024);
    } else {
      axis->velocityAcc = static_cast<int32_t>(
          (static_cast<int64_t>(axis->velocity) * 16384 + static_cast<int64_t>(axis->velocityAcc) * 768 + 512) / 1024);
    }
    // Both filters settle at 64 times the velocity: adding 4v and keeping 960/1024, or adding 16v
    // and keeping 768/1024.
    axis->smoothedVelocity = static_cast<int16_t>((axis->velocityAcc + 32) / 64);
  }

  // 5. Mode.
  int32_t out = 0;
  bool fastSlew = false;
  const uint8_t mode = cmd->mode;
  // A shutdown or mode 0 asks for zero drive at twice the slew step, so the drive ramps down
  // instead of dropping at once.
  if (getShutdownWord() != 0 || mode == 0) {
    out = 0;
    fastSlew = true;
  } else {
    // The drive is taken directly and no loop runs, but the acceleration, soft limit and slew
    // steps still apply.
    if (mode == 4) {
      out = cmd->driveLevel;
    } else {
      bool integrate = true;
      if (mode == 2) {
        cmd->velDemand = cmd->velocity;
      } else if (mode == 1) {
        // The first factor gives hundredths of a percent: velLevel 1024 becomes 5000, or 50
        // percent, which at tachScale 0.4 is 20 degrees per second or 3640 counts.
        int32_t d = static_cast<int32_t>(((cmd->velLevel * 625 + 64) >> 7) * c->tachScale * kBinPerDeg * 0.01);
        if (axis->reversed) d = -d;
        cmd->velDemand = static_cast<int16_t>(d);
      } else {
        const uint16_t target = cmd->target;
        // A new target counts as moving, so even a step smaller than the upper hysteresis
        // threshold is carried out.
        if (axis->lastTarget != static_cast<int16_t>(target)) {
          axis->lastTarget = static_cast<int16_t>(target);
          axis->moving = 1;
        }
        int32_t error;
        // Elevation is compared on a scale starting at -90 degrees, so the path does not cross
        // straight down: from 170 to -80 the error is -250, not +110. Azimuth takes the short way.
        if (isElevation)
          error = static_cast<int32_t>(static_cast<uint16_t>(target + 0x4000)) -
                  static_cast<int32_t>(static_cast<uint16_t>(axis->servoAngle + 0x4000));
        else
          error = static_cast<int16_t>(target - axis->servoAngle);
        cmd->velDemand = static_cast<int16_t>(iPositionServoRate(error, c, &axis->moving));
        integrate = axis->moving != 0;
      }
      // The loop follows stabVelDemand; the velDemand stored above does not reach the drive within
      // this function.
      int32_t v = (cmd->stabVelDemand * c->rateToTach + 2048) / 4096;
      if (axis->reversed) v = -v;
      out = iVelocityLoop(v, c, axis, integrate);
    }
    // 6. Acceleration limit.
    if (ae->laccelim_on) {
      // Near standstill, within 2 percent at most, the sustaining drive is chosen by the direction
      // wanted, so that the limit leaves room to overcome friction at the start.
      const int band = std::min(41, 5 * c->velDeadzone);
      int32_t s;
      if (axis->filteredTach < -band || axis->filteredTach > band) s = iTachToSustainDrive(axis->filteredTach, c);
      else s = out > 0 ? c->posSustain : out < 0 ? c->negSustain : 0;
      int32_t hi = s + c->accelMargin, lo = s - c->accelMargin;
      // Pulls the limit towards zero so that braking may go further: s = 900 with margin 300 gives
      // lo = 600, and a scale of 96 makes it 450.
      if (s > 0 && lo > 0) lo = lo * c->accelZeroScale / 128;
      if (s <= 0 && hi < 0) hi = hi * c->accelZeroScale / 128;
      out = std::min(out, hi);
      out = std::max(out, lo);
    }
    // 7. Soft limits.
    if (ae->lsoftlimits_on) {
      const int side = iBin16ArcSideW(axis->softLow, axis->rawAngle, axis->softHigh);
      // Distances are signed, negative beyond the limit, so that the curve drives back. At 5
      // degrees past softHigh, d2 is 64626 - 65536 = -910.
      int32_t d1 = static_cast<uint16_t>(axis->rawAngle - axis->softLow);
      if (side < 0 && d1 != 0) d1 -= 65536;
      int32_t d2 = static_cast<uint16_t>(axis->softHigh - axis->rawAngle);
      if (side > 0 && d2 != 0) d2 -= 65536;
      // Local flags set to 1 skip the resting part of the hysteresis and leave axis->moving
      // untouched; the integrator is likewise left out.
      uint8_t m1 = 1, m2 = 1;
      const int32_t r1 = iVelocityLoop((iPositionServoRate(-d1, c, &m1) * c->rateToTach + 2048) / 4096, c, axis, false);
      const int32_t r2 = iVelocityLoop((iPositionServoRate(d2, c, &m2) * c->rateToTach + 2048) / 4096, c, axis, false);
      // Sorted because the two drives can come out in either order, and the clamp needs lo below
      // hi.
      const int32_t lo = r1 <= r2 ? r1 : r2;
      const int32_t hi = r1 <= r2 ? r2 : r1;
      if (out <= lo) {
        out = lo;
        // When a limit takes over, the drive may change twice as fast to brake in time. A bound at
        // full scale restricts nothing and does not count.
        if (lo > -2047) fastSlew = true;
      }
      if (out >= hi) {
        out = hi;
        if (hi < 2047) fastSlew = true;
      }
    }
  }
  // 8. Balance compensation (every mode).
  if (ae->lUseBalanceComp)
    out += roundI(std::sin((fBin16ToDeg180(axis->rawAngle) - ae->fBalanceCompAngle) * M_PI / 180.0) *
                  ae->fBalanceCompDrive * 20.48);
  // 9. Slew.
  const int32_t step = fastSlew ? 2 * c->slewStep : c->slewStep;
  // From drive 100 towards 1000 with slewStep 41, the result is 141, or 182 on fast slew. The
  // stored drive is the start of the next pass.
  axis->drive = static_cast<int16_t>(clampLevel(axis->drive + std::clamp(out - axis->drive, -step, step)));
  out = axis->drive;
  axis->driveHistory[h] = static_cast<int16_t>(out);
  // Uses the same index as lawAngleRing, so iVirtualTach can match drives to angles.
  axis->lawDriveRing[r] = static_cast<int16_t>(out);
  // 10. Internal pedestal model.
  if (ae->lpedsim) {
    const int64_t o = std::max<int64_t>(1, static_cast<int64_t>(0.9 / servoPeriod));
    int64_t q = static_cast<int64_t>(out) * c->pedsimAccel + ped->rate;
    // Friction takes a share of the rate plus a constant part, and the bound at zero lets it stop
    // the pedestal but not reverse it.
    if (q > 0) q = std::max<int64_t>(0, q - (q + 10000000) / o);
    else if (q < 0) q = std::min<int64_t>(0, q - (q - 10000000) / o);
    q = std::clamp<int64_t>(q, INT32_MIN, INT32_MAX);
    ped->rate = static_cast<int32_t>(q);
    // The position moves with the samples' time (pedsimAdvance), not by a
    // whole law period here.
  }
  // 11. Output.
  if ((statusFinal[KOR8_SLOCAL_BYTE] & 1) || ae->lpedsim) out = 0;
  if (ae->ldrive_positive) out = -out;
  // The offset is removed even at zero drive, after the sign change, so it is expressed in output
  // polarity.
  out -= c->driveOffset;
  return static_cast<int16_t>(clampLevel(out));
}

void pedsimAdvance(pedsimState *ped, uint32_t t) {
  // The whole time since the last sample, however long: a pedestal turns on
  // at its rate while the processor is held up (a stopped or starved
  // process), so that the angles after the gap still agree with the tach.
  // A clock that went back gives no time (a small step is clamped; a large
  // one shows as more than 24 days).
  const uint32_t elapsed = ElapsedMsClamp(t - ped->iTimeMs);
  // The first call just records the time, since there is no earlier sample to measure from.
  if (ped->lTimed && elapsed < 0x80000000u) {
    // rate is 16-bit binary angles per second in 16.16, which is 32-bit
    // binary angles per second.
    const int64_t rounded = ((static_cast<int64_t>(ped->rate) + 0x8000) >> 16) << 16;
    // A rate of 1820 counts per second over 10 ms adds 18.2 counts of 16-bit angle. Unsigned
    // overflow is a full turn, so no wrap handling is needed.
    ped->position += static_cast<uint32_t>(rounded * static_cast<int64_t>(elapsed) / 1000);
  }
  ped->iTimeMs = t;
  ped->lTimed = 1;
}

// Works on rawAngle, the same frame in which the limits are stored, so offset and mirroring do not
// move the shutdown limits.
void shutdownLimitCheck(const kor8_aesetup *ae, const servoCoefs *, const servoAxis *axis, uint32_t lowBits,
                        uint32_t highBits) {
  if (!ae->lshutlimits_on) return;
  const int side = iBin16ArcSideW(axis->shutLow, axis->rawAngle, axis->shutHigh);
  if (side < 0) iSetShutdownBit(lowBits);
  else if (side > 0) iSetShutdownBit(highBits);
}

// The angle must be raw, like the stored limits. One outside the range is replaced by the limit on
// its side; with soft limits off it passes unchanged.
uint16_t iSoftLimitClamp(uint16_t angle, const kor8_aesetup *ae, const servoAxis *axis) {
  if (!ae->lsoftlimits_on) return angle;
  const int side = iBin16ArcSideW(axis->softLow, angle, axis->softHigh);
  if (side < 0) return axis->softLow;
  if (side > 0) return axis->softHigh;
  return angle;
}
