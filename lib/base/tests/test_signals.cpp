// Signal handling: fatal signals reported by name with an orderly exit(1),
// the response table and its overrides, and reaping of children.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "taltest/bounds.h"
#include "tal/signals.h"
#include "taltest/tree.h"

namespace {

// In a child: where reports, exit-handler lines and progress lines go.
int g_fd = -1;
std::atomic<int> g_reportCount{0};

void say(const char *text) {
  if (write(g_fd, text, strlen(text)) < 0) _exit(90);
}

// The hook: "report <status> <count word> <text>", the text being the
// status's catalogue text with the signal's name as argument.
int pipe_hook(tal_status st, uint32_t countWord, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE];
  tal_status_text(st, countWord & 0xFFFF, args, text);
  char line[TAL_STATUS_TEXT_SIZE + 64];
  snprintf(line, sizeof line, "report %#x %#x %s%s\n", static_cast<unsigned>(st), countWord, text,
           args[0].kind == tal_arg::TEXT ? "" : " (argument not a text)");
  say(line);
  g_reportCount++;
  return 0;
}

void exit_handler() {
  char line[64];
  snprintf(line, sizeof line, "exit flagged=%d\n", tal_signal_flagged());
  say(line);
}

// Waits (bounded) until the hook has seen n reports.
bool reports_seen(int n) {
  for (int i = 0; i < 5000 && g_reportCount.load() < n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return g_reportCount.load() >= n;
}

// Waits (bounded) until this process has no child left, reaped or zombie.
bool no_children_left() {
  for (int i = 0; i < 5000; ++i) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

[[noreturn]] void block_forever() {
  for (;;) pause();
}

struct ChildRun {
  int status = -1;
  std::string out;
  int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status); }
};

class Signals : public taltest::TreeTest {
protected:
  // Runs body in a child whose g_fd is a pipe to us.  With killSig, waits
  // for the child to say "ready" and then sends it the signal.
  ChildRun run_child(const std::function<int()> &body, int killSig = 0) {
    ChildRun r;
    int fds[2];
    if (pipe(fds) != 0) {
      ADD_FAILURE() << "pipe";
      return r;
    }
    pid_t pid = fork_child([&] {
      close(fds[0]);
      g_fd = fds[1];
      return body();
    });
    close(fds[1]);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool sent = killSig == 0;
    for (;;) {
      long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      end - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        ADD_FAILURE() << "child output not finished: " << r.out;
        break;
      }
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[512];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, static_cast<size_t>(n));
      if (!sent && r.out.find("ready\n") != std::string::npos) {
        kill(pid, killSig);
        sent = true;
      }
    }
    close(fds[0]);
    EXPECT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &r.status)) << "child did not end";
    return r;
  }
};

// A child that installs the handling and waits to be killed.
int installed_and_waiting(bool markFatal, tal_report_hook hook = pipe_hook) {
  tal_signals_init(hook, "sigtest");
  tal_signal_mark_fatal(markFatal);
  atexit(exit_handler);
  say("ready\n");
  block_forever();
}

TEST_F(Signals, KilledChildReportsTheSignalByNameAndExitsWithOne) {
  struct Case {
    int sig;
    bool markFatal;
    const char *expect;
  };
  const Case cases[] = {
      {SIGTERM, false, "report 0x6b0032 0x1 Software Termination\nexit flagged=0\n"},
      {SIGTERM, true, "report 0x6b0032 0x40001 Software Termination\nexit flagged=0\n"},
      {SIGSEGV, false, "report 0x6b0032 0x1 Segmentation Violation\nexit flagged=2\n"},
      {SIGBUS, true, "report 0x6b0032 0x40001 Bus Error\nexit flagged=2\n"},
      {SIGHUP, false, "report 0x6b0032 0x1 Hangup\nexit flagged=0\n"},
      {SIGINT, false, "report 0x6b0032 0x1 Interrupt from TTY\nexit flagged=0\n"},
      {SIGQUIT, false, "report 0x6b0032 0x1 Quit ( ^\\ from TTY )\nexit flagged=0\n"},
      {SIGILL, false, "report 0x6b0032 0x1 Illegal Instruction\nexit flagged=2\n"},
      {SIGFPE, false, "report 0x6b0032 0x1 Floating Point Exception\nexit flagged=2\n"},
      {SIGABRT, false, "report 0x6b0032 0x1 Process Abort\nexit flagged=2\n"},
      {SIGPIPE, false, "report 0x6b0032 0x1 Write on Pipe with no reader\nexit flagged=2\n"},
  };
  for (const Case &c : cases) {
    ChildRun r = run_child([&] { return installed_and_waiting(c.markFatal); }, c.sig);
    EXPECT_EQ(r.code(), 1) << strsignal(c.sig);
    EXPECT_EQ(r.out, std::string("ready\n") + c.expect) << strsignal(c.sig);
  }
}

