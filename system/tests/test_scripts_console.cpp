// kor8main's console on a running radar of scripts/radar: an operator at a
// terminal (here a pseudo-terminal the test holds, the script's controlling
// terminal) joins it with scripts/radar console, gets the KOR> prompt,
// gives commands and leaves with Ctrl-C (or a SIGTERM or hang-up to the
// script); kor8main runs on, and the console can be joined again.  A
// console joined when kor8main ends (a stop from another shell, a crash)
// ends too, saying so.  Away from a terminal, or once the radar has
// stopped, the console is refused with what is missing.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "radar_fixture.h"
#include "taltest/bounds.h"

namespace {

using systest::read_file;
using systest::source;
using systest::wait_for;

class KorConsole : public systest::RadarTest {
protected:
  void TearDown() override {
    if (scriptPid > 0) {
      kill(scriptPid, SIGKILL);
      taltest::wait_child(scriptPid, taltest::kEventBoundMs, nullptr);
    }
    if (master >= 0) close(master);
    RadarTest::TearDown();
  }

  // scripts/radar console in a session of its own whose controlling
  // terminal is a new pseudo-terminal; the test holds its master side.
  void join() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0) << strerror(errno);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    const std::string script = source("scripts/radar");
    const std::string root = tree.root;
    const int held = master;
    seen.clear();
    scriptPid = taltest::tree_fork(&tree, [&] {
      setsid();
      close(held);
      const int fd = open(slave.c_str(), O_RDWR);  // the session's controlling terminal
      if (fd < 0) return 127;
      dup2(fd, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      if (fd > 2) close(fd);
      signal(SIGINT, SIG_DFL);
      execl(script.c_str(), script.c_str(), "console", root.c_str(), static_cast<char *>(nullptr));
      return 127;
    });
    ASSERT_GT(scriptPid, 0);
  }

  // What the terminal has shown since the join, read as it comes.
  void readTerminal() {
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
  }
  // Waits (bounded) until the terminal shows text after position from.
  bool shows(const std::string &text, size_t from = 0) {
    return wait_for([&] {
      readTerminal();
      return seen.find(text, from) != std::string::npos;
    }, taltest::kEventBoundMs);
  }
  void type(const std::string &keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  int master = -1;
  pid_t scriptPid = -1;
  std::string seen;
};

TEST_F(KorConsole, AnOperatorGetsTheKorPromptAndLeavesWithCtrlCOrASignal) {
  const pid_t kor8 = std::atoi(read_file(tree.root + "/pid/kor8main").c_str());
  ASSERT_GT(kor8, 0);
  // Each join left another way: Ctrl-C at the terminal, a SIGTERM or a
  // hang-up to the script.
  const struct {
    const char *how;
    int signal;  // 0: Ctrl-C typed
  } leaves[] = {{"Ctrl-C", 0}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const auto &leave : leaves) {
    SCOPED_TRACE(leave.how);
    join();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(shows("Enter gives the KOR> prompt, Ctrl-C leaves the console")) << seen;
    size_t from = seen.size();
    type("\r");
    ASSERT_TRUE(shows("KOR> ", from)) << seen;
    // A command kor8main does not know: its answer, and the prompt again.
    from = seen.size();
    type("xyzzy\r");
    ASSERT_TRUE(shows("Unknown Command", from)) << seen;
    EXPECT_TRUE(shows("KOR> ", seen.find("Unknown Command", from))) << seen;
    // Leaving ends the console, not kor8main.
    if (leave.signal == 0) type("\x03");
    else ASSERT_EQ(kill(scriptPid, leave.signal), 0) << strerror(errno);
    int status = 0;
    ASSERT_TRUE(taltest::wait_child(scriptPid, taltest::kEventBoundMs, &status)) << seen;
    scriptPid = -1;
    readTerminal();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << seen;
    EXPECT_NE(seen.find("left kor8main's console; kor8main (pid " + std::to_string(kor8) + ") runs on"), std::string::npos)
        << seen;
    EXPECT_TRUE(systest::alive(kor8)) << "kor8main ended with the console:\n" << log("kor8main");
    close(master);
    master = -1;
  }
  EXPECT_EQ(log("kor8main").find("Stop signal"), std::string::npos) << log("kor8main");

  // Away from a terminal, or once the radar has stopped, the console is
  // refused with what is missing.
  const std::string console = "'" + source("scripts/radar") + "' console '" + tree.root + "'";
  systest::Shell piped = systest::shell(&tree, console, taltest::kEventBoundMs);
  EXPECT_EQ(piped.code, 1) << piped.out;
  EXPECT_NE(piped.out.find("scripts/radar console: kor8main's console needs a terminal on standard input and output"),
            std::string::npos)
      << piped.out;
  systest::Shell stopped = stopTree();
  ASSERT_EQ(stopped.code, 0) << stopped.out;
  EXPECT_NE(stopped.out.find("kor8main's console (pid "), std::string::npos) << stopped.out;
  systest::Shell after = systest::shell(&tree, console, taltest::kEventBoundMs);
  EXPECT_EQ(after.code, 1) << after.out;
  EXPECT_NE(after.out.find("scripts/radar console: kor8main of " + tree.root +
                           " does not run; start it with: scripts/radar start " + tree.root),
            std::string::npos)
      << after.out;
}

// kor8main ends while the console is joined: by a stop from another shell
// (the case: the console stayed joined after the stop), or killed
// on its own (its console pair runs on).  The console ends with it, and
// says that kor8main ended, in its own words rather than a reader's I/O
// error; status 1, since the operator did not leave.
TEST_F(KorConsole, EndsWhenKor8mainEnds) {
  const struct {
    const char *how;
    bool byStop;  // scripts/radar stop in another process, else SIGKILL to kor8main alone
  } ends[] = {{"stopped from another shell", true}, {"killed", false}};
  bool first = true;
  for (const auto &end : ends) {
    SCOPED_TRACE(end.how);
    if (!first) {
      // The radar again, after the last case's end.
      systest::Shell stopped = stopTree();
      ASSERT_EQ(stopped.code, 0) << stopped.out;
      systest::Shell started = startTree();
      ASSERT_EQ(started.code, 0) << started.out;
    }
    first = false;
    const pid_t kor8 = systest::pid_noted(tree.root + "/pid/kor8main");
    ASSERT_GT(kor8, 0);
    join();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(shows("Enter gives the KOR> prompt, Ctrl-C leaves the console")) << seen;
    const size_t from = seen.size();
    type("\r");
    ASSERT_TRUE(shows("KOR> ", from)) << seen;
    if (end.byStop) {
      systest::Shell stopped = stopTree();
      ASSERT_EQ(stopped.code, 0) << stopped.out;
      EXPECT_NE(stopped.out.find("kor8main (pid " + std::to_string(kor8) + ")"), std::string::npos) << stopped.out;
    } else {
      ASSERT_EQ(kill(kor8, SIGKILL), 0) << strerror(errno);
    }
    int status = 0;
    ASSERT_TRUE(taltest::wait_child(scriptPid, taltest::kEventBoundMs, &status)) << "the console stayed joined:\n"
                                                                                 << seen;
    scriptPid = -1;
    readTerminal();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << seen;
    EXPECT_NE(seen.find("kor8main (pid " + std::to_string(kor8) + ") has ended"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("runs on", from), std::string::npos) << "said kor8main runs on:\n" << seen;
    EXPECT_EQ(seen.find("Input/output error"), std::string::npos) << seen;
    close(master);
    master = -1;
  }
}

// The processes of this machine whose parent is pid and that run the
// program named (zombies left out).
std::vector<pid_t> childrenRunning(pid_t parent, const std::string &name) {
  std::vector<pid_t> found;
  DIR *d = opendir("/proc");
  if (!d) return found;
  while (dirent *e = readdir(d)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) != 2) continue;
    if (ppid == parent && state != 'Z' && stat.substr(open + 1, close - open - 1) == name) found.push_back(pid);
  }
  closedir(d);
  return found;
}

