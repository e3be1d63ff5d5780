// A holder of a simulated card that was killed but not yet reaped by its
// parent (a zombie) holds nothing: the card is free for another exclusive
// open, and a card it had taken over is back with the program it was taken
// from, before anyone collects the dead process.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tal/timerec.h"
#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "vez/vez.h"

namespace {

constexpr char kNode[] = "/dev/vez/zel8rx-0";

struct Held {
  vezWin *win = nullptr;
  int32_t bytes = 0, fd = -1;
  tal_status open(int options) { return iVezMapDeviceAs(kNode, 64, options, &win, &bytes, &fd); }
  void close() {
    if (win) VezUnmapDevice(win, bytes, fd);
    win = nullptr;
  }
  ~Held() { close(); }
};

// Waits (bounded) until the child has died, leaving it unreaped.
bool deadNotReaped(pid_t pid) {
  const uint32_t t0 = GetTimeMs();
  for (;;) {
    siginfo_t si{};
    if (waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid) return true;
    if (ElapsedMsClamp(GetTimeMs() - t0) > static_cast<uint32_t>(taltest::kEventBoundMs)) return false;
    usleep(2000);
  }
}

// The run state letter of a process in /proc (Z for a zombie).
char runState(pid_t pid) {
  char path[64], buf[512];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE *f = fopen(path, "r");
  if (!f) return 0;
  const size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = '\0';
  const char *p = strrchr(buf, ')');
  return p && p[1] == ' ' ? p[2] : 0;
}

class VezZombieHolder : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_EQ(taltest::sim_init_code(&tree, "card zel8rx 0 rev=3\n"), 0);
  }
  void TearDown() override {
    if (child > 0) {
      kill(child, SIGKILL);
      taltest::wait_child(child, taltest::kEventBoundMs, nullptr);
    }
    TreeTest::TearDown();
  }
  // A child that opens the card with the options, says whether it got it,
  // and waits to be killed.
  void startHolder(int options) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    child = taltest::tree_fork(&tree, [&] {
      Held h;
      char c = h.open(options) == TAL_SUCCESS ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) return 1;
      pause();
      return 0;
    });
    ASSERT_GT(child, 0);
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, 'y');
    int pid = 0;
    ASSERT_TRUE(vez_holder(kNode, &pid, nullptr, 0));
    ASSERT_EQ(pid, child);
  }
  // Kills the child and waits until it is a zombie (not reaped).
  void killLeavingZombie() {
    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_TRUE(deadNotReaped(child));
    ASSERT_EQ(runState(child), 'Z');
  }
  void reap() {
    ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, nullptr));
    child = -1;
  }
  pid_t child = -1;
};

TEST_F(VezZombieHolder, AKilledHolderNotYetReapedLeavesTheCardFree) {
  ASSERT_NO_FATAL_FAILURE(startHolder(VEZ_OPEN_EXCLUSIVE));
  ASSERT_NO_FATAL_FAILURE(killLeavingZombie());
  int pid = 0;
  EXPECT_FALSE(vez_holder(kNode, &pid, nullptr, 0)) << "held by " << pid;
  {
    Held mine;
    EXPECT_EQ(mine.open(VEZ_OPEN_EXCLUSIVE), TAL_SUCCESS);
    EXPECT_TRUE(vez_holder(kNode, &pid, nullptr, 0));
    EXPECT_EQ(pid, getpid());
  }
  reap();
}

TEST_F(VezZombieHolder, AKilledTakerNotYetReapedGivesTheCardBack) {
  Held mine;
  ASSERT_EQ(mine.open(VEZ_OPEN_EXCLUSIVE), TAL_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(startHolder(VEZ_OPEN_EXCLUSIVE | VEZ_OPEN_TAKEOVER));
  ASSERT_NO_FATAL_FAILURE(killLeavingZombie());
  int pid = 0;
  EXPECT_TRUE(vez_holder(kNode, &pid, nullptr, 0));
  EXPECT_EQ(pid, getpid());
  reap();
  mine.close();
  EXPECT_FALSE(vez_holder(kNode, &pid, nullptr, 0));
}

} // namespace
