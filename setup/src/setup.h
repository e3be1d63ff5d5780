// The setup editor: its images of the edited structures, the page operation
// protocol, the field widget library, the dialogs and the program frame.
#pragma once

#include <X11/Intrinsic.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tal/ant_setup.h"
#include "tal/dsp_setup.h"
#include "tal/rtdisp_setup.h"
#include "tal/status.h"
#include "tal/tavo_setup.h"
#include "tal/zcalib.h"

// ---------------------------------------------------------------- images (data set)

// Page-only values derived from the structures; no file holds them.
struct auxset {
  int32_t kor_ilat;  // latitude, 32-bit binary angle, signed
  int32_t kor_ilon;
  int16_t lstatus_product_gen;
  int16_t lstatus_product_timeout;
  int16_t lnoise_az;
  int16_t lnoise_el;
  int16_t lingsim_radar;
  int16_t lingsim_shearline;
  int16_t lingsim_fallspeed;
  int16_t lingsim_windfield;
};
static_assert(sizeof(auxset) == 24);

// One copy of every edited structure.  The minimum, maximum, default and
// current images share the layout, so a field's limits lie at the same
// offset in the other images.
struct setupImage {
  ant_manual_setup kor;
  tavo_setup tavo;
  rtdisp_setup Rtdisp;
  dsp_manual_setup dsp;
  dsp_gain_cal gain;
  dsp_agc_cal agc;
  auxset aux;
};
static_assert(sizeof(ant_manual_setup) == 780 && sizeof(rtdisp_setup) == 284 &&
              sizeof(dsp_manual_setup) == 1388 && sizeof(dsp_gain_cal) == 1044 && sizeof(dsp_agc_cal) == 532);

extern setupImage setupImageMin, setupImageMax, setupImageDef, setupImageCur;

// The same field in another image.
template <typename T>
T *setupImageAt(setupImage *image, T *current) {
  ptrdiff_t off = reinterpret_cast<char *>(current) - reinterpret_cast<char *>(&setupImageCur);
  return reinterpret_cast<T *>(reinterpret_cast<char *>(image) + off);
}

void setupScheduleLoad();
void setupLoadCallback(XtPointer, XtIntervalId *);
void setupLoadData();
tal_status setupReadDsp(const char *host, dsp_manual_setup *dsp);
void setupSaveData();
void auxsetUpdate(int derive);
void setupChecksumRef();
void setupChecksumAuxRef();
void setupChecksumNow();
int lSetupUnchanged();
// A new listing file in TAVO_LISTINGS (or HOME) named by the time; null,
// with the reason and "OPEN LIST ERROR" printed, when it cannot be made.
FILE *setupListingOpen();
// Which members changed (checksum now against reference), for the save prompt.
bool setupMemberChanged(int member);
enum { SETUP_MEMBER_KOR, SETUP_MEMBER_DSP, SETUP_MEMBER_RTDISP, SETUP_MEMBER_TAVO, SETUP_MEMBER_GAIN,
       SETUP_MEMBER_AGC, SETUP_MEMBERS };

// Information-system file set and calibration tables.
tal_status iTavoSetupRead(const char *host, tavo_setup *setup);
tal_status iTavoSetupWrite(const char *host, const tavo_setup *setup);
tal_status iAgcCalRead(const char *host, dsp_agc_cal *agc);
tal_status iAgcCalWrite(const char *host, const dsp_agc_cal *agc);
tal_status iGainCalRead(const char *host, dsp_gain_cal *gain);
tal_status iGainCalWrite(const char *host, const dsp_gain_cal *gain);

// PRF limits of the processor type (ZEL page).
void setupZelPrfLimits();

// ---------------------------------------------------------------- program state

extern char sRemoteHost[64];
extern char sLocalHost[64];
extern int16_t lTavoMode;
extern int16_t iVersionState;
extern int16_t lSetupRepeatBlock;
extern int16_t lSetupBoundsError;
extern int16_t lSetupOperator;
extern Widget setupTopLevel;  // null while no display is open (ops 2 to 5 need none)
extern Widget setupMainWindow;

const char *setupTitleHost();  // the -host name, else the local host
int setupMain(int argc, char *argv[]);
void setupDisableSave();
void setupBusy(int on);
void setupIconPixmap(int kind, int which, Widget w, const char *file);
Cursor setupBusyCursor(Display *d, const char *shape, const char *mask);

