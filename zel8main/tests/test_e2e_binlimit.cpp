// The whole signal processor asked for more range bins than a ray holds: the
// range mask is logged as beyond the limit, and every ray is refused and
// answered empty in the size the host expects, so the host never waits for
// words that do not come; a mask within the limit brings computed rays back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_on_cards.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"
#include "zel8main/host.h"

namespace {

class BinLimit : public HostOnCards {};

constexpr uint16_t PROC_DBZ_VEL = OP_PROC | (1u << 14) | (1u << 12);

TEST_F(BinLimit, MaskBeyondTheLimitIsLoggedAndItsRaysComeEmptyInFullSize) {
  ASSERT_NO_FATAL_FAILURE(startWithHost());

  // 3073 bins at mask units 1..3073.
  ASSERT_TRUE(link.send(hostlink::rangeMaskWords(1, 3073, 1)));
  std::string text;
  EXPECT_TRUE(taltest::read_until(outFd, "3073 bins", taltest::kEventBoundMs, &text)) << text;
  log += text;

  // Two rays: each 5 header words and 2 x 3073 zero words, flagged empty.
  const int words = 5 + 2 * 3073;
  std::vector<uint16_t> ray(static_cast<size_t>(words) + 1);
  for (int r = 0; r < 2; r++) {
    ASSERT_TRUE(link.send({PROC_DBZ_VEL}));
    ASSERT_TRUE(link.read(ray.data(), words, taltest::kEventBoundMs)) << "ray " << r;
    EXPECT_EQ(ray[4] & 2, 2) << "flags word of ray " << r;
    int nonZero = 0;
    for (int i = 5; i < words; i++) nonZero += ray[static_cast<size_t>(i)] != 0;
    EXPECT_EQ(nonZero, 0) << "ray " << r;
  }
  // Nothing more than the ray; GPARM: ray refused (bit 15), mask cut (bit 9).
  ASSERT_TRUE(link.send({OP_GPARM}));
  uint16_t gparm[64];
  ASSERT_TRUE(link.read(gparm, 64, taltest::kEventBoundMs));
  EXPECT_EQ(gparm[0], 0x9000) << "a stray word before the GPARM block";
  EXPECT_EQ(gparm[8] & 0x8200, 0x8200);
  EXPECT_EQ(gparm[1], 3072);   // the cards hold the first 3072 bins

  // The log names the refusal once, for the one mask.
  text.clear();
  taltest::read_until(outFd, "\x01never", 500, &text);
  log += text;
  size_t first = log.find("3073 bins");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("3073 bins", first + 1), std::string::npos) << log;

  // A mask within the limit: rays are computed again.
  ASSERT_TRUE(link.send(hostlink::rangeMaskWords(4, 100, 4)));
  ASSERT_TRUE(link.send({PROC_DBZ_VEL}));
  const int small = 5 + 2 * 100;
  ASSERT_TRUE(link.read(ray.data(), small, taltest::kEventBoundMs));
  EXPECT_EQ(ray[4] & 2, 0);
  int valid = 0;
  for (int i = 5; i < 5 + 100; i++) valid += ray[static_cast<size_t>(i)] != 0;
  EXPECT_GT(valid, 0);
  // Nothing more than the ray: the GPARM block asked next comes right after it.
  ASSERT_TRUE(link.send({OP_GPARM}));
  ASSERT_TRUE(link.read(gparm, 64, taltest::kEventBoundMs));
  EXPECT_EQ(gparm[0], 0x9000) << "words beyond the ray";
}

} // namespace
