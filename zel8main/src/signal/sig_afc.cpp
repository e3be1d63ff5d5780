// AFC control: the servo step that moves the 32-bit AFC value after each
// valid burst measurement, the six-state AFC status, the AFC output word
// (binary, BCD or 8B4D, optionally active low) sent to the Rx cards as a DAC
// word or a pin-mapped parallel word, the test mode of the output pins and
// the one-line status printers.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tal/timerec.h"
#include "vez/zel8rx.h"
#include "vez/zel8rx_ifd.h"
#include "zel8main/burst.h"
#include "zel8main/rays.h"
#include "zel8main/zel8main.h"

// Turns the burst frequency error into the AFC value, and that value into the word written to the
// Rx cards. afcServoStep updates the lock flag and iAfcValue; afcOutputRefresh scales, formats and
// sends whatever value stands, so the two meet only in shared state. Mode, restart and test calls
// change that state under afcMutex, while the servo and output functions take no lock themselves.
// iAfcStateNow derives the status afresh, and iAfcState is a copy made at mode changes and
// restarts.
afcControlState afcCtl;
// Signed full scale: the printer shows 2^31 counts as 100%, so 2^30 is 50%.
volatile int32_t iAfcValue = 0;
volatile int32_t iAfcState = 1;

namespace {
// Not recursive: code that already holds it must not call a function that locks it again.
pthread_mutex_t afcMutex = PTHREAD_MUTEX_INITIALIZER;

constexpr uint32_t IFDCONF_AFC = 1, IFDCONF_EXTCLK = 2, IFDCONF_UPLINK = 4, IFDCONF_PINMAP = 8;

const char *const kStateNames[7] = {"?", "Disabled", "Manual", "NoBurst", "Wait", "Locked", "Track"};

// Limits come before the cast, because converting an out-of-range double to int32_t is undefined.
// NaN gives 0.
int32_t clampToInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);   // toward zero
}
}  // namespace

void afcLock() { pthread_mutex_lock(&afcMutex); }
void afcUnlock() { pthread_mutex_unlock(&afcMutex); }

bool lAfcAuto() { return afcCtl.lAfcAuto; }
bool lAfcManual() { return afcCtl.lAfcManual; }

// The low four bits of cmd choose the mode and bit 0x10 separately loads the value. So 0x13 means
// manual with a new value, and 0x10 alone changes the value and keeps the mode.
void afcSetMode(int cmd, int32_t value) {
  afcLock();
  afcControlState &a = afcCtl;
  switch (cmd & 0xF) {
    case 1: a.lAfcAuto = false, a.lAfcManual = false; break;
    case 2: a.lAfcAuto = true, a.lAfcManual = false; break;
    case 3: a.lAfcAuto = false, a.lAfcManual = true; break;
    // Toggle: manual goes to automatic; automatic or disabled goes to manual.
    case 4: {
      const bool manual = a.lAfcManual;
      a.lAfcAuto = manual;
      a.lAfcManual = !a.lAfcAuto;
      break;
    }
    default: break;
  }
  if (cmd & 0x10) iAfcValue = value;
  iAfcState = iAfcStateNow();
  afcUnlock();
}

// The caller holds afcMutex. Restarts the warm-up time and drops burst validity and lock, but
// leaves iAfcValue, so the servo goes on from where it stood.
void afcRestartLockUnlocked() {
  burstMeas.iValidSinceMs = GetTimeMs();
  burstMeas.lBurstSettled = false;
  burstMeas.lBurstValid = false;
  lBurstSettled = false;
  afcCtl.lAfcInside = false;
}

void afcRestartLock() {
  afcLock();
  afcRestartLockUnlocked();
  iAfcState = iAfcStateNow();
  afcUnlock();
}

