// Byte serializer of the KX-44: configuration, and bytes moved one ioctl
// at a time.
#include <cerrno>
#include <cmath>
#include <cstring>

#include "vez/vez.h"

// Sets up the serial port through the card's registers and one ioctl, then moves bytes with an
// ioctl each. Configuration clears the control register first and writes the divisor only after
// the driver has accepted the settings; with a null ttySetup the register stays 0. Write and queue
// errors are reported here and not returned to the caller.
tal_status iKx44SerializerConfig(VezSerializer *ser, const uint8_t *ttySetup) {
  vez_wr(ser->ctl, 0);
  for (int i = 0; i < 32; i++) vez_wr(ser->data, 0xFFFFFFFF);

  int32_t word[10] = {ttySetup ? 1 : 0, ser->iCtlOffset, ser->iDataOffset, ser->iThird, 0, 0, 0, 0, 12, 32};
  int32_t baud = 0;
  if (ttySetup) {
    // Copied bytewise because the setup block has no guaranteed alignment.
    memcpy(&baud, ttySetup + 160, 4);
    word[4] = baud;
    word[5] = ttySetup[164];
    word[6] = static_cast<int8_t>(ttySetup[170]);
    word[7] = ttySetup[169];
  }
  if (vez_ioctl(ser->iFd, RDAIOC_SERCONFIG, reinterpret_cast<uintptr_t>(word)) < 0)
    return tal_errno_status_args(errno, 1, "iKx44SerializerConfig()");
  if (ttySetup) {
    // Reachable rates are 19200 / k for k = 1..16; a zero or negative rate
    // takes the slowest instead of dividing by zero.
    int divisor = baud > 0 ? static_cast<int>(std::floor(19200.0 / baud + 0.5)) : 16;
    if (divisor < 1) divisor = 1;
    if (divisor > 16) divisor = 16;
    // The field holds the divisor less one: 9600 baud gives divisor 2 and stores 1.
    vez_wr(ser->ctl, (static_cast<uint32_t>(divisor - 1) & 15) << 4 | (ser->iLineBits & 3));
  }
  return TAL_SUCCESS;
}

void VezSerializerWrite(VezSerializer *ser, const uint8_t *bytes, int count) {
  for (int i = 0; i < count; i++) {
    if (vez_ioctl(ser->iFd, RDAIOC_SERWRITE, bytes[i]) < 0) {
      tal_report_status(tal_errno_status_args(errno, 1, "VezSerializerWrite()"), 0);
      // The remaining bytes are dropped at the first failure.
      return;
    }
  }
}

int VezSerializerQueued(VezSerializer *ser, int direction) {
  int r = vez_ioctl(ser->iFd, RDAIOC_SERQUEUED, static_cast<uintptr_t>(direction));
  if (r < 0) {
    tal_report_status(tal_errno_status_args(errno, 1, "VezSerializerQueued()"), 0);
    return 0;
  }
  return r;
}

// Larger requests are cut to what is queued, but at least one read is tried even when the queue is
// empty. Returns the bytes stored before any error.
int VezSerializerRead(VezSerializer *ser, uint8_t *buffer, int size) {
  int n = size;
  if (size >= 2) {
    n = VezSerializerQueued(ser, 1);
    if (n < 1) n = 1;
    if (n > size) n = size;
  }
  int got = 0;
  for (; got < n; got++) {
    int r = vez_ioctl(ser->iFd, RDAIOC_SERREAD, 0);
    if (r < 0) {
      tal_report_status(tal_errno_status_args(errno, 1, "VezSerializerRead()"), 0);
      break;
    }
    buffer[got] = static_cast<uint8_t>(r);
  }
  return got;
}
