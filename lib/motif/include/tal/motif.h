// Motif support library: print settings and the printer setup dialog, the
// shared message box, hardcopy, window capture, colour reduction, picture
// writers, widget helpers and converters, message queues, the manual viewer,
// the generated-dialog runtime and the test hook.
#pragma once

#include <Xm/Xm.h>
#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "tal/status.h"

// ---------------------------------------------------------------- names
// Base name + suffix, in a buffer that the next call overwrites.
const char *sNameCat(const char *base, const char *suffix);
// Base name + number 0..99 in decimal, in a buffer that the next call overwrites.
const char *sNameNum(const char *base, int number);

// ---------------------------------------------------------------- print settings
struct tavo_print_setup {
  char sTag[100];
  char sQueue[20];
  int32_t iFormat;
  int32_t iOrientation;
  int32_t iPaperSize;
  int32_t iColor;
  int32_t iPosition;
  int32_t iImageSize;
  int32_t iReserved[4];
};
static_assert(sizeof(tavo_print_setup) == 160);
static_assert(offsetof(tavo_print_setup, sQueue) == 100);
static_assert(offsetof(tavo_print_setup, iFormat) == 120);
static_assert(offsetof(tavo_print_setup, iImageSize) == 140);
static_assert(offsetof(tavo_print_setup, iReserved) == 144);

constexpr const char *TAVO_PRINT_TAG = "tavo_print_setup_file_format_2_13_98";

enum hardcopyFormat : int { HC_BMP = 1, HC_GIF = 2, HC_JPEG = 3, HC_TIFF = 4, HC_EPS = 5 };

void uxPrinterInit(Widget shell, Colormap cmap, Visual *visual);
void uxPrinterCreate(Widget shell);
void uxPrinterOpen();
void hardcopyReadSetup();
bool hardcopyWriteSetup();
void hardcopyLoadQueues();
int hardcopyGetQueueCount();
const char *hardcopyGetQueueName(int i);
const char *hardcopyGetQueue();
void hardcopySetQueue(const char *text);
int hardcopyGetFormat();
void hardcopySetFormat(int v);
int hardcopyGetOrientation();
void hardcopySetOrientation(int v);
int hardcopyGetPaperSize();
void hardcopySetPaperSize(int v);
int hardcopyGetColor();
void hardcopySetColor(int v);
int hardcopyGetPosition();
void hardcopySetPosition(int v);
int hardcopyGetImageSize();
void hardcopySetImageSize(int v);
bool hardcopyQueueValid();
void hardcopySensitiveIfQueue(Widget w);
void hardcopyGetWindowSize(int *width, int *height);
void hardcopySetWindowSize(int width, int height);
void hardcopySetPages(int n);
int hardcopyGetPages();
void hardcopyToggleTile(int k);
bool hardcopyTileSelected(int k);
// The saved settings as they stand (for inspection).
const tavo_print_setup *hardcopySavedSetup();

// ---------------------------------------------------------------- message box
using uxMsgFunction = void (*)();
void uxMsgInit(Widget shell, Colormap cmap, Visual *visual);
void uxMsgCreate(Widget shell);
void uxMsgSetText(const char *text, const char *symbolFile);
void uxMsgSetOk(const char *label, uxMsgFunction fn, int closeFlag);
void uxMsgSetApply(const char *label, uxMsgFunction fn, int closeFlag);
void uxMsgSetCancel(const char *label, uxMsgFunction fn, int closeFlag);
void uxMsgSetHelp(const char *label, uxMsgFunction fn, int closeFlag);
void uxMsgModeless();
void uxMsgModal();
void uxMsgPopup();
void uxMsgPopupAt(int x, int y);
void uxMsgPopdown();
void uxMsgError(const char *text, const char *symbolFile);
void uxMsgDestroy();
Widget uxMsgWidget();

// ---------------------------------------------------------------- hardcopy
void hardcopySetWindow(Window w);
Window hardcopyGetWindow();
const char *hardcopySetFileName(const char *prefix);
const char *hardcopyGetFileName();
void hardcopyStart(int mode);
Cursor hardcopyBusyCursor();
Cursor hardcopyGetBusyCursor();
const char *hardcopyFormatEnding(int format);

// ---------------------------------------------------------------- capture
struct grabPicture {
  uint8_t *pPixels;
  uint8_t aPalette[256][4];
  uint8_t iKind;  // 1 eight-bit indices, 2 24-bit RGB
  int32_t iWidth;
  int32_t iHeight;
};
int grabWindow(Display *d, Window w, grabPicture *pic);
int getxcolors(Display *d, XWindowAttributes *attr, XColor **colors);
int convertImage(XImage *image, XColor *colors, int ncolors, XWindowAttributes *attr, uint8_t palette[256][4],
                 uint8_t **pixels, int *width, int *height, int *depth);
int iLowestBit(unsigned long mask);
// Attribute and tree queries that report a missing window as false instead
// of ending the program through the X error handler.
bool uxSafeAttributes(Display *d, Window w, XWindowAttributes *a);
bool uxSafeQueryTree(Display *d, Window w, Window *root, Window *parent);

