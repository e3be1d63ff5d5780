// kor8main as a whole on a pseudo-terminal: options, start-up to the
// prompt, the run lock, commands, the ends by signal and by a closed
// console, equations across a save and a restart.
#include <fcntl.h>
#include <poll.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <set>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "taltest/bounds.h"
#include "antenna.h"
#include "ant_angles.h"
#include "ant_intake.h"
#include "ant_filter.h"
#include "ant_netrcv.h"
#include "kor8main/kor8main.h"
#include "taltest/ptypair.h"
#include "vezsim/vezsim.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"
#include "tal/ant_setup.h"
#include "tal/bitemon_setup.h"
#include "tal/lineplan_conf.h"

namespace {

const char kOperational[] = "\r\nInitializations complete - The KOR8 is now operational.\r\n\n";
const char kPrompt[] = "\rKOR> ";

int quietReport(tal_status, uint32_t, const tal_arg *) { return 1; }

// One kor8main whose controlling terminal and standard streams are a
// pseudo-terminal; the test holds the master side.
struct Kor8Pty {
  pid_t pid = -1;
  int fd = -1;
  std::string text;

  bool start(taltest::Tree *tree, const std::vector<std::string> &args) {
    std::string path = std::string(taltest::build_bin_dir()) + "kor8main";
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    pid = forkpty(&fd, nullptr, nullptr, nullptr);
    if (pid < 0) return false;
    if (pid == 0) {
      std::vector<char *> argv;
      for (auto &a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    tree->children.push_back(pid);
    return true;
  }
  // Reads until the transcript (from offset from) holds want, or the time is up.
  bool waitFor(const std::string &want, int ms = taltest::kEventBoundMs, size_t from = 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (text.find(want, from) == std::string::npos) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char b[4096];
      ssize_t n = read(fd, b, sizeof b);
      if (n <= 0) return text.find(want, from) != std::string::npos;
      text.append(b, static_cast<size_t>(n));
    }
    return true;
  }
  // Types a line and returns what the program answered up to its next prompt.
  std::string command(const std::string &line) {
    size_t mark = text.size();
    send(line + "\r");
    waitFor(kPrompt, taltest::kEventBoundMs, mark + 1);
    size_t end = text.find(kPrompt, mark + 1);
    return text.substr(mark, end == std::string::npos ? std::string::npos : end - mark);
  }
  void send(const std::string &s) { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // The exit code, or -1 when the program did not exit in time.
  int waitExit(int ms = taltest::kEventBoundMs) {
    int status = 0;
    for (int waited = 0; waited < ms; waited += 10) {
      // Keep the terminal drained so the program never waits on it.
      pollfd p{fd, POLLIN, 0};
      if (fd >= 0 && poll(&p, 1, 0) > 0) {
        char b[4096];
        ssize_t n = read(fd, b, sizeof b);
        if (n > 0) text.append(b, static_cast<size_t>(n));
      }
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      usleep(10000);
    }
    return -1;
  }
  ~Kor8Pty() {
    if (fd >= 0) close(fd);
  }
};

class Kor8Program : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {"kor8_global", "tavo_antenna", "libs_antenna_cluster"}; }

  void SetUp() override {
    taltest::TreeTest::SetUp();
    // The site's files exist, so that a start-up is free of reports.
    tal_set_report_hook(quietReport);
    static ant_manual_setup ant;
    lim_read_ant_manual_setup(nullptr, &ant);
    ant.iInterfaceType = ANT_IF_NONE;  // no antenna daemons to start
    ASSERT_EQ(lim_write_ant_manual_setup(nullptr, &ant), TAL_SUCCESS);
    static lplConfig lpl;
    lim_read_lplConfig(nullptr, &lpl);
    ASSERT_EQ(lim_write_lplConfig(nullptr, &lpl), TAL_SUCCESS);
    static bitemon_setup bite;
    lim_read_bitemon_setup(nullptr, &bite);
    ASSERT_EQ(lim_write_bitemon_setup(nullptr, &bite), TAL_SUCCESS);
    tal_set_report_hook(nullptr);
  }

  // kor8.conf from the factory record with changes applied.
  void writeConf(void (*change)(kor8_nv *)) {
    tal_set_report_hook(quietReport);
    static kor8_nv nv;
    kor8NvDefaults(&nv);
    if (change) change(&nv);
    ASSERT_EQ(iWriteKor8NV(nullptr, &nv), TAL_SUCCESS);
    tal_set_report_hook(nullptr);
  }

  std::string conf() {
    std::ifstream in(tree.config + "kor8.conf");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(Kor8Program, HelpAndOptionErrors) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char *message;
  };
  const Case cases[] = {
      {{"-help"}, 0, nullptr},
      {{"-?"}, 0, nullptr},
      {{"x"}, 0, nullptr},
      {{"-h"}, 0, nullptr},
      {{"-nodiags", "foo"}, 1, "Unrecognized arg: 'foo'\n"},
      {{"-bogus"}, 1, "Unrecognized arg: '-bogus'\n"},
      {{"-ioCard"}, 1, "Missing KX-44 card number\n"},
      {{"-console"}, 1, "Missing device name for -console\n"},
  };
  const std::string banner = "\r            TALVOR Radar Control Systems\r\n"
                             "KOR8 Embedded Radar Control Processor V9.3 TAVO-8.09.3\r\n"
                             "------------------------------------------------------\r\n";
  const std::string usage = "  Startup and Diagnostic Options:\n"
                            "     -interruptible : Allow ^C from local TTY console\n"
                            "           -noDiags : Do not run startup diagnostics\n"
                            "          -forceVer : Attempt to use mismatched hardware\n"
                            "          -ioCard N : Force KX-44 card (-1:None)\n"
                            "\n"
                            "  Operational Settings:\n"
                            "     -console <tty> : Set local TTY device (or 'none')\n";
  for (const Case &c : cases) {
    taltest::ToolRun r = taltest::tool_run(&tree, "kor8main", c.args);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), c.code) << c.args[0];
    EXPECT_EQ(r.err, banner + (c.message ? c.message : "") + usage) << c.args[0];
  }
}

