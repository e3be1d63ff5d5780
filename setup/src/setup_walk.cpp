// The common frame of every page function: the walk over sections, groups
// and fields with their row ids, and what each operation does for each kind
// of field.
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "setup.h"
#include "tal/setup_round.h"

namespace {

// Both flags come from the latest setupWalkSection and setupWalkGroup calls. A hidden field is
// left out of listing and checking, but the walk still passes over it and gives it its row id.
bool fieldShown(const setupWalk *w) { return w->sectionShown && w->groupShown; }

// With lSetupRepeatBlock at zero even hidden fields are mended, though without a note, because the
// callers print notes for shown fields only. With it set, hidden fields stay as they are.
bool repairable(const setupWalk *w) { return lSetupRepeatBlock == 0 || fieldShown(w); }

// Matches the row that raised a change against the id the walk has just reached. This works
// because ids depend only on the order of the walk calls, so a page has to make the same calls in
// the same order for BUILD and CHANGE.
bool thisRow(const setupWalk *w, int32_t id) { return w->row && w->row->iRowId == id; }

// The width only grows, to the longest label plus one. The rows of a BUILD and the list format
// take it from the page, so a MEASURE walk has to come before them.
void measure(setupWalk *w, const char *label) {
  int n = static_cast<int>(strlen(label)) + 1;
  if (n > w->page->iLabelWidth) w->page->iLabelWidth = n;
}

// Takes the address of the list because realloc may move it. The list never shrinks, so a rebuilt
// dialog reuses the slots it already has.
void grow(Widget **list, int *count, int want) {
  if (*count >= want) return;
  *list = static_cast<Widget *>(realloc(*list, sizeof(Widget) * static_cast<size_t>(want)));
  // New slots start null so that manageIf can pass over one that has no widget yet. Slot 0 stays
  // null, since sections and groups count from 1.
  for (int i = *count; i < want; ++i) (*list)[i] = nullptr;
  *count = want;
}

void manageIf(Widget w, bool shown) {
  if (!w) return;
  if (shown)
    XtManageChild(w);
  else
    XtUnmanageChild(w);
}

// The row (or the hint row pair) of a text field; format: a number row's
// value format, given to both rows of a pair.
setupFieldRow *firstRow(setupWalk *w, const char *label, int32_t id, int kind, int hintKind,
                        const char *const *hints, int hintCount, const char *format) {
  // Both rows of a hint pair get the same id, so an entry in either one reaches the same field;
  // iKind tells them apart. The value row, pair[0], is the one returned, and the caller shows the
  // stored value in it.
  setupFieldRow *row;
  if (hints && hintCount > 0) {
    setupFieldRow **pair = setupFldHintCreate(label, w->page->iLabelWidth, w->page->fieldCallback, hints, hintCount);
    pair[0]->iKind = kind;
    pair[1]->iKind = hintKind;
    pair[0]->iRowId = pair[1]->iRowId = id;
    setupRowsAdd(w->page->iPage, pair[0]);
    setupRowsAdd(w->page->iPage, pair[1]);
    if (format) {
      // The format is copied through "%s" so that its own percent signs survive as text;
      // rowValueText later uses the copy as a format.
      snprintf(pair[0]->sText, sizeof pair[0]->sText, "%s", format);
      snprintf(pair[1]->sText, sizeof pair[1]->sText, "%s", format);
    }
    return pair[0];
  }
  row = setupFldTextCreate(label, w->page->iLabelWidth, w->page->fieldCallback);
  row->iKind = kind;
  row->iRowId = id;
  if (format) snprintf(row->sText, sizeof row->sText, "%s", format);
  setupRowsAdd(w->page->iPage, row);
  return row;
}

// A value as its row shows it (the row's format, with its unit).
void rowValueText(const setupFieldRow *row, double v, char *out, size_t size) {
  // The row's text is itself the printf format here, so it has to take exactly one double. A
  // number row made without a format falls back to "%g".
  snprintf(out, size, row->sText[0] ? row->sText : "%g", v);
}

// Tells the operator what a number entry refused or changed and what the
// field holds now (a note in the warning dialog).
void numberNote(const setupWalk *w, const char *label, const char *typed, double shown, double lo, double hi,
                bool refused) {
  // The values shown, lo and hi are expected in display units, already divided by the scale. The
  // typed text is cut to 30 characters in the message.
  char now[64], a[64], b[64], msg[320];
  rowValueText(w->row, shown, now, sizeof now);
  if (refused) {
    snprintf(msg, sizeof msg, "%s: \"%.30s\" is not a number; it stays %s.", label, typed, now);
  } else {
    rowValueText(w->row, lo, a, sizeof a);
    rowValueText(w->row, hi, b, sizeof b);
    snprintf(msg, sizeof msg, "%s: %.30s is outside %s .. %s; it becomes %s.", label, typed, a, b, now);
  }
  setupWarnDiag(msg, "OK", nullptr, 3);
}

} // namespace

