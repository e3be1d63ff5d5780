// cardport's work on the mapped node: the boot LED / boot page requests and
// the register reads and writes, including the endless read loops.
#include <cerrno>
#include <cstdio>

#include "cardport.h"
#include "tal/status.h"
#include "vezsim/vezabi.h"

int iCardportBoot(int fd, const cardportArgs *args) {
  // The LED wins when both options are given.  The value goes as the ioctl's
  // argument itself, not through a pointer.
  const bool led = args->lBootLed;
  const unsigned long request = led ? RDAIOC_BOOTLED : RDAIOC_BOOTPAGE;
  const uintptr_t value = led ? (args->iPort & 3) : (args->iPort & 7);
  if (vez_ioctl(fd, request, value) < 0) {
    tal_report_status_short(tal_errno_status_args(errno, 1, led ? "RDAIOC_BOOTLED" : "RDAIOC_BOOTPAGE"));
    return 1;
  }
  return 0;
}

// The read loops keep the bus busy as densely as the machine allows: no
// pause, and every value lands in this volatile sink so no read is dropped.
volatile uint32_t g_cardportReadSink;

[[noreturn]] static void read_buzz(vezWin *win, uint32_t port, bool step) {
  const uint32_t n = step ? CARDPORT_STEP_WORDS : 1;
  fputs(step ? "  Readbuzz+Stepmem..." : "  Readbuzz...", stdout);
  fflush(stdout);  // the loop never returns to flush it
  for (;;)
    for (uint32_t k = 0; k < n; k++) g_cardportReadSink = vez_rd32(win, port + k);
}

int iCardportRegisters(vezWin *win, const char *path, const cardportArgs *args) {
  const uint32_t port = args->iPort;
  printf("%s Port:%4.4X", path, port);
  if (args->lRdBuzz) read_buzz(win, port, args->lStepMem);

  if (!args->lNoRead) printf("  Read:%8.8X", vez_rd32(win, port));
  if (args->lWrite && args->iCount >= 1) {
    if (args->iCount > 1) printf("  Write:%8.8X (%d times)", args->iData, args->iCount);
    else printf("  Write:%8.8X", args->iData);
    if (args->lStepMem) {
      fputs("(Stepmem)", stdout);
      fflush(stdout);
      for (int32_t i = 0; i < args->iCount; i++)
        for (uint32_t k = 0; k < CARDPORT_STEP_WORDS; k++) vez_wr32(win, port + k, args->iData);
    } else {
      fflush(stdout);
      for (int32_t i = 0; i < args->iCount; i++) vez_wr32(win, port, args->iData);
    }
    if (!args->lNoRead) printf("  Read:%8.8X", vez_rd32(win, port));
  }
  printf("\n");
  return 0;
}
