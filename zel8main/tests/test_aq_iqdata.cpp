// Acquisition into stream unit 0 from a simulated ZEL8/Rx: complete headers,
// the card's samples, the first pulse held back, groups of at most 800
// pulses, the header table's end, and the errors that stop a group.
#include <sched.h>

#include <cmath>
#include <complex>
#include <ctime>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "taltest/bounds.h"
#include "aq_rig.h"
#include "zel8main/menus.h"
#include "zel8main/rtctrl.h"
#include "tal/angle.h"
#include "vezsim/vezsim.h"

namespace {

constexpr float kPrtUs = 500;
constexpr uint32_t kPrtSy = 36000;  // 500 us at SY 72 MHz (2 SY clocks per AQ clock)

class AqData : public AqRig {
protected:
  // Card at 2 kHz with bins 0..300 loaded, acquiring.
  void start(const std::string &config, int bins = 300) {
    ASSERT_TRUE(openCard(config));
    nvLive()->fprf = 1e6f / kPrtUs;
    pw()->fmaxprf = 2000;
    pw()->fMaxInstPrf = 2000;
    setupTrigTiming();
    selectPulseBank(0);
    loadBins(bins);
    ASSERT_EQ(zg()->iAcquiredBins, bins);
    ASSERT_EQ(Zel8RxTestAcquire(zm.rx[0], 4, 1), TAL_SUCCESS);  // builds the simulator's tables
    Zel8RxAcquire(zm.rx[0], 1, 1);
    // The counter starts again after the clear: its "newest" is no pulse yet.
    ASSERT_TRUE(waitPulses(iZel8RxNewestPulse(zm.rx[0]), 3));
  }
  // Acquires (forced passes) until `n` pulses of one run are published.
  // This test's thread stands in for the real-time acquisition thread, and
  // the simulated card makes its pulses on this process's time: a loaded
  // machine that holds the process off for the ring's 0.4 s lets the card
  // run a ring ahead of the passes (a wrap-around or an overrun, as the
  // product reports it).  The run then starts again from the card's newest
  // pulse, as the acquisition thread does (bounded); its first sequence
  // number is runFrom and *startCount its first pulse's predecessor.
  void acquire(rxAcqState *st, size_t n, int *startCount = nullptr) {
    const uint32_t t0 = GetTimeMs();
    int restarts = 0;
    while (zm.ts0->pCtrl->iNextSeqNum - runFrom < n &&
           ElapsedMsClamp(GetTimeMs() - t0) < uint32_t(taltest::kEventBoundMs)) {
      if (iAcquireRxPulses(zm.rx[0], zm.ts0, st, true) < 0) {
        const bool behind = reported("(I,Q) data table wrap-around") || reported("(I,Q) data overrun") ||
                            reported("Pulse header table wrap-around");
        // A wrap-around again soon after the first is counted, not said again.
        ASSERT_TRUE(behind || restarts > 0) << (taltest::reports().empty() ? "" : taltest::reports().back());
        taltest::reports().clear();
        restarts++;
        aqStartCardState(zm.rx[0], st, 0);
        runFrom = zm.ts0->pCtrl->iNextSeqNum;
        if (startCount) *startCount = st->iLast;
      }
      usleep(20000);
    }
    if (restarts) printf("the card ran a ring ahead of the passes %d times (a loaded machine): started again\n", restarts);
    ASSERT_GE(zm.ts0->pCtrl->iNextSeqNum - runFrom, n);
  }
  // The reports but those of a transfer that stalled and cost no pulse: this
  // test's thread stands in for the real-time one, and a loaded machine that
  // holds it off for a quarter second while a transfer runs is rightly said.
  std::vector<std::string> otherReports() {
    static const std::regex stall(R"(^DMA of card [0-9]+ stalled for [0-9]+ ms, no pulses dropped$)");
    std::vector<std::string> rest;
    for (const std::string &r : taltest::reports())
      if (!std::regex_search(r, stall)) rest.push_back(r);
    return rest;
  }
  // Published headers of the last run.
  std::vector<zel8PulseHdr> published() { return AqRig::published(runFrom); }
  uint32_t runFrom = 1;  // a new stream numbers from 1
};

const char *kScenario =
    "card zel8rx 0 rev=3\nscenario seed=11 lambda=0.0533\nnoise power=-60\n"
    "target range=12.5 extent=12.5 power=-30 velocity=7.5 width=2\n";

TEST_F(AqData, PulsesArriveWithCompleteHeadersAndTheCardsSamples) {
  start(kScenario);
  static rxAcqState st;
  aqStartCardState(zm.rx[0], &st, 0);
  int startCount = st.iLast;
  acquire(&st, 200, &startCount);
  Zel8RxAcquire(zm.rx[0], 0, 1);
  EXPECT_TRUE(taltest::reports().empty()) << taltest::reports().front();

  const std::vector<zel8PulseHdr> h = published();
  ASSERT_GE(h.size(), 200u);
  // The pulse the acquisition started at only serves as a predecessor.
  uint32_t slot[2];
  Zel8RxReadHeaderSlot(zm.rx[0], slot, (startCount + 1) & 0xFFFF);
  EXPECT_EQ(h[0].iSysTime, slot[0]);
  const uint32_t now = static_cast<uint32_t>(time(nullptr));
  const int waveCount = zm.rx[0]->bank[0].iCount;
  ASSERT_GE(waveCount, 1);
  bool seenFirst = false;
  for (size_t i = 0; i < h.size(); i++) {
    const zel8PulseHdr &p = h[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(p.iSeqNum, i + runFrom);
    if (i > 0) {
      EXPECT_EQ(p.iSysTime - h[i - 1].iSysTime, kPrtSy);
    }
    EXPECT_EQ(p.iPrevPRT, kPrtSy);
    EXPECT_EQ(p.iNextPRT, kPrtSy);
    EXPECT_EQ(p.iTgBank, 0);
    // Wave numbers count through the bank once its first pulse was seen
    // (before that they count from the pulse the acquisition started at).
    if (seenFirst) {
      EXPECT_EQ(p.iTgWave, (h[i - 1].iTgWave + 1) % waveCount);
      EXPECT_EQ(p.iTxPhase, iBankTxPhase(0, p.iTgWave));
    }
    seenFirst |= p.iTgWave == 0;
    EXPECT_EQ(p.iFlags & (ZEL8_PHDR_BANK_PREV | ZEL8_PHDR_BANK_NEXT), 0);
    EXPECT_EQ(p.iFlags & ZEL8_PHDR_VALID, ZEL8_PHDR_VALID);
    EXPECT_EQ(p.iNumVecs, 301);
    EXPECT_EQ(p.iMaxVecs, 301);
    EXPECT_EQ(p.iVIQPerBin, 1);
    EXPECT_LE(p.iMSecUTC, 999);
    EXPECT_NEAR(static_cast<double>(p.iTimeUTC), static_cast<double>(now), 30.0);
    const zel8tsIQ x = samples(p)[0];
    EXPECT_FLOAT_EQ(p.RX[0].fBurstMag, std::hypot(x.fI, x.fQ));
    if (i > 0) {
      const zel8tsIQ d = samples(h[i - 1])[0];
      const uint16_t arg = iRadToBin16(std::atan2(x.fI * d.fQ - x.fQ * d.fI, x.fI * d.fI + x.fQ * d.fQ));
      EXPECT_EQ(p.RX[0].iBurstArg, arg);
    }
  }
  // Samples: the card's words of that pulse, unpacked and derotated by the
  // IF phase at its time tag.
  for (size_t i = h.size() - 20; i < h.size(); i++) {
    const int idx = (startCount + 1 + static_cast<int>(i)) & 0xFFFF;
    Zel8RxReadHeaderSlot(zm.rx[0], slot, idx);
    ASSERT_EQ(slot[0], h[i].iSysTime);
    // Two words a bin in receiver mode 0: the first is the channel's.
    std::vector<uint32_t> words(602);
    ASSERT_EQ(vezsim_rx_regenerate("zel8rx-0", idx, words.data(), 602), 602);
    std::vector<float> want(602);
    Zel8RxUnpackIQ(words.data(), 2, want.data(), 2, 1.0f, iZel8RxIfPhase(zm.rx[0], static_cast<int32_t>(slot[0]), 0),
                   nullptr, 301);
    const zel8tsIQ *got = samples(h[i]);
    for (int k = 0; k < 301; k++) {
      ASSERT_EQ(got[k].fI, want[2 * k]) << "pulse " << i << " sample " << k;
      ASSERT_EQ(got[k].fQ, want[2 * k + 1]) << "pulse " << i << " sample " << k;
    }
  }
}

TEST_F(AqData, GroupsHoldAtMost800PulsesAndSmallOnesWait) {
  start("card zel8rx 0 rev=3\nnoise power=-60\n", 100);
  // 101 bins of 2 words a pulse: after the first 800 pulses, at most 648
  // (130,896 words, not above 0x1FFFF) are a small group that waits.
  constexpr int kWordsPerPulse = 202;
  constexpr int kMostPulses = 800 + 0x1FFFF / kWordsPerPulse;
  static rxAcqState st;
  int first = 0, n = 0;
  // The card keeps its own time: a test held off between its wait for 900
  // pulses and the stop of acquisition finds more (even more than the ring
  // holds) or a group across the header table's end.  Such a take is
  // started again, on a cleared card, until one has 900 to 1448 pulses.
  const uint32_t t0 = GetTimeMs();
  for (int takes = 1;; takes++) {
    aqStartCardState(zm.rx[0], &st, 0);
    first = st.iLast;
    ASSERT_TRUE(waitPulses(first, 900));
    Zel8RxAcquire(zm.rx[0], 0, 1);
    n = (iZel8RxNewestPulse(zm.rx[0]) - first) & 0xFFFF;
    if (n <= kMostPulses && (first & 8191) + n < 8192) break;
    ASSERT_LT(ElapsedMsClamp(GetTimeMs() - t0), static_cast<uint32_t>(taltest::kEventBoundMs))
        << takes << " takes, the last with " << n << " pulses after " << first;
    printf("take %d: %d pulses after %d (the machine held the test off): again\n", takes, n, first);
    Zel8RxAcquire(zm.rx[0], 1, 1);
    ASSERT_TRUE(waitPulses(iZel8RxNewestPulse(zm.rx[0]), 3));
  }
  // 800 pulses now, the rest in the next (forced) pass; an unforced pass of
  // fewer pulses and words waits.
  EXPECT_EQ(iAcquireRxPulses(zm.rx[0], zm.ts0, &st, false), 800 * kWordsPerPulse);
  EXPECT_EQ(st.iLast, (first + 800) & 0xFFFF);
  EXPECT_EQ(iAcquireRxPulses(zm.rx[0], zm.ts0, &st, false), 0);
  EXPECT_EQ(iAcquireRxPulses(zm.rx[0], zm.ts0, &st, true), (n - 800) * kWordsPerPulse);
  EXPECT_EQ(iAcquireRxPulses(zm.rx[0], zm.ts0, &st, true), 0);  // nothing new
  EXPECT_EQ(published().size(), static_cast<size_t>(n - 2));  // n pulses unpacked; the first and the last are held
  const std::vector<std::string> said = otherReports();
  EXPECT_TRUE(said.empty()) << said.front();
}

TEST_F(AqData, HeaderTableEndStopsThePass) {
  // The pulse counter starts 700 pulses (350 ms) before the header table's end.
  start("card zel8rx 0 rev=3\nacq pulses=7492\n", 50);
  static rxAcqState st;
  int first = 0, words = 0, stoppedAt = 0, rest = 0;
  // A take starts before the table's end and passes it with two passes the
  // card's ring and header table hold.  A test held off longer than that (it
  // stands in for the real-time thread) starts a take again on a cleared
  // card; the passes report the card running a ring ahead of them.
  const uint32_t t0 = GetTimeMs();
  for (int takes = 1;; takes++) {
    aqStartCardState(zm.rx[0], &st, 0);
    first = st.iLast;
    runFrom = zm.ts0->pCtrl->iNextSeqNum;
    if ((first & 8191) >= 7492 && (first & 8191) < 8191) {
      ASSERT_TRUE(waitPulses(first, 8192 - (first & 8191) + 30));
      words = iAcquireRxPulses(zm.rx[0], zm.ts0, &st, false);
      stoppedAt = st.iLast;
      rest = words < 0 ? -1 : iAcquireRxPulses(zm.rx[0], zm.ts0, &st, true);
      if (rest >= 0) break;
      ASSERT_TRUE(reported("(I,Q) data table wrap-around") || reported("(I,Q) data overrun") ||
                  reported("Pulse header table wrap-around"))
          << (taltest::reports().empty() ? "" : taltest::reports().back());
    }
    ASSERT_LT(ElapsedMsClamp(GetTimeMs() - t0), static_cast<uint32_t>(taltest::kEventBoundMs))
        << takes << " takes, the last from " << first;
    printf("take %d from %d: the machine held the test off, again\n", takes, first);
    taltest::reports().clear();
    Zel8RxAcquire(zm.rx[0], 1, 1);
    ASSERT_TRUE(waitPulses(iZel8RxNewestPulse(zm.rx[0]), 3));
  }
  EXPECT_EQ(words, (8192 - (first & 8191)) * 102);
  EXPECT_EQ(stoppedAt & 8191, 0);
  EXPECT_GT(rest, 0);
  // The pulses on both sides of the table's end are consecutive.
  const std::vector<zel8PulseHdr> h = published();
  for (size_t i = 1; i < h.size(); i++) EXPECT_EQ(h[i].iSysTime - h[i - 1].iSysTime, kPrtSy) << i;
  const std::vector<std::string> said = otherReports();
  EXPECT_TRUE(said.empty()) << said.front();
}

TEST_F(AqData, BadGroupsAreRefusedWithTheirReason) {
  start("card zel8rx 0 rev=3\n", 50);
  static rxAcqState st;
  aqStartCardState(zm.rx[0], &st, 0);
  // Pulses of the loaded 51 samples (2 words each, or 1 word each up to 51
  // words) that fill 0x4000 words exactly.
  std::vector<uint32_t> exactHalf{0};
  for (int k = 0; k < 159; k++) exactHalf.push_back(exactHalf.back() + 102);
  for (int len : {51, 51, 51, 13}) exactHalf.push_back(exactHalf.back() + static_cast<uint32_t>(len));
  ASSERT_EQ(exactHalf.back(), 0x4000u);
  struct Case {
    std::vector<uint32_t> offsets;  // of the entries; one pulse less
    int words;
    const char *text;
  } cases[] = {
      {{0, 6147, 6147 + 10}, 6157, "Bad pulse length encountered"},
      {{100, 202, 304}, 250, "Data count mismatch within pulse group"},
      // The pulses use up the first DMA half exactly; the second transfer's
      // 10 words are left over.
      {exactHalf, 0x4000 + 10, "Data count mismatch within pulse group"},
  };
  std::vector<std::string> said;
  for (const Case &c : cases) {
    aqStartCardState(zm.rx[0], &st, 0);
    taltest::reports().clear();
    std::vector<uint32_t> entries;
    for (size_t i = 0; i < c.offsets.size(); i++) {
      entries.push_back(1000u * static_cast<uint32_t>(i));
      entries.push_back(c.offsets[i]);
    }
    EXPECT_TRUE(lUnpackPulseGroup(zm.rx[0], zm.ts0, entries.data(), static_cast<int>(c.offsets.size()) - 1, c.words,
                                  &st))
        << c.text;
    // An error said once is counted when it comes again.
    const bool again = std::find(said.begin(), said.end(), c.text) != said.end();
    EXPECT_EQ(reported(c.text), !again) << c.text;
    said.push_back(c.text);
  }
  // A pulse of 6,146 words passes the length check, but more samples than
  // the 51 reserved for the loaded bins stop the group too.
  aqStartCardState(zm.rx[0], &st, 0);
  taltest::reports().clear();
  uint32_t ok[4] = {0, 0, 1000, 6146};
  EXPECT_TRUE(lUnpackPulseGroup(zm.rx[0], zm.ts0, ok, 1, 6146, &st));
  EXPECT_FALSE(reported("Bad pulse length"));
  EXPECT_TRUE(reported("No room to store unpacked (I,Q)"));
  // A pulse of the loaded bins goes.
  aqStartCardState(zm.rx[0], &st, 0);
  taltest::reports().clear();
  uint32_t fits[4] = {0, 0, 1000, 102};
  EXPECT_FALSE(lUnpackPulseGroup(zm.rx[0], zm.ts0, fits, 1, 102, &st));
  EXPECT_TRUE(taltest::reports().empty()) << taltest::reports().front();
}



TEST_F(AqData, WaveNumbersPhasesAndTheCorrectionHook) {
  // A bank of three pulses with their own PRTs and transmit phases.
  modeHooks.onPrtSequence = [](pulseSeqEntry *out, float, const zel8Pwdef *) {
    pulseSeqEntry *e = out;
    e[0] = pulseSeqEntry{500, 0x1000, 0, 1};
    e[1] = pulseSeqEntry{600, 0x2000, 0, 1};
    e[2] = pulseSeqEntry{700, 0x3000, 0, 1};
    return 3;
  };
  struct hookCalls {
    int n = 0;
    bool historyOk = true;
  };
  static hookCalls calls;
  calls = hookCalls{};
  modeHooks.onPulseCorrect = [](zel8PulseHdr **hist, zel8tsIQ *, int table, int channel) {
    calls.n++;
    // Entry 0 is the pulse being finished, entry 1 its predecessor.
    if (table != 0 || channel != 0 || !hist[0] || (hist[1] && hist[0]->iSysTime - hist[1]->iSysTime != hist[0]->iPrevPRT))
      calls.historyOk = false;
  };
  start(kScenario, 50);
  static rxAcqState st;
  aqStartCardState(zm.rx[0], &st, 0);
  acquire(&st, 60);
  const std::vector<zel8PulseHdr> h = published();
  EXPECT_EQ(calls.n, static_cast<int>(h.size()));
  EXPECT_TRUE(calls.historyOk);
  const uint32_t prtSy[3] = {36000, 43200, 50400};
  const uint16_t phase[3] = {0x1000, 0x2000, 0x3000};
  // Wave numbers count on from the first pulse of the bank that was seen.
  size_t f = 0;
  while (f < h.size() && h[f].iTgWave != 0) f++;
  ASSERT_LT(f, 3u);
  int waves = 0;
  for (size_t i = f; i < h.size(); i++) {
    const zel8PulseHdr &p = h[i];
    SCOPED_TRACE(i);
    ASSERT_LT(p.iTgWave, 3);
    if (i > f) {
      EXPECT_EQ(p.iTgWave, (h[i - 1].iTgWave + 1) % 3);
    }
    waves += p.iTgWave == 0;
    EXPECT_EQ(p.iTxPhase, phase[p.iTgWave]);
    EXPECT_EQ(p.iNextPRT, prtSy[p.iTgWave]);
    EXPECT_EQ(p.iPrevPRT, prtSy[(p.iTgWave + 2) % 3]);
  }
  EXPECT_GT(waves, 5);
}

TEST_F(AqData, TargetSimulationAndTheAqLine) {
  nvLive()->iPhLock = 0;
  dspPhysTargSim &t = nvLive()->physTargSims[0];
  t = dspPhysTargSim{};
  t.iFlags = 1;
  t.iStartKM10 = 50;
  t.iLengthKM10 = 20;
  t.iPowerDB10 = 1600;  // amplitude 1e8, far above the card's samples
  zg()->lTargetSim = 1;
  zg()->options.lShowAq = 1;
  start("card zel8rx 0 rev=3\nnoise power=-100\ntxphase fixed deg=90\n", 100);
  static rxAcqState st;
  aqStartCardState(zm.rx[0], &st, 0);
  // The "AQ" lines go to the standard error stream.
  fflush(stderr);
  char path[] = "/tmp/aqlineXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const int saved = dup(2);
  dup2(fd, 2);
  acquire(&st, 20);
  // With a second card open the lines name the card: this state as the secondary.
  const size_t asPrimary = published().size();
  zm.rx[1] = zm.rx[0];
  st.iCard = 1;
  const uint32_t t0 = GetTimeMs();
  int found = 0;
  while (found == 0 && ElapsedMsClamp(GetTimeMs() - t0) < uint32_t(taltest::kEventBoundMs)) {
    usleep(5000);
    found = iAcquireRxPulses(zm.rx[0], zm.ts0, &st, true);
  }
  zm.rx[1] = nullptr;
  st.iCard = 0;
  EXPECT_GT(found, 0);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text(4096, '\0');
  text.resize(static_cast<size_t>(std::max<ssize_t>(0, pread(fd, text.data(), text.size(), 0))));
  close(fd);
  unlink(path);
  EXPECT_EQ(text.rfind("AQ: ", 0), 0u) << text;  // one card: no suffix
  EXPECT_NE(text.find(" pulses( "), std::string::npos) << text;
  EXPECT_NE(text.find(" words( "), std::string::npos) << text;
  EXPECT_NE(text.find("\nAQ-Sec: "), std::string::npos) << text;
  EXPECT_EQ(text.find("AQ-Pri"), std::string::npos) << text;

  std::vector<zel8PulseHdr> h = published();
  h.resize(asPrimary);  // the secondary's pulses take the other channel's targets
  ASSERT_GE(h.size(), 20u);
  const double K = 72.0 * 2000000.0 / 299792.5;
  for (const zel8PulseHdr &p : h) {
    EXPECT_EQ(p.RX[0].fBurstMag, 1.0f);
    EXPECT_EQ(p.RX[0].iBurstArg, 0);  // the same phase on every pulse
    const zel8tsIQ *x = samples(p);
    const double phi = p.iTxPhase * 2 * M_PI / 65536;
    EXPECT_NEAR(x[0].fI, std::cos(phi), 1e-6);
    EXPECT_NEAR(x[0].fQ, std::sin(phi), 1e-6);
    // The simulated echo dominates the bins of 5 to 7 km.
    for (int k = 0; k < 100; k++) {
      const double T = zg()->binStartTable[k];
      const bool in = T > std::floor(K * 5 + 0.5) && T <= std::floor(K * 5 + 0.5) + std::floor(K * 2 + 0.5);
      const double mag = std::hypot(x[k + 1].fI, x[k + 1].fQ);
      if (in) {
        EXPECT_NEAR(mag, 1e8, 1e8 * 1e-3) << k;
      } else {
        EXPECT_LT(mag, 1e5) << k;
      }
    }
  }
}

TEST_F(AqData, TwoChannelsOfOneCardInReceiverMode1) {
  ASSERT_TRUE(openCard("card zel8rx 0 rev=3\nnoise power=-60\ntarget range=2 extent=3 power=-30 zdr=3\n"));
  ASSERT_EQ(iZel8RxSetRxMode(zm.rx[0], 1), TAL_SUCCESS);
  zg()->iRxMode = 1;
  nvLive()->fprf = 1e6f / kPrtUs;
  pw()->fmaxprf = 2000;
  pw()->fMaxInstPrf = 2000;
  setupTrigTiming();
  selectPulseBank(0);
  loadBins(40);
  ASSERT_EQ(zg()->iAcquiredBins, 40);
  ASSERT_EQ(Zel8RxTestAcquire(zm.rx[0], 4, 1), TAL_SUCCESS);
  Zel8RxAcquire(zm.rx[0], 1, 1);
  ASSERT_TRUE(waitPulses(iZel8RxNewestPulse(zm.rx[0]), 3));
  static rxAcqState st;
  aqStartCardState(zm.rx[0], &st, 0);
  int startCount = st.iLast;
  acquire(&st, 20, &startCount);
  Zel8RxAcquire(zm.rx[0], 0, 1);
  EXPECT_TRUE(taltest::reports().empty()) << taltest::reports().front();
  const std::vector<zel8PulseHdr> h = published();
  ASSERT_GE(h.size(), 20u);
  // Four words a bin (H, V, H, V): channel c is word c of each bin, with
  // its own receiver's IF phase.
  for (size_t i = h.size() - 5; i < h.size(); i++) {
    EXPECT_EQ(h[i].iVIQPerBin, 2);
    EXPECT_EQ(h[i].iNumVecs, 41);
    const int idx = (startCount + 1 + static_cast<int>(i)) & 0xFFFF;
    std::vector<uint32_t> words(164);
    ASSERT_EQ(vezsim_rx_regenerate("zel8rx-0", idx, words.data(), 164), 164);
    for (int c = 0; c < 2; c++) {
      std::vector<float> want(82);
      Zel8RxUnpackIQ(words.data() + c, 4, want.data(), 2, 1.0f,
                     iZel8RxIfPhase(zm.rx[0], static_cast<int32_t>(h[i].iSysTime), c), nullptr, 41);
      const zel8tsIQ *got = samples(h[i], c);
      for (int k = 0; k < 41; k++) {
        ASSERT_EQ(got[k].fI, want[2 * k]) << i << " channel " << c << " sample " << k;
        ASSERT_EQ(got[k].fQ, want[2 * k + 1]) << i << " channel " << c << " sample " << k;
      }
    }
  }
}

TEST_F(AqData, WideRangeModeTakesTheHighGainWordsBelowTheOverlap) {
  ASSERT_TRUE(openCard("card zel8rx 0 rev=3\nnoise power=-70\n"));
  ASSERT_EQ(iZel8RxSetRxMode(zm.rx[0], 4), TAL_SUCCESS);
  zg()->iRxMode = 4;
  nvLive()->fprf = 1e6f / kPrtUs;
  pw()->fmaxprf = 2000;
  pw()->fMaxInstPrf = 2000;
  // A designed filter: full scale is a sample of 2^31; no saturation correction.
  firChanEnv &env = firEnv[nvLive()->ipwidth].chan[0];
  env.fGainNormal = 2147483648.0f;
  for (float &f : env.fWdrTable) f = 1.0f;
  setupTrigTiming();
  selectPulseBank(0);
  loadBins(40);
  ASSERT_EQ(Zel8RxTestAcquire(zm.rx[0], 4, 1), TAL_SUCCESS);
  Zel8RxAcquire(zm.rx[0], 1, 1);
  ASSERT_TRUE(waitPulses(iZel8RxNewestPulse(zm.rx[0]), 3));
  static rxAcqState st;
  aqStartCardState(zm.rx[0], &st, 0);
  int startCount = st.iLast;
  acquire(&st, 10, &startCount);
  Zel8RxAcquire(zm.rx[0], 0, 1);
  EXPECT_TRUE(taltest::reports().empty()) << taltest::reports().front();
  const std::vector<zel8PulseHdr> h = published();
  const float k = std::pow(10.0f, -nvLive()->fWideChanSepDB / 20.0f);
  const int leading = iBinAfterImpulse();
  for (size_t i = h.size() - 3; i < h.size(); i++) {
    ASSERT_EQ(h[i].iVIQPerBin, 1);
    ASSERT_EQ(h[i].iNumVecs, 41);
    const int idx = (startCount + 1 + static_cast<int>(i)) & 0xFFFF;
    std::vector<uint32_t> words(164);
    ASSERT_EQ(vezsim_rx_regenerate("zel8rx-0", idx, words.data(), 164), 164);
    std::vector<float> high(82);
    const uint16_t phase = iZel8RxIfPhase(zm.rx[0], static_cast<int32_t>(h[i].iSysTime), 0);
    Zel8RxUnpackIQ(words.data(), 4, high.data(), 2, k / env.fGainNormal, phase, nullptr, 41);
    const zel8tsIQ *got = samples(h[i]);
    // Noise 70 dB below full scale lies below the overlap zone: the
    // high-gain samples stay as they are past the impulse's bins.
    for (int b = 1 + leading; b < 41; b++) {
      EXPECT_FLOAT_EQ(got[b].fI, high[2 * b]) << i << " bin " << b;
      EXPECT_FLOAT_EQ(got[b].fQ, high[2 * b + 1]) << i << " bin " << b;
    }
    // The burst sample is the low-gain channel's at its own scale.
    std::vector<float> low(2);
    Zel8RxUnpackIQ(words.data() + 1, 4, low.data(), 2, 1.0f / env.fGainNormal, phase, nullptr, 1);
    EXPECT_NEAR(got[0].fI, low[0], 1e-6 + 1e-5 * std::fabs(low[0]));
    EXPECT_NEAR(got[0].fQ, low[1], 1e-6 + 1e-5 * std::fabs(low[1]));
  }
  env = firChanEnv{};
}

// --- Known truth ------------------------------------------------------------

using cplx = std::complex<double>;
constexpr double kFullScale = 2147483648.0;  // 0 dBFS: a sample of magnitude 2^31
constexpr int M = 64;                         // pulses per estimate

// Gaussian signal of power S, rho(m) = exp(-a m^2), phase phi per pulse, noise N.
struct gaussModel {
  double S, N, phi, a;
  cplx R(int m) const { return S * std::exp(-a * m * m) * std::polar(1.0, m * phi) + (m == 0 ? N : 0.0); }
  // Variance of the lag-0 estimate of M pulses (complex Gaussian samples).
  double varR0() const {
    double s = 0;
    for (int d = -(M - 1); d < M; d++) s += (1.0 - std::abs(d) / double(M)) * std::norm(R(d));
    return s / M;
  }
};

TEST_F(AqData, StreamSamplesMatchTheSimulatorsTruth) {
  constexpr double kLambda = 0.0533;
  constexpr int kDwells = 12;
  start(kScenario);
  static rxAcqState st;
  aqStartCardState(zm.rx[0], &st, 0);
  acquire(&st, M * kDwells);
  Zel8RxAcquire(zm.rx[0], 0, 1);
  const std::vector<zel8PulseHdr> h = published();
  ASSERT_GE(h.size(), static_cast<size_t>(M * kDwells));
  for (size_t i = 1; i < h.size(); i++) ASSERT_EQ(h[i].iSysTime - h[i - 1].iSysTime, kPrtSy) << "a pulse is missing";
  const double ts = kPrtUs * 1e-6;
  const taltest::simTruth t = taltest::sim_truth("zel8rx-0 " + std::to_string(kPrtUs));
  ASSERT_EQ(t.bins.size(), 100u);
  const taltest::simTruthBin want = t.bins.begin()->second;
  const double va = kLambda / (4 * ts);
  const double N = kFullScale * kFullScale * std::pow(10.0, t.noiseDbfs / 10);
  const double S = kFullScale * kFullScale * std::pow(10.0, want.powerDbfs / 10);
  const gaussModel g{S, N, 4 * M_PI * want.velocity * ts / kLambda, 8 * std::pow(M_PI * want.width * ts / kLambda, 2)};

  double r0 = 0, noiseR0 = 0;
  std::vector<double> vel;
  int K = 0, Kn = 0;
  for (int k = 1; k <= 300; k++) {
    const bool target = t.bins.count(k) != 0;
    for (int d = 0; d < kDwells; d++) {
      double l0 = 0;
      cplx l1 = 0;
      for (int n = 0; n < M; n++) {
        const zel8tsIQ x = samples(h[static_cast<size_t>(d * M + n)])[k];
        l0 += std::norm(cplx(x.fI, x.fQ));
        if (n > 0) {
          const zel8tsIQ y = samples(h[static_cast<size_t>(d * M + n - 1)])[k];
          l1 += cplx(x.fI, x.fQ) * std::conj(cplx(y.fI, y.fQ));
        }
      }
      l0 /= M;
      if (target) {
        r0 += l0;
        vel.push_back(-va / M_PI * std::arg(l1));  // receding: the phase turns backwards
        K++;
      } else {
        noiseR0 += l0;
        Kn++;
      }
    }
  }
  ASSERT_EQ(K, 100 * kDwells);
  r0 /= K;
  EXPECT_NEAR(r0 - N, S, 5 * std::sqrt(g.varR0() / K))
      << "power " << 10 * std::log10((r0 - N) / (kFullScale * kFullScale)) << " dBFS";
  double mean = 0;
  for (double v : vel) mean += v;
  mean /= K;
  EXPECT_NEAR(mean, want.velocity, 5 * std::sqrt(taltest::pulse_pair_velocity_var(g.S, g.N, g.a, M, kLambda, ts) / K));
  noiseR0 /= Kn;
  EXPECT_NEAR(noiseR0 / N, 1.0, 5 / std::sqrt(double(M) * Kn));
}

// The idle sleep of the IQ-Data thread against the fill time of the card's
// 0x70000-word (I,Q) ring.  Expected values worked by hand: the words from
// the small-group limit 0x20000 to the ring's end (327,680) over the words a
// millisecond, halved and rounded down; 40 ms at most, 1 ms at least.
TEST(AqIdleSleep, StaysWithinTheRingFillTime) {
  struct Case {
    double prf;
    int words;     // card words of one pulse
    int expectMs;
  } const cases[] = {
      {3000, 3073 * 2, 8},    // 18,438 words/ms: the ring fills in 24.9 ms
      {2000, 3073 * 2, 13},   // 12,292 words/ms: 26.7 ms from the limit
      {3000, 1025 * 2, 26},   // 6,150 words/ms: 53.3 ms
      {1000, 1025 * 2, 40},   // ordinary rates keep 40 ms
      {250, 3073 * 4, 40},
      {10000, 3073 * 4, 1},   // 122,920 words/ms: never below 1 ms
      {0, 3073 * 2, 40},      // no rate known yet
      {3000, 0, 40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.prf << " Hz, " << c.words << " words");
    const int ms = iAqIdleSleepMs(c.prf, c.words);
    EXPECT_EQ(ms, c.expectMs);
    // What waits after a small pass plus a sleep stays inside the ring.
    if (c.prf > 0 && c.words > 0 && ms > 1) {
      EXPECT_LT(0x1FFFF + 2.0 * ms * c.prf * c.words / 1000.0, double(0x70000));
    }
  }
}

// The overrun check of a transfer against the card's position.  The card's
// (I,Q) ring holds P = 0x70000 words; header entries give a pulse's data
// offset (bits 0-18) and the ring's wrap count (bits 20-23, so positions
// repeat every 16 rings).  A transfer that started reading at linear
// position `from` has lost words once the card's newest pulse starts more
// than P - 2 x 6,146 words past it: that pulse's words and those of the one
// it is writing (the longest pulses, 6,146 words) may then reach `from` + P.
// The pulse count decides first: 8,192 or more pulses past the group (the
// header slots have wrapped), or more than 8 rings of them by the group's
// mean length.
TEST(AqRingOverrun, ThePositionCheckAcrossTheRingAndItsWrapCount) {
  constexpr int64_t P = 0x70000;
  constexpr int64_t kAhead = 2 * 6146;   // words the card may be past its newest pulse's start
  auto entry = [](int64_t linear) {      // the entry word of a linear position (modulo 16 rings)
    const int64_t at = linear % (16 * P);
    return static_cast<uint32_t>((at / P) << 20 | (at % P));
  };
  struct Case {
    const char *what;
    int64_t from;        // linear position of the transfer's first word
    int64_t newest;      // linear position of the newest pulse's start
    int behind = 10;     // pulses past the group's first
    int64_t mean = 1000; // words per pulse
    bool overrun;
  } const cases[] = {
      {"card at the transfer", 5000, 5000, 10, 1000, false},
      {"a ring less two pulses ahead", 5000, 5000 + P - kAhead, 10, 1000, false},
      {"a word more", 5000, 5000 + P - kAhead + 1, 10, 1000, true},
      {"a word short of a ring ahead", 5000, 5000 + P - 1, 10, 1000, true},
      {"a ring ahead", 5000, 5000 + P, 10, 1000, true},
      {"a ring and a half ahead", 5000, 5000 + 3 * P / 2, 10, 1000, true},
      {"mid-ring, a ring less two pulses ahead", 3 * P + 200000, 4 * P + 200000 - kAhead, 10, 1000, false},
      {"mid-ring, a word more", 3 * P + 200000, 4 * P + 200000 - kAhead + 1, 10, 1000, true},
      {"ring 9, close behind", 9 * P + 1000, 9 * P + 5000, 10, 1000, false},
      {"ring 12 to ring 13, a ring less two pulses", 12 * P + 300000, 13 * P + 300000 - kAhead, 10, 1000, false},
      {"ring 12 to ring 13, a word more", 12 * P + 300000, 13 * P + 300000 - kAhead + 1, 10, 1000, true},
      // Pulses longer than the group's mean: the count leaves it to the positions.
      {"eight rings and a little ahead", 5000, 8 * P + 5100, 10, 1000, true},
      {"nine rings ahead", 5000, 9 * P + 5000, 10, 1000, true},
      {"fifteen rings and a half ahead", 2 * P, 17 * P + P / 2, 10, 1000, true},
      // Across the wrap count's end: ring 15 to ring 0.
      {"ring 15 to ring 0, close behind", 16 * P - 1000, 16 * P + 2000, 10, 1000, false},
      {"ring 15 to ring 0, a ring less two pulses", 15 * P + 200000, 16 * P + 200000 - kAhead, 10, 1000, false},
      {"ring 15 to ring 0, a word more", 15 * P + 200000, 16 * P + 200000 - kAhead + 1, 10, 1000, true},
      {"ring 15 to ring 0, a word short of a ring", 15 * P + 200000, 16 * P + 199999, 10, 1000, true},
      {"ring 15 to ring 1", 15 * P + 1000, 17 * P - 100, 10, 1000, true},
      {"a transfer past the wrap count's end", 16 * P + 10, 16 * P + 20, 10, 1000, false},
      // The pulse counts decide whatever the positions say.
      {"8,191 pulses behind", 5000, 5000, 8191, 1, false},
      {"8,192 pulses behind", 5000, 5000, 8192, 1, true},
      {"8 rings of pulses behind", 5000, 5000, 8, P, false},
      {"more than 8 rings of pulses behind", 5000, 5000, 8, P + 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lIqRingOverrunAt(c.behind, c.mean, entry(c.newest), c.from), c.overrun);
  }
}

}  // namespace
