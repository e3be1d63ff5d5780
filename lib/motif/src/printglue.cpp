// Print and help glue of the archive window and the writer switch.
#include "tal/printglue.h"

#include <cstdint>
#include <cstring>

#include "tal/motif.h"

namespace {

Widget captureShell = nullptr;
Widget printButton = nullptr;
char printPrefix[32] = "tsvault";

}  // namespace

void tsvaultSetCaptureShell(Widget shell) { captureShell = shell; }
void tsvaultSetPrintButton(Widget button) { printButton = button; }

void tsvaultSetPrintPrefix(const char *prefix) {
  // A null prefix becomes an empty string. At most 31 characters are copied, and strncpy adds no
  // terminator to a longer source, so the next line writes one.
  strncpy(printPrefix, prefix ? prefix : "", sizeof printPrefix - 1);
  printPrefix[sizeof printPrefix - 1] = '\0';
}

void tsvaultPrint(Widget, XtPointer mode, XtPointer) {
  hardcopySetFileName(printPrefix);
  // XtWindow gives a usable window only for a realized widget, so 0 is passed until then.
  hardcopySetWindow(captureShell && XtIsRealized(captureShell) ? XtWindow(captureShell) : 0);
  // The mode is an integer carried in the callback's client data pointer.
  hardcopyStart(static_cast<int>(reinterpret_cast<intptr_t>(mode)));
}

void tsvaultPrintMenuMap(Widget, XtPointer, XtPointer) {
  if (printButton) hardcopySensitiveIfQueue(printButton);
}

void tsvaultHelp(Widget, XtPointer, XtPointer) { uxHelpOpen(7, "ftsvault.pdf", 0); }
