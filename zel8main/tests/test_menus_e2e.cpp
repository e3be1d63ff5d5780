// The set-up menus on simulated cards, driven like an operator through the
// terminal client zel8tty: its transcripts are compared with the menus'
// texts, and the settings changed in the menus reach the rays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "main_on_cards.h"
#include "taltest/tree.h"
#include "vez/zel8tx_wave.h"

namespace {

class MenusEndToEnd : public MainOnCards {
protected:
  // One terminal session: the steps of zel8tty, transcript returned.
  // Each wait of the session for the processor's text is bounded by the
  // time of one event on a loaded machine, the whole session by five.
  std::string session(const std::vector<std::string> &steps, int expectCode = 0) {
    std::vector<std::string> all = {"-timeout", std::to_string(taltest::kEventBoundMs)};
    all.insert(all.end(), steps.begin(), steps.end());
    taltest::ToolRun run = taltest::tool_run(&tree, "zel8tty", all, 5 * taltest::kEventBoundMs);
    EXPECT_EQ(run.code(), expectCode) << run.out << run.err;
    return run.out;
  }
};

// The TTY ring drops its oldest bytes when the processor writes faster than
// the terminal reads; print all writes some 20 kB in bursts.
const char kCards[] =
    "fifo tty=131072\n"
    "card zel8rx 0 rev=3 serial=1234\n"
    "card zel8tx 0\n"
    "scenario seed=11 lambda=0.053\n"
    "noise power=-70\n"
    "target range=12 extent=4 power=-30 velocity=7.5 width=1\n";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The command list as the operator reads it, with the swap line (or none).
std::string commandList(const char *swapLine) {
  std::string s =
      "Command List:\r\n  F: Use Factory Defaults\r\n  S: Save Current Settings\r\n  R: Restore Saved Settings\r\n"
      "  M: Modify/View Current Settings\r\n      Mb - Burst Pulse and AFC\r\n      Mc - Overall Configuration\r\n"
      "      Mf - Clutter Filters\r\n      Mp - Processing Options\r\n      Mt<n> - Trigger/Timing <for PW n>\r\n"
      "      Mz - Transmissions and Modulations\r\n      M+ - Debug Options\r\n"
      "  P: Plot with Virtual Oscilloscope\r\n      Pa - Tx Pulse Ambiguity Diagram\r\n"
      "      Pb - Burst Pulse Timing\r\n      Ps - Burst Spectra and AFC\r\n      Pr - Receiver Waveforms\r\n"
      "      P+ - Visual Test Pattern\r\n  V: View Card and System Status\r\n"
      "      Vz - Like 'V', but resets internal states\r\n      Vp - Show Processing and Threshold values\r\n"
      "  ?: Print all Menu Commands (this list)\r\n      ?? - Print all Current Setup Settings\r\n"
      "  @: Display/Change the Current Major Mode\r\n";
  if (swapLine) s += std::string(swapLine) + "\r\n";
  return s + "  Q: Quit\r\n";
}

TEST_F(MenusEndToEnd, BannerCommandsAndRefusals) {
  startMain(kCards);
  if (HasFatalFailure()) return;
  const std::string t = session({"-k", "\\e", "-w", "ZEL8> ", "-k", "?\\r", "-w", "ZEL8> ", "-k", "\\r", "-w",
                                 "ZEL8> ", "-k", "xyz\\r", "-w", "ZEL8> ", "-k", "M?\\r", "-w", "ZEL8> ", "-k",
                                 "PZ\\r", "-w", "ZEL8> ", "-k", "Mt x\\r", "-w", "ZEL8> ", "-k", "Mt 7\\r", "-w",
                                 "ZEL8> ", "-k", "mt3\\r", "-w", "Trigger #1", "-k", "Q\\r", "-w", "ZEL8> ", "-k",
                                 "h\\r", "-w", "ZEL8> ", "-k", "~\\r", "-w", "ZEL8> ", "-k", "Q\\r", "-w",
                                 "Exiting Setups...\r\n"});
  const std::string banner =
      "\r\n\r            TALVOR Signal Processing Systems\r\n"
      "ZEL8 Digital IF Signal Processor V9.3 TAVO-8.09.3\r\n"
      "-------------------------------------------------\r\n\r\nZEL8> ";
  EXPECT_EQ(t.substr(0, banner.size()), banner) << t;
  const std::string list = commandList("  ~: Swap Burst/IF Inputs (~i swaps Pri/Sec IF)");
  EXPECT_TRUE(has(t, "ZEL8> ?\r\n" + list + "\r\nZEL8> \r\nZEL8> xyz\r\n** Unknown Command **\r\n")) << t;
  EXPECT_TRUE(has(t, "ZEL8> M?\r\n** Unknown 'M' option **\r\nZEL8> PZ\r\n** Unknown 'P' option **\r\n")) << t;
  EXPECT_TRUE(has(t, "ZEL8> Mt x\r\n** Unknown 'Mt' option **\r\n")) << t;
  EXPECT_TRUE(has(t, "ZEL8> Mt 7\r\n** Pulsewidth #7 is not available, must be [0-3] **\r\n")) << t;
  EXPECT_TRUE(has(t, "ZEL8> mt3\r\nParameters for Pulsewidth #3\r\n----------------------------\r\nTrigger #1")) << t;
  EXPECT_TRUE(has(t, "ZEL8> h\r\n" + list)) << t;
  EXPECT_TRUE(has(t, "ZEL8> ~\r\nIFD Burst/IF Inputs are: SWAPPED, Pri/Sec IFs are: NORMAL\r\n")) << t;
  EXPECT_TRUE(has(t, "ZEL8> Q\r\nWARNING: Exiting with IFD inputs swapped!\a\r\nExiting Setups...\r\n")) << t;
}

TEST_F(MenusEndToEnd, NoSwapCommandWithoutExtendedIfd) {
  startMain("card zel8rx 0 rev=2 firmware=20\n"
            "ifd zel8rx-0 code=3\n"
            "scenario seed=3\n");
  if (HasFatalFailure()) return;
  const std::string t = session({"-k", "\\e", "-w", "ZEL8> ", "-k", "?\\r", "-w", "ZEL8> ", "-k", "~\\r", "-w",
                                 "ZEL8> ", "-k", "Q\\r", "-w", "Exiting Setups...\r\n"});
  EXPECT_TRUE(has(t, "ZEL8> ?\r\n" + commandList(nullptr))) << t;
  EXPECT_TRUE(has(t, "ZEL8> ~\r\nSorry - Your IFD does not support this command\r\n")) << t;
  EXPECT_TRUE(has(t, "ZEL8> Q\r\nExiting Setups...\r\n")) << t;
}

std::string readFile(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Replaces the value of the line "name = ..." of a settings file.
bool setLine(const std::string &path, const std::string &name, const std::string &value) {
  std::string text = readFile(path);
  const size_t at = text.find("\n" + name + " = ");
  if (at == std::string::npos) return false;
  const size_t end = text.find('\n', at + 1);
  text.replace(at + 1, end - at - 1, name + " = " + value);
  std::ofstream(path) << text;
  return true;
}

TEST_F(MenusEndToEnd, LoadAndSaveDialogues) {
  startMain(kCards);
  if (HasFatalFailure()) return;
  const std::string conf = tree.config + "zel8.conf";
  // Factory settings are live: nothing to load, nothing to save (no file written).
  std::string t = session({"-k", "\\e", "-w", "ZEL8> ", "-k", "F\\r", "-w", "ZEL8> ", "-k", "S\\r", "-w", "ZEL8> "});
  EXPECT_TRUE(has(t, "ZEL8> F\r\nRestoring Factory Defaults...\r\n  No changes need to be loaded\r\nZEL8> ")) << t;
  EXPECT_TRUE(has(t, "ZEL8> S\r\nNo changes need to be saved\r\nZEL8> ")) << t;
  EXPECT_FALSE(has(t, "CANCEL")) << t;
  // The AFC output format "1 Y" is saved as 17 and comes back from the file.
  t = session({"-k", "Mb\\r\\r\\r\\r\\r\\r\\r\\r", "-w", "Enable AFC and MFC functions: ", "-k",
               "Y\\r\\r\\r\\r\\r\\r\\r\\r\\r\\r", "-w", "ActLow: NO  ", "-k",
               "1 Y\\r", "-w", "ActLow: YES ", "-k", "Q\\r", "-w", "ZEL8> ", "-k", "S\\r", "-w", "Continue? (Y) ", "-k",
               "\\r", "-w", "ZEL8> ", "-k", "R\\r", "-w", "ZEL8> "});
  EXPECT_TRUE(has(t, "The following changes will be saved:\r\n")) << t;
  EXPECT_TRUE(has(t, "  zel8NV.iafc_format : 0 ==> 17\r\n")) << t;
  EXPECT_TRUE(has(t, "  Saving Current Settings... DONE\r\n")) << t;
  EXPECT_TRUE(has(t, "ZEL8> R\r\nRestoring Saved Settings...\r\n  No changes need to be loaded\r\n")) << t;
  EXPECT_TRUE(has(readFile(conf), "zel8NV.iafc_format = 17\n")) << readFile(conf);
  // The file edited on disk: R lists the change, asks again after a wrong
  // answer, and loads nothing on N; then loads on Y.
  ASSERT_TRUE(setLine(conf, "zel8NV.fprf", "800")) << readFile(conf);
  t = session({"-k", "R\\r", "-w", "Continue? (Y) ", "-k", "x\\r", "-w", "Continue? (Y) ", "-k", "N\\r", "-w",
               "ZEL8> ", "-k", "R\\r", "-w", "Continue? (Y) ", "-k", "Y\\r", "-w", "ZEL8> ", "-k", "Mt\\r", "-w",
               "Pulse Repetition Frequency: ", "-k", "Q\\r", "-w", "ZEL8> "});
  EXPECT_TRUE(has(t, "R\r\nRestoring Saved Settings...\r\nThe following changes will be loaded:\r\n"
                     "  zel8NV.fprf : 500 ==> 800\r\nContinue? (Y) x\r\n\aPlease answer Y or N\r\nContinue? (Y) N\r\n"
                     "  CANCEL - No changes have been loaded\r\n"))
      << t;
  EXPECT_TRUE(has(t, "Continue? (Y) Y\r\n  New settings have been loaded\r\n")) << t;
  EXPECT_TRUE(has(t, "Pulse Repetition Frequency: 800.00 Hz ")) << t;
  // The file changes behind the processor's back: S warns and N saves nothing.
  ASSERT_TRUE(setLine(conf, "zel8NV.fprf", "900"));
  struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes(conf.c_str(), times), 0);
  t = session({"-k", "S\\r", "-w", "Continue? (N) ", "-k", "\\r", "-w", "ZEL8> ", "-k", "Q\\r", "-w",
               "Exiting Setups...\r\n"});
  EXPECT_TRUE(has(t, "S\r\nWARNING: Configuration files have changed on disk\r\n"
                     "         since the last time they were referenced.\r\nContinue? (N) \r\n"
                     "  CANCEL - No changes have been saved\r\n"))
      << t;
  EXPECT_TRUE(has(readFile(conf), "zel8NV.fprf = 900\n"));
}

// The processor's answer to a "@" line: everything up to the next prompt.
TEST_F(MenusEndToEnd, StatusViewAndMajorModeChange) {
  startMain(kCards);
  if (HasFatalFailure()) return;
  std::string t = session({"-k", "\\eV\\r", "-w", "ZEL8> ", "-w", "ZEL8> ", "-k", "Vp\\r", "-w", "ZEL8> ", "-k",
                           "@\\r", "-w", "    ", "-k", "3\\r", "-w", "ZEL8> ", "-k", "@\\r", "-w", "    ", "-k", "20\\r",
                           "-w", "ZEL8> ", "-k", "@\\r", "-w", "    ", "-k", "1\\r", "-w", "ZEL8> ", "-k", "@\\r", "-w",
                           "    ", "-k", "2\\r", "-w", "ZEL8> ", "-k", "Q\\r", "-w", "Exiting Setups...\r\n"});
  EXPECT_TRUE(has(t, "ZEL8> V\r\nConfiguration and Internal Status\r\n---------------------------------\r\n"
                     "ZEL8 Digital IF Signal Processor V9.3 TAVO-8.09.3\r\n"))
      << t;
  EXPECT_TRUE(has(t, "\r\nPhysical hardware inventory:\r\n  Found PCI Card ZEL8/Rx - Rev.C:1  Serial:1234  Code:6  "
                     "(/dev/vez/zel8rx-0)\r\n   \\--> Remote IFD Assy  - Rev."))
      << t;
  EXPECT_TRUE(has(t, "\r\nReceiver mode: 0  (Standard single channel)\r\n")) << t;
  // The diagnostics word and one line per set bit, in bit order.
  static const char *const kBits[14] = {
      "Error in first ZEL8/Rx card",       "Error in second ZEL8/Rx card",
      "Error in first ZEL8/Tx card",       "Error in second ZEL8/Tx card",
      "Error in first KX-44 card",         "Error in second KX-44 card",
      "Error loading setup files",         "Could not start TAVO antenna library",
      "Problem creating ZEL8Proc threads", "Error(s) in lineplan configuration",
      "Messages signaled during startup",  "ZEL8 running without 'root' privileges",
      "Problem creating daemon process",   "Inconsistent setup values detected"};
  const size_t at = t.find("\r\nDiagnostics: FAIL (");
  ASSERT_NE(at, std::string::npos) << t;
  const unsigned word = static_cast<unsigned>(std::stoul(t.substr(at + 21, 8), nullptr, 16));
  ASSERT_NE(word & 0x40, 0u) << t;   // no zel8.conf in the tree
  std::string lines;
  for (int b = 0; b < 14; b++)
    if (word & (1u << b)) {
      char l[80];
      snprintf(l, sizeof l, "   0x%8.8X : %s\r\n", 1u << b, kBits[b]);
      lines += l;
    }
  char head[40];
  snprintf(head, sizeof head, "\r\nDiagnostics: FAIL (%8.8X)\r\n", word);
  EXPECT_TRUE(has(t, std::string(head) + lines + "\r\nProcesses and Threads:\r\n")) << t;
  // Threshold page: three header lines and fifteen parameters.
  const size_t vp = t.find("ZEL8> Vp\r\n");
  ASSERT_NE(vp, std::string::npos);
  EXPECT_TRUE(has(t.substr(vp), "Threshold Settings for All Data Parameters\r\n"
                                "           LOG      CSR      WSP      SQI      TCF (Equation)\r\n"
                                "         -------  -------  -------  -------  ------------------\r\n"
                                "    DBZ: "))
      << t;
  const std::string page = t.substr(vp, t.find("ZEL8> ", vp + 5) - vp);
  size_t n = 0;
  for (size_t k = page.find(" ( "); k != std::string::npos; k = page.find(" ( ", k + 1)) n++;
  EXPECT_EQ(n, 15u) << page;
  EXPECT_TRUE(has(page, "   PHIV: ")) << page;
  EXPECT_FALSE(has(page, "FLAGS")) << page;
  // @: an unsupported mode runs as FFT and says so; out of range changes
  // nothing; the current mode changes nothing; a supported mode is taken.
  EXPECT_TRUE(has(t, "Major Mode definition list for ZEL8/TAVO:\r\n   0 : PPP\r\n   1 : FFT\r\n   2 : RPHASE\r\n"))
      << t;
  EXPECT_TRUE(has(t, "\r\nCurrent Major Mode is  0:PPP    3\r\nMajor Mode changed to  1:FFT\r\n"
                     "  (Requested mode 3 is not supported)\r\n\r\nZEL8> "))
      << t;
  EXPECT_TRUE(has(t, "\r\nCurrent Major Mode is  1:FFT    20\r\n\aSorry - Value (20) must be between 0 and 15\r\n\r\nZEL8> "))
      << t;
  EXPECT_TRUE(has(t, "\r\nCurrent Major Mode is  1:FFT    1\r\n\r\nZEL8> ")) << t;
  EXPECT_TRUE(has(t, "\r\nCurrent Major Mode is  1:FFT    2\r\nMajor Mode changed to  2:RPHASE\r\n\r\nZEL8> ")) << t;
}

// Zel8rays against the processor: its exit code and output.
struct RaysRun {
  int code;
  int rays;
  std::vector<int> valid;
  std::string out;
};

TEST_F(MenusEndToEnd, NoRaysWhileMenusAreOpenAndNewSettingsAfter) {
  startMain(kCards);
  if (HasFatalFailure()) return;
  auto rays = [&](int n, int timeoutSec) {
    taltest::ToolRun run = taltest::tool_run(&tree, "zel8rays",
                                             {"-n", std::to_string(n), "-bins", "100", "-nonoise", "-every", "1",
                                              "-timeout", std::to_string(timeoutSec)},
                                             taltest::kEventBoundMs);
    RaysRun r{run.code(), 0, {}, run.out};
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
      int ray, valid;
      float az, el;
      if (sscanf(line.c_str(), "%d %f %f %d", &ray, &az, &el, &valid) == 4) {
        r.rays++;
        r.valid.push_back(valid);
      }
    }
    return r;
  };
  const int answerSec = taltest::kEventBoundMs / 1000;   // a ray's answer on a loaded machine
  RaysRun before = rays(1, answerSec);
  ASSERT_EQ(before.code, 0);
  ASSERT_EQ(before.rays, 1);
  EXPECT_EQ(before.valid[0], 100) << before.out;
  // Into M+ and simulated output rays on: the menu stays open at the monitor question.
  std::string t = session({"-k", "\\eM+\\r\\r", "-w", "Simulate output rays: NO  ", "-k", "Y\\r", "-w",
                           "Simulate output rays: YES ", "-k", "\\r\\r\\r", "-w", "Real Time TTY Monitor: NO  "});
  RaysRun during = rays(1, 3);
  EXPECT_NE(during.code, 0);
  EXPECT_EQ(during.rays, 0);
  t = session({"-k", "\\r", "-w", "ZEL8> ", "-k", "Q\\r", "-w", "Exiting Setups...\r\n"});
  // Bands from bin 10 on: bins 10..99 of the 100 carry values.  The
  // reset that brings the edited settings in follows "Exiting Setups..."
  // (the chat thread asks the main loop for it once the menus are left)
  // and loads the default range mask, whose first bin is the burst sample
  // at range 0: a run of zel8rays that it overlaps gets its later rays in
  // that mask (the last bin empty) or loses one.  Of two runs one after
  // the other at most one overlaps the one reset: the other shows the
  // pattern in every ray.
  std::string runs;
  int clean = 0;
  for (int i = 0; i < 2; i++) {
    RaysRun after = rays(2, answerSec);
    runs += "code " + std::to_string(after.code) + "\n" + after.out;
    if (after.code == 0 && after.rays == 2 && after.valid[0] == 90 && after.valid[1] == 90) clean++;
  }
  EXPECT_GE(clean, 1) << runs;
}

