// The window tree of tsvault: the main window with its menu bar, the
// directory strip, TS Source, Action, Playback Options, Action Status, the
// Filter frame, the list heading and the file list with its popup menu;
// and the two dialogs Edit Directories and Init Directory.
#include <Xm/CascadeB.h>
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/MainW.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Scale.h>
#include <Xm/ScrolledW.h>
#include <Xm/Separator.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "tal/motif.h"
#include "tal/printglue.h"
#include "tsvault.h"

namespace {

// Builds the widget tree of the main window and of the two dialogs from small helpers, and stores
// in W the widgets that other code later reads or changes. The frames and their contents sit at
// fixed pixel positions inside forms that do not resize, while the dialogs use form attachments
// and a row column. Actions are bound here by callback plus a small integer, cast to a pointer,
// that tells the buttons of one menu apart. Labels such as "0000", "aaa" and "/tmp" only hold a
// place until the start-up code and the refresh cycle put real text there. The dialogs are created
// unmanaged, so they stay hidden until something manages them.
XtPointer cd(intptr_t v) { return reinterpret_cast<XtPointer>(v); }

// With XmNrecomputeSize off the label keeps its rectangle whatever text it gets later. The widget
// copies the compound string, so the local one is freed.
Widget mkLabel(Widget parent, const char *name, const char *text, int x, int y, int w, int h,
               unsigned char align = XmALIGNMENT_BEGINNING) {
  XmString s = XmStringCreateLocalized(const_cast<char *>(text));
  Widget l = XtVaCreateManagedWidget(name, xmLabelWidgetClass, parent, XmNlabelString, s, XmNx, x, XmNy, y, XmNwidth,
                                     w, XmNheight, h, XmNrecomputeSize, False, XmNalignment, align, nullptr);
  XmStringFree(s);
  return l;
}

// A read-only field shows no cursor and takes no typing, but the program can still set its text;
// the views rely on that.
Widget mkText(Widget parent, const char *name, int x, int y, int w, int h, bool readOnly) {
  Widget t = XtVaCreateManagedWidget(name, xmTextFieldWidgetClass, parent, XmNx, x, XmNy, y, XmNwidth, w, XmNheight,
                                     h, XmNeditable, readOnly ? False : True, XmNcursorPositionVisible,
                                     readOnly ? False : True, nullptr);
  return t;
}

Widget mkPB(Widget parent, const char *name, const char *label, XtCallbackProc cb, intptr_t client) {
  XmString s = XmStringCreateLocalized(const_cast<char *>(label));
  Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, parent, XmNlabelString, s, nullptr);
  XmStringFree(s);
  // A null callback leaves the button without an action. The integer travels as client data and
  // the callback casts it back.
  if (cb) XtAddCallback(b, XmNactivateCallback, cb, cd(client));
  return b;
}

Widget mkPBAt(Widget parent, const char *name, const char *label, XtCallbackProc cb, intptr_t client, int x, int y,
              int w, int h) {
  Widget b = mkPB(parent, name, label, cb, client);
  // The fixed size matters for the record/playback button, whose label tsvaultSourceView changes
  // between "Record", "Playback" and "N/A".
  XtVaSetValues(b, XmNx, x, XmNy, y, XmNwidth, w, XmNheight, h, XmNrecomputeSize, False, nullptr);
  return b;
}

void mkSep(Widget parent, const char *name) { XtVaCreateManagedWidget(name, xmSeparatorWidgetClass, parent, nullptr); }

// A titled frame at a rectangle of the form, with a form inside.
Widget mkFrame(Widget parent, const char *frameName, const char *titleName, const char *title, const char *formName,
               int x, int y, int w, int h) {
  Widget f = XtVaCreateManagedWidget(frameName, xmFrameWidgetClass, parent, XmNx, x, XmNy, y, XmNwidth, w, XmNheight,
                                     h, nullptr);
  XmString s = XmStringCreateLocalized(const_cast<char *>(title));
  // As title child the label is drawn into the frame's top border and leaves the frame's work area
  // free for the form.
  XtVaCreateManagedWidget(titleName, xmLabelWidgetClass, f, XmNlabelString, s, XmNchildType, XmFRAME_TITLE_CHILD,
                          nullptr);
  XmStringFree(s);
  // The inner form is returned, not the frame, because callers place their widgets in it.
  // XmRESIZE_NONE stops it from growing or shrinking around them. A caller that needs the frame
  // itself takes XtParent of the result.
  return XtVaCreateManagedWidget(formName, xmFormWidgetClass, f, XmNresizePolicy, XmRESIZE_NONE, nullptr);
}

