// Serial lines and FIFO pairs as standard I/O streams.
#include "tal/serial.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tal/fdpoll.h"

namespace {

// The standard rate for a requested speed; 1800 is never chosen.
speed_t speedCode(int32_t baud) {
  static constexpr struct {
    int32_t from;
    speed_t code;
  } rates[] = {{115200, B115200}, {57600, B57600}, {38400, B38400}, {19200, B19200}, {9600, B9600},
               {4800, B4800},     {2400, B2400},   {1200, B1200},   {600, B600}};
  for (const auto &r : rates)
    if (baud >= r.from) return r.code;
  return B300;
}

bool isFifoPairName(const char *name) {
  size_t len = strlen(name);
  return len > 2 && name[len - 2] == '-' && (name[len - 1] == 'x' || name[len - 1] == 'y');
}

// Clean-up of a failed device open: the errno status with the name; closing
// the descriptor also drops the lock.
tal_status failDevice(tty_handle *h, int fd) {
  int err = errno;
  close(fd);
  tal_status st = tal_errno_status_args(err, 1, h->device.sName);
  memset(h, 0, sizeof *h);
  return st;
}

} // namespace

tal_status iTtyOpen(tty_handle *h, const tty_device *d) {
  memset(h, 0, sizeof *h);
  h->device = *d;
  h->device.sName[sizeof h->device.sName - 1] = '\0';
  h->iFd = -1;
  // The controlling terminal is never locked.
  if (h->device.lLock && strcmp(h->device.sName, "/dev/tty") == 0) h->device.lLock = 0;

  unsigned char first = static_cast<unsigned char>(h->device.sName[0]);
  if (first <= 0x20 || first >= 0x7F) return TAL_SUCCESS;   // no line configured

  if (isFifoPairName(h->device.sName)) {
    h->lTty = 0;
    h->device.lLock = 0;
    return iTtyOpenFifoPair(h);
  }
  h->lTty = 1;
  return iTtyOpenDevice(h);
}

tal_status iTtyOpenDevice(tty_handle *h) {
  const tty_device &d = h->device;
  // A one-way line is opened one way only; nothing is created or truncated.
  const int access = d.lWriteOnly ? O_WRONLY : d.lReadOnly ? O_RDONLY : O_RDWR;
  int fd = open(d.sName, access | O_NOCTTY);
  if (fd < 0) {
    tal_status st = tal_errno_status_args(errno, 1, d.sName);
    memset(h, 0, sizeof *h);
    return st;
  }
  if (!isatty(fd)) {
    close(fd);
    tal_status st = tal_status_args(TAL_TTY_NOT_TTY, 1, d.sName);
    memset(h, 0, sizeof *h);
    return st;
  }
  if (d.lLock && lockf(fd, F_TLOCK, 0) != 0) {
    close(fd);
    tal_status st = tal_status_args(TAL_TTY_LOCKED, 1, d.sName);
    memset(h, 0, sizeof *h);
    return st;
  }

  if (!d.lKeepSettings) {
    if (tcgetattr(fd, &h->saved) != 0) return failDevice(h, fd);
    termios t;
    memset(&t, 0, sizeof t);
    t.c_cflag = CS8 | CREAD | CLOCAL;
    if (d.iParity == 1) t.c_cflag |= PARENB | PARODD;
    else if (d.iParity == 2) t.c_cflag |= PARENB;
    if (d.iBaud != 0) {
      cfsetispeed(&t, speedCode(d.iBaud));
      cfsetospeed(&t, speedCode(d.iBaud));
    }
    t.c_iflag = IGNPAR;   // bytes with framing or parity errors are dropped
    if (d.cInterrupt) {
      t.c_lflag = ISIG;
      t.c_cc[VINTR] = d.cInterrupt;
    }
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcflush(fd, TCIOFLUSH);
    if (tcsetattr(fd, TCSANOW, &t) != 0) return failDevice(h, fd);
  }

  if (d.lWriteOnly) {
    h->pWrite = fdopen(fd, "w");
    if (!h->pWrite) return failDevice(h, fd);
  } else if (d.lReadOnly) {
    h->pRead = fdopen(fd, "r");
    if (!h->pRead) return failDevice(h, fd);
  } else {
    int rd = dup(fd);
    if (rd < 0) return failDevice(h, fd);
    h->pRead = fdopen(rd, "r");
    if (!h->pRead) {
      int err = errno;
      close(rd);
      errno = err;
      return failDevice(h, fd);
    }
    h->pWrite = fdopen(fd, "w");
    if (!h->pWrite) {
      int err = errno;
      fclose(h->pRead);
      errno = err;
      return failDevice(h, fd);
    }
  }
  h->iFd = fd;
  h->lOpen = 1;
  return TAL_SUCCESS;
}

