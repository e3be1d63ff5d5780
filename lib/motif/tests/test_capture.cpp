// Window capture at depth 24 and 16 on a private display, and the colour
// reduction's exact and median-cut paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "taltest/gui.h"
#include "tal/motif.h"

namespace {

// Checks screen capture and colour reduction against values worked out by hand. The capture tests
// open their own connection to a private X server, paint vertical bands of known colour, grab the
// window and compare single pixels; subclasses change only the server's depth. The reduction tests
// need no display: they build RGB byte arrays, reduce them to at most 256 colours and look at
// palette and indices. Pixel arrays returned by the library are released with free by the test
// that asked for them.
TEST(LowestBit, OfMasks) {
  // An empty mask has no lowest bit, and the answer must differ from 0, which is the correct
  // result for 0x1F.
  EXPECT_EQ(iLowestBit(0), -1);
  EXPECT_EQ(iLowestBit(0xFF0000), 16);
  EXPECT_EQ(iLowestBit(0xF800), 11);
  EXPECT_EQ(iLowestBit(0x07E0), 5);
  EXPECT_EQ(iLowestBit(0x1F), 0);
  EXPECT_EQ(iLowestBit(0x80000000u), 31);
}

// Frees only the pixel array, as the structure itself sits on the caller's stack; clearing the
// pointer makes a second call harmless.
void free_picture(grabPicture *p) {
  free(p->pPixels);
  p->pPixels = nullptr;
}

struct Band {
  unsigned r, g, b;  // components at the visual's own precision
};

// Subclasses override depth() to choose the server's depth; the tests then assert the visual's
// masks or class before they rely on them.
class CaptureTest : public taltest::GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the code would go on to use a display that may not have started.
    if (HasFatalFailure()) return;
    d = XOpenDisplay(xvfb.name().c_str());
    ASSERT_NE(d, nullptr);
  }
  void TearDown() override {
    // The client connection is closed before the base class tears down; d is still null if SetUp
    // stopped early.
    if (d) XCloseDisplay(d);
    GuiTest::TearDown();
  }
  // A window at x, y of width 16 a band, height h, filled band by band.
  Window show(int x, int y, int h, const std::vector<Band> &bands, int rs, int gs, int bs) {
    XSetWindowAttributes a{};
    // Override-redirect keeps any window manager from moving or framing the window, so it lies
    // exactly at x, y, even when x is negative.
    a.override_redirect = True;
    a.background_pixel = 0;
    Window w = XCreateWindow(d, DefaultRootWindow(d), x, y, 16 * bands.size(), h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapWindow(d, w);
    // The window must be mapped before it is painted, because drawing into an unmapped window is
    // lost.
    XSync(d, False);
    GC gc = XCreateGC(d, w, 0, nullptr);
    for (size_t i = 0; i < bands.size(); ++i) {
      // Shifts bind tighter than the OR, so band {1, 2, 3} with shifts 16, 8, 0 gives pixel
      // 0x010203.
      XSetForeground(d, gc, bands[i].r << rs | bands[i].g << gs | bands[i].b << bs);
      XFillRectangle(d, w, gc, 16 * i, 0, 16, h);
    }
    XFreeGC(d, gc);
    XSync(d, False);
    return w;
  }
  Display *d = nullptr;
};

class Capture24 : public CaptureTest {};

TEST_F(Capture24, TrueColorGivesExactColours) {
  Visual *v = DefaultVisual(d, DefaultScreen(d));
  ASSERT_EQ(v->red_mask, 0xFF0000u);
  std::vector<Band> bands{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {1, 2, 3}, {200, 100, 50}, {255, 255, 255}};
  Window w = show(30, 40, 10, bands, 16, 8, 0);
  grabPicture pic{};
  // Six bands of 16 columns give the width of 96 checked below, and kind 2 goes with three bytes
  // per pixel.
  ASSERT_EQ(grabWindow(d, w, &pic), 1);
  EXPECT_EQ(pic.iKind, 2);
  EXPECT_EQ(pic.iWidth, 96);
  EXPECT_EQ(pic.iHeight, 10);
  for (size_t i = 0; i < bands.size(); ++i)
    for (int y : {0, 9}) {
      // Column 7 lies inside a band, away from its edges, and rows 0 and 9 are the first and last,
      // so a wrong row stride would show up.
      const uint8_t *p = pic.pPixels + (y * 96 + 16 * i + 7) * 3;
      EXPECT_EQ(p[0], bands[i].r) << i;
      EXPECT_EQ(p[1], bands[i].g) << i;
      EXPECT_EQ(p[2], bands[i].b) << i;
    }
  free(pic.pPixels);
}

