// The "CS-Tick" task: once per logic period, under the control-tick lock,
// the status input lines and the computed variables build the status image,
// the equations run over the status and control images, the timers tick,
// and the control image goes out to the control lines.  It also shapes the
// radiate command into levels or pulses, gives the one-second reset pulse
// after each shutdown reset, latches the user shutdown bits, and can
// simulate the shaft encoders of both axes on auxiliary control bits.
//
// Nothing in a tick blocks on output: the control lines are register
// writes, and reports go through the non-blocking console paths.
#include <cmath>
#include <cstring>

#include "ant_motion.h"
#include "kor8main/devices.h"
#include "kor8main/kor8main.h"
#include "tal/angle.h"
#include "tal/timer.h"
#include "vez/kx44_aliases.h"

// Each controlTick call carries data one way: line signals go into inputLines, then into statusIn,
// through the equations into statusFinal and controlFinal, and from there into controlOutputs and
// the lines. Several status values are taken from controlFinal before the equations run, so they
// show the result of the previous tick. Pulse counters, the stop counter and the last-level flags
// carry state between ticks, which makes the call rate part of their meaning. csTickTask holds
// controlTickLock around the whole tick and waits for the next period with it released.
pthread_mutex_t controlTickLock = PTHREAD_MUTEX_INITIALIZER;
kor8InputLines inputLines;
kor8ControlOutputs controlOutputs;
volatile uint8_t hostResetRequest;
volatile uint16_t polChangeCount;
// Ticks left of a radiate pulse: positive for the on line, negative for the off line, zero when
// none is running.
int32_t radiatePulseCount;
// Moves between 0 and antStopTicks; antStoppedFlag changes only at the two ends.
uint16_t antStopCounter;
uint8_t antStoppedFlag;
hpibSigGenState hpibSigGen;

namespace {

bool cardDeadlineRead;
uint32_t cardDeadline;
// Levels seen in the previous tick, kept to find rising and falling edges.
uint8_t lastSReset, lastHostReset, lastRadiate;

// Shaft-encoder simulator.
ant_axis_model shaftSim[2];
uint32_t shaftSimTimeMs;
bool shaftSimStarted;

// Lineplan status signals (bit numbers of the status table).
enum : int {
  S_SERVOPWR = 32, S_LOCAL = 40, S_STANDBY = 48, S_LOWEREL = 56, S_UPPEREL = 64, S_PROXAZ = 72, S_PROXEL = 80,
  S_TRANSMITPWR = 88, S_TRANSMITLOCAL = 96, S_PWIDTH = 104, S_RADIATE = 120, S_AIRFLOW = 128, S_WAVEGP = 136,
  S_INTERLOCK = 144, S_MAGCURRENT = 152, S_NOISEGEN = 168, S_SIGGENON = 176, S_SIGGENCW = 184, S_SIGGEN = 192,
  S_SIGGENFLT = 208, S_RESET = 216, S_TAVOMODE = 224, S_AUX = 232,
};
// Control signals.
enum : int {
  C_SERVOPWR = 64, C_CABINET = 72, C_TRANSMITPWR = 80, C_PWIDTH = 88, C_TRIGBLANK = 96, C_RADON = 104,
  C_RADOFF = 112, C_NOISEGEN = 120, C_SIGGENON = 128, C_SIGGENCW = 136, C_SIGGEN = 144, C_RESET = 160,
  C_TAVOMODE = 168, C_AUX = 176,
};

// Status and control image bytes of the fixed variables.
enum : int {
  // These are byte offsets with one flag per byte, except the generator level, a two-byte value
  // that also takes the byte after I_SIGGENLEVEL and after K_SIGGEN.
  I_NOISEGEN = 40, I_SIGGENON = 41, I_SIGGENCW = 42, I_SIGGENFLT = 43, I_SIGGENLEVEL = 44, I_PWIDTH0 = 46,
  I_PWIDTH1 = 47, I_RADIATE = 48, I_SERVOPWR = 49, I_TRANSMITLOCAL = 50, I_TRANSMITPWR = 51, I_LOCAL = 52,
  I_STANDBY = 53, I_INTERLOCK = 54, I_MAGCURRENT = 55, I_AIRFLOW = 56, I_WAVEGP = 57, I_LOWEREL = 58,
  I_UPPEREL = 59, I_RESET = 60, I_TAVO0 = 61,
  S_ANTSTOPPED = 64, S_SHUTDOWN = 65, S_UNSAFE = 66, S_OVERVELAZ = 67, S_OVERVELEL = 68, S_TRIGBLANKSECT = 69,
  S_AUXANT = 70, S_POLSTATUS = 78, S_POLOKAY = 82, S_PROXSWAZ = 90, S_PROXSWEL = 91,
  // Control image.
  K_NOISEGEN = 10, K_SIGGENON = 11, K_SIGGENCW = 12, K_SIGGEN = 14, K_PWIDTH0 = 16, K_PWIDTH1 = 17, K_RADIATE = 18,
  K_SERVOPWR = 19, K_TRANSMITPWR = 20, K_RESET = 21, K_TAVO0 = 22, K_CABRELAY = 29, K_TRIGBLANK = 32,
  K_USESECT1 = 33, K_POLHORIZ = 49, K_POLCHANGED = 53,
};

// Bits count from the low end of byte 0, so bit 105 is bit 1 of byte 13.
bool bitOf(const uint8_t *table, int bit) { return (table[bit >> 3] >> (bit & 7)) & 1; }
void putBit(uint8_t *table, int bit, bool on) {
  const uint8_t m = static_cast<uint8_t>(1u << (bit & 7));
  table[bit >> 3] = on ? static_cast<uint8_t>(table[bit >> 3] | m) : static_cast<uint8_t>(table[bit >> 3] & ~m);
}

} // namespace

