// Page dialogs: the table of pages, building and opening a page's dialog,
// its File and Help menus, the reset to defaults, and the drivers that run
// one operation over all pages.
#include <Xm/CascadeB.h>
#include <Xm/Form.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrolledW.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "setup.h"
#include "tal/motif.h"

const setupPageInfo setupPages[SETUP_PAGES] = {
    {setupPageZel, "Radar Video Processor Setups, %s", "Radar Video Processor Setups, %s     %s", "82zel.pdf"},
    {setupPageKor, "Radar Control Processor Setups, %s", "Radar Control Processor Setups, %s     %s", "83kor.pdf"},
    {setupPageGeneral, "TAVO General Setups, %s", "TAVO General Setups, %s     %s", "85gen.pdf"},
    {setupPageIngest, "TAVO INGEST Setups, %s", "TAVO INGEST Setups, %s     %s", "87ing.pdf"},
    {setupPageProduct, "TAVO PRODUCT Setups, %s", "TAVO PRODUCT Setups, %s     %s", "88pro.pdf"},
    {setupPageOutput, "TAVO Output Device Setups, %s", "TAVO Output Device Setups, %s     %s", "89out.pdf"},
    {setupPageInput, "TAVO Input Device Setups, %s", "TAVO Input Device Setups, %s     %s", "84in.pdf"},
    {setupPageWeb, "TAVO Web Setups, %s", "TAVO Web Device Setups, %s     %s", "810web.pdf"},
};

setupPageDialog *setupPageDialogs[SETUP_PAGES];

namespace {

std::vector<setupFieldRow *> pageRows[SETUP_PAGES];
Widget oldDialogs[SETUP_PAGES];  // reset dialogs waiting for their destruction

// The window manager's close does what the File menu's Close does.
void closePage(Widget, XtPointer dialog, XtPointer) { XtUnmanageChild(static_cast<Widget>(dialog)); }

void setupPageResize(Widget shell, XtPointer client, XEvent *, Boolean *) {
  auto *d = static_cast<setupPageDialog *>(client);
  Dimension w = 0;
  XtVaGetValues(shell, XmNwidth, &w, nullptr);
  if (w > 30) XtVaSetValues(d->workArea, XmNwidth, w - 30, nullptr);
}

// Page orders of the drivers (TAVO pages after the first two).
const int kOrders[4][SETUP_PAGES] = {
    {1, 0, 5, 4, 3, 2, 6, 7},  // measure: KOR, ZEL, Output, PRODUCT, INGEST, General, Input, Web
    {0, 1, 2, 3, 4, 5, 6, 7},  // check: ZEL, KOR, General, INGEST, PRODUCT, Output, Input, Web
    {0, 1, 6, 3, 2, 4, 5, 7},  // list: ZEL, KOR, Input, INGEST, General, PRODUCT, Output, Web
    {1, 0, 6, 5, 4, 3, 2, 7},  // repair: KOR, ZEL, Input, Output, PRODUCT, INGEST, General, Web
};

} // namespace

void setupPagesRun(int order, int op, void *arg) {
  int n = lTavoMode ? SETUP_PAGES : 2;
  for (int i = 0; i < n; ++i) setupPages[kOrders[order][i]].function(op, nullptr, arg);
}

void setupRowsReset(int page) {
  if (page >= 0 && page < SETUP_PAGES) pageRows[page].clear();
}

void setupRowsAdd(int page, setupFieldRow *row) {
  if (page >= 0 && page < SETUP_PAGES) pageRows[page].push_back(row);
}

