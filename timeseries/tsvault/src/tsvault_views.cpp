// The views of the tsvault window and the refresh cycle that runs them: each
// view copies what it shows, compares it with the copy of its last run and
// touches the widgets only when something changed.  Also the text form of a
// file-list line (heading, line of an entry, entry of a line).
#include <Xm/List.h>
#include <Xm/Scale.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tal/motif.h"
#include "tal/timerec.h"
#include "tsvault.h"
#include "zel8ts.h"

namespace {

// Polls the archive library and the TS stream on a 100 ms timer and carries what it finds into the
// widgets. The file list and the action run on each tick, the slower views on every tenth, about
// once a second. The file list has two paths: a full rebuild when the inventory changed or the
// caller forces it, and otherwise an update of the one line whose file is being recorded. That
// line is found by parsing the list's own text, so the columns written by tsvaultEntryLine and
// those read by tsvaultLineToEntry must stay the same.
constexpr int kListMax = 1000;

// Starts above 9 so that the very first refresh runs the slow views too.
int tickCounter = 11;

bool dirMenuFirst = true;
char dirMenuShown[8][81];

bool statusFirst = true;
TsVaultDirInfo statusShown;

// Starts outside the writer ids 1 to 6, so that any of them counts as a change on the first run.
int sourceShown = -11;

bool actionFirst = true;
TsVaultStatus actionShown;
// Shadow colours of a button that is not pressed, read once before the first swap.
Pixel normalTop = 0, normalBottom = 0;

bool playbackFirst = true;
uint8_t repeatShown;
int16_t versionShown;
float speedShown, pauseShown;

bool messageFirst = true;
uint32_t messageSeen = 0;

// Number of lines now in the list widget. The rebuild decides from it which lines to replace,
// append or delete, so it must match the widget's item count.
int linesShown = 0;
uint32_t listChangeTime = 0, listCurrentTime = 0;

// What the result line was built from at the last rebuild, so that the size
// totals can follow a file being recorded between rebuilds: the library
// counts that file in the header's total only when the recording ends, and
// the listed total holds its size of the moment of the rebuild.
struct ResultBase {
  bool shown = false;
  int listed = 0, files = 0;
  bool incomplete = false, foreign = false;
  int64_t listedBytes = 0;   // listed files, the recorded one left out
  int64_t totalBytes = 0;    // header's total (never holds the recorded one)
  bool currentListed = false;
};
ResultBase resultBase;
TsVaultInventoryEntry listEntries[kListMax];

// Pads the line with blanks up to column c (nothing when it is that long).
// Appends at most n characters of text.
void appendN(char *line, const char *text, int n) {
  // The limit n covers the added text only; the caller's buffer must have room for the line and n
  // more characters plus the terminator.
  size_t len = strlen(line);
  snprintf(line + len, static_cast<size_t>(n) + 1, "%s", text);
}

void padTo(char *line, int c) {
  // Works in place, so the buffer needs at least c + 1 bytes.
  int n = static_cast<int>(strlen(line));
  while (n < c) line[n++] = ' ';
  line[n] = '\0';
}

const char *actionName(uint32_t code) {
  static const char *names[6] = {"Stop", "Record", "Play", "Init", "Mount", "Exit"};
  // The code is unsigned, so a negative action cast to it also falls outside the table and reads
  // "Unknown".
  return code < 6 ? names[code] : "Unknown";
}

// "%5dM" / "%5dG" (padded) or "%dM" / "%dG" of a size in kilobytes.
void sizeText(int32_t k, bool padded, char *out, size_t size) {
  // Steps of 1000 are used, not 1024. 9999999 K still gives "9999M", while 10000000 K passes the
  // limit and gives "10G".
  if (k / 1000 <= 9999)
    snprintf(out, size, padded ? "%5dM" : "%dM", k / 1000);
  else
    snprintf(out, size, padded ? "%5dG" : "%dG", k / 1000000);
}

// The result line from the last rebuild's figures and the bytes the file
// being recorded holds now (0 when none is recorded).
void showResult(int64_t currentBytes) {
  const ResultBase &b = resultBase;
  if (!b.shown) return;
  // The recorded file was taken out of listedBytes at the rebuild, so its present size can be
  // added without counting it twice. With 10240 listed bytes and 2048 recorded so far this gives
  // 12 K. If the filter leaves that file out of the list, only the total grows.
  int64_t listedK = (b.listedBytes + (b.currentListed ? currentBytes : 0)) / 1024;
  int64_t totalK = (b.totalBytes + currentBytes) / 1024;
  char listed[16], total[16], result[128];
  sizeText(static_cast<int32_t>(listedK), true, listed, sizeof listed);
  sizeText(static_cast<int32_t>(totalK), false, total, sizeof total);
  snprintf(result, sizeof result, " %5d/%d Files %s/%s   %s %s", b.listed, b.files, listed, total,
           b.incomplete ? "Incomplete Inventory," : "", b.foreign ? "Bad Files" : "");
  XmTextFieldSetString(W.filterStatTxtF, result);
}

// Copies n characters of a line from column c, cut at the first blank.
void field(const char *line, int c, int n, char *out) {
  // out needs n + 1 bytes. A line that ends before column c gives an empty string.
  int len = static_cast<int>(strlen(line));
  int k = 0;
  for (int i = c; i < c + n && i < len && line[i] != ' '; ++i) out[k++] = line[i];
  out[k] = '\0';
}

int numberAt(const char *line, int c, int n) {
  // n must stay below 16 so that the zeroed buffer keeps a terminator. atoi skips leading blanks,
  // so " 45" gives 45 and a blank column gives 0.
  char buf[16] = {};
  int len = static_cast<int>(strlen(line));
  for (int i = 0; i < n && c + i < len; ++i) buf[i] = line[c + i];
  return atoi(buf);
}

// A line is replaced by position with XmListReplacePositions: it keeps the
// line's selection like XmListReplaceItemsPos, which with a selection in the
// list loses the toolkit's copy of the selected items every time (a leak).
void setList(int pos, const char *text, bool replace) {
  // pos counts from 1, as list positions do. When adding, position 0 means the end of the list, so
  // pos is not used there.
  XmString s = XmStringCreateLocalized(const_cast<char *>(text));
  if (replace)
    XmListReplacePositions(W.archList, &pos, &s, 1);
  else
    XmListAddItemUnselected(W.archList, s, 0);
  XmStringFree(s);
}

// A foreign file has only a name and a size to show. The size starts in column 85 as in
// tsvaultEntryLine, so both kinds of line align.
void foreignLine(const TsVaultInventoryEntry *e, char *line) {
  strcpy(line, "?");
  padTo(line, 4);
  appendN(line, e->sName, 67);
  padTo(line, 85);
  char size[16];
  snprintf(size, sizeof size, "%6dK", static_cast<int>(e->iSize / 1024));
  strcat(line, size);
}

// The choice buttons of the inventory's site or task names: a named entry
// labels and shows its button, an empty one hides it.
void showChoices(Widget *buttons, char (*names)[17], int count) {
  for (int i = 0; i < count; ++i) {
    // The terminator is forced first, so a name that fills all 17 bytes cannot run into the next
    // one.
    names[i][16] = '\0';
    if (names[i][0]) {
      tsvaultSetLabel(buttons[i], names[i]);
      XtManageChild(buttons[i]);
    } else {
      XtUnmanageChild(buttons[i]);
    }
  }
}

}  // namespace

