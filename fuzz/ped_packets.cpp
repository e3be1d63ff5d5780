// Fuzz entry point: the pedestal's byte stream on the receive side, through
// ped_rcv's parser into the antenna status segment (held in memory).
//   byte 0: receive format (1..6; 5 takes servo-amplifier replies)
//   byte 1: bit 0 the parser is the angle master, bits 1-2 time-stamp use
//   bytes 2-9: four BITE units (id, packet length)
// The rest arrives in refills of at most 48 bytes, as from a serial line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "antenna_memory.h"
#include "fuzz_common.h"
#include "ped_rcv.h"
#include "pedpkt.h"

namespace {

constexpr size_t HEAD = 10;
FILE *g_log;

void adjust(ant_manual_setup &s, const uint8_t *bytes, size_t) {
  s.istatus_format = static_cast<uint16_t>(bytes[0] % 6 + 1);
  s.iAngleSource = bytes[1] & 1 ? 0 : 2;
  s.lUseTimeStamp = bytes[1] >> 1 & 1;
  s.lTimePacketUtc = bytes[1] >> 2 & 1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::quietReports();
  fuzzsupport::antMemoryAttach(ANT_PROG_PED_RCV);
  // Every receive format and every bit adjust reads.
  static const uint8_t samples[][HEAD] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 7}, {5, 3}};
  fuzzsupport::antMemoryPrepare(adjust, samples[0], sizeof samples / sizeof samples[0], HEAD);
  g_log = fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < HEAD || size > 64 * 1024) return 0;
  ant_status_shm *seg = fuzzsupport::antMemoryReset(adjust, data, HEAD);
  seg->BiteSetup.iunit_cnt = 4;
  for (int u = 0; u < 4; u++) {
    seg->BiteSetup.units[u].iunit_id = data[2 + 2 * u];
    seg->BiteSetup.units[u].iunit_length = data[3 + 2 * u];
  }
  const int format = data[0] % 6 + 1;
  ped_rcv_state s;
  if (!lPedRcvSetup(&s, &seg->Channel[0], -1, format, g_log)) abort();   // every format 1..6 is set up
  s.pChannel->iRcvReady = 1;

  size_t pos = HEAD;
  while (pos < size) {
    // A refill as ped_rcv's: consumed bytes leave the buffer first.
    memmove(s.buffer, s.buffer + s.iRead, static_cast<size_t>(s.iEnd - s.iRead));
    s.iEnd -= s.iRead;
    s.iRead = 0;
    size_t room = PED_RCV_BUFFER - static_cast<size_t>(s.iEnd);
    size_t n = room < PED_RCV_REFILL ? room : PED_RCV_REFILL;
    if (n > size - pos) n = size - pos;
    if (n == 0) abort();   // a full buffer that the parser cannot take from: the receiver would stall
    memcpy(s.buffer + s.iEnd, data + pos, n);
    s.iEnd += static_cast<int>(n);
    pos += n;
    s.pChannel->iBytesIn += static_cast<int>(n);
    MarkTimeMs(&s.iArrival);
    if (format == PED_FMT_SA3860)
      pedRcvParseServoReplies(&s);
    else
      pedRcvParseBuffered(&s);
    if (s.iRead < 0 || s.iRead > s.iEnd || s.iEnd > PED_RCV_BUFFER) abort();
  }
  if (s.pChannel->iBadPacketLen < 0 || s.pChannel->iBadPacketLen > 60) abort();
  if (s.pChannel->iOddPacketLen < 0 || s.pChannel->iOddPacketLen > 60) abort();
  return 0;
}
