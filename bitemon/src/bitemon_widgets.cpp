// Option menus of the bitemon dialogs.
#include "bitemon_widgets.h"

#include <Xm/PushB.h>
#include <Xm/RowColumn.h>

// Builds option menus in two steps: bitemonOptionMenu attaches a pulldown pane to the menu, and
// bitemonOptionItem finds that pane again through the menu, so callers need to keep just the menu
// widget.
Widget bitemonOptionMenu(Widget parent, const char *name, const char *pane, int x, int y) {
  Widget p = XmCreatePulldownMenu(parent, const_cast<char *>(pane), nullptr, 0);
  Arg a[3];
  XtSetArg(a[0], XmNsubMenuId, p);
  XtSetArg(a[1], XmNx, x);
  XtSetArg(a[2], XmNy, y);
  Widget om = XmCreateOptionMenu(parent, const_cast<char *>(name), a, 3);
  XtManageChild(om);
  return om;
}

Widget bitemonOptionItem(Widget om, const char *name, const char *text, XtCallbackProc cb, XtPointer data) {
  Widget pane = nullptr;
  XtVaGetValues(om, XmNsubMenuId, &pane, nullptr);
  XmString s = XmStringCreateLocalized(const_cast<char *>(text));
  Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, pane, XmNlabelString, s, nullptr);
  // The button has its own copy of the label by now.
  XmStringFree(s);
  if (cb) XtAddCallback(b, XmNactivateCallback, cb, data);
  return b;
}