void tsvaultBusyOn() {
  // The window exists only once the widget is realized, so before that there is nothing to set a
  // cursor on.
  if (tsvaultMainWinWgt && XtIsRealized(tsvaultMainWinWgt))
    XDefineCursor(tsvaultDisplay, XtWindow(tsvaultMainWinWgt), tsvaultBusyCursor);
}

void tsvaultBusyOff() {
  if (tsvaultMainWinWgt && XtIsRealized(tsvaultMainWinWgt))
    XUndefineCursor(tsvaultDisplay, XtWindow(tsvaultMainWinWgt));
}

void tsvaultRefresh_cb(XtPointer, XtIntervalId *) {
  if (tickCounter > 9) {
    tsvaultDirMenuView();
    tsvaultStatusView();
    tsvaultSourceView();
    tsvaultPlaybackView();
    tsvaultMessageView();
    tickCounter = 0;
  }
  tsvaultActionView();
  if (!tsvaultRefreshHold) tsvaultFileListView(0);
  ++tickCounter;
  // Armed again only after the work is done, so a slow run delays the next one instead of piling
  // up behind it.
  XtAppAddTimeOut(tsvaultApp, 100, tsvaultRefresh_cb, nullptr);
}

void tsvaultDirMenuView() {
  char list[8][81];
  TsVaultLibGetDirList(&tsvaultLib, list);
  bool redraw = dirMenuFirst;
  // strncmp stops at the terminator, so leftover bytes behind a shorter name do not cause a
  // redraw.
  for (int i = 0; i < 8 && !redraw; ++i) redraw = strncmp(list[i], dirMenuShown[i], 81) != 0;
  if (!redraw) return;
  dirMenuFirst = false;
  for (int i = 0; i < 8; ++i) {
    list[i][80] = '\0';
    strcpy(dirMenuShown[i], list[i]);
    if (list[i][0]) {
      tsvaultSetLabel(W.archDirPB[i], list[i]);
      XtManageChild(W.archDirPB[i]);
    } else {
      XtUnmanageChild(W.archDirPB[i]);
    }
  }
}

