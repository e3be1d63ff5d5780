// The library under a real X server: the demo program driven through the
// test hook (message box, grid drawing, printer setup dialog, hardcopy,
// print pipe, alert box, manual viewer) and one click by real input.
#include <gtest/gtest.h>
#include <glob.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>

#include "taltest/bounds.h"
#include "taltest/gui.h"
#include "small_screen.h"
// X headers last: their macros clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using taltest::dump_field;
using taltest::file_text;
using taltest::wait_until;

std::string demo() { return std::string(taltest::build_bin_dir()) + "motifdemo"; }

using taltest::run_text;

// Writes a settings file by offsets, independently of the library.
void write_setup(const std::string &home, const char *queue, int32_t format) {
  char rec[160] = {};
  strcpy(rec, "tavo_print_setup_file_format_2_13_98");
  strncpy(rec + 100, queue, 19);
  int32_t v[6] = {format, 0, 0, 1, 0, 0};
  memcpy(rec + 120, v, sizeof v);
  std::ofstream(home + "/.tavo_print_setup", std::ios::binary).write(rec, sizeof rec);
}

class MotifDemoTest : public taltest::GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(taltest::fake_install(binDir, "tal_lpstat", "lp1\nqueue2\n"));
    ASSERT_TRUE(taltest::fake_install(binDir, "lpr", "", true));
    ASSERT_TRUE(taltest::fake_install(binDir, "alertbox"));
  }
  void start(const std::map<std::string, std::string> &env = {}) {
    ASSERT_TRUE(start_app(&app, demo(), {}, env)) << taltest::gui_app_output(app);
  }
  std::string cmd(const std::string &c) { return send(&app, c); }
  void TearDown() override {
    GuiTest::TearDown();
    taltest::xvfb_stop(&small);
  }
  // Members: the fixture's tear-down stops them after the test body.
  taltest::GuiApp app, second;
  taltest::Xvfb small;   // a screen of the operator's size, when a test starts one
};

TEST_F(MotifDemoTest, MessageBoxMapsAndOneOkUnmapsIt) {
  start();
  EXPECT_EQ(cmd("activate form.buttons.errorPB"), "ok");
  std::string box = cmd("dump uxmsgbox_shell.uxmsgbox");
  EXPECT_EQ(dump_field(box, "managed"), "1") << box;
  EXPECT_EQ(dump_field(box, "mapped"), "1") << box;
  EXPECT_EQ(dump_field(cmd("dump uxmsgbox_shell.uxmsgbox.Message"), "label"), "Demo error");
  EXPECT_EQ(dump_field(cmd("dump uxmsgbox_shell.uxmsgbox.OK"), "managed"), "1");
  EXPECT_EQ(dump_field(cmd("dump uxmsgbox_shell.uxmsgbox.Cancel"), "managed"), "0");
  // A screenshot of the box for a person to look at, kept in the tree.
  std::string png = tree.root + "/msgbox.png";
  EXPECT_EQ(cmd("shot uxmsgbox_shell.uxmsgbox " + png), "ok");
  EXPECT_EQ(run_text("/usr/bin/identify -format '%w %h' '" + png + "'"),
            dump_field(box, "width") + " " + dump_field(box, "height"));
  EXPECT_EQ(cmd("activate uxmsgbox_shell.uxmsgbox.OK"), "ok");
  box = cmd("dump uxmsgbox_shell.uxmsgbox");
  EXPECT_EQ(dump_field(box, "mapped"), "0") << box;
  EXPECT_EQ(dump_field(cmd("dump uxmsgbox_shell.uxmsgbox.OK"), "managed"), "0");
}

// On a 1400 x 1000 screen every control shows its text whole, nothing
// reaches past its parent (the row of controls stands above the grid), and
// the window and the message box lie on the screen.
TEST_F(MotifDemoTest, EveryControlShowsItsTextAndTheWindowsLieOnTheScreen) {
  ASSERT_TRUE(smallscreen::start(&small, 1400, 1000));
  ASSERT_TRUE(start_app_on(small, &app, demo(), {})) << taltest::gui_app_output(app);
  EXPECT_EQ(cmd("audit form 1400 1000"), "ok");
  EXPECT_EQ(dump_field(cmd("dump form.buttons.errorPB"), "label"), "Error");
  EXPECT_EQ(dump_field(cmd("dump form.buttons.flagTB"), "label"), "Flag");
  // The grid keeps its size below the row.
  std::string row = cmd("dump form.buttons"), da = cmd("dump form.gridDA");
  EXPECT_EQ(dump_field(da, "width"), "320");
  EXPECT_EQ(dump_field(da, "height"), "201");
  EXPECT_GE(std::stoi(dump_field(da, "y")), std::stoi(dump_field(row, "y")) + std::stoi(dump_field(row, "height")));
  EXPECT_EQ(cmd("activate form.buttons.questionPB"), "ok");
  EXPECT_EQ(cmd("audit uxmsgbox_shell.uxmsgbox 1400 1000"), "ok");
}

