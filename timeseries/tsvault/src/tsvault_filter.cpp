// The Filter frame and the file list actions of tsvault: the filter record
// made from the text fields, the choice menus that fill the fields, the
// Commands menu, the list's selection rule, the double click that toggles
// the play tag, the popup menu (tag, delete, view with tspeek).
#include <Xm/List.h>
#include <Xm/TextF.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "tal/motif.h"
#include "tal/status.h"
#include "tsvault.h"

namespace {

// True from a first press on the list until the 500 ms timer or a second press clears it.
bool clickPending = false;
// The selected entries as archListAction_cb last read them, kept on the heap so that they outlive
// that callback while the delete question waits for its answer. Only the first selectionCount
// entries are filled.
TsVaultInventoryEntry *selectionBuffer = nullptr;
int selectionCount = 0;

// Callbacks get a small menu number packed into the client pointer itself, so the pointer must not
// be followed.
int clientValue(XtPointer client) { return static_cast<int>(reinterpret_cast<intptr_t>(client)); }

void setField(Widget w, const char *text) { XmTextFieldSetString(w, const_cast<char *>(text)); }

// A number field: empty gives 0, "*" first gives -1 (any), else the decimal
// number at its start; a text that is none of these leaves the value as the
// caller cleared it.
void numberField(Widget w, int32_t *out) {
  // Blanks alone are not empty here: they match no case and leave *out untouched. The menus fill
  // in padded numbers such as " 3", hence the skipping of blanks before the digit test. Text after
  // the number is ignored, so "12x" gives 12.
  char t[64];
  tsvaultFieldText(w, t, sizeof t);
  if (!t[0]) {
    *out = 0;
    return;
  }
  if (t[0] == '*') {
    *out = -1;
    return;
  }
  const char *p = t;
  while (*p == ' ') ++p;
  if (isdigit(static_cast<unsigned char>(*p)) || ((*p == '-' || *p == '+') && isdigit(static_cast<unsigned char>(p[1]))))
    *out = static_cast<int32_t>(strtol(p, nullptr, 10));
}

// The filter last taken from valid fields: a field the operator mistyped
// leaves the list with it (and is told at Apply) instead of emptying it.
bool haveGoodFilter = false;
TsVaultFilter goodFilter;

// Checks one number field of the filter: empty, "*" first, or a decimal
// number (after blanks) within lo..hi; else a message naming the field, what
// it holds and what the list keeps.
bool checkField(Widget w, const char *name, int lo, int hi, char *msg, size_t size) {
  char t[64];
  tsvaultFieldText(w, t, sizeof t);
  const char *p = t;
  while (*p == ' ') ++p;
  // Passed before the range test, so an empty month is accepted although a typed 0 lies outside
  // 1..12. The star must be the very first character, as in numberField.
  if (!t[0] || t[0] == '*') return true;
  if (!isdigit(static_cast<unsigned char>(*p)) &&
      !((*p == '-' || *p == '+') && isdigit(static_cast<unsigned char>(p[1])))) {
    snprintf(msg, size, "Filter %s: \"%.12s\" is no number; the list keeps its filter.", name, t);
    return false;
  }
  long v = strtol(p, nullptr, 10);
  if (v < lo || v > hi) {
    snprintf(msg, size, "Filter %s: %ld is outside %d..%d; the list keeps its filter.", name, v, lo, hi);
    return false;
  }
  return true;
}

// Text of the selected list line k (0 = first) into buf; false when none.
bool selectedLine(int k, char *buf, size_t size) {
  // The item table belongs to the list widget and must not be freed, whereas XmStringGetLtoR
  // allocates the text, which is released with XtFree once copied. A line longer than buf is cut.
  XmStringTable items = nullptr;
  int count = 0;
  XtVaGetValues(W.archList, XmNselectedItems, &items, XmNselectedItemCount, &count, nullptr);
  if (k >= count || !items) return false;
  char *text = nullptr;
  if (!XmStringGetLtoR(items[k], const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &text) || !text) return false;
  snprintf(buf, size, "%s", text);
  XtFree(text);
  return true;
}

int selectedCount() {
  int count = 0;
  XtVaGetValues(W.archList, XmNselectedItemCount, &count, nullptr);
  return count;
}

void archListClickTimeout_cb(XtPointer, XtIntervalId *) { clickPending = false; }

void cmdsDeleteOk_cb() {
  TsVaultFilter filter;
  tsvaultFilterFromFields(&filter);
  TsVaultLibFilterTagArchive(&tsvaultLib, &filter, TSV_TAGCMD_DELETE);
}

// Works on the entries saved when the question was put, so a selection changed since then does not
// alter what is deleted.
void archListDeleteOk_cb() {
  if (selectionBuffer && selectionCount > 0)
    TsVaultLibTagFiles(&tsvaultLib, selectionBuffer, TSV_TAGCMD_DELETE, selectionCount);
}

// The archive file viewer in a terminal, started by an argument vector (no
// shell): the display, a font, 104 x 40 characters and the command after -e.
void popupTspeek(const TsVaultInventoryEntry *e) {
  char name[128];
  tsvaultEntryFileName(e, name, sizeof name);
  // The name is built from text fields of the entry, so it is checked before it becomes part of a
  // path. A slash, for instance, is refused and cannot lead into a subdirectory.
  if (!tsvaultFileNameSafe(name)) {
    char text[200];
    snprintf(text, sizeof text, "Invalid file name: %.100s", name);
    uxMsgError(text, "xm_error.bm");
    return;
  }
  char dir[128], path[256];
  tsvaultFieldText(W.archDirTxtF, dir, sizeof dir);
  snprintf(path, sizeof path, "%s/%s", dir, name);
  char display[128];
  snprintf(display, sizeof display, "%s", DisplayString(tsvaultDisplay));
  const char *argv[] = {"talterm", "-display", display, "-font", "s", "-geom", "104x40", "-e", "tspeek",
                        "-length:104", "-count:1", "-v", "-data", path, nullptr};
  // The parent returns to the event loop at once and does not wait for the viewer. Only a failed
  // fork is reported here; a failed exec shows up just as the child's exit status 127.
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], const_cast<char *const *>(argv));
    // _exit skips the exit handlers and stdio flushing that the child inherited from the parent,
    // which must run only in the parent.
    _exit(127);
  }
  if (pid < 0) tal_report_status_short(tal_errno_status_args(errno, 1, "talterm"));
}

}  // namespace

