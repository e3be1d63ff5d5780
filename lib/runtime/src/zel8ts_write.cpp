// The writer operations: sample space, samples, headers and pulse infos.
//
// A header becomes visible to readers only complete: the slot's valid bit is
// cleared before the copy and set after it, and iHeadSlot advances last.  In
// a data ring the wrap count is stored before the write offset, and readers
// load the offset first, so a reader never pairs a new offset with an old
// wrap count (which would make overwritten samples look intact).
#include <atomic>
#include <cstring>

#include "tal/timerec.h"
#include "zel8ts_private.h"

namespace {

tal_status refuse_not_writer(const char *what) {
  tal_status st = tal_status_args(ZEL8TS_NOT_WRITER, 1, what);
  tal_report_status_short(st);
  return st;
}

// Whether a header's channels stay inside the space reserved for them.
bool fits_reservation(const zel8tsStream *s, const zel8PulseHdr *h) {
  if (h->iVIQPerBin == 0) return true;
  if (h->iVIQPerBin > 2 || h->iMaxVecs < 1 || h->iMaxVecs > ZEL8_MAX_PULSE_VECS) return false;
  if (h->iNumVecs > h->iMaxVecs) return false;
  for (int k = 0; k < h->iVIQPerBin; ++k)
    if (static_cast<uint64_t>(h->RX[k].iDataOffset) + h->iMaxVecs > static_cast<uint64_t>(s->nIQDVecs)) return false;
  return true;
}

} // namespace

tal_status iTsAllocPulseIQ(zel8tsStream *s, zel8PulseHdr *hdr, int channels, int samples) {
  if (!lZel8tsIsWriter(s)) return refuse_not_writer("iTsAllocPulseIQ");
  if (channels < 0) channels = 0;
  if (channels > 2) channels = 2;
  if (samples < 1) samples = 1;
  if (samples > ZEL8_MAX_PULSE_VECS) samples = ZEL8_MAX_PULSE_VECS;
  hdr->RX[0].iDataOffset = 0;
  hdr->RX[1].iDataOffset = 0;
  for (int k = 0; k < channels; ++k) {
    // Both channels take from one ring when both data units are the unit
    // itself, so channel 1's samples follow channel 0's.
    zel8tsData *ring = s->pData[k];
    std::atomic_ref<uint32_t> off(ring->iWriteOffset);
    std::atomic_ref<uint8_t> wrap(ring->iWrapCount);
    uint32_t o = off.load(std::memory_order_relaxed);
    if (o + ZEL8_MAX_PULSE_VECS > static_cast<uint32_t>(s->nIQDVecs)) {
      // A full pulse's room is kept at the end, so no pulse straddles it.
      wrap.store(static_cast<uint8_t>(wrap.load(std::memory_order_relaxed) + 1), std::memory_order_release);
      o = 0;
    }
    hdr->RX[k].iDataWrap = wrap.load(std::memory_order_relaxed);
    hdr->RX[k].iDataOffset = o;
    off.store(o + static_cast<uint32_t>(samples), std::memory_order_release);
  }
  hdr->iMaxVecs = static_cast<int16_t>(samples);
  hdr->iVIQPerBin = static_cast<uint8_t>(channels);
  return TAL_SUCCESS;
}

tal_status iTsPutPulseIQ(zel8tsStream *s, const zel8PulseHdr *hdr, int channel, const zel8tsIQ *samples,
                         int count) {
  if (!lZel8tsIsWriter(s)) return refuse_not_writer("iTsPutPulseIQ");
  if (channel < 0 || channel >= hdr->iVIQPerBin || channel > 1 || count < 0 || count > hdr->iMaxVecs ||
      !fits_reservation(s, hdr)) {
    tal_status st = tal_status_args(ZEL8TS_PULSE_TOO_LONG, 3, "channel %d, %d samples", channel, count);
    tal_report_status_short(st);
    return st;
  }
  memcpy(zel8tsSamples(s->pData[channel]) + hdr->RX[channel].iDataOffset, samples,
         static_cast<size_t>(count) * sizeof(zel8tsIQ));
  return TAL_SUCCESS;
}

zel8PulseHdr *iTsPutPulseHdr(zel8tsStream *s, const zel8PulseHdr *hdr) {
  if (!lZel8tsIsWriter(s)) {
    refuse_not_writer("iTsPutPulseHdr");
    return nullptr;
  }
  if (!fits_reservation(s, hdr)) {
    tal_report_status_short(tal_status_args(ZEL8TS_PULSE_TOO_LONG, 3, "%d of %d samples", hdr->iNumVecs,
                                            hdr->iMaxVecs));
    return nullptr;
  }
  zel8tsCtrl *c = s->pCtrl;
  zel8PulseHdr copy = *hdr;
  std::atomic_ref<uint32_t> next(c->iNextSeqNum);
  copy.iSeqNum = next.load(std::memory_order_relaxed);
  next.store(copy.iSeqNum + 1, std::memory_order_release);
  copy.iAqMode = c->iInfoSlot;
  copy.iBtimeAPI = GetTimeMs();
  copy.iVersion = 0;
  copy.iFlags &= static_cast<uint8_t>(~ZEL8_PHDR_VALID);

  std::atomic_ref<uint32_t> head(c->iHeadSlot);
  uint32_t slot = head.load(std::memory_order_relaxed) % ZEL8TS_HDR_SLOTS;
  zel8PulseHdr *dst = &c->hdr[slot];
  std::atomic_ref<uint8_t> flags(dst->iFlags);
  flags.store(copy.iFlags, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  memcpy(static_cast<void *>(dst), &copy, sizeof copy);
  std::atomic_thread_fence(std::memory_order_release);
  flags.store(copy.iFlags | ZEL8_PHDR_VALID, std::memory_order_release);
  head.store((slot + 1) % ZEL8TS_HDR_SLOTS, std::memory_order_release);
  return dst;
}

int iTsPutPulseInfo(zel8tsStream *s, const zel8PulseInfo *info) {
  if (!lZel8tsIsWriter(s)) {
    refuse_not_writer("iTsPutPulseInfo");
    return 0;
  }
  zel8tsCtrl *c = s->pCtrl;
  uint8_t slot = static_cast<uint8_t>(c->iInfoSlot + 1);   // mod 256
  zel8PulseInfo *dst = &c->info[slot];
  memcpy(static_cast<void *>(dst), info, sizeof *info);
  dst->iVersion = ZEL8_PULSE_INFO_VERSION;
  dst->iAqMode = slot;
  // The slot number is published after the record is complete.
  std::atomic_ref<uint8_t>(c->iInfoSlot).store(slot, std::memory_order_release);
  return slot;
}
