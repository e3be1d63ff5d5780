// GIF reader of the panel backgrounds and the conversion of a decoded
// picture into an X image of the default visual.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>

// One decoded picture: the first image of a GIF file.
struct gifPicture {
  uint8_t *pixels;               // width x height colour indexes, rows from the top; caller frees
  int32_t width;
  int32_t height;
  int32_t colourCount;           // 2 to the bits per pixel of the screen descriptor
  uint8_t colourMap[256][4];     // red, green, blue, spare
  char fullInfo[128];
  char shortInfo[128];
};

// Reads and decodes a file; 1 on success, 0 on failure (pixels is null then).
int gifReadFile(const char *path, gifPicture *pic);
// Decodes size bytes; every read is bounded by size.  1 or 0 as above.
int LoadGIF(const uint8_t *bytes, size_t size, gifPicture *pic);
// Prints the message, frees what the decode holds and returns 0.
int gifError(gifPicture *pic, const char *message);
// Replaces *image by an image of the picture in the default visual.
void gifToXImage(Display *d, const gifPicture *pic, XImage **image);

// ---------------------------------------------------------------- palette operations
#include "tal/status.h"

constexpr int GIF_PALETTE_SIZE = 84;
constexpr tal_status GIF_FEW_CELLS = 0x680005;        // the display has fewer than 84 colour cells
constexpr tal_status GIF_ALLOC_FAILED = 0x680006;     // a palette colour could not be allocated
constexpr tal_status GIF_PALETTE_EQUAL = 0x680007;    // palette entries 4 and 13 came out equal

struct gifVisual {
  Visual *visual;
  Colormap colormap;
  int depth;
};

// A read-only visual of at most depth bits (the deepest; TrueColor before
// StaticColor before StaticGray at equal depth) with the root's default RGB
// colormap or a new one; the default visual and colormap when depth is 0 or
// none fits.
void gifChooseVisual(Display *d, int depth, gifVisual *out);
bool gifVisualReadOnly(const gifVisual *v);
// Allocates the 84 colours (8-bit red, green, blue); 1 or a status above
// (reported too).  A failure frees what was allocated.
tal_status gifAllocPalette(Display *d, const gifVisual *v, const uint8_t rgb[GIF_PALETTE_SIZE][3],
                           unsigned long pixels[GIF_PALETTE_SIZE]);
// Pixels of 256 colours: allocated on a read-only visual, else the nearest
// palette colour by 3 dr^2 + 4 dg^2 + 2 db^2.
void gifMapColours(Display *d, const gifVisual *v, const uint8_t map[256][4],
                   const uint8_t palette[GIF_PALETTE_SIZE][3], const unsigned long palettePixels[GIF_PALETTE_SIZE],
                   unsigned long out[256]);
void gifWhiteBlack(Display *d, const gifVisual *v, unsigned long *white, unsigned long *black);
// Byte-swaps pixel values in place for 16- and 32-bit images stored most
// significant byte first.
void gifSwapPixels(const XImage *image, unsigned long *pixels, int count);
