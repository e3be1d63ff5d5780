// lineplan -Buzz run for real against a simulated KX-44 with its connector
// panel: counting control lines, and a status line printed only when the
// routed status lines change.
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "taltest/bounds.h"
#include "lineplan_fixture.h"
#include "vezsim/kx44_panel_sim.h"

using lpltool::Args;
using lpltool::put;

namespace {

// Printed once the cards are listed and configured, so reading up to it yields the complete
// start-up text.
const char kRunning[] = "Running perpetual control/status loop...\n";

// The -Buzz loop does not end by itself, so the tool runs as a background child whose standard
// error is read while it works. TearDown() ends it.
class LineplanBuzz : public lpltool::LineplanTest {
protected:
  void TearDown() override {
    // The pid stays -1 until start() has forked, and kill() with -1 would signal every process the
    // user may reach. The child is killed and reaped before the base class tears down what it runs
    // on.
    if (pid > 0) {
      kill(pid, SIGKILL);
      taltest::wait_child(pid, taltest::kEventBoundMs, nullptr);
    }
    if (fd >= 0) close(fd);
    LineplanTest::TearDown();
  }
  // Starts lineplan with its standard error on a pipe (fd).
  void start(const Args &args) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string path = std::string(taltest::build_bin_dir()) + "lineplan";
    std::vector<char *> argv{path.data()};
    // execv() wants writable strings, so the arguments are copied; argv points into path and copy,
    // which must outlive the call.
    std::vector<std::string> copy = args;
    for (std::string &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = fork_child([&] {
      dup2(p[1], 2);
      close(p[0]);
      close(p[1]);
      execv(argv[0], argv.data());
      return 127;
    });
    // With the parent's write end left open, the reader would never see end of file if the tool
    // died.
    close(p[1]);
    fd = p[0];
    ASSERT_GT(pid, 0);
  }
  static bool panel(const char *settings) { return vezsim_kx44_panel_line("kx44-0", settings, stderr) == 0; }
  pid_t pid = -1;
  int fd = -1;
};

TEST_F(LineplanBuzz, CountsControlsAndPrintsStatusChanges) {
  sim("card kx44 0 serial=4401\npanel kx44-0 serial=7001\n");
  cfg.Kx44[0].lInUse = 1;
  put(cfg.Kx44[0].sExtPanel, "KX44CP");
  lplCpAssembly &cp = cfg.Kx44[0].Opt.Cp;
  lplSignal *j1 = &cp.J1.pin01, *j2 = &cp.J2.pin01, *j4 = &cp.J4.pin01, *j5 = &cp.J5.pin01;
  char name[LPL_SIGNAL_SIZE];
  // Sixteen status signals on J1, sixteen on J2 and twenty on J5 make the 52 status lines of the
  // summary; J4 supplies the 16 control lines.
  for (int i = 0; i < 16; i++) {
    snprintf(name, sizeof name, "sPedAZ[%d]", i);
    put(j1[i], name);
    snprintf(name, sizeof name, "sPedEL[%d]", i);
    put(j2[i], name);
    snprintf(name, sizeof name, "cPedAZ[%d]", i);
    put(j4[i], name);
  }
  // J5: sPWidth on lines 0..3, sAux bits 0..7 on 4..11, bits 24..31 on 12..19.
  for (int i = 0; i < 4; i++) {
    snprintf(name, sizeof name, "sPWidth[%d]", i);
    put(j5[i], name);
  }
  for (int i = 0; i < 8; i++) {
    snprintf(name, sizeof name, "sAux[%d]", i);
    put(j5[4 + i], name);
    snprintf(name, sizeof name, "sAux[%d]", 24 + i);
    put(j5[12 + i], name);
  }
  writeConfig();

  start({"/buzz"});
  std::string text;
  ASSERT_TRUE(taltest::read_until(fd, kRunning, taltest::kEventBoundMs, &text)) << text;
  EXPECT_EQ(text, std::string("Attaching to TALVOR PCI hardware...\n"
                               "  Found PCI Card KX-44  - Rev.A:1  Serial:4401  Code:29 (/dev/vez/kx44-0)\r\n"
                               "   \\--> KX44CP Backpanel - Rev.B:1  Serial:7001  Code:4 \r\n"
                               "Configuring Lineplan...\n"
                               "  KX-44-0 is 'KX44CP' with 16 control and 52 status lines (5 active pairs)\n") +
                       kRunning);

  // cPedAZ counts up on J4 while the loop runs.
  const uint32_t first = kxReg(0, KX44_REG_PARALLEL0 + 1) & 0xFFFF;
  // One second reading could find the same count, so the register is read until it differs or the
  // time is up.
  bool moved = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
       !moved && std::chrono::steady_clock::now() < end;)
    moved = (kxReg(0, KX44_REG_PARALLEL0 + 1) & 0xFFFF) != first;
  EXPECT_TRUE(moved);
  EXPECT_EQ(kxReg(0, KX44_REG_TRIGGER) & 0x200, 0x200u);  // phase mode on

  // All status values zero so far: nothing printed.  One change, one line.
  text.clear();
  ASSERT_TRUE(panel("j1=0x1234"));
  const char kAz[] = "  AZ:1234   EL:0000   PW:0   Aux: 00 00 00 00\n";
  ASSERT_TRUE(taltest::read_until(fd, kAz, taltest::kEventBoundMs, &text)) << text;
  EXPECT_EQ(text, kAz);

  text.clear();
  // In 0x3CA55 bits 0..3 give PW 5, bits 4..11 give A5 for the lowest Aux byte and bits 12..19
  // give 3C for the highest. The two middle bytes are not routed and stay 00.
  ASSERT_TRUE(panel("j2=0xBEEF j5=0x3CA55"));
  const char kAll[] = "  AZ:1234   EL:BEEF   PW:5   Aux: 3C 00 00 A5\n";
  ASSERT_TRUE(taltest::read_until(fd, kAll, taltest::kEventBoundMs, &text)) << text;
  // Only the end is compared, because the loop may catch the inputs half changed and print a line
  // in between. sizeof counts the closing null, hence the + 1.
  EXPECT_EQ(text.substr(text.size() - sizeof kAll + 1), kAll);

  ASSERT_TRUE(panel("j1=0 j2=0 j5=0"));
  text.clear();
  // Zeros are printed this time because they differ from the last line, whereas at the start they
  // were no change.
  const char kZero[] = "  AZ:0000   EL:0000   PW:0   Aux: 00 00 00 00\n";
  ASSERT_TRUE(taltest::read_until(fd, kZero, taltest::kEventBoundMs, &text)) << text;
}

}  // namespace
