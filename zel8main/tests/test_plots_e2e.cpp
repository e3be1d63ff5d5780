// The virtual oscilloscope on simulated cards, seen through the terminal
// client's plot mode: the plot words it decoded (its text dump) and the
// pictures it drew.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "plots_direct.h"
#include "main_on_cards.h"
#include "taltest/tree.h"

namespace {

class PlotsEndToEnd : public MainOnCards {
protected:
  // One terminal session in plot mode (or only reading words); the
  // transcript is returned, the client's files are in plotDir().
  std::string session(const std::vector<std::string> &steps, bool plotOp = true) {
    // Each wait for the processor's text or words is bounded by the time of
    // one event on a loaded machine, the whole session by five.
    std::vector<std::string> all = {"-timeout", std::to_string(taltest::kEventBoundMs), plotOp ? "-plot" : "-words",
                                    plotDir()};
    all.insert(all.end(), steps.begin(), steps.end());
    taltest::ToolRun run = taltest::tool_run(&tree, "zel8tty", all, 5 * taltest::kEventBoundMs);
    EXPECT_EQ(run.code(), 0) << run.out << run.err;
    err = run.err;
    return run.out;
  }
  std::string plotDir() { return tree.root; }
  std::string readFile(const std::string &name) {
    std::ifstream f(plotDir() + "/" + name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string err;
};

const char kCards[] =
    "fifo tty=131072\n"
    "card zel8rx 0 rev=3 serial=1234\n"
    "card zel8tx 0\n"
    "scenario seed=11 lambda=0.053\n"
    "noise power=-70\n";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

int count(const std::string &s, const std::string &part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) n++;
  return n;
}

// The dump's lines.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> v;
  std::stringstream ss(text);
  std::string l;
  while (std::getline(ss, l)) v.push_back(l);
  return v;
}

// "trace i: v0 v1 ... v499" as the test pattern draws trace i (3: at phase 0).
std::string patternLine(int i) {
  std::string s = "trace " + std::to_string(i) + ":";
  float x = 0;
  for (int k = 0; k < 500; k++, x += 1.0f / 499) {
    int v = 0;
    switch (i) {
      case 0: v = 0; break;
      case 1: v = 2048; break;
      case 2: v = 4095; break;
      case 3: v = int(std::floor(std::sin(x * 62.8318530717958) * 2047 * x + 2048 + 0.5)); break;
      case 4: v = int(std::floor(x * 2047 + 2048 + 0.5)); break;
      default: v = int(std::floor(2048 - x * 2047 + 0.5)); break;
    }
    s += " " + std::to_string(v & 0xFFF);
  }
  return s;
}

TEST_F(PlotsEndToEnd, TestPatternWordsRefreshAndPicture) {
  startMain(kCards);
  if (HasFatalFailure()) return;
  // Without the plot sub-operation the plot runs on the TTY but sends no word.
  std::string t = session({"-k", "\\e", "-w", "ZEL8> ", "-k", "P+\\r", "-w", "Plotting Test Pattern...", "-q", "300",
                           "-k", "x", "-w", " DONE\r\n", "-w", "ZEL8> "},
                          false);
  EXPECT_TRUE(has(t, "ZEL8> P+\r\nPlotting Test Pattern... DONE\r\n")) << t;
  EXPECT_EQ(readFile("plotwords.txt"), "");
  EXPECT_TRUE(has(err, "0 frames, 0 traces, 0 masks, 0 ends, 0 pictures, 0 other words")) << err;
  // With it: frame, six traces, mask; a refresh mid-plot; end and DONE.
  // Words flow only while the FIFO has room, which a loaded machine may take
  // long to make: the refresh is asked for once a redraw of the sine (a
  // seventh trace) has come, x once the refresh's frame (the third start)
  // has.
  t = session({"-k", "P+\\r", "-w", "Plotting Test Pattern...", "-wt", "7", "-op", "1", "-wf", "3", "-k", "x", "-w",
               " DONE\r\n", "-w", "ZEL8> ", "-k", "Q\\r", "-w", "Exiting Setups...\r\n"});
  EXPECT_TRUE(has(t, "Plotting Test Pattern... DONE\r\n")) << t;
  const std::vector<std::string> d = lines(readFile("plotwords.txt"));
  ASSERT_GE(d.size(), 20u);
  // The plot-on sub-operation itself asks for a refresh, so the first flush
  // also starts with a frame word: start (plotBegin), start (refresh), traces 0..5, mask.
  size_t i = 0;
  while (i < d.size() && d[i] == "start") i++;
  ASSERT_GE(i, 1u);
  for (int tr = 0; tr < 6; tr++) ASSERT_EQ(d[i + tr], patternLine(tr)) << "trace " << tr;
  EXPECT_EQ(d[i + 6], "mask 0x00000595");
  EXPECT_EQ(d[i + 7], "picture picture-001.svg");
  // Later flushes carry trace 3 alone, until the refresh: start, the six
  // enabled traces and the mask in a row.
  size_t r = i + 8;
  while (r < d.size() && d[r] != "start") r++;
  ASSERT_LT(r + 7, d.size()) << "no refresh";
  EXPECT_GT(r, i + 8) << "no redraw of the sine before the refresh";
  for (size_t k = i + 8; k < r; k++) EXPECT_EQ(d[k].substr(0, 8), "trace 3:") << k;
  for (int tr = 0; tr < 6; tr++) EXPECT_EQ(d[r + 1 + tr].substr(0, 8), "trace " + std::to_string(tr) + ":");
  EXPECT_EQ(d[r + 1], patternLine(0));
  EXPECT_EQ(d[r + 5], patternLine(4));
  EXPECT_EQ(d[r + 7], "mask 0x00000595");
  // The plot ends with the end word (and the picture it completes).
  ASSERT_GE(d.size(), 2u);
  EXPECT_TRUE(d[d.size() - 2] == "end" || d.back() == "end") << d.back();
  const std::string svg = readFile("picture-001.svg");
  EXPECT_EQ(count(svg, "<polyline class=\"trace\""), 6) << svg;
  // Titled with its plot and what the terminal showed of it.
  EXPECT_TRUE(has(svg, "<title>ZEL8 virtual oscilloscope, P+ - Visual Test Pattern, picture 1</title>")) << svg;
  EXPECT_TRUE(has(svg, ">Plotting Test Pattern...</text>")) << svg;
  for (int tr = 0; tr < 6; tr++) EXPECT_TRUE(has(svg, "id=\"trace-" + std::to_string(tr) + "\"")) << tr;
  EXPECT_TRUE(has(err, " 0 other words")) << err;
}

} // namespace

