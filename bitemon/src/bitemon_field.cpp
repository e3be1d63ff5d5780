// Status Field Configuration Menu: edits one field definition at a time in
// a private table of all 256, with the status, control and QBITE forms, and
// installs the table with "Apply All".
#include <Xm/CascadeB.h>
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/MwmUtil.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "bitemon/bitemon.h"
#include "bitemon_widgets.h"
#include "tal/motif.h"

namespace {

// Edits field definitions in a private copy of the table, so nothing reaches the running setup
// before "Apply All". fieldConfigDiagOpen copies the installed definitions when the dialog comes
// up, and the widget callbacks then write through cur() into the selected entry.
// fieldConfigDiagFill goes the other way: it shows that entry and picks the status, control or
// QBITE form from the flags of its unit. fieldConfigDiagCreate must have run first, since filling
// uses the widgets it makes. Filling also corrects out-of-range values in the copy, because many
// of them index arrays of menu buttons.
bitemon_field_def fieldEditTable[BM_FIELDS];
// Counts from 1, as shown to the user, so cur() subtracts one. Starting at 1 keeps cur() inside
// the table even before a field is opened.
int currentField = 1;
// The reserved-name buttons are labelled during the first fill and need no further work after
// that.
bool g_firstFill = true;

// Unit n sits at index n - 1 of its buttons. The seven bit buttons do double duty: for a QBITE
// field the same menu gives the byte count.
Widget g_diag, g_top, g_nameText, g_idText, g_unitOM, g_unitPB[8], g_byteLab, g_byteText, g_bitLab, g_bitOM, g_bitPB[7];
Widget g_keyPB[20];
// The three forms occupy the same place, so no more than one may be managed at a time.
Widget g_statusForm, g_controlForm, g_qbiteForm;
// status form
Widget g_warnOM, g_warnHigh, g_warnLow, g_warnNone, g_critLab, g_critTgl, g_disOM, g_disHigh, g_disLow, g_disNone,
    g_disText, g_lowText, g_highText;
// control form
Widget g_ifOM, g_ifNone, g_ifHigh, g_ifLow, g_fieldText, g_fieldLab, g_fieldLab1, g_fieldLab2, g_colorOM,
    g_colorPB[4], g_inText, g_outText, g_inColorOM, g_inColorPB[4], g_outColorOM, g_outColorPB[4], g_levelOM,
    g_levelHigh, g_levelLow, g_tavoOM, g_tavoYes, g_tavoNo, g_typeOM, g_typeMom, g_typeTog, g_stateOM, g_stateIn,
    g_stateOut;
// QBITE form
Widget g_unitsText, g_signOM, g_signed, g_unsigned, g_slopeText, g_offsetText, g_intOM, g_intPB[10], g_decOM,
    g_decPB[10], g_exampText, g_threshOM, g_threshLess, g_threshGreater, g_alarmLab, g_nonCritTgl, g_critQTgl,
    g_nonCritText, g_critText, g_nonCritLab, g_critQLab;

// One popup serves both lists. Null means none is open, and openPicker then creates a new one.
listPopup *g_picker = nullptr;
enum { PICK_FIELDS, PICK_UNITS } g_pickKind;
// Translates a list row into a field number. The two differ as soon as a disabled field has been
// left out of the list.
int g_pickNumbers[256];

// The longest of these has 19 characters, which is just what keyNameCb keeps.
const char *const kReserved[9] = {"Reduced Hor Pos/Vel", "Invalid Hor Pos/Vel", "Reduced Vrt Pos/Vel",
                                  "Invalid Vrt Pos/Vel", "Reduced Roll/Pitch",  "Invalid Roll/Pitch",
                                  "Reduced Heading",     "Invalid Heading",     "No INU/MRU Data"};
// Colour codes of the option items "None", "Green", "Yellow", "Red".
const int kColourOfItem[4] = {0, 3, 2, 1};

// Refers into the private table, so an assignment through it is an edit. Code that changes
// currentField must keep it from 1 to BM_FIELDS.
bitemon_field_def &cur() { return fieldEditTable[currentField - 1]; }
// The result is allocated and belongs to the caller, who must release it with XmStringFree.
XmString xms(const char *t) { return XmStringGenerate(const_cast<char *>(t), nullptr, XmCHARSET_TEXT, nullptr); }
// Carries a small number in a callback's pointer argument, and numOf takes it out again. Nothing
// is pointed to, so nothing has to be freed.
XtPointer num(int v) { return reinterpret_cast<XtPointer>(static_cast<intptr_t>(v)); }
int numOf(XtPointer p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }

void setLabel(Widget w, const char *t) {
  XmString s = xms(t);
  XtVaSetValues(w, XmNlabelString, s, nullptr);
  XmStringFree(s);
}

// With size recomputation off the label keeps width w when setLabel changes its text, as showKind
// does for the byte and bit labels.
Widget label(Widget parent, const char *name, const char *text, int x, int y, int w) {
  XmString s = xms(text);
  Widget l = XtVaCreateManagedWidget(name, xmLabelWidgetClass, parent, XmNlabelString, s, XmNx, x, XmNy, y, XmNwidth,
                                     w, XmNrecomputeSize, False, XmNalignment, XmALIGNMENT_BEGINNING, nullptr);
  XmStringFree(s);
  return l;
}

// A toggle whose text is the label beside it: only the indicator shows
// (without a label string a toggle shows its widget name).
Widget indicator(Widget parent, const char *name, int x, int y) {
  XmString e = xms("");
  Widget t = XtVaCreateManagedWidget(name, xmToggleButtonWidgetClass, parent, XmNx, x, XmNy, y, XmNlabelString, e,
                                     nullptr);
  XmStringFree(e);
  return t;
}

void focusOut(Widget w, XtPointer cb, XEvent *event, Boolean *) {
  // The event mask also delivers FocusIn, which must not commit anything. The callback gets null
  // for both data arguments, so one registered through textField may rely on its widget alone.
  if (event->type == FocusOut) reinterpret_cast<XtCallbackProc>(cb)(w, nullptr, nullptr);
}

Widget textField(Widget parent, const char *name, int x, int y, int w, XtCallbackProc cb) {
  Widget t = XtVaCreateManagedWidget(name, xmTextFieldWidgetClass, parent, XmNx, x, XmNy, y, XmNwidth, w, nullptr);
  // Text is taken both on Enter and on leaving the field. Pressing Enter and then leaving runs the
  // callback twice on the same text, so it must bear repeating. Fields that only display pass no
  // callback.
  if (cb) {
    XtAddCallback(t, XmNactivateCallback, cb, nullptr);
    XtAddEventHandler(t, FocusChangeMask, False, focusOut, reinterpret_cast<XtPointer>(cb));
  }
  return t;
}

// An option menu whose pane is named after it.
Widget option(Widget parent, const char *name, int x, int y) {
  char pane[64];
  snprintf(pane, sizeof pane, "%sPane", name);
  return bitemonOptionMenu(parent, name, pane, x, y);
}
Widget item(Widget om, const char *name, const char *text, XtCallbackProc cb, int data) {
  return bitemonOptionItem(om, name, text, cb, num(data));
}
void pick(Widget om, Widget b) { bitemonOptionPick(om, b); }
void sens(Widget w, bool on) { XtSetSensitive(w, on ? True : False); }

// Motif allocates the returned string, and the caller must give it back with XtFree.
char *textOf(Widget w) { return XmTextFieldGetString(w); }
// Setting text from the program does not run the activate callback, so filling the dialog does not
// write back into the record.
void setText(Widget w, const char *t) { XmTextFieldSetString(w, const_cast<char *>(t)); }

// Clears the whole array first, so no tail of a longer old text remains. keep must be less than
// size: the untouched zero after the copied characters is the terminator.
void storeText(Widget w, char *to, size_t keep, size_t size) {
  char *t = textOf(w);
  memset(to, 0, size);
  strncpy(to, t, keep);
  XtFree(t);
}

const bitemon_unit_info &unitOf(const bitemon_field_def &d) {
  // A unit number beyond the table falls back to unit 0, so the reference is valid even for a
  // damaged definition.
  return bitemonWorkingSetup.units[d.iunit < BITEMON_UNITS ? d.iunit : 0];
}

// Digits before the point, digits after it and one for the point itself: 3 and 2 give 6.
int valueWidth(const bitemon_field_def &d) { return d.cs.Q_Sts.iFormatLeft + d.cs.Q_Sts.iFormatRight + 1; }

void formatValue(char *out, size_t size, const bitemon_field_def &d, double v, const char *units) {
  char fmt[32];
  // Builds the number format first and prints with it afterwards. With 3 and 2 digits the format
  // is "%6.2f %s", so 12.5 in units "V" shows as " 12.50 V".
  snprintf(fmt, sizeof fmt, "%%%d.%df %%s", valueWidth(d), d.cs.Q_Sts.iFormatRight);
  snprintf(out, size, fmt, v, units);
}

// Shows the number format as a pattern, "xxx.xx V" for 3 and 2 digits, and rewrites both
// thresholds in that format. The units come from the text widget and not from the record, so that
// widget has to be filled before this is called.
void refreshExample() {
  bitemon_field_def &d = cur();
  char *units = textOf(g_unitsText);
  char ex[64] = {};
  // Capping both parts at 9 keeps the pattern to 19 characters, well within its buffer.
  int left = d.cs.Q_Sts.iFormatLeft > 9 ? 9 : d.cs.Q_Sts.iFormatLeft;
  int right = d.cs.Q_Sts.iFormatRight > 9 ? 9 : d.cs.Q_Sts.iFormatRight;
  for (int i = 0; i < left; i++) strcat(ex, "x");
  // With no decimals the point is left out too.
  if (right) {
    strcat(ex, ".");
    for (int i = 0; i < right; i++) strcat(ex, "x");
  }
  char shown[80];
  snprintf(shown, sizeof shown, "%s %s", ex, units);
  setText(g_exampText, shown);
  char t[64];
  formatValue(t, sizeof t, d, d.cs.Q_Sts.fFaultThreshold, units);
  setText(g_nonCritText, t);
  formatValue(t, sizeof t, d, d.cs.Q_Sts.fCriticalThreshold, units);
  setText(g_critText, t);
  XtFree(units);
}

// Turns the bit menu into a byte-count menu that offers no more bytes than the unit has left after
// the chosen one.
void trimCounts() {
  const bitemon_field_def &d = cur();
  // A count runs from 1 to 5, so the items 0 and 6 of the bit menu have no use here.
  XtUnmanageChild(g_bitPB[0]);
  XtUnmanageChild(g_bitPB[6]);
  // Brings back what an earlier field may have hidden before hiding anew. Item 1 is not hidden
  // here, so it needs no such step.
  for (int k = 2; k <= 5; k++) XtManageChild(g_bitPB[k]);
  // ibyte counts from 0. In a unit of 12 bytes with ibyte 8, 12 - 8 - 1 = 3, so the items 4 and 5
  // disappear. With 5 or more left, all five counts stay.
  int dLeft = unitOf(d).iunit_length - d.ibyte - 1;
  int top = dLeft >= 1 && dLeft <= 4 ? dLeft : 5;
  for (int k = top + 1; k <= 5; k++) XtUnmanageChild(g_bitPB[k]);
}

void fieldNameOf(int n, char *out, size_t size) {
  // A reference outside the table is shown as field 0. The name comes from the installed
  // definitions, so a new name not yet applied does not appear here.
  if (n < 0 || n >= BM_FIELDS) n = 0;
  snprintf(out, size, "%.19s", bitemonFields[n].def.name_text);
}

// The dialog's title, the two address labels, the kind's form and the
// dialog's height for the kind of field shown.
void showKind(const char *title, const char *byteLabel, const char *bitLabel, Widget form, int height) {
  XmString t = xms(title);
  XtVaSetValues(g_diag, XmNdialogTitle, t, nullptr);
  XmStringFree(t);
  setLabel(g_byteLab, byteLabel);
  setLabel(g_bitLab, bitLabel);
  // Must be managed before the measuring below, so that its geometry takes part in the layout.
  XtManageChild(form);
  Widget shell = XtParent(g_diag);
  XtVaSetValues(shell, XmNwidth, 520, XmNheight, height, nullptr);
  // At these sizes the buttons cover the kind's lowest rows: the dialog
  // grows until the kind's form lies whole in the top form.
  Dimension topW = 0, topH = 0, formW = 0, formH = 0;
  Position formX = 0, formY = 0;
  XtVaGetValues(g_top, XmNwidth, &topW, XmNheight, &topH, nullptr);
  XtVaGetValues(form, XmNx, &formX, XmNy, &formY, XmNwidth, &formW, XmNheight, &formH, nullptr);
  // Dimensions are unsigned but widen to int here, so a form that fits gives a negative number and
  // no growth. A form from 130 with height 275 in a top form of 360 sticks out by 45, and a height
  // of 440 becomes 485.
  const int growW = formX + formW - topW, growH = formY + formH - topH;
  if (growW > 0 || growH > 0)
    XtVaSetValues(shell, XmNwidth, 520 + (growW > 0 ? growW : 0), XmNheight, height + (growH > 0 ? growH : 0), nullptr);
}

// Shows a QBITE field, correcting its digit counts in the private table on the way.
void fillQbite() {
  bitemon_field_def &d = cur();
  qbite_status_info &q = d.cs.Q_Sts;
  trimCounts();
  showKind("QBITE Status Field Configuration Menu", "First\nByte", "Byte\nCount", g_qbiteForm, 440);
  char s[40];
  snprintf(s, sizeof s, "%.7s", q.sUnitsText);
  setText(g_unitsText, s);
  pick(g_signOM, q.lSigned ? g_signed : g_unsigned);
  snprintf(s, sizeof s, "%12.4f", static_cast<double>(q.fCalSlope));
  setText(g_slopeText, s);
  snprintf(s, sizeof s, "%12.4f", static_cast<double>(q.fCalOffset));
  setText(g_offsetText, s);
  // Must come before the picks below: buttons exist for 1 to 9 digits before the point and 0 to 9
  // after it, and anything else would index a missing one.
  if (q.iFormatLeft < 1 || q.iFormatLeft > 9) q.iFormatLeft = 1;
  if (q.iFormatRight > 9) q.iFormatRight = 0;
  pick(g_intOM, g_intPB[q.iFormatLeft]);
  pick(g_decOM, g_decPB[q.iFormatRight]);
  // In the fault mask 1 enables the non-critical threshold, 2 the critical one, and 4 makes both
  // alarm below the value instead of above. A mask of 5 is thus a non-critical alarm on "< Less".
  pick(g_threshOM, (q.iFaultMask & 4) ? g_threshLess : g_threshGreater);
  // The final False keeps the toggle from calling its callback, so showing the record does not
  // change it.
  XmToggleButtonSetState(g_nonCritTgl, (q.iFaultMask & 1) ? True : False, False);
  XmToggleButtonSetState(g_critQTgl, (q.iFaultMask & 2) ? True : False, False);
  // The direction menu serves both thresholds, so it is usable as soon as either is on.
  bool any = (q.iFaultMask & 3) != 0;
  sens(g_threshOM, any);
  sens(g_alarmLab, any);
  sens(g_nonCritLab, q.iFaultMask & 1);
  sens(g_nonCritText, q.iFaultMask & 1);
  sens(g_critQLab, q.iFaultMask & 2);
  sens(g_critText, q.iFaultMask & 2);
  // Comes last because it reads the units widget and the digit counts settled above.
  refreshExample();
}

// Turns a stored colour code back into its place in the menu, which is in another order: code 3 is
// item 1, "Green". Unknown codes give -1.
int colourItem(int code) {
  for (int i = 0; i < 4; i++)
    if (kColourOfItem[i] == code) return i;
  return -1;
}

// Shows colour code `code` on a colour option menu; an unknown code becomes
// "None" (0).
void pickColour(Widget om, Widget *pbs, uint8_t &code) {
  int k = colourItem(code);
  if (k < 0) {
    k = 0;
    code = 0;
  }
  pick(om, pbs[k]);
}

void fillControl() {
  bitemon_field_def &d = cur();
  bitemon_control_info &c = d.cs.cnt;
  // A QBITE field shown earlier may have left some of these hidden, and here the whole range of
  // bits is needed again.
  for (Widget b : g_bitPB) XtManageChild(b);
  showKind("Control Field Configuration Menu", " \nByte", " \nBit", g_controlForm, 440);
  char s[32];
  fieldNameOf(c.fcolor_fieldnum, s, sizeof s);
  setText(g_fieldText, s);
  // State 2 is "High" and 1 is "Low". Anything else is stored as 3, "None", so that the test below
  // needs to look for one value only.
  if (c.fcolor_state == 2)
    pick(g_ifOM, g_ifHigh);
  else if (c.fcolor_state == 1)
    pick(g_ifOM, g_ifLow);
  else {
    pick(g_ifOM, g_ifNone);
    c.fcolor_state = 3;
  }
  pickColour(g_colorOM, g_colorPB, c.fcolor_color);
  bool on = c.fcolor_state != 3;
  // Without a condition the field and colour that belong to it have no effect, so they are greyed.
  for (Widget w : {g_fieldLab, g_fieldLab1, g_fieldLab2, g_fieldText, g_colorOM}) sens(w, on);
  snprintf(s, sizeof s, "%.9s", c.in_text);
  setText(g_inText, s);
  pickColour(g_inColorOM, g_inColorPB, c.button_in_color);
  snprintf(s, sizeof s, "%.9s", c.out_text);
  setText(g_outText, s);
  pickColour(g_outColorOM, g_outColorPB, c.button_out_color);
  pick(g_levelOM, c.lbutton_in_high ? g_levelHigh : g_levelLow);
  if (c.button_flags & 1) {
    pick(g_typeOM, g_typeMom);
    // A momentary button has no starting state to choose, so the "in" bit is dropped from the
    // record and the menu is locked on "Initially Out". Flags of 3 become 1.
    c.button_flags &= static_cast<uint8_t>(~2u);
    sens(g_stateOM, false);
    pick(g_stateOM, g_stateOut);
  } else {
    pick(g_typeOM, g_typeTog);
    sens(g_stateOM, true);
  }
  pick(g_stateOM, (c.button_flags & 2) ? g_stateIn : g_stateOut);
  pick(g_tavoOM, c.ltavo_flag ? g_tavoYes : g_tavoNo);
}

void fillStatus() {
  bitemon_field_def &d = cur();
  bitemon_status_info &st = d.cs.sts;
  for (Widget b : g_bitPB) XtManageChild(b);
  showKind("Status Field Configuration Menu", " \nByte", " \nBit", g_statusForm, 400);
  // The codes are the same as for the control form: 1 low, 2 high, and the rest shown as "None".
  if (st.flag_state == 1)
    pick(g_warnOM, g_warnLow);
  else if (st.flag_state == 2)
    pick(g_warnOM, g_warnHigh);
  else {
    pick(g_warnOM, g_warnNone);
    pick(g_disOM, g_disNone);
    // Without a warning there is nothing to disable, so the disabling condition is cleared along
    // with it. warnCb keeps the same rule when the user picks "None".
    st.disable_state = 3;
  }
  bool warn = st.flag_state == 1 || st.flag_state == 2;
  sens(g_disOM, warn);
  sens(g_critLab, warn);
  sens(g_critTgl, warn);
  XmToggleButtonSetState(g_critTgl, (st.iFlags & 1) ? True : False, False);
  pick(g_disOM, st.disable_state == 1 ? g_disLow : st.disable_state == 2 ? g_disHigh : g_disNone);
  // The field name matters only while a High or Low condition refers to it.
  sens(g_disText, st.disable_state == 1 || st.disable_state == 2);
  char s[32];
  snprintf(s, sizeof s, "%.9s", st.low_text);
  setText(g_lowText, s);
  snprintf(s, sizeof s, "%.9s", st.high_text);
  setText(g_highText, s);
  fieldNameOf(st.disable_field, s, sizeof s);
  setText(g_disText, s);
}

void showUnitItems() {
  // Unit 1 is offered whatever the count says, so the menu is never empty. With a count of 3 the
  // items 1 to 3 show and 4 to 8 are hidden.
  XtManageChild(g_unitPB[0]);
  for (int n = 2; n <= 8; n++) {
    if (n <= bitemonWorkingSetup.iunit_cnt)
      XtManageChild(g_unitPB[n - 1]);
    else
      XtUnmanageChild(g_unitPB[n - 1]);
  }
}

// ---------------------------------------------------------------- callbacks
void nameCb(Widget w, XtPointer, XtPointer) { storeText(w, cur().name_text, 19, sizeof cur().name_text); }

// Has to update both the record and the text widget, as setting the text does not run nameCb.
void keyNameCb(Widget w, XtPointer, XtPointer) {
  char name[20];
  snprintf(name, sizeof name, "%.19s", sLabelText(w));
  memset(cur().name_text, 0, sizeof cur().name_text);
  // Copies no terminator: the array cleared just before supplies it.
  memcpy(cur().name_text, name, strlen(name));
  setText(g_nameText, name);
}

void unitCb(Widget, XtPointer d, XtPointer) {
  cur().iunit = static_cast<uint8_t>(numOf(d));
  // The unit decides which of the three forms applies, so the whole dialog is filled again and not
  // just the unit menu.
  fieldConfigDiagFill();
}

void byteCb(Widget w, XtPointer, XtPointer) {
  char *t = textOf(w);
  int v = atoi(t);
  XtFree(t);
  int L = unitOf(cur()).iunit_length;
  // The user counts bytes from 1 and may choose from 3 up to one less than the unit's length. With
  // 12 bytes, 1 becomes 3 and 20 becomes 11, stored as 2 and 10. The upper limit is applied last,
  // so it wins in a very short unit.
  if (v <= 2) v = 3;
  if (v > L - 1) v = L - 1;
  char s[16];
  snprintf(s, sizeof s, "%3d", v);
  setText(w, s);
  cur().ibyte = static_cast<uint8_t>(v - 1);
  // The byte just chosen changes how many are left to count. For other kinds the menu holds bit
  // numbers, which do not depend on the byte.
  if (unitOf(cur()).lQBite) trimCounts();
}

// Stores the number of the item picked. For a QBITE field this same member holds the byte count.
void bitCb(Widget, XtPointer d, XtPointer) { cur().ibit = static_cast<uint8_t>(numOf(d)); }

// Field numbers are typed from 1 but stored from 0: 12 returns 11. The number is held to the
// table, so 300 is rewritten as 256 and gives 255.
int fieldNumberText(Widget w) {
  char *t = textOf(w);
  int v = atoi(t);
  XtFree(t);
  if (v <= 0) v = 1;
  if (v > BM_FIELDS) v = BM_FIELDS;
  char s[16];
  snprintf(s, sizeof s, "%2d", v);
  setText(w, s);
  return v - 1;
}

void warnCb(Widget, XtPointer d, XtPointer) {
  bitemon_status_info &st = cur().cs.sts;
  int v = numOf(d);
  if (v == 1 || v == 2) {
    st.flag_state = static_cast<uint8_t>(v);
    sens(g_disOM, true);
    sens(g_critLab, true);
    sens(g_critTgl, true);
    // The disabling condition was kept while the warning stayed on, so its field opens only if one
    // is set.
    sens(g_disText, st.disable_state != 3);
  } else {
    st.flag_state = 3;
    pick(g_disOM, g_disNone);
    // Sets the record and the menu together, because picking an item from here is not taken as the
    // user's choice.
    st.disable_state = 3;
    for (Widget w : {g_disText, g_disOM, g_critLab, g_critTgl}) sens(w, false);
  }
}

void critCb(Widget w, XtPointer, XtPointer) {
  uint8_t &f = cur().cs.sts.iFlags;
  // Changes bit 1 alone and leaves the other flags in the byte as they are.
  f = static_cast<uint8_t>(XmToggleButtonGetState(w) ? (f | 1) : (f & ~1));
}

void disCb(Widget, XtPointer d, XtPointer) {
  int v = numOf(d);
  cur().cs.sts.disable_state = static_cast<uint8_t>(v);
  // Works like the same test in fillStatus, so a fresh choice and a refill leave the field in the
  // same state.
  sens(g_disText, v == 1 || v == 2);
}

void disTextCb(Widget w, XtPointer, XtPointer) { cur().cs.sts.disable_field = static_cast<uint16_t>(fieldNumberText(w)); }
void lowCb(Widget w, XtPointer, XtPointer) { storeText(w, cur().cs.sts.low_text, 9, sizeof cur().cs.sts.low_text); }
void highCb(Widget w, XtPointer, XtPointer) { storeText(w, cur().cs.sts.high_text, 9, sizeof cur().cs.sts.high_text); }

void ifCb(Widget, XtPointer d, XtPointer) {
  cur().cs.cnt.fcolor_state = static_cast<uint8_t>(numOf(d));
  // fillControl works out which widgets the condition greys, and it does so from the record, so
  // the new state has to be stored first.
  fieldConfigDiagFill();
}
void colorCb(Widget, XtPointer d, XtPointer) { cur().cs.cnt.fcolor_color = static_cast<uint8_t>(numOf(d)); }
void inColorCb(Widget, XtPointer d, XtPointer) { cur().cs.cnt.button_in_color = static_cast<uint8_t>(numOf(d)); }
void outColorCb(Widget, XtPointer d, XtPointer) { cur().cs.cnt.button_out_color = static_cast<uint8_t>(numOf(d)); }
void fieldTextCb(Widget w, XtPointer, XtPointer) {
  cur().cs.cnt.fcolor_fieldnum = static_cast<uint16_t>(fieldNumberText(w));
}
void inTextCb(Widget w, XtPointer, XtPointer) { storeText(w, cur().cs.cnt.in_text, 9, sizeof cur().cs.cnt.in_text); }
void outTextCb(Widget w, XtPointer, XtPointer) {
  storeText(w, cur().cs.cnt.out_text, 9, sizeof cur().cs.cnt.out_text);
}
void levelCb(Widget, XtPointer d, XtPointer) { cur().cs.cnt.lbutton_in_high = static_cast<uint8_t>(numOf(d)); }
void tavoCb(Widget, XtPointer d, XtPointer) { cur().cs.cnt.ltavo_flag = static_cast<uint8_t>(numOf(d)); }
void typeCb(Widget, XtPointer d, XtPointer) {
  uint8_t &f = cur().cs.cnt.button_flags;
  if (numOf(d)) {
    // Going to momentary sets bit 1 and drops bit 2, so flags of 2 become 1. Returning to toggle
    // then gives 0: the button starts out, whatever it was before.
    f = static_cast<uint8_t>((f | 1) & ~2);
    pick(g_stateOM, g_stateOut);
    sens(g_stateOM, false);
  } else {
    f = static_cast<uint8_t>(f & ~1);
    sens(g_stateOM, true);
  }
}
void stateCb(Widget, XtPointer d, XtPointer) {
  uint8_t &f = cur().cs.cnt.button_flags;
  // Bit 2 means the button starts in. The menu is greyed for momentary buttons, which keeps the
  // two bits from being set together here.
  f = static_cast<uint8_t>(numOf(d) ? (f | 2) : (f & ~2));
}

void unitsCb(Widget w, XtPointer, XtPointer) {
  storeText(w, cur().cs.Q_Sts.sUnitsText, 7, sizeof cur().cs.Q_Sts.sUnitsText);
  // The units also stand behind both thresholds, so those texts are written again as well.
  refreshExample();
}
void signCb(Widget, XtPointer d, XtPointer) { cur().cs.Q_Sts.lSigned = static_cast<uint8_t>(numOf(d)); }

// Reads a number and holds it between -1000 and 1000. atof stops at the first character that is
// not part of the number, so units written behind a threshold do no harm: "12.50 V" reads as 12.5.
float numberText(Widget w, bool formatted) {
  char *t = textOf(w);
  double v = atof(t);
  XtFree(t);
  if (v < -1000) v = -1000;
  if (v > 1000) v = 1000;
  // Slope and offset are rewritten here with four decimals. Thresholds skip this, as
  // refreshExample writes them in the field's own format.
  if (formatted) {
    char s[32];
    snprintf(s, sizeof s, "%12.4f", v);
    setText(w, s);
  }
  return static_cast<float>(v);
}

void slopeCb(Widget w, XtPointer, XtPointer) { cur().cs.Q_Sts.fCalSlope = numberText(w, true); }
void offsetCb(Widget w, XtPointer, XtPointer) { cur().cs.Q_Sts.fCalOffset = numberText(w, true); }
void intCb(Widget, XtPointer d, XtPointer) {
  cur().cs.Q_Sts.iFormatLeft = static_cast<uint8_t>(numOf(d));
  // The digits set the width of the threshold texts as well as the pattern, so all three are
  // rewritten.
  refreshExample();
}
void decCb(Widget, XtPointer d, XtPointer) {
  cur().cs.Q_Sts.iFormatRight = static_cast<uint8_t>(numOf(d));
  refreshExample();
}
void threshCb(Widget, XtPointer d, XtPointer) {
  uint8_t &m = cur().cs.Q_Sts.iFaultMask;
  m = static_cast<uint8_t>(numOf(d) ? (m | 4) : (m & ~4));
}
// bit is 1 for the non-critical threshold and 2 for the critical one. Label and text follow their
// own bit, while the shared direction menu follows either: switching 1 off in a mask of 3 leaves
// 2, and the menu stays usable.
void maskToggle(Widget w, int bit) {
  uint8_t &m = cur().cs.Q_Sts.iFaultMask;
  m = static_cast<uint8_t>(XmToggleButtonGetState(w) ? (m | bit) : (m & ~bit));
  sens(bit == 1 ? g_nonCritLab : g_critQLab, m & bit);
  sens(bit == 1 ? g_nonCritText : g_critText, m & bit);
  sens(g_threshOM, m & 3);
  sens(g_alarmLab, m & 3);
}
void nonCritTglCb(Widget w, XtPointer, XtPointer) { maskToggle(w, 1); }
void critTglCb(Widget w, XtPointer, XtPointer) { maskToggle(w, 2); }
void nonCritTextCb(Widget w, XtPointer, XtPointer) {
  cur().cs.Q_Sts.fFaultThreshold = numberText(w, false);
  refreshExample();
}
void critTextCb(Widget w, XtPointer, XtPointer) {
  cur().cs.Q_Sts.fCriticalThreshold = numberText(w, false);
  refreshExample();
}

// Gets both the choice of a row ("lst") and the end of the popup, and takes any other event for
// the end.
void pickerCb(Widget, const char *event, XtPointer call) {
  if (strcmp(event, "lst") == 0) {
    auto *cbs = static_cast<XmListCallbackStruct *>(call);
    // Motif counts list positions from 1, the table of field numbers from 0.
    int pos = cbs ? cbs->item_position - 1 : -1;
    if (pos >= 0 && pos < 256) {
      char *t = nullptr;
      // The text is allocated and freed below. It stays null if the conversion fails, hence the
      // checks before each use.
      XmStringGetLtoR(cbs->item, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &t);
      if (g_pickKind == PICK_FIELDS) {
        int n = g_pickNumbers[pos];
        // The same list serves two forms, so the kind of the current unit tells whether the choice
        // goes to the colour condition or to the disabled warning.
        if (unitOf(cur()).lcontrol_unit) {
          setText(g_fieldText, t ? t : "");
          cur().cs.cnt.fcolor_fieldnum = static_cast<uint16_t>(n);
        } else {
          setText(g_disText, t ? t : "");
          cur().cs.sts.disable_field = static_cast<uint16_t>(n);
        }
      } else {
        setText(g_unitsText, t ? t : "");
        // Stored from the widget, by the same route as typed units, so the limit of 7 characters
        // applies here too.
        storeText(g_unitsText, cur().cs.Q_Sts.sUnitsText, 7, sizeof cur().cs.Q_Sts.sUnitsText);
        refreshExample();
      }
      XtFree(t);
    }
  } else {
    g_picker = nullptr;   // the popup destroys itself after "end"
  }
}

void openPicker(bool fields) {
  if (!g_picker) {
    g_picker = listPopupCreate(g_top, fields ? "allFieldNames" : "allUnitsText", pickerCb);
    XtVaSetValues(g_picker->form, XmNleftAttachment, XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM, nullptr);
  }
  // Set on every call, since a popup that is still open may be reused for the other kind of list.
  g_pickKind = fields ? PICK_FIELDS : PICK_UNITS;
  XmListDeleteAllItems(g_picker->list);
  int count = 0;
  if (fields) {
    for (int i = 0; i < BM_FIELDS; i++) {
      if (bitemonFields[i].def.ldisabled) continue;
      char name[21];
      snprintf(name, sizeof name, "%.19s", bitemonFields[i].def.name_text);
      XmString s = xms(name);
      // Position 0 appends, so rows come out in the order in which their numbers are noted below.
      // A sorted list would break that match.
      XmListAddItem(g_picker->list, s, 0);
      XmStringFree(s);
      g_pickNumbers[count++] = i;
    }
  } else {
    // Holds the units already listed, 7 characters and a terminator each, so that a text shared by
    // several fields appears once.
    char seen[256][8];
    for (int i = 0; i < BM_FIELDS && count < 256; i++) {
      if (fieldEditTable[i].ldisabled) continue;
      bite_item_view v;
      sBiteItemText(&v, i);
      // Units text belongs to QBITE fields, so entries of another kind are passed over.
      if (!v.lQBite) continue;
      char u[8];
      snprintf(u, sizeof u, "%.7s", fieldEditTable[i].cs.Q_Sts.sUnitsText);
      bool dup = false;
      for (int k = 0; k < count && !dup; k++) dup = strcmp(seen[k], u) == 0;
      if (dup) continue;
      memcpy(seen[count++], u, sizeof u);
      XmString s = xms(u);
      XmListAddItem(g_picker->list, s, 0);
      XmStringFree(s);
    }
  }
  // Shows between 2 and 12 rows: an empty list still gets 2, 7 entries get 7, and 40 get 12 with
  // the rest reached by scrolling.
  int visible = count < 3 ? 2 : count > 12 ? 12 : count;
  XtVaSetValues(g_picker->list, XmNvisibleItemCount, visible, nullptr);
  XtManageChild(g_picker->form);
  // On the first opening the form may have no X window yet, and there is nothing to raise.
  if (XtIsRealized(g_picker->form)) XRaiseWindow(XtDisplay(g_picker->form), XtWindow(g_picker->form));
  fieldConfigDiagFill();
}

void fieldsPickCb(Widget, XtPointer, XtPointer) { openPicker(true); }
void unitsPickCb(Widget, XtPointer, XtPointer) { openPicker(false); }

// Installs the whole private table and not just the field on show, so edits made to several fields
// in one session take effect together.
void applyAllCb(Widget, XtPointer, XtPointer) {
  for (int i = 0; i < BM_FIELDS; i++) {
    bitemonFields[i].def = fieldEditTable[i];
    // A field whose panel number is above 49 still receives its definition, but there is no panel
    // to tell about it.
    bitemonPanel *p = bitemonFields[i].place.iPanelNum <= 49 ? &bitemonPanels[bitemonFields[i].place.iPanelNum] : nullptr;
    if (p) paneldiagFieldDefChanged(p, &bitemonFields[i]);
  }
  // Called once after the loop, when every definition is in place.
  biteSetupApply();
}

void undoCb(Widget, XtPointer, XtPointer) {
  // Takes back the current field alone, to the definition installed last. Edits to other fields
  // remain in the table.
  cur() = bitemonFields[currentField - 1].def;
  fieldConfigDiagFill();
}

// Needs no rollback: the edits never left the private table, and the next opening copies over
// them.
void cancelCb(Widget, XtPointer, XtPointer) { fieldConfigDiagClose(); }

// ---------------------------------------------------------------- building
void colourItems(Widget om, const char *base, Widget *pbs, XtCallbackProc cb) {
  const char *names[4] = {"None", "Green", "Yellow", "Red"};
  for (int i = 0; i < 4; i++) {
    char n[48];
    snprintf(n, sizeof n, "%s%s", base, names[i]);
    // The item carries the colour code and not its position, so "Green" at position 1 stores 3.
    pbs[i] = item(om, n, names[i], cb, kColourOfItem[i]);
  }
}

// The small button beside a text that opens a list to pick from; "..."
// says that it opens more (a blank button looked broken).
void pickerButton(Widget form, const char *name, int x, int y, XtCallbackProc cb) {
  XmString e = xms("...");
  Widget pb = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, form, XmNx, x, XmNy, y, XmNwidth, 30,
                                      XmNlabelString, e, nullptr);
  XmStringFree(e);
  XtAddCallback(pb, XmNactivateCallback, cb, nullptr);
}

