// The word FIFO between two processes: 10,000 words each way in order,
// agreeing status records, the lock of zel-proc and its release when the
// holder is killed; resets; the TTY byte stream.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "vez/vez.h"

namespace {

constexpr int WORDS = 10000;

using taltest::sim_init;

bool write_all(int fd, const void *buf, size_t n) {
  const char *p = static_cast<const char *>(buf);
  while (n > 0) {
    ssize_t w = vez_write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool read_all(int fd, void *buf, size_t n) {
  char *p = static_cast<char *>(buf);
  while (n > 0) {
    ssize_t r = vez_read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Sends `WORDS` words base, base+1, ... while it receives and checks the
// other side's sequence; true when everything arrived in order.
bool exchange(int fd, uint16_t sendBase, uint16_t recvBase) {
  bool sent = false;
  std::thread writer([&] {
    uint16_t w[100];
    sent = true;
    for (int i = 0; i < WORDS && sent; i += 100) {
      for (int k = 0; k < 100; k++) w[k] = static_cast<uint16_t>(sendBase + i + k);
      sent = write_all(fd, w, sizeof w);
    }
  });
  bool ok = true;
  for (int i = 0; i < WORDS && ok;) {
    uint16_t w[37];
    int n = WORDS - i < 37 ? WORDS - i : 37;
    ok = read_all(fd, w, static_cast<size_t>(n) * 2);
    for (int k = 0; k < n && ok; k++) ok = w[k] == static_cast<uint16_t>(recvBase + i + k);
    i += n;
  }
  writer.join();
  return ok && sent;
}

class VezFifo : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    // A small FIFO, so that writers block and wake many times.
    ASSERT_TRUE(sim_init(&tree, "fifo size=1024 tty=64 timeout=5000\n"));
  }
};

TEST_F(VezFifo, WordsBothWaysStatusLockAndRelease) {
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  pid_t proc = fork_child([&] {
    close(toChild[1]);
    close(fromChild[0]);
    int32_t fd;
    if (iVezOpenLocked("/dev/vez/zel-proc", &fd) != TAL_SUCCESS) return 1;
    char go = 'o';
    if (write(fromChild[1], &go, 1) != 1) return 2;
    if (!exchange(fd, 30000, 1000)) return 3;
    char c;
    if (read(toChild[0], &c, 1) != 1) return 6;  // the parent's exchange is over too
    vezFifoStatus st{};
    if (vez_ioctl(fd, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)) < 0) return 4;
    if (write(fromChild[1], &st, sizeof st) != sizeof st) return 5;
    while (read(toChild[0], &c, 1) != 0) {  // hold zel-proc until told or killed
    }
    return 0;
  });
  close(toChild[0]);
  close(fromChild[1]);
  char go;
  ASSERT_EQ(read(fromChild[0], &go, 1), 1);

  int32_t user;
  ASSERT_EQ(iVezOpenLocked("/dev/vez/zel-user", &user), TAL_SUCCESS);
  ASSERT_EQ(vez_ioctl(user, RDAIOC_FIFOOPEN, 6000), 0);
  ASSERT_TRUE(exchange(user, 1000, 30000));
  ASSERT_EQ(write(toChild[1], &go, 1), 1);  // both sides' counts are final now

  vezFifoStatus childSt{}, own{};
  ASSERT_EQ(read(fromChild[0], &childSt, sizeof childSt), static_cast<ssize_t>(sizeof childSt));
  ASSERT_EQ(vez_ioctl(user, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&own)), 0);
  // Each side's first block is the direction it writes.
  EXPECT_EQ(memcmp(&own.out, &childSt.in, sizeof own.out), 0);
  EXPECT_EQ(memcmp(&own.in, &childSt.out, sizeof own.in), 0);
  EXPECT_EQ(own.out.iSize, 1024);
  EXPECT_EQ(own.out.iWritten, 2 * WORDS);  // bytes
  EXPECT_EQ(own.out.iRead, 2 * WORDS);
  EXPECT_EQ(own.in.iWritten, 2 * WORDS);
  EXPECT_EQ(own.out.iUsed, 0);
  EXPECT_EQ(own.out.iFree, 1024);
  EXPECT_EQ(own.iOwnOpen, 1);
  EXPECT_EQ(own.iOtherOpen, 1);
  EXPECT_EQ(childSt.iOwnOpen, 1);
  EXPECT_EQ(childSt.iOtherOpen, 1);

  int32_t second;
  tal_status st = iVezOpenLocked("/dev/vez/zel-proc", &second);
  EXPECT_TRUE(tal_is(st, VEZ_DEVICE_LOCKED));
  EXPECT_NE(std::string(tal_status_text_static(st, 0, nullptr)).find("/dev/vez/zel-proc"), std::string::npos);

  ASSERT_EQ(kill(proc, SIGKILL), 0);
  int status;
  ASSERT_TRUE(taltest::wait_child(proc, taltest::kEventBoundMs, &status));
  ASSERT_EQ(iVezOpenLocked("/dev/vez/zel-proc", &second), TAL_SUCCESS);
  ASSERT_EQ(vez_ioctl(user, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&own)), 0);
  EXPECT_EQ(own.iOtherOpen, 1);  // the killed holder no longer counts, the new one does
  vez_close(second);
  vez_close(user);
  close(toChild[1]);
  close(fromChild[0]);
}