// ---------------------------------------------------------------- page protocol

enum setupPageOp {
  SETUP_OP_BUILD = 0,
  SETUP_OP_CHANGE = 1,
  SETUP_OP_MEASURE = 2,
  SETUP_OP_LIST = 3,
  SETUP_OP_CHECK = 4,
  SETUP_OP_REPAIR = 5,
};

enum {
  SETUP_KIND_STRING = 0,
  SETUP_KIND_NUMBER = 1,
  SETUP_KIND_OPTION = 2,
  SETUP_KIND_TOGGLE = 3,
  SETUP_KIND_HINT_NUMBER = 4,
  SETUP_KIND_HINT_STRING = 5,
  SETUP_KIND_SECTION = 6,
};

// Widgets of one row: text row label, text; option row label, option menu;
// toggle row label, toggle; hint row label, text, menu bar, pulldown,
// cascade; section frame, title form, Help button, title label.
struct setupRowWidgets {
  Widget w[5];
};

struct setupFieldRow {
  int32_t iKind;
  int32_t iRowId;
  setupRowWidgets *pWidgets;
  char sText[80];
  char sTextOn[80];
};

struct setupOption {
  const char *sLabel;
  int32_t iValue;
};

// The number of entries of an option table.
template <size_t N>
constexpr int setupCount(const setupOption (&)[N]) {
  return static_cast<int>(N);
}

struct setupPageDialog {
  Widget formDialog, menuBar, fileCascade, filePulldown, helpCascade, helpPulldown, scrolledWindow, workArea;
};

using setupPageFunction = int (*)(int op, setupFieldRow *row, void *arg);

int setupPageZel(int op, setupFieldRow *row, void *arg);
int setupPageKor(int op, setupFieldRow *row, void *arg);
int setupPageGeneral(int op, setupFieldRow *row, void *arg);
int setupPageIngest(int op, setupFieldRow *row, void *arg);
int setupPageProduct(int op, setupFieldRow *row, void *arg);
int setupPageOutput(int op, setupFieldRow *row, void *arg);
int setupPageInput(int op, setupFieldRow *row, void *arg);
int setupPageWeb(int op, setupFieldRow *row, void *arg);
void setupPageZelField(Widget w, XtPointer client, XtPointer call);
void setupPageKorField(Widget w, XtPointer client, XtPointer call);
void setupPageGeneralField(Widget w, XtPointer client, XtPointer call);
void setupPageIngestField(Widget w, XtPointer client, XtPointer call);
void setupPageProductField(Widget w, XtPointer client, XtPointer call);
void setupPageOutputField(Widget w, XtPointer client, XtPointer call);
void setupPageInputField(Widget w, XtPointer client, XtPointer call);
void setupPageWebField(Widget w, XtPointer client, XtPointer call);

constexpr int SETUP_PAGES = 8;
struct setupPageInfo {
  setupPageFunction function;
  const char *sTitle;       // "%s": host
  const char *sClockTitle;  // "%s": host, then time
  const char *sHelpFile;
};
extern const setupPageInfo setupPages[SETUP_PAGES];
extern setupPageDialog *setupPageDialogs[SETUP_PAGES];

void setupPageOpen(Widget w, XtPointer page, XtPointer call);
setupPageDialog *setupPageDialogCreate(int page);
void setupPageFileCallback(Widget w, XtPointer index, XtPointer call);
void setupPageHelpCallback(Widget w, XtPointer index, XtPointer call);
void setupPageReopen(XtPointer page, XtIntervalId *);
// Runs op on the pages of the given order (TAVO pages only in TAVO mode).
enum { SETUP_ORDER_MEASURE, SETUP_ORDER_CHECK, SETUP_ORDER_LIST, SETUP_ORDER_REPAIR };
void setupPagesRun(int order, int op, void *arg);

// Per-page state that each page function keeps in statics of its own.
struct setupPageState {
  char sTitle[160];
  const char *sHelpFile;
  int iLabelWidth;
  char sListFormat[32];
  Widget *pSectionFrames;
  int nSectionFrames;
  Widget *pGroupForms;
  int nGroupForms;
  XtCallbackProc fieldCallback;
  int iPage;
};

// One walk of a page over its sections, groups and fields for one operation.
struct setupWalk {
  setupPageState *page;
  int op;
  setupFieldRow *row;  // op 1: the changed row
  void *arg;
  int32_t counter;
  int sectionShown;
  int groupShown;
};