tal_status iOpenFifoStream(FILE **stream, const char *path, const char *mode) {
  *stream = nullptr;
  // Read-write, so opening a FIFO does not wait for the other end.
  int fd = open(path, O_RDWR | O_NOCTTY);
  if (fd < 0) return tal_errno_status_args(errno, 1, path);
  struct stat s;
  if (fstat(fd, &s) != 0) {
    int err = errno;
    close(fd);
    return tal_errno_status_args(err, 1, path);
  }
  if (!S_ISFIFO(s.st_mode)) {
    close(fd);
    return tal_status_args(TAL_TTY_NOT_FIFO, 1, path);
  }
  FILE *f = fdopen(fd, mode);
  if (!f) {
    int err = errno;
    close(fd);
    return tal_errno_status_args(err, 1, path);
  }
  *stream = f;
  return TAL_SUCCESS;
}

tal_status iTtyOpenFifoPair(tty_handle *h) {
  // BASE-x writes into BASE-x and reads BASE-y; its peer BASE-y the other way round.
  char partner[sizeof h->device.sName];
  strcpy(partner, h->device.sName);
  size_t len = strlen(partner);
  partner[len - 1] = partner[len - 1] == 'x' ? 'y' : 'x';

  // As for a device, write only wins when both one-way flags are set.
  const bool wantWrite = h->device.lWriteOnly || !h->device.lReadOnly;
  const bool wantRead = !h->device.lWriteOnly;
  tal_status st = TAL_SUCCESS;
  if (wantWrite) st = iOpenFifoStream(&h->pWrite, h->device.sName, "w");
  if (tal_ok(st) && wantRead) {
    st = iOpenFifoStream(&h->pRead, partner, "r");
    if (!tal_ok(st) && h->pWrite) fclose(h->pWrite);
  }
  if (!tal_ok(st)) {
    memset(h, 0, sizeof *h);
    return st;
  }
  h->lOpen = 1;
  return TAL_SUCCESS;
}

tal_status iTtyClose(tty_handle *h) {
  if (!h->lOpen) return TAL_SUCCESS;
  tal_status st = TAL_SUCCESS;
  if (h->lTty && !h->device.lKeepSettings && tcsetattr(h->iFd, TCSANOW, &h->saved) != 0)
    st = tal_errno_status(errno);
  if (h->lTty && h->device.lLock && lockf(h->iFd, F_ULOCK, 0) != 0) st = tal_errno_status(errno);
  if (h->pRead && fclose(h->pRead) != 0) st = tal_errno_status(errno);
  if (h->pWrite && fclose(h->pWrite) != 0) st = tal_errno_status(errno);
  memset(h, 0, sizeof *h);
  return st;
}

void TtyDrain(tty_handle *h) {
  if (!h->lOpen || !h->lTty || !h->pWrite) return;
  fflush(h->pWrite);   // bytes still in the stream's buffer count as written
  tcdrain(fileno(h->pWrite));
}

void TtyFlushInput(tty_handle *h) {
  if (!h->lOpen || !h->pRead) return;
  __fpurge(h->pRead);
  int fd = fileno(h->pRead);
  char discard[500];
  while (lReadReadyFD(fd, 0)) {
    if (read(fd, discard, sizeof discard) <= 0) break;   // end of input: nothing more to drop
  }
}
