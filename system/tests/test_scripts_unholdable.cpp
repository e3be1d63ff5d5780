// Numbers in the set-up files that their fields cannot hold: the switch
// that lets the control processor move the antenna set to 256 (an 8-bit
// field), and the receiver's clock and the rays' hold-off set to nan.  Each
// is no number for its field and the field keeps its default: the signal
// processor names the key and the value as the file holds it in the file's
// report, the control processor (which repairs what it reads) says it as a
// repair, each once, and the radar starts and scans.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "radar_fixture.h"
#include "taltest/bounds.h"

using systest::read_file;
using systest::Shell;

namespace {

struct Unholdable {
  const char *file, *key, *value, *program, *said;
} const kValues[] = {
    {"kor8.conf", "kor8_nv.lsio_control_okay", "256", "kor8main", "kor8_nv.lsio_control_okay changed from 256 to 1"},
    {"zel8.conf", "zel8NV.fSyClk", "nan", "zel8main",
     "Setup file not read whole: zel8NV.fSyClk = nan is no number for its field"},
    {"zel8.conf", "zel8NV.iMinRayHoldoff", "NaN", "zel8main",
     "Setup file not read whole: zel8NV.iMinRayHoldoff = NaN is no number for its field"},
};

// Sets the line of key in the file at path to value (added when missing).
void set_line(const std::string &path, const std::string &key, const std::string &value) {
  std::string text = read_file(path);
  const std::string line = key + " = " + value + "\n";
  const std::regex own("(^|\n)" + std::regex_replace(key, std::regex("[.\\[\\]]"), "\\$&") + " = [^\n]*\n");
  text = std::regex_search(text, own) ? std::regex_replace(text, own, "$1" + line) : text + line;
  ASSERT_TRUE(systest::write_file(path, text));
}

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

struct Ray {
  double az = NAN, el = NAN;
};

// The rays of a zel8rays run: azimuth and elevation of each ray line.
std::vector<Ray> rays_of(const std::string &out) {
  std::vector<Ray> rays;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    int number = 0;
    Ray r;
    if (words >> number >> r.az >> r.el) rays.push_back(r);
  }
  return rays;
}

class UnholdableSetup : public systest::RadarTest {
protected:
  void SetUp() override {
    makeEditStart([this] {
      for (const Unholdable &u : kValues) set_line(tree.config + u.file, u.key, u.value);
    });
  }
  Shell rays(int n) {
    return systest::shell(&tree,
                          "'" + systest::bin("zel8rays") + "' -n " + std::to_string(n) + " -bins 20 -every 1",
                          2 * taltest::kEventBoundMs);
  }
};

TEST_F(UnholdableSetup, EachIsSaidOnceAndTheRadarScans) {
  ASSERT_EQ(started.code, 0) << started.out;
  for (const Unholdable &u : kValues) {
    SCOPED_TRACE(u.key);
    const std::string logged = log(u.program);
    EXPECT_EQ(count_of(logged, u.said), 1u) << logged;
    // The start lists it among the processor's warnings, with its file.
    std::istringstream lines(started.out);
    std::string listed;
    for (std::string line; std::getline(lines, line);)
      if (line.find(u.said) != std::string::npos) listed = line;
    EXPECT_NE(listed.find(tree.config + u.file), std::string::npos) << started.out;
    EXPECT_NE(started.out.find(std::string(u.program) + " started with warnings"), std::string::npos)
        << started.out;
  }
  // The control processor repairs the switch: no start-up error, which would
  // hold the antenna.
  EXPECT_EQ(log("kor8main").find("Configuration/Startup errors"), std::string::npos) << log("kor8main");

  // The antenna moves (the control switch kept its default, on) at the
  // tree's 0.5 degrees elevation, and goes on moving.
  for (int pass = 0; pass < 2; pass++) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    Shell got = rays(40);
    ASSERT_EQ(got.code, 0) << got.out;
    const std::vector<Ray> r = rays_of(got.out);
    ASSERT_EQ(r.size(), 40u) << got.out;
    double advance = 0;
    for (size_t i = 1; i < r.size(); i++) {
      double d = std::fmod(r[i].az - r[i - 1].az + 540.0, 360.0) - 180.0;
      EXPECT_GE(d, -0.05) << "the azimuth goes back\n" << got.out;
      advance += d;
    }
    EXPECT_GT(advance, 0.2) << "the antenna stands\n" << got.out;
    for (const Ray &ray : r) EXPECT_NEAR(ray.el, 0.5, 0.2) << got.out;
  }
}

