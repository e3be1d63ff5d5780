// The target scenario of the simulated receiver: the samples of one pulse
// (noise per channel, targets with power, velocity, width, range extent,
// trip and polarimetric values, clutter, the burst sample), packed in the
// card's word format, and the truth the processor should report per range.
//
// Per range bin and channel the sample is
//   sum over targets of a * exp(j (4 pi v t / lambda + phase of the pulse
//   that lit the target's trip)) * w(t)  +  noise,
// a target beyond c x PRT / 2 showing in a later pulse's samples (second,
// third ... trip, see target_places);
// w a unit-power Gaussian process with the target's spectrum width, read
// from a precomputed table at an offset of its own per bin; the V channel
// is H * 10^(-ZDR/20) * exp(j phidp) with correlation rhohv.  Full scale
// (0 dBFS) is a sample of magnitude 2^31 in the card's integer units, or,
// once a receive filter is loaded, the filter's gain (noise and echoes come
// through the filter, as a real card's do; the burst sample stays against
// 2^31).
//
// The table's time step follows the width (1/64 of 1/sigma_f, at most the
// configured step), so that a table of 2^19 steps always spans 8192/sigma_f
// (109 s at 2 m/s and 5.3 cm): the bins' offsets (a golden-ratio sequence)
// then lie far enough apart that the bins of a few hundred pulses see
// independent stretches of w.  w is interpolated linearly between steps
// (exact pulse times for any PRT; the interpolation narrows the spectrum
// by about 0.2 %) and scaled back to unit power.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "rxmodel.h"

constexpr double FULL_SCALE = 2147483648.0;
constexpr double KM_PER_US = 0.149896229;  // two-way range per microsecond

void vezsim_rx_scenario_defaults(vezsimRxScenario *s) {
  s->iSeed = 1;
  s->iGeneration = 1;
  s->fLambdaM = 0.0533;
  s->fTickUs = 1000;
  s->fNoiseDbfs[0] = s->fNoiseDbfs[1] = -60;
  s->fBurstDbfs = -6;
  s->iTxModel = VEZSIM_TX_FIXED;
  s->iTxBits = 8;
}

// The plain form of the word format: the largest exponent e (0..15) at
// which the larger of |i| and |q|, scaled by 2^(2e - 18), stays within the
// 14-bit mantissa (8191.49), and both mantissas rounded to nearest.
uint32_t vezsim_rx_pack_plain(double i, double q) {
  double a = std::max(std::fabs(i), std::fabs(q));
  constexpr double LIMIT = 8191.49;
  int e = 15;
  if (a > 0) {
    e = (30 - std::ilogb(a)) / 2;
    e = std::clamp(e, 0, 15);
    while (e > 0 && std::ldexp(a, 2 * e - 18) > LIMIT) e--;
    while (e < 15 && std::ldexp(a, 2 * e - 16) <= LIMIT) e++;
  }
  // Values past the clamp are clamped before rounding (lround overflows
  // beyond the range of long).
  auto mantissa = [](double x) {
    if (x >= 8191.5) return 8191L;
    if (x <= -8192.5) return -8192L;
    return std::clamp(std::lround(x), -8192L, 8191L);
  };
  long mi = mantissa(std::ldexp(i, 2 * e - 18));
  long mq = mantissa(std::ldexp(q, 2 * e - 18));
  return (static_cast<uint32_t>(mi & 0x3FFF) << 18) | (static_cast<uint32_t>(mq & 0x3FFF) << 4) |
         static_cast<uint32_t>(e);
}

namespace {
// 2^(2e - 18) and 2^(2e - 16) for e = 0..15: exact scalings by table.
struct PackScales {
  double lo[16], hi[16];
  PackScales() {
    for (int e = 0; e < 16; e++) {
      lo[e] = std::ldexp(1.0, 2 * e - 18);
      hi[e] = std::ldexp(1.0, 2 * e - 16);
    }
  }
};
const PackScales kScales;

// lround of a value below 2^52 in magnitude: adding a signed half is exact
// in double there, so truncation rounds halves away from zero as lround does.
inline long round_half_away(double x) { return static_cast<long>(x + std::copysign(0.5, x)); }
}  // namespace

