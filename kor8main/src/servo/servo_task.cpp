// The "Servos" task: once per servo tick it acquires the analog inputs and
// the angle sensors of both axes, accepts the angles, hands them to the
// antenna library and to the waiting host senders, runs the control law of
// one axis (AZ, EL, then the stabilisation step, in a cycle of three ticks)
// and writes the drive to the card's analog output and the steppers.
//
// The tick never blocks on output: the analog output and the control lines
// are register writes, the angle log is a shared-memory store taken only
// when its mutex is free, and the reports go through the non-blocking
// console paths.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ant_intake.h"
#include "kor8main/kor8main.h"
#include "kor8main/servo.h"
#include "tal/angle.h"
#include "tal/timer.h"
#include "vez/kx44_aliases.h"

// Runs the servo's periodic work on data held at file scope. A tick goes through servoTick, which
// raises the step lines, samples the card, lets servoReadAxes publish angles and run one third of
// the control cycle, logs the angles, and drops the step lines again. The angles are published
// under angleSampleLock, so a waiter sees both axes of one sample. servoTaskStart has to run
// before the first tick, because it builds the synchro states and loads the encoder geometry, and
// servoTaskEnd frees those states after the last one.
pthread_mutex_t angleSampleLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t angleSampleReady = PTHREAD_COND_INITIALIZER;
// Goes up under angleSampleLock just before the broadcast, so a waiter can compare it with the
// value it saw before to tell a new sample from a spurious wake-up.
volatile uint32_t angleSampleCount;
volatile uint32_t servoTickCount;
float adcVolts[10];
platformTransform platform;
// Starts with lNoData set, so the zeros of the empty record do not pass for a level platform.
inuAttitude inuRecord = [] {
  inuAttitude r{};
  r.lNoData = 1;
  return r;
}();
// Starts at 1, which keeps stabilising() false until an attitude has arrived.
volatile uint8_t lInuStale = 1;
synchroState *servoSynchro[2];

// Angle-log mutex: orders the antenna library's angle logging of the servo
// task with the network receive loop's notes (angleLogLock).
pthread_mutex_t angleLogMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Survives a restart of the task: servoTaskStart reloads the geometry fields but leaves iAngle and
// lSynced as they were.
kx44Encoder shaftEncoder[2];
bool wantSynchro, wantTach;
int muxChannel;
// Cleared by servoTaskStart so that servosTask takes a new time base from the card before it adds
// periods to deadline.
bool deadlineRead;
uint32_t deadline;
// Lineplan signals of the servo (bit numbers of the signal tables).
enum : int { SIG_PED_AZ = 0, SIG_PED_EL = 16, SIG_EARTH_AZ = 32, SIG_EARTH_EL = 48, SIG_STEP_CNT_AZ = 256,
             SIG_STEP_UP_AZ = 264, SIG_STEP_CNT_EL = 272, SIG_STEP_UP_EL = 280 };

// The byte is bit / 8 and the position bit % 8, lowest first: signal 264 is bit 0 of byte 33.
bool signalBit(const uint8_t *table, int bit) { return (table[bit >> 3] >> (bit & 7)) & 1; }
void setSignal(uint8_t *table, int bit, bool on) {
  const uint8_t m = static_cast<uint8_t>(1u << (bit & 7));
  table[bit >> 3] = on ? static_cast<uint8_t>(table[bit >> 3] | m) : static_cast<uint8_t>(table[bit >> 3] & ~m);
}
// Stores the low byte first. The signal number must be a multiple of 8, because its low three bits
// are dropped: 16 writes bytes 2 and 3.
void setWord(uint8_t *table, int bit, uint16_t value) {
  table[bit >> 3] = static_cast<uint8_t>(value & 0xFF);
  table[(bit >> 3) + 1] = static_cast<uint8_t>(value >> 8);
}

const kor8_aesetup *setupOf(int axis) { return axis == SERVO_AZ ? &kor8Live.azsetup : &kor8Live.elsetup; }

