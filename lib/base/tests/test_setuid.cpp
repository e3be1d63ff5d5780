// A real set-uid process (real user nobody, effective and saved root):
// switches, and what it takes from its environment.  Its own program, since
// the user name is kept for the life of a process and a child inherits it.
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "tal/env.h"
#include "tal/process.h"
#include "taltest/tree.h"

namespace {

class Setuid : public taltest::TreeTest {
protected:
  // Runs body in a child and expects it to end with 0.
  void in_child(const std::function<int()> &body) {
    pid_t pid = fork_child(body);
    ASSERT_GT(pid, 0);
    int ws;
    ASSERT_TRUE(taltest::wait_child(pid, 5000, &ws));
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 0);
  }
};

TEST_F(Setuid, SwitchesAndDistrustsItsEnvironment) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a set-uid process";
  bool haveOperator = getpwnam("operator") != nullptr;
  setenv("TAVO_OPERATORS", "nobody root", 1);
  in_child([&] {
    if (setresuid(65534, 0, 0) != 0) return 10;
    if (!tal_is_setuid()) return 11;
    const char *name = tal_username();
    if (!name || strcmp(name, "nobody") != 0 || lIsRoot()) return 12;
    if (lIsOperator("nobody")) return 13;   // the list is not taken from the caller
    if (tal_become_user() != TAL_SUCCESS || geteuid() != 65534) return 14;
    if (!tal_is_setuid()) return 15;        // still set-uid: root is the saved id
    if (tal_become_root() != TAL_SUCCESS || geteuid() != 0) return 16;
    if (!haveOperator && tal_become_operator() != TAL_NO_SUCH_USER) return 17;
    // A program outside the program directory fails like a missing one.
    int pid = 0;
    if (tal_fork_process(&pid, "/bin/true", nullptr) != TAL_SUCCESS) return 18;
    int ws = 0;
    if (waitpid(pid, &ws, 0) != pid || !WIFEXITED(ws) || WEXITSTATUS(ws) != 1) return 19;
    return 0;
  });
  // Real user root: the lists come from the environment.
  in_child([] {
    if (setresuid(0, 65534, 0) != 0) return 20;
    if (!tal_is_setuid()) return 21;
    return lIsOperator("nobody") ? 0 : 22;
  });
}

} // namespace
