// zel8rays' checks of the processor's output at their edges, against a
// small processor on the other side of the simulated word FIFO: the start-up
// wait for the IOTEST echo (a word right behind it, an earlier client's
// words that come late), the header configuration that GPARM shows, and the
// flags word, pulse count and trailing words of a ray.
#include <gtest/gtest.h>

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

class Zel8RaysBounds : public FakeProcSide {};

// Ray lines printed (the lines that begin with the ray's number).
int rayLines(const std::string &out) {
  int n = 0;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    int ray = 0;
    double az = 0;
    n += sscanf(line.c_str(), "%d %lf", &ray, &az) == 2;
  }
  return n;
}

// Before its first command the client waits for the echo of its IOTEST:
// a word right behind the echo (read together with it) means the output is
// not in step; an earlier client's words may come as late as -timeout + 8 s
// after the client began, here 3 s with -timeout 1.  The fake counts the
// 3 s from the moment the client's first word reached it, so a slow start
// of the client does not shorten them.
TEST_F(Zel8RaysBounds, StartUpWaitForTheEcho) {
  struct Case {
    const char *name;
    Behaviour b;
    bool taken;
    const char *says;   // on stderr
  };
  std::vector<Case> cases;
  {
    Behaviour b;
    b.wordAfterEcho = true;
    cases.push_back({"a word right behind the echo", b, false, "words follow the echo of IOTEST"});
  }
  {
    Behaviour b;
    b.leftoverWords = 406;
    b.leftoverDelayMs = 3000;
    cases.push_back({"an earlier client's words 3 s late", b, true, "dropped 406 words an earlier client left"});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    taltest::ToolRun run = runWith(c.b, {"-n", "1", "-bins", "100", "-nonoise", "-timeout", "1"});
    EXPECT_EQ(run.code(), c.taken ? 0 : 1) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(rayLines(run.out), c.taken ? 1 : 0) << run.out;
  }
}

// GPARM word 42 must show exactly the configuration set (0x25): one that
// holds more groups (0x27: the PRT word as well) shifts every word behind
// the angles.
TEST_F(Zel8RaysBounds, HeaderConfigurationMustBeTheOneSet) {
  struct Case {
    uint16_t shown;
    bool taken;
  } cases[] = {{0x25, true}, {0x27, false}, {0x24, false}};
  for (const Case &c : cases) {
    char name[32];
    snprintf(name, sizeof name, "0x%04X", c.shown);
    SCOPED_TRACE(name);
    Behaviour b;
    b.ignoreCfghdr = true;
    b.headerConfig = c.shown;
    taltest::ToolRun run = runWith(b, {"-n", "2", "-bins", "100", "-nonoise", "-timeout", "5"});
    EXPECT_EQ(run.code(), c.taken ? 0 : 1) << run.err;
    EXPECT_EQ(rayLines(run.out), c.taken ? 2 : 0) << run.out;
    if (!c.taken) {
      char says[96];
      snprintf(says, sizeof says, "ray header configuration is 0x%04X, not the 0x0025 set", c.shown);
      EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
    }
  }
}

// The second of three single-PROC rays carries the value; a refused ray is
// not printed (only the first is), a taken one is.  The flags word has
// bits 0-6 and bit 3 (angles held) defined; a CPI has at most 1,024 pulses;
// after the last ray of single PROCs nothing may follow.
TEST_F(Zel8RaysBounds, RayWordsAtTheirLimits) {
  struct Case {
    const char *name;
    std::function<std::vector<uint16_t>(int, int)> ray;
    bool taken;
    int printed;
    const char *says;
  } cases[] = {
      {"flags 0x0008 (angles held)", [](int k, int n) { return plainRay(k, n, k == 1 ? 0x0008 : 0); }, true, 3, ""},
      {"flags 0x0074 (sector bank 7)", [](int k, int n) { return plainRay(k, n, k == 1 ? 0x0074 : 0); }, true, 3, ""},
      {"flags 0x0080", [](int k, int n) { return plainRay(k, n, k == 1 ? 0x0080 : 0); }, false, 1,
       "flags word 0x0080 has reserved bits set"},
      {"flags 0x8000", [](int k, int n) { return plainRay(k, n, k == 1 ? 0x8000 : 0); }, false, 1,
       "flags word 0x8000 has reserved bits set"},
      {"1024 pulses", [](int k, int n) { return plainRay(k, n, 0, k == 1 ? 1024 : 64); }, true, 3, ""},
      {"1025 pulses", [](int k, int n) { return plainRay(k, n, 0, k == 1 ? 1025 : 64); }, false, 1,
       "pulse count 1025 is not one of a ray"},
      {"a word after the last ray",
       [](int k, int n) {
         std::vector<uint16_t> w = plainRay(k, n);
         if (k == 2) w.push_back(0);
         return w;
       },
       false, 3, "2 bytes came after the last ray's words"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Behaviour b;
    b.ray = c.ray;
    taltest::ToolRun run = runWith(b, {"-n", "3", "-bins", "100", "-nonoise", "-timeout", "5"});
    EXPECT_EQ(run.code(), c.taken ? 0 : 1) << run.err;
    EXPECT_EQ(rayLines(run.out), c.printed) << run.out;
    if (!c.taken) {
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
  }
}

} // namespace