// A radar whose set-up files are not read whole: the rays it gives and the
// diagnostics word of its signal processor as the V view shows it.
class NotWholeRadar : public systest::RadarTest {
protected:
  void expectRays() {
    Shell got = systest::shell(&tree, "'" + systest::bin("zel8rays") + "' -n 10 -bins 20 -every 1",
                               2 * taltest::kEventBoundMs);
    ASSERT_EQ(got.code, 0) << got.out;
    EXPECT_EQ(rays_of(got.out).size(), 10u) << got.out;
  }
  // The word of the view's "Diagnostics: FAIL (...)" line; the view in *view.
  void diagnosticsWord(unsigned long *word, std::string *view) {
    Shell tty = systest::shell(&tree,
                               "'" + systest::bin("zel8tty") + "' -timeout " + std::to_string(taltest::kEventBoundMs) +
                                   " -k '\\eV\\r' -w 'Processes and Threads' -w 'ZEL8> ' -k 'Q\\r' -w 'Exiting Setups'",
                               2 * taltest::kEventBoundMs);
    *view = tty.out;
    ASSERT_EQ(tty.code, 0) << tty.out;
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(tty.out, m, std::regex("Diagnostics: (\\(Cards skipped\\) )?FAIL \\(([0-9A-F]{8})\\)")))
        << tty.out;
    *word = std::stoul(m[2], nullptr, 16);
  }
};

// A value of letters in zel8.conf and a number beyond its field in
// lineplan.conf: each file is read on (the radar starts and gives rays),
// yet counts as a failed read where the processor acts on one: its
// diagnostics word holds "Error loading setup files" (0x40) and, the
// lineplan having routed no card, "Error(s) in lineplan configuration"
// (0x200).  Each program that reads lineplan.conf names the value once.
class NotWholeSetup : public NotWholeRadar {
protected:
  void SetUp() override {
    makeEditStart([this] {
      set_line(tree.config + "zel8.conf", "zel8NV.fprf", "abc");
      set_line(tree.config + "lineplan.conf", "lplConfig.OrdaPanelTest.iKx44UnitExtA", "4294967296");
    });
  }
};

TEST_F(NotWholeSetup, TheRadarRunsAndItsDiagnosticsWordSaysSo) {
  ASSERT_EQ(started.code, 0) << started.out;
  const std::string lineplan = "lplConfig.OrdaPanelTest.iKx44UnitExtA = 4294967296 is no number for its field";
  EXPECT_EQ(count_of(log("kor8main"), lineplan), 1u) << log("kor8main");
  EXPECT_EQ(count_of(log("zel8main"), lineplan), 1u) << log("zel8main");
  EXPECT_EQ(count_of(log("zel8main"), "zel8NV.fprf = abc is no number for its field"), 1u) << log("zel8main");

  expectRays();
  unsigned long word = 0;
  std::string view;
  ASSERT_NO_FATAL_FAILURE(diagnosticsWord(&word, &view));
  EXPECT_NE(word & 0x40, 0u) << view;
  EXPECT_NE(word & 0x200, 0u) << view;
  EXPECT_NE(view.find("0x00000040 : Error loading setup files"), std::string::npos) << view;
  EXPECT_NE(view.find("0x00000200 : Error(s) in lineplan configuration"), std::string::npos) << view;
}

// Letters in a number field of setup_ant.conf, no other file damaged.  The
// control processor, the first to attach the antenna library, builds it
// from the file's other entries; the signal processor attaches later, gets
// the failed read, says it and notes "Could not start TAVO antenna library"
// (0x80) in its diagnostics word, and runs on attached to the segment.
class AntSetupNotWhole : public NotWholeRadar {
protected:
  void SetUp() override {
    makeEditStart([this] { set_line(tree.config + "setup_ant.conf", "ant_manual_setup.ignd_hgt", "abc"); });
  }
};

TEST_F(AntSetupNotWhole, TheSignalProcessorSaysItCouldNotStartTheAntennaLibraryAndRuns) {
  ASSERT_EQ(started.code, 0) << started.out;
  const std::string said = "ant_manual_setup.ignd_hgt = abc is no number for its field";
  EXPECT_EQ(count_of(log("kor8main"), said), 1u) << log("kor8main");
  EXPECT_EQ(count_of(log("zel8main"), said), 1u) << log("zel8main");

  expectRays();
  unsigned long word = 0;
  std::string view;
  ASSERT_NO_FATAL_FAILURE(diagnosticsWord(&word, &view));
  EXPECT_NE(word & 0x80, 0u) << view;
  EXPECT_EQ(word & 0x40, 0u) << view;   // its own set-up files were read whole
  EXPECT_NE(view.find("0x00000080 : Could not start TAVO antenna library"), std::string::npos) << view;

  // Still attached: the antenna segment is mapped in the signal processor.
  const pid_t zel8 = static_cast<pid_t>(std::atol(read_file(tree.root + "/pid/zel8main").c_str()));
  ASSERT_TRUE(systest::alive(zel8));
  char key[32];
  snprintf(key, sizeof key, "SYSV%08x", static_cast<unsigned>(taltest::tree_key(tree, "tavo_antenna")));
  EXPECT_NE(read_file("/proc/" + std::to_string(zel8) + "/maps").find(key), std::string::npos) << key;
}

} // namespace
