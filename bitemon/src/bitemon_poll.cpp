// Start-up, the message hook, the 500 ms poll that carries the antenna
// segment's BITE state onto the panels, and the (hidden) main window.
#include <Xm/CascadeB.h>
#include <Xm/Form.h>
#include <Xm/MainW.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bitemon/bitemon.h"
#include "tal/motif.h"
#include "tal/process.h"

// Loads the setup and layout at start-up, then repeats a pass that reads the unit counters and
// field status and updates the panels with what changed. bitemonStartup sets the first timer, and
// bitemonPollTimer runs bitemonPoll and sets the next one. Both take the application context from
// g_appShell, so bitemonSetAppShell must be called before bitemonStartup. bitemonFields and the
// two caches share one field index, while bitemonPanelState is indexed by panel number.
bitemonWorkingHeader bitemonWorkingSetup;
bitemonFieldRecord bitemonFields[BM_FIELDS];
bitemonPanelDef bitemonDefs[BM_PANELS];
bitemonPanel bitemonPanels[BM_PANELS];
// Worst state by panel number, not by slot of bitemonPanels: 1 nothing flagged, 2 fault, 3
// critical.
uint8_t bitemonPanelState[BM_PANELS];
int lSetupMode = 0;
int lUpgradeMode = 0;
int biteSetupUnsaved = 0;
int bitemonSetupAsked = 0;
int bitemonLayoutUnsaved = 0;
char bitemonHostName[50];

const char *const bitemonUsage = "Usage: bitemon [-setup] [-upgrade] [-display display_name] \n";

namespace {

Widget g_appShell = nullptr;
bite_item_view g_statusCache[BM_FIELDS];
bitemon_field_def g_defCache[BM_FIELDS];

struct ResetHandler {
  ResetHandler() { bitemonResetPanels(); }
};
// Built during static initialisation, so the panel records are reset before main runs. It must
// stay below bitemonPanels, because objects in one source file are initialised in order of
// definition.
ResetHandler g_reset;

void exitCb(Widget, XtPointer, XtPointer) { exit(bitemonExitStatus()); }

}  // namespace

void bitemonResetPanels() {
  for (bitemonPanel &p : bitemonPanels) paneldiagRecordInit(&p);
}

Widget bitemonAppShell() { return g_appShell; }
void bitemonSetAppShell(Widget shell) { g_appShell = shell; }

bool bitemonIsOperator() { return lIsOperator(tal_username()); }

void bitemonOperatorRule(char *out, size_t size) {
  const char *list = getenv("TAVO_OPERATORS");
  // An empty TAVO_OPERATORS is reported like an absent one.
  snprintf(out, size, "setup mode needs user '%.32s' listed in TAVO_OPERATORS%s", tal_username(),
           list && *list ? "" : ", which is not set");
}

void bitemonTellUnsavable() {
  char why[160], text[240];
  // While bitemonSetupAsked is 0 the text gives the command to use, otherwise the operator rule. A
  // full reason of 159 characters after the 37 of the prefix makes 196, which fits text.
  if (!bitemonSetupAsked) snprintf(why, sizeof why, "saving needs setup mode: 'bitemon -upgrade -setup'");
  else bitemonOperatorRule(why, sizeof why);
  snprintf(text, sizeof text, "The upgraded layout cannot be saved: %s", why);
  fprintf(stderr, "bitemon: %s\n", text);
  fflush(stderr);
  uxMsgError(text, "xm_error.bm");
}

int bitemonExitStatus() { return bitemonLayoutUnsaved ? 1 : 0; }

// Returns 1 after printing the usage when a word is bad, else 0. The scan goes on past a bad word,
// so both outputs may be set even then.
int bitemonParseArgs(int argc, char *argv[], int *setupWanted, int *upgrade) {
  bool bad = false;
  *setupWanted = 0;
  *upgrade = 0;
  for (int i = 1; i < argc; i++) {
    const char *w = argv[i];
    // A slash works like a dash: /setup and -setup both set *setupWanted.
    if (w[0] != '-' && w[0] != '/') {
      bad = true;
      continue;
    }
    const char *o = w + 1;
    if (strcmp(o, "display") == 0) {
      // The display name is stepped over here, or the next round would reject a word such as :0
      // for its missing dash.
      if (i + 1 >= argc)
        bad = true;
      else
        i++;
    } else if (strcmp(o, "setup") == 0) {
      *setupWanted = 1;
    } else if (strcmp(o, "upgrade") == 0) {
      *upgrade = 1;
    } else {
      bad = true;
    }
  }
  if (bad) {
    printf("%s", bitemonUsage);
    fflush(stdout);
    return 1;
  }
  return 0;
}