void tsvaultStatusView() {
  TsVaultDirInfo d;
  // Cleared first so that bytes the library leaves alone do not bring stack leftovers into the
  // memcmp below.
  memset(&d, 0, sizeof d);
  TsVaultLibGetDirInfo(&tsvaultLib, &d);
  if (!statusFirst && memcmp(&d, &statusShown, sizeof d) == 0) return;
  statusFirst = false;
  statusShown = d;
  if (d.iFlags & TSV_DIR_BUSY)
    tsvaultBusyOn();
  else
    tsvaultBusyOff();
  d.sDirectory[80] = '\0';
  XmTextFieldSetString(W.archDirTxtF, (d.iFlags & TSV_DIR_CHANGING) ? const_cast<char *>("") : d.sDirectory);
  // Several flags can be set at once and their texts are strung together, 79 characters at the
  // longest. "OK " appears only when none of them applied.
  char stat[160] = "";
  if (d.iFlags & TSV_DIR_MISSING) strcat(stat, "Missing, ");
  if (d.iFlags & TSV_DIR_BUSY) strcat(stat, "Busy, ");
  if (d.iFlags & TSV_DIR_ROOTFS) strcat(stat, "Root file system, ");
  if (d.iFlags & TSV_DIR_NOT_OWNED) strcat(stat, "Not the owner, ");
  if (d.iFlags & TSV_DIR_CHANGING) strcat(stat, "Changing directory, ");
  if (d.iFlags & TSV_DIR_READONLY) strcat(stat, "Read Only, ");
  if (!stat[0]) strcpy(stat, "OK ");
  XmTextFieldSetString(W.archStatTxtF, stat);
  char use[64];
  // From 10000 M on, both figures change to G together: 120500 used of 250000 shows as "120G/250G"
  // after the padding.
  if (d.iTotal < 10000)
    snprintf(use, sizeof use, "%5dM/%dM", static_cast<int>(d.iUsed), static_cast<int>(d.iTotal));
  else
    snprintf(use, sizeof use, "%5dG/%dG", static_cast<int>(d.iUsed / 1000), static_cast<int>(d.iTotal / 1000));
  XmTextFieldSetString(W.archUseTxtF, use);
}

void tsvaultSourceView() {
  int sel = iTsSelectedWriter(tsvaultStream);
  // Texts and sensitivity depend only on which writer is selected. The lamp below is worked out on
  // each run, because a writer can attach or become active without the selection changing.
  if (sel != sourceShown) {
    sourceShown = sel;
    const char *name = "Unknown", *button = "N/A";
    bool sensitive = false, options = false;
    if (sel == TS_WRITER_ZEL8MAIN) {
      name = "Local ZEL8";
      button = "Record";
      sensitive = true;
    } else if (sel == TS_WRITER_ARCHIVE) {
      name = "Local Archive";
      button = "Playback";
      sensitive = options = true;
    } else if (sel == TS_WRITER_TSCATCH) {
      name = "Network";
      button = "Record";
      sensitive = true;
    }
    XmTextFieldSetString(W.tsSourceTxtF, const_cast<char *>(name));
    tsvaultSetLabel(W.recordPlaybackPB, button);
    XtSetSensitive(W.recordPlaybackPB, sensitive);
    XtSetSensitive(W.playbackOptFrame, options);
  }
  Pixmap p;
  // Red means that no writer of 1 to 6 is selected or that the selected one is not attached, green
  // that it is also the active one, yellow that it is attached while not active. The range test
  // comes first, so the attach query is made only for ids in that range.
  if (sel < 1 || sel > 6 || !lTsWriterAttached(tsvaultStream, sel))
    p = tsvaultLampRed;
  else if (iTsActiveWriter(tsvaultStream) == sel)
    p = tsvaultLampGreen;
  else
    p = tsvaultLampYellow;
  Pixmap old = 0;
  XtVaGetValues(W.tsSourcePmLab, XmNlabelPixmap, &old, nullptr);
  if (old != p) {
    XtVaSetValues(W.tsSourcePmLab, XmNlabelPixmap, p, nullptr);
    // Zero width and height clear the whole window, and True asks for an expose event, which makes
    // the label draw the new lamp.
    if (XtIsRealized(W.tsSourcePmLab))
      XClearArea(tsvaultDisplay, XtWindow(W.tsSourcePmLab), 0, 0, 0, 0, True);
  }
}