bool tsvaultFileNameSafe(const char *name) {
  if (!name || !*name) return false;
  for (const char *p = name; *p; ++p)
    if (!isalnum(static_cast<unsigned char>(*p)) && *p != '.' && *p != '_' && *p != '-') return false;
  return true;
}

bool tsvaultFilterFieldsValid(char *msg, size_t size) {
  // The checks stop at the first bad field, so msg names that one alone. Site, task and the number
  // of files to show are not checked.
  return checkField(W.yearTxtF, "Year", 0, 9999, msg, size) && checkField(W.monthTxtF, "Mon", 1, 12, msg, size) &&
         checkField(W.dayTxtF, "Day", 1, 31, msg, size) && checkField(W.timeFromTxtF, "From", 0, 24, msg, size) &&
         checkField(W.timeToTxtF, "To", 0, 24, msg, size);
}

void tsvaultFilterFromFields(TsVaultFilter *f) {
  char msg[200];
  // With a mistyped field the whole last good record is returned, names and file limit included,
  // so old and new fields never mix. Before any good record exists, the fields are converted as
  // they stand.
  if (haveGoodFilter && !tsvaultFilterFieldsValid(msg, sizeof msg)) {
    *f = goodFilter;
    return;
  }
  // The record is cleared first: a field whose text is neither empty, nor
  // "*", nor a number then counts as 0.
  memset(f, 0, sizeof *f);
  char t[64];
  tsvaultFieldText(W.siteTxtF, t, sizeof t);
  snprintf(f->sSite, 17, "%.16s", t);
  tsvaultFieldText(W.taskTxtF, t, sizeof t);
  snprintf(f->sTask, 16, "%.15s", t);
  numberField(W.yearTxtF, &f->iYear);
  numberField(W.monthTxtF, &f->iMonth);
  numberField(W.dayTxtF, &f->iDay);
  int32_t from = 0, to = 0;
  numberField(W.timeFromTxtF, &from);
  numberField(W.timeToTxtF, &to);
  // Hours become seconds of the day: "06" gives 21600 and "24" gives 86400. A star arrives as -1
  // and becomes all ones, the mark for any time.
  f->iFirstSec = from == -1 ? 0xFFFFFFFFu : static_cast<uint32_t>(from * 3600);
  f->iLastSec = to == -1 ? 0xFFFFFFFFu : static_cast<uint32_t>(to * 3600);
  tsvaultFieldText(W.showFilesTxtF, t, sizeof t);
  if (!t[0] || t[0] == '*') {
    f->nMax = 1000;
  } else {
    numberField(W.showFilesTxtF, &f->nMax);
    // The unsigned cast catches negative numbers too: -5 turns into a huge value and is limited to
    // 1000, just like 2000.
    if (static_cast<uint32_t>(f->nMax) > 1000) f->nMax = 1000;
  }
  // Checked again because the first call gets here even with bad fields; only a record made from
  // valid ones may become the fallback.
  if (tsvaultFilterFieldsValid(msg, sizeof msg)) {
    goodFilter = *f;
    haveGoodFilter = true;
  }
}

