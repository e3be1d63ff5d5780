// Antenna export link client: connect and greeting, the setup fetch of the
// first attach, and the read loop of ped_rcv that also sends the commands
// posted for the link.
#include "ant_link.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tal/sockpkt.h"

namespace {

constexpr int KEEPALIVE_POLL_MS = 200;

// One packet of the server that the caller has not fully taken, and the
// collected commands not yet sent; both live until delivered or sent.
struct link_state {
  char *pHeld;
  int iHeldSize;
  int iHeldPos;
  uint8_t *pPending;
  int iPendingSize;
};
link_state gLink = {};

void closeReported(int fd, const char *caller) {
  if (close(fd) != 0) tal_report_status_short(tal_errno_status_args(errno, 1, caller));
}

// Connects a TCP socket to host:port; the status of the first failing step.
tal_status connectTo(const char *host, uint32_t port, int *fdOut) {
  // A port that does not fit 16 bits would silently connect elsewhere.
  if (port < 1 || port > 65535) return tal_errno_status_args(EINVAL, 1, "iAntOpenSocket()");
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
    return tal_status_args(ANT_LINK_NO_HOST, 1, host);

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    int err = errno;
    freeaddrinfo(found);
    return tal_errno_status_args(err, 1, "iAntOpenSocket()");
  }
  int on = 1;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
    tal_report_status_short(tal_errno_status_args(errno, 1, "iAntOpenSocket()"));

  sockaddr_in to{};
  memcpy(&to, found->ai_addr, sizeof to);
  freeaddrinfo(found);
  to.sin_port = htons(static_cast<uint16_t>(port));
  int r;
  do r = connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    int err = errno;
    tal_status st;
    if (err == ENETDOWN || err == ENETUNREACH || err == ETIMEDOUT) st = tal_status_args(ANT_LINK_UNREACHABLE, 1, host);
    else if (err == ENOENT || err == ECONNREFUSED) st = tal_status_args(ANT_LINK_REFUSED, 1, host);
    else st = tal_errno_status_args(err, 1, "iAntOpenSocket()");
    closeReported(fd, "iAntOpenSocket()");
    return st;
  }
  *fdOut = fd;
  return TAL_SUCCESS;
}

// Judges the server's first packet.
tal_status readGreeting(int fd) {
  int size = 0;
  errno = 0;
  char *payload = ReadSocketPacket(fd, &size, false, nullptr, 0, nullptr);
  // The reader's cause, taken before anything else can run.
  const int err = errno;
  if (!payload) return err != 0 ? tal_errno_status_args(err, 1, "iAntOpenSocket()") : ANT_LINK_EMPTY;
  tal_status st = ANT_LINK_BAD_GREETING;
  if (size >= 4 && memcmp(payload, "Ack", 4) == 0) st = TAL_SUCCESS;
  else if (size >= 4 && memcmp(payload, "Nak", 4) == 0) st = ANT_LINK_NAK;
  free(payload);
  return st;
}

[[noreturn]] void linkBroken(tal_status st) {
  if (!tal_ok(st)) tal_report_status(st, TAL_REPORT_FATAL);
  exit(1);
}

// Hands out bytes of the held packet; releases it once used up.
int takeHeld(uint8_t *buffer, int size) {
  int left = gLink.iHeldSize - gLink.iHeldPos;
  int n = size < left ? size : left;
  memcpy(buffer, gLink.pHeld + gLink.iHeldPos, static_cast<size_t>(n));
  gLink.iHeldPos += n;
  if (gLink.iHeldPos >= gLink.iHeldSize) {
    free(gLink.pHeld);
    gLink = {nullptr, 0, 0, gLink.pPending, gLink.iPendingSize};
  }
  return n;
}

void sendPending(int fd) {
  tal_status st = WriteSocketData1(fd, gLink.pPending, gLink.iPendingSize, false);
  if (!tal_ok(st)) linkBroken(st);
  free(gLink.pPending);
  gLink.pPending = nullptr;
  gLink.iPendingSize = 0;
}

} // namespace

tal_status iAntOpenSocket(int *fd) {
  const ant_manual_setup *setup = pAntActiveSetup();
  if (!setup) return ANT_NO_SEGMENT;
  char host[sizeof setup->sPedExportHost + 1];
  memcpy(host, setup->sPedExportHost, sizeof setup->sPedExportHost);
  host[sizeof setup->sPedExportHost] = '\0';

  int s = -1;
  tal_status st = connectTo(host, setup->iPedExportPortNum, &s);
  if (!tal_ok(st)) return st;
  st = readGreeting(s);
  if (!tal_ok(st)) {
    closeReported(s, "iAntOpenSocket()");
    return st;
  }
  *fd = s;
  return TAL_SUCCESS;
}

tal_status ReadRemoteSetup() {
  ant_status_shm *seg = pAntStatus();
  if (!seg) return ANT_NO_SEGMENT;
  int fd = -1;
  tal_status st = iAntOpenSocket(&fd);
  if (!tal_ok(st)) return st;

  st = WriteSocketString(fd, "Setup", false);
  if (tal_ok(st)) {
    int size = 0;
    char *reply = ReadSocketPacket(fd, &size, false, nullptr, 0, nullptr);
    st = ParseSocketAck(reply, size);
    if (tal_ok(st)) {
      // "Ack" and one separator byte, then setup-file text.  The host's own
      // link settings (interface, export host and port, network delay,
      // angle source) stay those of the local file.
      ant_manual_setup setup = seg->FileSetup;
      const char *text = size > 4 ? reply + 4 : "";
      st = lim_readPeer_ant_manual_setup(text, size > 4 ? size - 4 : 0, &setup, nullptr);
      if (tal_ok(st)) seg->ActiveSetup = setup;
    }
    free(reply);
  }
  if (close(fd) != 0) tal_report_status_short(tal_errno_status_args(errno, 1, "ReadRemoteSetup()"));
  return st;
}

int iSocketReadAndKeepalive(int fd, uint8_t *buffer, int size) {
  if (size <= 0) return 0;
  if (gLink.pHeld) return takeHeld(buffer, size);

  for (;;) {
    if (!gLink.pPending) {
      uint8_t *collected = nullptr;
      int n = antCollectCommands(ANT_SEEN_LINK, 2, &collected);
      if (n > 0 && collected) {
        gLink.pPending = collected;
        gLink.iPendingSize = n;
      } else {
        free(collected);
      }
    }

    pollfd p{fd, static_cast<short>(POLLIN | (gLink.pPending ? POLLOUT : 0)), 0};
    int r = poll(&p, 1, KEEPALIVE_POLL_MS);
    if (r < 0) {
      if (errno == EINTR) continue;
      linkBroken(tal_errno_status_args(errno, 1, "iSocketReadAndKeepalive()"));
    }
    if (r == 0) continue;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) linkBroken(TAL_SUCCESS);

    // Commands go out before the next input is taken, so that a server that
    // keeps sending cannot hold them back.
    if ((p.revents & POLLOUT) && gLink.pPending) sendPending(fd);

    if (p.revents & POLLIN) {
      int length = 0;
      char *packet = ReadSocketPacket(fd, &length, false, nullptr, 0, nullptr);
      if (!packet || length <= 0) {
        free(packet);
        linkBroken(TAL_SUCCESS);
      }
      gLink.pHeld = packet;
      gLink.iHeldSize = length;
      gLink.iHeldPos = 0;
      return takeHeld(buffer, size);
    }
  }
}