// A choice menu: a menu bar with one cascade button of empty label and its pulldown.
Widget mkChoice(Widget parent, const char *barName, const char *casName, const char *pdName, int x, int y) {
  // The XmCreate functions return unmanaged widgets, so the bar is managed explicitly. The
  // pulldown stays unmanaged, because its cascade button posts it.
  Widget bar = XmCreateMenuBar(parent, const_cast<char *>(barName), nullptr, 0);
  XtVaSetValues(bar, XmNx, x, XmNy, y, XmNmarginHeight, 0, XmNmarginWidth, 0, XmNshadowThickness, 1, nullptr);
  XtManageChild(bar);
  Widget pd = XmCreatePulldownMenu(bar, const_cast<char *>(pdName), nullptr, 0);
  // "..." says that a list of choices opens here (a blank button looked
  // like no control); thin margins keep it in its 22 pixels.
  XmString s = XmStringCreateLocalized(const_cast<char *>("..."));
  // XmNsubMenuId ties the pulldown to the button, so the pulldown has to exist first. It is also
  // what the caller gets back, to fill with choices.
  XtVaCreateManagedWidget(casName, xmCascadeButtonWidgetClass, bar, XmNlabelString, s, XmNsubMenuId, pd, XmNwidth,
                          22, XmNheight, 22, XmNrecomputeSize, False, XmNmarginWidth, 0, XmNmarginHeight, 0, nullptr);
  XmStringFree(s);
  return pd;
}

Widget mkScale(Widget parent, const char *name, int minimum, int maximum, int x, int y, int w, int h,
               XtCallbackProc cb) {
  Widget sc = XtVaCreateManagedWidget(name, xmScaleWidgetClass, parent, XmNorientation, XmHORIZONTAL, XmNminimum,
                                      minimum, XmNmaximum, maximum, XmNshowValue, False, XmNx, x, XmNy, y, XmNwidth,
                                      w, XmNheight, h, XmNscaleHeight, 16, nullptr);
  // Both callbacks are needed: the drag one reports while the thumb is moving, the value-changed
  // one when it is released or moved by a click or key.
  XtAddCallback(sc, XmNvalueChangedCallback, cb, nullptr);
  XtAddCallback(sc, XmNdragCallback, cb, nullptr);
  return sc;
}

void textCallbacks(Widget t, XtCallbackProc cb, intptr_t client) {
  // Enter and leaving the field both deliver the text. After Enter the focus loss still follows,
  // so the callback can run twice for one input and must bear the repetition.
  XtAddCallback(t, XmNactivateCallback, cb, cd(client));
  XtAddCallback(t, XmNlosingFocusCallback, cb, cd(client));
}

void menuBar(Widget main) {
  Widget bar = XmCreateMenuBar(main, const_cast<char *>("menu1"), nullptr, 0);
  XtManageChild(bar);
  Widget filePd = XmCreatePulldownMenu(bar, const_cast<char *>("filePulldown_wgt"), nullptr, 0);
  XmString s = XmStringCreateLocalized(const_cast<char *>("File"));
  XtVaCreateManagedWidget("fileCas_wgt", xmCascadeButtonWidgetClass, bar, XmNlabelString, s, XmNmnemonic, 'F',
                          XmNsubMenuId, filePd, nullptr);
  XmStringFree(s);
  XtVaSetValues(mkPB(filePd, "loadPB_wgt", "Load", loadPB_cb, 0), XmNmnemonic, 'L', nullptr);
  XtVaSetValues(mkPB(filePd, "savePB_wgt", "Save", savePB_cb, 0), XmNmnemonic, 'S', nullptr);
  mkSep(filePd, "fileSep1_wgt");
  // The print menu hangs under the File menu, so its parent is the File pulldown and not the bar.
  Widget printPd = XmCreatePulldownMenu(filePd, const_cast<char *>("printPullDown_wgt"), nullptr, 0);
  // The map callback runs each time the submenu is about to appear, so its state can be refreshed
  // just in time.
  XtAddCallback(printPd, XmNmapCallback, printPullDownMap_cb, nullptr);
  s = XmStringCreateLocalized(const_cast<char *>("Print"));
  XtVaCreateManagedWidget("printCas_wgt", xmCascadeButtonWidgetClass, filePd, XmNlabelString, s, XmNsubMenuId,
                          printPd, nullptr);
  XmStringFree(s);
  // This button alone of the print menu is kept in W, because tsvaultWindowSetup hands it to the
  // print code.
  W.printToPrinterPB = mkPB(printPd, "printToPrinterPB_wgt", "To Printer", printToPrinterPB_cb, 0);
  mkPB(printPd, "printToFilePB_wgt", "To File", printToFilePB_cb, 0);
  mkPB(printPd, "printSetupPB_wgt", "Setup...", printSetupPB_cb, 0);
  mkSep(filePd, "fileSep2_wgt");
  XtVaSetValues(mkPB(filePd, "exitPB_wgt", "Exit", exitPB_cb, 0), XmNmnemonic, 'E', nullptr);
  Widget helpPd = XmCreatePulldownMenu(bar, const_cast<char *>("helpPullDown_wgt"), nullptr, 0);
  s = XmStringCreateLocalized(const_cast<char *>("Help"));
  Widget helpCas = XtVaCreateManagedWidget("helpCas_wgt", xmCascadeButtonWidgetClass, bar, XmNlabelString, s,
                                           XmNsubMenuId, helpPd, nullptr);
  XmStringFree(s);
  // Naming the help button here makes the menu bar set it apart at its far end.
  XtVaSetValues(bar, XmNmenuHelpWidget, helpCas, nullptr);
  mkPB(helpPd, "helpPB_wgt", "Help", helpPB_cb, 0);
  XtVaSetValues(main, XmNmenuBar, bar, nullptr);
}

