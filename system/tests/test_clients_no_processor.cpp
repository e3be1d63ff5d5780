// The clients zel8rays and zel8tty on the main job's tree whose processor
// does not run: made and not started (the cards there, no zel8main), then
// stopped (the cards removed), and on a started one whose zel8main ends
// while they wait.  Each names the processor as not running, with the start
// of that tree, and ends with status 1, saying nothing of an IOTEST echo or
// of set-up menus that never opened.
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "radar_fixture.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"

namespace {

using systest::Shell;

// The physical path of the tree, as scripts/radar names it.
std::string physical(const std::string &path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

void expectNotRunning(const Shell &said, const std::string &what, const std::string &start) {
  SCOPED_TRACE(what);
  EXPECT_TRUE(said.ended) << said.out;
  EXPECT_EQ(said.code, 1) << said.out;
  EXPECT_NE(said.out.find("the processor (zel8main) does not run"), std::string::npos) << said.out;
  EXPECT_NE(said.out.find("e.g. with " + start + "\n"), std::string::npos) << said.out;
  for (const char *wrong : {"IOTEST", "set-up menus", "timed out", "in step"})
    EXPECT_EQ(said.out.find(wrong), std::string::npos) << wrong << "\n" << said.out;
}

class ClientsNoProcessor : public systest::MadeRadarTree {
protected:
  void TearDown() override {
    if (made_) {
      Shell stopped = systest::shell(&tree, radar("stop"), taltest::kStartBoundMs);
      EXPECT_EQ(stopped.code, 0) << stopped.out;
    }
    TreeTest::TearDown();
  }
  // A client with the tree's environment.
  Shell client(const std::string &program, const std::string &args) {
    return systest::shell(&tree, "eval \"$(" + radar("env") + ")\" && '" + systest::bin(program) + "' " + args,
                          taltest::kEventBoundMs);
  }
};

TEST_F(ClientsNoProcessor, MadeOrStoppedTreesNameTheProcessorNotRunning) {
  const std::string start = "scripts/radar start " + physical(tree.root);
  const std::string rays = "-n 2 -bins 100", tty = "-k '\\e' -w 'ZEL8> '";
  // Made, not started: the FIFO is there, nobody on the processor's side.
  Shell said = client("zel8rays", rays);
  expectNotRunning(said, "zel8rays in a made tree", start);
  EXPECT_NE(said.out.find("nobody holds the processor side of the word FIFO (/dev/vez/zel-proc) open"),
            std::string::npos)
      << said.out;
  said = client("zel8tty", tty);
  expectNotRunning(said, "zel8tty in a made tree", start);
  EXPECT_NE(said.out.find("nobody holds the processor side of the word FIFO (/dev/vez/zel-proc) open"),
            std::string::npos)
      << said.out;

  // Stopped: the nodes went with the cards.
  Shell stopped = systest::shell(&tree, radar("stop"), taltest::kStartBoundMs);
  ASSERT_EQ(stopped.code, 0) << stopped.out;
  for (const char *program : {"zel8rays", "zel8tty"}) {
    said = client(program, program == std::string("zel8rays") ? rays : tty);
    expectNotRunning(said, std::string(program) + " after a stop", start);
    EXPECT_NE(said.out.find(std::string(program) +
                            ": /dev/vez/zel-user: No such file or directory: the processor's nodes are absent"),
              std::string::npos)
        << said.out;
  }
}

// The radar started; both clients wait on zel8main (zel8rays for the rays
// of a long -cont, zel8tty for a text that never comes, at the menus'
// prompt) when it is stopped.  Both end at once, long before their
// time-outs, and zel8tty does not speak of the menus it leaves open: they
// went with the processor.
class ClientsProcessorEnds : public systest::RadarTest {
protected:
  void TearDown() override {
    for (pid_t pid : {rays, tty}) {
      if (pid <= 0) continue;
      kill(pid, SIGKILL);
      taltest::wait_child(pid, taltest::kEventBoundMs, nullptr);
    }
    for (int fd : {raysFd, ttyFd})
      if (fd >= 0) close(fd);
    RadarTest::TearDown();
  }
  // A started client's end: its exit code (-1: killed, or not ended within
  // the bound) and all it said.
  int ended(pid_t *pid, int *fd, std::string *text) {
    int status = 0;
    const bool done = taltest::wait_child(*pid, taltest::kEventBoundMs, &status);
    if (done) *pid = -1;
    taltest::read_until(*fd, "\x01", done ? taltest::kEventBoundMs : 0, text);   // to the end of the pipe
    close(*fd);
    *fd = -1;
    return done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t rays = -1, tty = -1;
  int raysFd = -1, ttyFd = -1;
};

TEST_F(ClientsProcessorEnds, ClientsWaitingOnAProcessorThatEndsNameIt) {
  rays = taltest::tool_start(&tree, "zel8rays", {"-n", "100000", "-cont", "-bins", "100", "-timeout", "100000"},
                             &raysFd, true);
  ASSERT_GT(rays, 0);
  std::string raysSaid, ttySaid;
  ASSERT_TRUE(taltest::read_until(raysFd, "\n  1 ", taltest::kEventBoundMs, &raysSaid)) << raysSaid;
  // The prompt shows zel8tty past its start, waiting.
  tty = taltest::tool_start(&tree, "zel8tty", {"-timeout", "600000", "-k", "\\e", "-w", "ZEL8> ", "-w", "never"},
                            &ttyFd, true);
  ASSERT_GT(tty, 0);
  ASSERT_TRUE(taltest::read_until(ttyFd, "ZEL8> ", taltest::kEventBoundMs, &ttySaid)) << ttySaid;
  const std::string start = "scripts/radar start " + physical(tree.root);
  const pid_t main = systest::wait_pid_noted(tree.root + "/pid/zel8main", taltest::kEventBoundMs);
  ASSERT_GT(main, 0);
  ASSERT_EQ(kill(main, SIGTERM), 0);
  Shell r, t;
  r.code = ended(&rays, &raysFd, &raysSaid);
  r.ended = r.code >= 0;
  r.out = raysSaid;
  expectNotRunning(r, "zel8rays", start);
  t.code = ended(&tty, &ttyFd, &ttySaid);
  t.ended = t.code >= 0;
  t.out = ttySaid;
  expectNotRunning(t, "zel8tty", start);
}

} // namespace
