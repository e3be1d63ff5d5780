// One step of the simulated pedestal: axes, PWBW, polarization, signal
// generator, transmitter, ship's motion, time-packet due, DualSys and BITE values.
#include <cmath>
#include <initializer_list>

#include "ant_angles.h"
#include "pedsim_xmt.h"
#include "tal/angle.h"

namespace {

// Advances the simulated pedestal to the time that the caller passes in. pedSimStep reads the
// commands in the shared record and writes the resulting state back there, while pedsim_state
// keeps the axis models and switch times between steps. The axes move before the ship, because
// iAz2 and iEl2 are computed from the new position. Delays are unsigned differences of millisecond
// times, so they survive a wrap of the counter.
constexpr uint32_t TX_WARMUP_MS = 60000;
constexpr uint32_t POLAR_SETTLE_MS = 1999;
constexpr uint32_t TIME_PACKET_MS = 60000;
constexpr uint32_t DUALSYS_PERIOD_MS = 60000;
constexpr uint32_t DUALSYS_HALF_MS = 30000;
constexpr uint32_t DUALSYS_STARTING_MS = 3000;
constexpr uint32_t BITE_STEP_MS = 1000;
constexpr double COUNTS_PER_METRE = 107.29324;     // 32-bit binary angle per metre of arc
// Just short of 0x40000000, which is 90 degrees, so the latitude cannot run over the pole.
constexpr int32_t LAT_LIMIT = 0x3FFF0000;
constexpr double SWING_RATE = 2 * M_PI / 60;       // one swing a minute, rad/s
constexpr double SWING_DEG_RATE = 0.10471976;      // the same as deg/s per deg of amplitude

int16_t binRate(float degPerSec) { return static_cast<int16_t>(iDegToBin16(degPerSec)); }

// Feeds one axis model from the commands and advances it.
void stepAxis(ant_axis_model *axis, int16_t mode, uint16_t posCmd, float rateCmd, float maxRate, float dt) {
  axis->iAxisMode = static_cast<uint8_t>(mode);
  axis->iAxisPosCmd = posCmd;
  axis->iAxisRateCmd = binRate(rateCmd);
  axis->iAxisMaxRate = binRate(maxRate);
  antAxisStep(axis, dt);
}

void stepTransmitter(ped_sim_shm *p, uint32_t now) {
  int32_t cmd = p->iControlBits;
  int32_t st = p->iStatusBits;
  if (st & ANT_BIT_TRPOWER) {
    // Radiate is decided before standby is updated below, so the step that ends the warm-up
    // reports standby alone and radiate follows one step later.
    if ((st & (ANT_BIT_RADIATE | ANT_ST_STANDBY)) && (cmd & ANT_BIT_RADIATE)) st |= ANT_BIT_RADIATE;
    else st &= ~ANT_BIT_RADIATE;
  }
  st = (st & ~ANT_BIT_SERVO) | (cmd & ANT_BIT_SERVO);
  if (cmd & ANT_BIT_TRPOWER) {
    if (st & ANT_BIT_TRPOWER) {
      if (now - p->iTxOnTimeMs > TX_WARMUP_MS) st |= ANT_ST_STANDBY;
    } else {
      // Only the change from off to on restarts the warm-up and drops bits left from the last run.
      st &= ~(ANT_BIT_RADIATE | ANT_ST_STANDBY);
      p->iTxOnTimeMs = now;
    }
    st |= ANT_BIT_TRPOWER;
  } else {
    st &= ~ANT_BIT_TRPOWER;
  }
  p->iStatusBits = st;
}

void stepShip(ped_sim_shm *p, float dt) {
  // Worked out in double so that the limits apply before the cast back to 32 bits. 1 m/s north
  // over 50 ms adds 5 counts.
  double lat = static_cast<int32_t>(p->iLat) + std::floor(p->fVelNorth * COUNTS_PER_METRE * dt + 0.5);
  if (lat > LAT_LIMIT) lat = LAT_LIMIT;
  if (lat < -LAT_LIMIT) lat = -LAT_LIMIT;
  p->iLat = static_cast<uint32_t>(static_cast<int32_t>(lat));
  // Longitude has no limit: the unsigned sum wraps round the full circle, and the signed 64-bit
  // step lets westward motion subtract.
  p->iLon += static_cast<uint32_t>(static_cast<int64_t>(std::floor(dt * p->fVelEast * COUNTS_PER_METRE + 0.5)));
  float h = p->fHeight + dt * p->fVelUp;
  p->fHeight = h < -1000 ? -1000 : h > 30000 ? 30000 : h;
  float phase = p->fSwingPhase + static_cast<float>(dt * SWING_RATE);
  if (phase >= 2 * M_PI) phase -= static_cast<float>(2 * M_PI);
  p->fSwingPhase = phase;
  p->iPitch = iDegToBin16(static_cast<float>(std::sin(phase) * p->fPitchSwing + p->fPitchCentre));
  p->iRoll = iDegToBin16(static_cast<float>(std::sin(phase + 0.5) * p->fRollSwing + p->fRollCentre));
  p->iHeading = iDegToBin16(static_cast<float>(std::sin(phase + 1) * p->fHeadingSwing + p->fHeadingCentre));
  // The rates are the derivatives of the sines above: a 10 degree swing peaks at about 1.05 deg/s.
  p->fPitchRate = static_cast<float>(std::cos(phase) * p->fPitchSwing * SWING_DEG_RATE);
  p->fRollRate = static_cast<float>(std::cos(phase + 0.5) * p->fRollSwing * SWING_DEG_RATE);
  p->fHeadingRate = static_cast<float>(std::cos(phase + 1) * p->fHeadingSwing * SWING_DEG_RATE);

  float az = fBin16ToRad(static_cast<int16_t>(p->iAzPos));
  float el = fBin16ToRad(static_cast<int16_t>(p->iElPos));
  float v[3] = {std::sin(az) * std::cos(el), std::cos(az) * std::cos(el), std::sin(el)};
  float angles[3] = {fBin16ToDeg180(p->iPitch), fBin16ToDeg180(p->iRoll), fBin16ToDeg180(p->iHeading)};
  float m[9], w[3];
  attitudeMatrix(m, angles);
  vec3Rotate(w, m, v);
  // Rounding can push the component just past 1, where asin would return NaN.
  float z = w[2] > 1 ? 1 : w[2] < -1 ? -1 : w[2];
  p->iAz2 = iRadToBin16(-std::atan2(w[1], w[0]));
  p->iEl2 = iRadToBin16(std::asin(z));
}

void stepDualSys(ped_sim_shm *p, pedsim_state *s, uint32_t now) {
  int32_t *w = p->iExtStatus;
  for (int off : {476, 480, 484, 488, 496, 512, 520, 536}) w[dualsys_word(off)] = 1;
  for (int off : {500, 508, 524, 532}) w[dualsys_word(off)] = 0;
  w[dualsys_word(504)] = (p->iNstBits >> 3) & 1;
  w[dualsys_word(528)] = (p->iNstBits >> 2) & 1;
  // Zero means no request; a taken request is cleared, and its mode stays in word 492 until the
  // next one.
  if (p->iDkorMode != 0) {
    w[dualsys_word(492)] = p->iDkorMode;
    p->iDkorMode = 0;
  }
  int32_t mode = w[dualsys_word(492)];
  bool firstHalf = now % DUALSYS_PERIOD_MS < DUALSYS_HALF_MS;
  bool a = w[dualsys_word(504)] && (mode == 1 || (mode == 3 && firstHalf));
  bool b = w[dualsys_word(528)] && (mode == 2 || (mode == 3 && !firstHalf));
  // One switch time serves both systems, because the mode and half-minute tests never let both be
  // active.
  if ((a && !s->lSysAActive) || (b && !s->lSysBActive)) s->iSwitchMs = now;
  s->lSysAActive = a;
  s->lSysBActive = b;
  int32_t phase = now - s->iSwitchMs < DUALSYS_STARTING_MS ? 1 : 2;
  w[dualsys_word(516)] = a ? phase : 0;
  w[dualsys_word(540)] = b ? phase : 0;
}

} // namespace