// Test-hook paths of rows: "<page>.<row id in hex>.<part>", part "v" the
// value widget, "l" the label, "o" an option menu's button (its shown
// choice), "h<n>" hint button n, "t" a section's Help, "f" its frame.
Widget setupRowWidget(const char *path) {
  char *end = nullptr;
  long page = strtol(path, &end, 10);
  if (*end != '.' || page < 0 || page >= SETUP_PAGES) return nullptr;
  unsigned long id = strtoul(end + 1, &end, 16);
  if (*end != '.') return nullptr;
  const char *part = end + 1;
  for (setupFieldRow *row : pageRows[page]) {
    if (static_cast<uint32_t>(row->iRowId) != id) continue;
    if (row->iKind == SETUP_KIND_HINT_NUMBER || row->iKind == SETUP_KIND_HINT_STRING) continue;
    Widget *w = row->pWidgets->w;
    if (row->iKind == SETUP_KIND_SECTION) return strcmp(part, "t") == 0 ? w[2] : strcmp(part, "f") == 0 ? w[0] : nullptr;
    if (strcmp(part, "v") == 0) return w[1];
    if (strcmp(part, "l") == 0) return w[0];
    if (strcmp(part, "o") == 0 && row->iKind == SETUP_KIND_OPTION) return XmOptionButtonGadget(w[1]);
    if (part[0] == 'h' && w[3]) {
      WidgetList kids = nullptr;
      Cardinal n = 0;
      XtVaGetValues(w[3], XmNchildren, &kids, XmNnumChildren, &n, nullptr);
      long k = strtol(part + 1, nullptr, 10);
      return k >= 0 && static_cast<Cardinal>(k) < n ? kids[k] : nullptr;
    }
    return nullptr;
  }
  return nullptr;
}

void setupPageOpen(Widget, XtPointer client, XtPointer) {
  auto page = static_cast<int>(reinterpret_cast<intptr_t>(client));
  setupBusy(1);
  if (page >= 0 && page < SETUP_PAGES) {
    if (!setupPageDialogs[page]) {
      setupPageDialogs[page] = setupPageDialogCreate(page);
      setupPages[page].function(SETUP_OP_BUILD, nullptr, setupPageDialogs[page]);
    }
    XtManageChild(setupPageDialogs[page]->formDialog);
    Widget shell = XtParent(setupPageDialogs[page]->formDialog);
    if (XtIsRealized(shell)) XRaiseWindow(XtDisplay(shell), XtWindow(shell));
  }
  setupBusy(0);
}

setupPageDialog *setupPageDialogCreate(int page) {
  auto *d = static_cast<setupPageDialog *>(calloc(1, sizeof(setupPageDialog)));
  Arg a[3];
  XtSetArg(a[0], XmNresizePolicy, XmRESIZE_NONE);
  XtSetArg(a[1], XmNwidth, 660);
  XtSetArg(a[2], XmNheight, 700);
  d->formDialog = XmCreateFormDialog(setupTopLevel, const_cast<char *>("mainmenusform"), a, 3);
  d->menuBar = XmCreateMenuBar(d->formDialog, const_cast<char *>(""), nullptr, 0);
  XtVaSetValues(d->menuBar, XmNleftAttachment, XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM, XmNrightAttachment,
                XmATTACH_FORM, nullptr);
  d->fileCascade = XtVaCreateWidget("mainmenusfilebtn", xmCascadeButtonWidgetClass, d->menuBar, nullptr);
  d->helpCascade = XtVaCreateWidget("mainmenushelpbtn", xmCascadeButtonWidgetClass, d->menuBar, nullptr);
  d->filePulldown = setupSimplePulldown(d->menuBar, "mainmenusfilepdw", 0, 4, setupPageFileCallback);
  XtVaSetValues(XtNameToWidget(d->filePulldown, "button_0"), XmNuserData, static_cast<intptr_t>(page), nullptr);
  XtVaSetValues(XtNameToWidget(d->filePulldown, "button_1"), XmNuserData, static_cast<intptr_t>(page), nullptr);
  XtVaSetValues(XtNameToWidget(d->filePulldown, "button_2"), XmNuserData, d->formDialog, nullptr);
  XtVaSetValues(XtNameToWidget(d->filePulldown, "button_3"), XmNuserData, d->formDialog, nullptr);
  XtVaSetValues(d->menuBar, XmNmenuHelpWidget, d->helpCascade, nullptr);
  d->helpPulldown = setupSimplePulldown(d->menuBar, "mainmenushelppdw", 1, 3, setupPageHelpCallback);
  d->scrolledWindow = XtVaCreateWidget("", xmScrolledWindowWidgetClass, d->formDialog, XmNscrollingPolicy,
                                       XmAUTOMATIC, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                                       XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, XmNtopAttachment,
                                       XmATTACH_WIDGET, XmNtopWidget, d->menuBar, nullptr);
  d->workArea = XtVaCreateWidget("", xmRowColumnWidgetClass, d->scrolledWindow, XmNspacing, 10, XmNmarginWidth, 10,
                                 XmNmarginHeight, 10, XmNresizeWidth, False, XmNwidth, 630, nullptr);
  XtAddEventHandler(XtParent(d->formDialog), StructureNotifyMask, False, setupPageResize, d);
  uxKeepOnScreen(XtParent(d->formDialog));   // a 700-pixel page centred low would pass the bottom edge
  // The record goes with its dialog (a page reset destroys the old one).
  XtAddCallback(d->formDialog, XmNdestroyCallback, [](Widget, XtPointer c, XtPointer) { free(c); }, d);
  setupCloseIsCancel(d->formDialog, closePage, d->formDialog);
  XtManageChild(d->menuBar);
  XtManageChild(d->fileCascade);
  XtManageChild(d->helpCascade);
  XtManageChild(d->scrolledWindow);
  XtManageChild(d->workArea);
  return d;
}

