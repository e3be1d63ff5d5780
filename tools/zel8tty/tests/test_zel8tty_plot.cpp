// zel8tty's plot word decoder: frames, traces of 500 points, mask bytes and
// the end word make pictures; broken traces and foreign words are counted
// and dumped, never drawn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zel8tty_plot.h"

namespace {

class PlotDecode : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zel8tty-plot-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    d.dir = dir;
    d.dump = open_memstream(&dumpBuf, &dumpLen);
  }
  void TearDown() override {
    fclose(d.dump);
    free(dumpBuf);
    (void)system(("rm -rf " + dir).c_str());
  }
  void feed(const std::vector<uint16_t> &w) {
    for (uint16_t x : w) plotDecodeWord(&d, x);
  }
  static std::vector<uint16_t> trace(int i, int base, int n = 500) {
    std::vector<uint16_t> w = {uint16_t(0xA000 + i)};
    for (int k = 0; k < n; k++) w.push_back(uint16_t(0xB000 + ((base + k) & 0xFFF)));
    return w;
  }
  static std::vector<uint16_t> mask(uint32_t m) {
    return {uint16_t(0x9000 | (m & 0xFF)), uint16_t(0x9100 | (m >> 8 & 0xFF)), uint16_t(0x9200 | (m >> 16 & 0xFF)),
            uint16_t(0x9300 | m >> 24)};
  }
  std::string dumped() {
    fflush(d.dump);
    return std::string(dumpBuf, dumpLen);
  }
  std::string file(const std::string &name) {
    std::ifstream f(dir + "/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static int count(const std::string &s, const std::string &part) {
    int n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) n++;
    return n;
  }
  plotDecoder d;
  std::string dir;
  char *dumpBuf = nullptr;
  size_t dumpLen = 0;
};

TEST_F(PlotDecode, FrameTracesAndMaskMakeOnePicture) {
  feed({0x8001});
  for (int t = 0; t < 3; t++) feed(trace(t, 100 * t));
  feed(trace(7, 5));   // received, but hidden by the mask
  feed(mask(0x1 | 0x2 << 2 | 0x3 << 4));
  EXPECT_EQ(d.nFrames, 1);
  EXPECT_EQ(d.nTraces, 4);
  EXPECT_EQ(d.nPictures, 1);
  EXPECT_EQ(d.iMask, 0x39u);
  EXPECT_EQ(d.points[2][499], 200 + 499);
  const std::string svg = file("picture-001.svg");
  EXPECT_EQ(count(svg, "<polyline class=\"trace\""), 3) << svg;
  EXPECT_NE(svg.find("id=\"trace-1\" fill=\"none\" stroke=\"#d02020\""), std::string::npos);
  EXPECT_EQ(svg.find("id=\"trace-7\""), std::string::npos);
  // Point 0 of trace 0 (value 0) lies on the bottom edge, point 499 at the right edge.
  EXPECT_NE(svg.find("points=\"70.0,552.0 "), std::string::npos);
  const std::string text = dumped();
  EXPECT_EQ(text.substr(0, 6), "start\n");
  EXPECT_NE(text.find("trace 1: 100 101 102"), std::string::npos);
  EXPECT_NE(text.find("mask 0x00000039\npicture picture-001.svg\n"), std::string::npos) << text;
  // A later trace alone draws nothing until the plot ends.
  feed(trace(0, 7));
  EXPECT_EQ(d.nPictures, 1);
  feed({0x8000});
  EXPECT_EQ(d.nPictures, 2);
  EXPECT_EQ(count(file("picture-002.svg"), "<polyline"), 3);
  // An end without news draws nothing more.
  feed({0x8000});
  EXPECT_EQ(d.nPictures, 2);
}

TEST_F(PlotDecode, BrokenTracesAndForeignWordsAreNotDrawn) {
  feed({0x8001});
  std::vector<uint16_t> t = trace(4, 1, 120);
  feed(t);
  feed({0x1234});   // a reply word in the middle of the trace
  feed(trace(5, 1, 500));
  feed({0xB123});   // a point beyond the 500: no trace open
  feed(mask(0x3u << 8 | 0x1u << 10));
  EXPECT_EQ(d.nCut, 1);
  EXPECT_EQ(d.nOther, 2);
  EXPECT_FALSE(d.lHaveTrace[4]);
  EXPECT_TRUE(d.lHaveTrace[5]);
  const std::string text = dumped();
  EXPECT_NE(text.find("trace 4 cut after 120 points\nword 0x1234 (not a plot word)\n"), std::string::npos) << text;
  EXPECT_EQ(count(file("picture-001.svg"), "<polyline"), 1);
}

} // namespace

