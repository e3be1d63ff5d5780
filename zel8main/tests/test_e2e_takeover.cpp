// The whole processor while the card diagnostics take its receiver over
// (carddiags -takeover, alone and with the I/O card), three times in a row.
// The diagnostics switch the IF digitizer to its test patterns and load
// their own filters; once the card is back the processor must set it up for
// the radar again and say so once: the rays show the scenario as the
// simulator's truth has it, as before the takeover, the noise sample reads
// the scenario's noise, and the terminal's status page shows the AFC and
// the burst as before.  No ray between may carry the diagnostics' signal as
// data: such rays are empty and flagged.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_link.h"
#include "main_on_cards.h"
#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"
#include "vez/vez.h"
#include "zel8main/host.h"

namespace {

using Clock = std::chrono::steady_clock;

// Noise, clutter and two rain bands (dBFS, km, m/s), with the I/O card.
// The burst is a tone at the 30 MHz IF that follows the AFC's DAC word
// (250 Hz a count, 82 kHz a percent of the AFC), so that the AFC loop
// closes as through a real receiver: the AFC settles where the burst reads
// inside its dead band, however long the test takes.  (The card's fitted
// clock reads a burst 20 kHz off, outside the narrow dead band that holds
// while no CPI of the last 1.5 s was processed, as when a loaded machine's
// processing lags the pulses: a burst deaf to the AFC would leave the servo
// ramping for as long as that lasts.)
constexpr double NOISE_DBFS = -70;
// The burst's power on the status page: -6 dBFS on the digitizer of the
// newer card, whose full scale is +6 dBm.
constexpr double BURST_DBM = -6 + 6;
const char kScenario[] =
    "card zel8rx 0 rev=3\n"
    "card kx44 0\n"
    "burst zel8rx-0 mhz=30 afc=250 start=0 len=100 dbfs=-6\n"
    "scenario seed=7 lambda=0.053\n"
    "noise power=-70\n"
    "clutter range=2 power=-35 extent=1\n"
    "target range=20 power=-40 extent=10 velocity=4 width=2\n"
    "target range=45 power=-45 extent=6 velocity=-3 width=1.5\n";
// Calibration (dBZ at 1 km and 0 dB SNR) and the LOG threshold (dB).
constexpr double CALIB_DBZ = -22;
constexpr int BINS = 200;
constexpr int STEP = 4;   // mask units between bins, as zel8rays uses them

// The words of a host request: PROC of DBZ alone, continuous.
constexpr uint16_t kProcDbzCont = 6 | 0x40 | (1u << 14);

// One ray of zel8rays -p dbz -every 1: dBZ per output bin (NaN: no data).
std::vector<std::vector<double>> parseRays(const std::string &out, double *noiseDbfs) {
  std::vector<std::vector<double>> rays;
  *noiseDbfs = NAN;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    double level;
    if (sscanf(line.c_str(), "# noise sample: %lf dBFS", &level) == 1) *noiseDbfs = level;
    std::istringstream words(line);
    std::string first;
    if (!(words >> first) || !isdigit(static_cast<unsigned char>(first[0]))) continue;
    std::string skip;
    for (int i = 0; i < 7; i++) words >> skip;   // az el valid, then the peak's four fields
    std::vector<double> dbz;
    std::string t;
    while (words >> t) dbz.push_back(t == "." ? NAN : std::stod(t));
    rays.push_back(dbz);
  }
  return rays;
}

// What a look at the processor shows: the noise sample, the mean dBZ less
// the truth's (calibration + 20 log r + SNR) of each band, and the status
// page's AFC value, burst power and frequency.
struct Look {
  double noise = NAN;
  std::map<int, double> band;   // by the band's power x 10
  double afc = NAN, power = NAN, freq = NAN;
  std::string text;
};

class Takeover : public MainOnCards {
protected:
  void TearDown() override {
    link.close();
    if (diags > 0) {
      kill(diags, SIGKILL);
      taltest::wait_child(diags, taltest::kEventBoundMs, nullptr);
    }
    if (diagsFd >= 0) close(diagsFd);
    MainOnCards::TearDown();
  }

