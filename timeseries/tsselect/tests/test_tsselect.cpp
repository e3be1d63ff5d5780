// The writer switch under a real X server: argument errors before X opens,
// lamps and toggles from the control header of unit 0, the desired-writer
// word written by a toggle and seen by a second window, and the pulse rate
// of a test writer.
#include <glob.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "../../tscast/tests/cast_fixture.h"
#include "taltest/bounds.h"
#include "taltest/gui.h"
#include "small_screen.h"
#include "taltest/toolrun.h"
#include "zel8ts.h"
// X headers last: their macros clash with the test framework's names.
#include <X11/Xlib.h>

namespace {

using taltest::dump_field;
using taltest::wait_until;

std::string tsselect() { return std::string(taltest::build_bin_dir()) + "vez/tsselect"; }

using taltest::run_text;

// A solid 30 x 38 lamp picture of one colour.
void write_lamp(const std::string &path, const char *colour) {
  std::ofstream f(path);
  f << "/* XPM */\nstatic char *lamp[] = {\n\"30 38 1 1\",\n\"a c " << colour << "\",\n";
  for (int y = 0; y < 38; ++y) f << "\"" << std::string(30, 'a') << "\"" << (y < 37 ? ",\n" : "\n");
  f << "};\n";
}

class TsSelectTest : public taltest::GuiTest {
protected:
  std::vector<std::string> keyNames() override { return casttest::stream_keys(); }
  void SetUp() override {
    GuiTest::SetUp();
    if (HasFatalFailure()) return;
    casttest::write_config(TS_WRITER_ZEL8MAIN);
    bitmaps = tree.root + "/bitmaps/";
    mkdir(bitmaps.c_str(), 0755);
    write_lamp(bitmaps + "ascope_lampoff.pm", "#404040");
    write_lamp(bitmaps + "ascope_lampred.pm", "#FF0000");
    write_lamp(bitmaps + "ascope_lampgrn.pm", "#00FF00");
    write_lamp(bitmaps + "ascope_lampyel.pm", "#FFFF00");
    tal_status st = 0;
    probe = zel8tsAttach(&st, 0, TS_WRITER_SWITCHER);
    ASSERT_NE(probe, nullptr);
  }
  void TearDown() override {
    if (writerPid > 0) kill(writerPid, SIGKILL);
    if (probe) zel8tsDetach(probe);
    GuiTest::TearDown();
    taltest::xvfb_stop(&small);
  }
  void start(taltest::GuiApp *app, const std::vector<std::string> &args = {}) {
    ASSERT_TRUE(start_app(app, tsselect(), args, {{"TAVO_BITMAPS", bitmaps}})) << taltest::gui_app_output(*app);
  }
  // Colour of a lamp's middle pixel, "RRGGBB", as drawn.
  std::string lamp(taltest::GuiApp *app, const std::string &name) {
    return taltest::shot_pixel(app, "*" + name, tree.root + "/" + name + ".png", 15, 19);
  }
  bool lamps_are(taltest::GuiApp *app, const std::string &zel8, const std::string &net, const std::string &arch) {
    return wait_until([&] {
      return lamp(app, "tsRealTimePmLab_wgt") == zel8 && lamp(app, "tsFromNetworkPmLab_wgt") == net &&
             lamp(app, "tsFromArchivePmLab_wgt") == arch;
    }, taltest::kEventBoundMs) || (ADD_FAILURE() << lamp(app, "tsRealTimePmLab_wgt") << " " << lamp(app, "tsFromNetworkPmLab_wgt")
                               << " " << lamp(app, "tsFromArchivePmLab_wgt"), false);
  }
  std::string toggles(taltest::GuiApp *app) {
    std::string t;
    for (const char *n : {"tsRealTimeTgl_wgt", "tsFromNetworkTgl_wgt", "tsFromArchTgl_wgt"})
      t += dump_field(send(app, std::string("dump *") + n), "toggle");
    return t;
  }
  std::string rate(taltest::GuiApp *app) { return dump_field(send(app, "dump *ioCountTxtF_wgt"), "text"); }
  // A child that attaches as writer id and, with pulses, puts one pulse every 2 ms.
  void start_writer(int id, bool pulses) {
    std::string stop = tree.root + "/writer.stop";
    unlink(stop.c_str());
    writerPid = fork_child([id, pulses, stop] {
      tal_status st = 0;
      zel8tsStream *w = zel8tsAttach(&st, 0, id);
      if (!w || !zel8tsSetWriterState(w, true)) return 1;
      for (uint32_t tag = 1; access(stop.c_str(), F_OK) != 0; ++tag) {
        if (pulses) {
          zel8PulseHdr h = casttest::known_hdr(tag);
          if (tal_ok(iTsAllocPulseIQ(w, &h, 1, 16))) {
            h.iNumVecs = 16;
            zel8tsIQ x[16] = {};
            iTsPutPulseIQ(w, &h, 0, x, 16);
            iTsPutPulseHdr(w, &h);
          }
        }
        usleep(2000);
      }
      zel8tsDetach(w);
      return 0;
    });
  }
  // A child that attaches as writer 1 and puts prf pulses a second, each at
  // its own moment of a fixed schedule on the monotonic clock (a pulse that
  // is late is put at once, so the count keeps to the schedule).
  void start_paced_writer(int prf) {
    std::string stop = tree.root + "/writer.stop";
    unlink(stop.c_str());
    writerPid = fork_child([prf, stop] {
      tal_status st = 0;
      zel8tsStream *w = zel8tsAttach(&st, 0, TS_WRITER_ZEL8MAIN);
      if (!w || !zel8tsSetWriterState(w, true)) return 1;
      const long periodNs = 1000000000L / prf;
      timespec next{};
      clock_gettime(CLOCK_MONOTONIC, &next);
      for (uint32_t tag = 1; (tag % 64 != 0) || access(stop.c_str(), F_OK) != 0; ++tag) {
        zel8PulseHdr h = casttest::known_hdr(tag);
        if (tal_ok(iTsAllocPulseIQ(w, &h, 1, 16))) {
          h.iNumVecs = 16;
          zel8tsIQ x[16] = {};
          iTsPutPulseIQ(w, &h, 0, x, 16);
          iTsPutPulseHdr(w, &h);
        }
        next.tv_nsec += periodNs;
        if (next.tv_nsec >= 1000000000L) {
          next.tv_nsec -= 1000000000L;
          ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      }
      zel8tsDetach(w);
      return 0;
    });
  }
  // The writer detaches and ends.
  void stop_writer() {
    std::ofstream(tree.root + "/writer.stop") << "";
    int st;
    EXPECT_TRUE(taltest::wait_child(writerPid, taltest::kEventBoundMs, &st));
    writerPid = -1;
  }
  std::string bitmaps;
  zel8tsStream *probe = nullptr;
  pid_t writerPid = -1;
  // Started programs live as long as the fixture, which stops them.
  taltest::GuiApp app, one, two;
  taltest::Xvfb small;   // a screen of the operator's size, when a test starts one
};

// The window on the operator's 1400 x 1000 screen: every control shows its
// text whole, nothing reaches past its parent, the window lies on the screen.
TEST_F(TsSelectTest, TheWindowShowsItsTextsAndLiesOnTheScreen) {
  ASSERT_TRUE(smallscreen::start(&small, 1400, 1000));
  ASSERT_TRUE(start_app_on(small, &app, tsselect(), {}, {{"TAVO_BITMAPS", bitmaps}}))
      << taltest::gui_app_output(app);
  EXPECT_TRUE(wait_until([&] { return dump_field(send(&app, "dump applShell"), "mapped") == "1"; }, taltest::kEventBoundMs));
  // The lamps get their pictures at the first refresh.
  std::string found;
  EXPECT_TRUE(wait_until([&] { return (found = send(&app, "audit applShell 1400 1000")) == "ok"; }, taltest::kEventBoundMs)) << found;
  std::string artefacts = std::string(taltest::build_bin_dir()) + "../test-artefacts/";
  mkdir(artefacts.c_str(), 0755);
  EXPECT_EQ(send(&app, "shot applShell " + artefacts + "tsselect-main.png"), "ok");
}

TEST_F(TsSelectTest, ArgumentErrorsPrintTheUsageBeforeXOpens) {
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{"-debug", "extra"}}, {{"-display"}}, {{"debug"}}, {{"-debugx"}}, {{"-Debug"}}};
  for (const Case &c : cases) {
    taltest::ToolRun r = taltest::tool_run(&tree, tsselect(), c.args, taltest::kEventBoundMs, [] { unsetenv("DISPLAY"); });
    EXPECT_EQ(r.code(), 1) << c.args[0];
    EXPECT_EQ(r.out, "Usage: tsselect [-debug] [-display display_name] \n") << c.args[0];
  }
}

