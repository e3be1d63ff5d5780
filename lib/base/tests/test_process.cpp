// Starting programs and daemons, probing and killing processes, the nice
// value and the descriptor limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "taltest/bounds.h"
#include "tal/process.h"
#include "tal/signals.h"
#include "taltest/reports.h"
#include "taltest/tree.h"

namespace {

std::vector<std::string> &g_reports = taltest::reports();
constexpr auto capture = taltest::report_hook;

// Reads everything from fd until end of file, waiting at most timeoutMs.
bool read_all(int fd, std::string *out, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) return false;
    out->append(buf, static_cast<size_t>(n));
  }
}

std::vector<std::string> lines(const std::string &s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

class Process : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    g_reports.clear();
    tal_set_report_hook(capture);
  }
  void TearDown() override {
    tal_set_report_hook(nullptr);
    TreeTest::TearDown();
  }
  // Writes an executable shell script into the tree and returns its path.
  std::string script(const std::string &name, const std::string &body) {
    std::string path = tree.root + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }
  // Waits (bounded) for a file that a detached process writes.
  bool wait_file(const std::string &path, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (access(path.c_str(), F_OK) != 0) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

// Prints its arguments, one a line, to the descriptor of its last argument;
// when the one before is not "-pipe" it is a descriptor to read a line from.
const char *ECHO_ARGS =
    "prev=; last=\n"
    "for a in \"$@\"; do prev=$last; last=$a; done\n"
    "{\n"
    "  printf '%s\\n' \"$@\"\n"
    "  if [ \"$prev\" != \"-pipe\" ]; then read -r line < /proc/$$/fd/$prev; echo \"got:$line\"; fi\n"
    "} > /proc/$$/fd/$last\n";

TEST_F(Process, ExecvPipesGivesTheChildItsDescriptors) {
  std::string prog = script("echo_args", ECHO_ARGS);
  char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>(prog.c_str()),
                  const_cast<char *>("a"), const_cast<char *>("b"), nullptr};
  int to = -1, from = -1;
  tal_status st = 0;
  int pid = tal_fork_execv_pipes("/bin/sh", argv, &to, &from, &st);
  ASSERT_GT(pid, 1);
  tree.children.push_back(pid);
  EXPECT_EQ(st, TAL_SUCCESS);
  ASSERT_EQ(write(to, "hello\n", 6), 6);
  close(to);
  std::string out;
  ASSERT_TRUE(read_all(from, &out, taltest::kEventBoundMs));
  close(from);
  std::vector<std::string> l = lines(out);
  ASSERT_EQ(l.size(), 6u) << out;
  EXPECT_EQ(l[0], "a");
  EXPECT_EQ(l[1], "b");
  EXPECT_EQ(l[2], "-pipe");
  EXPECT_GT(atoi(l[3].c_str()), 2);   // the child's read end, then its write end
  EXPECT_GT(atoi(l[4].c_str()), 2);
  EXPECT_EQ(l[5], "got:hello");
  int ws;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &ws));
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
}

TEST_F(Process, ExecvPipesOnlyFromChildAndArgumentsCutToSix) {
  std::string prog = script("echo_args", ECHO_ARGS);
  std::vector<std::string> words = {"/bin/sh", prog, "1", "2", "3", "4", "5", "6"};
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int from = -1;
  tal_status st = 0;
  int pid = tal_fork_execv_pipes("/bin/sh", argv.data(), nullptr, &from, &st);
  ASSERT_GT(pid, 1);
  tree.children.push_back(pid);
  std::string out;
  ASSERT_TRUE(read_all(from, &out, taltest::kEventBoundMs));
  close(from);
  std::vector<std::string> l = lines(out);
  ASSERT_EQ(l.size(), 6u) << out;   // argv[2..5], "-pipe", write end
  EXPECT_EQ(l[0], "1");
  EXPECT_EQ(l[3], "4");
  EXPECT_EQ(l[4], "-pipe");
  EXPECT_GT(atoi(l[5].c_str()), 2);
  int ws;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &ws));
}

