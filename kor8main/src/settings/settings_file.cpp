// Settings load, save and restore: kor8.conf with the site's
// setup_ant.conf, the factory defaults, the console commands save and
// restore, and the saved equation texts.
#include <strings.h>

#include <cstring>

#include "kor8main/kor8main.h"
#include "tal/setup_file.h"
#include "tal/tavo_desc.h"

ant_manual_setup antSetup;
kor8_nv kor8Undo;
uint8_t undoAvailable;
int32_t antSetupFileTime = -1, kor8ConfFileTime = -1;

namespace {

const char *const kRestoreKeywords[] = {"factory", "saved", "undo", nullptr};

kor8_nv scratch;

void rememberFileTimes() {
  antSetupFileTime = lim_fileTime("setup_ant.conf");
  kor8ConfFileTime = lim_fileTime("kor8.conf");
}

// One answer word: true for an empty answer when emptyIsYes, or for a
// prefix of "yes" in any case.
bool answerYes(bool emptyIsYes) {
  ttyReadLine();
  char word[20];
  int n = iNextWord(word, sizeof word);
  if (n == 0) return emptyIsYes;
  return n <= 3 && strncasecmp("yes", word, static_cast<size_t>(n)) == 0;
}

void diffLines(kor8_nv *first, kor8_nv *second) {
  tal_status st = lim_diffStructs(first, second, "kor8_nv", lim_bind_kor8, "  %s : %s ==> %s\r\n", ttyOut());
  if (!tal_ok(st)) tal_report_status_short(st);
}

} // namespace

void kor8NvDefaults(kor8_nv *record) {
  memset(record, 0, sizeof *record);
  tal_status st = lim_bind_kor8("kor8_nv", record, LIM_MODE_DEFAULT, nullptr);
  if (!tal_ok(st)) tal_report_status_short(st);
  record->version = KOR8_VERSION_MAJOR;
  record->minorev = KOR8_VERSION_MINOR;
  strcpy(record->sio_device, "/dev/ttyS0");
  strcpy(record->userShutdownText[0], "User-Shutdown #1");
  strcpy(record->userShutdownText[1], "User-Shutdown #2");
  st = lim_read_ant_manual_setup(nullptr, &antSetup);
  if (!tal_ok(st)) tal_report_status_short(st);
  rememberFileTimes();
}

tal_status iLoadSettings(kor8_nv *record, FILE *report) {
  // A number that its field cannot hold is repaired like one out of its
  // range (its default kept), and said with the repairs here; in every
  // other read it is damage of its file, said in the file's report.
  lim_setUnholdableRepairs(true);
  lim_sayUnholdableRepairs(report);
  tal_status result = iReadKor8NV(nullptr, record);
  if (!tal_ok(result)) {
    tal_report_status_short(result);
    kor8NvDefaults(record);
  }
  tal_status st = lim_bind_kor8("kor8_nv", record, LIM_MODE_REPAIR, report);
  if (!tal_ok(st)) tal_report_status_short(st);
  st = lim_read_ant_manual_setup(nullptr, &antSetup);
  if (!tal_ok(st)) {
    tal_report_status_short(st);
  } else {
    st = lim_bind_tavo("ant_manual_setup", &antSetup, LIM_MODE_REPAIR, report);
    if (!tal_ok(st)) tal_report_status_short(st);
  }
  lim_sayUnholdableRepairs(nullptr);
  lim_setUnholdableRepairs(false);
  rememberFileTimes();
  return result;
}

tal_status iSaveSettings(kor8_nv *record) {
  record->version = KOR8_VERSION_MAJOR;
  record->minorev = KOR8_VERSION_MINOR;
  tal_status result = TAL_SUCCESS;
  tal_status st = lim_write_ant_manual_setup(nullptr, &antSetup);
  if (!tal_ok(st)) {
    tal_report_status_short(st);
    result = st;
  }
  st = iWriteKor8NV(nullptr, record);
  if (!tal_ok(st)) {
    tal_report_status_short(st);
    result = st;
  }
  rememberFileTimes();
  return result;
}

