// zel8rays against a small processor (the test, on the processor side of
// the simulated word FIFO): what an earlier client left is dropped before
// the first answer is read, a processor that does not run what the client
// set is named, a ray out of step is never printed, an empty ray is printed
// as empty, and a noise sample that failed or was not taken is not printed
// as a level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fake_proc.h"
#include "proc_side.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"

namespace {

using fakeproc::Behaviour;
using fakeproc::plainRay;

class Zel8RaysFraming : public FakeProcSide {};

struct RayLine {
  int ray = 0;
  double az = NAN, el = NAN;
  int valid = -1;
  std::string peak;
};

std::vector<RayLine> rayLines(const std::string &out) {
  std::vector<RayLine> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    RayLine r;
    char peak[32] = {};
    if (sscanf(line.c_str(), "%d %lf %lf %d %31s", &r.ray, &r.az, &r.el, &r.valid, peak) == 5) {
      r.peak = peak;
      lines.push_back(r);
    }
  }
  return lines;
}

// Binary angle to degrees, 0..360.
double deg(uint16_t a) { return a * 360.0 / 65536.0; }

// A continuous PROC of an earlier client goes on: its ray in progress
// comes only after the client has started (here 1.5 s after its first
// word, longer than any idle time a drain could wait for).  The client
// drops it and reads its own answers in step: the noise level and every
// ray as the processor sent them.
TEST_F(Zel8RaysFraming, WhatAnEarlierClientLeftIsDropped) {
  Behaviour b;
  b.leftoverWords = 406;   // one ray of 100 bins of the earlier client
  b.leftoverDelayMs = 1500;
  b.noiseWord = static_cast<uint16_t>((224 - 80) * 64);          // -80 dBFS before the sample
  b.noiseWordAfterSample = static_cast<uint16_t>((224 - 70) * 64); // -70 dBFS measured
  taltest::ToolRun run = runWith(b, {"-n", "3", "-bins", "100", "-timeout", "10"});
  EXPECT_EQ(run.code(), 0) << run.err;
  EXPECT_NE(run.out.find("# noise sample: -70.0 dBFS"), std::string::npos) << run.out;
  const std::vector<RayLine> rays = rayLines(run.out);
  ASSERT_EQ(rays.size(), 3u) << run.out;
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(rays[k].ray, k + 1);
    EXPECT_NEAR(rays[k].az, deg(static_cast<uint16_t>(1000 * (k + 1))), 0.06) << run.out;
    EXPECT_EQ(rays[k].valid, 15) << run.out;   // bins 0, 7, ..., 98
  }
  EXPECT_NE(run.err.find("dropped 406 words"), std::string::npos) << run.err;
}

// The processor does not run what the client set or relies on: named on
// stderr, status 1, no ray printed.
TEST_F(Zel8RaysFraming, SettingsTheProcessorDoesNotRunAreNamed) {
  struct Case {
    const char *name;
    Behaviour b;
    const char *says;
  };
  std::vector<Case> cases;
  {
    Behaviour b;
    b.ignoreCfghdr = true;
    b.headerConfig = 0x21;   // another client's 5-word header
    cases.push_back({"header", b, "ray header configuration is 0x0021, not the 0x0025 set"});
  }
  {
    Behaviour b;
    b.binsOffset = -1;
    cases.push_back({"bins", b, "99 output bins, not the 100"});
  }
  {
    Behaviour b;
    b.iflags = 0x200;
    cases.push_back({"16-bit", b, "16-bit data words"});
  }
  {
    Behaviour b;
    b.iflags = 0x800;
    cases.push_back({"no header", b, "without a header"});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    taltest::ToolRun run = runWith(c.b, {"-n", "2", "-bins", "100", "-nonoise", "-timeout", "5"});
    EXPECT_EQ(run.code(), 1) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_TRUE(rayLines(run.out).empty()) << run.out;
  }
}

