// GIF87a / GIF89a reader (LZW, optionally interlaced) for the panel
// backgrounds, and the picture-to-XImage conversion.  Every read of the file
// bytes is bounded by the file's size: a position past the end reads as 0.
#include "bitemon/gif.h"

#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tal/dirlist.h"

namespace {

// Decodes a GIF held in memory into one byte per pixel plus a colour map, and converts that into
// an XImage for the default visual. gifReadFile loads the file and calls LoadGIF, which reads the
// header and blocks and hands the first image to readImage; later images are skipped. The decoder
// state lives in the one global g, which LoadGIF resets, so two decodes must not overlap. Decoding
// errors go through gifError, which frees what is held; on success the pixel array passes to the
// caller.
constexpr int kCodes = 4096;
constexpr int kStack = 4097;
constexpr long kMaxPixels = 64L * 1024 * 1024;

const uint8_t kEga[16][3] = {{0, 0, 0},       {0, 0, 128},     {0, 128, 0},     {0, 128, 128},
                             {128, 0, 0},     {128, 0, 128},   {128, 128, 0},   {200, 200, 200},
                             {100, 100, 100}, {100, 100, 255}, {100, 255, 100}, {100, 255, 255},
                             {255, 100, 100}, {255, 100, 255}, {255, 255, 100}, {255, 255, 255}};

// Decoder state (one set per process: the reader is not reentrant).
struct Decoder {
  const uint8_t *data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  uint8_t *raster = nullptr;     // concatenated data sub-blocks
  size_t rasterSize = 0;         // allocated bytes
  size_t rasterLen = 0;          // bytes filled
  // Counted in bits because codes do not start on byte boundaries.
  size_t bitOffset = 0;
  int codeSize = 0, readMask = 0, clearCode = 0, endCode = 0, firstFree = 0, freeCode = 0;
  // Codes up to this value are pixel values themselves.
  int bitMask = 0;
  // Table entry n stands for the string of prefix[n] followed by the pixel suffix[n].
  uint16_t prefix[kCodes];
  uint8_t suffix[kCodes];
  // Strings are unwound from their last pixel to their first, so they are stacked and then written
  // in reverse.
  uint8_t stack[kStack + 3];
  uint8_t *pic8 = nullptr;
  int width = 0, height = 0;
  bool interlaced = false;
  int row = 0, col = 0, pass = 0;
  bool gif89 = false, globalMap = false;
  int bitsPerPixel = 0;
};

Decoder g;

int byteAt(size_t i) { return i < g.size ? g.data[i] : 0; }
int next() { return byteAt(g.pos++); }
int word() {
  // Read in a statement of its own, since C++ does not fix the order in which the operands of |
  // are evaluated. Bytes 0x40 0x01 give 0x0140, or 320.
  int lo = next();
  return lo | (next() << 8);
}

void skipSubBlocks() {
  for (;;) {
    if (g.pos >= g.size) return;
    int n = next();
    if (n == 0) return;
    g.pos += static_cast<size_t>(n);
  }
}

// Takes the next codeSize bits, lowest bit first. Past the buffer it returns the end code, which
// stops the loop in readImage.
int readCode() {
  size_t byte = g.bitOffset / 8;
  // The raster buffer carries 256 zero bytes behind its data.
  if (byte + 3 > g.rasterSize) return g.endCode;
  int raw = g.raster[byte] | (g.raster[byte + 1] << 8);
  // Two bytes are enough for a code of up to 7 bits at any shift (7 + 7 = 14 bits), but 12 bits at
  // shift 7 need 19.
  if (g.codeSize >= 8) raw |= g.raster[byte + 2] << 16;
  raw >>= g.bitOffset % 8;
  g.bitOffset += static_cast<size_t>(g.codeSize);
  return raw & g.readMask;
}

// Starts pass p, stepping over passes whose first row lies outside the picture: at height 3, pass
// 1 would start at row 4, so pass 2 with row 2 follows pass 0. After the last pass row equals
// height and putPixel stores nothing more.
void interlaceStart(int p) {
  static const int first[4] = {0, 4, 2, 1};
  g.pass = p;
  while (g.pass < 4 && first[g.pass] >= g.height) g.pass++;
  g.row = g.pass < 4 ? first[g.pass] : g.height;
}

// Stores one pixel and counts it in *out. In plain order the count is also the position, so the
// caller must keep it below the size of pic8.
void putPixel(uint8_t v, long *out) {
  if (!g.interlaced) {
    g.pic8[*out] = v;
  } else {
    static const int step[4] = {8, 8, 4, 2};
    if (g.row < g.height) g.pic8[static_cast<size_t>(g.row) * static_cast<size_t>(g.width) + g.col] = v;
    if (++g.col >= g.width) {
      g.col = 0;
      // At height 10 the rows come as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
      g.row += step[g.pass < 4 ? g.pass : 3];
      if (g.row >= g.height) interlaceStart(g.pass + 1);
    }
  }
  (*out)++;
}

// Starts just behind the 0x2C byte. Returns 1 with pic filled in, or 0 with *failure set and the
// clean-up left to gifError.
int readImage(gifPicture *pic, const char **failure) {
  g.pos += 4;   // left, top
  g.width = word();
  g.height = word();
  int packed = next();
  g.interlaced = (packed & 0x40) != 0;
  bool localMap = (packed & 0x80) != 0;
  if (localMap) {
    int n = 1 << ((packed & 7) + 1);
    for (int i = 0; i < n; i++)
      for (int c = 0; c < 3; c++) pic->colourMap[i][c] = static_cast<uint8_t>(next());
  }
  if (!localMap && !g.globalMap) fprintf(stderr, "%s\n", "No colormap in this GIF file.  Assuming EGA colors.");

  int c = next();
  // Codes start one bit wider than this value and the table is sized for 12 bits, so 11 is the
  // largest usable size.
  if (c < 1 || c > 11) {
    *failure = "corrupt GIF file (code size)";
    return 0;
  }
  // For c = 8 the clear code is 256, the end code 257, the first free entry 258 and the first
  // codes are 9 bits wide.
  g.clearCode = 1 << c;
  g.endCode = g.clearCode + 1;
  g.firstFree = g.clearCode + 2;
  int initSize = c + 1;
  int initLimit = 1 << initSize;
  g.codeSize = initSize;
  int limit = initLimit;
  g.readMask = limit - 1;
  g.freeCode = g.firstFree;

  // Concatenate the data sub-blocks.
  for (;;) {
    if (g.pos >= g.size) {
      fprintf(stderr, "%s\n", "This GIF file seems to be truncated.  Winging it.");
      break;
    }
    // The sub-blocks are joined because a code may begin in one and end in the next.
    int n = next();
    if (n == 0) break;
    size_t take = static_cast<size_t>(n);
    if (g.pos + take > g.size) take = g.size - g.pos;
    // Keeps the last 256 bytes zero, so that readCode can look past the data.
    if (g.rasterLen + take <= g.rasterSize - 256) {
      memcpy(g.raster + g.rasterLen, g.data + g.pos, take);
      g.rasterLen += take;
    }
    // Moves by the stated length, not the copied one, so that a block running past the file end is
    // noticed below.
    g.pos += static_cast<size_t>(n);
    if (g.pos > g.size) {
      fprintf(stderr, "%s\n", "This GIF file seems to be truncated.  Winging it.");
      break;
    }
  }

  long maxPixels = static_cast<long>(g.width) * g.height;
  // A picture beyond 64 M pixels (a screen is far smaller) is refused as
  // the allocation it would need.
  g.pic8 = maxPixels > kMaxPixels ? nullptr
                                  : static_cast<uint8_t *>(calloc(maxPixels > 0 ? static_cast<size_t>(maxPixels) : 1, 1));
  if (!g.pic8) {
    *failure = "couldn't malloc 'pic8'";
    return 0;
  }
  g.col = 0;
  interlaceStart(0);

  long npixels = 0;
  int oldCode = 0, finChar = 0, outCount = 0;
  int code = maxPixels > 0 ? readCode() : g.endCode;
  while (code != g.endCode) {
    if (code == g.clearCode) {
      // A clear code brings back the first code width and empties the table. The code after it is
      // a single pixel, as there is no earlier string to extend.
      g.codeSize = initSize;
      limit = initLimit;
      g.readMask = limit - 1;
      g.freeCode = g.firstFree;
      code = readCode();
      oldCode = code;
      finChar = code & g.bitMask;
      putPixel(static_cast<uint8_t>(finChar), &npixels);
    } else {
      if (g.freeCode >= kCodes) break;
      int cur = code, in = code;
      // The code may name the entry about to be made. It then means the previous string plus that
      // string's first pixel: after 1 2 it gives 1 2 1. The extra pixel is stacked first because
      // it is written last.
      if (cur >= g.freeCode) {
        cur = oldCode;
        g.stack[outCount++] = static_cast<uint8_t>(finChar);
      }
      bool overflow = false;
      while (cur > g.bitMask) {
        // Bounds the walk, so a damaged chain of prefixes cannot write past the stack.
        if (outCount >= kStack) {
          overflow = true;
          break;
        }
        g.stack[outCount++] = g.suffix[cur];
        cur = g.prefix[cur];
      }
      if (overflow) break;
      finChar = cur & g.bitMask;
      g.stack[outCount++] = static_cast<uint8_t>(finChar);
      // Keeps the count within pic8: with 2 pixels left and 5 stacked, 2 are written.
      if (npixels + outCount > maxPixels) outCount = static_cast<int>(maxPixels - npixels);
      for (int i = outCount - 1; i >= 0; i--) putPixel(g.stack[i], &npixels);
      outCount = 0;
      // The new entry is the previous string plus the first pixel of this one, which is what
      // finChar holds after the walk.
      g.prefix[g.freeCode] = static_cast<uint16_t>(oldCode);
      g.suffix[g.freeCode] = static_cast<uint8_t>(finChar);
      oldCode = in;
      g.freeCode++;
      // Codes widen as the table fills: when freeCode reaches 512, 9 bits become 10 and the mask
      // 1023. The width stays at 12 after that.
      if (g.freeCode >= limit && g.codeSize < 12) {
        g.codeSize++;
        limit *= 2;
        g.readMask = limit - 1;
      }
    }
    if (npixels >= maxPixels) break;
    code = readCode();
  }
  if (npixels < maxPixels) {
    fprintf(stderr, "%s\n", "This GIF file seems to be truncated.  Winging it.");
    // The array was zeroed when allocated: missing pixels are 0 in both row orders.
  }

  pic->pixels = g.pic8;
  pic->width = g.width;
  pic->height = g.height;
  const char *v = g.gif89 ? "89" : "87";
  snprintf(pic->fullInfo, sizeof pic->fullInfo, "GIF%s, %d bit%s per pixel, %sinterlaced.  (%zu bytes)", v,
           g.bitsPerPixel, g.bitsPerPixel == 1 ? "" : "s", g.interlaced ? "" : "non-", g.size);
  snprintf(pic->shortInfo, sizeof pic->shortInfo, "%dx%d GIF%s.", g.width, g.height, v);
  return 1;
}

}  // namespace

