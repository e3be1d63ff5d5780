// Window capture: a window's pixels read from the X server and decoded from
// the server's image format (unit 8/16/32, either byte and bit order, up to
// 32 bits a pixel) into 8-bit indices with a palette or 24-bit RGB.
#include "tal/motif.h"

#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>

namespace {
// Captures a window through grabWindow, which reads its attributes, clips it to the screen,
// fetches the image, loads the colour table with getxcolors and decodes the pixels with
// convertImage. The two uxSafe functions install this do-nothing handler around one request, so a
// vanished window shows up as a false result. Xlib has one error handler for the whole process, so
// each of them puts the former one back before returning. The decoded buffer passes to the caller,
// while the image and colour table are released here.
int silent_error(Display *, XErrorEvent *) { return 0; }
}  // namespace

// Window attributes without the X error handler ending the program when the
// window does not exist.
bool uxSafeAttributes(Display *d, Window w, XWindowAttributes *a) {
  // Flushes out errors of earlier requests while the former handler is still in place, so they are
  // not swallowed.
  XSync(d, False);
  XErrorHandler old = XSetErrorHandler(silent_error);
  Status ok = XGetWindowAttributes(d, w, a);
  // Errors of this request must arrive before the former handler returns, or that one would get
  // them.
  XSync(d, False);
  XSetErrorHandler(old);
  return ok != 0;
}

// Guarded like uxSafeAttributes. Xlib allocates the child list even though just root and parent
// are wanted, so it is freed here.
bool uxSafeQueryTree(Display *d, Window w, Window *root, Window *parent) {
  XSync(d, False);
  XErrorHandler old = XSetErrorHandler(silent_error);
  Window *kids = nullptr;
  unsigned n = 0;
  Status ok = XQueryTree(d, w, root, parent, &kids, &n);
  XSync(d, False);
  XSetErrorHandler(old);
  if (ok && kids) XFree(kids);
  return ok != 0;
}

// Gives the shift of a colour mask, 11 for 0xF800. An empty mask returns -1, since the loop would
// not end on it.
int iLowestBit(unsigned long mask) {
  uint32_t m = static_cast<uint32_t>(mask);
  if (!m) return -1;
  int i = 0;
  while (!(m & 1u)) {
    m >>= 1;
    ++i;
  }
  return i;
}

// Returns the number of table entries, 0 when there is no table, or -1 when memory runs out. The
// caller frees the table.
int getxcolors(Display *d, XWindowAttributes *attr, XColor **colors) {
  *colors = nullptr;
  Visual *v = attr->visual;
  if (v->c_class == TrueColor) return 0;
  if (attr->colormap == None) return 0;
  int ncolors = v->map_entries;
  XColor *t = static_cast<XColor *>(calloc(static_cast<size_t>(ncolors), sizeof(XColor)));
  if (!t) {
    printf("malloc failed in getxcolors()\n");
    return -1;  // the capture fails
  }
  if (v->c_class == DirectColor) {
    unsigned long r = 0, g = 0, b = 0;
    // A mask ANDed with its two's complement leaves its lowest bit, the step of that field: 0xF800
    // gives 0x800.
    unsigned long rs = v->red_mask & (~v->red_mask + 1), gs = v->green_mask & (~v->green_mask + 1),
                  bs = v->blue_mask & (~v->blue_mask + 1);
    for (int i = 0; i < ncolors; ++i) {
      t[i].pixel = r | g | b;
      t[i].pad = 0;
      r += rs;
      // A field with fewer levels than map_entries starts again: with mask 0xF800 the 32nd step
      // reaches 0x10000 and wraps to 0.
      if (r > v->red_mask) r = 0;
      g += gs;
      if (g > v->green_mask) g = 0;
      b += bs;
      if (b > v->blue_mask) b = 0;
    }
  } else {
    for (int i = 0; i < ncolors; ++i) {
      t[i].pixel = static_cast<unsigned long>(i);
      t[i].pad = 0;
    }
  }
  XQueryColors(d, attr->colormap, t, ncolors);
  *colors = t;
  return ncolors;
}

