// PedLog with its log file at the file size limit: it goes on, says once on
// its error stream that the log loses lines, and once the file can grow
// again the log says how many were lost, on a line of its own.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "../../pedsim_xmt/tests/pedsim_tree.h"
#include "taltest/bounds.h"

using namespace pedsimtest;

namespace {

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

bool running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

class PedLogLoss : public SimTree {};

TEST_F(PedLogLoss, ALogAtItsSizeLimitIsSaidOnceAndItsLossCounted) {
  ASSERT_NO_FATAL_FAILURE(build());
  const std::string logPath = tree.log + "PedLog.log", errPath = tree.root + "/PedLog.stderr";
  const std::string program = std::string(taltest::build_bin_dir()) + "PedLog";
  pid_t pid = fork_child([&] {
    int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDERR_FILENO);
    execl(program.c_str(), program.c_str(), "-time:0.01", "-log:file", static_cast<char *>(nullptr));
    return 127;
  });
  ASSERT_GT(pid, 0);
  // Enough lines that the notice fits the limit too.
  ASSERT_TRUE(waitFor([&] { return slurp(logPath).size() > 400 || !running(pid); }, taltest::kEventBoundMs));
  // The file may grow by 10 bytes more.  PedLog writes a line every 10 ms:
  // it is stopped while the size is read and the limit set, so that no line
  // comes in between and the cut falls exactly at the limit.
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  int stopped = 0;
  ASSERT_EQ(waitpid(pid, &stopped, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(stopped)) << stopped;
  rlimit lim{};
  ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, nullptr, &lim), 0) << strerror(errno);
  const rlim_t hard = lim.rlim_max;
  lim.rlim_cur = slurp(logPath).size() + 10;
  const int set = prlimit(pid, RLIMIT_FSIZE, &lim, nullptr);
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ASSERT_EQ(set, 0) << strerror(errno);
  const std::string notice =
      "PedLog: cannot write to its log PedLog.log (File too large): log lines are lost until it can\n";
  ASSERT_TRUE(waitFor([&] { return slurp(errPath).find(notice) != std::string::npos || !running(pid); },
                      taltest::kEventBoundMs))
      << slurp(errPath);
  // The program still runs, the file at the limit.
  const size_t limit = lim.rlim_cur;
  lim.rlim_cur = hard;
  ASSERT_TRUE(running(pid)) << "ended at the size limit";
  EXPECT_EQ(slurp(logPath).size(), limit);
  ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, &lim, nullptr), 0) << strerror(errno);

  // Room again: the count, on a line of its own after the cut line, then lines again.
  const std::regex lost(R"(\nPedLog: ([0-9]+) log lines lost \(File too large\)\n\d\d:\d\d:\d\d\.\d{3} )");
  std::smatch m;
  std::string text;
  ASSERT_TRUE(waitFor([&] { return std::regex_search(text = slurp(logPath), m, lost); }, taltest::kEventBoundMs))
      << text;
  EXPECT_GE(std::stoi(m[1].str()), 1);
  EXPECT_EQ(static_cast<size_t>(m.position(0)), limit) << "the count begins where the limit cut the line";
  EXPECT_EQ(count(slurp(errPath), "cannot write to its log"), 1u) << slurp(errPath);
  kill(pid, SIGTERM);
  int status = 0;
  EXPECT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
}

// A log that cannot take even the first line: the notice on the error
// stream names the program.
TEST_F(PedLogLoss, ALogOnAFullFileSystemIsSaidWithTheProgramsName) {
  ASSERT_NO_FATAL_FAILURE(build());
  const std::string logPath = tree.log + "PedLog.log", errPath = tree.root + "/PedLog.stderr";
  ASSERT_EQ(symlink("/dev/full", logPath.c_str()), 0) << strerror(errno);
  const std::string program = std::string(taltest::build_bin_dir()) + "PedLog";
  pid_t pid = fork_child([&] {
    int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDERR_FILENO);
    execl(program.c_str(), program.c_str(), "-time:0.01", "-log:file", static_cast<char *>(nullptr));
    return 127;
  });
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitFor([&] { return slurp(errPath).find("cannot write to its log") != std::string::npos || !running(pid); },
                      taltest::kEventBoundMs))
      << slurp(errPath);
  EXPECT_EQ(slurp(errPath),
            "PedLog: cannot write to its log PedLog.log (No space left on device): log lines are lost until it can\n");
  EXPECT_TRUE(running(pid)) << "ended on a full log";
  kill(pid, SIGTERM);
  int status = 0;
  EXPECT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
}

} // namespace