// True once a thread of `pid` sleeps in a futex call (a FIFO wait), within
// `ms`; false when that cannot be seen (the caller then just goes on).
bool sleeps_in_futex(pid_t pid, int ms) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    for (const auto &t : std::filesystem::directory_iterator(dir, ec)) {
      std::ifstream f(t.path() / "syscall");
      long nr = -1;
      if (f >> nr && nr == SYS_futex) return true;
    }
    if (ec) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// A process that dies while one of its threads waits in a FIFO read, killed
// or by its own exit, leaves the FIFO working for everybody else: another
// process's write and read round trip in both directions ends well within
// the bound (and the ring it waited on still serves the next reader).
TEST_F(VezFifo, DeadWaiterLeavesTheFifoUsable) {
  struct Case {
    const char *what;
    bool killed;  // SIGKILL from outside, else the process exits by itself
  };
  const Case cases[] = {{"killed", true}, {"exits", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int ready[2], quit[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(quit), 0);
    pid_t waiter = fork_child([&] {
      close(ready[0]);
      close(quit[1]);
      int fd = vez_open("/dev/vez/zel-user", O_RDWR);
      if (fd < 0) return 1;
      std::thread reader([fd] {
        uint16_t w;
        vez_read(fd, &w, sizeof w);  // nothing comes: sleeps up to the 5 s time-out
      });
      reader.detach();
      char go = 'r';
      if (write(ready[1], &go, 1) != 1) return 2;
      char q;
      if (read(quit[0], &q, 1) != 1) return 3;
      _exit(0);  // the reader thread dies inside its wait
    });
    close(ready[1]);
    close(quit[0]);
    char go;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    sleeps_in_futex(waiter, taltest::kEventBoundMs);
    if (c.killed) ASSERT_EQ(kill(waiter, SIGKILL), 0);
    else ASSERT_EQ(write(quit[1], &go, 1), 1);
    int status;
    ASSERT_TRUE(taltest::wait_child(waiter, taltest::kEventBoundMs, &status));
    close(ready[0]);
    close(quit[1]);

    pid_t trip = fork_child([] {
      int user = vez_open("/dev/vez/zel-user", O_RDWR);
      int proc = vez_open("/dev/vez/zel-proc", O_RDWR);
      if (user < 0 || proc < 0) return 1;
      uint16_t out[3] = {0x1111, 0x2222, 0x3333}, in[3] = {};
      if (!write_all(user, out, sizeof out) || !read_all(proc, in, sizeof in)) return 2;
      if (memcmp(in, out, sizeof in) != 0) return 3;
      for (uint16_t &w : in) w = static_cast<uint16_t>(~w);
      uint16_t back[3] = {};
      // The reader sleeps first here, so the write must wake it.
      bool sent = false;
      std::thread writer([&] {
        sleeps_in_futex(getpid(), taltest::kEventBoundMs);   // the reader's wait
        sent = write_all(proc, in, sizeof in);
      });
      bool got = read_all(user, back, sizeof back);
      writer.join();
      if (!sent || !got) return 4;
      for (int k = 0; k < 3; k++)
        if (back[k] != static_cast<uint16_t>(~out[k])) return 5;
      vez_close(user);
      vez_close(proc);
      return 0;
    });
    ASSERT_TRUE(taltest::wait_child(trip, taltest::kEventBoundMs, &status)) << "FIFO round trip hangs after a dead waiter";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST_F(VezFifo, ResetsAndTimeOuts) {
  int user = vez_open("/dev/vez/zel-user", O_RDWR);
  int proc = vez_open("/dev/vez/zel-proc", O_RDWR);
  ASSERT_GE(user, 0);
  ASSERT_GE(proc, 0);
  ASSERT_EQ(vez_ioctl(user, RDAIOC_FIFOOPEN, 50), 0);
  EXPECT_EQ(vez_ioctl(proc, RDAIOC_FIFOOPEN, 50), -1);  // a client request only
  uint16_t w[4] = {1, 2, 3, 4};
  ASSERT_TRUE(write_all(user, w, 8));
  ASSERT_TRUE(write_all(proc, w, 6));
  vezFifoStatus st{};
  ASSERT_EQ(vez_ioctl(proc, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)), 0);
  EXPECT_EQ(st.in.iUsed, 8);
  EXPECT_EQ(st.out.iUsed, 6);
  ASSERT_EQ(vez_ioctl(proc, RDAIOC_FIFORESETIN), 0);  // the words from the host
  ASSERT_EQ(vez_ioctl(proc, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)), 0);
  EXPECT_EQ(st.in.iUsed, 0);
  EXPECT_EQ(st.out.iUsed, 6);
  ASSERT_EQ(vez_ioctl(user, RDAIOC_FIFORESET), 0);
  ASSERT_EQ(vez_ioctl(user, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)), 0);
  EXPECT_EQ(st.in.iUsed, 0);
  EXPECT_EQ(st.out.iWritten, 0);
  // Nothing to read: the client's read ends after its time-out with no bytes.
  EXPECT_EQ(vez_read(user, w, 2), 0);
  // A full direction: the write takes what fits and returns after the time-out.
  static uint8_t big[2048];
  EXPECT_EQ(vez_write(user, big, sizeof big), 1024);
  vez_close(user);
  vez_close(proc);
}