// Each value is compared by itself, so a change of speed does not overwrite a version the user is
// typing. The toggle is set with notify False, which keeps its own callback from firing.
void tsvaultPlaybackView() {
  uint8_t repeat = TsVaultLibGetRepeat(&tsvaultLib);
  int16_t version = TsVaultLibGetPlayVersion(&tsvaultLib);
  float speed = TsVaultLibGetSpeed(&tsvaultLib);
  float pause = TsVaultLibGetPause(&tsvaultLib);
  if (playbackFirst || repeat != repeatShown) XmToggleButtonSetState(W.repeatTgl, repeat != 0, False);
  if (playbackFirst || version != versionShown) {
    char text[16];
    snprintf(text, sizeof text, "%5d", version);
    XmTextFieldSetString(W.versionTxtF, text);
  }
  if (playbackFirst || speed != speedShown) tsvaultSetSpeed(speed, 1, 1, 0);
  if (playbackFirst || pause != pauseShown) tsvaultSetPause(pause, 1, 1, 0);
  repeatShown = repeat;
  versionShown = version;
  speedShown = speed;
  pauseShown = pause;
  playbackFirst = false;
}

void tsvaultMessageView() {
  uint32_t seq = TsVaultLibLastMessageSeq(&tsvaultLib);
  // The first run only notes the current number, so messages from before the start do not pop up.
  if (messageFirst) {
    messageSeen = seq;
    messageFirst = false;
    return;
  }
  if (seq == messageSeen) return;
  messageSeen = seq;
  // The text belongs to this function and is freed once copied. If several messages came in since
  // the last run, just the one with this number is shown.
  char *text = TsVaultLibGetMessage(&tsvaultLib, seq);
  char shown[100];
  snprintf(shown, sizeof shown, "%s", text ? text : "");
  free(text);
  uxMsgError(shown, "xm_error.bm");
}

void tsvaultActionView() {
  // Must happen before any swap below; later on, one of the buttons carries exchanged colours and
  // would give the wrong normal look.
  if (actionFirst)
    XtVaGetValues(W.recordPlaybackPB, XmNtopShadowColor, &normalTop, XmNbottomShadowColor, &normalBottom, nullptr);
  TsVaultStatus s;
  TsVaultLibGetStatus(&tsvaultLib, &s);
  if (!actionFirst && memcmp(&s, &actionShown, sizeof s) == 0) return;
  actionFirst = false;
  actionShown = s;
  XmTextFieldSetString(W.archActionTxtF, const_cast<char *>(actionName(static_cast<uint32_t>(s.iAction))));
  // Exchanging top and bottom shadow makes a button look pressed. Any action other than record or
  // playback shows Stop as the pressed one.
  Widget in = (s.iAction == TSV_RECORD || s.iAction == TSV_PLAYBACK) ? W.recordPlaybackPB : W.stopPB;
  Widget out = in == W.stopPB ? W.recordPlaybackPB : W.stopPB;
  XtVaSetValues(in, XmNtopShadowColor, normalBottom, XmNbottomShadowColor, normalTop, nullptr);
  XtVaSetValues(out, XmNtopShadowColor, normalTop, XmNbottomShadowColor, normalBottom, nullptr);
  // The message is copied as 31 raw bytes and terminated here, so it may fill its field without a
  // terminator.
  char msg[32];
  memcpy(msg, s.sMessage, 31);
  msg[31] = '\0';
  // The state's name, and the message after a comma when there is one (a
  // bare "Stop, " read as if something had been cut off).
  char text[64];
  if (msg[0])
    snprintf(text, sizeof text, "%s, %s", actionName(s.iState), msg);
  else
    snprintf(text, sizeof text, "%s", actionName(s.iState));
  XmTextFieldSetString(W.archActionStatusTxtF, text);
}