void controlTickClear() {
  memset(&inputLines, 0, sizeof inputLines);
  memset(&controlOutputs, 0, sizeof controlOutputs);
  hostResetRequest = 0;
  polChangeCount = 0;
  radiatePulseCount = 0;
  antStopCounter = 0;
  antStoppedFlag = 0;
  memset(&hpibSigGen, 0, sizeof hpibSigGen);
  // With the last levels at zero, a request that is already on in the next tick counts as a rising
  // edge.
  lastSReset = lastHostReset = lastRadiate = 0;
  memset(shaftSim, 0, sizeof shaftSim);
  shaftSimStarted = false;
  memset(timerCounts, 0, sizeof timerCounts);
}

void inputLinesRead(kor8InputLines *lines) {
  // Stays all zero without a lineplan, so each line then reads as off.
  uint8_t sts[LPL_STS_BYTES] = {};
  if (kor8Lineplan) memcpy(sts, lplReadStatusLines(kor8Lineplan, nullptr), sizeof sts);
  const kor8_nv &nv = kor8Live;
  uint8_t *f = lines->fixed;  // f[i] is status image byte 40 + i
  // A line that is not enabled also reads 0. statusImageBuild therefore looks at the enable flag
  // again before it trusts the value.
  auto take = [&](int byte, uint8_t enable, int signal) { f[byte - 40] = enable && bitOf(sts, signal); };
  take(I_NOISEGEN, nv.lnoisegen_on_sts, S_NOISEGEN);
  take(I_SIGGENON, nv.lsiggen_on_sts, S_SIGGENON);
  take(I_SIGGENCW, nv.lsiggen_cw_sts, S_SIGGENCW);
  take(I_SIGGENFLT, nv.lsiggen_fault_sts, S_SIGGENFLT);
  int16_t level = 0;
  if (nv.lsiggen_level_sts) {
    uint8_t raw = 0;
    for (int b = 0; b < 8; b++) raw = static_cast<uint8_t>(raw | (bitOf(sts, S_SIGGEN + b) << b));
    // The eight lines form a signed number, so raw 0xF6 becomes -10 and is widened to two bytes
    // with its sign.
    level = static_cast<int8_t>(raw);
  }
  memcpy(&f[I_SIGGENLEVEL - 40], &level, 2);
  take(I_PWIDTH0, nv.lpwidth0_sts, S_PWIDTH);
  take(I_PWIDTH1, nv.lpwidth1_sts, S_PWIDTH + 1);
  take(I_RADIATE, nv.lradiate_sts, S_RADIATE);
  take(I_SERVOPWR, nv.lservopwr_sts, S_SERVOPWR);
  take(I_TRANSMITLOCAL, nv.ltrlocal_sts, S_TRANSMITLOCAL);
  take(I_TRANSMITPWR, nv.ltrpower_sts, S_TRANSMITPWR);
  take(I_LOCAL, nv.llocal_sts, S_LOCAL);
  take(I_STANDBY, nv.lstandby_sts, S_STANDBY);
  take(I_INTERLOCK, nv.linterlock_sts, S_INTERLOCK);
  take(I_MAGCURRENT, nv.lmagcurrent_sts, S_MAGCURRENT);
  take(I_AIRFLOW, nv.lairflow_sts, S_AIRFLOW);
  take(I_WAVEGP, nv.lwavegp_sts, S_WAVEGP);
  take(I_LOWEREL, nv.lelimlo_sts, S_LOWEREL);
  take(I_UPPEREL, nv.lelimhi_sts, S_UPPEREL);
  take(I_RESET, nv.lreset_sts, S_RESET);
  take(I_TAVO0, nv.ltavomode0_sts, S_TAVOMODE);
  take(I_TAVO0 + 1, nv.ltavomode1_sts, S_TAVOMODE + 1);
  take(I_TAVO0 + 2, nv.ltavomode2_sts, S_TAVOMODE + 2);
  lines->proxAz = bitOf(sts, S_PROXAZ);
  lines->proxEl = bitOf(sts, S_PROXEL);
  // The 40 auxiliary bytes are 320 consecutive signals, low bit first; byte 1 bit 0 is signal 240.
  for (int i = 0; i < 40; i++) {
    uint8_t b = 0;
    for (int k = 0; k < 8; k++) b = static_cast<uint8_t>(b | (bitOf(sts, S_AUX + 8 * i + k) << k));
    lines->aux[i] = b;
  }
}

