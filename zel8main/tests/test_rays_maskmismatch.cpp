// Rays of pulses taken with another range mask than the one in force (a
// recording played back): empty unless the mismatch is ignored, with one
// log line per pair of masks that names the bins of both.
#include <unistd.h>

#include <string>

#include "taltest/bounds.h"
#include "test_rays_fixture.h"
#include "zel8main/acquire.h"

namespace {

constexpr uint32_t PROC = 6;
constexpr uint32_t REQ_DBZ = 1u << 14;

class MaskMismatch : public raystest::RayTree {
protected:
  // The mask in force: the given bins (mask units of 125 m).
  void setMask(std::initializer_list<int> bins) {
    zel8Global *g = zg();
    std::memset(g->rangeMaskBits, 0, sizeof g->rangeMaskBits);
    for (int b : bins) g->rangeMaskBits[b >> 4] |= static_cast<uint16_t>(1u << (b & 15));
    g->iMaskBins = static_cast<int>(bins.size());
    g->iOutputBins = g->iMaskBins;
  }
  // Pulses recorded with the bins 0..7 (a pulse info that names them).
  void recordedStream() {
    sayRangeMaskMismatch(nullptr, 0);   // nothing said yet, as in a new program
    setBins(8);
    putInfo();
    putUniform(4);
    resetCpiFinding();
    putUniform(60);
    raystest::advanceMs(1000);
  }
  // Further recorded pulses (of 8 bins), a second old once the ray looks.
  void morePulses() {
    uint16_t asked[512];
    memcpy(asked, zg()->rangeMaskBits, sizeof asked);
    const int bins = zg()->iMaskBins;
    zg()->iMaskBins = 8;
    putUniform(20);
    memcpy(zg()->rangeMaskBits, asked, sizeof asked);
    zg()->iMaskBins = bins;
    zg()->iOutputBins = bins;
    raystest::advanceMs(1000);
  }
  size_t linesWith(const std::string &part) {
    size_t n = 0;
    for (const std::string &r : raystest::g_reports) n += r.find(part) != std::string::npos;
    return n;
  }
  std::string all() {
    std::string s;
    for (const std::string &r : raystest::g_reports) s += r + "\n";
    return s;
  }
};

// Expected texts from the masks themselves: 8 bins at 0 to 0.875 km, the
// masks asked for in 125 m units.
TEST_F(MaskMismatch, EmptyRaysSayOncePerMaskWhatThePulsesHoldAndTheMaskAsksFor) {
  recordedStream();
  struct Case {
    std::initializer_list<int> asked;
    const char *askedText;   // what the line says of the mask asked for
    const char *howText;
  };
  const Case cases[] = {
      {{2, 3, 4, 5}, "4 bins, 0.250 to 0.625 km every 125 m", "all of them held in a row"},
      {{0, 2, 4}, "3 bins, 0.000 to 0.500 km every 250 m", "3 of them held, not in a row"},
      {{6, 7, 8, 9}, "4 bins, 0.750 to 1.125 km every 125 m", "2 of them held"},
      {{0, 2, 3}, "3 bins, 0.000 to 0.375 km at uneven spacing", "3 of them held, not in a row"},
      {{0, 1, 3}, "3 bins, 0.000 to 0.375 km at uneven spacing", "3 of them held, not in a row"},
  };
  for (const Case &c : cases) {
    std::string bins;
    for (int b : c.asked) bins += " " + std::to_string(b);
    SCOPED_TRACE("bins" + bins + ": " + c.askedText);
    raystest::g_reports.clear();
    setMask(c.asked);
    for (int ray = 0; ray < 3; ray++) {
      morePulses();
      processRay(PROC | REQ_DBZ);
      EXPECT_FALSE(pMmproc()->cpi.lProcessed);
      EXPECT_NE(pMmproc()->cpi.iMismatch & 0x80, 0);
    }
    ASSERT_EQ(linesWith("Rays empty"), 1u) << all();
    EXPECT_EQ(linesWith("the pulses in the stream hold 8 bins, 0.000 to 0.875 km every 125 m"), 1u) << all();
    EXPECT_EQ(linesWith(std::string("the range mask asks for ") + c.askedText), 1u) << all();
    EXPECT_EQ(linesWith(c.howText), 1u) << all();
    words();
  }
}

// Bins held in a row: the line names the mismatches to ignore and the key
// that ignores them.
TEST_F(MaskMismatch, TheLineNamesTheKeyThatIgnoresTheMismatches) {
  recordedStream();
  setMask({2, 3, 4, 5});
  morePulses();
  processRay(PROC | REQ_DBZ);
  EXPECT_EQ(linesWith("(all of them held in a row: ignoring mismatches 0x82 serves them "
                      "(zel8NV.opprm.iMismatchTSIgnore in config/zel8.conf))"),
            1u)
      << all();
}

// The same pair of masks is said again once rays without a mismatch came
// between (the mask of the recording loaded for a while).
TEST_F(MaskMismatch, TheSamePairIsSaidAgainAfterRaysWithoutAMismatch) {
  zg()->options.iNumProcs = 0;   // rays without a mismatch computed at once
  recordedStream();
  const char *line = "the range mask asks for 4 bins, 0.250 to 0.625 km every 125 m";
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    setMask({2, 3, 4, 5});
    for (int ray = 0; ray < 2; ray++) {
      morePulses();
      processRay(PROC | REQ_DBZ);
      EXPECT_EQ(pMmproc()->cpi.iMismatch, 0x82);
    }
    EXPECT_EQ(linesWith(line), static_cast<size_t>(round + 1)) << all();
    setMask({0, 1, 2, 3, 4, 5, 6, 7});
    for (int ray = 0; ray < 2; ray++) {
      morePulses();
      processRay(PROC | REQ_DBZ);
      EXPECT_EQ(pMmproc()->cpi.iMismatch, 0);
    }
    EXPECT_EQ(linesWith("Rays empty"), static_cast<size_t>(round + 1)) << all();
  }
}