// A kept window that is moved (here by another client, as a window manager
// or a user would) so that it reaches past an edge of a screen wider than
// tall is moved back onto it; one that lies on the screen stays where it
// was put.  On 1400 x 1000, a bottom edge at 1,060 lies below the screen
// but above its width, a right edge at 1,200 inside it but below its height.
TEST_F(MotifDemoTest, AKeptWindowMovedPastAnEdgeComesBackOnTheScreen) {
  ASSERT_TRUE(smallscreen::start(&small, 1400, 1000));
  ASSERT_TRUE(start_app_on(small, &app, demo(), {})) << taltest::gui_app_output(app);
  ASSERT_EQ(cmd("activate form.buttons.errorPB"), "ok");
  ASSERT_TRUE(wait_until([&]() { return dump_field(cmd("dump uxmsgbox_shell"), "mapped") == "1"; },
                         taltest::kEventBoundMs));
  const std::string shell = cmd("dump uxmsgbox_shell");
  const std::string win = dump_field(shell, "window");
  const int w = std::stoi(dump_field(shell, "width")), h = std::stoi(dump_field(shell, "height"));
  ASSERT_LT(w, 1000);
  ASSERT_LT(h, 600);
  struct Case {
    const char *what;
    int x, y;          // where the window is moved to
    int wantX, wantY;  // where it must end up
  } const cases[] = {
      {"on the screen, its right edge past the screen's height", 1200 - w, 100, 1200 - w, 100},
      {"its bottom edge below the screen, above its width", 50, 1060 - h, 50, 1000 - h},
      {"its right edge past the screen's side", 1450 - w, 200, 1400 - w, 200},
      {"both", 1420 - w, 1010 - h, 1400 - w, 1000 - h},
  };
  const std::string env = "DISPLAY=" + small.name() + " ";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string moved = run_text(env + "xdotool windowmove " + win + " " + std::to_string(c.x) + " " +
                                       std::to_string(c.y) + " 2>&1; echo rc=$?");
    ASSERT_NE(moved.find("rc=0"), std::string::npos) << moved;
    std::string now;
    const bool there = wait_until([&]() {
      now = cmd("dump uxmsgbox_shell");
      return dump_field(now, "x") == std::to_string(c.wantX) && dump_field(now, "y") == std::to_string(c.wantY);
    }, taltest::kEventBoundMs);
    ASSERT_TRUE(there) << now;   // one bounded wait at most when it fails
    EXPECT_EQ(cmd("audit uxmsgbox_shell.uxmsgbox 1400 1000"), "ok");
  }
}

const char *kXbm =
    "#define e_width 8\n#define e_height 8\nstatic unsigned char e_bits[] = {\n"
    "0xff, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xff};\n";

TEST_F(MotifDemoTest, SymbolFromTheBitmapDirectoryShownUntilOk) {
  std::string dir = tree.root + "/bitmaps/";
  mkdir(dir.c_str(), 0755);
  std::ofstream(dir + "xm_error.bm") << kXbm;
  start({{"TAVO_BITMAPS", dir}});
  EXPECT_EQ(cmd("activate form.buttons.errorPB"), "ok");
  std::string sym = cmd("dump uxmsgbox_shell.uxmsgbox.Symbol");
  EXPECT_EQ(dump_field(sym, "managed"), "1") << sym;
  EXPECT_EQ(cmd("activate uxmsgbox_shell.uxmsgbox.OK"), "ok");
  EXPECT_EQ(dump_field(cmd("dump uxmsgbox_shell.uxmsgbox.Symbol"), "managed"), "0");
}

TEST_F(MotifDemoTest, HardcopyWithoutAWindowShowsBadWindowId) {
  start();
  EXPECT_EQ(cmd("activate form.buttons.badWindowPB"), "ok");
  EXPECT_EQ(dump_field(cmd("dump uxmsgbox_shell.uxmsgbox.Message"), "label"), "Bad Window ID");
  EXPECT_EQ(dump_field(cmd("dump uxmsgbox_shell.uxmsgbox"), "mapped"), "1");
  // A second error replaces the text; one OK closes the box.
  EXPECT_EQ(cmd("activate form.buttons.errorPB"), "ok");
  EXPECT_EQ(dump_field(cmd("dump uxmsgbox_shell.uxmsgbox.Message"), "label"), "Demo error");
  EXPECT_EQ(cmd("activate uxmsgbox_shell.uxmsgbox.OK"), "ok");
  EXPECT_EQ(dump_field(cmd("dump uxmsgbox_shell.uxmsgbox"), "mapped"), "0");
}

TEST_F(MotifDemoTest, QuestionButtonsCallTheirFunctionsAndCloseAsFlagged) {
  start();
  EXPECT_EQ(cmd("activate form.buttons.questionPB"), "ok");
  EXPECT_EQ(dump_field(cmd("dump uxmsgbox_shell.uxmsgbox.OK"), "label"), "Yes - Save");
  EXPECT_EQ(dump_field(cmd("dump uxmsgbox_shell.uxmsgbox.uxMsgApplyPB"), "label"), "Maybe");
  // Apply has the close flag 0: its function runs and the box stays up.
  EXPECT_EQ(cmd("activate uxmsgbox_shell.uxmsgbox.uxMsgApplyPB"), "ok");
  EXPECT_EQ(dump_field(cmd("dump uxmsgbox_shell.uxmsgbox"), "mapped"), "1");
  EXPECT_EQ(cmd("activate uxmsgbox_shell.uxmsgbox.OK"), "ok");
  EXPECT_EQ(dump_field(cmd("dump uxmsgbox_shell.uxmsgbox"), "mapped"), "0");
  std::string out = taltest::gui_app_output(app);
  EXPECT_NE(out.find("maybe pressed\nyes pressed\n"), std::string::npos) << out;
  // The box was placed with its top-left corner at 100, 120.
  std::string shell = cmd("dump uxmsgbox_shell");
  EXPECT_EQ(dump_field(shell, "x"), "100");
  EXPECT_EQ(dump_field(shell, "y"), "120");
}

