// Burst sample capture against the simulated receiver: the samples of the
// captured transmitter pulse, the receive-data window after them, the mode
// and count words a capture arms, the window reads at its edges, the header
// checks and a capture that never ends.
#include <cerrno>
#include <cmath>
#include <set>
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
           "noise power=-20\n"
           "txphase codes 0,90,200,315\n";
  }
  // Opens the unit and starts a bank of one looping 100 us pulse (with a
  // receive-data window from dataStart for dataWidth microseconds).
  Zel8RxUnit *running(int unit, float dataStart = 0, float dataWidth = 0) {
    Zel8RxUnit *u = units[unit] ? units[unit] : open(unit);
    if (!u) return nullptr;
    zel8RxTrigger tmpl[ZEL8RX_TRIGGERS];
    rig_template(tmpl);
    tmpl[25] = zel8RxTrigger{dataStart, 0, dataWidth, 0};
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
    // Several captures: each is a later pulse (its own pulse code in the
    // header) whose samples carry that pulse's phase.
    std::set<int> codes;
    for (int n = 0; n < 8; n++) {
      int values = iZel8RxCaptureBurst(u, 1, c.bank, got.data(), static_cast<int>(got.size()));
      ASSERT_EQ(values, 2 + VEZSIM_BURST_SAMPLES);  // header, one channel, rounded up to whole words
      ASSERT_TRUE(lZel8RxBurstValid(got[0])) << std::hex << got[0];
      EXPECT_EQ(got, expected_burst(got[0], newer, kSyHz));
      codes.insert(iZel8RxBurstHeaderCode(got[0]));
    }
    EXPECT_GT(codes.size(), 1u);  // not the same pulse over and over
    // A free capture arms mode 0; a tied one names its bank and gives it back.
    const uint32_t mode = zel8rxRd(u, ZEL8RX_REG_CAPMODE);
    if (c.bank == 0xFFFFFFFFu) EXPECT_EQ(mode, 0u);
    else EXPECT_EQ(mode, ZEL8RX_CAPMODE_BANK | c.bank << 4);
    EXPECT_EQ((zel8rxRd(u, 34) >> 4) & 63, bankBefore);
  }
  EXPECT_TRUE(reported().empty());
}

// A receive-data window (entry 25, on line 19 after the burst filter
// window): the burst sample of the filter window's length, then the window's
// noise at the configured power; a window that reaches the pulse-end mark
// (10 us before the PRT ends) comes short.
TEST_F(RxBurst, CaptureTakesTheReceiveDataWindowAfterTheBurstWindow) {
  struct Case {
    int unit;
    float start, width;
    bool cut;   // the window reaches the pulse-end mark
  } cases[] = {{0, 2.0f, 10.0f, false}, {1, 2.0f, 10.0f, false}, {0, 85.0f, 10.0f, true}, {1, 85.0f, 10.0f, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "unit " << c.unit << " start " << c.start);
    Zel8RxUnit *u = running(c.unit, c.start, c.width);
    ASSERT_NE(u, nullptr);
    const bool newer = lZel8RxIsDualIfd(u);
    // The queue counts the driver's AQ clocks; the newer card takes two
    // samples of its one receive channel a clock.
    const double aq = fZel8RxAqClkMHz(u);
    const int perClock = newer ? 2 : 1;
    const int burst = static_cast<int>(std::floor(1.0 * aq + 0.5)) * perClock;   // entry 19: 1 us
    const int data = static_cast<int>(std::floor(c.width * aq + 0.5)) * perClock;
    const int full = burst + data;
    std::vector<uint16_t> got(1 + full + 2);
    double sq = 0;
    int count = 0;
    for (int n = 0; n < 8; n++) {
      // The first capture may still take a pulse of the bank set up before.
      int values = 0;
      for (int tries = 0; tries < 5; tries++) {
        std::fill(got.begin(), got.end(), 0xDEAD);
        values = iZel8RxCaptureBurst(u, 1, 0xFFFFFFFFu, got.data(), 1 + full);
        if (values != 2 + VEZSIM_BURST_SAMPLES) break;
      }
      ASSERT_TRUE(lZel8RxBurstValid(got[0]));
      if (c.cut) {
        EXPECT_GT(values, 1 + burst);
        EXPECT_LT(values, 1 + full);
        continue;
      }
      ASSERT_EQ(values, (1 + full + 1) / 2 * 2);   // whole words
      const std::vector<uint16_t> want = expected_burst(got[0], newer, kSyHz);
      for (int k = 0; k <= burst; k++) ASSERT_EQ(got[size_t(k)], want[size_t(k)]) << k;
      for (int k = 0; k < data; k++) {
        const double x = static_cast<int16_t>(got[size_t(1 + burst + k)]);
        sq += x * x;
        count++;
      }
    }
    if (c.cut) continue;
    // The tool's view of the pulse: line 19 on for the burst filter window,
    // then again for the receive-data window.
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    ASSERT_EQ(vezsim_rx_lines(c.unit ? "zel8rx-1" : "zel8rx-0", f, stderr), 0);
    fclose(f);
    const std::string lines(text, size);
    free(text);
    const size_t at = lines.find("line 19: ");
    ASSERT_NE(at, std::string::npos) << lines;
    long a0 = 0, a1 = 0, b0 = 0, b1 = 0;
    ASSERT_EQ(sscanf(lines.c_str() + at, "line 19: %ld-%ld %ld-%ld", &a0, &a1, &b0, &b1), 4) << lines;
    EXPECT_EQ(a1 - a0, burst / perClock);
    EXPECT_EQ(b1 - b0, data / perClock);
    // Mean square of a full-scale sine 20 dB down; 8 x 720 samples: 1.9 % spread.
    const double fullScale = newer ? 32767 : 2047;
    const double expect = fullScale * fullScale / 2 * 0.01;
    EXPECT_NEAR(sq / count / expect, 1.0, 0.1);
  }
}

TEST_F(RxBurst, SuccessiveCapturesTakeSuccessivePulses) {
  Zel8RxUnit *u = running(0);
  ASSERT_NE(u, nullptr);
  // A capture takes a pulse that starts after it was armed, never the last
  // one again.  The header's pulse code has 6 bits (64 pulses are 6.4 ms
  // here, less than a loaded machine may hold the test between two
  // captures), so the window of the first capture is overwritten with a mark
  // instead: the second must be a new capture of its own.
  uint16_t first[2], second[2];
  ASSERT_EQ(iZel8RxCaptureBurst(u, 1, 0xFFFFFFFFu, first, 2), 2 + VEZSIM_BURST_SAMPLES);
  ASSERT_TRUE(lZel8RxBurstValid(first[0])) << std::hex << first[0];
  volatile uint32_t *w = u->pMemB + ZEL8RX_CAPTURE_MEMB;
  w[0] = 0xDEADDEAD;
  ASSERT_EQ(iZel8RxCaptureBurst(u, 1, 0xFFFFFFFFu, second, 2), 2 + VEZSIM_BURST_SAMPLES);
  EXPECT_TRUE(lZel8RxBurstValid(second[0])) << std::hex << second[0];
  EXPECT_NE(second[0], 0xDEAD);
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
