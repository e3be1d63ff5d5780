// carddiags: command line, start-up checks and the pass loop with its
// verdict or running summary.
#include <signal.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "carddiags.h"
#include "tal/numeric.h"
#include "tal/status.h"
#include "tal/timer.h"
#include "vez/vez.h"

carddiagsOptions gOpt{};
volatile sig_atomic_t gStopSignal = 0;

static const char kUsage[] =
    "carddiags [options] [zel8rx-N] [zel8tx-N] [kx44-N] [kx44cp-N] [ordacp]\n"
    "        -perpetual : Repeat diagnostics forever\n"
    "          -noDiags : Do not run any board diagnostics\n"
    "            -force : Run even if PCI versions mismatch\n"
    "           -analog : Run analog input monitor tests\n"
    "          -synchro : Run Synchro-to-Digital conversion tests\n"
    "   -display <text> : Print text message on front panel display\n"
    "         -takeover : Take cards over from the program using them\n";

[[noreturn]] static void carddiagsUsage() {
  fputs(kUsage, stderr);
  exit(1);
}

// Option words in the order they are tried.
enum { OPT_NODIAGS, OPT_FORCE, OPT_ANALOG, OPT_SYNCHRO, OPT_PERPETUAL, OPT_HELP, OPT_DISPLAY, OPT_TAKEOVER, OPT_COUNT };
static const char *const kOptionWords[OPT_COUNT] = {"nodiags", "force",   "analog", "synchro", "perpetual",
                                                    "help",    "display", "takeover"};

static int option_index(const char *text) {
  size_t n = strlen(text);
  for (int k = 0; k < OPT_COUNT; k++)
    if (n <= strlen(kOptionWords[k]) && strncasecmp(text, kOptionWords[k], n) == 0) return k;
  return -1;
}

// A device name: its kind's bit set and unit, or false.
static bool device_bit(const char *arg, carddiagsDevices *dev) {
  struct kind {
    const char *prefix;
    int units;
    uint32_t *set;
  };
  const kind kinds[4] = {{"zel8rx-", 2, &dev->zel8rx}, {"zel8tx-", 2, &dev->zel8tx},
                         {"kx44-", 4, &dev->kx44},     {"kx44cp-", 4, &dev->kx44cp}};
  if (strcasecmp(arg, "ordacp") == 0) {
    dev->orda = true;
    return true;
  }
  for (const kind &k : kinds) {
    size_t n = strlen(k.prefix);
    if (strncasecmp(arg, k.prefix, n) != 0) continue;
    const char *d = arg + n;
    if (d[0] >= '0' && d[0] < '0' + k.units && d[1] == '\0') {
      *k.set |= 1u << (d[0] - '0');
      return true;
    }
  }
  return false;
}

static void parse_command_line(int argc, char **argv, carddiagsDevices *dev) {
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if ((a[0] == '-' || a[0] == '/') && a[1] != '\0') {
      switch (option_index(a + 1)) {
      case OPT_PERPETUAL: gOpt.perpetual = true; break;
      case OPT_NODIAGS: gOpt.noDiags = true; break;
      case OPT_FORCE: gOpt.force = true; break;
      case OPT_ANALOG: gOpt.analog = true; break;
      case OPT_SYNCHRO: gOpt.synchro = true; break;
      case OPT_TAKEOVER: gOpt.takeover = true; break;
      case OPT_HELP: carddiagsUsage();
      case OPT_DISPLAY:
        if (i + 1 >= argc) {
          fputs("Missing text string for '-display'\n", stderr);
          exit(1);
        }
        gOpt.display = argv[++i];
        break;
      default:
        fprintf(stderr, "Unrecognized option: '%s'\n", a);
        carddiagsUsage();
      }
    } else if (!device_bit(a, dev)) {
      fprintf(stderr, "Unrecognized device type: '%s'\n", a);
      carddiagsUsage();
    }
  }
}

// A stopping signal ends every run in order: the running test sees the
// flag at its next pass, its card is closed (its panel powered down), no
// further test begins, then the signal ends the process as it would have
// without the handler.  In a single pass a self test that cannot see the
// flag is not waited for: the signal's own action, taken as the handler
// returns (the signal is blocked until then), ends the process at once.
static volatile sig_atomic_t gAtOnce = 0;

static void on_stop(int sig) {
  gStopSignal = sig;
  if (gAtOnce) {
    signal(sig, SIG_DFL);
    raise(sig);
  }
}

