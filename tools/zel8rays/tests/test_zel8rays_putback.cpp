// zel8rays gives the processor back as it found it: the ray header
// configuration that GPARM showed before the client set its own goes back
// when the client ends (normally, on an error, on SIGINT, SIGTERM or
// SIGHUP), and no word of its rays is left for the next client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "fake_proc.h"
#include "proc_side.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"

namespace {

using fakeproc::Behaviour;
using fakeproc::FakeProc;
using fakeproc::plainRay;

// Starts zel8rays with its output and errors on a pipe (*outFd), the stop
// signals at their default action whatever this test inherited (nohup).
pid_t startClient(taltest::Tree *tree, const std::vector<std::string> &args, int *outFd) {
  return taltest::tool_start(tree, "zel8rays", args, outFd, true, [] {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
  });
}

constexpr uint16_t FOUND = 0x21;   // an earlier client's 5-word header
constexpr uint16_t OWN = 0x25;     // zel8rays' own

class Zel8RaysPutBack : public ProcSide {
protected:
  // Bytes the processor side has sent and the client not read.
  int unread() {
    vezFifoStatus st{};
    if (vez_ioctl(proc, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)) < 0) return -1;
    return st.out.iUsed;
  }
  // After the client's end: the fake has taken every word the client sent,
  // the last CFGHDR put the found configuration back, and nothing is left
  // for the next client.
  void expectGivenBack(FakeProc &fake, const std::string &what) {
    ASSERT_TRUE(allTaken()) << what;
    fake.stop();
    const std::vector<uint16_t> set = fake.headersSet();
    ASSERT_EQ(set.size(), 2u) << what;
    EXPECT_EQ(set[0], OWN) << what;
    EXPECT_EQ(set[1], FOUND) << what;
    EXPECT_EQ(fake.headerConfig(), FOUND) << what;
    EXPECT_EQ(unread(), 0) << "words left for the next client\n" << what;
  }
};

TEST_F(Zel8RaysPutBack, AtTheEndOfARunAndAfterAnError) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::function<std::vector<uint16_t>(int, int)> ray;
    int code;
  } cases[] = {
      {"single PROCs", {"-n", "3"}, nullptr, 0},
      {"continuous", {"-n", "3", "-cont"}, nullptr, 0},
      {"a ray out of step", {"-n", "3"}, [](int k, int n) { return plainRay(k, n, k == 1 ? 0x100 : 0); }, 1},
      {"a ray out of step, continuous", {"-n", "3", "-cont"},
       [](int k, int n) { return plainRay(k, n, k == 1 ? 0x100 : 0); }, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Behaviour b;
    b.headerConfig = FOUND;
    b.ray = c.ray;
    FakeProc fake(proc, b);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-bins", "100", "-nonoise", "-timeout", "5"});
    taltest::ToolRun run = taltest::tool_run(&tree, "zel8rays", args, taltest::kEventBoundMs);
    EXPECT_EQ(run.code(), c.code) << run.err;
    expectGivenBack(fake, run.out + run.err);
  }
}

TEST_F(Zel8RaysPutBack, WhenStoppedBySignal) {
  struct Case {
    int sig;
    bool continuous;
  } cases[] = {{SIGINT, true}, {SIGTERM, true}, {SIGHUP, true}, {SIGTERM, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.continuous ? ", continuous" : ", single PROCs"));
    Behaviour b;
    b.headerConfig = FOUND;
    FakeProc fake(proc, b);
    std::vector<std::string> args = {"-n", "100000", "-bins", "100", "-nonoise", "-timeout", "5"};
    if (c.continuous) args.push_back("-cont");
    int fd = -1;
    const pid_t pid = startClient(&tree, args, &fd);
    ASSERT_GT(pid, 0);
    std::string text;
    // Rays flow: the client has set its header and reads.
    const bool flowing = taltest::read_until(fd, "\n  3 ", taltest::kEventBoundMs, &text);
    kill(pid, c.sig);
    int status = 0;
    const bool ended = taltest::wait_child(pid, taltest::kEventBoundMs, &status);
    if (!ended) {
      kill(pid, SIGKILL);
      taltest::wait_child(pid, taltest::kEventBoundMs, nullptr);
    }
    taltest::read_until(fd, "\x01", taltest::kEventBoundMs, &text);   // the rest, to the end of the pipe
    close(fd);
    ASSERT_TRUE(flowing) << text;
    ASSERT_TRUE(ended) << text;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "wait status " << status << "\n" << text;
    EXPECT_NE(text.find("the ray header configuration 0x0021 put back"), std::string::npos) << text;
    expectGivenBack(fake, text);
  }
}

} // namespace