class Pixels {
public:
  explicit Pixels(const std::string &display) { d_ = XOpenDisplay(display.c_str()); }
  ~Pixels() {
    if (img_) XDestroyImage(img_);
    if (d_) XCloseDisplay(d_);
  }
  bool grab(unsigned long window, int w, int h) {
    if (!d_) return false;
    if (img_) XDestroyImage(img_);
    img_ = XGetImage(d_, window, 0, 0, w, h, AllPlanes, ZPixmap);
    return img_ != nullptr;
  }
  bool black(int x, int y) { return (XGetPixel(img_, x, y) & 0xFFFFFF) == 0; }
  unsigned long pixel(int x, int y) { return XGetPixel(img_, x, y) & 0xFFFFFF; }
  Display *display() { return d_; }

private:
  Display *d_ = nullptr;
  XImage *img_ = nullptr;
};

TEST_F(MotifDemoTest, DrawGridDrawsDashedLinesAndErasesTheOldOnes) {
  start();
  std::string da = cmd("dump form.gridDA");
  ASSERT_EQ(dump_field(da, "width"), "320") << da;
  ASSERT_EQ(dump_field(da, "height"), "201");
  unsigned long win = std::stoul(dump_field(da, "window"));
  Pixels px(xvfb.name());
  ASSERT_NE(px.display(), nullptr);
  ASSERT_EQ(cmd("activate form.buttons.grid4PB"), "ok");
  // Read once the first column line is drawn.
  ASSERT_TRUE(wait_until([&] { return px.grab(win, 320, 201) && px.black(85, 1); }, taltest::kEventBoundMs));
  // Drawing width 320 - 10 - 10 = 300, height 200: columns at 10 + 75, 150, 225.
  for (int x : {85, 160, 235}) {
    EXPECT_TRUE(px.black(x, 1)) << x;    // first dash
    EXPECT_FALSE(px.black(x, 5)) << x;   // its gap
    EXPECT_FALSE(px.black(x + 1, 1)) << x;
  }
  for (int y : {50, 100, 150}) {
    EXPECT_TRUE(px.black(11, y)) << y;
    EXPECT_FALSE(px.black(15, y)) << y;
    EXPECT_FALSE(px.black(11, y + 1)) << y;
  }
  // Solid frame: left, bottom, right, top.
  for (int y = 0; y <= 200; y += 7) {
    EXPECT_TRUE(px.black(10, y)) << y;
    EXPECT_TRUE(px.black(310, y)) << y;
  }
  for (int x = 10; x <= 310; x += 7) {
    EXPECT_TRUE(px.black(x, 0)) << x;
    EXPECT_TRUE(px.black(x, 200)) << x;
  }
  ASSERT_EQ(cmd("activate form.buttons.grid3PB"), "ok");
  ASSERT_TRUE(wait_until([&] { return px.grab(win, 320, 201) && px.black(110, 1); }, taltest::kEventBoundMs));
  for (int x : {85, 160, 235}) EXPECT_FALSE(px.black(x, 1)) << x;
  for (int x : {110, 210}) {
    EXPECT_TRUE(px.black(x, 1)) << x;
    EXPECT_FALSE(px.black(x, 5)) << x;
  }
  for (int y : {67, 133}) EXPECT_TRUE(px.black(11, y)) << y;
  EXPECT_FALSE(px.black(11, 50));
}

// The hook answers a command once the toolkit has drawn what it changed:
// a choice made and a picture taken by two commands in one write, before the
// main loop has had a turn, shows the choice drawn (its label is drawn again
// only on the exposure that its change gives), the same as a picture taken
// after a later command.
TEST_F(MotifDemoTest, AShotAfterACommandShowsWhatTheCommandDrew) {
  start();
  const std::string now = tree.root + "/now.png", later = tree.root + "/later.png";
  std::string both = "option form.buttons.unitOM 1\nshot form.buttons.unitOM " + now + "\n";
  ASSERT_EQ(write(app.fifoFd, both.data(), both.size()), static_cast<ssize_t>(both.size()));
  auto lines = [&] {
    std::string t = file_text(app.replyFile);
    return static_cast<size_t>(std::count(t.begin(), t.end(), '\n'));
  };
  ASSERT_TRUE(wait_until([&] { return lines() >= app.repliesSeen + 2; }, taltest::kEventBoundMs));
  app.repliesSeen += 2;
  std::string replies = file_text(app.replyFile);
  EXPECT_EQ(replies.substr(replies.size() - 6), "ok\nok\n") << replies;
  EXPECT_EQ(dump_field(cmd("dump form.buttons.unitOM"), "managed"), "1");
  ASSERT_EQ(cmd("shot form.buttons.unitOM " + later), "ok");
  EXPECT_FALSE(file_text(now).empty());
  EXPECT_TRUE(file_text(now) == file_text(later)) << "the picture taken at once differs from the one taken later";
}