// Rays out of step are not printed: the rays before the bad one are, then
// the client says what does not add up and ends with 1.
TEST_F(Zel8RaysFraming, RaysOutOfStepAreNotPrinted) {
  struct Case {
    const char *name;
    std::function<std::vector<uint16_t>(int, int)> ray;
    bool continuous;
    const char *says;
  } cases[] = {
      {"one word more",
       [](int k, int n) {
         std::vector<uint16_t> w = plainRay(k, n);
         if (k == 1) w.insert(w.begin(), 0x1234);
         return w;
       },
       true, "flags word"},
      {"reserved flag bit", [](int k, int n) { return plainRay(k, n, k == 1 ? 0x100 : 0); }, false,
       "reserved bits"},
      {"no pulses in a ray with data", [](int k, int n) { return plainRay(k, n, 0, k == 1 ? 0 : 64); }, false,
       "pulse count 0"},
      {"pulses beyond any CPI", [](int k, int n) { return plainRay(k, n, 0, k == 1 ? 5000 : 64); }, false,
       "pulse count 5000"},
      {"empty ray with data",
       [](int k, int n) {
         std::vector<uint16_t> w = plainRay(k, n);
         if (k == 1) w[5] = fakeproc::FLAG_EMPTY;
         return w;
       },
       false, "empty ray with data word"},
      {"a data word that is no 8-bit code",
       [](int k, int n) {
         std::vector<uint16_t> w = plainRay(k, n);
         if (k == 1) w[6 + 3] = 0x0101;
         return w;
       },
       false, "not an 8-bit code"},
      {"a word after a single ray",
       [](int k, int n) {
         std::vector<uint16_t> w = plainRay(k, n);
         if (k == 0) w.push_back(0);
         return w;
       },
       false, "did not ask for"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Behaviour b;
    b.ray = c.ray;
    std::vector<std::string> args = {"-n", "3", "-bins", "100", "-nonoise", "-timeout", "5"};
    if (c.continuous) args.push_back("-cont");
    taltest::ToolRun run = runWith(b, args);
    EXPECT_EQ(run.code(), 1) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    const std::vector<RayLine> rays = rayLines(run.out);
    ASSERT_EQ(rays.size(), 1u) << run.out;   // only the first, which was right
    EXPECT_EQ(rays[0].valid, 15);
  }
}

// An empty ray (flags bit 1) is printed as empty, with no valid bin, and the
// rays after it as they come.
TEST_F(Zel8RaysFraming, EmptyRayIsPrintedAsEmpty) {
  Behaviour b;
  b.ray = [](int k, int n) { return plainRay(k, n, k == 1 ? fakeproc::FLAG_EMPTY : 0, k == 1 ? 0 : 64); };
  taltest::ToolRun run = runWith(b, {"-n", "3", "-bins", "100", "-nonoise", "-timeout", "5"});
  EXPECT_EQ(run.code(), 0) << run.err;
  const std::vector<RayLine> rays = rayLines(run.out);
  ASSERT_EQ(rays.size(), 3u) << run.out;
  EXPECT_EQ(rays[0].valid, 15);
  EXPECT_EQ(rays[1].valid, 0);
  EXPECT_EQ(rays[1].peak, "empty") << run.out;
  EXPECT_NEAR(rays[1].az, deg(2000), 0.06) << run.out;
  EXPECT_EQ(rays[2].valid, 15);
}

// The noise sample: a level only when the sample was taken and no failure
// bit came with it.  The bits latched before the sample (cleared by the
// GPARM before it) do not count.
TEST_F(Zel8RaysFraming, NoiseSampleThatFailedIsNotALevel) {
  const uint16_t before = static_cast<uint16_t>((224 - 81) * 64);   // -81 dBFS, the nominal level
  const uint16_t measured = static_cast<uint16_t>((224 - 70) * 64);
  struct Case {
    const char *name;
    uint16_t latchedBefore, snoiseLatches, options, after;
    const char *says;   // empty: the level is printed
  } cases[] = {
      {"measured", 0, 0, 0x200, measured, ""},
      {"bits of before are cleared", 0x81, 0, 0x200, measured, ""},
      {"no trigger", 0, 0x1, 0x200, 0, "# noise sample: failed (GPARM word 8 = 0x0001"},
      {"pulse length", 0, 0x2, 0x200, 0, "# noise sample: failed (GPARM word 8 = 0x0002"},
      {"missing pulse", 0, 0x80, 0x200, 0, "# noise sample: failed (GPARM word 8 = 0x0080"},
      {"not the writer", 0, 0, 0x240, 0, "# noise sample: not taken"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Behaviour b;
    b.noiseWord = before;
    b.noiseWordAfterSample = c.after;
    b.latchedBefore = c.latchedBefore;
    b.snoiseLatches = c.snoiseLatches;
    b.options = c.options;
    taltest::ToolRun run = runWith(b, {"-n", "1", "-bins", "100", "-timeout", "5"});
    EXPECT_EQ(run.code(), 0) << run.err;
    double level = NAN;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) sscanf(line.c_str(), "# noise sample: %lf dBFS", &level);
    if (!*c.says) {
      EXPECT_NEAR(level, -70.0, 0.05) << run.out;
    } else {
      EXPECT_TRUE(std::isnan(level)) << "printed as a level:\n" << run.out;
      EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("-81.0 dBFS, is not a measurement"), std::string::npos) << run.out;
    }
    EXPECT_EQ(rayLines(run.out).size(), 1u) << run.out;
  }
}

} // namespace
