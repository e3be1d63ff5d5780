// The program's one shared message box: text, an optional symbol from a
// bitmap file, and up to four buttons each with a function and a close flag.
#include "tal/motif.h"

#include <Xm/DialogS.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>

#include <cstdlib>
#include <string>

namespace {

// Holds what one button does when pressed; its label lives in the widget. A null fn is allowed:
// the press then just closes the box if close is nonzero, or does nothing.
struct ButtonRecord {
  uxMsgFunction fn = nullptr;
  int close = 0;
};

Widget msgShell = nullptr, msgBox = nullptr, applyButton = nullptr;
ButtonRecord okRec, applyRec, cancelRec, helpRec;
Colormap msgColormap = 0;
Visual *msgVisual = nullptr;
// Stays -1 until uxMsgCreate fetches an id, which is then kept for a box built later.
int msgInterface = -1;

// Strips the box to its text; the setters then manage just the parts a caller asks for. It runs at
// creation and on a closing press, so uxMsgPopdown called on its own leaves the buttons managed.
void hide_parts() {
  if (!msgBox) return;
  XtUnmanageChild(XmMessageBoxGetChild(msgBox, XmDIALOG_SYMBOL_LABEL));
  XtUnmanageChild(XmMessageBoxGetChild(msgBox, XmDIALOG_SEPARATOR));
  XtUnmanageChild(XmMessageBoxGetChild(msgBox, XmDIALOG_OK_BUTTON));
  XtUnmanageChild(applyButton);
  XtUnmanageChild(XmMessageBoxGetChild(msgBox, XmDIALOG_CANCEL_BUTTON));
  XtUnmanageChild(XmMessageBoxGetChild(msgBox, XmDIALOG_HELP_BUTTON));
}

void press(ButtonRecord *r) {
  uxMsgFunction fn = r->fn;
  if (r->close) {
    hide_parts();
    uxMsgPopdown();
  }
  // Runs last, after the box is stripped and down, so that fn can fill and pop up the same box
  // again without its new buttons being hidden here.
  if (fn) fn();
}

void ok_cb(Widget, XtPointer, XtPointer) { press(&okRec); }
void apply_cb(Widget, XtPointer, XtPointer) { press(&applyRec); }
void cancel_cb(Widget, XtPointer, XtPointer) { press(&cancelRec); }
void help_cb(Widget, XtPointer, XtPointer) { press(&helpRec); }

// A null label becomes an empty one. The widget keeps its own copy of the compound string, so it
// is freed here.
void set_label(Widget w, const char *label) {
  XmString s = XmStringCreateLtoR(const_cast<char *>(label ? label : ""), const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
  XtVaSetValues(w, XmNlabelString, s, nullptr);
  XmStringFree(s);
}

// Retargets a button by rewriting its record. The Xt callbacks are added once in uxMsgBuild and
// stay, so repeated calls do not stack up functions.
void set_button(Widget button, ButtonRecord *r, const char *label, uxMsgFunction fn, int close) {
  if (!msgBox) return;
  r->fn = fn;
  r->close = close;
  set_label(button, label);
  XtManageChild(button);
}

Widget uxMsgBuild(Widget parent) {
  msgShell = XtVaCreatePopupShell("uxmsgbox_shell", xmDialogShellWidgetClass, parent, XmNx, 154, XmNy, 132,
                                  XmNwidth, 360, XmNheight, 25, XmNtitle, " ", nullptr);
  XmString empty = XmStringCreateSimple(const_cast<char *>(""));
  // With XmNautoUnmanage off, Motif does not take the box down on a press; the close flag in
  // press() decides. The size after a typed colour counts the NUL: "#C5B2A8" is 7 + 1 = 8.
  msgBox = XtVaCreateWidget("uxmsgbox", xmMessageBoxWidgetClass, msgShell, XmNdialogType, XmDIALOG_MESSAGE,
                            XmNmessageString, empty, XmNautoUnmanage, False, XmNresizePolicy, XmRESIZE_ANY,
                            XmNdialogStyle, XmDIALOG_APPLICATION_MODAL, XtVaTypedArg, XmNbackground, XmRString,
                            "#C5B2A8", 8, XtVaTypedArg, XmNforeground, XmRString, "Black", 6, nullptr);
  XmStringFree(empty);
  uxKeepOnScreen(msgShell);
  // The Apply button is an added child that XmMessageBoxGetChild cannot look up, hence its own
  // variable.
  applyButton = XtVaCreateManagedWidget("uxMsgApplyPB", xmPushButtonWidgetClass, msgBox, XmNx, 20, XmNy, 200,
                                        XmNwidth, 80, XmNheight, 30, XtVaTypedArg, XmNbackground, XmRString,
                                        "#C5B2A8", 8, XtVaTypedArg, XmNforeground, XmRString, "Black", 6, nullptr);
  set_label(applyButton, "Apply");
  XtAddCallback(msgBox, XmNokCallback, ok_cb, nullptr);
  XtAddCallback(applyButton, XmNactivateCallback, apply_cb, nullptr);
  XtAddCallback(msgBox, XmNcancelCallback, cancel_cb, nullptr);
  XtAddCallback(msgBox, XmNhelpCallback, help_cb, nullptr);
  return msgBox;
}

}  // namespace

Widget uxMsgWidget() { return msgBox; }

void uxMsgInit(Widget shell, Colormap cmap, Visual *visual) {
  msgColormap = cmap;
  msgVisual = visual;
  uxTestHookInit(shell);
  uxMsgCreate(shell);
}

void uxMsgCreate(Widget shell) {
  if (msgInterface < 0) msgInterface = uxStandardInterface();
  uxMsgBuild(shell);
  uxPutInterfaceId(msgBox, msgInterface);
  // The box itself is still unmanaged, so realizing the shell below creates the windows without
  // showing anything.
  hide_parts();
  XtRealizeWidget(msgShell);
}

// A null symbolFile leaves the symbol part as it stands; a null text shows an empty message.
void uxMsgSetText(const char *text, const char *symbolFile) {
  if (!msgBox) return;
  XmString s = XmStringCreateLtoR(const_cast<char *>(text ? text : ""), const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
  XtVaSetValues(msgBox, XmNmessageString, s, nullptr);
  XmStringFree(s);
  if (symbolFile) {
    // Without TAVO_BITMAPS no symbol directory is known: no symbol is shown.
    const char *dir = getenv("TAVO_BITMAPS");
    if (dir && *dir) {
      // No separator is added, so the variable must end in a slash: "/a/bitmaps/" plus
      // "xm_error.bm" gives "/a/bitmaps/xm_error.bm".
      std::string path = std::string(dir) + symbolFile;
      Pixel fg = 0, bg = 0;
      // A bitmap file has no colours of its own, so it is drawn in those of the box.
      XtVaGetValues(msgBox, XmNforeground, &fg, XmNbackground, &bg, nullptr);
      Pixmap p = XmGetPixmap(XtScreen(msgBox), const_cast<char *>(path.c_str()), fg, bg);
      if (p == XmUNSPECIFIED_PIXMAP) {
        // A symbol file missing from the directory: the toolkit's own
        // picture of that name ("xm_error.bm" -> "xm_error"), else none.
        std::string builtin = symbolFile;
        if (builtin.size() > 3 && builtin.compare(builtin.size() - 3, 3, ".bm") == 0) builtin.resize(builtin.size() - 3);
        p = XmGetPixmap(XtScreen(msgBox), const_cast<char *>(builtin.c_str()), fg, bg);
      }
      Widget symbol = XmMessageBoxGetChild(msgBox, XmDIALOG_SYMBOL_LABEL);
      if (p == XmUNSPECIFIED_PIXMAP) {
        XtUnmanageChild(symbol);   // no picture: no empty square either
      } else {
        XtVaSetValues(msgBox, XmNsymbolPixmap, p, nullptr);
        XtManageChild(symbol);
      }
    }
  }
}

// Also manages the separator, which no other setter does: a box without an OK button shows no
// dividing line.
void uxMsgSetOk(const char *label, uxMsgFunction fn, int closeFlag) {
  if (!msgBox) return;
  set_button(XmMessageBoxGetChild(msgBox, XmDIALOG_OK_BUTTON), &okRec, label, fn, closeFlag);
  XtManageChild(XmMessageBoxGetChild(msgBox, XmDIALOG_SEPARATOR));
}
void uxMsgSetApply(const char *label, uxMsgFunction fn, int closeFlag) {
  // Needs no check of its own: applyButton is a plain variable, and set_button returns when there
  // is no box.
  set_button(applyButton, &applyRec, label, fn, closeFlag);
}
void uxMsgSetCancel(const char *label, uxMsgFunction fn, int closeFlag) {
  if (!msgBox) return;
  set_button(XmMessageBoxGetChild(msgBox, XmDIALOG_CANCEL_BUTTON), &cancelRec, label, fn, closeFlag);
}
void uxMsgSetHelp(const char *label, uxMsgFunction fn, int closeFlag) {
  if (!msgBox) return;
  set_button(XmMessageBoxGetChild(msgBox, XmDIALOG_HELP_BUTTON), &helpRec, label, fn, closeFlag);
}

void uxMsgModeless() {
  if (msgBox) XtVaSetValues(msgBox, XmNdialogStyle, XmDIALOG_MODELESS, nullptr);
}
void uxMsgModal() {
  if (msgBox) XtVaSetValues(msgBox, XmNdialogStyle, XmDIALOG_APPLICATION_MODAL, nullptr);
}

void uxMsgPopup() {
  if (!msgBox) return;
  uxShellPopup(msgBox, XtGrabNone);
  // Handles the pending exposures now, so the text is drawn even if the caller goes on to long
  // work before returning to the event loop.
  XmUpdateDisplay(msgBox);
}

void uxMsgPopupAt(int x, int y) {
  if (!msgBox) return;
  uxMsgPopup();
  // The move comes after the popup; a place past the screen edge is corrected by the handler that
  // uxKeepOnScreen put on the shell.
  XtVaSetValues(msgShell, XmNx, x, XmNy, y, nullptr);
}

void uxMsgPopdown() {
  if (msgBox) uxShellPopdown(msgBox);
}

void uxMsgError(const char *text, const char *symbolFile) {
  uxMsgSetText(text, symbolFile);
  uxMsgSetOk("OK", nullptr, 1);
  uxMsgPopup();
}

void uxMsgDestroy() {
  if (!msgShell) return;
  XtDestroyWidget(msgShell);
  // Destroying the shell takes its children along. The cleared pointers make later setter and
  // popup calls return at once until uxMsgCreate runs again.
  msgShell = msgBox = applyButton = nullptr;
}