// Prints the message, releases the buffers and returns 0, so callers can return its result
// directly. The comparison with g.pic8 avoids freeing one array twice.
int gifError(gifPicture *pic, const char *message) {
  printf("%s\n", message);
  fflush(stdout);
  free(g.raster);
  g.raster = nullptr;
  if (pic && pic->pixels && pic->pixels != g.pic8) free(pic->pixels);
  free(g.pic8);
  g.pic8 = nullptr;
  if (pic) pic->pixels = nullptr;
  return 0;
}

// The bytes need to stay valid just for the call. Returns 1 with pic->pixels owned by the caller,
// or 0 with it null.
int LoadGIF(const uint8_t *bytes, size_t size, gifPicture *pic) {
  pic->pixels = nullptr;
  // Must come before the reset, which would lose the pointer.
  free(g.raster);
  g = Decoder{};
  g.data = bytes;
  g.size = size;
  // The sub-blocks together cannot be longer than the file, so its size is enough for the raster;
  // the rest is the zero tail.
  g.rasterSize = size + 256;
  g.raster = static_cast<uint8_t *>(calloc(g.rasterSize, 1));
  if (!g.raster) return gifError(pic, "not enough memory to read gif file");

  if (size < 6 || (memcmp(bytes, "GIF87a", 6) != 0 && memcmp(bytes, "GIF89a", 6) != 0))
    return gifError(pic, "not a GIF file");
  g.gif89 = bytes[3] == '8' && bytes[4] == '9';
  g.pos = 6;
  word();   // screen width
  word();   // screen height
  int packed = next();
  next();   // background
  int aspect = next();
  g.globalMap = (packed & 0x80) != 0;
  // A packed byte of 0xF7 has 7 in its low bits, giving 8 bits per pixel, 256 colours and a
  // bitMask of 255.
  g.bitsPerPixel = (packed & 7) + 1;
  pic->colourCount = 1 << g.bitsPerPixel;
  g.bitMask = pic->colourCount - 1;
  if (aspect != 0 && !g.gif89) return gifError(pic, "corrupt GIF file (screen descriptor)");
  memset(pic->colourMap, 0, sizeof pic->colourMap);
  if (g.globalMap) {
    for (int i = 0; i < pic->colourCount; i++)
      for (int c = 0; c < 3; c++) pic->colourMap[i][c] = static_cast<uint8_t>(next());
  } else {
    // Without a global map the 16 EGA colours repeat over all 256 entries, so any pixel value has
    // a colour.
    for (int i = 0; i < 256; i++)
      for (int c = 0; c < 3; c++) pic->colourMap[i][c] = kEga[i % 16][c];
  }

  bool gotImage = false;
  for (;;) {
    size_t at = g.pos;
    if (at >= size) break;   // the zero bytes behind the file end the blocks
    int block = next();
    if (block == 0x21) {
      int label = next();
      if (label == 0x01) {
        fprintf(stderr, "%s\n", "PlainText extension found in GIF file.  Ignored.");
        int n = next();
        g.pos += static_cast<size_t>(n > 12 ? n : 12);
        skipSubBlocks();
      } else if (label == 0x52 || label == 0xF9 || label == 0xFE || label == 0xFF) {
        skipSubBlocks();   // the 0x52 block's two-byte aspect ratio is not used
      } else {
        fprintf(stderr, "Unknown extension 0x%02x in GIF file.  Ignored.\n", label);
        skipSubBlocks();
      }
    } else if (block == 0x2C) {
      if (!gotImage) {
        const char *failure = nullptr;
        if (!readImage(pic, &failure)) return gifError(pic, failure);
        gotImage = true;
      } else {
        // Steps over position and size, then over a local map of 3 bytes per entry: p = 0x87 means
        // 256 entries, 768 bytes.
        g.pos += 8;
        int p = next();
        if (p & 0x80) g.pos += 3 * (static_cast<size_t>(1) << ((p & 7) + 1));
        g.pos++;   // code size
        skipSubBlocks();
        if (g.pos > size) break;
      }
    } else if (block == 0x3B) {
      break;
    } else {
      if (at + 1 < size) {
        char text[96];
        snprintf(text, sizeof text, "Unknown block type (0x%02x) at offset 0x%lx", block,
                 static_cast<unsigned long>(at));
        // An unknown block is an error before an image has been read. After one it is reported and
        // the image is kept.
        if (!gotImage) return gifError(pic, text);
        printf("%s\n", text);
        fflush(stdout);
      }
      break;
    }
  }
  free(g.raster);
  g.raster = nullptr;
  if (!gotImage) return gifError(pic, "no image data found in GIF file");
  g.pic8 = nullptr;   // belongs to the caller now
  return 1;
}

