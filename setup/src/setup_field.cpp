// The field widget library: one creator per row kind, the show, read-back,
// listing and bounds-line functions, sections, groups and page titles.
#include <Xm/CascadeB.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "setup.h"
#include "tal/motif.h"

namespace {

// These pointers form the building position of a page. setupSectionCreate sets the section,
// setupGroupCreate opens a group in it and resets the anchor, and the row creators then add to
// that group from top to bottom, so the calls must come in that order.
Widget currentSection;  // row column of the current section
Widget currentGroup;    // form of the current group
// Equal to currentGroup while the group has no rows, which tells the first row to attach to the
// form's top instead of to a sibling.
Widget rowAnchor;       // the next row goes below it
// Returned by setupFldHintCreate and overwritten by its next call, so the caller must take both
// pointers out before creating another hint row.
setupFieldRow *hintPair[2];

const char *const kRule = "=======================================================";

int rowsLive;            // row records allocated and not yet freed

// A row's records go with its first widget: a page rebuilt after "Reset to
// Defaults" destroys the old dialog, and its rows with it.
void rowDestroyed(Widget, XtPointer client, XtPointer) {
  auto *row = static_cast<setupFieldRow *>(client);
  // The widget record is reachable only through the row, so it has to be freed first.
  free(row->pWidgets);
  free(row);
  rowsLive--;
}

// The second row of a hint pair shares the first one's widget record.
void hintRowDestroyed(Widget, XtPointer client, XtPointer) {
  // Leaves pWidgets alone: it belongs to the first row of the pair, and freeing it here too would
  // release it twice.
  free(client);
  rowsLive--;
}

// Both records start zeroed, so slots and texts a creator does not fill are null or empty. The
// pair counts as one in rowsLive, matching the single decrement in rowDestroyed.
setupFieldRow *newRow(setupRowWidgets **widgets) {
  auto *row = static_cast<setupFieldRow *>(calloc(1, sizeof(setupFieldRow)));
  *widgets = static_cast<setupRowWidgets *>(calloc(1, sizeof(setupRowWidgets)));
  row->pWidgets = *widgets;
  rowsLive++;
  return row;
}

// Ties a new row's records to the life of w (its label or frame).
void ownRow(setupFieldRow *row, Widget w) { XtAddCallback(w, XmNdestroyCallback, rowDestroyed, row); }

// The label of a row: right-aligned, 9 pixels a character, 30 high, 4 below
// the anchor and 5 from the group's left edge.
Widget rowLabel(const char *label, int w) {
  XmString s = XmStringCreateLocalized(const_cast<char *>(label));
  // The width is fixed by the caller's character count, not by the text: w of 20 gives 180 pixels.
  // Rows created with the same w therefore have their value widgets lined up.
  Widget lab = XtVaCreateManagedWidget(
      "", xmLabelWidgetClass, currentGroup, XmNlabelString, s, XmNalignment, XmALIGNMENT_END, XmNwidth, 9 * w,
      XmNheight, 30, XmNrecomputeSize, False, XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 5, XmNtopAttachment,
      rowAnchor == currentGroup ? XmATTACH_FORM : XmATTACH_WIDGET, XmNtopOffset, 4, nullptr);
  // A form attachment takes no sibling, so the top widget is named only from the second row on.
  if (rowAnchor != currentGroup) XtVaSetValues(lab, XmNtopWidget, rowAnchor, nullptr);
  XmStringFree(s);
  return lab;
}

// Attaches a value widget after a widget of the row and up to 5 pixels from
// the group's right edge.
void placeValue(Widget v, Widget after, int gap, bool stretch) {
  // Uses the same top anchor as the row's label, which puts both on one line. Creators must
  // therefore move rowAnchor only after placing the value widget.
  XtVaSetValues(v, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, after, XmNleftOffset, gap, XmNtopAttachment,
                rowAnchor == currentGroup ? XmATTACH_FORM : XmATTACH_WIDGET, XmNtopOffset, 4, nullptr);
  if (rowAnchor != currentGroup) XtVaSetValues(v, XmNtopWidget, rowAnchor, nullptr);
  if (stretch) XtVaSetValues(v, XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 5, nullptr);
}

// The field comes back unmanaged so that the caller can attach it before it is shown. The row in
// XmNuserData is how setupFldReadBack finds what the field stands for.
Widget textField(setupFieldRow *row, XtCallbackProc cb) {
  Widget t = XtVaCreateWidget("", xmTextFieldWidgetClass, currentGroup, XmNheight, 30, XmNuserData, row, nullptr);
  XtAddCallback(t, XmNactivateCallback, cb, nullptr);
  // Input is taken when the field is left as well as on Enter, so an edit is not lost by clicking
  // elsewhere. The callback may therefore run twice for the same text.
  XtAddCallback(t, XmNlosingFocusCallback, cb, nullptr);
  return t;
}

// For errors found by a check: the flag lets setupBoundsShow bring up the dialog. Repair notes
// call setupBoundsAdd directly and leave the flag as it is.
void addBoundsError(const char *line) {
  lSetupBoundsError = 1;
  setupBoundsAdd(line);
}

} // namespace

