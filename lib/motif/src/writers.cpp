// Raster picture writers for an 8-bit picture with a 256-entry palette:
// GIF (own LZW coder), BMP, JPEG (libjpeg) and TIFF (libtiff).
#include "tal/motif.h"

#include <jpeglib.h>
#include <tiffio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Palette entries compacted to their distinct colours: map[i] is entry i's
// new index, colours holds the distinct colours in order.
int compact_palette(const uint8_t palette[256][4], int nentries, uint8_t map[256], uint8_t colours[256][3]) {
  // Counts the distinct colours found so far and is also the index the next new one gets. For red,
  // blue, red the map becomes 0, 1, 0 and the result is 2. The fourth palette byte plays no part
  // in the comparison.
  int n = 0;
  if (nentries > 256) nentries = 256;
  for (int i = 0; i < nentries; ++i) {
    int j = 0;
    // Looks for an earlier entry with the same colour; j reaching i means there is none.
    for (; j < i; ++j)
      if (palette[j][0] == palette[i][0] && palette[j][1] == palette[i][1] && palette[j][2] == palette[i][2]) break;
    if (j < i) {
      map[i] = map[j];
    } else {
      map[i] = static_cast<uint8_t>(n);
      colours[n][0] = palette[i][0];
      colours[n][1] = palette[i][1];
      colours[n][2] = palette[i][2];
      ++n;
    }
  }
  // Pixel values beyond the given entries still need a valid index, so they fall back to the first
  // colour.
  for (int i = nentries; i < 256; ++i) map[i] = 0;
  return n;
}

void put16(FILE *f, unsigned v) {
  // Low byte first whatever the host's byte order, as both GIF and BMP want: 0x1234 is written as
  // 34 12.
  fputc(static_cast<int>(v & 0xFF), f);
  fputc(static_cast<int>((v >> 8) & 0xFF), f);
}
void put32(FILE *f, uint32_t v) {
  put16(f, v & 0xFFFF);
  put16(f, v >> 16);
}

// Variable-length LZW of GIF, least significant bit first, output in data
// sub-blocks of up to 254 bytes.
class GifLzw {
public:
  // The stream is borrowed; neither the coder nor its destruction closes it.
  GifLzw(FILE *f, int initBits) : f_(f), initBits_(initBits) {}

  void encode(const uint8_t *pix, const uint8_t *map, size_t count) {
    clearCode_ = 1 << initBits_;
    endCode_ = clearCode_ + 1;
    freeCode_ = clearCode_ + 2;
    // Codes start one bit wider than the pixels because the clear and end codes lie just above the
    // pixel values: with initBits 2, pixels are 0 to 3, clear is 4, end is 5 and the first string
    // code is 6.
    nBits_ = initBits_ + 1;
    maxCode_ = (1 << nBits_) - 1;
    clear_table();
    output(clearCode_);
    if (count == 0) {
      output(endCode_);
      flush();
      return;
    }
    int ent = map[pix[0]];
    for (size_t k = 1; k < count; ++k) {
      int c = map[pix[k]];
      // A string is its prefix code plus one pixel. Codes stay below 4096, so the prefix fills the
      // low 12 bits and the key is unique for each pair.
      long key = (static_cast<long>(c) << 12) + ent;
      // With pixels up to 255 and codes up to 4095 the value is at most 4095, inside the table of
      // 5003.
      int i = (c << 4) ^ ent;
      bool found = false;
      if (keys_[i] == key) {
        ent = codes_[i];
        continue;
      }
      if (keys_[i] >= 0) {
        // The step depends on the start slot: from slot 100 the step is 4903, so the probe goes to
        // 200, then 300. As 5003 is prime every slot gets visited, and since fewer than 4096
        // strings are stored a free one is always met and the loop ends.
        int disp = i == 0 ? 1 : kHash - i;
        for (;;) {
          i -= disp;
          if (i < 0) i += kHash;
          if (keys_[i] == key) {
            ent = codes_[i];
            found = true;
            break;
          }
          if (keys_[i] < 0) break;
        }
        if (found) continue;
      }
      // Here i is the free slot where the new string belongs. The code must go out before
      // freeCode_ is raised, because output decides the next width from it and a decoder learns
      // each string one code later. With initBits 2 the first three codes after the clear take 3
      // bits and the fourth takes 4.
      output(ent);
      ent = c;
      if (freeCode_ < kMaxCodes) {
        codes_[i] = freeCode_++;
        keys_[i] = key;
      } else {
        // With all 4096 codes used, the dictionary starts afresh. The clear code itself still goes
        // out 12 bits wide, since output narrows the width only after packing it; the current pair
        // is not stored.
        clear_table();
        freeCode_ = clearCode_ + 2;
        output(clearCode_);
        nBits_ = initBits_ + 1;
        maxCode_ = (1 << nBits_) - 1;
      }
    }
    output(ent);
    output(endCode_);
    flush();
  }

private:
  static constexpr int kHash = 5003;
  static constexpr int kMaxCodes = 4096;

