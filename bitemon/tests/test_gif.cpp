// GIF reader: a table of files built here byte by byte (signatures, the
// aspect byte, two images, a truncated raster, interlaced row order, no
// colour map, unknown blocks) with the pictures and messages they give.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bitemon/gif.h"

namespace {

using Bytes = std::vector<uint8_t>;

// LZW codes written least significant bit first at a fixed width.
struct BitWriter {
  Bytes out;
  int bits = 0;
  void put(int code, int width) {
    for (int i = 0; i < width; i++) {
      if (bits % 8 == 0) out.push_back(0);
      if ((code >> i) & 1) out.back() |= static_cast<uint8_t>(1 << (bits % 8));
      bits++;
    }
  }
};

// Raster data of the pixels with minimum code size c: a clear code before
// every two pixels keeps the table below the first size step, so every code
// has c + 1 bits.
Bytes lzw(const std::vector<int> &pixels, int c) {
  BitWriter w;
  int clear = 1 << c;
  for (size_t i = 0; i < pixels.size(); i++) {
    if (i % 2 == 0) w.put(clear, c + 1);
    w.put(pixels[i], c + 1);
  }
  w.put(clear + 1, c + 1);
  return w.out;
}

void subBlocks(Bytes &f, const Bytes &data) {
  for (size_t i = 0; i < data.size(); i += 255) {
    size_t n = std::min<size_t>(255, data.size() - i);
    f.push_back(static_cast<uint8_t>(n));
    f.insert(f.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
  }
  f.push_back(0);
}

void le16(Bytes &f, int v) {
  f.push_back(static_cast<uint8_t>(v & 0xFF));
  f.push_back(static_cast<uint8_t>(v >> 8));
}

struct Spec {
  const char *sig = "GIF89a";
  int w = 4, h = 2;
  int bpp = 2;             // bits per pixel of the screen
  bool globalMap = true;
  int aspect = 0;
  bool interlaced = false;
  std::vector<int> pixels;  // in file order
  int c = 2;
};

Bytes header(const Spec &s) {
  Bytes f(s.sig, s.sig + 6);
  le16(f, s.w);
  le16(f, s.h);
  f.push_back(static_cast<uint8_t>((s.globalMap ? 0x80 : 0) | (s.bpp - 1)));
  f.push_back(0);
  f.push_back(static_cast<uint8_t>(s.aspect));
  if (s.globalMap)
    for (int i = 0; i < (1 << s.bpp); i++) {
      f.push_back(static_cast<uint8_t>(10 * i));
      f.push_back(static_cast<uint8_t>(10 * i + 1));
      f.push_back(static_cast<uint8_t>(10 * i + 2));
    }
  return f;
}

void image(Bytes &f, const Spec &s) {
  f.push_back(0x2C);
  le16(f, 0);
  le16(f, 0);
  le16(f, s.w);
  le16(f, s.h);
  f.push_back(s.interlaced ? 0x40 : 0);
  f.push_back(static_cast<uint8_t>(s.c));
  subBlocks(f, lzw(s.pixels, s.c));
}

Bytes gif(const Spec &s) {
  Bytes f = header(s);
  image(f, s);
  f.push_back(0x3B);
  return f;
}

struct Result {
  int ok;
  gifPicture pic;
  std::string out, err;
  std::vector<int> pixels;
};

Result decode(const Bytes &f) {
  Result r{};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  r.ok = LoadGIF(f.data(), f.size(), &r.pic);
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  if (r.ok && r.pic.pixels) {
    r.pixels.assign(r.pic.pixels, r.pic.pixels + static_cast<size_t>(r.pic.width) * r.pic.height);
    free(r.pic.pixels);
  }
  return r;
}

int count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

const std::vector<int> kEight = {0, 1, 2, 3, 3, 2, 1, 0};
const char *kTrunc = "This GIF file seems to be truncated.  Winging it.";

struct Case {
  const char *name;
  Bytes file;
  int ok;
  std::vector<int> pixels;   // expected pixels when ok
  const char *stdoutText;    // expected standard output
  int truncWarnings;
};

std::vector<Case> cases() {
  std::vector<Case> v;
  Spec s;
  s.pixels = kEight;
  v.push_back({"plain89", gif(s), 1, kEight, "", 0});
  Spec bad = s;
  bad.sig = "GIF88a";
  v.push_back({"notAGif", gif(bad), 0, {}, "not a GIF file\n", 0});
  v.push_back({"tooShort", Bytes{'G', 'I', 'F'}, 0, {}, "not a GIF file\n", 0});
  Spec a87 = s;
  a87.sig = "GIF87a";
  a87.aspect = 49;
  v.push_back({"aspect87", gif(a87), 0, {}, "corrupt GIF file (screen descriptor)\n", 0});
  Spec a89 = s;
  a89.aspect = 49;
  v.push_back({"aspect89", gif(a89), 1, kEight, "", 0});
  Spec plain87 = s;
  plain87.sig = "GIF87a";
  v.push_back({"plain87", gif(plain87), 1, kEight, "", 0});
  {
    // Two images: the first is the picture, the second skipped silently.
    Bytes f = header(s);
    Spec other = s;
    other.pixels = {3, 3, 3, 3, 3, 3, 3, 3};
    image(f, s);
    image(f, other);
    f.push_back(0x3B);
    v.push_back({"twoImages", f, 1, kEight, "", 0});
  }
  {
    // Extensions before the image are skipped.
    Bytes f = header(s);
    Bytes ext = {0x21, 0xF9, 4, 1, 2, 3, 4, 0, 0x21, 0xFE, 3, 'a', 'b', 'c', 0};
    f.insert(f.end(), ext.begin(), ext.end());
    image(f, s);
    f.push_back(0x3B);
    v.push_back({"extensions", f, 1, kEight, "", 0});
  }
  {
    Bytes f = header(s);
    f.push_back(0x99);
    f.push_back(0x00);
    v.push_back({"unknownBlockFirst", f, 0, {}, "", 0});
    v.back().stdoutText = nullptr;   // checked separately
  }
  {
    Bytes f = header(s);
    f.push_back(0x3B);
    v.push_back({"noImage", f, 0, {}, "no image data found in GIF file\n", 0});
  }
  return v;
}

TEST(GifTable, EachFileDecodesOrFailsAsExpected) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    Result r = decode(c.file);
    EXPECT_EQ(r.ok, c.ok);
    if (c.stdoutText) {
      EXPECT_EQ(r.out, c.stdoutText);
    }
    EXPECT_EQ(count(r.err, kTrunc), c.truncWarnings) << r.err;
    if (c.ok) {
      EXPECT_EQ(r.pic.width, 4);
      EXPECT_EQ(r.pic.height, 2);
      EXPECT_EQ(r.pixels, c.pixels);
      EXPECT_EQ(r.pic.colourCount, 4);
      EXPECT_EQ(r.pic.colourMap[3][0], 30);
      EXPECT_EQ(r.pic.colourMap[3][2], 32);
    } else {
      EXPECT_EQ(r.pic.pixels, nullptr);
    }
  }
}