int setupRowsLive() { return rowsLive; }

// ---------------------------------------------------------------- creators

setupFieldRow *setupFldTextCreate(const char *label, int w, XtCallbackProc cb) {
  setupRowWidgets *wd;
  setupFieldRow *row = newRow(&wd);
  wd->w[0] = rowLabel(label, w);
  ownRow(row, wd->w[0]);
  wd->w[1] = textField(row, cb);
  placeValue(wd->w[1], wd->w[0], 8, true);
  XtManageChild(wd->w[1]);
  // The next row hangs below this label, not below the value widget.
  rowAnchor = wd->w[0];
  return row;
}

setupFieldRow *setupFldOptionCreate(const char *label, const setupOption *table, int n, int w, XtCallbackProc cb) {
  setupRowWidgets *wd;
  setupFieldRow *row = newRow(&wd);
  wd->w[0] = rowLabel(label, w);
  ownRow(row, wd->w[0]);
  XmString *items = static_cast<XmString *>(calloc(static_cast<size_t>(n) + 1, sizeof(XmString)));
  for (int i = 0; i < n; ++i) items[i] = XmStringCreateLocalized(const_cast<char *>(table[i].sLabel));
  items[n] = XmStringCreateLocalized(const_cast<char *>("?????"));
  XmString empty = XmStringCreateLocalized(const_cast<char *>(""));
  Arg args[10];
  Cardinal k = 0;
  XtSetArg(args[k], XmNbuttonCount, n + 1); ++k;
  XtSetArg(args[k], XmNbuttons, items); ++k;
  // Motif calls this with the button's index as client data; setupFldReadBack hands that index on,
  // and setupFldOptionValue can turn it into the table's value.
  XtSetArg(args[k], XmNsimpleCallback, cb); ++k;
  XtSetArg(args[k], XmNlabelString, empty); ++k;
  XtSetArg(args[k], XmNspacing, 0); ++k;
  XtSetArg(args[k], XmNmarginWidth, 0); ++k;
  XtSetArg(args[k], XmNmarginHeight, 0); ++k;
  XtSetArg(args[k], XmNuserData, row); ++k;
  Widget opt = XmCreateSimpleOptionMenu(currentGroup, const_cast<char *>(""), args, k);
  // The menu keeps its own copies of the labels, so the strings and then their array are released.
  for (int i = 0; i <= n; ++i) XmStringFree(items[i]);
  free(items);
  XmStringFree(empty);
  Widget menu = nullptr;
  XtVaGetValues(opt, XmNsubMenuId, &menu, nullptr);
  char name[32];
  for (int i = 0; i <= n && menu; ++i) {
    // Motif gives the buttons of a simple menu these names, which is the way to reach them after
    // creation.
    snprintf(name, sizeof name, "button_%d", i);
    Widget b = XtNameToWidget(menu, name);
    if (!b) continue;
    // The callback receives the chosen button, not the option menu, so each real choice carries
    // the row itself. The extra button is unmanaged, so the user cannot pick it.
    if (i < n)
      XtVaSetValues(b, XmNuserData, row, XmNheight, 25, nullptr);
    else
      XtUnmanageChild(b);
  }
  wd->w[1] = opt;
  placeValue(opt, wd->w[0], 0, true);
  XtManageChild(opt);
  rowAnchor = wd->w[0];
  return row;
}