// kor8main's console pair goes (its talptypair ended) while kor8main is
// slow to end after it: held stopped for a second from before the pair
// goes until after the console has seen it go.  The console waits for
// kor8main's end, as a stop does, and says that kor8main ended, not that
// it runs on without its console; status 1.
TEST_F(KorConsole, WaitsForKor8mainToEndAfterItsPairGoes) {
  const pid_t kor8 = systest::pid_noted(tree.root + "/pid/kor8main");
  const pid_t pair = systest::pid_noted(tree.root + "/pid/talptypair");
  ASSERT_GT(kor8, 0);
  ASSERT_GT(pair, 0);
  ASSERT_TRUE(systest::alive(pair));
  join();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(shows("Enter gives the KOR> prompt, Ctrl-C leaves the console")) << seen;
  // The console's two cats: the reader of the pair and the writer to it.
  ASSERT_TRUE(wait_for([&] { return childrenRunning(scriptPid, "cat").size() == 2; }, taltest::kEventBoundMs));
  // A command answered: the writer has taken every key typed, so none is
  // left for it to write once the pair has gone (which would end it, and
  // the console with it, as left).
  const size_t from = seen.size();
  type("xyzzy\r");
  ASSERT_TRUE(shows("Unknown Command", from)) << seen;

  // kor8main held; whatever happens below, it goes on at the end.
  ASSERT_EQ(kill(kor8, SIGSTOP), 0) << strerror(errno);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{kor8};
  ASSERT_EQ(kill(pair, SIGTERM), 0) << strerror(errno);
  EXPECT_TRUE(wait_for([&] { return !systest::alive(pair); }, taltest::kEventBoundMs)) << "talptypair runs on";
  // The console has seen the pair go once both its cats have ended (the
  // writer is ended by the console itself when it has); then a second more.
  EXPECT_TRUE(wait_for([&] { return childrenRunning(scriptPid, "cat").empty(); }, taltest::kEventBoundMs)) << seen;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(kill(kor8, SIGCONT), 0) << strerror(errno);

  int status = 0;
  ASSERT_TRUE(taltest::wait_child(scriptPid, taltest::kEventBoundMs, &status)) << "the console stayed joined:\n" << seen;
  scriptPid = -1;
  readTerminal();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << seen;
  EXPECT_NE(seen.find("kor8main (pid " + std::to_string(kor8) + ") has ended; the console is closed"), std::string::npos)
      << seen;
  EXPECT_EQ(seen.find("runs on", from), std::string::npos) << "said kor8main runs on:\n" << seen;
  EXPECT_FALSE(systest::alive(kor8)) << "kor8main runs on after its console pair went";
}

} // namespace