// On 1 the caller owns the malloc'ed buffer in *pixels; on 0 *pixels is not written. Indices are
// produced when the table has at most 256 entries, else RGB triples.
int convertImage(XImage *image, XColor *colors, int ncolors, XWindowAttributes *attr, uint8_t palette[256][4],
                 uint8_t **pixels, int *width, int *height, int *depth) {
  int unit = image->bitmap_unit;
  if (unit != 8 && unit != 16 && unit != 32) return 0;
  Visual *v = attr->visual;
  bool trueColor = v->c_class == TrueColor, directColor = v->c_class == DirectColor;
  if (ncolors == 0 && !trueColor) return 0;
  int w = image->width, h = image->height;
  *width = w;
  *height = h;
  bool out24 = trueColor || directColor || ncolors > 256;
  *depth = out24 ? 24 : 8;
  size_t size = static_cast<size_t>(w) * h * (out24 ? 3 : 1);
  uint8_t *out = static_cast<uint8_t *>(malloc(size ? size : 1));
  if (!out) return 0;
  memset(palette, 0, 256 * 4);
  if (!out24)
    for (int i = 0; i < ncolors; ++i) {
      palette[i][0] = static_cast<uint8_t>(colors[i].red >> 8);
      palette[i][1] = static_cast<uint8_t>(colors[i].green >> 8);
      palette[i][2] = static_cast<uint8_t>(colors[i].blue >> 8);
    }
  unsigned long rmask = image->red_mask, gmask = image->green_mask, bmask = image->blue_mask;
  int rshift = 0, gshift = 0, bshift = 0, r8 = 0, g8 = 0, b8 = 0;
  if (trueColor || directColor) {
    // Finds the shift that makes a field eight bits wide: a 5-bit mask 31 grows to 248 with shift
    // 3, a 10-bit 1023 shrinks to 255 with shift -2.
    auto eight = [](unsigned long mask, int shift) {
      if (!mask) return 0;
      unsigned long t = mask >> shift;
      int s = 0;
      while (t > 255) {
        t >>= 1;
        --s;
      }
      while (t < 128) {
        t <<= 1;
        ++s;
      }
      return s;
    };
    rshift = iLowestBit(rmask);
    gshift = iLowestBit(gmask);
    bshift = iLowestBit(bmask);
    r8 = eight(rmask, rshift < 0 ? 0 : rshift);
    g8 = eight(gmask, gshift < 0 ? 0 : gshift);
    b8 = eight(bmask, bshift < 0 ? 0 : bshift);
    if (rshift < 0) rshift = 0;
    if (gshift < 0) gshift = 0;
    if (bshift < 0) bshift = 0;
  }
  bool swap = image->byte_order == MSBFirst;
  bool msbBits = image->bitmap_bit_order == MSBFirst;
  int bpp = image->bits_per_pixel;
  // Shifting a 32-bit value by 32 is undefined, so full-width pixels get their mask directly.
  uint32_t pmask = bpp >= 32 ? 0xFFFFFFFFu : ((1u << bpp) - 1u);
  auto scale = [](unsigned long c, int s) -> uint8_t {
    return static_cast<uint8_t>(s >= 0 ? (c << s) : (c >> -s));
  };
  uint8_t *o = out;
  for (int y = 0; y < h; ++y) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(image->data) + static_cast<size_t>(y) * image->bytes_per_line;
    // Starting with a used-up unit forces a load at the first pixel of each row.
    int used = unit, bitpos = 0;
    uint32_t word = 0;
    for (int x = 0; x < w; ++x) {
      if (used >= unit) {
        if (unit == 8) {
          word = *p++;
        } else if (unit == 16) {
          // Assembling the bytes by hand makes the result independent of the byte order of the
          // machine running this.
          word = swap ? (static_cast<uint32_t>(p[0]) << 8 | p[1]) : (static_cast<uint32_t>(p[1]) << 8 | p[0]);
          p += 2;
        } else {
          word = swap ? (static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                         static_cast<uint32_t>(p[2]) << 8 | p[3])
                      : (static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
                         static_cast<uint32_t>(p[1]) << 8 | p[0]);
          p += 4;
        }
        used = 0;
        // With the most significant bits first the leftmost pixel sits at the top: an 8-bit unit
        // of 4-bit pixels is read with shifts 4, then 0.
        bitpos = msbBits ? unit - bpp : 0;
      }
      uint32_t value = (bitpos >= 32 ? 0 : (word >> bitpos)) & pmask;
      bitpos += msbBits ? -bpp : bpp;
      used += bpp;
      if (trueColor) {
        *o++ = scale((value & rmask) >> rshift, r8);
        *o++ = scale((value & gmask) >> gshift, g8);
        *o++ = scale((value & bmask) >> bshift, b8);
      } else if (directColor) {
        // Each field indexes the table on its own, matching the way getxcolors steps all three
        // fields together.
        unsigned long r = (value & rmask) >> rshift, g = (value & gmask) >> gshift, b = (value & bmask) >> bshift;
        *o++ = r < static_cast<unsigned long>(ncolors) ? static_cast<uint8_t>(colors[r].red >> 8) : 0;
        *o++ = g < static_cast<unsigned long>(ncolors) ? static_cast<uint8_t>(colors[g].green >> 8) : 0;
        *o++ = b < static_cast<unsigned long>(ncolors) ? static_cast<uint8_t>(colors[b].blue >> 8) : 0;
      } else if (out24) {
        bool in = value < static_cast<uint32_t>(ncolors);
        *o++ = in ? static_cast<uint8_t>(colors[value].red >> 8) : 0;
        *o++ = in ? static_cast<uint8_t>(colors[value].green >> 8) : 0;
        *o++ = in ? static_cast<uint8_t>(colors[value].blue >> 8) : 0;
      } else {
        *o++ = static_cast<uint8_t>(value);
      }
    }
  }
  *pixels = out;
  return 1;
}