  // The bands of the truth: output bin k is sample k + 1; clutter is no band.
  void readTruth() {
    truth = taltest::sim_truth();
    for (const auto &[sample, b] : truth.bins) {
      echo.insert(sample - 1);
      const int k = sample - 1;
      if (k < 0 || k >= BINS || b.trip != 1 || b.powerDbfs > -38) continue;
      bands[static_cast<int>(std::lround(b.powerDbfs * 10))].push_back(k);
    }
  }
  bool nearEcho(int k) const {
    for (int j = k - 2; j <= k + 3; j++)
      if (echo.count(j)) return true;
    return false;
  }

  // A noise sample and 24 rays through zel8rays, then the status page.
  // The far band's pulses are nearly one sample (1.5 m/s at 5.3 cm and
  // 3 kHz: rho(1) = 0.99), about two independent ones a bin and ray, so a
  // bin's dBZ spreads about 3.5 dB.  Over 12 bins of 4 rays a band's mean
  // spreads 0.5 dB, and two looks could differ by 1.5 dB (seen once); over
  // 24 rays the difference of two looks spreads 0.3 dB: 1.5 dB is 5 of it.
  Look look() {
    Look l;
    taltest::ToolRun run = taltest::tool_run(
        &tree, "zel8rays", {"-n", "24", "-bins", std::to_string(BINS), "-p", "dbz", "-every", "1"},
        taltest::kEventBoundMs);
    EXPECT_EQ(run.code(), 0) << run.out << run.err;
    l.text = run.out;
    const auto rays = parseRays(run.out, &l.noise);
    EXPECT_EQ(rays.size(), 24u) << run.out;
    for (const auto &[key, bins] : bands) {
      double dz = 0;
      int n = 0;
      for (const auto &r : rays)
        for (int k : bins) {
          if (static_cast<size_t>(k) >= r.size() || std::isnan(r[k])) continue;
          const taltest::simTruthBin &b = truth.bins.at(k + 1);
          dz += r[k] - (CALIB_DBZ + 20 * std::log10(b.km) + b.snrDb);
          n++;
        }
      l.band[key] = n > 0 ? dz / n : NAN;
    }
    statusPage(&l);
    return l;
  }

  // The terminal's status page (V): AFC value, burst power and frequency.
  void statusPage(Look *l) {
    taltest::ToolRun tty = taltest::tool_run(
        &tree, "zel8tty",
        {"-timeout", std::to_string(taltest::kEventBoundMs), "-k", "\\eV\\r", "-w", "ZEL8> ", "-w", "ZEL8> ", "-k",
         "Q\\r", "-w", "Exiting Setups...\r\n"},
        5 * taltest::kEventBoundMs);
    EXPECT_EQ(tty.code(), 0) << tty.out << tty.err;
    l->text += tty.out;
    l->afc = l->power = l->freq = NAN;
    const size_t a = tty.out.find("AFC:"), p = tty.out.find("Pwr:"), f = tty.out.find("Freq:");
    if (a != std::string::npos) sscanf(tty.out.c_str() + a, "AFC:%lf", &l->afc);
    if (p != std::string::npos) sscanf(tty.out.c_str() + p, "Pwr:%lf", &l->power);
    if (f != std::string::npos) sscanf(tty.out.c_str() + f, "Freq:%lf", &l->freq);
  }