namespace {

// The TTY text names the plot (its help title, or the test pattern's banner);
// its "Plotting ..." and settings lines give the set-up, its status line
// (ended by a bare CR) the figures; all go into the picture's text lines.
TEST_F(PlotDecode, PicturesAreTitledWithThePlotAndItsSetUp) {
  struct Case {
    const char *text, *title, *setup, *status;
  } cases[] = {
      {"ZEL8> Pb\r\nAvailable Subcommands within 'Pb':\r\n     T/t     Plot time span Up/Dn\r\n\r\n\r\n"
       "Plotting Burst Pulse Samples...\r\nZoom:x1,  PlotSpan:5 usec,  FIR:0.67 usec (48 Taps)\r\n"
       "Freq:30.20 MHz, Pwr:-3.1 dBm, DC:0.20%, PreDly:1.50        \r"
       "Freq:30.25 MHz, Pwr:-3.0 dBm, DC:0.10%, PreDly:1.50      \r",
       "Pb - Burst Pulse Timing", "Plotting Burst Pulse Samples...  Zoom:x1,  PlotSpan:5 usec,  FIR:0.67 usec (48 Taps)",
       "Freq:30.25 MHz, Pwr:-3.0 dBm, DC:0.10%, PreDly:1.50"},
      {"\r\nZEL8> Ps\r\nFrequency span of the plot is 50.0 MHz to 75.0 MHz.\r\n"
       "Available Subcommands within 'Ps':\r\n\r\n\r\nPlotting Burst Spectrum and Rx FIR Filter Response...\r\n"
       "Navg:3,  FIR:0.67 usec (48 Taps),  BW:0.750 MHz,  DC-Gain:0.0 dB\r\nNo-Trigger   \r",
       "Ps - Burst Spectra and AFC",
       "Plotting Burst Spectrum and Rx FIR Filter Response...  Navg:3,  FIR:0.67 usec (48 Taps),  BW:0.750 MHz,  "
       "DC-Gain:0.0 dB",
       "No-Trigger"},
      {"\r\nZEL8> Pr\r\nAvailable Subcommands within 'Pr':\r\n\r\n\r\nPlotting Received Samples...\r\n"
       "Zoom:x1,  Navg:3,  Start:0.00 usec (0.00 km),  Span:5 usec\r\nTotal:-10.00 dBm,  Filtered:-12.50 dBm,  "
       "MidSamp:-11.00 dBm  \r",
       "Pr - Receiver Waveforms", "Plotting Received Samples...  Zoom:x1,  Navg:3,  Start:0.00 usec (0.00 km),  Span:5 usec",
       "Total:-10.00 dBm,  Filtered:-12.50 dBm,  MidSamp:-11.00 dBm"},
      {"\r\nZEL8> Pa\r\nAvailable Subcommands within 'Pa':\r\n\r\nBW:1.00MHz  PW:20.00usec  PSL:-30.1dB  "
       "ISL:-20.0dB  TxLoss:0.0dB  RxLoss:0.5dB ",
       "Pa - Tx Pulse Ambiguity Diagram", "BW:1.00MHz  PW:20.00usec  PSL:-30.1dB  ISL:-20.0dB  TxLoss:0.0dB  RxLoss:0.5dB",
       ""},
      {"\r\nZEL8> P+\r\nPlotting Test Pattern...", "P+ - Visual Test Pattern", "Plotting Test Pattern...", ""},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    plotNoteText(&d, c.text, strlen(c.text));
    feed({0x8001});
    feed(trace(0, 10 * n));
    feed(mask(0x1));
    n++;
    char name[32];
    snprintf(name, sizeof name, "picture-%03d.svg", n);
    const std::string svg = file(name);
    const std::string title = std::string("ZEL8 virtual oscilloscope, ") + c.title + ", picture " + std::to_string(n);
    EXPECT_NE(svg.find("<title>" + title + "</title>"), std::string::npos) << svg.substr(0, 400);
    EXPECT_NE(svg.find("class=\"setup\" x=\"70\" y=\"32\">" + std::string(c.setup) + "</text>"), std::string::npos)
        << svg.substr(0, 600);
    std::string status = std::string(c.status) + (c.status[0] ? ", " : "") + "mask 0x00000001";
    EXPECT_NE(svg.find(">" + status + "</text>"), std::string::npos) << svg.substr(0, 600);
  }
}

// A session started while a plot runs knows the plot by its settings line.
TEST_F(PlotDecode, APlotJoinedLateIsKnownByItsSettingsLine) {
  struct Case {
    const char *line, *title;
  } cases[] = {
      {"Zoom:x1,  PlotSpan:5 usec,  FIR:0.68 usec (49 Taps)\r\n", "Pb - Burst Pulse Timing"},
      {"Rx:Pri,  Zoom:x2,  Navg:3,  Start:10.00 usec (1.50 km),  Span:5 usec\r\n", "Pr - Receiver Waveforms"},
      {"Navg:3,  FIR:0.67 usec (48 Taps),  BW:0.750 MHz,  DC-Gain:0.0 dB\r\n", "Ps - Burst Spectra and AFC"},
      {"\r\nBW:1.00MHz  PW:20.00usec  PSL:-30.1dB  ISL:-20.0dB  TxLoss:0.0dB  RxLoss:0.5dB ",
       "Pa - Tx Pulse Ambiguity Diagram"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    plotDecoder fresh;
    plotNoteText(&fresh, c.line, strlen(c.line));
    EXPECT_EQ(sPlotTitle(&fresh), std::string("ZEL8 virtual oscilloscope, ") + c.title + ", picture 0");
  }
  plotDecoder none;
  const char other[] = "ZEL8> Vz\r\nStatus\r\n";
  plotNoteText(&none, other, strlen(other));
  EXPECT_EQ(sPlotTitle(&none), "ZEL8 virtual oscilloscope, plot not known, picture 0");
}

// Markup characters of the TTY text do not break the drawing.
TEST_F(PlotDecode, SetUpTextIsEscapedInThePicture) {
  const char text[] = "Available Subcommands within 'Pb':\r\nA<B & C>D\r";
  plotNoteText(&d, text, strlen(text));
  feed({0x8001});
  feed(trace(0, 0));
  feed(mask(0x1));
  EXPECT_NE(file("picture-001.svg").find(">A&lt;B &amp; C&gt;D, mask 0x00000001</text>"), std::string::npos);
}

} // namespace