// Places the widgets at fixed coordinates. The number given with each menu item is the code stored
// in the record, so it must agree with what fillStatus tests: 1 low, 2 high, 3 none.
void buildStatusForm() {
  Widget f = g_statusForm;
  label(f, "label30", "Warning Flag", 10, 10, 110);
  g_warnOM = option(f, "warnFlagOM_wgt", 120, 5);
  g_warnHigh = item(g_warnOM, "warnHighPB", "High", warnCb, 2);
  g_warnLow = item(g_warnOM, "warnLowPB", "Low", warnCb, 1);
  g_warnNone = item(g_warnOM, "warnNonePB", "None", warnCb, 3);
  label(f, "label31", "is set", 230, 10, 60);
  g_critLab = label(f, "criticalLab_wgt", "Critical", 300, 10, 70);
  g_critTgl = indicator(f, "criticalTgl_wgt", 370, 8);
  XtAddCallback(g_critTgl, XmNvalueChangedCallback, critCb, nullptr);
  label(f, "label32", "Disable Warning if Field", 10, 50, 190);
  g_disText = textField(f, "disWarnFieldTxt_wgt", 200, 45, 180, disTextCb);
  pickerButton(f, "fieldNamesListPB_wgt", 385, 45, fieldsPickCb);
  g_disOM = option(f, "disWarnFlagOM_wgt", 120, 85);
  g_disHigh = item(g_disOM, "disHighPB", "High", disCb, 2);
  g_disLow = item(g_disOM, "disLowPB", "Low", disCb, 1);
  g_disNone = item(g_disOM, "disNonePB", "None", disCb, 3);
  label(f, "label33", "Condition Text if Low", 10, 130, 190);
  g_lowText = textField(f, "condIfLowTxt_wgt", 200, 125, 120, lowCb);
  label(f, "label34", "Condition Text if High", 10, 165, 190);
  g_highText = textField(f, "condIfHighTxt_wgt", 200, 160, 120, highCb);
}

