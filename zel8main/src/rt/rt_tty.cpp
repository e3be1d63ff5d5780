// The operator TTY: the "Chat/Plot" thread that starts the set-up menus on
// ESC, the line editor on the chat pipe, parsing of the answer line, the
// numeric, yes/no and text questions with the U and Q escapes, and small
// output helpers.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tal/fdpoll.h"
#include "zel8main/menus.h"
#include "zel8main/zel8main.h"

ttyState tty = {-1, -1, nullptr, {}, 0, true, 1, {}, {}, 0};
int iTtyAnswerStatus;
void (*pTtyMenusLeftHook)() = nullptr;
void (*pTtyMenusUnlockedHook)() = nullptr;

static FILE *ttyOut() { return tty.out ? tty.out : stdout; }

void ttyChatByte(int c) {
  if (tty.iChatWriteFd < 0) return;
  unsigned char b = static_cast<unsigned char>(c);
  while (write(tty.iChatWriteFd, &b, 1) < 0 && errno == EINTR) {
  }
}

// ---------------------------------------------------------------------------
// Input.

int iTtyReadChar() {
  fflush(ttyOut());
  unsigned char b = 0;
  ssize_t n;
  do {
    n = read(tty.iInputFd, &b, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? b : 0;
}

bool lTtyCharReady(int ms) { return tty.iInputFd >= 0 && lReadReadyFD(tty.iInputFd, ms); }

static void rubout(int count) {
  for (int i = 0; i < count; i++) fputs("\b \b", ttyOut());
}

const char *sTtyReadLine() {
  int len = 0;
  tty.sLine[0] = 0;
  tty.iCursor = 0;
  if (!tty.lPrompting) {
    ttyNewline();
    return tty.sLine;
  }
  for (;;) {
    int c = iTtyReadChar();
    if (c == 8 || c == 127) {
      if (len > 0) {
        rubout(1);
        tty.sLine[--len] = 0;
      }
    } else if (c == 13 || c == 10) {
      ttyNewline();
      tty.iCursor = 0;
      return tty.sLine;
    } else if (c == 0 || c == 21) {
      rubout(len);
      len = 0;
      tty.sLine[0] = 0;
    } else if (c >= 32 && c <= 126) {
      if (len < int(sizeof tty.sLine) - 1) {
        fputc(c, ttyOut());
        tty.sLine[len++] = char(c);
        tty.sLine[len] = 0;
      }
    }
  }
}

int iTtyNextChar() {
  int c = static_cast<unsigned char>(tty.sLine[tty.iCursor]);
  if (c) tty.iCursor++;
  return c;
}

int iTtyNextNonBlank() {
  int c;
  do c = iTtyNextChar();
  while (c == ' ');
  return c;
}

int iTtyPeekNonBlank() {
  int i = tty.iCursor;
  while (tty.sLine[i] == ' ') i++;
  return static_cast<unsigned char>(tty.sLine[i]);
}

// ---------------------------------------------------------------------------
// Questions.

double fTtyScanNumber(double dflt, double min, double max) {
  const char *start = tty.sLine + tty.iCursor;
  char *end = nullptr;
  double v = strtod(start, &end);
  if (end == start) {
    iTtyAnswerStatus = 0;
    return dflt;
  }
  tty.iCursor += int(end - start);
  // Limits widened by 1e-5 relative, so that a value printed with fewer
  // digits than it has still passes.
  double lo = min > 0 ? min * 0.99999 : min * 1.00001;
  double hi = max > 0 ? max * 1.00001 : max * 0.99999;
  if (!(v >= lo && v <= hi)) {
    fprintf(ttyOut(), "\aSorry - Value (%g) must be between %g and %g\r\n", v, min, max);
    iTtyAnswerStatus = 2;
    return dflt;
  }
  iTtyAnswerStatus = 1;
  return v;
}

double fTtyScanNumberMenu(double dflt, double min, double max) {
  ttyMenuEscapeCheck();
  const bool wholeAnswer = tty.iCursor == 0;
  const double v = fTtyScanNumber(dflt, min, max);
  // An answer that is no number at all is refused like one out of range
  // (and the question asked again), not taken for an empty line that keeps
  // the value and moves on without a word.  Words after a number on the
  // line (a second value of a two-value question) stay as they were.
  if (iTtyAnswerStatus == 0 && wholeAnswer && iTtyPeekNonBlank() != 0) {
    const char *text = tty.sLine;
    while (*text == ' ') text++;
    fprintf(ttyOut(), "\aSorry - \"%s\" is not a number, the value stays %g\r\n", text, dflt);
    tty.iCursor = static_cast<int>(strlen(tty.sLine));   // the answer is used up
    iTtyAnswerStatus = 2;
  }
  return v;
}
double fTtyGetNumber(double dflt, double min, double max) {
  sTtyReadLine();
  return fTtyScanNumber(dflt, min, max);
}
double fTtyGetNumberMenu(double dflt, double min, double max) {
  sTtyReadLine();
  return fTtyScanNumberMenu(dflt, min, max);
}

bool lTtyScanYesNo(bool dflt) {
  int c = iTtyNextNonBlank();
  if (c == 0) {
    iTtyAnswerStatus = 0;
    return dflt;
  }
  if (c == 'N' || c == 'n') {
    iTtyNextChar();
    iTtyAnswerStatus = 1;
    return false;
  }
  if (c == 'Y' || c == 'y') {
    int e = iTtyNextChar();
    if (e == 'E' || e == 'e') iTtyNextChar();
    iTtyAnswerStatus = 1;
    return true;
  }
  fputs("\aPlease answer Y or N\r\n", ttyOut());
  iTtyAnswerStatus = 2;
  return dflt;
}

bool lTtyScanYesNoMenu(bool dflt) {
  ttyMenuEscapeCheck();
  return lTtyScanYesNo(dflt);
}
bool lTtyGetYesNo(bool dflt) {
  sTtyReadLine();
  return lTtyScanYesNo(dflt);
}
bool lTtyGetYesNoMenu(bool dflt) {
  sTtyReadLine();
  return lTtyScanYesNoMenu(dflt);
}

bool lTtyScanText(char *buffer, int size) {
  if (size <= 0) return false;
  int c = iTtyNextChar();
  if (c == ' ') c = iTtyNextNonBlank();
  if (c == 0) return false;
  std::memset(buffer, 0, size_t(size));
  int n = 0;
  buffer[n++] = char(c);
  while (n < size && (c = iTtyNextChar()) != 0) buffer[n++] = char(c);
  buffer[size - 1] = 0;
  return true;
}

bool lTtyScanTextMenu(char *buffer, int size) {
  ttyMenuEscapeCheck();
  return lTtyScanText(buffer, size);
}
bool lTtyGetText(char *buffer, int size) {
  sTtyReadLine();
  return lTtyScanText(buffer, size);
}
bool lTtyGetTextMenu(char *buffer, int size) {
  sTtyReadLine();
  return lTtyScanTextMenu(buffer, size);
}

void ttyMenuEscapeCheck() {
  if (tty.iCursor != 0) return;
  char c = tty.sLine[0];
  if (c == 'U' || c == 'u') {
    if (tty.iLevel > 1) tty.iLevel--;
    longjmp(tty.levels[tty.iLevel], 1);
  }
  if (c == 'Q' || c == 'q') longjmp(tty.exitMenus, 1);
}

void ttyMenuRestart() { longjmp(tty.levels[tty.iLevel], 1); }

// ---------------------------------------------------------------------------
// Output.

void ttyNewline() { fputs("\r\n", ttyOut()); }

void ttyMenuHeader(const char *title, const char *prefix) {
  int n = 0;
  if (!tty.lPrompting) n += fprintf(ttyOut(), "%s - ", prefix ? prefix : "");
  n += fprintf(ttyOut(), "%s", title ? title : "");
  ttyNewline();
  for (int i = 0; i < n; i++) fputc('-', ttyOut());
  ttyNewline();
}

const char *sYesNo(bool flag) { return flag ? "YES" : "NO "; }

void ttyPadColumn(int column) {
  if (column < 0) {
    tty.iColumn = 0;
    return;
  }
  for (int c = tty.iColumn; c >= column; c--) fputc(' ', ttyOut());
  fputc('\r', ttyOut());
  tty.iColumn = column;
}

// ---------------------------------------------------------------------------
// The "Chat/Plot" thread.

// The reset is asked for before the menus stop counting as open, and both
// before the menus say they are left: a host command that comes once
// "Exiting Setups..." can be read (a client started on it) is neither
// dropped as if the menus were open nor undone by the reset; it waits for
// the reset's cycle.  The thread keeps its gate until the menus are done,
// and the cycle waits for it there.
void ttyLeaveMenus() {
  markResetRequest();
  zm.lLocalSetup = 0;
}

void *chatThread(void *arg) {
  rtThreadRecord *record = static_cast<rtThreadRecord *>(arg);
  if (record) threadIdentify(record);
  int fds[2];
  if (pipe(fds) != 0) {
    tal_report_status(tal_errno_status_args(errno, 1, "chatThread()"), 0);
    exit(1);
  }
  tty.iInputFd = fds[0];
  tty.iChatWriteFd = fds[1];
  if (!tty.out) tty.out = zm.ttyStream;
  lPlotOutputOn = false;
  lPlotRefresh = false;
  zm.lLocalSetup = 0;
  tty.lPrompting = true;
  if (record) threadStarted(record);
  while (!zm.lThreadsExiting) {
    if (iTtyReadChar() != 27) continue;
    if (record) gateLock(record);
    zm.lLocalSetup = 1;
    ttySetupMenus();   // left through ttyLeaveMenus: the reset is asked for
    if (record) gateUnlock(record);
    if (pTtyMenusUnlockedHook) pTtyMenusUnlockedHook();
    // Only waits: asked for again here, the reset could come twice (once
    // its cycle ran between the unlock and the request) and undo a host
    // command that ran between the two.
    waitPendingReset();
  }
  return nullptr;
}
