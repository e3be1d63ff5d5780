// Test support of the archive window: a tree with the stream's and the
// archive's key names, a private program directory whose "vez" holds the
// real archive programs, an archive directory, lamp pictures, a fake
// terminal program, tsvault driven through the test hook, a writer of pulses
// on unit 0 in a child process, and a look at the archive segment.
#pragma once

#include <atomic>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "../../tscast/tests/cast_fixture.h"
#include "tal/sem.h"
#include "tal/shmem.h"
#include "taltest/gui.h"
#include "small_screen.h"
#include "tsvaultlib.h"
#include "zel8ts.h"
#include "zel8ts_reader.h"

namespace tsvgui {

using taltest::dump_field;
using taltest::wait_until;

using taltest::run_text;

inline void write_lamp(const std::string &path, const char *colour) {
  std::ofstream f(path);
  f << "/* XPM */\nstatic char *lamp[] = {\n\"30 38 1 1\",\n\"a c " << colour << "\",\n";
  for (int y = 0; y < 38; ++y) f << "\"" << std::string(30, 'a') << "\"" << (y < 37 ? ",\n" : "\n");
  f << "};\n";
}

// A file of the given size.
inline void make_file(const std::string &path, size_t bytes) {
  std::ofstream f(path, std::ios::binary);
  f << std::string(bytes, 'x');
}

inline std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) out.push_back(line);
  return out;
}

// A line built by columns: pad(c) appends blanks up to column c.
struct Line {
  std::string s;
  Line &pad(size_t c) {
    if (s.size() < c) s.append(c - s.size(), ' ');
    return *this;
  }
  Line &add(const std::string &t) {
    s += t;
    return *this;
  }
};

class TsVaultGui : public taltest::GuiTest {
protected:
  std::vector<std::string> keyNames() override {
    std::vector<std::string> k = casttest::stream_keys();
    k.push_back(TSV_MEMORY_NAME);
    k.push_back(TSV_CLUSTER_NAME);
    return k;
  }

  void SetUp() override {
    GuiTest::SetUp();
    if (HasFatalFailure()) return;
    casttest::write_config(TS_WRITER_ZEL8MAIN);
    archive = tree.root + "/archive";
    ASSERT_EQ(mkdir(archive.c_str(), 0775), 0);
    ASSERT_EQ(chmod(archive.c_str(), 0775), 0);
    write_setup("");
    // The archive programs and tsselect as the library and the window start them.
    ASSERT_EQ(symlink((std::string(taltest::build_bin_dir()) + "vez").c_str(), (binDir + "vez").c_str()), 0);
    ASSERT_TRUE(taltest::fake_install(binDir, "talterm"));
    bitmaps = tree.root + "/bitmaps/";
    mkdir(bitmaps.c_str(), 0755);
    write_lamp(bitmaps + "ascope_lampoff.pm", "#404040");
    write_lamp(bitmaps + "ascope_lampred.pm", "#FF0000");
    write_lamp(bitmaps + "ascope_lampgrn.pm", "#00FF00");
    write_lamp(bitmaps + "ascope_lampyel.pm", "#FFFF00");
    TsVaultLibHandleInit(&peek);
  }

  void TearDown() override {
    if (HasFailure())
      for (taltest::GuiApp *a : started) printf("--- output of tsvault:\n%s", taltest::gui_app_output(*a).c_str());
    if (HasFailure() && (peek.lAttached || attach_peek())) {
      printf("--- archive messages:\n");
      for (uint32_t s = 1, last = TsVaultLibLastMessageSeq(&peek); s <= last; ++s) {
        char *t = TsVaultLibGetMessage(&peek, s);
        printf("%s\n", t ? t : "");
        free(t);
      }
      printf("--- action %d state %u dir %s flags %x\n", peek.pMem->status.iAction, peek.pMem->status.iState,
             peek.pMem->setup.sDirectory, peek.pMem->iDirFlags);
    }
    stop_writer();
    if (reader) zel8tsDetach(reader);
    reader = nullptr;
    // The engine and the watchdog outlive the window by design: ended here by their checked ids.
    if (peek.lAttached || attach_peek()) {
      // Being stopped: neither starts the other again once it is killed.
      std::atomic_ref<int32_t>(peek.pStatus->iAction).store(TSV_EXIT);
      const int32_t pids[2] = {peek.pMem->iExecPid, peek.pMem->iWatchPid};
      const char *names[2] = {"TsVaultExec", "TsVaultWatch"};
      for (int i = 0; i < 2; ++i) {
        if (stoppedPid == pids[i]) kill(pids[i], SIGCONT);
        if (lTsVaultPidIsProgram(pids[i], names[i])) kill(pids[i], SIGKILL);
      }
      TsVaultLibDetach(&peek);
    }
    GuiTest::TearDown();
    taltest::xvfb_stop(&small);
    if (lClusterExists(TSV_SEM_SETUP)) kill_sem_set(TSV_SEM_SETUP);
  }

