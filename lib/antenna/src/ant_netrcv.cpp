// Host link over the network: multicast writer and reader sockets and the
// receive loop that turns ped_netframe datagrams into a byte stream on a pipe.
#include "ant_netrcv.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tal/fdpoll.h"
#include "tal/timerec.h"

namespace {

// Reports the failing call with errno, closes the socket and gives -1;
// errno survives for the caller's own status.
int failSocket(int fd, const char *call) {
  int err = errno;
  tal_report_status_short(tal_errno_status_args(err, 1, call));
  if (fd >= 0) close(fd);
  errno = err;
  return -1;
}

// IPv4 address (network order) of the named interface, by SIOCGIFADDR.
bool interfaceAddressOf(int fd, const char *name, uint32_t *address) {
  ifreq req;
  memset(&req, 0, sizeof req);
  size_t n = name ? strnlen(name, IFNAMSIZ) : 0;
  if (n == 0 || n >= IFNAMSIZ) {   // no room for the terminator: no such interface
    errno = ENODEV;
    return false;
  }
  memcpy(req.ifr_name, name, n);
  req.ifr_addr.sa_family = AF_INET;
  if (ioctl(fd, SIOCGIFADDR, &req) != 0) return false;
  sockaddr_in sin;
  memcpy(&sin, &req.ifr_addr, sizeof sin);
  *address = sin.sin_addr.s_addr;
  return true;
}

bool parseAddress(const char *text, int port, sockaddr_in *out) {
  memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(port));
  return text && inet_aton(text, &out->sin_addr) != 0;
}

// The four length digits; -1 unless all four are decimal digits.
int frameLength(const uint8_t *frame) {
  int n = 0;
  for (int i = 0; i < 4; i++) {
    if (frame[i] < '0' || frame[i] > '9') return -1;
    n = n * 10 + (frame[i] - '0');
  }
  return n;
}

bool writeAll(int fd, const uint8_t *bytes, size_t length) {
  while (length > 0) {
    ssize_t w = write(fd, bytes, length);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes += w;
    length -= static_cast<size_t>(w);
  }
  return true;
}

void logStart(FILE *log) {
  full_time_spec now;
  GetFullTimeSpec(&now, 0);
  char date[TAL_DATE_BYTES];
  char time[TAL_HMS_BYTES];
  antLogPrintf(log, "Log Started at %s %s\n",
               sFormatDate(now.Ymds.iyear, now.Ymds.imon, now.Ymds.iday, date),
               sFormatHms(static_cast<int>(now.Ymds.isec), time));
}

} // namespace

int OpenUdpWriter(int port, const char *address, const char *interfaceName, int flags) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return failSocket(-1, "socket()");
  if (flags & UDP_WRITE_MULTICAST) {
    unsigned char ttl = UDP_MULTICAST_TTL;
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) return failSocket(fd, "setsockopt()");
    uint32_t own = 0;
    if (!interfaceAddressOf(fd, interfaceName, &own)) return failSocket(fd, "ioctl()");
    in_addr out;
    out.s_addr = own;
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out) != 0) return failSocket(fd, "setsockopt()");
  } else if (!(flags & UDP_WRITE_NO_BROADCAST)) {
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return failSocket(fd, "setsockopt()");
  }
  sockaddr_in to;
  if (!parseAddress(address, port, &to)) {
    fprintf(stderr, "Syntax error in  broadcast address '%s'\n", address ? address : "");
    close(fd);
    errno = EINVAL;
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) return failSocket(fd, "connect()");
  return fd;
}

int OpenUdpReader(int port, const char *address, const char *interfaceName, uint32_t *interfaceAddress,
                  int flags) {
  *interfaceAddress = 0;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return failSocket(-1, "socket()");
  if (!(flags & UDP_READ_NO_REUSE)) {
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return failSocket(fd, "setsockopt()");
  }
  sockaddr_in at;
  if (!parseAddress(address, port, &at)) {
    fprintf(stderr, "Syntax error in read address '%s'\n", address ? address : "");
    close(fd);
    errno = EINVAL;
    return -1;
  }
  if (bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) return failSocket(fd, "bind()");
  if (flags & UDP_READ_JOIN) {
    uint32_t own = 0;
    if (!interfaceAddressOf(fd, interfaceName, &own)) return failSocket(fd, "ioctl()");
    ip_mreq join;
    join.imr_multiaddr = at.sin_addr;
    join.imr_interface.s_addr = own;
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) return failSocket(fd, "setsockopt()");
    *interfaceAddress = own;
  }
  return fd;
}

