// bitemon under Xvfb, driven through the test hook: start-up and usage, the
// layout file, lamps and panel states from the fixture writer's BITE state,
// alarms at the stand-in audio server, the dialogs, the BITE commands in the
// antenna command path and the editing tools.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "tal/bitemon_setup.h"
#include "bitemon/bitemon.h"
#include "bitemon/gif.h"
#include "taltest/gui.h"
#include "small_screen.h"
// X headers last: their macros clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <Xm/Form.h>
#include <Xm/List.h>
#include <X11/xpm.h>

namespace {

using taltest::dump_field;
using taltest::file_text;
using taltest::wait_until;

std::string bin(const char *name) { return std::string(taltest::build_bin_dir()) + name; }

using taltest::run_text;

// Whether an age shown as text (seconds) is that of a report made reportMs
// before the moment since: at least reportMs, at most reportMs and the time
// passed since then (the poll that showed it may come late on a busy
// machine), with the rounding of two decimals.
bool ageFits(const std::string &shown, int reportMs, std::chrono::steady_clock::time_point since) {
  double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  double age = atof(shown.c_str());
  return age >= reportMs / 1000.0 - 0.005 && age <= reportMs / 1000.0 + passed + 0.005;
}

// Lamp pictures: each slot a solid 24 x 24 square of a colour of its own,
// green, red, yellow or grey by its meaning (the screenshots show them).
std::string lampColour(int slot) {
  static const char *const colours[16] = {"00C800", "C80000", "C8C800", "808080", "00C810", "C80010",
                                          "C8C810", "808090", "00FF00", "FF0000", "FFFF00", "A0A0A0",
                                          "10C800", "C81000", "D0D000", "707070"};
  return colours[slot];
}

const char *kLampFiles[16] = {
    "bitemon_stat_grn.pm",     "bitemon_stat_red.pm",     "bitemon_stat_yel.pm",     "bitemon_stat_off.pm",
    "bitemon_cont_out_grn.pm", "bitemon_cont_out_red.pm", "bitemon_cont_out_yel.pm", "bitemon_cont_out_off.pm",
    "bitemon_cont_in_grn.pm",  "bitemon_cont_in_red.pm",  "bitemon_cont_in_yel.pm",  "bitemon_cont_in_off.pm",
    "bitemon_panel_grn.pm",    "bitemon_panel_red.pm",    "bitemon_panel_yel.pm",    "bitemon_panel_off.pm"};

void writeLamps(const std::string &dir) {
  for (int k = 0; k < 16; k++) {
    std::ofstream f(dir + kLampFiles[k]);
    f << "/* XPM */\nstatic char *lamp[] = {\n\"24 24 1 1\",\n\". c #" << lampColour(k) << "\",\n";
    for (int r = 0; r < 24; r++) f << "\"" << std::string(24, '.') << "\"" << (r < 23 ? ",\n" : "\n");
    f << "};\n";
  }
}

// The fixture writer, driven over two pipes.
struct Fixture {
  pid_t pid = -1;
  FILE *to = nullptr, *from = nullptr;
  bool start(taltest::Tree *tree) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execl(bin("bitemon_fixture").c_str(), "bitemon_fixture", static_cast<char *>(nullptr));
      _exit(127);
    }
    tree->children.push_back(pid);
    close(in[0]);
    close(out[1]);
    to = fdopen(in[1], "w");
    from = fdopen(out[0], "r");
    return reply() == "ready";
  }
  std::string reply() {
    char line[1024];
    if (!from || !fgets(line, sizeof line, from)) return "eof";
    std::string s = line;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  std::string cmd(const std::string &c) {
    fprintf(to, "%s\n", c.c_str());
    fflush(to);
    return reply();
  }
  void stop() {
    if (to) {
      fprintf(to, "quit\n");
      fclose(to);
      to = nullptr;
    }
    if (from) fclose(from);
    from = nullptr;
    if (pid > 0) taltest::wait_child(pid, taltest::kEventBoundMs, nullptr);
    pid = -1;
  }
};

void statusField(bitemon_setup &b, int i, int unit, int byte, int bit, const char *name, int flagState, bool critical) {
  bitemon_field_def &f = b.fields[i];
  f.ldisabled = 0;
  f.iunit = static_cast<uint8_t>(unit);
  f.ibyte = static_cast<uint8_t>(byte);
  f.ibit = static_cast<uint8_t>(bit);
  snprintf(f.name_text, sizeof f.name_text, "%s", name);
  snprintf(f.cs.sts.low_text, sizeof f.cs.sts.low_text, "Off");
  snprintf(f.cs.sts.high_text, sizeof f.cs.sts.high_text, "On");
  f.cs.sts.flag_state = static_cast<uint8_t>(flagState);
  f.cs.sts.iFlags = critical ? 1 : 0;
  f.cs.sts.disable_state = 3;
}

// A control field on unit 1 (the control unit), byte 3, bit 1, whose lamp
// takes its colour from no other field.
bitemon_field_def &controlField(bitemon_setup &b, int i, const char *name) {
  bitemon_field_def &c = b.fields[i];
  c.ldisabled = 0;
  c.iunit = 1;
  c.ibyte = 3;
  c.ibit = 1;
  snprintf(c.name_text, sizeof c.name_text, "%s", name);
  c.cs.cnt.fcolor_state = 3;
  return c;
}

// Units: 0 status bits (id 0x10, 20 bytes), 1 control (0x12, 16 bytes), 2 QBITE (0x11, 20 bytes).
std::unique_ptr<bitemon_setup> baseSetup() {
  std::unique_ptr<bitemon_setup> b(new bitemon_setup);
  memset(b.get(), 0, sizeof *b);
  b->ifield_cnt = 256;
  b->iunit_cnt = 3;
  b->units[0] = {0, 20, 0x10, 0, "Receiver"};
  b->units[1] = {1, 16, 0x12, 0, "Buttons"};
  b->units[2] = {0, 20, 0x11, 1, "Analog"};
  for (bitemon_field_def &f : b->fields) f.ldisabled = 1;
  return b;
}

