// The turn of a monitor screen: its header, then its status line rewritten
// in place, and the operator's command words as each line ends.
#include "kor8main/kor8main.h"
#include "kor8main/menus.h"
#include "tal/timer.h"

void runMonitorScreen(const monitorScreen &m) {
  FILE *out = ttyOut();
  bool header = true;
  for (;;) {
    if (header) {
      m.header(out);
      monitorEchoLine(false);
      header = false;
    }
    // A stop request never waits for the operator's "quit".
    if (kor8StopFlag) return;
    const bool line = ttyPollLine();
    m.line(out);
    monitorEchoLine(true);
    if (m.afterEcho) m.afterEcho(out);
    ttyDrainOutput();
    if (line) {
      char word[40];
      iNextWord(word, sizeof word);
      monitorEchoLength = 0;
      const int w = iKeywordLookup(m.words, word);
      if (word[0] == 0) {
        fputs("\n", out);
      } else if (w == MONITOR_HELP || w == MONITOR_QUESTION) {
        m.help(out);
        header = true;
      } else if (w == MONITOR_QUIT) {
        if (m.onQuit) m.onQuit();
        fputs("\r\n\n", out);
        return;
      } else if (w == MONITOR_DOT) {
        fputs("\r\n", out);
        header = true;
      } else if (m.command) {
        if (m.command(out, w)) header = true;
      } else {
        fputc('\a', out);
      }
    }
    if (m.paced) tal_microSleepLong(100000);
    // The next status line overwrites this one; a new header starts afresh.
    if (!header) fputc('\r', out);
  }
}
