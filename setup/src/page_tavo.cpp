// The information-system pages (General, INGEST, PRODUCT, Output Device,
// Input Device, Web): until their rows exist each page function runs the
// common frame only (title, banners, label format).  A page written out in
// full goes into a file of its own (as page_kor.cpp: a setupPageState, one
// walk over setupWalkSection / setupWalkGroup / setupWalk<kind> rows, and
// its field callback) and its line here goes away.
#include "setup.h"

namespace {

[[maybe_unused]] int emptyPage(int page, XtCallbackProc cb, setupPageState *state, int op, setupFieldRow *row, void *arg) {
  state->iPage = page;
  state->sHelpFile = setupPages[page].sHelpFile;
  state->fieldCallback = cb;
  setupWalk w;
  setupWalkBegin(&w, state, op, row, arg);
  setupWalkEnd(&w);
  return 0;
}

} // namespace

#define SETUP_EMPTY_PAGE(fn, cb, page)                                                                             \
  int fn(int op, setupFieldRow *row, void *arg) {                                                                \
    static setupPageState state;                                                                                 \
    return emptyPage(page, cb, &state, op, row, arg);                                                            \
  }                                                                                                              \
  void cb(Widget w, XtPointer client, XtPointer) { setupFldReadBack(w, client, fn); }

