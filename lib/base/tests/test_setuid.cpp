// A real set-uid process (real user nobody, effective and saved root):
// switches, and what it takes from its environment.  Its own program, since
// the user name is kept for the life of a process and a child inherits it.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "taltest/bounds.h"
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
    ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &ws));
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 0);
  }
};

TEST_F(Setuid, SwitchesAndDistrustsItsEnvironment) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a set-uid process";
  bool haveOperator = getpwnam("operator") != nullptr;
  setenv("TAVO_OPERATORS", "nobody root", 1);
  // Directories: one only root can change (holding a program), one anyone can.
  std::string safe = tree.root + "/safe/", open = tree.root + "/open/";
  mkdir(safe.c_str(), 0755);
  mkdir(open.c_str(), 0777);
  chmod(open.c_str(), 0777);
  std::string prog = safe + "prog";
  std::ofstream(prog) << "#!/bin/sh\nexit 0\n";
  chmod(prog.c_str(), 0755);
  setenv("TAVO_BIN", safe.c_str(), 1);
  setenv("TAVO_LOG", open.c_str(), 1);
  setenv("TAVO_CONFIG", "relative/", 1);
  in_child([&] {
    if (setresuid(65534, 0, 0) != 0) return 10;
    if (!tal_is_setuid()) return 11;
    const char *name = tal_username();
    if (!name || strcmp(name, "nobody") != 0 || lIsRoot()) return 12;
    if (lIsOperator("nobody")) return 13;   // the list is not taken from the caller
    if (tal_env("TAVO_OPERATORS")) return 30;
    const char *bin = tal_env("TAVO_BIN");
    if (!bin || safe != bin) return 31;
    if (tal_env("TAVO_LOG") || tal_env("TAVO_CONFIG")) return 32;
    if (!getenv("TAVO_LOG")) return 33;   // other names are left alone
    if (tal_become_user() != TAL_SUCCESS || geteuid() != 65534) return 14;
    if (!tal_is_setuid()) return 15;        // still set-uid: root is the saved id
    if (tal_become_root() != TAL_SUCCESS || geteuid() != 0) return 16;
    if (!haveOperator && tal_become_operator() != TAL_NO_SUCH_USER) return 17;
    // A program outside the program directory fails like a missing one.
    int pid = 0;
    if (tal_fork_process(&pid, "/bin/true", nullptr) != TAL_SUCCESS) return 18;
    int ws = 0;
    if (waitpid(pid, &ws, 0) != pid || !WIFEXITED(ws) || WEXITSTATUS(ws) != 1) return 19;
    // A plain file below the trusted program directory runs.
    if (tal_fork_process(&pid, prog.c_str(), nullptr) != TAL_SUCCESS) return 20;
    if (waitpid(pid, &ws, 0) != pid || !WIFEXITED(ws) || WEXITSTATUS(ws) != 0) return 21;
    return 0;
  });
  // Real user root: the lists come from the environment.
  in_child([] {
    if (setresuid(0, 65534, 0) != 0) return 40;
    if (!tal_is_setuid()) return 41;
    return lIsOperator("nobody") && tal_env("TAVO_OPERATORS") ? 0 : 42;
  });
}

} // namespace
