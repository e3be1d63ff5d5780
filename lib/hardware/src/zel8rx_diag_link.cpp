// ZEL8/Rx diagnostics of the downlink and the IF digitizer: the local
// counter, signal detect, SY counter monotonicity, IFD status and switches,
// the word and byte test patterns, the round trip delay and the link
// error counters.
#include <sched.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "tal/timerec.h"
#include "vez/zel8rx_burst.h"
#include "vez/zel8rx_diag.h"
#include "vez/zel8rx_diag_steps.h"
#include "vez/zel8rx_ifd.h"

// Register 6 selections of the downlink data the captures see.
constexpr uint32_t DL_LOCAL_COUNTER = 0xE0000, DL_IFD_TEST = 0x20000;
constexpr uint32_t DIAG_CAPTURE_START = 0xE000;
constexpr int DIAG_CAPTURE_VALUES = 0x4000;
constexpr int PATTERN_PAIRS = 8188;

bool Zel8RxDiagCapture(Zel8RxUnit *u, uint32_t start) {
  zel8rxWr(u, ZEL8RX_REG_CAPMODE, 3);
  zel8rxWr(u, ZEL8RX_REG_CAPSTART, start);
  zel8rxWr(u, ZEL8RX_REG_CAPCOUNT, 1);
  const uint32_t t0 = GetTimeMs();
  bool done;
  while (!(done = zel8rxRd(u, ZEL8RX_REG_CAPSTART) == 0xFFFF) && ElapsedMsClamp(GetTimeMs() - t0) <= 10) sched_yield();
  zel8rxWr(u, ZEL8RX_REG_CAPCOUNT, 0);
  return done;
}

// One diagnostic capture of the test window; false when it did not complete.
static bool capture_window(Zel8RxUnit *u, uint16_t *v) {
  bool done = Zel8RxDiagCapture(u, DIAG_CAPTURE_START);
  iZel8RxReadCapture(u, DIAG_CAPTURE_START, v, DIAG_CAPTURE_VALUES);
  return done;
}

// A test's line ends with its failures, else with " Stopped" when the stop
// ended it before its last pass.
static void result(Zel8RxUnit *u, FILE *out, uint32_t bits, bool stopped = false) {
  u->iDiagFail |= bits;
  zel8rxDiagSay(out, bits ? " FAIL\n" : stopped ? " Stopped\n" : "\n");
}

void zel8rxDiagCounter(Zel8RxUnit *u, FILE *out) {
  zel8rxDiagSay(out, "  Downlink local counter test...");
  static uint16_t v[DIAG_CAPTURE_VALUES];
  uint32_t bits = 0;
  bool stopped = false;
  for (int pass = 0; pass < 25 && !bits && !(stopped = zel8rxDiagStopAsked()); pass++) {
    zel8rxWr(u, ZEL8RX_REG_IFD, DL_LOCAL_COUNTER);
    if (!capture_window(u, v)) bits |= ZEL8RX_DIAG_COUNTER_INCOMPLETE;
    if (!lZel8RxBurstValid(v[0])) bits |= ZEL8RX_DIAG_COUNTER_HEADER;
    // Counter values from the second one on: +15 modulo 4096, bit 15 toggling.
    for (int i = 2; i < DIAG_CAPTURE_VALUES; i++) {
      if (((v[i] - v[i - 1]) & 0xFFF) != 15) bits |= ZEL8RX_DIAG_COUNTER_STEP;
      if (!((v[i] ^ v[i - 1]) & 0x8000)) bits |= ZEL8RX_DIAG_COUNTER_BIT15;
    }
  }
  result(u, out, bits, stopped);
}

void zel8rxDiagSignal(Zel8RxUnit *u, FILE *out) {
  zel8rxDiagSay(out, "  Downlink signal detect...");
  result(u, out, (zel8rxRd(u, ZEL8RX_REG_IFD) >> 16) & 1 ? 0u : static_cast<uint32_t>(ZEL8RX_DIAG_SIGNAL_DETECT));
}

void zel8rxDiagMonotonic(Zel8RxUnit *u, FILE *out) {
  zel8rxDiagSay(out, "  System time clock monotonicity...");
  uint32_t prev = zel8rxRd(u, ZEL8RX_REG_SY);
  int same = 0;
  uint32_t bits = 0;
  bool stopped = false;
  for (int i = 0; i < 500000 && !bits; i++) {
    // The stop is asked every 16,384 reads (a few milliseconds).
    if ((i & 0x3FFF) == 0 && (stopped = zel8rxDiagStopAsked())) break;
    uint32_t c = zel8rxRd(u, ZEL8RX_REG_SY);
    int32_t d = static_cast<int32_t>(c - prev);
    if (d < 0 || (d == 0 && ++same >= 12)) bits = ZEL8RX_DIAG_MONOTONIC;
    if (d != 0) same = 0;
    prev = c;
  }
  result(u, out, bits, stopped);
}