// Numeric field widths.
// SETUP_I8: a signed 8-bit field, stored rounded half up and narrowed to its
// low 8 bits.
enum setupNumType { SETUP_U8, SETUP_U16, SETUP_U32, SETUP_I16, SETUP_I32, SETUP_F32, SETUP_I8 };

// String flags.
enum { SETUP_STR_TERMINATED = 1, SETUP_STR_PADDED = 2, SETUP_STR_MASKED = 4 };

void setupWalkBegin(setupWalk *w, setupPageState *page, int op, setupFieldRow *row, void *arg);
// A section; repeatIndex / repeatCount for a repeated block (index -1: none).
void setupWalkSection(setupWalk *w, const char *title, bool shown, int repeatIndex = -1, int repeatCount = 0);
void setupWalkGroup(setupWalk *w, bool shown);
void setupWalkNumber(setupWalk *w, const char *label, const char *path, setupNumType type, void *field,
                     double scale, const char *format, const char *const *hints = nullptr, int hintCount = 0);
void setupWalkString(setupWalk *w, const char *label, char *field, int len, int flags,
                     const char *const *hints = nullptr, int hintCount = 0);
void setupWalkToggle(setupWalk *w, const char *label, const char *path, setupNumType type, void *field,
                     const char *offText, const char *onText);
void setupWalkOption(setupWalk *w, const char *label, const char *path, setupNumType type, void *field,
                     const setupOption *table, int n);
void setupWalkEnd(setupWalk *w);
double setupNumGet(setupNumType type, const void *field);
void setupNumStore(setupNumType type, void *field, double value);

// Short forms of rows that several pages use.
namespace setuprow {

// A toggle row on an 8-bit flag.
inline void toggle8(setupWalk *w, const char *label, const char *path, uint8_t *field, const char *offText = "No",
                    const char *onText = "Yes") {
  setupWalkToggle(w, label, path, SETUP_U8, field, offText, onText);
}
// A number row with one hint.
inline void hinted(setupWalk *w, const char *label, const char *path, setupNumType type, void *field, double scale,
                   const char *format, const char *hint) {
  const char *h[] = {hint};
  setupWalkNumber(w, label, path, type, field, scale, format, h, 1);
}

} // namespace setuprow
// Rows built for a page (op 0), for the test hook's row paths.
void setupRowsReset(int page);
// Row records alive: each is freed with its row's widgets.
int setupRowsLive();
void setupRowsAdd(int page, setupFieldRow *row);

// ---------------------------------------------------------------- field library

setupFieldRow *setupFldTextCreate(const char *label, int w, XtCallbackProc cb);
setupFieldRow *setupFldOptionCreate(const char *label, const setupOption *table, int n, int w, XtCallbackProc cb);
setupFieldRow **setupFldHintCreate(const char *label, int w, XtCallbackProc cb, const char *const *hints, int n);
setupFieldRow *setupFldToggleCreate(const char *label, const char *offText, const char *onText, int w,
                                    XtCallbackProc cb);
setupFieldRow *setupSectionCreate(Widget parent, const char *title, XtCallbackProc cb);
Widget setupGroupCreate();

void setupFldTextShow(Widget text, double value);
void setupFldStringShow(Widget text, const char *s, int len, int flags);
void setupFldOptionShow(Widget option, int32_t value, const setupOption *table, int n);
void setupFldToggleShow(Widget toggle, uint8_t value);

int setupFldReadBack(Widget w, XtPointer client, setupPageFunction page);
void setupFldStringGet(const char *text, char *d, int len, int flags);
int32_t setupFldOptionValue(int index, const setupOption *table, int n);
// The shown text of a string field (80 characters at most).
void setupFldStringText(char out[81], const char *s, int len, int flags);

void setupFldTextList(FILE *f, const char *label, const char *labelFormat, double value, const char *valueFormat);
void setupFldStringList(FILE *f, const char *label, const char *labelFormat, const char *s, int len, int flags);
void setupFldOptionList(FILE *f, const char *label, const char *labelFormat, int32_t value,
                        const setupOption *table, int n);
void setupFldToggleList(FILE *f, const char *label, const char *labelFormat, uint32_t value, const char *offText,
                        const char *onText);
void setupSectionList(FILE *f, const char *title);
void setupPageListBanner(FILE *f, const char *title);

