// BITE setup of the display: fetch of the installed setup into the working
// copy, apply (install the working copy), revert (reload bitemon.conf), save,
// and the consistency check of the fields against the units.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "bitemon/bitemon.h"
#include "tal/motif.h"

namespace {

// Moves the BITE setup between the installed block and the working copy, which is
// bitemonWorkingSetup plus the def part of each bitemonFields entry. biteSetupFetch reads the
// installed setup and forces it into the allowed ranges; biteSetupApply goes the other way and
// then fetches again. The check collects its messages in the one static g_checkText, which
// biteSetupCheckShow puts in a message box when it is not empty.
constexpr size_t kCheckSize = 480;
char g_checkText[kCheckSize];

// Appends a whole line or nothing. With 400 characters held, a line of 78 still fits (400 + 78 +
// newline + end byte = 480), while one of 79 is dropped.
void checkAddLine(const char *line) {
  size_t have = strlen(g_checkText), n = strlen(line);
  if (have + n + 1 + 1 > kCheckSize) return;
  memcpy(g_checkText + have, line, n);
  g_checkText[have + n] = '\n';
  g_checkText[have + n + 1] = 0;
}

// Looks for bits claimed by more than one enabled field, in control units alone. Unit and byte are
// stored from 0 and shown from 1: a length of 6 checks indexes 2 to 4, shown as bytes 3 to 5.
void checkMultiplySet(const bitemonWorkingHeader *image, const bitemon_field_def *defs) {
  int units = image->iunit_cnt > BITEMON_UNITS ? BITEMON_UNITS : image->iunit_cnt;
  for (int u = 0; u < units; u++) {
    if (!image->units[u].lcontrol_unit) continue;
    int length = image->units[u].iunit_length;
    for (int b = 2; b <= length - 2; b++) {
      for (int k = 0; k <= 6; k++) {
        char line[160];
        int matches = 0;
        for (int f = 0; f < BM_FIELDS; f++) {
          const bitemon_field_def &d = defs[f];
          if (d.ldisabled || d.iunit != u || d.ibyte != b || d.ibit != k) continue;
          matches++;
          // The first match starts the text, so strlen is not run on the line before it holds a
          // string. Five fields are listed and a sixth adds dots, as in "1, 2, 3, 4, 5...".
          size_t at = matches == 1 ? 0 : strlen(line);
          if (matches == 1) {
            snprintf(line, sizeof line, "Unit:%d Byte:%d Bit:%d is multiply set by fields %d", u + 1, b + 1, k, f + 1);
          } else if (matches <= 5) {
            snprintf(line + at, sizeof line - at, ", %d", f + 1);
          } else if (matches == 6) {
            snprintf(line + at, sizeof line - at, "...");
          }
        }
        if (matches >= 2) checkAddLine(line);
      }
    }
  }
}

void checkRanges(const bitemonWorkingHeader *image, const bitemon_field_def *defs) {
  for (int f = 0; f < BM_FIELDS; f++) {
    const bitemon_field_def &d = defs[f];
    if (d.ldisabled) continue;
    char line[120];
    if (d.iunit >= image->iunit_cnt) {
      snprintf(line, sizeof line, "Unit number %d in field %d is not in the range 1-%d", d.iunit + 1, f + 1,
               image->iunit_cnt);
      checkAddLine(line);
    } else {
      // The index is held inside units even when the image claims more units than the array has.
      int length = image->units[d.iunit < BITEMON_UNITS ? d.iunit : 0].iunit_length;
      if (d.ibyte >= length - 1) {
        snprintf(line, sizeof line, "Byte number %d in field %d is not in the range 3-%d", d.ibyte + 1, f + 1, length);
        checkAddLine(line);
      }
    }
  }
}

}  // namespace

// Returns the shared static text, valid until the next call, and an empty string when nothing was
// found.
const char *biteSetupCheck(const bitemonWorkingHeader *image, const bitemon_field_def *defs) {
  g_checkText[0] = 0;
  checkMultiplySet(image, defs);
  checkRanges(image, defs);
  size_t n = strlen(g_checkText);
  if (n > 0 && g_checkText[n - 1] == '\n') g_checkText[n - 1] = 0;
  return g_checkText;
}