bool cardWithPanel() { return kx44Card[0] != nullptr && kx44HasPanel[0]; }

// True while the platform transform is in force.
bool stabilising() {
  if (!kor8Live.lstabilized || lInuStale) return false;
  // Either of the two bits in 0xA0 takes the platform transform out of force, unless the setup
  // says to ignore them.
  if (!kor8Live.linu_inv_ignore && (inuRecord.inuStatus & 0xA0)) return false;
  return true;
}

// Shaft encoder angle of an axis (0 without its card).
uint16_t iShaftEncoderAngle(int axis, bool proximity, int *step, int *shift) {
  // Without a card this returns before *step is written, so the caller's own step value stays in
  // place.
  const kor8_aesetup *ae = setupOf(axis);
  *shift = 0;
  Kx44Unit *card = kx44Card[ae->lShaftSecKX44 ? 1 : 0];
  if (!card) return 0;
  // The product is the number of counts per turn. 1024 ticks times 4 indexes gives 4096 counts, or
  // 16 units of a 65536-unit turn. The floor of 1 keeps a zero setup from dividing by zero.
  const int ticks = ae->iShaftTicksPerIndex * ae->iShaftIndxsPerRevol;
  *step = iDegToBin16(360.0f / static_cast<float>(ticks > 1 ? ticks : 1));
  kx44Encoder &enc = shaftEncoder[axis];
  // The offset is added because the encoder works in raw angles; servoReadAxes subtracts the same
  // offset from the result.
  const uint16_t prox = static_cast<uint16_t>(ae->iShaftProxAngle + servoCoef[axis].angleOffset);
  const uint16_t old = enc.iAngle;
  const int r = iKx44ReadShaftEncoder(card, &enc, axis == SERVO_AZ, proximity ? &prox : nullptr);
  // The 16-bit difference takes the short way round: from 65530 to 10 is +16, not -65520.
  const int16_t moved = static_cast<int16_t>(enc.iAngle - old);
  // 181 units are just under one degree. Smaller corrections are not reported as a shift, and
  // neither is a large movement without bit 0 of the result or the proximity switch.
  if (((r & 1) || proximity) && (moved > 181 || moved < -181)) *shift = moved;
  // Calibration status variables.
  const int indexCal = axis == SERVO_AZ ? 83 : 86, cal = indexCal + 1, failed = indexCal + 2;
  const uint8_t indexed = enc.lSynced ? 1 : 0;
  statusIn[indexCal] = indexed;
  // With several indexes per turn, an index alone does not tell which one was met. The calibrated
  // flag is therefore set when the proximity switch is on and the encoder is synced, and drops as
  // soon as the sync is lost.
  if (ae->iShaftIndxsPerRevol > 1) {
    statusIn[cal] = static_cast<uint8_t>(statusIn[cal] & indexed);
    if (proximity && indexed) {
      statusIn[cal] = 1;
      statusIn[failed] = 0;
    }
  } else {
    // A single index per turn fixes the angle by itself, so calibration simply follows the sync
    // state.
    statusIn[cal] = indexed;
    if (indexed) statusIn[failed] = 0;
  }
  return enc.iAngle;
}

void runLaw(int axis) {
  // Without a panel card the tach input is 0, and the law still runs.
  const kx44Analog *st = kx44Card[0] && kx44HasPanel[0] ? pKx44SynchroState(kx44Card[0]) : nullptr;
  int adcTach = 0;
  if (st) adcTach = static_cast<int>(std::floor(2047.0 * st->fVal[axis == SERVO_AZ ? KX44_AN_AZ_TACH : KX44_AN_EL_TACH] + 0.5));
  const float synchroRate = servoSynchro[axis] ? fSynchroAngleDeg(servoSynchro[axis]) : 0.0f;
  const int16_t drive = servoAxisLaw(&axisCmd[axis], &servo.axis[axis], &servoCoef[axis], setupOf(axis), &pedsim[axis],
                                     axis == SERVO_AZ ? 0x20u : 0x40u, adcTach, synchroRate, axis == SERVO_EL);
  // Scales the drive to a fraction of 10 V: a drive of 2047 with a 5 V maximum gives 0.5. Without
  // a card the law has run but its drive is not output here.
  if (Kx44Unit *card = kx44Card[0])
    Kx44SetAnalogOut(card, axis, drive / 2047.0f * setupOf(axis)->fMaxDriveVoltage / 10.0f);
}