void filterFrame(Widget form1) {
  Widget f = mkFrame(form1, "archFilterFrame_wgt", "archFilterLab_wgt", "Filter", "archFilterForm_wgt", 10, 261, 874,
                     171);
  mkLabel(f, "titleLab_wgt", "Title", 5, 3, 40, 28);
  W.titleTxtF = mkText(f, "titleTxtF_wgt", 48, 0, 290, 32, true);
  Widget cmdsBar = XmCreateMenuBar(f, const_cast<char *>("cmdsMenuBar_wgt"), nullptr, 0);
  XtVaSetValues(cmdsBar, XmNx, 345, XmNy, 0, nullptr);
  XtManageChild(cmdsBar);
  Widget cmdsPd = XmCreatePulldownMenu(cmdsBar, const_cast<char *>("cmdsPulldown_wgt"), nullptr, 0);
  XmString s = XmStringCreateLocalized(const_cast<char *>("Commands"));
  XtVaCreateManagedWidget("cmdsCas_wgt", xmCascadeButtonWidgetClass, cmdsBar, XmNlabelString, s, XmNsubMenuId, cmdsPd,
                          nullptr);
  XmStringFree(s);
  // The numbers are command codes, not positions: 0 playback, 1 delete, 2 remove tags. The popup
  // menu of the list uses the same three and adds 3, so the two sets should be changed together.
  mkPB(cmdsPd, "cmdsPlaybackPB_wgt", "Playback", cmdsPB_cb, 0);
  mkPB(cmdsPd, "cmdsUntagPB_wgt", "Remove Tags", cmdsPB_cb, 2);
  mkSep(cmdsPd, "separator3");
  mkPB(cmdsPd, "cmdsDeletePB_wgt", "Delete...", cmdsPB_cb, 1);
  W.filterStatTxtF = mkText(f, "filterStatTxtF_wgt", 450, 0, 410, 32, true);

  mkPBAt(f, "filterWildTimePB_wgt", "Wild Time", filterWildTimePB_cb, 0, 5, 38, 95, 30);
  mkPBAt(f, "filterAllWildPB_wgt", "All Wild", filterAllWildPB_cb, 0, 105, 38, 95, 30);
  mkPBAt(f, "filterGrabPB_wgt", "Grab Selected", filterGrabPB_cb, 0, 205, 38, 115, 30);
  mkPBAt(f, "filterApplyPB_wgt", "Apply", filterApplyPB_cb, 0, 325, 38, 95, 30);
  mkLabel(f, "showFilesLab_wgt", "Show Files", 450, 40, 85, 26, XmALIGNMENT_END);
  W.showFilesTxtF = mkText(f, "showFilesTxtF_wgt", 540, 37, 70, 32, false);
  Widget pd = mkChoice(f, "showFilesMenuBar_wgt", "showFilesCas_wgt", "showFilesPulldown_wgt", 612, 40);
  mkPB(pd, "pushButton1", "*", showFilesPB_cb, 0);
  const char *counts[5][2] = {{"pushButton52", "50"}, {"pushButton53", "100"}, {"pushButton54", "200"},
                              {"pushButton55", "500"}, {"pushButton28", "1000"}};
  // The client data is the row of the choice, with 0 for "*" and 1 to 5 for the counts. It is not
  // the count itself.
  for (int i = 0; i < 5; ++i) mkPB(pd, counts[i][0], counts[i][1], showFilesPB_cb, i + 1);

  // The date, time, site and task columns: a label over a field with its choice menu.
  const int y0 = 76, y1 = 98, colW = 122;
  const char *labels[7] = {"Year", "Mon", "Day", "From", "To", "Site", "Task/VCP"};
  const char *labNames[7] = {"yearLab_wgt", "monthLab_wgt", "dayLab_wgt", "timeFromLab_wgt", "timeToLab_wgt",
                             "siteLab_wgt", "taskLab_wgt"};
  const char *txtNames[7] = {"yearTxtF_wgt", "monthTxtF_wgt", "dayTxtF_wgt", "timeFromTxtF_wgt", "timeToTxtF_wgt",
                             "siteTxtF_wgt", "taskTxtF_wgt"};
  // Addresses of the members of W, so that one loop can create each field and store it under its
  // own name. The four tables run in the same order, and an entry moved in one must move in all.
  Widget *fields[7] = {&W.yearTxtF, &W.monthTxtF, &W.dayTxtF, &W.timeFromTxtF, &W.timeToTxtF, &W.siteTxtF,
                       &W.taskTxtF};
  for (int i = 0; i < 7; ++i) {
    int x = 5 + i * colW;
    mkLabel(f, labNames[i], labels[i], x, y0, 90, 22);
    *fields[i] = mkText(f, txtNames[i], x, y1, i >= 5 ? 100 : 72, 32, false);
  }
  // Year.
  pd = mkChoice(f, "yearMenuBar_wgt", "yearCas_wgt", "yearPulldown_wgt", 5 + 74, y1 + 4);
  mkPB(pd, "pushButton27", "*", yearPB_cb, 0);
  // "0000" lasts until tsvaultWindowSetup writes the current year and the three before it. Client
  // data 1 to 4 therefore means index + 1 into W.yearPB, with 0 left for the wildcard.
  for (int i = 0; i < 4; ++i) W.yearPB[i] = mkPB(pd, sNameCat(sNameNum("year", i), "PB_wgt"), "0000", yearPB_cb, i + 1);
  // Month.
  pd = mkChoice(f, "monthMenuBar_wgt", "monthCas_wgt", "monthPulldown_wgt", 5 + colW + 74, y1 + 4);
  const char *months[13][2] = {{"pushButton14", "*"},   {"pushButton15", "Jan"}, {"pushButton16", "Feb"},
                               {"pushButton17", "Mar"}, {"pushButton26", "Apr"}, {"pushButton18", "May"},
                               {"pushButton19", "Jun"}, {"pushButton20", "Jul"}, {"pushButton21", "Aug"},
                               {"pushButton22", "Sep"}, {"pushButton23", "Oct"}, {"pushButton24", "Nov"},
                               {"pushButton25", "Dec"}};
  // The row index doubles as the month number: 0 is the wildcard, 1 January and 12 December. The
  // order of the table must not change.
  for (int i = 0; i < 13; ++i) mkPB(pd, months[i][0], months[i][1], monthPB_cb, i);
  // Day: "*", then 1..11 as pushButton3..13 and 12..31 as pushButton32..51.
  pd = mkChoice(f, "dayMenuBar_wgt", "dayCas_wgt", "dayPulldown_wgt", 5 + 2 * colW + 74, y1 + 4);
  // The wildcard and 31 days make 32 buttons, which pack into 4 columns of 8.
  XtVaSetValues(pd, XmNnumColumns, 4, XmNpacking, XmPACK_COLUMN, nullptr);
  mkPB(pd, "pushButton2", "*", dayPB_cb, 0);
  for (int d = 1; d <= 31; ++d) {
    // Room for two digits and the terminator. The button copies the text, so the buffer can be
    // used again for the next day.
    char label[4];
    snprintf(label, sizeof label, "%d", d);
    mkPB(pd, sNameNum("pushButton", d <= 11 ? d + 2 : d + 20), label, dayPB_cb, d);
  }
  // Time: one menu beside From.
  pd = mkChoice(f, "timeMenuBar_wgt", "timeCas_wgt", "timePulldown_wgt", 5 + 3 * colW + 74, y1 + 4);
  const char *times[7][2] = {{"pushButton61", "*  - *"},  {"pushButton62", "00 - 12"}, {"pushButton63", "12 - 24"},
                             {"pushButton64", "00 - 06"}, {"pushButton65", "06 - 12"}, {"pushButton66", "12 - 18"},
                             {"pushButton67", "18 - 24"}};
  // The callback gets only the row number, so reordering the ranges here would change what a
  // choice means there.
  for (int i = 0; i < 7; ++i) mkPB(pd, times[i][0], times[i][1], timePB_cb, i);
  // Site and Task/VCP, labelled from the inventory.
  pd = mkChoice(f, "siteMenuBar_wgt", "siteCas_wgt", "sitePulldown_wgt", 5 + 5 * colW + 102, y1 + 4);
  // The wildcard is -1 here, unlike the menus above, because 0 is already the index of the first
  // name.
  mkPB(pd, "siteWildPB_wgt", "*", sitePB_cb, -1);
  // "aaa" stays until showChoices labels the buttons from the inventory header and hides those
  // without a name. The count of 8 must agree with the one passed there, as must the 16 of the
  // task menu.
  for (int i = 0; i < 8; ++i) W.sitePB[i] = mkPB(pd, sNameCat(sNameNum("site", i), "PB_wgt"), "aaa", sitePB_cb, i);
  pd = mkChoice(f, "taskMenuBar_wgt", "taskCas_wgt", "taskPulldown_wgt", 5 + 6 * colW + 102, y1 + 4);
  mkPB(pd, "taskWildPB_wgt", "*", taskPB_cb, -1);
  // X resources match widgets by these exact strings, so a changed name would lose any settings
  // made under the present one. The position in the table, not the name, links a button to its
  // task.
  const char *taskNames[16] = {"task0PB_wgt",  "task1PB_wgt",  "task2PB_wgt",  "task3PB_wgy",
                               "tasck4PB_wgt", "taxk5PB_wgt",  "task6PB_wgt",  "task7PB_wgt",
                               "task8PB_wgt",  "task9PB_wgt",  "task10PB_wgt", "task11PB_wgt",
                               "task12PB_wgt", "task13PB_wgt", "task14PB_wgt", "task15PB_wgt"};
  for (int i = 0; i < 16; ++i) W.taskPB[i] = mkPB(pd, taskNames[i], "aaa", taskPB_cb, i);
}