// Out of descriptors: no pipe, 0, the errno status with the path, and the
// ends made before the failure are closed again.
TEST_F(Process, ExecvPipesWithoutDescriptorsGivesZeroAndLeaksNothing) {
  pid_t child = fork_child([] {
    struct rlimit lim = {32, 32};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 10;
    std::vector<int> held;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) != -1;) held.push_back(fd);
    // free: 1 descriptor (no pipe at all), then 3 (the first pipe, not the second)
    for (int freeFds : {1, 3}) {
      for (int i = 0; i < freeFds; ++i) {
        close(held.back());
        held.pop_back();
      }
      int to = 77, from = 77;
      tal_status st = 0;
      int pid = tal_fork_execv_pipes("/nonexistent/prog", nullptr, &to, &from, &st);
      if (pid != 0) return 20 + freeFds;
      if (tal_status_code(st) != 0x6B007B) return 30 + freeFds;   // EMFILE
      char text[TAL_STATUS_TEXT_SIZE];
      if (strcmp(tal_status_text(st, 0, nullptr, text),
                 "Too many open files </nonexistent/prog>") != 0)
        return 40 + freeFds;
      if (to != -1 || from != -1) return 50 + freeFds;
      for (int i = 0; i < freeFds; ++i) {   // every descriptor is free again
        int fd = open("/dev/null", O_RDONLY);
        if (fd == -1) return 60 + freeFds;
        held.push_back(fd);
      }
      if (open("/dev/null", O_RDONLY) != -1) return 70 + freeFds;
    }
    return 0;
  });
  int ws;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &ws));
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 0);
}

TEST_F(Process, MissingProgramMakesEveryChildReportAndExit1) {
  const char *missing = "/nonexistent/prog";
  // The children report on the standard error stream (no hook there).
  tal_set_report_hook(nullptr);
  std::string errPath = tree.root + "/stderr";
  int saved = dup(2);
  int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  dup2(fd, 2);
  close(fd);

  std::vector<int> pids;
  int pid = 0;
  EXPECT_EQ(tal_fork_process(&pid, missing, "x"), TAL_SUCCESS);
  pids.push_back(pid);
  tal_status st = 0;
  pids.push_back(tal_fork_execv(missing, nullptr, &st));
  EXPECT_EQ(st, TAL_SUCCESS);
  int from = -1;
  pids.push_back(tal_fork_execv_pipes(missing, nullptr, nullptr, &from, &st));
  EXPECT_EQ(st, TAL_SUCCESS);
  dup2(saved, 2);
  close(saved);
  for (int p : pids) {
    ASSERT_GT(p, 1);
    tree.children.push_back(p);
    int ws;
    ASSERT_TRUE(taltest::wait_child(p, taltest::kEventBoundMs, &ws));
    EXPECT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 1);
  }
  close(from);
  std::ifstream in(errPath);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> l = lines(all);
  ASSERT_EQ(l.size(), 3u) << all;
  for (auto &s : l) EXPECT_EQ(s, "No such file or directory </nonexistent/prog>");
}

TEST_F(Process, ForkProcessPassesOneArgument) {
  std::string outFile = tree.root + "/out";
  std::string prog = script("one_arg", "printf '%s|%s|%s\\n' \"$0\" \"$1\" \"$#\" > " + outFile + "\n");
  int pid = 0;
  ASSERT_EQ(tal_fork_process(&pid, prog.c_str(), "ZEL8_PROC-2"), TAL_SUCCESS);
  tree.children.push_back(pid);
  int ws;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &ws));
  std::string got;
  std::getline(std::ifstream(outFile), got);
  EXPECT_EQ(got, prog + "|ZEL8_PROC-2|1");

  ASSERT_EQ(tal_fork_process(&pid, prog.c_str(), nullptr), TAL_SUCCESS);
  tree.children.push_back(pid);
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &ws));
  std::getline(std::ifstream(outFile), got);
  EXPECT_EQ(got, prog + "||0");
}

void count_sigchld(int) {}

