// Interrogate Menu (the four BITE commands to all units or to one status
// unit) and the Panel Options dialog (title and background picture).
#include <Xm/CascadeB.h>
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/MessageB.h>
#include <Xm/MwmUtil.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bitemon/bitemon.h"
#include "tal/motif.h"
#include "tal/process.h"

namespace {

XmString xms(const char *t) { return XmStringCreateLocalized(const_cast<char *>(t)); }
// The row number travels in the pointer value itself, so callbacks need no allocated client data
// and nothing has to be freed. numOf undoes the cast.
XtPointer num(int v) { return reinterpret_cast<XtPointer>(static_cast<intptr_t>(v)); }
int numOf(XtPointer p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }

// ---------------------------------------------------------------- Interrogate Menu
Widget g_inter = nullptr;
// Index 0 is the row for all units and 1 to 8 are the rows of single units. interDiagCreate fills
// the arrays once; interDiagFill then only relabels, shows and hides these widgets.
Widget g_rowForm[9], g_rowLabel[9], g_rowReset[9];

// Row 0 sends the code to all units. Row n from 1 to 8 sends it to units[n - 1], so row 3 uses
// units[2]. The unit id is read at the moment of the click, so it follows the current working
// setup. Other row numbers send nothing.
void sendCommand(int row, int code) {
  if (row == 0) {
    iBiteSCmd(code);
  } else if (row >= 1 && row <= 8) {
    iBiteUCmd(code, bitemonWorkingSetup.units[row - 1].iunit_id);
  }
}

// This and the next three callbacks differ only in the command letter. Each takes its row from the
// client data that rowButton attached.
void interrogateCb(Widget, XtPointer d, XtPointer) { sendCommand(numOf(d), 'M'); }
void sampleCb(Widget, XtPointer d, XtPointer) { sendCommand(numOf(d), 'D'); }
void resetCb(Widget, XtPointer d, XtPointer) { sendCommand(numOf(d), 'C'); }
void setValsCb(Widget, XtPointer d, XtPointer) { sendCommand(numOf(d), 'F'); }
void interCloseCb(Widget, XtPointer, XtPointer) { interDiagClose(); }

Widget rowButton(Widget form, const char *name, const char *text, int x, int y, int w, XtCallbackProc cb, int row) {
  XmString s = xms(text);
  Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, form, XmNlabelString, s, XmNx, x, XmNy, y,
                                     XmNwidth, w, XmNheight, 25, nullptr);
  // The widget keeps its own copy of the label, so the string is freed here.
  XmStringFree(s);
  XtAddCallback(b, XmNactivateCallback, cb, num(row));
  return b;
}

// Brings the rows in line with the working setup: unit names, which rows are visible, whether
// Reset can be pressed, and the dialog height. It needs the widgets from interDiagCreate.
void interDiagFill() {
  bool op = bitemonIsOperator();
  // Only eight unit rows exist, so a larger setup is cut to its first eight units.
  int count = bitemonWorkingSetup.iunit_cnt > 8 ? 8 : bitemonWorkingSetup.iunit_cnt;
  int shown = count;
  XtSetSensitive(g_rowReset[0], op ? True : False);
  for (int n = 1; n <= 8; n++) {
    if (n > count) {
      XtUnmanageChild(g_rowForm[n]);
    } else if (bitemonWorkingSetup.units[n - 1].lcontrol_unit) {
      // A control unit gets no row, but it keeps its number. The later rows are not renumbered,
      // because sendCommand relies on row n meaning units[n - 1].
      XtUnmanageChild(g_rowForm[n]);
      shown--;
    } else {
      // Sixteen characters of the name plus the terminator fill the buffer exactly.
      char text[17];
      snprintf(text, sizeof text, "%.16s", bitemonWorkingSetup.units[n - 1].sName);
      XmString s = xms(text);
      XtVaSetValues(g_rowLabel[n], XmNlabelString, s, nullptr);
      XmStringFree(s);
      // Reset can be pressed only by an operator; the other three buttons stay enabled for
      // everyone.
      XtSetSensitive(g_rowReset[n], op ? True : False);
      XtManageChild(g_rowForm[n]);
    }
  }
  // Each visible unit adds 40 to a base of 110. Five units with one control unit among them leave
  // shown at 4, which gives 4 * 40 + 110 = 270.
  XtVaSetValues(XtParent(g_inter), XmNheight, 40 * shown + 110, nullptr);
}