void stabilisationStep() {
  if (!stabilising()) {
    axisCmd[SERVO_AZ].stabVelDemand = axisCmd[SERVO_AZ].velDemand;
    axisCmd[SERVO_EL].stabVelDemand = axisCmd[SERVO_EL].velDemand;
  } else {
    int16_t az, el;
    // Both demands are turned in one call because the rotation couples the axes: an azimuth demand
    // alone can need movement of both pedestal axes.
    platformRates(axisCmd[SERVO_AZ].velDemand, axisCmd[SERVO_EL].velDemand, &platform, &az, &el);
    axisCmd[SERVO_AZ].stabVelDemand = az;
    axisCmd[SERVO_EL].stabVelDemand = el;
  }
  // The slot is filled before the index moves on, so the newest sample lies one behind
  // servoHistoryIndex, and angles and time share the same slot.
  const int h = servoHistoryIndex;
  servo.axis[SERVO_AZ].angleHistory[h] = static_cast<int16_t>(servo.axis[SERVO_AZ].rawAngle);
  servo.axis[SERVO_EL].angleHistory[h] = static_cast<int16_t>(servo.axis[SERVO_EL].rawAngle);
  servoSampleMsHistory[h] = servo.sampleTimeMs;
  servoHistoryIndex = static_cast<uint16_t>(h >= SERVO_HISTORY - 1 ? 0 : h + 1);
  // The mask wraps correctly only if SERVO_RING is a power of two; the history index above wraps
  // by comparison and has no such limit.
  servoRingIndex = static_cast<uint16_t>((servoRingIndex + 1) & (SERVO_RING - 1));
}

} // namespace

