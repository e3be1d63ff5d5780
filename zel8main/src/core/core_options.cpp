// Command line of zel8main: option prefixes, numeric arguments, usage text.
#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "zel8main/zel8main.h"

namespace {

// Turns the command line into a zel8Options block, matching each option by a case-insensitive
// prefix of its name. The matched position in kNames is used directly as an OptionId, so the enum
// and the name table must keep the same order. A new option therefore needs an entry in both, a
// case in the parser and a line in the usage text. Parsing itself never ends the program: it
// returns a code, and parseOptions turns that code into an exit.
enum OptionId {
  OPT_NODIAGS, OPT_FORCEVER, OPT_SHOWAQ, OPT_NOFORK, OPT_PROCS, OPT_EXPOSEIO, OPT_SHOWCPIS, OPT_RXSWAP,
  OPT_TXCARD, OPT_IOCARD, OPT_RXMODE, OPT_SHOWRXMODE, OPT_SHOWRTCTRL, OPT_DAEMON, OPT_HELP, OPT_QUESTION,
};

// Tried in this order; the first name that the typed text is a prefix of wins.
constexpr const char *kNames[] = {"noDiags", "forceVer", "showAq",     "noFork",     "procs",  "exposeio",
                                  "showCPIs", "rxSwap",  "txCard",     "ioCard",     "rxMode", "showRxMode",
                                  "showRTCtrl", "daemon", "help",      "?"};

// Since the first match wins, table order settles ambiguous prefixes: "show" gives showAq, "r"
// gives rxSwap, and "showr" gives showRxMode, while "showrt" reaches showRTCtrl. Text longer than
// a name does not match it. An empty string would match entry 0, so the caller rejects a lone "-"
// beforehand.
int findOption(const char *typed) {
  size_t n = strlen(typed);
  for (int i = 0; i < static_cast<int>(sizeof kNames / sizeof kNames[0]); i++)
    if (n <= strlen(kNames[i]) && strncasecmp(typed, kNames[i], n) == 0) return i;
  return -1;
}

} // namespace

void printUsage(FILE *stream) {
  printBanner(stream);
  static const char *const kLines[] = {
      "  Startup and Diagnostic Options:",
      "       -noDiags : Do not run startup diagnostics",
      "      -forceVer : Attempt to use mismatched hardware",
      "        -rxSwap : Swap Rx0/Rx1 functions",
      "      -txCard N : Force the given ZEL8/Tx or KX-44 card",
      "      -ioCard N :   to be used (-1: Don't use at all).",
      "      -rxMode N : Select fundamental ZEL8/Receiver mode",
      "        -daemon : Run as background daemon",
      "",
      "  Processor Configuration and Compute Environment:",
      "        -noFork : Do not fork any compute processes",
      "       -procs N : Set number of compute processes",
      "",
      "  Performance and Progress Monitoring:",
      "      -exposeIO : Monitor Opcode/Data activity",
      "        -showAQ : Show live acquired pulse info",
      "      -showCPIs : Show Coherent Processing Intervals",
      "    -showRxMode : Show operations for present receiver mode",
      "    -showRTCtrl : Show realtime control callback timers",
  };
  for (const char *line : kLines) fprintf(stream, "%s\n", line);
}

// Returns -1 when start-up should go on, 0 after help was asked for, and 1 after a bad argument.
// Parsing stops at the first help request or error, so later arguments are not looked at.
int iParseOptions(zel8Options *o, int argc, char *argv[], FILE *err) {
  memset(o, 0, sizeof *o);
  o->iNumProcs = 2;
  // INT_MIN marks these three as not given, because 0 is a valid receiver mode and -1 is a
  // meaningful card number.
  o->iTxCardOpt = INT_MIN;
  o->iIoCardOpt = INT_MIN;
  o->iRxModeOpt = INT_MIN;

  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] != '-' || a[1] == '\0') {
      printUsage(err);
      return 1;
    }
    int id = findOption(a + 1);
    // The numeric options take the next argument, read as a number and truncated.
    auto number = [&](const char *missing, int32_t *out) {
      if (i + 1 >= argc) {
        fprintf(err, "%s", missing);
        return false;
      }
      // The next argument is consumed even when it starts with '-', which is what lets "-txCard
      // -1" work. "2.9" gives 2 and text without a leading number gives 0. The limits are applied
      // before the cast, as converting an out-of-range double to an integer is undefined.
      double v = strtod(argv[++i], nullptr);
      *out = v >= INT_MAX ? INT_MAX : (v <= INT_MIN ? INT_MIN : static_cast<int32_t>(v));
      return true;
    };
    switch (id) {
    case OPT_NODIAGS: o->lNoDiags = 1; break;
    case OPT_FORCEVER: o->lForceVer = 1; break;
    case OPT_SHOWAQ: o->lShowAq = 1; break;
    case OPT_NOFORK: o->lNoFork = 1; break;
    case OPT_PROCS:
      if (!number("Missing process count\n", &o->iNumProcs)) return 1;
      // The check runs on the truncated value, so "4.7" passes as 4; 0 is accepted too.
      if (o->iNumProcs < 0 || o->iNumProcs > 4) {
        fprintf(err, "Invalid process count (%d) to '-procs'\n", o->iNumProcs);
        return 1;
      }
      break;
    case OPT_EXPOSEIO: o->lExposeIO = 1; break;
    case OPT_SHOWCPIS: o->lShowCPIs = 1; break;
    case OPT_RXSWAP: o->lRxSwap = 1; break;
    case OPT_TXCARD:
      if (!number("Missing ZEL8/Tx card number\n", &o->iTxCardOpt)) return 1;
      break;
    case OPT_IOCARD:
      if (!number("Missing KX-44 card number\n", &o->iIoCardOpt)) return 1;
      break;
    case OPT_RXMODE:
      if (!number("Missing receiver mode number\n", &o->iRxModeOpt)) return 1;
      if (o->iRxModeOpt < 0 || o->iRxModeOpt > 5) {
        fprintf(err, "Invalid receiver mode (must be 0-%d)\n", 5);
        return 1;
      }
      break;
    case OPT_SHOWRXMODE: o->lShowRxMode = 1; break;
    case OPT_SHOWRTCTRL: o->lShowRTCtrl = 1; break;
    case OPT_DAEMON: o->lDaemon = 1; break;
    case OPT_HELP:
    case OPT_QUESTION: printUsage(err); return 0;
    default:
      fprintf(err, "Unrecognized arg: '%s'\n", a);
      return 1;
    }
  }
  // Applied after the loop so that -noFork wins wherever it stands: "-noFork -procs 3" still ends
  // with one process.
  if (o->lNoFork) o->iNumProcs = 1;
  return -1;
}

// Returns to the caller just when start-up should go on; help exits with 0 and a bad argument with
// 1.
void parseOptions(zel8Options *options, int argc, char *argv[]) {
  int code = iParseOptions(options, argc, argv, stderr);
  if (code >= 0) exit(code);
}
