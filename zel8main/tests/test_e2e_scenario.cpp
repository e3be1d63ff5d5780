// The whole signal processor on the simulated cards of the demonstration
// scenario (ground clutter, a rain band moving away, a weaker one coming
// closer), set up as a site would be: no configuration error at start-up,
// a noise sample that measures the scenario's noise, rain bands with the
// reflectivity, velocity and width the scenario implies, noise-only bins
// without data but for the false-alarm rate of the threshold, and a
// continuous PROC right after the range mask that gives data from its first
// ray on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"

namespace {

// The scenario: noise, clutter and two bands (dBFS, km, m/s).
constexpr double NOISE_DBFS = -70;
constexpr double LAMBDA_M = 0.053;
constexpr const char *kScenario =
    "card zel8rx 0 rev=3\n"
    "card kx44 0\n"
    "scenario seed=7 lambda=0.053\n"
    "noise power=-70\n"
    "clutter range=2 power=-35 extent=1\n"
    "target range=20 power=-40 extent=10 velocity=4 width=2\n"
    "target range=45 power=-45 extent=6 velocity=-3 width=1.5\n";
// The set-up written for it: calibration (dBZ at 1 km and 0 dB SNR) and the
// LOG threshold (dB above the noise); pulses per ray are the set-up's default.
constexpr double CALIB_DBZ = -22;
constexpr double LOG_DB = 3;
constexpr int PULSES = 25;
constexpr int BINS = 200;
constexpr int RAYS = 8;

// P(X > x) for X ~ Gamma(m, 1/m): the noise power of m independent samples
// over its mean.  Exact for integer m: e^(-mx) sum_{k<m} (mx)^k / k!.
double gammaTail(int m, double x) {
  double term = std::exp(-m * x), sum = term;
  for (int k = 1; k < m; k++) sum += term *= m * x / k;
  return sum;
}

// One ray of zel8rays -p dbz,vel,wid -step 1: every output bin of each
// product (NaN where the bin has no data).
struct Ray {
  int valid = 0;
  std::vector<double> dbz, vel, wid;
};

std::vector<double> values(std::istringstream &in) {
  std::vector<double> v;
  std::string t;
  while (in >> t) v.push_back(t == "." ? NAN : std::stod(t));
  return v;
}

// Parses the rays and the noise line (NaN when there is none).
std::vector<Ray> parseRays(const std::string &out, double *noiseDbfs) {
  std::vector<Ray> rays;
  *noiseDbfs = NAN;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    double level;
    if (sscanf(line.c_str(), "# noise sample: %lf dBFS", &level) == 1) *noiseDbfs = level;
    std::istringstream words(line);
    std::string first;
    if (!(words >> first)) continue;
    if (first == "V/Nyq" && !rays.empty()) rays.back().vel = values(words);
    else if (first == "W/Nyq" && !rays.empty()) rays.back().wid = values(words);
    else if (isdigit(static_cast<unsigned char>(first[0]))) {
      // ray az el valid, then "-" x 4 or the peak's bin dBZ V W, then the dBZ profile.
      Ray r;
      std::string az, el, skip;
      words >> az >> el >> r.valid;
      for (int i = 0; i < 4; i++) words >> skip;
      r.dbz = values(words);
      rays.push_back(r);
    }
  }
  return rays;
}

class EndToEndScenario : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override {
    return {"zel8_global",    "zel8_mmproc",    "zel8_ctshare",   "zel8_global_cluster", "tavo_rtq_buffer",
            "tavo_antenna",   "libs_antenna_cluster", "tavo_pedsim", "tal_shmem_unmap",  "zel8ts_mutex",
            "zel8ts_ctrl-0",  "zel8ts_data-0",  "zel8ts_ctrl-1",  "zel8ts_data-1",     "zel8ts_ctrl-2",
            "zel8ts_data-2"};
  }

  pid_t pid = -1;
  int outFd = -1;

  // Starts zel8main with its standard output and error on a pipe.
  void startMain(const std::vector<std::string> &args) {
    pid = taltest::tool_start(&tree, "zel8main", args, &outFd, true);
    ASSERT_GT(pid, 0);
  }

  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGTERM);
      std::string rest;
      taltest::read_until(outFd, "\x01never", taltest::kEventBoundMs, &rest);
      int status = 0;
      if (!taltest::wait_child(pid, taltest::kEventBoundMs, &status)) kill(pid, SIGKILL);
    }
    if (outFd >= 0) close(outFd);
    TreeTest::TearDown();
  }
};

