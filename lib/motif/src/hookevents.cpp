// Pointer events of the test hook: a button press or release, or a motion
// with button 1 held, at a position within a widget, dispatched to the
// widget's event handlers as the server's event would be.
#include "tal/motif.h"

#include <X11/Xlib.h>

#include <cstring>

const char *uxHookPointerEvent(Widget w, const char *kind, int button, int x, int y) {
  if (!XtIsWidget(w) || !XtIsRealized(w)) return "error widget has no window";
  Display *d = XtDisplay(w);
  Window win = XtWindow(w), child = 0;
  int rootX = 0, rootY = 0;
  XTranslateCoordinates(d, win, DefaultRootWindow(d), x, y, &rootX, &rootY, &child);
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  unsigned buttonMask = button == 1 ? Button1Mask : button == 2 ? Button2Mask : button == 3 ? Button3Mask : 0;
  if (strcmp(kind, "motion") == 0) {
    ev.xmotion.type = MotionNotify;
    ev.xmotion.display = d;
    ev.xmotion.window = win;
    ev.xmotion.root = DefaultRootWindow(d);
    ev.xmotion.x = x;
    ev.xmotion.y = y;
    ev.xmotion.x_root = rootX;
    ev.xmotion.y_root = rootY;
    ev.xmotion.state = Button1Mask;
    ev.xmotion.same_screen = True;
    ev.xmotion.time = CurrentTime;
  } else {
    bool press = strcmp(kind, "press") == 0;
    ev.xbutton.type = press ? ButtonPress : ButtonRelease;
    ev.xbutton.display = d;
    ev.xbutton.window = win;
    ev.xbutton.root = DefaultRootWindow(d);
    ev.xbutton.x = x;
    ev.xbutton.y = y;
    ev.xbutton.x_root = rootX;
    ev.xbutton.y_root = rootY;
    ev.xbutton.button = static_cast<unsigned>(button);
    ev.xbutton.state = press ? 0 : buttonMask;
    ev.xbutton.same_screen = True;
    ev.xbutton.time = CurrentTime;
  }
  XtDispatchEvent(&ev);
  XSync(d, False);
  return "ok";
}
