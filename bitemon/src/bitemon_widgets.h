// Option menus as the bitemon dialogs build them: a menu at a place in a
// form and its push-button items.
#pragma once

#include <Xm/Xm.h>

// An option menu at x, y whose pulldown pane is named `pane`.
Widget bitemonOptionMenu(Widget parent, const char *name, const char *pane, int x, int y);
// A push-button item of an option menu labelled `text`; cb (when not null)
// is called with data when the item is chosen.
Widget bitemonOptionItem(Widget om, const char *name, const char *text, XtCallbackProc cb, XtPointer data);
// The item shown by an option menu.
inline void bitemonOptionPick(Widget om, Widget item) { XtVaSetValues(om, XmNmenuHistory, item, nullptr); }
