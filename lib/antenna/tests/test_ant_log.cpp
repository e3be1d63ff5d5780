// A log of openPedLogFile that reaches the file size limit: the process goes
// on, the lines are refused and said once on stderr, and once the file can
// grow again the count of the lines lost comes first, on a line of its own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "antenna.h"
#include "tal/signals.h"
#include "taltest/bounds.h"
#include "taltest/tree.h"

namespace {

class AntLog : public taltest::TreeTest {};

std::string drain(int fd) {
  std::string s;
  char b[512];
  ssize_t n;
  while ((n = read(fd, b, sizeof b)) > 0) s.append(b, static_cast<size_t>(n));
  return s;
}

TEST_F(AntLog, ALogAtTheSizeLimitIsSaidOnceAndItsLossCountedWhenItCanGrow) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  // In a child: the size limit and the signal it raises are the process's.
  pid_t child = fork_child([&] {
    close(err[0]);
    dup2(err[1], STDERR_FILENO);
    tal_signals_setup(nullptr, "LOGTEST", false);
    FILE *log = openPedLogFile("unit");
    if (!log) return 2;
    int refused = 0;
    if (!antLogPrintf(log, "line %d\n", 0)) return 3;
    rlimit lim{};
    getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = 10;   // "line 0\n" and three bytes of the next line
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 4;
    for (int k = 1; k <= 5; k++)
      if (!antLogPrintf(log, "line %d\n", k)) refused++;
    lim.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 4;
    if (!antLogPrintf(log, "line %d\n", 6)) return 5;
    closePedLogFile(log);
    return refused == 5 ? 0 : 6;
  });
  close(err[1]);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
  const std::string said = drain(err[0]);
  close(err[0]);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(said, "LOGTEST: cannot write to its log unit.log (File too large): log lines are lost until it can\n");
  FILE *f = fopen((tree.log + "unit.log").c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string text = drain(fileno(f));
  fclose(f);
  EXPECT_EQ(text, "line 0\nlin\nLOGTEST: 5 log lines lost (File too large)\nline 6\n");
}

} // namespace