// ---------------------------------------------------------------- Panel Options
Widget g_options = nullptr, g_titleText = nullptr, g_gifText = nullptr;
Widget g_pictureButtons[32];
// Room for the 80 characters that panelOptionsDiagCreate copies, plus the terminator.
char g_pictureDir[81];
// This index and g_optionsPanel are set on each opening and tell optionsApply which definition to
// write and which panel to redraw.
int g_optionsDef = 0;
bitemonPanel *g_optionsPanel = nullptr;

// Shared by "<None>" and the picture entries: the label of the chosen button goes into the picture
// field. The definition stays unchanged until OK or Apply.
void panelOptionsPick(Widget w, XtPointer, XtPointer) { XmTextFieldSetString(g_gifText, const_cast<char *>(sLabelText(w))); }

// Copies both text fields into the panel definition, marks the setup as unsaved and redraws the
// panel if it still exists. The definition is updated even when the panel is gone.
void optionsApply() {
  if (g_optionsDef < 0 || g_optionsDef >= BM_PANELS) return;
  bitemonWgt_Panel &d = bitemonDefs[g_optionsDef].p;
  char *gif = XmTextFieldGetString(g_gifText);
  char *title = XmTextFieldGetString(g_titleText);
  // Clearing the whole field first leaves no remains of a longer old name behind the new
  // terminator. The title below is treated the same way.
  memset(d.sNewPanelGIFFile, 0, sizeof d.sNewPanelGIFFile);
  snprintf(d.sNewPanelGIFFile, sizeof d.sNewPanelGIFFile, "%s", gif);
  memset(d.sNewPanelTitle, 0, sizeof d.sNewPanelTitle);
  snprintf(d.sNewPanelTitle, sizeof d.sNewPanelTitle, "%s", title);
  // XmTextFieldGetString returns allocated copies that the caller must release.
  XtFree(gif);
  XtFree(title);
  biteSetupUnsaved = 1;
  // A panel deleted since the opening has no drawing area any more.
  if (g_optionsPanel && paneldiagExists(g_optionsPanel) && g_optionsPanel->defIndex == g_optionsDef) {
    paneldiagBackground(g_optionsPanel);
    paneldiagRepaint(g_optionsPanel);
  }
}

void optionsOkCb(Widget, XtPointer, XtPointer) {
  optionsApply();
  panelOptionsDiagClose();
}
void optionsApplyCb(Widget, XtPointer, XtPointer) { optionsApply(); }
void optionsCancelCb(Widget, XtPointer, XtPointer) { panelOptionsDiagClose(); }

}  // namespace