TEST_F(Capture24, WindowPartlyOffTheLeftEdgeIsCapturedFromTheEdge) {
  Window w = show(-20, 5, 4, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}, 16, 8, 0);
  grabPicture pic{};
  ASSERT_EQ(grabWindow(d, w, &pic), 1);
  // Of 48 columns the first 20 lie off the screen, which leaves 28.
  EXPECT_EQ(pic.iWidth, 48 - 20);
  EXPECT_EQ(pic.iHeight, 4);
  // Column 0 of the picture is column 20 of the window: the second band.
  EXPECT_EQ(pic.pPixels[0], 40);
  // The last picture column, 27, is window column 47 and so in the third band.
  EXPECT_EQ(pic.pPixels[(27) * 3], 70);
  free(pic.pPixels);
  grabPicture none{};
  // An id that belongs to no window must give 0 instead of ending the test through an X error.
  EXPECT_EQ(grabWindow(d, 0x7FFFFFF, &none), 0);
}

class Capture16 : public CaptureTest {
protected:
  int depth() override { return 16; }
};

TEST_F(Capture16, FiveSixFiveRule) {
  Visual *v = DefaultVisual(d, DefaultScreen(d));
  ASSERT_EQ(DefaultDepth(d, DefaultScreen(d)), 16);
  ASSERT_EQ(v->red_mask, 0xF800u);
  ASSERT_EQ(v->green_mask, 0x07E0u);
  ASSERT_EQ(v->blue_mask, 0x001Fu);
  std::vector<Band> bands{{31, 0, 0}, {0, 63, 0}, {0, 0, 31}, {1, 1, 1}, {16, 32, 8}};
  Window w = show(0, 0, 3, bands, 11, 5, 0);
  grabPicture pic{};
  ASSERT_EQ(grabWindow(d, w, &pic), 1);
  EXPECT_EQ(pic.iKind, 2);
  for (size_t i = 0; i < bands.size(); ++i) {
    const uint8_t *p = pic.pPixels + (16 * i + 3) * 3;
    // Components are only shifted up, without filling the low bits, so full red and blue give 31
    // << 3 = 248 and full green 63 << 2 = 252, not 255.
    EXPECT_EQ(p[0], bands[i].r << 3) << i;  // red 31 becomes 248
    EXPECT_EQ(p[1], bands[i].g << 2) << i;
    EXPECT_EQ(p[2], bands[i].b << 3) << i;
  }
  free(pic.pPixels);
}

class Capture8 : public CaptureTest {
protected:
  int depth() override { return 8; }
};