TEST(GifTable, TruncatedRasterWarnsTwiceAndKeepsTheFullSize) {
  // 100 x 50 pixels of 1..3; the file ends 40 bytes into the raster data.
  Spec s;
  s.w = 100;
  s.h = 50;
  for (int i = 0; i < 5000; i++) s.pixels.push_back(i % 3 + 1);
  Bytes f = gif(s);
  size_t rasterStart = header(s).size() + 11;   // separator, descriptor, code size
  f.resize(rasterStart + 1 + 40);
  Result r = decode(f);
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(count(r.err, kTrunc), 2) << r.err;
  EXPECT_EQ(r.pic.width, 100);
  EXPECT_EQ(r.pic.height, 50);
  ASSERT_EQ(r.pixels.size(), 5000u);
  // 40 bytes hold 106 codes of 3 bits: 70 pixels behind their clear codes.
  for (size_t i = 0; i < 60; i++) EXPECT_EQ(r.pixels[i], s.pixels[i]) << i;
  for (size_t i = 4000; i < 5000; i++) ASSERT_EQ(r.pixels[i], 0) << i;
}

TEST(GifTable, UnknownBlockBeforeAnyImageFailsWithItsOffset) {
  Spec s;
  Bytes f = header(s);
  size_t at = f.size();
  f.push_back(0x99);
  f.push_back(0x00);
  Result r = decode(f);
  EXPECT_EQ(r.ok, 0);
  char want[80];
  snprintf(want, sizeof want, "Unknown block type (0x99) at offset 0x%zx\n", at);
  EXPECT_EQ(r.out, want);
}

TEST(GifTable, InfoTextsNameVersionBitsAndInterlace) {
  Spec s;
  s.pixels = kEight;
  Bytes f = gif(s);
  Result r = decode(f);
  ASSERT_EQ(r.ok, 1);
  EXPECT_STREQ(r.pic.shortInfo, "4x2 GIF89.");
  std::string full = "GIF89, 2 bits per pixel, non-interlaced.  (" + std::to_string(f.size()) + " bytes)";
  EXPECT_EQ(std::string(r.pic.fullInfo), full);
}