// Makes two rows for one line of the page: the first belongs to the text field, the second to the
// hint buttons. Separate rows are needed because typed text is read from the field, while a hint
// is read from the label of the pressed button.
setupFieldRow **setupFldHintCreate(const char *label, int w, XtCallbackProc cb, const char *const *hints, int n) {
  setupRowWidgets *wd;
  setupFieldRow *row = newRow(&wd);
  auto *second = static_cast<setupFieldRow *>(calloc(1, sizeof(setupFieldRow)));
  // Counted by hand because this row does not come from newRow; it has no widget record of its
  // own.
  rowsLive++;
  hintPair[0] = row;
  hintPair[1] = second;
  wd->w[0] = rowLabel(label, w);
  ownRow(row, wd->w[0]);
  Widget bar = XmCreateMenuBar(currentGroup, const_cast<char *>(""), nullptr, 0);
  XtVaSetValues(bar, XmNresizeWidth, False, XmNresizeHeight, False, XmNmarginWidth, 0, XmNmarginHeight, 0,
                XmNheight, 30, XmNwidth, 20, nullptr);
  placeValue(bar, wd->w[0], 9, false);
  Widget pd = XmCreatePulldownMenu(bar, const_cast<char *>("hintpdw"), nullptr, 0);
  for (int i = 0; i < n; ++i) {
    XmString s = XmStringCreateLocalized(const_cast<char *>(hints[i]));
    // Each button carries the second row, so a press can be read back by a different kind than the
    // text field's.
    Widget b = XtVaCreateManagedWidget("hintbtn", xmPushButtonWidgetClass, pd, XmNlabelString, s, XmNuserData,
                                       second, nullptr);
    XmStringFree(s);
    XtAddCallback(b, XmNactivateCallback, cb, nullptr);
  }
  XmString i = XmStringCreateLocalized(const_cast<char *>("i"));
  Widget cas = XtVaCreateManagedWidget("hintcascadebtn", xmCascadeButtonWidgetClass, bar, XmNlabelString, i,
                                       XmNalignment, XmALIGNMENT_BEGINNING, XmNheight, 24, XmNwidth, 16,
                                       XmNmarginWidth, 1, XmNmarginTop, 4, XmNsubMenuId, pd, XmNrecomputeSize,
                                       False, nullptr);
  XmStringFree(i);
  XtManageChild(bar);
  // The bar and the label are destroyed with the same group, so both rows go together, each
  // through its own callback.
  XtAddCallback(bar, XmNdestroyCallback, hintRowDestroyed, second);
  wd->w[1] = textField(row, cb);
  // Placed after the hint bar instead of after the label, then stretched over what is left of the
  // line.
  placeValue(wd->w[1], bar, 5, true);
  XtManageChild(wd->w[1]);
  wd->w[2] = bar;
  wd->w[3] = pd;
  wd->w[4] = cas;
  *second = *row;
  // The copy just made also gave the second row the shared pWidgets pointer. Whatever is set in
  // one row from here on does not reach the other.
  rowAnchor = wd->w[0];
  return hintPair;
}