// As in the status form, item numbers are the stored values. For the button type and starting
// state they are yes or no instead, and the callbacks turn them into flag bits.
void buildControlForm() {
  Widget f = g_controlForm;
  g_fieldLab = label(f, "fieldLab_wgt", "If Field", 10, 10, 60);
  g_fieldText = textField(f, "fieldTxtF_wgt", 75, 5, 180, fieldTextCb);
  pickerButton(f, "fieldNamesListContPB_wgt", 260, 5, fieldsPickCb);
  g_ifOM = option(f, "fieldOM_wgt", 285, 0);
  g_ifNone = item(g_ifOM, "fieldNonePB", "None", ifCb, 3);
  g_ifHigh = item(g_ifOM, "fieldHighPB", "High", ifCb, 2);
  g_ifLow = item(g_ifOM, "fieldLowPB", "Low", ifCb, 1);
  g_fieldLab1 = label(f, "fieldLab1_wgt", "set", 380, 10, 40);
  g_fieldLab2 = label(f, "fieldLab2_wgt", "set Color to", 10, 45, 100);
  g_colorOM = option(f, "fieldColorOM_wgt", 110, 40);
  colourItems(g_colorOM, "fieldColor", g_colorPB, colorCb);
  label(f, "label40", "Button IN Text", 10, 85, 130);
  g_inText = textField(f, "buttonInTxtF_wgt", 140, 80, 110, inTextCb);
  label(f, "label41", "Color", 255, 85, 50);
  g_inColorOM = option(f, "buttonInColorOM_wgt", 305, 80);
  colourItems(g_inColorOM, "buttonInColor", g_inColorPB, inColorCb);
  label(f, "label42", "Button OUT Text", 10, 120, 130);
  g_outText = textField(f, "buttonOutTxtF_wgt", 140, 115, 110, outTextCb);
  label(f, "label43", "Color", 255, 120, 50);
  g_outColorOM = option(f, "buttonOutColorOM_wgt", 305, 115);
  colourItems(g_outColorOM, "buttonOutColor", g_outColorPB, outColorCb);
  label(f, "label44", "Button IN control bit level", 10, 160, 200);
  g_levelOM = option(f, "buttonInControlOM_wgt", 210, 155);
  g_levelHigh = item(g_levelOM, "levelHighPB", "High", levelCb, 1);
  g_levelLow = item(g_levelOM, "levelLowPB", "Low", levelCb, 0);
  g_typeOM = option(f, "buttonTypeOM_wgt", 10, 195);
  g_typeMom = item(g_typeOM, "typeMomentaryPB", "Momentary Button", typeCb, 1);
  g_typeTog = item(g_typeOM, "typeTogglePB", "Toggle Button", typeCb, 0);
  g_stateOM = option(f, "buttonStateOM_wgt", 230, 195);
  g_stateIn = item(g_stateOM, "stateInPB", "Initially In", stateCb, 1);
  g_stateOut = item(g_stateOM, "stateOutPB", "Initially Out", stateCb, 0);
  label(f, "label45", "TAVO Flag", 10, 240, 100);
  g_tavoOM = option(f, "buttonTavoFlagOM_wgt", 110, 235);
  g_tavoYes = item(g_tavoOM, "tavoYesPB", "Yes", tavoCb, 1);
  g_tavoNo = item(g_tavoOM, "tavoNoPB", "No", tavoCb, 0);
}

