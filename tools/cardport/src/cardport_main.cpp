// cardport: maps the register window of one vez card node and reads or
// writes its words, or drives the card's boot LED or boot code page.
#include <clocale>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "cardport.h"
#include "tal/status.h"
#include "vez/vez.h"

static int fail(tal_status st) {
  tal_report_status_short(st);
  return 1;
}

int main(int argc, char **argv) {
  setlocale(LC_ALL, "");
  cardportArgs args;
  if (!lCardportParseArgs(argc, argv, &args)) return 1;

  char path[PATH_MAX];
  int n = snprintf(path, sizeof path, "%s/%s", VEZ_DEV_DIR, args.sDevice);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return fail(tal_errno_status_args(ENAMETOOLONG, 1, args.sDevice));

  tal_status st = iVezCheckDriverVersion();
  if (!tal_ok(st)) return fail(st);
  st = iVezInitBoards();
  if (!tal_ok(st)) return fail(st);
  vezWin *win = nullptr;
  int32_t bytes = 0, fd = -1;
  st = iVezMapDevice(path, static_cast<int>(CARDPORT_WINDOW_WORDS), &win, &bytes, &fd);
  if (!tal_ok(st)) return fail(st);

  if (args.lBootLed || args.lBootPage) return iCardportBoot(fd, &args);
  return iCardportRegisters(win, path, &args);
}