// The same words as vezsim_rx_pack_plain without a library call per sample:
// the exponent from the double's exponent field, the scalings from a table.
uint32_t vezsim_rx_pack(double i, double q) {
  const double a = std::max(std::fabs(i), std::fabs(q));
  constexpr double LIMIT = 8191.49;
  int e = 15;
  if (a > 0) {
    uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0 || biased == 0x7FF) return vezsim_rx_pack_plain(i, q);  // subnormal, infinite, NaN
    e = std::clamp((30 - (biased - 1023)) / 2, 0, 15);
    while (e > 0 && a * kScales.lo[e] > LIMIT) e--;
    while (e < 15 && a * kScales.hi[e] <= LIMIT) e++;
  }
  const double s = kScales.lo[e];
  const double xi = i * s, xq = q * s;
  if (!(std::fabs(xi) < 1e15 && std::fabs(xq) < 1e15)) return vezsim_rx_pack_plain(i, q);
  const long mi = std::clamp(round_half_away(xi), -8192L, 8191L);
  const long mq = std::clamp(round_half_away(xq), -8192L, 8191L);
  return (static_cast<uint32_t>(mi & 0x3FFF) << 18) | (static_cast<uint32_t>(mq & 0x3FFF) << 4) |
         static_cast<uint32_t>(e);
}

static double km_per_clock(const vezsimCardState *cs) { return KM_PER_US / (cs->fSyHz * 1e-6); }

// Bins [*j0, *j1) that a target seen at a range shorter by leadKm covers:
// range samples within its extent, or the one nearest its range when it has
// none (within half a bin spacing of the first or last sample).  The burst
// sample is never a range bin.  Ranges are bounded when the scenario is read
// (config.cpp); the clamps keep every conversion defined regardless.
static void target_bins(const vezsimCardState *cs, const vezsimRxTarget *t, double leadKm, int *j0, int *j1) {
  const vezsimRxRangeList &r = vezsim_rx_model(const_cast<vezsimCardState *>(cs))->range;
  const int first = (r.iCount > 0 && r.iClock[0] == 0) ? 1 : 0;
  const uint32_t *b = r.iClock + first, *e = r.iClock + r.iCount;
  const double k = km_per_clock(cs);
  constexpr double TOP = 4294967295.0;
  const double c0 = (t->fRangeKm - leadKm) / k, c1 = (t->fRangeKm + t->fExtentKm - leadKm) / k;
  *j0 = *j1 = 0;
  if (b == e || !(c1 >= 0)) return;
  if (t->fExtentKm > 0) {
    const uint32_t lo = static_cast<uint32_t>(std::clamp(std::ceil(c0), 0.0, TOP));
    const uint32_t hi = static_cast<uint32_t>(std::clamp(std::floor(c1), 0.0, TOP));
    *j0 = static_cast<int>(std::lower_bound(b, e, lo) - r.iClock);
    *j1 = static_cast<int>(std::upper_bound(b, e, hi) - r.iClock);
    return;
  }
  const double half = e - b > 1 ? 0.5 * (static_cast<double>(e[-1]) - e[-2]) : 0.5;
  if (c0 > e[-1] + half) return;
  const uint32_t *p = std::lower_bound(b, e, static_cast<uint32_t>(std::clamp(std::llround(c0), 0LL, 4294967295LL)));
  if (p == e || (p > b && std::fabs(p[-1] - c0) <= std::fabs(*p - c0))) p--;
  *j0 = static_cast<int>(p - r.iClock);
  *j1 = *j0 + 1;
}