namespace {

const char kBurstCards[] =
    "fifo tty=131072\n"
    "card zel8rx 0 rev=3 serial=1234\n"
    "card zel8tx 0\n"
    "burst zel8rx-0 mhz=30.2 afc=100 start=0 len=100 dbfs=-6\n"
    "scenario seed=11 lambda=0.053\n"
    "noise power=-70\n";

// The value after "name" in the last status line that holds it (NAN: none).
double lastValue(const std::string &t, const std::string &name) {
  const size_t at = t.rfind(name);
  if (at == std::string::npos) return NAN;
  return std::strtod(t.c_str() + at + name.size(), nullptr);
}

// From the simulator's "lines" print: the AQ clock, the clock of the first
// change of a line (-1: it never changes), the on intervals of a line.
double lineClockMHz(const std::string &lines) {
  const size_t at = lines.find(" aq ");
  return at == std::string::npos ? 0 : std::strtod(lines.c_str() + at + 4, nullptr);
}
std::vector<std::pair<long, long>> onIntervals(const std::string &lines, int line) {
  std::vector<std::pair<long, long>> v;
  const std::string key = "line " + std::to_string(line) + ":";
  const size_t at = lines.find(key);
  if (at == std::string::npos) return v;
  std::stringstream ss(lines.substr(at + key.size(), lines.find('\n', at) - at - key.size()));
  std::string iv;
  while (ss >> iv) {
    const size_t dash = iv.find('-');
    v.emplace_back(std::stol(iv.substr(0, dash)), std::stol(iv.substr(dash + 1)));
  }
  return v;
}
long firstEdge(const std::string &lines, int line) {
  const auto v = onIntervals(lines, line);
  if (v.empty()) return -1;
  return v[0].first > 0 ? v[0].first : v[0].second;
}

// The same burst, deaf to the AFC: once its warm-up is over the AFC pulls a
// burst that follows it from 30.2 MHz to the 30 MHz IF, which a loaded
// machine reaches during the sessions, so the frequency read would depend
// on how long they took.  This one stays at 30.2 MHz.
const char kBurstCardsNoAfc[] =
    "fifo tty=131072\n"
    "card zel8rx 0 rev=3 serial=1234\n"
    "card zel8tx 0\n"
    "burst zel8rx-0 mhz=30.2 afc=0 start=0 len=100 dbfs=-6\n"
    "scenario seed=11 lambda=0.053\n"
    "noise power=-70\n";

TEST_F(PlotsEndToEnd, BurstTimingStatusShiftAndTracking) {
  startMain(kBurstCardsNoAfc);
  if (HasFatalFailure()) return;
  // Tracking on (factory): a shift is refused; b holds tracking and L moves
  // the transmitter-side triggers by -1 us; I lengthens the impulse response.
  std::string t = session({"-k", "\\e", "-w", "ZEL8> ", "-k", "Pb\\r", "-w", "Plotting Burst Pulse Samples...\r\n",
                           "-w", "BPT:0.00", "-k", "L", "-w", "(Please use B/b", "-w", "BPT:", "-k", "b", "-w",
                           "BPT:Hold=0", "-w", "BPT:"});
  // On the card: trigger 0 against the burst filter window (line 19), which
  // stays where it is, before and after the shift.
  const std::string before = taltest::sim_tool("lines zel8rx-0");
  t += session({"-k", "L", "-w", "Trig#1:-6.00", "-w", "BPT:"});
  const std::string after = taltest::sim_tool("lines zel8rx-0");
  const double aq = lineClockMHz(before);
  ASSERT_GT(aq, 0) << before;
  const long d0 = firstEdge(before, 0) - firstEdge(before, 19), d1 = firstEdge(after, 0) - firstEdge(after, 19);
  EXPECT_NEAR(double(d1 - d0), -aq, 1.0) << before << after;   // 1 us earlier, within a clock
  t += session({"-k", "I", "-w", "(49 Taps)", "-w", "BPT:", "-k", "B", "-w", "BPT:0.00", "-k", "q", "-w", "ZEL8> ",
                "-k", "Q\\r", "-w", "Exiting Setups...\r\n"});
  EXPECT_TRUE(has(t, "Zoom:x1,  PlotSpan:5 usec,  FIR:0.67 usec (48 Taps)\r\n")) << t;
  EXPECT_TRUE(has(t, "\r\nCannot shift triggers while tracking the burst.\r\n"
                     "  (Please use B/b to Enable/Disable tracking)\a\r\n\r\nZoom:x1,"))
      << t;
  // The status line of the simulated burst: its frequency and a power near
  // the burst's level.
  const double f = lastValue(t, "Freq:");
  EXPECT_NEAR(f, 30.2, 0.05) << t;
  EXPECT_TRUE(has(t, " MHz, Pwr:")) << t;
  // The whole status line of a status refresh after the shift: frequency,
  // power, DC level, the first trigger's start (tracking drives the
  // triggers) and the timing offset, each in its own format.
  const size_t sl = t.rfind("Freq:", t.rfind("Trig#1:-6.00"));
  ASSERT_NE(sl, std::string::npos) << t;
  double sf = 0, pwr = 0, dc = 0, trig = 0;
  char tail[32] = "";
  ASSERT_EQ(sscanf(t.c_str() + sl, "Freq:%lf MHz, Pwr:%lf dBm, DC:%lf%%, Trig#1:%lf, BPT:%31[^ \r]", &sf, &pwr, &dc,
                   &trig, tail),
            5)
      << t.substr(sl, 100);
  EXPECT_NEAR(trig, -6.0, 1e-9) << t.substr(sl, 100);
  // A real cosine of amplitude 32767 x 10^(-6/20) has a mean square of
  // 1.349e8, 2^29 x 10^(-0.6): -6.0 dB of the burst's unit power, which the
  // IF digitizer puts at 6 dBm, so 0 dBm within 1 dB.
  const double a = 32767 * std::pow(10.0, -6.0 / 20);
  EXPECT_NEAR(pwr, 10 * std::log10(a * a / 2 / 536870912.0) + 6.0, 1.0) << t.substr(sl, 100);
  // The simulated burst is a pure tone: no DC level to speak of.
  EXPECT_LT(dc, 1.0) << t.substr(sl, 100);
  EXPECT_TRUE(has(t, "Zoom:x1,  PlotSpan:5 usec,  FIR:0.68 usec (49 Taps)\r\n")) << t;
  // The plot words: frame, the triggers, spans, window and the samples with their mask.
  const std::string d = readFile("plotwords.txt");
  EXPECT_TRUE(has(d, "start\n")) << d.substr(0, 200);
  EXPECT_TRUE(has(d, "end\n"));
  EXPECT_TRUE(has(err, " 0 other words")) << err;
  // The last session's pictures name the plot and its set-up: the settings
  // line of the lengthened impulse response.  The session joins a running
  // plot, so a picture finished before its first settings line cannot be
  // named yet (on a loaded machine the first one may be): look at the first
  // named one.
  std::string svg, first = readFile("picture-001.svg");
  int named = 0;
  for (int k = 1; k <= 99 && !named; k++) {
    char name[32];
    snprintf(name, sizeof name, "picture-%03d.svg", k);
    svg = readFile(name);
    if (svg.empty()) break;
    if (!has(svg, "plot not known")) named = k;
  }
  ASSERT_GT(named, 0) << first.substr(0, 600);
  EXPECT_TRUE(has(svg, "ZEL8 virtual oscilloscope, Pb - Burst Pulse Timing, picture " + std::to_string(named) +
                           "</title>"))
      << svg.substr(0, 600);
  EXPECT_TRUE(has(svg, "Zoom:x1,  PlotSpan:5 usec,  FIR:0.6")) << svg.substr(0, 600);
}

} // namespace

