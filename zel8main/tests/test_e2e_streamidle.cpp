// The stream left to another writer: with "Archive" chosen as the writer of
// time-series unit 0 and nothing playing, rays come empty, and the processor
// logs once that its stream has no pulses and which writer it waits for;
// with "Local ZEL8" chosen again the rays are computed and the log says the
// pulses are back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host_link.h"
#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"
#include "zel8main/host.h"
#include "zel8ts.h"

namespace {

class StreamIdle : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override {
    return {"zel8_global",    "zel8_mmproc",    "zel8_ctshare",   "zel8_global_cluster", "tavo_rtq_buffer",
            "tavo_antenna",   "libs_antenna_cluster", "tavo_pedsim", "zel8ts_mutex",     "zel8ts_ctrl-0",
            "zel8ts_data-0",  "zel8ts_ctrl-1",  "zel8ts_data-1",  "zel8ts_ctrl-2",       "zel8ts_data-2"};
  }
  void TearDown() override {
    if (switcher) zel8tsDetach(switcher);
    link.close();
    if (pid > 0) {
      kill(pid, SIGTERM);
      std::string rest;
      taltest::read_until(outFd, "\x01never", taltest::kEventBoundMs, &rest);
      if (!taltest::wait_child(pid, taltest::kEventBoundMs, nullptr)) {
        kill(pid, SIGKILL);
        taltest::wait_child(pid, taltest::kEventBoundMs, nullptr);
      }
    }
    if (outFd >= 0) close(outFd);
    TreeTest::TearDown();
  }
  // One ray of 100 bins of DBZ; whether it came flagged empty.
  bool rayEmpty() {
    const int words = 5 + 100;
    std::vector<uint16_t> ray(static_cast<size_t>(words));
    EXPECT_TRUE(link.send({PROC_DBZ}));
    EXPECT_TRUE(link.read(ray.data(), words, taltest::kEventBoundMs));
    return (ray[4] & 2) != 0;
  }
  static constexpr uint16_t PROC_DBZ = OP_PROC | (1u << 14);
  pid_t pid = -1;
  int outFd = -1;
  hostlink::HostLink link;
  zel8tsStream *switcher = nullptr;
};

int count(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t i = text.find(part); i != std::string::npos; i = text.find(part, i + 1)) n++;
  return n;
}

TEST_F(StreamIdle, NoPulsesAreLoggedOnceWithTheWriterWaitedFor) {
  ASSERT_TRUE(taltest::sim_init(&tree,
                                "card zel8rx 0 rev=3\n"
                                "scenario seed=5 lambda=0.053\n"
                                "noise power=-70\n"
                                "target range=12 extent=4 power=-30 velocity=5 width=1\n"));
  pid = taltest::tool_start(&tree, "zel8main", {"-procs", "1"}, &outFd, true);
  ASSERT_GT(pid, 0);
  std::string log;
  ASSERT_TRUE(taltest::read_until(outFd, "now operational", taltest::kStartBoundMs, &log)) << log;
  ASSERT_TRUE(link.open());
  ASSERT_TRUE(link.send({hostExtWord(XOP_CFGHDR), 0x21, 0}));
  ASSERT_TRUE(link.send(hostlink::rangeMaskWords(4, 100, 4)));
  EXPECT_FALSE(rayEmpty());

  // The switch (writer 6, as tsselect) chooses the archive, which plays nothing.
  tal_status st = 0;
  switcher = zel8tsAttach(&st, 0, 6);
  ASSERT_NE(switcher, nullptr);
  iTsSelectWriter(switcher, 2);
  // The first rays may still be made of pulses written before the switch.
  bool last = false;
  for (int r = 0; r < 4; r++) last = rayEmpty();
  EXPECT_TRUE(last);
  const std::string idle = "No pulses in stream 0 for ";
  std::string text;
  taltest::read_until(outFd, idle, taltest::kEventBoundMs, &text);
  log += text;
  text.clear();
  // More empty rays add no line.
  for (int r = 0; r < 2; r++) EXPECT_TRUE(rayEmpty());
  taltest::read_until(outFd, "\x01never", 500, &text);
  log += text;
  EXPECT_EQ(count(log, idle), 1) << log;
  EXPECT_NE(log.find(" ms: it waits for writer \"Archive\" (active \""), std::string::npos) << log;
  EXPECT_NE(log.find("rays are empty until \"Local ZEL8\" is chosen in tsselect"), std::string::npos) << log;

  // "Local ZEL8" again: computed rays, and the return is logged.
  iTsSelectWriter(switcher, 1);
  bool computed = false;
  for (int r = 0; r < 5 && !computed; r++) computed = !rayEmpty();
  EXPECT_TRUE(computed);
  text.clear();
  EXPECT_TRUE(taltest::read_until(outFd, "Pulses again in stream 0 (writer \"ZEL8/Main\")",
                                  taltest::kEventBoundMs, &text))
      << log << text;
}

} // namespace
