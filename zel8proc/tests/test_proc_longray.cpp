// The longest ray (3072 bins) in every major mode and channel count: its
// last bin is computed and encoded like any other, and the same CPI gives
// the same output words in every run and whatever the number of copies.
#include <sys/wait.h>

#include <chrono>
#include <signal.h>
#include <thread>

#include "proc_fixture.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"
#include "zel8proc/spectral.h"

namespace {

using proctest::cx;
using Clock = std::chrono::steady_clock;

constexpr int M = 64;   // pulses of a CPI (batch: long pulses first)

// One case of the table: a mode with its channels and filters.
struct LongCase {
  const char *what;
  int mode;          // major mode: 0 PPP, 1 FFT, 2 RPHASE, 6 BATCH
  int pol;           // polarisation bits 12-13: 0 H, 1 V, 2 alternating, 3 simultaneous
  bool dual;         // two receive channels
  int filterType;    // clutter filter of every third bin: 0 none, 1 notch, 3 Gaussian model
  int bins;          // bins of the ray
  bool systematic;   // RPHASE: the systematic 8-phase code, else random phases
  bool eightBit;     // 8-bit codes, else 16-bit
  uint16_t polFlags = 0;   // dual-polarisation options (0: H, V and co-polar lags)
  bool series = false;     // time series asked for: the driver's per-bin path, series kept in zel8_mmproc
};

// Weather of power S at f0 cycles per pulse, spectral width sf cycles per
// pulse: a sum of tones whose frequencies are drawn from the Gaussian
// spectrum (cheap for thousands of bins).
std::vector<cx> weather(std::mt19937 &rng, int m, double S, double f0, double sf) {
  const int K = 24;
  std::normal_distribution<double> nd(f0, sf);
  std::uniform_real_distribution<double> ph(0, 2 * M_PI);
  std::vector<cx> x(static_cast<size_t>(m), cx(0, 0));
  for (int k = 0; k < K; ++k) {
    const double f = nd(rng);
    const cx step = std::polar(1.0, 2 * M_PI * f);
    cx z = std::polar(std::sqrt(S / K), ph(rng));
    for (int j = 0; j < m; ++j, z *= step) x[static_cast<size_t>(j)] += z;
  }
  return x;
}

// Transmit phase of each pulse: random, or the systematic code
// (sum of k^2 for k < i, modulo 16, times 22.5 degrees).
std::vector<double> transmitPhases(std::mt19937 &rng, int m, bool systematic) {
  std::vector<double> psi(static_cast<size_t>(m) + 1);
  std::uniform_real_distribution<double> u(0, 2 * M_PI);
  int s = 0;
  for (int i = 0; i <= m; ++i) {
    psi[static_cast<size_t>(i)] = systematic ? (s & 0xF) * M_PI / 8 : u(rng);
    s += i * i;
  }
  return psi;
}

class LongRay : public proctest::Proc {
protected:
  static constexpr int kTwinOf = 1000;   // the bin whose series the last bin repeats
  static constexpr int kLongPulses = 8;  // BATCH: long pulses, then the Doppler pulses

  int tripBins = 0;
  std::vector<double> psi;      // transmit phases (RPHASE)
  std::vector<double> truthF;   // mean frequency of each bin's first-trip weather, cycles per pulse
  static constexpr double kFarF = -0.2;   // RPHASE: the second trip's mean frequency

  // A ring that holds a whole CPI of 3072 bins in two channels: the stream
  // made again with a larger data ring.
  void SetUp() override {
    proctest::Proc::SetUp();
    ASSERT_EQ(zel8tsDetach(w), TAL_SUCCESS);
    w = nullptr;
    writeConfig(1, 4 * M * ZEL8_MAX_PULSE_VECS);
    w = tstest::attach(0, TS_WRITER_ZEL8MAIN);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(zel8tsSetWriterState(w, true));
    pProcStream = w;
  }