// Nonzero force rebuilds even when the inventory time stands still, which is needed after a change
// of filter. The caller's filter is not passed in but read from the window's fields.
void tsvaultFileListView(int16_t force) {
  uint32_t changeTime = TsVaultLibInventoryTime(&tsvaultLib);
  uint32_t currentTime = TsVaultLibCurrentTime(&tsvaultLib);
  char line[256];
  if (force || changeTime != listChangeTime) {
    TsVaultFilter filter;
    tsvaultFilterFromFields(&filter);
    TsVaultInventoryHeader hdr;
    TsVaultListTotals totals;
    int n = TsVaultLibFilterList(&tsvaultLib, &hdr, &filter, &totals, listEntries);
    // Keeps the loops below inside listEntries.
    if (n > kListMax) n = kListMax;
    if (hdr.lValid) {
      showChoices(W.sitePB, hdr.sSites, 8);
      showChoices(W.taskPB, hdr.sTasks, 16);
      ResultBase &b = resultBase;
      b.shown = true;
      b.listed = n;
      b.files = hdr.nEntries;
      b.incomplete = hdr.lIncomplete != 0;
      b.foreign = hdr.lForeign != 0;
      // Sizes arrive as whole kilobytes plus a remainder in bytes: 3 and 100 make 3172.
      b.listedBytes = static_cast<int64_t>(totals.iKBytes) * 1024 + totals.iRemBytes;
      b.totalBytes = static_cast<int64_t>(hdr.iKBytes) * 1024 + hdr.iRemBytes;
      b.currentListed = false;
      for (int i = 0; i < n; ++i)
        if (listEntries[i].iFlags & TSV_CURRENT) {
          b.currentListed = true;
          b.listedBytes -= listEntries[i].iSize;
        }
      TsVaultInventoryEntry cur;
      uint32_t curTime = 0;
      // The library keeps pointing at the last recorded file after its end;
      // only a file still marked current is outside the header's total.
      int64_t curBytes =
          TsVaultLibGetCurrentEntry(&tsvaultLib, &curTime, &cur) && (cur.iFlags & TSV_CURRENT) ? cur.iSize : 0;
      showResult(curBytes);
      hdr.sTitle[63] = '\0';
      XmTextFieldSetString(W.titleTxtF, hdr.sTitle[0] ? hdr.sTitle : const_cast<char *>("Uninitialized Dir"));
    } else {
      resultBase.shown = false;
      XmTextFieldSetString(W.filterStatTxtF, const_cast<char *>(""));
      XmTextFieldSetString(W.titleTxtF, const_cast<char *>(""));
    }
    int m = linesShown;
    // With 10 lines shown and 7 wanted, 3 are deleted from position 8 on and 7 replaced. With 4
    // shown and 7 wanted, 4 are replaced and 3 appended.
    if (m > n) XmListDeleteItemsPos(W.archList, m - n, n + 1);
    for (int i = 0; i < n; ++i) {
      if (listEntries[i].iFlags & TS_INV_FOREIGN)
        foreignLine(&listEntries[i], line);
      else
        tsvaultEntryLine(&listEntries[i], line);
      setList(i + 1, line, i < m);
    }
    linesShown = n;
    // The times come from the header the list was built from, not from the queries at the top. A
    // change that fell in between still differs on the next tick and causes another rebuild.
    listChangeTime = hdr.iChangeTime;
    listCurrentTime = hdr.iCurrentTime;
  } else if (currentTime != listCurrentTime) {
    TsVaultInventoryEntry cur;
    // The remembered time is passed by address, and this path updates it nowhere else.
    int have = TsVaultLibGetCurrentEntry(&tsvaultLib, &listCurrentTime, &cur);
    if (!have) return;
    if (cur.iFlags & TSV_CURRENT) showResult(cur.iSize);
    XmStringTable items = nullptr;
    int count = 0;
    XtVaGetValues(W.archList, XmNitems, &items, XmNitemCount, &count, nullptr);
    for (int i = 0; i < count; ++i) {
      char *text = nullptr;
      if (!XmStringGetLtoR(items[i], XmFONTLIST_DEFAULT_TAG, &text) || !text) continue;
      TsVaultInventoryEntry e;
      memset(&e, 0, sizeof e);
      tsvaultLineToEntry(text, &e);
      XtFree(text);
      // The widget holds only text, so each line is parsed back and matched on start time to the
      // millisecond and on site. Without a match nothing changes, as when the filter hides the
      // recorded file.
      if (iYmdsCompareMs(&e.StartTime, &cur.StartTime) == 0 && strncmp(e.sSite, cur.sSite, 16) == 0) {
        setList(i + 1, tsvaultEntryLine(&cur, line), true);
        break;
      }
    }
  }
}

