// The KX-44 TTY layer: one serial device interface over the card's own
// serializer (device name "kx44-tty0") and the system's serial ports.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kor8main/devices.h"
#include "tal/fdpoll.h"

namespace {

// The name must be exactly "kx44-tty0": the comparison takes the
// terminating zero along (ten bytes), so a longer or shorter name is a
// system port.
bool cardName(const char *name) { return strcmp(name, KX44_TTY_NAME) == 0; }

// A stream, where there is one, wins over iFd; its descriptor is used directly, past the stream's
// own buffer.
int readFd(const tty_handle *h) { return h->pRead ? fileno(h->pRead) : h->iFd; }
int writeFd(const tty_handle *h) { return h->pWrite ? fileno(h->pWrite) : h->iFd; }

} // namespace

bool lVezCardTTYName(const char *name) { return name && cardName(name); }

// For the card the device is copied into the handle before the unit is tested, since the later
// calls pick card or system port by h->device.sName. An iFd of -1 keeps such a handle from naming
// a descriptor.
tal_status iVezOpenTTYDev(Kx44Unit *unit, tty_handle *h, const tty_device *d) {
  if (!cardName(d->sName)) return iTtyOpen(h, d);
  memset(h, 0, sizeof *h);
  h->device = *d;
  h->iFd = -1;
  if (!unit) return VEZ_TTY_NO_CARD;
  tal_status st = iKx44SerializerConfigUnit(unit, reinterpret_cast<const uint8_t *>(&h->device));
  if (st == TAL_SUCCESS) h->lOpen = 1;
  return st;
}

tal_status iVezCloseTTYDev(Kx44Unit *unit, tty_handle *h) {
  if (!cardName(h->device.sName)) return iTtyClose(h);
  // Cleared before the unit is tested, so the handle counts as closed even without a card.
  h->lOpen = 0;
  if (!unit) return VEZ_TTY_NO_CARD;
  return iKx44SerializerConfigUnit(unit, nullptr);
}

// Returns the full length or 0: after an error part of the data may already have gone out, but
// that is not reported.
int iVezWriteTTYDev(Kx44Unit *unit, tty_handle *h, const void *data, int length) {
  if (length <= 0) return 0;
  if (cardName(h->device.sName)) {
    if (!unit) return 0;
    Kx44SerializerWrite(unit, static_cast<const uint8_t *>(data), length);
    return length;
  }
  const int fd = writeFd(h);
  if (fd < 0) return 0;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  int done = 0;
  while (done < length) {
    ssize_t w = write(fd, p + done, static_cast<size_t>(length - done));
    if (w < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so it is reported as EIO; ending here also keeps the
    // loop from spinning without progress.
    if (w <= 0) {
      tal_report_status_short(tal_errno_status_args(w < 0 ? errno : EIO, 1, "iVezWriteTTYDev()"));
      return 0;
    }
    done += static_cast<int>(w);
  }
  return done;
}

// 0 stands for end of file, a failed read and a missing card alike, so a caller cannot tell them
// apart.
int iVezReadTTYDev(Kx44Unit *unit, tty_handle *h, void *buffer, int size) {
  if (size <= 0) return 0;
  if (cardName(h->device.sName)) return unit ? Kx44SerializerRead(unit, static_cast<uint8_t *>(buffer), size) : 0;
  const int fd = readFd(h);
  if (fd < 0) return 0;
  ssize_t n;
  do n = read(fd, buffer, static_cast<size_t>(size));
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    tal_report_status_short(tal_errno_status_args(errno, 1, "iVezReadTTYDev()"));
    return 0;
  }
  return static_cast<int>(n);
}

bool lVezTTYDevReady(Kx44Unit *unit, tty_handle *h) {
  if (cardName(h->device.sName)) return unit && iKx44SerializerQueued(unit) >= 1;
  const int fd = readFd(h);
  return fd >= 0 && lReadReadyFD(fd, 0);
}
