// A small Motif program on the support library for the GUI tests: a message
// box, a grid drawing area, the printer setup dialog and hardcopy.  Each
// callback prints one line on standard output.
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/ToggleB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tal/motif.h"

namespace {

// Builds one window with a row of controls above a drawing area and links each control to a small
// callback that drives the support library. The callbacks find the shell and the drawing area
// through these two globals, which main fills before the event loop starts. Results go to standard
// output as short lines, so a test can follow what happened without looking at the screen. Message
// and printer set-up come after the shell is realized, and from then on everything runs from Xt
// events.
Widget top, gridArea;
// Set by grid_cb after it has drawn and read by expose_cb, so exposures before the first grid
// button draw nothing.
int gridShown = 0;   // cells a side of the grid on show, 0 none

void say(const char *what) {
  printf("%s\n", what);
  // Output to a pipe is buffered in blocks, so without the flush a waiting reader would not see
  // the line while the program runs.
  fflush(stdout);
}

void on_yes() { say("yes pressed"); }
void on_maybe() { say("maybe pressed"); }

void error_cb(Widget, XtPointer, XtPointer) { uxMsgError("Demo error", "xm_error.bm"); }
// The text and the three buttons are set before the box pops up. on_yes and on_maybe are plain
// functions without Xt arguments, and the cancel button gets no handler at all.
void question_cb(Widget, XtPointer, XtPointer) {
  uxMsgSetText("Do you really want to save to disk?", "xm_question.bm");
  uxMsgSetOk("Yes - Save", on_yes, 1);
  uxMsgSetApply("Maybe", on_maybe, 0);
  uxMsgSetCancel("No - Continue", nullptr, 1);
  uxMsgPopupAt(100, 120);
}
void grid_cb(Widget, XtPointer data, XtPointer) {
  // The grid size travels inside the client-data pointer itself, so there is nothing to free;
  // button packs it the same way.
  int n = static_cast<int>(reinterpret_cast<intptr_t>(data));
  drawGrid(gridArea, n, n, 10, 10);
  gridShown = n;
  say("grid drawn");
}
// An exposed drawing area has lost its lines: the grid on show is drawn again.
void expose_cb(Widget, XtPointer, XtPointer data) {
  auto *cbs = static_cast<XmDrawingAreaCallbackStruct *>(data);
  // One exposure can arrive as several rectangles, with count telling how many still follow. Only
  // the last one, with count 0, redraws, so the whole grid is not drawn once per rectangle.
  if (cbs && cbs->event && cbs->event->type == Expose && cbs->event->xexpose.count != 0) return;
  if (gridShown) drawGrid(gridArea, gridShown, gridShown, 10, 10);
}
void printer_cb(Widget, XtPointer, XtPointer) {
  // The window is read at each press; XtWindow gives a valid id only after the shell is realized,
  // which holds for callbacks run from the main loop.
  hardcopySetWindow(XtWindow(top));
  hardcopyStart(2);
}
void hardcopy_cb(Widget, XtPointer data, XtPointer) {
  hardcopySetWindow(XtWindow(top));
  hardcopySetFileName("DEMO");
  // The mode comes from the button's client data: 1 for the file button and 0 for the print
  // button, while printer_cb starts with 2.
  hardcopyStart(static_cast<int>(reinterpret_cast<intptr_t>(data)));
  say("hardcopy started");
}
void bad_window_cb(Widget, XtPointer, XtPointer) {
  // Window 0 names no window, so this button exercises the bad-window case on purpose.
  hardcopySetWindow(0);
  hardcopyStart(0);
}
void alert_cb(Widget, XtPointer, XtPointer) { alertboxStart("Demo Title", "Demo text"); }
void manual_cb(Widget, XtPointer, XtPointer) {
  // The returned value is printed as it is, leaving its judgement to the reader of the output.
  printf("manual %d\n", iManualOpen(3, "cprinter.pdf", 0));
  fflush(stdout);
}

void choice_cb(Widget w, XtPointer, XtPointer) {
  // One callback serves all three menu entries, so the pressed widget's label tells which one was
  // chosen.
  printf("option %s\n", sLabelText(w));
  fflush(stdout);
}
void text_cb(Widget w, XtPointer, XtPointer) {
  char *t = XmTextFieldGetString(w);
  printf("text %s\n", t);
  fflush(stdout);
  // XmTextFieldGetString returns a copy that belongs to the caller.
  XtFree(t);
}
void list_cb(Widget, XtPointer, XtPointer data) {
  auto *cbs = static_cast<XmListCallbackStruct *>(data);
  printf("selected");
  // Motif counts list positions from 1, so choosing "one" and "three" prints "selected 1 3"; with
  // nothing selected the line is just "selected".
  for (int i = 0; i < cbs->selected_item_count; ++i) printf(" %d", cbs->selected_item_positions[i]);
  printf("\n");
  fflush(stdout);
}
void toggle_cb(Widget, XtPointer, XtPointer data) {
  printf("toggled %d\n", static_cast<XmToggleButtonCallbackStruct *>(data)->set);
  fflush(stdout);
}

Widget button(Widget parent, const char *name, const char *label, XtCallbackProc cb, intptr_t data) {
  XmString s = XmStringCreateLocalized(const_cast<char *>(label));
  Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, parent, XmNlabelString, s, nullptr);
  // The widget keeps its own copy of the label, so the compound string can be freed as soon as the
  // button exists; the other labels in main are handled alike.
  XmStringFree(s);
  XtAddCallback(b, XmNactivateCallback, cb, reinterpret_cast<XtPointer>(data));
  return b;
}

}  // namespace