// A double holds each of these types exactly, 32-bit integers included, so the limit tests done on
// the result lose nothing.
double setupNumGet(setupNumType type, const void *field) {
  switch (type) {
  case SETUP_U8: return *static_cast<const uint8_t *>(field);
  case SETUP_U16: return *static_cast<const uint16_t *>(field);
  case SETUP_U32: return *static_cast<const uint32_t *>(field);
  case SETUP_I16: return *static_cast<const int16_t *>(field);
  case SETUP_I32: return *static_cast<const int32_t *>(field);
  case SETUP_F32: return *static_cast<const float *>(field);
  case SETUP_I8: return *static_cast<const int8_t *>(field);
  }
  return 0;
}

// Stores a value already multiplied by its scale: integers rounded half up.
void setupNumStore(setupNumType type, void *field, double value) {
  switch (type) {
  case SETUP_U8: setup_round_uint8(field, value); break;
  case SETUP_U16: setup_round_uint16(field, value); break;
  case SETUP_U32: setup_round_uint32(field, value); break;
  case SETUP_I16: setup_round_int16(field, value); break;
  case SETUP_I32: setup_round_int32(field, value); break;
  case SETUP_F32: setup_store_float(field, value); break;
  case SETUP_I8: {
    // Adding 0.5 and taking the floor rounds halves upward for negative values too: -2.5 becomes
    // -2. The low byte then carries the sign, so -3 is stored as 0xFD. There is no clamping here;
    // keeping the value in range is up to the caller.
    auto n = static_cast<int64_t>(std::floor(value + 0.5));
    *static_cast<int8_t *>(field) = static_cast<int8_t>(static_cast<uint8_t>(n & 0xFF));
    break;
  }
  }
}

// Starts a walk and has to precede the other walk calls. The meaning of arg depends on op: the
// dialog record for BUILD, the open FILE for LIST, and the new value for CHANGE. Both shown flags
// start at 0, so a field counts as hidden until a section and a group have been opened.
void setupWalkBegin(setupWalk *w, setupPageState *page, int op, setupFieldRow *row, void *arg) {
  w->page = page;
  w->op = op;
  w->row = row;
  w->arg = arg;
  w->counter = 0;
  w->sectionShown = 0;
  w->groupShown = 0;
  // The title is made first because the banners and the dialog title below use it.
  snprintf(page->sTitle, sizeof page->sTitle, setupPages[page->iPage].sTitle, setupTitleHost());
  if (op == SETUP_OP_LIST) setupPageListBanner(static_cast<FILE *>(arg), page->sTitle);
  if (op == SETUP_OP_CHECK || op == SETUP_OP_REPAIR) setupPageBoundsBanner(page->sTitle);
  if (op == SETUP_OP_BUILD) {
    auto *d = static_cast<setupPageDialog *>(arg);
    // Rows of an earlier dialog are dropped before the new ones are added, so that setupRowWidget
    // searches only the rows of this build.
    setupRowsReset(page->iPage);
    // A rebuilt dialog starts with empty widget tables.
    for (int i = 0; i < page->nSectionFrames; ++i) page->pSectionFrames[i] = nullptr;
    for (int i = 0; i < page->nGroupForms; ++i) page->pGroupForms[i] = nullptr;
    setupPageTitleSet(d->formDialog, d->helpPulldown, page->sTitle, page->sHelpFile);
  }
}