void interDiagCreate(Widget parent) {
  Widget shell = XtVaCreatePopupShell("dialogShell", xmDialogShellWidgetClass, parent, XmNx, 933, XmNy, 57, XmNwidth,
                                      530, XmNheight, 440, XmNmwmDecorations,
                                      MWM_DECOR_BORDER | MWM_DECOR_RESIZEH | MWM_DECOR_TITLE, nullptr);
  XmString title = xms("Interrogate Menu"), close = xms("Close");
  // Created unmanaged, so nothing appears until interDiagOpen manages it. With XmNautoUnmanage
  // off, the Close button works only through interCloseCb.
  g_inter = XtVaCreateWidget("interDiag", xmMessageBoxWidgetClass, shell, XmNdialogType, XmDIALOG_TEMPLATE,
                             XmNdialogTitle, title, XmNokLabelString, close, XmNautoUnmanage, False, XmNdefaultPosition, False, XmNmarginWidth, 5,
                             XmNmarginHeight, 5, XmNshadowThickness, 2, XmNshadowType, XmSHADOW_OUT, nullptr);
  XmStringFree(title);
  XmStringFree(close);
  // The template may have no Cancel or Help button, hence the null tests before hiding them.
  if (Widget c = XmMessageBoxGetChild(g_inter, XmDIALOG_CANCEL_BUTTON)) XtUnmanageChild(c);
  if (Widget c = XmMessageBoxGetChild(g_inter, XmDIALOG_HELP_BUTTON)) XtUnmanageChild(c);
  XtAddCallback(g_inter, XmNokCallback, interCloseCb, nullptr);
  Widget form = XtVaCreateManagedWidget("form1", xmFormWidgetClass, g_inter, XmNx, 7, XmNy, 7, XmNwidth, 516,
                                        XmNheight, 373, nullptr);
  Widget rc = XtVaCreateManagedWidget("rowColumn1", xmRowColumnWidgetClass, form, XmNorientation, XmVERTICAL,
                                      XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM,
                                      XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
  for (int row = 0; row <= 8; row++) {
    char fname[32], lname[32], n1[32], n2[32], n3[32], n4[32];
    if (row == 0) {
      snprintf(fname, sizeof fname, "interAllFrm_wgt");
      snprintf(lname, sizeof lname, "interAllLab_wgt");
      snprintf(n1, sizeof n1, "interAllPB_wgt");
      snprintf(n2, sizeof n2, "sampAllPB_wgt");
      snprintf(n3, sizeof n3, "resetAllPB_wgt");
      snprintf(n4, sizeof n4, "setValuesAllPB_wgt");
    } else {
      snprintf(fname, sizeof fname, "inter%dFrm_wgt", row);
      snprintf(lname, sizeof lname, "inter%dLab_wgt", row);
      snprintf(n1, sizeof n1, "inter%dPB_wgt", row);
      snprintf(n2, sizeof n2, "samp%dPB_wgt", row);
      snprintf(n3, sizeof n3, "reset%dPB_wgt", row);
      snprintf(n4, sizeof n4, "setValues%dPB_wgt", row);
    }
    // The rows are children of a RowColumn, so unmanaging one lets the rows below it move up.
    g_rowForm[row] = XtVaCreateManagedWidget(fname, xmFormWidgetClass, rc, XmNwidth, 510, XmNheight, 35,
                                             XmNborderWidth, 0, XmNshadowThickness, 0, nullptr);
    // Placeholder text for the unit rows, which interDiagFill replaces before they are shown. Only
    // row 0 keeps "All Bite Units".
    XmString s = xms(row == 1 ? "1234567890123456" : "All Bite Units");
    g_rowLabel[row] = XtVaCreateManagedWidget(lname, xmLabelWidgetClass, g_rowForm[row], XmNlabelString, s, XmNx, 5,
                                              XmNy, 5, XmNwidth, 150, XmNheight, 25, XmNalignment, XmALIGNMENT_END,
                                              XmNrecomputeSize, False, nullptr);
    XmStringFree(s);
    rowButton(g_rowForm[row], n1, "Interrogate", row == 0 ? 159 : 160, row == 0 ? 4 : 5, 110, interrogateCb, row);
    rowButton(g_rowForm[row], n2, "Sample", 275, 5, 70, sampleCb, row);
    // Reset is the only button whose widget is kept, since interDiagFill has to change its
    // sensitivity later.
    g_rowReset[row] = rowButton(g_rowForm[row], n3, "Reset", 350, 5, 70, resetCb, row);
    rowButton(g_rowForm[row], n4, "SetVals", 425, 5, 80, setValsCb, row);
  }
}

void interDiagOpen() {
  // Filling before managing makes the dialog come up with current names and the right height.
  interDiagFill();
  XtManageChild(g_inter);
  Widget shell = XtParent(g_inter);
  // The shell has a window to raise only once it is realized. Raising helps when the dialog is
  // already open behind others.
  if (XtIsRealized(shell)) XRaiseWindow(XtDisplay(shell), XtWindow(shell));
}

void interDiagClose() {
  if (g_inter) XtUnmanageChild(g_inter);
}

bool interDiagIsShown() { return g_inter && XtIsManaged(g_inter); }

// A hidden dialog needs no update, because interDiagOpen fills it again anyway.
void interDiagRefresh() {
  if (interDiagIsShown()) interDiagFill();
}

// Writes up to max sorted .gif names, without their directory, into names and returns how many
// were stored. The result is 0 when the directory can't be opened. A null or empty directory means
// the current one.
int panelOptionsListPictures(const char *directory, char names[][30], int max) {
  // The directory is read and the names matched here: no shell sees them.
  std::string dir = directory && *directory ? directory : "./";
  std::string path = dir;
  std::string prefix;
  // "/img/" lists every picture in /img/, while "/img/bg" lists those in /img/ whose names begin
  // with "bg". "bg" without a slash searches the current directory.
  if (!dir.empty() && dir.back() != '/') {   // "ls <dir>*.gif": the last part is a name prefix
    size_t slash = dir.rfind('/');
    prefix = slash == std::string::npos ? dir : dir.substr(slash + 1);
    path = slash == std::string::npos ? "./" : dir.substr(0, slash + 1);
  }
  DIR *d = opendir(path.c_str());
  if (!d) return 0;
  std::vector<std::string> found;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    // The length test comes first so that size() - 4 below can't wrap around. It also keeps prefix
    // and ending from overlapping: prefix "bg" needs at least six characters, as in "bg.gif".
    if (name.size() < 4 + prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.compare(name.size() - 4, 4, ".gif") != 0) continue;
    if (name[0] == '.' && prefix.empty()) continue;   // the shell's pattern skips hidden files
    found.push_back(name);
  }
  closedir(d);
  // readdir gives no fixed order. Sorting before the limit is applied means the first max names in
  // order are kept.
  std::sort(found.begin(), found.end());
  int n = 0;
  for (const std::string &name : found) {
    if (n >= max) break;
    // 29 characters and the terminator fill an entry of 30. A skipped name uses up no slot, so a
    // later one can take its place.
    if (name.size() > 29) continue;   // longer names do not fit a picture entry
    snprintf(names[n], 30, "%s", name.c_str());
    n++;
  }
  return n;
}