TEST_F(TsSelectTest, NoWriterAllRedRateZeroAndAScreenshot) {
  start(&app, {"/debug"});
  EXPECT_TRUE(lamps_are(&app, "FF0000", "FF0000", "FF0000"));
  EXPECT_TRUE(wait_until([&] { return rate(&app) == "      0"; }, taltest::kEventBoundMs)) << rate(&app);
  // Window as the operator sees it: title, sizes, labels.
  std::string main = send(&app, "dump applShell.tsselectMainWinWgt");
  EXPECT_EQ(dump_field(main, "width"), "260") << main;
  EXPECT_EQ(dump_field(main, "height"), "288") << main;
  EXPECT_EQ(dump_field(send(&app, "dump *tsFromArchLab_wgt"), "label"), "Local Playback");
  EXPECT_EQ(dump_field(send(&app, "dump *tsRealTimeLab_wgt1"), "label"), "Pulses per sec");
  EXPECT_EQ(dump_field(send(&app, "dump *frame1.label1"), "label"), "Data Rate From Source");
  std::string art = std::string(TAL_ARTEFACT_DIR);
  mkdir(art.c_str(), 0755);
  EXPECT_EQ(send(&app, "shot applShell " + art + "tsselect_main.png"), "ok");
  EXPECT_EQ(toggles(&app), "100");   // desired writer 1 from zel8ts.conf
  // With -debug the writers and the desired writer are printed on each refresh.
  EXPECT_TRUE(wait_until([&] {
    return taltest::gui_app_output(app).find("  Desired Writer active now: ZEL8/Main\n") != std::string::npos;
  }, taltest::kEventBoundMs)) << taltest::gui_app_output(app);
}