TEST_F(Process, DaemonIsDetachedWithSessionRootDirNullStreamsAndUmask) {
  std::string result = tree.root + "/daemon.out";
  std::string prog = script(
      "daemon",
      "s=/proc/$$/stat\n"
      "sid=$(cut -d' ' -f6 $s); ppid=$(cut -d' ' -f4 $s)\n"
      "cwd=$(readlink /proc/$$/cwd)\n"
      "f0=$(readlink /proc/$$/fd/0); f1=$(readlink /proc/$$/fd/1); f2=$(readlink /proc/$$/fd/2)\n"
      "m=$(umask)\n"
      "printf 'pid=%s\\nsid=%s\\nppid=%s\\ncwd=%s\\nfd0=%s\\nfd1=%s\\nfd2=%s\\numask=%s\\n' "
      "$$ \"$sid\" \"$ppid\" \"$cwd\" \"$f0\" \"$f1\" \"$f2\" \"$m\" > " + result + ".tmp\n"
      "mv " + result + ".tmp " + result + "\n");

  // A program's own SIGCHLD handler is put back afterwards.
  struct sigaction mine = {}, after = {}, before = {};
  mine.sa_handler = count_sigchld;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &mine, &before), 0);

  // The daemon runs "/bin/sh <script>": the script is its one argument.
  EXPECT_EQ(tal_fork_daemon("/bin/sh", prog.c_str()), TAL_SUCCESS);
  sigaction(SIGCHLD, &before, &after);
  EXPECT_EQ(after.sa_handler, count_sigchld);
  // The intermediate child was collected; the daemon is no child of ours.
  int ws;
  EXPECT_EQ(waitpid(-1, &ws, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ASSERT_TRUE(wait_file(result, taltest::kEventBoundMs));
  std::map<std::string, std::string> kv;
  for (auto &l : lines([&] {
         std::ifstream in(result);
         return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
       }())) {
    auto eq = l.find('=');
    if (eq != std::string::npos) kv[l.substr(0, eq)] = l.substr(eq + 1);
  }
  EXPECT_EQ(kv["sid"], kv["pid"]);
  EXPECT_NE(kv["ppid"], std::to_string(getpid()));
  EXPECT_EQ(kv["cwd"], "/");
  EXPECT_EQ(kv["fd0"], "/dev/null");
  EXPECT_EQ(kv["fd1"], "/dev/null");
  EXPECT_EQ(kv["fd2"], "/dev/null");
  EXPECT_EQ(kv["umask"], "0022");
}

// A daemon made by a program that installed the signal handling (and had
// its standard streams closed) still ends in order on a signal: the report
// and exit(1) run its exit handlers, and nothing of the library's own
// signal plumbing lands in the files the daemon opens.
TEST_F(Process, DaemonKeepsItsSignalHandling) {
  std::string fileA = tree.root + "/a.out", fileB = tree.root + "/b.out";
  static int s_out = -1;
  static std::string s_b;
  s_b = fileB;
  pid_t pid = fork_child([&]() -> int {
    close(0);
    close(1);
    close(2);
    tal_signals_init(nullptr, "daemontest");
    if (!tal_ok(tal_daemonize())) _exit(3);
    // The daemon: two files take the lowest free descriptors.
    int a = open(fileA.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    s_out = open((fileB + ".tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (a < 0 || s_out < 0) _exit(4);
    atexit([] {
      if (write(s_out, "bye\n", 4) != 4) return;
      close(s_out);
      rename((s_b + ".tmp").c_str(), s_b.c_str());
    });
    raise(SIGTERM);
    for (;;) pause();
  });
  int ws;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &ws));
  ASSERT_TRUE(WIFEXITED(ws));
  ASSERT_EQ(WEXITSTATUS(ws), 0) << "the intermediate process could not detach";
  ASSERT_TRUE(wait_file(fileB, 4000)) << "the daemon's exit handler did not run";
  std::ifstream in(fileB);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "bye\n");
  std::ifstream ina(fileA);
  std::string a((std::istreambuf_iterator<char>(ina)), std::istreambuf_iterator<char>());
  EXPECT_EQ(a, "");
}

// Every start function gives the program default signal handling whatever
// the starting thread had: a thread that blocks the stop signals (its
// program takes them on another thread) in a process that ignores SIGUSR1
// starts programs whose mask and ignored set are empty, so that a daemon ends
// on SIGTERM.  The program is awk (a shell would clear its mask itself); its
// one argument is its program text.
TEST_F(Process, EveryStartFunctionGivesTheProgramDefaultSignals) {
  const char *awk = access("/usr/bin/awk", X_OK) == 0 ? "/usr/bin/awk" : "/bin/awk";
  if (access(awk, X_OK) != 0) GTEST_SKIP() << "no awk";
  struct sigaction ignore = {}, before = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &before), 0);
  const char *kinds[] = {"process", "execv", "pipes", "daemon"};
  std::map<std::string, int> pids;
  std::thread starter([&] {
    sigset_t saved;
    tal_block_stop_signals(&saved);
    for (const char *kind : kinds) {
      const std::string out = tree.root + "/" + kind + ".sig";
      const std::string text = "BEGIN { while ((getline l < \"/proc/self/status\") > 0) if (l ~ /^Sig(Blk|Ign):/) print l > \"" +
                               out + ".tmp\"; close(\"" + out + ".tmp\"); system(\"mv " + out + ".tmp " + out + "\") }";
      char *argv[] = {const_cast<char *>(awk), const_cast<char *>(text.c_str()), nullptr};
      tal_status st = TAL_SUCCESS;
      int pid = 0;
      if (!strcmp(kind, "process")) st = tal_fork_process(&pid, awk, text.c_str());
      else if (!strcmp(kind, "execv")) pid = tal_fork_execv(awk, argv, &st);
      else if (!strcmp(kind, "pipes")) {
        int from = -1;
        pid = tal_fork_execv_pipes(awk, argv, nullptr, &from, &st);
        if (from >= 0) close(from);
      } else st = tal_fork_daemon(awk, text.c_str());
      EXPECT_EQ(st, TAL_SUCCESS) << kind;
      if (pid > 0) pids[kind] = pid;
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  });
  starter.join();
  sigaction(SIGUSR1, &before, nullptr);
  for (auto &[kind, pid] : pids) {
    tree.children.push_back(pid);
    int ws;
    EXPECT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &ws)) << kind;
  }
  for (const char *kind : kinds) {
    const std::string out = tree.root + "/" + kind + ".sig";
    ASSERT_TRUE(wait_file(out, taltest::kEventBoundMs)) << kind;
    std::ifstream in(out);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n") << kind;
  }
}