// The section number sits in the bits from 24 up, and the lower bits carry on from the section
// before. The section's row takes the counter without advancing it, so a group has to be opened
// before the section's first field, or that field would get the same id.
void setupWalkSection(setupWalk *w, const char *title, bool shown, int repeatIndex, int repeatCount) {
  w->counter += 1 << 24;
  int s = w->counter >> 24;
  // A negative repeatIndex marks a section that is not repeated. With repeatCount 3, indexes 0 to
  // 2 keep their shown state and index 3 is hidden; it is still walked, so later ids do not move.
  if (repeatIndex >= 0 && repeatIndex >= repeatCount) shown = false;
  w->sectionShown = shown ? 1 : 0;
  switch (w->op) {
  case SETUP_OP_BUILD: {
    auto *d = static_cast<setupPageDialog *>(w->arg);
    grow(&w->page->pSectionFrames, &w->page->nSectionFrames, s + 1);
    setupFieldRow *row = setupSectionCreate(d->workArea, title, w->page->fieldCallback);
    row->iKind = SETUP_KIND_SECTION;
    row->iRowId = w->counter;
    // A section row keeps the help file name in sText, where a number row keeps its format. The
    // CHANGE case hands it to setupSectionHelp.
    snprintf(row->sText, sizeof row->sText, "%s", w->page->sHelpFile);
    setupRowsAdd(w->page->iPage, row);
    w->page->pSectionFrames[s] = row->pWidgets->w[0];
    manageIf(row->pWidgets->w[0], shown);
    break;
  }
  case SETUP_OP_CHANGE:
    if (thisRow(w, w->counter)) setupSectionHelp(w->row->sText);
    // Done on each CHANGE walk, whichever row raised it, because an edited field can decide
    // whether a section is shown.
    if (s < w->page->nSectionFrames) manageIf(w->page->pSectionFrames[s], shown);
    break;
  case SETUP_OP_LIST:
    if (shown) setupSectionList(static_cast<FILE *>(w->arg), title);
    break;
  default:
    break;
  }
}

void setupWalkGroup(setupWalk *w, bool shown) {
  // Rounds up to the next multiple of 4096, leaving the low 12 bits for the fields. After a first
  // section (0x1000000) the first group starts at 0x1001000; with two fields used, the next
  // section is 0x2001002 and its first group 0x2002000. Group numbers therefore run on through the
  // whole page, which lets g index pGroupForms directly.
  w->counter = (w->counter + 4096) & ~4095;
  int g = (w->counter >> 12) & 4095;
  w->groupShown = shown ? 1 : 0;
  if (w->op == SETUP_OP_BUILD) {
    grow(&w->page->pGroupForms, &w->page->nGroupForms, g + 1);
    w->page->pGroupForms[g] = setupGroupCreate();
    manageIf(w->page->pGroupForms[g], shown);
  } else if (w->op == SETUP_OP_CHANGE) {
    if (g < w->page->nGroupForms) manageIf(w->page->pGroupForms[g], shown);
  }
}