void directoryStrip(Widget form1) {
  Widget f = mkFrame(form1, "archHostFrame_wgt", "archHostLab_wgt", "Archive Directory", "form4", 8, 5, 874, 96);
  mkPBAt(f, "pushButton", "Init", initPB_cb, 0, 8, 4, 60, 30);
  mkLabel(f, "partitionLab_wgt", "Partition", 75, 5, 70, 28, XmALIGNMENT_END);
  W.archUseTxtF = mkText(f, "archUseTxtF_wgt", 150, 2, 160, 32, true);
  mkLabel(f, "statusLab_wgt", "Status", 315, 5, 60, 28, XmALIGNMENT_END);
  W.archStatTxtF = mkText(f, "archStatTxtF_wgt", 380, 2, 480, 32, true);
  mkLabel(f, "directoryLab_wgt", "Directory", 75, 40, 70, 28, XmALIGNMENT_END);
  W.archDirTxtF = mkText(f, "archDirTxtF_wgt", 150, 37, 660, 32, true);
  Widget pd = mkChoice(f, "archDirMenuBar_wgt", "archDirCas_wgt", "archDirPulldown_wgt", 815, 41);
  // tsvaultDirMenuView replaces "/tmp" on the first refresh and hides the buttons of empty
  // entries. The index is the client data and also the row in the library's directory list.
  for (int i = 0; i < 8; ++i) W.archDirPB[i] = mkPB(pd, sNameCat(sNameNum("archDir", i), "PB_wgt"), "/tmp", archDirPB_cb, i);
  mkSep(pd, "separator");
  mkPB(pd, "archDirPopupPB_wgt", "Edit Directories...", archDirPopupPB_cb, 0);
}

}  // namespace