bool lAfcWaitOver() {
  const float warm = nvLive()->fafc_warmup;
  // A negative warm-up counts as 0. The comparison is strict: 2.5 s is over at 2501 ms.
  return ElapsedMsClamp(GetTimeMs() - burstMeas.iValidSinceMs) > uint32_t(std::floor(std::max(warm, 0.0f) * 1000.0f + 0.5f));
}

// The order sets the priority: manual hides the burst states, and a missing burst is reported
// before the warm-up wait. It takes no lock, so it can be called with afcMutex held.
int iAfcStateNow() {
  const afcControlState &a = afcCtl;
  if (!a.lAfcAuto && !a.lAfcManual) return 1;
  if (a.lAfcManual) return 2;
  if (!burstMeas.lBurstValid) return 3;
  if (!lAfcWaitOver()) return 4;
  if (a.lAfcInside) return 5;
  return 6;
}

bool lAfcConfigured() {
  const zel8NV *nv = nvLive();
  return (nv->ifdconf & IFDCONF_AFC) && nv->iAfcServoType != 1;
}

void afcTestOff() {
  afcLock();
  afcCtl.iAfcTestWord = 0;
  afcCtl.iAfcTestFlags = 0;
  afcUnlock();
}
// Test flags: 1 turns the test on, 2 walks a single bit, 4 bypasses the pin map. The zero word
// makes the next output start at bit 24.
void afcTestWalk(bool pins) {
  afcLock();
  afcCtl.iAfcTestWord = 0;
  afcCtl.iAfcTestFlags = pins ? 7 : 3;
  afcUnlock();
}
void afcTestWord(bool pins, int32_t word) {
  afcLock();
  afcCtl.iAfcTestWord = word;
  afcCtl.iAfcTestFlags = pins ? 5 : 1;
  afcUnlock();
}

// Extra minimum slew for a motor that does not respond well enough. It is judged again only after
// more than 0.4 s; until then the last value stands.
float fAfcMotorExtraSlew(uint32_t now) {
  afcControlState &a = afcCtl;
  const float t = float(ElapsedMsClamp(now - a.iAfcExtraMs)) * 0.001f;
  if (t <= 0.4f) return a.fAfcExtraSlew;
  if (nvLive()->iAfcServoType != 1 || iAfcStateNow() != 6) {
    a.fAfcExtraSlew = 0;
  } else {
    const float f = fBurstFreqMHz;
    const float df = f - a.fAfcExtraFreq;
    float T = 1e10f;
    // Estimated seconds to reach the centre at the observed rate. A change of 0.01 MHz in 0.5 s
    // with 0.1 MHz to go gives 5 s, and the extra slew drops to 0. Moving away gives a negative
    // time, and a change of 0.001 MHz or less keeps the huge default; both add 0.5.
    if (std::fabs(df) > 0.001f) T = t / df * (burstMeas.fCentreIfMHz - f);
    if (T < 0 || T > 120) a.fAfcExtraSlew += 0.5f;
    else a.fAfcExtraSlew = 0;
    a.fAfcExtraFreq = f;
  }
  a.iAfcExtraMs = now;
  return a.fAfcExtraSlew;
}

