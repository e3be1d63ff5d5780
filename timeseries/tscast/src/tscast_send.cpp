// tscast batch sender: pulse information when it changes or every 2 s,
// then per pulse the header packet and its data fragments.
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "datatypes.h"
#include "tal/timerec.h"
#include "ts_udp.h"
#include "tscast.h"
#include "zel8ts_reader.h"

namespace {

// Sends one run of pulses per call: pulse information when due, then for each pulse a header
// packet and its numbered data fragments. Headers are collected from the stream, samples are
// packed into a static buffer and cut into packets there. The static buffers allow one call at a
// time. The state carries the next sequence number and the last information sent from call to
// call.
constexpr int kBatchMost = 500;
constexpr uint32_t kInfoResendMs = 2001;

void send_info(tscastState *st, const zel8PulseInfo *info) {
  static uint8_t inf1[TS_UDP_INF1_BYTES];
  static uint8_t inf2[TS_UDP_INF2_BYTES];
  tsUdpPulseInfoPackets(info, inf1, inf2);
  send(st->iSocket, inf1, sizeof inf1, 0);   // losses show at the receiver
  send(st->iSocket, inf2, sizeof inf2, 0);
}

// Packs channel 0 and, for two or more channels, channel 1; returns the bytes.
size_t pack_pulse(const tscastState *st, const zel8PulseHdr *hdr, uint16_t *codes) {
  int vecs = hdr->iNumVecs;
  // Limits the count taken from the header: -1 packs nothing, and a count that is too large cannot
  // run past the code buffer.
  if (vecs < 0) vecs = 0;
  if (vecs > ZEL8_MAX_PULSE_VECS) vecs = ZEL8_MAX_PULSE_VECS;
  int channels = hdr->iVIQPerBin > 1 ? 2 : 1;
  size_t n = 0;
  for (int ch = 0; ch < channels; ++ch) {
    const zel8tsIQ *iq = pTsPulseIQ(st->stream, hdr, ch);
    if (iq) packFloat16(codes + n, reinterpret_cast<const float *>(iq), 2 * vecs, 1);
    else memset(codes + n, 0, 4 * static_cast<size_t>(vecs));
    n += 2 * static_cast<size_t>(vecs);
  }
  // Codes are two bytes each: 100 vectors in two channels give n = 400 and 800 bytes.
  return 2 * n;
}

} // namespace

void tscastPrintRangeSummary(const zel8PulseInfo *info) {
  int count = 0, first = -1, last = -1;
  // The mask has 512 words of 16 bits; bin 163 is bit 3 of word 10.
  for (int b = 0; b < 8192; ++b)
    if (info->iRangeMask[b / 16] & (1u << (b % 16))) {
      if (first < 0) first = b;
      last = b;
      ++count;
    }
  // Metres to kilometres: at 125 m, bin 8 lies at 1.000km.
  double res = info->fRangeMaskRes * 0.001;
  if (count == 0) printf("  There are no valid range bins being acquired\n");
  else if (count == 1) printf("  There is one range bin located at %.3fkm\n", first * res);
  else
    printf("  There are %d bins ranging from %.3fkm to %.3fkm, Aq:%d\n", count, first * res, last * res,
           info->iAqMode);
  printf("\n");
}

void tscastSendBatch(tscastState *st, uint32_t now) {
  static zel8PulseHdr *hdrs[kBatchMost];
  static uint16_t codes[TS_UDP_PACK_BYTES / 2];
  static uint8_t packet[TS_UDP_MAX_BYTES];
  int waiting = iTsRunForward(st->stream, st->iNext);
  uint32_t age = iTsPulseAgeMs(st->stream, st->iNext);
  int n = iTsCollectRun(st->stream, hdrs, st->iNext, kBatchMost);
  bool changed = false;
  // iSlot starts at -1, so the first pulse counts as a change.
  if (n > 0 && hdrs[0]->iAqMode != st->iSlot) {
    st->iSlot = hdrs[0]->iAqMode;
    changed = true;
    if (st->lDebug) printf("\nNew (I,Q) Acquisition Section (%d)\n", st->iSlot);
  }
  // The unsigned difference stays right when the millisecond clock wraps.
  if (n > 0 && (changed || !st->lInfoSent || ElapsedMsClamp(now - st->iInfoSentMs) >= kInfoResendMs)) {
    const zel8PulseInfo *info = pTsPulseInfoOf(st->stream, hdrs[0]);
    if (info) {
      send_info(st, info);
      st->iInfoSentMs = now;
      st->lInfoSent = true;
      if (st->lDebug) tscastPrintRangeSummary(info);
    }
  }
  if (st->lDebug) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    double t = (tv.tv_sec - st->iStartSec) + tv.tv_usec * 1e-6;
    printf("Now:%6.3f  Seq:%8.8X   Fwd:%5d   Get:%3d   Age:%4d", t, st->iNext, waiting, n,
           static_cast<int>(age));
    if (n > 0)
      printf("  UTC:%.3f", (hdrs[0]->iTimeUTC - static_cast<double>(st->iStartSec)) + hdrs[0]->iMSecUTC * 0.001);
    printf("\n");
  }
  for (int i = 0; i < n; ++i) {
    zel8PulseHdr hdr;
    // Works on a copy, so the sample count and sequence number stay the same while the stream
    // moves on.
    memcpy(&hdr, hdrs[i], sizeof hdr);
    size_t bytes = pack_pulse(st, &hdr, codes);
    // Only reports the gap; lAnySent keeps the first pulse from being taken for one.
    if (st->lAnySent && hdr.iSeqNum != st->iLastSent + 1) fprintf(stderr, "Sequence number skip\n");
    uint8_t head[TS_UDP_HEAD_BYTES];
    tsUdpPulseHdrPacket(&hdr, head);
    // Samples overwritten while they were packed are not sent.
    if (!lTsPulseValid(st->stream, hdr.iSeqNum)) continue;
    send(st->iSocket, head, sizeof head, 0);
    int frags = iTsUdpFragmentCount(bytes);
    if (frags <= TS_UDP_MAX_FRAGMENTS)
      for (int k = 1; k <= frags; ++k) {
        size_t len = iTsUdpFragment(packet, reinterpret_cast<const uint8_t *>(codes), bytes, k, frags);
        send(st->iSocket, packet, len, 0);
      }
    st->iLastSent = hdr.iSeqNum;
    st->lAnySent = true;
  }
  // Moves past the whole run, including pulses dropped above, so these are not tried again.
  st->iNext += static_cast<uint32_t>(n);
}
