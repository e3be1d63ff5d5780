// Two pseudo-terminals linked by a relay thread, like a null-modem cable.
#include "taltest/ptypair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace taltest {

namespace {

// Raw 8-bit line, so nothing is echoed or cooked before a driver sets its
// own line settings.
bool makeRaw(int fd) {
  termios t;
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  // CLOCAL ignores modem control lines, and CREAD enables receiving.
  t.c_cflag |= CLOCAL | CREAD;
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

} // namespace

bool PtyPair::open() {
  // Opening again first ends an earlier relay and its terminals, so no descriptor or thread is
  // lost.
  close();
  for (int i = 0; i < 2; i++) {
    // Non-blocking, so the relay cannot get stuck writing to an end that nobody reads.
    master_[i] = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_[i] < 0 || grantpt(master_[i]) != 0 || unlockpt(master_[i]) != 0) {
      perror("PtyPair: posix_openpt");
      close();
      return false;
    }
    char name[128];
    if (ptsname_r(master_[i], name, sizeof name) != 0) {
      perror("PtyPair: ptsname_r");
      close();
      return false;
    }
    name_[i] = name;
    slave_[i] = ::open(name, O_RDWR | O_NOCTTY);
    if (slave_[i] < 0 || !makeRaw(slave_[i])) {
      perror("PtyPair: slave end");
      close();
      return false;
    }
  }
  if (pipe(wake_) != 0) {
    perror("PtyPair: pipe");
    close();
    return false;
  }
  if (pthread_create(&thread_, nullptr, relayMain, this) != 0) {
    fputs("PtyPair: no relay thread\n", stderr);
    close();
    return false;
  }
  // Set only once the thread exists: close() on the failure paths above must not join a thread
  // that was never made.
  running_ = true;
  return true;
}

// The relay is woken and joined before any descriptor is closed, because it polls and reads them
// until it returns. Setting them to -1 makes a repeated call harmless.
void PtyPair::close() {
  if (running_) {
    const char c = 'x';
    ssize_t w = write(wake_[1], &c, 1);
    (void)w;
    pthread_join(thread_, nullptr);
    running_ = false;
  }
  for (int *fds : {master_, slave_, wake_}) {
    for (int i = 0; i < 2; i++) {
      if (fds[i] >= 0) ::close(fds[i]);
      fds[i] = -1;
    }
  }
  name_[0].clear();
  name_[1].clear();
}

void *PtyPair::relayMain(void *self) {
  static_cast<PtyPair *>(self)->relay();
  return nullptr;
}

void PtyPair::relay() {
  for (;;) {
    pollfd p[3] = {{master_[0], POLLIN, 0}, {master_[1], POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 3, 1000) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the data, so bytes still waiting when the cable is closed are not carried.
    if (p[2].revents) return;
    for (int i = 0; i < 2; i++) {
      if (!(p[i].revents & POLLIN)) continue;
      char buf[4096];
      ssize_t n = read(master_[i], buf, sizeof buf);
      // The cut is tested after the read, so those bytes are gone and do not arrive once the cable
      // is mended.
      if (n <= 0 || cut_) continue;
      // A full far end drops the rest, as an overrun line would.
      ssize_t done = 0;
      while (done < n) {
        ssize_t w = write(master_[1 - i], buf + done, static_cast<size_t>(n - done));
        if (w <= 0) break;
        done += w;
      }
      // Counts what the far end took: 100 bytes read and 60 accepted add 60.
      carried_[i] += done;
    }
  }
}

} // namespace taltest