void zel8rxDiagSwitches(Zel8RxUnit *u, FILE *out) {
  zel8rxDiagSay(out, "  Receiver status bits & switches...");
  Zel8RxClearIfdControl(u);
  zel8rxWr(u, ZEL8RX_REG_IFD, 0);
  uint32_t bits = 0;
  const zel8RxIfdStatus *st = nullptr;
  bool stopped = false;
  for (int pass = 0; pass < 500 && bits != (ZEL8RX_DIAG_IFD_NORMAL | ZEL8RX_DIAG_SWITCHES); pass++) {
    if ((stopped = zel8rxDiagStopAsked())) break;
    int sw = pass & 3;
    Zel8RxSetTestSwitch(u, sw);
    for (int k = 0; k < 3; k++) Zel8RxIfdOneShot(u, 0, 0, 0);
    st = pZel8RxIfdStatus(u);
    if (!st->lIfdNormal) bits |= ZEL8RX_DIAG_IFD_NORMAL;
    if (st->iSwitches != sw) bits |= ZEL8RX_DIAG_SWITCHES;
  }
  if (bits || stopped) result(u, out, bits, stopped);
  else zel8rxDiagSay(out, "\n    (Detected IFD Firmware Rev.%d)\n", st ? st->iCode : 0);
}

// The captures of the IFD's test patterns: switches select the pattern.
static bool pattern_capture(Zel8RxUnit *u, uint16_t *v) {
  Zel8RxIfdOneShot(u, 0, 0, 0);
  zel8rxWr(u, ZEL8RX_REG_IFD, DL_IFD_TEST);
  return capture_window(u, v);
}

// First value of the pattern: 1, or 2 when value 1 is a marker.
static int pattern_start(const uint16_t *v) { return (v[1] & 0x8000) ? 2 : 1; }

void zel8rxDiagWordPattern(Zel8RxUnit *u, FILE *out) {
  zel8rxDiagSay(out, "  Test word pattern from receiver...");
  static uint16_t v[DIAG_CAPTURE_VALUES];
  Zel8RxClearIfdControl(u);
  Zel8RxSetTestSwitch(u, 2);
  uint32_t bits = 0;
  bool stopped = false;
  for (int pass = 0; pass < 50 && !bits && !(stopped = zel8rxDiagStopAsked()); pass++) {
    if (!pattern_capture(u, v)) bits |= ZEL8RX_DIAG_WORD_COUNTER;
    const uint16_t *p = v + pattern_start(v);
    for (int k = 0; k < PATTERN_PAIRS; k++) {
      if ((p[2 * k + 2] & 0xDFFF) != ((p[2 * k] + 1) & 0xFFF)) bits |= ZEL8RX_DIAG_WORD_COUNTER;
      if ((p[2 * k + 1] & 0xDFFF) != 0x8000) bits |= ZEL8RX_DIAG_WORD_MARKER;
    }
  }
  result(u, out, bits, stopped);
}

void zel8rxDiagBytePattern(Zel8RxUnit *u, FILE *out) {
  zel8rxDiagSay(out, "  Test byte pattern from receiver...");
  static uint16_t v[DIAG_CAPTURE_VALUES];
  Zel8RxClearIfdControl(u);
  Zel8RxSetTestSwitch(u, 1);
  uint32_t bits = 0;
  bool stopped = false;
  for (int pass = 0; pass < 50 && !bits && !(stopped = zel8rxDiagStopAsked()); pass++) {
    if (!pattern_capture(u, v)) bits |= ZEL8RX_DIAG_BYTE_PATTERN;
    const uint16_t *p = v + pattern_start(v);
    uint32_t h = p[0] & 0xFF;
    // Three bytes h, h+1, h+2 packed 12 bits per value, low half first.
    for (int k = 0; k < PATTERN_PAIRS; k++, h = (h + 3) & 0xFF) {
      uint32_t got = (static_cast<uint32_t>(p[2 * k + 1] & 0xFFF) << 12) | (p[2 * k] & 0xFFFu);
      uint32_t want = h | ((h + 1) & 0xFF) << 8 | ((h + 2) & 0xFF) << 16;
      if (got != want) bits |= ZEL8RX_DIAG_BYTE_PATTERN;
    }
  }
  result(u, out, bits, stopped);
}

// Bank 0: one pulse of 100 us with the burst windows (entries 18, 19) open 5 us.
static void round_trip_bank(Zel8RxUnit *u) {
  zel8RxPulseDesc desc{};
  desc.iPrtQuantMpy = 1;
  zel8RxTrigger tmpl[ZEL8RX_TRIGGERS];
  Zel8RxClearTriggers(tmpl);
  tmpl[18] = tmpl[19] = zel8RxTrigger{0, 0, 5.0f, 1};
  zel8RxPulse pulse{100.0f, 0, 0, 0, 2};  // loops: the bank repeats its pulse
  int32_t flags = 0;
  Zel8RxStartPulseQueue(u, &desc);
  iZel8RxSetupPulses(u, 0, 1, &pulse, tmpl, nullptr, &flags);
  Zel8RxSetupBanks(u);
}