void panelOptionsDiagCreate(Widget parent) {
  const char *env = getenv("TAVO_IMAGES");
  // The directory is read from the environment once, at creation. If the variable is unset the
  // text stays empty, and the listing falls back to the current directory.
  snprintf(g_pictureDir, sizeof g_pictureDir, "%.80s", env ? env : "");
  Widget shell = XtVaCreatePopupShell("dialogShell", xmDialogShellWidgetClass, parent, XmNx, 622, XmNy, 189,
                                      XmNwidth, 534, XmNheight, 155, XmNmwmDecorations,
                                      MWM_DECOR_BORDER | MWM_DECOR_RESIZEH | MWM_DECOR_TITLE, nullptr);
  XmString title = xms("Panel Options"), ok = xms("OK"), apply = xms("Apply"), cancel = xms("Cancel");
  // The three template buttons are given new roles: the Cancel slot becomes Apply and the Help
  // slot becomes Cancel. The callbacks below follow that mapping, not the Motif names.
  g_options = XtVaCreateWidget("panelOptionsDiag", xmMessageBoxWidgetClass, shell, XmNdialogType, XmDIALOG_TEMPLATE,
                               XmNdialogTitle, title, XmNautoUnmanage, False, XmNdefaultPosition, False, XmNmarginWidth, 5,
                               XmNmarginHeight, 5, XmNokLabelString, ok, XmNcancelLabelString, apply, XmNhelpLabelString, cancel, nullptr);
  XmStringFree(title);
  XmStringFree(ok);
  XmStringFree(apply);
  XmStringFree(cancel);
  XtAddCallback(g_options, XmNokCallback, optionsOkCb, nullptr);
  XtAddCallback(g_options, XmNcancelCallback, optionsApplyCb, nullptr);
  XtAddCallback(g_options, XmNhelpCallback, optionsCancelCb, nullptr);
  Widget form = XtVaCreateManagedWidget("form2", xmFormWidgetClass, g_options, XmNx, 6, XmNy, 6, XmNwidth, 522,
                                        XmNheight, 90, XmNshadowThickness, 0, nullptr);
  XmString l7 = xms("Panel Title");
  XtVaCreateManagedWidget("label7", xmLabelWidgetClass, form, XmNlabelString, l7, XmNx, 10, XmNy, 10, XmNwidth, 105,
                          XmNheight, 35, XmNalignment, XmALIGNMENT_BEGINNING, nullptr);
  XmStringFree(l7);
  g_titleText = XtVaCreateManagedWidget("panelTitleTxtF_wgt", xmTextFieldWidgetClass, form, XmNx, 125, XmNy, 10,
                                        XmNwidth, 390, XmNheight, 30, nullptr);
  // XmStringGenerate turns the newline into a line break, giving a label of two lines.
  XmString l1 = XmStringGenerate(const_cast<char *>("Background\nImage"), nullptr, XmCHARSET_TEXT, nullptr);
  XtVaCreateManagedWidget("label1", xmLabelWidgetClass, form, XmNlabelString, l1, XmNx, 10, XmNy, 45, XmNwidth, 105,
                          XmNheight, 35, XmNalignment, XmALIGNMENT_BEGINNING, nullptr);
  XmStringFree(l1);
  Widget bar = XmCreateMenuBar(form, const_cast<char *>("overlayFileMB_wgt"), nullptr, 0);
  XtVaSetValues(bar, XmNx, 125, XmNy, 45, XmNwidth, 30, XmNheight, 30, XmNmarginWidth, 0, XmNmarginHeight, 0,
                nullptr);
  Widget pane = XmCreatePulldownMenu(bar, const_cast<char *>("overlayFilePane_wgt"), nullptr, 0);
  // The picture menu opens from "..." (a blank cascade showed nothing).
  XmString empty = xms("..."), none = xms("<None>"), blank = xms(" ");
  XtVaCreateManagedWidget("menuBar_top_b1", xmCascadeButtonWidgetClass, bar, XmNlabelString, empty, XmNsubMenuId, pane,
                          XmNshadowThickness, 0, XmNmarginWidth, 2, nullptr);
  Widget nb = XtVaCreateManagedWidget("overlayFileNonePB_wgt", xmPushButtonWidgetClass, pane, XmNlabelString, none,
                                      nullptr);
  XtAddCallback(nb, XmNactivateCallback, panelOptionsPick, nullptr);
  // All 32 entries are created once with a blank label. panelOptionsDiagOpen labels and shows as
  // many as it finds pictures for and hides the rest.
  for (int i = 0; i < 32; i++) {
    char name[32];
    snprintf(name, sizeof name, "overlayFile%dPB_wgt", i);
    g_pictureButtons[i] = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, pane, XmNlabelString, blank, nullptr);
    XtAddCallback(g_pictureButtons[i], XmNactivateCallback, panelOptionsPick, nullptr);
  }
  XmStringFree(empty);
  XmStringFree(none);
  XmStringFree(blank);
  XtManageChild(bar);
  // Not editable, so its text comes only from the menu or from the definition loaded on opening.
  g_gifText = XtVaCreateManagedWidget("gifFileTxtF_wgt", xmTextFieldWidgetClass, form, XmNx, 150, XmNy, 45, XmNwidth,
                                      365, XmNheight, 30, XmNeditable, False, nullptr);
}

