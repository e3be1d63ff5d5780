// Length-prefixed socket packets: reader, writers, reply judging and trace.
//
// The reader keeps reading until the 8-digit header and then the payload are
// complete, however the stream splits them; it never allocates more than its
// caller's cap.  The writers loop until every byte is out, waiting for room
// on a non-blocking socket, and send with MSG_NOSIGNAL so a closed peer is a
// status (EPIPE) instead of a signal.
#include "tal/sockpkt.h"

#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// POLL_FAILED has been reported already; RECV_FAILED is left to the caller
// (errno 0 for an end of stream).
enum WaitResult { READY, TIMED_OUT, POLL_FAILED, RECV_FAILED };

// Waits for input (or an error or hang-up) for at most timeoutMs; 0 does not wait at all.
WaitResult waitInput(int socket, int timeoutMs, const char *what) {
  if (timeoutMs == 0) return READY;
  pollfd p{socket, POLLIN | POLLERR, 0};
  int n;
  do n = poll(&p, 1, timeoutMs);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int err = errno;
    tal_report_status_short(tal_errno_status_args(err, 1, what));
    errno = err;   // the caller's cause, whatever the report did
    return POLL_FAILED;
  }
  return n == 0 ? TIMED_OUT : READY;
}

// The sender's IPv4 address as the receive reported it (network order), the
// first 32 bits of an IPv6 address, 0 when none was reported.
uint32_t peerOf(const sockaddr_storage &from, socklen_t len) {
  uint32_t peer = 0;
  if (from.ss_family == AF_INET && len >= sizeof(sockaddr_in))
    peer = reinterpret_cast<const sockaddr_in &>(from).sin_addr.s_addr;
  else if (from.ss_family == AF_INET6 && len >= sizeof(sockaddr_in6))
    memcpy(&peer, &reinterpret_cast<const sockaddr_in6 &>(from).sin6_addr, sizeof peer);
  return peer;
}

// Receives exactly n bytes into buf; *got counts the bytes that did arrive.
WaitResult receiveAll(int socket, char *buf, int n, int timeoutMs, const char *pollText,
                      sockaddr_storage *from, socklen_t *fromLen, int *got) {
  *got = 0;
  while (*got < n) {
    WaitResult w = waitInput(socket, timeoutMs, pollText);
    if (w != READY) return w;
    *fromLen = sizeof *from;
    ssize_t r = recvfrom(socket, buf + *got, static_cast<size_t>(n - *got), 0,
                         reinterpret_cast<sockaddr *>(from), fromLen);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = 0;
      return RECV_FAILED;
    }
    *got += static_cast<int>(r);
  }
  return READY;
}