void tsvaultListHeader() {
  const char *words[9] = {"Tag", "Site", "Time UTC", "Date", "TASK/VCP", "Sweep", "Range", "Polar", "Size"};
  // Heading positions are kept apart from the columns in tsvaultEntryLine, so moving a column
  // there means moving its heading here.
  const int columns[9] = {0, 4, 23, 39, 49, 67, 73, 79, 86};
  char line[128] = "";
  for (int i = 0; i < 9; ++i) {
    padTo(line, columns[i]);
    strcat(line, words[i]);
  }
  tsvaultSetLabel(W.archListLab, line);
}

// Writes fixed columns: tags 0 and 1, site 4, time 22, milliseconds 31, date 36, task 49, sweep
// 68, range 74, polar 81, size 85 and "*" at 93 for the file being recorded. The returned pointer
// is the caller's own buffer.
char *tsvaultEntryLine(const TsVaultInventoryEntry *e, char *line) {
  char buf[32];
  line[0] = (e->iFlags & TSV_TAG_DELETE) ? 'D' : ' ';
  line[1] = (e->iFlags & TSV_TAG_PLAY) ? 'P' : ' ';
  line[2] = '\0';
  padTo(line, 4);
  appendN(line, e->sSite, 16);
  padTo(line, 22);
  char hms[TAL_HMS_BYTES];
  strcat(line, sFormatHms(static_cast<int>(e->StartTime.isec), hms));
  // The field shares its bits between the milliseconds and flags, so the mask takes the flags off
  // before printing.
  snprintf(buf, sizeof buf, ".%03d", e->StartTime.imills & YMDS_MS_MASK);
  strcat(line, buf);
  padTo(line, 36);
  char date[TAL_DATE_BYTES];
  strcat(line, sFormatDate(e->StartTime.iyear, e->StartTime.imon, e->StartTime.iday, date));
  padTo(line, 49);
  appendN(line, e->sTask, 16);
  padTo(line, 68);
  snprintf(buf, sizeof buf, "%3d", e->iSweep);
  strcat(line, buf);
  padTo(line, 74);
  snprintf(buf, sizeof buf, "%4d", e->iRangeKm);
  strcat(line, buf);
  padTo(line, 81);
  appendN(line, e->sPolar, 3);
  padTo(line, 85);
  snprintf(buf, sizeof buf, "%6dK", static_cast<int>(e->iSize / 1024));
  strcat(line, buf);
  if (e->iFlags & TSV_CURRENT) {
    padTo(line, 93);
    strcat(line, "*");
  }
  return line;
}

// Reads back only the play tag, start time, site, task, sweep, range and polar. Other members keep
// what the caller put there, so a fresh entry should be cleared first.
void tsvaultLineToEntry(const char *line, TsVaultInventoryEntry *e) {
  int len = static_cast<int>(strlen(line));
  bool play = (len > 0 && line[0] == 'P') || (len > 1 && line[1] == 'P');
  if (play)
    e->iFlags |= TSV_TAG_PLAY;
  else
    e->iFlags &= static_cast<uint16_t>(~TSV_TAG_PLAY);
  field(line, 4, 16, e->sSite);
  char time[16] = {}, date[16] = {}, joined[40];
  for (int i = 0; i < 8 && 22 + i < len; ++i) time[i] = line[22 + i];
  for (int i = 0; i < 11 && 36 + i < len; ++i) date[i] = line[36 + i];
  snprintf(joined, sizeof joined, "%s %s", time, date);
  ymds_time t;
  iParseYmds(joined, &t);
  // Flag bits above the milliseconds are saved and merged back below, so parsing ".250" changes
  // only the millisecond part to 250.
  uint16_t flags = e->StartTime.imills & static_cast<uint16_t>(~YMDS_MS_MASK);
  e->StartTime.isec = t.isec;
  e->StartTime.iyear = t.iyear;
  e->StartTime.imon = t.imon;
  e->StartTime.iday = t.iday;
  e->StartTime.imills = static_cast<uint16_t>(flags | (numberAt(line, 31, 3) & YMDS_MS_MASK));
  field(line, 49, 16, e->sTask);
  e->iSweep = static_cast<int16_t>(numberAt(line, 68, 3));
  e->iRangeKm = static_cast<int16_t>(numberAt(line, 74, 4));
  field(line, 81, 3, e->sPolar);
}
