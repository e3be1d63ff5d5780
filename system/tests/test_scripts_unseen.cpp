// A verb of scripts/radar that cannot see or signal the tree's radar whole
// (run as another user, who can neither read nor signal root's programs,
// or in a process id namespace of its own, where none of the radar's
// processes is seen) leaves it alone: a stop, a start and a make each end
// with status 1 and say why and what to do, and the radar runs on whole,
// its cards there and its rays coming.  A stop by root from the namespace
// the radar was started in then stops it and leaves nothing.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "radar_fixture.h"
#include "taltest/bounds.h"
#include "tree_programs.h"

namespace fs = std::filesystem;

namespace {

using systest::describe;
using systest::read_file;
using systest::Shell;
using systest::source;
using systest::tree_processes;
using systest::wait_for;

struct Outsider {
  const char *name;
  bool otherUser;  // run as the user nobody; else in a process id namespace of its own
};

void PrintTo(const Outsider &o, std::ostream *os) { *os << o.name; }

// The name of a user id, as the system's user database gives it.
std::string userName(uid_t uid) {
  const passwd *pw = getpwuid(uid);
  return pw ? pw->pw_name : "uid " + std::to_string(uid);
}

class RadarUnseen : public systest::MadeRadarTree, public ::testing::WithParamInterface<Outsider> {
protected:
  void TearDown() override {
    if (made_) systest::shell(&tree, radar("stop"), taltest::kStartBoundMs);
    TreeTest::TearDown();
  }

  std::vector<pid_t> running() {
    std::vector<pid_t> pids = tree_processes(tree);
    std::sort(pids.begin(), pids.end());
    return pids;
  }
};

TEST_P(RadarUnseen, AVerbThatCannotSeeTheRadarLeavesItAlone) {
  const Outsider &o = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the radar runs as root, seen from another user or namespace";
  const std::string script = source("scripts/radar");
  std::string prefix, outsider;
  if (o.otherUser) {
    const passwd *pw = getpwnam("nobody");
    if (!pw) GTEST_SKIP() << "no user nobody on this machine";
    outsider = pw->pw_name;
    prefix = "setpriv --reuid=" + std::to_string(pw->pw_uid) + " --regid=" + std::to_string(pw->pw_gid) +
             " --clear-groups ";
    // The tree open to that user, as to any user of a shared machine.
    ASSERT_EQ(systest::shell(&tree, "chmod -R a+rwX '" + tree.root + "'", taltest::kEventBoundMs).code, 0);
    Shell probe = systest::shell(&tree, prefix + "test -x '" + script + "' -a -w '" + tree.root + "/radar.lock'",
                                 taltest::kEventBoundMs);
    if (probe.code != 0)
      GTEST_SKIP() << "setpriv cannot run scripts/radar as " << outsider << " on the tree here: " << probe.out;
  } else {
    prefix = "unshare -p -f --mount-proc ";
    Shell probe = systest::shell(&tree, prefix + "true", taltest::kEventBoundMs);
    if (probe.code != 0) GTEST_SKIP() << "no process id namespace of its own here (unshare -p refused): " << probe.out;
  }
  Shell started = systest::shell(&tree, radar("start"), 2 * taltest::kStartBoundMs);
  ASSERT_EQ(started.code, 0) << started.out;
  // The whole radar, once the antenna daemons and compute processes are up.
  auto whole = [&] {
    int n = 0;
    for (pid_t pid : tree_processes(tree)) {
      const std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
      n += comm == "ped_xmt\n" || comm == "zel8proc\n";
    }
    return n >= 3;
  };
  ASSERT_TRUE(wait_for(whole, taltest::kEventBoundMs)) << describe(tree_processes(tree));
  const std::vector<pid_t> before = running();
  const std::string kor8 = std::to_string(systest::pid_noted(tree.root + "/pid/kor8main"));
  const std::string zel8 = std::to_string(systest::pid_noted(tree.root + "/pid/zel8main"));
  const std::string console = std::to_string(systest::pid_noted(tree.root + "/pid/talptypair"));
  const std::string noted = read_file(tree.root + "/pid/ipcns");
  std::error_code ec;
  const std::string pidNamespace = fs::read_symlink("/proc/self/ns/pid", ec).string();

  struct Verb {
    const char *verb, *nothing;
  } verbs[] = {{"stop", "nothing stopped"}, {"start", "nothing started"}, {"make", "nothing changed"}};
  for (const Verb &v : verbs) {
    SCOPED_TRACE(v.verb);
    Shell s = systest::shell(&tree, prefix + radar(v.verb), taltest::kStartBoundMs);
    EXPECT_EQ(s.code, 1) << s.out;
    const std::string said = "scripts/radar " + std::string(v.verb) + ": the radar of " + tree.root;
    if (o.otherUser) {
      // The programs it cannot read, named, and who may stop them.
      const std::string root = userName(0);
      EXPECT_EQ(s.out.find(said + " runs as " + root + " ("), 0u) << s.out;
      EXPECT_TRUE(s.out.ends_with("), whose programs this user (" + outsider + ") can neither read nor signal; " +
                                  v.nothing + ": stop it as " + root + "\n"))
          << s.out;
      for (const std::string &named : {"kor8main (pid " + kor8 + ")", "zel8main (pid " + zel8 + ")",
                                       "kor8main's console (pid " + console + ")"})
        EXPECT_NE(s.out.find(named), std::string::npos) << named << "\n" << s.out;
    } else {
      EXPECT_EQ(s.out, said + " was started in another process id namespace than this one (" + pidNamespace +
                           "), whose processes cannot be seen from here; " + v.nothing +
                           ": stop it from the namespace it was started in, or, when it has ended there, remove " +
                           tree.root + "/pid/ipcns and stop it again\n");
    }
    EXPECT_EQ(running(), before) << "now: " << describe(running()) << "\n" << s.out;
    EXPECT_TRUE(fs::exists(tree.root + "/sim/vezsim.state")) << "the simulated cards were removed\n" << s.out;
    EXPECT_TRUE(fs::exists(tree.config + "zel8.conf")) << "the set-up files were removed\n" << s.out;
    EXPECT_EQ(read_file(tree.root + "/pid/ipcns"), noted) << s.out;
    EXPECT_EQ(std::to_string(systest::pid_noted(tree.root + "/pid/zel8main")), zel8) << s.out;
  }
  // The radar runs on: its rays come.
  Shell said;
  EXPECT_EQ(rays(2, &said), 2) << said.out;
  EXPECT_EQ(said.code, 0) << said.out;

  Shell stopped = systest::shell(&tree, radar("stop"), taltest::kStartBoundMs);
  EXPECT_EQ(stopped.code, 0) << stopped.out;
  EXPECT_NE(stopped.out.find("scripts/radar stop: " + tree.root + ": stopped zel8main (pid " + zel8 +
                             "), kor8main (pid " + kor8 + "), kor8main's console (pid " + console + "), PED_RCV"),
            std::string::npos)
      << stopped.out;
  EXPECT_TRUE(wait_for([&] { return tree_processes(tree).empty(); }, taltest::kEventBoundMs))
      << "left running: " << describe(tree_processes(tree)) << "\n" << stopped.out;
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

INSTANTIATE_TEST_SUITE_P(Outsiders, RadarUnseen,
                         ::testing::Values(Outsider{"AnotherUser", true}, Outsider{"AnotherPidNamespace", false}),
                         [](const ::testing::TestParamInfo<Outsider> &info) { return std::string(info.param.name); });

} // namespace