void servoReadAxes(int16_t indexShift[2]) {
  // Cleared first, so the caller gets defined shifts even when the angles are not read locally.
  indexShift[0] = indexShift[1] = 0;
  const kx44Analog *st = cardWithPanel() ? pKx44SynchroState(kx44Card[0]) : nullptr;
  const uint8_t *sts = kor8Lineplan ? lplReadStatusLines(kor8Lineplan, nullptr) : nullptr;
  if (lLocalAngles) {
    // Held over both axes and the earth angles, so that no waiter sees a new azimuth beside an old
    // elevation.
    pthread_mutex_lock(&angleSampleLock);
    servo.sampleTimeMs = uMsecClock();
    servoAxisLimitsUpdate();
    for (int axis = 0; axis < 2; axis++) {
      const kor8_aesetup *ae = setupOf(axis);
      const servoCoefs &c = servoCoef[axis];
      uint16_t a = 0;
      // Size of one input count in 16-bit angle units: 12 bits give 16, and 16 bits or more give
      // 1.
      int step = 1 << (16 - (ae->inbits > 16 ? 16 : ae->inbits));
      int shift = 0;
      if (ae->lpedsim) {
        pedsimAdvance(&pedsim[axis], servo.sampleTimeMs);
        // Rounds the model's position to its upper 16 bits: 0x00018000 becomes 2. Rounding up past
        // full scale wraps to 0, which is the same angle.
        a = static_cast<uint16_t>((pedsim[axis].position + 0x8000u) >> 16);
      } else if (ae->iang_source == 1) {
        if (synchroState *s = servoSynchro[axis]) {
          // Without panel data nothing new is fed in, and the angle comes from the state as it
          // stands.
          if (st) {
            const int base = axis == SERVO_AZ ? KX44_AN_AZ_SYREF : KX44_AN_EL_SYREF;
            synchroProcess(s, st->fVal[KX44_AN_INTERVAL], st->fVal[base], st->fVal[base + 1], st->fVal[base + 2],
                           st->fVal[base + 3]);
          }
          a = synchroGetAngle(s);
          if (iSynchroGetState(s, nullptr, nullptr, nullptr) != 0 && ae->lSynchroShdnCheck)
            iSetShutdownBit(axis == SERVO_AZ ? 0x2000u : 0x4000u);
        }
        // This source needs no index search, so its indexed flag is simply set.
        statusIn[axis == SERVO_AZ ? 83 : 86] = 1;
      } else if (ae->iang_source == 2) {
        const bool prox = (statusFinal[axis == SERVO_AZ ? 90 : 91] & 1) != 0;
        a = iShaftEncoderAngle(axis, prox, &step, &shift);
      } else {
        // Parallel angle bits: sPedAZ[15:0] / sPedEL[15:0] on the status lines.
        uint16_t word = 0;
        if (sts) {
          const int base = (axis == SERVO_AZ ? SIG_PED_AZ : SIG_PED_EL) >> 3;
          word = static_cast<uint16_t>(sts[base] | (sts[base + 1] << 8));
        }
        // Masked before the BCD conversion, so that input bits outside the mask cannot enter the
        // digits.
        a = static_cast<uint16_t>(word & static_cast<uint16_t>(c.angleMask));
        if (ae->lbcd_input) a = iBcdToBin16(a);
        statusIn[axis == SERVO_AZ ? 83 : 86] = 1;
      }
      // Applies to every source, the simulated pedestal included, and wraps: 100 minus 200 gives
      // 65436, which is -100 as a signed angle.
      a = static_cast<uint16_t>(a - c.angleOffset);
      indexShift[axis] = static_cast<int16_t>(shift);
      servoAcceptAngle(axis, a, servo.sampleTimeMs, ae->fvel_max * c.tachScale, step, shift);
    }
    // Without stabilisation the servo angle is the pedestal angle. Otherwise platformAngles turns
    // the pair into earth angles, and also leaves in platform the sines, cosines and earth vector
    // that platformRates reads later.
    if (!stabilising()) {
      servo.axis[SERVO_AZ].servoAngle = servo.axis[SERVO_AZ].antennaAngle;
      servo.axis[SERVO_EL].servoAngle = servo.axis[SERVO_EL].antennaAngle;
    } else {
      platformAngles(static_cast<uint16_t>(servo.axis[SERVO_AZ].antennaAngle),
                     static_cast<uint16_t>(servo.axis[SERVO_EL].antennaAngle), &platform);
      servo.axis[SERVO_AZ].servoAngle = static_cast<int16_t>(iRadToBin16(platform.earthAz));
      servo.axis[SERVO_EL].servoAngle = static_cast<int16_t>(iRadToBin16(platform.earthEl));
    }
    // Count and broadcast come last under the lock, after both servo angles are final.
    angleSampleCount = angleSampleCount + 1;
    pthread_cond_broadcast(&angleSampleReady);
    pthread_mutex_unlock(&angleSampleLock);
  }

  // Runs even when the angles are not read locally, sending out whatever the axis records hold.
  // The table may be changed only between lplLock and lplUnlock.
  if (kor8Lineplan) {
    uint8_t *ctl = lplLock(kor8Lineplan);
    setWord(ctl, SIG_PED_AZ, static_cast<uint16_t>(servo.axis[SERVO_AZ].antennaAngle));
    setWord(ctl, SIG_PED_EL, static_cast<uint16_t>(servo.axis[SERVO_EL].antennaAngle));
    setWord(ctl, SIG_EARTH_AZ, static_cast<uint16_t>(servo.axis[SERVO_AZ].servoAngle));
    setWord(ctl, SIG_EARTH_EL, static_cast<uint16_t>(servo.axis[SERVO_EL].servoAngle));
    lplWriteControlLines(kor8Lineplan);
    lplUnlock(kor8Lineplan);
  }

  // The law steps come after the angles, so they work on this tick's sample. servoTick moves
  // servoCycle on afterwards, which gives each axis one law run in three fresh ticks.
  switch (servoCycle) {
  case 0: runLaw(SERVO_AZ); break;
  case 1: runLaw(SERVO_EL); break;
  default: stabilisationStep(); break;
  }
}