// Reaching velMax exactly already counts as over velocity, in both directions. With velMax 0 the
// result is 1 even at standstill.
uint8_t overVelocityTest(const servoAxis *axis, const servoCoefs *c) {
  return !(axis->filteredTach > -c->velMax && axis->filteredTach < c->velMax);
}

uint8_t sectorBlankTest() {
  if (!kor8Live.lsblnk_inuse) return 0;
  for (int i = 0; i < 8; i++) {
    const kor8SectorBlank &b = sectorBlanks[i];
    // controlTick presets the eight sector bits to 1 before the equations, so a sector takes part
    // unless something clears its bit. The bit read here is that of the previous tick.
    if (!b.lInUse || !(controlFinal[K_USESECT1 + i] & 1)) continue;
    const servoAxis &az = servo.axis[SERVO_AZ], &el = servo.axis[SERVO_EL];
    const int16_t e = b.lPedAngles ? el.antennaAngle : el.servoAngle;
    const uint16_t a = static_cast<uint16_t>(b.lPedAngles ? az.antennaAngle : az.servoAngle);
    // The elevation limits themselves lie outside the sector. Azimuth goes through the arc test
    // because a plain comparison would fail for a sector that spans the zero angle.
    if (b.iElStart < e && e < b.iElEnd && iBin16ArcSide(b.iAzStart, a, b.iAzEnd) == 0) return 1;
  }
  return 0;
}

// The counter gives the flag hysteresis. With antStopTicks 5, three still ticks, one moving tick
// and three still ticks count 1, 2, 3, 2, 3, 4, 5 and only then set the flag. It clears again only
// when the counter is back at 0, so a single noisy reading changes nothing at either end. A speed
// equal to iantstop_vel counts as moving.
uint8_t antennaStoppedTest() {
  const int v = kor8Live.iantstop_vel;
  const int az = servo.axis[SERVO_AZ].velocity, el = servo.axis[SERVO_EL].velocity;
  const bool still = az > -v && az < v && el > -v && el < v;
  if (still) {
    if (antStopCounter < antStopTicks) antStopCounter++;
    if (antStopCounter == antStopTicks) antStoppedFlag = 1;
  } else {
    if (antStopCounter > 0) antStopCounter--;
    if (antStopCounter == 0) antStoppedFlag = 0;
  }
  return antStoppedFlag;
}

uint8_t auxAntennaTest() {
  if (!kor8Live.lAuxAnt_inuse) return 0;
  // The three bits form a number from 0 to 7, lowest bit first; only the second and third set
  // gives 6.
  const int mode = (controlFinal[K_TAVO0] & 1) + 2 * (controlFinal[K_TAVO0 + 1] & 1) + 4 * (controlFinal[K_TAVO0 + 2] & 1);
  return mode >= kor8Live.iAuxAnt_tavoMode;
}

