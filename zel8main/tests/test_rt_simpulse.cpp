// Simulated pulses from host words: the sample words of both kinds and the
// pulse's burst sample and range samples.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "datatypes.h"
#include "rt_fixture.h"
#include "zel8main/rtctrl.h"

namespace {

std::vector<uint16_t> gWords;
size_t gNext;
uint16_t nextWord() { return gNext < gWords.size() ? gWords[gNext++] : 0xFFFF; }

class RtSimPulse : public RtTree {
protected:
  void feed(std::vector<uint16_t> w) {
    gWords = std::move(w);
    gNext = 0;
  }
  simPulseWords w{};
};

TEST_F(RtSimPulse, KindOneWordsScaledByTwoToTheMinusEleven) {
  feed({2, 0x4000, 0, 0, /*s0*/ 0, 2048, 0xF800, 0, /*s1*/ 0, 1024, 1, 0});
  readSimPulseWords(1, nextWord, &w);
  EXPECT_EQ(gNext, gWords.size());   // exactly the pulse's words consumed
  ASSERT_EQ(w.nSamples, 2);
  EXPECT_FLOAT_EQ(w.host[0].fI, 1.0f);
  EXPECT_FLOAT_EQ(w.host[0].fQ, -1.0f);
  EXPECT_FLOAT_EQ(w.host[1].fI, 0.5f);
  EXPECT_EQ(w.iPhase, 0x4000);
}

TEST_F(RtSimPulse, KindTwoPackedFloats) {
  nvLive()->lIQPackHiSNR = 1;
  uint16_t a = iPackFloat16One(0.25f, 1), b = iPackFloat16One(-1.5f, 1);
  feed({1, 0, 0, 0, a, b});
  readSimPulseWords(2, nextWord, &w);
  EXPECT_EQ(gNext, gWords.size());
  ASSERT_EQ(w.nSamples, 1);
  EXPECT_NEAR(w.host[0].fI, 0.25f, 1e-3);
  EXPECT_NEAR(w.host[0].fQ, -1.5f, 1e-3);
}

TEST_F(RtSimPulse, ZeroCountGivesOneZeroSampleAndLargeCountIsLimited) {
  feed({0, 0, 0, 0});
  readSimPulseWords(1, nextWord, &w);
  EXPECT_EQ(w.nSamples, 1);
  EXPECT_EQ(w.host[0].fI, 0);
  std::vector<uint16_t> big = {5000, 0, 0, 0};
  big.resize(4 + 2 * 5000, 0);
  big.push_back(0x1234);   // the next command word stays in the stream
  feed(big);
  readSimPulseWords(2, nextWord, &w);
  EXPECT_EQ(w.nSamples, 3072);
  EXPECT_EQ(gNext, big.size() - 1);
}

TEST_F(RtSimPulse, SamplesRepeatOverTheRangeBins) {
  feed({3, 0x2000, 600, 0, 0, 2048, 0, 0, 0, 4096, 0, 0, 0, 6144, 0, 0});
  readSimPulseWords(1, nextWord, &w);
  zel8PulseHdr hdr{};
  hdr.iNumVecs = 9;   // burst sample and 8 range bins
  zel8tsIQ s[9];
  fillSimPulseChannel(&w, &hdr, s, 1, 0x1000);
  const float want[8] = {1, 2, 3, 1, 2, 3, 1, 2};
  for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(s[i + 1].fI, want[i]) << i;
  // Burst: 6 dB of amplitude at 45 degrees.
  double a = std::pow(10.0, 0.3);
  EXPECT_NEAR(hdr.RX[1].fBurstMag, a, 1e-5);
  EXPECT_NEAR(s[0].fI, a * std::sqrt(0.5), 1e-5);
  EXPECT_NEAR(s[0].fQ, a * std::sqrt(0.5), 1e-5);
  EXPECT_EQ(hdr.RX[1].iBurstArg, uint16_t(0x1000 - 0x2000));
}

} // namespace