// A shot of a window that reaches past the screen's edge is refused; the
// program goes on.
TEST_F(MotifDemoTest, AShotOfAWindowPastTheEdgeIsRefusedAndTheProgramGoesOn) {
  start();
  std::string env = "DISPLAY=" + xvfb.name() + " ";
  std::string shellWin = run_text(env + "xdotool search --name 'Motif Demo' 2>/dev/null | head -1");
  ASSERT_FALSE(shellWin.empty());
  shellWin.pop_back();
  run_text(env + "xdotool windowmove --sync " + shellWin + " 1400 100");
  ASSERT_TRUE(wait_until([&]() { return dump_field(cmd("dump form"), "rootx") == "1400"; }, taltest::kEventBoundMs))
      << cmd("dump form");
  std::string png = tree.root + "/edge.png";
  EXPECT_EQ(cmd("shot form " + png), "error cannot write " + png);
  EXPECT_EQ(dump_field(cmd("dump form.buttons.errorPB"), "label"), "Error");
}

// A grid that was covered (here the window unmapped and mapped again, which
// clears the drawing area) is drawn again.
TEST_F(MotifDemoTest, TheGridIsDrawnAgainWhenExposed) {
  start();
  std::string da = cmd("dump form.gridDA");
  unsigned long win = std::stoul(dump_field(da, "window"));
  Pixels px(xvfb.name());
  ASSERT_NE(px.display(), nullptr);
  ASSERT_EQ(cmd("activate form.buttons.grid4PB"), "ok");
  ASSERT_TRUE(wait_until([&] { return px.grab(win, 320, 201) && px.black(85, 1); }, taltest::kEventBoundMs));
  std::string env = "DISPLAY=" + xvfb.name() + " ";
  std::string shellWin = run_text(env + "xdotool search --name 'Motif Demo' 2>/dev/null | head -1");
  ASSERT_FALSE(shellWin.empty());
  shellWin.pop_back();
  run_text(env + "xdotool windowunmap --sync " + shellWin + " windowmap --sync " + shellWin);
  // Column line at 85 and the solid frame at 10, as before.
  EXPECT_TRUE(wait_until([&]() { return px.grab(win, 320, 201) && px.black(85, 1) && px.black(10, 100); }, taltest::kEventBoundMs));
  EXPECT_TRUE(px.black(235, 1));
  EXPECT_TRUE(px.black(11, 150));
}

TEST_F(MotifDemoTest, PrinterSetupOkWritesTheSettingsFile) {
  start();
  ASSERT_EQ(cmd("activate form.buttons.printerPB"), "ok");
  std::string box = cmd("dump uxprinter_setup_shell.uxprinter_setup");
  EXPECT_EQ(dump_field(box, "mapped"), "1") << box;
  // First run: queue " ", PostScript, OK/Print insensitive.
  EXPECT_EQ(dump_field(cmd("dump *printerQueTxt_wgt"), "text"), " ");
  EXPECT_EQ(dump_field(cmd("dump *outputFormatTxtF_wgt"), "text"), "Postscript");
  EXPECT_EQ(dump_field(cmd("dump *printPB_wgt"), "sensitive"), "0");
  EXPECT_EQ(cmd("activate *printPB_wgt"), "error insensitive *printPB_wgt");
  EXPECT_EQ(dump_field(cmd("dump *paperOrientPortTgl_wgt"), "toggle"), "1");
  EXPECT_EQ(dump_field(cmd("dump *imageColorGrayscaleTgl_wgt"), "toggle"), "1");
  // Two queues listed: two buttons with their names, the others hidden.
  EXPECT_EQ(dump_field(cmd("dump *printerQue1PB_wgt"), "label"), "lp1");
  EXPECT_EQ(dump_field(cmd("dump *printerQue2PB_wgt"), "label"), "queue2");
  EXPECT_EQ(dump_field(cmd("dump *printerQue3PB_wgt"), "managed"), "0");
  EXPECT_EQ(taltest::fake_log(binDir, "tal_lpstat"), "[tal_lpstat] [-listall]\n");
  EXPECT_EQ(cmd("activate *printerQue2PB_wgt"), "ok");
  EXPECT_EQ(dump_field(cmd("dump *printerQueTxt_wgt"), "text"), "queue2");
  EXPECT_EQ(dump_field(cmd("dump *printPB_wgt"), "sensitive"), "1");
  EXPECT_EQ(cmd("activate *outputFormatJPEGPB_wgt"), "ok");
  EXPECT_EQ(dump_field(cmd("dump *outputFormatTxtF_wgt"), "text"), "JPEG");
  EXPECT_EQ(dump_field(cmd("dump *printerOptionsForm_wgt"), "sensitive"), "0");
  EXPECT_EQ(cmd("activate *outputFormatPSPB_wgt"), "ok");
  EXPECT_EQ(dump_field(cmd("dump *printerOptionsForm_wgt"), "sensitive"), "1");
  EXPECT_EQ(cmd("toggle *paperOrientLandTgl_wgt 1"), "ok");
  EXPECT_EQ(cmd("toggle *paperSizeA4Tgl_wgt 1"), "ok");
  EXPECT_EQ(cmd("toggle *imageSizeMaxTgl_wgt 1"), "ok");
  EXPECT_EQ(cmd("toggle *imagePositionOrignTgl_wgt 1"), "ok");
  EXPECT_EQ(cmd("toggle *imageColorFullColorTgl_wgt 1"), "ok");
  // Landscape: the preview area is 264 wide, 24 x 11 x 8.268 / 11.693 high.
  std::string da = cmd("dump *paperSizeDA_wgt");
  EXPECT_EQ(dump_field(da, "width"), "264");
  EXPECT_EQ(dump_field(da, "height"), std::to_string(static_cast<int>(24.0 * 11 * 8.268f / 11.693f)));
  EXPECT_EQ(cmd("activate uxprinter_setup_shell.uxprinter_setup.OK"), "ok");
  EXPECT_EQ(dump_field(cmd("dump uxprinter_setup_shell.uxprinter_setup"), "mapped"), "0");
  std::string file = file_text(home + "/.tavo_print_setup");
  ASSERT_EQ(file.size(), 160u);
  EXPECT_EQ(std::string(file.c_str()), "tavo_print_setup_file_format_2_13_98");
  EXPECT_EQ(std::string(file.c_str() + 100), "queue2");
  int32_t v[10];
  memcpy(v, file.data() + 120, sizeof v);
  EXPECT_EQ(v[0], 5);  // format
  EXPECT_EQ(v[1], 1);  // landscape
  EXPECT_EQ(v[2], 3);  // A4
  EXPECT_EQ(v[3], 0);  // full colour
  EXPECT_EQ(v[4], 1);  // origin
  EXPECT_EQ(v[5], 1);  // fit
  for (int i = 6; i < 10; ++i) EXPECT_EQ(v[i], 0);
}

