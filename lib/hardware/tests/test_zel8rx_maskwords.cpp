// The pulses the simulated card acquires follow the loaded range mask: as
// many words as the mask takes, in every receiver mode (four words per bin
// in modes 1, 3 and 4), and the words moved by DMA are the simulator's own.
#include <unistd.h>

#include <memory>
#include <vector>

#include "taltest/bounds.h"
#include "tal/timerec.h"
#include "vez/zel8rx_fir.h"
#include "vez/zel8rx_rangemask.h"
#include "vezsim/vezsim.h"
#include "zel8rx_rig.h"

namespace {

class Zel8RxMaskWords : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(sim_init(&tree,
                         "card zel8rx 0 rev=3\ncard zel8rx 1 rev=2\n"
                         "target range=2 extent=3 power=-20 velocity=3 width=1\n"));
  }
  void TearDown() override {
    for (Zel8RxUnit *u : units)
      if (u) {
        Zel8RxAcquire(u, 0, 1);
        Zel8RxStopBanks(u);
        Zel8RxClose(u);
      }
    TreeTest::TearDown();
  }
  Zel8RxUnit *units[2] = {};
};

// Linear data position of a header (wrap x ring + offset).
uint32_t linear(uint32_t w1) { return ((w1 >> 20) & 15) * 0x70000 + (w1 & 0x7FFFF); }

struct MaskCase {
  int unit, mode, bins;
};

TEST_F(Zel8RxMaskWords, PulseLengthFollowsTheLoadedMask) {
  const MaskCase cases[] = {{0, 0, 120}, {0, 1, 120}, {0, 3, 90}, {0, 4, 200}, {0, 5, 60},
                            {1, 1, 100}, {1, 2, 80}};
  for (const MaskCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "unit " << c.unit << " mode " << c.mode);
    Zel8RxUnit *&u = units[c.unit];
    if (!u) {
      tal_status st;
      u = Zel8RxOpen(static_cast<uint32_t>(c.unit), 1, &st);
      ASSERT_NE(u, nullptr);
    }
    ASSERT_EQ(iZel8RxSetRxMode(u, c.mode), TAL_SUCCESS);
    const float ifs[2] = {30, 30};
    iZel8RxSetClocks(u, lZel8RxIsDualIfd(u) ? 71.95f : 35.975f, ifs, 1);
    // The card's words per bin come from its filter, its bins from the mask.
    const int G = iZel8RxSpacingToDecimation(u, 150.0f);
    const int32_t taps[1] = {1};
    const int32_t *set[2] = {taps, taps};
    ASSERT_EQ(iZel8RxLoadFir(u, set, set, 1, G), TAL_SUCCESS);
    Zel8RxRangeMaskInit(u, G);
    for (int i = 1; i <= c.bins; i++) Zel8RxAddRangeBin(u, 0.5f + i * 0.15f);
    auto copy = std::make_unique<zel8RxRangeMaskBuf>();
    Zel8RxLoadRangeMask(u, copy.get());
    ASSERT_EQ(copy->iCount, c.bins);
    Zel8RxRangeMaskEnable(u, true);

    rig_load(u, 0, rig_pulses({1000}, 0), rig_desc());
    Zel8RxAcquire(u, 1, 1);
    const uint32_t t0 = GetTimeMs();
    while (((iZel8RxNewestPulse(u) + 1) & 0xFFFF) < 12 && ElapsedMsClamp(GetTimeMs() - t0) < uint32_t(taltest::kEventBoundMs)) usleep(2000);
    uint32_t h[2 * 8];
    const int newest = iZel8RxReadNewestHeaders(u, h, 8);
    Zel8RxAcquire(u, 0, 1);
    // Every pulse: the clock-0 bin and the bins added, k words each.
    const uint32_t words = static_cast<uint32_t>(iZel8RxWordsPerBin(u) * (1 + c.bins));
    for (int i = 0; i + 1 < 8; i++) EXPECT_EQ(linear(h[2 * i + 1]) - linear(h[2 * i + 3]), words) << i;
    // The words of a pulse moved by DMA are the words the simulator generates for it.
    const int idx = (newest - 1) & 0xFFFF;
    std::vector<uint32_t> want(words);
    ASSERT_EQ(vezsim_rx_regenerate(c.unit ? "zel8rx-1" : "zel8rx-0", idx, want.data(), static_cast<int>(words)),
              static_cast<int>(words));
    std::vector<float> wantIq(2 * words);
    Zel8RxUnpackIQ(want.data(), 1, wantIq.data(), 2, 1.0f, 0, nullptr, static_cast<int>(words));
    EXPECT_EQ(rig_dma_unpack(u, h[3] & 0x7FFFF, static_cast<int>(words)), wantIq);
    Zel8RxStopBanks(u);
  }
}

}  // namespace
