// Page 6, Input Device: the devices through which data files arrive
// (input_setup): alias, pipe program, directory, command line syntax,
// notification scheme and, for socket notification, the port.
#include "page_info.h"

namespace {

// Lays out the input device page: a count row first, then one block of rows per slot in the fixed
// device table, all working directly on the current image. The count decides which blocks are
// shown, and a static page state carries settings between walks.
setupPageState state;

const setupOption kSyntax[] = {{"Pipe", 0}, {"Pathnames", 1}};
const setupOption kNotify[] = {{"Polling", 2}, {"TCP/IP Socket", 4}};

} // namespace

int setupPageInput(int op, setupFieldRow *row, void *arg) {
  state.iPage = 6;
  state.sHelpFile = "84in.pdf";
  state.fieldCallback = setupPageInputField;
  setupWalk walk, *w = &walk;
  setupWalkBegin(w, &state, op, row, arg);
  input_setup &in = setupImageCur.tavo.Input;

  setupWalkSection(w, "Input Device " SETUP_TITLE_SPECS, true);
  setupWalkGroup(w, true);
  setupWalkNumber(w, "Number of input devices", "tavo.Input.iInputCount", SETUP_U32, &in.iInputCount, 1, "%.0f");
  // The device blocks are repaired only where they are shown.
  lSetupRepeatBlock = 1;
  char port[16];
  snprintf(port, sizeof port, "%d", 30750);
  const char *portHints[] = {port};
  // Every slot is walked, even past the count, so row numbers do not depend on the data. With a
  // count of 2, n = 0 and 1 are shown as devices #1 and #2 and the rest stay hidden.
  for (int n = 0; n < INPUT_COUNT; ++n) {
    one_input_setup &d = in.Def[n];
    char title[40];
    snprintf(title, sizeof title, "Input Device #%d", n + 1);
    setupWalkSection(w, title, static_cast<uint32_t>(n) < in.iInputCount);
    setupWalkGroup(w, true);
    setupWalkString(w, "Menu alias", d.sName, sizeof d.sName, SETUP_STR_TERMINATED);
    setupWalkString(w, "Pipe program name", d.sPipeName, sizeof d.sPipeName, SETUP_STR_TERMINATED);
    setupWalkString(w, "Source directory", d.sDirectory, sizeof d.sDirectory, SETUP_STR_TERMINATED);
    setupWalkOption(w, "Command line syntax", "DEFDEV.iCommandLineSyntax", SETUP_U8, &d.iCommandLineSyntax, kSyntax,
                    setupCount(kSyntax));
    setupWalkOption(w, "Notification scheme", "DEFDEV.iNotifyScheme", SETUP_U8, &d.iNotifyScheme, kNotify,
                    setupCount(kNotify));
    setupWalkGroup(w, d.iNotifyScheme == 4);
    setupWalkNumber(w, "Port number", "tavo.Input.Def[iDevice].iSocketPort", SETUP_U16, &d.iSocketPort, 1, "%.0f",
                    portHints, 1);
  }
  // Has to be cleared before returning, since other pages' walks read the same flag: left at 1 it
  // would stop their hidden rows from being repaired.
  lSetupRepeatBlock = 0;
  setupWalkEnd(w);
  return 0;
}

void setupPageInputField(Widget w, XtPointer client, XtPointer) { setupFldReadBack(w, client, setupPageInput); }