// The faults below are made on purpose: the sanitizers' own checks stay out
// of them, so the signal itself reaches the handlers under test.
__attribute__((no_sanitize("undefined"))) int fault_by_null_pointer() {
  volatile int *p = nullptr;
  *p = 1;
  return 0;
}

int fault_by_bus_error() {
  char path[] = "/tmp/sigtest-busXXXXXX";
  int fd = mkstemp(path);
  if (fd == -1) return 70;
  unlink(path);
  // A mapping of an empty file: touching it is a bus error.
  volatile char *m = static_cast<volatile char *>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                                                       MAP_SHARED, fd, 0));
  if (m == MAP_FAILED) return 71;
  m[0] = 1;
  return 0;
}

volatile int g_zero = 0;
volatile int g_seven = 7; // 1 / x would be folded into a comparison
__attribute__((no_sanitize("undefined"))) int fault_by_division() { return g_seven / g_zero; }

int fault_by_broken_pipe() {
  int p[2];
  if (pipe(p) != 0) return 72;
  close(p[0]);
  return write(p[1], "x", 1) == -1 ? 73 : 74;
}

int fault_by_abort() { abort(); }

int fault_in_second_thread() {
  std::thread t([] { fault_by_null_pointer(); });
  t.join();
  return 0;
}

TEST_F(Signals, RealFaultsAreReportedAndEndTheProcessInOrder) {
  struct Case {
    const char *what;
    int (*fault)();
    const char *name;
  };
  const Case cases[] = {
      {"null pointer", fault_by_null_pointer, "Segmentation Violation"},
      {"mapping past the file's end", fault_by_bus_error, "Bus Error"},
      {"integer division by zero", fault_by_division, "Floating Point Exception"},
      {"write to a pipe without reader", fault_by_broken_pipe, "Write on Pipe with no reader"},
      {"abort", fault_by_abort, "Process Abort"},
      {"null pointer in a second thread", fault_in_second_thread, "Segmentation Violation"},
  };
  for (const Case &c : cases) {
    ChildRun r = run_child([&] {
      tal_signals_init(pipe_hook, "sigtest");
      tal_signal_mark_fatal(true);
      atexit(exit_handler);
      return c.fault();
    });
    EXPECT_EQ(r.code(), 1) << c.what;
    EXPECT_EQ(r.out, std::string("report 0x6b0032 0x40001 ") + c.name + "\nexit flagged=2\n") << c.what;
  }
}

TEST_F(Signals, WithoutHookTheNameGoesToStandardError) {
  ChildRun r = run_child([] {
    dup2(g_fd, STDERR_FILENO);
    return installed_and_waiting(true, nullptr);
  }, SIGTERM);
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "ready\nSoftware Termination\nexit flagged=0\n");

  r = run_child([] {
    dup2(g_fd, STDERR_FILENO);
    tal_signals_init(nullptr, "sigtest");
    return fault_by_null_pointer();
  });
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "Segmentation Violation\n");
}

int faulting_hook(tal_status, uint32_t, const tal_arg *) { return fault_by_null_pointer(); }
int hanging_hook(tal_status, uint32_t, const tal_arg *) { block_forever(); }

