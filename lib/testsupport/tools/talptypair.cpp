// A null-modem cable of two pseudo-terminals for trying a serial unit driver
// against its simulator by hand: prints the two device names on one line
// and carries bytes between them until its standard input ends or a stop
// signal comes.
//   talptypair            ->  /dev/pts/7 /dev/pts/8
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "taltest/ptypair.h"

namespace {
volatile sig_atomic_t g_stop = 0;
void onStop(int) { g_stop = 1; }
} // namespace

int main() {
  taltest::PtyPair pair;
  if (!pair.open()) return 1;
  printf("%s %s\n", pair.nameA().c_str(), pair.nameB().c_str());
  fflush(stdout);
  struct sigaction sa {};
  sa.sa_handler = onStop;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  while (!g_stop) {
    pollfd p{0, POLLIN, 0};
    int r = poll(&p, 1, 200);
    if (r > 0) {
      char b[256];
      if (read(0, b, sizeof b) <= 0) break;   // end of input: done
    }
  }
  pair.close();
  return 0;
}
