// The stream left to another writer: with "Archive" chosen as the writer of
// time-series unit 0 and nothing playing, rays come empty, and the processor
// logs once that its stream has no pulses and which writer it waits for;
// with "Local ZEL8" chosen again the rays are computed and the log says the
// pulses are back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_on_cards.h"
#include "taltest/bounds.h"
#include "zel8main/host.h"
#include "zel8ts.h"

namespace {

class StreamIdle : public HostOnCards {
protected:
  void TearDown() override {
    if (switcher) zel8tsDetach(switcher);
    HostOnCards::TearDown();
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
  zel8tsStream *switcher = nullptr;
};

TEST_F(StreamIdle, NoPulsesAreLoggedOnceWithTheWriterWaitedFor) {
  ASSERT_NO_FATAL_FAILURE(startWithHost());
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
  EXPECT_EQ(occurrences(log, idle), 1u) << log;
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