// The stored value is the shown value times scale: with scale 100, a stored 250 is shown as 2.5.
// The limits and the default are read from the same field's place in the min, max and default
// images, in stored units.
void setupWalkNumber(setupWalk *w, const char *label, const char *path, setupNumType type, void *field,
                     double scale, const char *format, const char *const *hints, int hintCount) {
  // The id is taken before the operation is looked at, shown or not, so that it is the same in
  // each walk.
  int32_t id = w->counter++;
  double v = setupNumGet(type, field);
  double mn = setupNumGet(type, setupImageAt(&setupImageMin, static_cast<char *>(field)));
  double mx = setupNumGet(type, setupImageAt(&setupImageMax, static_cast<char *>(field)));
  switch (w->op) {
  case SETUP_OP_BUILD: {
    setupFieldRow *row = firstRow(w, label, id, SETUP_KIND_NUMBER, SETUP_KIND_HINT_NUMBER, hints, hintCount, format);
    setupFldTextShow(row->pWidgets->w[1], v / scale);
    break;
  }
  case SETUP_OP_CHANGE: {
    if (!thisRow(w, id)) break;
    // What the operator typed, for the note on a refused or changed entry.
    char typed[64] = "";
    // The text has to be read now, because setupFldTextShow below overwrites it. An entry from a
    // hint row leaves typed empty and gets no note.
    if (w->row->iKind == SETUP_KIND_NUMBER) {
      char *t = XmTextFieldGetString(w->row->pWidgets->w[1]);
      snprintf(typed, sizeof typed, "%s", t ? t : "");
      XtFree(t);
    }
    // A null arg means that the entry could not be read as a number; the field then keeps its
    // value, which is shown again.
    bool refused = !w->arg, changed = false;
    if (w->arg) {
      double x = *static_cast<double *>(w->arg);
      double asked = x;
      // Clamps in display units: with limits 0 and 1000 and scale 100, a typed 12 becomes 10 and
      // is stored as 1000. The negated tests also catch a NaN, which fails each comparison and so
      // becomes the minimum.
      if (!(x > mn / scale)) x = mn / scale;
      if (!(x < mx / scale)) x = mx / scale;
      changed = x != asked;
      setupNumStore(type, field, x * scale);
    }
    // Read back from the field so that the row shows what was really stored. In an integer field
    // with scale 10, a typed 1.26 is stored as 13 and shown as 1.3; such rounding does not count
    // as a change and brings no note.
    const double now = setupNumGet(type, field) / scale;
    setupFldTextShow(w->row->pWidgets->w[1], now);
    // A typed text that reads back as shown needs no word (a field that
    // loses focus reads its own text again).
    char shown[64];
    rowValueText(w->row, now, shown, sizeof shown);
    const char *t = typed;
    while (*t == ' ') ++t;
    // A limit can read back as out of range once its text is rounded. With minimum 1, scale 3 and
    // format "%.2f", the limit 0.3333 shows as 0.33, which is clamped again when read, but the
    // texts match and the operator is not bothered.
    if (w->row->iKind == SETUP_KIND_NUMBER && (refused || changed) && strcmp(t, shown) != 0)
      numberNote(w, label, t, now, mn / scale, mx / scale, refused);
    break;
  }
  case SETUP_OP_MEASURE:
    measure(w, label);
    break;
  case SETUP_OP_LIST:
    if (fieldShown(w)) setupFldTextList(static_cast<FILE *>(w->arg), label, w->page->sListFormat, v / scale, format);
    break;
  case SETUP_OP_CHECK:
    if (!fieldShown(w)) break;
    // Two zero limits are taken to mean that no limits were set for this field, which is reported
    // with its path apart from any range error.
    if (mn == 0 && mx == 0) setupInternalError(path, label);
    if (v < mn || v > mx) setupFldRangeError(label, v, mn, mx, scale, format);
    break;
  case SETUP_OP_REPAIR:
    if (repairable(w) && (v < mn || v > mx)) {
      double def = setupNumGet(type, setupImageAt(&setupImageDef, static_cast<char *>(field)));
      // Copies the default's raw bytes, as many as the type is wide, so it passes through no
      // scaling or rounding. The note below can still give the old value because v was read at the
      // start.
      memcpy(field, setupImageAt(&setupImageDef, static_cast<char *>(field)),
             (type == SETUP_U8 || type == SETUP_I8) ? 1 : (type == SETUP_U16 || type == SETUP_I16) ? 2 : 4);
      if (fieldShown(w)) setupFldRepairNote(label, def, v, scale, format);
    }
    break;
  default:
    break;
  }
}

