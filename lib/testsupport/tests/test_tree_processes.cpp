// A tree's tear-down ends every process that runs with the tree's
// environment, not only the children it tracks: a daemon that a program
// started (forked twice, in a session of its own) or a process orphaned by
// the kill of its parent would otherwise run on after its tree is gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "taltest/bounds.h"
#include "taltest/tree.h"

namespace {

// Gone, or a zombie (its new parent may not reap it at once).
bool ended(pid_t pid) {
  FILE *f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return true;
  char state = 0;
  const bool z = fscanf(f, "%*d (%*[^)]) %c", &state) != 1 || state == 'Z' || state == 'X';
  fclose(f);
  return z;
}

// Running the program sleep (past its exec).
bool runsSleep(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  return std::getline(comm, name) && name == "sleep" && !ended(pid);
}

TEST(TreeProcesses, ADetachedGrandchildAndAnOrphanEndWithTheTree) {
  taltest::Tree t;
  ASSERT_TRUE(taltest::tree_create(&t, {}));
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // A tracked child starts a daemon the way the system's programs do (fork,
  // setsid, fork, exec) and a plain child of its own, then waits, as a
  // program that never becomes ready would.
  const pid_t child = taltest::tree_fork(&t, [&] {
    close(p[0]);
    pid_t pids[2] = {-1, -1};
    for (int k = 0; k < 2; k++) {
      int q[2];
      if (pipe(q) != 0) return 1;
      const pid_t c = fork();
      if (c == 0) {
        close(q[0]);
        if (k == 0) {
          setsid();
          const pid_t d = fork();
          if (d != 0) {
            if (write(q[1], &d, sizeof d) != sizeof d) _exit(1);
            _exit(0);
          }
        } else {
          const pid_t self = getpid();
          if (write(q[1], &self, sizeof self) != sizeof self) _exit(1);
        }
        close(q[1]);
        execl("/bin/sleep", "sleep", "600", static_cast<char *>(nullptr));
        _exit(127);
      }
      close(q[1]);
      if (c < 0 || read(q[0], &pids[k], sizeof pids[k]) != sizeof pids[k]) return 1;
      close(q[0]);
      if (k == 0) waitpid(c, nullptr, 0);
    }
    if (write(p[1], pids, sizeof pids) != sizeof pids) return 1;
    pause();
    return 0;
  });
  close(p[1]);
  ASSERT_GT(child, 0);
  pid_t pids[2] = {-1, -1};
  const bool got = read(p[0], pids, sizeof pids) == sizeof pids;
  close(p[0]);
  // The two are this test's own: cleaned up here when the tear-down misses them.
  auto cleanUp = [&] {
    for (pid_t pid : pids)
      if (pid > 1 && !ended(pid)) kill(pid, SIGKILL);
  };
  EXPECT_TRUE(got);
  EXPECT_GT(pids[0], 1);
  EXPECT_GT(pids[1], 1);
  if (!got || pids[0] <= 1 || pids[1] <= 1) {
    taltest::tree_destroy(&t);
    cleanUp();
    return;
  }
  // Both run the program (with the tree's environment) before the tear-down.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
  while (!(runsSleep(pids[0]) && runsSleep(pids[1])) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(runsSleep(pids[0]));
  EXPECT_TRUE(runsSleep(pids[1]));
  taltest::tree_destroy(&t);
  EXPECT_TRUE(ended(pids[0])) << "the detached daemon " << pids[0] << " runs on";
  EXPECT_TRUE(ended(pids[1])) << "the orphaned grandchild " << pids[1] << " runs on";
  cleanUp();
}

} // namespace
