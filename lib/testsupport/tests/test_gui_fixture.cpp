// The GUI fixture ends only the programs it started, by the pids it keeps
// itself, whatever became of the tests' GuiApp records.  The program under
// the fixture is this test binary in its "--hook-child" role: it answers
// every hook command with "ok" and notes a SIGTERM in a file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "taltest/gui.h"

namespace {

const char *gTermFile = nullptr;

void on_term(int) {
  int fd = open(gTermFile, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) {
    char line[32];
    int n = snprintf(line, sizeof line, "term %ld\n", static_cast<long>(getpid()));
    if (n > 0 && write(fd, line, static_cast<size_t>(n)) < 0) {
    }
    close(fd);
  }
  _exit(0);
}

// The stand-in GUI program: one "ok" reply line per command line.
int hook_child(const char *termFile) {
  gTermFile = termFile;
  signal(SIGTERM, on_term);
  const char *hook = getenv("TAVO_TEST_HOOK");
  const char *reply = getenv("TAVO_TEST_REPLY");
  if (!hook || !reply) return 2;
  FILE *in = fopen(hook, "r");
  if (!in) return 3;
  char line[512];
  while (fgets(line, sizeof line, in)) {
    FILE *out = fopen(reply, "a");
    if (!out) return 4;
    fputs("ok\n", out);
    fclose(out);
  }
  return 0;
}

std::string self_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The fixture as a test would use it, set up and torn down by hand so the
// test can look at what its TearDown did.
class Probe : public taltest::GuiTest {
public:
  void TestBody() override {}
  void set_up() { SetUp(); }
  void tear_down() { TearDown(); }
  bool start(taltest::GuiApp *app, const std::string &termFile) {
    return start_app(app, self_path(), {"--hook-child", termFile});
  }
  std::string root() const { return tree.root; }
};

// A child of this test (not of the fixture) that only waits to be ended.
pid_t bystander() {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    for (;;) pause();
  }
  return pid;
}

void end_bystander(pid_t pid) {
  if (pid <= 0 || waitpid(pid, nullptr, WNOHANG) != 0) return;
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
  }
}

bool still_our_child(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

// The term file lives outside the tree, which TearDown removes.
std::string term_file(const char *tag) {
  const char *tmp = getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/talgui-term-" + tag + "-" + std::to_string(getpid());
}

TEST(GuiFixture, TearDownSignalsOnlyThePidsItStarted) {
  // Cases: the record went out of scope before TearDown; the record's pid
  // slot was overwritten with another process's number (as a reused stack
  // slot would be).  Either way the app gets its SIGTERM and the bystander
  // lives.
  for (int overwrite = 0; overwrite < 2; ++overwrite) {
    SCOPED_TRACE(overwrite ? "pid slot overwritten" : "record out of scope");
    std::string termFile = term_file(overwrite ? "overwrite" : "scope");
    unlink(termFile.c_str());
    Probe probe;
    probe.set_up();
    ASSERT_FALSE(probe.HasFatalFailure());
    pid_t other = bystander();
    ASSERT_GT(other, 0);
    pid_t started = -1;
    taltest::GuiApp kept;
    {
      taltest::GuiApp local;
      taltest::GuiApp *app = overwrite ? &kept : &local;
      EXPECT_TRUE(probe.start(app, termFile)) << taltest::gui_app_output(*app);
      started = app->pid;
      EXPECT_EQ(taltest::gui_send(app, "dump ."), "ok");
      if (overwrite) app->pid = other;
    }
    probe.tear_down();
    EXPECT_TRUE(still_our_child(other)) << "the fixture signalled a process it did not start";
    end_bystander(other);
    ASSERT_GT(started, 0);
    EXPECT_EQ(taltest::file_text(termFile), "term " + std::to_string(started) + "\n");
    errno = 0;
    EXPECT_EQ(waitpid(started, nullptr, WNOHANG), -1) << "the app was not reaped";
    EXPECT_EQ(errno, ECHILD);
    if (kept.fifoFd >= 0) close(kept.fifoFd);
    unlink(termFile.c_str());
  }
}


// An X client made by hand: connects to the display's socket and sends the
// connection set-up (no authorisation); -1 when it cannot connect.
int x_connect(const taltest::Xvfb &x) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "/tmp/.X11-unix/X%d", x.number);
  // Byte order 'l', protocol 11.0, no authorisation name or data.
  const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 ||
      write(fd, setup, sizeof setup) != static_cast<ssize_t>(sizeof setup)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The first byte of the server's answer to the set-up: 1 when it took the
// client, 0 when it refused it, -1 when it closed the connection or did not
// answer within the bound.
int x_answer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, taltest::kEventBoundMs) <= 0) return -1;
  unsigned char b = 0;
  return read(fd, &b, 1) == 1 ? b : -1;
}

// A program started the moment the last one on the display ends is taken:
// the server does not reset when its last client goes (a reset drops the
// connections it accepted but had not set up, and the program said "Can't
// open display").  The server is held (SIGSTOP) so that it sees the end of
// the one and the connection of the other at once, as on a loaded machine.
TEST(XvfbStart, AProgramStartingAsTheLastOneEndsIsTaken) {
  taltest::Xvfb x;
  std::string err;
  ASSERT_TRUE(taltest::xvfb_start(&x, 24, &err)) << err;
  const int first = x_connect(x);
  ASSERT_GE(first, 0);
  EXPECT_EQ(x_answer(first), 1);
  ASSERT_EQ(kill(x.pid, SIGSTOP), 0);
  close(first);
  const int second = x_connect(x);
  kill(x.pid, SIGCONT);
  ASSERT_GE(second, 0);
  EXPECT_EQ(x_answer(second), 1);
  close(second);
  taltest::xvfb_stop(&x);
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "--hook-child") == 0) return hook_child(argv[2]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
