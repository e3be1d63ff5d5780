// lineplan's command line: options by any leading part of their word, no
// positional arguments.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "lineplan.h"

// Option words in the order they are tried.
enum { OPT_RESAVE, OPT_FORCE, OPT_BUZZ, OPT_COUNT };
static const char *const kOptionWords[OPT_COUNT] = {"Resave", "Force", "Buzz"};

static bool usage() {
  fputs("usage: lineplan [-Resave] [-Buzz] [-Force]\n", stderr);
  return false;
}

// The first word that the text (the argument after its "-" or "/") is a
// leading part of, ignoring case; -1 when none.
static int option_index(const char *text) {
  size_t n = strlen(text);
  for (int k = 0; k < OPT_COUNT; k++)
    if (n <= strlen(kOptionWords[k]) && strncasecmp(text, kOptionWords[k], n) == 0) return k;
  return -1;
}

bool lLineplanArgs(int argc, char **argv, lplToolOptions *opt) {
  *opt = lplToolOptions{};
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if ((a[0] != '-' && a[0] != '/') || a[1] == '\0') return usage();
    switch (option_index(a + 1)) {
      case OPT_RESAVE: opt->lResave = true; break;
      case OPT_FORCE: opt->lForce = true; break;
      case OPT_BUZZ: opt->lBuzz = true; break;
      default: return usage();
    }
  }
  return true;
}