TEST_F(Capture8, PseudoColorGivesIndicesAndTheColormap) {
  Visual *v = DefaultVisual(d, DefaultScreen(d));
  ASSERT_EQ(v->c_class, PseudoColor);
  ASSERT_EQ(v->map_entries, 256);
  Colormap cmap = DefaultColormap(d, DefaultScreen(d));
  int cells = iFreeColorCells(d, cmap);
  EXPECT_GT(cells, 100);
  EXPECT_LE(cells, 256);
  XColor c{};
  c.red = 0x1200;
  c.green = 0x3400;
  c.blue = 0x5600;
  ASSERT_TRUE(XAllocColor(d, cmap, &c));
  // Allocating one new read-only colour must take exactly one cell from the count read before.
  EXPECT_EQ(iFreeColorCells(d, cmap), cells - 1);
  // With all shifts 0 the third component is the pixel value itself, so the bands hold colormap
  // indices instead of colours.
  Window w = show(0, 0, 2, {{0, 0, static_cast<unsigned>(c.pixel)}, {0, 0, 1}}, 0, 0, 0);
  grabPicture pic{};
  ASSERT_EQ(grabWindow(d, w, &pic), 1);
  EXPECT_EQ(pic.iKind, 1);
  EXPECT_EQ(pic.iWidth, 32);
  EXPECT_EQ(pic.pPixels[3], c.pixel);
  EXPECT_EQ(pic.pPixels[20], 1);
  // X colours have 16 bits per component and the palette keeps the upper 8, so 0x1200 becomes
  // 0x12.
  EXPECT_EQ(pic.aPalette[c.pixel][0], 0x12);
  EXPECT_EQ(pic.aPalette[c.pixel][1], 0x34);
  EXPECT_EQ(pic.aPalette[c.pixel][2], 0x56);
  XColor one{};
  one.pixel = 1;
  // The test did not choose the colour of cell 1, so the expected value is asked from the server.
  XQueryColor(d, cmap, &one);
  EXPECT_EQ(pic.aPalette[1][0], one.red >> 8);
  free_picture(&pic);
}

// ---------------------------------------------------------------- colour reduction

std::vector<uint8_t> picture_of(const std::vector<uint32_t> &colours, int repeat) {
  std::vector<uint8_t> p;
  for (int k = 0; k < repeat; ++k)
    for (uint32_t c : colours) p.insert(p.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  return p;
}

std::vector<uint32_t> distinct(int n) {
  std::vector<uint32_t> c;
  // The multiplier is odd, so multiplying modulo 2^24 maps different i to different colours;
  // exactly n distinct colours come out, starting with black for i = 0.
  for (int i = 0; i < n; ++i) c.push_back(static_cast<uint32_t>((i * 2654435761u) & 0xFFFFFF));
  return c;
}

TEST(ColourReduction, TwoHundredFiftySixColoursTakeTheExactPath) {
  std::vector<uint32_t> c = distinct(256);
  std::vector<uint8_t> pic = picture_of(c, 3);
  int n = static_cast<int>(pic.size() / 3);
  uint8_t pal[256][4];
  uint8_t *out = Conv24to8(pic.data(), n, 1, 256, pal);
  ASSERT_NE(out, nullptr);
  std::vector<uint32_t> sorted = c;
  std::sort(sorted.begin(), sorted.end());
  // The exact path puts the palette in ascending RGB order, so it is compared with the sorted
  // input entry by entry.
  for (int i = 0; i < 256; ++i) {
    uint32_t pc = uint32_t(pal[i][0]) << 16 | uint32_t(pal[i][1]) << 8 | pal[i][2];
    EXPECT_EQ(pc, sorted[i]) << i;
    EXPECT_EQ(pal[i][3], 0);
  }
  for (int i = 0; i < n; ++i) {
    const uint8_t *p = pal[out[i]];
    // The picture repeats the 256 colours three times, so pixel i must decode to colour i modulo
    // 256 without loss.
    EXPECT_EQ(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], c[i % 256]);
  }
  free(out);
}