void buildQbiteForm() {
  Widget f = g_qbiteForm;
  label(f, "label50", "Units Text", 10, 10, 90);
  g_unitsText = textField(f, "qbiteUnitsTxtF_wgt", 100, 5, 100, unitsCb);
  pickerButton(f, "qbiteUnitsListPB_wgt", 205, 5, unitsPickCb);
  g_signOM = option(f, "qbiteSignOM_wgt", 240, 0);
  g_signed = item(g_signOM, "qbiteSignedPB", "Signed", signCb, 1);
  g_unsigned = item(g_signOM, "qbiteUnsignedPB", "Unsigned", signCb, 0);
  label(f, "label51", "Cal Slope", 10, 45, 90);
  g_slopeText = textField(f, "qbiteCalSlopeTxtF_wgt", 100, 40, 120, slopeCb);
  label(f, "label52", "Cal Offset", 230, 45, 90);
  g_offsetText = textField(f, "qbiteCalOffsetTxtF_wgt", 320, 40, 120, offsetCb);
  label(f, "label53", "Num Format", 10, 85, 90);
  g_intOM = option(f, "qbiteIntOM_wgt", 100, 80);
  // Starts at 1, so g_intPB[0] stays null, and fillQbite must never pick it. The decimals below do
  // start at 0.
  for (int i = 1; i <= 9; i++) {
    char n[32], t[4];
    snprintf(n, sizeof n, "qbiteInt%dPB_wgt", i);
    snprintf(t, sizeof t, "%d", i);
    g_intPB[i] = item(g_intOM, n, t, intCb, i);
  }
  label(f, "label54", ".", 170, 85, 10);
  g_decOM = option(f, "qbiteDecOM_wgt", 180, 80);
  for (int i = 0; i <= 9; i++) {
    char n[32], t[4];
    snprintf(n, sizeof n, "qbiteDec%dPB_wgt", i);
    snprintf(t, sizeof t, "%d", i);
    g_decPB[i] = item(g_decOM, n, t, decCb, i);
  }
  label(f, "label55", "Example", 260, 85, 70);
  // Without a callback and not editable: refreshExample alone writes it.
  g_exampText = textField(f, "qbiteExampTxtF_wgt", 330, 80, 150, nullptr);
  XtVaSetValues(g_exampText, XmNeditable, False, nullptr);
  g_alarmLab = label(f, "label56", "Alarm Thresholds", 10, 125, 140);
  g_threshOM = option(f, "qbiteThreshOM_wgt", 150, 120);
  g_threshLess = item(g_threshOM, "qbiteLessPB", "< Less", threshCb, 1);
  g_threshGreater = item(g_threshOM, "qbiteGreaterPB", "> Greater", threshCb, 0);
  g_nonCritTgl = indicator(f, "qbiteNonCriticalTgl_wgt", 10, 160);
  XtAddCallback(g_nonCritTgl, XmNvalueChangedCallback, nonCritTglCb, nullptr);
  g_nonCritLab = label(f, "label57", "Non Critical", 50, 163, 100);
  g_nonCritText = textField(f, "qbiteNonCriticalTxtF_wgt", 150, 158, 150, nonCritTextCb);
  g_critQTgl = indicator(f, "qbiteCriticalTgl_wgt", 10, 195);
  XtAddCallback(g_critQTgl, XmNvalueChangedCallback, critTglCb, nullptr);
  g_critQLab = label(f, "label58", "Critical", 50, 198, 100);
  g_critText = textField(f, "qbiteCriticalTxtF_wgt", 150, 193, 150, critTextCb);
}

}  // namespace

