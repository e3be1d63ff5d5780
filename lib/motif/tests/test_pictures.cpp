// Picture writers checked with an independent decoder (ImageMagick): GIF,
// BMP, TIFF exact, JPEG within its loss; header fields, the GIF comment
// block, the JPEG comment marker and the TIFF tags.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "taltest/tree.h"
#include "taltest/gui.h"
#include "tal/motif.h"

namespace {

// Synthetic palette images go through a picture writer into a file under the test's own tree and
// come back two ways: decoded to plain RGB bytes by an outside tool, or as raw bytes and tags
// checked at known offsets. Pixels are palette indices in row order, and expanding them through
// the palette gives the result a decoder has to reproduce. The generators vary how many distinct
// colours the palette holds and how well the pixels compress. The fixture opens and closes the
// stream for writers that take a FILE, while the TIFF writer and imageWriteFile get a path.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> pix;
  uint8_t pal[256][4] = {};
  // Three bytes per pixel without padding, the layout decode() returns, so the two vectors compare
  // directly. The fourth palette byte is left out.
  std::vector<uint8_t> rgb() const {
    std::vector<uint8_t> out;
    for (uint8_t v : pix) out.insert(out.end(), {pal[v][0], pal[v][1], pal[v][2]});
    return out;
  }
};

// 256 distinct colours, pixels in a pattern that uses them all.
Picture full_palette(int w, int h) {
  Picture p;
  p.w = w;
  p.h = h;
  for (int i = 0; i < 256; ++i) {
    p.pal[i][0] = static_cast<uint8_t>(i);
    p.pal[i][1] = static_cast<uint8_t>(255 - i);
    // 7 is odd, so i * 7 modulo 256 hits each value once; i = 37 gives 259 & 255 = 3.
    p.pal[i][2] = static_cast<uint8_t>((i * 7) & 255);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.pix.push_back(static_cast<uint8_t>((x + 3 * y) & 255));
  return p;
}

// n distinct colours repeated over the palette (so the palette compacts to n).
Picture few_colours(int w, int h, int n) {
  Picture p;
  p.w = w;
  p.h = h;
  for (int i = 0; i < 256; ++i) {
    // With n = 3, entries 0, 3, 6 and so on share one colour. The pixels below still use indices
    // far above n, so a writer that merges equal entries must also renumber the pixels.
    int c = i % n;
    p.pal[i][0] = static_cast<uint8_t>(c * 13);
    p.pal[i][1] = static_cast<uint8_t>(200 - c * 5);
    p.pal[i][2] = static_cast<uint8_t>(c * 3 + 1);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.pix.push_back(static_cast<uint8_t>((x * 5 + y * 11) % 256));
  return p;
}

// Pseudo-random pixels: enough distinct pairs to fill the LZW table.
Picture noisy(int w, int h) {
  Picture p = full_palette(w, h);
  // The fixed seed makes the same picture on each run. The product wraps modulo 2^32, and bits 16
  // to 23 are taken because the low bits of such a generator repeat after short periods.
  uint32_t s = 12345;
  for (auto &v : p.pix) {
    s = s * 1103515245u + 12345u;
    v = static_cast<uint8_t>(s >> 16);
  }
  return p;
}

using taltest::run_text;

// The rgb: output has no header, and the iterators keep zero bytes. Error text is discarded, so a
// file that convert rejects shows up only as a pixel mismatch in the caller.
std::vector<uint8_t> decode(const std::string &path) {
  std::string s = run_text("/usr/bin/convert '" + path + "' -depth 8 rgb:- 2>/dev/null");
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::string identify(const std::string &path, const std::string &fmt) {
  return run_text("/usr/bin/identify -format '" + fmt + "' '" + path + "' 2>/dev/null");
}

class PictureWriters : public taltest::TreeTest {
protected:
  std::string path(const std::string &name) { return tree.root + "/" + name; }
  // The stream is closed before the path is returned, so buffered bytes are on disk when a decoder
  // opens the file.
  std::string write(const std::string &name, const std::function<void(FILE *)> &body) {
    std::string p = path(name);
    FILE *f = fopen(p.c_str(), "wb");
    body(f);
    fclose(f);
    return p;
  }
};

TEST_F(PictureWriters, GifDecodesToTheSamePixels) {
  // 300 x 200 noisy pixels are 60000 symbols, far more than the 4096 codes a GIF table can hold,
  // so the encoder must cope with a full table. The last picture has a single colour.
  for (const Picture &pic : {full_palette(64, 48), noisy(300, 200), few_colours(33, 7, 3), few_colours(10, 10, 1)}) {
    std::string p = write("a.gif", [&](FILE *f) {
      EXPECT_EQ(gifWrite(f, pic.pix.data(), pic.w, pic.h, pic.pal, 256, 2, "TEST"), 1);
    });
    EXPECT_EQ(identify(p, "%w %h"), std::to_string(pic.w) + " " + std::to_string(pic.h));
    EXPECT_EQ(decode(p), pic.rgb()) << pic.w << "x" << pic.h;
  }
}

TEST_F(PictureWriters, GifHeaderAndCommentBlock) {
  Picture one = few_colours(10, 10, 1);
  std::string p = write("one.gif", [&](FILE *f) { gifWrite(f, one.pix.data(), 10, 10, one.pal, 256, 2, "TEST"); });
  std::string g = taltest::file_text(p);
  // Guards the fixed offsets read below, the highest of which is 37.
  ASSERT_GT(g.size(), 40u);
  EXPECT_EQ(g.substr(0, 6), "GIF89a");
  EXPECT_EQ(static_cast<uint8_t>(g[10]), 0xF0);  // b = 1: a table of 2 entries
  // Colour table of 2 entries (6 bytes) from offset 13, then the comment.
  EXPECT_EQ(g.substr(19, 8), std::string("\x21\xFE\x04TEST\x00", 8));
  // 13 header bytes + 6 table bytes + 8 comment bytes = 27, where the image descriptor starts. It
  // takes 10 bytes, which puts the code size at 37; GIF allows no code size below 2, even for
  // one-bit pixels.
  EXPECT_EQ(static_cast<uint8_t>(g[27]), 0x2C);
  EXPECT_EQ(static_cast<uint8_t>(g[37]), 2);  // initial code size
  EXPECT_EQ(static_cast<uint8_t>(g.back()), 0x3B);

  Picture full = full_palette(16, 16);
  p = write("plain.gif", [&](FILE *f) { gifWrite(f, full.pix.data(), 16, 16, full.pal, 256, 2, ""); });
  g = taltest::file_text(p);
  // An empty comment gives the older signature and no extension block, so the descriptor follows
  // the 256 x 3 = 768 table bytes directly.
  EXPECT_EQ(g.substr(0, 6), "GIF87a");
  // The pixels here reach only index 15 + 3 * 15 = 60, yet a table of 256 entries is expected: its
  // size follows the palette's distinct colours, not the indices in use.
  EXPECT_EQ(static_cast<uint8_t>(g[10]), 0xF7);
  EXPECT_EQ(static_cast<uint8_t>(g[13 + 768]), 0x2C);
}

TEST_F(PictureWriters, BmpDecodesAndTakesItsBitsFromTheColourCount) {
  struct Case {
    // The counts sit on both sides of the depth limits: 2 still fits one bit, 16 fits four, and 17
    // needs eight.
    int colours, bits;
  } cases[] = {{1, 1}, {2, 1}, {16, 4}, {17, 8}, {256, 8}};
  for (const Case &c : cases) {
    Picture pic = c.colours == 256 ? full_palette(37, 21) : few_colours(37, 21, c.colours);
    std::string p = write("a.bmp", [&](FILE *f) {
      EXPECT_EQ(bmpWrite(f, pic.pix.data(), pic.w, pic.h, pic.pal, 256, 3), 1);
    });
    std::string b = taltest::file_text(p);
    ASSERT_GT(b.size(), 54u);
    uint16_t bits;
    uint32_t size, offset, used;
    memcpy(&size, b.data() + 2, 4);
    memcpy(&offset, b.data() + 10, 4);
    memcpy(&bits, b.data() + 28, 2);
    memcpy(&used, b.data() + 46, 4);
    // Rows are padded to whole 32-bit words: 37 pixels at 4 bits are 148 bits, (148 + 31) / 32 = 5
    // words, 20 bytes.
    int row = ((37 * c.bits + 31) / 32) * 4;
    EXPECT_EQ(bits, c.bits) << c.colours;
    EXPECT_EQ(used, static_cast<uint32_t>(c.colours));
    EXPECT_EQ(offset, static_cast<uint32_t>(c.colours * 4 + 54));
    EXPECT_EQ(size, static_cast<uint32_t>(row * 21 + c.colours * 4 + 54));
    EXPECT_EQ(b.size(), size);
    EXPECT_EQ(decode(p), pic.rgb()) << c.colours;
  }
}

TEST_F(PictureWriters, TiffDecodesWithItsTags) {
  // 1 is uncompressed and 32773 is PackBits in the TIFF standard.
  for (int compression : {1, 32773}) {
    Picture pic = full_palette(100, 400);
    std::string p = path("a.tif");
    ASSERT_EQ(tiffWrite(pic.pix.data(), pic.w, pic.h, pic.pal, p.c_str(), "a picture", "2026:12:14 10:11:12",
                        compression),
              1);
    EXPECT_EQ(decode(p), pic.rgb());
    TIFF *t = TIFFOpen(p.c_str(), "r");
    ASSERT_NE(t, nullptr);
    // The library owns the strings and colour map it hands out, so they are compared before
    // TIFFClose.
    char *s = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_SOFTWARE, &s));
    EXPECT_STREQ(s, "TAVO 8.09");
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &s));
    EXPECT_STREQ(s, "a picture");
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_DATETIME, &s));
    EXPECT_STREQ(s, "2026:12:14 10:11:12");
    uint32_t rows = 0;
    uint16_t photo = 0, comp = 0;
    uint16_t *r, *g, *b;
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b));
    EXPECT_EQ(rows, 300u);
    EXPECT_EQ(photo, 3);
    EXPECT_EQ(comp, compression);
    // TIFF colour maps hold 16-bit values; multiplying by 257 stretches 255 to exactly 65535.
    // Entry 200 has red 200 and green 255 - 200 = 55.
    EXPECT_EQ(r[200], 200 * 257);
    EXPECT_EQ(g[200], 55 * 257);
    TIFFClose(t);
  }
  // 300 rows of 100 bytes made a strip of 30000 bytes above. One row here is 40000 bytes, and the
  // strip must still hold one row, not zero.
  Picture wide = few_colours(40000, 2, 4);
  std::string p = path("wide.tif");
  ASSERT_EQ(tiffWrite(wide.pix.data(), wide.w, wide.h, wide.pal, p.c_str(), "", "", 1), 1);
  TIFF *t = TIFFOpen(p.c_str(), "r");
  ASSERT_NE(t, nullptr);
  uint32_t rows = 0;
  TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows);
  EXPECT_EQ(rows, 1u);
  TIFFClose(t);
  EXPECT_NE(tiffWrite(wide.pix.data(), 4, 1, wide.pal, (tree.root + "/no/such/dir/x.tif").c_str(), "", "", 1), 1);
}

