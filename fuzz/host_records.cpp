// Fuzz entry point: the byte stream of kor8main's host link, through the
// receive splitter into the record decoder (antenna commands, BITE commands
// to the own units and the serial units, auxiliary control bits, chat).
//   byte 0: bits 0-1 the receive format (2 XMT02, 3 XMT01, 6 XMT05, 0 none),
//           bit 2 the host may command, bit 3 auxiliary control bits taken,
//           bit 4 the serial units enabled (their command hooks act)
//   byte 1: the auxiliary control id
// The rest arrives in chunks of at most 120 bytes, as from the link.
#include <cstdlib>
#include <cstring>

#include "fuzz_common.h"
#include "kor8main/host_link.h"
#include "kor8main/kor8main.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::quietReports();
  chatInWriteFd = -1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  constexpr size_t HEAD = 2;
  if (size < HEAD || size > 64 * 1024) return 0;
  static const uint8_t kFormats[4] = {2, 3, 6, 0};
  memset(&kor8Live, 0, sizeof kor8Live);
  kor8Live.isio_rcvfmt = kFormats[data[0] & 3];
  kor8Live.lsio_control_okay = (data[0] >> 2) & 1;
  kor8Live.lsio_recv_auxcntbite = (data[0] >> 3) & 1;
  kor8Live.isio_auxcntbite_id = data[1] & 0x7F;
  const uint32_t units = (data[0] >> 4) & 1;
  kor8Live.ldcu_inuse = kor8Live.ldau_inuse = kor8Live.lkavtcu_inuse = kor8Live.lappsys_inuse = units;
  kor8Live.lsio_send_intbite = kor8Live.lsio_send_adcbite = kor8Live.lsio_send_auxstsbite = 1;
  hostControl = 1;
  hostCounters = hostLinkCounters{};
  memset(hostAxisCommands, 0, sizeof hostAxisCommands);
  memset(controlIn, 0, sizeof controlIn);
  hostRcvReset();

  const uint8_t *p = data + HEAD;
  size_t left = size - HEAD;
  size_t highBytes = 0;
  for (size_t i = 0; i < left; i++) highBytes += p[i] >= 0x80;
  while (left > 0) {
    const size_t n = left < HOST_RECORD_MAX ? left : HOST_RECORD_MAX;
    hostRcvFeed(p, static_cast<int>(n));
    p += n;
    left -= n;
  }
  // Every byte counted; every counted record ended at a start or end byte or
  // at a full buffer; the decoded axis modes are the record's two.
  if (hostCounters.bytesIn != size - HEAD) abort();
  if (static_cast<size_t>(hostCounters.goodIn) + hostCounters.badIn > highBytes + (size - HEAD) / HOST_RECORD_MAX)
    abort();
  for (const hostAxisCommand &c : hostAxisCommands)
    if (c.mode != 0 && c.mode != HOST_AXIS_VELOCITY && c.mode != HOST_AXIS_POSITION) abort();
  return 0;
}
