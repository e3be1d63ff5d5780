// Test support: captured reports.
#include "taltest/reports.h"

#include <unistd.h>

#include <cstdio>

namespace taltest {

// Collects reported texts in one list shared by the process, and can swap stderr for a stream that
// calls a function in the middle of a write.
std::vector<std::string> &reports() {
  static std::vector<std::string> texts;
  return texts;
}

int report_hook(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE];
  // Only the low 16 bits are the argument count: 0x00020003 gives 3.
  reports().push_back(tal_status_text(status, countWord & 0xFFFF, args, text));
  return 0;
}

namespace {

int g_fd = -1;
void (*g_atFirst)() = nullptr;

ssize_t writeInterrupted(void *, const char *buf, size_t size) {
  if (void (*at)() = g_atFirst) {
    // Cleared before the call, so a report written from inside it goes straight through instead of
    // calling it again.
    g_atFirst = nullptr;
    at();
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(g_fd, buf + done, size - done);
    // A partial write returns the bytes done; -1 means none went out.
    if (n <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

} // namespace

bool stderr_interrupted_by(int fd, void (*atFirstWrite)()) {
  g_fd = fd;
  g_atFirst = atFirstWrite;
  cookie_io_functions_t io{nullptr, writeInterrupted, nullptr, nullptr};
  FILE *err = fopencookie(nullptr, "w", io);
  if (!err) return false;
  setvbuf(err, nullptr, _IONBF, 0);
  stderr = err;
  return true;
}

} // namespace taltest