TEST_F(Process, KillAndProbe) {
  for (int pid : {-5, 0, 1}) EXPECT_EQ(tal_kill_process(pid), TAL_SUCCESS);
  for (int pid : {-5, 0, 1}) EXPECT_FALSE(ltal_process_exists(pid));

  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  pid_t child = fork_child([&] {
    char c;
    return read(hold[0], &c, 1) == 1 ? 0 : 3;
  });
  ASSERT_GT(child, 0);
  EXPECT_TRUE(ltal_process_exists(child));
  EXPECT_EQ(tal_kill_process(child), TAL_SUCCESS);
  int ws;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &ws));
  EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL);
  EXPECT_FALSE(ltal_process_exists(child));   // ESRCH is silent
  EXPECT_TRUE(g_reports.empty());
  close(hold[0]);
  close(hold[1]);
}

TEST_F(Process, ProbingAnotherUsersProcessReportsAndIsFalse) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  setenv("TAVO_NLS", "/nonexistent/", 1);
  pid_t parent = getpid();
  pid_t child = fork_child([&] {
    if (setresuid(65534, 65534, 65534) != 0) return 10;
    g_reports.clear();
    bool exists = ltal_process_exists(parent);
    if (exists) return 11;
    if (g_reports.size() != 1) return 12;
    std::string want = "Message #100, Facility #107. <ltal_process_exists(" + std::to_string(parent) + ")>";
    return g_reports[0] == want ? 0 : 13;
  });
  int ws;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &ws));
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 0);
}

TEST_F(Process, SetPriorityAllowedNeedsNoSwitchRefusedGivesErrnoStatus) {
  setenv("TAVO_NLS", "/nonexistent/", 1);
  pid_t child = fork_child([] {
    uid_t e = geteuid();
    int now = getpriority(PRIO_PROCESS, 0);
    if (tal_setpriority(now + 1) != TAL_SUCCESS) return 10;
    if (getpriority(PRIO_PROCESS, 0) != now + 1 || geteuid() != e) return 11;
    // An ordinary unprivileged process may not lower its nice value.
    if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) return 12;
    tal_status st = tal_setpriority(now - 5);
    if (tal_status_code(st) != 0x6B0070) return 13;   // EACCES
    char text[TAL_STATUS_TEXT_SIZE];
    std::string want = "Message #112, Facility #107. <tal_setpriority(" + std::to_string(now - 5) + ")>";
    return want == tal_status_text(st, 0, nullptr, text) ? 0 : 14;
  });
  int ws;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &ws));
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 0);
}

TEST(ProcessPlain, OpenMaxAndFirstArgument) {
  EXPECT_GT(tal_open_max(), 2);
  char out[8];
  char *argv[] = {const_cast<char *>("prog"), const_cast<char *>("a_long_argument"), nullptr};
  tal_first_argument(out, sizeof out, 1, argv);
  EXPECT_STREQ(out, "");
  tal_first_argument(out, sizeof out, 2, argv);
  EXPECT_STREQ(out, "a_long_");
}

} // namespace