TEST_F(EndToEndScenario, LevelsThresholdsAndContinuousRays) {
  ASSERT_TRUE(taltest::sim_init(&tree, kScenario));
  char lambda[16], calib[16], log[16];
  snprintf(lambda, sizeof lambda, "%.1f", LAMBDA_M * 100);
  snprintf(calib, sizeof calib, "%.0f", CALIB_DBZ);
  snprintf(log, sizeof log, "%.0f", LOG_DB);
  taltest::ToolRun setup = taltest::tool_run(&tree, "zel8setup", {"-lambda", lambda, "-calib", calib, "-log", log});
  ASSERT_EQ(setup.code(), 0) << setup.err;

  startMain({"-procs", "2", "-noDiags"});
  std::string log0;
  ASSERT_TRUE(taltest::read_until(outFd, "now operational", taltest::kStartBoundMs, &log0)) << log0;
  EXPECT_EQ(log0.find("Configuration/Startup errors"), std::string::npos) << log0;

  taltest::ToolRun run = taltest::tool_run(
      &tree, "zel8rays", {"-n", std::to_string(RAYS), "-bins", std::to_string(BINS), "-p", "dbz,vel,wid", "-every", "1"},
      taltest::kEventBoundMs);
  ASSERT_EQ(run.code(), 0) << run.out << run.err;
  double noise = NAN;
  std::vector<Ray> rays = parseRays(run.out, &noise);
  ASSERT_EQ(rays.size(), static_cast<size_t>(RAYS)) << run.out;
  for (const Ray &r : rays) {
    ASSERT_EQ(r.dbz.size(), static_cast<size_t>(BINS)) << run.out;
    ASSERT_EQ(r.vel.size(), static_cast<size_t>(BINS)) << run.out;
    ASSERT_EQ(r.wid.size(), static_cast<size_t>(BINS)) << run.out;
  }

  // GPARM's noise level after the sample: the scenario's noise (65,536
  // samples: the estimate itself spreads by 0.02 dB).
  EXPECT_NEAR(noise, NOISE_DBFS, 1.0) << run.out;

  // What the simulated receiver puts into each sample (0 is the burst
  // sample, so output bin k is sample k + 1).
  const taltest::simTruth truth = taltest::sim_truth();
  ASSERT_GT(truth.nyquist, 0);
  const double ts = truth.prtUs * 1e-6;

  // Noise-only bins: no target within two bins.  A bin has dBZ when its
  // signal power over the noise passes the LOG ratio; for noise alone that
  // power over the noise is Gamma(M, 1/M) distributed.
  int noiseBins = 0, falseAlarms = 0;
  for (int k = 0; k < BINS; k++) {
    bool near = false;
    for (int j = k - 1; j <= k + 3; j++) near = near || truth.bins.count(j);
    if (near) continue;
    for (const Ray &r : rays) {
      noiseBins++;
      if (!std::isnan(r.dbz[k])) falseAlarms++;
    }
  }
  ASSERT_GT(noiseBins, 100 * RAYS);
  const double p = gammaTail(PULSES, std::pow(10.0, LOG_DB / 10));
  const double expect = noiseBins * p;
  EXPECT_LE(falseAlarms, expect + 5 * std::sqrt(expect * (1 - p)) + 1) << "p " << p << "\n" << run.out;

  // The two rain bands: every bin has dBZ, and the mean over the band's
  // bins and the rays of dBZ - (calibration + 20 log r + SNR) is 0 within
  // 1 dB.  Velocity and width pass their own thresholds (SQI among them),
  // so a bin may lack them; where they are given, their means agree with
  // the truth within five standard errors (the rays overlap by half, so
  // half of them count).
  struct Band {
    double powerDbfs;
    double velocity, width, snr;
    std::vector<int> bins;
  };
  std::map<int, Band> bands;   // by power x 10
  for (const auto &[sample, b] : truth.bins) {
    int k = sample - 1;
    if (k < 0 || k >= BINS || b.trip != 1 || b.powerDbfs > -38) continue;   // the clutter is no band
    Band &band = bands[static_cast<int>(std::lround(b.powerDbfs * 10))];
    band.powerDbfs = b.powerDbfs;
    band.velocity = b.velocity;
    band.width = b.width;
    band.snr = b.snrDb;
    band.bins.push_back(k);
  }
  ASSERT_EQ(bands.size(), 2u);
  for (const auto &[key, band] : bands) {
    ASSERT_GE(band.bins.size(), 10u);
    double dz = 0, v = 0, w = 0, ww = 0;
    int n = 0, nv = 0;
    for (const Ray &r : rays)
      for (int k : band.bins) {
        ASSERT_FALSE(std::isnan(r.dbz[k])) << "bin " << k << "\n" << run.out;
        const double km = truth.bins.at(k + 1).km;
        dz += r.dbz[k] - (CALIB_DBZ + 20 * std::log10(km) + truth.bins.at(k + 1).snrDb);
        n++;
        if (std::isnan(r.vel[k]) || std::isnan(r.wid[k])) continue;
        v += r.vel[k] * truth.nyquist;
        w += r.wid[k] * truth.nyquist;
        ww += r.wid[k] * truth.nyquist * r.wid[k] * truth.nyquist;
        nv++;
      }
    ASSERT_GE(nv, n / 2) << "band " << band.powerDbfs << " dBFS\n" << run.out;
    const double meanDz = dz / n, meanV = v / nv, meanW = w / nv;
    const double independent = nv / 2.0;
    // Velocity: the pulse-pair spread from theory; the 8-bit velocity code
    // steps by 2 va / 254.
    const double a = 8 * std::pow(M_PI * band.width * ts / LAMBDA_M, 2);
    const double varV =
        taltest::pulse_pair_velocity_var(std::pow(10.0, band.snr / 10), 1.0, a, PULSES, LAMBDA_M, ts);
    const double step = 2 * truth.nyquist / 254;
    // Width: its spread measured over the bins and rays.
    const double sdW = std::sqrt(std::max(0.0, ww / nv - meanW * meanW));
    EXPECT_NEAR(meanDz, 0.0, 1.0) << "band " << band.powerDbfs << " dBFS\n" << run.out;
    EXPECT_NEAR(meanV, band.velocity, 5 * std::sqrt(varV / independent) + step / 2)
        << "band " << band.powerDbfs << " dBFS, nyquist " << truth.nyquist << "\n" << run.out;
    EXPECT_NEAR(meanW, band.width, 5 * sdW / std::sqrt(independent) + step / 2)
        << "band " << band.powerDbfs << " dBFS, nyquist " << truth.nyquist << "\n" << run.out;
  }

  // A new range mask, then one continuous PROC: every ray has the bands'
  // data, the first one included.
  taltest::ToolRun cont = taltest::tool_run(
      &tree, "zel8rays", {"-n", "12", "-bins", std::to_string(BINS), "-cont", "-nonoise", "-timeout", "10"}, taltest::kEventBoundMs);
  ASSERT_EQ(cont.code(), 0) << cont.out << cont.err;
  std::vector<Ray> crays = parseRays(cont.out, &noise);
  ASSERT_EQ(crays.size(), 12u) << cont.out;
  size_t bandBins = 0;
  for (const auto &[key, band] : bands) bandBins += band.bins.size();
  for (const Ray &r : crays) EXPECT_GE(r.valid, static_cast<int>(bandBins)) << cont.out;
}

} // namespace
