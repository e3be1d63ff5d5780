// The whole signal processor asked for more range bins than a ray holds:
// the mask keeps its first 3072 set bits, GPARM word 8 bit 9 says it was
// cut and word 1 gives the output bins, and every ray holds exactly that
// many bins per parameter, computed, with the echo where the simulated
// receiver put it.  The cut is logged once.  A mask of exactly 3072 bins
// is taken whole: bit 9 clear, nothing logged.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_on_cards.h"
#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "zel8main/host.h"

namespace {

class BinLimit : public HostOnCards {};

// DBZ and DBT, one word a bin each, DBZ first.
constexpr uint16_t PROC_DBZ_DBT = OP_PROC | (1u << 14) | (1u << 13);
constexpr int HEADER_WORDS = 5;   // angles and the flags word (the fixture's CFGHDR)

TEST_F(BinLimit, AMaskBeyondTheLimitIsCutAndItsRaysHoldTheCutBinsWithData) {
  struct Case {
    const char *name;
    int setBits, avg;
    bool cut;            // more set bits than the 3072 a ray holds
    int bins, outBins;   // after the cut: the first 3072 set bits, count / averaging
  } cases[] = {{"5000 bits at averaging 4", 5000, 4, true, 3072, 768},
               {"3076 bits at averaging 1", 3076, 1, true, 3072, 3072},
               {"3073 bits at averaging 1", 3073, 1, true, 3072, 3072},
               // Exactly the limit, right after a cut: nothing cut, bit 9 clear again.
               {"3072 bits at averaging 1", 3072, 1, false, 3072, 3072}};
  // Two compute processes, so that both take their share of the cut bins.
  ASSERT_NO_FATAL_FAILURE(startMain("card zel8rx 0 rev=3\n"
                                    "scenario seed=5 lambda=0.053\n"
                                    "noise power=-70\n"
                                    "target range=12 extent=4 power=-30 velocity=5 width=1\n",
                                    {"-procs", "2"}));
  ASSERT_TRUE(link.open());
  ASSERT_TRUE(link.send({hostExtWord(XOP_CFGHDR), 0x21, 0}));

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Set bits at mask units 1..setBits: the cut keeps units 1..3072.
    std::vector<uint16_t> mask = hostlink::rangeMaskWords(1, c.setBits, 1);
    mask[0] = static_cast<uint16_t>(OP_LRMSK | (c.avg - 1) << 8);
    ASSERT_TRUE(link.send(mask));
    if (c.cut) {
      std::string text;
      const std::string cut = std::to_string(c.setBits) + " bins";
      EXPECT_TRUE(taltest::read_until(outFd, cut, taltest::kEventBoundMs, &text)) << text;
      log += text;
    }

    ASSERT_TRUE(link.send({OP_GPARM}));
    uint16_t gparm[64];
    ASSERT_TRUE(link.read(gparm, 64, taltest::kEventBoundMs));
    ASSERT_EQ(gparm[0], 0x9000);
    EXPECT_EQ(gparm[8] & 0x200, c.cut ? 0x200 : 0) << "whether the host is told of a cut";
    EXPECT_EQ(gparm[39], c.avg - 1);
    ASSERT_EQ(gparm[1], c.outBins) << "output bins";

    // Where the simulated receiver puts the echo (sample 0 is the burst
    // sample, sample s the s-th kept unit, at s x 125 m): its own trip and
    // those of earlier pulses, farther out.
    const taltest::simTruth truth = taltest::sim_truth();
    // Output bins whose every sample holds the echo far above the noise, and
    // quiet ones (no echo) between 18 and 30 km, near enough for range
    // correction to add less than 5 dB over the first trip's range.
    std::vector<int> echo, quiet;
    for (int o = 0; o < c.outBins; o++) {
      bool strong = true, still = true;
      for (int s = o * c.avg + 1; s <= (o + 1) * c.avg; s++) {
        auto b = truth.bins.find(s);
        strong = strong && b != truth.bins.end() && b->second.snrDb >= 30;
        still = still && b == truth.bins.end();
      }
      const double km = (o + 1) * c.avg * 0.125;
      if (strong) echo.push_back(o);
      if (still && km > 18 && km < 30) quiet.push_back(o);
    }
    // 12 to 16 km at 125 m a unit: 32 units, less the ramps at its edges.
    ASSERT_GE(echo.size() * c.avg, 24u);
    ASSERT_GE(quiet.size(), 10u);
    EXPECT_GT((echo.back() + 1) * c.avg, 2048) << "no earlier pulse's echo far out to look at";

    // Every ray: the header and two arrays of GPARM word 1's bins, computed
    // (no empty-ray flag); the next GPARM comes right after it.
    const int outBins = gparm[1];
    const int words = HEADER_WORDS + 2 * outBins;
    std::vector<uint16_t> ray(static_cast<size_t>(words));
    for (int r = 0; r < 2; r++) {
      SCOPED_TRACE("ray " + std::to_string(r));
      ASSERT_TRUE(link.send({PROC_DBZ_DBT}));
      ASSERT_TRUE(link.read(ray.data(), words, taltest::kEventBoundMs));
      EXPECT_EQ(ray[4] & 2, 0) << "flags word: an empty ray";
      const uint16_t *dbt = ray.data() + HEADER_WORDS + outBins;
      int quietTop = 0;
      for (int o : quiet) quietTop = std::max(quietTop, dbt[o] & 0xFF);
      // 8-bit power codes are half-dB steps: the echo, 40 dB over the
      // noise, stands at least 20 dB above every quiet bin.
      std::string low;
      for (int o : echo)
        if ((dbt[o] & 0xFF) < quietTop + 40) low += " " + std::to_string(o) + ":" + std::to_string(dbt[o] & 0xFF);
      EXPECT_EQ(low, "") << "echo bins (bin:code) not above the quiet ones' " << quietTop;
      ASSERT_TRUE(link.send({OP_GPARM}));
      ASSERT_TRUE(link.read(gparm, 64, taltest::kEventBoundMs));
      EXPECT_EQ(gparm[0], 0x9000) << "words beyond the ray";
      EXPECT_EQ(gparm[1], c.outBins);
      EXPECT_EQ(gparm[8] & 0x8000, 0) << "a ray refused";
      // Word 15: the bins the compute processes left valid, up to the last
      // valid one: the last of the cut bins is computed too.
      EXPECT_EQ(gparm[15], c.bins);
    }
  }
  // Each mask's cut is logged once, and a mask that was not cut not at all.
  std::string text;
  taltest::read_until(outFd, "\x01never", 500, &text);
  log += text;
  for (const Case &c : cases)
    EXPECT_EQ(occurrences(log, "asks for " + std::to_string(c.setBits) + " bins"), c.cut ? 1u : 0u) << log;
}

} // namespace
