// The compute process as zel8main sees it: copies claim their slots with the
// version words, obey commands 1 to 6 through the process table and the
// event flags, split a PPP ray between them, and leave on a signal.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "taltest/bounds.h"
#include "proc_fixture.h"
#include "taltest/toolrun.h"
#include "tal/sem.h"

namespace {

using proctest::cx;
using Clock = std::chrono::steady_clock;

class ProcProcess : public proctest::Proc {
protected:
  std::map<int, pid_t> slotPid;

  pid_t spawn(int n) {
    return taltest::tree_spawn(&tree, {std::string(taltest::build_bin_dir()) + "vez/zel8proc",
                                       "ZEL8_PROC-" + std::to_string(n)});
  }
  // Bounded wait for a condition on the shared segments.
  template <class F> bool waitFor(F cond, int ms = taltest::kEventBoundMs) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  bool claimed(int n) {
    return waitFor([&] {
      int k = 0;
      for (int i = 0; i < ZEL8_MAX_PROCS; ++i) k += mm->slots[i].iPid != 0 && mm->slots[i].iPolicy >= 0 &&
                                                    mm->slots[i].iCoreVersion == ZEL8_VERSION_WORD;
      return k == n;
    });
  }
  // zel8main's side: the command word, the copy's flag, the cleared word.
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
  // Copies in slots 0 .. n-1, their barrier words cleared: their pids.
  std::vector<pid_t> spawnCopies(int n) {
    g->options.iNumProcs = n;
    for (procTableSlot &slot : mm->slots) slot.iBarrier = 0;
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) pids.push_back(spawn(i));
    return pids;
  }
  static std::vector<int> slotsBelow(int n) {
    std::vector<int> all;
    for (int i = 0; i < n; ++i) all.push_back(i);
    return all;
  }
  bool stop(pid_t pid) {
    kill(pid, SIGTERM);
    int status = -1;
    return taltest::wait_child(pid, taltest::kEventBoundMs, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST_F(ProcProcess, TwoCopiesSplitAPppRayAndMatchOneCopy) {
  const int nb = 40, M = 32;
  std::mt19937 rng(99);
  std::vector<std::vector<std::vector<cx>>> s(1, std::vector<std::vector<cx>>(nb));
  for (int b = 0; b < nb; ++b) {
    // Every fifth bin and 21, 22 empty: 20 and 23 (next to the share
    // boundary at 24) are lone bins for the speckle filter.
    s[0][b] = proctest::gaussianSeries(rng, M, (b % 5 == 4 || b == 21 || b == 22) ? 0.0 : 50.0, 0.1, 0.04);
    proctest::addNoise(rng, s[0][b], 1.0);
  }
  g->options.iNumProcs = 2;
  g->iMajorMode = 0;
  g->iOutputMask = 0x810F;
  g->zel8NV.opprm.iflags = 0x200 | 0x2;   // 16-bit codes, speckle filter
  g->thresholdRecords[0].fLogRatio = 3.0f;
  for (int k = 0; k < 4; ++k) g->thresholdRecords[k].iFlags = 0xAAAA;   // LOG must pass
  dtype_conv conv{16.0f, 8.0f, 5.3f, 0};
  memcpy(mm->dtConv[0], &conv, sizeof conv);
  putCpi(s);

  pid_t a = spawn(0), b = spawn(1);
  ASSERT_TRUE(claimed(2));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(mm->slots[i].iOpenVersion, ZEL8_VERSION_WORD);
    EXPECT_EQ(mm->slots[i].iSiteVersion, ZEL8_VERSION_WORD);
    EXPECT_TRUE(mm->slots[i].iPid == a || mm->slots[i].iPid == b);
  }
  EXPECT_NE(mm->sProcCoreDate[0], 0);
  mm->iTaskMask = 0;
  ASSERT_TRUE(send({0}, PROC_CMD_INIT_MODE));
  ASSERT_TRUE(send({1}, PROC_CMD_INIT_MODE));
  EXPECT_EQ(mm->iTaskMask, 7);
  ASSERT_TRUE(send({0}, PROC_CMD_START));
  ASSERT_TRUE(send({1}, PROC_CMD_START));
  ASSERT_TRUE(send({0, 1}, PROC_CMD_RAY));
  for (int i = 0; i < nb; ++i) EXPECT_EQ(mm->results[i].lValid, 1) << i;
  mm->iTaskArgs[0][0] = 0;
  mm->iTaskArgs[0][1] = 24;
  mm->iTaskArgs[1][0] = 24;
  mm->iTaskArgs[1][1] = 16;
  for (int k = 0; k < 3; ++k) {
    mm->iTaskIndex = k;
    ASSERT_TRUE(send({0, 1}, PROC_CMD_TASK)) << k;
  }
  std::vector<uint16_t> two(&mm->outArrays[0][0], &mm->outArrays[0][0] + 16 * ZEL8_MAX_BINS);
  ASSERT_TRUE(send({1}, PROC_CMD_STOP));
  ASSERT_TRUE(send({0}, PROC_CMD_STOP));
  ASSERT_TRUE(send({1}, PROC_CMD_FREE_MODE));
  ASSERT_TRUE(send({0}, PROC_CMD_FREE_MODE));
  EXPECT_TRUE(stop(a));
  EXPECT_TRUE(stop(b));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(mm->slots[i].iPid, 0);

  // Known outcome: the empty bins and the lone bins 20 and 23 have no dBZ.
  for (int i = 0; i < nb; ++i) EXPECT_EQ(two[0 * ZEL8_MAX_BINS + i] == 0, i % 5 == 4 || (i >= 20 && i <= 23)) << i;
  // The same ray in one copy gives the same codes.
  memset(mm->outArrays, 0, sizeof mm->outArrays);
  g->options.iNumProcs = 1;
  putCpi(s);
  initMode(0);
  runRay();
  std::vector<uint16_t> one(&mm->outArrays[0][0], &mm->outArrays[0][0] + 16 * ZEL8_MAX_BINS);
  EXPECT_EQ(two, one);
}

// zel8main prints copy 0's build dates once it sees the claim: they are in
// place by then.  The claim is watched without a pause, so that a copy that
// wrote them after its claim is caught in between.
TEST_F(ProcProcess, BuildDatesComeWithTheClaim) {
  g->options.iNumProcs = 1;
  pid_t a = spawn(0);
  const auto end = Clock::now() + std::chrono::milliseconds(taltest::kStartBoundMs);
  while (__atomic_load_n(&mm->slots[0].iPid, __ATOMIC_SEQ_CST) == 0 && Clock::now() < end) sched_yield();
  ASSERT_EQ(__atomic_load_n(&mm->slots[0].iPid, __ATOMIC_SEQ_CST), a);
  EXPECT_NE(__atomic_load_n(&mm->sProcCoreDate[0], __ATOMIC_SEQ_CST), 0);
  EXPECT_NE(__atomic_load_n(&mm->sProcOpenDate[0], __ATOMIC_SEQ_CST), 0);
  EXPECT_NE(__atomic_load_n(&mm->sProcSiteDate[0], __ATOMIC_SEQ_CST), 0);
  EXPECT_TRUE(stop(a));
}

TEST_F(ProcProcess, CopyWithoutAFreeSlotLeaves) {
  g->options.iNumProcs = 1;
  pid_t a = spawn(0);
  ASSERT_TRUE(claimed(1));
  pid_t b = spawn(1);
  int status = -1;
  ASSERT_TRUE(taltest::wait_child(b, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(mm->slots[0].iPid, a);
  EXPECT_EQ(mm->slots[1].iPid, 0);
  EXPECT_TRUE(stop(a));
  EXPECT_EQ(mm->slots[0].iPid, 0);
}

// zel8main wakes once per command: the completion flag is raised by the copy
// that finishes last, not while another copy's command word is still set.
TEST_F(ProcProcess, CompletionFlagComesFromTheLastCopyToFinish) {
  g->options.iNumProcs = 2;
  g->iMajorMode = 12;   // USER1: the commands run no callback
  pid_t a = spawn(0);
  ASSERT_TRUE(claimed(1));
  ASSERT_EQ(mm->slots[0].iPid, a);
  // Copy 1 is busy with a command of its own.
  mm->slots[1].iPid = getpid();
  mm->slots[1].procCommand = PROC_CMD_TASK;
  tal_clref(ZEL8_EF_DONE);
  ASSERT_TRUE(send({0}, PROC_CMD_INIT_MODE));
  // Copy 0 has done the command once its word is cleared; the flag would
  // follow at once.  Give it time to show (a check that nothing comes: a
  // loaded machine can only hide a wrong flag, never raise one).
  ASSERT_TRUE(waitFor([&] { return __atomic_load_n(&mm->slots[0].procCommand, __ATOMIC_SEQ_CST) == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(tal_readef(ZEL8_EF_DONE), 0) << "raised while copy 1 was still busy";
  // Copy 1 done: copy 0 is the last to finish its next command.
  mm->slots[1].procCommand = 0;
  mm->slots[1].iPid = 0;
  ASSERT_TRUE(send({0}, PROC_CMD_START));
  EXPECT_TRUE(waitFor([&] { return tal_readef(ZEL8_EF_DONE) == 1; }, taltest::kEventBoundMs));
  ASSERT_TRUE(send({0}, PROC_CMD_STOP));
  ASSERT_TRUE(send({0}, PROC_CMD_FREE_MODE));
  EXPECT_TRUE(stop(a));
}

TEST_F(ProcProcess, RayWithPulsesGoneStillCompletesTheCommand) {
  std::vector<std::vector<std::vector<cx>>> s(1, std::vector<std::vector<cx>>(16, std::vector<cx>(8, cx(2, 1))));
  setBins(16);
  putCpi(s);
  g->iMajorMode = 0;
  pid_t a = spawn(0);
  ASSERT_TRUE(claimed(1));
  ASSERT_TRUE(send({0}, PROC_CMD_INIT_MODE));
  mm->cpi.firstHdr.iSeqNum += 50000;
  ASSERT_TRUE(send({0}, PROC_CMD_RAY));
  EXPECT_EQ(mm->results[0].lValid, 0);
  // The copy clears its word and then raises the flag: a copy held off in
  // between has done the command but not yet said so.
  EXPECT_TRUE(waitFor([&] { return tal_readef(ZEL8_EF_DONE) != 0; }));
  mm->cpi.firstHdr.iSeqNum -= 50000;
  ASSERT_TRUE(send({0}, PROC_CMD_RAY));
  EXPECT_EQ(mm->results[0].lValid, 1);
  ASSERT_TRUE(send({0}, 9));   // unknown command: reported, word cleared
  EXPECT_TRUE(stop(a));
}

// ---- the same rays in 1, 2, 3 and 4 copies ----

struct CopyCase {
  const char *what;
  int mode;            // major mode: 0 PPP, 1 FFT
  int bins;
  int avg;             // range averaging factor
  int smooth;          // ibin_smooth: window of smooth + 1 bins when avg is 1
  uint16_t iflags;     // speckle bits 1-2, polarisation bits 12-13
  uint16_t ptWord;     // point-clutter word (bit 15 on, bits 3-8 dB, bits 0-2 distance - 1)
  uint16_t ptOptions;  // bit 15 interpolate, bit 14 mark
  int unfold;          // dual-PRF ratio code
  bool dualPol;        // two receivers, KDP over 1 km
  bool clutterMap;     // notch filter on every third bin, automatic window
};

// One CPI of a case: bins that are empty (noise alone, also in stretches),
// weather, or point targets far above their neighbours; with two channels a differential
// phase ramp of 3 degrees a bin.
std::vector<std::vector<std::vector<cx>>> copyCaseCpi(const CopyCase &c, unsigned seed) {
  const int M = 32;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int p = (c.iflags >> 12) & 3;
  std::vector<std::vector<std::vector<cx>>> s(c.dualPol ? 2 : 1,
                                              std::vector<std::vector<cx>>(static_cast<size_t>(c.bins)));
  for (int b = 0; b < c.bins; ++b) {
    double kind = u(rng);
    double S = kind < 0.15 ? 0.0 : (kind < 0.3 ? 1e4 : 10.0 + 990.0 * u(rng));
    if ((b / 6) % 4 == 3) S = 0.0;   // stretches of 6 empty bins
    auto h = proctest::gaussianSeries(rng, M, S, u(rng) - 0.5, 0.01 + 0.05 * u(rng), 64);
    if (c.clutterMap && b % 3 == 0) {
      auto cl = proctest::gaussianSeries(rng, M, 3e3, 0.0, 0.003, 64);
      for (int j = 0; j < M; ++j) h[static_cast<size_t>(j)] += cl[static_cast<size_t>(j)];
    }
    s[0][static_cast<size_t>(b)] = h;
    if (c.dualPol) {
      cx rot = std::polar(0.9, 3.0 * b * M_PI / 180);
      std::vector<cx> v(static_cast<size_t>(M));
      for (int j = 0; j < M; ++j) {
        cx x = h[static_cast<size_t>(j)];
        if (p == 2) {   // alternating: H pulses co-polar on channel 0, V pulses on channel 1
          s[0][static_cast<size_t>(b)][static_cast<size_t>(j)] = j % 2 ? 0.05 * x : x;
          v[static_cast<size_t>(j)] = j % 2 ? x * rot : 0.05 * x;
        } else {
          v[static_cast<size_t>(j)] = x * rot;
        }
      }
      proctest::addNoise(rng, v, 1.0);
      s[1][static_cast<size_t>(b)] = v;
    }
    proctest::addNoise(rng, s[0][static_cast<size_t>(b)], 1.0);
  }
  return s;
}

class ProcCopies : public ProcProcess {
protected:
  void configure(const CopyCase &c) {
    setBins(c.bins);
    g->iRangeAvg = c.avg;
    g->iOutputBins = c.bins / c.avg;
    g->iMajorMode = c.mode;
    g->iOutputMask = 0xFFFF;
    g->iUnfoldCode = c.unfold;
    g->iRxMode = c.dualPol ? 1 : 0;
    g->zel8NV.opprm.iflags = static_cast<uint16_t>(0x200 | c.iflags);   // 16-bit codes
    g->zel8NV.opprm.ibin_smooth = static_cast<uint16_t>(c.smooth);
    g->zel8NV.opprm.iPtCltDetect = c.ptWord;
    g->zel8NV.opprm.iPtCltCensor = c.ptOptions;
    g->zel8NV.opprm.filter = c.clutterMap ? (5 << 9) : (1 << 9);
    g->zel8NV.iPolFlags = c.dualPol ? 0x7 : 0x5;
    g->zel8NV.fkdp_length = 1.0f;   // km: 2 bins each side at 0.25 km
    for (int k = 0; k < 4; ++k) {
      g->thresholdRecords[k].fLogRatio = 3.0f;
      g->thresholdRecords[k].iFlags = 0xAAAA;   // LOG must pass
    }
    for (int b = 0; b < c.bins; ++b) g->clutterSectors[7].iBinFilter[b] = c.clutterMap && b % 3 == 0 ? 1 : 0;
    g->zel8NV.spfilts[1] = zel8SpecFilt{1, 2, 4, 3, 0.0f, 0};   // fixed notch with extension
    dtype_conv conv{16.0f, 8.0f, 5.3f, 0};
    memcpy(mm->dtConv[0], &conv, sizeof conv);
  }

  // Two rays of the case in the given number of copies: the 16 output
  // arrays over the output bins, ray after ray.  Batched: the ray and its
  // tasks in one command (7) in place of command 5 and a command 6 per task.
  std::vector<uint16_t> raysInCopies(const CopyCase &c, int copies, bool batched = false) {
    std::vector<uint16_t> words;
    const std::vector<pid_t> pids = spawnCopies(copies);
    auto sendAll = [&](int command) { return send(slotsBelow(copies), command); };
    EXPECT_TRUE(claimed(copies));
    mm->iTaskMask = 0;
    for (int i = 0; i < copies; ++i) EXPECT_TRUE(send({i}, PROC_CMD_INIT_MODE));
    for (int i = 0; i < copies; ++i) EXPECT_TRUE(send({i}, PROC_CMD_START));
    const int nOut = c.bins / c.avg;
    for (int ray = 0; ray < 2; ++ray) {
      putCpi(copyCaseCpi(c, 1000u * static_cast<unsigned>(c.bins) + static_cast<unsigned>(ray)));
      mm->cpi.lLowPrf = static_cast<uint8_t>(c.unfold ? ray : 0);
      mm->cpi.iClutterMap = c.clutterMap ? 7 : 1024;
      memset(mm->outArrays, 0, sizeof mm->outArrays);
      splitTaskShares(mm->iTaskArgs, copies, c.bins, c.avg);
      if (batched) {
        mm->iTaskIndex = -1;   // not read by command 7
        EXPECT_TRUE(sendAll(PROC_CMD_RAY_TASKS));
      } else {
        EXPECT_TRUE(sendAll(PROC_CMD_RAY));
        for (int k = 0; k < 12; ++k) {
          if (!(mm->iTaskMask & (1 << k))) continue;
          mm->iTaskIndex = k;
          EXPECT_TRUE(sendAll(PROC_CMD_TASK)) << k;
        }
      }
      // Every input bin holds data, so every output bin does.
      for (int j = 0; j < nOut; ++j) EXPECT_EQ(mm->avgResults[j].lValid, 1) << c.what << ", " << copies << " copies, bin " << j;
      for (int k = 0; k < 16; ++k) words.insert(words.end(), &mm->outArrays[k][0], &mm->outArrays[k][0] + nOut);
    }
    for (int i = copies - 1; i >= 0; --i) EXPECT_TRUE(send({i}, PROC_CMD_STOP));
    for (int i = copies - 1; i >= 0; --i) EXPECT_TRUE(send({i}, PROC_CMD_FREE_MODE));
    for (pid_t pid : pids) EXPECT_TRUE(stop(pid));
    return words;
  }

  void checkCases(const std::vector<CopyCase> &cases) {
    for (const CopyCase &c : cases) {
      configure(c);
      std::vector<uint16_t> one = raysInCopies(c, 1);
      // The case does what it says: some bins have dBZ and some have none
      // (empty or speckle), and point targets show in the flags.
      const int nOut = c.bins / c.avg;
      int withDbz = 0, flagged = 0;
      for (int j = 0; j < nOut; ++j) {
        withDbz += one[static_cast<size_t>(j)] != 0;
        flagged += (one[static_cast<size_t>(15 * nOut + j)] & 0x8) != 0;
      }
      EXPECT_GT(withDbz, 0) << c.what;
      EXPECT_LT(withDbz, nOut) << c.what;
      if (c.ptWord) {
        EXPECT_GT(flagged, 0) << c.what;
      }
      // Separate commands in 2 to 4 copies, the batched command in 1 to 4.
      for (bool batched : {false, true})
        for (int copies = batched ? 1 : 2; copies <= ZEL8_MAX_PROCS; ++copies) {
          std::vector<uint16_t> many = raysInCopies(c, copies, batched);
          ASSERT_EQ(many.size(), one.size());
          for (size_t i = 0; i < one.size(); ++i)
            ASSERT_EQ(many[i], one[i]) << c.what << ", " << copies << (batched ? " copies batched" : " copies")
                                       << ": ray " << i / (16 * nOut) << " array " << (i / nOut) % 16 << " bin "
                                       << i % nOut;
        }
    }
  }
};

TEST_F(ProcCopies, PulsePairRaysDoNotDependOnTheCopies) {
  checkCases({
      {"PPP", 0, 40, 1, 0, 0x6, 0, 0, 0, false, false},
      {"PPP averaging 3", 0, 48, 3, 0, 0x6, 0, 0, 0, false, false},
      {"PPP averaging 2", 0, 51, 2, 0, 0x2, 0, 0, 0, false, false},
      {"PPP averaging 4", 0, 61, 4, 0, 0x4, 0, 0, 0, false, false},
      {"PPP window 3", 0, 45, 1, 2, 0x6, 0, 0, 0, false, false},
      {"PPP window 4", 0, 47, 1, 3, 0x2, 0, 0, 0, false, false},
      {"PPP dual PRF 3:4", 0, 42, 2, 0, 0x2, 0, 0, 2, false, false},
      {"PPP simultaneous H+V, KDP", 0, 44, 1, 0, 0x3002, 0, 0, 0, true, false},
      {"PPP simultaneous H+V, KDP, averaging 3", 0, 50, 3, 0, 0x3006, 0, 0, 0, true, false},
      {"PPP alternating H/V, KDP, averaging 2", 0, 46, 2, 0, 0x2002, 0, 0, 0, true, false},
  });
}

TEST_F(ProcCopies, FftRaysDoNotDependOnTheCopies) {
  const uint16_t pt1 = 0x8000 | (10 << 3) | 0, pt2 = 0x8000 | (10 << 3) | 1, pt3 = 0x8000 | (8 << 3) | 2;
  checkCases({
      {"FFT", 1, 40, 1, 0, 0x6, 0, 0, 0, false, false},
      {"FFT point clutter, interpolated and marked", 1, 41, 1, 0, 0x2, pt1, 0xC000, 0, false, false},
      {"FFT point clutter distance 2, averaging 3", 1, 48, 3, 0, 0x6, pt2, 0xC000, 0, false, false},
      {"FFT point clutter distance 3, averaging 2", 1, 53, 2, 0, 0x2, pt3, 0x8000, 0, false, false},
      {"FFT point clutter flagged only, window 4", 1, 45, 1, 3, 0x2, pt1, 0, 0, false, false},
      {"FFT point clutter distance 2, window 3", 1, 43, 1, 2, 0x4, pt2, 0xC000, 0, false, false},
      {"FFT averaging 4", 1, 58, 4, 0, 0x6, 0, 0, 0, false, false},
      {"FFT clutter map, automatic window, averaging 2", 1, 44, 2, 0, 0x2, 0, 0, 0, false, true},
      {"FFT dual PRF 2:3", 1, 40, 1, 0, 0x2, pt1, 0xC000, 1, false, false},
  });
}

// ---- dual-PRF unfolding across a change of the range mask ----

// The unfolding rule of ratio 2:3, written out: c = round(k v) with v this
// ray's phase; e = (previous - v on the high PRF, v - previous on the low)
// - D/2 in 16 bits; then c + D while (c - e) mod 65536 exceeds D.  margin:
// how far (c - e) lies from the ends of 0..D, where a phase off by a count or
// two could give another multiple of D.
uint16_t unfoldTwoThirds(uint16_t v, uint16_t previous, bool low, int *margin) {
  const double k = low ? 0.333333 : 0.5;
  const int D = low ? 0x5555 : 0x8000;
  int c = static_cast<int>(std::floor(k * v + 0.5)) & 0xFFFF;
  const int e = ((low ? v - previous : previous - v) - D / 2) & 0xFFFF;
  for (int step = 0; step < 4 && ((c - e) & 0xFFFF) > D; ++step) c = (c + D) & 0xFFFF;
  const int m = (c - e) & 0xFFFF;
  *margin = std::min(m, D - m);
  return static_cast<uint16_t>(c);
}

// A mask, its averaging and the phase of each output bin's echo on the high
// PRF (the low PRF's pulses, 1.5 times as far apart, turn it 1.5 times as far).
struct UnfoldStage {
  int firstBin;   // the mask selects bins firstBin .. firstBin + bins - 1
  int bins;
  int avg;
  std::vector<uint16_t> phase;   // per output bin
  int farBin = 0;   // not 0: the second half of the bins lies from this bin on instead
};

class UnfoldAcrossMasks : public ProcProcess {
protected:
  static constexpr int M = 32;

  void loadMask(const UnfoldStage &st) {
    memset(g->rangeMaskBits, 0, sizeof g->rangeMaskBits);
    for (int i = 0; i < st.bins; ++i) {
      const int b = st.farBin && i >= st.bins / 2 ? st.farBin + i - st.bins / 2 : st.firstBin + i;
      g->rangeMaskBits[b / 16] = static_cast<uint16_t>(g->rangeMaskBits[b / 16] | 1u << (b % 16));
    }
    setBins(st.bins);
    g->iRangeAvg = st.avg;
    g->iOutputBins = st.bins / st.avg;
  }
  // The phase the velocity step measures on this PRF.
  static uint16_t measured(uint16_t highPhase, bool low) {
    return low ? static_cast<uint16_t>(std::lround(1.5 * highPhase) & 0xFFFF) : highPhase;
  }
  // Pure tones of the stage's phases, every input bin of an output bin alike
  // (phase p: a turn of -p / 65536 per pulse).
  std::vector<std::vector<std::vector<cx>>> cpi(const UnfoldStage &st, bool low) {
    std::vector<std::vector<std::vector<cx>>> s(1, std::vector<std::vector<cx>>(static_cast<size_t>(st.bins)));
    for (int b = 0; b < st.bins; ++b)
      s[0][static_cast<size_t>(b)] = proctest::gaussianSeries(
          rng, M, 1000.0, -measured(st.phase[static_cast<size_t>(b / st.avg)], low) / 65536.0, 0.0);
    return s;
  }
  std::mt19937 rng{1};   // a pure tone draws nothing from it that counts
};

// A new range mask or averaging puts other ranges at the output bins: the
// first ray after it has no previous velocity to unfold against, as the
// first ray of a mode, and later rays unfold against the rays of their own
// mask only.  Rays alternate between the PRFs, in one and in two copies.
TEST_F(UnfoldAcrossMasks, DualPrfStartsAfreshAfterARangeMaskChange) {
  // 48 bins; 40 other bins in pairs; the first mask again; the same mask
  // averaged over 3 bins; as many bins further out; 24 bins near and 24 far
  // out (beyond bin 4,096); the same near ones and 24 others beyond bin
  // 4,096 (the mask changes only there).
  std::vector<UnfoldStage> stages = {{0, 48, 1, {}},  {8, 40, 2, {}},       {0, 48, 1, {}},      {0, 48, 3, {}},
                                     {16, 48, 3, {}}, {0, 48, 1, {}, 5000}, {0, 48, 1, {}, 6000}};
  for (size_t k = 0; k < stages.size(); ++k) {
    UnfoldStage &st = stages[k];
    for (int j = 0; j < st.bins / st.avg; ++j)
      st.phase.push_back(static_cast<uint16_t>((4111 * j + 20011 * static_cast<int>(k) + 1500) & 0xFFFF));
  }
  const int raysPerStage = 3;
  // The velocity the rule gives each output bin of each ray, and whether any.
  struct Expect {
    std::vector<uint16_t> vel;
    std::vector<bool> valid;
  };
  std::vector<Expect> expect;
  for (size_t k = 0; k < stages.size(); ++k) {
    const UnfoldStage &st = stages[k];
    for (int r = 0; r < raysPerStage; ++r) {
      const int ray = static_cast<int>(k) * raysPerStage + r;
      const bool low = ray % 2;
      Expect e;
      for (uint16_t p : st.phase) {
        if (r == 0) {
          e.vel.push_back(0);
          e.valid.push_back(false);
          continue;
        }
        int margin = 0;
        uint16_t u = unfoldTwoThirds(measured(p, low), measured(p, !low), low, &margin);
        ASSERT_GT(margin, 64) << "phase " << p << ": the case itself sits at a step of the rule";
        ASSERT_LT(std::abs(static_cast<int16_t>(u)), 32768 - 64) << "phase " << p << ": too near the wrap of the codes";
        e.vel.push_back(u);
        e.valid.push_back(true);
      }
      expect.push_back(e);
    }
  }

  g->iMajorMode = 0;
  g->iOutputMask = 0x0005;                 // dBZ and velocity
  g->iUnfoldCode = 1;                      // 2:3
  g->zel8NV.opprm.iflags = 0x200;          // 16-bit codes, no speckle filter
  g->zel8NV.opprm.filter = 1 << 9;         // unfolding (bit 13 clear)
  setNoise(1e-3f, 1e-3f);
  // 16-bit velocity code = 32768 + the signed phase.
  dtype_conv conv{327.68f, 327.68f, 5.3f, 0};
  memcpy(mm->dtConv[0], &conv, sizeof conv);

  for (int copies : {1, 2}) {
    SCOPED_TRACE(std::to_string(copies) + " copies");
    const std::vector<pid_t> pids = spawnCopies(copies);
    auto sendAll = [&](int command, bool reverse = false) {
      for (int n = 0; n < copies; ++n) {
        const int i = reverse ? copies - 1 - n : n;
        if (!send({i}, command)) return false;
      }
      return true;
    };
    auto sendTogether = [&](int command) { return send(slotsBelow(copies), command); };
    ASSERT_TRUE(claimed(copies));
    loadMask(stages[0]);
    mm->iTaskMask = 0;
    ASSERT_TRUE(sendAll(PROC_CMD_INIT_MODE));
    for (size_t k = 0; k < stages.size(); ++k) {
      const UnfoldStage &st = stages[k];
      // As LRMSK: processing stops, the mask goes in, processing starts again.
      if (k > 0) {
        ASSERT_TRUE(sendAll(PROC_CMD_STOP, true));
      }
      loadMask(st);
      ASSERT_TRUE(sendAll(PROC_CMD_START));
      const int nOut = st.bins / st.avg;
      for (int r = 0; r < raysPerStage; ++r) {
        const int ray = static_cast<int>(k) * raysPerStage + r;
        putCpi(cpi(st, ray % 2));
        mm->cpi.lLowPrf = static_cast<uint8_t>(ray % 2);
        memset(mm->outArrays, 0, sizeof mm->outArrays);
        splitTaskShares(mm->iTaskArgs, copies, st.bins, st.avg);
        ASSERT_TRUE(sendTogether(PROC_CMD_RAY));
        for (int t = 0; t < 12; ++t) {
          if (!(mm->iTaskMask & (1 << t))) continue;
          mm->iTaskIndex = t;
          ASSERT_TRUE(sendTogether(PROC_CMD_TASK)) << t;
        }
        const Expect &e = expect[static_cast<size_t>(ray)];
        for (int j = 0; j < nOut; ++j) {
          ASSERT_NE(mm->outArrays[0][j], 0) << "ray " << ray << " bin " << j << ": no echo";
          const uint16_t code = mm->outArrays[2][j];
          if (!e.valid[static_cast<size_t>(j)]) {
            EXPECT_EQ(code, 0) << "ray " << ray << " (mask " << k << ", ray " << r << ") bin " << j
                               << ": the first ray of a mask has nothing to unfold against";
            continue;
          }
          const int want = 32768 + static_cast<int16_t>(e.vel[static_cast<size_t>(j)]);
          EXPECT_NEAR(code, want, 3) << "ray " << ray << " (mask " << k << ", ray " << r << ") bin " << j;
        }
      }
    }
    ASSERT_TRUE(sendAll(PROC_CMD_STOP, true));
    ASSERT_TRUE(sendAll(PROC_CMD_FREE_MODE, true));
    for (pid_t pid : pids) EXPECT_TRUE(stop(pid));
  }
}

// A copy waits at a barrier for every other copy whose command word is set
// (zel8main sets all words before it wakes any copy), and stops waiting for a
// copy whose word zel8main cleared because that copy died.
TEST_F(ProcProcess, BarrierStopsWaitingForACopyWhoseCommandWasTakenBack) {
  const int nb = 40, M = 32;
  std::mt19937 rng(7);
  std::vector<std::vector<std::vector<cx>>> s(1, std::vector<std::vector<cx>>(nb));
  for (int b = 0; b < nb; ++b) {
    s[0][b] = proctest::gaussianSeries(rng, M, 50.0, 0.1, 0.04);
    proctest::addNoise(rng, s[0][b], 1.0);
  }
  g->options.iNumProcs = 2;
  g->iMajorMode = 0;
  g->iOutputMask = 0x810F;
  g->zel8NV.opprm.iflags = 0x200 | 0x2;   // speckle filter: its task meets barriers
  putCpi(s);
  pid_t a = spawn(0);
  ASSERT_TRUE(claimed(1));
  ASSERT_EQ(mm->slots[0].iPid, a);
  mm->iTaskMask = 0;
  ASSERT_TRUE(send({0}, PROC_CMD_INIT_MODE));
  ASSERT_TRUE(send({0}, PROC_CMD_START));
  ASSERT_TRUE(send({0}, PROC_CMD_RAY));
  // Copy 1 "takes part" but never comes: a process id and a command word.
  mm->slots[1].iPid = getpid();
  mm->slots[1].iBarrier = mm->slots[0].iBarrier;
  mm->iTaskArgs[0][0] = 0;
  mm->iTaskArgs[0][1] = nb;
  int blocked = 0;
  for (int k = 0; k < 12; ++k) {
    if (!(mm->iTaskMask & (1 << k))) continue;
    mm->slots[1].procCommand = PROC_CMD_TASK;
    mm->iTaskIndex = k;
    mm->slots[0].procCommand = PROC_CMD_TASK;
    tal_setef(ZEL8_EF_WAKE);
    if (!waitFor([&] { return mm->slots[0].procCommand == 0; }, 300)) {
      ++blocked;
      mm->slots[1].procCommand = 0;   // what zel8main does for a copy that died
      ASSERT_TRUE(waitFor([&] { return mm->slots[0].procCommand == 0; }, 20000)) << k;
    }
    mm->slots[1].procCommand = 0;
  }
  EXPECT_GE(blocked, 1) << "no task waited at a barrier";
  mm->slots[1].iPid = 0;
  EXPECT_TRUE(stop(a));
}

// A copy ends when the process that started it is gone (zel8main killed).
TEST_F(ProcProcess, CopyEndsWhenItsParentDies) {
  g->options.iNumProcs = 1;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string path = std::string(taltest::build_bin_dir()) + "vez/zel8proc";
  pid_t parent = taltest::tree_fork(&tree, [&] {
    pid_t c = fork();
    if (c == 0) {
      execl(path.c_str(), path.c_str(), "ZEL8_PROC-0", static_cast<char *>(nullptr));
      _exit(127);
    }
    if (write(fds[1], &c, sizeof c) != static_cast<ssize_t>(sizeof c)) return 2;
    for (;;) pause();
  });
  pid_t copy = 0;
  ASSERT_EQ(read(fds[0], &copy, sizeof copy), static_cast<ssize_t>(sizeof copy));
  close(fds[0]);
  close(fds[1]);
  ASSERT_TRUE(claimed(1));
  ASSERT_EQ(mm->slots[0].iPid, copy);
  ASSERT_EQ(kill(parent, SIGKILL), 0);
  int status;
  ASSERT_TRUE(taltest::wait_child(parent, taltest::kEventBoundMs, &status));
  // Gone, and its slot given back by its exit handler.
  EXPECT_TRUE(waitFor([&] { return mm->slots[0].iPid == 0; }, 10000));
  EXPECT_TRUE(waitFor([&] { return kill(copy, 0) != 0; }, 10000)) << "still there";
}

// A stop signal is reported as the copy leaves its loop (the handler itself
// only marks it: a report inside the handler could wait forever on a lock
// the interrupted code holds), and the copy ends normally.
TEST_F(ProcProcess, StopSignalIsReportedAsTheCopyEnds) {
  g->options.iNumProcs = 1;
  int out = -1;
  pid_t a = taltest::tool_start(&tree, "vez/zel8proc", {"ZEL8_PROC-0"}, &out, true);
  ASSERT_GT(a, 0);
  ASSERT_TRUE(claimed(1));
  kill(a, SIGTERM);
  std::string text;
  EXPECT_TRUE(taltest::read_until(out, "Compute process exits on signal 15", taltest::kEventBoundMs, &text)) << text;
  int status = -1;
  ASSERT_TRUE(taltest::wait_child(a, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(mm->slots[0].iPid, 0);
  close(out);
}

} // namespace
