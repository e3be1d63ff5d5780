// Hardcopy of a window: raise its frame, and half a second later capture it,
// reduce it to 8 bits and print it or write it to a file in the home
// directory, with the saved print settings.
#include "tal/motif.h"

#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

Window selected = 0, frameWindow = 0;
char fileName[64];
Cursor busyCursor = 0;

Display *display() {
  Widget w = uxMsgWidget();
  return w ? XtDisplay(w) : nullptr;
}

void capture(XtPointer data, XtIntervalId *) {
  int mode = static_cast<int>(reinterpret_cast<intptr_t>(data));
  Display *d = display();
  if (!d) return;
  grabPicture pic{};
  if (grabWindow(d, frameWindow, &pic) && pic.pPixels) {
    uint8_t *pic8 = pic.pPixels;
    bool reduced = false;
    if (pic.iKind == 2) {
      pic8 = Conv24to8(pic.pPixels, pic.iWidth, pic.iHeight, 256, pic.aPalette);
      reduced = true;
    }
    if (pic8) {
      const tavo_print_setup *s = hardcopySavedSetup();
      if (mode == 0) {
        // The tiles chosen in the printer setup dialog, else the whole picture.
        bool chosen[36];
        for (int k = 0; k < 36; ++k) chosen[k] = hardcopyTileSelected(k);
        imagePrintTiles(pic8, pic.iWidth, pic.iHeight, pic.aPalette, s->sQueue, s->iFormat, s->iOrientation,
                        s->iPaperSize, s->iColor, s->iPosition, s->iImageSize, hardcopyGetPages(), chosen);
      } else {
        const char *home = getenv("HOME");
        std::string path = std::string(home ? home : ".") + "/" + fileName + hardcopyFormatEnding(s->iFormat);
        char comment[100] = "";
        char date[30] = "YYYY:MM:DD HH:MM:SS";
        imageWriteFile(pic8, pic.iWidth, pic.iHeight, pic.aPalette, path.c_str(), comment, date, 0, 95, s->iFormat,
                       s->iOrientation, s->iPaperSize, s->iColor, s->iPosition, s->iImageSize);
      }
      if (reduced) free(pic8);
    }
  }
  free(pic.pPixels);
  if (selected) XUndefineCursor(d, selected);
  XFlush(d);
}

}  // namespace

const char *hardcopyFormatEnding(int format) {
  switch (format) {
    case HC_GIF: return ".gif";
    case HC_JPEG: return ".jpg";
    case HC_EPS: return ".ps";
    default: return "";
  }
}

void hardcopySetWindow(Window w) {
  selected = w;
  frameWindow = 0;
  Display *d = display();
  if (!w || !d) return;
  // The frame is the ancestor that is a child of the root (at most two levels
  // up): the window manager's frame, or the window itself with no manager.
  Window cur = w;
  for (int level = 0; level < 2; ++level) {
    Window root = 0, parent = 0;
    if (!uxSafeQueryTree(d, cur, &root, &parent)) return;
    if (parent == root || parent == 0) break;
    cur = parent;
  }
  frameWindow = cur;
}

Window hardcopyGetWindow() { return frameWindow; }

const char *hardcopySetFileName(const char *prefix) {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  snprintf(fileName, sizeof fileName, "%.51s%2.2d%2.2d%2.2d%2.2d", prefix ? prefix : "", t.tm_mon + 1, t.tm_mday,
           t.tm_hour, t.tm_min);
  return fileName;
}

const char *hardcopyGetFileName() { return fileName; }

void hardcopyStart(int mode) {
  Display *d = display();
  XWindowAttributes a;
  if (!d || !frameWindow || !uxSafeAttributes(d, frameWindow, &a)) frameWindow = 0;
  if (!frameWindow) {
    uxMsgError("Bad Window ID", "xm_error.bm");
    return;
  }
  hardcopySetWindowSize(a.width, a.height);
  if (mode == 0 || mode == 1) {
    XRaiseWindow(d, frameWindow);
    XtAppAddTimeOut(XtWidgetToApplicationContext(uxMsgWidget()), 500, capture,
                    reinterpret_cast<XtPointer>(static_cast<intptr_t>(mode)));
    if (selected && busyCursor) XDefineCursor(d, selected, busyCursor);
    XFlush(d);
  } else if (mode == 2) {
    uxPrinterOpen();
  }
}

Cursor hardcopyBusyCursor() {
  Display *d = display();
  if (d && !busyCursor) busyCursor = cursorFromBitmaps(d, "xm_hour32.bm", "xm_hour32m.bm");
  return busyCursor;
}

Cursor hardcopyGetBusyCursor() { return busyCursor; }
