// Console commands help (command list, board and status view, listing of
// all settings) and reset (shutdown word and external devices).
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "kor8main/kor8main.h"
#include "kor8main/menus.h"
#include "tal/rt.h"
#include "vez/kx44_panel.h"

// Prints the help screens and carries out the reset command. helpCommand picks a screen by
// keyword; for the full listing it raises listallFlag around helpView and listallMenus, and
// menuTitle reads that flag to put the command's tag before each title. helpView gathers versions,
// times, cards, threads and servo lines into one report. resetCommand reads its own arguments from
// the input line and passes the duration on in milliseconds.
uint8_t listallFlag;

namespace {

// The positions are the case numbers in helpCommand.
const char *const kHelpKeywords[] = {"support", "listall", "view", nullptr};

// Index 1 gives A and 10 gives J; zero, negative and larger values give a question mark.
char revisionLetter(int32_t index) {
  static const char letters[] = "?ABCDEFGHIJ?";
  if (index < 0) return letters[0];
  return letters[index > 11 ? 11 : index];
}

void formatTime(const ymds_time *t, char *out) { sFormatYmdsHms(t, out); }

} // namespace

void menuTitle(const char *title, const char *tag) {
  FILE *out = ttyOut();
  size_t n = strlen(title);
  if (listallFlag && tag) {
    fprintf(out, "(%s) - ", tag);
    // The 5 counts the two brackets and " - ", so the underline matches the printed width: tag
    // "Help View" (9) with a 30-letter title gives 44 dashes.
    n += strlen(tag) + 5;
  }
  fprintf(out, "%s\r\n", title);
  for (size_t i = 0; i < n; i++) fputc('-', out);
  fputs("\r\n", out);
}

void printCommandList() {
  fputs("Available Commands:\r\n"
        "     Axis <AZ><EL>                            General axis setup\r\n"
        "  Control <Lines><Logic><VarMisc>             Control parameters and\r\n"
        "            <VarADC><VarAnt>                    Boolean variables.\r\n"
        "     Help <Support><Listall><View>            Help text (also '?')\r\n"
        "      INU                                     Inertial Navigation Unit\r\n"
        "  Monitor <Ang><INU><SIO><Sta><Con><ADC>      Live TTY monitor\r\n"
        "   Pservo <AZ><EL>                            Position servo variables\r\n"
        "    Reset <seconds> / Reboot                  Soft/Hard Resets\r\n"
        "  Restore <Factory><Saved><Undo>              Restore settings\r\n"
        "     Save                                     Save settings\r\n"
        "     Site <Display><Host><Custom><Misc>       Local site setups\r\n"
        "   Status                                     Status input lines\r\n"
        "   Vservo <AZ><EL>                            Velocity servo variables\r\n",
        ttyOut());
  ttyNewLine();
}

void printSupportScreen() {
  FILE *out = ttyOut();
  menuTitle("KOR8 Customer Support", "Help Support");
  fputs("  For help with this radar control processor, contact the support desk\r\n"
        "  of your system's supplier and have ready:\r\n"
        "    - the output of 'help view' (versions, cards and threads),\r\n"
        "    - the settings file kor8.conf and the site setup setup_ant.conf.\r\n",
        out);
  ttyNewLine();
}

