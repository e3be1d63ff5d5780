// Simulated ZEL8/Rx pulse captures: the burst sample (the transmitted pulse
// at the IF, as zel8rx_diag_inspect.h states it) and, while register 6
// selects the IF digitizer's test data, its round-trip sync mark.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vezsim/zel8rx_diag_inspect.h"
#include "zel8rx_diag_sim.h"

static void put(uint32_t *window, uint32_t index, uint32_t value) {
  uint32_t &w = window[index / 2];
  w = (index & 1) ? (w & 0xFFFF) | (value << 16) : (w & 0xFFFF0000u) | (value & 0xFFFF);
}

// Receive channels of the card as its IFD options say (two-input modes).
static int channels(vezsimCardState *cs) {
  return vezsim_rx_newer(cs) && vezsim_rx_ifd_model(cs)->view.set.lTwoInput ? 2 : 1;
}

// The shaped burst's frequency: its own plus the AFC output's share, the
// signed 16-bit DAC word while the DAC is on, else the parallel AFC word
// (25 bits, read as a signed number: a binary word through an identity pin
// map) while that output is on.
static double shaped_hz(vezsimCardState *cs, const vezsimBurstShape &b) {
  const vezsimIfdSettings &set = vezsim_rx_ifd_model(cs)->view.set;
  int32_t count = 0;
  if (set.lDacOn) count = static_cast<int16_t>(set.iDacValue & 0xFFFF);
  else if (set.lAfcOn) count = static_cast<int32_t>((set.iAfcValue & 0x1FFFFFF) ^ 0x1000000) - 0x1000000;
  return static_cast<double>(b.fMHz) * 1e6 + static_cast<double>(b.fAfcHzPerCount) * count;
}

// Where the captured pulse's sampling line is on.  Line 19 carries the burst
// filter window and, ORed into it, the receive-data window (template entry
// 25).  The burst filter window ends 2 AQ clocks after the start of its end
// mark, line 20 (3 on the older card); what line 19 holds after that is the
// receive-data window.  The capture ends at the pulse-end mark, line 24, 10
// microseconds before the pulse's PRT runs out: a receive-data window that
// reaches past it is cut short there.
struct captureLayout {
  int64_t iBurstClocks;   // line 19 on, burst filter window
  int64_t iDataClocks;    // line 19 on after it, before the pulse-end mark
  bool lCut;              // line 19 still on at or after the pulse-end mark
};

static bool capture_layout(vezsimCardState *cs, captureLayout *out) {
  *out = captureLayout{0, 0, false};
  const vezsimRxDiagModel *m = vezsim_rx_diag_model(cs);
  if (!m->lCapKnown) return false;
  uint32_t words = 0;
  const uint32_t *half = vezsim_rx_queue_half(cs, m->iCapHalf, &words);
  if (!half) return false;
  static thread_local vezsimRxRun runs[1024];
  const int n = vezsim_rx_pulse_runs(half, words, m->iCapWord, runs, 1024);
  if (n <= 0) return false;
  constexpr uint32_t SAMPLE = 1u << 19, BURST_END = 1u << 20, PULSE_END = 1u << 24;
  int64_t burstEnd = -1, pulseEnd = INT64_MAX, firstOff = -1, pos = 0;
  bool sampling = false;
  for (int i = 0; i < n; i++) {
    if (burstEnd < 0 && (runs[i].iState & BURST_END)) burstEnd = pos + (vezsim_rx_newer(cs) ? 2 : 3);
    if (pulseEnd == INT64_MAX && (runs[i].iState & PULSE_END)) pulseEnd = pos;
    if (runs[i].iState & SAMPLE) sampling = true;
    else if (sampling && firstOff < 0) firstOff = pos;
    pos += runs[i].iClocks;
  }
  // Without an end mark the first stretch of line 19 is the burst window.
  if (burstEnd < 0) burstEnd = firstOff >= 0 ? firstOff : pos;
  pos = 0;
  for (int i = 0; i < n; i++) {
    const int64_t a = pos, b = pos + runs[i].iClocks;
    pos = b;
    if (!(runs[i].iState & SAMPLE)) continue;
    out->iBurstClocks += std::max<int64_t>(0, std::min(b, burstEnd) - a);
    out->iDataClocks += std::max<int64_t>(0, std::min(b, pulseEnd) - std::max(a, burstEnd));
    if (b > std::max(pulseEnd, burstEnd)) out->lCut = true;
  }
  return true;
}

