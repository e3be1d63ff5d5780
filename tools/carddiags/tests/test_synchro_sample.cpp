// The synchro test's choice of samples for its demodulators, made by the
// loop's own bookkeeping (synchroSamplerPass), on a modelled still synchro
// whose readings come in the way the card gives them: each channel's
// reading is the mean of its signal since that channel's last visit, and
// the interval is counted on the GND channel at the start of the read, in
// 69 us steps of a 10-bit count of 34.5 us cycles.  Passes are held as on a
// crowded machine: inside a read (the channels read after the hold span
// more than the interval) and for a whole turn of the GND count (the
// interval looks right, the channels keep what they had).
#include <gtest/gtest.h>

#include <cmath>

#include "synchro_sample.h"
#include "tal/angle.h"
#include "taltest/angles.h"
#include "vez/synchro.h"

namespace {

using taltest::angle_error;

constexpr double kRefHz = 60, kPass = 1600e-6, kReadTime = 60e-6;
constexpr double kGndCycle = 34.5e-6, kStale = 25e-3;

struct Free {
  void operator()(synchroState *s) const { synchroFree(s); }
};

// A still synchro at deg, reference and winding amplitudes 0.6: reference
// first, then S1-S2, S1-S3, S2-S3, each as a multiple of sin(2 pi f t).
void amplitudes(double deg, double out[4]) {
  const double psi = (deg + 150) * M_PI / 180, x = 0.6 * std::cos(psi), y = 0.6 * std::sin(psi);
  out[0] = 0.6;
  out[1] = x;
  out[2] = (x + std::sqrt(3.0) * y) / 2;
  out[3] = (std::sqrt(3.0) * y - x) / 2;
}

// Mean of sin(2 pi f t) over [t0, t1].
double mean_sin(double t0, double t1) {
  const double w = 2 * M_PI * kRefHz;
  return (std::cos(w * t0) - std::cos(w * t1)) / (w * (t1 - t0));
}

struct Card {
  double amp[4];
  double visit[4] = {0, 0, 0, 0};  // each channel's last visit
  float reading[4] = {0, 0, 0, 0};
  double gnd = 0;        // time of the GND count's last reading
  float intervalUs = 0;  // reading 0

  // One refreshing read: GND at t, channels before `at` read at t, the
  // others at t + hold.
  void read(double t, int at, double hold) {
    const long cycles = std::lround((t - gnd) / kGndCycle) & 0x3FF;
    intervalUs = static_cast<float>((cycles >> 1) * 69);
    gnd = t;
    for (int c = 0; c < 4; c++) {
      const double when = t + (c < at ? 0 : hold);
      if (when - visit[c] <= kStale) reading[c] = static_cast<float>(amp[c] * mean_sin(visit[c], when));
      visit[c] = when;
    }
  }
};

TEST(SynchroSample, ReadsHeldOnABusyMachineLeaveTheAngleStill) {
  // Every 7th pass is held inside its read after 1 to 3 of the channels, for
  // 1 to 20 ms, and the process then catches up with passes that come at
  // once, too soon for a refresh; every 23rd pass starts 35.3 ms late, a
  // whole turn of the GND count, so that its interval reads one pass.
  for (double deg : {123.4, -21.5, 250.0}) {
    Card card;
    amplitudes(deg, card.amp);
    tal_status st = 0;
    std::unique_ptr<synchroState, Free> s(synchroInit(625, kRefHz, 0, 0, &st));
    ASSERT_TRUE(s);
    double t = 0.5;
    card.gnd = t;
    for (double &v : card.visit) v = t;
    SynchroSampler sampler = {t * 1e6};
    uint32_t onTime = 0;
    bool cleanBefore = true;  // the last read was neither held nor late
    uint32_t handedOn = 0;  // passes to be refused that were handed on
    double worst = 0;
    for (int pass = 1; pass <= 40 * 625; pass++) {
      t += kPass;
      int at = 4;
      double hold = 0;
      const bool late = pass % 23 == 0, held = pass % 7 == 0;
      if (late) t += 35.3e-3;
      if (held) {
        at = 1 + pass % 3;
        hold = 1e-3 + 19e-3 * ((pass * 37) % 100) / 100.0;
      }
      const double start = t;
      card.read(t, at, hold);
      const double end = t + hold + kReadTime;
      const double interval = synchroSamplerPass(&sampler, true, card.intervalUs, start * 1e6, end * 1e6);
      if ((late || held) && interval != 0) handedOn++;
      synchroProcess(s.get(), interval, card.reading[0], card.reading[1], card.reading[2], card.reading[3]);
      if (!late && !held && cleanBefore) onTime++;
      cleanBefore = !late && !held;
      // Catching up: behind the pace, passes follow one another at once,
      // too soon for a refresh; the card keeps its readings.
      for (double read = end; read > t + kPass; read += kReadTime) {
        t += kPass;
        const double stale =
            synchroSamplerPass(&sampler, false, card.intervalUs, read * 1e6, (read + kReadTime) * 1e6);
        if (stale != 0) handedOn++;
        synchroProcess(s.get(), stale, card.reading[0], card.reading[1], card.reading[2], card.reading[3]);
      }
      if (pass > 10 * 625) worst = std::max(worst, std::fabs(angle_error(synchroGetAngle(s.get()), deg)));
    }
    // The display shows the angle to two decimals; it must stay on the
    // synchro's angle to a tenth of a degree.
    EXPECT_LT(worst, 0.1) << deg;
    // Every sample read on time after one read on time is taken.
    EXPECT_GE(s->uGood, onTime) << deg;
    // Held and late reads, and the passes that bring nothing, go in as 0 us.
    EXPECT_EQ(handedOn, 0u) << deg;
  }
}

TEST(SynchroSample, SpanRunsFromTheLastRefreshingRead) {
  // Passes of a catch-up after a hold, in us: the reset at 0, an ordinary
  // read at 1600, two too soon for a refresh (the card asks for 800 us of
  // the GND count), and one that refreshes 900 us after the read at 1600 but
  // is held 600 us inside: its late channels span 1560 us, though only
  // 860 us from the last pass that brought nothing.
  struct Pass {
    bool refreshed;
    double counterUs, readUs, endUs, want;
  } passes[] = {
      {true, 1587, 1600, 1660, 1587},
      {false, 1587, 1720, 1780, 0},
      {false, 1587, 2300, 2360, 0},
      {true, 897, 2500, 3160, 0},
  };
  SynchroSampler sampler = {0};
  for (const Pass &p : passes)
    EXPECT_EQ(synchroSamplerPass(&sampler, p.refreshed, p.counterUs, p.readUs, p.endUs), p.want) << p.readUs;
}

TEST(SynchroSample, IntervalHandedOn) {
  struct Case {
    bool refreshed;
    double counterUs, spanUs, want;
  } cases[] = {
      {false, 1587, 1600, 0},     // no refresh: refused
      {true, 1587, 1650, 1587},   // an ordinary pass
      {true, 1587, 1987, 1587},   // within the slack
      {true, 1587, 1988, 0},      // held inside the read
      {true, 1656, 36990, 0},     // the GND count came round
      {true, 1587, NAN, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(synchroSampleInterval(c.refreshed, c.counterUs, c.spanUs), c.want) << c.counterUs << " " << c.spanUs;
}

}  // namespace