bool lNetFrameAccept(const ped_netframe *frame, char filterLetter, uint32_t interfaceAddress) {
  if (frame->sTag[0] != filterLetter) return false;
  return frame->iAddress == 0 || frame->iAddress == interfaceAddress;
}

int iNetFramePayload(const uint8_t *frame, int length, char filterLetter, uint32_t interfaceAddress) {
  // An empty datagram is anyone's to send: it is dropped like a short one
  // rather than ending the receiver.
  if (length <= PED_NETFRAME_HEAD) return NETFRAME_SMALL;
  const int header = frameLength(frame);
  if (header < 0 || length != header + PED_NETFRAME_HEAD) return NETFRAME_MISMATCH;
  ped_netframe head;
  memcpy(&head, frame, sizeof head);
  return lNetFrameAccept(&head, filterLetter, interfaceAddress) ? header : NETFRAME_FOREIGN;
}

char cNetRcvFilterLetter(const netRcvConfig *config) {
  if (config->iFlags & NETRCV_ACCEPT_X) return 'X';
  if (config->iFlags & NETRCV_ACCEPT_R) return 'R';
  return 0;
}

tal_status PedNetRcvProcess(const netRcvConfig *config, int outFd, volatile uint8_t *stopFlag,
                            netRcvLockFn lockFn, int logFlag) {
  FILE *log = nullptr;
  if (logFlag) {
    log = openPedLogFile("ped_netrcv");
    if (log) logStart(log);
  }
  uint32_t own = 0;
  int fd = OpenUdpReader(config->iPort, config->sAddress, config->sInterface, &own, UDP_READ_JOIN);
  if (log) antLogPrintf(log, "OpenUdpReader returned:%d\n", fd);
  if (fd < 0) {
    tal_status st = tal_errno_status_args(errno, 1, "PedNetRcvProcess");
    closePedLogFile(log);
    return st;
  }
  char letter = cNetRcvFilterLetter(config);
  if (log) antLogPrintf(log, "Filter set to:%c\n", letter ? letter : '?');

  tal_status status = 1;
  uint8_t frame[PED_NETFRAME_MAX];
  int count = 0;   // datagrams received
  while (!*stopFlag) {
    if (!lReadReadyFD(fd, NETRCV_WAIT_MS)) continue;
    sockaddr_in from;
    socklen_t fromLength = sizeof from;
    memset(&from, 0, sizeof from);
    ssize_t got = recvfrom(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      if (log) antLogPrintf(log, "read error '%s', Count:%d\n", strerror(errno), count);
      status = ANT_NET_RECEIVE_ERROR;
      break;
    }
    count++;
    const int header = iNetFramePayload(frame, static_cast<int>(got), letter, own);
    if (header == NETFRAME_SMALL) {
      if (log) antLogPrintf(log, "Small Size:%d\n", static_cast<int>(got));
      continue;
    }
    if (header == NETFRAME_MISMATCH) {
      if (log)
        antLogPrintf(log, "Size mismatch: read:%d, header:%d, Count:%d\n", static_cast<int>(got), frameLength(frame),
                     count);
      continue;
    }
    if (header < 0) continue;
    if (!writeAll(outFd, frame + PED_NETFRAME_HEAD, static_cast<size_t>(header))) {
      // Nobody reads the pipe any more (its daemon was killed): end, rather
      // than hold the group's port for ever.
      if (errno == EPIPE) {
        if (log) antLogPrintf(log, "pipe closed, Count:%d\n", count);
        status = ANT_NET_RECEIVE_ERROR;
        break;
      }
      continue;
    }
    if (lockFn) lockFn('l');
    antNoteRemoteClient(static_cast<int32_t>(from.sin_addr.s_addr));
    if (lockFn) lockFn('u');
  }
  close(fd);
  closePedLogFile(log);
  return status;
}

int iPedNetRcvFork(const netRcvConfig *config, pid_t *pid, int logFlag) {
  *pid = -1;
  int ends[2];
  if (pipe(ends) != 0) return -1;
  pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    return -1;
  }
  if (child == 0) {
    // The parent's stop handlers and exit handlers are not the child's: it
    // ends by the default action of the terminate signal or by _exit.
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    // The daemon's thread may have them blocked (its signal thread takes
    // them); so would this child, and the terminate signal of its parent's
    // death would wait for ever.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGQUIT);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    // A parent that dies by SIGKILL takes its child along instead of leaving
    // it on the group for ever.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    close(ends[0]);
    static volatile uint8_t neverStop = 0;
    tal_status st = PedNetRcvProcess(config, ends[1], &neverStop, nullptr, logFlag);
    _exit(st == 1 ? 0 : 1);
  }
  close(ends[1]);
  *pid = child;
  return ends[0];
}
