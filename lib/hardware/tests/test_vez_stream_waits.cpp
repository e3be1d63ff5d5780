// How long the processor's output stream waits for a host that does not
// read, on a node with a short bound (100 ms) so that the waits are quick.
// The node counts each of its bounded waits that ran out with the FIFO still
// full; the tests count them as the bounds the stream waited, which holds
// however slowly a loaded machine runs the threads.  A host that keeps its
// side open is waited for over 30 bounds without a byte taken, the count
// starting again whenever it takes bytes; once given up, it costs each later
// write a single bound until it reads again; a host that closed its side is
// not waited for.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "vez/vez.h"
#include "vezsim/vezsim.h"

namespace {

constexpr int kBoundMs = 100;       // the node's bounded wait
constexpr int kFifoBytes = 1024;
constexpr int kGoneWaits = 30;      // bounds without a byte taken before a host counts as gone
constexpr int kProcSide = 1;        // the node's writes of the processor side

class VezStreamWaits : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(taltest::sim_init(&tree, "fifo size=1024 timeout=100\n"));
    ASSERT_EQ(iVezOpenLocked("/dev/vez/zel-proc", &proc), TAL_SUCCESS);
    out = vez_fdopen(proc, "r+");
    ASSERT_NE(out, nullptr);
    user = vez_open("/dev/vez/zel-user", O_RDWR);
    ASSERT_GE(user, 0);
  }
  void TearDown() override {
    if (out) fclose(out);
    if (user >= 0) vez_close(user);
    TreeTest::TearDown();
  }

  // The node's bounded waits of the processor side that ran out so far.
  static uint32_t bounds() {
    uint32_t n = 0;
    EXPECT_TRUE(vezsim_fifo_write_timeouts(kProcSide, &n));
    return n;
  }
  int waitingForHost() {
    vezFifoStatus st{};
    EXPECT_EQ(vez_ioctl(user, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)), 0);
    return st.in.iUsed;
  }
  // Counting words from first, n of them.
  static std::vector<uint16_t> counting(int first, int n) {
    std::vector<uint16_t> w(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) w[static_cast<size_t>(i)] = static_cast<uint16_t>(first + i);
    return w;
  }
  // Words through the stream and a flush; true when every byte went out.
  // *ms is how long it took, *waits the node's bounds that ran out meanwhile.
  bool put(const std::vector<uint16_t> &words, int *ms = nullptr, uint32_t *waits = nullptr) {
    clearerr(out);
    const uint32_t b0 = bounds();
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = fwrite(words.data(), 2, words.size(), out) == words.size() && fflush(out) == 0;
    const int err = errno;
    if (ms)
      *ms = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    if (waits) *waits = bounds() - b0;
    if (!ok) {
      EXPECT_EQ(err, ETIMEDOUT);
    }
    return ok;
  }
  // The host reads n words, waiting for them within the bound of an event
  // (or until the writer has finished, *result no longer -1, and nothing more
  // waits).
  std::vector<uint16_t> take(size_t n, const std::atomic<int> *result = nullptr) {
    std::vector<uint16_t> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
      uint16_t buf[512];
      const size_t want = std::min(n - got.size(), sizeof buf / 2);
      const ssize_t k = vez_read(user, buf, want * 2);
      if (k < 0) break;
      if (k == 0 && result && result->load() != -1 && waitingForHost() == 0) break;
      got.insert(got.end(), buf, buf + k / 2);
    }
    return got;
  }
  // Waits (bounded) until the node's count of bounds reaches n; false at
  // the bound or once the writer has finished (*result no longer -1).
  static bool boundsReach(uint32_t n, const std::atomic<int> &result) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
    while (bounds() < n) {
      if (std::chrono::steady_clock::now() > end || result.load() != -1) return false;
      usleep(2000);
    }
    return true;
  }

  int32_t proc = -1;
  FILE *out = nullptr;
  int user = -1;
};

// A host away for ten of the node's bounds, with the FIFO full and more
// words to come, still gets every word in order.
TEST_F(VezStreamWaits, AHostAwayForTenBoundsGetsEveryWordInOrder) {
  const std::vector<uint16_t> words = counting(1, 4096);   // eight FIFOs full
  const uint32_t b0 = bounds();
  std::atomic<int> result{-1};
  std::thread writer([&] { result = put(words) ? 1 : 0; });
  const bool away = boundsReach(b0 + 10, result);
  const std::vector<uint16_t> got = take(words.size(), &result);
  writer.join();
  ASSERT_TRUE(away);
  EXPECT_EQ(result.load(), 1) << "the stream gave the host up";
  ASSERT_EQ(got.size(), words.size());
  for (size_t i = 0; i < words.size(); i++) ASSERT_EQ(got[i], words[i]) << "word " << i;
}

