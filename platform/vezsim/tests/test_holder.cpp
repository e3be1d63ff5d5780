// Exclusive opens of a simulated card: the holder is recorded, another
// program's exclusive open is refused naming it, observers and the holder's
// own children still reach the card, a holder that closed or died leaves the
// card free, and a takeover moves the card to the new program until it is
// done, when the card goes back to the program it was taken from.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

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

// The exit code of what runs in a process that is not a child of this one
// (a grandchild): 0 when check held.
int in_other_program(taltest::Tree *tree, int (*check)()) {
  pid_t pid = taltest::tree_fork(tree, [check] {
    pid_t g = fork();
    if (g == 0) _exit(check());
    int status = 0;
    if (g < 0 || waitpid(g, &status, 0) != g || !WIFEXITED(status)) return 99;
    return WEXITSTATUS(status);
  });
  int status = 0;
  if (!taltest::wait_child(pid, taltest::kEventBoundMs, &status) || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string own_name() {
  char name[32] = "";
  FILE *f = fopen("/proc/self/comm", "r");
  if (f && fgets(name, sizeof name, f)) name[strcspn(name, "\n")] = '\0';
  if (f) fclose(f);
  return name;
}

// The holder's process id, for the checks run in other programs (forked
// from this one, so they see it).
int gHolderPid;

class VezHolder : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_EQ(taltest::sim_init_code(&tree, "card zel8rx 0 rev=3\ncard kx44 0\n"), 0);
  }
};

TEST_F(VezHolder, AnExclusiveOpenIsRefusedToOtherProgramsAndNamesTheHolder) {
  Held mine;
  ASSERT_EQ(mine.open(VEZ_OPEN_EXCLUSIVE), TAL_SUCCESS);
  int pid = 0;
  char program[32] = "";
  ASSERT_TRUE(vez_holder(kNode, &pid, program, sizeof program));
  EXPECT_EQ(pid, getpid());
  EXPECT_EQ(std::string(program), own_name());
  // Another program: refused with the holder's name; as an observer it
  // still opens the card; another card is free.
  gHolderPid = getpid();
  EXPECT_EQ(in_other_program(&tree, [] {
              Held h;
              tal_status st = h.open(VEZ_OPEN_EXCLUSIVE);
              if (!tal_is(st, VEZ_CARD_IN_USE)) return 1;
              char text[TAL_STATUS_TEXT_SIZE];
              tal_arg none[4];
              tal_status_text(st, 0, none, text);
              const std::string want = "zel8rx-0 is in use by " + own_name() + " (pid " + std::to_string(gHolderPid) + ")";
              if (!strstr(text, want.c_str())) return 2;
              Held observer;
              if (observer.open(0) != TAL_SUCCESS) return 3;
              vezWin *w = nullptr;
              int32_t bytes = 0, fd = -1;
              if (iVezMapDeviceAs("/dev/vez/kx44-0", 128, VEZ_OPEN_EXCLUSIVE, &w, &bytes, &fd) != TAL_SUCCESS) return 4;
              VezUnmapDevice(w, bytes, fd);
              return 0;
            }),
            0);
  // A child of the holder shares its card.
  pid_t child = taltest::tree_fork(&tree, [] {
    Held h;
    return h.open(VEZ_OPEN_EXCLUSIVE) == TAL_SUCCESS ? 0 : 1;
  });
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child's close left the holder as it was.
  ASSERT_TRUE(vez_holder(kNode, &pid, nullptr, 0));
  EXPECT_EQ(pid, getpid());
  // Closed: free for another program.
  mine.close();
  EXPECT_FALSE(vez_holder(kNode, &pid, nullptr, 0));
  EXPECT_EQ(in_other_program(&tree, [] {
              Held h;
              return h.open(VEZ_OPEN_EXCLUSIVE) == TAL_SUCCESS ? 0 : 1;
            }),
            0);
}

