// The dialogs of the setup editor (error status list, bounds-error list
// with Repair, warning dialog with its action, loading dialog, save prompt)
// and the version check of a remote host.
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/Protocols.h>

#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "setup.h"
#include "tal/motif.h"
#include "tal/setup_file.h"

// Builds the setup editor's Motif dialogs on first use and afterwards takes them down by
// unmanaging, so each is created once and reused. Bounds-error lines go to a vector while
// setupTopLevel is null and to a list widget otherwise, and the line readers hide that difference.
// The single warning dialog gets an action number with each call, and its OK and Cancel callbacks
// read that number to decide between loading, saving and exiting. The version check of the remote
// host feeds this path: a match schedules the load at once, while other results raise a warning
// with action 2.
int16_t lSetupBoundsError = 0;

namespace {

// Null until the dialog's first use; the functions below test these pointers to decide whether to
// build, update or skip.
Widget errorDiag, errorList;
Widget boundsDiag, boundsList;
Widget warnDiag;
Widget loadDiag;
// Set by each setupWarnDiag call and read when a button is pressed. With 1, OK saves and exits and
// Cancel exits with status 0; with 2, OK starts the load and Cancel exits with status 1; with
// other values the buttons only close the dialog.
int iWarnAction;
char warnMessage[256];   // the message of the warning dialog's current use
std::vector<std::string> boundsLines;  // the list's lines while no display is open
// Holds the text between setupScheduleLoadDiag and its timer, because the caller's string may be
// gone when the timer fires.
char loadText[200];

// The caller owns the result and releases it with XmStringFree.
XmString xs(const char *s) { return XmStringCreateLocalized(const_cast<char *>(s)); }

// One callback serves both buttons and tells them apart by client data: 0 for Cancel, 1 for
// Repair. The Repair button is set up only when repair is true.
Widget listTemplate(const char *name, const char *title, int height, bool repair, XtCallbackProc cb) {
  Arg a[8];
  Cardinal k = 0;
  XmString t = xs(title), cancel = xs("Cancel"), ok = xs("Repair");
  XtSetArg(a[k], XmNdialogTitle, t); ++k;
  XtSetArg(a[k], XmNcancelLabelString, cancel); ++k;
  if (repair) {
    XtSetArg(a[k], XmNokLabelString, ok); ++k;
    // Without this Motif would take the dialog down as soon as Repair is pressed, before the
    // repaired lines could be read. It applies to Cancel as well, so the callback must unmanage
    // the dialog itself.
    XtSetArg(a[k], XmNautoUnmanage, False); ++k;
    XtSetArg(a[k], XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL); ++k;
  }
  XtSetArg(a[k], XmNheight, height); ++k;
  Widget d = XmCreateTemplateDialog(setupTopLevel, const_cast<char *>(name), a, k);
  // The widget has made its own copies of the strings by now, so these can go.
  XmStringFree(t);
  XmStringFree(cancel);
  XmStringFree(ok);
  XtAddCallback(d, XmNcancelCallback, cb, reinterpret_cast<XtPointer>(0));
  if (repair) XtAddCallback(d, XmNokCallback, cb, reinterpret_cast<XtPointer>(1));
  return d;
}

void errorCancel(Widget, XtPointer, XtPointer) { XtUnmanageChild(errorDiag); }

// Passes null client data, which is not 1 and so takes the Cancel branch of setupBoundsCallback.
void boundsClose(Widget, XtPointer, XtPointer) { setupBoundsCallback(nullptr, nullptr, nullptr); }

void setupWarnCancelCallback(Widget, XtPointer, XtPointer);

// A close from the window manager does not pass through a button, so nothing has unmanaged the
// dialog yet. That comes first because the Cancel action may end the process.
void warnClose(Widget, XtPointer, XtPointer) {
  XtUnmanageChild(warnDiag);
  setupWarnCancelCallback(nullptr, nullptr, nullptr);
}

void loadDiagTimer(XtPointer, XtIntervalId *) { setupLoadDiag(loadText); }

} // namespace

// The window manager's close of a dialog does what its Cancel does (null:
// nothing), and leaves the dialog managed only through that callback.
void setupCloseIsCancel(Widget dialog, XtCallbackProc cancel, XtPointer data) {
  Widget shell = XtParent(dialog);
  // Stops Motif from unmanaging the dialog on its own, which would bypass the cancel callback.
  XtVaSetValues(shell, XmNdeleteResponse, XmDO_NOTHING, nullptr);
  if (!cancel) return;
  Atom del = XmInternAtom(XtDisplay(shell), const_cast<char *>("WM_DELETE_WINDOW"), False);
  XmAddWMProtocolCallback(shell, del, cancel, data);
}

