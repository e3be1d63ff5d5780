// Readers of the header ring: slots of sequence numbers, validity of a
// pulse's samples, ages and runs.  No locks: every answer is checked against
// the valid bit and the sequence number of the slot after the fact.
#include <atomic>
#include <climits>

#include "tal/timerec.h"
#include "zel8ts_private.h"
#include "zel8ts_reader.h"

namespace {

constexpr int SLOTS = ZEL8TS_HDR_SLOTS;

bool slot_valid(const zel8PulseHdr &h) {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t &>(h.iFlags)).load(std::memory_order_acquire) &
         ZEL8_PHDR_VALID;
}

uint32_t load32(const uint32_t &v) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(v)).load(std::memory_order_acquire);
}

// Headers stored after a pulse beyond which its ring may have wrapped 254
// times or more, so that its 8-bit wrap count (taken within -2..2) can no
// longer be told apart from a recent one.  A pulse takes at most 2 x 3,073
// samples of a ring and a wrap needs more than nIQDVecs - 3,073 samples, so
// there are at least perWrap pulses between two wraps: fewer than 250 x
// perWrap pulses see at most 250 wraps.  Closer pulses are judged by the
// wrap count and offset alone, however small their samples.
uint32_t alias_limit(int nIQDVecs) {
  int perWrap = (nIQDVecs - ZEL8_MAX_PULSE_VECS) / (2 * ZEL8_MAX_PULSE_VECS);
  if (perWrap < 1) perWrap = 1;
  return 250u * static_cast<uint32_t>(perWrap);
}

} // namespace

zel8PulseHdr *tsHdrOfSeq(const zel8tsStream *s, uint32_t seq) {
  int slot = iTsSlotOfSeq(s, seq);
  return slot < 0 ? nullptr : &s->pCtrl->hdr[slot];
}

uint32_t iTsNewestSeq(const zel8tsStream *s) {
  uint32_t head = load32(s->pCtrl->iHeadSlot) % SLOTS;
  return s->pCtrl->hdr[(head + SLOTS - 1) % SLOTS].iSeqNum;
}

int iTsPulseInfoIndex(const zel8tsStream *s) {
  return std::atomic_ref<uint8_t>(s->pCtrl->iInfoSlot).load(std::memory_order_acquire);
}

zel8PulseInfo *pTsNewestPulseInfo(const zel8tsStream *s) { return &s->pCtrl->info[iTsPulseInfoIndex(s)]; }

int iTsRingSize(const zel8tsStream *s) { return s->nIQDVecs; }

int iTsSlotOfSeq(const zel8tsStream *s, uint32_t seq) {
  int32_t d = static_cast<int32_t>(seq - s->pCtrl->hdr[0].iSeqNum);
  if (d < -(SLOTS - 1) || d > SLOTS - 1) return -1;
  int slot = (d + SLOTS) % SLOTS;
  const zel8PulseHdr &h = s->pCtrl->hdr[slot];
  if (!slot_valid(h) || h.iSeqNum != seq) return -1;
  return slot;
}

bool lTsDataValid(const zel8tsStream *s, int slot) {
  if (slot < 0 || slot >= SLOTS) return false;
  const zel8PulseHdr &h = s->pCtrl->hdr[slot];
  int channels = h.iVIQPerBin > 2 ? 2 : h.iVIQPerBin;
  if (channels == 0) return true;
  if (load32(s->pCtrl->iNextSeqNum) - h.iSeqNum >= alias_limit(s->nIQDVecs)) return false;
  const int64_t n = s->nIQDVecs;
  for (int k = 0; k < channels; ++k) {
    zel8tsData *ring = s->pData[k];
    // Offset first, then the wrap count: the writer stores them the other way.
    int64_t off = load32(ring->iWriteOffset);
    uint8_t wrap = std::atomic_ref<uint8_t>(ring->iWrapCount).load(std::memory_order_acquire);
    int w = static_cast<int8_t>(static_cast<uint8_t>(wrap - h.RX[k].iDataWrap));
    if (w < -2 || w > 2) return false;
    if (off - static_cast<int64_t>(h.RX[k].iDataOffset) + n * w >= n) return false;
  }
  return true;
}

bool lTsPulseValid(const zel8tsStream *s, uint32_t seq) { return lTsDataValid(s, iTsSlotOfSeq(s, seq)); }