TEST_F(TsSelectTest, PlaybackToggleSetsWriterTwoASecondClickClearsItAndAnotherWindowFollows) {
  start(&one);
  start(&two);
  EXPECT_EQ(send(&one, "toggle *tsFromArchTgl_wgt 1"), "ok");
  EXPECT_EQ(iTsSelectedWriter(probe), TS_WRITER_ARCHIVE);
  EXPECT_EQ(toggles(&one), "001");
  EXPECT_TRUE(wait_until([&] { return toggles(&two) == "001"; }, taltest::kEventBoundMs)) << toggles(&two);
  // A second click on the desired writer clears the choice.
  EXPECT_EQ(send(&one, "toggle *tsFromArchTgl_wgt 0"), "ok");
  EXPECT_EQ(iTsSelectedWriter(probe), TS_WRITER_VOID);
  EXPECT_EQ(toggles(&one), "000");
  EXPECT_TRUE(wait_until([&] { return toggles(&two) == "000"; }, taltest::kEventBoundMs));
  // Network stands for writer 3; a desired writer 4 set elsewhere clears all toggles.
  EXPECT_EQ(send(&two, "toggle *tsFromNetworkTgl_wgt 1"), "ok");
  EXPECT_EQ(iTsSelectedWriter(probe), TS_WRITER_TSCATCH);
  EXPECT_TRUE(wait_until([&] { return toggles(&one) == "010"; }, taltest::kEventBoundMs));
  tal_status st = 0;
  zel8tsStream *app0 = zel8tsAttach(&st, 0, TS_WRITER_APP0);
  ASSERT_NE(app0, nullptr);
  iTsSelectWriter(app0, TS_WRITER_APP0);
  zel8tsDetach(app0);
  EXPECT_TRUE(wait_until([&] { return toggles(&one) == "000" && toggles(&two) == "000"; }, taltest::kEventBoundMs));
}

TEST_F(TsSelectTest, LampsAndRateFollowTheWriter) {
  start(&app);
  start_writer(TS_WRITER_ZEL8MAIN, true);
  EXPECT_TRUE(lamps_are(&app, "00FF00", "FF0000", "FF0000"));
  EXPECT_TRUE(wait_until([&] { return atoi(rate(&app).c_str()) > 0; }, taltest::kEventBoundMs)) << rate(&app);
  stop_writer();
  EXPECT_FALSE(lTsWriterAttached(probe, TS_WRITER_ZEL8MAIN));
  EXPECT_EQ(iTsActiveWriter(probe), TS_WRITER_VOID);
  EXPECT_TRUE(lamps_are(&app, "FF0000", "FF0000", "FF0000"));
  EXPECT_TRUE(wait_until([&] { return rate(&app) == "      0"; }, taltest::kEventBoundMs)) << rate(&app);
  // Attached but not active: yellow.
  tal_status st = 0;
  zel8tsStream *net = zel8tsAttach(&st, 0, TS_WRITER_TSCATCH);
  ASSERT_NE(net, nullptr);
  EXPECT_TRUE(lamps_are(&app, "FF0000", "FFFF00", "FF0000"));
  zel8tsDetach(net);
}