TEST_F(VezFifo, TtyStreamKeepsTheNewestBytes) {
  int tty = vez_open("/dev/vez/zel-proc-byte", O_RDWR);
  ASSERT_GE(tty, 0);
  std::string text;
  for (int i = 0; i < 10; i++) text += "line " + std::to_string(i) + "\n";  // 70 bytes into a 64-byte ring
  ASSERT_EQ(vez_write(tty, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  std::string cmd = std::string(taltest::build_bin_dir()) + "vezsim tty";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256];
  size_t n = fread(buf, 1, sizeof buf, p);
  pclose(p);
  EXPECT_EQ(std::string(buf, n), text.substr(text.size() - 64));
  vez_close(tty);
}

TEST_F(VezFifo, ToolSendsAndReceives) {
  int proc = vez_open("/dev/vez/zel-proc", O_RDWR);
  ASSERT_GE(proc, 0);
  std::string bin = std::string(taltest::build_bin_dir()) + "vezsim";
  pid_t pid = taltest::tree_spawn(&tree, {bin, "fifo", "send", "0x1234", "7", "65535"});
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  uint16_t w[3];
  ASSERT_TRUE(read_all(proc, w, sizeof w));
  EXPECT_EQ(w[0], 0x1234);
  EXPECT_EQ(w[1], 7);
  EXPECT_EQ(w[2], 0xFFFF);
  uint16_t out[2] = {0xBEEF, 0x0042};
  ASSERT_TRUE(write_all(proc, out, sizeof out));
  FILE *p = popen((bin + " fifo recv").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[128];
  size_t n = fread(buf, 1, sizeof buf, p);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(std::string(buf, n), "0xBEEF\n0x0042\n");
  vez_close(proc);
}

}  // namespace