TEST_F(VezHolder, ADeadHolderLeavesTheCardFreeAndATakeoverMovesIt) {
  // A holder killed without closing: the card is free once it has died.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = taltest::tree_fork(&tree, [&] {
    Held h;
    char c = h.open(VEZ_OPEN_EXCLUSIVE) == TAL_SUCCESS ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) return 1;
    pause();
    return 0;
  });
  ASSERT_GT(holder, 0);
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(c, 'y');
  int pid = 0;
  ASSERT_TRUE(vez_holder(kNode, &pid, nullptr, 0));
  EXPECT_EQ(pid, holder);
  {
    Held h;
    EXPECT_TRUE(tal_is(h.open(VEZ_OPEN_EXCLUSIVE), VEZ_CARD_IN_USE));
  }
  kill(holder, SIGKILL);
  ASSERT_TRUE(taltest::wait_child(holder, taltest::kEventBoundMs, nullptr));
  EXPECT_FALSE(vez_holder(kNode, &pid, nullptr, 0));
  Held mine;
  ASSERT_EQ(mine.open(VEZ_OPEN_EXCLUSIVE), TAL_SUCCESS);
  // Taken over by another program, which then holds it; when it is done
  // (closed, or killed with the card open) the card is this program's again
  // at once, and another program's exclusive open is refused meanwhile.
  gHolderPid = getpid();
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "taker killed" : "taker closed");
    EXPECT_EQ(in_other_program(&tree, killed ? +[] {
                Held h;
                if (h.open(VEZ_OPEN_EXCLUSIVE | VEZ_OPEN_TAKEOVER) != TAL_SUCCESS) return 1;
                int p = 0;
                if (!vez_holder(kNode, &p, nullptr, 0) || p != getpid()) return 2;
                kill(getpid(), SIGKILL);
                return 3;
              } : +[] {
                Held h;
                if (h.open(VEZ_OPEN_EXCLUSIVE | VEZ_OPEN_TAKEOVER) != TAL_SUCCESS) return 1;
                int p = 0;
                return vez_holder(kNode, &p, nullptr, 0) && p == getpid() ? 0 : 2;
              }),
              killed ? 99 : 0);   // 99: the program did not end by itself
    ASSERT_TRUE(vez_holder(kNode, &pid, nullptr, 0));
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(in_other_program(&tree, [] {
                Held h;
                return tal_is(h.open(VEZ_OPEN_EXCLUSIVE), VEZ_CARD_IN_USE) ? 0 : 1;
              }),
              0);
  }
  // Taken over twice: the card goes back to its first holder, not to the
  // first taker.
  EXPECT_EQ(in_other_program(&tree, [] {
              Held h;
              if (h.open(VEZ_OPEN_EXCLUSIVE | VEZ_OPEN_TAKEOVER) != TAL_SUCCESS) return 1;
              pid_t second = fork();
              if (second == 0) {
                Held t;
                _exit(t.open(VEZ_OPEN_EXCLUSIVE | VEZ_OPEN_TAKEOVER) == TAL_SUCCESS ? 0 : 1);
              }
              int st = 0;
              if (second < 0 || waitpid(second, &st, 0) != second || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return 2;
              int p = 0;
              return vez_holder(kNode, &p, nullptr, 0) && p == gHolderPid ? 0 : 3;
            }),
            0);
  ASSERT_TRUE(vez_holder(kNode, &pid, nullptr, 0));
  EXPECT_EQ(pid, getpid());
  // Its own close frees the card.
  mine.close();
  EXPECT_FALSE(vez_holder(kNode, &pid, nullptr, 0));
}

// A program whose card was taken over and that closed the card meanwhile
// does not get it back: the card is free once the taker is done.
TEST_F(VezHolder, AHolderThatLetGoDuringATakeoverDoesNotGetTheCardBack) {
  Held mine;
  ASSERT_EQ(mine.open(VEZ_OPEN_EXCLUSIVE), TAL_SUCCESS);
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t taker = taltest::tree_fork(&tree, [&] {
    Held h;
    char c = h.open(VEZ_OPEN_EXCLUSIVE | VEZ_OPEN_TAKEOVER) == TAL_SUCCESS ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) return 1;
    return read(done[0], &c, 1) == 1 ? 0 : 2;
  });
  ASSERT_GT(taker, 0);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  mine.close();
  int pid = 0;
  ASSERT_TRUE(vez_holder(kNode, &pid, nullptr, 0));
  EXPECT_EQ(pid, taker);
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(taker, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(vez_holder(kNode, &pid, nullptr, 0));
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

// The driver counts the takeovers of a card (what its holder asks to learn
// that another program drove the card meanwhile): a refused open, an
// observer's open and the holder's own child count nothing, each takeover of
// a running holder counts one, and the count stays when the card comes back.
TEST_F(VezHolder, TakeoversOfAHeldCardAreCounted) {
  Held mine;
  ASSERT_EQ(mine.open(VEZ_OPEN_EXCLUSIVE), TAL_SUCCESS);
  gHolderPid = getpid();
  auto count = [&mine] {
    uint32_t n = 0xFFFFFFFFu;
    EXPECT_EQ(vez_ioctl(mine.fd, RDAIOC_TAKEOVERS, reinterpret_cast<uintptr_t>(&n)), 0);
    return n;
  };
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(in_other_program(&tree, [] {
              Held h;
              return tal_is(h.open(VEZ_OPEN_EXCLUSIVE), VEZ_CARD_IN_USE) && h.open(0) == TAL_SUCCESS ? 0 : 1;
            }),
            0);
  pid_t child = taltest::tree_fork(&tree, [] {
    Held h;
    return h.open(VEZ_OPEN_EXCLUSIVE) == TAL_SUCCESS ? 0 : 1;
  });
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(count(), 0u);
  for (uint32_t k = 1; k <= 2; k++) {
    EXPECT_EQ(in_other_program(&tree, [] {
                Held h;
                return h.open(VEZ_OPEN_EXCLUSIVE | VEZ_OPEN_TAKEOVER) == TAL_SUCCESS ? 0 : 1;
              }),
              0);
    int pid = 0;
    ASSERT_TRUE(vez_holder(kNode, &pid, nullptr, 0));
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(count(), k);
  }
}

} // namespace
