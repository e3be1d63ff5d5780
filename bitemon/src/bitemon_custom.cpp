// BITE Customize Menu: the unit count and, per unit, its action, alias, hex
// ID and packet byte count, with the units' I/O counts and ages.
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/MessageB.h>
#include <Xm/MwmUtil.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrolledW.h>
#include <Xm/TextF.h>

#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "bitemon/bitemon.h"
#include "bitemon_widgets.h"
#include "tal/motif.h"

namespace {

// Lets an operator edit the unit part of the setup on a private copy, which takes effect only with
// Apply or OK. Opening copies bitemonWorkingSetup into unitEditBuffer and fills the widgets from
// it; the callbacks of the menus and text fields then write each entry to the buffer. applyCb
// copies the buffer back and calls biteSetupApply, while Cancel just closes the dialog. rowsFilled
// links the open, refresh and fill steps by telling which rows already show the buffer.
// biteConfigDiagCreate has to run before the calls that fill or open the dialog.
struct Row {
  // action is an option menu with recv, recvQ and trans as its entries; the rest are the labels
  // and text fields of one unit.
  Widget actionLab, action, recv, recvQ, trans, aliasLab, alias, idLab, id, cntLab, cnt, ioLab, io, ageLab, age;
};

Widget g_diag = nullptr, g_form = nullptr, g_numOM = nullptr;
Widget g_numPB[9];
Row g_rows[8];
bitemonWorkingHeader unitEditBuffer;
// Number of leading rows whose widgets have been filled from the buffer; 0 makes the next fill
// write all shown rows.
int rowsFilled = 0;

XmString xms(const char *t) { return XmStringCreateLocalized(const_cast<char *>(t)); }

Widget label(Widget parent, const char *name, const char *text, int x, int y, int w) {
  // Motif keeps its own copy of the string, so it can be freed right after creation. With
  // XmNrecomputeSize off, the label keeps the given width whatever its text.
  XmString s = xms(text);
  Widget l = XtVaCreateManagedWidget(name, xmLabelWidgetClass, parent, XmNlabelString, s, XmNx, x, XmNy, y, XmNwidth,
                                     w, XmNheight, 30, XmNalignment, XmALIGNMENT_END, XmNrecomputeSize, False, nullptr);
  XmStringFree(s);
  return l;
}

Widget textField(Widget parent, const char *name, int x, int y, int w, bool editable) {
  return XtVaCreateManagedWidget(name, xmTextFieldWidgetClass, parent, XmNx, x, XmNy, y, XmNwidth, w, XmNheight, 30,
                                 XmNeditable, editable ? True : False, XmNcursorPositionVisible,
                                 editable ? True : False, nullptr);
}

Widget option(Widget parent, const char *name, const char *pane, int x, int y) {
  return bitemonOptionMenu(parent, name, pane, x, y);
}
Widget item(Widget om, const char *name, const char *labelText, XtCallbackProc cb, XtPointer data) {
  return bitemonOptionItem(om, name, labelText, cb, data);
}
void select(Widget om, Widget b) { bitemonOptionPick(om, b); }

// Carries a small integer in a callback's data pointer; the callbacks undo it with the reverse
// casts.
XtPointer num(int v) { return reinterpret_cast<XtPointer>(static_cast<intptr_t>(v)); }

void countCb(Widget, XtPointer data, XtPointer) {
  // A lower count only hides rows: the units beyond it stay in the buffer and show again when the
  // count is raised.
  unitEditBuffer.iunit_cnt = static_cast<uint8_t>(reinterpret_cast<intptr_t>(data));
  biteConfigDiagFill();
}

// Action pair of unit u: code 0 status bits, 1 QBITE, 2 control bits.
void actionCb(Widget, XtPointer data, XtPointer) {
  // The data is 3 * unit + code: 7 means units[2] with code 1, QBITE. Both flags are written each
  // time, so choosing one action clears the other.
  int v = static_cast<int>(reinterpret_cast<intptr_t>(data));
  bitemon_unit_info &u = unitEditBuffer.units[v / 3];
  u.lcontrol_unit = v % 3 == 2;
  u.lQBite = v % 3 == 1;
}

void aliasCb(Widget w, XtPointer data, XtPointer) {
  int u = static_cast<int>(reinterpret_cast<intptr_t>(data));
  char *t = XmTextFieldGetString(w);
  char alias[17];
  snprintf(alias, sizeof alias, "%.16s", t);
  XtFree(t);
  // Clearing first leaves no rest of a longer old alias. The copy carries no closing zero, so
  // readers must limit the length, as the fill does with %.16s.
  memset(unitEditBuffer.units[u].sName, 0, sizeof unitEditBuffer.units[u].sName);
  memcpy(unitEditBuffer.units[u].sName, alias, strlen(alias));
  // Written back so that the operator sees the alias as cut to 16 characters.
  XmTextFieldSetString(w, alias);
}

// Tells the operator what an entry field refused or changed, and what it
// holds now.
void entryMessage(const char *text) { uxMsgError(text, "xm_error.bm"); }

// Whether a text holds one number of the given scanf form and nothing else
// (blanks around it allowed).
bool wholeNumber(const char *t, const char *form, void *out) {
  char fmt[16];
  // The added %c catches the first nonblank character after the number: "1F" converts one item and
  // passes, "1F z" converts two and fails, and so does an empty text. The type behind out must
  // match the form, unsigned for %x and int for %d.
  snprintf(fmt, sizeof fmt, "%s %%c", form);
  char rest = 0;
  return sscanf(t, fmt, out, &rest) == 1;
}

void idCb(Widget w, XtPointer data, XtPointer) {
  int u = static_cast<int>(reinterpret_cast<intptr_t>(data));
  char *t = XmTextFieldGetString(w);
  unsigned v = 0;
  char msg[160];
  msg[0] = 0;
  if (!wholeNumber(t, "%x", &v)) {
    // No hexadecimal number: refused, the unit keeps its ID.
    v = unitEditBuffer.units[u].iunit_id;
    // The message quotes the typed text, so it has to be formed before t is freed.
    snprintf(msg, sizeof msg, "Unit %d Hex ID Number: \"%.20s\" is not a hexadecimal number; the ID stays %02X.",
             u + 1, t, v);
  } else if (v > 0xFF) {
    snprintf(msg, sizeof msg, "Unit %d Hex ID Number: %X does not fit in one byte; the ID becomes %02X.", u + 1, v,
             v & 0xFF);
  }
  XtFree(t);
  char shown[16];
  snprintf(shown, sizeof shown, "%3.2X", v);
  XmTextFieldSetString(w, shown);
  // One byte is kept: an entry of 1A3 is stored as A3.
  unitEditBuffer.units[u].iunit_id = static_cast<uint8_t>(v & 0xFF);
  if (msg[0]) entryMessage(msg);
}

void countTextCb(Widget w, XtPointer data, XtPointer) {
  int u = static_cast<int>(reinterpret_cast<intptr_t>(data));
  char *t = XmTextFieldGetString(w);
  int v = 0;
  char msg[160];
  msg[0] = 0;
  if (!wholeNumber(t, "%d", &v)) {
    // No number: refused, the unit keeps its count.
    v = unitEditBuffer.units[u].iunit_length;
    snprintf(msg, sizeof msg, "Unit %d Packet Byte Count: \"%.20s\" is not a number; the count stays %d.", u + 1,
             t, v);
  }
  XtFree(t);
  // Remembers the value before the limits are applied, so that a change can be reported: 3 becomes
  // 4 and 200 becomes 128.
  int typed = v;
  if (v <= 3) v = 4;
  if (v > 128) v = 128;
  // A message about a refused text is already waiting in msg and must not be overwritten.
  if (v != typed && !msg[0])
    snprintf(msg, sizeof msg, "Unit %d Packet Byte Count: %d is outside 4..128; the count becomes %d.", u + 1, typed,
             v);
  char shown[16];
  snprintf(shown, sizeof shown, "%3d", v);
  XmTextFieldSetString(w, shown);
  unitEditBuffer.units[u].iunit_length = static_cast<uint8_t>(v);
  // Shown last, when field and buffer hold the same limited count. If the message moves the focus
  // and this callback runs again, it finds an accepted value and stays quiet.
  if (msg[0]) entryMessage(msg);
}

// Makes leaving a field count like pressing Enter. The handler's one data pointer carries the
// callback, so the unit number comes from XmNuserData. The callback gets a null call structure and
// must not read it.
void focusOut(Widget w, XtPointer cb, XEvent *event, Boolean *) {
  // FocusChangeMask delivers FocusIn events as well, which must not commit anything.
  if (event->type != FocusOut) return;
  XtPointer data = nullptr;
  XtVaGetValues(w, XmNuserData, &data, nullptr);
  reinterpret_cast<XtCallbackProc>(cb)(w, data, nullptr);
}

void textCallbacks(Widget w, XtCallbackProc cb, int u) {
  // The unit number is stored twice: as user data for focusOut and as client data for the activate
  // callback.
  XtVaSetValues(w, XmNuserData, num(u), nullptr);
  XtAddCallback(w, XmNactivateCallback, cb, num(u));
  XtAddEventHandler(w, FocusChangeMask, False, focusOut, reinterpret_cast<XtPointer>(cb));
}

// An edited row of unit u's block at y: the label "Unit <n> <what>" and its
// text field, named <labName><n>_wgt and <txtName><n>_wgt; the text field.
Widget unitTextRow(int u, int y, const char *labName, const char *what, Widget *lab, const char *txtName, int width,
                   XtCallbackProc cb) {
  // Units count from 0 in the code and from 1 in names and labels: unit 0 with "unitAliasLab"
  // gives the widget "unitAliasLab1_wgt" and the label "Unit 1 Alias".
  const int n = u + 1;
  char name[48], text[48];
  snprintf(name, sizeof name, "%s%d_wgt", labName, n);
  snprintf(text, sizeof text, "Unit %d %s", n, what);
  *lab = label(g_form, name, text, 5, y, 180);
  snprintf(name, sizeof name, "%s%d_wgt", txtName, n);
  Widget t = textField(g_form, name, 190, y, width, true);
  textCallbacks(t, cb, u);
  return t;
}

// biteSetupApply takes no argument, so the edited units must be in the working copy before it is
// called.
void applyCb(Widget, XtPointer, XtPointer) {
  bitemonWorkingSetup = unitEditBuffer;
  biteSetupApply();
  interDiagRefresh();
}

// The message box is created with XmNautoUnmanage off, so OK has to close it itself.
void okCb(Widget w, XtPointer d, XtPointer c) {
  applyCb(w, d, c);
  biteConfigDiagClose();
}

// The buffer needs no reset here, because the next opening overwrites it.
void cancelCb(Widget, XtPointer, XtPointer) { biteConfigDiagClose(); }

void rowManaged(const Row &r, bool on) {
  // The three action entries are left out, since they belong to the option menu and not to the
  // form.
  Widget ws[] = {r.actionLab, r.action, r.aliasLab, r.alias, r.idLab, r.id, r.cntLab, r.cnt, r.ioLab, r.io, r.ageLab, r.age};
  for (Widget w : ws) {
    if (on)
      XtManageChild(w);
    else
      XtUnmanageChild(w);
  }
}

}  // namespace