void pedSimStep(ped_sim_shm *p, pedsim_state *s, uint32_t now) {
  // A clock that went back gives a negative signed difference, and dt then becomes 0.
  int32_t elapsed = static_cast<int32_t>(now - p->iStepTimeMs);
  float dt = elapsed > 0 ? elapsed / 1000.0f : 0;
  p->iStepTimeMs = now;

  if (p->lResetReq) {
    p->lResetReq = 0;
    p->iStatusBits &= ~ANT_ST_SHUTDOWN;
  }

  const ant_manual_setup &setup = p->Setup;
  stepAxis(&s->Az, p->iAzModeCmd, p->iAzPosCmd, p->fAzRateCmd, setup.fazvelmax, dt);
  // Adding half of a 16-bit count rounds to nearest; just below the full circle the sum wraps to
  // 0.
  p->iAzPos = static_cast<uint16_t>((s->Az.iAxisPos + 0x8000u) >> 16);
  p->fAzRate = static_cast<float>(fBin32ToDeg180(static_cast<uint32_t>(s->Az.iAxisRate)));
  s->El.lAxisElevation = 1;
  s->El.lAxisSector = 1;
  s->El.iAxisLimitLow = static_cast<uint16_t>(setup.ielmin);
  s->El.iAxisLimitHigh = static_cast<uint16_t>(setup.ielmax);
  stepAxis(&s->El, p->iElModeCmd, p->iElPosCmd, p->fElRateCmd, setup.felvelmax, dt);
  p->iElPos = static_cast<uint16_t>((s->El.iAxisPos + 0x8000u) >> 16);
  p->fElRate = static_cast<float>(fBin32ToDeg180(static_cast<uint32_t>(s->El.iAxisRate)));

  if (p->iPwbwCmd != 4) p->iPwbwState = p->iPwbwCmd;

  // Command 7 keeps the present polarization and reports it as settled at once.
  if (p->iPolarCmd == 7) {
    p->iStatusBits |= ANT_BIT_POLAR;
  } else {
    // Must compare before the state is overwritten below, or no change would ever restart the
    // settling time.
    if (p->iPolarCmd != p->iPolarState) s->iPolarChangeMs = now;
    if (now - s->iPolarChangeMs > POLAR_SETTLE_MS) p->iStatusBits |= ANT_BIT_POLAR;
    else p->iStatusBits &= ~ANT_BIT_POLAR;
    p->iPolarState = p->iPolarCmd;
  }

  p->iSigGenLevel = p->iSigGenCmd;
  constexpr int32_t SIG_BITS = ANT_BIT_SIGGEN | ANT_BIT_SIGCW;
  p->iStatusBits = (p->iStatusBits & ~SIG_BITS) | (p->iControlBits & SIG_BITS);

  stepTransmitter(p, now);
  if (setup.istatus_format == 1) stepShip(p, dt);
  // The flag stays set until the send loop clears it and moves iTimePacketMs on.
  if (now - p->iTimePacketMs > TIME_PACKET_MS) p->lTimePacket = 1;
  stepDualSys(p, s, now);

  if (now - p->iBiteStepTimeMs > BITE_STEP_MS) {
    // Set to now rather than moved on by 1000, so a late step adds the values once and does not
    // catch up.
    p->iBiteStepTimeMs = now;
    for (int i = 0; i < 10; i++) p->iBiteItem[i] += i == 0 ? 1 : 10 * i;
  }
}
