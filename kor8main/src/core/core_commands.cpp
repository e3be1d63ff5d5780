// The operator command loop at "KOR> " and the keyword lookup that every
// command parser uses.
#include <strings.h>

#include <cstring>

#include "kor8main/kor8main.h"
#include "kor8main/menus.h"

// Reads one operator line, finds the command by its keyword and runs it. Menus get a working copy,
// kor8Edit, taken from kor8Live before each command; commands that may change settings raise a
// flag, and the copy then replaces the live block while the tasks are stopped. The lookup
// functions return a keyword's position, which callers use directly as a case number.
const char *const commandKeywords[] = {"help",  "?",      "axis",    "control", "inu",  "monitor",
                                       "pservo", "quit",  "reboot",  "reset",   "restore", "save",
                                       "site",  "status", "vservo",  nullptr};

namespace {

// Must keep the order of commandKeywords, since the lookup result is compared with these values.
enum {
  CMD_HELP, CMD_QUESTION, CMD_AXIS, CMD_CONTROL, CMD_INU, CMD_MONITOR, CMD_PSERVO, CMD_QUIT,
  CMD_REBOOT, CMD_RESET, CMD_RESTORE, CMD_SAVE, CMD_SITE, CMD_STATUS, CMD_VSERVO,
};

} // namespace

// Numbering runs on across the tables. Returns -2 for no word, -3 for no match and -1 for an
// ambiguous abbreviation: "res" fits reset and restore and gives -1, while "sa" gives 11 for save.
int iKeywordLookupList(const char *const *const *tables, const char *word) {
  if (!word || !word[0]) return -2;
  size_t n = strlen(word);
  int index = 0, matches = 0, found = -3;
  for (; *tables; tables++) {
    for (const char *const *e = *tables; *e; e++, index++) {
      // An exact match wins at once, even if the word also abbreviates another entry.
      if (strcasecmp(*e, word) == 0) return index;
      if (strncasecmp(*e, word, n) == 0) {
        matches++;
        found = index;
      }
    }
  }
  if (matches == 0) return -3;
  return matches == 1 ? found : -1;
}

int iKeywordLookup(const char *const *table, const char *word) {
  const char *const *tables[] = {table, nullptr};
  return iKeywordLookupList(tables, word);
}

void kor8CommandOnce() {
  fputs("\rKOR> ", ttyOut());
  ttyReadLine();
  char command[80], word[80];
  iNextWord(command, sizeof command);
  bool settingsChanged = false;
  memcpy(&kor8Edit, &kor8Live, sizeof kor8Edit);
  switch (iKeywordLookup(commandKeywords, command)) {
  case CMD_HELP:
  case CMD_QUESTION:
    iNextWord(word, sizeof word);
    helpCommand(word);
    break;
  case CMD_AXIS:
    iNextWord(word, sizeof word);
    axisMenu(word);
    settingsChanged = true;
    break;
  case CMD_CONTROL:
    iNextWord(word, sizeof word);
    controlMenu(word);
    settingsChanged = true;
    break;
  case CMD_INU:
    inuMenu();
    settingsChanged = true;
    break;
  case CMD_MONITOR: monitorCommand(); break;
  case CMD_PSERVO:
    iNextWord(word, sizeof word);
    pservoMenu(word);
    settingsChanged = true;
    break;
  case CMD_QUIT:
  case CMD_REBOOT: break;
  case CMD_RESET: resetCommand(); break;
  case CMD_RESTORE:
    restoreCommand();
    settingsChanged = true;
    break;
  case CMD_SAVE: saveCommand(); break;
  case CMD_SITE:
    iNextWord(word, sizeof word);
    siteMenu(word);
    settingsChanged = true;
    break;
  case CMD_STATUS:
    statusMenu();
    settingsChanged = true;
    break;
  case CMD_VSERVO:
    iNextWord(word, sizeof word);
    vservoMenu(word);
    settingsChanged = true;
    break;
  case -3: fputs("Unknown Command\a\r\n", ttyOut()); break;
  case -1: fputs("Ambiguous Command\a\r\n", ttyOut()); break;
  // An empty line arrives here as -2 and just brings the prompt back.
  default: break;
  }
  if (settingsChanged) {
    // The settings swap: tasks read kor8Live without a lock, so it changes
    // only while none runs.
    stopTasks();
    memcpy(&kor8Live, &kor8Edit, sizeof kor8Live);
    // Runs between the copy and the restart, so no task meets the new settings before it is done.
    computeRates();
    startTasks();
  }
}