// Creates the whole main window under the given shell and returns it managed. The global
// tsvaultMainWinWgt is not set here but by the caller, from the result.
Widget create_tsvaultMainWinWgt(Widget parent) {
  Widget main = XtVaCreateManagedWidget("tsvaultMainWinWgt", xmMainWindowWidgetClass, parent, XmNwidth, 894,
                                        XmNheight, 742, nullptr);
  menuBar(main);
  // The frames lie at absolute places, so the order in which they are built does not decide where
  // they stand. From top to bottom the strip ends at 101, the middle rows run from 106 to 256, the
  // filter from 261 to 432, the heading from 442 to 468, and the list from 484 to 708. A taller
  // frame means moving the ones below it.
  Widget form1 = XtVaCreateManagedWidget("form1", xmFormWidgetClass, main, XmNresizePolicy, XmRESIZE_NONE, nullptr);
  XtVaSetValues(main, XmNworkWindow, form1, nullptr);

  // Action Status.
  Widget f = mkFrame(form1, "actionStatFrame_wgt", "actionStatLab_wgt", "Action Status", "tsSourceForm_wgt3", 10, 181,
                     553, 75);
  mkLabel(f, "archStatusLab_wgt", "Archive Status", 5, 12, 140, 28, XmALIGNMENT_END);
  W.archActionTxtF = mkText(f, "archActionTxtF_wgt", 150, 10, 88, 32, true);
  W.archActionStatusTxtF = mkText(f, "archActionStatusTxtF_wgt", 245, 10, 289, 32, true);

  // Playback Options.
  W.playbackOptFrame = XtParent(mkFrame(form1, "playbackOptFrame_wgt", "playbackOptLab_wgt", "Playback Options",
                                        "tsSourceForm_wgt2", 573, 106, 311, 150));
  // The step above kept only the frame, so the form inside it is looked up again by its name. That
  // name must stay equal to the one passed to mkFrame.
  f = XtNameToWidget(W.playbackOptFrame, "tsSourceForm_wgt2");
  mkLabel(f, "versionLab_wgt", "Version", 5, 3, 130, 28, XmALIGNMENT_END);
  W.versionTxtF = mkText(f, "versionTxtF_wgt", 140, 0, 70, 32, false);
  textCallbacks(W.versionTxtF, versionTxtF_cb, 0);
  // The toggle carries no text of its own; its caption is the separate label to its right.
  // Clicking the caption therefore does not switch it.
  XmString empty = XmStringCreateLocalized(const_cast<char *>(""));
  W.repeatTgl = XtVaCreateManagedWidget("repeatTgl_wgt", xmToggleButtonWidgetClass, f, XmNlabelString, empty, XmNx,
                                        215, XmNy, 2, XmNwidth, 26, XmNheight, 28, XmNrecomputeSize, False, nullptr);
  XmStringFree(empty);
  XtAddCallback(W.repeatTgl, XmNvalueChangedCallback, repeatTgl_cb, nullptr);
  mkLabel(f, "repeatLab_wgt", "Repeat ", 243, 3, 60, 28);
  mkLabel(f, "delayLab_wgt", "Loop Delay (sec)", 5, 40, 130, 28, XmALIGNMENT_END);
  W.delayTxtF = mkText(f, "delayTxtF_wgt", 140, 37, 70, 32, false);
  textCallbacks(W.delayTxtF, delayTxtF_cb, 0);
  W.delayScl = mkScale(f, "delayScl_wgt", 0, 100, 215, 42, 88, 24, delayScl_cb);
  mkLabel(f, "paceLab_wgt", "Real Time Speed (x)", 5, 80, 130, 28, XmALIGNMENT_END);
  W.paceTxtF = mkText(f, "paceTxtF_wgt", 140, 77, 70, 32, false);
  textCallbacks(W.paceTxtF, paceTxtF_cb, 0);
  // A scale takes only integers, so the speed is held in hundredths: 1.5 becomes 150. Rounding
  // matters because a product such as 0.29 * 100 can come out just below 29 and a plain cast would
  // give 28.
  W.paceScl = mkScale(f, "paceScl_wgt", static_cast<int>(std::lround(TSV_SPEED_MIN * 100)),
                      static_cast<int>(std::lround(TSV_SPEED_MAX * 100)), 215, 82, 88, 24, paceScl_cb);

  // Action.
  f = mkFrame(form1, "actionFrame_wgt", "actionLab_wgt", "Action", "tsSourceForm_wgt1", 330, 106, 233, 69);
  // Stop and Record are ordinary push buttons. Which of them looks pressed is painted by
  // tsvaultActionView through their shadow colours.
  W.stopPB = mkPBAt(f, "stopPB_wgt", "Stop", stopPB_cb, 0, 10, 5, 95, 36);
  W.recordPlaybackPB = mkPBAt(f, "recordPlaybackPB_wgt", "Record", recordPlaybackPB_cb, 0, 120, 5, 95, 36);

  // The file list: heading, scrolled list and popup menu, in a fixed-width font.
  W.archListLab = XtVaCreateManagedWidget("archListLab_wgt", xmLabelWidgetClass, form1, XmNx, 13, XmNy, 442, XmNwidth,
                                          871, XmNheight, 26, XmNrecomputeSize, False, XmNalignment,
                                          XmALIGNMENT_BEGINNING, XtVaTypedArg, XmNfontList, XmRString, "fixed", 6,
                                          nullptr);
  // With application-defined scrolling the list inside handles its own scrolling. The static
  // display policy keeps the vertical bar in place even when the list is short.
  Widget sw = XtVaCreateManagedWidget("archListScrolledWin_wgt", xmScrolledWindowWidgetClass, form1, XmNx, 2, XmNy,
                                      484, XmNwidth, 874, XmNheight, 224, XmNscrollingPolicy, XmAPPLICATION_DEFINED,
                                      XmNvisualPolicy, XmVARIABLE, XmNscrollBarDisplayPolicy, XmSTATIC, nullptr);
  // Extended selection allows ranges and separate lines together, so a command can apply to
  // several files. XmCONSTANT keeps long lines from widening the list.
  W.archList = XtVaCreateManagedWidget("archList_wgt", xmListWidgetClass, sw, XmNselectionPolicy, XmEXTENDED_SELECT,
                                       XmNlistSizePolicy, XmCONSTANT, XtVaTypedArg, XmNfontList, XmRString, "fixed",
                                       6, nullptr);
  XtAddCallback(W.archList, XmNextendedSelectionCallback, archList_cb, nullptr);
  // The popup is a child of the list but opens only through the event handler added below, which
  // receives it as client data.
  Widget popup = XmCreatePopupMenu(W.archList, const_cast<char *>("archListPopupMenu_wgt"), nullptr, 0);
  mkPB(popup, "archListPlaybacbkPB_wgt", "Playback", archListAction_cb, 0);
  mkPB(popup, "archListUntagPB_wgt", "Remove Tags", archListAction_cb, 2);
  mkSep(popup, "separator1");
  mkPB(popup, "archListPopupTspeekPB_wgt", "Popup tspeek...", archListAction_cb, 3);
  mkSep(popup, "separator2");
  mkPB(popup, "archListDeletePB_wgt", "Delete...", archListAction_cb, 1);
  // tsvaultWindowSetup adds another press handler to this list. Xt leaves the calling order of
  // handlers undefined, so neither may count on running first.
  XtAddEventHandler(W.archList, ButtonPressMask, False, uxPopupMenuHandler, popup);

  // TS Source.
  f = mkFrame(form1, "tsSourceFrame_wgt", "tsSourceLab_wgt", "TS Source", "tsSourceForm_wgt", 10, 106, 310, 70);
  mkLabel(f, "selectLab_wgt", "Select", 2, 8, 50, 28, XmALIGNMENT_END);
  // The small button beside "Select" carries "..." (a blank button looked
  // like no control); thin margins keep it in its 24 pixels.
  Widget select = mkPBAt(f, "tsSourcePB_wgt", "...", tsselectLaunch_cb, 0, 56, 12, 24, 20);
  XtVaSetValues(select, XmNmarginWidth, 0, XmNmarginHeight, 0, nullptr);
  W.tsSourceTxtF = mkText(f, "tsSourceTxtF_wgt", 84, 6, 170, 32, true);
  // Starts without a pixmap; tsvaultSourceView puts in the red, green or yellow lamp. The fixed
  // size keeps the label steady when lamps are exchanged.
  W.tsSourcePmLab = XtVaCreateManagedWidget("tsSourcePmLab_wgt", xmLabelWidgetClass, f, XmNlabelType, XmPIXMAP, XmNx,
                                            262, XmNy, 3, XmNwidth, 30, XmNheight, 38, XmNrecomputeSize, False,
                                            nullptr);

  filterFrame(form1);
  directoryStrip(form1);
  return main;
}