int bitemonMessageHook(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  const char *text = tal_status_text_static(status, static_cast<uint16_t>(countWord & 0xFFFF), args);
  alertboxStart("Bitemon2 Messages", text);
  return 1;
}

// Compares a field's status record and definition with the copies of the
// previous pass; true (and the copies renewed) when either differs.
bool bitemonPollChanged(int field, const bite_item_view *status, const bitemon_field_def *def) {
  bool changed = memcmp(status, &g_statusCache[field], sizeof *status) != 0 ||
                 memcmp(def, &g_defCache[field], sizeof *def) != 0;
  // Both copies are renewed whichever part differed, so after the field loop of bitemonPoll the
  // status cache matches the pass; the panel states are worked out from it.
  if (changed) {
    g_statusCache[field] = *status;
    g_defCache[field] = *def;
  }
  return changed;
}

// A non-zero force updates fields whose records have not changed. The setup is fetched first
// because the unit count and field definitions used below come from it.
void bitemonPoll(XtPointer, int force) {
  biteSetupFetch(0);
  int units = bitemonWorkingSetup.iunit_cnt;
  int32_t in[8] = {}, out[8] = {};
  uint32_t ages[8] = {};
  int64_t sumIn = 0, sumOut = 0;
  uint32_t age = 0;
  if (units > 0) {
    iGetBiteUnitCounts(in, out, units);
    iGetBiteUnitAges(ages, units);
    // Counts add up over the units, but the age is the largest one: ages 2, 9 and 4 give 9.
    for (int u = 0; u < units; u++) {
      sumIn += in[u];
      sumOut += out[u];
      if (ages[u] > age) age = ages[u];
    }
  }
  paneldiagIoCount(&bitemonPanels[0], static_cast<int32_t>(sumIn), static_cast<int32_t>(sumOut), age);

  for (int i = 0; i < BM_FIELDS; i++) {
    bitemonFieldRecord &f = bitemonFields[i];
    bite_item_view v;
    sBiteItemText(&v, i);
    // Called before force is looked at, so a forced pass renews the cache too.
    bool changed = bitemonPollChanged(i, &v, &f.def);
    if (!changed && !force) continue;
    if (f.place.iPanelNum <= 49) paneldiagFieldUpdate(&bitemonPanels[f.place.iPanelNum], &f, &v);
  }

  // Panel states from the critical and fault flags of the status records of
  // this pass (the cache holds each field's record as read above).
  for (int j = 0; j < BM_PANELS; j++) {
    bitemonPanel &p = bitemonPanels[j];
    if (paneldiagIsShown(&p)) paneldiagTitle(&p);
    int n = p.panelNum;
    if (!p.window || n < 0 || n > 49) continue;
    // The panel's own state is the worst of its enabled fields: one fault gives 2, and a critical
    // item gives 3 whatever the order of the fields.
    int own = 1;
    for (int i = 0; i < BM_FIELDS; i++) {
      const bitemonFieldRecord &f = bitemonFields[i];
      if (f.def.ldisabled || static_cast<int>(f.place.iPanelNum) != n) continue;
      if (g_statusCache[i].lItemCritical)
        own = 3;
      else if (g_statusCache[i].lFault && own < 2)
        own = 2;
    }
    // Adds the state of the panels this one links to. A target that comes later in the loop still
    // has its state of the previous pass here, so a new fault there reaches this panel one pass
    // later.
    int linked = 1;
    for (const bitemonPanelDef &d : bitemonDefs) {
      int m = static_cast<int>(d.p.iNewPanelNum);
      if (!d.p.lAlloced || d.p.iPanelNum > 49 || d.p.iPanelNum != n || m < 1 || m > 49) continue;
      if (bitemonPanelState[m] > linked) linked = bitemonPanelState[m];
    }
    bitemonPanelState[n] = static_cast<uint8_t>(own > linked ? own : linked);
  }
  // A second loop, so that the links are drawn from states already worked out for all panels in
  // this pass.
  for (int j = 0; j < BM_PANELS; j++) {
    bitemonPanel &p = bitemonPanels[j];
    int n = p.panelNum;
    if (!p.window || n < 0 || n > 49) continue;
    for (bitemonPanelDef &d : bitemonDefs) {
      int m = static_cast<int>(d.p.iNewPanelNum);
      if (!d.p.lAlloced || d.p.iPanelNum > 49 || d.p.iPanelNum != n || m < 1 || m > 49) continue;
      paneldiagLinkUpdate(&p, &d, bitemonPanelState[m]);
    }
  }
  if (biteConfigDiagIsShown()) biteIoCountShow();
}