void afcServoStep(uint32_t now) {
  const zel8NV *nv = nvLive();
  afcControlState &a = afcCtl;
  // Error in kHz, positive when the burst is above the centre.
  const double err = (double(fBurstFreqMHz) - burstMeas.fCentreIfMHz) * 1000.0;
  const double e = std::fabs(err);
  // The lock flag is kept up to date in every mode, before the automatic check. Outside recent CPI
  // activity the limit depends on the present state: with fafc_hist0 below fafc_hist1, lock is
  // harder to gain than to keep.
  if (lRecentCpi(1500)) a.lAfcInside = e < nv->fafc_fwide;
  else if (a.lAfcInside) a.lAfcInside = e < nv->fafc_hist1;
  else a.lAfcInside = e < nv->fafc_hist0;
  if (!a.lAfcAuto) return;
  // Stays 0 inside the lock range or during warm-up.
  double delta = 0;
  if (!a.lAfcInside && lAfcWaitOver()) {
    const double minR = double(fAfcMotorExtraSlew(now)) + nv->fafc_minslew;
    const double maxR = nv->fafc_maxslew;
    delta = -err * nv->fafc_slope;
    // Correction runs against the error, with its size held between minR and maxR. A wanted -2
    // with minR 3 becomes -3; if minR exceeds maxR, maxR wins.
    if (delta > 0) delta = std::min(std::max(delta, minR), maxR);
    else delta = std::max(std::min(delta, -minR), -maxR);
  }
  double v;
  // For type 1 the value is the rate itself, so a zero delta stops the motor. Otherwise the rate
  // is integrated over the burst cycle: 500 ms at delta 4 adds 2 * AFC_COUNTS_PER_DUNIT.
  if (nv->iAfcServoType == 1) v = delta * AFC_COUNTS_PER_DUNIT;
  else v = double(iAfcValue) + (burstMeas.fCycleMs / 1000.0) * delta * AFC_COUNTS_PER_DUNIT;
  iAfcValue = clampToInt32(v);
}

// Decimal digits of n read as hexadecimal ("%d" read back with base 16).
int iAfcBcd(int32_t n) {
  const bool neg = n < 0;
  // Widened before negation, since -INT32_MIN does not fit in 32 bits.
  uint64_t m = neg ? uint64_t(-int64_t(n)) : uint64_t(n);
  uint64_t r = 0;
  for (int shift = 0; m > 0; shift += 4, m /= 10) r |= (m % 10) << shift;
  // Keeps the low eight digits. The sign is applied to the whole word, so -1234 gives -0x1234.
  const int32_t v = int32_t(uint32_t(r & 0xFFFFFFFFu));
  return neg ? int32_t(0u - uint32_t(v)) : v;
}

// Has side effects: a walking test advances on each call, and the normal path stores the word for
// the status line. Call it once per refresh.
int32_t iAfcOutputWord() {
  const zel8NV *nv = nvLive();
  afcControlState &a = afcCtl;
  if (a.iAfcTestFlags & 1) {
    if (a.iAfcTestFlags & 2) {
      // The bit moves down from 24 to 0 and then starts again, 25 steps for the 25 pins.
      uint32_t w = uint32_t(a.iAfcTestWord) >> 1;
      if (w == 0) w = 1u << 24;
      a.iAfcTestWord = int32_t(w);
    }
    return a.iAfcTestWord;
  }
  // Maps the full value range onto the two limits. For -32768 to 32767 mid is -0.5, and value 0
  // gives word 0. Without lafc_freqinc the slope is reversed about mid.
  const double mid = (double(nv->iafc_hilimit) + nv->iafc_lolimit) / 2;
  double k = (double(nv->iafc_hilimit) - nv->iafc_lolimit) / 4294967296.0;
  if (!nv->lafc_freqinc) k = -k;
  const int32_t n = clampToInt32(std::floor(double(iAfcValue) * k + mid + 0.5));
  int32_t w;
  switch (nv->iafc_format & 0xF) {
    case 1: w = iAfcBcd(n); break;
    // The part above 10000 goes out in binary over four BCD digits: 123456 becomes 0x0C3456.
    case 2: w = int32_t(uint32_t((n / 10000) & 0xFF) << 16 | uint32_t(iAfcBcd(n % 10000))); break;
    default: w = n; break;
  }
  if (nv->iafc_format & 0x10) w = ~w;
  a.iAfcLastWord = w;
  return w;
}

// Each output pin names its source bit. 30 and 31 stand for constant 1 and constant 0, so those
// two word bits cannot be routed; other values outside the word give 0.
int32_t iAfcPinMap(int32_t w) {
  const zel8NV *nv = nvLive();
  uint32_t r = 0;
  for (int i = 0; i < 25; i++) {
    const int s = nv->pinmap[i];
    uint32_t bit;
    if (s == 31) bit = 0;
    else if (s == 30) bit = 1;
    else bit = s >= 0 && s < 32 ? (uint32_t(w) >> s) & 1 : 0;
    r |= bit << i;
  }
  return int32_t(r);
}

