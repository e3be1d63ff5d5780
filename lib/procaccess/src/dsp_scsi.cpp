// The SCSI kind: a processor attached as a SCSI target, reached through the
// Linux generic SCSI driver's first interface (a 36-byte header before the
// 6-byte command block; the reply carries the same header before the data).
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dsp_private.h"

// The command block is placed directly behind this header, so another size would shift each byte
// the driver reads after it.
static_assert(sizeof(sg_header) == 36, "first-generation generic SCSI header");

static ssize_t sysWrite(int fd, const void *b, size_t n) { return write(fd, b, n); }
static ssize_t sysRead(int fd, void *b, size_t n) { return read(fd, b, n); }
// ioctl is variadic, so it needs a wrapper with fixed parameters to go into the table.
static int sysIoctl(int fd, unsigned long r, void *a) { return ioctl(fd, r, a); }
static const DspScsiPort kSystemPort = {sysWrite, sysRead, sysIoctl};
// All device traffic except open, lock and close goes through this table, which lets a test stand
// in for the device.
static DspScsiPort g_port = kSystemPort;

// The table is copied, so the caller's may go away afterwards; null restores the system calls.
void DspSetScsiPort(const DspScsiPort *port) { g_port = port ? *port : kSystemPort; }

// Sense key (low 5 bits of the first sense byte) to status.
static tal_status DspScsiStatus(uint8_t sense) {
  // The upper three bits are dropped, so 0x82 is treated as 2.
  switch (sense & 0x1F) {
    case 0: return TAL_SUCCESS;
    case 1: return DSP_SCSI_SENSE1;
    case 2: return DSP_SCSI_SENSE2;
    case 4: return DSP_SCSI_SENSE4;
    case 8: return DSP_SCSI_SENSE8;
    case 10: return DSP_SCSI_SENSE10;
    case 12: return DSP_SCSI_SENSE12;
    case 17: return DSP_SCSI_SENSE17;
    case 20: return DSP_SCSI_SENSE20;
    default: return DSP_SCSI_SENSE_OTHER;
  }
}

// Sends one command and waits for its reply. Reading 36 bytes makes a request of 36 + 6 = 42 bytes
// and a reply of 36 + 36 = 72; writing 4000 makes 4042 and 36. buf is filled only if the whole
// exchange succeeded.
tal_status DspScsiTransfer(int fd, void *buf, int length, bool readData, const uint8_t cdb[6]) {
  const size_t hdr = sizeof(sg_header);
  const size_t reqLen = hdr + 6 + (readData ? 0 : static_cast<size_t>(length));
  const size_t replyLen = hdr + (readData ? static_cast<size_t>(length) : 0);
  // One block serves both directions, so it has the size of the larger.
  uint8_t *req = static_cast<uint8_t *>(calloc(1, reqLen > replyLen ? reqLen : replyLen));
  if (!req) return tal_errno_status(ENOMEM);
  sg_header h{};
  h.pack_len = static_cast<int>(reqLen);
  h.reply_len = static_cast<int>(replyLen);
  memcpy(req, &h, hdr);
  memcpy(req + hdr, cdb, 6);
  if (!readData && length > 0) memcpy(req + hdr + 6, buf, static_cast<size_t>(length));

  tal_status s = TAL_SUCCESS;
  ssize_t n = g_port.write(fd, req, reqLen);
  sg_header back{};
  if (n < 0) s = tal_errno_status(errno);
  else if (static_cast<size_t>(n) != reqLen) s = tal_errno_status(EIO);
  if (tal_ok(s)) {
    // Clears the request so that none of its bytes can be taken for reply data.
    memset(req, 0, replyLen);
    n = g_port.read(fd, req, replyLen);
    if (n < 0) s = tal_errno_status(errno);
    else if (static_cast<size_t>(n) != replyLen) s = tal_errno_status(EIO);
    else {
      memcpy(&back, req, hdr);
      // Checked in order: the driver's own result first, then the sense byte, which means
      // something only when the driver reported no error.
      if (back.result == EBUSY) s = DSP_NO_REPLY;
      else if (back.result != 0) s = tal_errno_status(back.result);
      else s = DspScsiStatus(back.sense_buffer[0]);
    }
  }
  if (tal_ok(s) && readData && length > 0) memcpy(buf, req + hdr, static_cast<size_t>(length));
  free(req);
  return s;
}

// Chunks of at most 4000 bytes; a chunk that would leave 1..15 bytes is cut
// 16 bytes shorter, so the last transfer is never that small.
static int chunkOf(int rest) {
  // With 4010 bytes left, 4000 would leave 10, so 3984 are taken and 26 remain. With 4016 left,
  // the remainder is 16 and the chunk stays at 4000.
  int c = rest > 4000 ? 4000 : rest;
  int left = rest - c;
  if (left >= 1 && left <= 15) c -= 16;
  return c;
}