// The position is relative to the parent but is clipped against the screen, so win should be a
// child of the root window.
int grabWindow(Display *d, Window win, grabPicture *pic) {
  XWindowAttributes a;
  if (!uxSafeAttributes(d, win, &a)) {
    printf("Unable to get window attributes for clicked-on window\n");
    return 0;
  }
  int x = a.x, y = a.y, w = a.width, h = a.height;
  int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  // A window at -20 with width 100 keeps 80 columns, and the image is then read from its own
  // column 20.
  if (x < 0) {
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  // XGetImage raises a BadMatch error for a rectangle reaching outside the screen, so the right
  // and bottom are cut too.
  if (x + w > sw) w = sw - x;
  if (y + h > sh) h = sh - y;
  if (w <= 0 || h <= 0) return 0;
  XImage *img = XGetImage(d, win, x - a.x, y - a.y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                          ZPixmap);
  if (!img) return 0;
  XColor *colors = nullptr;
  int nc = getxcolors(d, &a, &colors);
  if (nc < 0) {
    XDestroyImage(img);
    return 0;
  }
  uint8_t *pix = nullptr;
  int iw = 0, ih = 0, depth = 0;
  int ok = convertImage(img, colors, nc, &a, pic->aPalette, &pix, &iw, &ih, &depth);
  XDestroyImage(img);
  free(colors);
  pic->pPixels = ok ? pix : nullptr;
  // Only meaningful when ok is 1, as a failed conversion can leave depth at 0.
  pic->iKind = depth == 24 ? 2 : 1;
  pic->iWidth = iw;
  pic->iHeight = ih;
  return ok;
}
