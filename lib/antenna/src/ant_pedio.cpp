// Pedestal byte I/O: link input into a packet buffer, packet output to a
// descriptor, a UDP frame or the simulator FIFOs, and the small packet checks.
#include "ant_pedio.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ant_link.h"
#include "tal/bytefifo.h"
#include "tal/timer.h"

namespace {

constexpr int SIM_POLL_US = 50000;      // simulator side waits for daemon bytes
constexpr int DAEMON_POLL_US = 20000;   // a daemon waits for simulator bytes

// The FIFO this process reads and the one it writes: the simulator side
// (program types 5 and 6) reads PedToSim and writes SimToPed, a daemon the other way.
uint16_t *inputFifo(ant_status_shm *s) { return lAntSimulatorSide() ? s->PedToSimFifo : s->SimToPedFifo; }
uint16_t *outputFifo(ant_status_shm *s) { return lAntSimulatorSide() ? s->SimToPedFifo : s->PedToSimFifo; }

int interfaceType() {
  const ant_manual_setup *setup = pAntActiveSetup();
  return setup ? setup->iInterfaceType : -1;
}

[[noreturn]] void fatalRead(int err) {
  tal_report_status(tal_errno_status_args(err, 1, "iAntReadInput()"), TAL_REPORT_FATAL);
  exit(1);
}

} // namespace

int iAntReadInput(int fd, uint8_t *buffer, int *consumed, int *filled, int size) {
  if (*filled < 0) *filled = 0;
  if (*consumed > 0) {
    if (*consumed >= *filled) {
      *filled = 0;
    } else {
      memmove(buffer, buffer + *consumed, static_cast<size_t>(*filled - *consumed));
      *filled -= *consumed;
    }
  }
  *consumed = 0;
  if (size <= 0) return *filled;   // nothing asked for: a read of 0 would look like an end of input

  int got;
  if (fd < 0) {
    ant_status_shm *s = pAntStatus();
    if (!s) return -1;
    uint16_t *fifo = inputFifo(s);
    int pause = lAntSimulatorSide() ? SIM_POLL_US : DAEMON_POLL_US;
    while (bfifo_count(fifo) <= 0) tal_microSleepLong(pause);
    got = bfifo_read_array(fifo, reinterpret_cast<char *>(buffer + *filled), size);
  } else if (interfaceType() == ANT_IF_PEDEXPORT) {
    got = iSocketReadAndKeepalive(fd, buffer + *filled, size);
  } else {
    ssize_t r;
    do r = read(fd, buffer + *filled, static_cast<size_t>(size));
    while (r < 0 && errno == EINTR);
    if (r <= 0) fatalRead(r < 0 ? errno : EPIPE);   // an end of input has no errno of its own
    got = static_cast<int>(r);
  }
  if (got > 0) *filled += got;
  return *filled;
}

int iAntWritePacket(int fd, const uint8_t *bytes, int length, const char *tag, uint32_t address) {
  if (length <= 0) return 0;
  if (fd >= 0) {
    if (interfaceType() == ANT_IF_NETWORK) return iAntNetWrite(fd, bytes, length, tag, address);
    ssize_t r;
    do r = write(fd, bytes, static_cast<size_t>(length));
    while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
  }
  ant_status_shm *s = pAntStatus();
  if (!s) return 0;
  uint16_t *fifo = outputFifo(s);
  if (bfifo_space(fifo) < length) return 0;
  return bfifo_write_array(fifo, bytes, length) == length ? length : 0;
}

int iAntNetWrite(int fd, const uint8_t *bytes, int length, const char *tag, uint32_t address) {
  // "%04d" has room for 9,999 but one datagram for 1,456: longer payloads are refused.
  if (length < 1 || length > PED_NETFRAME_PAYLOAD_MAX) return 0;
  ped_netframe head;
  memset(&head, 0, sizeof head);
  char digits[8];
  snprintf(digits, sizeof digits, "%04d", length);
  memcpy(head.sLength, digits, sizeof head.sLength);
  if (tag) memcpy(head.sTag, tag, strnlen(tag, sizeof head.sTag));   // 8 long: not terminated
  head.iAddress = address;
  iovec parts[2] = {{&head, sizeof head}, {const_cast<uint8_t *>(bytes), static_cast<size_t>(length)}};
  ssize_t r;
  do r = writev(fd, parts, 2);
  while (r < 0 && errno == EINTR);
  return r == PED_NETFRAME_HEAD + length ? length : 0;
}

int lBinaryPacketOk(const uint8_t *bytes, int length) {
  if (!bytes || length < 1 || bytes[length - 1] != 0xFF) return 0;
  for (int i = 1; i < length - 1; i++)
    if (bytes[i] & 0x80) return 0;
  return 1;
}

int lServoAmpReply(const uint8_t *text, int length) {
  return text && length > 3 && text[0] == '@' && text[1] == '8' && text[length - 2] == '\r' &&
         text[length - 1] == '\n';
}

int iPacketTimeTag(const uint8_t *p, int format) {
  // Two 7-bit digits, low first; the masks keep the tag to 14 bits.
  switch (format) {
  case 1: return ((p[31] & 0x7F) << 7) | (p[30] & 0x7F);
  case 2:
  case 4:
  case 6: return ((p[14] & 0x7F) << 7) | (p[13] & 0x7F);
  default: return 0;
  }
}

void antGetBitePacket(uint8_t *buffer, int size, int *length) {
  *length = 0;
  ant_status_shm *s = pAntStatus();
  if (!s) return;
  int n = s->iBitePacketLen;
  if (n > static_cast<int>(sizeof s->sBitePacket)) n = sizeof s->sBitePacket;
  if (n > size) n = size;
  if (n < 0) n = 0;
  memcpy(buffer, s->sBitePacket, static_cast<size_t>(n));
  *length = n;
  s->iBitePacketLen = 0;
}