// One axis with a nonzero mode is enough to make the mode condition false. The local bit comes
// from statusFinal, so it is the value the equations left in the previous tick.
uint8_t cabinetRelayState() {
  return getShutdownWord() != 0 || (statusFinal[KOR8_SLOCAL_BYTE] & 1) ||
         (axisCmd[SERVO_AZ].mode == 0 && axisCmd[SERVO_EL].mode == 0) || kor8Live.azsetup.lpedsim ||
         kor8Live.elsetup.lpedsim;
}

uint8_t resetPulseStep() {
  const uint8_t host = hostResetRequest;
  const uint8_t sReset = statusFinal[I_RESET] & 1;
  // Only a rising edge triggers the reset, so a request that is held on does not repeat it. The
  // holdoff is passed in rounded milliseconds: 2.5 seconds gives 2500.
  if ((host && !lastHostReset) || (sReset && !lastSReset))
    resetShutdown(static_cast<uint32_t>(std::floor(kor8Live.fResetUnsafeSec * 1000.0 + 0.5)));
  lastHostReset = host;
  lastSReset = sReset;
  // Tested after the edges, so a count set by resetShutdown already acts in this tick.
  if (resetPulseCount > 0) {
    resetPulseCount--;
    return 1;
  }
  return 0;
}

void statusImageBuild(uint8_t *img) {
  const kor8_nv &nv = kor8Live;
  const uint8_t *in = inputLines.fixed;
  auto line = [&](int byte) { return in[byte - 40]; };
  // Without a status line the commanded bit stands in for it, and the status then follows the
  // command one tick later.
  auto lineOr = [&](int byte, uint8_t enable, int ctl) {
    img[byte] = enable ? line(byte) : static_cast<uint8_t>(controlFinal[ctl] & 1);
  };
  lineOr(I_PWIDTH0, nv.lpwidth0_sts, K_PWIDTH0);
  lineOr(I_PWIDTH1, nv.lpwidth1_sts, K_PWIDTH1);
  lineOr(I_RADIATE, nv.lradiate_sts, K_RADIATE);
  lineOr(I_SERVOPWR, nv.lservopwr_sts, K_SERVOPWR);
  lineOr(I_TRANSMITPWR, nv.ltrpower_sts, K_TRANSMITPWR);
  lineOr(I_NOISEGEN, nv.lnoisegen_on_sts, K_NOISEGEN);
  const int fromLines[] = {I_TAVO0, I_TAVO0 + 1, I_TAVO0 + 2, I_TRANSMITLOCAL, I_LOCAL, I_STANDBY, I_INTERLOCK,
                           I_MAGCURRENT, I_AIRFLOW, I_WAVEGP, I_LOWEREL, I_UPPEREL, I_RESET};
  for (int b : fromLines) img[b] = line(b);
  img[S_PROXSWAZ] = inputLines.proxAz;
  img[S_PROXSWEL] = inputLines.proxEl;
  // Fills bytes 0 to 39, just below I_NOISEGEN, the first of the fixed variables.
  memcpy(img, inputLines.aux, 40);
  if (nv.lhpib_inuse && nv.lhpib_sgen_inuse) {
    img[I_SIGGENON] = hpibSigGen.on;
    img[I_SIGGENCW] = hpibSigGen.cw;
    memcpy(&img[I_SIGGENLEVEL], &hpibSigGen.level, 2);
    // Any state other than 1 is reported as a generator fault.
    img[I_SIGGENFLT] = hpibSigGen.state != 1;
  } else {
    lineOr(I_SIGGENON, nv.lsiggen_on_sts, K_SIGGENON);
    lineOr(I_SIGGENCW, nv.lsiggen_cw_sts, K_SIGGENCW);
    if (nv.lsiggen_level_sts) memcpy(&img[I_SIGGENLEVEL], &in[I_SIGGENLEVEL - 40], 2);
    else memcpy(&img[I_SIGGENLEVEL], &controlFinal[K_SIGGEN], 2);
    img[I_SIGGENFLT] = line(I_SIGGENFLT);
  }
  // There is no line to read for these four; the commanded polarization bits are shown as the
  // status.
  for (int i = 0; i < 4; i++) img[S_POLSTATUS + i] = controlFinal[K_POLHORIZ + i];
  img[S_POLOKAY] = 1;
  img[S_SHUTDOWN] = getShutdownWord() != 0;
  img[S_UNSAFE] = uResetHoldoffLeft() != 0;
  img[S_OVERVELAZ] = overVelocityTest(&servo.axis[SERVO_AZ], &servoCoef[SERVO_AZ]);
  img[S_OVERVELEL] = overVelocityTest(&servo.axis[SERVO_EL], &servoCoef[SERVO_EL]);
  img[S_TRIGBLANKSECT] = sectorBlankTest();
  img[S_ANTSTOPPED] = antennaStoppedTest();
  img[S_AUXANT] = auxAntennaTest();
}