bool cdStopAsked() { return gStopSignal != 0; }

bool cdAtOnceBegin() {
  // Set before the flag is looked at: a signal either came before (the
  // test is not begun) or finds gAtOnce set.
  if (!gOpt.perpetual) gAtOnce = 1;
  if (!gStopSignal) return true;
  gAtOnce = 0;
  return false;
}

void cdAtOnceEnd() { gAtOnce = 0; }

static void install_stop_handlers() {
  struct sigaction sa{};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a blocking wait returns at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

[[noreturn]] static void end_by_signal() {
  int sig = gStopSignal;
  fflush(stdout);
  fflush(stderr);
  signal(sig, SIG_DFL);
  raise(sig);
  exit(1);
}

// Cards another program holds were not tested: said with the count, status 1.
static int say_not_tested() {
  if (gCdHeld == 1) printf("\n!!!!! WARNING: One Card Was Not Tested (in use, see -takeover) !!!!!\n\n");
  else printf("\n!!!!! WARNING: %d Cards Were Not Tested (in use, see -takeover) !!!!!\n\n", gCdHeld);
  return 1;
}

// Counts the result of a test; a stop asked while it ran (its card is
// closed by now) ends the program here, before the next test begins.
static void add_result(uint32_t r, uint32_t *word, int *failures) {
  *word |= r;
  *failures += iBitCount(r);
  if (gStopSignal) end_by_signal();
}

// The whole program: the command line, the driver check, each card's tests
// and the verdict.
int carddiagsMain(int argc, char **argv) {
  carddiagsDevices dev{};
  parse_command_line(argc, argv, &dev);
  bool anyDevice = dev.zel8rx || dev.zel8tx || dev.kx44 || dev.kx44cp || dev.orda;

  tal_status st = iVezCheckDriverVersion();
  if (st != TAL_SUCCESS) {
    tal_report_status_short(st);
    if (!gOpt.force) return 1;
  }
  st = iVezInitBoards();
  if (st != TAL_SUCCESS) {
    tal_report_status_short(st);
    if (!gOpt.force) return 1;
  }
  install_stop_handlers();

  int iterations = 0, failures = 0;
  uint32_t failWord = 0;
  for (;;) {
    if (gStopSignal) end_by_signal();
    iterations++;
    if (failWord & CD_NOT_TESTED) return 1;
    if (gCdHeld) return say_not_tested();
    for (int u = 0; u < 2; u++)
      if (dev.zel8rx & (1u << u)) add_result(iTestZel8Rx(u), &failWord, &failures);
    for (int u = 0; u < 2; u++)
      if (dev.zel8tx & (1u << u)) add_result(iTestZel8Tx(u), &failWord, &failures);
    for (int u = 0; u < 4; u++)
      if (dev.kx44 & (1u << u)) add_result(iTestKx44(u), &failWord, &failures);
    for (int u = 0; u < 4; u++)
      if (dev.kx44cp & (1u << u)) add_result(iTestKx44Panel(u), &failWord, &failures);
    if (dev.orda) {
      bool reset = false;
      add_result(iTestOrdaPanel(&reset), &failWord, &failures);
      // A reset asked for on the keypad restarts the running counts of a
      // perpetual run; a single pass keeps every failure it saw, so its
      // verdict never hides another card's fault.
      if (reset && gOpt.perpetual) iterations = failures = 0, failWord = 0;
    }
    if (!gOpt.perpetual) break;
    printf("\n  ***** Iterations:%d   Failures:%d   (0x%8.8X) *****\n\n", iterations, failures, failWord);
    fflush(stdout);
    tal_microSleepLong(20000);
  }
  // The verdict is about the tests that ran: a card held by another program
  // is no failure, and a run without any test is no success.
  if (failures == 0 && gCdHeld == 0) {
    if (anyDevice && gCdTestsRun > 0) printf("\n***** All Tests Ran Successfully *****\n\n");
    else if (anyDevice) printf("\n***** No Tests Were Run *****\n\n");
    return 0;
  }
  if (failures == 1) printf("\n!!!!! WARNING: One Failure Was Found !!!!!\n\n");
  else if (failures > 1) printf("\n!!!!! WARNING: %d Failures Were Found !!!!!\n\n", failures);
  if (gCdHeld) return say_not_tested();
  return 1;
}

int main(int argc, char **argv) { return carddiagsMain(argc, argv); }
