// Keeping windows on the screen: without a window manager (and with one that
// places as told) a window goes where the program puts it, and positions
// taken from a larger screen or beside another window can lie past the
// edge.  A kept shell is moved back whenever it is mapped or moved.
#include <X11/IntrinsicP.h>
#include <Xm/Xm.h>

#include "tal/motif.h"

namespace {

void keepHandler(Widget shell, XtPointer, XEvent *event, Boolean *) {
  if (event->type != MapNotify && event->type != ConfigureNotify) return;
  Position x = 0, y = 0;
  Dimension w = 0, h = 0, border = 0;
  XtVaGetValues(shell, XmNx, &x, XmNy, &y, XmNwidth, &w, XmNheight, &h, XmNborderWidth, &border, nullptr);
  Screen *s = XtScreen(shell);
  const int outerW = w + 2 * border, outerH = h + 2 * border;
  int nx = x, ny = y;
  if (nx + outerW > WidthOfScreen(s)) nx = WidthOfScreen(s) - outerW;
  if (ny + outerH > HeightOfScreen(s)) ny = HeightOfScreen(s) - outerH;
  if (nx < 0) nx = 0;
  if (ny < 0) ny = 0;
  if (nx != x || ny != y) XtVaSetValues(shell, XmNx, static_cast<Position>(nx), XmNy, static_cast<Position>(ny), nullptr);
}

}  // namespace

void uxKeepOnScreen(Widget shell) {
  if (!shell || !XtIsShell(shell)) return;
  XtRemoveEventHandler(shell, StructureNotifyMask, False, keepHandler, nullptr);
  XtAddEventHandler(shell, StructureNotifyMask, False, keepHandler, nullptr);
}

void uxKeepShellsOnScreen(Widget w) {
  if (!w || !XtIsWidget(w)) return;   // gadgets have no popups and no children
  if (XtIsShell(w)) uxKeepOnScreen(w);
  for (Cardinal i = 0; i < w->core.num_popups; ++i) uxKeepShellsOnScreen(w->core.popup_list[i]);
  if (XtIsComposite(w)) {
    CompositeWidget c = reinterpret_cast<CompositeWidget>(w);
    for (Cardinal i = 0; i < c->composite.num_children; ++i) uxKeepShellsOnScreen(c->composite.children[i]);
  }
}