void controlOutputsUpdate() {
  kor8ControlOutputs &o = controlOutputs;
  const uint8_t *k = controlFinal;
  const uint8_t radiate = k[K_RADIATE] & 1;
  // Option 0 drives the two lines as opposite levels. Any other value gives one pulse per change,
  // with both lines low in between.
  if (kor8Live.irad_option == 0) {
    o.radiateOn = radiate;
    o.radiateOff = !radiate;
  } else {
    o.radiateOn = o.radiateOff = 0;
    // While a pulse runs, edges are not examined and lastRadiate is left alone. A change that
    // still stands when the pulse ends then starts its own pulse; one that was undone in the
    // meantime leaves no trace.
    if (radiatePulseCount > 0) {
      o.radiateOn = 1;
      radiatePulseCount--;
    } else if (radiatePulseCount < 0) {
      o.radiateOff = 1;
      radiatePulseCount++;
    } else {
      // A pulse lasts n ticks, the starting tick included.
      const int n = static_cast<int>(std::floor(kor8Live.fRadPlength / logicPeriod + 0.5));
      // With fRadPlength 0.5 and logicPeriod 0.05, n is 10: this tick drives the line and nine
      // counted ticks follow. A length that rounds to 0 still gives a pulse of one tick.
      if (radiate && !lastRadiate) {
        radiatePulseCount = n > 0 ? n - 1 : 0;
        o.radiateOn = 1;
      } else if (!radiate && lastRadiate) {
        radiatePulseCount = n > 0 ? -(n - 1) : 0;
        o.radiateOff = 1;
      }
      lastRadiate = radiate;
    }
  }
  o.pWidth0 = k[K_PWIDTH0] & 1;
  o.pWidth1 = k[K_PWIDTH1] & 1;
  o.servoPwr = k[K_SERVOPWR] & 1;
  o.transmitPwr = k[K_TRANSMITPWR] & 1;
  for (int i = 0; i < 3; i++) o.tavo[i] = k[K_TAVO0 + i] & 1;
  o.cabinetRelay = k[K_CABRELAY] & 1;
  o.reset = k[K_RESET] & 1;
  o.trigBlank = k[K_TRIGBLANK] & 1;
  o.noiseGenOn = k[K_NOISEGEN] & 1;
  o.sigGenOn = k[K_SIGGENON] & 1;
  o.sigGenCW = k[K_SIGGENCW] & 1;
  memcpy(&o.sigGenLevel, &k[K_SIGGEN], 2);
  // The ten bytes below K_NOISEGEN are the 80 auxiliary control bits.
  memcpy(o.aux, k, 10);
}

void controlLinesWrite(const kor8ControlOutputs *o) {
  if (!kor8Lineplan) return;
  // The lock covers both the edits and the write, so a return added in between would have to
  // release it.
  uint8_t *ctl = lplLock(kor8Lineplan);
  const int tavo = o->tavo[0] | (o->tavo[1] << 1) | (o->tavo[2] << 2);
  for (int b = 0; b < 3; b++) putBit(ctl, C_TAVOMODE + b, (tavo >> b) & 1);
  const int pw = o->pWidth0 + 2 * o->pWidth1;
  // The two width bits are decoded to one line out of four: pWidth0 0 and pWidth1 1 give 2, which
  // sets only C_PWIDTH + 2. This needs both fields to be 0 or 1.
  for (int b = 0; b < 4; b++) putBit(ctl, C_PWIDTH + b, b == pw);
  putBit(ctl, C_RADON, o->radiateOn);
  putBit(ctl, C_RADOFF, o->radiateOff);
  putBit(ctl, C_SERVOPWR, o->servoPwr);
  putBit(ctl, C_TRANSMITPWR, o->transmitPwr);
  putBit(ctl, C_CABINET, o->cabinetRelay);
  putBit(ctl, C_RESET, o->reset);
  putBit(ctl, C_TRIGBLANK, o->trigBlank);
  putBit(ctl, C_NOISEGEN, o->noiseGenOn);
  putBit(ctl, C_SIGGENON, o->sigGenOn);
  putBit(ctl, C_SIGGENCW, o->sigGenCW);
  for (int b = 0; b < 8; b++) putBit(ctl, C_SIGGEN + b, (o->sigGenLevel >> b) & 1);
  for (int b = 0; b < 80; b++) putBit(ctl, C_AUX + b, (o->aux[b >> 3] >> (b & 7)) & 1);
  lplWriteControlLines(kor8Lineplan);
  lplUnlock(kor8Lineplan);
}

