// Simulated ZEL8/Rx pulse captures: the burst sample (the transmitted pulse
// at the IF, as zel8rx_diag_inspect.h states it) and, while register 6
// selects the IF digitizer's test data, its round-trip sync mark.
#include <algorithm>
#include <cmath>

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
  const vezsimRxScenario &s = vezsim_rx_model(cs)->scen;
  const double full = vezsim_rx_newer(cs) ? 32767 : 2047;
  const double a = full * std::pow(10.0, s.fBurstDbfs / 20);
  const double phase = vezsim_rx_tx_phase(&s, pulse) * (2 * M_PI / 65536.0);
  const double length = fs * VEZSIM_BURST_US * 1e-6;
  put(window, 0, 0x3BF | static_cast<uint32_t>(pulse & 63) << 10);
  for (int k = 0; k < VEZSIM_BURST_SAMPLES; k++) {
    long x = k < length ? std::lround(a * std::cos(2 * M_PI * VEZSIM_BURST_IF_HZ * k / fs + phase)) : 0;
    for (int c = 0; c < nch; c++) put(window, static_cast<uint32_t>(1 + k * nch + c), static_cast<uint32_t>(x) & 0xFFFF);
  }
  const uint32_t values = 1 + static_cast<uint32_t>(VEZSIM_BURST_SAMPLES * nch);
  return (values + 1) / 2;
}