// Returns 0 without a message when the file cannot be opened; later failures print one through
// gifError.
int gifReadFile(const char *path, gifPicture *pic) {
  pic->pixels = nullptr;
  g.pic8 = nullptr;   // an earlier decode's array belongs to its caller
  FILE *f = fopen(path, "rb");
  if (!f) return 0;
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return gifError(pic, "GIF data read failed");
  }
  uint8_t *buf = static_cast<uint8_t *>(calloc(static_cast<size_t>(size) + 256, 1));
  if (!buf) {
    fclose(f);
    return gifError(pic, "not enough memory to read gif file");
  }
  if (fread(buf, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
    fclose(f);
    free(buf);
    return gifError(pic, "GIF data read failed");
  }
  int r = LoadGIF(buf, static_cast<size_t>(size), pic);
  fclose(f);
  free(buf);
  return r;
}

// Replaces *image, which must be null or a valid image on entry. It is left null when there is no
// picture or memory runs out.
void gifToXImage(Display *d, const gifPicture *pic, XImage **image) {
  if (*image) {
    // This frees the pixel data along with the image.
    XDestroyImage(*image);
    *image = nullptr;
  }
  if (!pic->pixels || pic->width <= 0 || pic->height <= 0) return;
  int screen = DefaultScreen(d);
  Visual *visual = DefaultVisual(d, screen);
  Colormap cmap = DefaultColormap(d, screen);
  int depth = DefaultDepth(d, screen);
  // Depth 8 or less uses one byte per pixel, up to 16 two, and anything deeper four, so depth 24
  // takes 32 bits.
  int bits = depth <= 8 ? 8 : depth <= 16 ? 16 : 32;
  int bpp = bits / 8;
  size_t w = static_cast<size_t>(pic->width), h = static_cast<size_t>(pic->height);
  char *data = static_cast<char *>(malloc(static_cast<size_t>(bpp) * w * h));
  if (!data) return;
  XImage *img = XCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, 0, data, static_cast<unsigned>(w),
                             static_cast<unsigned>(h), 32, 0);
  if (!img) {
    free(data);
    return;
  }
  // Rows are packed without padding, so pixel i sits at i * bpp. Five one-byte pixels take 5
  // bytes, where the 32-bit pad passed above would give 8.
  img->bytes_per_line = bpp * pic->width;
  bool allocated[256] = {};
  unsigned long pixel[256] = {};
  for (size_t i = 0; i < w * h; i++) {
    int k = pic->pixels[i];
    // Each colour is requested from the server once, at its first use; colours that do not occur
    // are not requested.
    if (!allocated[k]) {
      XColor c{};
      c.red = static_cast<unsigned short>(pic->colourMap[k][0] * 256);
      c.green = static_cast<unsigned short>(pic->colourMap[k][1] * 256);
      c.blue = static_cast<unsigned short>(pic->colourMap[k][2] * 256);
      c.flags = DoRed | DoGreen | DoBlue;
      // A refused colour takes the screen's black pixel.
      pixel[k] = XAllocColor(d, cmap, &c) ? c.pixel : BlackPixel(d, screen);
      allocated[k] = true;
    }
    unsigned long v = pixel[k];
    char *at = data + i * static_cast<size_t>(bpp);
    if (bpp == 1) {
      at[0] = static_cast<char>(v & 0xFF);
    } else if (bpp == 2) {
      uint16_t s = static_cast<uint16_t>(v);
      // XCreateImage takes the byte order from the display, so the stored value has to follow it.
      if (img->byte_order == MSBFirst) swap2Bytes(&s);
      memcpy(at, &s, 2);
    } else {
      uint32_t s = static_cast<uint32_t>(v);
      if (img->byte_order == MSBFirst) swap4Bytes(&s);
      memcpy(at, &s, 4);
    }
  }
  *image = img;
}
