// tsvault: the operator's window onto the time-series archive.  State shared
// by the start-up and window tree, the views and refresh cycle, the filter
// and file list actions, and the directory, action and playback controls.
#pragma once

#include <Xm/Xm.h>
#include <sys/types.h>

#include <cstdint>

#include "tsvaultlib.h"
#include "zel8ts.h"

// ---- program state ------------------------------------------------------------

extern TsVaultLibHandle tsvaultLib;
extern zel8tsStream *tsvaultStream;
extern XtAppContext tsvaultApp;
extern Display *tsvaultDisplay;
extern Widget applShell;
extern Widget tsvaultMainWinWgt;
extern Pixmap tsvaultLampOff, tsvaultLampRed, tsvaultLampGreen, tsvaultLampYellow;
extern Cursor tsvaultBusyCursor;
extern volatile pid_t tsvaultSelectPid;
// Refresh hold: set while mouse button 1 is down on the file list.
extern bool tsvaultRefreshHold;

// The widgets the views and callbacks address by name.
struct tsvaultWidgets {
  Widget archActionTxtF, archActionStatusTxtF;
  Widget versionTxtF, repeatTgl, delayTxtF, delayScl, paceTxtF, paceScl, playbackOptFrame;
  Widget stopPB, recordPlaybackPB;
  Widget archListLab, archList;
  Widget tsSourceTxtF, tsSourcePmLab;
  Widget titleTxtF, filterStatTxtF, showFilesTxtF;
  Widget yearTxtF, monthTxtF, dayTxtF, timeFromTxtF, timeToTxtF, siteTxtF, taskTxtF;
  Widget sitePB[8], taskPB[16], yearPB[4];
  Widget archUseTxtF, archStatTxtF, archDirTxtF, archDirPB[8];
  Widget printToPrinterPB;
  // Edit Directories and Init Directory dialogs.
  Widget archDirDiag, archDirFieldTxtF[8];
  Widget initDirDiag, initDirLab, initIDTxtF;
};
extern tsvaultWidgets W;

// ---- helpers -------------------------------------------------------------------

// Text of a text field into buf (size bytes, always terminated).
void tsvaultFieldText(Widget w, char *buf, size_t size);
void tsvaultSetLabel(Widget w, const char *text);

// ---- window tree (tsvault_window.cpp) --------------------------------------------

Widget create_tsvaultMainWinWgt(Widget parent);
Widget create_archDirDiag(Widget parent);
Widget create_initDirDiag(Widget parent);

// ---- views and refresh cycle (tsvault_views.cpp) ----------------------------------

void tsvaultRefresh_cb(XtPointer client, XtIntervalId *id);
void tsvaultDirMenuView();
void tsvaultStatusView();
void tsvaultSourceView();
void tsvaultPlaybackView();
void tsvaultMessageView();
void tsvaultActionView();
void tsvaultFileListView(int16_t force);
void tsvaultListHeader();
char *tsvaultEntryLine(const TsVaultInventoryEntry *entry, char *line);
void tsvaultLineToEntry(const char *line, TsVaultInventoryEntry *entry);
void tsvaultBusyOn();
void tsvaultBusyOff();

// ---- filter and file list actions (tsvault_filter.cpp) ----------------------------

void sitePB_cb(Widget w, XtPointer client, XtPointer call);
void taskPB_cb(Widget w, XtPointer client, XtPointer call);
void yearPB_cb(Widget w, XtPointer client, XtPointer call);
void dayPB_cb(Widget w, XtPointer client, XtPointer call);
void showFilesPB_cb(Widget w, XtPointer client, XtPointer call);
void monthPB_cb(Widget w, XtPointer client, XtPointer call);
void timePB_cb(Widget w, XtPointer client, XtPointer call);
void filterWildTimePB_cb(Widget w, XtPointer client, XtPointer call);
void filterAllWildPB_cb(Widget w, XtPointer client, XtPointer call);
void filterGrabPB_cb(Widget w, XtPointer client, XtPointer call);
void filterApplyPB_cb(Widget w, XtPointer client, XtPointer call);
void cmdsPB_cb(Widget w, XtPointer client, XtPointer call);
void archList_cb(Widget w, XtPointer client, XtPointer call);
void archListPress_eh(Widget w, XtPointer client, XEvent *event, Boolean *cont);
void archListRelease_eh(Widget w, XtPointer client, XEvent *event, Boolean *cont);
void archListAction_cb(Widget w, XtPointer client, XtPointer call);
void tsvaultFilterFromFields(TsVaultFilter *filter);
// Whether the filter's number fields hold what a file can match; else false
// with the message for the operator.
bool tsvaultFilterFieldsValid(char *msg, size_t size);
void tsvaultFilterWild(int withNames);
char *tsvaultEntryFileName(const TsVaultInventoryEntry *entry, char *buf, size_t size);
// Whether a file name may be handed to the viewer: letters, digits, ".", "_" and "-" only.
bool tsvaultFileNameSafe(const char *name);

// ---- directory, action and playback controls (tsvault_controls.cpp) ----------------

void archDirPB_cb(Widget w, XtPointer client, XtPointer call);
void archDirPopupPB_cb(Widget w, XtPointer client, XtPointer call);
void archDirDiagOpen();
void archDirTxtF_cb(Widget w, XtPointer client, XtPointer call);
void archDirDiagOk_cb(Widget w, XtPointer client, XtPointer call);
void archDirDiagCancel_cb(Widget w, XtPointer client, XtPointer call);
void initPB_cb(Widget w, XtPointer client, XtPointer call);
void initDirDiagOpen(const char *path);
void initDirDiagOk_cb(Widget w, XtPointer client, XtPointer call);
void initDirDiagCancel_cb(Widget w, XtPointer client, XtPointer call);
void stopPB_cb(Widget w, XtPointer client, XtPointer call);
void recordPlaybackPB_cb(Widget w, XtPointer client, XtPointer call);
void repeatTgl_cb(Widget w, XtPointer client, XtPointer call);
void versionTxtF_cb(Widget w, XtPointer client, XtPointer call);
void delayTxtF_cb(Widget w, XtPointer client, XtPointer call);
void delayScl_cb(Widget w, XtPointer client, XtPointer call);
void paceTxtF_cb(Widget w, XtPointer client, XtPointer call);
void paceScl_cb(Widget w, XtPointer client, XtPointer call);
void tsvaultSetPause(float seconds, int16_t setScale, int16_t setField, int16_t store);
void tsvaultSetSpeed(float factor, int16_t setScale, int16_t setField, int16_t store);

// ---- start-up glue (tsvault_main.cpp) ---------------------------------------------

void loadPB_cb(Widget w, XtPointer client, XtPointer call);
void savePB_cb(Widget w, XtPointer client, XtPointer call);
void exitPB_cb(Widget w, XtPointer client, XtPointer call);
void printToPrinterPB_cb(Widget w, XtPointer client, XtPointer call);
void printToFilePB_cb(Widget w, XtPointer client, XtPointer call);
void printSetupPB_cb(Widget w, XtPointer client, XtPointer call);
void printPullDownMap_cb(Widget w, XtPointer client, XtPointer call);
void helpPB_cb(Widget w, XtPointer client, XtPointer call);
void tsselectLaunch_cb(Widget w, XtPointer client, XtPointer call);