void setupErrorStatus(tal_status status) {
  // This one status is dropped silently, before any text is fetched or a dialog is raised.
  if (tal_status_code(status) == 0x6B000F) return;
  char text[TAL_STATUS_TEXT_SIZE];
  tal_status_text(status, 0, nullptr, text);
  setupErrorText(text);
}

void setupErrorText(const char *text) {
  if (!setupTopLevel) {
    fprintf(stderr, "%s\n", text);
    return;
  }
  if (!errorDiag) {
    errorDiag = listTemplate("errstatdiag", "SETUP: Error Status", 200, false, errorCancel);
    setupCloseIsCancel(errorDiag, errorCancel, nullptr);
    errorList = XmCreateScrolledList(errorDiag, const_cast<char *>("errstatlist"), nullptr, 0);
    XtManageChild(errorList);
  }
  XmString s = xs(text);
  // Position 0 appends at the end. Earlier messages stay in the list, so it grows over the session
  // even after the dialog has been cancelled.
  XmListAddItem(errorList, s, 0);
  XmStringFree(s);
  XtManageChild(errorDiag);
}

// Only collects the line; the dialog appears when setupBoundsShow is called, so a whole pass over
// the pages can be gathered first.
void setupBoundsAdd(const char *line) {
  if (!setupTopLevel) {
    boundsLines.emplace_back(line);
    return;
  }
  if (!boundsDiag) {
    boundsDiag = listTemplate("boundsdiag", "SETUP: Bounds Errors", 400, true, setupBoundsCallback);
    setupCloseIsCancel(boundsDiag, boundsClose, nullptr);
    boundsList = XmCreateScrolledList(boundsDiag, const_cast<char *>("boundslist"), nullptr, 0);
    XtManageChild(boundsList);
  }
  XmString s = xs(line);
  XmListAddItem(boundsList, s, 0);
  XmStringFree(s);
}

int setupBoundsLineCount() {
  // Once the list widget exists it alone is the source, here and in setupBoundsLine.
  if (boundsList) {
    int n = 0;
    XtVaGetValues(boundsList, XmNitemCount, &n, nullptr);
    return n;
  }
  return static_cast<int>(boundsLines.size());
}

const char *setupBoundsLine(int i) {
  static std::string out;
  if (boundsList) {
    XmStringTable items = nullptr;
    int n = 0;
    // Motif hands out the list's own item array here, not a copy, so it must not be freed or
    // changed.
    XtVaGetValues(boundsList, XmNitems, &items, XmNitemCount, &n, nullptr);
    out.clear();
    if (i >= 0 && i < n) {
      char *t = nullptr;
      if (XmStringGetLtoR(items[i], const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &t) && t) {
        out = t;
        XtFree(t);
      }
    }
    return out.c_str();
  }
  return i >= 0 && i < static_cast<int>(boundsLines.size()) ? boundsLines[static_cast<size_t>(i)].c_str() : "";
}

void setupBoundsClear() {
  boundsLines.clear();
  if (boundsList) XmListDeleteAllItems(boundsList);
}

void setupBoundsShow() {
  // The flag is raised by range errors and not by repair notes, so notes alone do not bring up the
  // dialog.
  if (lSetupBoundsError == 1 && boundsDiag) XtManageChild(boundsDiag);
}

void setupBoundsCallback(Widget, XtPointer client, XtPointer) {
  if (!boundsDiag) return;
  if (reinterpret_cast<intptr_t>(client) == 1) {
    XmString t = xs("SETUP: Repaired Bounds Errors");
    XtVaSetValues(boundsDiag, XmNdialogTitle, t, XmNresizePolicy, XmRESIZE_NONE, nullptr);
    XmStringFree(t);
    // Must come before the repair run, whose notes are appended to this same list; clearing
    // afterwards would erase them.
    XmListDeleteAllItems(boundsList);
    setupPagesRun(SETUP_ORDER_REPAIR, SETUP_OP_REPAIR, nullptr);
    // With the repair done the button is taken away, leaving Cancel to close the list of results.
    Widget ok = XmMessageBoxGetChild(boundsDiag, XmDIALOG_OK_BUTTON);
    if (ok) XtUnmanageChild(ok);
  } else {
    XtUnmanageChild(boundsDiag);
  }
}

void setupInternalError(const char *path, const char *label) {
  fprintf(stderr, "Internal Error: '%s' (%s)\n", path, label);
}

// ---------------------------------------------------------------- warning dialog