TEST_F(Kor8Program, StartsOnItsTerminalAndAnswersCommands) {
  writeConf(nullptr);
  Kor8Pty k;
  ASSERT_TRUE(k.start(&tree, {"-ioCard", "-1", "-nodiags"}));
  ASSERT_TRUE(k.waitFor(std::string(kOperational) + kPrompt, taltest::kStartBoundMs)) << k.text;
  EXPECT_NE(k.text.find("Loading setup files...\r\n"), std::string::npos);
  EXPECT_NE(k.text.find("Skipping diagnostics...\r\n"), std::string::npos);
  EXPECT_NE(k.text.find("Update rates - Servos:50Hz  Logic:50Hz\r\n"), std::string::npos);
  // Nothing was reported: no warning block unless the program lacks root.
  EXPECT_EQ(k.text.find("KOR8-Main:") , std::string::npos) << k.text;
  EXPECT_EQ(k.text.find("Attaching to TALVOR PCI hardware"), std::string::npos);

  EXPECT_EQ(k.command("s"), "s\r\nAmbiguous Command\a\r\n");
  EXPECT_EQ(k.command("nosuch"), "nosuch\r\nUnknown Command\a\r\n");
  EXPECT_EQ(k.command(""), "\r\n");
  EXPECT_EQ(k.command("HELP"), "HELP\r\nAvailable Commands:\r\n"
                               "     Axis <AZ><EL>                            General axis setup\r\n"
                               "  Control <Lines><Logic><VarMisc>             Control parameters and\r\n"
                               "            <VarADC><VarAnt>                    Boolean variables.\r\n"
                               "     Help <Support><Listall><View>            Help text (also '?')\r\n"
                               "      INU                                     Inertial Navigation Unit\r\n"
                               "  Monitor <Ang><INU><SIO><Sta><Con><ADC>      Live TTY monitor\r\n"
                               "   Pservo <AZ><EL>                            Position servo variables\r\n"
                               "    Reset <seconds> / Reboot                  Soft/Hard Resets\r\n"
                               "  Restore <Factory><Saved><Undo>              Restore settings\r\n"
                               "     Save                                     Save settings\r\n"
                               "     Site <Display><Host><Custom><Misc>       Local site setups\r\n"
                               "   Status                                     Status input lines\r\n"
                               "   Vservo <AZ><EL>                            Velocity servo variables\r\n"
                               "\r\n");
  std::string view = k.command("help view");
  EXPECT_NE(view.find("Board Configuration and Status\r\n------------------------------\r\n"), std::string::npos);
  EXPECT_NE(view.find("No TALVOR PCI cards are being used\r\n"), std::string::npos);
  // Names right-aligned in the width of the longest ("Watchdog") plus 2.
  const std::string pid = std::to_string(k.pid);
  EXPECT_NE(view.find("Parallel execution threads:\r\n   CS-Tick - PID:" + pid + "   "), std::string::npos) << view;
  EXPECT_NE(view.find("\r\n    Servos - PID:" + pid + "   "), std::string::npos) << view;
  EXPECT_NE(view.find("\r\n  Watchdog - PID:" + pid + "   "), std::string::npos) << view;
  // The axis lines: both axes at rest at 0.
  EXPECT_NE(view.find("AZ Axis - Pos:   0.00   Off:   0.00   Vel:  0.0\r\n"
                      "EL Axis - Pos:   0.00   Off:   0.00   Vel:  0.0\r\n"),
            std::string::npos)
      << view;
  // The host link tasks run with the factory network link.
  EXPECT_NE(view.find("\r\n  Host-NET - PID:" + pid + "   "), std::string::npos) << view;
  EXPECT_EQ(k.command("sa"), "sa\r\nNo changes need to be saved\r\n");

  // The second instance is refused while this one holds the run lock.
  taltest::ToolRun second = taltest::tool_run(&tree, "kor8main", {"-ioCard", "-1", "-console", "none"});
  ASSERT_TRUE(second.ended);
  EXPECT_EQ(second.code(), 1);
  EXPECT_EQ(second.err, "Sorry, KOR8 is already running on this machine!\n");

  // One interrupt: an orderly stop at the next console poll, status 1.
  kill(k.pid, SIGINT);
  EXPECT_EQ(k.waitExit(), 1);
  // Written just before the exit: it may still be on its way through the terminal.
  EXPECT_TRUE(k.waitFor("KOR8-Main: Stop signal 2 received")) << k.text;
}

TEST_F(Kor8Program, EnvironmentWordsComeFirst) {
  writeConf(nullptr);
  setenv("KOR8_OPTIONS", "-nod \"-ioCard\" -1", 1);
  Kor8Pty k;
  bool started = k.start(&tree, {"-i"});
  unsetenv("KOR8_OPTIONS");
  ASSERT_TRUE(started);
  ASSERT_TRUE(k.waitFor(kPrompt)) << k.text;
  EXPECT_NE(k.text.find("Skipping diagnostics...\r\n"), std::string::npos);
  // An interruptible console lets ^C through as an interrupt.
  k.send("\x03");
  EXPECT_EQ(k.waitExit(), 1);
}