// An OK / Cancel message box dialog of the given title, place and size
// (no help button, symbol or message).
static Widget okCancelDialog(Widget parent, const char *name, const char *titleText, int x, int y, int w, int h,
                             XtCallbackProc ok, XtCallbackProc cancel) {
  // A dialog shell follows its child: managing the message box pops the window up, unmanaging it
  // takes the window down. Callers therefore show and hide the returned box, not the shell.
  Widget shell = XtVaCreatePopupShell("dialogShell", xmDialogShellWidgetClass, parent, XmNtitle, titleText, XmNx, x,
                                      XmNy, y, XmNwidth, w, XmNheight, h, nullptr);
  XmString title = XmStringCreateLocalized(const_cast<char *>(titleText));
  // With XmNautoUnmanage off, OK and Cancel do not close the dialog by themselves. The callbacks
  // have to unmanage it, which also lets them leave it open when an input is refused.
  Widget d = XtVaCreateWidget(name, xmMessageBoxWidgetClass, shell, XmNdialogTitle, title, XmNdialogType,
                              XmDIALOG_MESSAGE, XmNautoUnmanage, False, XmNwidth, w, XmNheight, h, nullptr);
  XmStringFree(title);
  XtUnmanageChild(XmMessageBoxGetChild(d, XmDIALOG_HELP_BUTTON));
  XtUnmanageChild(XmMessageBoxGetChild(d, XmDIALOG_SYMBOL_LABEL));
  XtUnmanageChild(XmMessageBoxGetChild(d, XmDIALOG_MESSAGE_LABEL));
  XtAddCallback(d, XmNokCallback, ok, nullptr);
  XtAddCallback(d, XmNcancelCallback, cancel, nullptr);
  return d;
}