namespace {

// Runs the action stored by the latest setupWarnDiag call; values other than 1 and 2 need nothing
// more than the closing of the dialog.
void setupWarnOkCallback(Widget, XtPointer, XtPointer) {
  switch (iWarnAction) {
  case 2: {
    // Comes before the load is scheduled, since the warnings raised with action 2 concern sessions
    // that may not save.
    setupDisableSave();
    char text[120];
    snprintf(text, sizeof text, "Loading setup data from %s", setupTitleHost());
    setupLoadDiag(text);
    char title[100];
    snprintf(title, sizeof title, "SETUP, %s", setupTitleHost());
    XtVaSetValues(setupTopLevel, XmNtitle, title, XmNiconName, title, nullptr);
    setupScheduleLoad();
    break;
  }
  case 1:
    setupBusy(1);
    // The save runs inside this callback, so the event loop cannot repaint; pending redraws are
    // handled here first.
    XmUpdateDisplay(setupTopLevel);
    auxsetUpdate(0);
    setupSaveData();
    exit(0);
  default:
    break;
  }
}

void setupWarnCancelCallback(Widget, XtPointer, XtPointer) {
  if (iWarnAction == 1) exit(0);
  if (iWarnAction == 2) {
    // Status 1 alone would leave the caller guessing: the reason is said.
    fprintf(stderr, "setup: \"Exit Setup\" at the warning \"%s\": nothing was loaded or saved\n", warnMessage);
    exit(1);
  }
}

// A null label hides the button. The dialog is shared between warnings, so a label also manages
// the button again: after a warning without OK, the next one that passes "OK" gets it back.
void setButton(Widget d, int which, const char *label) {
  Widget b = XmMessageBoxGetChild(d, which);
  if (!b) return;
  if (!label) {
    XtUnmanageChild(b);
    return;
  }
  XmString s = xs(label);
  XtVaSetValues(b, XmNlabelString, s, nullptr);
  XmStringFree(s);
  XtManageChild(b);
}

} // namespace

void setupWarnDiag(const char *message, const char *okLabel, const char *cancelLabel, int action) {
  iWarnAction = action;
  // Cut to 255 characters, which affects only the line printed on exit; the dialog shows the full
  // message.
  snprintf(warnMessage, sizeof warnMessage, "%s", message);
  // With no display the message goes to standard output and the function returns at once; no
  // button callback will follow.
  if (!setupTopLevel) {
    printf("%s\n", message);
    return;
  }
  if (!warnDiag) {
    // Titled like the other dialogs: without a title the window shows the
    // shell's widget name.
    XmString title = xs("SETUP: Warning");
    Arg a[2];
    XtSetArg(a[0], XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL);
    XtSetArg(a[1], XmNdialogTitle, title);
    warnDiag = XmCreateWarningDialog(setupTopLevel, const_cast<char *>("warndiag"), a, 2);
    XmStringFree(title);
    XtUnmanageChild(XmMessageBoxGetChild(warnDiag, XmDIALOG_HELP_BUTTON));
    XtAddCallback(warnDiag, XmNokCallback, setupWarnOkCallback, nullptr);
    XtAddCallback(warnDiag, XmNcancelCallback, setupWarnCancelCallback, nullptr);
    setupCloseIsCancel(warnDiag, warnClose, nullptr);
  }
  XmString m = xs(message);
  XtVaSetValues(warnDiag, XmNmessageString, m, nullptr);
  XmStringFree(m);
  setButton(warnDiag, XmDIALOG_OK_BUTTON, okLabel);
  setButton(warnDiag, XmDIALOG_CANCEL_BUTTON, cancelLabel);
  XtManageChild(warnDiag);
}

void setupWarnDiagClose() {
  if (warnDiag) XtUnmanageChild(warnDiag);
}

void setupSavedNoteTimer(XtPointer, XtIntervalId *) { setupWarnDiagClose(); }

// ---------------------------------------------------------------- loading dialog

void setupLoadDiag(const char *text) {
  if (!setupTopLevel) return;
  // Later calls skip the construction and only replace the message, so this also serves to change
  // the text of an open dialog.
  if (!loadDiag) {
    Arg a[2];
    XmString t = xs("SETUP: Loading Data");
    XtSetArg(a[0], XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL);
    XtSetArg(a[1], XmNdialogTitle, t);
    loadDiag = XmCreateWorkingDialog(setupTopLevel, const_cast<char *>("loaddiag"), a, 2);
    XmStringFree(t);
    setupCloseIsCancel(loadDiag, nullptr, nullptr);  // loading cannot be cancelled
    for (int c : {XmDIALOG_OK_BUTTON, XmDIALOG_CANCEL_BUTTON, XmDIALOG_HELP_BUTTON, XmDIALOG_SEPARATOR})
      XtUnmanageChild(XmMessageBoxGetChild(loadDiag, c));
  }
  XmString m = xs(text);
  XtVaSetValues(loadDiag, XmNmessageString, m, nullptr);
  XmStringFree(m);
  XtManageChild(loadDiag);
}