float fTsPulseAge(const zel8tsStream *s, uint32_t seq) {
  int slot = iTsSlotOfSeq(s, seq);
  if (!lTsDataValid(s, slot)) return lTsPulseValid(s, seq - 1) ? 0.0f : 1.0f;
  int32_t h = static_cast<int32_t>(load32(s->pCtrl->iNextSeqNum) - seq);
  float fh = h < 0 ? 0.0f : static_cast<float>(h < SLOTS ? h : SLOTS) / SLOTS;
  const int64_t n = s->nIQDVecs;
  int64_t a = static_cast<int64_t>(load32(s->pData[0]->iWriteOffset)) - s->pCtrl->hdr[slot].RX[0].iDataOffset;
  if (a < 0) a += n;
  if (a > n) a = n;
  if (a < 0) a = 0;
  float fa = static_cast<float>(a) / static_cast<float>(n);
  return fh > fa ? fh : fa;
}

uint32_t iTsSeqAtAge(const zel8tsStream *s, float age) {
  uint32_t newest = iTsNewestSeq(s);
  uint32_t bits = 0;
  for (uint32_t b = 32768; b >= 16; b >>= 1)
    if (fTsPulseAge(s, newest - (bits | b)) < age) bits |= b;
  return newest - bits;
}

uint32_t iTsPulseAgeMs(const zel8tsStream *s, uint32_t seq) {
  int slot = iTsSlotOfSeq(s, seq);
  if (slot < 0) return ZEL8TS_AGE_GONE_MS;
  return ElapsedMsClamp(GetTimeMs() - s->pCtrl->hdr[slot].iBtimeAPI);
}

// Pulses of the run from seq in one direction (+1 or -1), seq included.  A
// binary probe over distances: a run, once broken, stays broken farther out.
static int run_length(const zel8tsStream *s, uint32_t seq, int dir) {
  int slot = iTsSlotOfSeq(s, seq);
  if (slot < 0) return 0;
  const zel8PulseHdr *hdr = s->pCtrl->hdr;
  uint8_t mode = hdr[slot].iAqMode;
  uint32_t q = hdr[slot].iSeqNum;
  int r = 0;
  for (int c = 32768; c >= 1; c >>= 1) {
    int d = r | c;
    if (d > SLOTS - 3) continue;
    int e = dir * d;
    int t = (slot + e + SLOTS) % SLOTS;
    if (slot_valid(hdr[t]) && hdr[t].iAqMode == mode && hdr[t].iSeqNum == q + static_cast<uint32_t>(e) &&
        lTsDataValid(s, t))
      r = d;
  }
  return r + 1;
}

int iTsRunForward(const zel8tsStream *s, uint32_t seq) { return run_length(s, seq, 1); }
int iTsRunBackward(const zel8tsStream *s, uint32_t seq) { return run_length(s, seq, -1); }

zel8PulseHdr *pTsPulseHdr(const zel8tsStream *s, uint32_t seq) { return tsHdrOfSeq(s, seq); }

zel8PulseInfo *pTsPulseInfoOf(const zel8tsStream *s, const zel8PulseHdr *hdr) {
  return &s->pCtrl->info[hdr->iAqMode];
}

int iTsCollectRun(const zel8tsStream *s, zel8PulseHdr **out, uint32_t seq, int n) {
  int slot = iTsSlotOfSeq(s, seq);
  if (slot < 0) return 0;
  zel8PulseHdr *hdr = s->pCtrl->hdr;
  uint8_t mode = hdr[slot].iAqMode;
  int j = 0;
  for (; j < n; ++j) {
    zel8PulseHdr *h = &hdr[(slot + j) % SLOTS];
    if (!slot_valid(*h) || h->iAqMode != mode || h->iSeqNum != seq + static_cast<uint32_t>(j)) break;
    out[j] = h;
  }
  return j;
}

int iTsPulseHdrs(const zel8tsStream *s, zel8PulseHdr **out, uint32_t seq, int n) {
  static zel8PulseHdr empty{};
  int slot = iTsSlotOfSeq(s, seq);
  if (slot < 0) {
    for (int j = 0; j < n; ++j) out[j] = &empty;
    return 0;
  }
  for (int j = 0; j < n; ++j) out[j] = &s->pCtrl->hdr[(slot + j) % SLOTS];
  return n > 0 ? n : 0;
}

void iPulseBinStats(zel8PulseHdr *const *hdrs, int n, int *minimum, int *maximum, float *mean) {
  int lo = INT_MAX, hi = 0;
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    int v = hdrs[i]->iNumVecs;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
    sum += v;
  }
  if (n <= 0) lo = hi = 0;
  if (minimum) *minimum = lo;
  if (maximum) *maximum = hi;
  if (mean) *mean = n > 0 ? static_cast<float>(sum / n) : 0.0f;
}
