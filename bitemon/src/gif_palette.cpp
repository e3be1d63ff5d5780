// Visual choice, a palette of 84 colours and the mapping of picture colours
// onto it, for pictures shown through an X image.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdlib>

#include "bitemon/gif.h"
#include "tal/dirlist.h"

namespace {

// Fills a gifVisual with visual, depth and colormap, then turns colours into pixel values for it.
// gifChooseVisual has to run first, since the colour functions depend on its result. On a
// read-only visual gifMapColours asks the server for each picture colour; on a writable one it
// picks the nearest palette entry, so it needs the pixels gifAllocPalette stored. gifSwapPixels
// reorders the bytes of finished pixel values for an image. Class rank 0 marks visuals that the
// choice passes over.
int classRank(int c) { return c == TrueColor ? 3 : c == StaticColor ? 2 : c == StaticGray ? 1 : 0; }

}  // namespace

bool gifVisualReadOnly(const gifVisual *v) {
  int c = v->visual->c_class;
  return c == StaticGray || c == StaticColor || c == TrueColor;
}

void gifChooseVisual(Display *d, int depth, gifVisual *out) {
  int screen = DefaultScreen(d);
  out->visual = DefaultVisual(d, screen);
  out->colormap = DefaultColormap(d, screen);
  out->depth = DefaultDepth(d, screen);
  // With no depth asked for, the screen's defaults set above stand; they also stand when no visual
  // in the list qualifies.
  if (depth <= 0) return;
  XVisualInfo want{};
  want.screen = screen;
  int n = 0;
  XVisualInfo *list = XGetVisualInfo(d, VisualScreenMask, &want, &n);
  XVisualInfo *best = nullptr;
  for (int i = 0; i < n; i++) {
    XVisualInfo &v = list[i];
    if (!classRank(v.c_class) || v.depth > depth) continue;
    // Depth decides before class: with a limit of 24, a StaticColor visual of depth 24 beats a
    // TrueColor one of depth 16. Rank only breaks ties.
    if (!best || v.depth > best->depth ||
        (v.depth == best->depth && classRank(v.c_class) > classRank(best->c_class)))
      best = &v;
  }
  if (best) {
    out->visual = best->visual;
    out->depth = best->depth;
    XStandardColormap *maps = nullptr;
    int count = 0;
    Colormap cmap = 0;
    if (XGetRGBColormaps(d, RootWindow(d, screen), &maps, &count, XA_RGB_DEFAULT_MAP)) {
      for (int i = 0; i < count && !cmap; i++)
        if (maps[i].visualid == best->visualid) cmap = maps[i].colormap;
      XFree(maps);
    }
    // A colormap belongs to one visual, so without a matching standard map a new one is created.
    // Read-only classes accept only AllocNone.
    out->colormap = cmap ? cmap : XCreateColormap(d, RootWindow(d, screen), best->visual, AllocNone);
  }
  if (list) XFree(list);
}

tal_status gifAllocPalette(Display *d, const gifVisual *v, const uint8_t rgb[GIF_PALETTE_SIZE][3],
                           unsigned long pixels[GIF_PALETTE_SIZE]) {
  if (!gifVisualReadOnly(v) && DisplayCells(d, DefaultScreen(d)) < GIF_PALETTE_SIZE) {
    tal_report_status_short(GIF_FEW_CELLS);
    return GIF_FEW_CELLS;
  }
  for (int i = 0; i < GIF_PALETTE_SIZE; i++) {
    XColor c{};
    // Multiplying by 257 spreads 8 bits over X's 16-bit range: 255 becomes 65535 and 0 stays 0.
    c.red = static_cast<unsigned short>(rgb[i][0] * 257);
    c.green = static_cast<unsigned short>(rgb[i][1] * 257);
    c.blue = static_cast<unsigned short>(rgb[i][2] * 257);
    c.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(d, v->colormap, &c)) {
      // Entry i got no cell, so exactly the i pixels before it are given back.
      if (i > 0) XFreeColors(d, v->colormap, pixels, i, 0);
      tal_report_status_short(GIF_ALLOC_FAILED);
      return GIF_ALLOC_FAILED;
    }
    pixels[i] = c.pixel;
  }
  // XAllocColor may return the closest colour available, so different requests can share a pixel;
  // entries 4 and 13 must stay distinct.
  if (pixels[4] == pixels[13]) {
    tal_report_status_short(GIF_PALETTE_EQUAL);
    return GIF_PALETTE_EQUAL;
  }
  return TAL_SUCCESS;
}

void gifMapColours(Display *d, const gifVisual *v, const uint8_t map[256][4],
                   const uint8_t palette[GIF_PALETTE_SIZE][3], const unsigned long palettePixels[GIF_PALETTE_SIZE],
                   unsigned long out[256]) {
  bool readOnly = gifVisualReadOnly(v);
  for (int i = 0; i < 256; i++) {
    if (readOnly) {
      XColor c{};
      c.red = static_cast<unsigned short>(map[i][0] * 257);
      c.green = static_cast<unsigned short>(map[i][1] * 257);
      c.blue = static_cast<unsigned short>(map[i][2] * 257);
      c.flags = DoRed | DoGreen | DoBlue;
      out[i] = XAllocColor(d, v->colormap, &c) ? c.pixel : BlackPixel(d, DefaultScreen(d));
      continue;
    }
    // Above the largest possible distance, 9 * 255 * 255 = 585225, so entry 0 always replaces it.
    // On equal distances the lower index stays.
    long best = 0xB0000;
    int pick = 0;
    for (int k = 0; k < GIF_PALETTE_SIZE; k++) {
      long dr = map[i][0] - palette[k][0], dg = map[i][1] - palette[k][1], db = map[i][2] - palette[k][2];
      long dist = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
      if (dist < best) {
        best = dist;
        pick = k;
        if (dist == 0) break;
      }
    }
    out[i] = palettePixels[pick];
  }
}

void gifWhiteBlack(Display *d, const gifVisual *v, unsigned long *white, unsigned long *black) {
  int screen = DefaultScreen(d);
  if (!gifVisualReadOnly(v)) {
    *white = WhitePixel(d, screen);
    *black = BlackPixel(d, screen);
    return;
  }
  // The screen's white and black pixels belong to its default colormap, so they are only a
  // fallback here. b keeps its zeroed channels, which is black.
  XColor w{}, b{};
  w.red = w.green = w.blue = 0xFFFF;
  w.flags = b.flags = DoRed | DoGreen | DoBlue;
  *white = XAllocColor(d, v->colormap, &w) ? w.pixel : WhitePixel(d, screen);
  *black = XAllocColor(d, v->colormap, &b) ? b.pixel : BlackPixel(d, screen);
}

void gifSwapPixels(const XImage *image, unsigned long *pixels, int count) {
  if (image->byte_order != MSBFirst) return;
  for (int i = 0; i < count; i++) {
    if (image->bits_per_pixel == 16) {
      // Only the low 16 bits take part: 0x1234 becomes 0x3412. Depths stored in other sizes than
      // 16 or 32 bits pass unchanged.
      uint16_t s = static_cast<uint16_t>(pixels[i]);
      swap2Bytes(&s);
      pixels[i] = s;
    } else if (image->bits_per_pixel == 32) {
      uint32_t s = static_cast<uint32_t>(pixels[i]);
      swap4Bytes(&s);
      pixels[i] = s;
    }
  }
}