void setupScheduleLoadDiag(const char *text) {
  snprintf(loadText, sizeof loadText, "%s", text);
  // The dialog comes up 100 milliseconds later, from the event loop. A second call before then
  // overwrites the text, and both timers show the newer one.
  if (setupTopLevel) XtAppAddTimeOut(XtWidgetToApplicationContext(setupTopLevel), 100, loadDiagTimer, nullptr);
}

void setupLoadDiagClose() {
  if (loadDiag) XtUnmanageChild(loadDiag);
}

void setupLoadProgress(const char *step) {
  if (!loadDiag) return;
  char text[200];
  snprintf(text, sizeof text, "Loading setup data from %s. %s", setupTitleHost(), step);
  XmString m = xs(text);
  XtVaSetValues(loadDiag, XmNmessageString, m, nullptr);
  XmStringFree(m);
  // Paints the new step immediately, without waiting for control to return to the event loop.
  XmUpdateDisplay(loadDiag);
}

const char *setupSavePrompt() {
  static char text[200];
  snprintf(text, sizeof text, "Save SETUP data for the following?\n");
  // The order must follow the member numbers passed to setupMemberChanged. If only members 0 and 2
  // changed, the second line of the prompt reads "KOR RTDISP ".
  const char *names[SETUP_MEMBERS] = {"KOR ", "DSP ", "RTDISP ", "TAVO ", "GAIN ", "AGC"};
  // Outside this mode the loop stops before SETUP_MEMBER_TAVO, so that member and those after it
  // are not offered.
  int n = lTavoMode ? SETUP_MEMBERS : SETUP_MEMBER_TAVO;
  for (int m = 0; m < n; ++m)
    if (setupMemberChanged(m)) strncat(text, names[m], sizeof text - strlen(text) - 1);
  // Points to a static buffer that the next call rewrites.
  return text;
}

// ---------------------------------------------------------------- version check

int iSetupVersionCheck() {
  // Results: 1 for the local host or a matching version, 2 for a different version, 3 when no
  // version could be read, 4 when no host is set or the command cannot be started.
  if (!sRemoteHost[0]) return 4;
  if (strcmp(sRemoteHost, sLocalHost) == 0) return 1;
  FILE *p = pRemoteCommand(sRemoteHost, "${TAVO_BIN}hostident -version");
  if (!p) return 4;
  // Stays "0.0" if no line gives a version, and that text is what leads to result 3.
  char version[100] = "0.0";
  char line[100];
  while (fgets(line, sizeof line, p)) {
    char *v = strstr(line, "Version");
    if (!v) continue;
    // The line end is no part of the version word.
    line[strcspn(line, "\r\n")] = 0;
    v += strlen("Version");
    while (*v == ' ') ++v;
    if (*v) {
      size_t n = strcspn(v, " ");
      snprintf(version, sizeof version, "%.*s", static_cast<int>(n), v);
      char *dot = strchr(version, '.');
      // Cuts at the second dot so that only the first two parts count: "8.09.3" becomes "8.09" and
      // matches, while "8.09" has no second dot and is left alone.
      if (dot && (dot = strchr(dot + 1, '.'))) *dot = 0;
    }
    break;
  }
  // Drain what is left so that the remote program is not stopped by a broken pipe.
  while (fgets(line, sizeof line, p)) {
  }
  RemoteFileClose(p);
  // Compared as text, not as a number, so "8.9" does not match.
  if (strcmp(version, "8.09") == 0) return 1;
  if (strcmp(version, "0.0") == 0) return 3;
  return 2;
}

void setupVersionCallback(XtPointer, XtIntervalId *) {
  iVersionState = static_cast<int16_t>(iSetupVersionCheck());
  // Both dialogs are application modal, so the loading dialog goes down before a warning comes up;
  // case 1 raises it again with new text.
  setupLoadDiagClose();
  switch (iVersionState) {
  case 1:
    setupLoadDiag("Loading setup data");
    setupScheduleLoad();
    break;
  case 2: setupWarnDiag("TAVO Versions don't match. Saving not allowed", "OK", "Exit Setup", 2); break;
  // No OK label, so leaving the program is the only choice here and in the default case.
  case 3: setupWarnDiag("Problem with TAVO on Remote Machine", nullptr, "Exit Setup", 2); break;
  default: setupWarnDiag("Unknown Remote Host", nullptr, "Exit Setup", 2); break;
  }
}

void setupOperatorWarning(XtPointer, XtIntervalId *) {
  // Action 2 again: OK loads the data after setupDisableSave, and Exit Setup ends with status 1.
  setupWarnDiag("You must be an operator to save", "OK", "Exit Setup", 2);
}

// A Help entry or button: the manual in the PDF viewer (manual kind UTIL);
// when none can be shown the operator reads why in the message box, rather
// than a button that does nothing.
void setupHelpOpen(const char *file, int nameType) { uxHelpOpen(1, file, nameType); }