  // The status page once the burst measurement has come out of its start:
  // its power average begins at nothing and reaches the burst's power over
  // the settling time (5 s) of burst cycles.  Those cycles are what counts,
  // not the time: on a loaded machine, where each page's set-up check holds
  // the capture up for a while, two pages in a row can agree while the
  // average is still 0.6 dB short.  So the page is read until the power is
  // the scenario's burst, with a pause between pages for the cycles.
  void settledStatusPage(Look *l) {
    const auto t0 = Clock::now();
    for (;;) {
      statusPage(l);
      if (std::fabs(l->power - BURST_DBM) < 0.1) return;
      ASSERT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(),
                taltest::kStartBoundMs)
          << l->text;
      usleep(500000);
    }
  }

  // The rays of one continuous request while carddiags runs with args and
  // until ten rays have come after the processor said it set the card up
  // again.  Every ray is either empty, flagged so and without data, or
  // shows the scenario: data in the bands and (but for the threshold's
  // rare false alarms) none in the noise-only bins.
  void raysThroughTakeover(const std::vector<std::string> &args) {
    ASSERT_TRUE(link.open());
    // Header: the angles and the flags word.
    ASSERT_TRUE(link.send({hostExtWord(XOP_CFGHDR), 0x21, 0}));
    ASSERT_TRUE(link.send(hostlink::rangeMaskWords(STEP, BINS, STEP)));
    ASSERT_TRUE(link.send({kProcDbzCont}));
    constexpr int kWords = 5 + BINS;
    std::vector<uint16_t> ray(kWords);
    auto oneRay = [&](int *empty) -> bool {
      if (!link.read(ray.data(), kWords, taltest::kEventBoundMs)) return false;
      const uint16_t flags = ray[4];
      int data = 0, noiseBins = 0, noiseData = 0, bandBins = 0, bandData = 0;
      for (int k = 0; k < BINS; k++) {
        const bool has = (ray[5 + k] & 0xFF) != 0;
        data += has;
        bool inBand = false;
        for (const auto &[key, bins] : bands)
          for (int b : bins) inBand = inBand || b == k;
        if (inBand) {
          bandBins++;
          bandData += has;
        } else if (!nearEcho(k)) {
          noiseBins++;
          noiseData += has;
        }
      }
      if (flags & 2) {
        (*empty)++;
        EXPECT_EQ(data, 0) << "an empty ray with data";
      } else {
        EXPECT_FALSE(noiseData * 10 > noiseBins || bandData * 2 < bandBins)
            << "a ray not of the scenario: " << noiseData << " of " << noiseBins << " noise-only bins and "
            << bandData << " of " << bandBins << " band bins with data, flags 0x" << std::hex << flags;
      }
      return true;
    };
    int empty = 0, rays = 0;
    // Rays flow before the takeover.
    for (int i = 0; i < 3; i++) ASSERT_TRUE(oneRay(&empty)) << log;
    drain(outFd, &log);
    const size_t from = log.size();
    diags = taltest::tool_start(&tree, "carddiags", args, &diagsFd, true);
    ASSERT_GT(diags, 0);
    std::string diagsOut;
    int diagsStatus = 0, after = 0;
    const auto t0 = Clock::now();
    bool setUp = false;
    while (diags > 0 || !setUp || after < 10) {
      ASSERT_TRUE(oneRay(&empty)) << "no ray; rays " << rays << ", log:\n" << log.substr(from);
      rays++;
      drain(outFd, &log);
      drain(diagsFd, &diagsOut);
      if (diags > 0 && waitpid(diags, &diagsStatus, WNOHANG) == diags) {
        diags = -1;
        drain(diagsFd, &diagsOut);
      }
      if (setUp) after++;
      else setUp = diags < 0 && log.find("set up again", from) != std::string::npos;
      // The diagnostics themselves take seconds, and minutes on a machine
      // loaded many times over: the bound of a start.
      ASSERT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(),
                taltest::kStartBoundMs)
          << "rays " << rays << "\n" << log.substr(from) << diagsOut;
    }
    EXPECT_TRUE(WIFEXITED(diagsStatus) && WEXITSTATUS(diagsStatus) == 0) << diagsOut;
    EXPECT_NE(diagsOut.find("All Tests Ran Successfully"), std::string::npos) << diagsOut;
    const std::string said = log.substr(from);
    EXPECT_EQ(occurrences(said, "set up again"), 1u) << said;
    const size_t at = said.find("set up again");
    if (at != std::string::npos) {
      const size_t bol = said.rfind('\n', at) == std::string::npos ? 0 : said.rfind('\n', at) + 1;
      printf("%s\n", said.substr(bol, said.find('\n', at) - bol).c_str());
    }
    printf("%d rays during and after the takeover, %d of them empty\n", rays, empty);
    // The continuous request ends; the header goes back to the angles alone
    // for zel8rays.
    ASSERT_TRUE(link.send({0}));
    link.drain(1000, taltest::kEventBoundMs);
    ASSERT_TRUE(link.send({hostExtWord(XOP_CFGHDR), 0x1, 0}));
    link.drain(300, taltest::kEventBoundMs);
    link.close();
  }

  // GPARM word 5: the noise level of the first channel (log units x 64).
  uint16_t gparmNoiseWord() {
    uint16_t block[64] = {};
    EXPECT_TRUE(link.send({9}));
    EXPECT_TRUE(link.read(block, 64, taltest::kEventBoundMs));
    return block[5];
  }

  hostlink::HostLink link;
  pid_t diags = -1;
  int diagsFd = -1;
  taltest::simTruth truth;
  std::set<int> echo;
  std::map<int, std::vector<int>> bands;
};