// Burst sample k of the capture of `pulse` (before packing).
static long burst_sample(vezsimCardState *cs, uint64_t pulse, int k) {
  const int nch = channels(cs);
  const double fs = cs->fSyHz / nch;
  const double full = vezsim_rx_newer(cs) ? 32767 : 2047;
  const vezsimBurstShape &b = vezsim_rx_diag_model(cs)->burst;
  if (b.lShaped) {
    const double a = full * std::pow(10.0, b.fDbfs / 20);
    const double phase = vezsim_rx_tx_phase(&vezsim_rx_model(cs)->scen, pulse) * (2 * M_PI / 65536.0);
    const double w = 2 * M_PI * shaped_hz(cs, b) / fs;
    const double k0 = b.fStartUs * 1e-6 * fs, k1 = (b.fStartUs + b.fLenUs) * 1e-6 * fs;
    return k >= k0 && k < k1 ? std::lround(a * std::cos(w * k + phase)) : 0;
  }
  const vezsimRxScenario &s = vezsim_rx_model(cs)->scen;
  const double a = full * std::pow(10.0, s.fBurstDbfs / 20);
  const double phase = vezsim_rx_tx_phase(&s, pulse) * (2 * M_PI / 65536.0);
  const double length = fs * VEZSIM_BURST_US * 1e-6;
  return k < length ? std::lround(a * std::cos(2 * M_PI * VEZSIM_BURST_IF_HZ * k / fs + phase)) : 0;
}

// The receive-data samples: per channel c, white real Gaussian noise whose
// mean square is that of a full-scale sine times 10^(noise dBFS of c / 10),
// rounded and limited to the sample range.
static void data_fill(vezsimCardState *cs, uint64_t pulse, uint32_t *window, uint32_t first, int samples) {
  const int nch = channels(cs);
  const vezsimRxScenario &s = vezsim_rx_model(cs)->scen;
  const float *noise = vezsim_noise_table(s.iSeed);
  const double full = vezsim_rx_newer(cs) ? 32767 : 2047;
  constexpr uint32_t MASK = (1u << (VEZSIM_NOISE_BITS + 1)) - 1;  // real values of the table
  for (int c = 0; c < nch; c++) {
    // A table value has variance 1/2; the mean square wanted is full^2 / 2 x 10^(dB / 10).
    const double g = full * std::sqrt(std::pow(10.0, s.fNoiseDbfs[c] / 10));
    const uint32_t base = static_cast<uint32_t>(vezsim_hash64(pulse * 2 + static_cast<uint64_t>(c) + 0x5EED0000ULL));
    for (int k = 0; k < samples; k++) {
      const double v = noise ? g * noise[(base + static_cast<uint32_t>(k)) & MASK] : 0.0;
      const long x = std::clamp(std::lround(v), static_cast<long>(-full - 1), static_cast<long>(full));
      put(window, first + static_cast<uint32_t>(k * nch + c), static_cast<uint32_t>(x) & 0xFFFF);
    }
  }
}

uint32_t vezsim_rx_burst_fill(vezsimCardState *cs, uint64_t pulse, uint32_t *window) {
  const int nch = channels(cs);
  const double fs = cs->fSyHz / nch;
  const bool roundTrip = (cs->regs[6] & 0x20000) && ((cs->regs[35] >> 4) & 3) == 0;
  if (roundTrip) {
    // The sync mark (bit 14) returns after the round trip, give or take a sample.
    const uint32_t n = 2048;
    for (uint32_t i = 0; i < n; i++) put(window, i, 0);
    put(window, 0, 0x3BF | static_cast<uint32_t>(pulse & 63) << 10);
    if (!cs->faults.lNoDownlink) {
      static const int kJitter[4] = {-1, 0, 0, 1};
      // The driver counts the mark's index plus 4 samples as the delay.
      long at = std::lround(VEZSIM_ROUND_TRIP_US * 1e-6 * fs) - 4 + kJitter[vezsim_hash64(pulse) & 3];
      put(window, static_cast<uint32_t>(std::clamp(at, 1L, static_cast<long>(n - 1))), 0x4000);
    }
    return n / 2;
  }
  // Without a receive-data window the capture is the burst sample of its
  // fixed length; with one, the burst filter window's samples come first,
  // then the window's.
  const bool shaped = vezsim_rx_diag_model(cs)->burst.lShaped != 0;
  int burst = shaped ? VEZSIM_SHAPED_BURST_SAMPLES : VEZSIM_BURST_SAMPLES, data = 0;
  captureLayout lay;
  if (capture_layout(cs, &lay) && (lay.iDataClocks > 0 || lay.lCut)) {
    const int perClock = vezsim_rx_inputs(cs) / nch;
    constexpr int64_t CAPACITY = 2 * 0x10000 - 1;  // values after the header
    burst = static_cast<int>(std::min<int64_t>(lay.iBurstClocks * perClock, CAPACITY / nch));
    data = static_cast<int>(std::min<int64_t>(lay.iDataClocks * perClock, CAPACITY / nch - burst));
  }
  put(window, 0, 0x3BF | static_cast<uint32_t>(pulse & 63) << 10);
  for (int k = 0; k < burst; k++) {
    const long x = burst_sample(cs, pulse, k);
    for (int c = 0; c < nch; c++) put(window, static_cast<uint32_t>(1 + k * nch + c), static_cast<uint32_t>(x) & 0xFFFF);
  }
  if (data > 0) data_fill(cs, pulse, window, static_cast<uint32_t>(1 + burst * nch), data);
  const uint32_t values = 1 + static_cast<uint32_t>((burst + data) * nch);
  return (values + 1) / 2;
}

