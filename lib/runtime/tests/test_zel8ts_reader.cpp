// Stream readers against a live writer process: validity, ages, runs, and
// the gather of bins over a run that wraps the sample ring.
#include <vector>

#include "taltest/bounds.h"
#include "zel8ts_fixture.h"

using tstest::attach;
using tstest::put_pulse;
using tstest::Steps;

namespace {

// A writer child that runs script(stage) for each stage byte the parent sends.
class TsReader : public tstest::Stream {
protected:
  Steps steps;
  pid_t writer = -1;
  zel8tsStream *r = nullptr;

  template <class F> void startWriter(F script) {
    writer = fork_child([this, script] {
      tal_status st = 0;
      zel8tsStream *w = zel8tsAttach(&st, 0, TS_WRITER_ZEL8MAIN);
      if (!w || !zel8tsSetWriterState(w, true)) return 2;
      steps.done('+');
      char c;
      while (steps.next(&c)) {
        if (c == 'z') break;
        if (!script(w, c)) return 3;
        steps.done(c);
      }
      return zel8tsDetach(w) == TAL_SUCCESS ? 0 : 4;
    });
    char c;
    ASSERT_TRUE(steps.hear(&c));
    r = attach(0, TS_WRITER_READER);
    ASSERT_NE(r, nullptr);
  }
  void TearDown() override {
    if (writer > 0) {
      steps.tell('z');
      int status = -1;
      EXPECT_TRUE(taltest::wait_child(writer, taltest::kEventBoundMs, &status));
      EXPECT_EQ(status, 0);
    }
    if (r) {
      EXPECT_EQ(zel8tsDetach(r), TAL_SUCCESS);
    }
    tstest::Stream::TearDown();
  }
};

bool put_info(zel8tsStream *w) {
  zel8PulseInfo info{};
  return iTsPutPulseInfo(w, &info) != 0;
}

bool put_pulses(zel8tsStream *w, int n, int channels, int samples, bool fill = false) {
  static uint32_t tag = 1;
  for (int i = 0; i < n; ++i)
    if (!put_pulse(w, tag++, channels, samples, fill)) return false;
  return true;
}

TEST_F(TsReader, ValidityAgeAndRunsAgainstALiveWriter) {
  startWriter([](zel8tsStream *w, char stage) {
    switch (stage) {
    case 'a':   // seqs 1..10 under info 2, 11..15 under info 3
      return put_info(w) && put_pulses(w, 10, 1, 3073) && put_info(w) && put_pulses(w, 5, 1, 3073);
    case 'b':   // 20 more: the ring (32 pulses a lap) wraps over pulses 1..3
      return put_pulses(w, 20, 1, 3073);
    case 'c':   // 40,010 headers without samples: the first 35 are gone
      return put_pulses(w, 40010, 0, 1);
    }
    return false;
  });
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(iTsNewestSeq(r), 0u);
  EXPECT_TRUE(lTsPulseValid(r, 0));
  EXPECT_EQ(fTsPulseAge(r, 1), 0.0f);   // not stored yet, its predecessor valid

  ASSERT_TRUE(steps.step('a'));
  EXPECT_EQ(iTsNewestSeq(r), 15u);
  struct Run {
    uint32_t seq;
    int forward, backward;
  };
  for (const Run &c : {Run{3, 8, 3}, Run{10, 1, 10}, Run{11, 5, 1}, Run{15, 1, 5}, Run{16, 0, 0}}) {
    EXPECT_EQ(iTsRunForward(r, c.seq), c.forward) << c.seq;
    EXPECT_EQ(iTsRunBackward(r, c.seq), c.backward) << c.seq;
  }
  zel8PulseHdr *hdrs[40];
  EXPECT_EQ(iTsCollectRun(r, hdrs, 3, 40), 8);
  EXPECT_EQ(hdrs[7]->iSeqNum, 10u);
  EXPECT_EQ(iTsCollectRun(r, hdrs, 16, 40), 0);
  EXPECT_EQ(iTsPulseHdrs(r, hdrs, 3, 40), 40);
  EXPECT_EQ(hdrs[12]->iSeqNum, 15u);
  EXPECT_EQ(fTsPulseAge(r, 16), 0.0f);
  EXPECT_GT(fTsPulseAge(r, 15), 0.0f);
  EXPECT_LT(fTsPulseAge(r, 10), fTsPulseAge(r, 1));
  EXPECT_LT(fTsPulseAge(r, 15), fTsPulseAge(r, 10));
  EXPECT_LT(iTsPulseAgeMs(r, 15), ZEL8TS_AGE_GONE_MS);
  EXPECT_EQ(iTsPulseAgeMs(r, 16), ZEL8TS_AGE_GONE_MS);

  ASSERT_TRUE(steps.step('b'));
  // 35 pulses: pulse 33 took samples 0..3072 (pulse 1's), 34 took pulse 2's
  // and 35 reaches into pulse 3's; the headers are all still in the ring.
  struct Valid {
    uint32_t seq;
    bool valid;
  };
  for (const Valid &c : {Valid{1, false}, Valid{2, false}, Valid{3, false}, Valid{4, true}, Valid{32, true},
                         Valid{35, true}}) {
    EXPECT_GE(iTsSlotOfSeq(r, c.seq), 0);
    EXPECT_EQ(lTsPulseValid(r, c.seq), c.valid) << c.seq;
  }
  EXPECT_EQ(fTsPulseAge(r, 2), 1.0f);
  EXPECT_EQ(fTsPulseAge(r, 36), 0.0f);
  EXPECT_EQ(iTsRunBackward(r, 10), 7);   // 10 down to 4
  EXPECT_EQ(iTsRunForward(r, 4), 7);
  for (float age : {0.25f, 0.5f, 0.75f}) {
    uint32_t s = iTsSeqAtAge(r, age);
    EXPECT_LT(fTsPulseAge(r, s), age) << age;
    EXPECT_GE(fTsPulseAge(r, s - 16), age) << age;   // found to within 16 pulses
  }

  ASSERT_TRUE(steps.step('c'));
  uint32_t gone = iTsNewestSeq(r) - ZEL8TS_HDR_SLOTS;
  EXPECT_EQ(iTsSlotOfSeq(r, gone), -1);
  EXPECT_EQ(pTsPulseHdr(r, gone), nullptr);
  EXPECT_EQ(fTsPulseAge(r, gone), 1.0f);
  EXPECT_EQ(iTsRunForward(r, gone), 0);
  EXPECT_EQ(iTsPulseAgeMs(r, gone), ZEL8TS_AGE_GONE_MS);
  EXPECT_EQ(iTsPulseHdrs(r, hdrs, gone, 3), 0);
  EXPECT_EQ(hdrs[2]->iSeqNum, 0u);
  EXPECT_EQ(hdrs[0], hdrs[2]);   // one empty header
  EXPECT_GE(iTsSlotOfSeq(r, gone + 1), 0);
}

// Gathering bins of a run that wraps the ring gives what a plain copy of
// each pulse's bins gives, for both channels of a ring.
TEST_F(TsReader, GatherOverAWrappingRunMatchesAPlainCopy) {
  startWriter([](zel8tsStream *w, char) { return put_info(w) && put_pulses(w, 70, 2, 1001, true); });
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(steps.step('a'));
  constexpr int N = 45, FIRST = 5, BINS = 20;
  zel8PulseHdr *hdrs[N];
  ASSERT_EQ(iTsCollectRun(r, hdrs, 25, N), N);
  for (int i = 0; i < N; ++i) ASSERT_TRUE(lTsPulseValid(r, 25 + i));
  // Channel 1 of seq 49 is the first to wrap; channel 0 wraps a pulse later.
  const int wantFirst[2] = {25, 24};
  for (int ch = 0; ch < 2; ++ch) {
    tsIQRunLayout L;
    iTsIQRunLayout(r, &L, hdrs, N, ch);
    EXPECT_EQ(L.iChannel, ch);
    EXPECT_EQ(L.nPulses, N);
    EXPECT_EQ(L.nFirst, wantFirst[ch]);
    EXPECT_EQ(L.iStride, 2002);
    ASSERT_NE(L.pSecond, nullptr);
    EXPECT_EQ(L.pFirst, pTsPulseIQ(r, hdrs[0], ch));
    EXPECT_EQ(L.pSecond, pTsPulseIQ(r, hdrs[wantFirst[ch]], ch));

    std::vector<zel8tsIQ> got(N * BINS, zel8tsIQ{-1, -1}), want(N * BINS);
    iTsGatherBins(got.data(), N, &L, N, FIRST, BINS);
    for (int i = 0; i < N; ++i) {
      const zel8tsIQ *x = pTsPulseIQ(r, hdrs[i], ch);
      for (int j = 0; j < BINS; ++j) want[i + j * N] = x[FIRST + 1 + j];
    }
    for (int k = 0; k < N * BINS; ++k) {
      ASSERT_EQ(got[k].fI, want[k].fI) << ch << " " << k;
      ASSERT_EQ(got[k].fQ, want[k].fQ) << ch << " " << k;
    }
    EXPECT_EQ(got[N - 1 + (BINS - 1) * N].fQ, static_cast<float>(FIRST + BINS));   // bin j is sample j + 1
  }
}

// A pulse 256 laps of the ring back has the same 8-bit wrap count and may sit
// behind the write offset as a recent one does; it must not pass as intact.
TEST_F(TsReader, PulseOverwrittenManyLapsAgoIsNotValid) {
  zel8tsStream *w = attach(0, TS_WRITER_ZEL8MAIN);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(zel8tsSetWriterState(w, true));
  // 32 pulses a lap: pulse 2 (offset 3,074, lap 0) is overwritten by pulse
  // 8,194 (offset 3,073, lap 256), which leaves the write offset at 6,146.
  for (int i = 0; i < 8194; ++i) ASSERT_NE(put_pulse(w, i, 1, 3073, false), nullptr);
  const zel8PulseHdr *h = pTsPulseHdr(w, 2);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->RX[0].iDataWrap, w->pData[0]->iWrapCount);
  EXPECT_EQ(h->RX[0].iDataOffset, 3074u);
  EXPECT_EQ(w->pData[0]->iWriteOffset, 6146u);
  EXPECT_FALSE(lTsPulseValid(w, 2));
  EXPECT_EQ(fTsPulseAge(w, 2), 1.0f);
  EXPECT_TRUE(lTsPulseValid(w, 8194));
  EXPECT_TRUE(lTsPulseValid(w, 8164));    // lap 255, offset 9,219: intact
  EXPECT_FALSE(lTsPulseValid(w, 8163));   // offset 6,146: where the writer goes on
  EXPECT_FALSE(lTsPulseValid(w, 8162));   // offset 3,073: overwritten by 8,194
  EXPECT_EQ(zel8tsDetach(w), TAL_SUCCESS);
}