void tsvaultFilterWild(int withNames) {
  // Only the fields change here. When they are next read, the stars count as any for date and time
  // and as the limit of 1000 for the number of files.
  for (Widget w : {W.timeToTxtF, W.timeFromTxtF, W.dayTxtF, W.monthTxtF, W.yearTxtF, W.showFilesTxtF}) setField(w, "*");
  if (withNames) {
    setField(W.siteTxtF, "*");
    setField(W.taskTxtF, "*");
  }
}

char *tsvaultEntryFileName(const TsVaultInventoryEntry *e, char *buf, size_t size) {
  // The start time is held as seconds of the day and split up for the name: 45296 gives 12, 34 and
  // 56, written as 123456.
  int sec = static_cast<int>(e->StartTime.isec);
  snprintf(buf, size, "%.16s.%04d%02d%02d.%02d%02d%02d.%03d.%.16s.%d.%.3s.%d", e->sSite, e->StartTime.iyear,
           e->StartTime.imon, e->StartTime.iday, sec / 3600, sec / 60 % 60, sec % 60,
           e->StartTime.imills & YMDS_MS_MASK, e->sTask, e->iSweep, e->sPolar, e->iRangeKm);
  return buf;
}

void sitePB_cb(Widget w, XtPointer, XtPointer) { setField(W.siteTxtF, sLabelText(w)); }
void taskPB_cb(Widget w, XtPointer, XtPointer) { setField(W.taskTxtF, sLabelText(w)); }
void yearPB_cb(Widget w, XtPointer c, XtPointer) { setField(W.yearTxtF, clientValue(c) == 0 ? "*" : sLabelText(w)); }
void dayPB_cb(Widget w, XtPointer c, XtPointer) { setField(W.dayTxtF, clientValue(c) == 0 ? "*" : sLabelText(w)); }
void showFilesPB_cb(Widget w, XtPointer c, XtPointer) {
  setField(W.showFilesTxtF, clientValue(c) == 0 ? "*" : sLabelText(w));
}

void monthPB_cb(Widget, XtPointer c, XtPointer) {
  int v = clientValue(c);
  char text[8];
  if (v == 0)
    strcpy(text, "*");
  else
    snprintf(text, sizeof text, "%2d", v);
  setField(W.monthTxtF, text);
}

void timePB_cb(Widget, XtPointer c, XtPointer) {
  // Both tables share one index: 0 is any time, 1 and 2 the halves of the day, 3 to 6 its
  // quarters. Choice 4 sets "06" and "12".
  static const char *from[7] = {"*", "00", "12", "00", "06", "12", "18"};
  static const char *to[7] = {"*", "12", "24", "06", "12", "18", "24"};
  int v = clientValue(c);
  if (v < 0 || v > 6) return;
  setField(W.timeFromTxtF, from[v]);
  setField(W.timeToTxtF, to[v]);
}

void filterWildTimePB_cb(Widget, XtPointer, XtPointer) { tsvaultFilterWild(0); }
void filterAllWildPB_cb(Widget, XtPointer, XtPointer) { tsvaultFilterWild(1); }

void filterGrabPB_cb(Widget, XtPointer, XtPointer) {
  char line[256];
  // Lines starting with "?" are not taken as a source for the filter, the same lines that
  // archList_cb refuses to keep selected.
  if (!selectedLine(0, line, sizeof line) || line[0] == '?') return;
  TsVaultInventoryEntry e;
  memset(&e, 0, sizeof e);
  tsvaultLineToEntry(line, &e);
  char t[32];
  setField(W.siteTxtF, e.sSite);
  snprintf(t, sizeof t, "%2d", e.StartTime.iday);
  setField(W.dayTxtF, t);
  snprintf(t, sizeof t, "%2d", e.StartTime.imon);
  setField(W.monthTxtF, t);
  snprintf(t, sizeof t, "%4d", e.StartTime.iyear);
  setField(W.yearTxtF, t);
  setField(W.taskTxtF, e.sTask);
  // The times are opened up, so the filter covers the grabbed file's whole day, not just its start
  // time.
  setField(W.timeToTxtF, "*");
  setField(W.timeFromTxtF, "*");
}

// A mistyped filter field is told; the list stays as it is.
bool filterRefused() {
  char msg[200];
  if (tsvaultFilterFieldsValid(msg, sizeof msg)) return false;
  uxMsgError(msg, "xm_error.bm");
  return true;
}

