// zel8rays against the simulated word FIFO with the test as the processor
// side: the range mask it sends for the largest bin count, and the counts
// and options it refuses before sending anything.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_proc.h"
#include "proc_side.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"

namespace {

class Zel8Rays : public ProcSide {};

// 2047 bins take mask units 4, 8, ... 8188: the last word holds bits
// 0, 4, 8 and 12 (the last, unit 8188).  Before the mask the client gets in
// step (NOP, IOTEST) and reads the header configuration it found (GPARM);
// after it come its own ray header (CFGHDR), GPARM and PROC, and at the end
// the header found goes back (CFGHDR).
TEST_F(Zel8Rays, LargestMaskFillsTheMaskToItsLastWord) {
  fakeproc::FakeProc fake(proc, {});
  taltest::ToolRun run = taltest::tool_run(&tree, "zel8rays", {"-n", "1", "-bins", "2047", "-nonoise", "-timeout", "5"},
                                           taltest::kEventBoundMs);
  EXPECT_TRUE(allTaken());
  fake.stop();
  EXPECT_EQ(run.code(), 0) << run.err;
  const std::vector<uint16_t> c = fake.commands();
  ASSERT_EQ(c.size(), 8u);
  EXPECT_EQ(c[0], 0);        // NOP
  EXPECT_EQ(c[1], 3);        // IOTEST
  EXPECT_EQ(c[2], 9);        // GPARM: the header found
  EXPECT_EQ(c[3], 1);        // LRMSK, no averaging
  EXPECT_EQ(c[4], 0x5F);     // CFGHDR
  EXPECT_EQ(c[5], 9);        // GPARM
  EXPECT_EQ(c[6] & 0x1F, 6); // PROC
  EXPECT_EQ(c[7], 0x5F);     // CFGHDR: the header found, back
  const std::vector<uint16_t> h = fake.headersSet();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0], 0x25);
  EXPECT_EQ(h[1], 1);        // the fake's configuration before any CFGHDR
  std::vector<uint16_t> w = fake.mask();
  ASSERT_EQ(w.size(), 512u);
  int bits = 0;
  for (int unit = 0; unit < 8192; unit++) {
    const bool set = (w[unit / 16] >> (unit % 16)) & 1;
    EXPECT_EQ(set, unit >= 4 && unit % 4 == 0) << "unit " << unit;
    bits += set;
  }
  EXPECT_EQ(bits, 2047);
  EXPECT_EQ(w[511], 0x1111);   // units 8176, 8180, 8184, 8188
}

// The processor's limit itself: 3072 bins at step 1 take mask units 1..3072.
TEST_F(Zel8Rays, ProcessorLimitIsAccepted) {
  fakeproc::FakeProc fake(proc, {});
  taltest::ToolRun run = taltest::tool_run(&tree, "zel8rays", {"-n", "1", "-bins", "3072", "-step", "1", "-nonoise",
                                                               "-timeout", "5"}, taltest::kEventBoundMs);
  fake.stop();
  EXPECT_EQ(run.code(), 0) << run.err;
  std::vector<uint16_t> w = fake.mask();
  ASSERT_EQ(w.size(), 512u);
  int bits = 0;
  for (int unit = 0; unit < 8192; unit++) {
    const bool set = (w[unit / 16] >> (unit % 16)) & 1;
    EXPECT_EQ(set, unit >= 1 && unit <= 3072) << "unit " << unit;
    bits += set;
  }
  EXPECT_EQ(bits, 3072);
}

TEST_F(Zel8Rays, BadCountsAndOptionsAreRefusedBeforeAnyWord) {
  const std::vector<std::vector<std::string>> bad = {
      {"-bins", "2048"}, {"-bins", "3073", "-step", "1"}, {"-bins", "8191", "-step", "1"}, {"-bins", "100", "-avg", "3"}, {"-avg", "17", "-bins", "34"},
      {"-p", "dbz,rain"}, {"-p", "vel,vel"},           {"-step", "0"}, {"-every", "0"}, {"-step", "65"},
  };
  for (const auto &args : bad) {
    taltest::ToolRun run = taltest::tool_run(&tree, "zel8rays", args, taltest::kEventBoundMs);
    EXPECT_EQ(run.code(), 1) << args[0] << " " << args[1] << run.err;
    EXPECT_NE(run.err.find("zel8rays"), std::string::npos) << args[0] << " " << args[1];
  }
  EXPECT_TRUE(received().empty());
}

} // namespace
