// Tools palette of the editing mode: pointer, delete, move, cut/paste,
// new status field and new panel; it holds the tool mode the panels read.
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/MwmUtil.h>
#include <Xm/PushB.h>
#include <X11/xpm.h>

#include <cstdio>
#include <cstdlib>

#include "bitemon/bitemon.h"
#include "tal/motif.h"

namespace {

// Builds the tool palette and keeps the current tool in g_mode, which other code reads through
// toolsDiagMode. toolsDiagCreate makes the form and its six buttons without showing them;
// toolsDiagOpen shows them at a given place. A press on a tool button sets the mode, moves the
// highlighted border and clears the cut marks of all fields. toolsDiagClose by itself leaves the
// mode as it is, while the X button also returns it to 1.
int g_mode = 1;
Widget g_form = nullptr;
Widget g_buttons[6];
Pixel g_normal = 0, g_highlight = 0;
// The order must match defs in toolsDiagCreate, since a button's index finds its mode here: index
// 1, the delete button, gives mode 3.
const int kModes[6] = {1, 3, 2, 4, 5, 7};   // button order: point, del, move, cut/paste, stat, panel

void highlight() {
  int current = 0;   // the pointer button for any other mode
  for (int i = 0; i < 6; i++)
    if (kModes[i] == g_mode) current = i;
  // All borders are reset first, so the old tool need not be remembered.
  for (int i = 0; i < 6; i++) XtVaSetValues(g_buttons[i], XmNborderColor, g_normal, nullptr);
  XtVaSetValues(g_buttons[current], XmNborderColor, g_highlight, nullptr);
}

void selectCb(Widget, XtPointer data, XtPointer) {
  // The mode travels in the pointer value itself, as toolsDiagCreate packed it; it points to
  // nothing.
  g_mode = static_cast<int>(reinterpret_cast<intptr_t>(data));
  highlight();
  toolsCutMarksClear();
}

void closeCb(Widget, XtPointer, XtPointer) {
  toolsDiagClose();
  g_mode = 1;
  toolsCutMarksClear();
}

// Needs g_form to exist. If the label cannot be converted, the button keeps Motif's default label,
// its widget name.
Widget button(const char *name, const char *label, int x, int y, int w, int h) {
  int ok = 0;
  XmString s = reinterpret_cast<XmString>(uxConvertString(g_form, label, "XmString", 0, &ok));
  Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, g_form, XmNx, x, XmNy, y, XmNwidth, w, XmNheight,
                                     h, nullptr);
  if (ok && s) XtVaSetValues(b, XmNlabelString, s, nullptr);
  return b;
}

}  // namespace

void toolsCutMarksClear() {
  for (bitemonFieldRecord &f : bitemonFields) f.cutMark = 0;
}

void toolsDiagCreate(Widget parent) {
  uxRegisterConverters(XtWidgetToApplicationContext(parent));
  Widget shell = XtVaCreatePopupShell("dialogShell", xmDialogShellWidgetClass, parent, XmNmwmDecorations, 14, nullptr);
  XmString title = XmStringCreateLocalized(const_cast<char *>("Tools"));
  // With autoUnmanage off, a button press does not close the palette. With defaultPosition off,
  // Motif does not replace the position set by toolsDiagOpen.
  g_form = XtVaCreateWidget("toolsDiag", xmFormWidgetClass, shell, XmNx, 765, XmNy, 406, XmNwidth, 84, XmNheight, 430,
                            XmNdialogTitle, title, XmNresizePolicy, XmRESIZE_NONE, XmNautoUnmanage, False,
                            XmNdefaultPosition, False, nullptr);
  XmStringFree(title);
  Widget close = button("pushButton2", "X", 60, 5, 15, 20);
  XtAddCallback(close, XmNactivateCallback, closeCb, nullptr);
  XmString t = XmStringCreateLocalized(const_cast<char *>("Tools"));
  XtVaCreateManagedWidget("label2", xmLabelWidgetClass, g_form, XmNlabelString, t, XmNx, 5, XmNy, 5, XmNwidth, 55,
                          XmNheight, 20, nullptr);
  XmStringFree(t);
  struct Def {
    const char *name, *label;
    int y, w;
    const char *pixmap;
  } defs[6] = {{"pointerPB_wgt", "point", 30, 55, "bitemon_tools_pointer.pm"},
               {"deletePB_wgt", "del", 95, 54, "bitemon_tools_delete.pm"},
               {"movePB_wgt", "move", 160, 54, "bitemon_tools_move.pm"},
               {"cutPastePB_wgt", ":::t\"cut\"\"paste\"", 225, 54, "bitemon_tools_cut.pm"},
               {"statusControlPB_wgt", "stat", 290, 54, "bitemon_tools_status.pm"},
               {"panelPB_wgt", "panel", 355, 54, "bitemon_tools_panel.pm"}};
  const char *dir = getenv("TAVO_BITMAPS");
  char prefix[81];
  // The directory is cut at 80 characters and joined to the file name without a slash, so
  // TAVO_BITMAPS must end in one: /opt/bm/ gives /opt/bm/bitemon_tools_move.pm.
  snprintf(prefix, sizeof prefix, "%.80s", dir ? dir : "");
  Display *d = XtDisplay(parent);
  Window root = RootWindow(d, DefaultScreen(d));
  for (int i = 0; i < 6; i++) {
    g_buttons[i] = button(defs[i].name, defs[i].label, 10, defs[i].y, defs[i].w, 44);
    XtVaSetValues(g_buttons[i], XmNborderWidth, 3, nullptr);
    char path[200];
    snprintf(path, sizeof path, "%s%s", prefix, defs[i].pixmap);
    Pixmap pm = 0;
    // A missing picture leaves the button with its text.
    if (XpmReadFileToPixmap(d, root, path, &pm, nullptr, nullptr) == XpmSuccess && pm)
      XtVaSetValues(g_buttons[i], XmNlabelType, XmPIXMAP, XmNlabelPixmap, pm, nullptr);
    XtAddCallback(g_buttons[i], XmNactivateCallback, selectCb,
                  reinterpret_cast<XtPointer>(static_cast<intptr_t>(kModes[i])));
  }
  g_mode = 1;
  // Borders in the form's own background colour do not show, so just the current tool's black
  // border stands out.
  XtVaGetValues(g_form, XmNbackground, &g_normal, nullptr);
  g_highlight = BlackPixel(d, DefaultScreen(d));
}

// Does nothing before toolsDiagCreate. Managing the form pops up its dialog shell, and the shell,
// not the form, takes the position.
void toolsDiagOpen(int x, int y) {
  if (!g_form) return;
  XtManageChild(g_form);
  XtVaSetValues(XtParent(g_form), XmNx, x, XmNy, y, nullptr);
  Widget shell = XtParent(g_form);
  // An unrealized shell has no window to raise.
  if (XtIsRealized(shell)) XRaiseWindow(XtDisplay(shell), XtWindow(shell));
  highlight();
}

void toolsDiagClose() {
  if (g_form) XtUnmanageChild(g_form);
}

int toolsDiagMode() { return g_mode; }
