// Burst sample capture against the simulated receiver: the samples of the
// captured transmitter pulse, the mode and count words a capture arms, the
// window reads at its edges, the header checks and a capture that never ends.
#include <cerrno>
#include <cmath>
#include <vector>

#include "rxsim.h"
#include "vez/zel8rx_burst.h"
#include "vezsim/zel8rx_diag_inspect.h"
#include "zel8rx_rig.h"

namespace {

// Transmitter phase codes played in turn, so the samples tell which pulse
// was captured and the header's pulse count must agree with them.
constexpr double kCodesDeg[4] = {0, 90, 200, 315};
constexpr double kBurstDbfs = -6;
constexpr double kSyHz = 72e6;  // the SY clocks set below; one receive channel samples at that rate

class RxBurst : public RxSim {
protected:
  const char *config() override {
    return "card zel8rx 0 rev=3 firmware=6\n"
           "card zel8rx 1 rev=2 firmware=20\n"
           "clock zel8rx-0 sy hz=72e6\n"
           "clock zel8rx-1 sy hz=72e6\n"
           "scenario burst=-6\n"
           "txphase codes 0,90,200,315\n";
  }
  // Opens the unit and starts a bank of one looping 100 us pulse.
  Zel8RxUnit *running(int unit) {
    Zel8RxUnit *u = open(unit);
    if (!u) return nullptr;
    zel8RxTrigger tmpl[ZEL8RX_TRIGGERS];
    rig_template(tmpl);
    const zel8RxPulseDesc desc = rig_desc();
    Zel8RxStartPulseQueue(u, &desc);
    int32_t flags = 0;
    for (int bank = 0; bank < 2; bank++) {
      std::vector<zel8RxPulse> p = rig_pulses({bank ? 120.0f : 100.0f}, 0);
      iZel8RxSetupPulses(u, bank, 1, p.data(), tmpl, nullptr, &flags);
    }
    Zel8RxSetupBanks(u);
    Zel8RxSetPulseBank(u, 0, 8);
    Zel8RxUnlockBank(u);
    return u;
  }
  void TearDown() override {
    for (Zel8RxUnit *u : units)
      if (u) Zel8RxStopBanks(u);
    RxSim::TearDown();
  }
};

// What the card must have captured for the pulse the header names.
std::vector<uint16_t> expected_burst(uint16_t header, bool newer, double fs) {
  const int pulse = iZel8RxBurstHeaderCode(header);
  const double full = newer ? 32767 : 2047;
  const double a = full * std::pow(10.0, kBurstDbfs / 20);
  const uint16_t code = static_cast<uint16_t>(std::lround(kCodesDeg[pulse % 4] / 360.0 * 65536.0) & 0xFFFF);
  const double phase = code * (2 * M_PI / 65536.0);
  std::vector<uint16_t> v(1 + VEZSIM_BURST_SAMPLES);
  v[0] = header;
  for (int k = 0; k < VEZSIM_BURST_SAMPLES; k++) {
    long x = k < fs * VEZSIM_BURST_US * 1e-6 ? std::lround(a * std::cos(2 * M_PI * VEZSIM_BURST_IF_HZ * k / fs + phase)) : 0;
    v[static_cast<size_t>(1 + k)] = static_cast<uint16_t>(x);
  }
  return v;
}

TEST_F(RxBurst, CaptureReturnsTheTransmittedPulseExactly) {
  struct Case {
    int unit;
    uint32_t bank;  // -1: free capture
  } cases[] = {{0, 0xFFFFFFFFu}, {0, 1}, {1, 0xFFFFFFFFu}, {1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "unit " << c.unit << " bank " << static_cast<int>(c.bank));
    Zel8RxUnit *u = units[c.unit] ? units[c.unit] : running(c.unit);
    ASSERT_NE(u, nullptr);
    const bool newer = lZel8RxIsDualIfd(u);
    std::vector<uint16_t> got(1 + VEZSIM_BURST_SAMPLES, 0xDEAD);
    const uint32_t bankBefore = (zel8rxRd(u, 34) >> 4) & 63;
    // Several captures: each is a later pulse with its own phase.
    int seen[4] = {};
    for (int n = 0; n < 8; n++) {
      int values = iZel8RxCaptureBurst(u, 1, c.bank, got.data(), static_cast<int>(got.size()));
      ASSERT_EQ(values, 2 + VEZSIM_BURST_SAMPLES);  // header, one channel, rounded up to whole words
      ASSERT_TRUE(lZel8RxBurstValid(got[0])) << std::hex << got[0];
      EXPECT_EQ(got, expected_burst(got[0], newer, kSyHz));
      seen[iZel8RxBurstHeaderCode(got[0]) % 4]++;
    }
    EXPECT_GT((seen[0] > 0) + (seen[1] > 0) + (seen[2] > 0) + (seen[3] > 0), 1);  // more than one pulse's phase
    // A free capture arms mode 0; a tied one names its bank and gives it back.
    const uint32_t mode = zel8rxRd(u, ZEL8RX_REG_CAPMODE);
    if (c.bank == 0xFFFFFFFFu) EXPECT_EQ(mode, 0u);
    else EXPECT_EQ(mode, ZEL8RX_CAPMODE_BANK | c.bank << 4);
    EXPECT_EQ((zel8rxRd(u, 34) >> 4) & 63, bankBefore);
  }
  EXPECT_TRUE(reported().empty());
}

TEST_F(RxBurst, SuccessiveCapturesTakeSuccessivePulses) {
  Zel8RxUnit *u = running(0);
  ASSERT_NE(u, nullptr);
  uint16_t first[2], second[2];
  iZel8RxCaptureBurst(u, 1, 0xFFFFFFFFu, first, 2);
  iZel8RxCaptureBurst(u, 1, 0xFFFFFFFFu, second, 2);
  // A capture takes a pulse that starts after it was armed, never the last one again.
  EXPECT_NE(iZel8RxBurstHeaderCode(first[0]), iZel8RxBurstHeaderCode(second[0]));
}

TEST_F(RxBurst, ArmingClampsStartAndCountAndWritesTheModeWord) {
  Zel8RxUnit *u = open(0);  // no bank runs: the armed words stay as written
  ASSERT_NE(u, nullptr);
  const uint32_t reg34 = zel8rxRd(u, 34);
  struct Case {
    int start, count, bank;
    uint32_t wantStart, wantCount, wantMode;
  } cases[] = {
      {0, 300, -1, 0, 255, 0},
      {-5, -1, 63, 0, 0, 4 | 63u << 4},
      {0x20000, 255, 5, 0x10000, 255, 4 | 5u << 4},
      {0x1234, 7, 0, 0x1234, 7, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.start);
    Zel8RxArmCapture(u, c.start, c.count, c.bank);
    EXPECT_EQ(zel8rxRd(u, ZEL8RX_REG_CAPSTART), c.wantStart);
    EXPECT_EQ(zel8rxRd(u, ZEL8RX_REG_CAPCOUNT), c.wantCount);
    EXPECT_EQ(zel8rxRd(u, ZEL8RX_REG_CAPMODE), c.wantMode);
  }
  EXPECT_EQ(zel8rxRd(u, 34), reg34);  // arming never touches the bank engine
  zel8rxWr(u, ZEL8RX_REG_CAPCOUNT, 0);
  EXPECT_TRUE(reported().empty());
}

TEST_F(RxBurst, ReadingTheWindowAtItsEdges) {
  Zel8RxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  volatile uint32_t *w = u->pMemB + ZEL8RX_CAPTURE_MEMB;
  w[0] = 0x00020001;
  w[1] = 0x00040003;
  w[0xFFFF] = 0xBBBBAAAA;
  struct Case {
    uint32_t start;
    int wanted, result;
    std::vector<uint16_t> values;  // the output after the call (sentinels 0x5555 untouched)
  } cases[] = {
      {0, 3, 3, {1, 2, 3, 0x5555}},            // an odd count ends with a low half
      {0, 4, 4, {1, 2, 3, 4}},
      {0xFFFF, 3, 2, {0x5555, 0x5555, 0x5555, 0x5555}},  // more than there are: nothing copied
      {0xFFFF, 2, 2, {0xAAAA, 0xBBBB, 0x5555, 0x5555}},
      {0xFFFF, 0, 2, {0x5555, 0x5555, 0x5555, 0x5555}},
      {0, -1, 0x20000, {0x5555, 0x5555, 0x5555, 0x5555}},
      {0x10000, 2, 0, {0x5555, 0x5555, 0x5555, 0x5555}},  // past the window
      {0xFFFFFFFFu, 2, 0, {0x5555, 0x5555, 0x5555, 0x5555}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.start << " " << c.wanted);
    std::vector<uint16_t> out(4, 0x5555);
    EXPECT_EQ(iZel8RxReadCapture(u, c.start, out.data(), c.wanted), c.result);
    EXPECT_EQ(out, c.values);
  }
}

TEST(RxBurstHeader, ValidityAndCode) {
  EXPECT_TRUE(lZel8RxBurstValid(0x07BF));
  EXPECT_EQ(iZel8RxBurstHeaderCode(0x07BF), 1);
  EXPECT_TRUE(lZel8RxBurstValid(0xFFBF));
  EXPECT_EQ(iZel8RxBurstHeaderCode(0xFFBF), 63);
  EXPECT_TRUE(lZel8RxBurstValid(0x3BF));
  EXPECT_EQ(iZel8RxBurstHeaderCode(0x3BF), 0);
  EXPECT_FALSE(lZel8RxBurstValid(0x07BE));
  EXPECT_FALSE(lZel8RxBurstValid(0x01BF));
  EXPECT_FALSE(lZel8RxBurstValid(0));
}

// With no pulse running the capture interrupt never comes: the failed wait
// is reported with "WaitForInt()" and the window is returned as it stands.
TEST_F(RxBurst, CaptureWithoutPulsesReportsTheFailedWait) {
  Zel8RxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  uint16_t v[2] = {0x5555, 0x5555};
  u->pMemB[ZEL8RX_CAPTURE_MEMB] = 0x12340000 | 0x3BF;
  int values = iZel8RxCaptureBurst(u, 1, 0xFFFFFFFFu, v, 2);
  EXPECT_EQ(values, 0);  // register 38 still at the armed start
  EXPECT_EQ(v[0], 0x3BF);
  EXPECT_EQ(v[1], 0x1234);
  ASSERT_EQ(reported().size(), 1u);
  EXPECT_EQ(reported()[0], tal_status_code(tal_errno_status(ETIMEDOUT)));
  zel8rxWr(u, ZEL8RX_REG_CAPCOUNT, 0);
}

} // namespace
