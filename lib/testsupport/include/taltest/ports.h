// Free ports for tests that give a program a port of its own.
//
// A port found free here is released before the program binds it, so two
// tests running side by side could both be handed the same one.  Each port
// handed out is therefore also reserved with a lock file of its own
// (/tmp/taltest-ports/udp-N or tcp-N, flock) that this test process holds
// until it exits: no other test of this machine using these helpers takes
// it meanwhile, whatever suite or checkout it runs from.  The lock goes
// with the process, also when it is killed.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace taltest {

// Reserves the port for this process: false when another process holds it
// (or the lock file cannot be made: the port is not taken then).
inline bool reserve_port(const char *kind, int port) {
  const char *dir = "/tmp/taltest-ports";
  mkdir(dir, 01777);
  chmod(dir, 01777);
  char path[96];
  snprintf(path, sizeof path, "%s/%s-%d", dir, kind, port);
  int fd = open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;  // the descriptor stays open: the lock lasts as long as the process
}

// A port that nobody uses right now and no other test holds, below the
// ephemeral range (so that no client socket of a parallel test takes it as
// its own local port, and a client retrying a port nobody listens on cannot
// connect to itself).  0 when none was found.
inline int free_port(int type, const char *kind) {
  static unsigned seed = static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(time(nullptr));
  for (int attempt = 0; attempt < 200; attempt++) {
    seed = seed * 1103515245u + 12345u;
    const int port = 20000 + static_cast<int>((seed >> 8) % 12000);
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    if (ok && reserve_port(kind, port)) return port;
  }
  return 0;
}

inline int free_udp_port() { return free_port(SOCK_DGRAM, "udp"); }
inline int free_tcp_port() { return free_port(SOCK_STREAM, "tcp"); }

// A TCP socket listening on 127.0.0.1 at a port the kernel chose (the
// test's own server; a client of it is given *port).  -1 when it could not
// be made, errno telling why.
inline int listen_loopback(uint16_t *port, int backlog = 1) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

} // namespace taltest
