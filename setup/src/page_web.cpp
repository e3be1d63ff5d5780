// Page 7, Web: the web server's client limit, its users and whether they
// must log in (web_setup).  Passwords are never shown: their rows are masked.
#include "page_info.h"

namespace {

// Offers the web server settings as rows bound to setupImageCur.tavo.Web, with one section for
// each possible user. The same walk serves edits, which reach it through setupPageWebField and
// setupFldReadBack.
setupPageState state;

} // namespace

int setupPageWeb(int op, setupFieldRow *row, void *arg) {
  state.iPage = 7;
  state.sHelpFile = "810web.pdf";
  state.fieldCallback = setupPageWebField;
  setupWalk walk, *w = &walk;
  setupWalkBegin(w, &state, op, row, arg);
  web_setup &web = setupImageCur.tavo.Web;

  setupWalkSection(w, "TAVO Web " SETUP_TITLE_SPECS, true);
  setupWalkGroup(w, true);
  setupWalkNumber(w, "Max Simultaneous Clients", "tavo.Web.iClientCount", SETUP_U32, &web.iClientCount, 1, "%.0f");
  setupWalkNumber(w, "Number of Web Users", "tavo.Web.iUserCount", SETUP_U32, &web.iUserCount, 1, "%.0f");
  setupWalkToggle(w, "Require Login", "tavo.Web.lUserLoginRequired", SETUP_U8, &web.lUserLoginRequired, "No", "Yes");
  for (int n = 0; n < WEB_USERS; ++n) {
    char title[40];
    snprintf(title, sizeof title, "Web User #%d", n + 1);
    // The count is unsigned, so n is cast to compare like with like. A count of 2 shows users #1
    // and #2; a count above WEB_USERS shows them all, as the loop bound limits the index.
    setupWalkSection(w, title, static_cast<uint32_t>(n) < web.iUserCount);
    setupWalkGroup(w, true);
    one_web_user &u = web.User[n];
    setupWalkString(w, "User Name", u.sName, sizeof u.sName, SETUP_STR_TERMINATED);
    // The masked flag is what keeps the password hidden, so it must stay beside the termination
    // flag.
    setupWalkString(w, "Password", u.sPassword, sizeof u.sPassword, SETUP_STR_TERMINATED | SETUP_STR_MASKED);
  }
  setupWalkEnd(w);
  return 0;
}

void setupPageWebField(Widget w, XtPointer client, XtPointer) { setupFldReadBack(w, client, setupPageWeb); }