namespace {

// Encoder channels of one simulated axis: 1 A, 2 B, 4 index, 8 proximity,
// 16 upper and 32 lower elevation limit.
int shaftSimChannels(const ant_axis_model *m, const kor8_aesetup *ae, bool elevation) {
  int flags = 0;
  const double modelDeg = m->iAxisPos * (360.0 / 4294967296.0);
  double angle = std::fmod(modelDeg + ae->fangle_offset, 360.0);
  // fmod keeps the sign of its argument, so a negative angle is brought back into 0 to 360 here.
  if (angle < 0) angle += 360.0;
  if (ae->iShaftIndxsPerRevol >= 2) {
    // The 16-bit angle becomes the upper half of a 32-bit one. Going through uint16_t first keeps
    // the shift on an unsigned value when the setting is negative.
    const uint32_t prox = static_cast<uint32_t>(static_cast<uint16_t>(ae->iShaftProxAngle)) << 16;
    const double off = fBin32ToDeg180(m->iAxisPos - prox);
    if (off >= -0.5 && off <= 0.5) flags |= 8;
    // With several index pulses per turn the encoder angle runs faster than the axis: two pulses
    // and 200 degrees give 400, which is 40 degrees into the second cycle.
    angle = std::fmod(ae->iShaftIndxsPerRevol * angle, 360.0);
  }
  const double counts = ae->iShaftTicksPerIndex * angle / 360.0;
  // The index channel is on for the first count after each zero.
  if (counts < 1) flags |= 4;
  // Four counts make one quadrature cycle: none, B, A and B, A. Only one channel changes from
  // count to count, also from the last back to the first.
  const int q = static_cast<int>(std::fmod(std::floor(counts), 4.0));
  if (q >= 2) flags |= 1;
  if (q >= 1 && q < 3) flags |= 2;
  if (elevation) {
    const double el = fBin32ToDeg270(m->iAxisPos);
    if (el < -5) flags |= 32;
    if (el > 60) flags |= 16;
  }
  return flags;
}

void shaftSimCommand(ant_axis_model *m, const axisCommand &c) {
  if (c.mode == 2) {
    m->iAxisMode = AXIS_MODE_RATE;
    m->iAxisRateCmd = c.velocity;
  } else if (c.mode == 3) {
    m->iAxisMode = AXIS_MODE_POSITION;
    m->iAxisPosCmd = c.target;
  } else {
    // Any other mode becomes a rate of zero, so the model does not go on with its last command.
    m->iAxisMode = AXIS_MODE_RATE;
    m->iAxisRateCmd = 0;
  }
}

} // namespace

