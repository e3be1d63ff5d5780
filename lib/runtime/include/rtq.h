// Real-time display queue: the shared ring "tavo_rtq_buffer" of 25 ray
// records that one writer fills and the display sender programs read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tal/rtdisp_setup.h"
#include "tal/status.h"
#include "tal/timerec.h"
#include "zel8_mmproc.h"
#include "zel8_pulse.h"

constexpr int RTQ_SLOTS = 25;
constexpr int RTQ_RECORD_SIZE = 61588;
constexpr int RTQ_SEGMENT_SIZE = 1539992;
constexpr int RTQ_MAX_BEHIND = 12;   // a reader never copies a record further back
constexpr const char *RTQ_SEGMENT_NAME = "tavo_rtq_buffer";

enum : int { RTQ_MODE_NONE = 0, RTQ_MODE_WRITER = 1, RTQ_MODE_READER = 2, RTQ_MODE_ZEL8 = 3 };

constexpr tal_status RTQ_READERS_ATTACHED = 0x6B003E;   // a writer found earlier readers
constexpr tal_status RTQ_NO_WRITER = 0x6B003F;          // a reader found no writer
constexpr tal_status RTQ_NO_SENDERS = 0x740001;         // no sender program was started
constexpr tal_status RTQ_BAD_SENDER_NAME = 0x740002;    // (channel) name is not a plain file name
constexpr tal_status RTQ_NO_BROADCAST = 0x740003;       // (channel) has no broadcast address

struct rtq_buffer {
  rtdisp_setup setup;   // copy made when the writer opened the queue
  uint16_t iNewest;
  uint8_t lWriterActive;
  uint8_t reserved[5];
  uint8_t records[RTQ_SLOTS][RTQ_RECORD_SIZE];   // each begins with its uint32 sequence number
};
static_assert(sizeof(rtq_buffer) == RTQ_SEGMENT_SIZE);
static_assert(sizeof(rtdisp_setup) == 284);
static_assert(offsetof(rtq_buffer, iNewest) == 284);
static_assert(offsetof(rtq_buffer, records) == 292);

// The record the signal processor writes: header H at +4, time and angles at
// +124, bins at +144, up to 10 data arrays from +148.
struct rtqRayRecord {
  uint32_t iSeq;
  uint16_t iKind;           // 3 new task, 2 new sweep, 0 ray, 4 end record
  uint16_t iPolarization;
  char sSiteName[20];
  char sSiteCode[3];
  uint8_t reserved1;
  uint32_t iLatitude;       // 32-bit binary angles
  uint32_t iLongitude;
  uint32_t iAntStatusBits;
  uint32_t iAntStatusMask;
  ymds_time startTime;      // first ray of the task or sweep
  int32_t iFirstBinCm;
  int32_t iBinSpacingCm;
  int32_t iOutputBins;
  uint8_t iScanType;
  uint8_t reserved2;
  int16_t nArrays;
  int16_t iArrayType[10];
  int32_t iPrf;
  int32_t iDualPrfCode;
  int32_t iWavelength;      // 0.01 cm
  char sTaskName[15];
  uint8_t reserved3;
  ymds_time rayTime;        // the ray's first pulse
  uint16_t iAzFirst;
  uint16_t iAzLast;
  uint16_t iElFirst;
  uint16_t iElLast;
  uint16_t iBins;
  uint8_t reserved4[2];
  uint8_t data[10][6144];
};
static_assert(sizeof(rtqRayRecord) == RTQ_RECORD_SIZE);
static_assert(offsetof(rtqRayRecord, iAntStatusBits) == 4 + 36);
static_assert(offsetof(rtqRayRecord, startTime) == 4 + 44);
static_assert(offsetof(rtqRayRecord, nArrays) == 4 + 70);
static_assert(offsetof(rtqRayRecord, iPrf) == 4 + 92);
static_assert(offsetof(rtqRayRecord, sTaskName) == 4 + 104);
static_assert(offsetof(rtqRayRecord, rayTime) == 124);
static_assert(offsetof(rtqRayRecord, iBins) == 144);
static_assert(offsetof(rtqRayRecord, data) == 148);

// Where a writer gets the display setup from: setup_rtdisp.conf of the local
// configuration directory unless a test installs another reader; null
// installs the file reader again.
using rtqSetupReader = tal_status (*)(rtdisp_setup *out);
void rtqSetSetupReader(rtqSetupReader reader);

tal_status iRtqOpen(rtq_buffer **address, int mode);
void iRtqStartSenders(rtq_buffer *queue);
tal_status iRtqClose(rtq_buffer *queue);
bool lRtqWriterActive(const rtq_buffer *queue);
uint32_t iRtqNewestSeq(const rtq_buffer *queue);
void rtqPutRecord(rtq_buffer *queue, const void *record);
bool lRtqGetRecord(const rtq_buffer *queue, void *record, uint32_t lastSeen);

// Signal processor side.
// Opens in mode 3 (a failure is reported and the program goes on without a
// queue) and arms the new-task marker.
void rtqOpenForRays();
// Kind of the next ray from its task identity and the time of its first
// pulse; kinds 3 and 2 restart the start time, which is copied out.
int rtqRayKind(const zel8PulseTaskId *taskID, const ymds_time *firstPulseTime, ymds_time *startTimeOut);
// Arrays of the output-mask bits present (arrays[k] null when absent), at
// most 10, as 16-bit codes (wide) or their low bytes; bins cut to 3,072.
void rtqAddRayArrays(rtqRayRecord *rec, int bins, const uint16_t *const arrays[16], bool wide);
void rtqPutRayRecord(rtqRayRecord *rec);
// What a ray record takes from outside this library: the CPI, the pulse info
// of its first pulse header (null: its fields read 0), the site code, and the
// antenna values that the writer read under its antenna mutex.
struct rtqRaySource {
  const cpiDescriptor *cpi;
  const zel8PulseInfo *info;
  char sSiteCode[4];
  uint32_t iLatitude;       // 32-bit binary angles
  uint32_t iLongitude;
  uint32_t iAntStatusBits;
  uint32_t iAntStatusMask;
};
// The 120 header bytes (kind, site, antenna, start time, bins, types of no
// array yet, PRF, unfolding code, wavelength, task name) from the CPI, its
// pulse info and zel8_global's setup copy and bin tables.
void rtqBuildRayHeader(rtqRayRecord *rec, const rtqRaySource *src);
// Time of the ray's first pulse (UTC) and the first and last pulse's angles.
void rtqSetRayTimes(rtqRayRecord *rec, const cpiDescriptor *cpi);
// When the queue is open: header, times, arrays, then into the queue.
void rtqPutRayFrom(const rtqRaySource *src, int bins, const uint16_t *const arrays[16], bool wide);
void rtqPutEndRecord();
void rtqCloseForRays();
rtq_buffer *pRtqForRays();
