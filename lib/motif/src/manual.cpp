// Manual viewer: PDF manuals opened in the outside viewer below
// TAVO_BIN_ACROBAT, one directory variable per kind of manual.
#include "tal/motif.h"
#include "tal/process.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include <cstdlib>
#include <cstring>

namespace {

// Turns a manual kind, a file name and a name type into a PDF path and starts acroread on it in a
// child process. file_of settles the name, path_of puts the kind's directory before it, and
// iManualViewerStart forks. uxHelpOpen goes through the same steps but shows a message box when
// one fails. The process id kept below links starting a viewer to manualViewerStop. The table is
// indexed by kind.
const char *const kVariables[11] = {"TAVO_MANUALS_TAVO",  "TAVO_MANUALS_UTIL",  "TAVO_MANUALS_PROG",
                                    "TAVO_MANUALS_INST",  "TAVO_MANUALS_NOTE",  "TAVO_MANUALS_KOR02",
                                    "TAVO_MANUALS_ZEL7",  "TAVO_MANUALS_ZEL8",  "TAVO_MANUALS_KOR8",
                                    "TAVO_MANUALS_TAVORAD", "TAVO_MANUALS_EXTRA"};
pid_t viewerPid = 0;
bool viewerStarted = false;

// The file name of a name type; false when it does not fit its 64 bytes.
bool file_of(const char *file, int nameType, char out[64]) {
  // A name type other than 0, 1 or 2 keeps this empty name and still succeeds.
  out[0] = 0;
  if (nameType == 0) {
    if (!file || strlen(file) >= 64) return false;
    if (strstr(file, ".pl")) {
      char stem[64];
      snprintf(stem, sizeof stem, "%s", file);
      *strchr(stem, '.') = 0;
      // The new ending can be longer than the old: a 60-character stem with ".pl" passes the check
      // above, but with ".pdf" needs 65 bytes and is refused.
      if (snprintf(out, 64, "%s.pdf", stem) >= 64) return false;
    } else {
      snprintf(out, 64, "%s", file);
    }
  } else if (nameType == 1) {
    strcpy(out, "0toc.pdf");
  } else if (nameType == 2) {
    strcpy(out, "index.pdf");
  }
  return true;
}

// The path of a manual; false for a bad kind, a missing variable or a path
// longer than its 144 bytes.
bool path_of(int kind, const char *file, char *out, size_t size, bool report) {
  if (kind < 0 || kind > 10) return false;
  size_t limit = size < 144 ? size : 144;
  // Kind 10 takes the name as the whole path, with no directory. snprintf returns the length it
  // wanted, so a result equal to the limit already means a cut path.
  if (kind == 10) return snprintf(out, limit, "%s", file) < static_cast<int>(limit);
  const char *dir = getenv(kVariables[kind]);
  if (!dir) {
    if (report) {
      printf("Missing TAVO_MANUALS environment variables\n");
      fflush(stdout);
    }
    return false;
  }
  // Nothing is put between the two parts, so the variable must end in a slash: "/m/" and
  // "util.pdf" give "/m/util.pdf".
  return snprintf(out, limit, "%s%s", dir, file) < static_cast<int>(limit);
}

}  // namespace

// Only builds the path, printing nothing; whether the file exists is not checked.
bool sManualPath(int kind, const char *file, int nameType, char *out, size_t size) {
  char name[64];
  if (!file_of(file, nameType, name)) return false;
  return path_of(kind, name, out, size, false);
}

int iManualViewerStart(int kind, const char *file) {
  char path[144];
  if (!path_of(kind, file ? file : "", path, sizeof path, true)) return 0;
  const char *bin = getenv("TAVO_BIN_ACROBAT");
  if (!bin) return 0;
  char viewer[256];
  snprintf(viewer, sizeof viewer, "%sacroread", bin);
  pid_t pid = fork();
  if (pid < 0) {
    fprintf(stderr, "fork_failed\n");
    return 0;  // the calling program goes on
  }
  if (pid == 0) {
    char *argv[] = {const_cast<char *>("acroread"), path, nullptr};
    tal_default_signals();
    execv(viewer, argv);
    // Reached only when execv fails. The parent already has its pid by then, so it cannot tell;
    // _exit skips the exit handlers copied from the parent.
    fprintf(stderr, "Unable to start <%s>\n", viewer);
    _exit(0);
  }
  // Only the first viewer since the last stop is remembered, and so only that one gets the
  // SIGTERM.
  if (!viewerStarted) viewerPid = pid;
  viewerStarted = true;
  return pid;
}

int iManualOpen(int kind, const char *file, int nameType) {
  if (!getenv("TAVO_BIN_ACROBAT")) return 0;
  char name[64];
  if (!file_of(file, nameType, name)) return 0;
  return iManualViewerStart(kind, name);
}

void manualViewerStop() {
  if (viewerStarted && viewerPid > 0) kill(viewerPid, SIGTERM);
  viewerStarted = false;
  viewerPid = 0;
}

// Returns the viewer's pid, or 0 after showing the reason. The viewer is tested with access first
// because a failed exec would still return a pid.
int uxHelpOpen(int kind, const char *file, int nameType) {
  const char *bin = getenv("TAVO_BIN_ACROBAT");
  const char *variable = kind >= 0 && kind < 10 ? kVariables[kind] : nullptr;
  char viewer[256], why[320];
  snprintf(viewer, sizeof viewer, "%sacroread", bin ? bin : "");
  int pid = 0;
  if (!bin)
    snprintf(why, sizeof why, "no PDF viewer (TAVO_BIN_ACROBAT is not set)");
  else if (variable && !getenv(variable))
    snprintf(why, sizeof why, "no manual directory (%s is not set)", variable);
  else if (access(viewer, X_OK) != 0)
    snprintf(why, sizeof why, "no PDF viewer %s", viewer);
  else if ((pid = iManualOpen(kind, file, nameType)) > 0)
    return pid;
  else
    snprintf(why, sizeof why, "the PDF viewer could not be started for %s", file ? file : "the manual");
  char text[360];
  snprintf(text, sizeof text, "Help Not Installed: %s", why);
  uxMsgSetText(text, "xm_warning.bm");
  uxMsgSetOk("OK", nullptr, 1);
  uxMsgPopup();
  return 0;
}