// A frame filling a new form of the dialog, with its title label.
static Widget titledFrame(Widget dialog, const char *formName, const char *frameName, const char *labelName,
                          const char *titleText) {
  Widget form = XtVaCreateManagedWidget(formName, xmFormWidgetClass, dialog, nullptr);
  // Attached on all four sides, so the frame follows the dialog when its size changes. The frame
  // is returned for the caller to add one work child beside the title.
  Widget frame = XtVaCreateManagedWidget(frameName, xmFrameWidgetClass, form, XmNtopAttachment, XmATTACH_FORM,
                                         XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                                         XmNbottomAttachment, XmATTACH_FORM, nullptr);
  XmString s = XmStringCreateLocalized(const_cast<char *>(titleText));
  XtVaCreateManagedWidget(labelName, xmLabelWidgetClass, frame, XmNlabelString, s, XmNchildType, XmFRAME_TITLE_CHILD,
                          nullptr);
  XmStringFree(s);
  return frame;
}

Widget create_archDirDiag(Widget parent) {
  W.archDirDiag = okCancelDialog(parent, "archDirDiag", "Edit Directories", 623, 415, 368, 412, archDirDiagOk_cb,
                                 archDirDiagCancel_cb);
  Widget frame = titledFrame(W.archDirDiag, "form", "frame5", "label31", "Directories");
  Widget rc = XtVaCreateManagedWidget("rowColumn1", xmRowColumnWidgetClass, frame, XmNorientation, XmVERTICAL,
                                      nullptr);
  // Each text field passes its row, 0 to 7, as client data, so one callback serves all of them.
  // The rows match the eight entries of the directory menu in the main window.
  for (int i = 0; i < 8; ++i) {
    W.archDirFieldTxtF[i] = XtVaCreateManagedWidget(sNameCat(sNameNum("archDir", i), "TxtF_wgt"), xmTextFieldWidgetClass,
                                               rc, XmNwidth, 346, XmNheight, 33, nullptr);
    textCallbacks(W.archDirFieldTxtF[i], archDirTxtF_cb, i);
  }
  return W.archDirDiag;
}