// Builds the dialog once and leaves it unmanaged, so nothing shows until fieldConfigDiagOpen
// manages it.
void fieldConfigDiagCreate(Widget parent) {
  Widget shell = XtVaCreatePopupShell("dialogShell", xmDialogShellWidgetClass, parent, XmNmwmDecorations, 14, nullptr);
  XmString ok = xms("Apply All"), cancel = xms("Cancel"), title = xms("Status Field Configuration Menu");
  // With automatic unmanaging off the dialog stays up after "Apply All", and closing is left to
  // cancelCb.
  g_diag = XtVaCreateWidget("fieldConfigDiag", xmMessageBoxWidgetClass, shell, XmNdialogType, XmDIALOG_TEMPLATE,
                            XmNokLabelString, ok, XmNcancelLabelString, cancel, XmNdialogTitle, title, XmNautoUnmanage,
                            False, nullptr);
  XmStringFree(ok);
  XmStringFree(cancel);
  XmStringFree(title);
  if (Widget c = XmMessageBoxGetChild(g_diag, XmDIALOG_HELP_BUTTON)) XtUnmanageChild(c);
  XtAddCallback(g_diag, XmNokCallback, applyAllCb, nullptr);
  XtAddCallback(g_diag, XmNcancelCallback, cancelCb, nullptr);
  XmString u = xms("Undo");
  // An extra button child of a message box joins its row of buttons, which is how "Undo" comes to
  // stand beside the other two.
  Widget undo = XtVaCreateManagedWidget("pushButton1", xmPushButtonWidgetClass, g_diag, XmNlabelString, u, nullptr);
  XmStringFree(u);
  XtAddCallback(undo, XmNactivateCallback, undoCb, nullptr);
  Widget frame = XtVaCreateManagedWidget("frame2", xmFrameWidgetClass, g_diag, nullptr);
  g_top = XtVaCreateManagedWidget("topForm_wgt", xmFormWidgetClass, frame, XmNwidth, 500, XmNheight, 360,
                                  XmNresizePolicy, XmRESIZE_NONE, nullptr);
  label(g_top, "label14", "Field Name Text", 10, 10, 130);
  g_nameText = textField(g_top, "fieldNameTxt_wgt", 140, 5, 200, nameCb);
  Widget mb = XmCreateMenuBar(g_top, const_cast<char *>("keyNameMB_wgt"), nullptr, 0);
  XtVaSetValues(mb, XmNx, 345, XmNy, 5, nullptr);
  Widget kp = XmCreatePulldownMenu(mb, const_cast<char *>("keyNamePane_wgt"), nullptr, 0);
  // The menu of reserved names opens from "..." (a blank cascade looked
  // like no control at all).
  XmString e = xms("...");
  XtVaCreateManagedWidget("menuBar_top_b1", xmCascadeButtonWidgetClass, mb, XmNsubMenuId, kp, XmNlabelString, e,
                          nullptr);
  XmStringFree(e);
  XmString rn = xms("Reserved Names");
  XtVaCreateManagedWidget("keyNameLab_wgt", xmLabelWidgetClass, kp, XmNlabelString, rn, nullptr);
  XmStringFree(rn);
  XtVaCreateManagedWidget("keyNameSep_wgt", xmSeparatorWidgetClass, kp, nullptr);
  // Twenty buttons are made but left unmanaged, and the first fill labels and shows the nine that
  // have a reserved name.
  for (int i = 0; i < 20; i++) {
    char n[32];
    snprintf(n, sizeof n, "keyName%dPB_wgt", i + 1);
    g_keyPB[i] = XtVaCreateWidget(n, xmPushButtonWidgetClass, kp, nullptr);
    XtAddCallback(g_keyPB[i], XmNactivateCallback, keyNameCb, nullptr);
  }
  XtManageChild(mb);
  label(g_top, "label18", "ID", 10, 45, 30);
  // Managed but never mapped: the ID text holds its place and its value without appearing on the
  // screen.
  g_idText = XtVaCreateWidget("enableFieldTxt_wgt", xmTextFieldWidgetClass, g_top, XmNx, 40, XmNy, 40, XmNwidth, 50,
                              XmNmappedWhenManaged, False, nullptr);
  XtManageChild(g_idText);
  label(g_top, "label17", "Unit", 100, 45, 40);
  g_unitOM = option(g_top, "biteAddUnitOM_wgt", 140, 40);
  XmString ba = xms("BITE Address");
  XtVaSetValues(g_unitOM, XmNlabelString, ba, nullptr);
  XmStringFree(ba);
  for (int n = 1; n <= 8; n++) {
    char name[32];
    snprintf(name, sizeof name, "biteAddUnitPB%d_wgt", n);
    // The widget name serves as a stand-by label until the first fill writes the unit's number and
    // name there.
    g_unitPB[n - 1] = item(g_unitOM, name, name, unitCb, n - 1);
  }
  g_byteLab = label(g_top, "byteLab_wgt", " \nByte", 10, 85, 50);
  g_byteText = textField(g_top, "biteAddByteTxtF_wgt", 60, 90, 60, byteCb);
  g_bitLab = label(g_top, "byteCntLab_wgt", " \nBit", 130, 85, 50);
  g_bitOM = option(g_top, "biteAddBitOM_wgt", 180, 88);
  for (int k = 0; k <= 6; k++) {
    char name[32], t[4];
    snprintf(name, sizeof name, "biteAddBitPB%d_wgt", k);
    snprintf(t, sizeof t, "%d", k);
    g_bitPB[k] = item(g_bitOM, name, t, bitCb, k);
  }

  // All three forms start at the same place below the address row and are left unmanaged, so that
  // showKind can bring up one of them.
  for (Widget *f : {&g_controlForm, &g_statusForm, &g_qbiteForm}) {
    const char *name = f == &g_controlForm ? "controlFieldForm_wgt"
                       : f == &g_statusForm ? "statusFieldForm_wgt"
                                            : "statusQBITEForm_wgt";
    // The control form's last row (TAVO Flag) ends at 270.
    const Dimension h = f == &g_controlForm ? 275 : 230;
    *f = XtVaCreateWidget(name, xmFormWidgetClass, g_top, XmNx, 0, XmNy, 130, XmNwidth, 500, XmNheight, h,
                          XmNresizePolicy, XmRESIZE_NONE, nullptr);
  }
  buildStatusForm();
  buildControlForm();
  buildQbiteForm();
}