TEST_F(PictureWriters, JpegDecodesWithinItsLossAndCarriesItsComment) {
  Picture pic;
  pic.w = 96;
  pic.h = 64;
  for (int i = 0; i < 256; ++i) {
    pic.pal[i][0] = static_cast<uint8_t>(i);
    pic.pal[i][1] = static_cast<uint8_t>(i / 2 + 40);
    pic.pal[i][2] = static_cast<uint8_t>(255 - i);
  }
  // The largest index is 95 * 2 + 63 = 253, so it never wraps. Neighbouring pixels therefore keep
  // similar colours, which holds the JPEG loss low enough for the limit below.
  for (int y = 0; y < pic.h; ++y)
    for (int x = 0; x < pic.w; ++x) pic.pix.push_back(static_cast<uint8_t>((x * 2 + y) & 255));
  std::string p = write("a.jpg", [&](FILE *f) {
    EXPECT_EQ(jpegWrite(f, pic.pix.data(), pic.w, pic.h, pic.pal, "2026:12:14", 100), 1);
  });
  std::vector<uint8_t> got = decode(p), want = pic.rgb();
  ASSERT_EQ(got.size(), want.size());
  double sum = 0;
  for (size_t i = 0; i < got.size(); ++i) sum += std::abs(int(got[i]) - int(want[i]));
  EXPECT_LT(sum / got.size(), 3.0);
  std::string j = taltest::file_text(p);
  size_t com = j.find("\xFF\xFE");
  ASSERT_NE(com, std::string::npos);
  // The marker's length is big-endian and counts its own two bytes, hence the - 2; the text starts
  // four bytes after the marker.
  int len = (static_cast<uint8_t>(j[com + 2]) << 8 | static_cast<uint8_t>(j[com + 3])) - 2;
  EXPECT_EQ(j.substr(com + 4, len), "CREATOR: Talvor TAVO 2026:12:14  Quality = 95, Smoothing = 0\n");
  // A null stream is expected to return 1 too, so a result of 1 alone does not prove that a file
  // was written.
  EXPECT_EQ(jpegWrite(nullptr, pic.pix.data(), 1, 1, pic.pal, "", 50), 1);
}

TEST_F(PictureWriters, ImageWriteFileChoosesTheWriterByFormat) {
  Picture pic = full_palette(20, 10);
  struct Case {
    int format;
    const char *magic;
  } cases[] = {{HC_BMP, "BM"}, {HC_GIF, "GIF89a"}, {HC_JPEG, "\xFF\xD8"}, {HC_TIFF, "II*"}, {HC_EPS, "%!PS"}};
  for (const Case &c : cases) {
    // The name carries only the format number, so each format gets its own file and no ending
    // hints at the type.
    std::string p = path("out" + std::to_string(c.format));
    EXPECT_EQ(imageWriteFile(pic.pix.data(), 20, 10, pic.pal, p.c_str(), "", "YYYY:MM:DD HH:MM:SS", 0, 95, c.format, 0,
                             0, 1, 0, 0),
              1);
    EXPECT_EQ(taltest::file_text(p).substr(0, strlen(c.magic)), c.magic) << c.format;
  }
  EXPECT_NE(imageWriteFile(pic.pix.data(), 20, 10, pic.pal, (tree.root + "/none/x").c_str(), "", "", 0, 95, HC_GIF,
                           0, 0, 1, 0, 0),
            1);
}

}  // namespace
