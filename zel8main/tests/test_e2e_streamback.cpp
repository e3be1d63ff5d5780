// The stream's pulses back after an idle stretch: the return is logged once,
// when the first CPI finds pulses again, and the CPIs after it add nothing
// to the log.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "host_on_cards.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"
#include "zel8main/host.h"
#include "zel8ts.h"

namespace {

class StreamBack : public HostOnCards {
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

TEST_F(StreamBack, PulsesAgainIsLoggedOnceNotAfterEveryCpi) {
  ASSERT_NO_FATAL_FAILURE(startWithHost());
  ASSERT_TRUE(link.send(hostlink::rangeMaskWords(4, 100, 4)));
  EXPECT_FALSE(rayEmpty());

  // The archive chosen as the writer: it plays nothing, the stream idles.
  tal_status st = 0;
  switcher = zel8tsAttach(&st, 0, 6);
  ASSERT_NE(switcher, nullptr);
  iTsSelectWriter(switcher, 2);
  bool empty = false;
  for (int r = 0; r < 10 && !empty; r++) empty = rayEmpty();
  ASSERT_TRUE(empty);
  std::string text;
  ASSERT_TRUE(taltest::read_until(outFd, "No pulses in stream 0 for ", taltest::kEventBoundMs, &text)) << text;

  // This processor again: the first computed rays, and the return's line.
  iTsSelectWriter(switcher, 1);
  bool computed = false;
  for (int r = 0; r < 10 && !computed; r++) computed = !rayEmpty();
  ASSERT_TRUE(computed);
  const std::string back = "Pulses again in stream 0 (writer \"ZEL8/Main\")";
  std::string after;
  ASSERT_TRUE(taltest::read_until(outFd, back, taltest::kEventBoundMs, &after)) << after;
  // Many CPIs more, each of them fed.
  for (int r = 0; r < 8; r++) EXPECT_FALSE(rayEmpty()) << r;

  // The whole rest of the log, up to the program's end.
  kill(pid, SIGTERM);
  std::string rest;
  taltest::read_until(outFd, "\x01never", taltest::kEventBoundMs, &rest);
  int status = 0;
  EXPECT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status)) << rest;
  close(outFd);
  pid = -1;
  EXPECT_EQ(occurrences(after + rest, "Pulses again in stream 0"), 1u) << after << rest;
}

} // namespace
