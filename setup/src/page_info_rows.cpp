// The signed 8-bit number row of the information-system pages.
#include <cmath>
#include <cstring>

#include "page_info.h"

namespace {

// Runs one number row on a signed 8-bit field through whichever operation the current walk
// carries: creating widgets, taking in a typed value, measuring the label, listing, range checking
// or repair. The limits and the default come from parallel images at the field's own place, so the
// field has to lie in the current image. A row counts as shown when both its section and its group
// are.
bool shown(const setupWalk *w) { return w->sectionShown && w->groupShown; }

} // namespace

void setupWalkNumberI8(setupWalk *w, const char *label, const char *path, int8_t *field, double scale,
                       const char *format, const char *const *hints, int hintCount) {
  // Taken before the switch, whatever the operation, so a row gets the same number in every walk;
  // SETUP_OP_CHANGE finds its row by that number.
  int32_t id = w->counter++;
  double v = *field;
  double mn = *setupImageAt(&setupImageMin, field);
  double mx = *setupImageAt(&setupImageMax, field);
  switch (w->op) {
  case SETUP_OP_BUILD: {
    setupFieldRow *row;
    if (hints && hintCount > 0) {
      setupFieldRow **pair =
          setupFldHintCreate(label, w->page->iLabelWidth, w->page->fieldCallback, hints, hintCount);
      pair[0]->iKind = SETUP_KIND_NUMBER;
      pair[1]->iKind = SETUP_KIND_HINT_NUMBER;
      pair[0]->iRowId = pair[1]->iRowId = id;
      snprintf(pair[0]->sText, sizeof pair[0]->sText, "%s", format);
      snprintf(pair[1]->sText, sizeof pair[1]->sText, "%s", format);
      setupRowsAdd(w->page->iPage, pair[0]);
      setupRowsAdd(w->page->iPage, pair[1]);
      row = pair[0];
    } else {
      row = setupFldTextCreate(label, w->page->iLabelWidth, w->page->fieldCallback);
      row->iKind = SETUP_KIND_NUMBER;
      row->iRowId = id;
      snprintf(row->sText, sizeof row->sText, "%s", format);
      setupRowsAdd(w->page->iPage, row);
    }
    setupFldTextShow(row->pWidgets->w[1], v / scale);
    break;
  }
  case SETUP_OP_CHANGE:
    if (!w->row || w->row->iRowId != id) break;
    if (w->arg) {
      double x = *static_cast<double *>(w->arg);
      // Negated comparisons send a NaN to the minimum. With scale 10, an accepted 1.25 becomes
      // 12.5, is rounded to 13 and is shown as 1.3.
      if (!(x > mn / scale)) x = mn / scale;
      if (!(x < mx / scale)) x = mx / scale;
      // Rounded half up, keeping the low 8 bits of the integer.
      auto n = static_cast<int64_t>(std::floor(x * scale + 0.5));
      *field = static_cast<int8_t>(static_cast<uint8_t>(n & 0xFF));
    }
    setupFldTextShow(w->row->pWidgets->w[1], *field / scale);
    break;
  case SETUP_OP_MEASURE: {
    int n = static_cast<int>(strlen(label)) + 1;
    if (n > w->page->iLabelWidth) w->page->iLabelWidth = n;
    break;
  }
  case SETUP_OP_LIST:
    if (shown(w)) setupFldTextList(static_cast<FILE *>(w->arg), label, w->page->sListFormat, v / scale, format);
    break;
  case SETUP_OP_CHECK:
    if (!shown(w)) break;
    if (mn == 0 && mx == 0) setupInternalError(path, label);
    if (v < mn || v > mx) setupFldRangeError(label, v, mn, mx, scale, format);
    break;
  case SETUP_OP_REPAIR:
    // Hidden rows are repaired too unless lSetupRepeatBlock is set; the note takes the old value
    // from v and is written only for shown rows.
    if ((lSetupRepeatBlock == 0 || shown(w)) && (v < mn || v > mx)) {
      *field = *setupImageAt(&setupImageDef, field);
      if (shown(w)) setupFldRepairNote(label, *field, v, scale, format);
    }
    break;
  default:
    break;
  }
}