  void write_setup(const std::string &extra) {
    std::ofstream conf(tree.config + TSV_SETUP_FILE);
    conf << "tsvaultlib_setup.iInventorySize = 100\n";
    conf << "tsvaultlib_setup.sDirectory = \"" << archive << "\"\n" << extra;
  }

  std::map<std::string, std::string> env() {
    const char *path = getenv("PATH");
    return {{"TAVO_BITMAPS", bitmaps}, {"PATH", binDir + ":" + (path ? path : "/usr/bin:/bin")}};
  }

  // On a screen of the operator's size (1400 x 1000), private to the test.
  void start_small(taltest::GuiApp *app) {
    ASSERT_TRUE(smallscreen::start(&small, 1400, 1000));
    ASSERT_TRUE(start_app_on(small, app, std::string(taltest::build_bin_dir()) + "tsvault", {}, env()))
        << taltest::gui_app_output(*app);
    started.push_back(app);
  }

  void start(taltest::GuiApp *app) {
    ASSERT_TRUE(start_app(app, std::string(taltest::build_bin_dir()) + "tsvault", {}, env()))
        << taltest::gui_app_output(*app);
    started.push_back(app);
  }

  // This process as a stop-tool client of the running archive (it starts nothing).
  bool attach_peek() {
    if (peek.lAttached) return true;
    if (!ltal_shmem_exists(TSV_MEMORY_NAME, false)) return false;
    return tal_ok(TsVaultLibAttach(&peek, TSV_ATTACH_STOP));
  }

  zel8tsStream *stream() {
    if (!reader) {
      tal_status st = 0;
      reader = zel8tsAttach(&st, 0, TS_WRITER_SWITCHER);
    }
    return reader;
  }

public:
  std::string gui(taltest::GuiApp *app, const std::string &c) { return send(app, c); }

protected:
  std::string cmd(taltest::GuiApp *app, const std::string &c) { return send(app, c); }
  std::string text(taltest::GuiApp *app, const std::string &w) { return dump_field(send(app, "dump *" + w), "text"); }
  std::string label(taltest::GuiApp *app, const std::string &w) {
    return dump_field(send(app, "dump *" + w), "label");
  }
  std::string managed(taltest::GuiApp *app, const std::string &w) {
    return dump_field(send(app, "dump *" + w), "managed");
  }
  std::vector<std::string> lines(taltest::GuiApp *app) {
    return split_lines(dump_field(send(app, "items *archList_wgt"), "text"));
  }
  std::string selected(taltest::GuiApp *app) { return dump_field(send(app, "items *archList_wgt"), "selected"); }
  bool wait_text(taltest::GuiApp *app, const std::string &w, const std::string &want, int ms = taltest::kEventBoundMs) {
    return wait_until([&] { return text(app, w) == want; }, ms);
  }
  bool wait_lines(taltest::GuiApp *app, size_t n, int ms = taltest::kEventBoundMs) {
    return wait_until([&] { return lines(app).size() == n; }, ms);
  }
  // The engine is idle on a settled directory: Action and Action Status say
  // Stop and Status says "OK ".  The library refuses a Mount, Init or Record
  // while the engine still works, with a message: the end of a Mount clears
  // the directory flags (Status "OK ") before its state returns to Stop, and
  // the directory and its title show while its scan still runs.  So a test
  // waits for this before it presses one of them (never right after a press
  // that the action view has not shown yet).
  bool wait_idle(taltest::GuiApp *app, int ms = taltest::kEventBoundMs) {
    return wait_until([&] {
      return text(app, "archStatTxtF_wgt") == "OK " && text(app, "archActionTxtF_wgt") == "Stop" &&
             text(app, "archActionStatusTxtF_wgt").rfind("Stop", 0) == 0;
    }, ms);
  }
  // Real clicks on list lines (1 = first; lines of the 6 x 13 font are 15
  // pixels apart): the first plain, the others with Ctrl held, each past the
  // window in which a second press counts as a double click.
  void click_lines(taltest::GuiApp *app, const std::vector<int> &positions) {
    unsigned long win = std::stoul(dump_field(send(app, "dump *archList_wgt"), "window"));
    for (size_t i = 0; i < positions.size(); ++i) {
      std::string c = "DISPLAY=" + xvfb.name() + " xdotool mousemove --window " + std::to_string(win) + " 60 " +
                      std::to_string(9 + 15 * (positions[i] - 1)) + (i ? " keydown ctrl click 1 keyup ctrl" : " click 1");
      ASSERT_EQ(system(c.c_str()), 0);
      usleep(650000);
    }
  }
  // The shared message box shows text.
  bool wait_box(taltest::GuiApp *app, const std::string &want, int ms = taltest::kEventBoundMs) {
    return wait_until([&] {
      return dump_field(send(app, "dump *uxmsgbox_shell.uxmsgbox"), "mapped") == "1" &&
             dump_field(send(app, "dump *uxmsgbox_shell.uxmsgbox.Message"), "label") == want;
    }, ms);
  }
  void close_box(taltest::GuiApp *app) { EXPECT_EQ(send(app, "activate *uxmsgbox_shell.uxmsgbox.OK"), "ok"); }