namespace {

TEST_F(PlotsEndToEnd, BurstSpectraSpanAndAfcTestWord) {
  // AFC on with the Normal uplink (the 16-bit DAC word).
  std::ofstream(tree.config + "zel8.conf") << "zel8NV.ifdconf = 5\n";
  startMain(kBurstCards);
  if (HasFatalFailure()) return;
  std::string t = session({"-k", "\\e", "-w", "ZEL8> ", "-k", "Ps\\r", "-w", "Available Subcommands within 'Ps':", "-w",
                           "Freq:", "-k", "|", "-w", "O N M L K J I H G F E D C B A 9 8 7 6 5 4 3 2 1 0", "-k", "3A",
                           "-w", "Freq:", "-w", "Freq:", "-w", "Freq:"});
  EXPECT_TRUE(has(t, "ZEL8> Ps\r\nFrequency span of the plot is ")) << t;
  const double lo = lastValue(t, "Frequency span of the plot is "), hi = lastValue(t, " MHz to ");
  EXPECT_NEAR(hi - lo, 36.0, 0.5) << t;   // half the 72 MHz sample rate
  // The 30 MHz IF lies in the first Nyquist zone of 72 MHz: 0 to 36 MHz.
  EXPECT_TRUE(has(t, "ZEL8> Ps\r\nFrequency span of the plot is 0.0 MHz to 36.0 MHz.\r\n"
                     "Available Subcommands within 'Ps':\r\n"))
      << t;
  // The test word (bits 3 and 10) is the card's AFC output now.
  const std::string afc = taltest::sim_tool("afc zel8rx-0");
  EXPECT_TRUE(has(afc, "dac=on 0x0408")) << afc;
  // Leaving the test mode gives the output back to the AFC; leaving the plot
  // in manual frequency control asks the question.
  t = session({"-k", "Q", "-w", "Freq:", "-k", "=", "-w", "Freq:", "-w", "Freq:", "-k", "q", "-w",
               "Remain in Manual-Frequency-Control mode? ", "-k", "N\\r", "-w", "ZEL8> ", "-k", "Q\\r", "-w",
               "Exiting Setups...\r\n"});
  EXPECT_TRUE(has(t, "\r\nRemain in Manual-Frequency-Control mode? N\r\n")) << t;
  EXPECT_FALSE(has(taltest::sim_tool("afc zel8rx-0"), "dac=on 0x0408"));
}

} // namespace