setupFieldRow *setupFldToggleCreate(const char *label, const char *offText, const char *onText, int w,
                                    XtCallbackProc cb) {
  setupRowWidgets *wd;
  setupFieldRow *row = newRow(&wd);
  wd->w[0] = rowLabel(label, w);
  ownRow(row, wd->w[0]);
  // Created without a label; setupFldToggleShow fills it in from the two texts kept in the row.
  Widget t = XtVaCreateWidget("setuptgl", xmToggleButtonWidgetClass, currentGroup, XmNuserData, row, XmNheight, 30,
                              XmNalignment, XmALIGNMENT_BEGINNING, nullptr);
  XtAddCallback(t, XmNvalueChangedCallback, cb, nullptr);
  placeValue(t, wd->w[0], 7, true);
  XtManageChild(t);
  wd->w[1] = t;
  // The off text sits in sText, the field that holds the number format in rows shown by
  // setupFldTextShow.
  snprintf(row->sText, sizeof row->sText, "%s", offText);
  snprintf(row->sTextOn, sizeof row->sTextOn, "%s", onText);
  rowAnchor = wd->w[0];
  return row;
}

// Builds a frame whose title child holds the Help button, with the section title as a label at the
// upper left and a row column as the work area. The children are managed here, but the frame is
// left for the caller to manage.
setupFieldRow *setupSectionCreate(Widget parent, const char *title, XtCallbackProc cb) {
  setupRowWidgets *wd;
  setupFieldRow *row = newRow(&wd);
  Widget frame = XtVaCreateWidget("setupframe", xmFrameWidgetClass, parent, XmNshadowType, XmSHADOW_OUT, nullptr);
  Widget form = XtVaCreateWidget("", xmFormWidgetClass, frame, XmNchildType, XmFRAME_TITLE_CHILD,
                                 XmNchildHorizontalAlignment, XmALIGNMENT_END, XmNshadowThickness, 0, nullptr);
  XmString help = XmStringCreateLocalized(const_cast<char *>("Help"));
  // Carries the section's row, so a press of Help can go through setupFldReadBack, which reports a
  // section without data.
  Widget pb = XtVaCreateWidget("setupframepb", xmPushButtonWidgetClass, form, XmNlabelString, help, XmNuserData, row,
                               XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                               XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, XmNleftOffset, 3,
                               XmNrightOffset, 3, XmNtopOffset, 0, XmNbottomOffset, 0, nullptr);
  XmStringFree(help);
  XtAddCallback(pb, XmNactivateCallback, cb, nullptr);
  XmString t = XmStringCreateLocalized(const_cast<char *>(title));
  Widget lab = XtVaCreateWidget("setupframelab", xmLabelWidgetClass, frame, XmNchildType, XmFRAME_GENERIC_CHILD,
                                XmNlabelString, t, XmNx, 10, XmNy, 0,
                                nullptr);
  XmStringFree(t);
  Widget rc = XtVaCreateWidget("", xmRowColumnWidgetClass, frame, XmNspacing, 0, XmNmarginWidth, 0, XmNmarginHeight,
                               0, XmNchildType, XmFRAME_WORKAREA_CHILD, nullptr);
  XtManageChild(form);
  XtManageChild(pb);
  XtManageChild(lab);
  XtManageChild(rc);
  wd->w[0] = frame;
  // A section has no row label, so its records are tied to the frame instead.
  ownRow(row, frame);
  wd->w[1] = form;
  wd->w[2] = pb;
  wd->w[3] = lab;
  // currentGroup still points into the previous section at this stage, so setupGroupCreate has to
  // be called before any row is added.
  currentSection = rc;
  return row;
}

// The group is returned unmanaged; the caller manages it, typically once its rows are in place.
Widget setupGroupCreate() {
  currentGroup = XtVaCreateWidget("", xmFormWidgetClass, currentSection, XmNshadowThickness, 0,
                                  XmNverticalSpacing, 10, nullptr);
  // The group standing as its own anchor marks it as empty.
  rowAnchor = currentGroup;
  return currentGroup;
}

// ---------------------------------------------------------------- show

void setupFldTextShow(Widget text, double value) {
  setupFieldRow *row = nullptr;
  XtVaGetValues(text, XmNuserData, &row, nullptr);
  char buf[120];
  // sText is used as a printf format and must take exactly one double. A widget without a row
  // falls back to "%g".
  snprintf(buf, sizeof buf, row ? row->sText : "%g", value);
  XmTextFieldSetString(text, buf);
}