// Sends all n bytes; a short send continues, a full non-blocking socket is waited for.
bool sendAll(int socket, const char *data, size_t n) {
  while (n > 0) {
    ssize_t r = send(socket, data, n, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // On a blocking socket this is its send time-out (SO_SNDTIMEO): the
        // peer has taken nothing for that long.
        int flags = fcntl(socket, F_GETFL);
        if (flags >= 0 && !(flags & O_NONBLOCK)) {
          errno = ETIMEDOUT;
          return false;
        }
        pollfd p{socket, POLLOUT, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
        continue;
      }
      return false;
    }
    data += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

tal_status writePacket(int socket, const char *caller, const void *data1, int size1,
                       const void *data2, int size2) {
  long long total = static_cast<long long>(size1) + size2;
  if (size1 < 0 || size2 < 0 || (size1 > 0 && !data1) || (size2 > 0 && !data2) || total < 1)
    return tal_errno_status_args(EINVAL, 1, caller);
  if (total > TAL_SOCKET_PAYLOAD_MAX) return tal_errno_status_args(EMSGSIZE, 1, caller);
  char header[TAL_SOCKET_HEADER_SIZE + 1];
  snprintf(header, sizeof header, "%08d", static_cast<int>(total));
  if (!sendAll(socket, header, TAL_SOCKET_HEADER_SIZE) ||
      !sendAll(socket, static_cast<const char *>(data1), static_cast<size_t>(size1)) ||
      !sendAll(socket, static_cast<const char *>(data2), static_cast<size_t>(size2)))
    return tal_errno_status_args(errno, 1, caller);
  return TAL_SUCCESS;
}

} // namespace

char *ReadSocketPacket(int socket, int *size, bool trace, uint32_t *peer, int timeoutMs,
                       bool *timedOut, int maxSize) {
  if (size) *size = 0;
  if (peer) *peer = 0;
  if (timedOut) *timedOut = false;

  sockaddr_storage from{};
  socklen_t fromLen = 0;
  char header[TAL_SOCKET_HEADER_SIZE + 1] = {};
  int got = 0;
  WaitResult w = receiveAll(socket, header, TAL_SOCKET_HEADER_SIZE, timeoutMs, "poll1()", &from,
                            &fromLen, &got);
  if (w == TIMED_OUT && timedOut) *timedOut = true;
  if (w == RECV_FAILED && errno != 0) {
    const int err = errno;
    tal_report_status_short(tal_errno_status_args(err, 1, "recvfrom1()"));
    errno = err;   // left for the caller: why there is no packet
  }
  if (w != READY) return nullptr;   // bytes of an incomplete header are dropped

  char *end = nullptr;
  long length = strtol(header, &end, 10);
  char line[64];
  if (end == header) {
    if (trace) {
      snprintf(line, sizeof line, "Read1 Size parse '%s'.\n", header);
      tal_report_status(TAL_SOCKET_TRACE, 1, line);
    }
    return nullptr;
  }
  if (length <= 0) {
    if (trace) {
      snprintf(line, sizeof line, "Read1 Invalid size %d.\n", static_cast<int>(length));
      tal_report_status(TAL_SOCKET_TRACE, 1, line);
    }
    return nullptr;
  }
  if (length > maxSize) {
    tal_report_status_short(tal_errno_status_args(EMSGSIZE, 3, "ReadSocketPacket(%ld > %d)", length, maxSize));
    return nullptr;
  }

  char *buffer = static_cast<char *>(malloc(static_cast<size_t>(length)));
  if (!buffer) {
    perror("malloc");
    return nullptr;
  }
  w = receiveAll(socket, buffer, static_cast<int>(length), timeoutMs, "poll2()", &from, &fromLen, &got);
  if (w != READY) {
    if (w == TIMED_OUT && timedOut) *timedOut = true;
    // A peer that closed in the middle of a payload is reported as a reset connection.
    if (w == RECV_FAILED) {
      const int err = errno ? errno : ECONNRESET;
      tal_report_status_short(tal_errno_status_args(err, 1, "recvfrom2()"));
      errno = err;
    }
    free(buffer);
    return nullptr;
  }
  if (trace) tal_hexdump("ReadSocketPacket", buffer, static_cast<int>(length), -1);
  if (size) *size = static_cast<int>(length);
  if (peer) *peer = peerOf(from, fromLen);
  return buffer;
}

tal_status ParseSocketAck(const char *payload, int size) {
  if (!payload || size <= 2) return TAL_SOCKET_NO_ACK;
  if (memcmp(payload, "Ack", 3) == 0) return TAL_SUCCESS;
  const char *bar = static_cast<const char *>(memchr(payload, '|', static_cast<size_t>(size)));
  if (!bar) return TAL_SOCKET_NO_ACK;
  // The refusal's text: up to the end of the payload or its first NUL, 79 characters at most.
  char text[80];
  size_t rest = static_cast<size_t>(payload + size - (bar + 1));
  size_t n = strnlen(bar + 1, rest < 79 ? rest : 79);
  memcpy(text, bar + 1, n);
  text[n] = '\0';
  return tal_status_args(TAL_SOCKET_REFUSED, 1, text);
}

tal_status ReadSocketAck(int socket, bool trace, int timeoutMs) {
  int size = 0;
  char *payload = ReadSocketPacket(socket, &size, false, nullptr, timeoutMs, nullptr);
  if (!payload) return TAL_SOCKET_NO_ACK;
  if (trace) tal_hexdump("ReadSocketAck", payload, size, -1);
  tal_status st = ParseSocketAck(payload, size);
  free(payload);
  return st;
}

tal_status WriteSocketData1(int socket, const void *data, int size, bool trace) {
  if (trace) tal_hexdump("WriteSocketData1", data, size, -1);
  return writePacket(socket, "WriteSocketData1()", data, size, nullptr, 0);
}

tal_status WriteSocketString(int socket, const char *text, bool trace) {
  if (!text) return tal_errno_status_args(EINVAL, 1, "WriteSocketData1()");
  size_t len = strlen(text);
  if (len >= static_cast<size_t>(TAL_SOCKET_PAYLOAD_MAX))
    return tal_errno_status_args(EMSGSIZE, 1, "WriteSocketData1()");
  return WriteSocketData1(socket, text, static_cast<int>(len + 1), trace);
}

tal_status WriteSocketData2(int socket, const void *data1, int size1, const void *data2, int size2,
                            bool trace) {
  if (trace) tal_hexdump("WriteSocketData2", data1, size1, size2);
  return writePacket(socket, "WriteSocketData2()", data1, size1, data2, size2);
}

void tal_hexdump(const char *caller, const void *data, int size, int total) {
  char line[128];
  int len = total == -1 ? snprintf(line, sizeof line, "%s %d bytes:", caller, size)
                        : snprintf(line, sizeof line, "%s %d/%d bytes:", caller, size, total);
  if (len < 0) len = 0;
  if (len > static_cast<int>(sizeof line) - 1) len = sizeof line - 1;
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  int shown = size < 50 ? size : 50;
  if (!bytes) shown = 0;
  for (int i = 0; i < shown && len < static_cast<int>(sizeof line) - 1; ++i)
    line[len++] = bytes[i] >= 0x20 && bytes[i] <= 0x7E ? static_cast<char>(bytes[i]) : '.';
  line[len] = '\0';
  tal_report_status(TAL_SOCKET_TRACE, 1, line);
}
