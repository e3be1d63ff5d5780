// One connection in a child of ProcExport: greeting, the request loop with
// the optional out-of-band heartbeat, and the holder word of the processor.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "procaccess/dsp_lib.h"
#include "procexport/procexport.h"
#include "tal/shmem.h"
#include "tal/signals.h"
#include "tal/sockpkt.h"

int gProcExportHeartbeatMs = PE_HEARTBEAT_MS;
int gProcExportRequestMs = PE_REQUEST_MS;

static volatile int32_t *g_holder = nullptr;
static int g_segmentId = -1;
static ExportConn g_conn;

tal_status ProcExportMapMemory() {
  void *addr = nullptr;
  int actual = 0;
  int16_t isNew = 0;
  tal_status s = tal_shmem_map(4, "ProcExportMemory", true, &addr, &actual, &g_segmentId, &isNew);
  if (!tal_ok(s)) return s;
  g_holder = static_cast<volatile int32_t *>(addr);
  if (!isNew) tal_report_status(PE_SEGMENT_EXISTED, 1, "ProcExportMemory");
  *g_holder = 0;
  return TAL_SUCCESS;
}

volatile int32_t *ProcExportHolder() { return g_holder; }

void ProcExportUnmap() {
  if (!g_holder) return;
  tal_status s = tal_shmem_unmap(const_cast<int32_t *>(g_holder), 4, g_segmentId);
  if (!tal_ok(s)) tal_report_status_short(s);
  g_holder = nullptr;
}

static void report(const char *text) { tal_report_status(PE_TRACE, 1, text); }

// SIGURG: the client's answer to a heartbeat.  The handler only takes the
// byte and marks the connection alive; the request loop writes the log lines
// (the log writer is not safe inside a signal handler).
static volatile sig_atomic_t g_beats = 0, g_beatsLogged = 0, g_oobErrno = 0;

static void ProcExportOobHandler(int) {
  int saved = errno;
  char c;
  if (recv(g_conn.socket, &c, 1, MSG_OOB) < 0 && errno != EAGAIN && errno != EWOULDBLOCK) g_oobErrno = errno;
  g_beats = g_beats + 1;
  g_conn.lAlive = 1;
  errno = saved;
}

static void logBeats() {
  if (g_oobErrno) {
    tal_report_status_short(tal_errno_status_args(g_oobErrno, 1, "recv(OOB)"));
    g_oobErrno = 0;
  }
  while (g_beatsLogged != g_beats) {
    g_beatsLogged = g_beatsLogged + 1;
    report("Got OOB Heartbeat");
  }
}

static const char *modelItem(int model) {
  switch (model) {
    case 5: return ",Model=ZEL6";
    case 6: return ",Model=ZEL6-2";
    case 7: return ",Model=ZEL7";
    case 8: return ",Model=ZEL8";
    default: return ",Model=Unknown";
  }
}

static void sendText(int socket, const char *text) {
  tal_status s = WriteSocketData1(socket, text, static_cast<int>(strlen(text)), false);
  if (!tal_ok(s)) tal_report_status_short(s);
}

static int64_t nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits until the socket has input, at most timeoutMs (-1: no limit).  A
// heartbeat answer interrupts the wait; poll's own errno is taken before
// the answer is logged (a log line may fail and set errno of its own).
enum class Next { PACKET, TIMEOUT, END };
static Next waitInput(int socket, int timeoutMs) {
  pollfd p{socket, POLLIN, 0};
  int n;
  for (;;) {
    n = poll(&p, 1, timeoutMs);
    const int err = n < 0 ? errno : 0;
    logBeats();
    if (n >= 0 || err != EINTR) break;
  }
  if (n == 0) return Next::TIMEOUT;
  if (n < 0) return Next::END;
  return Next::PACKET;
}

// Receives exactly n bytes before the deadline (monotonic ms).
static Next receiveBy(int socket, char *buf, size_t n, int64_t deadline) {
  size_t have = 0;
  while (have < n) {
    int64_t left = deadline - nowMs();
    if (left <= 0) return Next::TIMEOUT;
    Next w = waitInput(socket, static_cast<int>(left));
    if (w != Next::PACKET) return w;
    ssize_t k = recv(socket, buf + have, n - have, MSG_DONTWAIT);
    if (k == 0) return Next::END;
    if (k < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Next::END;
    }
    have += static_cast<size_t>(k);
  }
  return Next::PACKET;
}

// Reads one request packet that must be complete by the deadline.  The
// length prefix must be a positive number (else the connection ends, as a
// closed one); a length above the limit is refused with a Nak before
// anything is allocated, and the connection ends (the stream cannot be
// brought back in step).
static Next readRequest(int socket, int64_t deadline, bool verbose, char **packet, int *size) {
  *packet = nullptr;
  *size = 0;
  char header[TAL_SOCKET_HEADER_SIZE + 1] = {};
  Next w = receiveBy(socket, header, TAL_SOCKET_HEADER_SIZE, deadline);
  if (w != Next::PACKET) return w;
  char *end = nullptr;
  long length = strtol(header, &end, 10);
  if (end == header || length <= 0) return Next::END;
  if (length > PE_MAX_PACKET) {
    sendText(socket, "Nak|Packet too large");
    return Next::END;
  }
  char *buffer = static_cast<char *>(malloc(static_cast<size_t>(length)));
  if (!buffer) return Next::END;
  w = receiveBy(socket, buffer, static_cast<size_t>(length), deadline);
  if (w != Next::PACKET) {
    free(buffer);
    return w;
  }
  if (verbose) tal_hexdump("ReadSocketPacket", buffer, static_cast<int>(length), -1);
  *packet = buffer;
  *size = static_cast<int>(length);
  return Next::PACKET;
}