namespace {

// Filter taps as the Ps plot prints them (normalised), one set.
std::vector<double> printedTaps(const std::string &t, char set) {
  std::vector<double> v;
  const std::string key = std::string("'") + set + "' Filter Coefficients:";
  size_t at = t.find(key);
  if (at == std::string::npos) return v;
  at += key.size();
  const size_t end = t.find("\r\n\r\n", at) == std::string::npos ? t.size() : t.find("\r\n\r\n", at);
  const size_t next = t.find("Filter Coefficients:", at);
  const std::string part = t.substr(at, std::min(end, next == std::string::npos ? t.size() : next) - at);
  for (size_t c = part.find(':'); c != std::string::npos; c = part.find(':', c + 1))
    v.push_back(std::strtod(part.c_str() + c + 1, nullptr));
  return v;
}

TEST_F(PlotsEndToEnd, ReceiveDataNoiseWindowAndLeaving) {
  // PRT 500 us; a 50 us window from 400 us, 100 captures a picture.
  std::ofstream(tree.config + "zel8.conf") << "zel8NV.fprf = 2000\n"
                                              "zel8NV.pwdefs[0].fmaxprf = 2000\n"
                                              "zel8NV.pwdefs[0].fMaxInstPrf = 2000\n"
                                              "zel8NV.fifreq = 30\n"
                                              "zel8NV.irplt_navg = 100\n"
                                              "zel8NV.irplt_tspan = 50\n"
                                              "zel8NV.frplt_start = 400\n";
  startMain(kCards);
  if (HasFatalFailure()) return;
  const std::string idle = taltest::sim_tool("lines zel8rx-0");
  // The receiver filter's taps as Ps prints them, then Pr.
  std::string t = session({"-k", "\\e", "-w", "ZEL8> ", "-k", "Ps\\r", "-w", "Freq:", "-k", "#", "-w",
                           "'Q' Filter Coefficients:", "-w", "Freq:", "-k", "q", "-w", "ZEL8> ", "-k", "Pr\\r", "-w",
                           "Plotting Received Samples...\r\n", "-w", "MidSamp:", "-w", "MidSamp:", "-w", "MidSamp:",
                           "-w", "MidSamp:", "-w", "MidSamp:", "-w", "MidSamp:", "-w", "MidSamp:"});
  EXPECT_TRUE(has(t, "Zoom:x1,  Navg:100,  Start:400.00 usec (59.96 km),  Span:50 usec\r\n")) << t;
  // While the plot runs, line 19 also samples the window: 50 us of AQ clocks.
  const std::string running = taltest::sim_tool("lines zel8rx-0");
  const double aq = lineClockMHz(running);
  const auto win = onIntervals(running, 19);
  ASSERT_EQ(win.size(), 2u) << running;
  // (The driver's AQ clock is fitted to the IF and may differ from the simulator's by 0.1 %.)
  EXPECT_NEAR(double(win[1].second - win[1].first), 50 * aq, 0.001 * 50 * aq + 1) << running;
  ASSERT_EQ(onIntervals(idle, 19).size(), 1u) << idle;
  // Noise of -70 dBFS against the IF digitizer's 6 dBm full scale; the
  // filtered power that noise through the filter, from its printed taps.
  const std::vector<double> I = printedTaps(t, 'I'), Q = printedTaps(t, 'Q');
  ASSERT_EQ(I.size(), 48u) << t;
  ASSERT_EQ(Q.size(), 48u) << t;
  double noise = 0, re = 0, im = 0;
  const double w = 2 * M_PI * 30.0 / 72.0;
  for (size_t k = 0; k < I.size(); k++) {
    noise += I[k] * I[k] + Q[k] * Q[k];
    re += I[k] * std::cos(w * double(k));
    im += I[k] * std::sin(w * double(k));
  }
  const double total = -70 + 6, filtered = total + 10 * std::log10(noise / (2 * (re * re + im * im)));
  double mid = 0;
  int n = 0;
  for (size_t at = t.find("Total:"); at != std::string::npos; at = t.find("Total:", at + 1)) {
    double a = 0, b = 0, c = 0;
    ASSERT_EQ(sscanf(t.c_str() + at, "Total:%lf dBm,  Filtered:%lf dBm,  MidSamp:%lf dBm", &a, &b, &c), 3);
    EXPECT_NEAR(a, total, 1.0) << t.substr(at, 80);
    EXPECT_NEAR(b, filtered, 1.0) << t.substr(at, 80);
    mid += std::pow(10.0, c / 10);
    n++;
  }
  ASSERT_GE(n, 6);
  EXPECT_NEAR(10 * std::log10(mid / n), filtered, 1.0) << t;
  // The window moved past the pulse's end; leaving removes it from the card.
  t = session({"-k", "RRRRR", "-w", "Data interval does not fit within PRT", "-k", "q", "-w", "ZEL8> "});
  EXPECT_TRUE(has(t, "Start:450.0")) << t;
  const std::string left = taltest::sim_tool("lines zel8rx-0");
  EXPECT_EQ(onIntervals(left, 19), onIntervals(idle, 19)) << left;
  // The plot words of that session: the samples trace (9) with its mask
  // (the session's refresh resends both), the end word.
  const std::string d = readFile("plotwords.txt");
  EXPECT_TRUE(has(d, "mask 0x00040000\n")) << d.substr(0, 300);
  EXPECT_TRUE(has(d, "trace 9:")) << d.substr(0, 300);
  EXPECT_TRUE(has(d, "end\n"));
  EXPECT_TRUE(has(err, " 0 other words")) << err;
  session({"-k", "Q\\r", "-w", "Exiting Setups...\r\n"});
}

} // namespace

