// tscatch reassembly state machine.
#include "tscatch_state.h"

#include <cstdio>
#include <cstring>

#include "datatypes.h"
#include "ts_udp.h"
#include "zel8ts_reader.h"

namespace {

// Turns the sender's datagrams back into whole pulses with a small state machine. tscatchPacket
// sorts a packet by its label: info halves build up the pulse information, a header is accepted
// when it refers to that information, and data fragments are appended in order until the last one
// has the pulse stored. Everything between packets lives in tscatchState, so tscatchReset has to
// run before the first packet. A lost or unexpected piece drops the pulse concerned, and reception
// picks up again at a later header or info.
void reset_fragments(tscatchState *st) {
  st->iLastFrag = 0;
  st->nDataBytes = 0;
}

void info_packet(tscatchState *st, const uint8_t *pkt, size_t len) {
  uint8_t *assembled = reinterpret_cast<uint8_t *>(&st->assembled);
  char half = static_cast<char>(pkt[9]);
  if (half == '1' && len == TS_UDP_INF1_BYTES) {
    memcpy(assembled, pkt + TS_UDP_LABEL_BYTES, TS_UDP_INF1_DATA);
    // Must be read before the next line overwrites the phase.
    st->lFirstInfo = st->iPhase == TSCATCH_WAIT_INFO;
    st->iPhase = TSCATCH_INFO_HALF;
    ++st->nInf1Pkts;
  } else if (half == '2' && len == TS_UDP_INF2_BYTES) {
    if (st->iPhase == TSCATCH_INFO_HALF) {
      // Bytes beyond the part taken keep the zeros of the reset, so they cannot make the
      // comparison below see a change.
      memcpy(assembled + TS_UDP_INF1_DATA, pkt + TS_UDP_LABEL_BYTES, TS_UDP_INF2_TAKEN);
      // An unchanged resend leaves lNewInfo alone and so uses up no new info slot in the stream.
      if (st->lFirstInfo || memcmp(&st->assembled, &st->current, sizeof st->current) != 0) {
        st->current = st->assembled;
        st->lNewInfo = true;
      }
      st->iPhase = TSCATCH_WAIT_HDR;
    } else {
      fprintf(stderr, "\nMissing pulse info fragment\n");
    }
    ++st->nInf2Pkts;
  } else {
    fprintf(stderr, "\nBad pulse info fragment\n");
  }
}

void header_packet(tscatchState *st, const uint8_t *pkt) {
  // iLastSeq stays as it was, so the next header accepted counts as a skip.
  if (st->iPhase == TSCATCH_WAIT_INFO || st->iPhase == TSCATCH_INFO_HALF) return;
  memcpy(&st->hdr, pkt + TS_UDP_LABEL_BYTES, sizeof st->hdr);
  uint32_t seq = st->hdr.iSeqNum;
  // Unsigned arithmetic lets the sequence run from FFFFFFFF to 0 without a skip. After a reset
  // iLastSeq is 0, so a first header numbered 11 counts as one.
  bool skip = seq != st->iLastSeq + 1;
  if (st->lDebug) {
    if (skip) printf("\nSkip at: %8.8x skip count: %ld\n", seq, st->nSkips + 1);
    else if (st->hdr.iFlags & 2) printf("\nGap at: %8.8x\n", seq);
  }
  if (skip) {
    // The flag is stored with the pulse, so readers of the rebuilt stream see the gap too.
    st->hdr.iFlags |= 2;
    ++st->nSkips;
  }
  st->iLastSeq = seq;
  // iAqMode ties a pulse to its information. A different value means a set-up was missed, and
  // pulses are refused until a new one is complete.
  if (st->hdr.iAqMode == st->current.iAqMode) {
    st->iPhase = TSCATCH_HDR_OK;
  } else {
    printf("\nInfo Skip at: %8.8x\n", seq);
    st->iPhase = TSCATCH_WAIT_INFO;
  }
}

// A complete pulse: check its size and store it.
void store_pulse(tscatchState *st, zel8tsStream *stream) {
  const int sent = st->hdr.iNumVecs > 0 ? st->hdr.iNumVecs : 0;
  int vecs = sent;
  int channels = st->hdr.iVIQPerBin >= 2 ? 2 : 1;
  // Two 16-bit codes per bin and channel: 2 channels of 100 bins must have brought 800 bytes.
  if (st->nDataBytes != 4 * static_cast<size_t>(vecs) * channels) {
    printf("\nBad pulse data size at: %8.8x\n", st->hdr.iSeqNum);
    st->iPhase = TSCATCH_WAIT_HDR;
    return;
  }
  st->iPhase = TSCATCH_WRITTEN;
  if (st->lNewInfo) {
    st->lNewInfo = false;
    iTsPutPulseInfo(stream, &st->current);
  }
  // The stream calls work on a copy, so the received header keeps the sender's sequence number for
  // later messages.
  zel8PulseHdr hdr = st->hdr;
  if (!tal_ok(iTsAllocPulseIQ(stream, &hdr, hdr.iVIQPerBin, hdr.iMaxVecs))) return;
  // The reservation may be clamped; never write beyond it.
  if (vecs > hdr.iMaxVecs) vecs = hdr.iMaxVecs;
  const uint16_t *codes = reinterpret_cast<const uint16_t *>(st->data);
  for (int ch = 0; ch < channels && ch < hdr.iVIQPerBin; ++ch) {
    zel8tsIQ *iq = pTsPulseIQ(stream, &hdr, ch);
    // The distance between channels follows the bins sent, not the possibly clamped vecs. With 517
    // bins sent, channel 1 starts at code 1034.
    if (iq) unpackFloat16Table(reinterpret_cast<float *>(iq), codes + 2 * static_cast<size_t>(sent) * ch,
                               2 * vecs, 1);
  }
  hdr.iNumVecs = static_cast<int16_t>(vecs);
  iTsPutPulseHdr(stream, &hdr);
}

void data_packet(tscatchState *st, zel8tsStream *stream, const uint8_t *pkt, size_t len) {
  switch (st->iPhase) {
  case TSCATCH_WAIT_INFO: return;
  case TSCATCH_INFO_HALF:
  case TSCATCH_WAIT_HDR:
  case TSCATCH_WRITTEN:
    printf("\nData Skip %5.5s at: %8.8x, %d\n", reinterpret_cast<const char *>(pkt + 4), st->hdr.iSeqNum,
           st->iPhase);
    return;
  case TSCATCH_HDR_OK: reset_fragments(st); break;
  default: break;
  }
  st->iPhase = TSCATCH_DATA;
  auto two = [](const uint8_t *p) {
    return (p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9') ? (p[0] - '0') * 10 + (p[1] - '0') : -1;
  };
  // A short packet or a label without digits gives -1, which cannot equal the wanted number and so
  // falls into the sequence error below.
  int k = len >= TS_UDP_DATA_PREFIX ? two(pkt + 4) : -1;
  int n = len >= TS_UDP_DATA_PREFIX ? two(pkt + 7) : -1;
  if (k != st->iLastFrag + 1 || n < k) {
    printf("\nPacket sequence got: %d, wanted:%d\n", k, st->iLastFrag + 1);
    // The count starts over at 1, so the remaining fragments of the damaged pulse are refused as
    // well.
    reset_fragments(st);
    return;
  }
  size_t add = len - TS_UDP_DATA_PREFIX;
  if (st->nDataBytes + add > TSCATCH_DATA_BYTES) {
    printf("\nPacket overlay got: %d byte in packet:%d\n", static_cast<int>(st->nDataBytes + add), k);
    reset_fragments(st);
    return;
  }
  memcpy(st->data + st->nDataBytes, pkt + TS_UDP_DATA_PREFIX, add);
  st->nDataBytes += add;
  st->iLastFrag = k;
  if (k != n) return;
  store_pulse(st, stream);
  if (st->iPhase == TSCATCH_WRITTEN && ++st->nComplete >= 25) {
    st->nComplete = 0;
    if (st->lDebug)
      fprintf(stderr, "\rHdr Pkts: %ld, PInf1 %ld, PInf2 %ld, IQ Pkts %ld, bytes: %d", st->nHdrPkts, st->nInf1Pkts,
              st->nInf2Pkts, st->nDataPkts, static_cast<int>(len) - 4);
  }
}

} // namespace

void tscatchReset(tscatchState *st) {
  // The debug flag comes from the command line and has to survive the clearing.
  bool debug = st->lDebug;
  memset(static_cast<void *>(st), 0, sizeof *st);
  st->lDebug = debug;
  st->iPhase = TSCATCH_WAIT_INFO;
  st->lNewInfo = true;
  st->lFirstInfo = true;
}

void tscatchPacket(tscatchState *st, zel8tsStream *stream, const uint8_t *pkt, size_t len) {
  // A header of the wrong length falls through to the unknown packets. Ten bytes is the least
  // length accepted because info_packet reads the half's digit at offset 9.
  if (len >= 10 && memcmp(pkt, "PULSE HEAD", 10) == 0 && len == TS_UDP_HEAD_BYTES) {
    ++st->nHdrPkts;
    header_packet(st, pkt);
  } else if (len >= 10 && memcmp(pkt, "PULSE INF", 9) == 0) {
    info_packet(st, pkt, len);
  } else if (len >= 10 && memcmp(pkt, "DATA", 4) == 0) {
    ++st->nDataPkts;
    data_packet(st, stream, pkt, len);
  } else {
    printf("\nUnknown packet at: %8.8x\n", st->hdr.iSeqNum);
    ++st->nUnknownPkts;
  }
}