int iProcExportSession(int socket, const sockaddr_in *peer) {
  tal_signals_setup(ProcExportReport, "ProcExportChild", false);
  ExportLogInChild();
  const uint32_t a = ntohl(peer->sin_addr.s_addr);
  char line[96];
  snprintf(line, sizeof line, "Connection request from:%d.%d.%d.%d", static_cast<int>(a >> 24),
           static_cast<int>((a >> 16) & 0xFF), static_cast<int>((a >> 8) & 0xFF), static_cast<int>(a & 0xFF));
  report(line);

  ProcExportOptions_t *o = ProcExportOpts();
  memset(&g_conn, 0, sizeof g_conn);
  g_conn.socket = socket;
  if (o->lOldProtocol) {
    if (g_holder && *g_holder != 0) {
      sendText(socket, "Nak|Busy");
      return 0;
    }
    if (g_holder) *g_holder = static_cast<int32_t>(getpid());
    g_conn.lOpenForIo = 1;
  }
  tal_status s;
  DspHandle *h = g_conn.lOpenForIo ? dsp_open(&s) : dsp_open_info(&s);
  // The local processor must be running now: a server that outlived it
  // (its program ended, its segments and the cards removed) greets no one.
  if (h) {
    s = DspLocalProcessorRuns(h);
    if (!tal_ok(s)) {
      dsp_close(h);
      h = nullptr;
    }
  }
  if (!h) {
    tal_report_status_short(s);
    char text[TAL_STATUS_TEXT_SIZE + 1], nak[TAL_STATUS_TEXT_SIZE + 8];
    tal_status_text(s, 0, nullptr, text);
    snprintf(nak, sizeof nak, "Nak|%s", text);
    sendText(socket, nak);
    return 0;
  }
  char greeting[96];
  snprintf(greeting, sizeof greeting, "Ack|CanCompress=1%s,Version=%s", modelItem(h->model.iModel),
           DSP_PROTOCOL_VERSION);
  sendText(socket, greeting);

  int timeoutMs = 0;
  if (o->lHeartbeat) {
    timeoutMs = gProcExportHeartbeatMs;
    g_conn.lAlive = 1;
    struct sigaction sa {};
    sa.sa_handler = ProcExportOobHandler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGURG, &sa, nullptr);
    if (fcntl(socket, F_SETOWN, getpid()) != 0)
      tal_report_status_short(tal_errno_status_args(errno, 1, "fcntl(F_SETOWN)"));
  }

  // A request must be complete within the request limit: the first one
  // counted from the greeting, each later one from its first byte.  A
  // connection that sends nothing, or stops in the middle of a request, is
  // closed, so that such connections cannot keep the server full.
  const int limitMs = gProcExportRequestMs;
  int64_t deadline = nowMs() + limitMs;   // for the first request
  // Likewise a reply the client does not take within the limit ends the
  // connection (a client that sends and never reads would hold its slot).
  timeval sendLimit{limitMs / 1000, (limitMs % 1000) * 1000};
  if (setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit) != 0)
    tal_report_status_short(tal_errno_status_args(errno, 1, "setsockopt(SO_SNDTIMEO)"));
  bool awaitingFirst = true;
  for (;;) {
    int waitMs = timeoutMs > 0 ? timeoutMs : -1;
    if (awaitingFirst) {
      int64_t left = deadline - nowMs();
      if (left < 0) left = 0;
      if (waitMs < 0 || left < waitMs) waitMs = static_cast<int>(left);
    }
    Next next = waitInput(socket, waitMs);
    if (next == Next::END) break;
    if (next == Next::TIMEOUT && awaitingFirst && nowMs() >= deadline) {
      char text[96];
      snprintf(text, sizeof text, "Disconnecting: no request within %d ms of the greeting", limitMs);
      report(text);
      break;
    }
    if (next == Next::PACKET) {
      if (!awaitingFirst) deadline = nowMs() + limitMs;
      int size = 0;
      char *p = nullptr;
      next = readRequest(socket, deadline, o->lVerbose != 0, &p, &size);
      if (next == Next::PACKET) {
        iExportDispatch(&g_conn, p, size);
        free(p);
        if (g_conn.lBroken) {
          char text[96];
          snprintf(text, sizeof text, "Disconnecting: a reply could not be sent within %d ms", limitMs);
          report(text);
          break;
        }
        g_conn.lAlive = 1;
        awaitingFirst = false;
        continue;
      }
      if (next == Next::TIMEOUT) {
        char text[96];
        snprintf(text, sizeof text, "Disconnecting: request not complete within %d ms", limitMs);
        report(text);
      }
      break;   // closed, read error, bad length prefix, or too slow
    }
    // Time-out of the heartbeat.
    if (g_conn.lAlive) {
      report("Sending OOB Heartbeat");
      g_conn.lAlive = 0;
      if (send(socket, "X", 1, MSG_OOB | MSG_NOSIGNAL) != 1) {
        tal_report_status_short(tal_errno_status_args(errno, 1, "send(OOB)"));
        break;
      }
    } else {
      report("Disconnecting due to timeout");
      break;
    }
  }
  s = dsp_close(h);
  if (!tal_ok(s)) tal_report_status_short(s);
  return 0;
}