// When memory or lGetBiteSetup fails, the working copy keeps its values, but the limits below are
// still applied to it.
void biteSetupFetch(int force) {
  std::unique_ptr<bitemon_setup> block(new (std::nothrow) bitemon_setup);
  if (block && lGetBiteSetup(block.get(), force)) {
    bitemonWorkingSetup.iunit_cnt = block->iunit_cnt;
    bitemonWorkingSetup.ifield_cnt = block->ifield_cnt;
    for (int i = 0; i < BM_FIELDS; i++) bitemonFields[i].def = block->fields[i];
    memcpy(bitemonWorkingSetup.units, block->units, sizeof block->units);
  }
  for (bitemon_unit_info &u : bitemonWorkingSetup.units) {
    // Lengths end up between 4 and 128. The minimum of 4 leaves checkMultiplySet one byte to look
    // at, index 2.
    if (u.iunit_length <= 3) u.iunit_length = 4;
    if (u.iunit_length > 128) u.iunit_length = 128;
  }
  bitemonWorkingSetup.ifield_cnt = BM_FIELDS;
  if (bitemonWorkingSetup.iunit_cnt > BITEMON_UNITS) bitemonWorkingSetup.iunit_cnt = BITEMON_UNITS;
}

void biteSetupToDialogs() {
  biteSetupFetch(1);
  if (biteConfigDiagIsShown()) {
    bitemonWorkingHeader copy = bitemonWorkingSetup;
    biteConfigDiagRefresh(&copy);
    biteIoCountShow();
  }
  if (fieldConfigDiagIsShown()) fieldConfigDiagRefresh();
}

// Changes nothing if the block cannot be allocated. The installed block is read first and the
// working values are laid over it, so the parts not edited here survive.
void biteSetupApply() {
  std::unique_ptr<bitemon_setup> block(new (std::nothrow) bitemon_setup);
  if (!block) return;
  // Version text and display flag: those the segment holds.
  if (!lGetBiteSetup(block.get(), 1)) memset(block.get(), 0, sizeof *block);
  block->iunit_cnt = bitemonWorkingSetup.iunit_cnt;
  block->ifield_cnt = bitemonWorkingSetup.ifield_cnt;
  memcpy(block->units, bitemonWorkingSetup.units, sizeof block->units);
  for (int i = 0; i < BM_FIELDS; i++) block->fields[i] = bitemonFields[i].def;
  biteSetupUnsaved = 1;
  loadBiteSetup(block.get());
  biteSetupCheckShow();
  // The forced fetch makes the dialogs show what is now installed, not what was typed.
  biteSetupToDialogs();
}

void biteSetupRevert() {
  biteSetupUnsaved = 0;
  tal_status st = iLoadBiteSetupFile();
  if (!tal_ok(st)) tal_report_status_short(st);
  // The fetch comes before the check here, because the working copy holds the old values until
  // then.
  biteSetupToDialogs();
  biteSetupCheckShow();
}

void biteSetupSave() {
  biteSetupUnsaved = 0;
  tal_status st = iWriteBiteSetupFile();
  if (!tal_ok(st)) tal_report_status_short(st);
}

void biteSetupCheckShow() {
  std::unique_ptr<bitemon_field_def[]> defs(new (std::nothrow) bitemon_field_def[BM_FIELDS]);
  if (!defs) return;
  // biteSetupCheck takes a plain array of definitions, so they are copied out of the field
  // records.
  for (int i = 0; i < BM_FIELDS; i++) defs[i] = bitemonFields[i].def;
  const char *text = biteSetupCheck(&bitemonWorkingSetup, defs.get());
  if (!*text) return;
  uxMsgSetText(text, "xm_error.bm");
  uxMsgSetOk("OK - I am aware of these errors.", nullptr, 1);
  uxMsgModeless();
  uxMsgPopup();
}
