// Fuzz entry point: the frame check of the host link's network receive loop
// (a datagram of the multicast group: 4 length digits, 8-byte tag, 4-byte
// address, payload).
//   byte 0: bit 0 the loop takes 'X' frames (else 'R')
//   bytes 1-4: this side's interface address (network order)
// The rest is the datagram.  Every verdict is checked against the frame
// layout worked out here independently.
#include <cstdlib>
#include <cstring>

#include "ant_netrcv.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::quietReports();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  constexpr size_t HEAD = 5;
  if (size < HEAD) return 0;
  const char letter = (data[0] & 1) ? 'X' : 'R';
  uint32_t own;
  memcpy(&own, data + 1, 4);
  size_t length = size - HEAD;
  if (length > PED_NETFRAME_MAX) length = PED_NETFRAME_MAX;
  // A copy of exactly the datagram's bytes, so that a read beyond it shows.
  uint8_t *frame = static_cast<uint8_t *>(malloc(length ? length : 1));
  memcpy(frame, data + HEAD, length);
  const int n = iNetFramePayload(frame, static_cast<int>(length), letter, own);

  int expected;
  if (length <= PED_NETFRAME_HEAD) {
    expected = NETFRAME_SMALL;
  } else {
    int digits = 0;
    bool decimal = true;
    for (int i = 0; i < 4; i++) {
      decimal = decimal && frame[i] >= '0' && frame[i] <= '9';
      digits = digits * 10 + (frame[i] - '0');
    }
    uint32_t address;
    memcpy(&address, frame + 12, 4);
    if (!decimal || static_cast<size_t>(digits) + PED_NETFRAME_HEAD != length) expected = NETFRAME_MISMATCH;
    else if (frame[4] != letter || (address != 0 && address != own)) expected = NETFRAME_FOREIGN;
    else expected = digits;
  }
  if (n != expected) abort();
  free(frame);
  return 0;
}