// When the report cannot be made in order the signalled process still ends
// with the name on stderr and code 1 (without its exit handlers).
TEST_F(Signals, FallbackWhenTheReportCannotBeMade) {
  // The handler put on a signal by hand, without the watcher of tal_signals_init.
  ChildRun r = run_child([] {
    dup2(g_fd, STDERR_FILENO);
    tal_signals_setup(pipe_hook, "sigtest", false);
    tal_signal_table_set(0, SIGTERM, 5, "Software Termination");
    if (SetSignalHandler(tal_unexpected_signal, SIGTERM) != 0) return 44;
    atexit(exit_handler);
    say("ready\n");
    block_forever();
  }, SIGTERM);
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "ready\nSoftware Termination\n");

  // The report itself faults.
  r = run_child([] {
    dup2(g_fd, STDERR_FILENO);
    return installed_and_waiting(false, faulting_hook);
  }, SIGTERM);
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "ready\nSegmentation Violation\n");
}

// The report hangs (as on a lock that the faulting thread holds): after its
// bound of a few seconds the faulting thread ends the process itself.
TEST_F(Signals, FallbackWhenTheReportHangs) {
  ChildRun r = run_child([] {
    dup2(g_fd, STDERR_FILENO);
    tal_signals_init(hanging_hook, "sigtest");
    return fault_by_null_pointer();
  });
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "Segmentation Violation\n");
}

TEST_F(Signals, ReportOnlySignalsCarryNoFatalMark) {
  ChildRun r = run_child([] {
    tal_signals_init(pipe_hook, "sigtest");
    tal_signal_mark_fatal(true);
    OverrideSignalResponse(SIGHUP, TAL_SIG_REPORT);
    raise(SIGHUP);
    // A signal without a row: reported with its number, no exit.
    if (SetSignalHandler(tal_unexpected_signal, SIGUSR1) != 0) return 60;
    raise(SIGUSR1);
    if (!reports_seen(2)) return 61;
    say(tal_signal_flagged() == 0 ? "alive\n" : "flagged\n");
    return 0;
  });
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "report 0x6b0032 0x1 Hangup\nreport 0x6b0032 0x1 Unexpected Signal: 10\nalive\n");
}

TEST_F(Signals, OverrideSilencesBrokenPipeAndRefusesUnknownSignals) {
  ChildRun r = run_child([] {
    dup2(g_fd, STDERR_FILENO);
    tal_signals_init(pipe_hook, "sigtest");
    OverrideSignalResponse(SIGPIPE, 0);
    if (fault_by_broken_pipe() != 73 || errno != EPIPE) return 62;
    OverrideSignalResponse(SIGUSR1, 4);
    OverrideSignalResponse(0, 4); // 0 is no signal, though empty rows hold 0
    for (int row = 0; row < TAL_SIGNAL_ROWS; ++row) {
      tal_signal_response e;
      tal_signal_table_get(row, &e);
      if (row >= 10 && (e.signal != 0 || e.response != 0)) return 63;
    }
    return tal_signal_flagged() == 0 ? 0 : 64; // response 0 has no fault bit
  });
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "Invalid signal 10 passed to OverrideSignalResponse()\n"
                   "Invalid signal 0 passed to OverrideSignalResponse()\n");
}

TEST_F(Signals, IgnoreOnceSkipsOneArrival) {
  ChildRun r = run_child([] {
    tal_signals_init(pipe_hook, "sigtest");
    atexit(exit_handler);
    tal_signal_ignore_once(SIGINT);
    raise(SIGINT);
    say("after first\n");
    raise(SIGINT);
    say("after second\n");
    return 0;
  });
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "after first\nreport 0x6b0032 0x1 Interrupt from TTY\nexit flagged=0\n");
}

TEST_F(Signals, ThreeChildrenEndingTogetherLeaveNoZombie) {
  ChildRun r = run_child([] {
    tal_signals_init(pipe_hook, "sigtest");
    int gate[2];
    if (pipe(gate) != 0) return 65;
    for (int i = 0; i < 3; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        close(gate[1]);
        close(g_fd);
        char c;
        while (read(gate[0], &c, 1) == -1 && errno == EINTR) {
        }
        _exit(0);
      }
      if (pid < 0) return 66;
    }
    close(gate[0]);
    close(gate[1]); // all three see end of file at once
    return no_children_left() ? 0 : 67;
  });
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(Signals, ForkedChildHasItsOwnHandling) {
  // A grandchild killed by SIGTERM reports and exits on its own; its parent
  // goes on (and reaps it).
  ChildRun r = run_child([] {
    tal_signals_init(pipe_hook, "sigtest");
    atexit(exit_handler);
    int ready[2];
    if (pipe(ready) != 0) return 68;
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      if (write(ready[1], "r", 1) != 1) _exit(80);
      block_forever();
    }
    close(ready[1]);
    char c;
    if (read(ready[0], &c, 1) != 1) return 69;
    kill(pid, SIGTERM);
    if (!no_children_left()) return 70;
    say("parent alive\n");
    _exit(0);
  });
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "report 0x6b0032 0x1 Software Termination\nexit flagged=0\nparent alive\n");
}