  // The CPI of a case: bins of weather of assorted power, velocity and
  // width over noise of power 1, clutter in every third bin, empty
  // stretches; the last bin repeats bin kTwinOf (PPP, FFT).  RPHASE: a
  // second-trip echo in every even bin and in the last first-trip bin.
  // BATCH: the long pulses see first-trip bin g's echo in trip (g + 2) mod 3
  // only, so the last bin is the far trip of the last first-trip bin.
  std::vector<std::vector<std::vector<cx>>> cpiOf(const LongCase &c, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int nc = c.dual ? 2 : 1;
    std::vector<std::vector<std::vector<cx>>> s(static_cast<size_t>(nc),
                                                std::vector<std::vector<cx>>(static_cast<size_t>(c.bins)));
    psi = transmitPhases(rng, M, c.systematic);
    truthF.assign(static_cast<size_t>(c.bins), 0.0);
    tripBins = c.mode == 2 ? c.bins / 2 : c.mode == 6 ? c.bins / 3 : 0;
    for (int b = 0; b < c.bins; ++b) {
      if (b == c.bins - 1 && (c.mode == 0 || c.mode == 1)) {
        for (int ch = 0; ch < nc; ++ch) s[static_cast<size_t>(ch)][static_cast<size_t>(b)] = s[static_cast<size_t>(ch)][kTwinOf];
        continue;
      }
      const bool empty = (b / 7) % 9 == 8;
      double S = empty ? 0.0 : std::pow(10.0, (1.0 + 4.0 * u(rng)));
      if (c.mode == 2 && b == tripBins - 1) S = 30.0;   // a weak first trip over the far echo
      truthF[static_cast<size_t>(b)] = u(rng) - 0.5;
      std::vector<cx> h = weather(rng, M, S, truthF[static_cast<size_t>(b)], 0.01 + 0.04 * u(rng));
      if (c.filterType && b % 3 == 0) {
        std::vector<cx> cl = weather(rng, M, 3e3, 0.0, 0.003);
        for (int j = 0; j < M; ++j) h[static_cast<size_t>(j)] += cl[static_cast<size_t>(j)];
      }
      if (c.mode == 2 && (b % 2 == 0 || b == tripBins - 1)) {   // coherent after the previous pulse's phase
        std::vector<cx> far = weather(rng, M, b % 2 ? 300.0 : 100.0 * u(rng), kFarF, 0.02);
        for (int j = 0; j < M; ++j)
          h[static_cast<size_t>(j)] += far[static_cast<size_t>(j)] *
                                       std::polar(1.0, psi[static_cast<size_t>(j)] - psi[static_cast<size_t>(j) + 1]);
      }
      if (c.mode == 6) {
        const int g = b % tripBins, trip = b / tripBins;
        const bool longEcho = trip == (g + 2) % 3;
        for (int j = 0; j < M; ++j) {
          const bool isLong = j < kLongPulses;
          if (isLong ? !longEcho : b >= tripBins) h[static_cast<size_t>(j)] = cx(0, 0);
        }
        if (b == c.bins - 1) {   // the far trip strong: the last bin's power is clean
          for (int j = 0; j < kLongPulses; ++j) h[static_cast<size_t>(j)] *= 10.0;
        }
      }
      std::vector<cx> v;
      if (c.dual) {
        const cx rot = std::polar(0.8, 0.002 * b);
        v.resize(static_cast<size_t>(M));
        for (int j = 0; j < M; ++j) {
          const cx x = h[static_cast<size_t>(j)];
          if (c.pol == 2) {   // alternating: H pulses co-polar on channel 0, V pulses on channel 1
            h[static_cast<size_t>(j)] = j % 2 ? 0.05 * x : x;
            v[static_cast<size_t>(j)] = j % 2 ? x * rot : 0.05 * x;
          } else {
            v[static_cast<size_t>(j)] = x * rot;
          }
        }
        proctest::addNoise(rng, v, 1.0);
        s[1][static_cast<size_t>(b)] = v;
      }
      proctest::addNoise(rng, h, 1.0);
      s[0][static_cast<size_t>(b)] = h;
    }
    return s;
  }