void setupWalkString(setupWalk *w, const char *label, char *field, int len, int flags, const char *const *hints,
                     int hintCount) {
  int32_t id = w->counter++;
  // A padded field may fill all its len bytes without a closing null, so only the other strings
  // are checked and repaired for one.
  bool terminated = !(flags & SETUP_STR_PADDED);
  switch (w->op) {
  case SETUP_OP_BUILD: {
    setupFieldRow *row =
        firstRow(w, label, id, SETUP_KIND_STRING, SETUP_KIND_HINT_STRING, hints, hintCount, nullptr);
    setupFldStringShow(row->pWidgets->w[1], field, len, flags);
    break;
  }
  case SETUP_OP_CHANGE:
    if (!thisRow(w, id)) break;
    if (w->arg) setupFldStringGet(static_cast<const char *>(w->arg), field, len, flags);
    // Shown again even when arg is null and nothing was stored, so that the row returns to the
    // field's contents.
    setupFldStringShow(w->row->pWidgets->w[1], field, len, flags);
    break;
  case SETUP_OP_MEASURE:
    measure(w, label);
    break;
  case SETUP_OP_LIST:
    if (fieldShown(w)) setupFldStringList(static_cast<FILE *>(w->arg), label, w->page->sListFormat, field, len, flags);
    break;
  case SETUP_OP_CHECK:
    if (terminated && fieldShown(w) && !memchr(field, 0, static_cast<size_t>(len))) {
      if (flags & SETUP_STR_MASKED) {
        // A masked value never appears in the list, not even when it is mended.
        field[len - 1] = 0;
        char stars[81];
        setupFldStringText(stars, field, len, flags);
        char line[200];
        snprintf(line, sizeof line, "%s:  %s   Missing NULL", label, stars);
        // The masked case sets the error flag and adds its line itself, with stars for the value;
        // setupFldStringMissingNull is given the field as it stands.
        lSetupBoundsError = 1;
        setupBoundsAdd(line);
      } else {
        setupFldStringMissingNull(label, field, len);
      }
    }
    break;
  case SETUP_OP_REPAIR:
    if (terminated && repairable(w) && !memchr(field, 0, static_cast<size_t>(len))) {
      // The last byte gives way to the null: an 8-byte field filled with "ABCDEFGH" becomes
      // "ABCDEFG".
      field[len - 1] = 0;
      if (fieldShown(w)) {
        char shown[81];
        if (flags & SETUP_STR_MASKED)
          setupFldStringText(shown, field, len, flags);
        else
          snprintf(shown, sizeof shown, "%s", field);
        setupFldStringAddedNull(label, (flags & SETUP_STR_MASKED) ? shown : field);
      }
    }
    break;
  default:
    break;
  }
}

void setupWalkToggle(setupWalk *w, const char *label, const char *path, setupNumType type, void *field,
                     const char *offText, const char *onText) {
  int32_t id = w->counter++;
  auto get = [type](const void *p) -> uint32_t { return static_cast<uint32_t>(setupNumGet(type, p)); };
  uint32_t b = get(field);
  uint32_t mn = get(setupImageAt(&setupImageMin, static_cast<char *>(field)));
  uint32_t mx = get(setupImageAt(&setupImageMax, static_cast<char *>(field)));
  switch (w->op) {
  case SETUP_OP_BUILD: {
    setupFieldRow *row = setupFldToggleCreate(label, offText, onText, w->page->iLabelWidth, w->page->fieldCallback);
    row->iKind = SETUP_KIND_TOGGLE;
    row->iRowId = id;
    setupRowsAdd(w->page->iPage, row);
    // The final False keeps Motif from calling the value-changed callback, so building the row
    // does not look like an operator's change.
    XmToggleButtonSetState(row->pWidgets->w[1], (b & 0xFF) != 0, False);
    setupFldToggleShow(row->pWidgets->w[1], static_cast<uint8_t>(b));
    break;
  }
  case SETUP_OP_CHANGE:
    if (!thisRow(w, id)) break;
    // For a toggle, arg points to a single byte, whereas a number entry passes a pointer to a
    // double.
    if (w->arg) setupNumStore(type, field, *static_cast<uint8_t *>(w->arg));
    setupFldToggleShow(w->row->pWidgets->w[1], static_cast<uint8_t>(get(field)));
    break;
  case SETUP_OP_MEASURE:
    measure(w, label);
    break;
  case SETUP_OP_LIST:
    if (fieldShown(w)) setupFldToggleList(static_cast<FILE *>(w->arg), label, w->page->sListFormat, b, offText, onText);
    break;
  case SETUP_OP_CHECK:
    if (!fieldShown(w)) break;
    if (mn == 0 && mx == 0) setupInternalError(path, label);
    if (b < mn || b > mx) setupFldToggleRangeError(label, b, mn, mx);
    break;
  case SETUP_OP_REPAIR:
    if (repairable(w) && (b < mn || b > mx)) {
      // A toggle is mended to its maximum, not to the default image: with limits 0 and 1, a stored
      // 7 becomes 1.
      setupNumStore(type, field, mx);
      if (fieldShown(w)) setupFldToggleRepairNote(label, mx, b);
    }
    break;
  default:
    break;
  }
}