void saveCommand() {
  FILE *out = ttyOut();
  if (lim_fileTime("setup_ant.conf") != antSetupFileTime || lim_fileTime("kor8.conf") != kor8ConfFileTime) {
    fputs("WARNING: Configuration files have changed on disk\r\n"
          "         since the last time they were referenced.\r\n"
          "Continue? (N) ",
          out);
    if (!answerYes(false)) {
      fputs("  CANCEL - No changes have been saved\r\n", ttyOut());
      return;
    }
  }
  iLoadSettings(&scratch, nullptr);
  boolistFromEquations(kor8Live.boolist);
  if (memcmp(&scratch, &kor8Live, sizeof scratch) == 0) {
    fputs("No changes need to be saved\r\n", ttyOut());
    return;
  }
  fputs("The following changes will be saved:\r\n", ttyOut());
  diffLines(&scratch, &kor8Live);
  fputs("Continue? (Y) ", ttyOut());
  if (!answerYes(true)) {
    fputs("  CANCEL - No changes have been saved\r\n", ttyOut());
    return;
  }
  fputs("  Saving current settings...", ttyOut());
  iSaveSettings(&kor8Live);
  fputs(" DONE\r\n", ttyOut());
}

void restoreCommand() {
  char word[20];
  iNextWord(word, sizeof word);
  int which = iKeywordLookup(kRestoreKeywords, word);
  switch (which) {
  case 0:
    fputs("Restoring factory settings...\r\n", ttyOut());
    kor8NvDefaults(&scratch);
    break;
  case 1:
    fputs("Restoring saved settings...\r\n", ttyOut());
    iLoadSettings(&scratch, stderr);
    break;
  case 2:
    if (!undoAvailable) {
      fputs("Sorry, there is nothing to Undo.\a\r\n", ttyOut());
      return;
    }
    fputs("Undoing last 'Restore' command...\r\n", ttyOut());
    memcpy(&scratch, &kor8Undo, sizeof scratch);
    break;
  default: fputs("Please choose 'Factory', 'Saved', or 'Undo'.\a\r\n", ttyOut()); return;
  }
  boolistFromEquations(kor8Live.boolist);
  if (memcmp(&scratch, &kor8Live, sizeof scratch) == 0) {
    fputs("  No changes need to be loaded\r\n", ttyOut());
    return;
  }
  fputs("The following changes will be loaded:\r\n", ttyOut());
  diffLines(&kor8Live, &scratch);
  fputs("Continue? (Y) ", ttyOut());
  if (!answerYes(true)) {
    fputs("  CANCEL - No changes have been loaded\r\n", ttyOut());
    return;
  }
  fputs("  New settings have been loaded\r\n", ttyOut());
  memcpy(&kor8Undo, &kor8Live, sizeof kor8Undo);
  undoAvailable = which != 2;
  memcpy(&kor8Edit, &scratch, sizeof kor8Edit);
  boolVarNamesBuild(&kor8Edit);
  parseAllEquations(kor8Edit.boolist, false);
}

void parseAllEquations(kor8_boolean_save *boolist, bool print) {
  if (print) fputs("Parsing Boolean equations...\r\n", ttyOut());
  for (int i = 0; i < KOR8_NEQUATIONS; i++) {
    boolEqnClear(&boolEqns[i]);
    memset(boolEqnSource[i], 0, sizeof boolEqnSource[i]);
    const kor8_boolean_save &e = boolist[i];
    char text[121];
    memcpy(text, e.equation, 120);
    text[120] = '\0';
    if (!text[0]) continue;
    char label[16];
    snprintf(label, sizeof label, "  EQ%2.2d:", i);
    if (text[0] == '#') {
      iBoolEqnCompile(&boolEqns[i], text + 1, label);
      boolEqns[i].flags |= 1;
    } else {
      iBoolEqnCompile(&boolEqns[i], text, label);
    }
    memcpy(boolEqnSource[i], text, sizeof boolEqnSource[i] - 1);
    memcpy(boolEqns[i].comment, e.comment, sizeof boolEqns[i].comment);
  }
}

void boolistFromEquations(kor8_boolean_save *boolist) {
  for (int i = 0; i < KOR8_NEQUATIONS; i++) {
    memset(&boolist[i], 0, sizeof boolist[i]);
    if (boolEqns[i].output == KOR8_NO_VAR) continue;
    boolEqnSaveText(i, boolist[i].equation);
    memcpy(boolist[i].comment, boolEqns[i].comment, sizeof boolist[i].comment);
  }
}
