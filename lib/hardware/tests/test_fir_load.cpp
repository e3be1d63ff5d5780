// FIR loads through the driver into the simulated card: what the card's
// filter holds, decoded from its load ports, equals the coefficient sets
// loaded, for both card kinds, every receiver mode and both chip layouts.
#include <gtest/gtest.h>

#include <random>

#include "rxsim.h"
#include "vez/zel8rx_fir.h"
#include "vezsim/zel8rx_ifd_inspect.h"

namespace {

// Loads random coefficient sets through the card driver and checks that the simulated card's
// filter, read back as a vezsimFirView, holds the same values. The tests open a unit, fill a Sets,
// pass its pointer pairs to iZel8RxLoadFir and compare the view code by code. Unit 0 is the newer
// card and unit 1 the older. A code is the set number plus twice the channel pair, so code 3 is
// set 1 of pair 1.
class FirLoad : public RxSim {};

// p points into the vectors of the same object, so make must run before p is used, and a copied
// Sets would still point at the original's data.
struct Sets {
  std::vector<int32_t> a[2][2];  // [set][channel pair]
  const int32_t *p[2][2];
  void make(int taps, unsigned seed, int maxAbs) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-maxAbs, maxAbs);
    for (int s = 0; s < 2; s++)
      for (int c = 0; c < 2; c++) {
        a[s][c].resize(static_cast<size_t>(taps));
        for (int32_t &v : a[s][c]) v = d(rng);
        // The ends are 1000, 1001, 1010 or 1011, so the four arrays differ at tap 0 and a swapped
        // set or pair shows at once.
        a[s][c].front() = a[s][c].back() = 1000 + 10 * s + c;  // known ends
        p[s][c] = a[s][c].data();
      }
  }
};

// A failed ASSERT leaves only this helper, so the caller goes on to its next code.
void expect_set(const vezsimFirView &v, int code, const std::vector<int32_t> &want) {
  SCOPED_TRACE(code);
  ASSERT_EQ(v.iTaps[code], static_cast<int>(want.size()));
  for (size_t t = 0; t < want.size(); t++) ASSERT_EQ(v.coef[code][t], want[t]) << "tap " << t;
}

struct NewCase {
  int mode, taps, n;
};

TEST_F(FirLoad, NewerCardEveryModeDecodesToTheLoadedSets) {
  Zel8RxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  const NewCase cases[] = {{0, 100, 8}, {0, 2700, 60}, {1, 333, 12}, {2, 45, 8},
                           {3, 200, 6}, {4, 170, 4}, {5, 1000, 24}, {5, 90, 8}};
  unsigned seed = 1;
  for (const NewCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " taps " << c.taps << " n " << c.n);
    ASSERT_EQ(iZel8RxSetRxMode(u, c.mode), TAL_SUCCESS);
    Sets s;
    s.make(c.taps, seed++, 32767);
    ASSERT_EQ(iZel8RxLoadFir(u, s.p[0], s.p[1], c.taps, c.n), TAL_SUCCESS);
    vezsimFirView v;
    ASSERT_TRUE(vezsim_rx_fir_view("zel8rx-0", &v));
    EXPECT_TRUE(v.lLoaded);
    EXPECT_EQ(v.iDecimation, c.n);
    EXPECT_EQ(v.iWordsPerBin, iZel8RxWordsPerBin(u));
    // In the other modes both channels must decode to array 0, and the values of a[set][1] must
    // not appear.
    bool own = c.mode == 1 || c.mode == 4;  // each channel its own array
    for (int ch = 0; ch < 2; ch++)
      for (int set = 0; set < 2; set++) expect_set(v, set + 2 * ch, s.a[set][own ? ch : 0]);
  }
}

TEST_F(FirLoad, NewerCardAbsentSetWritesNoCoefficients) {
  Zel8RxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  Sets s;
  s.make(90, 7, 1000);
  ASSERT_EQ(iZel8RxLoadFir(u, s.p[0], s.p[1], 90, 8), TAL_SUCCESS);
  // A set can be absent as null entries in the pair or as a null pair. Both forms are passed here,
  // after a real load whose 90 taps must be gone.
  const int32_t *none[2] = {nullptr, nullptr};
  ASSERT_EQ(iZel8RxLoadFir(u, none, nullptr, 90, 10), TAL_SUCCESS);
  vezsimFirView v;
  ASSERT_TRUE(vezsim_rx_fir_view("zel8rx-0", &v));
  EXPECT_TRUE(v.lLoaded);
  EXPECT_EQ(v.iDecimation, 10);
  for (int q = 0; q < 4; q++) EXPECT_EQ(v.iTaps[q], 0) << q;
}

struct OldCase {
  int mode, taps, n;
  bool cascade;
  int chips;
};

TEST_F(FirLoad, OlderCardBothLayoutsDecodeToTheLoadedSets) {
  Zel8RxUnit *u = open(1);
  ASSERT_NE(u, nullptr);
  const OldCase cases[] = {{0, 100, 4, false, 1}, {1, 100, 4, false, 1}, {2, 200, 6, false, 2},
                           {0, 400, 6, false, 3}, {0, 150, 4, false, 2}, {1, 1500, 10, true, 5}, {0, 3024, 16, true, 6}};
  unsigned seed = 11;
  for (const OldCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " taps " << c.taps << " n " << c.n);
    ASSERT_EQ(iZel8RxSetRxMode(u, c.mode), TAL_SUCCESS);
    Sets s;
    s.make(c.taps, seed++, 2047);
    ASSERT_EQ(iZel8RxLoadFir(u, s.p[0], s.p[1], c.taps, c.n), TAL_SUCCESS);
    vezsimFirView v;
    ASSERT_TRUE(vezsim_rx_fir_view("zel8rx-1", &v));
    EXPECT_TRUE(v.lLoaded);
    EXPECT_EQ(v.iDecimation, c.n);
    EXPECT_EQ(v.lCascade, c.cascade);
    // A cascade shows as 3 chips in the view, though its rows in the table say 5 and 6.
    EXPECT_EQ(v.iChips, c.cascade ? 3 : c.chips);
    EXPECT_TRUE(v.lBanksAgree);
    const int pairs = iZel8RxWordsPerBin(u) / 2;
    EXPECT_EQ(v.iWordsPerBin, 2 * pairs);
    for (int i = 0; i < pairs; i++)
      for (int set = 0; set < 2; set++) expect_set(v, set + 2 * i, s.a[set][i]);
  }
}

TEST_F(FirLoad, RefusedLoadLeavesTheFilterAsItWas) {
  Zel8RxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  Sets s;
  s.make(100, 3, 500);
  ASSERT_EQ(iZel8RxLoadFir(u, s.p[0], s.p[1], 100, 8), TAL_SUCCESS);
  // 2701 taps are one more than the newer card takes at decimation 60, and 400 are more than the 8
  // x 45 = 360 that decimation 8 allows.
  Sets other;
  other.make(2701, 4, 500);
  EXPECT_EQ(iZel8RxLoadFir(u, other.p[0], other.p[1], 2701, 60), ZEL8RX_FIR_TOO_LONG);
  EXPECT_EQ(iZel8RxLoadFir(u, other.p[0], other.p[1], 400, 8), ZEL8RX_FIR_DECIMATION);
  vezsimFirView v;
  ASSERT_TRUE(vezsim_rx_fir_view("zel8rx-0", &v));
  expect_set(v, 0, s.a[0][0]);
  expect_set(v, 1, s.a[1][0]);
}

}  // namespace