  // A child that attaches as writer 1, puts the pulse information and then a
  // pulse every 20 ms of pulse time (about 50 a second) until told to stop.
  void start_writer() {
    std::string stop = tree.root + "/writer.stop";
    unlink(stop.c_str());
    writerPid = fork_child([stop] {
      tal_status st = 0;
      zel8tsStream *w = zel8tsAttach(&st, 0, TS_WRITER_ZEL8MAIN);
      if (!w || !zel8tsSetWriterState(w, true)) return 1;
      zel8PulseInfo info = casttest::known_info(1);
      iTsPutPulseInfo(w, &info);
      for (uint32_t k = 0; access(stop.c_str(), F_OK) != 0; ++k) {
        zel8PulseHdr h = casttest::known_hdr(k + 1);
        h.iTimeUTC = 1700000000 + k / 50;
        h.iMSecUTC = static_cast<uint16_t>(k % 50 * 20);
        if (tal_ok(iTsAllocPulseIQ(w, &h, 1, 20))) {
          h.iNumVecs = 20;
          zel8tsIQ x[20];
          for (int j = 0; j < 20; ++j) x[j] = casttest::known_sample(k + 1, 0, j);
          iTsPutPulseIQ(w, &h, 0, x, 20);
          iTsPutPulseHdr(w, &h);
        }
        usleep(20000);
      }
      zel8tsDetach(w);
      return 0;
    });
  }
  void stop_writer() {
    if (writerPid <= 0) return;
    std::ofstream(tree.root + "/writer.stop") << "";
    int st;
    taltest::wait_child(writerPid, taltest::kEventBoundMs, &st);
    writerPid = -1;
  }

  // Files of a directory, title file excluded, sorted.
  static std::vector<std::string> files_of(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
      while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && n != TS_VAULT_TITLE_FILE) names.push_back(n);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string archive, bitmaps;
  TsVaultLibHandle peek{};
  zel8tsStream *reader = nullptr;
  pid_t writerPid = -1;
  pid_t stoppedPid = 0;
  std::vector<taltest::GuiApp *> started;
  // The programs a test starts live as long as the fixture: its tear-down
  // stops them (and prints their output) after the test body has returned.
  taltest::GuiApp app, first, second, other;
  taltest::Xvfb small;   // stopped after the programs, in the tear-down
};

} // namespace tsvgui