TEST_F(MotifDemoTest, PrinterPreviewDrawsTheImageRectangle) {
  start();
  std::string shell = cmd("dump motifdemo");
  ASSERT_EQ(cmd("activate form.buttons.printerPB"), "ok");
  std::string da = cmd("dump *paperSizeDA_wgt");
  // Portrait 8.5 x 11: 24 x 11 x 8.5 / 11 = 204 by 264 preview pixels.
  ASSERT_EQ(dump_field(da, "width"), "204");
  ASSERT_EQ(dump_field(da, "height"), "264");
  double wi = std::stoi(dump_field(shell, "width")) / 72.0, hi = std::stoi(dump_field(shell, "height")) / 72.0;
  // Unscaled and centred, in preview inches (11 preview inches for 11 paper inches), 24 pixels each.
  int x = static_cast<int>((8.5 - wi) / 2 * 24), y = static_cast<int>((11 - hi) / 2 * 24);
  int w = static_cast<int>(wi * 24), h = static_cast<int>(hi * 24);
  Pixels px(xvfb.name());
  auto red = [&](int a, int b) { return px.pixel(a, b) == 0xFF0000u; };
  // Within one pixel: the preview truncates each product on its own.
  auto red_near = [&](int a, int b) {
    for (int da = -1; da <= 1; ++da)
      for (int db = -1; db <= 1; ++db)
        if (red(a + da, b + db)) return true;
    return false;
  };
  // Read once the dialog's exposure has drawn the left edge.
  const unsigned long win = std::stoul(dump_field(da, "window"));
  ASSERT_TRUE(wait_until([&] { return px.grab(win, 204, 264) && red_near(x, y + h / 2); }, taltest::kEventBoundMs));
  EXPECT_TRUE(red_near(x + w, y + h / 2));
  EXPECT_TRUE(red_near(x + w / 2, y));
  EXPECT_TRUE(red_near(x + w / 2, y + h));
  EXPECT_FALSE(red(x - 2, y + h / 2));
  EXPECT_FALSE(red(x + w / 4, y + 2));
}

