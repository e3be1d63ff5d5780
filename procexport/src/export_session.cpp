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

#include "procaccess/dsp_lib.h"
#include "procexport/procexport.h"
#include "tal/shmem.h"
#include "tal/signals.h"
#include "tal/sockpkt.h"

int gProcExportHeartbeatMs = PE_HEARTBEAT_MS;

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

// Waits for the next request header; a length above the limit is refused
// with a Nak before anything is allocated, and the connection ends (the
// stream cannot be brought back in step).
enum class Next { PACKET, TIMEOUT, END };
static Next waitRequest(int socket, int timeoutMs) {
  pollfd p{socket, POLLIN, 0};
  int n;
  for (;;) {
    n = poll(&p, 1, timeoutMs);
    logBeats();
    if (n >= 0 || errno != EINTR) break;
  }
  if (n == 0) return Next::TIMEOUT;
  if (n < 0) return Next::END;
  char header[TAL_SOCKET_HEADER_SIZE + 1] = {};
  ssize_t k;
  do k = recv(socket, header, TAL_SOCKET_HEADER_SIZE, MSG_PEEK);
  while (k < 0 && errno == EINTR);
  if (k == TAL_SOCKET_HEADER_SIZE) {
    long length = strtol(header, nullptr, 10);
    if (length > PE_MAX_PACKET) {
      sendText(socket, "Nak|Packet too large");
      return Next::END;
    }
  }
  return Next::PACKET;
}

int iProcExportSession(int socket, const sockaddr_in *peer) {
  tal_signals_setup(ProcExportReport, "ProcExportChild", false);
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
  if (!h) {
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

  for (;;) {
    Next next = waitRequest(socket, timeoutMs > 0 ? timeoutMs : -1);
    if (next == Next::END) break;
    if (next == Next::PACKET) {
      int size = 0;
      bool timedOut = false;
      char *p = ReadSocketPacket(socket, &size, o->lVerbose != 0, nullptr, timeoutMs, &timedOut, PE_MAX_PACKET);
      if (p) {
        iExportDispatch(&g_conn, p, size);
        free(p);
        g_conn.lAlive = 1;
        continue;
      }
      if (!timedOut) break;   // closed, read error or a bad length prefix
    }
    // Time-out (heartbeat only).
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
