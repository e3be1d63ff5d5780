// A test that died without its tear-down (killed) leaves its key's objects
// and its claim; the next test process that makes a tree removes both.
#include <gtest/gtest.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "taltest/tree.h"

namespace {

TEST(DeadClaims, AKilledTestsObjectsAreRemovedByTheNextTree) {
  // A key of our own and a segment on it, claimed by a process that is gone.
  char file[] = "/tmp/tal-dead-claim-XXXXXX";
  const int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  const key_t key = ftok(file, 1);
  ASSERT_NE(key, -1);
  const int id = shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_NE(id, -1) << "the key is in use already";
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_TRUE(taltest::wait_child(dead, 10000, nullptr));
  const char *tmp = getenv("TMPDIR");
  const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tal-test-ipc";
  char name[16];
  snprintf(name, sizeof name, "/%08x", static_cast<unsigned>(key));
  const std::string claim = dir + name;
  mkdir(dir.c_str(), 01777);
  FILE *f = fopen(claim.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "%ld\n", static_cast<long>(dead));
  fclose(f);

  // A fresh test process makes a tree (its first claim sweeps).
  const pid_t next = fork();
  if (next == 0) {
    taltest::Tree t;
    const bool ok = taltest::tree_create(&t, {"one"});
    taltest::tree_destroy(&t);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(next, 60000, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const bool left = shmget(key, 0, 0) != -1;
  if (left) shmctl(shmget(key, 0, 0), IPC_RMID, nullptr);
  unlink(claim.c_str());
  unlink(file);
  EXPECT_FALSE(left) << "the dead test's segment is still there";
}

} // namespace
