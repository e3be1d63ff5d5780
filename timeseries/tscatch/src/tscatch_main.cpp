// tscatch: rebuilds the pulse stream of unit 0 from tscast's datagrams,
// writing as writer 3 only while the unit's selected writer is 3.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tal/process.h"
#include "tal/signals.h"
#include "tal/status.h"
#include "ts_udp.h"
#include "tscatch_state.h"

namespace {

// Receives datagrams on a UDP port and hands them to the reassembly state, which writes the
// rebuilt pulses into the stream of unit 0. Options are settled first, then come the signal and
// exit handling, the stream and the socket; after that the loop runs until the process is ended.
// The loop asks on each turn whether this program is the selected writer and passes packets on
// only while it is. The stream pointer is global so that the exit hook can detach it.
zel8tsStream *g_stream = nullptr;
tscatchState g_state;

int print_status(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE];
  fprintf(stderr, "%s\n", tal_status_text(status, static_cast<uint16_t>(countWord & 0xFFFF), args, text));
  return 0;
}

void on_exit_hook() {
  fprintf(stderr, "\nExiting TS Catch...\n");
  // The hook is registered before the stream is attached, so an early exit arrives here with a
  // null pointer.
  if (g_stream) zel8tsDetach(g_stream);
  g_stream = nullptr;
}

void usage_exit() {
  printf("tscatch command line options:\n");
  printf("   -daemon         - Run as daemon\n");
  printf("   -debug          - Print diagnostics\n");
  printf("   -help           - Print this list\n");
  printf("   -port:<port>    - Specify the port number to use\n");
  printf("   all other options ignored\n");
  exit(1);
}

// The argument is a leading part (two characters at least) of the word.
bool leading_part(const char *arg, const char *word) {
  // Two characters at least, so a lone dash selects nothing.
  size_t n = strlen(arg);
  return n >= 2 && n <= strlen(word) && strncmp(arg, word, n) == 0;
}

} // namespace

int main(int argc, char **argv) {
  setlocale(LC_ALL, "");
  tal_status st = tal_become_operator();
  if (!tal_ok(st)) tal_report_status(st, 0);

  int port = TS_UDP_DEFAULT_PORT;
  bool debug = false, daemon = false;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (strncmp(a, "-port:", 6) == 0) {
      port = atoi(a + 6);
      if (port < TS_UDP_MIN_PORT || port > TS_UDP_MAX_PORT) {
        fprintf(stderr, "Port number %d invalid.\n", port);
        exit(1);
      }
    } else if (leading_part(a, "-daemon")) {
      // "-d" is a leading part of both words and ends up here because this test comes first; "-de"
      // is the shortest form that reaches -debug.
      daemon = true;
    } else if (leading_part(a, "-debug")) {
      debug = true;
    } else if (strncmp(a, "-h", 2) == 0) {
      usage_exit();
    }
  }
  if (daemon && debug) {
    fprintf(stderr, "Warning: -deamon flag overriding -debug flag\n");
    debug = false;
  }
  if (daemon) {
    st = tal_daemonize();
    if (!tal_ok(st)) tal_report_status(st, 0);
  } else {
    printf("ZEL8 Timeseries Import Utility\n");
    printf("Using port %d\n", port);
    // Output to a pipe is buffered in blocks, so without the flush a program waiting for the port
    // line would not see it.
    fflush(stdout);
  }

  signal(SIGHUP, SIG_DFL);
  tal_signals_init(print_status, "tscatch");
  if (atexit(on_exit_hook) != 0) {
    tal_report_status(tal_errno_status_args(errno, 1, "atexit()"), 0);
    exit(1);
  }
  st = tal_setpriority(-12);
  if (!tal_ok(st)) tal_report_status(st, 0);

  g_stream = zel8tsAttach(&st, 0, TS_WRITER_TSCATCH);
  if (!g_stream) {
    tal_report_status(st, 0);
    exit(1);
  }

  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    fprintf(stderr, "Error opening send socket\n");
    exit(1);
  }
  int on = 1;
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
    perror("setsockopt");
    exit(1);
  }
  sockaddr_in me{};
  me.sin_family = AF_INET;
  me.sin_port = htons(static_cast<uint16_t>(port));
  me.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(s, reinterpret_cast<sockaddr *>(&me), sizeof me) < 0) {
    fprintf(stderr, "(udp_InitIfaceClient)Error binding socket {%d, %d, %s}, errno=%d\n", me.sin_family, port,
            inet_ntoa(me.sin_addr), errno);
    exit(1);
  }

  g_state.lDebug = debug;
  tscatchReset(&g_state);
  // Holds one datagram; recv cuts off what does not fit.
  static uint8_t pkt[TS_UDP_MAX_BYTES];
  bool wasWriter = false;
  for (;;) {
    // Asked again on each turn. The poll timeout below bounds the delay, so a changed selection is
    // noticed within about a second even when no packets come.
    bool writer = zel8tsSetWriterState(g_stream, iTsSelectedWriter(g_stream) == TS_WRITER_TSCATCH);
    pollfd p = {s, POLLIN, 0};
    ssize_t n = 0;
    // Datagrams are read even while another writer is selected. Left in the socket, they would be
    // handed on as old data once this program takes over.
    if (poll(&p, 1, 1000) == 1) n = recv(s, pkt, sizeof pkt, 0);
    if (n > 0 && writer) {
      if (!wasWriter) tscatchReset(&g_state);
      tscatchPacket(&g_state, g_stream, pkt, static_cast<size_t>(n));
      fflush(stdout);
    }
    wasWriter = writer;
  }
}
