// Range mask: range-to-clock conversion, duplicate and out-of-range bins, the
// bin limit, the list copy, and the bins the simulated card takes per pulse.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>

#include "rxsim.h"
#include "tal/bitarray.h"
#include "vez/zel8rx_fir.h"
#include "vez/zel8rx_rangemask.h"
#include "vezsim/vezsim.h"
#include "vezsim/zel8rx_ifd_inspect.h"

namespace {

TEST(RangeMaskClock, RangeToClock) {
  EXPECT_EQ(iZel8RxRangeToClock(71.95f, 0, 1.0f), 480);  // floor(479.9987 + 0.5)
  // Just below half a clock past 64 (64.4999...): the light-delay constant
  // rounded to float would make it 65.
  EXPECT_EQ(iZel8RxRangeToClock(71.95f, 0, 0.13437537848949432f), 64);
  // A range whose clock is 481 takes clock 480 in the two-input modes.
  float km = 481 * 0.14989625f / 71.95f;
  EXPECT_EQ(iZel8RxRangeToClock(71.95f, 0, km), 481);
  EXPECT_EQ(iZel8RxRangeToClock(71.95f, 4, km), 480);
  EXPECT_EQ(iZel8RxRangeToClock(71.95f, 3, km), 480);
  EXPECT_EQ(iZel8RxRangeToClock(71.95f, 1, km), 481);
}

class RangeMaskBuf : public ::testing::Test {
protected:
  void SetUp() override {
    reported().clear();
    tal_set_report_hook(capture_hook);
    geo = {71.95f, 0, 2, 4, true};
    Zel8RxRangeMaskReset(buf.get(), &geo, 8);
  }
  void TearDown() override { tal_set_report_hook(nullptr); }
  std::unique_ptr<zel8RxRangeMaskBuf> buf = std::make_unique<zel8RxRangeMaskBuf>();
  zel8RxMaskGeometry geo;
};

TEST_F(RangeMaskBuf, InitKeepsTheClockZeroBitsButAnEmptyList) {
  EXPECT_EQ(buf->iCount, 0);
  EXPECT_EQ(buf->lZeroBin, 0);
  EXPECT_TRUE(lTestBit32(buf->mask, 0));
  EXPECT_TRUE(lTestBit32(buf->mask, 4));
  EXPECT_EQ(buf->iGateSpacing, 8);
  // A bin at 0 km is accepted once, the second is a duplicate.
  EXPECT_EQ(iZel8RxRangeMaskAdd(buf.get(), &geo, 0.0f), TAL_SUCCESS);
  EXPECT_EQ(buf->iCount, 1);
  EXPECT_EQ(iZel8RxRangeMaskAdd(buf.get(), &geo, 0.0f), ZEL8RX_BIN_DUPLICATE);
  // A bin on the second word of the clock-0 bin (clock g = 4) is a duplicate too.
  EXPECT_EQ(iZel8RxRangeMaskAdd(buf.get(), &geo, 4 * 0.14989625f / 71.95f), ZEL8RX_BIN_DUPLICATE);
  EXPECT_EQ(buf->iCount, 1);
  EXPECT_EQ(reported(), (std::vector<tal_status>{ZEL8RX_BIN_DUPLICATE, ZEL8RX_BIN_DUPLICATE}));
}

TEST_F(RangeMaskBuf, BinsSharingAWordClockAreRefused) {
  ASSERT_EQ(iZel8RxRangeMaskAdd(buf.get(), &geo, 1.0f), TAL_SUCCESS);  // clocks 480, 484
  // Clock 476 would take 476 and 480: its second word is the first bin's.
  EXPECT_EQ(iZel8RxRangeMaskAdd(buf.get(), &geo, 476 * 0.14989625f / 71.95f), ZEL8RX_BIN_DUPLICATE);
  EXPECT_EQ(iZel8RxRangeMaskAdd(buf.get(), &geo, 478 * 0.14989625f / 71.95f), TAL_SUCCESS);
  EXPECT_EQ(buf->iCount, 2);
}

TEST_F(RangeMaskBuf, OutOfRangeBins) {
  EXPECT_EQ(iZel8RxRangeMaskAdd(buf.get(), &geo, -1.0f), ZEL8RX_BIN_OUT_OF_RANGE);
  // The last bin must end at clock 0x7FFFF: c + k x g at most 0x7FFFF.
  float lastOk = (0x7FFFF - 8) * 0.14989625f / 71.95f;
  float tooFar = (0x7FFFF - 7) * 0.14989625f / 71.95f;
  EXPECT_EQ(iZel8RxRangeMaskAdd(buf.get(), &geo, tooFar), ZEL8RX_BIN_OUT_OF_RANGE);
  EXPECT_EQ(iZel8RxRangeMaskAdd(buf.get(), &geo, lastOk), TAL_SUCCESS);
  EXPECT_EQ(buf->iCount, 1);
  EXPECT_EQ(buf->iClock[0], 0x7FFFF - 8);
}

TEST_F(RangeMaskBuf, TheBinAfterTheLimitIsIgnoredSilently) {
  for (int i = 0; i < ZEL8RX_MASK_BINS; i++)
    ASSERT_EQ(iZel8RxRangeMaskAdd(buf.get(), &geo, (10 + 8 * i) * 0.14989625f / 71.95f), TAL_SUCCESS);
  uint32_t before[ZEL8RX_MASK_WORDS];
  memcpy(before, buf->mask, sizeof before);
  EXPECT_EQ(iZel8RxRangeMaskAdd(buf.get(), &geo, 400.0f), TAL_SUCCESS);
  EXPECT_EQ(buf->iCount, ZEL8RX_MASK_BINS);
  EXPECT_EQ(memcmp(before, buf->mask, sizeof before), 0);
  EXPECT_TRUE(reported().empty());
}

class RangeMaskCard : public RxSim {
protected:
  // A target over every range, so that the engine's truth lists every bin.
  const char *config() override { return "card zel8rx 0 rev=3 firmware=6\ntarget range=0 extent=100 power=-20\n"; }
  void run(int unit, std::initializer_list<int> modes);
};
class RangeMaskOlder : public RangeMaskCard {
protected:
  const char *config() override { return "card zel8rx 1 rev=2 firmware=20\ntarget range=0 extent=100 power=-20\n"; }
};

// Bin clocks of the pulse engine, from the lines "<bin> <clock> ..." of vezsim truth.
std::vector<std::pair<int, uint32_t>> truth_clocks(const char *node) {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  vezsim_truth(node, 1000, f, stderr);
  fclose(f);
  std::vector<std::pair<int, uint32_t>> clocks;
  for (char *save, *line = strtok_r(text, "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
    int bin;
    unsigned clock;
    if (line[0] != '#' && sscanf(line, "%d %u", &bin, &clock) == 2) clocks.emplace_back(bin, clock);
  }
  free(text);
  return clocks;
}

// Builds a mask of ranges through the driver and starts the engine.
void load(Zel8RxUnit *u, int G, const std::vector<float> &km, zel8RxRangeMaskBuf *copy) {
  Zel8RxRangeMaskInit(u, G);
  for (float r : km) Zel8RxAddRangeBin(u, r);
  Zel8RxLoadRangeMask(u, copy);
  Zel8RxRangeMaskEnable(u, true);
}

void RangeMaskCard::run(int unit, std::initializer_list<int> modes) {
  for (int mode : modes) {
    struct {
      int unit, mode;
    } c = {unit, mode};
    SCOPED_TRACE(testing::Message() << "unit " << c.unit << " mode " << c.mode);
    Zel8RxUnit *u = units[c.unit] ? units[c.unit] : open(c.unit, c.mode);
    ASSERT_NE(u, nullptr);
    ASSERT_EQ(iZel8RxSetRxMode(u, c.mode), TAL_SUCCESS);
    const float ifs[2] = {30, 30};
    iZel8RxSetClocks(u, lZel8RxIsDualIfd(u) ? 71.95f : 35.975f, ifs, 1);
    // The card's words per bin come from its filter.
    const int32_t taps[1] = {1};
    const int32_t *set[2] = {taps, taps};
    const float spacingM = 150.0f;
    const int G = iZel8RxSpacingToDecimation(u, spacingM);
    ASSERT_EQ(iZel8RxLoadFir(u, set, set, 1, G), TAL_SUCCESS);
    std::vector<float> km;
    for (int i = 1; i <= 200; i++) km.push_back(0.5f + i * spacingM / 1000);
    auto copy = std::make_unique<zel8RxRangeMaskBuf>();
    load(u, G, km, copy.get());
    ASSERT_EQ(copy->iCount, 200);
    vezsimMaskView v;
    ASSERT_TRUE(vezsim_rx_mask_view(c.unit ? "zel8rx-1" : "zel8rx-0", &v));
    EXPECT_TRUE(v.lRun);
    const int k = iZel8RxWordsPerBin(u);
    const int shift = c.mode >= 3 ? 1 : 0;  // the two-input modes take the odd clock
    EXPECT_EQ(v.iWordsPerBin, k);
    // The clock-0 bin is always taken; the older card's end mark takes no word.
    EXPECT_EQ(v.iWords, (1 + 200) * k);
    ASSERT_EQ(v.iBins, 201);
    if (!lZel8RxIsDualIfd(u)) {  // the end mark: k x G after the last bin
      EXPECT_TRUE(lTestBit32(u->pMemB + ZEL8RX_MASK_MEMB, k * G + copy->iClock[199]));
    }
    EXPECT_EQ(v.iBinClock[0], static_cast<uint32_t>(shift));
    for (int i = 0; i < 200; i++) EXPECT_EQ(v.iBinClock[i + 1], static_cast<uint32_t>(copy->iClock[i] + shift)) << i;
    // The pulse engine's bins (what vezsim truth lists) are these bins.
    // (The burst sample at clock 0 has no line; in the two-input modes its clock is 1.)
    std::vector<std::pair<int, uint32_t>> engine = truth_clocks(c.unit ? "zel8rx-1" : "zel8rx-0");
    ASSERT_GE(engine.size(), static_cast<size_t>(v.iBins - 1));
    ASSERT_LE(engine.size(), static_cast<size_t>(v.iBins));
    EXPECT_EQ(engine.back().first, v.iBins - 1);
    for (const auto &[bin, clock] : engine) EXPECT_EQ(clock, v.iBinClock[bin]) << bin;
    Zel8RxRangeMaskEnable(u, false);
    ASSERT_TRUE(vezsim_rx_mask_view(c.unit ? "zel8rx-1" : "zel8rx-0", &v));
    EXPECT_FALSE(v.lRun);
  }
  EXPECT_TRUE(reported().empty());
}

TEST_F(RangeMaskCard, NewerCardTakesTheBinsThatWereAdded) { run(0, {0, 1, 4, 5}); }
TEST_F(RangeMaskOlder, OlderCardTakesTheBinsThatWereAdded) { run(1, {0, 2}); }

TEST_F(RangeMaskCard, ListCopyIsCountFlagClocksAndRanges) {
  Zel8RxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  const float ifs[2] = {30, 30};
  iZel8RxSetClocks(u, 71.95f, ifs, 1);
  std::vector<uint8_t> copy(ZEL8RX_MASK_LIST_BYTES + 8, 0xEE);
  load(u, 8, {0.0f, 1.0f, 1.0f}, reinterpret_cast<zel8RxRangeMaskBuf *>(copy.data()));
  int32_t head[4];
  memcpy(head, copy.data(), sizeof head);
  EXPECT_EQ(head[0], 2);      // the second 1 km bin is a duplicate
  EXPECT_EQ(head[1], 1);      // the clock-0 bin is in the list
  EXPECT_EQ(head[2], 0);
  EXPECT_EQ(head[3], 480);
  float r;
  memcpy(&r, copy.data() + 4 * (2 + 3072 + 1), 4);
  EXPECT_FLOAT_EQ(r, 1.0f);
  EXPECT_EQ(copy[ZEL8RX_MASK_LIST_BYTES], 0xEE);  // nothing written past the list
  EXPECT_EQ(reported(), std::vector<tal_status>{ZEL8RX_BIN_DUPLICATE});
}

}  // namespace