// A host that keeps its side open and reads nothing: the first write that
// finds the FIFO full waits 30 bounds and gives up; each later write then
// costs one bound (at most about one: the slack is for a loaded machine).
// Once the host has read, the next stall is waited for in full again, and
// after it each later write costs one bound again.
TEST_F(VezStreamWaits, AHostThatStopsReadingIsGivenUpOncePerStall) {
  const std::vector<uint16_t> fill = counting(1, kFifoBytes / 2);
  uint32_t waits = 0;
  int ms = 0;
  ASSERT_TRUE(put(fill, &ms, &waits));
  ASSERT_EQ(waits, 0u);
  ASSERT_EQ(waitingForHost(), kFifoBytes);
  auto laterWritesCostOneBound = [&](const char *after) {
    for (int k = 0; k < 3; k++) {
      SCOPED_TRACE(std::string("later write ") + std::to_string(k + 1) + " after the " + after);
      EXPECT_FALSE(put(counting(20000, 32), &ms, &waits));
      EXPECT_EQ(waits, 1u) << ms << " ms";
      EXPECT_LT(ms, 10 * kBoundMs);
    }
  };

  EXPECT_FALSE(put(counting(10000, 32), &ms, &waits));
  EXPECT_EQ(waits, static_cast<uint32_t>(kGoneWaits)) << ms << " ms";
  EXPECT_GE(ms, kGoneWaits * kBoundMs);
  laterWritesCostOneBound("first stall");

  // The host reads what the FIFO holds (the words given up never came), and
  // stops again: the next stall, within one write, is waited for in full.
  const std::vector<uint16_t> got = take(fill.size());
  ASSERT_EQ(got, fill);
  EXPECT_FALSE(put(counting(30000, kFifoBytes / 2 + 32), &ms, &waits));
  // One bound that ended with the FIFO filled by this write, then 30 empty ones.
  EXPECT_EQ(waits, static_cast<uint32_t>(1 + kGoneWaits)) << ms << " ms";
  laterWritesCostOneBound("second stall");
  EXPECT_EQ(take(kFifoBytes / 2), counting(30000, kFifoBytes / 2));
}

// A host that closed its side is not waited for: a write to the full FIFO
// ends after the node's own bound, the first time as well as later.
TEST_F(VezStreamWaits, AClosedHostCostsNoWait) {
  ASSERT_TRUE(put(counting(1, kFifoBytes / 2)));
  vez_close(user);
  user = -1;
  for (int k = 0; k < 2; k++) {
    SCOPED_TRACE("write " + std::to_string(k + 1));
    uint32_t waits = 0;
    int ms = 0;
    EXPECT_FALSE(put(counting(100, 32), &ms, &waits));
    EXPECT_EQ(waits, 1u) << ms << " ms";
    EXPECT_LT(ms, 10 * kBoundMs);
  }
}

// A host that reads a little every three bounds, 25 times (75 bounds of
// waiting in all, 50 of them without a byte taken), is never given up.
TEST_F(VezStreamWaits, ASlowButSteadyHostIsNeverGivenUp) {
  constexpr int kReads = 25, kChunk = 32;
  const std::vector<uint16_t> words = counting(1, kFifoBytes / 2 + kReads * kChunk);
  std::atomic<int> result{-1};
  uint32_t b = bounds();
  std::thread writer([&] { result = put(words) ? 1 : 0; });
  std::vector<uint16_t> got;
  bool steady = true;
  for (int k = 0; k < kReads && steady; k++) {
    steady = boundsReach(b + 3, result);
    b = bounds();
    const std::vector<uint16_t> part = take(kChunk, &result);
    got.insert(got.end(), part.begin(), part.end());
  }
  const std::vector<uint16_t> rest = take(words.size() - got.size(), &result);
  got.insert(got.end(), rest.begin(), rest.end());
  writer.join();
  ASSERT_TRUE(steady);
  EXPECT_EQ(result.load(), 1) << "the stream gave a reading host up";
  EXPECT_EQ(got, words);
}

}  // namespace