int main(int argc, char *argv[]) {
  XtAppContext app;
  // Must come before the toolkit is initialized, since the language procedure that sets the locale
  // is called during that step.
  XtSetLanguageProc(nullptr, nullptr, nullptr);
  // 600 by 360: under the 8.5 inches of a portrait page at 72 dots an inch
  // (as the printer preview draws it), room for the wrapped row of controls
  // and the grid below it.
  top = XtVaAppInitialize(&app, "MotifDemo", nullptr, 0, &argc, argv, nullptr, XmNtitle, "Motif Demo", XmNwidth,
                          600, XmNheight, 360, XmNx, 40, XmNy, 30, nullptr);
  uxRegisterConverters(app);
  Widget form = XtVaCreateManagedWidget("form", xmFormWidgetClass, top, nullptr);
  Widget row = XtVaCreateManagedWidget("buttons", xmRowColumnWidgetClass, form, XmNorientation, XmHORIZONTAL,
                                       XmNpacking, XmPACK_TIGHT, XmNnumColumns, 3, XmNtopAttachment, XmATTACH_FORM,
                                       XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                                       // The controls wrap onto a second line in 600 pixels; a
                                       // height taken from one long line squashed that line.
                                       XmNresizeHeight, False, XmNheight, 124, nullptr);
  button(row, "errorPB", "Error", error_cb, 0);
  button(row, "questionPB", "Question", question_cb, 0);
  button(row, "grid4PB", "Grid 4", grid_cb, 4);
  button(row, "grid3PB", "Grid 3", grid_cb, 3);
  button(row, "printerPB", "Printer...", printer_cb, 0);
  button(row, "hardcopyFilePB", "Hardcopy File", hardcopy_cb, 1);
  button(row, "hardcopyPrintPB", "Hardcopy Print", hardcopy_cb, 0);
  button(row, "alertPB", "Alert", alert_cb, 0);
  button(row, "badWindowPB", "Bad Window", bad_window_cb, 0);
  button(row, "manualPB", "Manual", manual_cb, 0);
  // The pane has to exist before the option menu, which takes it through XmNsubMenuId. It is left
  // unmanaged, because the menu system brings it up itself.
  Widget pane = XmCreatePulldownMenu(row, const_cast<char *>("unitPane"), nullptr, 0);
  for (const char *name : {"A", "B", "C"}) {
    // No label is given, so Motif shows the widget name; "A" is therefore both the name and the
    // text that choice_cb prints.
    Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, pane, nullptr);
    XtAddCallback(b, XmNactivateCallback, choice_cb, nullptr);
  }
  XmString unit = XmStringCreateLocalized(const_cast<char *>("Unit"));
  Arg oa[2];
  XtSetArg(oa[0], XmNsubMenuId, pane);
  XtSetArg(oa[1], XmNlabelString, unit);
  // The XmCreate functions return unmanaged widgets, unlike XtVaCreateManagedWidget, so the option
  // menu has to be managed here to appear.
  XtManageChild(XmCreateOptionMenu(row, const_cast<char *>("unitOM"), oa, 2));
  XmStringFree(unit);
  Widget text = XtVaCreateManagedWidget("nameTF", xmTextFieldWidgetClass, row, XmNcolumns, 8, nullptr);
  XtAddCallback(text, XmNactivateCallback, text_cb, nullptr);
  XmString flag = XmStringCreateLocalized(const_cast<char *>("Flag"));
  Widget tgl = XtVaCreateManagedWidget("flagTB", xmToggleButtonWidgetClass, row, XmNlabelString, flag, nullptr);
  XmStringFree(flag);
  XtAddCallback(tgl, XmNvalueChangedCallback, toggle_cb, nullptr);
  Widget list = XtVaCreateManagedWidget("itemsLS", xmListWidgetClass, row, XmNselectionPolicy, XmMULTIPLE_SELECT,
                                        XmNvisibleItemCount, 3, nullptr);
  for (const char *item : {"one", "two", "three"}) {
    XmString it = XmStringCreateSimple(const_cast<char *>(item));
    // Position 0 means after the last item, which keeps the order one, two, three.
    XmListAddItem(list, it, 0);
    XmStringFree(it);
  }
  XtAddCallback(list, XmNmultipleSelectionCallback, list_cb, nullptr);
  // The typed arguments let Xt convert the colour names to pixels; the size 6 covers five letters
  // and the NUL. With XmRESIZE_NONE the area does not resize itself to fit children.
  gridArea = XtVaCreateManagedWidget("gridDA", xmDrawingAreaWidgetClass, form, XmNwidth, 320, XmNheight, 201,
                                     XmNresizePolicy, XmRESIZE_NONE, XtVaTypedArg, XmNbackground, XmRString, "white",
                                     6, XtVaTypedArg, XmNforeground, XmRString, "black", 6, XmNtopAttachment,
                                     XmATTACH_WIDGET, XmNtopWidget, row, XmNtopOffset, 4, XmNleftAttachment,
                                     XmATTACH_FORM, nullptr);
  XtAddCallback(gridArea, XmNexposeCallback, expose_cb, nullptr);
  Widget popup = XmCreatePopupMenu(gridArea, const_cast<char *>("gridMenu"), nullptr, 0);
  XmString clear = XmStringCreateLocalized(const_cast<char *>("Clear"));
  XtVaCreateManagedWidget("clearPB", xmPushButtonWidgetClass, popup, XmNlabelString, clear, nullptr);
  XmStringFree(clear);
  // The popup menu is handed over as client data, so the handler gets it on any button press in
  // the drawing area.
  XtAddEventHandler(gridArea, ButtonPressMask, False, uxPopupMenuHandler, popup);
  // Windows exist only from here on, so set-up that may need the shell's window follows this call.
  XtRealizeWidget(top);
  Screen *s = XtScreen(top);
  uxMsgInit(top, DefaultColormapOfScreen(s), DefaultVisualOfScreen(s));
  uxPrinterInit(top, DefaultColormapOfScreen(s), DefaultVisualOfScreen(s));
  XtAppMainLoop(app);
  return 0;
}