void fieldConfigDiagOpen(int field) {
  if (field < 0 || field >= BM_FIELDS) return;
  // The table is loaded only when the dialog comes up. Choosing another field while it is open
  // therefore keeps the edits made so far.
  if (!fieldConfigDiagIsShown()) {
    for (int i = 0; i < BM_FIELDS; i++) fieldEditTable[i] = bitemonFields[i].def;
    showUnitItems();
    XtManageChild(g_diag);
  }
  currentField = field + 1;
  // Opening a field here also enables it, but only in the private copy: it takes effect with
  // "Apply All".
  cur().ldisabled = 0;
  fieldConfigDiagFill();
  Widget shell = XtParent(g_diag);
  if (XtIsRealized(shell)) XRaiseWindow(XtDisplay(shell), XtWindow(shell));
}

void fieldConfigDiagClose() {
  // May be called before the dialog has been created, when there is nothing to take down.
  if (g_diag) XtUnmanageChild(g_diag);
}

bool fieldConfigDiagIsShown() { return g_diag && XtIsManaged(g_diag); }

// Brings the unit items and the current field in line with the working setup, since both the unit
// count and a unit's kind decide what is shown. Needs the dialog to have been created.
void fieldConfigDiagRefresh() {
  showUnitItems();
  fieldConfigDiagFill();
}