TEST_F(MotifDemoTest, ShiftCtrlClickCountsPagesAndClicksSelectTiles) {
  start();
  std::string shell = cmd("dump motifdemo");
  ASSERT_EQ(cmd("activate form.buttons.printerPB"), "ok");
  Pixels px(xvfb.name());
  ASSERT_NE(px.display(), nullptr);
  auto root_xy = [&](const std::string &path, int dx, int dy) {
    unsigned long win = std::stoul(dump_field(cmd("dump " + path), "window"));
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(px.display(), win, DefaultRootWindow(px.display()), dx, dy, &rx, &ry, &child);
    return std::to_string(rx) + " " + std::to_string(ry);
  };
  std::string env = "DISPLAY=" + xvfb.name() + " ";
  std::string at = root_xy("*paperSize8x14Tgl_wgt", 5, 5);
  run_text(env + "xdotool mousemove " + at + " keydown shift keydown ctrl click 1 keyup ctrl keyup shift");
  // Page count 2: the printout size label shows floor((W - 0.5) x 2 + 0.5) by the same for H, in inches.
  int w = std::stoi(dump_field(shell, "width")), h = std::stoi(dump_field(shell, "height"));
  char want[64];
  snprintf(want, sizeof want, "Printout Size %d x %d", static_cast<int>(std::floor((w / 72.0 - 0.5) * 2 + 0.5)),
           static_cast<int>(std::floor((h / 72.0 - 0.5) * 2 + 0.5)));
  ASSERT_TRUE(wait_until([&]() { return dump_field(cmd("dump *superSizeLab_wgt"), "managed") == "1"; }, taltest::kEventBoundMs));
  EXPECT_EQ(dump_field(cmd("dump *superSizeLab_wgt"), "label"), want);
  // The paper size itself did not change.
  EXPECT_EQ(dump_field(cmd("dump *paperSize8x11Tgl_wgt"), "toggle"), "1");
  EXPECT_EQ(dump_field(cmd("dump *paperSize8x14Tgl_wgt"), "toggle"), "0");
  // A click on the lower right tile (cells of 102 x 132) fills it in black.
  run_text(env + "xdotool mousemove " + root_xy("*paperSizeDA_wgt", 150, 200) + " click 1");
  std::string da = cmd("dump *paperSizeDA_wgt");
  unsigned long daw = std::stoul(dump_field(da, "window"));
  EXPECT_TRUE(wait_until(
      [&]() {
        px.grab(daw, 204, 264);
        return px.black(102 + 20, 132 + 20);
      },
      taltest::kEventBoundMs));
  EXPECT_FALSE(px.black(20, 20));
}

TEST_F(MotifDemoTest, PrinterSetupCancelSavesNothingAndHelpOpensTheManual) {
  ASSERT_TRUE(taltest::fake_install(binDir, "acroread"));
  start({{"TAVO_BIN_ACROBAT", binDir}, {"TAVO_MANUALS_INST", "/docs/"}});
  ASSERT_EQ(cmd("activate form.buttons.printerPB"), "ok");
  EXPECT_EQ(cmd("activate uxprinter_setup_shell.uxprinter_setup.Help"), "ok");
  EXPECT_TRUE(wait_until([&]() { return !taltest::fake_log(binDir, "acroread").empty(); }, taltest::kEventBoundMs));
  EXPECT_EQ(taltest::fake_log(binDir, "acroread"), "[acroread] [/docs/cprinter.pdf]\n");
  EXPECT_EQ(cmd("activate uxprinter_setup_shell.uxprinter_setup.Cancel"), "ok");
  EXPECT_EQ(dump_field(cmd("dump uxprinter_setup_shell.uxprinter_setup"), "mapped"), "0");
  EXPECT_TRUE(file_text(home + "/.tavo_print_setup").empty());
}

TEST_F(MotifDemoTest, PrinterSetupCancelTakesBackTheChosenFormat) {
  start();
  ASSERT_EQ(cmd("activate form.buttons.printerPB"), "ok");
  EXPECT_EQ(cmd("activate *outputFormatGIFPB_wgt"), "ok");
  EXPECT_EQ(dump_field(cmd("dump *outputFormatTxtF_wgt"), "text"), "GIF");
  EXPECT_EQ(cmd("activate uxprinter_setup_shell.uxprinter_setup.Cancel"), "ok");
  EXPECT_TRUE(file_text(home + "/.tavo_print_setup").empty());
  // Reopened and committed with OK: PostScript (5) as before the Cancel.
  ASSERT_EQ(cmd("activate form.buttons.printerPB"), "ok");
  EXPECT_EQ(dump_field(cmd("dump *outputFormatTxtF_wgt"), "text"), "Postscript");
  EXPECT_EQ(cmd("activate uxprinter_setup_shell.uxprinter_setup.OK"), "ok");
  std::string file = file_text(home + "/.tavo_print_setup");
  ASSERT_EQ(file.size(), 160u);
  int32_t format = 0;
  memcpy(&format, file.data() + 120, 4);
  EXPECT_EQ(format, 5);
  // A format chosen and kept with OK is saved.
  ASSERT_EQ(cmd("activate form.buttons.printerPB"), "ok");
  EXPECT_EQ(cmd("activate *outputFormatJPEGPB_wgt"), "ok");
  EXPECT_EQ(cmd("activate uxprinter_setup_shell.uxprinter_setup.OK"), "ok");
  file = file_text(home + "/.tavo_print_setup");
  ASSERT_EQ(file.size(), 160u);
  memcpy(&format, file.data() + 120, 4);
  EXPECT_EQ(format, 3);
}