namespace {

// The figures line's value after "name" (NAN: none), in its last showing.
double figure(const std::string &t, const std::string &name) {
  const size_t at = t.rfind(name);
  return at == std::string::npos ? NAN : std::strtod(t.c_str() + at + name.size(), nullptr);
}

// The transmit waveform of pulse width 0 on channel A (synthesis), as the
// set-up file gives it.
void writeWaveSetup(const std::string &file, int waveType) {
  std::ofstream(file) << "zel8NV.txChans[0].iMode = 2\n"
                         "zel8NV.pwdefs[0].txSpecs.iWaveType = " << waveType << "\n"
                         "zel8NV.pwdefs[0].txSpecs.fPulseLenUSec = 10\n"
                         "zel8NV.pwdefs[0].txSpecs.fBandWidthMHz = 2\n"
                         "zel8NV.pwdefs[0].txSpecs.fTunes[0] = 0.3\n"
                         "zel8NV.pwdefs[0].txSpecs.fTunes[1] = 0.8\n"
                         "zel8NV.pwdefs[0].txSpecs.fTunes[2] = 0.1\n";
}

// The waveform as the processor holds it: the pulse length follows the odd
// number of taps at the 72 MHz sample rate (the figures line shows it).
zel8TxWaveSpecs waveSpecs(int waveType, float tune0, double pwUSec) {
  zel8TxWaveSpecs s{};
  s.iWaveType = waveType;
  s.fPulseLenUSec = float(std::floor(pwUSec * 72.0 + 0.5) / 72.0);
  s.fBandWidthMHz = 2.0f;
  s.fTunes[0] = tune0;
  s.fTunes[1] = 0.8f;
  s.fTunes[2] = 0.1f;
  for (int k = 0; k < 3; k++) s.fMaxTunes[k] = 1.0f;
  return s;
}

TEST_F(PlotsEndToEnd, AmbiguityWithoutSynthesisOnlyApologises) {
  // No synthesis on either channel: only the apology, no plot word.
  startMain(kCards);
  if (HasFatalFailure()) return;
  std::string t = session({"-k", "\\e", "-w", "ZEL8> ", "-k", "Pa\\r", "-w", "ZEL8> ", "-k", "Q\\r", "-w",
                           "Exiting Setups...\r\n"});
  EXPECT_TRUE(has(t, "ZEL8> Pa\r\nSorry, ambiguity plots require Tx waveform synthesis\r\n\r\nZEL8> ")) << t;
  EXPECT_EQ(readFile("plotwords.txt"), "");
}

TEST_F(PlotsEndToEnd, AmbiguityOfAnLfmShowsItsFigures) {
  // An LFM on channel A: bandwidth, pulse width and sidelobe figures.
  writeWaveSetup(tree.config + "zel8.conf", 1);
  startMain(kCards);
  if (HasFatalFailure()) return;
  const std::string t = session({"-k", "\\e", "-w", "ZEL8> ", "-k", "Pa\\r", "-w", "RxLoss:", "-q", "200", "-k", "q", "-w", "ZEL8> ",
               "-k", "Q\\r", "-w", "Exiting Setups...\r\n"});
  EXPECT_TRUE(has(t, "Available Subcommands within 'Pa':\r\n")) << t;
  EXPECT_TRUE(has(t, "\r\nBW:2.00MHz  PW:9.99usec  PSL:")) << t;   // 719 taps
  double psl = 0, isl = 0;
  directPslIsl(waveSpecs(1, 0.3f, figure(t, "PW:")), 72.0f, &psl, &isl);
  EXPECT_NEAR(figure(t, "PSL:"), psl, 0.051) << t;
  EXPECT_NEAR(figure(t, "ISL:"), isl, 0.051) << t;
  EXPECT_TRUE(has(readFile("plotwords.txt"), "end")) << readFile("plotwords.txt");
}

TEST_F(PlotsEndToEnd, WaveformSearchKeepsTheBestOrAborts) {
  writeWaveSetup(tree.config + "zel8.conf", 2);
  startMain(kCards);
  if (HasFatalFailure()) return;
  // Three values of the first tuning parameter, the others kept; the best
  // (least PSL + ISL, worked out here) is kept on Y.
  std::string t = session({"-k", "\\e", "-w", "ZEL8> ", "-k", "Pa\\r", "-w", "RxLoss:", "-k", "$", "-w",
                           "Grid Points from 0.3000 to 0.3000 ", "-k", "3 0.2 0.6\\r", "-w",
                           "3 Grid Points from 0.2000 to 0.6000 ", "-k", "\\r", "-w", "TuningParam #2", "-k",
                           "\\r", "-w", "TuningParam #3", "-k", "\\r", "-w", "Keep this waveform ? [Y] ", "-k", "\\r",
                           "-w", "RxLoss:", "-k", "1", "-w", "Tuning parameters:", "-w", "\r\n"});
  EXPECT_TRUE(has(t, "TuningParam #1 (0.3000) --   3 Grid Points from 0.2000 to 0.6000 ")) << t;
  double best = 1e9, bestTune = -1;
  for (float v : {0.2f, 0.4f, 0.6f}) {
    double psl = 0, isl = 0;
    directPslIsl(waveSpecs(2, v, figure(t, "PW:")), 72.0f, &psl, &isl);
    if (psl + isl < best - 1e-6) best = psl + isl, bestTune = v;
  }
  const size_t at = t.rfind("Tuning parameters:");
  ASSERT_NE(at, std::string::npos) << t;
  EXPECT_NEAR(std::strtod(t.c_str() + at + 18, nullptr), bestTune, 1e-4) << t.substr(at);
  const std::string kept = t.substr(at, t.find("\r\n", at) - at);
  // A long search ended by Q keeps the waveform as it was.
  t = session({"-k", "$", "-w", "Grid Points from", "-k", "500 0 0.9\\r", "-w",
               "500 Grid Points from 0.0000 to 0.9000 ", "-k", "\\r", "-w", "TuningParam #2", "-k", "\\r", "-w",
               "TuningParam #3", "-k", "\\r", "-k", "Q", "-w", "Keep this waveform ? [Y] ", "-k", "N\\r", "-w",
               "RxLoss:", "-k", "1", "-w", "Tuning parameters:", "-w", "\r\n", "-k", "q", "-w", "ZEL8> ", "-k", "Q\\r",
               "-w", "Exiting Setups...\r\n"});
  const size_t again = t.rfind("Tuning parameters:");
  ASSERT_NE(again, std::string::npos) << t;
  EXPECT_EQ(t.substr(again, t.find("\r\n", again) - again), kept) << t;
}

} // namespace