TEST_F(Kor8Program, ThirtyWordsAtMost) {
  writeConf(nullptr);
  std::vector<std::string> words(27, "-nod");
  words.insert(words.end(), {"-ioCard", "-1", "-bogus"});
  taltest::ToolRun r = taltest::tool_run(&tree, "kor8main", words);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 1);
  EXPECT_NE(r.err.find("Unrecognized arg: '-bogus'\n"), std::string::npos);

  words.insert(words.begin(), "-nod");  // "-bogus" is now the 31st word
  Kor8Pty k;
  ASSERT_TRUE(k.start(&tree, words));
  ASSERT_TRUE(k.waitFor(kPrompt)) << k.text;
  kill(k.pid, SIGINT);
  EXPECT_EQ(k.waitExit(), 1);
}

TEST_F(Kor8Program, ConsoleNoneIsAnyCaseButDevNullIsExact) {
  writeConf(nullptr);
  const std::pair<const char *, bool> cases[] = {{"NONE", false}, {"/dev/null", false}, {"/DEV/NULL", true}};
  for (auto &c : cases) {
    Kor8Pty k;
    ASSERT_TRUE(k.start(&tree, {"-ioCard", "-1", "-nodiags", "-console", c.first}));
    ASSERT_TRUE(k.waitFor("The KOR8 is now operational.", taltest::kStartBoundMs)) << k.text;
    // Without a local console the prompt goes to the chat console, not here.
    EXPECT_FALSE(k.waitFor(kPrompt, 300)) << c.first;
    EXPECT_EQ(k.text.find("</DEV/NULL>") != std::string::npos, c.second) << c.first << k.text;
    kill(k.pid, SIGTERM);
    EXPECT_EQ(k.waitExit(), 1) << c.first;
  }
}

TEST_F(Kor8Program, ClosedConsoleEndsWithStatusTwo) {
  writeConf(nullptr);
  Kor8Pty k;
  ASSERT_TRUE(k.start(&tree, {"-ioCard", "-1", "-nodiags"}));
  ASSERT_TRUE(k.waitFor(kPrompt)) << k.text;
  close(k.fd);
  k.fd = -1;
  EXPECT_EQ(k.waitExit(), 2);
}

TEST_F(Kor8Program, MissingRunLockFileWarns) {
  writeConf(nullptr);
  ASSERT_EQ(unlink((tree.keys + "kor8_global").c_str()), 0);
  Kor8Pty k;
  ASSERT_TRUE(k.start(&tree, {"-ioCard", "-1", "-nodiags"}));
  ASSERT_TRUE(k.waitFor(kPrompt)) << k.text;
  EXPECT_NE(k.text.find("Could not open '" + tree.keys + "kor8_global'\a\r\n  (Runlock checks are disabled)\r\n\r\n"),
            std::string::npos)
      << k.text;
  EXPECT_NE(k.text.find("\r\n*******************************************************\r\n"
                        "  WARNING: Configuration/Startup errors were detected\a\r\n"
                        "*******************************************************" +
                        std::string(kOperational)),
            std::string::npos)
      << k.text;
  kill(k.pid, SIGTERM);
  EXPECT_EQ(k.waitExit(), 1);
}

TEST_F(Kor8Program, EquationErrorsAtStartUpAndXorAcrossRestart) {
  writeConf([](kor8_nv *nv) {
    strcpy(nv->boolist[3].equation, "c5 = (s1 | s2");
    strcpy(nv->boolist[4].equation, "c6 = s1 ^ s2 ^ s3 ^ s4");
    strcpy(nv->boolist[4].comment, "parity of four");
    strcpy(nv->boolist[5].equation, "c7 = !sLocal & sServoPwr");
  });
  {
    Kor8Pty k;
    ASSERT_TRUE(k.start(&tree, {"-ioCard", "-1", "-nodiags"}));
    ASSERT_TRUE(k.waitFor(kPrompt)) << k.text;
    EXPECT_NE(k.text.find("Parsing Boolean equations...\r\n"
                          "  EQ03: c5 = (s1 | s2\r\n      Parenthesis error in equation\r\n"),
              std::string::npos)
        << k.text;
    size_t mark = k.text.size();
    k.send("save\r");
    ASSERT_TRUE(k.waitFor("Continue? (Y) ", taltest::kEventBoundMs, mark)) << k.text.substr(mark);
    std::string dialogue = k.text.substr(mark);
    EXPECT_NE(dialogue.find("The following changes will be saved:\r\n"), std::string::npos);
    EXPECT_NE(dialogue.find("  kor8_nv.boolist[3].equation : \"c5 = (s1 | s2\" ==> \"\"\r\n"), std::string::npos)
        << dialogue;
    EXPECT_NE(dialogue.find("  kor8_nv.boolist[5].equation : \"c7 = !sLocal & sServoPwr\" ==> "
                            "\"c7 = !(sLocal & sServoPwr)\"\r\n"),
              std::string::npos)
        << dialogue;
    EXPECT_EQ(dialogue.find("boolist[4]"), std::string::npos) << dialogue;
    EXPECT_EQ(k.command("y"), "y\r\n  Saving current settings... DONE\r\n");
    kill(k.pid, SIGINT);
    EXPECT_EQ(k.waitExit(), 1);
  }
  std::string text = conf();
  EXPECT_NE(text.find("kor8_nv.boolist[4].comment = \"parity of four\"\n"
                      "kor8_nv.boolist[4].equation = \"c6 = s1 ^ s2 ^ s3 ^ s4\"\n"),
            std::string::npos);
  EXPECT_EQ(text.find("boolist[3]"), std::string::npos);

  Kor8Pty again;
  ASSERT_TRUE(again.start(&tree, {"-ioCard", "-1", "-nodiags"}));
  ASSERT_TRUE(again.waitFor(kPrompt)) << again.text;
  EXPECT_EQ(again.text.find("error in equation"), std::string::npos) << again.text;
  EXPECT_EQ(again.command("save"), "save\r\nNo changes need to be saved\r\n");
  kill(again.pid, SIGINT);
  EXPECT_EQ(again.waitExit(), 1);
}

