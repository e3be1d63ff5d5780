// Print and help glue shared by the archive window and the writer switch:
// the shell whose window a print captures, the "To Printer" button that is
// sensitive only with a printer queue, the picture file prefix, and the
// archive manual.
#pragma once

#include <Xm/Xm.h>

void tsvaultSetCaptureShell(Widget shell);
void tsvaultSetPrintButton(Widget button);
// Prefix of the picture file names ("tsvault", "tsselect").
void tsvaultSetPrintPrefix(const char *prefix);
// Xt callback; the client data is the mode: 0 printer, 1 file, 2 printer setup.
void tsvaultPrint(Widget w, XtPointer mode, XtPointer call);
// Xt callback of the Print pulldown's map: "To Printer" sensitive only with a queue.
void tsvaultPrintMenuMap(Widget w, XtPointer client, XtPointer call);
// Opens the archive manual "ftsvault.pdf" of the ZEL8 manual kind; when it
// cannot be shown the message box says "Help Not Installed" and why.
void tsvaultHelp(Widget w, XtPointer client, XtPointer call);