// ---------------------------------------------------------------- colour reduction
uint8_t *Conv24to8(const uint8_t *pic24, int w, int h, int ncolors, uint8_t palette[256][4]);
int quick_check(const uint8_t *pic24, int w, int h, uint8_t *pic8, uint8_t *rmap, uint8_t *gmap, uint8_t *bmap,
                int ncolors);
int quantizeMedianCut(const uint8_t *pic24, int w, int h, uint8_t *pic8, uint8_t *rmap, uint8_t *gmap, uint8_t *bmap,
                      int ncolors);

// ---------------------------------------------------------------- picture output
void paperSize(int code, float *width, float *height);
int imagePrint(const uint8_t *pic, int w, int h, const uint8_t palette[256][4], const char *queue, int format,
               int orientation, int paper, int color, int position, int imageSize);
int imageWriteFile(const uint8_t *pic, int w, int h, const uint8_t palette[256][4], const char *path,
                   const char *comment, const char *date, int tiffCompression, int quality, int format,
                   int orientation, int paper, int color, int position, int imageSize);
FILE *pr_pipe_fopen(const char *queue, int raw);
// Tile k (row x n + column) of a w x h picture cut into n x n tiles of
// floor(w / n + 0.5) x floor(h / n + 0.5) pixels; the last column and row
// reach the picture's edge. Width and height 0 when the tile is empty.
void hardcopyTileRect(int w, int h, int n, int k, int *x, int *y, int *tw, int *th);
// Prints the selected tiles of an n x n division (n 2 to 6), each as a page
// of its own placed by the page settings: PostScript as one job of that many
// pages, GIF and JPEG as one job a tile. With no tile selected (or n outside
// 2..6) the whole picture, as imagePrint. Returns 1 or the failed status.
int imagePrintTiles(const uint8_t *pic, int w, int h, const uint8_t palette[256][4], const char *queue, int format,
                    int orientation, int paper, int color, int position, int imageSize, int n,
                    const bool selected[36]);
void epsWrite(FILE *f, const uint8_t *pic, int w, int h, const uint8_t palette[256][4], const char *title,
              int orientation, int paper, int color, int position, int imageSize);
// Print spooler started by the print pipe: TAVO_BIN + "lpr" when that program
// exists there, else "/usr/bin/lpr".
const char *prPipeProgram();

// ---------------------------------------------------------------- raster writers
int gifWrite(FILE *f, const uint8_t *pic, int w, int h, const uint8_t palette[256][4], int nentries, int colorStyle,
             const char *comment);
int bmpWrite(FILE *f, const uint8_t *pic, int w, int h, const uint8_t palette[256][4], int nentries, int style);
int jpegWrite(FILE *f, const uint8_t *pic, int w, int h, const uint8_t palette[256][4], const char *comment,
              int quality);
int tiffWrite(const uint8_t *pic, int w, int h, const uint8_t palette[256][4], const char *path,
              const char *description, const char *dateTime, int compression);

// ---------------------------------------------------------------- widget helpers, converters
void uxRegisterConverters(XtAppContext app);
Boolean cvtStringToXmString(Display *d, XrmValue *args, Cardinal *nargs, XrmValue *from, XrmValue *to, XtPointer *);
Boolean cvtStringToXmStringTable(Display *d, XrmValue *args, Cardinal *nargs, XrmValue *from, XrmValue *to,
                                 XtPointer *);
XtArgVal uxConvertString(Widget w, const char *text, const char *type, int unused, int *ok);
void uxPopupMenuHandler(Widget w, XtPointer menu, XEvent *event, Boolean *cont);
const char *sLabelText(Widget w);
const char *sOptionMenuText(Widget option);
void labelVertical(Widget w);
Pixel iColorByName(Widget w, const char *name);
Cursor cursorFromBitmaps(Display *d, const char *bitmap, const char *mask);
Cursor cursorFromBitmapsColored(Display *d, const char *bitmap, const char *mask, Pixel fg, Pixel bg);
Cursor cursorFromPixmaps(Display *d, Pixmap source, Pixmap mask, Pixel fg, Pixel bg, int x, int y);
void drawGrid(Widget w, int columns, int rows, int leftMargin, int rightMargin);
void axisLabelsX(Widget *labels, int minimum, int maximum, int steps, int length, int offset);
void axisLabelsY(Widget *labels, int minimum, int maximum, int steps, int length, int offset);
int iFreeColorCells(Display *d, Colormap cmap);
void alertboxStart(const char *title, const char *text);

// Keeps a shell on its screen: whenever it is mapped or moved past an edge
// it is moved back (a window larger than the screen keeps its top left
// corner on it).  The second form does so for a widget's shells and every
// shell below it.
void uxKeepOnScreen(Widget shell);
void uxKeepShellsOnScreen(Widget w);