void afcOutputRefresh() {
  const zel8NV *nv = nvLive();
  if (!(nv->ifdconf & IFDCONF_AFC) || !(nv->ifdconf & IFDCONF_UPLINK)) return;
  // Fetched once for all cards, so they get the same word and a walking test moves one step per
  // refresh.
  const int32_t w = iAfcOutputWord();
  if (nv->ifdconf & IFDCONF_PINMAP) {
    const bool direct = (afcCtl.iAfcTestFlags & 1) && (afcCtl.iAfcTestFlags & 4);
    const int32_t p = direct ? w : iAfcPinMap(w);
    for (Zel8RxUnit *u : zm.rx)
      if (u) Zel8RxSetAfcOut(u, 1, uint32_t(p), nv->faultpin);
  } else {
    for (Zel8RxUnit *u : zm.rx)
      if (u) Zel8RxSetAfcDac(u, 1, uint32_t(w) & 0xFFFF);
  }
}

// --- Printers ----------------------------------------------------------------------

int printBurstFreq(FILE *f, Zel8RxUnit *) { return fprintf(f, "Freq:%.3f MHz", double(fBurstFreqMHz)); }
int printBurstPower(FILE *f, Zel8RxUnit *) { return fprintf(f, "Pwr:%.2f dBm", double(fBurstPowerDBm())); }

int printAfcStatus(FILE *f, Zel8RxUnit *) {
  const zel8NV *nv = nvLive();
  const afcControlState &a = afcCtl;
  if (a.iAfcTestFlags & 1)
    return fprintf(f, "AFC-Test:%8.8X %s", unsigned(a.iAfcTestWord), (a.iAfcTestFlags & 4) ? "(Pins)" : "(Bits)");
  int n = fprintf(f, "AFC:%.2f%% ", double(iAfcValue) * 100.0 / 2147483648.0);
  const int fmt = int(nv->iafc_format & 0xF);
  const bool normal = (nv->ifdconf & 12) == 4;
  // The word is left out when it is just the plain 16-bit form of the percentage.
  if (!(nv->iafc_lolimit == -32768 && nv->iafc_hilimit == 32767 && nv->iafc_format == 0 && normal)) {
    const int32_t w = a.iAfcLastWord;
    if (fmt == 1) n += fprintf(f, "[%X] ", unsigned(w));
    else if (fmt == 2) n += fprintf(f, "[%d,%4.4X] ", int(w >> 16), unsigned(w & 0xFFFF));
    else n += fprintf(f, "[%d] ", int(w));
  }
  return n + fprintf(f, "(%s)", kStateNames[std::clamp(iAfcStateNow(), 1, 6)]);
}

int printIfdStatus(FILE *f, Zel8RxUnit *rx) {
  // The views pass the card they show; its index follows from the unit table.
  const int i = rx && rx == zm.rx[1] ? 1 : 0;
  int n = zm.rx[1] ? fprintf(f, "IFD[%d]:", i) : fprintf(f, "IFD:");
  // Must come before the status is read through rx.
  if (!rx) return n + fprintf(f, "<Non-Existent>");
  const zel8RxIfdStatus *s = pZel8RxIfdStatus(rx);
  const char *text = "Okay";
  // The first failing test gives the text, so a downlink error hides the later ones.
  if (!s->lDownlink) text = "DnErr";
  else if (!s->lUplink) text = "UpErr";
  else if (!s->lIfdNormal) text = "DiagSW";
  else if ((nvLive()->ifdconf & IFDCONF_EXTCLK) && s->lNoPll) text = "NoPLL";
  return n + fprintf(f, "%s", text);
}
