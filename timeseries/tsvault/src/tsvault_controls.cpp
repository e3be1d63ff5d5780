// The controls of tsvault that change what the archive engine does or which
// directory it works on: the Directory menu (Mount), Edit Directories, Init
// with its dialog, Stop and Record/Playback, and the Playback Options.  Each
// only writes a request or a setting into the archive's shared memory.
#include <Xm/MessageB.h>
#include <Xm/Scale.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tal/motif.h"
#include "tal/timerec.h"
#include "tsvault.h"

namespace {

char dirBuffer[8][81];
char initPath[81];

int clientValue(XtPointer client) { return static_cast<int>(reinterpret_cast<intptr_t>(client)); }

void hideDialog(Widget box) {
  XtUnmanageChild(box);
  Widget shell = XtParent(box);
  if (XtIsShell(shell)) XtPopdown(shell);
}

void showDialog(Widget box) {
  XtManageChild(box);
  Widget shell = XtParent(box);
  if (XtIsShell(shell)) XtPopup(shell, XtGrabNone);
}

// The text of a number field without its leading and trailing blanks.
const char *trimmed(char *text) {
  while (*text == ' ') ++text;
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
  return text;
}

// A number field's value: a finite decimal number with nothing else but
// blanks around it.  False for an empty field or any other text.
bool fieldNumber(const char *text, float *value) {
  char copy[64];
  snprintf(copy, sizeof copy, "%s", text);
  const char *t = trimmed(copy);
  if (!*t) return false;
  char *end = nullptr;
  errno = 0;
  const float v = strtof(t, &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// Whether a directory of the Edit Directories dialog can be offered: empty
// (the entry is hidden) or an existing directory; else the reason.
const char *dirRefusal(const char *path) {
  if (!path[0]) return nullptr;
  struct stat st;
  if (stat(path, &st) != 0) return errno == ENOENT ? "does not exist" : strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "is not a directory";
  return nullptr;
}

void warning(const char *reason) {
  uxMsgSetText(reason, "xm_warning.bm");
  uxMsgSetOk("OK", nullptr, 1);
  uxMsgPopup();
}

}  // namespace

void archDirPB_cb(Widget w, XtPointer, XtPointer) {
  char path[81];
  snprintf(path, sizeof path, "%s", sLabelText(w));
  TsVaultLibMountDirectory(&tsvaultLib, path);
  tsvaultStatusView();
}

void archDirPopupPB_cb(Widget, XtPointer, XtPointer) { archDirDiagOpen(); }

void archDirDiagOpen() {
  TsVaultLibGetDirList(&tsvaultLib, dirBuffer);
  for (int i = 0; i < 8; ++i) {
    dirBuffer[i][80] = '\0';
    XmTextFieldSetString(W.archDirFieldTxtF[i], dirBuffer[i]);
  }
  showDialog(W.archDirDiag);
}

void archDirTxtF_cb(Widget w, XtPointer client, XtPointer) {
  int i = clientValue(client);
  if (i < 0 || i > 7) return;
  char text[256];
  tsvaultFieldText(w, text, sizeof text);
  char typed[81];
  snprintf(typed, sizeof typed, "%.80s", text);
  if (strcmp(typed, dirBuffer[i]) == 0) return;
  // A directory that is not there is refused: the entry keeps what it held.
  if (const char *why = dirRefusal(typed)) {
    char msg[300];
    snprintf(msg, sizeof msg, "Edit Directories: %s %s; kept %s.", typed, why,
             dirBuffer[i][0] ? dirBuffer[i] : "the empty entry");
    XmTextFieldSetString(w, dirBuffer[i]);
    uxMsgError(msg, "xm_error.bm");
    return;
  }
  memcpy(dirBuffer[i], typed, sizeof typed);
}

void archDirDiagOk_cb(Widget, XtPointer, XtPointer) {
  TsVaultLibSetDirList(&tsvaultLib, dirBuffer);
  TsVaultLibSaveSetup(&tsvaultLib);
  hideDialog(W.archDirDiag);
}

void archDirDiagCancel_cb(Widget, XtPointer, XtPointer) { hideDialog(W.archDirDiag); }

void initPB_cb(Widget, XtPointer, XtPointer) {
  char dir[128];
  tsvaultFieldText(W.archDirTxtF, dir, sizeof dir);
  if (!dir[0]) {
    uxMsgError("Directory name not entered", "xm_error.bm");
    return;
  }
  TsVaultDirInfo d;
  TsVaultLibGetDirInfo(&tsvaultLib, &d);
  const char *reason = nullptr;
  if (d.iFlags & TSV_DIR_MISSING)
    reason = "Directory missing";
  else if (d.iFlags & TSV_DIR_NOT_OWNED)
    reason = "Not the owner";
  else if (d.iFlags & TSV_DIR_CHANGING)
    reason = "Changing";
  else if (d.iFlags & TSV_DIR_READONLY)
    reason = "Read Only";
  if (reason) {
    warning(reason);
    return;
  }
  initDirDiagOpen(dir);
}

void initDirDiagOpen(const char *path) {
  snprintf(initPath, sizeof initPath, "%.80s", path);
  tsvaultSetLabel(W.initDirLab, initPath);
  ymds_time now;
  GetTimeYmds(&now, 1);
  char date[TAL_DATE_BYTES];
  XmTextFieldSetString(W.initIDTxtF, sFormatDate(now.iyear, now.imon, now.iday, date));
  showDialog(W.initDirDiag);
}

void initDirDiagOk_cb(Widget, XtPointer, XtPointer) {
  char title[256];
  tsvaultFieldText(W.initIDTxtF, title, sizeof title);
  TsVaultLibInitDirectory(&tsvaultLib, initPath, title);
  tsvaultBusyOn();
  hideDialog(W.initDirDiag);
}

void initDirDiagCancel_cb(Widget, XtPointer, XtPointer) { hideDialog(W.initDirDiag); }

void stopPB_cb(Widget, XtPointer, XtPointer) {
  TsVaultLibRequestAction(&tsvaultLib, TSV_STOP);
  tsvaultActionView();
}

void recordPlaybackPB_cb(Widget, XtPointer, XtPointer) {
  int sel = iTsSelectedWriter(tsvaultStream);
  if (sel == TS_WRITER_ZEL8MAIN || sel == TS_WRITER_TSCATCH)
    TsVaultLibRequestAction(&tsvaultLib, TSV_RECORD);
  else if (sel == TS_WRITER_ARCHIVE)
    TsVaultLibRequestAction(&tsvaultLib, TSV_PLAYBACK);
  tsvaultActionView();
}

void repeatTgl_cb(Widget w, XtPointer, XtPointer) { TsVaultLibSetRepeat(&tsvaultLib, XmToggleButtonGetState(w) ? 1 : 0); }

void versionTxtF_cb(Widget w, XtPointer, XtPointer) {
  char text[64];
  tsvaultFieldText(w, text, sizeof text);
  int16_t v = static_cast<int16_t>(atoi(text));
  TsVaultLibSetPlayVersion(&tsvaultLib, v);
  snprintf(text, sizeof text, "%5d", TsVaultLibGetPlayVersion(&tsvaultLib));
  XmTextFieldSetString(w, text);
}

void tsvaultSetPause(float seconds, int16_t setScale, int16_t setField, int16_t store) {
  if (!(seconds >= 0.f)) seconds = 0.f;   // NaN counts as 0
  if (seconds > 10.f) seconds = 10.f;
  if (setScale) {
    int v = static_cast<int>(std::floor(seconds * 10.f + 0.5f));
    if (v > 100) v = 100;
    XmScaleSetValue(W.delayScl, v);
  }
  if (setField) {
    char text[32];
    snprintf(text, sizeof text, "%5.1f", seconds);
    XmTextFieldSetString(W.delayTxtF, text);
  }
  if (store) TsVaultLibSetPause(&tsvaultLib, seconds);
}

void tsvaultSetSpeed(float factor, int16_t setScale, int16_t setField, int16_t store) {
  const auto lo = static_cast<float>(TSV_SPEED_MIN), hi = static_cast<float>(TSV_SPEED_MAX);
  if (!(factor >= lo)) factor = lo;   // NaN counts as the lowest speed
  if (factor > hi) factor = hi;
  if (setScale) {
    int v = static_cast<int>(std::floor(factor * 100.f + 0.5f));
    if (v > static_cast<int>(std::lround(TSV_SPEED_MAX * 100))) v = static_cast<int>(std::lround(TSV_SPEED_MAX * 100));
    if (v == 0) v = 1;
    XmScaleSetValue(W.paceScl, v);
  }
  if (setField) {
    char text[32];
    snprintf(text, sizeof text, "%5.2f", factor);
    XmTextFieldSetString(W.paceTxtF, text);
  }
  if (store) TsVaultLibSetSpeed(&tsvaultLib, factor);
}

// A number typed into the delay or speed field: text that is no number is
// refused and the stored value kept; a number outside the range is clamped
// by the setter, and the operator told.
struct PlayNumberField {
  const char *label;
  float lo, hi;
  const char *range;   // as the operator is told it, e.g. "0..10 s"
  const char *format;  // of one value, e.g. "%.1f"
  float (*get)(TsVaultLibHandle *);
  void (*set)(float, int16_t, int16_t, int16_t);
};

void playNumberEntered(const PlayNumberField &f, Widget w) {
  char text[64];
  tsvaultFieldText(w, text, sizeof text);
  float value = 0.f;
  char kept[32], msg[200];
  if (!fieldNumber(text, &value)) {
    // Refused: the stored value stays, and the field shows it again.
    const float old = f.get(&tsvaultLib);
    f.set(old, 1, 1, 0);
    snprintf(kept, sizeof kept, f.format, old);
    snprintf(msg, sizeof msg, "%s: \"%.20s\" is no number; kept %s.", f.label, text, kept);
    uxMsgError(msg, "xm_error.bm");
    return;
  }
  f.set(value, 1, 1, 1);
  if (value < f.lo || value > f.hi) {
    snprintf(kept, sizeof kept, f.format, f.get(&tsvaultLib));
    snprintf(msg, sizeof msg, "%s: %.20s is outside %s; set to %s.", f.label, trimmed(text), f.range, kept);
    uxMsgError(msg, "xm_error.bm");
  }
}

void delayTxtF_cb(Widget w, XtPointer, XtPointer) {
  playNumberEntered({"Loop Delay", 0.f, 10.f, "0..10 s", "%.1f", TsVaultLibGetPause, tsvaultSetPause}, w);
}

void delayScl_cb(Widget, XtPointer, XtPointer call) {
  auto *cbs = static_cast<XmScaleCallbackStruct *>(call);
  tsvaultSetPause(static_cast<float>(cbs->value) / 10.f, 0, 1, cbs->reason != XmCR_DRAG);
}

void paceTxtF_cb(Widget w, XtPointer, XtPointer) {
  static char range[32];
  if (!range[0]) snprintf(range, sizeof range, "%.2f..%.2f", TSV_SPEED_MIN, TSV_SPEED_MAX);
  playNumberEntered({"Real Time Speed", static_cast<float>(TSV_SPEED_MIN), static_cast<float>(TSV_SPEED_MAX), range,
                     "%.2f", TsVaultLibGetSpeed, tsvaultSetSpeed},
                    w);
}

void paceScl_cb(Widget, XtPointer, XtPointer call) {
  auto *cbs = static_cast<XmScaleCallbackStruct *>(call);
  tsvaultSetSpeed(static_cast<float>(cbs->value) / 100.f, 0, 1, cbs->reason != XmCR_DRAG);
}