void setupPageReopen(XtPointer client, XtIntervalId *) {
  auto page = static_cast<int>(reinterpret_cast<intptr_t>(client));
  // The old dialog goes here, outside the callback of its own menu entry.
  if (page >= 0 && page < SETUP_PAGES && oldDialogs[page]) {
    XtDestroyWidget(oldDialogs[page]);
    oldDialogs[page] = nullptr;
  }
  if (page == 0 || page == 1) setupPageOpen(nullptr, client, nullptr);
}

void setupPageFileCallback(Widget w, XtPointer client, XtPointer) {
  auto index = static_cast<int>(reinterpret_cast<intptr_t>(client));
  XtPointer data = nullptr;
  XtVaGetValues(w, XmNuserData, &data, nullptr);
  auto page = static_cast<int>(reinterpret_cast<intptr_t>(data));
  switch (index) {
  case 0: {
    FILE *f = setupListingOpen();
    if (!f) return;
    setupPages[page].function(SETUP_OP_LIST, nullptr, f);
    fclose(f);
    break;
  }
  case 1:
    if (page == 0)
      setupImageCur.dsp = setupImageDef.dsp;
    else if (page == 1)
      setupImageCur.kor = setupImageDef.kor;
    else {
      printf("Not implemented yet!\n");
      fflush(stdout);
      return;
    }
    XtUnmanageChild(setupPageDialogs[page]->formDialog);
    oldDialogs[page] = setupPageDialogs[page]->formDialog;
    setupPageDialogs[page] = nullptr;
    setupRowsReset(page);
    XtAppAddTimeOut(XtWidgetToApplicationContext(setupTopLevel), 100, setupPageReopen,
                    reinterpret_cast<XtPointer>(static_cast<intptr_t>(page)));
    break;
  case 2:
  case 3:
    // Close, and Cancel: the page goes as with the window's close; what was
    // edited on it stays edited (Exit offers to save it).
    XtUnmanageChild(static_cast<Widget>(data));
    break;
  default:
    break;
  }
}

void setupPageHelpCallback(Widget w, XtPointer client, XtPointer) {
  auto index = static_cast<int>(reinterpret_cast<intptr_t>(client));
  XtPointer file = nullptr;
  XtVaGetValues(XtParent(w), XmNuserData, &file, nullptr);
  if (file && index >= 0 && index < 3) setupHelpOpen(static_cast<const char *>(file), index);
}
