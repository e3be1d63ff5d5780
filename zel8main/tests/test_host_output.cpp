// Output words to a host that stopped reading: with the FIFO full every
// flush fails at the driver's time-out, a ray at a time; the failure is said
// once and counted, and the first flush that reaches the host again says the
// count and that the words flow again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test_host_fixture.h"

namespace {

using namespace hosttest;

class HostOutputStall : public HostTest {
protected:
  // Reports holding part.
  static size_t saidWith(const std::string &part) {
    size_t n = 0;
    for (const std::string &t : taltest::reports()) n += t.find(part) != std::string::npos;
    return n;
  }
  static std::string allSaid() {
    std::string s;
    for (const std::string &t : taltest::reports()) s += t + "\n";
    return s;
  }
  // Words the host reads now (the FIFO holds them already).
  std::vector<uint16_t> hostReadsAll() { return recv(static_cast<size_t>(waitingForHost())); }
};

constexpr int kFifoWords = 65536 / 2;   // the fixture's FIFO
constexpr int kRayWords = 100;          // fits the stream's buffer: one flush a ray

void writeRay(uint16_t tag) {
  for (int i = 0; i < kRayWords; i++) wout(tag + i);
  wout_fflush();
}

TEST_F(HostOutputStall, AHostThatStopsReadingIsSaidOnceThenCountedAndItsReturnOnce) {
  // Nobody reads: the FIFO fills up, and is full without a failure.
  for (int i = 0; i < kFifoWords; i++) wout(i);
  wout_fflush();
  ASSERT_EQ(waitingForHost(), kFifoWords);
  ASSERT_TRUE(taltest::reports().empty()) << allSaid();

  // Ten rays that find no room: one line, with the call that failed.
  constexpr int kLost = 10;
  for (int r = 0; r < kLost; r++) writeRay(0x1000);
  EXPECT_EQ(saidWith("<wout_fflush()>"), 1u) << allSaid();
  EXPECT_EQ(saidWith("Connection timed out <wout_fflush()>"), 1u) << allSaid();
  EXPECT_EQ(saidWith("again"), 0u) << allSaid();
  EXPECT_EQ(waitingForHost(), kFifoWords);

  // The host reads again: the next ray reaches it whole, the count of the
  // failures not said and the return are said once each.
  EXPECT_EQ(hostReadsAll().size(), static_cast<size_t>(kFifoWords));
  taltest::reports().clear();
  writeRay(0x2000);
  const std::string count = std::to_string(kLost - 1) + " more times in ";
  ASSERT_EQ(saidWith("Connection timed out <wout_fflush()>: " + count), 1u) << allSaid();
  EXPECT_EQ(saidWith("Output words reach the host again"), 1u) << allSaid();
  EXPECT_EQ(taltest::reports().size(), 2u) << allSaid();
  const std::vector<uint16_t> ray = hostReadsAll();
  ASSERT_EQ(ray.size(), static_cast<size_t>(kRayWords));
  for (int i = 0; i < kRayWords; i++) EXPECT_EQ(ray[i], 0x2000 + i) << i;

  // Flowing on: nothing more is said.
  taltest::reports().clear();
  for (int r = 0; r < 3; r++) {
    writeRay(0x3000);
    EXPECT_EQ(hostReadsAll().size(), static_cast<size_t>(kRayWords));
  }
  EXPECT_TRUE(taltest::reports().empty()) << allSaid();
}

// A flush with nothing in the stream's buffer is no sign of a host reading:
// the processor flushes before every command word it waits for.
TEST_F(HostOutputStall, AnEmptyFlushDoesNotSayTheOutputFlowsAgain) {
  for (int i = 0; i < kFifoWords; i++) wout(i);
  wout_fflush();
  writeRay(0x1000);
  writeRay(0x1000);
  ASSERT_EQ(saidWith("<wout_fflush()>"), 1u) << allSaid();
  taltest::reports().clear();
  for (int i = 0; i < 3; i++) wout_fflush();
  EXPECT_TRUE(taltest::reports().empty()) << allSaid();
  // Still full: a further ray is counted, not said.
  writeRay(0x1000);
  EXPECT_TRUE(taltest::reports().empty()) << allSaid();
  EXPECT_EQ(hostReadsAll().size(), static_cast<size_t>(kFifoWords));
  writeRay(0x2000);
  EXPECT_EQ(saidWith("<wout_fflush()>: 2 more times in "), 1u) << allSaid();
  EXPECT_EQ(saidWith("Output words reach the host again"), 1u) << allSaid();
}

// A ray longer than the stream's buffer to a host that stopped reading: the
// buffer overflows inside the ray, so wout itself fails (and the flush at
// the ray's end may fail as well).  Each call's failures are said and
// counted under that call: the first wout failure once, the later ones (at
// least one in each further ray) in wout's own count line when the host
// reads again, and the flushes at most once a ray.
TEST_F(HostOutputStall, AFailingWoutIsCountedUnderItsOwnCall) {
  for (int i = 0; i < kFifoWords; i++) wout(i);
  wout_fflush();
  ASSERT_EQ(waitingForHost(), kFifoWords);
  ASSERT_TRUE(taltest::reports().empty()) << allSaid();

  constexpr int kRays = 4, kLongRay = 3 * BUFSIZ;   // words: six buffers of BUFSIZ bytes
  for (int r = 0; r < kRays; r++) {
    for (int i = 0; i < kLongRay; i++) wout(0x1000 + i);
    wout_fflush();
  }
  EXPECT_EQ(saidWith("Connection timed out <wout()>"), 1u) << allSaid();
  EXPECT_LE(saidWith("Connection timed out <wout_fflush()>"), 1u) << allSaid();
  EXPECT_EQ(saidWith("more time"), 0u) << allSaid();

  EXPECT_EQ(hostReadsAll().size(), static_cast<size_t>(kFifoWords));
  taltest::reports().clear();
  writeRay(0x2000);
  // "Connection timed out <wout()>: N more times in M s" with N >= kRays - 1.
  int writes = -1, flushes = 0;
  for (const std::string &t : taltest::reports()) {
    size_t at = t.find("<wout()>: ");
    if (at != std::string::npos) {
      EXPECT_EQ(writes, -1) << "a second count line of wout\n" << allSaid();
      writes = atoi(t.c_str() + at + 10);
    }
    at = t.find("<wout_fflush()>: ");
    if (at != std::string::npos) flushes = atoi(t.c_str() + at + 17);
  }
  EXPECT_GE(writes, kRays - 1) << allSaid();
  EXPECT_LE(flushes, kRays - 1) << allSaid();
  EXPECT_EQ(saidWith("Output words reach the host again"), 1u) << allSaid();
  const std::vector<uint16_t> ray = hostReadsAll();
  ASSERT_EQ(ray.size(), static_cast<size_t>(kRayWords));
  for (int i = 0; i < kRayWords; i++) EXPECT_EQ(ray[i], 0x2000 + i) << i;
}

} // namespace
