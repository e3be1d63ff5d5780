// zel8tty's plot word decoder: frames, traces of 500 points, mask bytes and
// the end word make pictures; broken traces and foreign words are counted
// and dumped, never drawn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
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