// Produces at most 80 characters plus the terminator, for both the text field and the listing.
// Masked strings become stars, padded ones lose their trailing blanks, and others end at the first
// null or at len.
void setupFldStringText(char out[81], const char *s, int len, int flags) {
  if (flags & SETUP_STR_MASKED) {
    // The number of stars comes from the field's size and not from its content: len of 9 gives
    // eight stars whatever is stored. A len of 0 or 1 gives an empty text.
    int n = len - 1 > 80 ? 80 : (len - 1 < 0 ? 0 : len - 1);
    memset(out, '*', static_cast<size_t>(n));
    out[n] = 0;
  } else if (flags & SETUP_STR_PADDED) {
    // A padded string need not contain a null, so the copy is bounded by len and terminated here.
    // The four characters "AB  " end up as "AB".
    int n = len < 79 ? len : 79;
    memcpy(out, s, static_cast<size_t>(n));
    out[n] = 0;
    out[strnlen(out, static_cast<size_t>(n))] = 0;
    size_t e = strlen(out);
    while (e > 0 && out[e - 1] == ' ') out[--e] = 0;
  } else {
    int n = len < 80 ? len : 80;
    // Looks no further than len or 80 characters, so a string without its null is still read
    // within bounds.
    size_t m = strnlen(s, static_cast<size_t>(n));
    memcpy(out, s, m);
    out[m] = 0;
  }
  // Bytes that cannot be printed show as dots, which keeps the length visible. The cast matters
  // because isprint is undefined for negative char values.
  for (char *p = out; *p; ++p)
    if (!isprint(static_cast<unsigned char>(*p))) *p = '.';
}

void setupFldStringShow(Widget text, const char *s, int len, int flags) {
  char buf[81];
  setupFldStringText(buf, s, len, flags);
  XmTextFieldSetString(text, buf);
}

void setupFldOptionShow(Widget option, int32_t value, const setupOption *table, int n) {
  int i = 0;
  while (i < n && table[i].iValue != value) ++i;
  Widget menu = nullptr;
  XtVaGetValues(option, XmNsubMenuId, &menu, nullptr);
  char name[32];
  snprintf(name, sizeof name, "button_%d", i);
  Widget b = menu ? XtNameToWidget(menu, name) : nullptr;
  if (b) XtVaSetValues(option, XmNmenuHistory, b, nullptr);
}

void setupFldToggleShow(Widget toggle, uint8_t value) {
  setupFieldRow *row = nullptr;
  XtVaGetValues(toggle, XmNuserData, &row, nullptr);
  if (!row) return;
  // Any nonzero value counts as on.
  XmString s = XmStringCreateLocalized(value ? row->sTextOn : row->sText);
  XtVaSetValues(toggle, XmNlabelString, s, nullptr);
  XmStringFree(s);
}

// ---------------------------------------------------------------- read back

int setupFldReadBack(Widget w, XtPointer client, setupPageFunction page) {
  // Finds the row through the widget's XmNuserData and passes the new value to the page function
  // in the form its kind calls for. The pointers handed over refer to locals or to text freed
  // right after, so the page must copy what it wants to keep.
  setupFieldRow *row = nullptr;
  XtVaGetValues(w, XmNuserData, &row, nullptr);
  if (!row) return 0;
  double x = 0;
  char *end = nullptr;
  switch (row->iKind) {
  case SETUP_KIND_STRING: {
    char *t = XmTextFieldGetString(w);
    page(SETUP_OP_CHANGE, row, t);
    XtFree(t);
    break;
  }
  case SETUP_KIND_NUMBER: {
    char *t = XmTextFieldGetString(w);
    x = strtod(t, &end);
    // strtod leaves end at the start when it finds no number, and the page then gets null: "abc"
    // gives null, while "12abc" gives 12.
    page(SETUP_OP_CHANGE, row, end == t ? nullptr : &x);
    XtFree(t);
    break;
  }
  case SETUP_KIND_OPTION:
    // The client data is passed through unchanged; for an option menu it is the button index
    // stored in the pointer itself, not an address.
    page(SETUP_OP_CHANGE, row, client);
    break;
  case SETUP_KIND_TOGGLE: {
    uint8_t b = XmToggleButtonGetState(w) ? 1 : 0;
    page(SETUP_OP_CHANGE, row, &b);
    break;
  }
  case SETUP_KIND_HINT_NUMBER: {
    // Here w is the pressed hint button, so the number is taken from its label.
    const char *t = sLabelText(w);
    x = strtod(t, &end);
    page(SETUP_OP_CHANGE, row, end == t ? nullptr : &x);
    break;
  }
  case SETUP_KIND_HINT_STRING:
    page(SETUP_OP_CHANGE, row, const_cast<char *>(sLabelText(w)));
    break;
  case SETUP_KIND_SECTION:
    page(SETUP_OP_CHANGE, row, nullptr);
    break;
  default:
    break;
  }
  return 0;
}