// Loads the definition into the fields, reads the picture directory again and shows the dialog at
// x, y. defIndex must be a valid index into bitemonDefs, as it is used at once. The panel pointer
// is only stored here.
void panelOptionsDiagOpen(int defIndex, int x, int y, bitemonPanel *panel) {
  g_optionsDef = defIndex;
  g_optionsPanel = panel;
  const bitemonWgt_Panel &d = bitemonDefs[defIndex].p;
  char text[40];
  snprintf(text, sizeof text, "%.32s", d.sNewPanelTitle);
  XmTextFieldSetString(g_titleText, text);
  snprintf(text, sizeof text, "%.20s", d.sNewPanelGIFFile);
  XmTextFieldSetString(g_gifText, text);
  char names[32][30];
  int count = panelOptionsListPictures(g_pictureDir, names, 32);
  for (int i = 0; i < 32; i++) {
    if (i < count) {
      XmString s = xms(names[i]);
      XtVaSetValues(g_pictureButtons[i], XmNlabelString, s, nullptr);
      XmStringFree(s);
      XtManageChild(g_pictureButtons[i]);
    } else {
      XtUnmanageChild(g_pictureButtons[i]);
    }
  }
  XtManageChild(g_options);
  Widget shell = XtParent(g_options);
  // The given position holds because XmNdefaultPosition is False; otherwise Motif would centre the
  // dialog over its parent.
  XtVaSetValues(shell, XmNx, x, XmNy, y, nullptr);
  if (XtIsRealized(shell)) XRaiseWindow(XtDisplay(shell), XtWindow(shell));
}

// Only hides the dialog. Edits that were not applied are lost, since the next opening reloads both
// fields from the definition.
void panelOptionsDiagClose() {
  if (g_options) XtUnmanageChild(g_options);
}
