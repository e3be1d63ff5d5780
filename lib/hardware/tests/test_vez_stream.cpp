// The processor side of the word FIFO as a buffered stream on the simulator:
// words reach the host when the stream is flushed, the descriptor serves the
// FIFO requests and the lock, and closing the stream closes the node.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "vez/vez.h"

namespace {

class VezStream : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(taltest::sim_init(&tree, "fifo size=1024 timeout=200\n"));
  }
  static vezFifoStatus status(int fd) {
    vezFifoStatus st{};
    EXPECT_EQ(vez_ioctl(fd, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)), 0);
    return st;
  }
};

TEST_F(VezStream, ProcessorStreamCarriesWordsBothWays) {
  int32_t proc;
  ASSERT_EQ(iVezOpenLocked("/dev/vez/zel-proc", &proc), TAL_SUCCESS);
  FILE *out = vez_fdopen(proc, "r+");
  ASSERT_NE(out, nullptr);
  int user = vez_open("/dev/vez/zel-user", O_RDWR);
  ASSERT_GE(user, 0);

  // Output words wait in the stream's buffer until it is flushed.
  const uint16_t words[3] = {0x0006, 0xBEEF, 0x1234};
  ASSERT_EQ(fwrite(words, 2, 3, out), 3u);
  EXPECT_EQ(status(proc).out.iUsed, 0);
  ASSERT_EQ(fflush(out), 0);
  EXPECT_EQ(status(proc).out.iUsed, 6);
  uint16_t got[3] = {};
  ASSERT_EQ(vez_read(user, got, sizeof got), 6);
  EXPECT_EQ(got[1], 0xBEEF);
  EXPECT_EQ(got[2], 0x1234);

  // Host words are read on the descriptor (as the command reader does) or the stream.
  const uint16_t cmd[2] = {0x0009, 0x0016};
  ASSERT_EQ(vez_write(user, cmd, sizeof cmd), 4);
  EXPECT_EQ(status(proc).in.iUsed, 4);
  uint16_t in[2] = {};
  ASSERT_EQ(fread(in, 2, 2, out), 2u);
  EXPECT_EQ(in[0], 0x0009);
  EXPECT_EQ(in[1], 0x0016);

  // The stream gives back its descriptor (fileno of a simulated stream is -1).
  EXPECT_EQ(vez_stream_fd(out), proc);
  EXPECT_EQ(vez_stream_fd(stderr), 2);
  EXPECT_EQ(vez_stream_fd(nullptr), -1);

  // Clearing the output drops what the host has not read.
  ASSERT_EQ(fwrite(words, 2, 3, out), 3u);
  ASSERT_EQ(fflush(out), 0);
  ASSERT_EQ(vez_ioctl(proc, RDAIOC_FIFORESETOUT), 0);
  EXPECT_EQ(status(user).in.iUsed, 0);

  // Closing the stream closes the node: the lock and the open count go.
  EXPECT_EQ(status(user).iOtherOpen, 1);
  ASSERT_EQ(fclose(out), 0);
  EXPECT_EQ(status(user).iOtherOpen, 0);
  int32_t again;
  ASSERT_EQ(iVezOpenLocked("/dev/vez/zel-proc", &again), TAL_SUCCESS);
  vez_close(again);
  vez_close(user);
}

TEST_F(VezStream, UnbufferedTtyStreamReachesTheTool) {
  int tty = vez_open("/dev/vez/zel-proc-byte", O_RDWR);
  ASSERT_GE(tty, 0);
  FILE *f = vez_fdopen(tty, "r+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(setvbuf(f, nullptr, _IONBF, 0), 0);
  ASSERT_GE(fputs("Main Menu\r\n", f), 0);
  EXPECT_EQ(taltest::sim_tool("tty"), "Main Menu\r\n");
  fclose(f);
}

// A host that reads nothing for longer than the node's write bound (held
// off on a loaded machine, or stopped for a while) still gets every word in
// order once it reads again: the stream waits for it instead of dropping the
// rest of its buffer, which would put every later answer out of step.
TEST_F(VezStream, AReaderHeldOffLongerThanTheNodesBoundGetsEveryWordInOrder) {
  int32_t proc;
  ASSERT_EQ(iVezOpenLocked("/dev/vez/zel-proc", &proc), TAL_SUCCESS);
  FILE *out = vez_fdopen(proc, "r+");
  ASSERT_NE(out, nullptr);
  int user = vez_open("/dev/vez/zel-user", O_RDWR);
  ASSERT_GE(user, 0);

  // 4,096 counting words: four times the FIFO's 1,024 bytes.
  constexpr int kWords = 4096;
  std::vector<uint16_t> words(kWords);
  for (int i = 0; i < kWords; i++) words[i] = static_cast<uint16_t>(i * 7 + 1);
  std::atomic<int> flushed{1};
  std::thread writer([&] {
    const bool ok = fwrite(words.data(), 2, kWords, out) == kWords && fflush(out) == 0;
    flushed = ok ? 0 : -1;
  });
  // The FIFO fills; the reader then stays away for three times the node's
  // 200 ms bound (the condition under test, not a wait for an event).
  const auto t0 = std::chrono::steady_clock::now();
  while (status(user).in.iUsed < 1024 &&
         std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(taltest::kEventBoundMs))
    usleep(2000);
  EXPECT_EQ(status(user).in.iUsed, 1024);
  usleep(600000);

  std::vector<uint16_t> got;
  const auto t1 = std::chrono::steady_clock::now();
  while (got.size() < static_cast<size_t>(kWords) &&
         std::chrono::steady_clock::now() - t1 < std::chrono::milliseconds(taltest::kEventBoundMs)) {
    uint16_t buf[512];
    const ssize_t n = vez_read(user, buf, sizeof buf);
    ASSERT_GE(n, 0);
    ASSERT_EQ(n % 2, 0);  // the writer only writes whole words here
    got.insert(got.end(), buf, buf + n / 2);
    if (flushed.load() < 0 && status(user).in.iUsed == 0) break;  // the rest was given up
  }
  writer.join();
  EXPECT_EQ(flushed.load(), 0);
  ASSERT_EQ(got.size(), static_cast<size_t>(kWords));
  for (int i = 0; i < kWords; i++) ASSERT_EQ(got[i], words[i]) << "word " << i;
  fclose(out);
  vez_close(user);
}

}  // namespace
