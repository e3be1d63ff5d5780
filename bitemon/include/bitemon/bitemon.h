// The BITE display program: shared state of its start-up, poll, panels,
// layout, setup handling and dialogs.  Everything runs in the one toolkit
// thread.
#pragma once

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>

#include "antenna.h"
#include "tal/bitemon_setup.h"
#include "tal/status.h"

constexpr int BM_FIELDS = BITEMON_FIELDS;
constexpr int BM_PANELS = BITEMON_PANELS;
constexpr int BM_MAIN_DEF = 49;   // definition of the main panel's window

// ---------------------------------------------------------------- working copy
// The fields of bitemon_setup behind sVersion, without the field definitions.
struct bitemonWorkingHeader {
  uint16_t ifield_cnt;
  uint8_t iunit_cnt;
  uint8_t lDisplayIO;
  bitemon_unit_info units[BITEMON_UNITS];
};
static_assert(sizeof(bitemonWorkingHeader) == 196);

// One field: placement, cut mark, widgets, definition.
struct bitemonFieldRecord {
  bitemonWgt_StatContDef place;
  uint16_t cutMark;
  Widget lamp, value, name;   // none while the field has no widget
  bitemon_field_def def;
};

// One panel definition with its link button.
struct bitemonPanelDef {
  bitemonWgt_Panel p;
  Widget button;
};

// Runtime record of one panel window (indexed by panel number).
struct bitemonPanel {
  int32_t dragX, dragY;
  int32_t x, y, width, height;
  Widget window;   // the form dialog; none without a window
  Widget ioForm, ioIn, ioOut, ioAge;
  Widget area;
  Window areaWindow;
  XImage *picture;
  GC gc0, gc1;
  int16_t bgPending;
  int16_t ioShown;
  int32_t defIndex;
  int32_t panelNum;
};

extern bitemonWorkingHeader bitemonWorkingSetup;
extern bitemonFieldRecord bitemonFields[BM_FIELDS];
extern bitemonPanelDef bitemonDefs[BM_PANELS];
extern bitemonPanel bitemonPanels[BM_PANELS];
extern uint8_t bitemonPanelState[BM_PANELS];
extern int lSetupMode;
extern int lUpgradeMode;
extern int biteSetupUnsaved;
extern int bitemonSetupAsked;      // -setup was given (setup mode also needs an operator)
extern int bitemonLayoutUnsaved;   // a default layout built by -upgrade that no save has written yet
extern char bitemonHostName[50];
extern Pixmap biteLamps[16];

// ---------------------------------------------------------------- start-up and poll (bitemon_poll.cpp)
Widget bitemonAppShell();
void bitemonSetAppShell(Widget shell);
// Parses the command line: 0 fine, 1 usage error (usage printed).
int bitemonParseArgs(int argc, char *argv[], int *setupWanted, int *upgrade);
extern const char *const bitemonUsage;
int bitemonMessageHook(tal_status status, uint32_t countWord, const tal_arg args[4]);
void bitemonStartup();
void bitemonPoll(XtPointer clientData, int force);
void bitemonPollTimer(XtPointer clientData, XtIntervalId *id);
// Compares a field's status record and definition with the copies the
// previous pass kept; true (and the copies renewed) when either differs.
bool bitemonPollChanged(int field, const bite_item_view *status, const bitemon_field_def *def);
void bitemonResetPanels();
bool bitemonIsOperator();
// Why setup mode is off for this user: "setup mode needs user 'x' listed in
// TAVO_OPERATORS" (", which is not set" when it is not).
void bitemonOperatorRule(char *out, size_t size);
// Says on the message box and standard error that a layout built by
// -upgrade cannot be saved in this run, and why (no setup mode).
void bitemonTellUnsavable();
// Exit status of the program's exits: 1 while a layout built by -upgrade has
// not been saved (the next start would stop for want of it), else 0.
int bitemonExitStatus();

// ---------------------------------------------------------------- setup (bitemon_setup.cpp)
void biteSetupFetch(int force);
void biteSetupToDialogs();
void biteSetupApply();
void biteSetupRevert();
void biteSetupSave();
void biteSetupCheckShow();
// Check text of at most 479 characters for a working image and 256 definitions.
const char *biteSetupCheck(const bitemonWorkingHeader *image, const bitemon_field_def *defs);

// ---------------------------------------------------------------- layout (bitemon_layout.cpp)
void biteLampPixmaps(Pixmap set[16]);
void bitemonWgtLoad();
void bitemonWgtDefaults();
tal_status bitemonWgtSave();