Widget create_initDirDiag(Widget parent) {
  W.initDirDiag = okCancelDialog(parent, "initDirDiag", "Init Directory", 572, 502, 470, 238, initDirDiagOk_cb,
                                 initDirDiagCancel_cb);
  Widget frame = titledFrame(W.initDirDiag, "form2", "frame1", "label1", "Init Directory");
  Widget form5 = XtVaCreateManagedWidget("form5", xmFormWidgetClass, frame, nullptr);
  XmString s = XmStringCreateLocalized(const_cast<char *>("Delete all files and initialize this directory:"));
  // The four widgets of this form hang below one another through XmNtopWidget. Each must therefore
  // be created before the next one names it, and removing one means attaching its follower
  // elsewhere.
  Widget l1 = XtVaCreateManagedWidget("initLab_wgt", xmLabelWidgetClass, form5, XmNlabelString, s, XmNtopAttachment,
                                      XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                                      XmATTACH_FORM, XmNalignment, XmALIGNMENT_BEGINNING, nullptr);
  XmStringFree(s);
  // The label stands in W because "/dum" only holds the place of the directory name, which has to
  // be filled in before the user is asked to confirm.
  s = XmStringCreateLocalized(const_cast<char *>("/dum"));
  W.initDirLab = XtVaCreateManagedWidget("initDirLab_wgt", xmLabelWidgetClass, form5, XmNlabelString, s,
                                         XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, l1, XmNleftAttachment,
                                         XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, XmNalignment,
                                         XmALIGNMENT_BEGINNING, nullptr);
  XmStringFree(s);
  s = XmStringCreateLocalized(const_cast<char *>("Enter Archive ID"));
  Widget l3 = XtVaCreateManagedWidget("label", xmLabelWidgetClass, form5, XmNlabelString, s, XmNtopAttachment,
                                      XmATTACH_WIDGET, XmNtopWidget, W.initDirLab, XmNtopOffset, 8,
                                      XmNleftAttachment, XmATTACH_FORM, XmNalignment, XmALIGNMENT_BEGINNING, nullptr);
  XmStringFree(s);
  // Unlike the directory fields this one gets no callbacks, so typing an ID or leaving the field
  // starts nothing by itself.
  W.initIDTxtF = XtVaCreateManagedWidget("initIDTxtF_wgt", xmTextFieldWidgetClass, form5, XmNtopAttachment,
                                         XmATTACH_WIDGET, XmNtopWidget, l3, XmNleftAttachment, XmATTACH_FORM,
                                         XmNrightAttachment, XmATTACH_FORM, nullptr);
  return W.initDirDiag;
}