void setupFldRangeError(const char *label, double value, double min, double max, double scale, const char *format);
void setupFldRepairNote(const char *label, double nv, double old, double scale, const char *format);
void setupFldStringMissingNull(const char *label, char *s, int len);
void setupFldStringAddedNull(const char *label, const char *s);
void setupFldOptionError(const char *label);
void setupFldOptionRepairNote(const char *label, const char *newLabel);
void setupFldToggleRangeError(const char *label, uint32_t value, uint32_t min, uint32_t max);
void setupFldToggleRepairNote(const char *label, uint32_t nv, uint32_t old);
void setupPageBoundsBanner(const char *title);

void setupPageTitleSet(Widget formDialog, Widget helpPulldown, const char *title, const char *helpFile);
void setupSectionHelp(const char *helpFile);

// ---------------------------------------------------------------- dialogs

void setupCloseIsCancel(Widget dialog, XtCallbackProc cancel, XtPointer data);
void setupErrorStatus(tal_status status);
// A line of the error status dialog.
void setupErrorText(const char *text);
void setupBoundsAdd(const char *line);
void setupBoundsShow();
void setupBoundsCallback(Widget w, XtPointer client, XtPointer call);
void setupInternalError(const char *path, const char *label);
void setupWarnDiag(const char *message, const char *okLabel, const char *cancelLabel, int action);
// Opens a manual of the UTIL kind (name type as the manual viewer takes it),
// or says in the message box why there is none.
void setupHelpOpen(const char *file, int nameType);
void setupWarnDiagClose();
void setupSavedNoteTimer(XtPointer, XtIntervalId *);
void setupLoadDiag(const char *text);
void setupScheduleLoadDiag(const char *text);
void setupLoadDiagClose();
void setupLoadProgress(const char *step);
const char *setupSavePrompt();
int iSetupVersionCheck();
void setupVersionCallback(XtPointer, XtIntervalId *);
void setupOperatorWarning(XtPointer, XtIntervalId *);
// Lines of the bounds list while no display is open (ops 4 and 5 without X).
int setupBoundsLineCount();
const char *setupBoundsLine(int i);
void setupBoundsClear();

// ---------------------------------------------------------------- widget helpers

struct setupLabelTextRow {
  Widget label, text;
};
struct setupLabelHintRow {
  Widget label, menuBar, cascade, pulldown, text;
};
struct setupLabelButtonRow {
  Widget label, button, text;
};
struct setupLabelToggleRow {
  Widget label, toggle;
};

Widget setupSimplePulldown(Widget menuBar, const char *name, int postFrom, int count, XtCallbackProc cb);
Widget setupSimplePopup(Widget parent, const char *name, int count, XtCallbackProc cb);
void setupPushButtons(Widget parent, Widget *buttons, const char *base, int count, XtCallbackProc cb);
Widget setupOptionMenu(Widget parent, const char *base, Widget *buttons, int count, XtCallbackProc cb);
// The last menu bar, cascade and pulldown made by the two helpers below.
extern Widget setupLastMenuBar, setupLastCascade, setupLastPulldown;
Widget setupMenuBarButton(Widget parent, const char *base);
Widget setupMenuPulldown(Widget parent, const char *base, int count, XtCallbackProc cb);
Widget setupPushButton(Widget parent, const char *name, XtCallbackProc cb);
Widget setupReadOnlyTextField(Widget parent, const char *name);
Widget setupReadOnlyText(Widget parent, const char *name);
void setupLabelText(Widget parent, setupLabelTextRow *row, const char *base, XtCallbackProc cb);
void setupLabelHintText(Widget parent, setupLabelHintRow *row, const char *base, int count, XtCallbackProc buttonCb,
                        XtCallbackProc textCb);
void setupLabelHintTextSized(Widget parent, setupLabelHintRow *row, const char *base, int count,
                             XtCallbackProc buttonCb, XtCallbackProc textCb, int barWidth, int barHeight);
void setupLabelButtonText(Widget parent, setupLabelButtonRow *row, const char *base, XtCallbackProc buttonCb,
                          XtCallbackProc textCb);
void setupLabelButtonReadOnlyText(Widget parent, setupLabelButtonRow *row, const char *base,
                                  XtCallbackProc buttonCb);
void setupLabelToggle(Widget parent, setupLabelToggleRow *row, const char *base, XtCallbackProc cb);
// One list item per blank-separated word (the text is cut up in place).
int iSetupListFromWords(Widget list, char *text);