// Leaving the menus resets the processing state with processing stopped
// (the ESC keystroke, a host command, stopped it): rays and pulses stay off
// until a host asks for rays, and the log says so.
TEST_F(MenusEndToEnd, LeavingTheMenusLogsThatProcessingStopped) {
  startMain(kCards);
  if (HasFatalFailure()) return;
  // A host asks for a ray and goes: processing goes on without it.
  taltest::ToolRun run = taltest::tool_run(&tree, "zel8rays",
                                           {"-n", "1", "-bins", "100", "-nonoise", "-timeout",
                                            std::to_string(taltest::kEventBoundMs / 1000)},
                                           taltest::kEventBoundMs);
  ASSERT_EQ(run.code(), 0) << run.out << run.err;
  session({"-k", "\\e", "-w", "ZEL8> ", "-k", "Q\\r", "-w", "Exiting Setups...\r\n"});
  std::string rest;
  EXPECT_TRUE(taltest::read_until(outFd, "; it resumes when a host asks for rays", taltest::kEventBoundMs, &rest))
      << log << rest;
  EXPECT_EQ(occurrences(rest, "Processing stopped for a reset asked for by the TTY setup menus; it resumes when a "
                              "host asks for rays"),
            1u)
      << rest;
}

std::string crs(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "\\r";
  return s;
}

