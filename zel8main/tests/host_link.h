// A host client of the signal processor for whole-program tests: the user
// side of the simulated word FIFO, with writes of command words and reads
// of output words that wait (bounded) for the words to arrive.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "vez/vezio.h"

namespace hostlink {

struct HostLink {
  int fd = -1;

  bool open() {
    fd = vez_open("/dev/vez/zel-user", O_RDWR);
    if (fd < 0) return false;
    if (vez_trylock(fd) < 0) {
      vez_close(fd);
      fd = -1;
      return false;
    }
    return true;
  }
  void close() {
    if (fd < 0) return;
    vez_unlock(fd);
    vez_close(fd);
    fd = -1;
  }
  ~HostLink() { close(); }

  bool send(const std::vector<uint16_t> &words) {
    const char *p = reinterpret_cast<const char *>(words.data());
    size_t left = words.size() * 2;
    while (left > 0) {
      ssize_t k = vez_write(fd, p, left);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      p += k;
      left -= static_cast<size_t>(k);
    }
    return true;
  }

  // Words waiting to be read now.
  int waiting() {
    vezFifoStatus st{};
    if (vez_ioctl(fd, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)) < 0) return -1;
    return st.in.iUsed > 0 ? st.in.iUsed / 2 : 0;
  }

  // Reads n words, waiting at most timeoutMs for them; false when they did
  // not all come.
  bool read(uint16_t *words, int n, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char *p = reinterpret_cast<char *>(words);
    size_t left = static_cast<size_t>(n) * 2;
    while (left > 0) {
      int ready = waiting();
      if (ready < 0) return false;
      if (ready == 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      size_t want = static_cast<size_t>(ready) * 2 < left ? static_cast<size_t>(ready) * 2 : left;
      ssize_t k = vez_read(fd, p, want);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      p += k;
      left -= static_cast<size_t>(k);
    }
    return true;
  }

  // Reads whatever arrives until none has come for idleMs (at most limitMs).
  int drain(int idleMs, int limitMs) {
    auto start = std::chrono::steady_clock::now(), last = start;
    int total = 0;
    for (;;) {
      int ready = waiting();
      auto now = std::chrono::steady_clock::now();
      if (ready > 0) {
        std::vector<uint16_t> junk(static_cast<size_t>(ready));
        ssize_t k = vez_read(fd, junk.data(), junk.size() * 2);
        if (k > 0) total += static_cast<int>(k / 2);
        last = now;
      } else if (ready < 0 || now - last >= std::chrono::milliseconds(idleMs) ||
                 now - start >= std::chrono::milliseconds(limitMs)) {
        return total;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
};

// The LRMSK words of a mask with the given units set, no averaging.
inline std::vector<uint16_t> rangeMaskWords(int firstUnit, int count, int step) {
  std::vector<uint16_t> w(513, 0);
  w[0] = 1;   // LRMSK
  for (int b = 0; b < count; b++) {
    int unit = firstUnit + b * step;
    w[1 + unit / 16] |= static_cast<uint16_t>(1u << (unit % 16));
  }
  return w;
}

} // namespace hostlink