  void clear_table() {
    for (int i = 0; i < kHash; ++i) keys_[i] = -1;
  }

  void output(int code) {
    // New bits go above those still waiting. At most 7 are left over and a code adds at most 12,
    // so 32 bits are ample.
    acc_ |= static_cast<uint32_t>(code) << accBits_;
    accBits_ += nBits_;
    while (accBits_ >= 8) {
      put_byte(static_cast<uint8_t>(acc_ & 0xFF));
      acc_ >>= 8;
      accBits_ -= 8;
    }
    if (code == clearCode_) {
      nBits_ = initBits_ + 1;
      // A decoder returns to the starting width right after a clear code, so the coder must do the
      // same here.
      maxCode_ = (1 << nBits_) - 1;
    } else if (freeCode_ > maxCode_ && nBits_ < 12) {
      ++nBits_;
      maxCode_ = (1 << nBits_) - 1;
    }
  }

  void put_byte(uint8_t b) {
    block_[blockLen_++] = b;
    // Written out as soon as 254 bytes are collected, so the length always fits the single count
    // byte.
    if (blockLen_ >= 254) write_block();
  }

  void write_block() {
    // A zero count byte would mark the end of the image data, so an empty block must not be
    // written; gifWrite adds that terminator itself.
    if (blockLen_ == 0) return;
    fputc(blockLen_, f_);
    fwrite(block_, 1, static_cast<size_t>(blockLen_), f_);
    blockLen_ = 0;
  }

  void flush() {
    // The last bits go out as one byte with zeros above them; without this the tail of the end
    // code could be lost.
    if (accBits_ > 0) put_byte(static_cast<uint8_t>(acc_ & 0xFF));
    acc_ = 0;
    accBits_ = 0;
    write_block();
  }

  FILE *f_;
  int initBits_;
  int clearCode_ = 0, endCode_ = 0, freeCode_ = 0, nBits_ = 0, maxCode_ = 0;
  // A key of -1 marks a free slot. Real keys are never negative, which is what lets the probe test
  // for keys_[i] < 0.
  long keys_[kHash];
  int codes_[kHash];
  uint32_t acc_ = 0;
  int accBits_ = 0;
  uint8_t block_[256];
  int blockLen_ = 0;
};

}  // namespace