TEST_F(MotifDemoTest, OkPrintSendsTheChosenTilesAsPages) {
  write_setup(home, "lp1", 5);  // PostScript, portrait 8.5 x 11, greyscale, centred, unscaled
  start();
  std::string shell = cmd("dump motifdemo");
  ASSERT_EQ(cmd("activate form.buttons.printerPB"), "ok");
  Pixels px(xvfb.name());
  ASSERT_NE(px.display(), nullptr);
  auto root_xy = [&](const std::string &path, int dx, int dy) {
    unsigned long win = std::stoul(dump_field(cmd("dump " + path), "window"));
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(px.display(), win, DefaultRootWindow(px.display()), dx, dy, &rx, &ry, &child);
    return std::to_string(rx) + " " + std::to_string(ry);
  };
  std::string env = "DISPLAY=" + xvfb.name() + " ";
  run_text(env + "xdotool mousemove " + root_xy("*paperSize8x14Tgl_wgt", 5, 5) +
           " keydown shift keydown ctrl click 1 keyup ctrl keyup shift");
  ASSERT_TRUE(wait_until([&]() { return dump_field(cmd("dump *superSizeLab_wgt"), "managed") == "1"; }, taltest::kEventBoundMs));
  // Page count 2 on a 204 x 264 preview: cells of 102 x 132. Tiles 3 and 0.
  run_text(env + "xdotool mousemove " + root_xy("*paperSizeDA_wgt", 150, 200) + " click 1");
  run_text(env + "xdotool mousemove " + root_xy("*paperSizeDA_wgt", 30, 30) + " click 1");
  unsigned long daw = std::stoul(dump_field(cmd("dump *paperSizeDA_wgt"), "window"));
  ASSERT_TRUE(wait_until(
      [&]() {
        px.grab(daw, 204, 264);
        return px.black(102 + 20, 132 + 20) && px.black(20, 20);
      },
      taltest::kEventBoundMs));
  EXPECT_FALSE(px.black(102 + 20, 20));
  ASSERT_EQ(cmd("activate *printPB_wgt"), "ok");
  ASSERT_TRUE(wait_until(
      [&]() { return taltest::fake_stdin(binDir, "lpr").find("%%Trailer\n") != std::string::npos; }, taltest::kEventBoundMs));
  EXPECT_EQ(taltest::fake_log(binDir, "lpr"), "[lpr] [-Plp1] [-l]\n");
  std::string in = taltest::fake_stdin(binDir, "lpr");
  EXPECT_EQ(in.substr(0, 15), "%!PS-Adobe-2.0\n");
  EXPECT_NE(in.find("%%Pages: 2\n"), std::string::npos);
  // The frame is the shell's window; tiles of floor(w / 2 + 0.5) x floor(h / 2 + 0.5),
  // the second (tile 3) reaching the edge: page 1 is tile 0, page 2 tile 3.
  int w = std::stoi(dump_field(shell, "width")), h = std::stoi(dump_field(shell, "height"));
  int tw = static_cast<int>(std::floor(w / 2.0 + 0.5)), th = static_cast<int>(std::floor(h / 2.0 + 0.5));
  size_t p1 = in.find("%%Page: 1 1\n"), p2 = in.find("%%Page: 2 2\n");
  ASSERT_NE(p1, std::string::npos);
  ASSERT_NE(p2, std::string::npos);
  char dims[64];
  snprintf(dims, sizeof dims, "\n%d %d 8\t\t\t%% dimensions of data\n", tw, th);
  EXPECT_NE(in.substr(p1, p2 - p1).find(dims), std::string::npos) << dims;
  snprintf(dims, sizeof dims, "\n%d %d 8\t\t\t%% dimensions of data\n", w - tw, h - th);
  EXPECT_NE(in.substr(p2).find(dims), std::string::npos) << dims;
  EXPECT_EQ(in.find("%%Page: 3"), std::string::npos);
}