static tal_status transferWords(DspHandle *h, uint8_t *bytes, int total, bool readData, int *moved) {
  *moved = 0;
  while (*moved < total) {
    int c = chunkOf(total - *moved);
    // The length stands in bytes 3 and 4, high byte first: 4000 is 0x0FA0, giving 0x0F and 0xA0.
    uint8_t cdb[6] = {static_cast<uint8_t>(readData ? 0x08 : 0x0A), 0, 0, static_cast<uint8_t>(c >> 8),
                      static_cast<uint8_t>(c & 0xFF), 0};
    tal_status s = DspScsiTransfer(h->iFd, bytes + *moved, c, readData, cdb);
    if (!tal_ok(s)) return s;
    *moved += c;
  }
  return TAL_SUCCESS;
}

// got counts the words of the completed chunks even when a later chunk fails, so the start of the
// buffer is usable then.
tal_status DspScsiRead(DspHandle *h, uint16_t *words, int n, int *got) {
  int moved = 0;
  tal_status s = transferWords(h, reinterpret_cast<uint8_t *>(words), 2 * n, true, &moved);
  *got = moved / 2;
  return s;
}

tal_status DspScsiWrite(DspHandle *h, const uint16_t *words, int n) {
  int moved = 0;
  // The const can be cast away because a transfer with readData false only copies from the buffer.
  return transferWords(h, reinterpret_cast<uint8_t *>(const_cast<uint16_t *>(words)), 2 * n, false, &moved);
}

tal_status DspScsiStatusWord(DspHandle *h, uint16_t *word) {
  uint8_t reply[10] = {};
  const uint8_t cdb[6] = {0x1A, 0, 0, 0, 10, 0};
  tal_status s = DspScsiTransfer(h->iFd, reply, 10, true, cdb);
  // Only the first two of the ten bytes count. After a failed transfer word keeps its old value.
  if (tal_ok(s)) *word = (reply[0] != 0 || reply[1] != 0) ? 1 : 0;
  return s;
}

// Identification text: trailing blanks removed, unprintable bytes as ".".
static void idText(const uint8_t *p, int n, char *out) {
  // out needs n + 1 bytes. "ZEL6" followed by four blanks becomes "ZEL6"; blanks inside the text
  // stay.
  for (int i = 0; i < n; i++) out[i] = isprint(p[i]) ? static_cast<char>(p[i]) : '.';
  out[n] = '\0';
  for (int i = n - 1; i >= 0 && out[i] == ' '; i--) out[i] = '\0';
}

tal_status dsp_open_for_io(DspHandle *h) {
  const dsp_manual_setup &su = dspState().setup;
  char name[sizeof su.sdevice + 1] = {};
  memcpy(name, su.sdevice, sizeof su.sdevice);
  int fd = open(name, O_RDWR);
  if (fd < 0) {
    if (errno == ENOENT) return tal_status_args(DSP_NO_DEVICE, 1, name);
    return tal_errno_status_args(errno, 1, name);
  }
  // F_TLOCK does not wait, so a device held by another process is reported at once. The lock lasts
  // until the descriptor is closed.
  if (lockf(fd, F_TLOCK, 0) != 0) {
    close(fd);
    return tal_status_args(DSP_DEVICE_LOCKED, 1, name);
  }
  // From here on the handle holds the descriptor. The failures below return without closing it, so
  // that is left to whoever closes the handle.
  h->iFd = fd;
  h->iFlags |= DSP_FLAG_IO;
  // The driver counts this timeout in clock ticks, not seconds: 600 is 6 seconds at 100 ticks per
  // second.
  int timeout = 600;
  if (g_port.ioctl(fd, SG_SET_TIMEOUT, &timeout) != 0) return tal_errno_status_args(errno, 1, "dsp_open_for_io()");
  uint8_t inq[36] = {};
  const uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
  tal_status s = DspScsiTransfer(fd, inq, 36, true, cdb);
  if (!tal_ok(s)) return s;
  static const char *const products[4] = {"ZEL6    ", "ZEL6-2  ", "ZEL7    ", "ZEL8    "};
  int m = h->model.iModel;
  // The table starts at model 5, hence m - 5, and models outside the range are not checked.
  // Comparing all 8 characters, blanks included, keeps "ZEL6" from matching "ZEL6-2".
  if (m >= DSP_MODEL_ZEL6 && m <= DSP_MODEL_ZEL8 && memcmp(inq + 16, products[m - 5], 8) != 0) {
    char vend[9], prod[17];
    idText(inq + 8, 8, vend);
    idText(inq + 16, 16, prod);
    return tal_status_args(DSP_SCSI_PRODUCT, 3, "Vend:'%s' Prod:'%s'", vend, prod);
  }
  return TAL_SUCCESS;
}