// --- Burst shape: configuration and access -------------------------------------------

bool vezsim_rx_burst_config(vezsimCardState *cs, char **w, int n, FILE *err) {
  if (cs->iKind != VEZSIM_ZEL8RX) {
    fprintf(err, "burst: %s is not a receiver card\n", cs->sNode);
    return false;
  }
  vezsimBurstShape b = vezsim_rx_diag_model(cs)->burst;
  if (!b.lShaped) b = vezsimBurstShape{1, static_cast<float>(VEZSIM_BURST_IF_HZ * 1e-6), 0, 0, 100, -6};
  for (int i = 0; i < n; i++) {
    const char *eq = strchr(w[i], '=');
    char *end = nullptr;
    errno = 0;
    const double v = eq ? strtod(eq + 1, &end) : 0;
    if (!eq || errno || end == eq + 1 || *end || !std::isfinite(v)) {
      fprintf(err, "burst: expected key=number \"%s\"\n", w[i]);
      return false;
    }
    const size_t len = static_cast<size_t>(eq - w[i]);
    auto is = [&](const char *k) { return strlen(k) == len && strncmp(w[i], k, len) == 0; };
    bool ok = true;
    if (is("mhz")) ok = v >= 0 && v < 1000, b.fMHz = static_cast<float>(v);
    else if (is("afc")) ok = std::fabs(v) < 1e6, b.fAfcHzPerCount = static_cast<float>(v);
    else if (is("start")) ok = v >= 0 && v < 1000, b.fStartUs = static_cast<float>(v);
    else if (is("len")) ok = v >= 0 && v < 1000, b.fLenUs = static_cast<float>(v);
    else if (is("dbfs")) ok = v <= 0 && v > -200, b.fDbfs = static_cast<float>(v);
    else {
      fprintf(err, "burst: unknown setting \"%s\"\n", w[i]);
      return false;
    }
    if (!ok) {
      fprintf(err, "burst: value out of range \"%s\"\n", w[i]);
      return false;
    }
  }
  vezsim_rx_diag_model(cs)->burst = b;
  return true;
}

bool vezsim_rx_burst_shape(const char *node, vezsimBurstShape *get, const vezsimBurstShape *set) {
  vezsimCardState *cs = vezsim_card_state(node);
  if (!cs || cs->iKind != VEZSIM_ZEL8RX) return false;
  vezsim_card_enter(cs);
  if (get) *get = vezsim_rx_diag_model(cs)->burst;
  if (set) vezsim_rx_diag_model(cs)->burst = *set;
  vezsim_card_leave(cs);
  return true;
}

bool vezsim_rx_burst_hz(const char *node, double *hz) {
  vezsimCardState *cs = vezsim_card_state(node);
  if (!cs || cs->iKind != VEZSIM_ZEL8RX) return false;
  vezsim_card_enter(cs);
  const vezsimBurstShape b = vezsim_rx_diag_model(cs)->burst;
  *hz = b.lShaped ? shaped_hz(cs, b) : VEZSIM_BURST_IF_HZ;
  vezsim_card_leave(cs);
  return true;
}
