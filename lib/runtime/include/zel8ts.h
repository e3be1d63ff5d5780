// The time-series stream: per unit 0..4 a control segment (header ring of
// 40,000 pulse headers, 256 pulse-info slots) and a data segment (a ring of
// complex samples); one active writer per unit, any number of lock-free
// readers.  Attach, detach, writer identities and lock, the writer operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tal/status.h"
#include "zel8_pulse.h"

constexpr int ZEL8TS_UNITS = 5;
constexpr int ZEL8TS_HDR_SLOTS = 40000;
constexpr int ZEL8TS_INFO_SLOTS = 256;
constexpr int ZEL8TS_CTRL_BYTES = 7494524;
constexpr int ZEL8TS_MIN_VECS = 100000;
constexpr int ZEL8TS_MAX_VECS = 20000000;
constexpr int ZEL8TS_DEFAULT_VECS = 2400000;

// Statuses (facility 111).
constexpr tal_status ZEL8TS_BAD_UNIT = 0x6F000C;        // unit number above 4
constexpr tal_status ZEL8TS_BAD_WRITER = 0x6F000D;      // writer id above 6
constexpr tal_status ZEL8TS_DATA_UNMAPPED = 0x6F000E;   // data unit of a new ctrl header not mapped
constexpr tal_status ZEL8TS_MERGE_ALIGN = 0x6F000F;     // receivers' pulses cannot be aligned
constexpr tal_status ZEL8TS_NOT_WRITER = 0x6F0010;      // writer operation by a non-writer
constexpr tal_status ZEL8TS_WRITER_TWICE = 0x6F0011;    // second attach of writer 1, 2 or 3
constexpr tal_status ZEL8TS_PULSE_TOO_LONG = 0x6F0012;  // samples beyond the pulse's reservation

// Writer identities.
enum TsWriterId : int32_t {
  TS_WRITER_VOID = -1,
  TS_WRITER_READER = 0,
  TS_WRITER_ZEL8MAIN = 1,
  TS_WRITER_ARCHIVE = 2,
  TS_WRITER_TSCATCH = 3,
  TS_WRITER_APP0 = 4,
  TS_WRITER_APP1 = 5,
  TS_WRITER_SWITCHER = 6,
};

// One complex sample: I then Q.
struct zel8tsIQ {
  float fI;
  float fQ;
};

struct zel8tsCtrl {
  uint32_t iHeadSlot;             // slot that the next header goes to
  uint32_t iNextSeqNum;           // sequence number of the next stored header
  uint8_t iInfoSlot;              // slot of the newest pulse info
  uint8_t reserved1[3];
  int32_t iDataUnit[2];           // units whose data rings hold channel 0 and 1
  int32_t iActiveWriter;          // writer holding the writer lock, -1 none
  int32_t iSelectedWriter;        // desired writer, -1 none
  uint8_t lWriterAttached[5][12]; // [unit][writer id]; a segment uses its own unit's row
  uint8_t reserved2[36];
  zel8PulseHdr hdr[ZEL8TS_HDR_SLOTS];
  zel8PulseInfo info[ZEL8TS_INFO_SLOTS];
};

struct zel8tsData {
  uint32_t iWriteOffset;          // sample index where the next pulse's samples start
  uint8_t iWrapCount;             // incremented (mod 256) at each wrap
  uint8_t reserved[3];
  // then nIQDVecs samples (zel8tsSamples)
};

constexpr size_t zel8tsDataBytes(int nIQDVecs) { return 8 + 8 * static_cast<size_t>(nIQDVecs); }
inline zel8tsIQ *zel8tsSamples(zel8tsData *ring) {
  return reinterpret_cast<zel8tsIQ *>(reinterpret_cast<char *>(ring) + 8);
}

#if defined(__x86_64__)
static_assert(sizeof(zel8tsCtrl) == ZEL8TS_CTRL_BYTES);
static_assert(offsetof(zel8tsCtrl, iInfoSlot) == 8 && offsetof(zel8tsCtrl, iDataUnit) == 12 &&
              offsetof(zel8tsCtrl, iActiveWriter) == 20 && offsetof(zel8tsCtrl, iSelectedWriter) == 24 &&
              offsetof(zel8tsCtrl, lWriterAttached) == 28 && offsetof(zel8tsCtrl, hdr) == 124 &&
              offsetof(zel8tsCtrl, info) == 6880124);
static_assert(offsetof(zel8tsData, iWrapCount) == 4 && sizeof(zel8tsData) == 8);
static_assert(sizeof(zel8tsIQ) == 8);
#endif

// The handle that attach allocates and detach frees (private to the process).
struct zel8tsStream {
  int32_t iUnit;
  int32_t iWriterId;
  int32_t iWriterLockFd;          // held writer lock file, -1 when not the active writer
  int32_t iUnitMutexFd;           // unit mutex file while held, -1 otherwise
  int32_t nIQDVecs;               // size of the data rings in samples
  zel8tsCtrl *pCtrl;
  zel8tsData *pData[2];           // rings of channel 0 and channel 1
  uint32_t iUnitMask;             // units this handle holds a mapping reference on
};

// Attach and detach.
zel8tsStream *zel8tsAttach(tal_status *status, int unit, int writerId);
tal_status zel8tsDetach(zel8tsStream *stream);

// Writer identity and lock.
bool zel8tsSetWriterState(zel8tsStream *stream, bool on);
bool lZel8tsIsWriter(const zel8tsStream *stream);
bool lTsWriterAttached(const zel8tsStream *stream, int id);
void iTsSelectWriter(zel8tsStream *stream, int id);
int iTsSelectedWriter(const zel8tsStream *stream);
int iTsActiveWriter(const zel8tsStream *stream);
const char *sTsWriterName(int id);

// Writer operations, in this order per pulse: iTsAllocPulseIQ on the
// writer's own header, the samples of each channel (iTsPutPulseIQ, or in
// place at pTsPulseIQ for at most iMaxVecs samples), then iTsPutPulseHdr.
// Refusals are reported and returned; nothing in the segments changes.
tal_status iTsAllocPulseIQ(zel8tsStream *stream, zel8PulseHdr *hdr, int channels, int samples);
tal_status iTsPutPulseIQ(zel8tsStream *stream, const zel8PulseHdr *hdr, int channel,
                         const zel8tsIQ *samples, int count);
zel8PulseHdr *iTsPutPulseHdr(zel8tsStream *stream, const zel8PulseHdr *hdr);
int iTsPutPulseInfo(zel8tsStream *stream, const zel8PulseInfo *info);
tal_status iTsMergeStreams(zel8tsStream *merged, zel8tsStream *in0, zel8tsStream *in1,
                           uint32_t nextSeq[2], int32_t clockOffset);

// Mappings of this process, shared by all its handles and counted: a unit
// is unmapped when its last user lets go.  iUnmapTsUnit drops one use.
tal_status iMapTsUnit(int unit, int ringSize, bool mustBeNew, bool writable);
tal_status iUnmapTsUnit(int unit);
zel8tsCtrl *pTsCtrlOfUnit(int unit);
zel8tsData *pTsDataOfUnit(int unit);
