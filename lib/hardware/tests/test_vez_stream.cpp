// The processor side of the word FIFO as a buffered stream on the simulator:
// words reach the host when the stream is flushed, the descriptor serves the
// FIFO requests and the lock, and closing the stream closes the node.
#include <fcntl.h>

#include <cstdio>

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

}  // namespace