  void configure(const LongCase &c) {
    setBins(c.bins);
    setNoise(1.0f, 1.0f);
    g->iRangeAvg = 1;
    g->iOutputBins = c.bins;
    g->iMajorMode = c.mode;
    g->iOutputMask = 0xFFFF;
    g->iSpecialOutput = c.series ? 1 : 0;
    g->iUnfoldCode = 0;
    g->iRxMode = c.dual ? 1 : 0;
    g->zel8NV.opprm.iflags = static_cast<uint16_t>((c.eightBit ? 0 : 0x200) | c.pol << 12);
    g->zel8NV.opprm.filter = static_cast<uint16_t>(1 << 9);
    g->zel8NV.opprm.wavelength = 5300;
    g->zel8NV.iPolFlags = c.polFlags ? c.polFlags : c.dual ? 0x7 : 0x5;
    g->zel8NV.fkdp_length = 1.0f;
    g->zel8NV.iphcode_seq = c.systematic ? 3 : 0;
    g->zel8NV.fwht_szFlatness = 4.0f;
    g->zel8NV.fwht_szHiPowReject = 8.0f;
    for (int k = 0; k < 16; ++k) {
      g->thresholdRecords[k].fLogRatio = 2.0f;
      g->thresholdRecords[k].iFlags = 0xAAAA;   // LOG must pass
    }
    g->zel8NV.spfilts[1] = zel8SpecFilt{c.filterType == 3 ? 3 : 1, 2, 4, 3, 0.5f, 0};
    for (int b = 0; b < ZEL8_MAX_BINS; ++b)
      g->clutterSectors[7].iBinFilter[b] = c.filterType && b % 3 == 0 ? 1 : 0;
    zel8BatchSetup &bs = g->zel8NV.batch;
    bs.fMaxUnfoldKM = 1000;
    bs.fdBOverRefl = bs.fdBOverVel = bs.fdBOverWid = 10;
    bs.fdBAddNseThr = 10;
    dtype_conv conv{16.0f, 8.0f, 5.3f, 0};
    memcpy(mm->dtConv[0], &conv, sizeof conv);
  }

  // Stores the case's CPI and fills in what its mode reads beyond putCpi.
  void putCase(const LongCase &c, unsigned seed) {
    putCpi(cpiOf(c, seed));
    mm->cpi.iClutterMap = c.filterType ? 7 : 1024;
    if (c.mode == 2) {
      // Second trips of the first half land in the second half.
      mm->cpi.part[0].iTripBins = tripBins;
      mm->cpi.part[0].iMinAqBins = tripBins;
      std::vector<zel8PulseHdr *> h(M);
      ASSERT_EQ(iTsPulseHdrs(w, h.data(), mm->cpi.firstHdr.iSeqNum, M), M);
      for (int j = 0; j < M; ++j) {
        // Burst phase step: the previous pulse's phase against this one's.
        double step = psi[static_cast<size_t>(j)] - psi[static_cast<size_t>(j) + 1];
        for (int ch = 0; ch < 2; ++ch)
          h[static_cast<size_t>(j)]->RX[ch].iBurstArg =
              static_cast<int16_t>(static_cast<int32_t>(std::lround(step * 32768 / M_PI)));
      }
      phaseCodeTable(h);
    }
    if (c.mode == 6) {
      const int L = kLongPulses;
      const float prf = static_cast<float>(149896.25 / (tripBins * 0.25));
      mm->cpi.part[0] = ProcInCPI{1, L, M - L, c.bins, c.bins, float(c.bins), tripBins, prf, prf};
      mm->cpi.part[1] = ProcInCPI{1, 0, L, c.bins, c.bins, float(c.bins), c.bins, prf / 4, prf / 4};
    }
  }

  // The code table of the main program's phase check: the DFT of the burst
  // phase steps at the 8 replica positions, code steps of 1 and 3 replicas.
  void phaseCodeTable(const std::vector<zel8PulseHdr *> &h) {
    const int n = M;
    std::vector<std::complex<double>> X(8);
    for (int k = 0; k < 8; ++k)
      for (int j = 0; j < n; ++j) {
        double th = h[static_cast<size_t>(j)]->RX[0].iBurstArg * M_PI / 32768;
        X[static_cast<size_t>(k)] += std::polar(1.0, -th) * std::polar(1.0, -2 * M_PI * j * k / 8.0);
      }
    double P[8];
    for (int k = 0; k < 8; ++k) P[k] = (std::arg(X[static_cast<size_t>(k)]) + M_PI) * 8 / M_PI;
    int grp = 0;
    for (int t : {1, 3}) {
      for (int o = 0; o < 8; ++o) {
        int code = static_cast<int>(std::floor(P[((o + 1) * t) % 8] - P[(o * t) % 8] + 0.5)) & 0xF;
        g->phaseCode.step[grp].iCodes[o] = code;
        g->phaseCode.step[grp].fPhasors[o][0] = static_cast<float>(std::cos(code * M_PI / 8));
        g->phaseCode.step[grp].fPhasors[o][1] = static_cast<float>(std::sin(code * M_PI / 8));
      }
      ++grp;
    }
  }