// Rays of the recording computed with no compute process to wait for, their
// flags word after the angles: with only the mask mismatch (0x80) ignored,
// pulses of another bin count (0x02) still give empty rays and the line,
// which names that mismatch; with both ignored the rays are computed and
// nothing is said.
TEST_F(MaskMismatch, IgnoringOnlyTheMaskLeavesPulsesOfAnotherBinCountEmpty) {
  zg()->options.iNumProcs = 0;
  iRayHeaderConfig = 0x21;
  recordedStream();
  setMask({2, 3, 4, 5});
  struct Case {
    uint16_t ignore;
    bool empty;
    size_t lines;
  };
  const Case cases[] = {{0x80, true, 1}, {0x82, false, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "ignoring 0x" << std::hex << c.ignore);
    nvLive()->opprm.iMismatchTSIgnore = c.ignore;
    raystest::g_reports.clear();
    sayRangeMaskMismatch(nullptr, 0);   // as after rays without a mismatch
    for (int ray = 0; ray < 2; ray++) {
      words();
      morePulses();
      processRay(PROC | REQ_DBZ);
      EXPECT_EQ(pMmproc()->cpi.iMismatch, 0x82);
      EXPECT_EQ(pMmproc()->cpi.lProcessed, !c.empty);
      const std::vector<uint16_t> v = words();
      ASSERT_EQ(v.size(), 4u + 1u + 4u);   // angles, flags, 4 bins of DBZ
      EXPECT_EQ((v[4] & 0x2) != 0, c.empty) << std::hex << v[4];
    }
    EXPECT_EQ(linesWith("Rays empty"), c.lines) << all();
    EXPECT_EQ(linesWith("ignoring mismatches 0x2 serves them"), c.lines) << all();
  }
}

// Ignoring the mask mismatches lets the compute processes serve the bins
// held in a row from the offset of the first one asked for (bin 2 of the
// recorded 0..7), and nothing is said of such rays.
TEST_F(MaskMismatch, BinsHeldInARowAreServedFromTheOffsetOfTheFirst) {
  recordedStream();
  setMask({2, 3, 4, 5});
  const zel8PulseHdr *p = pTsPulseHdr(w, newest());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(iCpiBinOffset(pTsPulseInfoOf(w, p)), 2);
  sayRangeMaskMismatch(pTsPulseInfoOf(w, p), 0);
  EXPECT_EQ(linesWith("Rays empty"), 0u) << all();
}

}  // namespace
