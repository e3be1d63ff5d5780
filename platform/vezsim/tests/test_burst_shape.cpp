// The shaped burst of the simulated receiver as the configuration sets it:
// refused settings, the shape read back and replaced, and the frequency
// report of the AFC tool verb.
#include <cstdio>
#include <string>

#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "vezsim/zel8rx_diag_inspect.h"

namespace {

class BurstShape : public taltest::TreeTest {};

TEST_F(BurstShape, ConfigurationReadBackAndReport) {
  const char *bad[] = {
      "card zel8rx 0\nburst zel8rx-0 mhz=-1\n",
      "card zel8rx 0\nburst zel8rx-0 colour=red\n",
      "card zel8rx 0\nburst zel8rx-0 len\n",
      "card zel8rx 0\nburst zel8rx-0 dbfs=3\n",
      "card zel8tx 0\nburst zel8tx-0 mhz=30\n",   // not a receiver
      "burst zel8rx-0 mhz=30\n",                  // card not configured
  };
  for (const char *c : bad) EXPECT_EQ(taltest::sim_init_code(&tree, c), 1) << c;

  ASSERT_EQ(taltest::sim_init_code(&tree,
                                   "card zel8rx 0 rev=3\ncard zel8rx 1 rev=3\nburst zel8rx-0 mhz=29.5 afc=250 len=5\n"),
            0);
  vezsimBurstShape s{};
  ASSERT_TRUE(vezsim_rx_burst_shape("zel8rx-0", &s, nullptr));
  EXPECT_EQ(s.lShaped, 1);
  EXPECT_FLOAT_EQ(s.fMHz, 29.5f);
  EXPECT_FLOAT_EQ(s.fAfcHzPerCount, 250.0f);
  EXPECT_FLOAT_EQ(s.fStartUs, 0.0f);   // defaults for what is not given
  EXPECT_FLOAT_EQ(s.fLenUs, 5.0f);
  EXPECT_FLOAT_EQ(s.fDbfs, -6.0f);
  ASSERT_TRUE(vezsim_rx_burst_shape("zel8rx-1", &s, nullptr));
  EXPECT_EQ(s.lShaped, 0);
  double hz = 0;
  ASSERT_TRUE(vezsim_rx_burst_hz("zel8rx-1", &hz));
  EXPECT_EQ(hz, VEZSIM_BURST_IF_HZ);
  // No DAC word taken yet: the burst at its own frequency.
  ASSERT_TRUE(vezsim_rx_burst_hz("zel8rx-0", &hz));
  EXPECT_NEAR(hz, 29.5e6, 1);
  s = vezsimBurstShape{1, 31.25f, 0, 1, 2, -10};
  ASSERT_TRUE(vezsim_rx_burst_shape("zel8rx-1", nullptr, &s));
  ASSERT_TRUE(vezsim_rx_burst_hz("zel8rx-1", &hz));
  EXPECT_NEAR(hz, 31.25e6, 1);
  EXPECT_FALSE(vezsim_rx_burst_shape("zel8tx-0", &s, nullptr));

  char buf[400] = {};
  FILE *f = fmemopen(buf, sizeof buf - 1, "w");
  EXPECT_EQ(vezsim_afc_report(nullptr, f, stderr), 0);
  fclose(f);
  EXPECT_EQ(std::string(buf),
            "zel8rx-0 dac=off 0x0000 (0) afcout=off 0x0000000 faultpin=0 burst=29.500000 MHz\n"
            "zel8rx-1 dac=off 0x0000 (0) afcout=off 0x0000000 faultpin=0 burst=31.250000 MHz\n");
}

}  // namespace