TEST(ColourReduction, TwoHundredFiftySevenColoursTakeTheMedianCut) {
  std::vector<uint32_t> c = distinct(257);
  std::vector<uint8_t> pic = picture_of(c, 2);
  int n = static_cast<int>(pic.size() / 3);
  std::vector<uint8_t> tmp(n);
  uint8_t r[256], g[256], b[256];
  // One colour more than the palette holds: the exact check answers 0, and Conv24to8 has to take
  // the other path.
  EXPECT_EQ(quick_check(pic.data(), n, 1, tmp.data(), r, g, b, 256), 0);
  uint8_t pal[256][4];
  uint8_t *out = Conv24to8(pic.data(), n, 1, 256, pal);
  ASSERT_NE(out, nullptr);
  std::set<int> used(out, out + n);
  // 256 boxes; a merged box's mean may lie nearer another box's colour.
  EXPECT_GE(used.size(), 250u);
  // The median cut orders the palette by box size, not by colour value as
  // the exact path does.
  bool ascending = true;
  for (int i = 1; i < 256; ++i) {
    uint32_t a = uint32_t(pal[i - 1][0]) << 16 | uint32_t(pal[i - 1][1]) << 8 | pal[i - 1][2];
    uint32_t b2 = uint32_t(pal[i][0]) << 16 | uint32_t(pal[i][1]) << 8 | pal[i][2];
    if (b2 < a) ascending = false;
  }
  EXPECT_FALSE(ascending);
  // Every pixel maps to the nearest palette colour.
  for (int i = 0; i < n; ++i) {
    const uint8_t *px = &pic[i * 3];
    auto dist = [&](int k) {
      int dr = px[0] - pal[k][0], dg = px[1] - pal[k][1], db = px[2] - pal[k][2];
      return dr * dr + dg * dg + db * db;
    };
    // Only entries that occur in the output are compared, so an unused entry cannot count as the
    // nearest.
    int best = dist(0);
    for (int k : used) best = std::min(best, dist(k));
    EXPECT_LE(dist(out[i]), best + 3 * 255) << i;  // integer means: within rounding of the box mean
  }
  free(out);
}

TEST(ColourReduction, OneColourAndTwoBlueColours) {
  std::vector<uint8_t> one = picture_of({0x123456}, 50);
  uint8_t pal[256][4];
  uint8_t *out = Conv24to8(one.data(), 10, 5, 256, pal);
  ASSERT_NE(out, nullptr);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(out[i], 0);
  EXPECT_EQ(pal[0][0], 0x12);
  EXPECT_EQ(pal[0][1], 0x34);
  EXPECT_EQ(pal[0][2], 0x56);
  // pal starts uninitialized, so a zero second entry shows that the reduction clears the entries
  // it does not use.
  EXPECT_EQ(pal[1][0] | pal[1][1] | pal[1][2], 0);
  free(out);
  // Median cut into two boxes of two colours differing in blue; the larger box first.
  std::vector<uint8_t> two = picture_of({0x102030, 0x102030, 0x1020F0}, 4);
  std::vector<uint8_t> idx(12);
  uint8_t r[256] = {}, g[256] = {}, b[256] = {};
  EXPECT_EQ(quantizeMedianCut(two.data(), 12, 1, idx.data(), r, g, b, 2), 0);
  EXPECT_EQ(b[0], 0x30);
  EXPECT_EQ(b[1], 0xF0);
  EXPECT_EQ(idx[0], 0);
  EXPECT_EQ(idx[2], 1);
  // A null picture gives a null result, so callers have to test it before use.
  EXPECT_EQ(Conv24to8(nullptr, 1, 1, 256, pal), nullptr);
}

TEST(ColourReduction, MoreThan32768ColoursAreCountedAgainAtHalfPrecision) {
  std::vector<uint8_t> pic;
  // Red and green alone tell all pixels apart, so the picture has 65536 colours. Halving each
  // component leaves at most 24576, which is below the limit of 32768.
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) pic.insert(pic.end(), {uint8_t(x), uint8_t(y), uint8_t((x + y) / 2)});
  uint8_t pal[256][4];
  uint8_t *out = Conv24to8(pic.data(), 256, 256, 256, pal);
  ASSERT_NE(out, nullptr);
  // Components come back as k * 255 / 127 for a mean k of the halved picture.
  std::set<int> allowed;
  // Halved components run from 0 to 127 and are scaled back with integer division: 64 becomes 128
  // and 127 becomes 255.
  for (int k = 0; k <= 127; ++k) allowed.insert(k * 255 / 127);
  std::set<int> used(out, out + 256 * 256);
  EXPECT_GE(used.size(), 250u);
  for (int k : used)
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(allowed.count(pal[k][c])) << k << " " << c << " " << int(pal[k][c]);
  free(out);
}

}  // namespace