// Where a target's echoes fall.  A target given a trip (2 and up) is placed
// as written: its range is where it shows, with the phase of the pulse that
// many pulses back.  A first-trip target is placed where a receiver sees it:
// the echo of pulse n - q shows in pulse n's samples at the target's range
// less the range its pulse had run when pulse n started (the lead, km),
// with pulse n - q's transmit phase; so a target beyond c x PRT / 2 shows
// folded into a later pulse's window as a second (third, ...) trip echo.
// Samples taken after the next pulse went out (a range mask longer than the
// PRT) see that pulse's echoes too (q below 0, the lead a whole number of
// c x PRT / 2 below 0).
constexpr int MAX_TRIPS = 8;        // pulses back, this one included
constexpr int MAX_LATER = 3;        // later pulses whose echoes a long mask takes
constexpr int MAX_LEADS = MAX_TRIPS + MAX_LATER;
struct pulseLead {
  int32_t iBack;     // q: pulses back (0 = this pulse, below 0 a later one)
  double fKm;        // range subtracted from the target's
};
static int target_places(const vezsimRxTarget &t, const pulseLead *lead, int nLead, pulseLead *out) {
  if (t.iTrip > 1) {
    out[0] = pulseLead{t.iTrip - 1, 0};
    return 1;
  }
  int n = 0;
  for (int q = 0; q < nLead; q++)
    if (t.fRangeKm + t.fExtentKm >= lead[q].fKm) out[n++] = lead[q];   // else not yet back
  return n;
}
// The trip a place is reported as: pulses back + 1; 0 for a later pulse's echo.
static int place_trip(const pulseLead &p) { return p.iBack >= 0 ? p.iBack + 1 : 0; }

// The leads of pulse n: the past ones from the pulse start times the engine
// keeps (pulse number n is trigger-out edge n; without those times, for a
// pulse older than the kept ones, only the first trip is known), the later
// ones at the pulse's own PRT (prtUs; none when 0).
static int pulse_leads(const vezsimCardState *cs, uint64_t n, double prtUs, pulseLead *lead) {
  const vezsimRxEngine &e = vezsim_rx_model(const_cast<vezsimCardState *>(cs))->engine;
  const uint64_t count = e.iTrigOutCount, keep = VEZSIM_RX_TRIGGER_OUT - 16;
  int nLead = 0;
  lead[nLead++] = pulseLead{0, 0};
  if (count > n && count - n <= keep) {
    const int64_t tn = e.tTrigOutNs[n % VEZSIM_RX_TRIGGER_OUT];
    for (uint64_t q = 1; q < MAX_TRIPS && q <= n && count - (n - q) <= keep; q++) {
      const int64_t tq = e.tTrigOutNs[(n - q) % VEZSIM_RX_TRIGGER_OUT];
      lead[nLead++] = pulseLead{static_cast<int32_t>(q), KM_PER_US * static_cast<double>(tn - tq) * 1e-3};
    }
  }
  if (prtUs > 0)
    for (int j = 1; j <= MAX_LATER; j++) lead[nLead++] = pulseLead{-j, -j * KM_PER_US * prtUs};
  return nLead;
}

// The correlated table of target k: its seed, spectrum width (Hz) and step (s).
static void table_params(const vezsimRxScenario &s, int k, uint32_t *seed, double *sigmaHz, double *tick) {
  const double maxTick = s.fTickUs * 1e-6;
  *sigmaHz = 2.0 * s.target[k].fWidth / s.fLambdaM;
  *tick = *sigmaHz > 0 ? std::min(maxTick, 1 / (64 * *sigmaHz)) : maxTick;
  *seed = s.iSeed ^ static_cast<uint32_t>(vezsim_hash64(static_cast<uint64_t>(k) + 1));
}

void vezsim_rx_prepare_tables(const vezsimRxScenario *s) {
  vezsim_noise_table(s->iSeed);
  for (int k = 0; k < s->nTargets && k < VEZSIM_RX_TARGETS; k++) {
    double sigmaHz, tick;
    uint32_t seed;
    table_params(*s, k, &seed, &sigmaHz, &tick);
    vezsim_process_table(seed, sigmaHz, tick);
    // The V channel's uncorrelated part (targets with rhohv below 1).
    if (s->target[k].fRhohv < 1) vezsim_process_table(seed ^ 0x5A5A5A5Au, sigmaHz, tick);
  }
}

static void polar(double mag, double rad, double *re, double *im) {
  *re = mag * std::cos(rad);
  *im = mag * std::sin(rad);
}

static double bin16_rad(uint16_t a) { return a * (2 * M_PI / 65536.0); }