class BitemonGui : public taltest::GuiTest {
protected:
  std::vector<std::string> keyNames() override {
    return {"tavo_antenna", "libs_antenna_cluster", "tavo_pedsim", "TAVO_AUDIO"};
  }
  void SetUp() override {
    GuiTest::SetUp();
    if (HasFatalFailure()) return;
    bitmaps = tree.root + "/bitmaps/";
    mkdir(bitmaps.c_str(), 0755);
    writeLamps(bitmaps);
    ASSERT_TRUE(taltest::fake_install(binDir, "alertbox"));
    ASSERT_EQ(symlink(bin("bitemon_fakeaudio").c_str(), (binDir + "audio").c_str()), 0);
    audioLog = tree.root + "/audio.log";
    user = run_text("id -un");
    if (!user.empty() && user.back() == '\n') user.pop_back();
    // The speech setup: a beep for red and yellow at volume 50.
    unsigned char rec[260] = {};
    memcpy(rec, "say_server_file_format_9_2_98", 29);
    rec[154] = 1;
    rec[155] = 1;
    rec[156] = 50;
    std::ofstream(tree.config + "TAVOSPEECHSETUP.DAT", std::ios::binary).write(reinterpret_cast<char *>(rec), 260);
  }
  void TearDown() override {
    fixture.stop();
    GuiTest::TearDown();
    taltest::xvfb_stop(&small);
  }
  void writeBite(const bitemon_setup &b) { ASSERT_EQ(lim_write_bitemon_setup(nullptr, &b), TAL_SUCCESS); }
  void writeLayout(const bitemonWgt_setup &w) { ASSERT_EQ(lim_write_bitemonWgt_setup(nullptr, &w), TAL_SUCCESS); }
  std::map<std::string, std::string> env(bool operatorUser = true) {
    return {{"TAVO_BITMAPS", bitmaps},
            {"TAVO_OPERATORS", operatorUser ? "someone " + user : "someone"},
            {"BITEMON_AUDIO_LOG", audioLog},
            {"TAVO_IMAGES", tree.root + "/images/"}};
  }
  void start(const std::vector<std::string> &args, bool operatorUser = true) {
    ASSERT_TRUE(fixture.start(&tree));
    ASSERT_TRUE(start_app(&app, bin("bitemon"), args, env(operatorUser))) << taltest::gui_app_output(app);
  }
  std::string cmd(const std::string &c) { return send(&app, c); }
  // A command after which the program ends: no reply comes.
  void lastCmd(const std::string &c) {
    std::string line = c + "\n";
    ASSERT_EQ(write(app.fifoFd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  int waitExit() {
    int status = -1;
    if (!taltest::wait_child(app.pid, taltest::kEventBoundMs, &status)) return -1;
    app.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }
  std::string field(const std::string &path, const std::string &name) { return dump_field(cmd("dump " + path), name); }
  // Colour in the middle of a widget's window, as drawn.
  std::string colourOf(const std::string &path) { return taltest::shot_pixel(&app, path, tree.root + "/probe.png"); }
  // The colour a lamp reaches by the poll.
  bool waitColour(const std::string &path, int slot) {
    std::string seen;
    return taltest::wait_pixel(&app, path, tree.root + "/probe.png", lampColour(slot), -1, -1, &seen) ||
           (ADD_FAILURE() << path << " shows " << seen << ", not " << lampColour(slot), false);
  }
  // Last text command of the antenna command path.
  std::string commands() { return fixture.cmd("commands"); }
  void keepArtefact(const std::string &path, const std::string &name) {
    std::string dir = std::string(taltest::build_bin_dir()) + "../test-artefacts/";
    mkdir(dir.c_str(), 0755);
    EXPECT_EQ(cmd("shot " + path + " " + dir + name), "ok");
  }

  std::string bitmaps, audioLog, user;
  Fixture fixture;
  taltest::GuiApp app, second;
  taltest::Xvfb small;   // a screen of the operator's size, when a test starts one
};

// Layout: main panel (definition 49) -> panel 1 -> panel 2 -> panel 3 through
// definitions 0, 1, 2, all buttons at (100, 60), the windows side by side.
std::unique_ptr<bitemonWgt_setup> chainLayout() {
  std::unique_ptr<bitemonWgt_setup> w(new bitemonWgt_setup);
  memset(w.get(), 0, sizeof *w);
  auto def = [&](int k, int on, int opens, const char *title) {
    bitemonWgt_Panel &d = w->panels[k];
    d.lAlloced = 1;
    d.iPanelNum = static_cast<uint16_t>(on);
    d.iX = 100;
    d.iY = 60;
    d.iNewPanelNum = static_cast<uint32_t>(opens);
    d.iNewPanelX = 400 * static_cast<uint32_t>(opens);   // side by side: nothing hides another panel
    d.iNewPanelY = 50;
    d.iNewPanelWidth = 360;
    d.iNewPanelHeight = 300;
    snprintf(d.sNewPanelTitle, sizeof d.sNewPanelTitle, "%s", title);
  };
  def(49, 0, 0, "Main Panel");
  def(0, 0, 1, "Panel One");
  def(1, 1, 2, "Panel Two");
  def(2, 2, 3, "Panel Three");
  return w;
}

TEST_F(BitemonGui, UsageErrorsPrintTheUsageAndEndWithOne) {
  for (const char *args : {"foo", "-display", "-setup -bogus", "-upgrade foo -setup"}) {
    SCOPED_TRACE(args);
    std::string out = run_text(bin("bitemon") + " " + args + "; echo rc=$?");
    EXPECT_EQ(out, "Usage: bitemon [-setup] [-upgrade] [-display display_name] \nrc=1\n");
  }
}

TEST_F(BitemonGui, WithoutALayoutFileAndWithoutUpgradeTheAlertTellsHowAndTheExitIsOne) {
  writeBite(*baseSetup());
  ASSERT_TRUE(fixture.start(&tree));
  pid_t pid = fork();
  if (pid == 0) {
    for (auto &kv : env()) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    execl(bin("bitemon").c_str(), "bitemon", "/setup", static_cast<char *>(nullptr));
    _exit(127);
  }
  tree.children.push_back(pid);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(wait_until(
      [&] {
        return taltest::fake_log(binDir, "alertbox") ==
               "[alertbox] [Error] [Upgrade old bitemon data by typing the following: 'bitemon -upgrade -setup']\n";
      },
      taltest::kEventBoundMs))
      << taltest::fake_log(binDir, "alertbox");
}

// A layout file not read whole (a value that its field cannot take) is a
// failed read: without -upgrade the alert tells how and the exit is 1; the
// entry is said once, in bitemon's own message alert.
TEST_F(BitemonGui, ALayoutFileNotReadWholeIsAFailedRead) {
  writeBite(*baseSetup());
  ASSERT_TRUE(fixture.start(&tree));
  const std::string how =
      "[alertbox] [Error] [Upgrade old bitemon data by typing the following: 'bitemon -upgrade -setup']\n";
  for (const char *value : {"abc", "", "4294967296"}) {
    SCOPED_TRACE(value);
    std::ofstream(tree.config + "bitemon_wgt.conf") << "bitemonWgt_setup.statCont[0].iX = 10\n"
                                                    << "bitemonWgt_setup.statCont[5].iPanelNum = " << value << "\n";
    ASSERT_TRUE(unlink((binDir + "alertbox.log").c_str()) == 0 || errno == ENOENT);
    pid_t pid = fork();
    if (pid == 0) {
      for (auto &kv : env()) setenv(kv.first.c_str(), kv.second.c_str(), 1);
      int fd = open("/dev/null", O_WRONLY);
      dup2(fd, 1);
      execl(bin("bitemon").c_str(), "bitemon", "-setup", static_cast<char *>(nullptr));
      _exit(127);
    }
    tree.children.push_back(pid);
    int status = 0;
    ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string said = "[alertbox] [Bitemon2 Messages] [Setup file not read whole: "
                             "bitemonWgt_setup.statCont[5].iPanelNum = " +
                             std::string(value) + " is no number for its field (line 2); its field keeps 0 <" +
                             tree.config + "bitemon_wgt.conf>]\n";
    // The two alerts are programs of their own: either may write first.
    EXPECT_TRUE(wait_until(
        [&] {
          const std::string log = taltest::fake_log(binDir, "alertbox");
          return log == said + how || log == how + said;
        },
        taltest::kEventBoundMs))
        << taltest::fake_log(binDir, "alertbox");
  }
}

TEST_F(BitemonGui, WithoutTheAlertProgramTheStartUpErrorGoesToStandardError) {
  writeBite(*baseSetup());
  ASSERT_EQ(unlink((binDir + "alertbox").c_str()), 0);
  ASSERT_TRUE(fixture.start(&tree));
  std::string errFile = tree.root + "/bitemon.err";
  pid_t pid = fork();
  if (pid == 0) {
    for (auto &kv : env()) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    execl(bin("bitemon").c_str(), "bitemon", "-setup", static_cast<char *>(nullptr));
    _exit(127);
  }
  tree.children.push_back(pid);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(file_text(errFile).find("Upgrade old bitemon data by typing the following: 'bitemon -upgrade -setup'"),
            std::string::npos)
      << file_text(errFile);
}

// The lamp pictures shipped with the build: each readable, of the colour its
// name says (green, red, yellow or grey), and drawn by a running bitemon.
TEST_F(BitemonGui, ShippedLampPicturesLoadAndShowTheirColours) {
  std::string shipped = std::string(taltest::build_bin_dir()) + "../bitmaps/";
  for (int k = 0; k < 16; k++) {
    SCOPED_TRACE(kLampFiles[k]);
    XpmImage image;
    ASSERT_EQ(XpmReadFileToXpmImage(const_cast<char *>((shipped + kLampFiles[k]).c_str()), &image, nullptr),
              XpmSuccess);
    // The colour of the middle pixel by its name: r, g, b of "#RRGGBB".
    const char *c = image.colorTable[image.data[(image.height / 2) * image.width + image.width / 2]].c_color;
    ASSERT_EQ(strlen(c), 7u) << c;
    int r = std::stoi(std::string(c + 1, 2), nullptr, 16), g = std::stoi(std::string(c + 3, 2), nullptr, 16),
        bl = std::stoi(std::string(c + 5, 2), nullptr, 16);
    switch (k % 4) {
      case 0: EXPECT_TRUE(g > 128 && r < 64 && bl < 64) << c; break;
      case 1: EXPECT_TRUE(r > 128 && g < 64 && bl < 64) << c; break;
      case 2: EXPECT_TRUE(r > 128 && g > 128 && bl < 64) << c; break;
      default: EXPECT_TRUE(abs(r - g) < 16 && abs(g - bl) < 16 && r > 64 && r < 192) << c; break;
    }
    XpmFreeXpmImage(&image);
  }
  bitmaps = shipped;
  writeBite(*baseSetup());
  writeLayout(*chainLayout());
  start({});
  EXPECT_NE(field("paneldiag0.paneldiag.link0.linkPB", "pixmap"), "0");
  // The button as drawn: its picture, not the background it shows until its
  // first exposure is handled.
  std::string seen;
  EXPECT_TRUE(taltest::wait_pixel(&app, "paneldiag0.paneldiag.link0.linkPB", tree.root + "/link.png", "00C000", -1, -1,
                                  &seen))
      << seen;
}

// Without lamp pictures a link button names the panel it opens.
TEST_F(BitemonGui, WithoutLampPicturesALinkButtonNamesItsPanel) {
  bitmaps = tree.root + "/nobitmaps/";
  mkdir(bitmaps.c_str(), 0755);
  writeBite(*baseSetup());
  writeLayout(*chainLayout());
  start({});
  EXPECT_EQ(field("paneldiag0.paneldiag.link0.linkPB", "label"), "Panel 1");
  EXPECT_EQ(cmd("activate paneldiag0.paneldiag.link0.linkPB"), "ok");
  EXPECT_EQ(field("paneldiag1.paneldiag.link1.linkPB", "label"), "Panel 2");
}

TEST_F(BitemonGui, AnUpgradedLayoutIsOfferedForSavingAtExitAndTheNextStartUsesIt) {
  auto b = baseSetup();
  statusField(*b, 0, 0, 3, 2, "Field Zero", 3, false);
  writeBite(*b);
  start({"-upgrade", "-setup"});
  EXPECT_EQ(cmd("activate paneldiag0.*exitPB"), "ok");
  EXPECT_EQ(field("uxmsgbox_shell.uxmsgbox", "managed"), "1");
  EXPECT_EQ(field("uxmsgbox_shell.uxmsgbox.Message", "label"), "Changes have been made but not saved to disk.");
  lastCmd("activate uxmsgbox_shell.uxmsgbox.OK");
  EXPECT_EQ(waitExit(), 0);
  // Saved: the next start without -upgrade finds the layout.
  std::unique_ptr<bitemonWgt_setup> w(new bitemonWgt_setup);
  memset(w.get(), 0, sizeof *w);
  ASSERT_EQ(lim_read_bitemonWgt_setup(nullptr, w.get()), TAL_SUCCESS);
  EXPECT_EQ(w->statCont[0].iPanelNum, 1u);
  ASSERT_TRUE(start_app(&second, bin("bitemon"), {"-setup"}, env())) << taltest::gui_app_output(second);
  EXPECT_EQ(dump_field(send(&second, "dump paneldiag0.paneldiag"), "managed"), "1");
  EXPECT_TRUE(wait_until(
      [&] { return dump_field(send(&second, "dump paneldiag1.paneldiag.field0.name"), "label") == "Field Zero"; },
      taltest::kEventBoundMs));
}

// An upgrade that cannot be saved in this run (no setup mode: -setup not
// given, or the user not listed in TAVO_OPERATORS, or that not set) says so
// at once, on the message box and standard error, and the program's exit
// says with status 1 that no layout was written.  The next start without a
// layout names the operator rule beside its hint.
TEST_F(BitemonGui, AnUpgradeThatCannotBeSavedSaysWhyAndEndsWithOne) {
  writeBite(*baseSetup());
  const std::string rule = "setup mode needs user '" + user + "' listed in TAVO_OPERATORS";
  struct Case {
    std::vector<std::string> args;
    const char *operators;   // nullptr: not set
    std::string text;
  } cases[] = {
      {{"-upgrade", "-setup"}, nullptr, "The upgraded layout cannot be saved: " + rule + ", which is not set"},
      {{"-upgrade", "-setup"}, "someone", "The upgraded layout cannot be saved: " + rule},
      {{"-upgrade"}, nullptr, "The upgraded layout cannot be saved: saving needs setup mode: 'bitemon -upgrade -setup'"},
  };
  ASSERT_TRUE(fixture.start(&tree));
  const char *inherited = getenv("TAVO_OPERATORS");
  const std::string saved = inherited ? inherited : "";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::map<std::string, std::string> e = env();
    e.erase("TAVO_OPERATORS");
    if (c.operators) e["TAVO_OPERATORS"] = c.operators;
    else if (c.args.size() == 1) e["TAVO_OPERATORS"] = "someone " + user;   // an operator without -setup
    else unsetenv("TAVO_OPERATORS");
    taltest::GuiApp a;
    bool started = start_app(&a, bin("bitemon"), c.args, e);
    if (inherited) setenv("TAVO_OPERATORS", saved.c_str(), 1);
    ASSERT_TRUE(started) << taltest::gui_app_output(a);
    EXPECT_EQ(dump_field(send(&a, "dump uxmsgbox_shell.uxmsgbox"), "managed"), "1");
    EXPECT_EQ(dump_field(send(&a, "dump uxmsgbox_shell.uxmsgbox.Message"), "label"), c.text);
    EXPECT_NE(taltest::gui_app_output(a).find("bitemon: " + c.text + "\n"), std::string::npos)
        << taltest::gui_app_output(a);
    // The panels are shown, without editing.
    EXPECT_EQ(dump_field(send(&a, "dump paneldiag0.paneldiag"), "managed"), "1");
    EXPECT_EQ(send(&a, "dump paneldiag0.*savePB").substr(0, 5), "error");
    std::string line = "activate paneldiag0.*exitPB\n";
    ASSERT_EQ(write(a.fifoFd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    int status = -1;
    ASSERT_TRUE(taltest::wait_child(a.pid, taltest::kEventBoundMs, &status));
    a.pid = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::unique_ptr<bitemonWgt_setup> w(new bitemonWgt_setup);
    EXPECT_NE(lim_read_bitemonWgt_setup(nullptr, w.get()), TAL_SUCCESS) << "a layout file was written";
  }

  // The next start, still without a layout and by a user who is no
  // operator: the hint, and why it would not help as things stand.
  pid_t pid = fork();
  if (pid == 0) {
    for (auto &kv : env(false)) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    unsetenv("TAVO_OPERATORS");
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    execl(bin("bitemon").c_str(), "bitemon", static_cast<char *>(nullptr));
    _exit(127);
  }
  tree.children.push_back(pid);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string hint =
      "[alertbox] [Error] [Upgrade old bitemon data by typing the following: 'bitemon -upgrade -setup'\n(" + rule +
      ", which is not set)]\n";
  EXPECT_TRUE(wait_until([&] { return taltest::fake_log(binDir, "alertbox") == hint; }, taltest::kEventBoundMs))
      << taltest::fake_log(binDir, "alertbox");
}

TEST_F(BitemonGui, UpgradeThenSaveWritesTheDefaultLayoutOfFortyFields) {
  auto b = baseSetup();
  b->units[0].iunit_length = 128;
  for (int i = 0; i < 40; i++) {
    char name[20];
    snprintf(name, sizeof name, "Field %d", i);
    statusField(*b, i, 0, 2 + i / 7, i % 7, name, 3, false);
  }
  b->fields[41].ldisabled = 0;   // enabled but nameless: becomes disabled
  b->fields[41].ibyte = 3;
  writeBite(*b);
  start({"-upgrade", "-setup"});
  EXPECT_EQ(field("paneldiag0.paneldiag", "managed"), "1");
  EXPECT_EQ(field("paneldiag1.paneldiag", "managed"), "0");
  EXPECT_EQ(field("paneldiag0.paneldiag.link0", "x"), "100");
  EXPECT_EQ(field("paneldiag0.paneldiag.link1", "x"), "200");
  EXPECT_EQ(field("paneldiag0.paneldiag.link1", "y"), "200");
  EXPECT_EQ(fixture.cmd("field 41").substr(0, 4), "ok 1");
  EXPECT_EQ(cmd("activate paneldiag0.*savePB"), "ok");
  EXPECT_EQ(field("uxmsgbox_shell.uxmsgbox.Message", "label"), "Do you really want to save to disk?");
  EXPECT_EQ(cmd("activate uxmsgbox_shell.uxmsgbox.OK"), "ok");

  std::unique_ptr<bitemonWgt_setup> w(new bitemonWgt_setup);
  memset(w.get(), 0, sizeof *w);
  ASSERT_EQ(lim_read_bitemonWgt_setup(nullptr, w.get()), TAL_SUCCESS);
  for (int i = 0; i < 40; i++) {
    SCOPED_TRACE(i);
    int slot = i < 32 ? i : i - 32;
    EXPECT_EQ(w->statCont[i].iPanelNum, i < 32 ? 1u : 2u);
    EXPECT_EQ(w->statCont[i].iX, slot % 2 ? 330u : 10u);
    EXPECT_EQ(w->statCont[i].iY, 70u + 40u * static_cast<uint32_t>(slot / 2));
  }
  EXPECT_EQ(w->statCont[41].iPanelNum, 0u);
  EXPECT_EQ(w->panels[0].iNewPanelNum, 1u);
  EXPECT_EQ(w->panels[1].iNewPanelNum, 2u);
  EXPECT_EQ(w->panels[1].iNewPanelX, 100u);
  EXPECT_STREQ(w->panels[1].sNewPanelTitle, "Panel 2");
  EXPECT_EQ(w->panels[2].lAlloced, 0u);
  EXPECT_STREQ(w->panels[49].sNewPanelTitle, "Main Panel");
  std::string text = file_text(tree.config + "bitemon_wgt.conf");
  size_t lines = 0;
  for (size_t p = text.find("statCont["); p != std::string::npos; p = text.find("statCont[", p + 1)) lines++;
  EXPECT_EQ(lines, 120u);
  // A definition not in use writes its lAlloced line only.
  size_t unused = 0;
  for (size_t p = text.find("panels[2]."); p != std::string::npos; p = text.find("panels[2].", p + 1)) unused++;
  EXPECT_EQ(unused, 1u);
  EXPECT_NE(text.find("bitemonWgt_setup.panels[2].lAlloced"), std::string::npos);
  // The BITE setup went to bitemon.conf too, field 41 disabled.
  std::unique_ptr<bitemon_setup> saved(new bitemon_setup);
  ASSERT_EQ(lim_read_bitemon_setup(nullptr, saved.get()), TAL_SUCCESS);
  EXPECT_EQ(saved->fields[41].ldisabled, 1);
  EXPECT_EQ(saved->fields[39].ldisabled, 0);
}

TEST_F(BitemonGui, NonOperatorWithSetupRunsWithoutEditing) {
  auto b = baseSetup();
  statusField(*b, 9, 0, 3, 2, "At The Origin", 3, false);
  writeBite(*b);
  auto w = chainLayout();
  w->panels[3] = w->panels[0];
  w->panels[3].iNewPanelNum = 49;   // no button, no window
  w->panels[4] = w->panels[0];
  w->panels[4].iPanelNum = 49;
  w->panels[4].iNewPanelNum = 7;
  writeLayout(*w);
  start({"-setup"}, false);
  // A field stored at (0, 0) stands at (0, 30).
  EXPECT_EQ(field("paneldiag0.paneldiag.field9", "x"), "0");
  EXPECT_EQ(field("paneldiag0.paneldiag.field9", "y"), "30");
  EXPECT_EQ(cmd("dump paneldiag0.paneldiag.link3"), "error no widget paneldiag0.paneldiag.link3");
  EXPECT_EQ(cmd("dump paneldiag49"), "error no widget paneldiag49");
  EXPECT_EQ(cmd("dump paneldiag7"), "error no widget paneldiag7");
  EXPECT_EQ(cmd("dump paneldiag0.*savePB"), "error no widget paneldiag0.*savePB");
  EXPECT_EQ(field("paneldiag0.*generalPB", "sensitive"), "0");
  EXPECT_EQ(field("paneldiag0.*toolsPB", "sensitive"), "0");
  // Commands stay: Interrogate All reaches the antenna command path.
  EXPECT_EQ(cmd("activate paneldiag0.*interrogateAllPB"), "ok");
  EXPECT_EQ(commands(), "ok BITESCMD 77");
  EXPECT_EQ(cmd("activate paneldiag0.*interrogatePB"), "ok");
  EXPECT_EQ(field("*interDiag*resetAllPB_wgt", "sensitive"), "0");
  EXPECT_EQ(field("*interDiag*reset1PB_wgt", "sensitive"), "0");
  EXPECT_EQ(field("*interDiag*samp1PB_wgt", "sensitive"), "1");
  // Exit with nothing to ask.
  lastCmd("activate paneldiag0.*exitPB");
  EXPECT_EQ(waitExit(), 0);
}

TEST_F(BitemonGui, LampsStatesAndAlarmsFollowTheFixture) {
  auto b = baseSetup();
  statusField(*b, 0, 0, 3, 2, "Deep Critical", 2, true);   // on panel 3
  statusField(*b, 1, 0, 4, 0, "Main Fault", 2, false);     // on panel 0
  statusField(*b, 2, 0, 4, 1, "Off Field", 2, true);       // disabled, on panel 0
  b->fields[2].ldisabled = 1;
  writeBite(*b);
  auto w = chainLayout();
  w->statCont[0] = {3, 10, 100};
  w->statCont[1] = {0, 10, 120};
  w->statCont[2] = {0, 330, 120};
  writeLayout(*w);
  start({});
  std::string mainLink = "paneldiag0.paneldiag.link0.linkPB";
  EXPECT_TRUE(waitColour(mainLink, 12));
  EXPECT_TRUE(waitColour("paneldiag0.paneldiag.field1.lamp", 0));
  EXPECT_EQ(cmd("dump paneldiag0.paneldiag.field2"), "error no widget paneldiag0.paneldiag.field2");

  // A fault on the main panel: yellow lamp, its text, one yellow beep.
  ASSERT_EQ(fixture.cmd("packet 0 4 1"), "ok");
  EXPECT_TRUE(waitColour("paneldiag0.paneldiag.field1.lamp", 2));
  EXPECT_EQ(field("paneldiag0.paneldiag.field1.value", "label"), "On");
  EXPECT_EQ(field("paneldiag0.paneldiag.field1.name", "label"), "Main Fault");
  EXPECT_TRUE(wait_until([&] { return file_text(audioLog).find("4 1 8 50\n") != std::string::npos; }, taltest::kEventBoundMs))
      << file_text(audioLog);

  // Critical three panels down reaches the main panel's button; the disabled
  // field's bit changes nothing.
  ASSERT_EQ(fixture.cmd("packet 0 4 3"), "ok");
  ASSERT_EQ(fixture.cmd("packet 0 3 4"), "ok");
  EXPECT_TRUE(waitColour(mainLink, 13));
  EXPECT_EQ(colourOf("paneldiag0.paneldiag.field1.lamp"), lampColour(2));
  keepArtefact("paneldiag0.paneldiag", "bitemon_main_panel.png");
  // The chain opens from the buttons, each panel showing its state.
  EXPECT_EQ(cmd("activate " + mainLink), "ok");
  EXPECT_EQ(cmd("activate paneldiag1.paneldiag.link1.linkPB"), "ok");
  EXPECT_EQ(cmd("activate paneldiag2.paneldiag.link2.linkPB"), "ok");
  EXPECT_EQ(field("paneldiag2", "x"), "800");   // where its definition puts it
  EXPECT_EQ(field("paneldiag2", "y"), "50");
  EXPECT_TRUE(waitColour("paneldiag3.paneldiag.field0.lamp", 1));
  EXPECT_TRUE(waitColour("paneldiag2.paneldiag.link2.linkPB", 13));
  keepArtefact("paneldiag3.paneldiag", "bitemon_sub_panel.png");
  EXPECT_TRUE(wait_until([&] { return file_text(audioLog).find("4 1 8 50\n4 1 8 50\n") != std::string::npos; }, taltest::kEventBoundMs));
  std::string log = file_text(audioLog);
  // The server was started with its path and "tavo_audio"; the first message
  // is command 1 with that path (size: command byte, path, zero byte).
  std::string path = binDir + "audio";
  std::string start = "argv " + path + " tavo_audio\n" + std::to_string(path.size() + 2) + " 1 1 " + path + "\n";
  EXPECT_EQ(log.substr(0, start.size()), start);
  // The critical field cleared: the main panel's button goes back to green.
  ASSERT_EQ(fixture.cmd("packet 0 3 0"), "ok");
  EXPECT_TRUE(waitColour(mainLink, 12));
  EXPECT_EQ(colourOf("paneldiag0.paneldiag.field1.lamp"), lampColour(2));
}

TEST_F(BitemonGui, StartUpShowsTheFindingsOfTheSetupCheck) {
  auto b = baseSetup();
  controlField(*b, 5, "Button 5");
  controlField(*b, 6, "Button 6");
  writeBite(*b);
  writeLayout(*chainLayout());
  start({});
  EXPECT_EQ(field("uxmsgbox_shell.uxmsgbox", "managed"), "1");
  EXPECT_EQ(field("uxmsgbox_shell.uxmsgbox.Message", "label"), "Unit:2 Byte:4 Bit:1 is multiply set by fields 6, 7");
  EXPECT_EQ(field("uxmsgbox_shell.uxmsgbox.OK", "label"), "OK - I am aware of these errors.");
  EXPECT_EQ(cmd("activate uxmsgbox_shell.uxmsgbox.OK"), "ok");
  EXPECT_EQ(field("uxmsgbox_shell.uxmsgbox", "managed"), "0");
}

// Help opens the manual "4bitemon.pdf" of the UTIL kind; when it cannot, the
// message box says "Help Not Installed" and what is missing.
TEST_F(BitemonGui, HelpSaysWhatIsMissingOrOpensTheManual) {
  unsetenv("TAVO_BIN_ACROBAT");
  unsetenv("TAVO_MANUALS_UTIL");
  writeBite(*baseSetup());
  writeLayout(*chainLayout());
  ASSERT_TRUE(fixture.start(&tree));
  std::map<std::string, std::string> e = env();
  ASSERT_TRUE(start_app(&app, bin("bitemon"), {}, e)) << taltest::gui_app_output(app);
  EXPECT_EQ(cmd("activate paneldiag0.*helpPB"), "ok");
  EXPECT_EQ(taltest::gui_message_told(&app), "Help Not Installed: no PDF viewer (TAVO_BIN_ACROBAT is not set)");
  ASSERT_TRUE(taltest::fake_install(binDir, "acroread"));
  e["TAVO_BIN_ACROBAT"] = binDir;
  ASSERT_TRUE(start_app(&second, bin("bitemon"), {}, e)) << taltest::gui_app_output(second);
  EXPECT_EQ(send(&second, "activate paneldiag0.*helpPB"), "ok");
  EXPECT_EQ(taltest::gui_message_told(&second),
            "Help Not Installed: no manual directory (TAVO_MANUALS_UTIL is not set)");
  EXPECT_EQ(taltest::fake_log(binDir, "acroread"), "");
}

TEST_F(BitemonGui, IoCountBarShowsTotalsAndTheLargestAge) {
  writeBite(*baseSetup());
  writeLayout(*chainLayout());
  start({});
  // Ages far apart, so that the largest stays the largest however late the poll.
  auto set = std::chrono::steady_clock::now();
  ASSERT_EQ(fixture.cmd("io 0 40 2 31234"), "ok");
  ASSERT_EQ(fixture.cmd("io 1 1 0 500"), "ok");
  ASSERT_EQ(fixture.cmd("io 2 1 0 0"), "ok");
  EXPECT_EQ(cmd("activate paneldiag0.*displayIOPB"), "ok");
  EXPECT_TRUE(wait_until([&] { return field("paneldiag0.*inputTxt", "text") == "00000042"; }, taltest::kEventBoundMs));
  EXPECT_EQ(field("paneldiag0.*outputTxt", "text"), "00000002");
  std::string age = field("paneldiag0.*ageTxt", "text");
  EXPECT_EQ(age.size(), 7u);
  EXPECT_TRUE(ageFits(age, 31234, set)) << age;
  // An age past the Customize dialog's cap reads as the cap there and here.
  ASSERT_EQ(fixture.cmd("io 0 40 2 20000000"), "ok");
  EXPECT_TRUE(wait_until([&] { return field("paneldiag0.*ageTxt", "text") == "9999.99"; }, taltest::kEventBoundMs))
      << field("paneldiag0.*ageTxt", "text");
}

TEST_F(BitemonGui, CustomizeDialogClampsAndInstallsTheUnits) {
  writeBite(*baseSetup());
  writeLayout(*chainLayout());
  start({"-setup"});
  std::string before = fixture.cmd("count");
  EXPECT_EQ(cmd("activate paneldiag0.*generalPB"), "ok");
  EXPECT_EQ(field("*biteConfigDiag", "managed"), "1");
  EXPECT_EQ(field("*biteConfigDiag*unitAliasTxt1_wgt", "text"), "Receiver");
  EXPECT_EQ(field("*biteConfigDiag*unitIDNumTxt1_wgt", "text"), " 10");
  EXPECT_EQ(field("*biteConfigDiag*unitByteCntTxt2_wgt", "text"), " 16");
  EXPECT_EQ(field("*biteConfigDiag*unitActionLab4_wgt", "managed"), "0");
  EXPECT_EQ(field("*biteConfigDiag*custMenuForm_wgt", "height"), std::to_string(50 + 135 * 3));
  // The I/O counts and ages of the shown units follow the poll.
  ASSERT_EQ(fixture.cmd("io 0 5 6 20000000"), "ok");
  auto set = std::chrono::steady_clock::now();
  ASSERT_EQ(fixture.cmd("io 1 9999999 2 2500"), "ok");
  EXPECT_TRUE(wait_until([&] { return field("*biteConfigDiag*ioTxt2_wgt", "text") == "00000001"; }, taltest::kEventBoundMs));
  EXPECT_EQ(field("*biteConfigDiag*ioTxt1_wgt", "text"), "00000011");
  EXPECT_EQ(field("*biteConfigDiag*ageTxt1_wgt", "text"), " 9999.99");
  std::string age = field("*biteConfigDiag*ageTxt2_wgt", "text");
  EXPECT_EQ(age.size(), 8u) << age;
  EXPECT_TRUE(ageFits(age, 2500, set)) << age;
  EXPECT_EQ(cmd("text *biteConfigDiag*unitByteCntTxt1_wgt 2"), "ok");
  EXPECT_EQ(field("*biteConfigDiag*unitByteCntTxt1_wgt", "text"), "  4");
  EXPECT_EQ(cmd("text *biteConfigDiag*unitByteCntTxt1_wgt 500"), "ok");
  EXPECT_EQ(field("*biteConfigDiag*unitByteCntTxt1_wgt", "text"), "128");
  EXPECT_EQ(cmd("text *biteConfigDiag*unitIDNumTxt1_wgt 1ff"), "ok");
  EXPECT_EQ(field("*biteConfigDiag*unitIDNumTxt1_wgt", "text"), "1FF");
  EXPECT_EQ(cmd("text *biteConfigDiag*unitAliasTxt1_wgt ABCDEFGHIJKLMNOPQRST"), "ok");
  EXPECT_EQ(field("*biteConfigDiag*unitAliasTxt1_wgt", "text"), "ABCDEFGHIJKLMNOP");
  // Fewer units hide rows without clearing them; more show them again.
  EXPECT_EQ(cmd("option *biteConfigDiag*numBiteUnitsOM_wgt 1"), "ok");
  EXPECT_EQ(field("*biteConfigDiag*unitActionLab2_wgt", "managed"), "0");
  EXPECT_EQ(cmd("option *biteConfigDiag*numBiteUnitsOM_wgt 3"), "ok");
  EXPECT_EQ(field("*biteConfigDiag*unitByteCntTxt2_wgt", "text"), " 16");
  // Control unit 2 becomes a QBITE unit.
  EXPECT_EQ(cmd("option *biteConfigDiag*unitActionOM2_wgt 1"), "ok");
  EXPECT_EQ(cmd("activate *biteConfigDiag.OK"), "ok");
  EXPECT_EQ(field("*biteConfigDiag", "managed"), "0");
  std::string after = fixture.cmd("count");
  EXPECT_GT(std::stoi(after.substr(3)), std::stoi(before.substr(3)));
  EXPECT_EQ(fixture.cmd("unit 0"), "ok 3 0 0 255 128 ABCDEFGHIJKLMNOP");
  EXPECT_EQ(fixture.cmd("unit 1"), "ok 3 0 1 18 16 Buttons");
  // Reopened: the applied ID shows as FF.
  EXPECT_EQ(cmd("activate paneldiag0.*generalPB"), "ok");
  EXPECT_EQ(field("*biteConfigDiag*unitIDNumTxt1_wgt", "text"), " FF");
}

// Entries the Customize dialog cannot take as typed are told, with what the
// unit keeps or gets, in the message box.
TEST_F(BitemonGui, CustomizeDialogTellsWhatItRefusedOrChanged) {
  writeBite(*baseSetup());
  writeLayout(*chainLayout());
  start({"-setup"});
  EXPECT_EQ(cmd("activate paneldiag0.*generalPB"), "ok");
  struct Case {
    const char *field, *typed, *shown, *message;
  } cases[] = {
      {"unitIDNumTxt1_wgt", "zz", " 10", "Unit 1 Hex ID Number: \"zz\" is not a hexadecimal number; the ID stays 10."},
      {"unitIDNumTxt2_wgt", "12x", " 12", "Unit 2 Hex ID Number: \"12x\" is not a hexadecimal number; the ID stays 12."},
      {"unitIDNumTxt1_wgt", "1ff", "1FF", "Unit 1 Hex ID Number: 1FF does not fit in one byte; the ID becomes FF."},
      {"unitByteCntTxt1_wgt", "999", "128", "Unit 1 Packet Byte Count: 999 is outside 4..128; the count becomes 128."},
      {"unitByteCntTxt2_wgt", "2", "  4", "Unit 2 Packet Byte Count: 2 is outside 4..128; the count becomes 4."},
      {"unitByteCntTxt3_wgt", "abc", " 20", "Unit 3 Packet Byte Count: \"abc\" is not a number; the count stays 20."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(cmd(std::string("text *biteConfigDiag*") + c.field + " " + c.typed), "ok");
    EXPECT_EQ(field(std::string("*biteConfigDiag*") + c.field, "text"), c.shown);
    EXPECT_EQ(field("uxmsgbox_shell.uxmsgbox", "managed"), "1");
    EXPECT_EQ(field("uxmsgbox_shell.uxmsgbox.Message", "label"), c.message);
    EXPECT_EQ(cmd("activate uxmsgbox_shell.uxmsgbox.OK"), "ok");
  }
  // A number in range is taken without a word.
  EXPECT_EQ(cmd("text *biteConfigDiag*unitByteCntTxt1_wgt 64"), "ok");
  EXPECT_EQ(field("uxmsgbox_shell.uxmsgbox", "managed"), "0");
  EXPECT_EQ(cmd("activate *biteConfigDiag.OK"), "ok");
  EXPECT_EQ(fixture.cmd("unit 0"), "ok 3 0 0 255 64 Receiver");
  EXPECT_EQ(fixture.cmd("unit 1"), "ok 3 1 0 18 4 Buttons");
  EXPECT_EQ(fixture.cmd("unit 2"), "ok 3 0 1 17 20 Analog");
}

// Every window of the program as an operator opens it: each control shows
// its text (or picture) whole, nothing reaches past its parent, and each
// window lies on a 1400 x 1000 screen.
TEST_F(BitemonGui, EveryWindowShowsItsTextsAndLiesOnTheScreen) {
  auto b = baseSetup();
  statusField(*b, 0, 0, 3, 2, "Status One", 2, false);
  statusField(*b, 1, 2, 4, 2, "Analog One", 3, false);
  controlField(*b, 2, "Control One");
  writeBite(*b);
  auto w = chainLayout();
  w->statCont[0] = {0, 10, 120};
  w->statCont[1] = {0, 10, 170};
  w->statCont[2] = {0, 10, 220};
  writeLayout(*w);
  bitmaps = std::string(taltest::build_bin_dir()) + "../bitmaps/";
  // The operator's screen: 1400 x 1000.
  ASSERT_TRUE(smallscreen::start(&small, 1400, 1000));
  ASSERT_TRUE(fixture.start(&tree));
  ASSERT_TRUE(start_app_on(small, &app, bin("bitemon"), {"-setup"}, env()))
      << taltest::gui_app_output(app);
  ASSERT_TRUE(wait_until([&] { return field("paneldiag0.paneldiag.field0.name", "label") == "Status One"; }, taltest::kEventBoundMs));
  auto audit = [&](const std::string &path, const std::string &name) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(wait_until([&] { return field(path, "mapped") == "1"; }, taltest::kEventBoundMs)) << path;
    EXPECT_EQ(cmd("audit " + path + " 1400 1000"), "ok");
    keepArtefact(path, "bitemon-" + name + ".png");
  };
  EXPECT_EQ(cmd("activate paneldiag0.*displayIOPB"), "ok");
  audit("paneldiag0.paneldiag", "main-panel");
  EXPECT_EQ(cmd("activate paneldiag0.paneldiag.link0.linkPB"), "ok");
  audit("paneldiag1.paneldiag", "panel-one");
  EXPECT_EQ(cmd("activate paneldiag0.*generalPB"), "ok");
  audit("*biteConfigDiag", "customize");
  EXPECT_EQ(cmd("activate *biteConfigDiag.Cancel"), "ok");
  EXPECT_EQ(cmd("activate paneldiag0.*interrogatePB"), "ok");
  audit("*interDiag", "interrogate");
  EXPECT_EQ(cmd("activate paneldiag0.*toolsPB"), "ok");
  audit("*toolsDiag", "tools");
  EXPECT_EQ(cmd("activate paneldiag0.*panelOptionsPB"), "ok");
  audit("*panelOptionsDiag", "panel-options");
  const char *kinds[3] = {"status", "qbite", "control"};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(cmd("press paneldiag0.paneldiag.field" + std::to_string(i) + ".name 3 5 5"), "ok");
    audit("*fieldConfigDiag", std::string("field-") + kinds[i]);
  }
  EXPECT_EQ(cmd("activate paneldiag0.*savePB"), "ok");
  audit("uxmsgbox_shell.uxmsgbox", "save-question");
}

TEST_F(BitemonGui, FieldDialogClampsUndoesAndAppliesAll) {
  auto b = baseSetup();
  statusField(*b, 0, 0, 3, 2, "Status One", 2, false);
  statusField(*b, 1, 2, 4, 2, "Analog One", 3, false);   // QBITE unit: ibit is a byte count
  b->fields[1].cs.Q_Sts.iFormatLeft = 3;
  b->fields[1].cs.Q_Sts.iFormatRight = 0;
  snprintf(b->fields[1].cs.Q_Sts.sUnitsText, 8, "V");
  b->fields[1].cs.Q_Sts.iFaultMask = 2;
  b->fields[1].cs.Q_Sts.fCriticalThreshold = 12.6f;
  b->fields[1].cs.Q_Sts.fCalSlope = 1;
  writeBite(*b);
  auto w = chainLayout();
  w->statCont[0] = {0, 10, 120};
  w->statCont[1] = {0, 10, 170};
  writeLayout(*w);
  start({"-setup"});
  // Mouse button 3 on the name label opens the dialog on the field.
  ASSERT_TRUE(wait_until([&] { return field("paneldiag0.paneldiag.field0.name", "label") == "Status One"; }, taltest::kEventBoundMs));
  EXPECT_EQ(cmd("press paneldiag0.paneldiag.field0.name 3 5 5"), "ok");
  EXPECT_EQ(field("*fieldConfigDiag", "managed"), "1");
  EXPECT_EQ(field("*fieldConfigDiag*statusFieldForm_wgt", "managed"), "1");
  EXPECT_EQ(field("*fieldConfigDiag*fieldNameTxt_wgt", "text"), "Status One");
  EXPECT_EQ(cmd("text *fieldConfigDiag*biteAddByteTxtF_wgt 1"), "ok");
  EXPECT_EQ(field("*fieldConfigDiag*biteAddByteTxtF_wgt", "text"), "  3");
  EXPECT_EQ(cmd("text *fieldConfigDiag*biteAddByteTxtF_wgt 40"), "ok");
  EXPECT_EQ(field("*fieldConfigDiag*biteAddByteTxtF_wgt", "text"), " 19");
  EXPECT_EQ(field("*fieldConfigDiag*disWarnFieldTxt_wgt", "sensitive"), "0");   // disable state "None"
  EXPECT_EQ(cmd("option *fieldConfigDiag*disWarnFlagOM_wgt 1"), "ok");          // "Low"
  EXPECT_EQ(cmd("text *fieldConfigDiag*disWarnFieldTxt_wgt 300"), "ok");
  EXPECT_EQ(field("*fieldConfigDiag*disWarnFieldTxt_wgt", "text"), "256");
  EXPECT_EQ(cmd("text *fieldConfigDiag*condIfHighTxt_wgt ABCDEFGHIJKL"), "ok");
  // Undo brings back the applied definition.
  EXPECT_EQ(cmd("text *fieldConfigDiag*fieldNameTxt_wgt Edited Name"), "ok");
  EXPECT_EQ(cmd("activate *fieldConfigDiag*pushButton1"), "ok");
  EXPECT_EQ(field("*fieldConfigDiag*fieldNameTxt_wgt", "text"), "Status One");
  EXPECT_EQ(field("*fieldConfigDiag*biteAddByteTxtF_wgt", "text"), "  4");
  EXPECT_EQ(cmd("text *fieldConfigDiag*biteAddByteTxtF_wgt 7"), "ok");
  EXPECT_EQ(cmd("text *fieldConfigDiag*condIfHighTxt_wgt ABCDEFGHIJKL"), "ok");
  EXPECT_EQ(field("*fieldConfigDiag*condIfHighTxt_wgt", "text"), "ABCDEFGHIJKL");
  // The field-name picker: the enabled fields; a choice fills the disable
  // field and the picker goes.
  EXPECT_EQ(cmd("activate *fieldConfigDiag*fieldNamesListPB_wgt"), "ok");
  EXPECT_EQ(field("*fieldConfigDiag*allFieldNamesfrm", "managed"), "1");
  EXPECT_EQ(cmd("select *fieldConfigDiag*allFieldNameslst 2"), "ok");
  EXPECT_EQ(field("*fieldConfigDiag*disWarnFieldTxt_wgt", "text"), "Analog One");
  EXPECT_TRUE(wait_until(
      [&] { return cmd("dump *fieldConfigDiag*allFieldNameslst") == "error no widget *fieldConfigDiag*allFieldNameslst"; },
      taltest::kEventBoundMs));
  // The QBITE field: the example and the critical threshold in its format.
  EXPECT_EQ(cmd("press paneldiag0.paneldiag.field1.name 3 5 5"), "ok");
  EXPECT_EQ(field("*fieldConfigDiag*statusQBITEForm_wgt", "managed"), "1");
  EXPECT_EQ(field("*fieldConfigDiag*qbiteExampTxtF_wgt", "text"), "xxx V");
  EXPECT_EQ(field("*fieldConfigDiag*qbiteCriticalTxtF_wgt", "text"), "  13 V");
  EXPECT_EQ(field("*fieldConfigDiag*biteAddBitPB5_wgt", "managed"), "1");
  EXPECT_EQ(field("*fieldConfigDiag*biteAddBitPB0_wgt", "managed"), "0");
  EXPECT_EQ(cmd("text *fieldConfigDiag*biteAddByteTxtF_wgt 18"), "ok");
  EXPECT_EQ(field("*fieldConfigDiag*biteAddBitPB2_wgt", "managed"), "1");
  EXPECT_EQ(field("*fieldConfigDiag*biteAddBitPB3_wgt", "managed"), "0");
  // Apply All installs the pending edits of both fields.
  std::string before = fixture.cmd("count");
  EXPECT_EQ(cmd("activate *fieldConfigDiag.OK"), "ok");
  EXPECT_GT(std::stoi(fixture.cmd("count").substr(3)), std::stoi(before.substr(3)));
  EXPECT_EQ(fixture.cmd("field 0"), "ok 0 0 6 2 Status One");
  EXPECT_EQ(fixture.cmd("field 1"), "ok 0 2 17 2 Analog One");
}

TEST_F(BitemonGui, InterrogateAndControlButtonsReachTheCommandPath) {
  auto b = baseSetup();
  bitemon_field_def &c = controlField(*b, 5, "Radiate");
  snprintf(c.cs.cnt.in_text, 10, "In");
  snprintf(c.cs.cnt.out_text, 10, "Out");
  c.cs.cnt.lbutton_in_high = 1;
  c.cs.cnt.button_flags = 1;   // momentary
  c.cs.cnt.button_in_color = 3;
  writeBite(*b);
  auto w = chainLayout();
  w->statCont[5] = {0, 10, 120};
  writeLayout(*w);
  start({});
  EXPECT_EQ(cmd("activate paneldiag0.*interrogatePB"), "ok");
  EXPECT_EQ(field("*interDiag*inter1Lab_wgt", "label"), "Receiver");
  EXPECT_EQ(field("*interDiag*inter2Frm_wgt", "managed"), "0");   // a control unit
  EXPECT_EQ(field("*interDiag*inter3Frm_wgt", "managed"), "1");
  EXPECT_EQ(field("*interDiag*inter4Frm_wgt", "managed"), "0");
  EXPECT_EQ(field("*interDiag*reset1PB_wgt", "sensitive"), "1");
  EXPECT_EQ(cmd("activate *interDiag*setValues3PB_wgt"), "ok");
  EXPECT_NE(commands().find("BITEUCMD 70 17"), std::string::npos);
  EXPECT_EQ(cmd("activate *interDiag*reset1PB_wgt"), "ok");
  EXPECT_NE(commands().find("BITEUCMD 67 16"), std::string::npos);
  EXPECT_EQ(cmd("activate *interDiag*interAllPB_wgt"), "ok");
  EXPECT_NE(commands().find("BITESCMD 77"), std::string::npos);
  EXPECT_EQ(fixture.cmd("requests").substr(0, 14), "ok 1 0 0 0 000");

  // The momentary control lamp: press sends state 1, release state 0.
  EXPECT_EQ(cmd("activate *interDiag.OK"), "ok");   // "Close": the menu may stand over the panel
  EXPECT_EQ(field("*interDiag", "managed"), "0");
  ASSERT_TRUE(waitColour("paneldiag0.paneldiag.field5.lamp", 7));
  EXPECT_EQ(cmd("press paneldiag0.paneldiag.field5.lamp 1 5 5"), "ok");
  EXPECT_NE(commands().find("BITEBUTN 1 5"), std::string::npos);
  EXPECT_EQ(colourOf("paneldiag0.paneldiag.field5.lamp"), lampColour(8));   // in, green, at once
  EXPECT_EQ(field("paneldiag0.paneldiag.field5.value", "label"), "In");
  EXPECT_EQ(cmd("release paneldiag0.paneldiag.field5.lamp 1 5 5"), "ok");
  EXPECT_NE(commands().find("BITEBUTN 0 5"), std::string::npos);
  EXPECT_EQ(colourOf("paneldiag0.paneldiag.field5.lamp"), lampColour(7));
}

TEST_F(BitemonGui, EditingToolsMoveDeleteAndTheExitQuestion) {
  auto b = baseSetup();
  statusField(*b, 0, 0, 3, 2, "Movable", 3, false);
  statusField(*b, 1, 0, 3, 3, "On Panel One", 3, false);
  writeBite(*b);
  auto w = chainLayout();
  w->statCont[0] = {0, 12, 147};
  w->statCont[1] = {1, 10, 120};
  writeLayout(*w);
  std::string wgtBefore = file_text(tree.config + "bitemon_wgt.conf");
  std::string confBefore = file_text(tree.config + "bitemon.conf");
  start({"-setup"});
  EXPECT_EQ(cmd("activate paneldiag0.*toolsPB"), "ok");
  EXPECT_EQ(field("*toolsDiag", "managed"), "1");
  EXPECT_EQ(cmd("activate *toolsDiag.movePB_wgt"), "ok");
  // A press puts the frame on the 5-pixel grid.
  EXPECT_EQ(cmd("press paneldiag0.paneldiag.field0.name 1 5 5"), "ok");
  EXPECT_EQ(field("paneldiag0.paneldiag.field0", "x"), "10");
  EXPECT_EQ(field("paneldiag0.paneldiag.field0", "y"), "145");
  // A drag far to the left stops at the edge.
  EXPECT_EQ(cmd("motion paneldiag0.paneldiag.field0.name -200 5"), "ok");
  EXPECT_EQ(field("paneldiag0.paneldiag.field0", "x"), "0");
  // ... and at the right edge the frame's width from the panel's.
  int W = std::stoi(field("paneldiag0.paneldiag", "width"));
  EXPECT_EQ(cmd("motion paneldiag0.paneldiag.field0.name 2000 5"), "ok");
  EXPECT_EQ(field("paneldiag0.paneldiag.field0", "x"), std::to_string(W - 312));
  EXPECT_EQ(cmd("release paneldiag0.paneldiag.field0.name 1 5 5"), "ok");
  // Deleting the button of a panel that still holds a field is refused.
  EXPECT_EQ(cmd("activate *toolsDiag.deletePB_wgt"), "ok");
  EXPECT_EQ(cmd("press paneldiag0.paneldiag.link0.linkPB 1 5 5"), "ok");
  // The dump shows the first line of the two.
  EXPECT_EQ(field("uxmsgbox_shell.uxmsgbox.Message", "label"), "Error:  Can't delete panel button.");
  EXPECT_EQ(field("paneldiag0.paneldiag.link0", "managed"), "1");
  EXPECT_EQ(cmd("activate uxmsgbox_shell.uxmsgbox.OK"), "ok");
  // The deepest panel is empty: its button goes, with its window.
  EXPECT_EQ(cmd("activate *toolsDiag.pointerPB_wgt"), "ok");
  EXPECT_EQ(cmd("activate paneldiag0.paneldiag.link0.linkPB"), "ok");
  EXPECT_EQ(cmd("activate paneldiag1.paneldiag.link1.linkPB"), "ok");
  EXPECT_EQ(cmd("activate *toolsDiag.deletePB_wgt"), "ok");
  EXPECT_EQ(cmd("press paneldiag2.paneldiag.link2.linkPB 1 5 5"), "ok");
  EXPECT_EQ(cmd("dump paneldiag3.paneldiag"), "error no widget paneldiag3.paneldiag") << taltest::gui_app_output(app) << taltest::fake_log(binDir, "alertbox");
  // Exit with unsaved edits asks; Revert and Exit leaves the files alone.
  EXPECT_EQ(cmd("activate paneldiag0.*exitPB"), "ok");
  EXPECT_EQ(field("uxmsgbox_shell.uxmsgbox.Message", "label"), "Changes have been made but not saved to disk.");
  EXPECT_EQ(field("uxmsgbox_shell.uxmsgbox.OK", "label"), "Save and Exit");
  EXPECT_EQ(field("uxmsgbox_shell.uxmsgbox.Cancel", "label"), "Don't Exit");
  EXPECT_EQ(cmd("activate uxmsgbox_shell.uxmsgbox.Cancel"), "ok");
  EXPECT_EQ(cmd("activate paneldiag0.*exitPB"), "ok");
  lastCmd("activate uxmsgbox_shell.uxmsgbox.uxMsgApplyPB");
  EXPECT_EQ(waitExit(), 0);
  EXPECT_EQ(file_text(tree.config + "bitemon_wgt.conf"), wgtBefore);
  EXPECT_EQ(file_text(tree.config + "bitemon.conf"), confBefore);
}

TEST_F(BitemonGui, PlacingToolsAddFieldsCopiesAndPanels) {
  auto b = baseSetup();
  statusField(*b, 0, 0, 3, 2, "Original", 3, false);
  writeBite(*b);
  auto w = chainLayout();
  w->statCont[0] = {0, 10, 120};
  writeLayout(*w);
  start({"-setup"});
  EXPECT_EQ(cmd("activate paneldiag0.*toolsPB"), "ok");
  // A new status field: the first free field, at the press position.
  EXPECT_EQ(cmd("activate *toolsDiag.statusControlPB_wgt"), "ok");
  EXPECT_EQ(cmd("press paneldiag0.paneldiag.drawingArea 1 20 200"), "ok");
  EXPECT_EQ(field("paneldiag0.paneldiag.field1", "x"), "20");
  EXPECT_EQ(field("paneldiag0.paneldiag.field1", "y"), "200");
  EXPECT_EQ(fixture.cmd("field 1").substr(0, 4), "ok 0");
  // Cut and paste: a copy of the marked field's definition in the next free field.
  EXPECT_EQ(cmd("activate *toolsDiag.cutPastePB_wgt"), "ok");
  EXPECT_EQ(cmd("press paneldiag0.paneldiag.field0.name 1 5 5"), "ok");
  EXPECT_EQ(cmd("press paneldiag0.paneldiag.drawingArea 1 0 10"), "ok");   // y raised to 35
  EXPECT_EQ(field("paneldiag0.paneldiag.field2", "y"), "35");
  EXPECT_EQ(fixture.cmd("field 2"), "ok 0 0 3 2 Original");
  // A second paste finds no mark: nothing more.
  EXPECT_EQ(cmd("press paneldiag0.paneldiag.drawingArea 1 0 250"), "ok");
  EXPECT_EQ(cmd("dump paneldiag0.paneldiag.field3"), "error no widget paneldiag0.paneldiag.field3");
  // A new panel: the first free definition and the lowest free panel number.
  EXPECT_EQ(cmd("activate *toolsDiag.panelPB_wgt"), "ok");
  EXPECT_EQ(cmd("press paneldiag0.paneldiag.drawingArea 1 250 250"), "ok");
  EXPECT_EQ(field("paneldiag0.paneldiag.link3", "x"), "250");
  EXPECT_EQ(field("paneldiag4.paneldiag", "managed"), "0");
  EXPECT_EQ(cmd("activate *toolsDiag.pointerPB_wgt"), "ok");
  EXPECT_EQ(cmd("activate paneldiag0.paneldiag.link3.linkPB"), "ok");
  EXPECT_EQ(field("paneldiag4.paneldiag", "managed"), "1");
  // Save and Exit writes both files.
  EXPECT_EQ(cmd("activate paneldiag0.*exitPB"), "ok");
  EXPECT_EQ(field("uxmsgbox_shell.uxmsgbox.OK", "label"), "Save and Exit");
  lastCmd("activate uxmsgbox_shell.uxmsgbox.OK");
  EXPECT_EQ(waitExit(), 0);
  std::unique_ptr<bitemonWgt_setup> saved(new bitemonWgt_setup);
  memset(saved.get(), 0, sizeof *saved);
  ASSERT_EQ(lim_read_bitemonWgt_setup(nullptr, saved.get()), TAL_SUCCESS);
  EXPECT_EQ(saved->statCont[1].iY, 200u);
  EXPECT_EQ(saved->panels[3].iNewPanelNum, 4u);
  EXPECT_STREQ(saved->panels[3].sNewPanelTitle, "New Diag Panel 4");
  std::unique_ptr<bitemon_setup> conf(new bitemon_setup);
  ASSERT_EQ(lim_read_bitemon_setup(nullptr, conf.get()), TAL_SUCCESS);
  EXPECT_STREQ(conf->fields[2].name_text, "Original");
  EXPECT_EQ(conf->fields[2].ldisabled, 0);
}

TEST_F(BitemonGui, PanelOptionsSetTheBackgroundPictureAndTheTitle) {
  writeBite(*baseSetup());
  writeLayout(*chainLayout());
  std::string images = tree.root + "/images/";
  mkdir(images.c_str(), 0755);
  ASSERT_EQ(run_text("/usr/bin/convert -size 20x20 xc:'#0000FF' '" + images + "a.gif' && /usr/bin/convert -size 360x300 "
                     "xc:'#FF0000' '" + images + "b.gif' && echo done"),
            "done\n");
  start({"-setup"});
  EXPECT_EQ(cmd("activate paneldiag0.*panelOptionsPB"), "ok");
  EXPECT_EQ(field("*panelOptionsDiag*panelTitleTxtF_wgt", "text"), "Main Panel");
  EXPECT_EQ(field("*panelOptionsDiag*overlayFile0PB_wgt", "label"), "a.gif");
  EXPECT_EQ(field("*panelOptionsDiag*overlayFile1PB_wgt", "label"), "b.gif");
  EXPECT_EQ(field("*panelOptionsDiag*overlayFile2PB_wgt", "managed"), "0");
  EXPECT_EQ(cmd("activate *panelOptionsDiag*overlayFile1PB_wgt"), "ok");
  EXPECT_EQ(field("*panelOptionsDiag*gifFileTxtF_wgt", "text"), "b.gif");
  EXPECT_EQ(cmd("text *panelOptionsDiag*panelTitleTxtF_wgt 0123456789012345678901234567890123456789"), "ok");
  EXPECT_EQ(cmd("activate *panelOptionsDiag.OK"), "ok");
  EXPECT_EQ(field("*panelOptionsDiag", "managed"), "0");
  // The picture is drawn where no field or button stands.
  std::string seen;
  EXPECT_TRUE(
      taltest::wait_pixel(&app, "paneldiag0.paneldiag.drawingArea", tree.root + "/area.png", "FF0000", 250, 200, &seen))
      << seen;
  EXPECT_EQ(cmd("activate paneldiag0.*savePB"), "ok");
  EXPECT_EQ(cmd("activate uxmsgbox_shell.uxmsgbox.OK"), "ok");
  std::unique_ptr<bitemonWgt_setup> w(new bitemonWgt_setup);
  memset(w.get(), 0, sizeof *w);
  ASSERT_EQ(lim_read_bitemonWgt_setup(nullptr, w.get()), TAL_SUCCESS);
  EXPECT_STREQ(w->panels[49].sNewPanelTitle, "0123456789012345678901234567890");
  EXPECT_STREQ(w->panels[49].sNewPanelGIFFile, "b.gif");
}

TEST_F(BitemonGui, RealClicksOpenAPanelAndWorkAControlLamp) {
  auto b = baseSetup();
  bitemon_field_def &c = controlField(*b, 5, "Radiate");
  c.cs.cnt.lbutton_in_high = 1;
  c.cs.cnt.button_flags = 1;
  writeBite(*b);
  auto w = chainLayout();
  w->statCont[5] = {0, 10, 120};
  writeLayout(*w);
  start({});
  std::string env = "DISPLAY=" + xvfb.name() + " ";
  // The main panel found by its title, which the poll writes.
  std::string id;
  ASSERT_TRUE(wait_until(
      [&] {
        id = run_text(env + "xdotool search --name 'Main Panel'");
        return !id.empty();
      },
      taltest::kEventBoundMs));
  id = id.substr(0, id.find('\n'));
  std::string host = run_text("hostname");
  host = host.substr(0, host.find_first_of(".\n"));
  std::string title = run_text(env + "xdotool getwindowname " + id);
  EXPECT_EQ(title.substr(0, 11 + host.size()), "BITEMON, " + host + ": ") << title;
  EXPECT_NE(title.find("      Main Panel"), std::string::npos) << title;
  Display *d = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(d, nullptr);
  auto rootXY = [&](const std::string &path, int dx, int dy) {
    unsigned long win = std::stoul(field(path, "window"));
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, win, DefaultRootWindow(d), dx, dy, &rx, &ry, &child);
    return std::to_string(rx) + " " + std::to_string(ry);
  };
  run_text(env + "xdotool mousemove " + rootXY("paneldiag0.paneldiag.field5.lamp", 10, 10) + " mousedown 1");
  EXPECT_TRUE(wait_until([&] { return commands().find("BITEBUTN 1 5") != std::string::npos; }, taltest::kEventBoundMs));
  run_text(env + "xdotool mouseup 1");
  EXPECT_TRUE(wait_until([&] { return commands().find("BITEBUTN 0 5") != std::string::npos; }, taltest::kEventBoundMs));
  run_text(env + "xdotool mousemove " + rootXY("paneldiag0.paneldiag.link0.linkPB", 27, 18) + " click 1");
  EXPECT_TRUE(wait_until([&] { return field("paneldiag1.paneldiag", "managed") == "1"; }, taltest::kEventBoundMs));
  XCloseDisplay(d);
}

TEST_F(BitemonGui, PictureImageOnATrueColorDisplayHasFourBytesAPixel) {
  Display *d = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(d, nullptr);
  gifPicture pic{};
  pic.width = 3;
  pic.height = 2;
  uint8_t pixels[6] = {0, 1, 2, 2, 1, 0};
  pic.pixels = pixels;
  pic.colourMap[0][0] = 255;   // red
  pic.colourMap[1][1] = 255;   // green
  pic.colourMap[2][2] = 255;   // blue
  XImage *image = nullptr;
  gifToXImage(d, &pic, &image);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->bytes_per_line, 12);
  EXPECT_EQ(image->bits_per_pixel, 32);
  EXPECT_EQ(XGetPixel(image, 0, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(XGetPixel(image, 1, 0) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(XGetPixel(image, 0, 1) & 0xFFFFFF, 0x0000FFu);
  gifToXImage(d, &pic, &image);   // replaces the image
  XDestroyImage(image);
  XCloseDisplay(d);
}

// 84 palette colours: entry k has red 3k, green 255 - 3k and blue k.
void palette84(uint8_t p[GIF_PALETTE_SIZE][3]) {
  for (int k = 0; k < GIF_PALETTE_SIZE; k++) {
    p[k][0] = static_cast<uint8_t>(3 * k);
    p[k][1] = static_cast<uint8_t>(255 - 3 * k);
    p[k][2] = static_cast<uint8_t>(k);
  }
}

TEST_F(BitemonGui, PaletteOnATrueColorDisplay) {
  Display *d = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(d, nullptr);
  gifVisual v{};
  gifChooseVisual(d, 24, &v);
  EXPECT_EQ(v.depth, 24);
  EXPECT_EQ(v.visual->c_class, TrueColor);
  EXPECT_TRUE(gifVisualReadOnly(&v));
  uint8_t pal[GIF_PALETTE_SIZE][3];
  palette84(pal);
  unsigned long pixels[GIF_PALETTE_SIZE];
  ASSERT_EQ(gifAllocPalette(d, &v, pal, pixels), TAL_SUCCESS);
  EXPECT_EQ(pixels[10], (30ul << 16) | (225ul << 8) | 10ul);
  pal[13][0] = pal[4][0];
  pal[13][1] = pal[4][1];
  pal[13][2] = pal[4][2];
  EXPECT_EQ(gifAllocPalette(d, &v, pal, pixels), GIF_PALETTE_EQUAL);
  // A read-only visual allocates every picture colour as it is.
  uint8_t map[256][4] = {};
  map[7][0] = 1;
  map[7][1] = 2;
  map[7][2] = 3;
  unsigned long out[256];
  gifMapColours(d, &v, map, pal, pixels, out);
  EXPECT_EQ(out[7], 0x010203ul);
  unsigned long white = 0, black = 1;
  gifWhiteBlack(d, &v, &white, &black);
  EXPECT_EQ(white, 0xFFFFFFul);
  EXPECT_EQ(black, 0ul);
  // Pixel lists of images stored most significant byte first are swapped.
  char data[16] = {};
  XImage *img = XCreateImage(d, v.visual, 24, ZPixmap, 0, data, 2, 2, 32, 0);
  ASSERT_NE(img, nullptr);
  unsigned long list[2] = {0x11223344ul, 0x55ul};
  img->byte_order = LSBFirst;
  gifSwapPixels(img, list, 2);
  EXPECT_EQ(list[0], 0x11223344ul);
  img->byte_order = MSBFirst;
  gifSwapPixels(img, list, 2);
  EXPECT_EQ(list[0], 0x44332211ul);
  EXPECT_EQ(list[1], 0x55000000ul);
  img->data = nullptr;
  XDestroyImage(img);
  XCloseDisplay(d);
}

class BitemonGui8 : public BitemonGui {
protected:
  int depth() override { return 8; }
};

TEST_F(BitemonGui8, PaletteOnAnEightBitDisplayMapsToTheNearestColour) {
  Display *d = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(d, nullptr);
  gifVisual v{};
  gifChooseVisual(d, 0, &v);
  ASSERT_EQ(v.depth, 8);
  EXPECT_FALSE(gifVisualReadOnly(&v));
  uint8_t pal[GIF_PALETTE_SIZE][3];
  palette84(pal);
  unsigned long pixels[GIF_PALETTE_SIZE];
  ASSERT_EQ(gifAllocPalette(d, &v, pal, pixels), TAL_SUCCESS);
  uint8_t map[256][4] = {};
  map[0][0] = 30;   // exactly entry 10
  map[0][1] = 225;
  map[0][2] = 10;
  map[1][0] = 31;   // entry 10 at 3 + 4 + 2 = 9, entry 11 at 12 + 16 + 0 = 28
  map[1][1] = 224;
  map[1][2] = 11;
  map[2][0] = 255;  // magenta: the nearest by the weighted distance, found by brute force below
  map[2][1] = 0;
  map[2][2] = 255;
  unsigned long out[256];
  gifMapColours(d, &v, map, pal, pixels, out);
  EXPECT_EQ(out[0], pixels[10]);
  EXPECT_EQ(out[1], pixels[10]);
  long bestDist = -1;
  int bestK = -1;
  for (int k = 0; k < GIF_PALETTE_SIZE; k++) {
    long dr = 255 - pal[k][0], dg = 0 - pal[k][1], db = 255 - pal[k][2];
    long dist = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
    if (bestK < 0 || dist < bestDist) {
      bestDist = dist;
      bestK = k;
    }
  }
  EXPECT_EQ(out[2], pixels[bestK]);
  unsigned long white = 0, black = 0;
  gifWhiteBlack(d, &v, &white, &black);
  EXPECT_EQ(white, WhitePixel(d, DefaultScreen(d)));
  EXPECT_EQ(black, BlackPixel(d, DefaultScreen(d)));
  XCloseDisplay(d);
}

std::vector<std::string> g_popupEvents;
void popupClient(Widget w, const char *event, XtPointer) { g_popupEvents.push_back(std::string(XtName(w)) + " " + event); }

TEST_F(BitemonGui, ListPopupsReportTheirEventsAndGoOrStayByKind) {
  XtToolkitInitialize();
  XtAppContext app = XtCreateApplicationContext();
  int argc = 0;
  Display *d = XtOpenDisplay(app, xvfb.name().c_str(), "popuptest", "PopupTest", nullptr, 0, &argc, nullptr);
  ASSERT_NE(d, nullptr);
  Widget top = XtVaAppCreateShell("popuptest", "PopupTest", applicationShellWidgetClass, d, XmNwidth, 200, XmNheight,
                                  200, nullptr);
  Widget form = XtVaCreateManagedWidget("form", xmFormWidgetClass, top, nullptr);
  XtRealizeWidget(top);
  auto drain = [&] {
    for (int i = 0; i < 20; i++) {
      while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
      usleep(5000);
    }
  };
  // A selection: "lst", then "end", then the popup is gone.
  listPopup *once = listPopupCreate(form, "pick", popupClient);
  EXPECT_STREQ(XtName(once->form), "pickfrm");
  EXPECT_STREQ(XtName(once->list), "picklst");
  EXPECT_STREQ(XtName(once->button), "pickebt");
  XmString item = XmStringCreateLocalized(const_cast<char *>("one"));
  XmListAddItem(once->list, item, 0);
  XtManageChild(once->form);
  XmListSelectPos(once->list, 1, True);
  drain();
  EXPECT_EQ(g_popupEvents, (std::vector<std::string>{"picklst lst", "picklst end"}));
  EXPECT_EQ(XtNameToWidget(form, "pickfrm"), nullptr);
  // Keep: the button reports "end" and the popup stays.
  g_popupEvents.clear();
  listPopup *keep = listPopupCreateKeep(form, "keep", popupClient);
  XmListAddItem(keep->list, item, 0);
  XtManageChild(keep->form);
  XtCallCallbacks(keep->button, XmNactivateCallback, nullptr);
  XmListSelectPos(keep->list, 1, True);
  drain();
  EXPECT_EQ(g_popupEvents, (std::vector<std::string>{"keepebt end", "keeplst lst"}));
  EXPECT_NE(XtNameToWidget(form, "keepfrm"), nullptr);
  // Stay: a selection reports only "lst"; the button ends it.
  g_popupEvents.clear();
  listPopup *stay = listPopupCreateStay(form, "stay", popupClient);
  XmListAddItem(stay->list, item, 0);
  XtManageChild(stay->form);
  XmListSelectPos(stay->list, 1, True);
  drain();
  EXPECT_NE(XtNameToWidget(form, "stayfrm"), nullptr);
  XtCallCallbacks(stay->button, XmNactivateCallback, nullptr);
  drain();
  EXPECT_EQ(g_popupEvents, (std::vector<std::string>{"staylst lst", "stayebt end"}));
  EXPECT_EQ(XtNameToWidget(form, "stayfrm"), nullptr);
  XmStringFree(item);
  // The kept popup goes with its parent, record and all (the leak check of
  // the sanitizer build sees one left behind).
  XtDestroyWidget(top);
  XtDestroyApplicationContext(app);
}

}  // namespace