// The counterpart of setupFldStringText: writes the edited text into a field of len bytes in the
// form its flags ask for.
void setupFldStringGet(const char *text, char *d, int len, int flags) {
  if (len <= 0) return;
  size_t tl = strlen(text);
  if (flags & SETUP_STR_MASKED) {
    // Text that still begins with len - 1 stars is taken as the untouched mask, and the stored
    // string is kept. For len of 9, eight stars change nothing; a shorter or different text
    // replaces the string.
    bool unchanged = tl >= static_cast<size_t>(len - 1);
    for (int i = 0; unchanged && i < len - 1; ++i) unchanged = text[i] == '*';
    if (unchanged) return;
  }
  if (flags & SETUP_STR_PADDED) {
    // Fills the rest with blanks and writes no null: "AB" in a field of 4 is stored as "AB  ".
    // Longer text is cut at len.
    size_t n = tl < static_cast<size_t>(len) ? tl : static_cast<size_t>(len);
    memcpy(d, text, n);
    for (size_t i = n; i < static_cast<size_t>(len); ++i) d[i] = ' ';
    return;
  }
  strncpy(d, text, static_cast<size_t>(len));
  // strncpy adds no null when the text fills the field, so the last byte is reserved for it and at
  // most len - 1 characters are kept.
  d[len - 1] = 0;
}

int32_t setupFldOptionValue(int index, const setupOption *table, int n) {
  if (index < 0 || index >= n) index = 0;
  return table[index].iValue;
}

// ---------------------------------------------------------------- listing lines

void setupFldTextList(FILE *f, const char *label, const char *labelFormat, double value, const char *valueFormat) {
  // Both formats come from the caller: labelFormat must take one string and valueFormat one
  // double.
  fprintf(f, labelFormat, label);
  fprintf(f, valueFormat, value);
  fprintf(f, "\n");
}

void setupFldStringList(FILE *f, const char *label, const char *labelFormat, const char *s, int len, int flags) {
  char buf[81];
  // Goes through the same conversion as the text field, so a masked string is listed as stars too.
  setupFldStringText(buf, s, len, flags);
  fprintf(f, labelFormat, label);
  fprintf(f, "%s\n", buf);
}

void setupFldOptionList(FILE *f, const char *label, const char *labelFormat, int32_t value,
                        const setupOption *table, int n) {
  fprintf(f, labelFormat, label);
  for (int i = 0; i < n; ++i)
    if (table[i].iValue == value) {
      fprintf(f, "%s\n", table[i].sLabel);
      return;
    }
  // No entry matched; the listing shows the same text as the extra button of the option menu.
  fprintf(f, "?????\n");
}

void setupFldToggleList(FILE *f, const char *label, const char *labelFormat, uint32_t value, const char *offText,
                        const char *onText) {
  fprintf(f, labelFormat, label);
  fprintf(f, "%s\n", value ? onText : offText);
}

void setupSectionList(FILE *f, const char *title) { fprintf(f, "\n%s\n", title); }