TEST(GifTable, InterlacedRowsFollowTheFourPasses) {
  // One pixel a row; the k-th row written carries the value k.
  Spec s;
  s.w = 1;
  s.h = 16;
  s.bpp = 4;
  s.c = 4;
  s.interlaced = true;
  for (int k = 0; k < 16; k++) s.pixels.push_back(k);
  Result r = decode(gif(s));
  ASSERT_EQ(r.ok, 1);
  const int order[16] = {0, 8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15};
  for (int k = 0; k < 16; k++) EXPECT_EQ(r.pixels[static_cast<size_t>(order[k])], k) << "row " << order[k];

  Spec two = s;
  two.h = 2;
  two.pixels = {5, 9};
  Result t = decode(gif(two));
  ASSERT_EQ(t.ok, 1);
  EXPECT_EQ(t.pixels, (std::vector<int>{5, 9}));
}

TEST(GifTable, WithoutAColourMapTheEgaColoursRepeat) {
  Spec s;
  s.globalMap = false;
  s.pixels = kEight;
  Result r = decode(gif(s));
  ASSERT_EQ(r.ok, 1);
  EXPECT_NE(r.err.find("No colormap in this GIF file.  Assuming EGA colors."), std::string::npos);
  EXPECT_EQ(r.pic.colourMap[17][0], 0);
  EXPECT_EQ(r.pic.colourMap[17][1], 0);
  EXPECT_EQ(r.pic.colourMap[17][2], 128);
  EXPECT_EQ(r.pic.colourMap[7][0], 200);
}

TEST(GifTable, CutsAtEveryLengthNeverReadBeyondTheFile) {
  // Every prefix of a valid file decodes or fails without reading past it
  // (the copy is exactly as long as the prefix, so a stray read is caught
  // by the address sanitizer builds and by the results here).
  Spec s;
  s.pixels = kEight;
  Bytes f = gif(s);
  for (size_t n = 0; n < f.size(); n++) {
    Bytes cut(f.begin(), f.begin() + static_cast<long>(n));
    Result r = decode(cut);
    if (r.ok) {
      EXPECT_EQ(r.pixels.size(), 8u) << n;
    }
  }
}

// Pictures written by another encoder (ImageMagick, with code sizes up to
// 12 bits and table resets) decode to the colours that its decoder gives.
TEST(GifTable, PicturesOfAnotherEncoderDecodeToItsColours) {
  char dir[] = "/tmp/bitemon_gif_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string base = dir;
  for (const char *interlace : {"None", "GIF"}) {
    SCOPED_TRACE(interlace);
    std::string gifPath = base + "/p.gif", rgbPath = base + "/p.rgb";
    std::string make = std::string("/usr/bin/convert -size 64x48 plasma:red-blue -colors 200 -interlace ") +
                       interlace + " '" + gifPath + "' && /usr/bin/convert '" + gifPath + "' rgb:'" + rgbPath + "'";
    ASSERT_EQ(system(make.c_str()), 0);
    gifPicture pic{};
    testing::internal::CaptureStderr();
    int ok = gifReadFile(gifPath.c_str(), &pic);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(err, "");
    ASSERT_EQ(pic.width, 64);
    ASSERT_EQ(pic.height, 48);
    FILE *f = fopen(rgbPath.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> rgb(64 * 48 * 3);
    ASSERT_EQ(fread(rgb.data(), 1, rgb.size(), f), rgb.size());
    fclose(f);
    int wrong = 0;
    for (size_t i = 0; i < 64 * 48; i++)
      for (int c = 0; c < 3; c++) wrong += pic.colourMap[pic.pixels[i]][c] != rgb[3 * i + c];
    EXPECT_EQ(wrong, 0);
    EXPECT_NE(std::string(pic.fullInfo).find(std::string(interlace) == "GIF" ? ", interlaced." : "non-interlaced."),
              std::string::npos)
        << pic.fullInfo;
    free(pic.pixels);
    unlink(gifPath.c_str());
    unlink(rgbPath.c_str());
  }
  rmdir(dir);
}

TEST(GifTable, APictureBeyondSixtyFourMegapixelsIsRefused) {
  Spec s;
  s.w = 65535;
  s.h = 65535;
  s.pixels = kEight;
  Result r = decode(gif(s));
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.out, "couldn't malloc 'pic8'\n");
}

TEST(GifTable, MissingFileFailsQuietly) {
  gifPicture pic{};
  testing::internal::CaptureStdout();
  EXPECT_EQ(gifReadFile("/nonexistent/picture.gif", &pic), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(pic.pixels, nullptr);
}

}  // namespace