void biteConfigDiagCreate(Widget parent) {
  Widget shell = XtVaCreatePopupShell("dialogShell", xmDialogShellWidgetClass, parent, XmNmwmDecorations, 14, nullptr);
  XmString title = xms("BITE Customize Menu"), ok = xms("OK"), cancel = xms("Cancel");
  // Created unmanaged, so nothing appears until biteConfigDiagOpen manages it.
  g_diag = XtVaCreateWidget("biteConfigDiag", xmMessageBoxWidgetClass, shell, XmNdialogType, XmDIALOG_TEMPLATE,
                            XmNdialogTitle, title, XmNokLabelString, ok, XmNcancelLabelString, cancel,
                            XmNautoUnmanage, False, XmNwidth, 560, XmNheight, 520, nullptr);
  XmStringFree(title);
  XmStringFree(ok);
  XmStringFree(cancel);
  // The button may not exist in a template dialog, hence the test.
  if (Widget c = XmMessageBoxGetChild(g_diag, XmDIALOG_HELP_BUTTON)) XtUnmanageChild(c);
  XtAddCallback(g_diag, XmNokCallback, okCb, nullptr);
  XtAddCallback(g_diag, XmNcancelCallback, cancelCb, nullptr);
  XmString ap = xms("Apply");
  Widget apply = XtVaCreateManagedWidget("pushButton7", xmPushButtonWidgetClass, g_diag, XmNlabelString, ap, nullptr);
  XmStringFree(ap);
  XtAddCallback(apply, XmNactivateCallback, applyCb, nullptr);
  Widget sw = XtVaCreateManagedWidget("scrolledWindow1", xmScrolledWindowWidgetClass, g_diag, XmNscrollingPolicy,
                                      XmAUTOMATIC, XmNwidth, 540, XmNheight, 420, nullptr);
  // The height is only a start value; the fill sets it to suit the rows shown, and the scrolled
  // window scrolls over it.
  g_form = XtVaCreateManagedWidget("custMenuForm_wgt", xmFormWidgetClass, sw, XmNwidth, 500, XmNheight, 50,
                                   XmNresizePolicy, XmRESIZE_NONE, nullptr);
  label(g_form, "label25", "Number of BITE Units", 5, 10, 180);
  g_numOM = option(g_form, "numBiteUnitsOM_wgt", "numBiteUnitsPane_wgt", 200, 5);
  // Nine entries, 0 to 8, so the index into g_numPB is the unit count itself.
  for (int n = 0; n <= 8; n++) {
    char name[32], text[4];
    snprintf(name, sizeof name, "numBiteUnitsPB%d_wgt", n);
    snprintf(text, sizeof text, "%d", n);
    g_numPB[n] = item(g_numOM, name, text, countCb, num(n));
  }
  for (int u = 0; u < 8; u++) {
    Row &r = g_rows[u];
    // Each unit takes a block of 135 pixels below the count menu: unit 1 starts at 50, unit 2 at
    // 185 and unit 8 at 995. The fill's form height relies on the same two numbers.
    int y = 50 + 135 * u;
    int n = u + 1;
    char name[48], text[48];
    snprintf(name, sizeof name, "unitActionLab%d_wgt", n);
    snprintf(text, sizeof text, "Unit %d Action", n);
    r.actionLab = label(g_form, name, text, 5, y, 180);
    snprintf(name, sizeof name, "unitActionOM%d_wgt", n);
    snprintf(text, sizeof text, "unitActionPane%d_wgt", n);
    r.action = option(g_form, name, text, 190, y - 3);
    snprintf(name, sizeof name, "unitActionRecvPB%d_wgt", n);
    // The three entries pass 3 * u plus their action code, which actionCb takes apart again; for
    // unit 8 these are 21, 22 and 23.
    r.recv = item(r.action, name, "Receive Status Bits", actionCb, num(3 * u));
    snprintf(name, sizeof name, "unitActionRecvQBITEPB%d_wgt", n);
    r.recvQ = item(r.action, name, "Receive Status QBITE", actionCb, num(3 * u + 1));
    snprintf(name, sizeof name, "unitActionTransPB%d_wgt", n);
    r.trans = item(r.action, name, "Transmit Control Bits", actionCb, num(3 * u + 2));
    r.alias = unitTextRow(u, y + 32, "unitAliasLab", "Alias", &r.aliasLab, "unitAliasTxt", 180, aliasCb);
    r.id = unitTextRow(u, y + 64, "unitIDNumLab", "Hex ID Number", &r.idLab, "unitIDNumTxt", 60, idCb);
    r.cnt = unitTextRow(u, y + 96, "unitByteCntLab", "Packet Byte Count", &r.cntLab, "unitByteCntTxt", 60,
                        countTextCb);
    snprintf(name, sizeof name, "ioLab%d_wgt", n);
    r.ioLab = label(g_form, name, "I/O", 260, y + 64, 40);
    snprintf(name, sizeof name, "ioTxt%d_wgt", n);
    r.io = textField(g_form, name, 305, y + 64, 100, false);
    snprintf(name, sizeof name, "ageLab%d_wgt", n);
    r.ageLab = label(g_form, name, "Age", 260, y + 96, 40);
    snprintf(name, sizeof name, "ageTxt%d_wgt", n);
    r.age = textField(g_form, name, 305, y + 96, 100, false);
  }
}

