// Test support of the system tests: shell commands run as tracked children
// with their output in a file, the scripts of the checkout, and a fixture
// that makes and starts the main job's radar with scripts/radar in a private
// tree whose key files carry keys claimed for this test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "taltest/bounds.h"
#include "taltest/ports.h"
#include "taltest/tree.h"

namespace systest {

inline std::string source(const std::string &rel) { return std::string(TAL_SOURCE_DIR) + rel; }
inline std::string bin(const std::string &name) { return std::string(taltest::build_bin_dir()) + name; }

inline std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The first line of a file, without its newline.
inline std::string first_line(const std::string &path) {
  const std::string text = read_file(path);
  return text.substr(0, text.find('\n'));
}

inline bool write_file(const std::string &path, const std::string &text, mode_t mode = 0644) {
  {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return chmod(path.c_str(), mode) == 0;
}

// Polls pred every 50 ms for at most ms of real time; true once it holds.
inline bool wait_for(const std::function<bool()> &pred, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

// The text of a regular expression that matches s literally.
inline std::string literal(const std::string &s) {
  return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The process id a pid file of a tree notes, once its line is whole: the
// start makes the file first and writes the line into it after, so a file
// that is there may be empty yet, or hold part of the line.  -1 until then.
inline pid_t pid_noted(const std::string &path) {
  const std::string text = read_file(path);
  const size_t end = text.find('\n');
  if (end == std::string::npos || end == 0 || text.find_first_not_of("0123456789") != end) return -1;
  return static_cast<pid_t>(std::atol(text.c_str()));
}

// Waits (bounded) until a pid file of a tree notes a process id whole; the
// id, or -1 when none came within ms.
inline pid_t wait_pid_noted(const std::string &path, int ms) {
  pid_t pid = -1;
  wait_for([&] { return (pid = pid_noted(path)) > 0; }, ms);
  return pid;
}

struct Shell {
  bool ended = false;
  int code = -1;       // exit code, -1 when killed or still running at the end of the time
  std::string out;     // standard output and error together
};

// Runs a bash command line as a tracked child of the tree, its output in a
// file (so that programs it leaves running cannot hold a pipe open), and
// waits at most timeoutMs; a command still running then is killed.
inline Shell shell(taltest::Tree *tree, const std::string &command, int timeoutMs,
                   const std::function<void()> &prepare = {}) {
  Shell r;
  static int serial = 0;
  const std::string outFile = tree->root + "/shell." + std::to_string(++serial) + ".out";
  pid_t pid = taltest::tree_fork(tree, [&] {
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDONLY);
    if (fd < 0 || null < 0) return 127;
    dup2(null, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
    close(null);
    if (prepare) prepare();
    execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char *>(nullptr));
    return 127;
  });
  int status = 0;
  r.ended = pid > 0 && taltest::wait_child(pid, timeoutMs, &status);
  if (pid > 0 && !r.ended) {
    kill(pid, SIGKILL);
    taltest::wait_child(pid, taltest::kEventBoundMs, nullptr);
  }
  if (r.ended && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  r.out = read_file(outFile);
  return r;
}

// The key file names of the main job's tree, as scripts/radar lists them.
inline std::vector<std::string> radar_keys() {
  std::vector<std::string> names;
  FILE *p = popen(("'" + source("scripts/radar") + "' keys").c_str(), "r");
  if (!p) return names;
  char line[256];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!s.empty()) names.push_back(s);
  }
  pclose(p);
  return names;
}

// Whether a process of this machine runs under that id (a zombie does not count).
inline bool alive(pid_t pid) {
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// The export server on port, its terminal log in <tree root>/ProcExport.out;
// the child's id, or -1.
inline pid_t start_export_server(taltest::Tree *tree, int port) {
  const std::string outFile = tree->root + "/ProcExport.out";
  const std::vector<std::string> argv = {bin("ProcExport"), "-port:" + std::to_string(port), "-log:term"};
  return taltest::tree_fork(tree, [argv, outFile] {
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 127;
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char *> v;
    for (const auto &a : argv) v.push_back(const_cast<char *>(a.c_str()));
    v.push_back(nullptr);
    execv(v[0], v.data());
    return 127;
  });
}

// Ends a child of the test with a stop signal, killed if it does not end
// within the bound; *pid becomes -1.
inline void stop_child(pid_t *pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  if (!taltest::wait_child(*pid, taltest::kEventBoundMs, nullptr)) {
    kill(*pid, SIGKILL);
    taltest::wait_child(*pid, taltest::kEventBoundMs, nullptr);
  }
  *pid = -1;
}

// What a program must never print against a complete tree.
inline void expect_clean_output(const std::string &what, const std::string &out) {
  EXPECT_EQ(out.find("Cannot make an IPC key"), std::string::npos) << what << ":\n" << out;
  EXPECT_EQ(out.find("Message #"), std::string::npos) << what << " shows a message number, not its text:\n" << out;
  EXPECT_EQ(out.find("is not set"), std::string::npos) << what << ":\n" << out;
}

// scripts/radar make for the tree, with the antenna link on a UDP port this
// test process holds (the script's own pick is only free when it looks, and
// two radars on one multicast port would hear each other's angles).
inline std::string radar_make_command(const std::string &root) {
  const int port = taltest::free_udp_port();
  return (port > 0 ? "ANT_PORT=" + std::to_string(port) + " " : std::string()) + "'" + source("scripts/radar") +
         "' make '" + root + "'";
}

// A tree of scripts/radar make, not started: the test runs the script's
// verbs on it itself (radar(VERB)) and looks at what they say.
class MadeRadarTree : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return radar_keys(); }

  void SetUp() override {
    TreeTest::SetUp();
    if (HasFatalFailure()) return;
    Shell made = shell(&tree, radar_make_command(tree.root), taltest::kEventBoundMs);
    ASSERT_EQ(made.code, 0) << made.out;
    made_ = true;
  }

  // The command line of scripts/radar VERB for the tree (or for dir).
  std::string radar(const std::string &verb, const std::string &dir = "") {
    return "'" + source("scripts/radar") + "' " + verb + " '" + (dir.empty() ? tree.root : dir) + "'";
  }

  // The host client zel8rays asked for n rays of the running radar (100
  // bins each) with the tree's environment, in the namespace that prepare
  // joins (none: this one's): how many rays it printed, one line each
  // ("ray az el valid ..."); what it said in *said.
  long rays(int n, Shell *said, const std::function<void()> &prepare = {}) {
    const std::string client = "'" + bin("zel8rays") + "' -n " + std::to_string(n) + " -bins 100";
    *said = shell(&tree, "eval \"$(" + radar("env") + ")\" && " + client, taltest::kEventBoundMs, prepare);
    const std::regex ray("(^|\n) *[0-9]+ +[0-9]+\\.[0-9] +[0-9]+\\.[0-9] +[0-9]+ ");
    return std::distance(std::sregex_iterator(said->out.begin(), said->out.end(), ray), std::sregex_iterator());
  }

  bool made_ = false;  // the make succeeded: TearDown stops the tree
};

// The main job's radar in the test's tree: scripts/radar make and start in
// SetUp, stop in TearDown (whatever the test left running).
class RadarTest : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return radar_keys(); }

  void SetUp() override {
    TreeTest::SetUp();
    if (HasFatalFailure()) return;
    makeTree();
    if (HasFatalFailure()) return;
    Shell started = startTree();
    ASSERT_EQ(started.code, 0) << started.out;
  }

  // scripts/radar make in the test's tree, and its environment taken over.
  void makeTree() {
    ASSERT_GT(tree.keyNames.size(), 20u) << "scripts/radar keys gave too few names";
    Shell made = shell(&tree, radar_make_command(tree.root), taltest::kEventBoundMs);
    ASSERT_EQ(made.code, 0) << made.out;
    made_ = true;
    // The tree's environment as a user takes it: eval "$(scripts/radar env RUN)".
    Shell env = shell(&tree, "'" + source("scripts/radar") + "' env '" + tree.root + "'", taltest::kEventBoundMs);
    ASSERT_EQ(env.code, 0) << env.out;
    std::istringstream lines(env.out);
    for (std::string line; std::getline(lines, line);) {
      const std::string prefix = "export ";
      size_t eq = line.find('=');
      ASSERT_TRUE(line.compare(0, prefix.size(), prefix) == 0 && eq != std::string::npos) << line;
      std::string value;
      for (size_t i = eq + 1; i < line.size(); i++) {
        if (line[i] == '\\' && i + 1 < line.size()) i++;
        value += line[i];
      }
      setenv(line.substr(prefix.size(), eq - prefix.size()).c_str(), value.c_str(), 1);
    }
  }

  Shell startTree() {
    return shell(&tree, "'" + source("scripts/radar") + "' start '" + tree.root + "'", 2 * taltest::kStartBoundMs);
  }
  // The stop ends the processors (each given 5 s to go), the archive's and
  // the antenna's programs and every IPC object of the tree in turn: several
  // tool runs, longer than one answer on a loaded machine.
  Shell stopTree() {
    return shell(&tree, "'" + source("scripts/radar") + "' stop '" + tree.root + "'", taltest::kStartBoundMs);
  }

  void TearDown() override {
    if (made_) {
      Shell stopped = stopTree();
      EXPECT_EQ(stopped.code, 0) << stopped.out;
    }
    TreeTest::TearDown();
  }

  std::string log(const std::string &name) { return read_file(tree.log + name + ".log"); }

  // SetUp of a test that changes the tree before the start: scripts/radar
  // make, then edit, then the start, whose result is kept in started.
  void makeEditStart(const std::function<void()> &edit) {
    TreeTest::SetUp();
    if (HasFatalFailure()) return;
    makeTree();
    if (HasFatalFailure()) return;
    edit();
    if (HasFatalFailure()) return;
    started = startTree();
  }

  bool made_ = false;
  Shell started;
};

} // namespace systest