void filterApplyPB_cb(Widget, XtPointer, XtPointer) {
  if (filterRefused()) return;
  tsvaultFileListView(1);
}

void cmdsPB_cb(Widget, XtPointer c, XtPointer) {
  // Needed before the filter is read: tsvaultFilterFromFields would otherwise quietly fall back to
  // the last good filter, and the command would tag files the operator did not ask for.
  if (filterRefused()) return;
  TsVaultFilter filter;
  tsvaultFilterFromFields(&filter);
  switch (clientValue(c)) {
  case 0: TsVaultLibFilterTag(&tsvaultLib, &filter, TSV_TAGCMD_PLAY); break;
  case 2: TsVaultLibFilterTag(&tsvaultLib, &filter, TSV_TAGCMD_UNTAG); break;
  case 1:
    uxMsgSetText("Deleting all file", "xm_warning.bm");
    uxMsgSetOk("OK", cmdsDeleteOk_cb, 1);
    uxMsgSetCancel("Cancel", nullptr, 1);
    uxMsgPopup();
    break;
  default: break;
  }
}

void archList_cb(Widget, XtPointer, XtPointer) {
  int *positions = nullptr, count = 0;
  if (!XmListGetSelectedPos(W.archList, &positions, &count)) return;
  XmStringTable items = nullptr;
  XtVaGetValues(W.archList, XmNitems, &items, nullptr);
  // List positions count from 1 but the item table from 0, hence the -1. The positions are a copy
  // owned by this function, so deselecting lines does not disturb the loop.
  for (int i = 0; i < count; ++i) {
    char *text = nullptr;
    if (XmStringGetLtoR(items[positions[i] - 1], const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &text) && text &&
        text[0] == '?')
      XmListDeselectPos(W.archList, positions[i]);
    XtFree(text);
  }
  XtFree(reinterpret_cast<char *>(positions));
}

void archListPress_eh(Widget, XtPointer, XEvent *event, Boolean *) {
  if (event->type != ButtonPress || event->xbutton.button != Button1) return;
  tsvaultRefreshHold = true;
  // The first press only opens the 500 ms window; a second one within it goes on to toggle the
  // play tag of the first selected line.
  if (!clickPending) {
    clickPending = true;
    XtAppAddTimeOut(tsvaultApp, 500, archListClickTimeout_cb, nullptr);
    return;
  }
  clickPending = false;
  char line[256];
  if (!selectedLine(0, line, sizeof line)) return;
  TsVaultInventoryEntry e;
  memset(&e, 0, sizeof e);
  tsvaultLineToEntry(line, &e);
  TsVaultLibTagFiles(&tsvaultLib, &e, (e.iFlags & TSV_TAG_PLAY) ? TSV_TAGCMD_UNTAG : TSV_TAGCMD_PLAY, 1);
}

void archListRelease_eh(Widget, XtPointer, XEvent *event, Boolean *) {
  if (event->type != ButtonRelease || event->xbutton.button != Button1) return;
  tsvaultRefreshHold = false;
}

void archListAction_cb(Widget, XtPointer c, XtPointer) {
  int count = selectedCount();
  if (count < 1) return;
  free(selectionBuffer);
  selectionBuffer = static_cast<TsVaultInventoryEntry *>(calloc(static_cast<size_t>(count), sizeof(TsVaultInventoryEntry)));
  // Reset before the allocation is tested, so a failure leaves no old count beside a null buffer.
  // It then grows line by line, and a line that cannot be read ends the batch with the entries
  // before it intact.
  selectionCount = 0;
  if (!selectionBuffer) return;
  char line[256];
  for (int i = 0; i < count; ++i) {
    if (!selectedLine(i, line, sizeof line)) break;
    tsvaultLineToEntry(line, &selectionBuffer[i]);
    selectionCount = i + 1;
  }
  switch (clientValue(c)) {
  case 0: TsVaultLibTagFiles(&tsvaultLib, selectionBuffer, TSV_TAGCMD_PLAY, selectionCount); break;
  case 2: TsVaultLibTagFiles(&tsvaultLib, selectionBuffer, TSV_TAGCMD_UNTAG, selectionCount); break;
  case 1:
    uxMsgSetText("Delete Selected Files?", "xm_question.bm");
    uxMsgSetOk("OK", archListDeleteOk_cb, 1);
    uxMsgSetCancel("Cancel", nullptr, 1);
    uxMsgPopup();
    break;
  case 3:
    // The viewer opens one file, so only the first selected entry is shown, however many are
    // selected.
    if (selectionCount > 0) popupTspeek(&selectionBuffer[0]);
    break;
  default: break;
  }
}
