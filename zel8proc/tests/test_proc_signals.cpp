// A copy's signal handler never writes a report into the middle of another:
// a report holds the time zone's and the message catalogue's locks, and a
// handler that reported there would wait for them for ever.  That happens
// when zel8main dies: the parent-death signal comes once for each of its
// threads as they end, the second one while the copy reports the first.
// Here the second stop signal comes from inside the first one's report (its
// write to standard error); the copy must finish that report, then report
// the second signal and end with status 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "taltest/bounds.h"
#include "taltest/reports.h"
#include "taltest/toolrun.h"
#include "tal/signals.h"
#include "tal/status.h"
#include "zel8proc/zel8proc.h"

namespace {

std::string statusText(tal_status status, uint16_t count, int arg) {
  const tal_arg args[4] = {arg, 0, 0, 0};
  char text[TAL_STATUS_TEXT_SIZE + 1];
  return tal_status_text(status, count, args, text);
}

TEST(ProcSignals, ASecondStopSignalDuringAReportIsReportedAfterIt) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fflush(nullptr);   // nothing of the test's own output twice
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    // The second stop signal from inside the first one's report.
    if (!taltest::stderr_interrupted_by(fds[1], [] { raise(SIGTERM); })) _exit(3);
    tal_set_report_hook(procLogCallback);
    SetFatalSignalHandlers(procSignalHandler);
    raise(SIGTERM);   // the first: noted, reported as the copy ends
    tal_report_status(PROC_SIGNAL_EXIT, 1, SIGTERM);
    _exit(4);         // the second signal must have ended the copy
  }
  close(fds[1]);
  std::string out;
  taltest::read_until(fds[0], "\x01never", taltest::kEventBoundMs, &out);
  close(fds[0]);
  int status = 0;
  const bool ended = taltest::wait_child(child, taltest::kEventBoundMs, &status);
  if (!ended) {
    kill(child, SIGKILL);
    taltest::wait_child(child, taltest::kEventBoundMs, &status);
  }
  ASSERT_TRUE(ended) << "the copy hangs in its handler\n" << out;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
  // Each report whole, on a line of its own, the first one first.
  const std::string first = statusText(PROC_SIGNAL_EXIT, 1, SIGTERM) + "    \r\n";
  const std::string again = statusText(PROC_SIGNAL_AGAIN, 0, 0) + "    \r\n";
  const size_t a = out.find(first), b = out.find(again);
  ASSERT_NE(a, std::string::npos) << out;
  ASSERT_NE(b, std::string::npos) << out;
  EXPECT_LT(a, b) << out;
  EXPECT_EQ(out.find("\r\n") + 2, a + first.size()) << "the first line is the first report\n" << out;
  size_t lines = 0;
  for (size_t at = out.find("ZEL8/Proc-"); at != std::string::npos; at = out.find("ZEL8/Proc-", at + 1)) lines++;
  EXPECT_EQ(lines, 2u) << out;
}

} // namespace
