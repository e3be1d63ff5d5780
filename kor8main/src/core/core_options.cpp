// Option words (KOR8_OPTIONS, then the command line), the banner, the
// option summary and the library build dates.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "kor8main/kor8main.h"
#include "tal/str.h"

namespace {

// Turns option words into kor8Opts and prints the banner, usage text and build dates. iKor8Options
// gathers words from the environment and then the command line into one list, sets the defaults
// and applies the words in order, so a later word overrides an earlier one. Help requests and
// errors end the program from inside the parsing.
const char kBuildDate[] = __DATE__ " " __TIME__;
// Shared by both sources, environment first; words beyond the thirtieth are dropped without a
// message.
constexpr int MAX_WORDS = 30;
constexpr int ENV_MAX = 119;

const char *const kOptionNames[] = {"help", "?", "nodiags", "forceVer", "interruptible", "ioCard", "console"};
// Must keep the order of kOptionNames, whose index selects the case.
enum { OPT_HELP, OPT_QUESTION, OPT_NODIAGS, OPT_FORCEVER, OPT_INTERRUPTIBLE, OPT_IOCARD, OPT_CONSOLE };

// The format must take one string, which is why messages without a value end in %s and pass "".
// Exits with status 1, so callers need no error path.
[[noreturn]] void optionError(const char *format, const char *arg) {
  printKor8Banner(stderr);
  fprintf(stderr, format, arg);
  printKor8Usage();
  exit(1);
}

} // namespace

void printKor8Usage() {
  fputs("  Startup and Diagnostic Options:\n"
        "     -interruptible : Allow ^C from local TTY console\n"
        "           -noDiags : Do not run startup diagnostics\n"
        "          -forceVer : Attempt to use mismatched hardware\n"
        "          -ioCard N : Force KX-44 card (-1:None)\n"
        "\n"
        "  Operational Settings:\n"
        "     -console <tty> : Set local TTY device (or 'none')\n",
        stderr);
}

void printKor8Banner(FILE *stream) {
  fprintf(stream, "\r            TALVOR Radar Control Systems\r\n");
  char title[96];
  // n adds up the printed lengths and so sets the width of the underline.
  int n = snprintf(title, sizeof title, "KOR8 Embedded Radar Control Processor V%d", KOR8_VERSION_MAJOR);
  n += snprintf(title + n, sizeof title - n, ".%d", KOR8_VERSION_MINOR);
  n += snprintf(title + n, sizeof title - n, " TAVO-%s%s", KOR8_RELEASE, KOR8_RELEASE_SUFFIX);
  fprintf(stream, "%s\r\n", title);
  for (int i = 0; i < n; i++) fputc('-', stream);
  fprintf(stream, "\r\n");
}

void printBuildDates(FILE *stream) {
  fprintf(stream, "Shared library build dates:\r\n");
  fprintf(stream, "  KOR8/Core: %s\r\n", kBuildDate);
  fprintf(stream, "  KOR8/Open: %s\r\n", kBuildDate);
  fprintf(stream, "  KOR8/Site: %s\r\n", kBuildDate);
}

void iKor8Options(int argc, char *argv[]) {
  // The words live for the whole run: the environment copy is split in place.
  static char envCopy[ENV_MAX + 1];
  static char consoleArg[161];
  char *words[MAX_WORDS];
  int nwords = 0;

  const char *env = getenv("KOR8_OPTIONS");
  if (env) {
    strncpy(envCopy, env, ENV_MAX);
    // strncpy adds no terminator when the text fills all 119 bytes.
    envCopy[ENV_MAX] = '\0';
    int pos = 0;
    char *w;
    while (nwords < MAX_WORDS && (w = sNextWord(envCopy, &pos)) != nullptr) words[nwords++] = w;
  }
  for (int i = 1; i < argc && nwords < MAX_WORDS; i++) words[nwords++] = argv[i];

  kor8Opts.lNoDiags = 0;
  kor8Opts.lForceVer = 0;
  kor8Opts.lInterruptible = 0;
  kor8Opts.lConsoleEnabled = 1;
  strcpy(kor8Opts.sConsoleDevice, "/dev/tty");
  kor8Opts.iForcedCard = KOR8_NO_FORCED_CARD;

  for (int i = 0; i < nwords; i++) {
    const char *word = words[i];
    size_t n = strlen(word);
    // n is the length without the dash. A lone "-" gives 0, which matches the first name, so it
    // shows the help.
    n = n > 0 ? n - 1 : 0;
    if (word[0] != '-' && n > 0) optionError("Unrecognized arg: '%s'\n", word);
    int which = -1;
    for (int k = 0; k < static_cast<int>(sizeof kOptionNames / sizeof kOptionNames[0]); k++) {
      // Abbreviations work in any case and the first fitting name wins: "-i" means interruptible,
      // and ioCard needs at least "-io".
      if (strncasecmp(word + (word[0] ? 1 : 0), kOptionNames[k], n) == 0) {
        which = k;
        break;
      }
    }
    switch (which) {
    case OPT_HELP:
    case OPT_QUESTION:
      printKor8Banner(stderr);
      printKor8Usage();
      exit(0);
    case OPT_NODIAGS: kor8Opts.lNoDiags = 1; break;
    case OPT_FORCEVER: kor8Opts.lForceVer = 1; break;
    case OPT_INTERRUPTIBLE: kor8Opts.lInterruptible = 1; break;
    case OPT_IOCARD:
      // The value is taken with ++i, so the loop does not read it as an option; that lets "-1"
      // through as a card number.
      if (i + 1 >= nwords) optionError("Missing KX-44 card number\n%s", "");
      kor8Opts.iForcedCard = static_cast<int32_t>(strtod(words[++i], nullptr));
      break;
    case OPT_CONSOLE: {
      if (i + 1 >= nwords) optionError("Missing device name for -console\n%s", "");
      strncpy(consoleArg, words[++i], 160);
      consoleArg[160] = '\0';
      strcpy(kor8Opts.sConsoleDevice, consoleArg);
      // Either name turns the console off; the device text has already been stored as given.
      if (strcmp(consoleArg, "/dev/null") == 0 || strcasecmp(consoleArg, "none") == 0)
        kor8Opts.lConsoleEnabled = 0;
      break;
    }
    default: optionError("Unrecognized arg: '-%s'\n", word + 1);
    }
  }
}