void biteConfigDiagOpen() {
  // Starts from the setup in effect, so edits left from a cancelled session are dropped.
  unitEditBuffer = bitemonWorkingSetup;
  rowsFilled = 0;
  biteConfigDiagFill();
  biteIoCountShow();
  XtManageChild(g_diag);
  Widget shell = XtParent(g_diag);
  // A shell that is not yet realized has no window to raise.
  if (XtIsRealized(shell)) XRaiseWindow(XtDisplay(shell), XtWindow(shell));
}

void biteConfigDiagClose() {
  // May be called before the dialog has been created.
  if (g_diag) XtUnmanageChild(g_diag);
}

bool biteConfigDiagIsShown() { return g_diag && XtIsManaged(g_diag); }

// Replaces the buffer with the given header, so edits not yet applied are lost, and refills the
// shown rows.
void biteConfigDiagRefresh(const bitemonWorkingHeader *header) {
  rowsFilled = 0;
  unitEditBuffer = *header;
  biteConfigDiagFill();
}

void biteConfigDiagFill() {
  // Limited to 8 because the count is used as an index into g_numPB and as the number of rows.
  int n = unitEditBuffer.iunit_cnt > 8 ? 8 : unitEditBuffer.iunit_cnt;
  select(g_numOM, g_numPB[n]);
  int shown = 0;
  for (int i = 1; i <= 8; i++) {
    Row &r = g_rows[i - 1];
    if (i > n) {
      rowManaged(r, false);
      continue;
    }
    rowManaged(r, true);
    shown++;
    // Rows already filled are skipped, so text being typed there survives a change of the count:
    // going from 3 to 5 units writes rows 4 and 5 only.
    if (i <= rowsFilled) continue;
    const bitemon_unit_info &u = unitEditBuffer.units[i - 1];
    // If both flags are set, QBITE wins.
    select(r.action, u.lQBite ? r.recvQ : u.lcontrol_unit ? r.trans : r.recv);
    char text[24];
    snprintf(text, sizeof text, "%.16s", u.sName);
    XmTextFieldSetString(r.alias, text);
    snprintf(text, sizeof text, "%3.2X", u.iunit_id);
    XmTextFieldSetString(r.id, text);
    snprintf(text, sizeof text, "%3d", u.iunit_length);
    XmTextFieldSetString(r.cnt, text);
  }
  // Fits the scroll range to the shown blocks: 3 units give 50 + 405 = 455 pixels, none gives 50.
  XtVaSetValues(g_form, XmNheight, 50 + 135 * shown, nullptr);
  // Also lowered when the count drops, so rows shown again later are filled anew from the buffer.
  rowsFilled = n;
}

void biteIoCountShow() {
  // Uses the setup in effect and not the edit buffer, so a count changed in the dialog matters
  // here only after Apply.
  int n = bitemonWorkingSetup.iunit_cnt > 8 ? 8 : bitemonWorkingSetup.iunit_cnt;
  if (n == 0) return;
  int32_t in[8] = {}, out[8] = {};
  uint32_t ages[8] = {};
  iGetBiteUnitCounts(in, out, n);
  iGetBiteUnitAges(ages, n);
  for (int u = 0; u < n; u++) {
    char text[32];
    // Added in 64 bits so that two large 32-bit counts cannot overflow. The last seven digits are
    // kept and padded to eight: 12345678 shows as 02345678.
    long long io = (static_cast<long long>(in[u]) + out[u]) % 10000000;
    snprintf(text, sizeof text, "%8.8lld", io);
    XmTextFieldSetString(g_rows[u].io, text);
    // Milliseconds become seconds with two decimals, so 12340 shows as 12.34; the limit keeps the
    // text within its eight places.
    double age = ages[u] / 1000.0;
    if (age > 9999.99) age = 9999.99;
    snprintf(text, sizeof text, "%8.2f", age);
    XmTextFieldSetString(g_rows[u].age, text);
  }
}