// "Pulses per sec" is the count between two refreshes over the time that
// really passed between them: it reads the PRF of the stream, also when a
// refresh comes late (here the program is held while two seconds' worth of
// pulses are written).
TEST_F(TsSelectTest, PulsesPerSecondIsThePrfOfTheStream) {
  if (taltest::kSanitizerBuild) GTEST_SKIP() << "a rate means something at full speed only";
  const int prf = 1000;
  start(&app);
  start_paced_writer(prf);
  auto reading = [&] { return atoi(rate(&app).c_str()); };
  auto within = [&](int r, double part) { return std::abs(r - prf) <= prf * part; };
  EXPECT_TRUE(wait_until([&] { return within(reading(), 0.01); }, taltest::kEventBoundMs)) << rate(&app);
  // A mark in the field, replaced by the next refresh; then the program is
  // held until two seconds' worth of pulses came, and let go.
  ASSERT_EQ(send(&app, "text *ioCountTxtF_wgt held"), "ok");
  const uint32_t before = iTsNewestSeq(probe);
  ASSERT_EQ(kill(app.pid, SIGSTOP), 0);
  const bool came = wait_until([&] { return iTsNewestSeq(probe) - before >= 2u * prf; }, taltest::kEventBoundMs);
  ASSERT_EQ(kill(app.pid, SIGCONT), 0);
  ASSERT_TRUE(came);
  std::string late;
  ASSERT_TRUE(wait_until([&] { return (late = rate(&app)) != "held"; }, taltest::kEventBoundMs));
  EXPECT_TRUE(within(atoi(late.c_str()), 0.05)) << late;
  stop_writer();
}

// Help opens the archive manual in the PDF viewer; when it cannot, it says
// "Help Not Installed" and what is missing, instead of doing nothing.
TEST_F(TsSelectTest, HelpSaysWhatIsMissingOrOpensTheManual) {
  unsetenv("TAVO_BIN_ACROBAT");
  unsetenv("TAVO_MANUALS_ZEL8");
  start(&one);
  EXPECT_EQ(send(&one, "activate *helpPB_wgt"), "ok");
  EXPECT_EQ(taltest::gui_message_told(&one), "Help Not Installed: no PDF viewer (TAVO_BIN_ACROBAT is not set)");
  const std::string manuals = tree.root + "/manuals/";
  ASSERT_TRUE(start_app(&two, tsselect(), {},
                        {{"TAVO_BITMAPS", bitmaps}, {"TAVO_BIN_ACROBAT", binDir}, {"TAVO_MANUALS_ZEL8", manuals}}))
      << taltest::gui_app_output(two);
  EXPECT_EQ(send(&two, "activate *helpPB_wgt"), "ok");
  EXPECT_EQ(taltest::gui_message_told(&two), "Help Not Installed: no PDF viewer " + binDir + "acroread");
  // With the viewer in place it shows the manual, and nothing is said.
  ASSERT_TRUE(taltest::fake_install(binDir, "acroread"));
  EXPECT_EQ(send(&two, "activate *helpPB_wgt"), "ok");
  EXPECT_TRUE(wait_until([&] { return !taltest::fake_log(binDir, "acroread").empty(); }, taltest::kEventBoundMs));
  EXPECT_EQ(taltest::fake_log(binDir, "acroread"), "[acroread] [" + manuals + "ftsvault.pdf]\n");
  EXPECT_EQ(dump_field(send(&two, "dump *uxmsgbox"), "managed"), "0");
}

// Colours of a widget's window as drawn (0xRRGGBB, row by row), through a shot.
std::vector<uint32_t> drawn(taltest::GuiApp *app, const std::string &path, const std::string &png) {
  std::vector<uint32_t> out;
  unlink(png.c_str());
  if (taltest::gui_send(app, "shot " + path + " " + png) != "ok") return out;
  std::string rgb = run_text("/usr/bin/convert '" + png + "' -depth 8 rgb:- 2>/dev/null");
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    out.push_back(static_cast<uint32_t>(static_cast<uint8_t>(rgb[i])) << 16 |
                  static_cast<uint32_t>(static_cast<uint8_t>(rgb[i + 1])) << 8 | static_cast<uint8_t>(rgb[i + 2]));
  return out;
}