TEST_F(Takeover, ReceiverIsSetUpAgainAfterEachTakeover) {
  ASSERT_TRUE(taltest::sim_init(&tree, kScenario));
  taltest::ToolRun setup = taltest::tool_run(&tree, "zel8setup", {"-lambda", "5.3", "-calib", "-22", "-log", "3"});
  ASSERT_EQ(setup.code(), 0) << setup.err;
  ASSERT_NO_FATAL_FAILURE(runMain({"-procs", "2", "-noDiags"}));
  readTruth();
  ASSERT_EQ(bands.size(), 2u);

  Look before = look();
  ASSERT_NO_FATAL_FAILURE(settledStatusPage(&before));
  ASSERT_NEAR(before.noise, NOISE_DBFS, 1.0) << before.text;
  for (const auto &[key, dz] : before.band) ASSERT_NEAR(dz, 0.0, 1.5) << "band " << key / 10.0 << "\n" << before.text;
  ASSERT_FALSE(std::isnan(before.afc) || std::isnan(before.power) || std::isnan(before.freq)) << before.text;

  // A noise sample while another program holds the receiver (a program
  // that takes it over and changes nothing) is refused with a message and
  // leaves the level as it was; once the card is back it is set up again.
  {
    drain(outFd, &log);
    const size_t from = log.size();
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t holder = fork_child([&] {
      vezWin *win = nullptr;
      int32_t bytes = 0, fd = -1;
      const char c = iVezMapDeviceAs("/dev/vez/zel8rx-0", 64, VEZ_OPEN_EXCLUSIVE | VEZ_OPEN_TAKEOVER, &win, &bytes,
                                     &fd) == TAL_SUCCESS ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) return 1;
      char x;
      const bool told = read(done[0], &x, 1) == 1;
      if (win) VezUnmapDevice(win, bytes, fd);
      return told ? 0 : 2;
    });
    ASSERT_GT(holder, 0);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    ASSERT_TRUE(link.open());
    const uint16_t level = gparmNoiseWord();
    ASSERT_TRUE(link.send({5, 0, 0}));   // SNOISE: a sample
    EXPECT_EQ(gparmNoiseWord(), level);
    ASSERT_TRUE(taltest::read_until(outFd, "Noise sample refused", taltest::kEventBoundMs, &log)) << log.substr(from);
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status = 0;
    EXPECT_TRUE(taltest::wait_child(holder, taltest::kEventBoundMs, &status));
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    // The next command finds the card back and sets it up first.
    gparmNoiseWord();
    ASSERT_TRUE(taltest::read_until(outFd, "set up again", taltest::kEventBoundMs, &log)) << log.substr(from);
    link.close();
  }

  const std::vector<std::vector<std::string>> rounds = {
      {"-takeover", "zel8rx-0"}, {"-takeover", "zel8rx-0", "kx44-0"}, {"-takeover", "zel8rx-0"}};
  for (size_t r = 0; r < rounds.size(); r++) {
    SCOPED_TRACE("takeover " + std::to_string(r + 1));
    ASSERT_NO_FATAL_FAILURE(raysThroughTakeover(rounds[r]));
    const Look now = look();
    EXPECT_NEAR(now.noise, NOISE_DBFS, 1.0) << now.text;
    for (const auto &[key, dz] : now.band) {
      EXPECT_NEAR(dz, 0.0, 1.5) << "band " << key / 10.0 << "\n" << now.text;
      EXPECT_NEAR(dz, before.band.at(key), 1.5) << "band " << key / 10.0 << "\n" << now.text;
    }
    // The AFC servo tracks the burst, which the diagnostics did not move.
    EXPECT_NEAR(now.afc, before.afc, 1.0) << now.text;
    EXPECT_NEAR(now.power, before.power, 0.5) << now.text;
    EXPECT_NEAR(now.freq, before.freq, 0.05) << now.text;
  }
}

} // namespace
