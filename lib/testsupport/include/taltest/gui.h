// Test support for GUI programs: a private Xvfb display per test, a program
// driven through the Motif library's test hook (commands on a FIFO, replies
// in a file), and fakes of outside programs that log their argument vector
// (and, when asked, their standard input) in the tree.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/tree.h"

namespace taltest {

struct Xvfb {
  int number = -1;  // display number, -1 when not running
  pid_t pid = -1;
  std::string name() const { return ":" + std::to_string(number); }
};

// Starts "Xvfb :N -screen 0 <width>x<height>x<depth> -nolisten tcp -noreset"
// on a free display number; waits until it accepts connections.  The server dies with
// the test process even when the test is killed.
bool xvfb_start(Xvfb *x, int depth = 24, std::string *error = nullptr, int width = 1600, int height = 1200);
// Terminates and reaps the server (SIGKILL after 3 s); safe to call twice.
void xvfb_stop(Xvfb *x);

struct GuiApp {
  pid_t pid = -1;
  std::string fifo, replyFile, outFile;
  int fifoFd = -1;
  size_t repliesSeen = 0;
};

// Starts program (full path) with args on the display, the hook FIFO and the
// reply file in the tree (plus extra environment), standard output and error
// to a file.  Waits until the hook answers (at most timeoutMs).
bool gui_app_start(Tree *t, const Xvfb &x, GuiApp *app, const std::string &program,
                   const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {},
                   int timeoutMs = kStartBoundMs);
// Sends one hook command and returns its reply line ("timeout" when none came).
std::string gui_send(GuiApp *app, const std::string &command, int timeoutMs = kEventBoundMs);
// Terminates the program (SIGKILL after 3 s) and closes the FIFO.  A pid
// that is no longer an unreaped child of this process is not signalled.
void gui_app_stop(GuiApp *app);
// Everything the program printed so far.
std::string gui_app_output(const GuiApp &app);

// A field of a dump reply ("label=OK|" gives "OK"), empty when absent.
std::string dump_field(const std::string &reply, const std::string &name);

// The colour "RRGGBB" of the pixel at x, y (the middle of the window when
// negative) of a widget's window, from a shot the hook writes to png; ""
// when no shot could be taken or read.  The hook answers once the toolkit
// has drawn what the commands before changed.
std::string shot_pixel(GuiApp *app, const std::string &path, const std::string &png, int x = -1, int y = -1);
// Takes shots until that pixel is want (a state the program reaches by a
// timer or another process shows a moment later), at most timeoutMs; the
// last colour seen goes to *seen.
bool wait_pixel(GuiApp *app, const std::string &path, const std::string &png, const std::string &want, int x = -1,
                int y = -1, std::string *seen = nullptr, int timeoutMs = kEventBoundMs);

// The text of the message box (lib/motif's uxMsg dialog) once the program
// has it up, read and then closed with its OK button; "" when it did not
// come within timeoutMs.
std::string gui_message_told(GuiApp *app, int timeoutMs = kEventBoundMs);

// Installs a fake of an outside program in the tree's private program
// directory (TAVO_BIN): every run appends a line "[argv0] [argv1] ..." to
// <dir>/<name>.log, prints output on its standard output and, with
// readStdin, appends its standard input to <dir>/<name>.stdin.
bool fake_install(const std::string &binDir, const std::string &name, const std::string &output = "",
                  bool readStdin = false);
std::string fake_log(const std::string &binDir, const std::string &name);
std::string fake_stdin(const std::string &binDir, const std::string &name);

// Whole file as text; empty when missing.
std::string file_text(const std::string &path);
// Polls cond every 20 ms until it holds or timeoutMs has passed.
bool wait_until(const std::function<bool()> &cond, int timeoutMs);

// Fixture: tree, private TAVO_BIN (<root>/bin/) and HOME (<root>/home), and
// an Xvfb display of depth(); everything is stopped in TearDown.  The fixture
// keeps the pid of every program start_app started (the GuiApp records are
// the tests' own and may be gone by then) and signals only those still
// running as its children.
class GuiTest : public TreeTest {
protected:
  virtual int depth() { return 24; }
  void SetUp() override;
  void TearDown() override;
  bool start_app(GuiApp *app, const std::string &program, const std::vector<std::string> &args = {},
                 const std::map<std::string, std::string> &env = {});
  // The same on another server (a screen of another size).
  bool start_app_on(const Xvfb &display, GuiApp *app, const std::string &program,
                    const std::vector<std::string> &args = {}, const std::map<std::string, std::string> &env = {});
  std::string send(GuiApp *app, const std::string &command) { return gui_send(app, command); }
  Xvfb xvfb;
  std::string binDir, home;
  std::vector<pid_t> appPids;
};

// The standard output of a shell command (the tests' own tools: xdotool,
// ImageMagick), "" when it cannot run.
std::string run_text(const std::string &cmd);

} // namespace taltest