void helpView() {
  FILE *out = ttyOut();
  menuTitle("Board Configuration and Status", "Help View");
  fprintf(out, "KOR8 Radar Control Processor V%d", KOR8_VERSION_MAJOR);
  fprintf(out, ".%d", KOR8_VERSION_MINOR);
  fprintf(out, " TAVO-%s%s", KOR8_RELEASE, KOR8_RELEASE_SUFFIX);
  ttyNewLine();
  fprintf(out, "  Settings were last saved using V%d", kor8Live.version);
  // A zero minor number is left out of the text.
  if (kor8Live.minorev != 0) fprintf(out, ".%d", kor8Live.minorev);
  ttyNewLine();
  char started[TAL_YMDSHMS_BYTES], now[TAL_YMDSHMS_BYTES];
  formatTime(&kor8StartTime.Ymds, started);
  ymds_time t;
  GetTimeYmds(&t, 0);
  formatTime(&t, now);
  fprintf(out, "  KOR8 started at: %s\r\n  Current time is: %s\r\n", started, now);
  ttyNewLine();

  if (kx44Card[0]) {
    fputs("Physical hardware inventory:\r\n", out);
    for (int slot = 0; slot < 2; slot++) {
      // Card, board data and panel flag share the slot index, so an empty slot is skipped before
      // its data is read.
      if (!kx44Card[slot]) continue;
      const vezBoardInfo &b = kx44BoardInfo[slot];
      fprintf(out, "  Found PCI Card KX-44  - Rev.%c:%d  Serial:%-5d Code:%-2d (%s/%s)\r\n",
              revisionLetter(static_cast<int32_t>(b.iRevIndex)), static_cast<int>(b.iRevNumber),
              static_cast<int>(b.iSerial), static_cast<int>(b.iCodeVersion), "/dev/vez", b.sName);
      if (kx44HasPanel[slot]) {
        Kx44Unit *u = kx44Card[slot];
        int rev = iKx44GetPanelRevision(u);
        fprintf(out, "   \\--> KX44CP Backpanel - Rev.%c:%d  Serial:%-5d Code:%-2d\r\n", revisionLetter(rev),
                iKx44GetPanelRevNum(u), static_cast<int>(iKx44GetPanelSerial(u)), iKx44GetPanelCode(u));
        // Revision letter B and up also report supply readings, which are scaled by 1000 and
        // rounded to the nearest whole number: 0.1236 prints as 124.
        if (rev > 1)
          fprintf(out, "       ( Supply Currents - Panel: %d mA,  Relays: %d mA )\r\n",
                  static_cast<int>(std::floor(fKx44PanelVolts(u) * 1000.0 + 0.5)),
                  static_cast<int>(std::floor(fKx44RelayVolts(u) * 1000.0 + 0.5)));
      }
    }
  } else {
    fputs("No TALVOR PCI cards are being used\r\n", out);
  }
  ttyNewLine();

  if (taskCount > 0) {
    fputs("Parallel execution threads:\r\n", out);
    // A first pass finds the longest name, so that the second can right-align all names in one
    // column with a margin of two.
    int width = 0;
    for (int i = 0; i < taskCount; i++) {
      int n = static_cast<int>(strlen(taskTable[i].name));
      if (n > width) width = n;
    }
    width += 2;
    for (int i = 0; i < taskCount; i++) {
      const kor8Task &t = taskTable[i];
      fprintf(out, "%*s - PID:%d   ", width, t.name, t.pid);
      int policy = 0;
      sched_param p{};
      // A thread handle is valid only once the thread has been created, so a task that was not
      // started gets ESRCH without a call. Either failure prints its error number in place of the
      // priority.
      int err = t.lStarted ? pthread_getschedparam(t.thread, &policy, &p) : ESRCH;
      if (err != 0) fprintf(out, "(ERROR %d)\r\n", err);
      else fprintf(out, "Priority:%-2d  Policy:%s\r\n", p.sched_priority, sSchedPolicyName(policy));
    }
    ttyNewLine();
  }

  printBuildDates(out);
  ttyNewLine();
  servoHelpLines(out);
}

// The command list is also the answer to a missing, unknown or ambiguous word, since all negative
// lookup results take the default.
void helpCommand(const char *word) {
  switch (iKeywordLookup(kHelpKeywords, word)) {
  case 0: printSupportScreen(); break;
  case 1:
    listallFlag = 1;
    helpView();
    listallMenus();
    // Must be cleared again, or later menu titles would go on showing their tags.
    listallFlag = 0;
    break;
  case 2:
    helpView();
    ttyNewLine();
    break;
  default: printCommandList(); break;
  }
}

// The time is limited to 0 to 10 seconds, so a large entry cannot hold the reset for longer.
void resetCommand() {
  double seconds = fNextNumber(1.0);
  if (seconds < 0) seconds = 0;
  if (seconds > 10) seconds = 10;
  char word[10];
  // Any word left after the number cancels the command before anything is reset.
  if (iNextWord(word, sizeof word) > 0) {
    fputs("Unknown reset option\r\n", ttyOut());
    return;
  }
  // The message is chosen before the reset, while the shutdown word still tells whether there was
  // a condition to clear.
  fputs(getShutdownWord() != 0 ? "Resetting shutdown condition and external devices..."
                               : "Resetting external devices...",
        ttyOut());
  // Adding 0.5 before floor rounds to the nearest millisecond: 2.5 seconds becomes 2500.
  resetShutdown(static_cast<uint32_t>(std::floor(seconds * 1000.0 + 0.5)));
  fputs(" DONE\r\n", ttyOut());
}
