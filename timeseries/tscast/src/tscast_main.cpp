// tscast: broadcasts the pulses of time-series unit 0 over UDP.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "tal/process.h"
#include "tal/signals.h"
#include "tal/status.h"
#include "tal/timerec.h"
#include "tscast.h"
#include "zel8ts_reader.h"

namespace {

// Sets up the stream and a connected broadcast socket, then loops without end, sending pulses in
// batches as they arrive. The state is global because release_stream, run at exit without
// arguments, needs the stream. iNext drives the loop: tscastSendBatch moves it on, and the loop
// resets it when pulses were lost.
tscastState g_state = {nullptr, -1, false, 0, 0, -1, 0, false, 0, false};

int print_status(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE];
  fprintf(stderr, "%s\n", tal_status_text(status, static_cast<uint16_t>(countWord & 0xFFFF), args, text));
  return 0;
}

void release_stream() {
  // Clearing the pointer afterwards makes a second call harmless.
  if (g_state.stream) zel8tsDetach(g_state.stream);
  g_state.stream = nullptr;
}

} // namespace

int main(int argc, char **argv) {
  setlocale(LC_ALL, "");
  tal_status st = tal_become_operator();
  if (!tal_ok(st)) tal_report_status(st, 0);

  tscastOptions opt;
  tscastParseArgs(argc, argv, &opt);
  if (opt.lDaemon) {
    st = tal_daemonize();
    if (!tal_ok(st)) tal_report_status(st, 0);
  } else {
    printf("ZEL8 Timeseries Export Utility\n");
    printf("Using broadcast address %s\n", opt.sBroadcast);
    printf("Using port %d\n", opt.iPort);
    fflush(stdout);
  }

  signal(SIGHUP, SIG_DFL);
  g_state.iStartSec = static_cast<uint32_t>(time(nullptr));
  g_state.lDebug = opt.lDebug;
  tal_signals_init(print_status, "tscast");
  // Registered before the attach, so every later exit(1) detaches the stream; until then the null
  // pointer is skipped.
  if (atexit(release_stream) != 0) {
    tal_report_status(tal_errno_status_args(errno, 1, "atexit()"), 0);
    exit(1);
  }
  st = tal_setpriority(-12);
  if (!tal_ok(st)) tal_report_status(st, 0);

  g_state.stream = zel8tsAttach(&st, 0, TS_WRITER_READER);
  if (!g_state.stream) {
    tal_report_status(st, 0);
    exit(1);
  }

  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    fprintf(stderr, "Open of receive socket failed!\n");
    exit(1);
  }
  int on = 1;
  // Must come before connect, which is refused for a broadcast address without this option.
  if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
    fprintf(stderr, "Setsockopt for broadcast failed!\n");
    exit(1);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(opt.iPort));
  to.sin_addr = opt.broadcast;
  // On a datagram socket this sends nothing; it fixes the target, so the batch sender can use
  // plain send.
  if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) {
    fprintf(stderr, "Error connecting to receive socket: errno = %d\n", errno);
    exit(1);
  }
  g_state.iSocket = s;

  // Starts behind the newest pulse, so what is already stored is not sent.
  g_state.iNext = iTsNewestSeq(g_state.stream) + 1;
  for (;;) {
    uint32_t now = GetTimeMs();
    uint32_t next = g_state.iNext;
    if (lTsPulseValid(g_state.stream, next)) {
      // Ten pulses make a batch, but a few do not wait forever: three go out once the first is 250
      // ms old.
      if (iTsRunForward(g_state.stream, next) >= 10 || iTsPulseAgeMs(g_state.stream, next) > 249) {
        tscastSendBatch(&g_state, now);
        if (g_state.lDebug) fflush(stdout);
        continue;
      }
      usleep(20000);
    } else if (lTsPulseValid(g_state.stream, next - 1) || next == iTsNewestSeq(g_state.stream) + 1) {
      // Up to date, or nothing stored yet.
      usleep(50000);
    } else {
      fprintf(stderr, "Expired Sequence: %8.8X -- resetting...\n", next);
      // The next pulse is gone and so is the one before it, so sending resumes behind the newest.
      g_state.iNext = iTsNewestSeq(g_state.stream) + 1;
    }
  }
}