void servoTick() {
  // Raises the step lines, and the call with phase 0 at the end drops them, so a pulse lasts about
  // as long as the work in between.
  stepperOutputs(1);
  // Stays true without a panel card, so the law also runs on other angle sources or on the
  // simulated pedestal.
  bool fresh = true;
  if (Kx44Unit *card = kx44Card[0]) {
    const int periodUs = static_cast<int>(std::floor(servoPeriod * 1000000.0 + 0.5));
    if (kx44HasPanel[0]) {
      // When no new data comes in, angles, law and log are skipped and servoCycle stands still,
      // but the step lines are still dropped and the tick still counts.
      fresh = iKx44ReadSynchro(card, periodUs / 2, wantSynchro, wantTach) != 0;
      if (fresh) {
        const kx44Analog *st = pKx44SynchroState(card);
        // Low-pass filter: after a step in the input the value covers about 63% of the way in 100
        // fresh ticks.
        for (int i = 0; i < 10; i++) adcVolts[i] = 0.99f * adcVolts[i] + 0.01f * (21.76f * st->fVal[KX44_AN_MUX0 + i]);
      }
    } else {
      // One channel is read per tick, so channels 0 to 7 take turns and entries 8 and 9 stay
      // untouched. The next channel is selected after the reading, which gives it until the next
      // tick to settle.
      const float x = fKx44AnalogIn(card) * 2.055f;
      adcVolts[muxChannel] = 0.9f * adcVolts[muxChannel] + 0.1f * x;
      muxChannel = (muxChannel + 1) % 8;
      Kx44SetSynchroEnable(card, true, muxChannel);
    }
  }
  if (fresh) {
    int16_t shift[2];
    servoReadAxes(shift);
    // Runs 0, 1, 2 and back to 0; servoLawCycle counts the completed rounds.
    if (++servoCycle > 2) {
      servoCycle = 0;
      servoLawCycle++;
    }
    // The network receive thread holds the angle-log mutex while it waits
    // for a lock of the antenna segment, which another process may hold for
    // seconds: the tick never waits for it, and the antenna library misses
    // this sample instead (the next comes one tick later).
    if (lLocalAngles && pthread_mutex_trylock(&angleLogMutex) == 0) {
      const servoAxis &az = servo.axis[SERVO_AZ], &el = servo.axis[SERVO_EL];
      if (lLocalServo)
        logAngles32(static_cast<uint16_t>(az.servoAngle), static_cast<uint16_t>(el.servoAngle),
                       static_cast<uint16_t>(az.antennaAngle), static_cast<uint16_t>(el.antennaAngle),
                       static_cast<uint16_t>(shift[0]), static_cast<uint16_t>(shift[1]),
                       fBin16ToDeg180(static_cast<uint16_t>(az.smoothedVelocity)),
                       fBin16ToDeg180(static_cast<uint16_t>(el.smoothedVelocity)), servo.sampleTimeMs, nullptr);
      else
        logAngles16(static_cast<uint16_t>(az.servoAngle), static_cast<uint16_t>(el.servoAngle),
                    static_cast<uint16_t>(az.antennaAngle), static_cast<uint16_t>(el.antennaAngle),
                    static_cast<uint16_t>(shift[0]), static_cast<uint16_t>(shift[1]), servo.sampleTimeMs, nullptr);
      pthread_mutex_unlock(&angleLogMutex);
    }
  }
  stepperOutputs(0);
  servoTickCount = servoTickCount + 1;
}