// Small pulses thousands of headers back whose samples the writer has not
// reached yet are intact: the guard against wrap counts that repeat must not
// reject them.
TEST_F(TsReader, SmallPulsesFarBackAreIntact) {
  zel8tsStream *w = attach(0, TS_WRITER_ZEL8MAIN);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(zel8tsSetWriterState(w, true));
  // One sample a pulse: 3,600 pulses use 3,600 of the 100,000 samples.
  for (int i = 0; i < 3600; ++i) ASSERT_NE(put_pulse(w, i, 1, 1, false), nullptr);
  EXPECT_EQ(w->pData[0]->iWrapCount, 0);
  for (uint32_t seq : {1u, 2u, 1800u, 3600u}) EXPECT_TRUE(lTsPulseValid(w, seq)) << seq;
  EXPECT_LT(fTsPulseAge(w, 1), 0.1f);
  EXPECT_EQ(iTsRunForward(w, 1), 3600);
  EXPECT_EQ(zel8tsDetach(w), TAL_SUCCESS);
}

TEST(TsReaderStats, BinStatsAndSamplePower) {
  zel8PulseHdr a{}, b{}, c{};
  a.iNumVecs = 10;
  b.iNumVecs = 30;
  c.iNumVecs = 20;
  zel8PulseHdr *h[] = {&a, &b, &c};
  int lo = -1, hi = -1;
  float mean = -1;
  iPulseBinStats(h, 3, &lo, &hi, &mean);
  EXPECT_EQ(lo, 10);
  EXPECT_EQ(hi, 30);
  EXPECT_EQ(mean, 20.0f);
  iPulseBinStats(h, 0, &lo, &hi, &mean);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
  EXPECT_EQ(mean, 0.0f);
  iPulseBinStats(h, 2, nullptr, &hi, nullptr);
  EXPECT_EQ(hi, 30);

  const zel8tsIQ x[] = {{1, 1}, {-3, 0.5f}, {0, 2}};
  EXPECT_EQ(fMaxSamplePower(x, 3), 9.25f);
  EXPECT_EQ(fMaxSamplePower(x, 0), 0.0f);
}

} // namespace
