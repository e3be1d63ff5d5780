// bitemon: shows the BITE state of the radar's BITE units on panels of
// lamps; with -setup (operators only) edits the panels and the BITE setup.
#include <Xm/Xm.h>
#include <X11/Shell.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "bitemon/audio.h"
#include "bitemon/bitemon.h"
#include "tal/motif.h"
#include "tal/process.h"
#include "tal/signals.h"

Widget bitemonMainWindowCreate(Widget parent);

namespace {
void stopAudio() { audioStop(); }
}  // namespace

int main(int argc, char *argv[]) {
  tal_signals_init(bitemonMessageHook, "bitemon");
  if (atexit(stopAudio) != 0) {
    tal_report_status(tal_errno_status_args(errno, 1, "atexit()"), 1, "atexit()");
    exit(1);
  }
  int setupWanted = 0, upgrade = 0;
  if (bitemonParseArgs(argc, argv, &setupWanted, &upgrade) != 0) exit(1);
  bitemonSetupAsked = setupWanted;
  if (setupWanted) lSetupMode = bitemonIsOperator() ? 1 : 0;
  lUpgradeMode = upgrade;

  XtSetLanguageProc(nullptr, nullptr, nullptr);
  XtAppContext app;
  Widget top = XtVaOpenApplication(&app, "bitemon", nullptr, 0, &argc, argv, nullptr, sessionShellWidgetClass,
                                   nullptr);
  Widget applShell = XtVaCreatePopupShell("applShell", applicationShellWidgetClass, top, nullptr);
  bitemonSetAppShell(applShell);
  Widget mainWindow = bitemonMainWindowCreate(applShell);
  XtManageChild(mainWindow);
  XtRealizeWidget(applShell);
  uxTestHookAddShell(applShell);

  toolsDiagCreate(applShell);
  biteConfigDiagCreate(applShell);
  fieldConfigDiagCreate(applShell);
  panelOptionsDiagCreate(applShell);
  interDiagCreate(applShell);

  Screen *s = XtScreen(applShell);
  uxPrinterInit(applShell, DefaultColormapOfScreen(s), DefaultVisualOfScreen(s));
  uxMsgInit(applShell, DefaultColormapOfScreen(s), DefaultVisualOfScreen(s));
  bitemonStartup();
  // Positions of the layout file and the dialogs' fixed places may lie past
  // the edge of a smaller screen.
  uxKeepShellsOnScreen(top);
  audioStart();
  XtAppMainLoop(app);
  return 0;
}