// Shows the current entry: first the parts common to every kind, then the form for its unit.
void fieldConfigDiagFill() {
  bitemon_field_def &d = cur();
  char s[40];
  snprintf(s, sizeof s, "%3d", currentField);
  setText(g_idText, s);
  // The unit names come from the working setup and may have changed since the last fill, so all
  // eight are labelled each time, hidden ones included.
  for (int n = 1; n <= 8; n++) {
    snprintf(s, sizeof s, "%d - %.16s", n, bitemonWorkingSetup.units[n - 1].sName);
    setLabel(g_unitPB[n - 1], s);
  }
  // Corrected in the table and not only on the screen, because the value indexes the eight unit
  // buttons next and selects the form below.
  if (d.iunit > 7) d.iunit = 0;
  pick(g_unitOM, g_unitPB[d.iunit]);
  // Shown counting from 1, the reverse of what byteCb stores.
  snprintf(s, sizeof s, "%3d", d.ibyte + 1);
  setText(g_byteText, s);
  if (d.ibit > 6) d.ibit = 0;
  pick(g_bitOM, g_bitPB[d.ibit]);
  if (g_firstFill) {
    for (int i = 0; i < 9; i++) {
      setLabel(g_keyPB[i], kReserved[i]);
      XtManageChild(g_keyPB[i]);
    }
    g_firstFill = false;
  }
  snprintf(s, sizeof s, "%.19s", d.name_text);
  setText(g_nameText, s);
  // All three are taken down first, as the previous field may have been of another kind.
  XtUnmanageChild(g_statusForm);
  XtUnmanageChild(g_controlForm);
  XtUnmanageChild(g_qbiteForm);
  const bitemon_unit_info &u = unitOf(d);
  // QBITE is tested first, so a unit with both flags set gets the QBITE form.
  if (u.lQBite)
    fillQbite();
  else if (u.lcontrol_unit)
    fillControl();
  else
    fillStatus();
}