void shaftEncoderSimTick(uint8_t *control) {
  const uint32_t now = uMsecClock();
  // The first call only sets the start angles and the clock; it has no elapsed time to step by and
  // leaves the control bytes alone.
  if (!shaftSimStarted) {
    shaftSim[SERVO_AZ].iAxisPos = iDegToBin32(45.0);
    shaftSim[SERVO_EL].iAxisPos = iDegToBin32(6.0);
    shaftSimTimeMs = now;
    shaftSimStarted = true;
    return;
  }
  if (now == shaftSimTimeMs) return;
  for (int i = 0; i < 2; i++) shaftSimCommand(&shaftSim[i], axisCmd[i]);
  // The unsigned difference stays right when the millisecond clock wraps.
  const float dt = static_cast<float>((now - shaftSimTimeMs) * 0.001);
  shaftSimTimeMs = now;
  for (int i = 0; i < 2; i++) {
    shaftSim[i].iAxisMaxRate = 8369;
    shaftSim[i].lAxisSector = 0;
    shaftSim[i].lAxisElevation = i == SERVO_EL;
    antAxisStep(&shaftSim[i], dt);
  }
  const int a = shaftSimChannels(&shaftSim[SERVO_AZ], &kor8Live.azsetup, false);
  const int e = shaftSimChannels(&shaftSim[SERVO_EL], &kor8Live.elsetup, true);
  // Byte 9 holds the azimuth channels in its low half and the first four elevation channels in its
  // high half; the elevation limits go to bits 6 and 7 of byte 8. An elevation value of 33, A and
  // lower limit, gives 16 in byte 9 and 128 in byte 8.
  control[9] = static_cast<uint8_t>(a + 16 * (e & 15));
  control[8] = static_cast<uint8_t>((control[8] & 0x3F) | ((e >> 4) << 6));
}

void controlTick() {
  inputLinesRead(&inputLines);
  adcVarsUpdate();
  antVarsUpdate();
  statusImageBuild(statusIn);
  // The serial units' status bits: DCU, DAU, Kavouras TCU, Andrew, Appsys,
  // Orbit; a later unit wins where two map the same bits.
  devStatusTicks(statusIn);
  controlIn[K_CABRELAY] = cabinetRelayState();
  controlIn[K_RESET] = resetPulseStep();
  // The flag is set before the count goes down, so a count of 3 shows it for three ticks. The test
  // also keeps the unsigned count from wrapping below 0.
  controlIn[K_POLCHANGED] = polChangeCount > 0;
  if (polChangeCount > 0) polChangeCount = static_cast<uint16_t>(polChangeCount - 1);
  for (int s = 0; s < 8; s++) controlIn[K_USESECT1 + s] = 1;
  devControlTicks(controlIn);
  if (kor8Live.lShaftEncoderSimulator) shaftEncoderSimTick(controlIn);

  // Variables that no equation assigns pass from In to Final through these copies. Without them
  // the Out images would still hold the results of the last tick.
  memcpy(statusOut, statusIn, sizeof statusOut);
  memcpy(controlOut, controlIn, sizeof controlOut);
  boolEqnEvaluate();
  memcpy(statusFinal, statusOut, sizeof statusFinal);
  memcpy(controlFinal, controlOut, sizeof controlFinal);
  // The equations have already read the timer outputs, so whatever changes here can reach them
  // only in the next tick.
  timerVarsUpdate();
  controlOutputsUpdate();
  devOutputsTicks(controlFinal);

  // A control bit that drops again does not clear the shutdown bit here. The status image and the
  // cabinet relay input are already built, so they can show a bit set here only from the next tick
  // on.
  if (controlFinal[KOR8_CSHUTDOWN1_BYTE] & 1) iSetShutdownBit(0x40000000u);
  if (controlFinal[KOR8_CSHUTDOWN2_BYTE] & 1) iSetShutdownBit(0x80000000u);
  controlLinesWrite(&controlOutputs);
}

void *csTickTask(void *arg) {
  kor8Task *task = static_cast<kor8Task *>(arg);
  rootPrivOff();
  pthread_setspecific(kor8ThreadKey, task);
  taskStartHandshake();
  // Taken once when the task starts; a later change of logicPeriod does not alter the pace of a
  // running task. A period of 0.02 gives 20000.
  const uint32_t tickUs = static_cast<uint32_t>(std::floor(logicPeriod * 1000000.0 + 0.5));
  int64_t nextNs = 0;
  while (!task->stop) {
    pthread_mutex_lock(&controlTickLock);
    controlTick();
    pthread_mutex_unlock(&controlTickLock);
    if (Kx44Unit *card = kx44Card[0]) {
      if (!cardDeadlineRead) {
        Kx44IntChannelMode(card, 1, 0);
        cardDeadline = iKx44ReadInput(card, 1);
        cardDeadlineRead = true;
      }
      // The deadline moves by a fixed step from the previous deadline, not from the present time,
      // so one late tick does not shift those after it.
      cardDeadline += tickUs;
      iKx44WaitOneInt(card, 1, cardDeadline);
    } else {
      taskPaceNoCard(&nextNs, tickUs);
    }
  }
  return nullptr;
}
