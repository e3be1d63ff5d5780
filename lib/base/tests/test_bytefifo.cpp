// The byte FIFO: capacity, wrap-around, limits, and one writer and one
// reader process sharing it through a shared memory segment.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "taltest/bounds.h"
#include "tal/bytefifo.h"
#include "tal/shmem.h"
#include "taltest/tree.h"

namespace {

// Exercises a FIFO of 16-bit slots, first within one process and then between a writer and a
// reader process over shared memory. This generator yields the same bytes for the same seed, so
// the reader can rebuild what the writer sent and compare without a second channel. The
// single-process tests also look at the header words directly: f[0] is the slot count, f[1] the
// write index and f[2] the read index.
std::vector<uint8_t> pattern(int n, int seed) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
  for (uint8_t &b : v) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

TEST(ByteFifo, CapacityAndLimits) {
  uint16_t f[32];
  bfifo_init(f, sizeof f);
  // The 64 bytes are 32 words; three go to the header, leaving 29 slots. One slot stays empty, so
  // 28 values fit.
  EXPECT_EQ(f[0], 29);
  EXPECT_EQ(bfifo_count(f), 0);
  EXPECT_EQ(bfifo_space(f), 28);
  EXPECT_EQ(bfifo_read(f), -1);
  char out[64];
  EXPECT_EQ(bfifo_read_array(f, out, 10), -1);   // empty is -1, not 0

  auto data = pattern(29, 1);
  // A block that does not fit is refused whole, never cut.
  EXPECT_EQ(bfifo_write_array(f, data.data(), 29), -1);
  EXPECT_EQ(bfifo_count(f), 0);   // nothing written
  EXPECT_EQ(bfifo_write_array(f, data.data(), 28), 28);
  EXPECT_EQ(bfifo_space(f), 0);
  EXPECT_EQ(bfifo_write(f, 'x'), -1);
  // Asking for more than is stored returns what is there.
  EXPECT_EQ(bfifo_read_array(f, out, 64), 28);
  EXPECT_EQ(memcmp(out, data.data(), 28), 0);
}

TEST(ByteFifo, WrapAroundReadsInTwoParts) {
  uint16_t f[32];
  bfifo_init(f, sizeof f);
  auto a = pattern(20, 2), b = pattern(20, 3);
  char out[64];
  ASSERT_EQ(bfifo_write_array(f, a.data(), 20), 20);
  ASSERT_EQ(bfifo_read_array(f, out, 15), 15);
  // Five values remain at slots 15 to 19. The new block fills slots 20 to 28 with nine values and
  // puts the other eleven at the start.
  ASSERT_EQ(bfifo_write_array(f, b.data(), 20), 20);
  EXPECT_EQ(f[1], 11);   // write index wrapped: (20 + 20) mod 29
  EXPECT_EQ(bfifo_count(f), 25);
  ASSERT_EQ(bfifo_read_array(f, out, 30), 25);
  EXPECT_EQ(memcmp(out, a.data() + 15, 5), 0);
  EXPECT_EQ(memcmp(out + 5, b.data(), 20), 0);
  EXPECT_EQ(bfifo_count(f), 0);
  // Equal indexes mean an empty FIFO.
  EXPECT_EQ(f[1], f[2]);
}

TEST(ByteFifo, SingleWordsKeepTheirValueAndWrap) {
  uint16_t f[8];   // capacity 5, room for 4
  bfifo_init(f, sizeof f);
  // Each round moves the indexes by four in a ring of five, so seven rounds start from every slot
  // at least once. Values above 255 show that a slot holds more than a byte.
  for (int round = 0; round < 7; ++round) {
    for (int i = 0; i < 4; ++i) ASSERT_EQ(bfifo_write(f, 0x100 * round + i), 1);
    EXPECT_EQ(bfifo_write(f, 9), -1);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(bfifo_read(f), 0x100 * round + i);
    EXPECT_EQ(bfifo_read(f), -1);
  }
}

TEST(ByteFifo, UnusableHeadersNeverTouchOutsideTheArray) {
  uint16_t f[16];
  // Four bytes are two words, fewer than the header alone needs.
  bfifo_init(f, 4);   // too small for any slot
  EXPECT_EQ(f[0], 0);
  EXPECT_EQ(bfifo_count(f), 0);
  EXPECT_EQ(bfifo_space(f), 0);
  EXPECT_EQ(bfifo_write(f, 1), -1);

  bfifo_init(f, sizeof f);
  // With 16 words there are 13 slots, so 500 is out of range and even a write of zero bytes must
  // fail.
  f[1] = 500;   // a damaged write index
  uint8_t one = 1;
  char out[4];
  EXPECT_EQ(bfifo_count(f), 0);
  EXPECT_EQ(bfifo_write_array(f, &one, 1), -1);
  EXPECT_EQ(bfifo_write_array(f, &one, 0), -1);
  EXPECT_EQ(bfifo_read_array(f, out, 1), -1);
}

class ByteFifoShared : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {"chat_fifo"}; }
};

TEST_F(ByteFifoShared, OneMegabyteFromWriterProcessToReaderProcess) {
  constexpr int kSegment = 4096;
  constexpr int kTotal = 1 << 20;
  void *addr = nullptr;
  int size = 0, sid = 0;
  int16_t fresh = 0;
  ASSERT_EQ(tal_shmem_map(kSegment, "chat_fifo", true, &addr, &size, &sid, &fresh), TAL_SUCCESS);
  uint16_t *f = static_cast<uint16_t *>(addr);
  // Done before the fork, so that both processes find a ready FIFO.
  bfifo_init(f, kSegment);

  pid_t writer = fork_child([&] {
    auto data = pattern(kTotal, 7);
    int sent = 0;
    uint32_t x = 5;
    while (sent < kTotal) {
      x = x * 1664525u + 1013904223u;
      // The shift leaves ten bits, so chunks run from 1 to 700.
      int chunk = 1 + static_cast<int>(x >> 22) % 700;   // odd sizes, some larger than the room
      if (chunk > kTotal - sent) chunk = kTotal - sent;
      int r = bfifo_write_array(f, data.data() + sent, chunk);
      // When there is no room, sent stays put and the same data is tried again, with a newly drawn
      // chunk size.
      if (r == -1) {
        sched_yield();
        continue;
      }
      // A partial write breaks the all-or-nothing rule; exit code 3 makes the parent's status
      // check fail.
      if (r != chunk) return 3;
      sent += r;
    }
    return 0;
  });

  auto expect = pattern(kTotal, 7);
  std::vector<char> got(static_cast<size_t>(kTotal));
  int received = 0;
  while (received < kTotal) {
    int want = kTotal - received < 1000 ? kTotal - received : 1000;
    int r = bfifo_read_array(f, got.data() + received, want);
    if (r == -1) {
      int status;
      if (taltest::wait_child(writer, 0, &status)) break;   // writer gone with data missing
      sched_yield();
      continue;
    }
    received += r;
  }
  int status = -1;
  ASSERT_TRUE(taltest::wait_child(writer, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(received, kTotal);
  EXPECT_EQ(memcmp(got.data(), expect.data(), kTotal), 0);
  EXPECT_EQ(bfifo_count(f), 0);
  EXPECT_EQ(tal_shmem_unmap(addr, size, sid), TAL_SUCCESS);
}

} // namespace