TEST_F(Kor8Program, StartsWithASimulatedCard) {
  // Without the reset at exit the display keeps the exit text.
  writeConf([](kor8_nv *nv) { nv->lPCIResetOnShutdown = 0; });
  ASSERT_TRUE(taltest::sim_init(&tree, "card kx44 0\nlcd rate=1e9\n"));
  Kor8Pty k;
  ASSERT_TRUE(k.start(&tree, {"-ioCard", "0", "-nodiags"}));
  ASSERT_TRUE(k.waitFor(kPrompt)) << k.text;
  EXPECT_NE(k.text.find("Attaching to TALVOR PCI hardware...\r\n  Found PCI Card KX-44  - Rev."), std::string::npos)
      << k.text;
  EXPECT_NE(k.text.find("Update rates - Servos:625Hz  Logic:400Hz\r\n"), std::string::npos) << k.text;
  std::string view = k.command("help view");
  EXPECT_NE(view.find("Physical hardware inventory:\r\n  Found PCI Card KX-44  - Rev."), std::string::npos) << view;
  kill(k.pid, SIGINT);
  EXPECT_EQ(k.waitExit(), 1);
  std::string lcd = taltest::sim_tool("lcd kx44-0");
  EXPECT_NE(lcd.find("---KOR8 Exited---"), std::string::npos) << lcd;
}

// The front-panel text of a card, read in this process: a look takes
// microseconds, where a run of the vezsim tool takes a program start (long
// in the sanitizer build or on a loaded machine), so that every redraw is
// seen however slow the machine.
std::string lcdText(const char *node) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buf, &size);
  if (!out) return "";
  vezsim_lcd(node, out, stderr);
  fclose(out);
  std::string text(buf ? buf : "", size);
  free(buf);
  return text;
}

TEST_F(Kor8Program, FrontPanelSequenceOnASimulatedCard) {
  // A user shutdown that rises 7 s after start: an equation holds a 7 s
  // filter timer on an always-true status.
  writeConf([](kor8_nv *nv) {
    nv->lPCIResetOnShutdown = 0;
    nv->itimer_var_modes[0] = 2;
    nv->itimer_var_sec100[0] = 700;
    strcpy(nv->boolist[0].equation, "t0_filter_7 = sPolOkay");
    strcpy(nv->boolist[1].equation, "cShutdown1 = t0_filter_7");
    nv->lbool_enab = 1;
    nv->ifpd_template[0] = 3;
    nv->ifpd_template[1] = 14;
  });
  ASSERT_TRUE(taltest::sim_init(&tree, "card kx44 0\nlcd rate=1e9\n"));
  Kor8Pty k;
  ASSERT_TRUE(k.start(&tree, {"-ioCard", "0", "-nodiags"}));
  // Screens in the order they appear, each as "line1|line2".
  std::vector<std::string> screens;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kStartBoundMs);
  bool blinked = false;
  while (std::chrono::steady_clock::now() < until && !blinked) {
    std::string lcd = lcdText("kx44-0");
    size_t nl = lcd.find('\n');
    if (nl == std::string::npos) continue;
    std::string s = lcd.substr(0, nl) + "|" + lcd.substr(nl + 1, lcd.find('\n', nl + 1) - nl - 1);
    if (screens.empty() || screens.back() != s) screens.push_back(s);
    // Blinking: the user text, a blank line, the user text again.
    int phase = 0;
    for (const std::string &x : screens) {
      const std::string line2 = x.substr(x.find('|') + 1);
      if (phase % 2 == 0 && line2 == "User-Shutdown #1") phase++;
      else if (phase % 2 == 1 && line2.empty()) phase++;
    }
    blinked = phase >= 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string all;
  for (const std::string &x : screens) all += x + "\n";
  EXPECT_TRUE(blinked) << all;
  auto firstWith = [&](const std::string &want) {
    for (size_t i = 0; i < screens.size(); i++)
      if (screens[i].find(want) != std::string::npos) return static_cast<int>(i);
    return -1;
  };
  const int diag = firstWith("|Diagnostics: Skipped");
  const int startup = firstWith(" Startup|");
  const int status = firstWith("|Status:");
  const int user = firstWith("|User-Shutdown #1");
  EXPECT_GE(startup, 0) << all;
  EXPECT_GE(diag, startup) << all;  // line 2 joins the start-up text of line 1
  EXPECT_GT(status, diag) << all;
  EXPECT_GT(user, status) << all;
  // The spinner of template 3 and the animation of template 14.
  std::set<char> spin;
  std::set<std::string> frames;
  for (const std::string &x : screens) {
    if (x.size() >= 11 && x.compare(8, 2, "AZ") == 0 && x.compare(11, 2, "EL") == 0) spin.insert(x[10]);
    const std::string line2 = x.substr(x.find('|') + 1);
    if (line2.compare(0, 7, "Status:") == 0 && line2.size() == 20) frames.insert(line2.substr(14));
  }
  EXPECT_EQ(spin, (std::set<char>{'\\', '|', '/', '-'})) << all;
  EXPECT_GE(frames.size(), 4u) << all;
  for (const std::string &f : frames)
    EXPECT_TRUE(f == ">----<" || f == "->--<-" || f == "--><--" || f == "--<>--" || f == "-<-->-" || f == "<---->") << f;
  kill(k.pid, SIGINT);
  EXPECT_EQ(k.waitExit(), 1);
}