TEST_F(Signals, SetupFillsTheTableOnlyWhenInstalling) {
  ChildRun r = run_child([] {
    // The handlers as they were (the default ones, or a sanitizer's).
    const int kept[] = {SIGTERM, SIGSEGV, SIGCHLD};
    struct sigaction before[3];
    for (int i = 0; i < 3; i++) sigaction(kept[i], nullptr, &before[i]);
    tal_signals_setup(pipe_hook, "a_program_name_longer_than_31_characters", false);
    struct sigaction sa;
    for (int i = 0; i < 3; i++) {
      sigaction(kept[i], nullptr, &sa);
      if (sa.sa_handler != before[i].sa_handler) return 50;
    }
    for (int row = 0; row < TAL_SIGNAL_ROWS; ++row) {
      tal_signal_response e;
      if (!tal_signal_table_get(row, &e) || e.signal != 0) return 51;
    }
    if (strcmp(tal_program_name(), "a_program_name_longer_than_31_c") != 0) return 52;
    if (tal_get_report_hook() != pipe_hook) return 53;

    tal_signals_init(nullptr, "zel8main");
    static const struct {
      int sig, response;
      const char *name;
    } rows[] = {
        {SIGHUP, 5, "Hangup"},
        {SIGINT, 5, "Interrupt from TTY"},
        {SIGQUIT, 5, "Quit ( ^\\ from TTY )"},
        {SIGILL, 7, "Illegal Instruction"},
        {SIGABRT, 7, "Process Abort"},
        {SIGFPE, 7, "Floating Point Exception"},
        {SIGBUS, 7, "Bus Error"},
        {SIGSEGV, 7, "Segmentation Violation"},
        {SIGPIPE, 7, "Write on Pipe with no reader"},
        {SIGTERM, 5, "Software Termination"},
    };
    for (int row = 0; row < TAL_SIGNAL_ROWS; ++row) {
      tal_signal_response e;
      tal_signal_table_get(row, &e);
      if (row < 10 && (e.signal != rows[row].sig || e.response != rows[row].response ||
                       strcmp(e.name, rows[row].name) != 0))
        return 54;
      if (row >= 10 && e.signal != 0) return 55;
      if (row < 10) {
        sigaction(e.signal, nullptr, &sa);
        if (sa.sa_handler != tal_unexpected_signal || !(sa.sa_flags & SA_RESTART)) return 56;
      }
    }
    sigaction(SIGCHLD, nullptr, &sa);
    if (sa.sa_handler != tal_unexpected_signal) return 57;
    if (tal_get_report_hook() != nullptr || strcmp(tal_program_name(), "zel8main") != 0) return 58;
    return 0;
  });
  EXPECT_EQ(r.code(), 0);
}

std::atomic<int> g_ownHandlerCalls{0};
void own_handler(int) { g_ownHandlerCalls++; }

TEST_F(Signals, ProgramsCanPutTheirOwnHandlerOnTheFatalSignals) {
  ChildRun r = run_child([] {
    tal_signals_setup(pipe_hook, "kor8main", false);
    SetFatalSignalHandlers(own_handler);
    if (SetSignalHandler(own_handler, SIGCHLD) != 0) return 40;
    if (SetSignalHandler(own_handler, 9999) != -1) return 41;
    struct sigaction sa;
    int n = 0;
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGILL, SIGABRT, SIGFPE, SIGBUS, SIGSEGV,
                  SIGSYS, SIGPIPE, SIGCHLD}) {
      sigaction(s, nullptr, &sa);
      if (sa.sa_handler != own_handler || !(sa.sa_flags & SA_RESTART)) return 42;
      raise(s);
      if (g_ownHandlerCalls.load() != ++n) return 43;
    }
    return 0;
  });
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "");
}

} // namespace