int gifWrite(FILE *f, const uint8_t *pic, int w, int h, const uint8_t palette[256][4], int nentries, int,
             const char *comment) {
  uint8_t map[256], colours[256][3];
  int n = compact_palette(palette, nentries, map, colours);
  // Smallest b from 1 to 8 with at least n table entries: 5 colours give b = 3, a table of 8, and
  // three black entries as padding.
  int b = 1;
  while (b < 8 && (1 << b) < n) ++b;
  // GIF allows no LZW start size below 2, so a two-colour picture has a 1-bit colour table but is
  // coded with 2.
  int initBits = b < 2 ? 2 : b;
  bool hasComment = comment && *comment;
  // Comment blocks came in with GIF89a, so the older signature is kept when there is none.
  fwrite(hasComment ? "GIF89a" : "GIF87a", 1, 6, f);
  put16(f, static_cast<unsigned>(w));
  put16(f, static_cast<unsigned>(h));
  fputc(0xF0 | (b - 1), f);
  fputc(0, f);
  fputc(0, f);
  for (int i = 0; i < (1 << b); ++i) {
    for (int c = 0; c < 3; ++c) fputc(i < n ? colours[i][c] : 0, f);
  }
  if (hasComment) {
    fputc(0x21, f);
    fputc(0xFE, f);
    size_t len = strlen(comment);
    // A sub-block carries its length in one byte, so a comment of 600 bytes is split into 255, 255
    // and 90, and a zero byte then closes the list.
    for (size_t off = 0; off < len; off += 255) {
      size_t k = len - off < 255 ? len - off : 255;
      fputc(static_cast<int>(k), f);
      fwrite(comment + off, 1, k, f);
    }
    fputc(0, f);
  }
  fputc(0x2C, f);
  put16(f, 0);
  put16(f, 0);
  put16(f, static_cast<unsigned>(w));
  put16(f, static_cast<unsigned>(h));
  fputc(0, f);
  fputc(initBits, f);
  // The hash tables take tens of kilobytes, so the coder is placed on the heap instead of the
  // stack.
  auto *coder = new GifLzw(f, initBits);
  coder->encode(pic, map, static_cast<size_t>(w) * static_cast<size_t>(h));
  delete coder;
  fputc(0, f);
  fputc(0x3B, f);
  return 1;
}

int bmpWrite(FILE *f, const uint8_t *pic, int w, int h, const uint8_t palette[256][4], int nentries, int) {
  uint8_t map[256], colours[256][3];
  int n = compact_palette(palette, nentries, map, colours);
  // BMP has no 2-bit form in this choice, so 3 to 16 colours use 4 bits and more use 8.
  int bits = n <= 2 ? 1 : (n < 17 ? 4 : 8);
  // Rows are padded to a multiple of 4 bytes: 10 pixels at 4 bits give (40 + 31) / 32 = 2 words,
  // so 8 bytes.
  uint32_t rowLen = static_cast<uint32_t>(((w * bits + 31) / 32) * 4);
  // The pixels follow 54 bytes of headers and 4 bytes per colour, so 16 colours put them at 118.
  uint32_t offset = static_cast<uint32_t>(n) * 4 + 54;
  fputc('B', f);
  fputc('M', f);
  put32(f, rowLen * static_cast<uint32_t>(h) + offset);
  put16(f, 0);
  put16(f, 0);
  put32(f, offset);
  put32(f, 40);
  put32(f, static_cast<uint32_t>(w));
  put32(f, static_cast<uint32_t>(h));
  put16(f, 1);
  put16(f, static_cast<unsigned>(bits));
  put32(f, 0);
  put32(f, rowLen * static_cast<uint32_t>(h));
  put32(f, 2925);
  put32(f, 2925);
  put32(f, static_cast<uint32_t>(n));
  put32(f, static_cast<uint32_t>(n));
  for (int i = 0; i < n; ++i) {
    // Palette entries are stored blue first, with a zero fourth byte.
    fputc(colours[i][2], f);
    fputc(colours[i][1], f);
    fputc(colours[i][0], f);
    fputc(0, f);
  }
  std::vector<uint8_t> row(rowLen);
  // A positive height in the header means the bottom row comes first.
  for (int y = h - 1; y >= 0; --y) {
    // The 1-bit and 4-bit cases only OR bits in, so the previous row must be cleared; this also
    // keeps the padding zero.
    std::fill(row.begin(), row.end(), 0);
    const uint8_t *p = pic + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      uint8_t v = map[p[x]];
      if (bits == 1) {
        // The leftmost pixel takes the highest bit: x = 9 sets 0x40 in byte 1. In the 4-bit case
        // the even pixel likewise takes the high half.
        if (v & 1) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else if (bits == 4) {
        row[x / 2] |= static_cast<uint8_t>((x % 2) ? (v & 0x0F) : (v << 4));
      } else {
        row[x] = v;
      }
    }
    fwrite(row.data(), 1, rowLen, f);
  }
  return 1;
}