void setupPageListBanner(FILE *f, const char *title) { fprintf(f, "\n\n%s\n%s\n%s\n", kRule, title, kRule); }

// ---------------------------------------------------------------- bounds lines

void setupFldRangeError(const char *label, double value, double min, double max, double scale, const char *format) {
  char fmt[300], line[600];
  // Builds the final format first: %%s turns into %s and the value format is inserted three times.
  // With "%.1f", scale 10, value 250 and limits 0 to 200, label X gives "X:  25.0   (range 0.0 to
  // 20.0)".
  snprintf(fmt, sizeof fmt, "%%s:  %s   (range %s to %s)", format, format, format);
  snprintf(line, sizeof line, fmt, label, value / scale, min / scale, max / scale);
  addBoundsError(line);
}

// Uses the same two-step format as the range error, with the new value first: 200 after 250 at
// scale 10 and "%.1f" reads "20.0  was 25.0". It does not raise the error flag.
void setupFldRepairNote(const char *label, double nv, double old, double scale, const char *format) {
  char fmt[300], line[600];
  snprintf(fmt, sizeof fmt, "%%s:  %s  was %s", format, format);
  snprintf(line, sizeof line, fmt, label, nv / scale, old / scale);
  setupBoundsAdd(line);
}

void setupFldStringMissingNull(const char *label, char *s, int len) {
  // Changes the caller's string: its last byte is overwritten so that printing it below stops
  // inside the field. len must be at least 1.
  s[len - 1] = 0;
  char line[400];
  snprintf(line, sizeof line, "%s:  %s   Missing NULL", label, s);
  addBoundsError(line);
}

// Expects a string that already ends in a null; unlike setupFldStringMissingNull it changes
// nothing and raises no flag.
void setupFldStringAddedNull(const char *label, const char *s) {
  char line[400];
  snprintf(line, sizeof line, "%s:  %s  Added NULL", label, s);
  setupBoundsAdd(line);
}

void setupFldOptionError(const char *label) {
  char line[200];
  snprintf(line, sizeof line, "%s:  ?????", label);
  addBoundsError(line);
}

void setupFldOptionRepairNote(const char *label, const char *newLabel) {
  char line[300];
  snprintf(line, sizeof line, "%s:  %s", label, newLabel);
  setupBoundsAdd(line);
}

void setupFldToggleRangeError(const char *label, uint32_t value, uint32_t min, uint32_t max) {
  // The values are printed as single bytes, so only the low eight bits show: 258 would appear as
  // 2.
  char line[200];
  snprintf(line, sizeof line, "%s:  %d   (range %d and %d)", label, static_cast<uint8_t>(value),
           static_cast<uint8_t>(min), static_cast<uint8_t>(max));
  addBoundsError(line);
}

void setupFldToggleRepairNote(const char *label, uint32_t nv, uint32_t old) {
  char line[200];
  snprintf(line, sizeof line, "%s:  %d  was %d", label, static_cast<uint8_t>(nv), static_cast<uint8_t>(old));
  setupBoundsAdd(line);
}

// Adds its lines without raising the error flag, so a page heading alone does not make
// setupBoundsShow open the dialog.
void setupPageBoundsBanner(const char *title) {
  setupBoundsAdd(" ");
  setupBoundsAdd(kRule);
  setupBoundsAdd(title);
  setupBoundsAdd(kRule);
}

// ---------------------------------------------------------------- titles and help

void setupPageTitleSet(Widget formDialog, Widget helpPulldown, const char *title, const char *helpFile) {
  XmString t = XmStringCreateLocalized(const_cast<char *>(title));
  XtVaSetValues(formDialog, XmNdialogTitle, t, nullptr);
  XmStringFree(t);
  // Stores the pointer itself and not a copy of the name, so helpFile must stay valid as long as
  // the pulldown can be used.
  XtVaSetValues(helpPulldown, XmNuserData, helpFile, nullptr);
}

void setupSectionHelp(const char *helpFile) { setupHelpOpen(helpFile, 0); }