void vezsim_rx_generate(vezsimCardState *cs, uint64_t n, double tSec, uint32_t *out) {
  const vezsimRxModel *m = vezsim_rx_model(cs);
  const vezsimRxScenario &s = m->scen;
  const int nb = std::clamp(m->range.iCount, 0, VEZSIM_RX_MAX_BINS);
  // Words of one bin: 1, 2 (channels H, V) or 4 (H, V, H, V: two samples
  // of each channel, as the receiver modes with four words per bin give them).
  const int W = m->range.iWordsPerBin >= 4 ? 4 : std::clamp(m->range.iWordsPerBin, 1, 2);
  static thread_local float re[VEZSIM_RX_MAX_BINS], im[VEZSIM_RX_MAX_BINS];
  const float *noise = vezsim_noise_table(s.iSeed);
  if (!noise) return;
  constexpr uint32_t NMASK = (1u << VEZSIM_NOISE_BITS) - 1;
  constexpr uint32_t PMASK = (1u << VEZSIM_PROC_BITS) - 1;
  // Noise and echoes pass the receive filter: they carry its gain.
  double scale[2];
  vezsim_rx_sample_scale(cs, scale);
  // Every echo of this pulse: target and trip.
  struct echoPlace {
    int32_t iTarget, iBack;   // target, pulses back of the pulse that lit it
    double fLeadKm;
  };
  echoPlace places[VEZSIM_RX_TARGETS * MAX_LEADS];
  int nPlaces = 0;
  {
    // The pulse's PRT: its run list as the engine plays it (the newest pulse's).
    const uint32_t prtClocks = m->engine.iLastPrtClocks;
    const double prtUs = prtClocks * vezsim_rx_inputs(cs) / (cs->fSyHz * 1e-6);
    pulseLead lead[MAX_LEADS];
    const int nLead = pulse_leads(cs, n, prtUs, lead);
    for (int k = 0; k < s.nTargets && k < VEZSIM_RX_TARGETS; k++) {
      pulseLead tp[MAX_LEADS];
      const int np = target_places(s.target[k], lead, nLead, tp);
      for (int i = 0; i < np; i++) places[nPlaces++] = echoPlace{k, tp[i].iBack, tp[i].fKm};
    }
  }
  for (int word = 0; word < W; word++) {
    const int ch = word & 1;
    // Noise: a fresh walk through the table per pulse and word (odd stride,
    // so the bins of one pulse never share a value).  The second sample of
    // a channel walks from a start of its own.
    const uint64_t second = word >= 2 ? 0x517CC1B727220A95ull : 0;
    const uint64_t h =
        vezsim_hash64((n << 1 | static_cast<uint64_t>(ch)) ^ (static_cast<uint64_t>(s.iSeed) << 48) ^ second);
    const uint32_t start = static_cast<uint32_t>(h) & NMASK, stride = (static_cast<uint32_t>(h >> 32) | 1) & NMASK;
    const float na = static_cast<float>(scale[ch] * std::pow(10.0, s.fNoiseDbfs[ch] / 20));
    // The walk jumps through a table larger than the caches: the entries of
    // the bins 64 steps ahead are fetched while this one is used (far enough
    // to hide a fetch from the shared cache, once the processor's own work
    // has pushed the table out of the core's caches between two pulses).
    constexpr int AHEAD = 64;
    for (int j = 0; j < nb; j++) {
      uint32_t idx = (start + static_cast<uint32_t>(j) * stride) & NMASK;
      __builtin_prefetch(noise + 2 * ((start + static_cast<uint32_t>(j + AHEAD) * stride) & NMASK));
      re[j] = na * noise[2 * idx];
      im[j] = na * noise[2 * idx + 1];
    }
    for (int place = 0; place < nPlaces; place++) {
      const int k = places[place].iTarget;
      const vezsimRxTarget &t = s.target[k];
      int j0, j1;
      target_bins(cs, &t, places[place].fLeadKm, &j0, &j1);
      if (j0 >= j1) continue;
      double sigmaHz, tick;
      uint32_t seed;
      table_params(s, k, &seed, &sigmaHz, &tick);
      const float *w = vezsim_process_table(seed, sigmaHz, tick);
      double amp = scale[ch] * std::pow(10.0, t.fPowerDbfs / 20);
      // The echo's phase falls as its path grows: a receding target (positive
      // velocity, the processor's convention) turns its phase backwards.
      double phase = -4 * M_PI * t.fVelocity * tSec / s.fLambdaM +
                     bin16_rad(vezsim_rx_tx_phase(&s, n - static_cast<uint64_t>(int64_t{places[place].iBack})));
      double rho = 1, rest = 0;
      if (ch == 1) {
        amp *= std::pow(10.0, -t.fZdrDb / 20);
        phase += t.fPhidpDeg * M_PI / 180;
        rho = std::clamp(static_cast<double>(t.fRhohv), 0.0, 1.0);
        rest = std::sqrt(1 - rho * rho);
      }
      // The V channel's uncorrelated part comes from a table of its own.
      const float *w2 = rest > 0 ? vezsim_process_table(seed ^ 0x5A5A5A5Au, sigmaHz, tick) : nullptr;
      if (!w || (rest > 0 && !w2)) continue;
      // Linear interpolation between steps i and i + 1, power restored:
      // E|(1-f) w_i + f w_i+1|^2 = (1-f)^2 + f^2 + 2 f (1-f) r(tick).
      const double u = tSec / tick, fl = std::floor(u), f = u - fl;
      const uint64_t tidx = static_cast<uint64_t>(fl);
      const double r1 = std::exp(-2 * M_PI * M_PI * sigmaHz * sigmaHz * tick * tick);
      amp /= std::sqrt((1 - f) * (1 - f) + f * f + 2 * f * (1 - f) * r1);
      const float fa = static_cast<float>(1 - f), fb = static_cast<float>(f);
      double pr, pi;
      polar(amp, phase, &pr, &pi);
      const float ar = static_cast<float>(pr * rho), ai = static_cast<float>(pi * rho);
      const float br = static_cast<float>(pr * rest), bi = static_cast<float>(pi * rest);
      const uint32_t salt = static_cast<uint32_t>(vezsim_hash64(0x7461ull + k));
      for (int j = j0; j < j1; j++) {
        const uint32_t o = (static_cast<uint32_t>(j) * 0x9E3779B1u + salt) >> (32 - VEZSIM_PROC_BITS);
        const uint32_t i0 = static_cast<uint32_t>(tidx + o) & PMASK, i1 = (i0 + 1) & PMASK;
        {
          const uint32_t oa = (static_cast<uint32_t>(j + AHEAD) * 0x9E3779B1u + salt) >> (32 - VEZSIM_PROC_BITS);
          const uint32_t ia = static_cast<uint32_t>(tidx + oa) & PMASK;
          __builtin_prefetch(w + 2 * ia);
          if (w2) __builtin_prefetch(w2 + 2 * ia);
        }
        float wr = fa * w[2 * i0] + fb * w[2 * i1], wi = fa * w[2 * i0 + 1] + fb * w[2 * i1 + 1];
        re[j] += ar * wr - ai * wi;
        im[j] += ar * wi + ai * wr;
        if (w2) {
          wr = fa * w2[2 * i0] + fb * w2[2 * i1];
          wi = fa * w2[2 * i0 + 1] + fb * w2[2 * i1 + 1];
          re[j] += br * wr - bi * wi;
          im[j] += br * wi + bi * wr;
        }
      }
    }
    if (nb > 0 && m->range.iClock[0] == 0) {
      double br, bi;
      polar(FULL_SCALE * std::pow(10.0, s.fBurstDbfs / 20), bin16_rad(vezsim_rx_tx_phase(&s, n)), &br, &bi);
      re[0] += static_cast<float>(br);
      im[0] += static_cast<float>(bi);
    }
    if (W == 1) {
      vezsim_rx_pack_floats(re, im, nb, out);
    } else {
      static thread_local uint32_t packed[VEZSIM_RX_MAX_BINS];
      vezsim_rx_pack_floats(re, im, nb, packed);
      for (int j = 0; j < nb; j++) out[j * W + word] = packed[j];
    }
  }
}