TEST_F(MotifDemoTest, HardcopyToFileWritesTheNamedPictureOfTheFrame) {
  write_setup(home, " ", 2);  // GIF
  start();
  std::string shell = cmd("dump motifdemo");
  time_t before = time(nullptr);
  ASSERT_EQ(cmd("activate form.buttons.hardcopyFilePB"), "ok");
  std::string path;
  ASSERT_TRUE(wait_until(
      [&]() {
        glob_t g;
        bool found = glob((home + "/DEMO*.gif").c_str(), 0, nullptr, &g) == 0 && g.gl_pathc == 1;
        if (found) path = g.gl_pathv[0];
        globfree(&g);
        return found && taltest::file_text(path).size() > 13 && file_text(path).back() == 0x3B;
      },
      taltest::kEventBoundMs));
  time_t after = time(nullptr);
  auto name_at = [](time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    char b[64];
    snprintf(b, sizeof b, "DEMO%02d%02d%02d%02d.gif", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
    return std::string(b);
  };
  std::string base = path.substr(path.rfind('/') + 1);
  EXPECT_TRUE(base == name_at(before) || base == name_at(after)) << base;
  // The frame of a shell with no window manager is the shell's window.
  std::string size = run_text("/usr/bin/identify -format '%w %h' '" + path + "'");
  EXPECT_EQ(size, dump_field(shell, "width") + " " + dump_field(shell, "height"));
}

TEST_F(MotifDemoTest, HardcopyToPrinterRunsLprWithItsArgumentVector) {
  write_setup(home, "lp1", 3);  // JPEG
  start();
  ASSERT_EQ(cmd("activate form.buttons.hardcopyPrintPB"), "ok");
  ASSERT_TRUE(wait_until([&]() { return !taltest::fake_log(binDir, "lpr").empty(); }, taltest::kEventBoundMs));
  EXPECT_EQ(taltest::fake_log(binDir, "lpr"), "[lpr] [-Plp1]\n");
  ASSERT_TRUE(wait_until(
      [&]() {
        std::string s = taltest::fake_stdin(binDir, "lpr");
        return s.size() > 4 && s.substr(s.size() - 2) == "\xFF\xD9";
      },
      taltest::kEventBoundMs));
  EXPECT_EQ(taltest::fake_stdin(binDir, "lpr").substr(0, 2), "\xFF\xD8");
  taltest::gui_app_stop(&app);

  unlink((binDir + "lpr.log").c_str());
  unlink((binDir + "lpr.stdin").c_str());
  write_setup(home, "lp1", 5);  // PostScript
  ASSERT_TRUE(start_app(&second, demo()));
  ASSERT_EQ(send(&second, "activate form.buttons.hardcopyPrintPB"), "ok");
  ASSERT_TRUE(wait_until(
      [&]() { return taltest::fake_stdin(binDir, "lpr").find("%%Trailer\n") != std::string::npos; }, taltest::kEventBoundMs));
  EXPECT_EQ(taltest::fake_log(binDir, "lpr"), "[lpr] [-Plp1] [-l]\n");
  EXPECT_EQ(taltest::fake_stdin(binDir, "lpr").substr(0, 24), "%!PS-Adobe-2.0 EPSF-2.0\n");
}

TEST_F(MotifDemoTest, HookOptionTextToggleAndSelect) {
  start();
  EXPECT_EQ(cmd("option form.buttons.unitOM 1"), "ok");
  EXPECT_EQ(cmd("text form.buttons.nameTF hello world"), "ok");
  EXPECT_EQ(dump_field(cmd("dump form.buttons.nameTF"), "text"), "hello world");
  EXPECT_EQ(cmd("toggle form.buttons.flagTB 1"), "ok");
  EXPECT_EQ(dump_field(cmd("dump form.buttons.flagTB"), "toggle"), "1");
  EXPECT_EQ(cmd("select *itemsLS 1 3"), "ok");
  EXPECT_EQ(cmd("option form.buttons.unitOM 7"), "error no such choice");
  EXPECT_EQ(cmd("activate form.no.such"), "error no widget form.no.such");
  EXPECT_EQ(cmd("frobnicate form"), "error unknown command frobnicate");
  std::string out = taltest::gui_app_output(app);
  EXPECT_NE(out.find("option B\ntext hello world\ntoggled 1\nselected 1\nselected 1 3\n"), std::string::npos) << out;
}

TEST_F(MotifDemoTest, PopupMenuOnItsButtonOnly) {
  start();
  std::string da = cmd("dump form.gridDA");
  Pixels px(xvfb.name());
  ASSERT_NE(px.display(), nullptr);
  int rx = 0, ry = 0;
  Window child;
  XTranslateCoordinates(px.display(), std::stoul(dump_field(da, "window")), DefaultRootWindow(px.display()), 50, 50,
                        &rx, &ry, &child);
  std::string env = "DISPLAY=" + xvfb.name() + " xdotool mousemove " + std::to_string(rx) + " " + std::to_string(ry);
  run_text(env + " click 1");
  EXPECT_EQ(dump_field(cmd("dump *gridMenu"), "managed"), "0");
  run_text(env + " click --delay 0 3");
  EXPECT_TRUE(wait_until([&]() { return dump_field(cmd("dump *gridMenu"), "managed") == "1"; }, taltest::kEventBoundMs));
}

TEST_F(MotifDemoTest, AlertBoxGetsTitleAndText) {
  start();
  ASSERT_EQ(cmd("activate form.buttons.alertPB"), "ok");
  ASSERT_TRUE(wait_until([&]() { return !taltest::fake_log(binDir, "alertbox").empty(); }, taltest::kEventBoundMs));
  EXPECT_EQ(taltest::fake_log(binDir, "alertbox"), "[alertbox] [Demo Title] [Demo text]\n");
}

TEST_F(MotifDemoTest, RealClickOnAButtonFoundByWindowTitle) {
  start();
  std::string row = cmd("dump form.buttons");
  std::string button = cmd("dump form.buttons.errorPB");
  int x = std::stoi(dump_field(row, "x")) + std::stoi(dump_field(button, "x")) + 5;
  int y = std::stoi(dump_field(row, "y")) + std::stoi(dump_field(button, "y")) + 5;
  std::string env = "DISPLAY=" + xvfb.name() + " ";
  std::string win = run_text(env + "xdotool search --name 'Motif Demo' 2>/dev/null | head -1");
  ASSERT_FALSE(win.empty());
  win.pop_back();
  run_text(env + "xdotool mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y) +
           " click 1");
  EXPECT_TRUE(wait_until([&]() { return dump_field(cmd("dump uxmsgbox_shell.uxmsgbox"), "mapped") == "1"; }, taltest::kEventBoundMs));
  EXPECT_EQ(dump_field(cmd("dump uxmsgbox_shell.uxmsgbox.Message"), "label"), "Demo error");
}

}  // namespace
