// The two consoles (local terminal and host chat pipes), the line editor,
// the polling line reader and the word parser that every command and menu
// takes its input through.
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "antenna.h"
#include "kor8main/kor8main.h"
#include "tal/fdpoll.h"
#include "tal/timer.h"

// Input runs from the active console through ttyKeyWaiting and ttyGetChar into ttyLine, which
// iNextToken and fNextNumber then consume by moving tokenPos. Both line readers and ttySetLine put
// tokenPos back to the start of the buffer, so one line must be parsed before the next is read.
// ttyReadLineEcho waits and echoes, while ttyPollLine keeps a partial line between calls. A key on
// the idle console makes that console the active one.
char ttyLine[KOR8_LINE_MAX + 1];
const char *tokenPos = ttyLine;
// The last line read was ended by ESC (its text is "Quit").
static bool lineEscaped = false;

namespace {

int pendingLength;

// Hang-up and error count as readable, so that a closed console reaches read() and the exit in
// ttyGetChar instead of looking idle.
constexpr int16_t kReadable = POLLIN | POLLHUP | POLLERR;

bool localExists() { return consoleTty.lOpen && consoleTty.pRead && consoleTty.pWrite; }

// The local console is used only while it exists; without it the chat
// console serves (it always exists).
bool localActive() { return lLocalConsole && localExists(); }

int inputFd(bool local) { return local ? fileno(consoleTty.pRead) : fileno(chatIn); }

bool isWordPunct(int c) { return ispunct(c) && c != '_' && c != '-' && c != '.' && c != '/'; }

void eraseChars(int n) {
  for (int i = 0; i < n; i++) fputs("\b \b", ttyOut());
}

} // namespace

FILE *ttyOut() { return localActive() ? consoleTty.pWrite : chatOut; }

void ttyNewLine() { fputs("\r\n", ttyOut()); }

void ttySetLine(const char *text) {
  strncpy(ttyLine, text, KOR8_LINE_MAX);
  ttyLine[KOR8_LINE_MAX] = '\0';
  tokenPos = ttyLine;
}

// Flushing the chat stream only moves the text into the pipe, so the loop polls the pipe's read
// end until nothing is left there to read.
void ttyDrainOutput() {
  fflush(ttyOut());
  if (localActive()) {
    TtyDrain(&consoleTty);
    return;
  }
  while (chatOutReadFd >= 0 && lReadReadyFD(chatOutReadFd, 0)) tal_microSleepLong(40000);
}

bool ttyKeyWaiting() {
  fflush(ttyOut());
  const bool local = localActive();
  bool ready = lReadAvailFD(inputFd(local), 40, kReadable);
  if (ready) return true;
  const bool otherExists = local ? true : localExists();
  // The wait is spent on the active console; the other one is tested with a zero wait, and the
  // switch comes before the key is read.
  if (otherExists && lReadAvailFD(inputFd(!local), 0, kReadable)) {
    lLocalConsole = !local;
    return true;
  }
  return false;
}

int ttyGetChar() {
  fflush(ttyOut());
  unsigned char c = 0;
  for (;;) {
    ssize_t n = read(inputFd(localActive()), &c, 1);
    if (n == 1) return c;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      if (errno == EAGAIN) lReadAvailFD(inputFd(localActive()), 40, kReadable);
      continue;
    }
    // End of file, or the terminal is gone (a hung-up terminal reads EIO).
    tal_report_status_short(KOR8_CONSOLE_READ);
    exit(2);
  }
}

bool ttyLineEscaped() { return lineEscaped; }

int ttyReadLineEcho(const char *terminator) {
  tokenPos = ttyLine;
  lineEscaped = false;
  int n = 0;
  for (;;) {
    // Tested on each pass, ahead of the key wait, so that a shutdown ends the program even when
    // nobody types.
    if (lAntShutdownRequested() && !kor8StopFlag) {
      tal_report_status_short(KOR8_ANT_SHUTDOWN);
      kor8StopFlag = 1;
    }
    if (kor8StopFlag) {
      stopTasks();
      exit(1);
    }
    if (!ttyKeyWaiting()) continue;
    int c = ttyGetChar();
    if (c == '\r' || c == '\n') break;
    if (c == 8 || c == 127) {
      if (n > 0) {
        eraseChars(1);
        n--;
      }
    } else if (c == 0 || c == 21) {
      eraseChars(n);
      n = 0;
    } else if (c == 27) {
      eraseChars(n);
      fputs("Quit", ttyOut());
      strcpy(ttyLine, "Quit");
      n = 4;
      lineEscaped = true;
      break;
    } else if (c >= 32 && c <= 126) {
      // Characters beyond the limit are dropped without an echo, which keeps n equal to the
      // characters on screen, as eraseChars needs.
      if (n <= KOR8_LINE_MAX - 1) {
        fputc(c, ttyOut());
        ttyLine[n++] = static_cast<char>(c);
      }
    }
  }
  fputs(terminator, ttyOut());
  ttyLine[n] = '\0';
  return n;
}

int ttyReadLine() { return ttyReadLineEcho("\r\n"); }

bool ttyPollLine() {
  tokenPos = ttyLine;
  while (ttyKeyWaiting()) {
    int c = ttyGetChar();
    if (c == '\r' || c == '\n') {
      ttyLine[pendingLength] = '\0';
      pendingLength = 0;
      return true;
    }
    if (c == 27) {
      strcpy(ttyLine, "Quit");
      pendingLength = 0;
      return true;
    }
    if (c == 8 || c == 127) {
      if (pendingLength > 0) pendingLength--;
    } else if (c == 0 || c == 21) {
      pendingLength = 0;
    } else if (c >= 32 && c <= 126 && pendingLength <= KOR8_LINE_MAX - 1) {
      ttyLine[pendingLength++] = static_cast<char>(c);
    }
  }
  // The unfinished text is terminated too; the next character overwrites this zero.
  ttyLine[pendingLength] = '\0';
  return false;
}

// A word ends at a blank, after a punctuation mark or ahead of one, so "a=b" gives "a", "=" and
// "b". A word too long for the buffer is cut but still consumed whole. Returns the stored length,
// 0 at the end of the line.
int iNextToken(char *word, int size, int caseMode) {
  while (*tokenPos && !isgraph(static_cast<unsigned char>(*tokenPos))) tokenPos++;
  int n = 0;
  while (*tokenPos && isgraph(static_cast<unsigned char>(*tokenPos))) {
    int c = static_cast<unsigned char>(*tokenPos++);
    if (n < size - 1) {
      if (caseMode < 0) c = tolower(c);
      else if (caseMode > 0) c = toupper(c);
      word[n++] = static_cast<char>(c);
    }
    if (isWordPunct(c)) break;
    if (*tokenPos && isWordPunct(static_cast<unsigned char>(*tokenPos))) break;
  }
  if (size > 0) word[n < size ? n : size - 1] = '\0';
  return n;
}

int iNextWord(char *word, int size) { return iNextToken(word, size, -1); }

// When no number is found tokenPos stays where it was, so the caller can still read the same text
// as a word.
double fNextNumber(double def, bool *found) {
  char *end = nullptr;
  double v = strtod(tokenPos, &end);
  if (end == tokenPos) {
    if (found) *found = false;
    return def;
  }
  if (found) *found = true;
  tokenPos = end;
  return v;
}