static double fold(double v, double va) { return va > 0 ? v - 2 * va * std::floor((v + va) / (2 * va)) : v; }

int vezsim_rx_truth(vezsimCardState *cs, double prtUs, FILE *out) {
  const vezsimRxModel *m = vezsim_rx_model(cs);
  const vezsimRxScenario &s = m->scen;
  const double va = prtUs > 0 ? s.fLambdaM / (4 * prtUs * 1e-6) : 0;
  const double k = km_per_clock(cs);
  // At a uniform PRT pulse n - q has run q x c x PRT / 2 when pulse n starts.
  pulseLead lead[MAX_LEADS];
  int nLead = 0;
  lead[nLead++] = pulseLead{0, 0};
  if (prtUs > 0) {
    for (int q = 1; q < MAX_TRIPS; q++) lead[nLead++] = pulseLead{q, q * KM_PER_US * prtUs};
    for (int j = 1; j <= MAX_LATER; j++) lead[nLead++] = pulseLead{-j, -j * KM_PER_US * prtUs};
  }
  if (prtUs > 0)
    fprintf(out, "# %s  prt %.3f us  nyquist %.4f m/s  noise %.2f %.2f dBFS\n", cs->sNode, prtUs, va,
            static_cast<double>(s.fNoiseDbfs[0]), static_cast<double>(s.fNoiseDbfs[1]));
  else
    // No pulse has run and none was named: without a PRT there is no
    // Nyquist velocity to fold at and no later trip to place.
    fprintf(out, "# %s  prt not set (the card has run no pulse; name one: vezsim truth %s PRT-US)  "
                 "velocities not folded, first trip only  noise %.2f %.2f dBFS\n",
            cs->sNode, cs->sNode, static_cast<double>(s.fNoiseDbfs[0]), static_cast<double>(s.fNoiseDbfs[1]));
  fprintf(out, "# bin clock range_km trip power_dbfs snr_db velocity width zdr phidp rhohv\n");
  fprintf(out, "# trip: 1 the pulse's own echo, 2 the pulse before's ...; "
               "0 a later pulse's, in samples past the PRT\n");
  // The bins of every target's places, once.
  struct binSpan {
    int32_t iTrip, j0, j1;
  };
  binSpan spans[VEZSIM_RX_TARGETS][MAX_LEADS];
  int nSpans[VEZSIM_RX_TARGETS] = {};
  const int nTargets = std::clamp(s.nTargets, 0, VEZSIM_RX_TARGETS);
  for (int t = 0; t < nTargets; t++) {
    pulseLead places[MAX_LEADS];
    const int np = target_places(s.target[t], lead, nLead, places);
    for (int i = 0; i < np; i++) {
      binSpan &b = spans[t][nSpans[t]++];
      b.iTrip = place_trip(places[i]);
      target_bins(cs, &s.target[t], places[i].fKm, &b.j0, &b.j1);
    }
  }
  for (int trip = 1; trip <= MAX_TRIPS + 1; trip++) {
    const int label = trip % (MAX_TRIPS + 1);   // later pulses' echoes last
    for (int j = 0; j < m->range.iCount; j++) {
      double pH = 0, pV = 0, pv = 0, pvv = 0, pw = 0, phi = 0, rho = 0;
      for (int t = 0; t < nTargets; t++) {
        const vezsimRxTarget &g = s.target[t];
        bool here = false;
        for (int i = 0; i < nSpans[t] && !here; i++)
          here = spans[t][i].iTrip == label && j >= spans[t][i].j0 && j < spans[t][i].j1;
        if (!here) continue;
        double p = std::pow(10.0, g.fPowerDbfs / 10);
        double v = fold(g.fVelocity, va);
        pH += p;
        pV += p * std::pow(10.0, -g.fZdrDb / 10);
        pv += p * v;
        pvv += p * v * v;
        pw += p * g.fWidth * g.fWidth;
        phi += p * g.fPhidpDeg;
        rho += p * g.fRhohv;
      }
      if (pH <= 0) continue;
      double v = pv / pH;
      double width = std::sqrt(std::max(0.0, (pw + pvv) / pH - v * v));
      double db = 10 * std::log10(pH);
      fprintf(out, "%d %u %.4f %d %.2f %.2f %.4f %.4f %.3f %.3f %.4f\n", j, m->range.iClock[j], m->range.iClock[j] * k,
              label, db, db - s.fNoiseDbfs[0], v, width, 10 * std::log10(pH / pV), phi / pH, rho / pH);
    }
  }
  return 0;
}