static bool capture_idle(Zel8RxUnit *u) { return zel8rxRd(u, ZEL8RX_REG_CAPCOUNT) != 0; }

void zel8rxDiagRoundTrip(Zel8RxUnit *u, FILE *out, char skip) {
  zel8rxDiagSay(out, "  Round trip delay and jitter...");
  const zel8RxIfdStatus *st = pZel8RxIfdStatus(u);
  if (st->iRevLetter <= 4 && (skip & ZEL8RX_DIAG_SKIP_ROUNDTRIP)) {
    zel8rxDiagSay(out, " Skipped\n");
    return;
  }
  const float rate = fZel8RxSampleRate(u);
  const int n = static_cast<int>(std::floor(4.75 * rate + 0.5));
  auto *v = static_cast<uint16_t *>(malloc(sizeof(uint16_t) * static_cast<size_t>(n > 0 ? n : 1)));
  if (!v) {
    tal_report_status(tal_errno_status_args(errno, 1, "Zel8RxRunDiags()"), 0);
    exit(1);
  }
  round_trip_bank(u);
  double sum = 0, squares = 0;
  uint32_t bits = 0;
  bool stopped = false;
  for (int pass = 0; pass < 35 && !stopped; pass++) {
    Zel8RxClearIfdControl(u);
    Zel8RxFirEnable(u, 1);
    Zel8RxSetPulseBank(u, 0, 8);
    Zel8RxUnlockBank(u);
    zel8rxWr(u, ZEL8RX_REG_IFD, DL_IFD_TEST);
    zel8rxWr(u, ZEL8RX_REG_CAPMODE, 0);
    for (int c = 0; c < 50; c++) {
      // Asked at every capture: a loaded machine can take seconds per pass.
      if ((stopped = zel8rxDiagStopAsked())) break;
      zel8rxWr(u, ZEL8RX_REG_CAPSTART, 0);
      zel8rxWr(u, ZEL8RX_REG_CAPCOUNT, 1);
      // Bounded: a card without pulses never ends the capture.
      bool ended = lZel8RxPollWhile(u, "round trip capture", capture_idle);
      iZel8RxReadCapture(u, 0, v, n);
      int i = 1;
      while (ended && i < n && !(v[i] & 0x4000)) i++;
      if (!ended || i >= n) {
        bits |= ZEL8RX_DIAG_NO_SYNC;
        if (!ended) break;  // no pulse ends a capture: the others would only wait
        continue;
      }
      sum += i;
      squares += static_cast<double>(i) * i;
    }
    Zel8RxStopBanks(u);
    Zel8RxFirEnable(u, 0);
    if (bits) break;  // the downlink is gone: the remaining passes would only wait
  }
  zel8rxWr(u, ZEL8RX_REG_CAPCOUNT, 0);
  free(v);
  const double mean = sum / 1750, sd = std::sqrt(std::max(0.0, squares / 1750 - mean * mean));
  zel8RxIfdStatus *ifd = &u->ifd;
  if (stopped && !bits) {
    // Part of the captures tell nothing of the link: everything stays.
    result(u, out, 0, true);
    return;
  }
  ifd->lNoSync = bits ? 1 : 0;
  // Without a sync in every capture the figures mean nothing: the last good
  // delay and jitter stay.
  if (!bits) {
    ifd->fDelayUs = static_cast<float>((mean + 4) / rate);
    ifd->fJitterUs = static_cast<float>(sd / rate);
    if (sd > 2) bits |= ZEL8RX_DIAG_JITTER;
  }
  u->iDiagFail |= bits;
  if (bits) zel8rxDiagSay(out, " FAIL\n");
  else zel8rxDiagSay(out, "\n    (Delay = %.3f usec, Jitter = %.3f usec)\n", static_cast<double>(ifd->fDelayUs),
                     static_cast<double>(ifd->fJitterUs));
}

void zel8rxDiagLink(Zel8RxUnit *u, FILE *out) {
  zel8rxDiagSay(out, "  CAT-5E link bit error check...");
  const zel8RxIfdStatus *st = Zel8RxCountLinkErrors(u);
  uint32_t bits = 0;
  if (st->iBitErrors != 0) bits |= ZEL8RX_DIAG_LINK_BITS;
  for (int k = 0; k < 3; k++)
    if (st->iLinkErrors[k] != 0) bits |= ZEL8RX_DIAG_LINK_OTHER;
  result(u, out, bits);
}