  uint16_t word(int array, int bin) const { return mm->outArrays[array][bin]; }

  // ---- copies of zel8proc, as zel8main runs them ----
  template <class F> bool waitFor(F cond, int ms = taltest::kEventBoundMs) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Sets the command word of every slot listed, wakes them and waits until
  // each has cleared its word.
  bool send(const std::vector<int> &slots, int command) {
    tal_clref(ZEL8_EF_DONE);
    for (int s : slots) mm->slots[s].procCommand = command;
    for (int s : slots) tal_setef(ZEL8_EF_WAKE + static_cast<uint32_t>(s));
    return waitFor([&] {
      for (int s : slots)
        if (mm->slots[s].procCommand != 0) return false;
      return true;
    });
  }
  // The stored CPI as a ray of freshly started copies: the result words
  // and the 16 output arrays, bin by bin.  batched: the ray and its tasks
  // in one command (7), else command 5 and a command 6 per task.
  std::vector<uint16_t> rayInCopies(const LongCase &c, int copies, bool batched) {
    g->options.iNumProcs = copies;
    for (procTableSlot &slot : mm->slots) slot = procTableSlot{};
    std::vector<pid_t> pids;
    std::vector<int> all;
    for (int i = 0; i < copies; ++i) {
      pids.push_back(taltest::tree_spawn(&tree, {std::string(taltest::build_bin_dir()) + "vez/zel8proc",
                                                 "ZEL8_PROC-" + std::to_string(i)}));
      all.push_back(i);
    }
    EXPECT_TRUE(waitFor([&] {
      int k = 0;
      for (int i = 0; i < copies; ++i) k += mm->slots[i].iPid != 0 && mm->slots[i].iCoreVersion == ZEL8_VERSION_WORD;
      return k == copies;
    }, taltest::kStartBoundMs));
    mm->iTaskMask = 0;
    for (int i = 0; i < copies; ++i) EXPECT_TRUE(send({i}, PROC_CMD_INIT_MODE));
    for (int i = 0; i < copies; ++i) EXPECT_TRUE(send({i}, PROC_CMD_START));
    memset(mm->results, 0, sizeof mm->results);
    memset(mm->avgResults, 0, sizeof mm->avgResults);
    memset(mm->outArrays, 0, sizeof mm->outArrays);
    splitTaskShares(mm->iTaskArgs, copies, c.bins, 1);
    if (batched) {
      EXPECT_TRUE(send(all, PROC_CMD_RAY_TASKS));
    } else {
      EXPECT_TRUE(send(all, PROC_CMD_RAY));
      for (int k = 0; k < 12; ++k) {
        if (!(mm->iTaskMask & (1 << k))) continue;
        mm->iTaskIndex = k;
        EXPECT_TRUE(send(all, PROC_CMD_TASK)) << k;
      }
    }
    std::vector<uint16_t> words;
    auto add = [&](const void *p, size_t bytes) {
      const auto *w16 = static_cast<const uint16_t *>(p);
      words.insert(words.end(), w16, w16 + bytes / 2);
    };
    add(mm->results, sizeof(procResultWord) * static_cast<size_t>(c.bins));
    add(mm->avgResults, sizeof(procResultWord) * static_cast<size_t>(c.bins));
    for (int k = 0; k < 16; ++k) add(mm->outArrays[k], sizeof(uint16_t) * static_cast<size_t>(c.bins));
    for (int i = copies - 1; i >= 0; --i) EXPECT_TRUE(send({i}, PROC_CMD_STOP));
    for (int i = copies - 1; i >= 0; --i) EXPECT_TRUE(send({i}, PROC_CMD_FREE_MODE));
    for (pid_t pid : pids) {
      kill(pid, SIGTERM);
      int status = -1;
      EXPECT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
    }
    return words;
  }
};

// Output arrays each mode fills.
std::vector<int> arraysOf(const LongCase &c) {
  std::vector<int> a = {0, 1, 2, 3, 8};   // dBZ, dBT, V, W, SQI
  if (c.mode == 0 && c.dual) {
    if (c.pol == 2 || c.pol == 3) a.insert(a.end(), {4, 6, 7});   // ZDR, PHIDP, RHOHV
    if (c.pol == 0 || c.pol == 2) a.insert(a.end(), {9, 10, 11});
    if (c.pol == 1 || c.pol == 2) a.insert(a.end(), {12, 13, 14});
  }
  return a;
}

const LongCase kCases[] = {
    {"PPP H", 0, 0, false, 0, 3072, false, false},
    {"PPP H, dual receiver", 0, 0, true, 0, 3072, false, false},
    {"PPP V, dual receiver", 0, 1, true, 0, 3072, false, false},
    {"PPP alternating, dual receiver", 0, 2, true, 0, 3072, false, false},
    {"PPP simultaneous H+V", 0, 3, true, 0, 3072, false, false},
    {"PPP simultaneous H+V, 8-bit", 0, 3, true, 0, 3072, false, true},
    {"PPP simultaneous H+V, H and V lags", 0, 3, true, 0, 3072, false, false, 0x3},
    {"PPP simultaneous H+V, 3069 bins", 0, 3, true, 0, 3069, false, false},
    {"PPP simultaneous H+V, series kept", 0, 3, true, 0, 3072, false, false, 0, true},
    {"PPP alternating, dual receiver, series kept", 0, 2, true, 0, 3072, false, false, 0, true},
    {"FFT, notch", 1, 0, false, 1, 3072, false, false},
    {"FFT, notch, dual receiver", 1, 3, true, 1, 3072, false, false},
    {"FFT, Gaussian model", 1, 0, false, 3, 3072, false, false},
    {"FFT, notch, dual receiver, series kept", 1, 3, true, 1, 3072, false, false, 0, true},
    {"RPHASE, random", 2, 0, false, 0, 3072, false, false},
    {"RPHASE, systematic, dual receiver", 2, 3, true, 0, 3072, true, false},
    {"BATCH", 6, 0, false, 0, 3072, false, false},
};

// The last bin of the longest ray is computed and encoded like any other.
// PPP and FFT: it holds the series of bin kTwinOf and gets the same codes
// (the range steps are off: no averaging, no speckle filter).  RPHASE
// stores the second trip of first-trip bin b at b + tripBins, so its last
// bin is the far echo of bin tripBins - 1; BATCH moves the Doppler moments
// of first-trip bin g to the one trip whose long-pulse power is clean, the
// last bin for the last first-trip bin.  Both: the velocity of that echo.
TEST_F(LongRay, LastBinIsEncodedInEveryMode) {
  for (const LongCase &c : kCases) {
    SCOPED_TRACE(c.what);
    configure(c);
    putCase(c, 11);
    initMode(c.mode);
    runRay();
    const int last = c.bins - 1;
    EXPECT_EQ(mm->results[last].lValid, 1);
    EXPECT_EQ(mm->avgResults[last].lValid, 1);
    EXPECT_NE(word(0, last), 0);
    EXPECT_NE(word(2, last), 0);
    if (c.mode == 2 || c.mode == 6) {
      // Velocity code: 16-bit phase -f turns (lags stored conjugated), in
      // hundredths of m/s of the 16 m/s Nyquist velocity, 32768 = 0; the
      // echo's velocity within 1.5 m/s.
      const double f = c.mode == 2 ? kFarF : truthF[static_cast<size_t>(tripBins - 1)];
      const double code = 32768 + std::remainder(-f, 1.0) * 2 * 16 * 100;
      EXPECT_NEAR(word(2, last), code, 150) << "f " << f;
      if (c.mode == 6) {
        EXPECT_EQ(mm->results[last].iFlags & 0x70007u, 0x70000u);
      }
    } else {
      for (int k : arraysOf(c)) EXPECT_EQ(word(k, last), word(k, kTwinOf)) << "array " << k;
      if (c.mode == 0 && c.dual && (c.pol == 2 || c.pol == 3)) {
        EXPECT_NE(word(4, last), 0);   // ZDR
        EXPECT_NE(word(7, last), 0);   // RHOHV
      }
    }
    procDispatchCommand(PROC_CMD_FREE_MODE);
  }
}

// Where in the words of rayInCopies a difference lies.
std::string placeOf(size_t i, int bins) {
  const size_t resultWords = sizeof(procResultWord) / 2 * static_cast<size_t>(bins);
  if (i < resultWords) return "result word of bin " + std::to_string(i / (sizeof(procResultWord) / 2));
  i -= resultWords;
  if (i < resultWords) return "averaged result word of bin " + std::to_string(i / (sizeof(procResultWord) / 2));
  i -= resultWords;
  return "array " + std::to_string(i / static_cast<size_t>(bins)) + " bin " + std::to_string(i % static_cast<size_t>(bins));
}

// The same CPI in fresh copies of the program, one to four of them, twice
// in one copy and with either form of the commands: every run gives the
// same words, to the last bit (nothing in the arithmetic may depend on
// timing, on the bins a copy is dealt, or on the run).
TEST_F(LongRay, SameWordsInEveryRunAndCopyCount) {
  struct Run {
    int copies;
    bool batched;
  };
  const Run runs[] = {{1, true}, {2, false}, {3, true}, {4, false}};
  for (const LongCase &c : kCases) {
    SCOPED_TRACE(c.what);
    configure(c);
    putCase(c, 23);
    const std::vector<uint16_t> first = rayInCopies(c, 1, false);
    int encoded = 0;
    for (int b = 0; b < c.bins; ++b) encoded += mm->outArrays[1][b] != 0;
    EXPECT_GT(encoded, c.bins / 4);
    EXPECT_NE(mm->outArrays[0][c.bins - 1], 0);   // the last bin too
    EXPECT_NE(mm->outArrays[2][c.bins - 1], 0);
    for (const Run &r : runs) {
      const std::vector<uint16_t> again = rayInCopies(c, r.copies, r.batched);
      ASSERT_EQ(again.size(), first.size());
      size_t differ = 0, at = 0;
      for (size_t i = 0; i < first.size(); ++i)
        if (again[i] != first[i] && differ++ == 0) at = i;
      EXPECT_EQ(differ, 0u) << r.copies << (r.batched ? " copies, batched" : " copies") << ": first at "
                            << placeOf(at, c.bins) << ", " << first[at] << " against " << again[at];
    }
  }
}

// ---- samples written over before or while a ray is made ----

// The stream's smallest data ring (100,000 samples) holds a 64-pulse CPI of
// 512 bins in two channels, not one of 3072: its oldest pulses' samples are
// written over by its newest.  That ray is refused (pulses gone: 64 wanted,
// how many still have their samples) and no bin of it is valid; the small
// CPI is made as usual.
class SmallRing : public proctest::Proc {};

TEST_F(SmallRing, CpiLargerThanTheRingIsRefused) {
  g->iRxMode = 1;
  g->zel8NV.opprm.iflags = 3 << 12 | 0x200;
  g->zel8NV.iPolFlags = 0x7;
  g->iOutputMask = 0xFFFF;
  struct Case {
    int bins;
    bool fits;
  } cases[] = {{3072, false}, {512, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bins);
    std::mt19937 rng(3);
    std::vector<std::vector<std::vector<cx>>> s(2, std::vector<std::vector<cx>>(static_cast<size_t>(c.bins)));
    for (int ch = 0; ch < 2; ++ch)
      for (int b = 0; b < c.bins; ++b) {
        s[static_cast<size_t>(ch)][static_cast<size_t>(b)] = weather(rng, M, 100.0, 0.1, 0.02);
        proctest::addNoise(rng, s[static_cast<size_t>(ch)][static_cast<size_t>(b)], 1.0);
      }
    setBins(c.bins);
    putCpi(s);
    mm->cpi.iClutterMap = 1024;
    memset(mm->outArrays, 0, sizeof mm->outArrays);
    tstest::g_reported.clear();
    initMode(0);
    runRay();
    int valid = 0, encoded = 0;
    for (int b = 0; b < c.bins; ++b) {
      valid += mm->results[b].lValid;
      encoded += mm->outArrays[0][b] != 0;
    }
    const bool refused = std::count(tstest::g_reported.begin(), tstest::g_reported.end(),
                                    tal_status_code(PROC_PULSES_GONE)) == 1;
    EXPECT_EQ(refused, !c.fits);
    EXPECT_EQ(valid, c.fits ? c.bins : 0);
    EXPECT_EQ(encoded, c.fits ? c.bins : 0);
    procDispatchCommand(PROC_CMD_FREE_MODE);
  }
}

// A writer that laps the ring while the ray is being made: the ray's
// result words are taken back, so none of its bins is delivered, and the
// loss is reported.  (The ray callback here is the mode's own, followed by
// a lap of the ring, before the compute process looks again.)  A lap that
// has only just reached the CPI's oldest pulse, its newest still whole,
// costs the ray as well.  A copy that comes to the ray only after the ring
// was lapped (another copy made its share while the samples were still
// there) takes that share back too: no ray goes out with half its bins.
zel8tsStream *g_lapWriter = nullptr;
void (*g_modeRay)(zel8PulseHdr **) = nullptr;
int g_cpiPulses = 0;
bool g_newestKept = false;   // the short lap left the newest pulse's samples

void putLapPulse() {
  std::vector<zel8tsIQ> x(ZEL8_MAX_PULSE_VECS, zel8tsIQ{1.0f, 0.0f});
  zel8PulseHdr h{};
  ASSERT_EQ(iTsAllocPulseIQ(g_lapWriter, &h, 2, ZEL8_MAX_PULSE_VECS), TAL_SUCCESS);
  h.iNumVecs = ZEL8_MAX_PULSE_VECS;
  for (int c = 0; c < 2; ++c) ASSERT_EQ(iTsPutPulseIQ(g_lapWriter, &h, c, x.data(), ZEL8_MAX_PULSE_VECS), TAL_SUCCESS);
  ASSERT_NE(iTsPutPulseHdr(g_lapWriter, &h), nullptr);
}

void lapTheRing() {
  for (long written = 0; written < 2L * iTsRingSize(g_lapWriter) / (2 * ZEL8_MAX_PULSE_VECS) + 4; ++written)
    putLapPulse();
}

void rayThenLap(zel8PulseHdr **headers) {
  g_modeRay(headers);
  lapTheRing();
}

void rayThenLapToTheOldest(zel8PulseHdr **headers) {
  g_modeRay(headers);
  const long most = 2L * iTsRingSize(g_lapWriter) / (2 * ZEL8_MAX_PULSE_VECS) + 4;
  for (long written = 0; written < most && lTsPulseValid(g_lapWriter, headers[0]->iSeqNum); ++written) putLapPulse();
  g_newestKept = !lTsPulseValid(g_lapWriter, headers[0]->iSeqNum) &&
                 lTsPulseValid(g_lapWriter, headers[g_cpiPulses - 1]->iSeqNum);
}

TEST_F(LongRay, RayWhoseSamplesAreWrittenOverMeanwhileIsTakenBack) {
  const LongCase c{"PPP simultaneous H+V", 0, 3, true, 0, 3072, false, false};
  enum Lap { kNone, kWhole, kOldest, kBefore };
  for (Lap lapKind : {kNone, kWhole, kOldest, kBefore}) {
    const bool lap = lapKind != kNone;
    SCOPED_TRACE(lapKind == kNone    ? "ring left alone"
                 : lapKind == kWhole ? "ring lapped"
                 : lapKind == kOldest ? "oldest pulse reached"
                                      : "ring lapped before this copy began, the other copy's bins made");
    configure(c);
    putCase(c, 5);
    initMode(0);
    g_lapWriter = w;
    g_modeRay = procMode.ray;
    g_cpiPulses = mm->cpi.nPulses;
    g_newestKept = false;
    if (lapKind == kWhole) procMode.ray = rayThenLap;
    if (lapKind == kOldest) procMode.ray = rayThenLapToTheOldest;
    if (lapKind == kBefore) {
      // The other copy's share (here every bin), made in time; then the lap.
      runRay();
      ASSERT_EQ(mm->results[0].lValid, 1);
      lapTheRing();
    }
    tstest::g_reported.clear();
    runRay();
    int valid = 0, encoded = 0;
    for (int b = 0; b < c.bins; ++b) {
      valid += mm->results[b].lValid;
      encoded += word(0, b) != 0;
    }
    if (lapKind == kOldest) {
      EXPECT_EQ(g_cpiPulses, M);
      EXPECT_TRUE(g_newestKept) << "the short lap took more than the oldest pulses";
    }
    EXPECT_EQ(std::count(tstest::g_reported.begin(), tstest::g_reported.end(), tal_status_code(PROC_PULSES_GONE)),
              lap ? 1 : 0);
    EXPECT_EQ(valid, lap ? 0 : c.bins);
    if (lap) {
      EXPECT_EQ(encoded, 0);
    } else {
      EXPECT_GT(encoded, c.bins / 2);
    }
    procMode.ray = g_modeRay;
    procDispatchCommand(PROC_CMD_FREE_MODE);
  }
}

} // namespace
