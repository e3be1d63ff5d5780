// A raw client of the export protocol for the system tests: packets of
// eight decimal digits and the payload.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "taltest/bounds.h"

namespace systest {

// Host words as the export protocol carries them: least significant byte first.
inline std::string wordBytes(const std::vector<uint16_t> &words) {
  std::string b;
  for (uint16_t w : words) {
    b.push_back(static_cast<char>(w & 0xFF));
    b.push_back(static_cast<char>(w >> 8));
  }
  return b;
}

struct ExportClient {
  int fd = -1;
  ~ExportClient() { closeIt(); }
  void closeIt() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  bool connectTo(int port) {
    closeIt();
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return true;
    closeIt();
    return false;
  }
  bool readN(char *buf, size_t n, int timeoutMs) {
    size_t have = 0;
    while (have < n) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return false;
      ssize_t k = recv(fd, buf + have, n - have, 0);
      if (k <= 0) return false;
      have += static_cast<size_t>(k);
    }
    return true;
  }
  // One reply, or "<none>" when the connection ended or nothing came.
  std::string packet(int timeoutMs = taltest::kEventBoundMs) {
    char head[9] = {};
    if (!readN(head, 8, timeoutMs)) return "<none>";
    int n = atoi(head);
    std::string body(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0 && !readN(body.data(), static_cast<size_t>(n), timeoutMs)) return "<none>";
    return body;
  }
  bool send(const std::string &payload) {
    char head[16];
    snprintf(head, sizeof head, "%08d", static_cast<int>(payload.size()));
    std::string all = head + payload;
    return ::send(fd, all.data(), all.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(all.size());
  }
  // Whether the server closed the connection within the time.
  bool closedByPeer(int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    ssize_t k = recv(fd, &c, 1, 0);
    return k == 0 || (k < 0 && errno == ECONNRESET);
  }
};

}  // namespace systest