TEST_F(MenusEndToEnd, EveryMenuThroughTheTerminal) {
  startMain(kCards);
  if (HasFatalFailure()) return;
  // Print all: every view and menu once, in order, and nothing changed.
  std::string t = session({"-k", "\\e", "-w", "ZEL8> ", "-k", "??\\r", "-w", "M+ - Debug Options\r\n", "-w", "ZEL8> ",
                           "-k", "F\\r", "-w", "ZEL8> "});
  const char *const kHeads[] = {"V - Configuration and Internal Status",  "Mb - Burst Pulse and AFC",
                                "Mc - Top-Level Configuration",           "Mf - Clutter Filter Options",
                                "Mp - Processing Options",                "Mt - Triggers and Timing",
                                "Mt0 - Parameters for Pulsewidth #0",     "Mt1 - Parameters for Pulsewidth #1",
                                "Mt2 - Parameters for Pulsewidth #2",     "Mt3 - Parameters for Pulsewidth #3",
                                "Mz - Transmissions and Modulations",     "M+ - Debug Options"};
  size_t last = 0;
  for (const char *h : kHeads) {
    const std::string line = std::string(h) + "\r\n" + std::string(strlen(h), '-') + "\r\n";
    const size_t at = t.find(line);
    ASSERT_NE(at, std::string::npos) << h << "\n" << t;
    EXPECT_GT(at, last) << h;
    EXPECT_EQ(t.find(line, at + 1), std::string::npos) << h;
    last = at;
  }
  EXPECT_TRUE(has(t, "Restoring Factory Defaults...\r\n  No changes need to be loaded\r\n")) << t;

  // Mc: the synchro question follows the answer 3; the Tx card for Mz.
  t = session({"-k", "Mc\\r\\r", "-w", "Live angle input - 0:None, 1:Sim, 2:TAGs, 3:S/D : 2 ", "-k", "3\\r", "-w",
               "S/D : 3 ", "-k", "\\r", "-w", "  Synchro reference frequency: 60 Hz ", "-k", "\\r\\r", "-w",
               "Primary ZEL8/Tx PCI card (-1:None) : -1 ", "-k", "0\\r", "-w", ": 0 ", "-k", crs(6), "-w",
               "IFD auxiliary (J4) output clock: 0.00000 MHz ", "-k", "10\\r", "-w", "(odd) ", "-k", "0\\r", "-w",
               "0.00000 MHz (odd) ", "-k", "35.9\\r", "-w", "35.97510 MHz ", "-k", "Q\\r", "-w", "ZEL8> "});
  EXPECT_TRUE(has(t, "S/D : 2 3\r\nLive angle input - 0:None, 1:Sim, 2:TAGs, 3:S/D : 3 \r\n"
                     "  Synchro reference frequency: 60 Hz \r\n"))
      << t;
  // The auxiliary clock of the dual IF digitizer (71.9502 MHz): a whole
  // divider, odd ones marked, 0 switching the output off with the divider kept.
  char aux[400];
  snprintf(aux, sizeof aux,
           "IFD auxiliary (J4) output clock: 0.00000 MHz 10\r\nIFD auxiliary (J4) output clock: %.5f MHz (odd) 0\r\n"
           "IFD auxiliary (J4) output clock: 0.00000 MHz (odd) 35.9\r\nIFD auxiliary (J4) output clock: %.5f MHz ",
           double(71.9502f) / 7, double(71.9502f) / 2);
  EXPECT_TRUE(has(t, aux)) << t;

  // Mp: TAG offsets asked again with two decimals.
  t = session({"-k", "Mp\\r" + crs(14), "-w", "TAG offsets (degrees)  AZ:   0.00  EL:   0.00 ", "-k", "90 -45\\r", "-w",
               "TAG offsets (degrees)  AZ:  90.00  EL: -45.00 ", "-k", "Q\\r", "-w", "ZEL8> "});
  EXPECT_TRUE(has(t, "IFD built-in noise dither source: -57.0 dBm ")) << t;

  // Mf: window code 0 stores the rectangular window.
  t = session({"-k", "Mf\\r\\r\\r", "-w", "Filter #1 - Type:0(Fixed)    Win:-1  WidthPts:1   EdgePts:2 ", "-k", "0 0\\r",
               "-w", "Filter #1 - Type:0(Fixed)    Win:0   WidthPts:1   EdgePts:2 ", "-k", "Q\\r", "-w", "ZEL8> "});

  // Mt: 12 user triggers with 2 polarization lines; U steps back a question.
  t = session({"-k", "Mt\\r\\r\\r\\r", "-w", "Number of user-defined output triggers: 6 ", "-k", "\\r", "-w",
               "Number of polarization output controls: 0 ", "-k", "2\\r", "-w", "controls: 2 ", "-k", "U\\r", "-w",
               "Number of user-defined output triggers: 6 ", "-k", "12\\r", "-w", "triggers: 12 ", "-k", "Q\\r", "-w",
               "ZEL8> "});
  EXPECT_TRUE(has(t, "Number of user-defined output triggers: 6 12\r\n"
                     "  WARNING: Number of polarization lines changed to 0\r\n"
                     "Number of user-defined output triggers: 12 "))
      << t;

  // Mz: a fixed frequency no clock ratio reaches; a PLL ratio the checks rewrite.
  float bad = -1;
  for (float f = 0.5f; f < 84 && bad < 0; f += 0.5f)
    if (fZel8TxMaxPowerDbm(f, 80.9437f) < -100) bad = f;
  ASSERT_GT(bad, 0);
  char answer[16], sorry[120];
  snprintf(answer, sizeof answer, "%.1f\\r", double(bad));
  snprintf(sorry, sizeof sorry, "    Sorry, %.1f MHz can not be synthesized using the 80.9 MHz TxClk\r\n", double(bad));
  t = session({"-k", "Mz\\r\\r\\r\\r\\r", "-w", "  PLL ratio of (12/27) ==> Reference at ", "-k", "4 9\\r", "-w", "(4/9)",
               "-k", "\\r\\r", "-w", "Chan A - 0:Unused, 1:FixedFreq, 2:TxWaveform : 0 ", "-k", "1\\r\\r", "-w",
               "  FreeRunning fixed frequency : 60.00000 MHz ", "-k", answer, "-w", "TxClk\r\n", "-k", "Q\\r", "-w",
               "ZEL8> "});
  EXPECT_TRUE(has(t, "\nZEL8/Tx Digital Transmitter Configuration\r\n-----------------------------------------\r\n"))
      << t;
  EXPECT_TRUE(has(t, sorry)) << t;
  EXPECT_TRUE(has(t, "  FreeRunning fixed frequency : 60.00000 MHz " + std::string(answer, strlen(answer) - 2) + "\r\n" +
                         sorry + "  FreeRunning fixed frequency : 60.00000 MHz "))
      << t;
  EXPECT_TRUE(has(t, "WARNING: ZEL8/Tx PLL ratio converted to (12/27)\r\nZEL8> ")) << t;

  // Mb: the clock locked to a reference with AFC on and the Normal uplink
  // forces the PinMap protocol before the next prompt.
  t = session({"-k", "Mb\\r" + crs(6), "-w", "Lock IFD sampling clock to external reference: NO  ", "-k", "Y\\r", "-w",
               "reference: YES ", "-k", "Q\\r", "-w", "ZEL8> ", "-k", "Mb\\r" + crs(19), "-w",
               "  AFC uplink protocol - 0:Off, 1:Normal, 2:PinMap : 2 ", "-k", "Q\\r", "-w", "ZEL8> ", "-k", "Q\\r",
               "-w", "Exiting Setups...\r\n"});
  EXPECT_TRUE(has(t, "WARNING: PinMap uplink protocol has been forced ON\r\nZEL8> ")) << t;
}

} // namespace