void bitemonPollTimer(XtPointer data, XtIntervalId *) {
  bitemonPoll(data, 0);
  // An Xt timeout fires once, so each pass must set the next. Setting it after the poll means
  // passes cannot pile up; the period is 500 ms plus the time of the pass.
  XtAppAddTimeOut(XtWidgetToApplicationContext(g_appShell), 500, bitemonPollTimer, data);
}

void bitemonStartup() {
  char host[256] = {};
  // The last byte stays 0, since gethostname need not terminate a name it cuts short.
  gethostname(host, sizeof host - 1);
  char *dot = strchr(host, '.');
  if (dot) *dot = 0;
  snprintf(bitemonHostName, sizeof bitemonHostName, "%s", host);
  tal_status st = antAttachDefault();
  if (!tal_ok(st)) {
    tal_report_status_short(st);
    uxMsgError(tal_status_text_static(st, 0, nullptr), "xm_error.bm");
  }
  // The fetch must come before the check, which reads the working copy.
  biteSetupToDialogs();
  biteSetupCheckShow();
  // Cleared before the layout load: a default layout built by -upgrade marks
  // itself unsaved, and the exit question must still offer to save it.
  biteSetupUnsaved = 0;
  biteLampPixmaps(biteLamps);
  bitemonWgtLoad();
  // A layout built by -upgrade is saved only in setup mode: without it the
  // operator is told now, not by the next start's hint.
  if (bitemonLayoutUnsaved && !lSetupMode) bitemonTellUnsavable();
  for (uint8_t &s : bitemonPanelState) s = 1;
  // The first pass runs from the event loop, after the layout is loaded and the states are set to
  // 1.
  XtAppAddTimeOut(XtWidgetToApplicationContext(g_appShell), 100, bitemonPollTimer, nullptr);
}

Widget bitemonMainWindowCreate(Widget parent) {
  uxRegisterConverters(XtWidgetToApplicationContext(parent));
  Widget main = XtVaCreateManagedWidget("bitemonMainWindow_wgt", xmMainWindowWidgetClass, parent, XmNx, 6, XmNy, 20,
                                        XmNwidth, 130, XmNheight, 140, nullptr);
  Widget form = XtVaCreateManagedWidget("form1", xmFormWidgetClass, main, nullptr);
  Widget bar = XmCreateMenuBar(main, const_cast<char *>("menu1"), nullptr, 0);
  Widget pane = XmCreatePulldownMenu(bar, const_cast<char *>("filePane_wgt"), nullptr, 0);
  XmString e = XmStringCreateLocalized(const_cast<char *>("Exit"));
  Widget exitPB = XtVaCreateManagedWidget("exitPB_wgt", xmPushButtonWidgetClass, pane, XmNlabelString, e,
                                          XmNmnemonic, 'E', nullptr);
  // The button holds its own copy of the label, so the string can be freed here.
  XmStringFree(e);
  XtAddCallback(exitPB, XmNactivateCallback, exitCb, nullptr);
  XmString f = XmStringCreateLocalized(const_cast<char *>("File"));
  XtVaCreateManagedWidget("menu1_top_b1", xmCascadeButtonWidgetClass, bar, XmNlabelString, f, XmNmnemonic, 'F',
                          XmNsubMenuId, pane, nullptr);
  XmStringFree(f);
  XtManageChild(bar);
  XmMainWindowSetAreas(main, bar, nullptr, nullptr, nullptr, form);
  return main;
}