TEST_F(Kor8Program, ServoAnglesReachTheAntennaLibrary) {
  // The KOR8 is the angle source; both axes rest on the internal pedestal.
  static ant_manual_setup ant;
  lim_read_ant_manual_setup(nullptr, &ant);
  ant.lAntAvailable = 1;
  ant.iInterfaceType = ANT_IF_NONE;
  ant.iAngleSource = 1;
  ASSERT_EQ(lim_write_ant_manual_setup(nullptr, &ant), TAL_SUCCESS);
  writeConf([](kor8_nv *nv) {
    nv->azsetup.lpedsim = 1;
    nv->elsetup.lpedsim = 1;
  });
  Kor8Pty k;
  ASSERT_TRUE(k.start(&tree, {"-ioCard", "-1", "-nodiags"}));
  ASSERT_TRUE(k.waitFor(kPrompt)) << k.text;
  ASSERT_EQ(antAttachDefault(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  ASSERT_NE(seg, nullptr);
  // Stamps of successive samples: each is the servo's sample time.
  std::set<uint32_t> stamps;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
  while (std::chrono::steady_clock::now() < until && stamps.size() < 40) {
    stamps.insert(seg->iAngleTimeMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  EXPECT_GE(stamps.size(), 40u);
  // The filters hold the pedestal at rest at 0 degrees.
  double v[ANT_ANGLE_CHANNELS];
  ASSERT_NE(filterPredict(pAntAngleFilter(), seg->iAngleTimeMs, v), FILTER_EMPTY);
  EXPECT_NEAR(std::remainder(v[ANT_CH_AZ], 360.0), 0.0, 0.01);
  EXPECT_NEAR(v[ANT_CH_EL], 0.0, 0.01);
  iAntDetach();
  kill(k.pid, SIGINT);
  EXPECT_EQ(k.waitExit(), 1);
}

TEST_F(Kor8Program, AntennaStopRequestEndsWithStatusOne) {
  writeConf(nullptr);
  Kor8Pty k;
  ASSERT_TRUE(k.start(&tree, {"-ioCard", "-1", "-nodiags"}));
  ASSERT_TRUE(k.waitFor(kPrompt)) << k.text;
  pid_t stopper = fork_child([] { return tal_ok(iAntInitialize(ANT_PROG_PED_STOP, 0)) ? 0 : 1; });
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(stopper, taltest::kEventBoundMs, &status));
  EXPECT_EQ(k.waitExit(), 1);
  EXPECT_TRUE(k.waitFor("KOR8-Main: The antenna library asks this program to stop")) << k.text;
}

TEST_F(Kor8Program, MissingCardLeavesItsSlotEmpty) {
  writeConf(nullptr);
  ASSERT_TRUE(taltest::sim_init(&tree, "card kx44 0\n"));
  Kor8Pty k;
  ASSERT_TRUE(k.start(&tree, {"-ioCard", "2", "-nodiags"}));
  ASSERT_TRUE(k.waitFor(kPrompt)) << k.text;
  EXPECT_NE(k.text.find("Attaching to TALVOR PCI hardware...\r\n"), std::string::npos) << k.text;
  EXPECT_EQ(k.text.find("Found PCI Card"), std::string::npos) << k.text;
  EXPECT_NE(k.text.find("Update rates - Servos:50Hz  Logic:50Hz\r\n"), std::string::npos) << k.text;
  EXPECT_NE(k.text.find("WARNING: Configuration/Startup errors were detected"), std::string::npos) << k.text;
  kill(k.pid, SIGINT);
  EXPECT_EQ(k.waitExit(), 1);
}

TEST_F(Kor8Program, RepairedSettingsAreReportedAtStartUp) {
  {
    std::ofstream f(tree.config + "kor8.conf");
    f << "kor8_nv.fAuxAnt_offsetAZ = 10\nkor8_nv.elsetup.inbits = 17\n";
  }
  Kor8Pty k;
  ASSERT_TRUE(k.start(&tree, {"-ioCard", "-1", "-nodiags"}));
  ASSERT_TRUE(k.waitFor(kPrompt)) << k.text;
  EXPECT_NE(k.text.find("kor8_nv.elsetup.inbits changed from 17 to 16\r\n"
                        "kor8_nv.fAuxAnt_offsetAZ changed from 10 to 0\r\n"),
            std::string::npos)
      << k.text;
  kill(k.pid, SIGINT);
  EXPECT_EQ(k.waitExit(), 1);
}

// The host link over UDP on loopback: a host client in the test takes the
// processor's frames off the group and sends its own.
int gHostPort;

int freeHostPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

bool nextHostFrame(int fd, std::string *tag, std::vector<uint8_t> *payload, int ms) {
  pollfd p{fd, POLLIN, 0};
  for (int waited = 0; waited < ms; waited += 20) {
    if (poll(&p, 1, 20) <= 0) continue;
    uint8_t d[1472];
    ssize_t n = recv(fd, d, sizeof d, 0);
    if (n <= 16 || d[4] != 'R') continue;
    *tag = std::string(reinterpret_cast<char *>(d) + 4, strnlen(reinterpret_cast<char *>(d) + 4, 8));
    payload->assign(d + 16, d + n);
    return true;
  }
  return false;
}

TEST_F(Kor8Program, HostLinkOverUdpAnglesBiteCommandsAndChat) {
  gHostPort = freeHostPort();
  writeConf([](kor8_nv *nv) {
    nv->isio_devType = 2;
    snprintf(nv->sio_ipAddr, sizeof nv->sio_ipAddr, "224.0.0.3");
    snprintf(nv->sio_ipIface, sizeof nv->sio_ipIface, "lo");
    nv->isio_ipPort = gHostPort;
    nv->lsio_chat_dflt = 0;
    nv->lsio_control_okay = 1;
    nv->isio_rcvfmt = 2;
    nv->isio_xmtfmt = 2;
    nv->fsio_xmtrate = 10.0f;
    nv->lsio_send_intbite = 1;
    nv->isio_intbite_id = 0x21;
    // Both axes on the internal pedestal model, which is no real axis: its
    // tach and response checks are no part of this test.
    for (kor8_aesetup *ae : {&nv->azsetup, &nv->elsetup}) {
      ae->lpedsim = 1;
      ae->ltcal_shdn_check = 0;
      ae->luant_shdn_check = 0;
    }
  });
  uint32_t own = 0;
  int host = OpenUdpReader(gHostPort, "224.0.0.3", "lo", &own, UDP_READ_JOIN);
  ASSERT_GE(host, 0);
  int hostOut = OpenUdpWriter(gHostPort, "224.0.0.3", "lo", UDP_WRITE_MULTICAST);
  ASSERT_GE(hostOut, 0);
  Kor8Pty k;
  ASSERT_TRUE(k.start(&tree, {"-ioCard", "-1", "-nodiags"}));
  ASSERT_TRUE(k.waitFor(kPrompt)) << k.text;

  std::string tag;
  std::vector<uint8_t> p;
  int bites = 0, angles = 0;
  std::string biteText;
  for (int i = 0; i < 200 && (bites < 1 || angles < 3); i++) {
    if (!nextHostFrame(host, &tag, &p, 500)) continue;
    if (tag == "RBITES" && p.size() == 13 && p[1] == 0x21) {
      bites++;
      char t[64];
      snprintf(t, sizeof t, "BITE %02X %02X %02X %02X %02X ", p[2], p[3], p[4], p[5], p[6]);
      biteText = t;
    }
    if (tag == "RCV02" && p.size() == 16) angles++;
  }
  EXPECT_EQ(bites, 1);
  EXPECT_EQ(angles, 3);

  // A start without a card notes start-up warnings in the shutdown word,
  // which holds the axes: the operator resets it first.
  k.command("reset 1");
  // Position commands (sent until the receiver has joined) move the reported
  // angles to the targets, with the velocities back at 0.  The position loop
  // of the pedestal model settles within a few 14-bit steps of its target.
  const uint8_t command[] = {0x80, 0x00, 0x10, 0x00, 0x04, 0x00, 0x06, 0x00, 0x00, 0, 0, 0, 0, 0xFF};
  bool there = false;
  std::string last;
  for (int i = 0; i < 300 && !there; i++) {
    if (i % 5 == 0) iAntNetWrite(hostOut, command, sizeof command, "XMT02", 0);
    if (!nextHostFrame(host, &tag, &p, 200) || tag != "RCV02") continue;
    uint16_t az = static_cast<uint16_t>(p[2] * 512 + p[1] * 4), el = static_cast<uint16_t>(p[4] * 512 + p[3] * 4);
    auto near = [](uint16_t got, uint16_t want) { return std::abs(static_cast<int16_t>(got - want)) <= 16; };
    there = near(az, 0x2000) && near(el, 0x0800) && p[5] == 0 && p[6] == 0 && p[7] == 0 && p[8] == 0;
    char text[96];
    snprintf(text, sizeof text, "az %04X el %04X velocity bytes %02X %02X %02X %02X flags %02X %02X", az, el, p[5], p[6],
             p[7], p[8], p[9], p[10]);
    last = text;
  }
  EXPECT_TRUE(there) << last << biteText;

  // An interrogation makes the unchanged BITE record go out again.
  const uint8_t introg[] = {0xC0, 'M', 0xFF};
  iAntNetWrite(hostOut, introg, sizeof introg, "XBINTROG", 0);
  bool again = false;
  for (int i = 0; i < 100 && !again; i++)
    again = nextHostFrame(host, &tag, &p, 100) && tag == "RBITES";
  EXPECT_TRUE(again);


  // A console command in chat records comes back as chat records.
  const uint8_t chat[] = {0xF1, 's', 'a', '\r', 0, 0, 0, 0xFF};
  iAntNetWrite(hostOut, chat, sizeof chat, "XCHAT", 0);
  std::string said;
  for (int i = 0; i < 100 && said.find("No changes need to be saved") == std::string::npos; i++) {
    if (!nextHostFrame(host, &tag, &p, 100) || tag != "RCHAT") continue;
    for (size_t r = 0; r + 8 <= p.size(); r += 8)
      for (size_t c = 1; c < 7 && p[r + c]; c++) said += static_cast<char>(p[r + c]);
  }
  EXPECT_NE(said.find("No changes need to be saved"), std::string::npos) << said;

  kill(k.pid, SIGINT);
  EXPECT_EQ(k.waitExit(), 1);
  close(host);
  close(hostOut);
}

// The host's end of a serial host link: records split from the byte stream
// (a start byte 0x80..0xFE up to its end byte 0xFF).
struct SerialHost {
  int fd = -1;
  std::vector<uint8_t> in;
  bool next(std::vector<uint8_t> *record, int ms) {
    for (int waited = 0;; waited += 20) {
      size_t start = 0;
      while (start < in.size() && (in[start] < 0x80 || in[start] == 0xFF)) start++;
      size_t end = start;
      while (end < in.size() && in[end] != 0xFF) end++;
      if (end < in.size()) {
        record->assign(in.begin() + static_cast<long>(start), in.begin() + static_cast<long>(end) + 1);
        in.erase(in.begin(), in.begin() + static_cast<long>(end) + 1);
        return true;
      }
      if (waited >= ms) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t b[512];
      ssize_t n = read(fd, b, sizeof b);
      if (n > 0) in.insert(in.end(), b, b + n);
    }
  }
  void send(const uint8_t *bytes, size_t n) { ASSERT_EQ(write(fd, bytes, n), static_cast<ssize_t>(n)); }
};

std::string gHostLine;

// The same host link as above on a serial line (a linked pty pair): angle
// records, the BITE record at start and after an interrogation, position
// commands and chat.  The axes run on the internal pedestal model with the
// default watchdog checks on.
TEST_F(Kor8Program, HostLinkOverASerialLine) {
  taltest::PtyPair pair;
  ASSERT_TRUE(pair.open());
  gHostLine = pair.nameA();
  writeConf([](kor8_nv *nv) {
    nv->isio_devType = 1;
    snprintf(nv->sio_device, sizeof nv->sio_device, "%s", gHostLine.c_str());
    nv->isio_baudrate = 19200;
    nv->lsio_chat_dflt = 0;
    nv->lsio_control_okay = 1;
    nv->isio_rcvfmt = 2;
    nv->isio_xmtfmt = 2;
    nv->fsio_xmtrate = 10.0f;
    nv->lsio_send_intbite = 1;
    nv->isio_intbite_id = 0x21;
    nv->azsetup.lpedsim = 1;
    nv->elsetup.lpedsim = 1;
  });
  SerialHost host;
  host.fd = open(pair.nameB().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(host.fd, 0);
  Kor8Pty k;
  ASSERT_TRUE(k.start(&tree, {"-ioCard", "-1", "-nodiags"}));
  ASSERT_TRUE(k.waitFor(kPrompt)) << k.text;

  std::vector<uint8_t> r;
  int bites = 0, angles = 0;
  for (int i = 0; i < 200 && (bites < 1 || angles < 3); i++) {
    if (!host.next(&r, 500)) continue;
    if (r.size() == 13 && r[0] == 0xC0 && r[1] == 0x21) bites++;
    if (r.size() == 16 && r[0] == 0x80) angles++;
  }
  EXPECT_EQ(bites, 1);
  EXPECT_EQ(angles, 3);

  k.command("reset 1");
  const uint8_t command[] = {0x80, 0x00, 0x10, 0x00, 0x04, 0x00, 0x06, 0x00, 0x00, 0, 0, 0, 0, 0xFF};
  host.send(command, sizeof command);
  bool there = false;
  std::string last;
  for (int i = 0; i < 300 && !there; i++) {
    if (i % 20 == 19) host.send(command, sizeof command);   // within the host silence time
    if (!host.next(&r, 200) || r.size() != 16 || r[0] != 0x80) continue;
    uint16_t az = static_cast<uint16_t>(r[2] * 512 + r[1] * 4), el = static_cast<uint16_t>(r[4] * 512 + r[3] * 4);
    auto near = [](uint16_t got, uint16_t want) { return std::abs(static_cast<int16_t>(got - want)) <= 16; };
    there = near(az, 0x2000) && near(el, 0x0800) && r[5] == 0 && r[6] == 0 && r[7] == 0 && r[8] == 0;
    char text[96];
    snprintf(text, sizeof text, "az %04X el %04X flags %02X %02X", az, el, r[9], r[10]);
    last = text;
  }
  EXPECT_TRUE(there) << last;

  // An interrogation makes the unchanged BITE record go out again; the
  // shutdown word in it stayed clear through the move.
  const uint8_t introg[] = {0xC0, 'M', 0xFF};
  host.send(introg, sizeof introg);
  bool again = false;
  for (int i = 0; i < 100 && !again; i++) again = host.next(&r, 100) && r.size() == 13 && r[0] == 0xC0;
  ASSERT_TRUE(again);
  const uint32_t word = r[2] | r[3] << 7 | r[4] << 14 | static_cast<uint32_t>(r[5]) << 21 |
                        static_cast<uint32_t>(r[6] & 0x0F) << 28;
  EXPECT_EQ(word, 0u) << k.text;

  const uint8_t chat[] = {0xF1, 's', 'a', '\r', 0, 0, 0, 0xFF};
  host.send(chat, sizeof chat);
  std::string said;
  for (int i = 0; i < 200 && said.find("No changes need to be saved") == std::string::npos; i++) {
    if (!host.next(&r, 100) || r.size() != 8 || r[0] != 0xF1) continue;
    for (size_t c = 1; c < 7 && r[c]; c++) said += static_cast<char>(r[c]);
  }
  EXPECT_NE(said.find("No changes need to be saved"), std::string::npos) << said;

  kill(k.pid, SIGINT);
  EXPECT_EQ(k.waitExit(), 1);
  close(host.fd);
}

// The whole radar's antenna path as scripts/run sets it up: kor8main on its
// internal pedestal talks to its host over UDP on the loopback interface;
// the antenna library (a network antenna, attached first by kor8main) starts
// ped_rcv and ped_xmt; the library's initial commands scan the azimuth at
// 10 deg/s with the elevation held at 0.5 deg, and the angles that another
// program of the box reads from the library follow the scan.
TEST_F(Kor8Program, AntennaDaemonsCarryTheScanBothWays) {
  gHostPort = freeHostPort();
  writeConf([](kor8_nv *nv) {
    nv->isio_devType = 2;
    snprintf(nv->sio_ipAddr, sizeof nv->sio_ipAddr, "224.0.0.3");
    snprintf(nv->sio_ipIface, sizeof nv->sio_ipIface, "lo");
    nv->isio_ipPort = gHostPort;
    nv->lsio_control_okay = 1;
    nv->isio_rcvfmt = 2;
    nv->isio_xmtfmt = 2;
    nv->fsio_xmtrate = 50.0f;
    nv->azsetup.lpedsim = 1;
    nv->elsetup.lpedsim = 1;
  });
  tal_set_report_hook(quietReport);
  static ant_manual_setup ant;
  lim_read_ant_manual_setup(nullptr, &ant);
  ant.lAntAvailable = 1;
  ant.iInterfaceType = ANT_IF_NETWORK;
  ant.lControllingHost = 1;
  memset(ant.schannel1, 0, sizeof ant.schannel1);
  snprintf(ant.schannel1, sizeof ant.schannel1, "224.0.0.3");
  memset(ant.sNetInterface1, 0, sizeof ant.sNetInterface1);
  snprintf(ant.sNetInterface1, sizeof ant.sNetInterface1, "lo");
  ant.iBaudRate1 = gHostPort;
  ant.icontrol_format = 2;
  ant.istatus_format = 2;
  ant.iAngleSource = 0;
  ant.iazmode_initial = 1;
  ant.fazv_initial = 10.0f;
  ant.ielmode_initial = 2;
  ant.ielpos_initial = 91;   // 0.5 deg
  ASSERT_EQ(lim_write_ant_manual_setup(nullptr, &ant), TAL_SUCCESS);
  tal_set_report_hook(nullptr);

  Kor8Pty k;
  ASSERT_TRUE(k.start(&tree, {"-ioCard", "-1", "-nodiags"}));
  ASSERT_TRUE(k.waitFor(kPrompt)) << k.text;
  ASSERT_EQ(antAttachDefault(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  ASSERT_NE(seg, nullptr);
  std::vector<pid_t> daemons;
  for (const ant_channel &c : seg->Channel)
    for (int32_t p : {c.iRcvPid, c.iXmtPid})
      if (p > 1) daemons.push_back(p);
  EXPECT_EQ(daemons.size(), 2u);

  // Once the scan is under way: the azimuth advances 10 deg/s, the
  // elevation holds.
  double az0 = 0, el = 0;
  bool moving = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
       !moving && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    float azRate = 0, elRate = 0;
    antGetRatesNow(&azRate, &elRate);
    moving = azRate > 9.0f;
  }
  ASSERT_TRUE(moving);
  // Travel over at least two seconds, timed here.  Each angle reading is
  // bracketed by clock readings: a loaded machine may hold this thread off
  // between a reading and its clock, so the time between the two readings
  // lies between the inner and the outer clock readings.
  using Clock = std::chrono::steady_clock;
  uint16_t a = 0, e = 0;
  const auto t0a = Clock::now();
  antGetAnglesBin16Now(&a, &e);
  const auto t0b = Clock::now();
  az0 = a * 360.0 / 65536.0;
  while (Clock::now() - t0b < std::chrono::milliseconds(2000)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto t1a = Clock::now();
  antGetAnglesBin16Now(&a, &e);
  const auto t1b = Clock::now();
  const double shortest = std::chrono::duration<double>(t1a - t0b).count();
  const double longest = std::chrono::duration<double>(t1b - t0a).count();
  const double az1 = a * 360.0 / 65536.0;
  el = e * 360.0 / 65536.0;
  const double travel = std::remainder(az1 - az0, 360.0);
  printf("azimuth travel %.2f deg in %.3f to %.3f s\n", travel, shortest, longest);
  ASSERT_LT(longest, 15.0) << "held off past the wrap of the measurement";
  EXPECT_GE(travel, 10.0 * shortest - 3.0) << az0 << " " << az1;
  EXPECT_LE(travel, 10.0 * longest + 3.0) << az0 << " " << az1;
  EXPECT_NEAR(el, 0.5, 0.1);

  iAntDetach();
  kill(k.pid, SIGINT);
  EXPECT_EQ(k.waitExit(), 1);
  for (pid_t p : daemons) kill(p, SIGTERM);
  for (pid_t p : daemons)
    for (int i = 0; i < 12000 && kill(p, 0) == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST_F(Kor8Program, AngleMonitorDrivesTheInternalPedestal) {
  // The watchdog's tach checks are off: this test is about the console's
  // command reaching the servo, not about the model's tach agreement.
  writeConf([](kor8_nv *nv) {
    nv->azsetup.lpedsim = 1;
    nv->elsetup.lpedsim = 1;
    nv->azsetup.ltcal_shdn_check = 0;
    nv->azsetup.luant_shdn_check = 0;
  });
  Kor8Pty k;
  ASSERT_TRUE(k.start(&tree, {"-ioCard", "-1", "-nodiags"}));
  ASSERT_TRUE(k.waitFor(kPrompt)) << k.text;
  size_t mark = k.text.size();
  k.send("monitor\r");
  ASSERT_TRUE(k.waitFor("AZ-Pos AzTach Az-Vel AzDrv", taltest::kEventBoundMs, mark)) << k.text;
  mark = k.text.size();
  k.send("azp 90\r");
  // The status line's azimuth column (%6.2f) comes to rest at 90 degrees,
  // within the position servo's hysteresis (0.1 deg), tach and velocity 0.
  const std::regex atRest("\r (90\\.0\\d|89\\.9\\d)    0\\.0   0\\.00");
  bool rest = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
       !rest && std::chrono::steady_clock::now() < end;) {
    k.waitFor("\x01", 200, mark);  // gathers output for 200 ms
    rest = std::regex_search(k.text.begin() + static_cast<std::ptrdiff_t>(mark), k.text.end(), atRest);
  }
  ASSERT_TRUE(rest) << k.text.substr(k.text.size() - 500);
  mark = k.text.size();
  k.send("quit\r");
  ASSERT_TRUE(k.waitFor(kPrompt, taltest::kEventBoundMs, mark)) << k.text.substr(mark);
  kill(k.pid, SIGINT);
  EXPECT_EQ(k.waitExit(), 1);
}

} // namespace
