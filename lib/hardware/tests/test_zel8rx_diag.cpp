// Self test of the simulated receiver card: every test passes on a healthy
// card of each kind, and each injected fault gives its failure bits and line.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "simcards.h"
#include "vez/zel8rx_diag.h"
#include "vez/zel8rx_diag_steps.h"
#include "vez/zel8rx_ifd.h"
#include "vez/zel8rx_rangemask.h"
#include "vezsim/zel8rx_diag_inspect.h"

namespace {

class RxDiag : public taltest::TreeTest {
protected:
  Zel8RxUnit *open_card(const std::string &config) {
    if (!sim_init(&tree, config.c_str())) return nullptr;
    tal_status st;
    u = Zel8RxOpen(0, 1, &st);
    return u;
  }
  // Output of one test step (or of the whole run) as text.
  template <typename F> std::string run(F f) {
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    f(out);
    fclose(out);
    std::string s(text ? text : "");
    free(text);
    return s;
  }
  void TearDown() override {
    if (u) {
      Zel8RxStopBanks(u);
      Zel8RxClose(u);
    }
    TreeTest::TearDown();
  }
  Zel8RxUnit *u = nullptr;
};

const char *const kLabels[] = {
    "  PCI bus pattern mirror...\n",
    "  Testing U10/U11 (%d-MB) RAM...\n",
    "  Testing U12/U13 (%d-MB) RAM...\n",
    "  PCI/DMA bus master transfers...\n    (Raw: ",
    "  Downlink local counter test...\n",
    "  Downlink signal detect...\n",
    "  System time clock monotonicity...\n",
    "  Receiver status bits & switches...\n    (Detected IFD Firmware Rev.",
    "  Test word pattern from receiver...\n",
    "  Test byte pattern from receiver...\n",
    "  Round trip delay and jitter...\n    (Delay = ",
    "  Range Mask and (I,Q) data logger...\n",
};

void expect_lines_in_order(const std::string &text, int megabytes, const std::vector<std::string> &tail) {
  size_t at = 0;
  std::vector<std::string> want;
  for (const char *l : kLabels) {
    char buf[128];
    snprintf(buf, sizeof buf, l, megabytes);
    want.push_back(buf);
  }
  want.insert(want.end(), tail.begin(), tail.end());
  for (const std::string &w : want) {
    size_t p = text.find(w, at);
    EXPECT_NE(p, std::string::npos) << "missing in order: " << w << "\n" << text;
    if (p != std::string::npos) at = p + w.size();
  }
  EXPECT_EQ(text.find("FAIL"), std::string::npos) << text;
}

TEST_F(RxDiag, HealthyNewerCardPassesEveryTest) {
  ASSERT_NE(open_card("card zel8rx 0 rev=3 firmware=6\n"), nullptr);
  ASSERT_EQ(iZel8RxSetRxMode(u, 3), TAL_SUCCESS);
  uint32_t bits = 1;
  std::string text = run([&](FILE *out) { bits = Zel8RxRunDiags(u, out, 0); });
  EXPECT_EQ(bits, 0u) << text;
  EXPECT_EQ(u->iDiagFail, 0u);
  expect_lines_in_order(text, 4,
                        {"  FIR filter (12 DSP blocks)...\n", "  (I,Q) floating normalization...\n",
                         "  CAT-5E link bit error check...\n"});
  EXPECT_EQ(iZel8RxGetRxMode(u), 3);  // the mode the card had
  // The measured round trip is the simulated one, within a sample.
  EXPECT_NEAR(u->ifd.fDelayUs, VEZSIM_ROUND_TRIP_US, 1.5 / fZel8RxSampleRate(u));
  EXPECT_GT(u->ifd.fJitterUs, 0.0f);
  EXPECT_LT(u->ifd.fJitterUs, 2 / fZel8RxSampleRate(u));
  EXPECT_EQ(u->ifd.lNoSync, 0);
}

TEST_F(RxDiag, HealthyOlderCardPassesEveryTest) {
  // The older card's SY clock runs at the driver's nominal rate (one input).
  ASSERT_NE(open_card("card zel8rx 0 rev=2 firmware=20\nclock zel8rx-0 sy hz=35.975e6\n"), nullptr);
  uint32_t bits = 1;
  std::string text = run([&](FILE *out) { bits = Zel8RxRunDiags(u, out, 0); });
  EXPECT_EQ(bits, 0u) << text;
  expect_lines_in_order(text, 2,
                        {"  FIR Filter X-Bank (3 chips)...\n", "  FIR Filter Y-Bank (3 chips)...\n",
                         "  FIR Filter X=>Y cascade...\n", "  FIR Filter X<>Y ganged...\n",
                         "  (I,Q) floating normalization...\n"});
  EXPECT_EQ(text.find("CAT-5E"), std::string::npos);
  EXPECT_NEAR(u->ifd.fDelayUs, VEZSIM_ROUND_TRIP_US, 1.5 / fZel8RxSampleRate(u));
  EXPECT_EQ(u->ifd.lNoSync, 0);
}

// Steps that a fault touches, run after the preparation.
enum Step { MIRROR, RAM, DMA, SIGNAL, SWITCHES, WORDS, BYTES, ROUNDTRIP, LOGGER, LINK };

void run_step(Zel8RxUnit *u, Step s, FILE *out) {
  switch (s) {
    case MIRROR: zel8rxDiagMirror(u, out); break;
    case RAM: zel8rxDiagRam(u, out); break;
    case DMA: zel8rxDiagDma(u, out); break;
    case SIGNAL: zel8rxDiagSignal(u, out); break;
    case SWITCHES: zel8rxDiagSwitches(u, out); break;
    case WORDS: zel8rxDiagWordPattern(u, out); break;
    case BYTES: zel8rxDiagBytePattern(u, out); break;
    case ROUNDTRIP: zel8rxDiagRoundTrip(u, out, 0); break;
    case LOGGER: zel8rxDiagLogger(u, out); break;
    case LINK: zel8rxDiagLink(u, out); break;
  }
}

struct FaultCase {
  const char *fault;
  std::vector<Step> steps;
  uint32_t bits;
  const char *text;  // expected in the output
};

TEST_F(RxDiag, InjectedFaultsGiveTheirBitsAndLines) {
  const FaultCase cases[] = {
      {"mirror-high=0x10", {MIRROR}, ZEL8RX_DIAG_MIRROR, "  PCI bus pattern mirror... FAIL (0x00000010, 0x00000000)\n"},
      {"mirror-low=0x80000001", {MIRROR}, ZEL8RX_DIAG_MIRROR, " FAIL (0x00000000, 0x80000001)\n"},
      {"ram-bits=1", {RAM}, ZEL8RX_DIAG_RAM_A | ZEL8RX_DIAG_RAM_B, "  Testing U12/U13 (4-MB) RAM... FAIL (0x"},
      {"dma-fail", {DMA}, ZEL8RX_DIAG_DMA, "  PCI/DMA bus master transfers... FAIL (0xFFFFFFFF)\n"},
      {"no-downlink",
       {SIGNAL, SWITCHES, WORDS, BYTES, ROUNDTRIP},
       ZEL8RX_DIAG_SIGNAL_DETECT | ZEL8RX_DIAG_SWITCHES | ZEL8RX_DIAG_WORD_COUNTER | ZEL8RX_DIAG_WORD_MARKER |
           ZEL8RX_DIAG_BYTE_PATTERN | ZEL8RX_DIAG_NO_SYNC,
       "  Round trip delay and jitter... FAIL\n"},
      {"ifd-diag-switch", {SWITCHES}, ZEL8RX_DIAG_IFD_NORMAL, "  Receiver status bits & switches... FAIL\n"},
      {"link-errors=2", {LINK}, ZEL8RX_DIAG_LINK_OTHER, "  CAT-5E link bit error check... FAIL\n"},
      {"bit-errors=3", {LINK}, ZEL8RX_DIAG_LINK_BITS, "  CAT-5E link bit error check... FAIL\n"},
      {"no-trigger", {LOGGER, ROUNDTRIP}, ZEL8RX_DIAG_LOGGER_PULSES | ZEL8RX_DIAG_NO_SYNC,
       "  Range Mask and (I,Q) data logger... FAIL\n"},
  };
  ASSERT_NE(open_card("card zel8rx 0 rev=3 firmware=6\n"), nullptr);
  for (const FaultCase &c : cases) {
    SCOPED_TRACE(c.fault);
    std::string f = c.fault;
    size_t eq = f.find('=');
    std::string args = "inject zel8rx-0 " + (eq == std::string::npos ? f : f.substr(0, eq) + " " + f.substr(eq + 1));
    sim_tool(args);
    zel8rxDiagPrepare(u);
    Zel8RxResetLinkErrors(u);
    u->ifd.fDelayUs = 0.47f;
    u->iDiagFail = 0;
    // A mapping made before the fault does not see a memory fault: map again.
    if (c.steps[0] == RAM) {
      Zel8RxClose(u);
      tal_status st;
      u = Zel8RxOpen(0, 1, &st);
      ASSERT_NE(u, nullptr);
    }
    std::string text = run([&](FILE *out) {
      for (Step s : c.steps) run_step(u, s, out);
    });
    EXPECT_EQ(u->iDiagFail, c.bits) << text;
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    if (c.bits & ZEL8RX_DIAG_NO_SYNC) {
      EXPECT_EQ(u->ifd.lNoSync, 1);
      EXPECT_FLOAT_EQ(u->ifd.fDelayUs, 0.47f);  // no figure from a link without sync
    }
    // Without a stream nothing is printed and the bits are the same.
    uint32_t loud = u->iDiagFail;
    u->iDiagFail = 0;
    if (c.steps[0] == MIRROR) {
      run_step(u, MIRROR, nullptr);
      EXPECT_EQ(u->iDiagFail, loud);
    }
    sim_tool("inject zel8rx-0 clear");
  }
}

TEST_F(RxDiag, OldIfdRoundTripSkippedWithTheSkipFlag) {
  ASSERT_NE(open_card("card zel8rx 0 rev=3 firmware=6\nifd zel8rx-0 rev=4\n"), nullptr);
  zel8rxDiagPrepare(u);
  std::string text = run([&](FILE *out) { zel8rxDiagRoundTrip(u, out, ZEL8RX_DIAG_SKIP_ROUNDTRIP); });
  EXPECT_EQ(text, "  Round trip delay and jitter... Skipped\n");
  EXPECT_FLOAT_EQ(u->ifd.fDelayUs, 0.47f);
  EXPECT_FLOAT_EQ(u->ifd.fJitterUs, 0.014f);
}

// The run's output so far, as a stop question sees it: each piece of a line
// is flushed as it is written, so the memory stream's text is up to date.
char *gRunText = nullptr;
size_t gRunSize = 0;
std::string gStopAt;   // the stop is asked once the output holds this label...
bool gLineEnded;       // ...and, when set, once that label's line has ended

std::string run_text() { return std::string(gRunText ? gRunText : "", gRunSize); }
bool stop_asked() {
  const std::string text = run_text();
  const size_t at = text.find(gStopAt);
  return at != std::string::npos && (!gLineEnded || text.back() == '\n');
}

// A card kind's tests in their order: the label each begins with, and
// whether it loops (asks the stop at each pass) or is one short look.
struct DiagTest {
  const char *name;
  const char *label;
  bool loops;
};
// The tests both kinds begin with (the memory's size, in the label after
// these words, is the card's).
const DiagTest kFirstTests[] = {
    {"Mirror", "  PCI bus pattern mirror...", false},
    {"Ram", "  Testing U10/U11 (", false},
    {"Dma", "  PCI/DMA bus master transfers...", true},
    {"Counter", "  Downlink local counter test...", true},
    {"SignalDetect", "  Downlink signal detect...", false},
    {"Monotonicity", "  System time clock monotonicity...", true},
    {"Switches", "  Receiver status bits & switches...", true},
    {"WordPattern", "  Test word pattern from receiver...", true},
    {"BytePattern", "  Test byte pattern from receiver...", true},
    {"RoundTrip", "  Round trip delay and jitter...", true},
    {"Logger", "  Range Mask and (I,Q) data logger...", true},
};
// The newer card's last tests: its FIR of DSP blocks and its link.
const DiagTest kNewerLast[] = {
    {"Fir", "  FIR filter (12 DSP blocks)...", true},
    {"Normalization", "  (I,Q) floating normalization...", true},
    {"Link", "  CAT-5E link bit error check...", false},
};
// The older card's: four FIR tests of its chip banks (each goes over its
// tap counts bank by bank, asking the stop at each), no link error counters.
const DiagTest kOlderLast[] = {
    {"FirXBank", "  FIR Filter X-Bank (3 chips)...", true},
    {"FirYBank", "  FIR Filter Y-Bank (3 chips)...", true},
    {"FirCascade", "  FIR Filter X=>Y cascade...", true},
    {"FirGanged", "  FIR Filter X<>Y ganged...", true},
    {"Normalization", "  (I,Q) floating normalization...", true},
};
std::vector<DiagTest> in_order(std::span<const DiagTest> first, std::span<const DiagTest> last) {
  std::vector<DiagTest> all(first.begin(), first.end());
  all.insert(all.end(), last.begin(), last.end());
  return all;
}

// A card kind under the stop: its configuration, the receiver mode it is in
// when the run starts (the run works in mode 0 and must give this one back,
// so it is another one), and its tests in their order.
struct DiagCard {
  const char *name;
  const char *config;
  int mode;
  std::vector<DiagTest> tests;
};
const DiagCard kCards[] = {
    {"Newer", "card zel8rx 0 rev=3 firmware=6\n", 3, in_order(kFirstTests, kNewerLast)},
    // One IFD: modes 3 to 5 are refused; 2 is its mode as one of a pair.
    // Its SY clock runs at the driver's nominal rate (one input).
    {"Older", "card zel8rx 0 rev=2 firmware=20\nclock zel8rx-0 sy hz=35.975e6\n", 2, in_order(kFirstTests, kOlderLast)},
};

// Param: a card of kCards and one of its tests.
struct StopCase {
  size_t card, test;
};
void PrintTo(const StopCase &c, std::ostream *os) {
  *os << kCards[c.card].name << " " << kCards[c.card].tests[c.test].name;
}
// Where a stop is asked: inside a test, or after it (before the next).
enum StopPoint { INSIDE, AFTER };
// The cases of every card for the stop point (after a card's last test the
// run has ended anyway).
std::vector<StopCase> stop_cases(StopPoint point) {
  std::vector<StopCase> cases;
  for (size_t c = 0; c < std::size(kCards); c++)
    for (size_t k = 0; k < kCards[c].tests.size(); k++) {
      if (point == INSIDE || k + 1 < kCards[c].tests.size()) cases.push_back({c, k});
    }
  return cases;
}
std::string test_name(const ::testing::TestParamInfo<StopCase> &info) {
  const DiagCard &card = kCards[info.param.card];
  return std::string(card.name) + "_" + card.tests[info.param.test].name;
}

class RxDiagStop : public RxDiag, public ::testing::WithParamInterface<StopCase> {
protected:
  const DiagCard &card() const { return kCards[GetParam().card]; }
  const DiagTest &test() const { return card().tests[GetParam().test]; }
  // The whole run on a healthy card of the kind in its receiver mode, the
  // stop asked as set above; its output and result bits.
  std::string runUntil(uint32_t *bits) {
    std::string text;
    if (!u && !open_card(card().config)) return text;
    EXPECT_EQ(iZel8RxSetRxMode(u, card().mode), TAL_SUCCESS);
    u->ifd.fDelayUs = 0.47f;
    u->ifd.lNoSync = 0;
    FILE *out = open_memstream(&gRunText, &gRunSize);
    *bits = Zel8RxRunDiagsUntil(u, out, 0, stop_asked);
    fclose(out);
    text = run_text();
    free(gRunText);
    gRunText = nullptr;
    gRunSize = 0;
    return text;
  }
  // What every stopped run leaves: the card in the receiver mode it had,
  // its pulse bank, range-mask and FIR engines stopped (both kinds run all
  // three: the round trip starts the FIR engine, the logger and the FIR
  // tests the bank and the mask), no test begun after the one named.
  void expectLeftStopped(const std::string &text) {
    EXPECT_EQ(iZel8RxGetRxMode(u), card().mode);
    EXPECT_EQ(zel8rxRd(u, ZEL8RX_REG_BANKS) & 1u, 0u) << "the pulse bank engine runs on";
    EXPECT_EQ(zel8rxRd(u, ZEL8RX_REG_RANGEMASK) & ZEL8RX_RANGEMASK_RUN, 0u) << "the range mask engine runs on";
    EXPECT_EQ(zel8rxRd(u, ZEL8RX_REG_FIRCTL) & ZEL8RX_FIR_RUN, 0u) << "the FIR engine runs on";
    for (size_t k = GetParam().test + 1; k < card().tests.size(); k++)
      EXPECT_EQ(text.find(card().tests[k].label), std::string::npos) << "begun after the stop:\n" << text;
  }
};

// A stop asked while a test runs: a test that loops ends at its next pass,
// its line ended with " Stopped" (no figures, no failure bits, the round
// trip's delay and sync flag kept); a short one ends with its result.  No
// later test begins, and the card is left in its receiver mode, its
// engines stopped.
class RxDiagStopInside : public RxDiagStop {};
TEST_P(RxDiagStopInside, EndsTheTestAtItsNextPass) {
  const DiagTest &t = test();
  gStopAt = t.label;
  gLineEnded = false;
  uint32_t bits = 1;
  const std::string text = runUntil(&bits);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(bits, 0u) << text;
  const size_t at = text.find(t.label);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string end = text.substr(at + strlen(t.label));
  if (t.loops) {
    EXPECT_EQ(end, " Stopped\n");
  } else {
    EXPECT_EQ(text.find("Stopped"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n') << text;
  }
  expectLeftStopped(text);
  // Up to the round trip's own stop, its figures are the earlier ones.
  if (text.find("(Delay = ") == std::string::npos) {
    EXPECT_FLOAT_EQ(u->ifd.fDelayUs, 0.47f) << "a figure from part of a round trip";
    EXPECT_EQ(u->ifd.lNoSync, 0);
  }
}

// A stop asked after test k (between two tests): every test up to k ran
// whole and passed, none after it began, the card is left in its receiver
// mode.
class RxDiagStopAfter : public RxDiagStop {};
TEST_P(RxDiagStopAfter, EndsTheRunThere) {
  const size_t k = GetParam().test;
  gStopAt = test().label;
  gLineEnded = true;
  uint32_t bits = 1;
  const std::string text = runUntil(&bits);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(bits, 0u) << text;
  EXPECT_EQ(text.find("Stopped"), std::string::npos) << text;
  for (size_t j = 0; j <= k; j++) EXPECT_NE(text.find(card().tests[j].label), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n') << text;
  expectLeftStopped(text);
}

INSTANTIATE_TEST_SUITE_P(Tests, RxDiagStopInside, ::testing::ValuesIn(stop_cases(INSIDE)), test_name);
INSTANTIATE_TEST_SUITE_P(Tests, RxDiagStopAfter, ::testing::ValuesIn(stop_cases(AFTER)), test_name);


} // namespace
