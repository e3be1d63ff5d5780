// The "Watchdog" task: every 50 ms it refreshes the front panel (from 4 s
// after start), checks one axis's tach against the distance really moved
// and its response against a motor model, stops both axes when the host
// falls silent, turns the elevation limit switches and shutdown limits into
// shutdown bits, and drives the shaft-encoder index search.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kor8main/kor8main.h"
#include "tal/angle.h"
#include "tal/timer.h"

volatile uint8_t hostControl = 1;
volatile uint32_t lastCommandMs;
volatile uint8_t hostActiveUnit;
volatile uint16_t dkorStateWords[2];

namespace {
constexpr uint32_t WATCHDOG_PASS_US = 50000;
}

namespace {

// Status image bytes (input side and final copy).
enum : int {
  S_LOWEREL = 58, S_UPPEREL = 59, S_AZINDEX = 83, S_AZCAL = 84, S_AZFAILED = 85, S_ELINDEX = 86, S_ELCAL = 87,
  S_ELFAILED = 88, S_AUTOCAL = 89, K_FORCECAL = 13,
};
constexpr tal_status KOR8_SHAFT_CAL_FAILED = 0xE000A;
constexpr tal_status KOR8_HOST_SILENT = 0xE0014;   // antenna commands stayed away (ms): axes stopped
constexpr tal_status KOR8_HOST_SPEAKS = 0xE0015;   // antenna commands come again
constexpr tal_status KOR8_SHUTDOWN_SET = 0xE0016;  // bits set (their names): the axes stay stopped
constexpr tal_status KOR8_SHUTDOWN_CLEARED = 0xE0017;
constexpr tal_status KOR8_HOST_SPEAKS_SHUT = 0xE0018;   // commands come again, the shutdown holds the axes

struct ShaftCal {
  uint8_t done;
  uint8_t phase;
  double travel;
  uint16_t lastAngle;
  uint32_t startMs;
};

ShaftCal shaftCal[2];
bool calRunning, calFirstCall = true;
uint8_t lastForceCal;
uint32_t calFirstMs;
int watchAxis;
// Sample time of each angle in the axes' angle rings: the tach check
// measures the travel over the time that really lay between its two angles.
uint32_t angleMsRing[2][SERVO_WATCH_RING];
bool panelStarted;
bool hostSilent;   // the axes are stopped because the host fell silent
uint32_t shutdownSeen;   // the shutdown word as last reported

int16_t ringAt(const int16_t *ring, int k) { return ring[k & (SERVO_WATCH_RING - 1)]; }
uint32_t ringAt32(const uint32_t *ring, int k) { return ring[k & (SERVO_WATCH_RING - 1)]; }

// Longest time between the two angles of a tach check that is taken as a
// span (a longer one: a clock that stepped back, or a long stop).
constexpr uint32_t kMaxCheckSpanMs = 60000;

// SERVO_AZ or SERVO_EL for the program's axis records, -1 for another record.
int axisIndexOf(const servoAxis *axis) {
  return axis == &servo.axis[SERVO_AZ] ? SERVO_AZ : axis == &servo.axis[SERVO_EL] ? SERVO_EL : -1;
}

int32_t historyMean(const int16_t *history, int n) {
  int32_t sum = 0;
  int idx = servoHistoryIndex;
  for (int i = 0; i < n; i++) {
    idx = idx == 0 ? SERVO_HISTORY - 1 : idx - 1;
    sum += history[idx];
  }
  return n > 0 ? sum / n : 0;
}

bool shaftCalNeeded() {
  const uint8_t force = controlFinal[K_FORCECAL] & 1;
  if (force && !lastForceCal) {
    statusIn[S_AZCAL] = statusIn[S_AZFAILED] = 0;
    statusIn[S_ELCAL] = statusIn[S_ELFAILED] = 0;
  }
  lastForceCal = force;
  const bool azDone = (statusFinal[S_AZCAL] | statusFinal[S_AZFAILED]) & 1;
  const bool elDone = (statusFinal[S_ELCAL] | statusFinal[S_ELFAILED]) & 1;
  return !(azDone && elDone);
}

void calTravel(ShaftCal &r, int axis) {
  const uint16_t now = static_cast<uint16_t>(servo.axis[axis].antennaAngle);
  const double travel = std::fabs(fBin16ToDeg180(static_cast<uint16_t>(now - r.lastAngle)));
  r.lastAngle = now;
  if (travel < 1.0) r.travel += travel;
}

void calFail(ShaftCal &r, int failedByte, const char *text) {
  r.done = 1;
  statusIn[failedByte] = 1;
  tal_report_status(tal_status_args(KOR8_SHAFT_CAL_FAILED, 1, text), 0);
}

void setCommand(int axis, int16_t velocity) {
  axisCommand &c = axisCmd[axis];
  c.target = 0;
  c.driveLevel = 0;
  c.velocity = velocity;
  c.mode = 2;
}

void shaftCalAzStep(ShaftCal &r, uint32_t now) {
  calTravel(r, SERVO_AZ);
  if (statusFinal[S_AZCAL] & 1) r.done = 1;
  else if (now - r.startMs > 120000) calFail(r, S_AZFAILED, "AZ Timeout");
  else if (r.travel > 540.0) calFail(r, S_AZFAILED, "AZ No Index");
  setCommand(SERVO_AZ, r.done ? 0 : 2184);
}

void shaftCalElStep(ShaftCal &r, uint32_t now) {
  calTravel(r, SERVO_EL);
  if (statusFinal[S_ELCAL] & 1) r.done = 1;
  else if (now - r.startMs > 120000) calFail(r, S_ELFAILED, "EL Timeout");
  else if (r.travel > 135.0) calFail(r, S_ELFAILED, "EL No Index");
  if (!r.done && r.phase == 1 && (statusFinal[S_UPPEREL] & 1)) calFail(r, S_ELFAILED, "EL Upper Limit");
  if (!r.done && r.phase == 0 && (statusFinal[S_LOWEREL] & 1)) {
    r.phase = 1;
    r.travel = 0;
  }
  setCommand(SERVO_EL, r.done ? 0 : (r.phase == 0 ? -182 : 364));
}

bool shaftCalStep(bool start) {
  const uint32_t now = uMsecClock();
  if (start) {
    memset(shaftCal, 0, sizeof shaftCal);
    shaftCal[SERVO_AZ].done = (statusFinal[S_AZCAL] | statusFinal[S_AZFAILED]) & 1;
    shaftCal[SERVO_EL].done = (statusFinal[S_ELCAL] | statusFinal[S_ELFAILED]) & 1;
    for (int i = 0; i < 2; i++) {
      shaftCal[i].lastAngle = static_cast<uint16_t>(servo.axis[i].antennaAngle);
      shaftCal[i].startMs = now;
    }
  }
  if (!shaftCal[SERVO_AZ].done) shaftCalAzStep(shaftCal[SERVO_AZ], now);
  if (!shaftCal[SERVO_EL].done) shaftCalElStep(shaftCal[SERVO_EL], now);
  return !(shaftCal[SERVO_AZ].done && shaftCal[SERVO_EL].done);
}

// A host that stopped sending antenna commands stops both axes; that it
// fell silent (after it had spoken) and that it speaks again is logged once
// each.
void hostSilenceCheck() {
  const bool inCharge = kor8Live.lsio_control_okay && kor8Live.isio_rcvfmt != 0 && hostControl;
  const uint32_t last = lastCommandMs;
  const uint32_t silentMs = uMsecClock() - last;
  if (inCharge && silentMs >= kor8Live.isio_deadtime) {
    axisCmd[SERVO_AZ].mode = 0;
    axisCmd[SERVO_EL].mode = 0;
    if (!hostSilent && last != 0)
      tal_report_status(KOR8_HOST_SILENT, 1, static_cast<int>(silentMs));
    hostSilent = last != 0;
  } else if (hostSilent) {
    if (inCharge) tal_report_status(getShutdownWord() != 0 ? KOR8_HOST_SPEAKS_SHUT : KOR8_HOST_SPEAKS, 0);
    hostSilent = false;
  }
}

// The shutdown word stops the axes until a reset, whatever the host
// commands: each bit that comes is logged with its name, and a reset that
// clears the word once.
void shutdownReportCheck() {
  const uint32_t word = getShutdownWord();
  const uint32_t fresh = word & ~shutdownSeen;
  if (fresh != 0) {
    char names[32 * 22 + 1] = "";
    size_t at = 0;
    for (int bit = 0; bit < 32; bit++) {
      if (!((fresh >> bit) & 1)) continue;
      char field[20];
      shutdownBitName(bit, field);
      int n = 20;
      while (n > 0 && field[n - 1] == ' ') n--;
      at += static_cast<size_t>(snprintf(names + at, sizeof names - at, "%s%.*s", at ? ", " : "", n, field));
    }
    tal_report_status(KOR8_SHUTDOWN_SET, 1, names);
  } else if (word == 0 && shutdownSeen != 0) {
    tal_report_status(KOR8_SHUTDOWN_CLEARED, 0);
  }
  shutdownSeen = word;
}

} // namespace

