// The handler of the caught signals: an orderly stop on the first stop
// signal, an immediate end on the second, faults end, others are reported.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kor8_fixture.h"
#include "taltest/bounds.h"
#include "taltest/reports.h"

namespace {

using kor8test::Kor8State;

class Signals : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    pthread_setspecific(kor8ThreadKey, reinterpret_cast<void *>(1));
  }
  void TearDown() override {
    pthread_setspecific(kor8ThreadKey, nullptr);
    Kor8State::TearDown();
  }
};

TEST_F(Signals, FirstStopSignalOnlySetsTheFlag) {
  const int stops[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
  for (int s : stops) {
    kor8StopFlag = 0;
    stopSignalCount = 0;
    uint32_t before = loggedMessageCount;
    kor8FatalSignal(s);
    EXPECT_EQ(kor8StopFlag, 1) << s;
    EXPECT_GE(loggedMessageCount, before + 1) << s;
    EXPECT_NE(kor8test::g_reports.find("Stop signal " + std::to_string(s) + " received"), std::string::npos);
  }
  kor8StopFlag = 0;
  stopSignalCount = 0;
}

TEST_F(Signals, StopSignalOutsideTheMainThreadIsIgnored) {
  pthread_setspecific(kor8ThreadKey, nullptr);
  kor8StopFlag = 0;
  stopSignalCount = 0;
  kor8FatalSignal(SIGINT);
  EXPECT_EQ(kor8StopFlag, 0);
  EXPECT_EQ(stopSignalCount, 0u);
}

TEST_F(Signals, ReportedAndReturning) {
  const std::pair<int, const char *> cases[] = {
      {SIGABRT, "Process Abort"}, {SIGPIPE, "Write Pipe, no reader"}, {SIGSYS, "Bad Arg to System Call"},
      {SIGUSR1, "Unexpected signal #10"}};
  for (auto &c : cases) {
    kor8test::g_reports.clear();
    kor8FatalSignal(c.first);
    EXPECT_EQ(kor8test::g_reports, std::string(c.second) + "\n");
  }
}

using SignalsDeathTest = Signals;

// Each death statement runs in a child that ran the fixture's set-up (its
// own runtime tree) and never reaches the tear-down: the child removes its
// tree before it ends the program.
TEST_F(SignalsDeathTest, SecondStopSignalAndFaultsEndTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        taltest::tree_destroy(&tree);
        pthread_setspecific(kor8ThreadKey, reinterpret_cast<void *>(1));
        stopSignalCount = 0;
        kor8FatalSignal(SIGINT);
        kor8FatalSignal(SIGTERM);
      },
      ::testing::ExitedWithCode(1), "");
  const int faults[] = {SIGILL, SIGBUS, SIGFPE, SIGSEGV};
  for (int s : faults) {
    EXPECT_EXIT(
        {
          taltest::tree_destroy(&tree);
          pthread_setspecific(kor8ThreadKey, reinterpret_cast<void *>(1));
          kor8FatalSignal(s);
        },
        ::testing::ExitedWithCode(1), "")
        << s;
  }
}

// A stop signal that comes while the main thread writes a report (it holds
// the time zone's and the catalogue's locks) is reported after that report,
// not inside it: here the second one comes from inside the first one's
// write.  Both lines whole, in order, then the end.
// Standard error of the child: the second stop signal comes with its first
// write; reports through the program's own hook.
void raisingStderr() {
  if (!taltest::stderr_interrupted_by(2, [] { kor8FatalSignal(SIGTERM); })) _exit(3);
  tal_set_report_hook(kor8LogCallback);
}

TEST_F(SignalsDeathTest, AStopSignalDuringAReportIsReportedAfterIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        taltest::tree_destroy(&tree);
        pthread_setspecific(kor8ThreadKey, reinterpret_cast<void *>(1));
        raisingStderr();
        stopSignalCount = 0;
        kor8FatalSignal(SIGINT);   // the first: reported, and the next report is the second's
        _exit(4);
      },
      ::testing::ExitedWithCode(1),
      "KOR8-Main: Stop signal 2 received - stopping at the next console poll\r\n"
      "\r[^\r]*KOR8-Main: Stop signal 15 received again - exiting at once\r\n$");
}

// Its log on a pipe whose reader has ended (the program that started it is
// gone): the broken pipe is reported once, and writing the report does not
// raise the signal again and again, so the program goes on.
TEST_F(SignalsDeathTest, ABrokenLogPipeIsReportedOnceAndTheProgramGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        taltest::tree_destroy(&tree);
        alarm(taltest::kEventBoundMs / 1000);   // a program caught in the signal ends by the alarm
        int p[2];
        if (pipe(p) != 0 || dup2(p[1], STDERR_FILENO) < 0) _exit(3);
        close(p[0]);
        close(p[1]);
        SetFatalSignalHandlers(kor8FatalSignal);
        tal_set_report_hook(kor8LogCallback);
        for (int i = 0; i < 3; i++) tal_report_status(TAL_UNEXPECTED_SIGNAL, 1, "a line of the log");
        _exit(5);
      },
      ::testing::ExitedWithCode(5), "");
}

// A signal that comes between a call's return and the test of its errno:
// the handler returns with errno as the interrupted code had it, also when
// its report fails (the standard error stream on a full file system).
// Exits 0 when errno is kept for every signal, 10 + n when the n-th changed it.
[[noreturn]] void raiseEachWithAFullStderr() {
  int full = open("/dev/full", O_WRONLY);
  if (full < 0 || dup2(full, STDERR_FILENO) < 0) _exit(3);
  SetFatalSignalHandlers(kor8FatalSignal);
  if (SetSignalHandler(kor8FatalSignal, SIGUSR1) != 0) _exit(4);
  tal_set_report_hook(kor8LogCallback);
  pthread_setspecific(kor8ThreadKey, reinterpret_cast<void *>(1));
  stopSignalCount = 0;
  const int signals[] = {SIGINT, SIGABRT, SIGPIPE, SIGSYS, SIGUSR1};
  for (int n = 0; n < 5; n++) {
    errno = EDOM;
    raise(signals[n]);
    if (errno != EDOM) _exit(10 + n);
  }
  _exit(0);
}

TEST_F(SignalsDeathTest, AHandlerThatReturnsKeepsErrno) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        taltest::tree_destroy(&tree);
        raiseEachWithAFullStderr();
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