// ---------------------------------------------------------------- message queues
tal_status msgQueCreate(int *id, const char *name);
tal_status msgQueCreateOrOpen(int *id, const char *name);
tal_status msgQueOpen(int *id, const char *name);
tal_status msgQueSend(int id, const char *text);
int msgQueRecv(int id, char **text);
tal_status msgQueRemove(int id);
tal_status msgQueCount(int id, uint16_t *count);

// ---------------------------------------------------------------- manual viewer
int iManualOpen(int kind, const char *file, int nameType);
int iManualViewerStart(int kind, const char *file);
void manualViewerStop();
// The path a manual open would show (for the name rules), false when none.
bool sManualPath(int kind, const char *file, int nameType, char *out, size_t size);
// A Help entry: iManualOpen, and when no manual can be shown the message
// box says "Help Not Installed: " and what is missing (the viewer, the
// manual directory's variable) instead of nothing happening.  Returns the
// viewer's pid, or 0.
int uxHelpOpen(int kind, const char *file, int nameType);

// ---------------------------------------------------------------- generated-dialog runtime
using uxMethod = XtArgVal (*)(Widget w, ...);
Widget uxShellOf(Widget w);
Widget uxShellOrSelf(Widget w);
int uxShellPopup(Widget w, XtGrabKind grab);
int uxShellPopdown(Widget w);
int uxShellDestroy(Widget w);
void uxPutUserValue(Widget w, XtPointer v);
XtPointer uxGetUserValue(Widget w);
void uxPutClassValue(Widget w, XtPointer v);
XtPointer uxGetClassValue(Widget w);
void uxPutInterfaceId(Widget w, int id);
int uxGetInterfaceId(Widget w);
int uxFindInterfaceId(Widget w);
int uxMethodIndex(const char *name);
int uxNewClass();
int uxNewSubclass(int parent);
void uxSetMethod(int row, const char *name, uxMethod fn);
uxMethod uxLookupMethod(Widget w, int method, const char *name);
uxMethod uxLookupSuperMethod(Widget w, int method, const char *name);
int uxStandardInterface();
void uxAfterCreate(Widget w, XtPointer, XtPointer, int interfaceId, XtPointer classValue, XtPointer userValue);
XtArgVal uxRemoveArg(Arg *args, Cardinal *count, const char *name);
const char *uxConcat(const char *a, const char *b);
const char *uxXmStringTableToText(XmString *strings, int count);
XmString *uxTextToXmStringTable(const char *text, int *count);
void uxFreeXmStringTable(XmString *table);
Widget uxTopLevel(Widget w);
Widget *uxFindWidgets(Widget w, const char *callbackName, const char *list);
void uxSetBackground(Widget w, const char *colour);
void uxFreeLater(Widget w, XtPointer data, XtPointer);
void uxFreeNow(Widget w, XtPointer data, XtPointer);
void uxMergeResourceFile(Widget w, const char *file);
const wchar_t *uxToWide(const char *text);
Pixmap uxGetPixmap(Widget w, const char *name, int depth);
Pixmap uxGetBitmap(Widget w, const char *name);
Pixmap uxGetPixmapDefault(Widget w, const char *name);
char *uxScratchBuffer(size_t size, int hold);
// Ends the holding of the scratch buffer (the builders' post-creation step).
void uxScratchRelease();
// Adds up to five arguments behind *count: the list must have room for them.
void uxColorArgs(Widget w, Arg *args, Cardinal *count, Pixel background);
int32_t *uxCellOf(int32_t v);
int32_t *uxCellOf2(int32_t a, int32_t b);
Pixmap uxXpmPixmap(Widget w, char **data);
void uxPutResources(const char *prefix, Widget w, const char **lines);
// Resource table entry; a table ends with an entry whose name is none.
struct uxResourceEntry {
  const char *name;      // entry name ("" for none)
  const char *path;      // "." separated widget path below the application
  const char *part;      // optional part, or none
  const char *resource;  // resource name
  char *value;           // value (XtMalloc'd copy), or none
};
void uxGetResources(Widget w, uxResourceEntry *table);
void uxSaveResources(Widget w, uxResourceEntry *table, const char *name, int byName);
Widget uxChildSite(Widget w);
Widget uxSuperChildSite(Widget w);

// ---------------------------------------------------------------- test hook
// Off unless TAVO_TEST_HOOK names a FIFO; replies go to TAVO_TEST_REPLY.
// Installed by uxMsgInit (every program calls it) or explicitly.
void uxTestHookInit(Widget shell);
// Another top-level shell whose name may start a path.
void uxTestHookAddShell(Widget shell);
// A program's own resolver of paths that begin with "@" (the rest of the path
// is passed), for widgets that have no names of their own.
using uxTestHookResolver = Widget (*)(const char *path);
void uxTestHookSetResolver(uxTestHookResolver resolver);
// Pointer event of the hook's press, release and motion commands: "ok" or an error text.
const char *uxHookPointerEvent(Widget w, const char *kind, int button, int x, int y);
// Writes a PNG of a window (the `shot` command); true on success.
bool uxWritePng(Display *d, Window w, const char *path);