void watchdogClear() {
  memset(shaftCal, 0, sizeof shaftCal);
  calRunning = false;
  calFirstCall = true;
  lastForceCal = 0;
  watchAxis = 0;
  memset(angleMsRing, 0, sizeof angleMsRing);
  panelStarted = false;
  hostSilent = false;
  shutdownSeen = 0;
  hostControl = 1;
  lastCommandMs = 0;
  hostActiveUnit = 0;
}

bool tachConsistencyTest(servoAxis *axis, const servoCoefs *c) {
  servoWatchBlock &w = axis->watch;
  const int k = w.checkIndex;
  int32_t sum = (ringAt(w.tachRing, k) >> 1) + (ringAt(w.tachRing, k - 10) >> 1);
  for (int i = 1; i <= 9; i++) sum += ringAt(w.tachRing, k - i);
  const int32_t b = sum / 10;
  w.tachAverage = static_cast<int16_t>(b);
  int32_t d = static_cast<int16_t>(ringAt(w.angleRing, k) - ringAt(w.angleRing, k - 10));
  const int16_t cc = static_cast<int16_t>((b * c->tachToRate) >> 10);
  // Ten checks are a second when every pass comes on time.  A late
  // watchdog or servo pass spreads the two angles further apart while the
  // tach still reads the rate, so the travel is taken per second of the time
  // between the two angle samples; a span not known (angles not sampled by
  // the checks) counts as the nominal second.  No verdict where the two
  // angles cannot tell how far the axis went: both are one sample (the servo
  // made none since, held up itself), or the span is so long that the travel
  // the tach reads comes to half a turn (the processor held up for seconds
  // while the pedestal turned on, or the clock set); the checks judge again
  // once they span a second again.
  if (const int ax = axisIndexOf(axis); ax >= 0) {
    const uint32_t newestMs = ringAt32(angleMsRing[ax], k);
    const uint32_t spanMs = newestMs - ringAt32(angleMsRing[ax], k - 10);
    const bool sameSample = spanMs == 0 && newestMs != 0;
    const bool halfTurn = spanMs > kMaxCheckSpanMs || std::abs(cc) * static_cast<int64_t>(spanMs) >= 32768 * 1000LL;
    if (sameSample || halfTurn) {
      w.angleTravel = static_cast<int16_t>(d);
      return true;
    }
    if (spanMs > 0 && spanMs != 1000)
      d = std::clamp<int32_t>(static_cast<int32_t>(static_cast<int64_t>(d) * 1000 / spanMs), INT16_MIN, INT16_MAX);
  }
  w.angleTravel = static_cast<int16_t>(d);
  int32_t travel = d, e = cc;
  if (d < 0) {
    travel = -d;
    e = static_cast<int16_t>(-cc);
  }
  const int16_t high = static_cast<int16_t>(c->tcalFixed + ((travel * c->tcalHigh) >> 10));
  const int16_t low = static_cast<int16_t>(((travel * c->tcalLow) >> 10) - c->tcalFixed);
  return !(e > high || e < low);
}