// The chosen writer's toggle is plainly set: it shows a fill of a colour that
// the empty toggle has nowhere and that stands well apart from the
// background (the shadows that swap when a toggle is set do not count).
TEST_F(TsSelectTest, TheChosenWritersToggleShowsAPlainFill) {
  start(&app);
  ASSERT_TRUE(wait_until([&] { return toggles(&app) == "100"; }, taltest::kEventBoundMs)) << toggles(&app);
  int fill = 0;
  auto count = [&] {
    std::vector<uint32_t> on = drawn(&app, "*tsRealTimeTgl_wgt", tree.root + "/on.png");
    std::vector<uint32_t> off = drawn(&app, "*tsFromNetworkTgl_wgt", tree.root + "/off.png");
    std::map<uint32_t, int> offColours;
    for (uint32_t c : off) ++offColours[c];
    uint32_t background = 0;
    int most = 0;
    for (const auto &kv : offColours)
      if (kv.second > most) most = kv.second, background = kv.first;
    auto apart = [](uint32_t a, uint32_t b) {
      int d = 0;
      for (int shift : {16, 8, 0}) {
        const int x = static_cast<int>((a >> shift) & 0xFF), y = static_cast<int>((b >> shift) & 0xFF);
        d = std::max(d, std::abs(x - y));
      }
      return d;
    };
    fill = 0;
    for (uint32_t c : on)
      if (!offColours.count(c) && apart(c, background) >= 80) ++fill;
    return fill >= 50;
  };
  EXPECT_TRUE(wait_until(count, taltest::kEventBoundMs)) << fill << " pixels of a fill";
}

TEST_F(TsSelectTest, RealClickOnTheToggleSelectsTheWriter) {
  start(&app);
  std::string d = send(&app, "dump *tsFromArchTgl_wgt");
  unsigned long win = std::stoul(dump_field(d, "window"));
  // Real input through the server: a click in the middle of the toggle.
  std::string cmd = "DISPLAY=" + xvfb.name() + " xdotool mousemove --window " + std::to_string(win) +
                    " 20 20 click 1";
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_TRUE(wait_until([&] { return iTsSelectedWriter(probe) == TS_WRITER_ARCHIVE; }, taltest::kEventBoundMs));
}

// Position of a top-level window in the root's stacking order (bottom first), -1 when absent.
int stack_position(const std::string &display, unsigned long window) {
  Display *d = XOpenDisplay(display.c_str());
  if (!d) return -1;
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  int pos = -1;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n))
    for (unsigned i = 0; i < n; ++i)
      if (kids[i] == window) pos = static_cast<int>(i);
  if (kids) XFree(kids);
  XCloseDisplay(d);
  return pos;
}

TEST_F(TsSelectTest, SigusrOneRaisesTheWindow) {
  start(&one);
  start(&two);
  unsigned long w1 = std::stoul(dump_field(send(&one, "dump applShell"), "window"));
  unsigned long w2 = std::stoul(dump_field(send(&two, "dump applShell"), "window"));
  ASSERT_LT(stack_position(xvfb.name(), w1), stack_position(xvfb.name(), w2));
  ASSERT_EQ(kill(one.pid, SIGUSR1), 0);
  EXPECT_TRUE(wait_until([&] { return stack_position(xvfb.name(), w1) > stack_position(xvfb.name(), w2); }, taltest::kEventBoundMs));
  // Still running and answering.
  EXPECT_EQ(send(&one, "dump *ioCountTxtF_wgt").substr(0, 2), "ok");
}

TEST_F(TsSelectTest, PrintToFileWritesThePictureOfTheWindowUnderItsPrefix) {
  // Print settings with the GIF format (the record as the print library keeps it).
  char rec[160] = {};
  strcpy(rec, "tavo_print_setup_file_format_2_13_98");
  strcpy(rec + 100, " ");
  int32_t v[6] = {2, 0, 0, 1, 0, 0};
  memcpy(rec + 120, v, sizeof v);
  std::ofstream(home + "/.tavo_print_setup", std::ios::binary).write(rec, sizeof rec);
  start(&app);
  EXPECT_EQ(send(&app, "activate *printToFilePB_wgt"), "ok");
  std::string path;
  ASSERT_TRUE(wait_until([&] {
    glob_t g;
    bool found = glob((home + "/tsselect*.gif").c_str(), 0, nullptr, &g) == 0 && g.gl_pathc == 1;
    if (found) path = g.gl_pathv[0];
    globfree(&g);
    return found && taltest::file_text(path).size() > 13 && taltest::file_text(path).back() == 0x3B;
  }, taltest::kEventBoundMs));
  EXPECT_EQ(run_text("/usr/bin/identify -format '%w %h' '" + path + "'"), "260 288");
}

} // namespace