namespace {
void no_progress(j_common_ptr) {}
}  // namespace

int jpegWrite(FILE *f, const uint8_t *pic, int w, int h, const uint8_t palette[256][4], const char *comment,
              int quality) {
  if (!f) return 1;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  // Pixels are expanded to RGB through the full palette, with no compacting, so every index used
  // in pic needs a valid entry.
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    rgb[i * 3] = palette[pic[i]][0];
    rgb[i * 3 + 1] = palette[pic[i]][1];
    rgb[i * 3 + 2] = palette[pic[i]][2];
  }
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  jpeg_progress_mgr prog;
  // The error handler must be in place before jpeg_create_compress, which clears the other fields;
  // that is also why progress is set only after it.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  prog.progress_monitor = no_progress;
  cinfo.progress = &prog;
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that has to be set before this call.
  jpeg_set_defaults(&cinfo);
  if (quality > 95) quality = 95;
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.smoothing_factor = 0;
  jpeg_start_compress(&cinfo, TRUE);
  char text[600];
  int len = snprintf(text, sizeof text, "%sTalvor TAVO %s  Quality = %d, Smoothing = %d\n", "CREATOR: ",
                     comment ? comment : "", quality, 0);
  // snprintf returns the length it wanted, not what it stored, so a long comment is cut to the 599
  // characters really in text.
  if (len > static_cast<int>(sizeof text) - 1) len = sizeof text - 1;
  // libjpeg takes markers only between jpeg_start_compress and the first scanline.
  jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET *>(text), static_cast<unsigned>(len));
  // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = rgb.data() + static_cast<size_t>(cinfo.next_scanline) * w * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 1;
}

int tiffWrite(const uint8_t *pic, int w, int h, const uint8_t palette[256][4], const char *path,
              const char *description, const char *dateTime, int compression) {
  TIFF *t = TIFFOpen(path, "w");
  if (!t) {
    // TIFFOpen can fail without setting errno; EIO then makes sure an error status is still
    // reported.
    int err = errno ? errno : EIO;
    return tal_errno_status_args(err, 1, path);
  }
  char software[32];
  snprintf(software, sizeof software, "TAVO %s", "8.09");
  // Strips hold about 30000 bytes: a width of 640 gives 46 rows. The lower limit of 1 covers
  // widths above 30000 and keeps the strip loop moving.
  int rows = w > 0 ? 30000 / w : 1;
  if (rows > h) rows = h;
  if (rows < 1) rows = 1;
  uint16_t red[256], green[256], blue[256];
  for (int i = 0; i < 256; ++i) {
    // TIFF colour maps are 16 bits per component; multiplying by 257 sends 255 to 65535 and 0 to
    // 0.
    red[i] = static_cast<uint16_t>(palette[i][0] * 257);
    green[i] = static_cast<uint16_t>(palette[i][1] * 257);
    blue[i] = static_cast<uint16_t>(palette[i][2] * 257);
  }
  TIFFSetField(t, TIFFTAG_SOFTWARE, software);
  TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, description ? description : "");
  TIFFSetField(t, TIFFTAG_DATETIME, dateTime ? dateTime : "");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
  TIFFSetField(t, TIFFTAG_COMPRESSION, static_cast<uint16_t>(compression));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(1));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(1));
  TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<uint16_t>(1));
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rows));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(8));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, static_cast<uint16_t>(3));
  // libtiff takes the length of the three arrays from the bits per sample, so that field has to be
  // set to 8 first.
  TIFFSetField(t, TIFFTAG_COLORMAP, red, green, blue);
  int strip = 0;
  for (int y = 0; y < h; y += rows, ++strip) {
    // The last strip may be shorter: height 100 with 46 rows a strip gives 46, 46 and 8.
    int n = h - y < rows ? h - y : rows;
    TIFFWriteEncodedStrip(t, static_cast<uint32_t>(strip), const_cast<uint8_t *>(pic + static_cast<size_t>(y) * w),
                          static_cast<tmsize_t>(n) * w);
  }
  TIFFClose(t);
  return 1;
}
