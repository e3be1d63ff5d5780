// A small Motif program on the support library for the GUI tests: a message
// box, a grid drawing area, the printer setup dialog and hardcopy.  Each
// callback prints one line on standard output.
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tal/motif.h"

namespace {

Widget top, gridArea;

void say(const char *what) {
  printf("%s\n", what);
  fflush(stdout);
}

void on_yes() { say("yes pressed"); }
void on_maybe() { say("maybe pressed"); }

void error_cb(Widget, XtPointer, XtPointer) { uxMsgError("Demo error", "xm_error.bm"); }
void question_cb(Widget, XtPointer, XtPointer) {
  uxMsgSetText("Do you really want to save to disk?", "xm_question.bm");
  uxMsgSetOk("Yes - Save", on_yes, 1);
  uxMsgSetApply("Maybe", on_maybe, 0);
  uxMsgSetCancel("No - Continue", nullptr, 1);
  uxMsgPopupAt(100, 120);
}
void grid_cb(Widget, XtPointer data, XtPointer) {
  int n = static_cast<int>(reinterpret_cast<intptr_t>(data));
  drawGrid(gridArea, n, n, 10, 10);
  say("grid drawn");
}
void printer_cb(Widget, XtPointer, XtPointer) {
  hardcopySetWindow(XtWindow(top));
  hardcopyStart(2);
}
void hardcopy_cb(Widget, XtPointer data, XtPointer) {
  hardcopySetWindow(XtWindow(top));
  hardcopySetFileName("DEMO");
  hardcopyStart(static_cast<int>(reinterpret_cast<intptr_t>(data)));
  say("hardcopy started");
}
void bad_window_cb(Widget, XtPointer, XtPointer) {
  hardcopySetWindow(0);
  hardcopyStart(0);
}
void alert_cb(Widget, XtPointer, XtPointer) { alertboxStart("Demo Title", "Demo text"); }
void manual_cb(Widget, XtPointer, XtPointer) {
  printf("manual %d\n", iManualOpen(3, "cprinter.pdf", 0));
  fflush(stdout);
}

Widget button(Widget parent, const char *name, XtCallbackProc cb, intptr_t data) {
  Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, parent, nullptr);
  XtAddCallback(b, XmNactivateCallback, cb, reinterpret_cast<XtPointer>(data));
  return b;
}

}  // namespace

int main(int argc, char *argv[]) {
  XtAppContext app;
  XtSetLanguageProc(nullptr, nullptr, nullptr);
  top = XtVaAppInitialize(&app, "MotifDemo", nullptr, 0, &argc, argv, nullptr, XmNtitle, "Motif Demo", XmNwidth,
                          420, XmNheight, 360, XmNx, 40, XmNy, 30, nullptr);
  uxRegisterConverters(app);
  Widget form = XtVaCreateManagedWidget("form", xmFormWidgetClass, top, nullptr);
  Widget row = XtVaCreateManagedWidget("buttons", xmRowColumnWidgetClass, form, XmNorientation, XmHORIZONTAL,
                                       XmNpacking, XmPACK_TIGHT, XmNnumColumns, 3, XmNtopAttachment, XmATTACH_FORM,
                                       XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
  button(row, "errorPB", error_cb, 0);
  button(row, "questionPB", question_cb, 0);
  button(row, "grid4PB", grid_cb, 4);
  button(row, "grid3PB", grid_cb, 3);
  button(row, "printerPB", printer_cb, 0);
  button(row, "hardcopyFilePB", hardcopy_cb, 1);
  button(row, "hardcopyPrintPB", hardcopy_cb, 0);
  button(row, "alertPB", alert_cb, 0);
  button(row, "badWindowPB", bad_window_cb, 0);
  button(row, "manualPB", manual_cb, 0);
  gridArea = XtVaCreateManagedWidget("gridDA", xmDrawingAreaWidgetClass, form, XmNwidth, 320, XmNheight, 201,
                                     XmNresizePolicy, XmRESIZE_NONE, XtVaTypedArg, XmNbackground, XmRString, "white",
                                     6, XtVaTypedArg, XmNforeground, XmRString, "black", 6, XmNbottomAttachment,
                                     XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
  XtRealizeWidget(top);
  Screen *s = XtScreen(top);
  uxMsgInit(top, DefaultColormapOfScreen(s), DefaultVisualOfScreen(s));
  uxPrinterInit(top, DefaultColormapOfScreen(s), DefaultVisualOfScreen(s));
  XtAppMainLoop(app);
  return 0;
}