void servoTaskStart() {
  deadlineRead = false;
  // The pedestal model stood while the tasks were stopped (a settings
  // change); only a held-up running task is made up for.
  pedsim[SERVO_AZ].lTimed = pedsim[SERVO_EL].lTimed = 0;
  wantTach = kor8Live.azsetup.lusetach || kor8Live.elsetup.lusetach;
  wantSynchro = kor8Live.azsetup.iang_source == 1 || kor8Live.elsetup.iang_source == 1;
  if (cardWithPanel()) {
    Kx44Unit *card = kx44Card[0];
    Kx44SetSynchroMode(card, false, 0);
    Kx44SynchroReset(card);
    Kx44SetSynchroEnable(card, true, 7);
    for (int axis = 0; axis < 2; axis++) {
      const kor8_aesetup *ae = setupOf(axis);
      // An existing state is kept, since replacing it would leak it.
      if (ae->iang_source != 1 || servoSynchro[axis]) continue;
      const servoAxis &a = servo.axis[axis];
      tal_status st = 1;
      // Seeded with the last known angle and velocity. The offset is added back because rawAngle
      // has it removed and the synchro works on the uncorrected angle.
      servoSynchro[axis] = synchroInit(1.0 / servoPeriod, ae->iSynchroFreqHZ,
                                       static_cast<uint16_t>(a.rawAngle + servoCoef[axis].angleOffset),
                                       fBin16ToDeg180(static_cast<uint16_t>(a.velocity)), &st);
      if (!servoSynchro[axis]) tal_report_status_short(st);
    }
  }
  // The encoder geometry is copied here, so a change of these settings reaches shaftEncoder when
  // the task is started again.
  for (int axis = 0; axis < 2; axis++) {
    const kor8_aesetup *ae = setupOf(axis);
    shaftEncoder[axis].iCountsPerCycle = ae->iShaftTicksPerIndex;
    shaftEncoder[axis].iCyclesPerTurn = ae->iShaftIndxsPerRevol;
    shaftEncoder[axis].lReverse = ae->lShaftReverseDir;
  }
}

void servoTaskEnd() {
  for (synchroState *&s : servoSynchro) {
    if (s) synchroFree(s);
    // The null lets servoTaskStart build a new state with the current frequency and period.
    s = nullptr;
  }
}

// Turns a velocity demand into step pulses with a 16-bit phase accumulator: each tick adds the
// fraction of a step that is due, and a carry out of 16 bits emits a pulse. At most one pulse
// comes out per tick, so the increment has to stay within 65536 for the rate to be met.
void stepperAxisStep(int phase, bool *step, bool *dir, servoAxis *axis, const axisCommand *cmd,
                     const kor8_aesetup *ae) {
  *step = false;
  if (phase == 0) return;
  const int b = cmd->stabVelDemand;
  if ((cmd->mode != 2 && cmd->mode != 3) || b == 0 || ae->lpedsim) return;
  // With a 0.002 s period, 100 ticks per degree and b = 182 (about 1 degree per second) the
  // increment is 13104. From phase 0 the sixth tick reaches 78624, emits a pulse and leaves 13088.
  const uint32_t inc = static_cast<uint32_t>(
      std::floor(servoPeriod * ae->fStepperTicksPerDeg * 360.0 / 65536.0 * std::abs(b) * 65536.0 + 0.5));
  *dir = axis->reversed ? b < 0 : b > 0;
  // Summed in 32 bits so that the carry can be seen; the low 16 bits carry the remainder into the
  // next tick.
  const uint32_t sum = axis->stepPhase + inc;
  *step = sum > 0xFFFF;
  axis->stepPhase = static_cast<uint16_t>(sum);
}