bool axisResponseTest(servoAxis *axis, const servoCoefs *c) {
  servoWatchBlock &w = axis->watch;
  const int k = w.checkIndex;
  int64_t acc = static_cast<int64_t>(c->uantDecay24) * ringAt(w.tachRing, k - 24);
  for (int i = 0; i <= 24; i++) acc += static_cast<int64_t>(c->uantModel[i]) * ringAt(w.driveRing, k - i);
  const int32_t predicted = static_cast<int32_t>(acc >> 14);
  const int32_t error = predicted - ringAt(w.tachRing, k);
  w.modelError = static_cast<int16_t>(error);
  if (error > -c->uantError && error < c->uantError) {
    w.errorRun = 0;
    return true;
  }
  if (w.errorRun > c->uantSamples) return false;
  w.errorRun++;
  return true;
}

void axisWatchdogCheck(servoAxis *axis, const kor8_aesetup *ae, const servoCoefs *c, uint32_t tachBit,
                       uint32_t responseBit) {
  servoWatchBlock &w = axis->watch;
  const int n = watchdogWindow;
  const int k = w.checkIndex & (SERVO_WATCH_RING - 1);
  w.tachRing[k] = static_cast<int16_t>(historyMean(axis->filteredTachHistory, n));
  w.driveRing[k] = static_cast<int16_t>(historyMean(axis->driveHistory, n));
  const int h = ((servoHistoryIndex - n / 2) % SERVO_HISTORY + SERVO_HISTORY) % SERVO_HISTORY;
  w.angleRing[k] = axis->angleHistory[h];
  if (const int ax = axisIndexOf(axis); ax >= 0) angleMsRing[ax][k] = servoSampleMsHistory[h];
  if (!tachConsistencyTest(axis, c) && w.holdoff == 0 && ae->ltcal_shdn_check && ae->lusetach)
    iSetShutdownBit(tachBit);
  if (!axisResponseTest(axis, c) && ratesReady && w.holdoff == 0 && ae->luant_shdn_check) iSetShutdownBit(responseBit);
  w.checkIndex = static_cast<int16_t>((k + 1) & (SERVO_WATCH_RING - 1));
  if (w.holdoff > 0) w.holdoff--;
}

