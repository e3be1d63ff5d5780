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
