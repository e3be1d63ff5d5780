// Fuzz entry point: the datagrams of the live (I,Q) stream as tscatch takes
// them (pulse information halves, headers, data fragments), written into a
// stream held in this process's memory.  The input is a run of datagrams,
// each a 2-byte little-endian length (cut to one datagram's most bytes) and
// its bytes; after the run, readers walk what the datagrams left in the
// stream.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_common.h"
#include "ts_udp.h"
#include "tscatch_state.h"
#include "zel8ts_reader.h"

namespace {

// A stream handle as the attach builds it, over memory of this process:
// unit 0, both channels in rings of the smallest size, this process the
// active writer (writer 3, tscatch).
constexpr int RING_VECS = ZEL8TS_MIN_VECS;
zel8tsStream g_stream;
zel8tsCtrl *g_ctrl;
zel8tsData *g_ring[2];
tscatchState *g_state;

void resetStream() {
  memset(static_cast<void *>(g_ctrl), 0, sizeof *g_ctrl);
  g_ctrl->iActiveWriter = TS_WRITER_TSCATCH;
  g_ctrl->iSelectedWriter = TS_WRITER_TSCATCH;
  for (zel8tsData *r : g_ring) r->iWriteOffset = 0, r->iWrapCount = 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::quietReports();
  if (!freopen("/dev/null", "w", stdout)) return 0;   // tscatch's progress lines
  g_ctrl = static_cast<zel8tsCtrl *>(calloc(1, sizeof(zel8tsCtrl)));
  for (zel8tsData *&r : g_ring) r = static_cast<zel8tsData *>(calloc(1, zel8tsDataBytes(RING_VECS)));
  g_stream.iUnit = 0;
  g_stream.iWriterId = TS_WRITER_TSCATCH;
  g_stream.iWriterLockFd = 1 << 20;   // marks the handle as the writer; never used as a descriptor
  g_stream.iUnitMutexFd = -1;
  g_stream.nIQDVecs = RING_VECS;
  g_stream.pCtrl = g_ctrl;
  g_stream.pData[0] = g_ring[0];
  g_stream.pData[1] = g_ring[1];
  g_state = new tscatchState;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 20) return 0;
  resetStream();
  g_state->lDebug = size > 0 && (data[0] & 1);
  tscatchReset(g_state);
  size_t pos = size > 0 ? 1 : 0;
  while (pos + 2 <= size) {
    size_t len = data[pos] | static_cast<size_t>(data[pos + 1]) << 8;
    pos += 2;
    if (len > TS_UDP_MAX_BYTES) len = TS_UDP_MAX_BYTES;
    if (len > size - pos) len = size - pos;
    if (len == 0) continue;
    // Each datagram in a buffer of its own length, as recv() leaves it.
    std::unique_ptr<uint8_t[]> pkt(new uint8_t[len]);
    memcpy(pkt.get(), data + pos, len);
    pos += len;
    tscatchPacket(g_state, &g_stream, pkt.get(), len);
  }
  // What a reader of the stream does with the pulses that were written.
  uint32_t newest = iTsNewestSeq(&g_stream);
  zel8PulseHdr *hdrs[64];
  int n = iTsPulseHdrs(&g_stream, hdrs, newest, 64);
  for (int i = 0; i < n; i++) {
    if (!lTsPulseValid(&g_stream, hdrs[i]->iSeqNum)) continue;
    for (int ch = 0; ch < hdrs[i]->iVIQPerBin && ch < 2; ch++)
      fMaxSamplePower(pTsPulseIQ(&g_stream, hdrs[i], ch), hdrs[i]->iNumVecs > 0 ? hdrs[i]->iNumVecs : 0);
    pTsPulseInfoOf(&g_stream, hdrs[i]);
  }
  return 0;
}