void setupWalkOption(setupWalk *w, const char *label, const char *path, setupNumType type, void *field,
                     const setupOption *table, int n) {
  int32_t id = w->counter++;
  auto v = static_cast<int32_t>(setupNumGet(type, field));
  bool inTable = false;
  // An option is valid when its value is in the table, so values may have gaps that a range test
  // would let through.
  for (int i = 0; i < n; ++i) inTable = inTable || table[i].iValue == v;
  switch (w->op) {
  case SETUP_OP_BUILD: {
    setupFieldRow *row = setupFldOptionCreate(label, table, n, w->page->iLabelWidth, w->page->fieldCallback);
    row->iKind = SETUP_KIND_OPTION;
    row->iRowId = id;
    setupRowsAdd(w->page->iPage, row);
    setupFldOptionShow(row->pWidgets->w[1], v, table, n);
    break;
  }
  case SETUP_OP_CHANGE:
    if (!thisRow(w, id)) break;
    // Here arg is the menu index itself, not a pointer to a value, so a null arg is simply index
    // 0, the first choice.
    setupNumStore(type, field,
                  setupFldOptionValue(static_cast<int>(reinterpret_cast<intptr_t>(w->arg)), table, n));
    break;
  case SETUP_OP_MEASURE:
    measure(w, label);
    break;
  case SETUP_OP_LIST:
    if (fieldShown(w)) setupFldOptionList(static_cast<FILE *>(w->arg), label, w->page->sListFormat, v, table, n);
    break;
  case SETUP_OP_CHECK: {
    if (!fieldShown(w)) break;
    double mn = setupNumGet(type, setupImageAt(&setupImageMin, static_cast<char *>(field)));
    double mx = setupNumGet(type, setupImageAt(&setupImageMax, static_cast<char *>(field)));
    // The limits serve only to detect a field that has none set; the choice itself is judged by
    // the table.
    if (mn == 0 && mx == 0) setupInternalError(path, label);
    if (!inTable) setupFldOptionError(label);
    break;
  }
  case SETUP_OP_REPAIR:
    if (!inTable && repairable(w)) {
      // The first table entry is the replacement, so a table needs at least one entry.
      setupNumStore(type, field, table[0].iValue);
      if (fieldShown(w)) setupFldOptionRepairNote(label, table[0].sLabel);
    }
    break;
  default:
    break;
  }
}

// Turns the measured width into the label format that LIST walks use: a width of 20 gives "
// %-20s: ". It therefore has to close a MEASURE walk before the page is listed.
void setupWalkEnd(setupWalk *w) {
  if (w->op == SETUP_OP_MEASURE)
    snprintf(w->page->sListFormat, sizeof w->page->sListFormat, "  %%-%ds: ", w->page->iLabelWidth);
}