// ---------------------------------------------------------------- panels (bitemon_panels.cpp)
void paneldiagRecordInit(bitemonPanel *p);
void paneldiagCreate(bitemonPanel *p, int defIndex);
void paneldiagShow(bitemonPanel *p);
void paneldiagHide(bitemonPanel *p);
void paneldiagDestroy(bitemonPanel *p);
Widget paneldiagWindow(bitemonPanel *p);
bool paneldiagExists(bitemonPanel *p);
bool paneldiagIsShown(bitemonPanel *p);
void paneldiagPosition(bitemonPanel *p, int *x, int *y);
void paneldiagAddField(bitemonPanel *p, int field, bitemonFieldRecord *rec);
void paneldiagAddLink(bitemonPanel *p, int defIndex, bitemonPanelDef *def);
void paneldiagFitSize(bitemonPanel *p);
void paneldiagStatusShow(bitemonPanel *p, bitemonFieldRecord *rec, const bite_item_view *status);
void paneldiagFieldUpdate(bitemonPanel *p, bitemonFieldRecord *rec, const bite_item_view *status);
void paneldiagLinkShow(bitemonPanel *p, bitemonPanelDef *def, int state);
void paneldiagLinkUpdate(bitemonPanel *p, bitemonPanelDef *def, int state);
void paneldiagTitle(bitemonPanel *p);
void paneldiagIoCount(bitemonPanel *p, int32_t input, int32_t output, uint32_t ageMs);
void paneldiagIoToggle(bitemonPanel *p);
void paneldiagBackground(bitemonPanel *p);
void paneldiagRepaint(bitemonPanel *p);
int paneldiagFreeNumber();
void paneldiagFieldDefChanged(bitemonPanel *p, bitemonFieldRecord *rec);
// Counts of widget updates made by the field display (for the tests' view of a quiet poll).
extern long paneldiagFieldShows;

// ---------------------------------------------------------------- menus and tools (bitemon_edit.cpp)
void paneldiagMenus(bitemonPanel *p, Widget form, Widget *menuBar);
void paneldiagButtonDown(Widget w, XtPointer panel, XEvent *event, Boolean *cont);
void paneldiagButtonUp(Widget w, XtPointer panel, XEvent *event, Boolean *cont);
void paneldiagDrag(Widget w, XtPointer panel, XEvent *event, Boolean *cont);
void paneldiagConfigPress(Widget w, XtPointer panel, XEvent *event, Boolean *cont);
void paneldiagLinkActivate(Widget w, XtPointer panel, XtPointer call);
void paneldiagPlace(Widget w, XtPointer panel, XtPointer call);
void paneldiagCursor(Widget w, XtPointer panel, XEvent *event, Boolean *cont);

// ---------------------------------------------------------------- tools palette (bitemon_tools.cpp)
void toolsDiagCreate(Widget parent);
void toolsDiagOpen(int x, int y);
void toolsDiagClose();
int toolsDiagMode();
void toolsCutMarksClear();

// ---------------------------------------------------------------- dialogs
void biteConfigDiagCreate(Widget parent);
void biteConfigDiagOpen();
void biteConfigDiagClose();
bool biteConfigDiagIsShown();
void biteConfigDiagRefresh(const bitemonWorkingHeader *header);
void biteConfigDiagFill();
void biteIoCountShow();

void fieldConfigDiagCreate(Widget parent);
void fieldConfigDiagOpen(int field);
void fieldConfigDiagClose();
bool fieldConfigDiagIsShown();
void fieldConfigDiagRefresh();
void fieldConfigDiagFill();

void interDiagCreate(Widget parent);
void interDiagOpen();
void interDiagClose();
bool interDiagIsShown();
void interDiagRefresh();

void panelOptionsDiagCreate(Widget parent);
void panelOptionsDiagOpen(int defIndex, int x, int y, bitemonPanel *panel);
void panelOptionsDiagClose();
// Up to max GIF names (each below 30 characters) of a directory, sorted; their count.
int panelOptionsListPictures(const char *directory, char names[][30], int max);

// ---------------------------------------------------------------- list popups and form setters (bitemon_lists.cpp)
using listPopupCallback = void (*)(Widget w, const char *event, XtPointer callData);
struct listPopup {
  Widget form, list, button;
  listPopupCallback callback;
};
listPopup *listPopupCreate(Widget parent, const char *base, listPopupCallback cb);
listPopup *listPopupCreateStay(Widget parent, const char *base, listPopupCallback cb);
listPopup *listPopupCreateKeep(Widget parent, const char *base, listPopupCallback cb);
listPopup *listPopupDialogCreate(Widget parent, const char *base, listPopupCallback cb);
void formAttachAboveWidget(Widget w, Widget a);
void formAttachBottomEdge(Widget w);
void formOffsets4(Widget w, int left, int top, int right, int bottom);
void formOffsets3(Widget w, int left, int right, int bottom);
void formStackVertical(Widget *widgets, int count);