void axisIndexSupervise() {
  if (calFirstCall) {
    calFirstCall = false;
    calFirstMs = uMsecClock();
    return;
  }
  if (calRunning) calRunning = shaftCalStep(false);
  else if (shaftCalNeeded()) calRunning = shaftCalStep(true);
  statusIn[S_AUTOCAL] = calRunning ? 1 : 0;
}

void watchdogChecks() {
  if (lLocalServo) {
    if (watchAxis == 0)
      axisWatchdogCheck(&servo.axis[SERVO_AZ], &kor8Live.azsetup, &servoCoef[SERVO_AZ], 0x2, 0x8);
    else
      axisWatchdogCheck(&servo.axis[SERVO_EL], &kor8Live.elsetup, &servoCoef[SERVO_EL], 0x4, 0x10);
    watchAxis ^= 1;
  }
  // A host that stopped sending antenna commands stops both axes.
  hostSilenceCheck();
  shutdownReportCheck();
  if (kor8Live.lShaftAutoCal) axisIndexSupervise();
  const bool autoCal = statusFinal[S_AUTOCAL] & 1;
  if (kor8Live.lelimlo_shdn && !autoCal && (statusFinal[S_LOWEREL] & 1)) iSetShutdownBit(0x800);
  if (kor8Live.lelimhi_shdn && !autoCal && (statusFinal[S_UPPEREL] & 1)) iSetShutdownBit(0x1000);
  if (!(kor8Live.azsetup.iang_source == 2 && !(statusFinal[S_AZCAL] & 1)))
    shutdownLimitCheck(&kor8Live.azsetup, &servoCoef[SERVO_AZ], &servo.axis[SERVO_AZ], 0x80, 0x100);
  if (!(kor8Live.elsetup.iang_source == 2 && !(statusFinal[S_ELCAL] & 1)))
    shutdownLimitCheck(&kor8Live.elsetup, &servoCoef[SERVO_EL], &servo.axis[SERVO_EL], 0x200, 0x400);
}

void *watchdogTask(void *arg) {
  kor8Task *task = static_cast<kor8Task *>(arg);
  rootPrivOff();
  pthread_setspecific(kor8ThreadKey, task);
  taskStartHandshake();
  // Passes every 50 ms on absolute deadlines: the tach check compares ten
  // checks of an axis (one per 100 ms) with one second of tach, so the pass
  // period must be what it says (the library sleep gives whole clock ticks
  // less one, 40 ms here, and the processing time comes on top).
  int64_t next = 0;
  while (!task->stop) {
    if (panelStarted || uMsecClock() - kor8StartMs > 4000) {
      frontPanelUpdate();
      panelStarted = true;
    }
    watchdogChecks();
    taskPaceNoCard(&next, WATCHDOG_PASS_US);
  }
  return nullptr;
}