void stepperOutputs(int phase) {
  if (!kor8Lineplan) return;
  // A shutdown or local control blocks new pulses, but phase 0 passes, so a line that is already
  // high still goes low.
  if (phase == 1 && (getShutdownWord() != 0 || (statusFinal[KOR8_SLOCAL_BYTE] & 1))) return;
  const int stepSig[2] = {SIG_STEP_CNT_AZ, SIG_STEP_CNT_EL}, dirSig[2] = {SIG_STEP_UP_AZ, SIG_STEP_UP_EL};
  bool any = false;
  for (int axis = 0; axis < 2; axis++) {
    const kor8_aesetup *ae = setupOf(axis);
    if (!ae->lUseStepper) continue;
    // An axis is skipped when neither its count nor its direction signal is in the control mask.
    if (!signalBit(lineplanControlMask, stepSig[axis]) && !signalBit(lineplanControlMask, dirSig[axis])) continue;
    // Taken once, by the first axis that needs it, and released after the loop under the same
    // flag.
    if (!any) lplLock(kor8Lineplan);
    any = true;
    uint8_t *ctl = lplControlValues(kor8Lineplan);
    // Starts from the direction now on the line, so a tick without movement does not flip it.
    bool step = false, dir = signalBit(ctl, dirSig[axis]);
    stepperAxisStep(phase, &step, &dir, &servo.axis[axis], &axisCmd[axis], ae);
    setSignal(ctl, stepSig[axis], step);
    setSignal(ctl, dirSig[axis], dir);
  }
  if (any) {
    lplWriteControlLines(kor8Lineplan);
    lplUnlock(kor8Lineplan);
  }
}

void *servosTask(void *arg) {
  kor8Task *task = static_cast<kor8Task *>(arg);
  const uint32_t periodUs = static_cast<uint32_t>(std::floor(servoPeriod * 1000000.0 + 0.5));
  rootPrivOff();
  pthread_setspecific(kor8ThreadKey, task);
  taskStartHandshake();
  servoTaskStart();
  int64_t nextNs = 0;
  while (!task->stop) {
    servoTick();
    if (Kx44Unit *card = kx44Card[0]) {
      // The time base is read once. Adding whole periods to it, rather than to the current time,
      // keeps a late tick from shifting the ones that follow.
      if (!deadlineRead) {
        Kx44IntChannelMode(card, 2, 0);
        deadline = iKx44ReadInput(card, 2);
        deadlineRead = true;
      }
      deadline += periodUs;
      iKx44WaitOneInt(card, 2, deadline);
    } else {
      taskPaceNoCard(&nextNs, periodUs);
    }
  }
  servoTaskEnd();
  return nullptr;
}

void servoHelpLines(FILE *out) {
  for (int i = 0; i < 2; i++) {
    const servoAxis &a = servo.axis[i];
    const uint16_t pos = static_cast<uint16_t>(a.servoAngle);
    fprintf(out, "%s Axis - Pos:%7.2f   Off:%7.2f   Vel:%5.1f", i == SERVO_AZ ? "AZ" : "EL",
            static_cast<double>(i == SERVO_AZ ? fBin16ToDeg(pos) : fBin16ToDeg180(pos)),
            static_cast<double>(fBin16ToDeg180(static_cast<uint16_t>(-servoCoef[i].angleOffset))),
            static_cast<double>(fBin16ToDeg180(static_cast<uint16_t>(a.smoothedVelocity))));
    if (synchroState *s = servoSynchro[i]) {
      float ref = 0, sig = 0;
      const int fault = iSynchroGetState(s, &ref, &sig, nullptr);
      fprintf(out, "   Synchro Ref:%2d%% Syn:%2d%%", static_cast<int>(std::floor(ref * 100.0 + 0.5)),
              static_cast<int>(std::floor(sig * 100.0 + 0.5)));
      if (fault != 0) fputs(" (FAULT)", out);
    }
    fputs("\r\n", out);
  }
}
