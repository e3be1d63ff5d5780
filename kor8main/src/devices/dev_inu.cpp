// The Seapath INU driver: reads the unit's 42-byte records, checks them,
// turns them into the INU record, hands each to the platform stabilisation
// and the antenna library's attitude log, and reports changes of the unit's
// status word.
#include <cmath>
#include <cstring>

#include "ant_intake.h"
#include "kor8main/dev_inu.h"
#include "kor8main/kor8main.h"
#include "kor8main/servo.h"
#include "tal/angle.h"
#include "tal/dirlist.h"

namespace {

constexpr int32_t COUNTER_WRAP = 1000000;
constexpr int64_t INVALID_HOLD_MS = 1000;   // a good record keeps invalid ones out this long

// A partly received record stays here from one turn to the next, with collectedCount as its fill
// level.
uint8_t collected[INU_RECORD_BYTES];
int collectedCount;
int64_t receivedMs;    // receive time of the latest stored record
int64_t validMs;       // ... of the latest good one
// Until a first good record has come, invalid ones are stored as well, since there is nothing
// better to protect.
bool validSet;
int32_t lastReported;  // status word reported last, -1 none

int64_t fullTimeMs(const full_time_spec *t) { return static_cast<int64_t>(t->tv_sec) * 1000 + t->tv_usec / 1000; }

// Reads in host byte order, so inuSwapWords must have run on the record; memcpy avoids any
// alignment demand.
uint16_t word(const uint8_t *r, int at) {
  uint16_t w;
  memcpy(&w, r + at, 2);
  return w;
}
// The swap works within 16-bit words, so the high word still comes first.
uint32_t dword(const uint8_t *r, int at) { return static_cast<uint32_t>(word(r, at)) << 16 | word(r, at + 2); }

// Keeps the counter below a million: 999990 plus 42 becomes 32. One subtraction is enough because
// a call adds at most one record length.
void addCount(int32_t *counter, int n) {
  *counter += n;
  if (*counter > COUNTER_WRAP - 1) *counter -= COUNTER_WRAP;
}

bool inuPresent(const kor8_nv *nv) { return nv->lstabilized != 0; }

void inuReset() {
  pthread_mutex_lock(&angleSampleLock);
  memset(&inuRecord, 0, sizeof inuRecord);
  inuRecord.lNoData = 1;
  inuRecord.inuStatus = 0xFF;
  lInuStale = 1;
  pthread_mutex_unlock(&angleSampleLock);
  collectedCount = 0;
  receivedMs = validMs = 0;
  validSet = false;
  // A 16-bit status cannot equal -1, so the first record after a reset is reported whatever its
  // status.
  lastReported = -1;
}

// Takes one step of reception: a complete record is swapped, decoded and cleared from the buffer,
// otherwise the age of the data is checked. The swap must come after the checksum test in
// lInuReadRecord, which runs over the bytes as received.
void inuTurn(devPort *port) {
  const bool got = lInuReadRecord(port, collected, &collectedCount);
  full_time_spec now;
  GetFullTimeSpec(&now, 1);
  if (got) {
    inuSwapWords(collected);
    inuRecordDecode(collected, &now);
    collectedCount = 0;
  } else if (!lInuStale && fullTimeMs(&now) - receivedMs > INU_STALE_MS) {
    pthread_mutex_lock(&angleSampleLock);
    lInuStale = 1;
    inuRecord.inuStatus = 0xFF;
    pthread_mutex_unlock(&angleSampleLock);
  }
}

// Copies an axis's angle and rate, negated when the axis says so, and takes
// the angle offset off the angle.
void axisAttitude(uint16_t angle, uint16_t rate, const kor8_inusetup &setup, uint16_t *outAngle, int16_t *outRate) {
  // The sign is changed before the offset is taken off, so the offset applies to the corrected
  // direction: 0x1000 negated is 0xF000, and less an offset of 0x0100 it is 0xEF00.
  int16_t a = static_cast<int16_t>(angle), r = static_cast<int16_t>(rate);
  if (setup.lnegate) {
    a = static_cast<int16_t>(-a);
    r = static_cast<int16_t>(-r);
  }
  *outAngle = static_cast<uint16_t>(a - iDegToBin16(setup.fangle_offset));
  *outRate = r;
}

} // namespace

// Bitwise CRC taking the low bit first, started with all ones and inverted at the end.
uint16_t inuCrc16(const uint8_t *bytes, int count) {
  uint16_t crc = 0xFFFF;
  for (int i = 0; i < count; i++) {
    crc = static_cast<uint16_t>(crc ^ bytes[i]);
    for (int b = 0; b < 8; b++) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1);
  }
  return static_cast<uint16_t>(~crc);
}

// Starts at byte 6 because the start byte and the time before it are read byte by byte. A second
// call would undo the swap.
void inuSwapWords(uint8_t *record) {
  for (int at = 6; at < INU_RECORD_BYTES; at += 2) swap2Bytes(record + at);
}

// Collects across calls and returns true once the buffer holds a full record that passes. On
// failure it keeps the bytes from the next possible start, so a start value inside damaged data
// costs no more than another attempt.
bool lInuReadRecord(devPort *port, uint8_t *buffer, int *count) {
  if (!lDevPortWaitInput(port, static_cast<int>(INU_STALE_MS))) return false;
  // Asks for the missing bytes only, so the read cannot run into the following record or past the
  // buffer.
  const int n = iDevPortRead(port, buffer + *count, INU_RECORD_BYTES - *count, SIO_RINU);
  addCount(&inuRecord.bytesReceived, n);
  *count += n;
  if (*count < INU_RECORD_BYTES) return false;
  if (buffer[0] == INU_RECORD_START) {
    // The checksum arrives low byte first and covers the bytes between the start byte and itself.
    const uint16_t crc = static_cast<uint16_t>(buffer[INU_CRC] | buffer[INU_CRC + 1] << 8);
    if (kor8Live.linu_crcignore || inuCrc16(buffer + 1, INU_CRC - 1) == crc) {
      inuRecord.goodRecords++;
      return true;
    }
    inuRecord.crcErrors++;
  }
  // The next record start inside the bytes begins the next attempt.
  int next = 1;
  while (next < INU_RECORD_BYTES && buffer[next] != INU_RECORD_START) next++;
  // A start value at byte 10 discards 10 bytes and keeps 32; with none found all 42 go and the
  // count becomes 0.
  addCount(&inuRecord.bytesDiscarded, next);
  memmove(buffer, buffer + next, static_cast<size_t>(INU_RECORD_BYTES - next));
  *count = INU_RECORD_BYTES - next;
  return false;
}

void inuRecordDecode(const uint8_t *r, const full_time_spec *receiveTime) {
  const uint16_t status = word(r, INU_STATUS);
  const bool good = (status & INU_STATUS_INVALID) == 0;
  const int64_t nowMs = fullTimeMs(receiveTime);
  // An invalid record is kept out for a second after the last good one, so a short dropout leaves
  // the good attitude in place.
  if (good || !validSet || nowMs - validMs > INVALID_HOLD_MS) {
    const uint32_t seconds = static_cast<uint32_t>(r[1]) << 24 | r[2] << 16 | r[3] << 8 | r[4];
    ymds_time unitTime;
    // Byte 5 holds hundredths of a second: 57 becomes 570 ms.
    YmdsFromTimeT(&unitTime, static_cast<time_t>(seconds), (r[5] * 10) & YMDS_MS_MASK, 1);
    const kor8_nv &nv = kor8Live;

    // The record, its times and the platform matrix change under one lock, so a reader that takes
    // it sees values from the same record.
    pthread_mutex_lock(&angleSampleLock);
    inuAttitude &inu = inuRecord;
    inu.inuTime = unitTime;
    inu.receiveTime = receiveTime->Ymds;
    receivedMs = nowMs;
    if (good) {
      inu.validTime = receiveTime->Ymds;
      validMs = nowMs;
      validSet = true;
    }
    lInuStale = 0;
    inu.lNoData = 0;
    // The record keeps the low byte of the status; the report below uses all 16 bits.
    inu.inuStatus = static_cast<uint8_t>(status & 0xFF);
    axisAttitude(word(r, INU_ROLL), word(r, INU_ROLL_RATE), nv.rollsetup, &inu.roll, &inu.rollRate);
    axisAttitude(word(r, INU_PITCH), word(r, INU_PITCH_RATE), nv.pitchsetup, &inu.pitch, &inu.pitchRate);
    axisAttitude(word(r, INU_HEADING), word(r, INU_HEADING_RATE), nv.headsetup, &inu.heading, &inu.headingRate);
    inu.latitude = dword(r, INU_LAT);
    inu.longitude = dword(r, INU_LON);
    inu.height = static_cast<int32_t>(dword(r, INU_HEIGHT));
    inu.northVelocity = static_cast<int16_t>(word(r, INU_NORTH_VEL));
    inu.eastVelocity = static_cast<int16_t>(word(r, INU_EAST_VEL));
    // The unit gives the velocity downwards, the record holds it upwards.
    inu.verticalVelocity = static_cast<int16_t>(-static_cast<int16_t>(word(r, INU_DOWN_VEL)));
    platformMatrix(&inu, &platform);
    // The copy lets the conversion and the log run after this lock is released, so the two locks
    // are not held together.
    const inuAttitude copy = inu;
    pthread_mutex_unlock(&angleSampleLock);

    double attitude[12];
    inuAttitudeDegrees(attitude, &copy);
    pthread_mutex_lock(&angleLogMutex);
    logAttitude(attitude, static_cast<uint32_t>(nowMs), stderr);
    pthread_mutex_unlock(&angleLogMutex);
  }
  // Runs for held-back records too, so a change to invalid is reported at once. The angles shown
  // are the unit's own, before negation and offset.
  if (static_cast<int32_t>(status) != lastReported) {
    tal_report_status(tal_status_args(KOR8_INU_STATUS, 4, "R:%3.1f, P:%3.1f, H:%3.1f",
                                      static_cast<double>(fBin16ToDeg180(word(r, INU_ROLL))),
                                      static_cast<double>(fBin16ToDeg180(word(r, INU_PITCH))),
                                      static_cast<double>(fBin16ToDeg(word(r, INU_HEADING)))),
                      1, static_cast<int32_t>(status));
    lastReported = status;
  }
}

// The positions in the array are what logAttitude receives, and they differ from the record's
// order: pitch precedes roll and east precedes north. Heading uses the full-circle conversion, the
// other angles the one centred on zero; height and velocities are divided by 100.
void inuAttitudeDegrees(double a[12], const inuAttitude *inu) {
  a[0] = fBin16ToDeg180(inu->pitch);
  a[1] = fBin16ToDeg180(static_cast<uint16_t>(inu->pitchRate));
  a[2] = fBin16ToDeg180(inu->roll);
  a[3] = fBin16ToDeg180(static_cast<uint16_t>(inu->rollRate));
  a[4] = fBin16ToDeg(inu->heading);
  a[5] = fBin16ToDeg180(static_cast<uint16_t>(inu->headingRate));
  a[6] = fBin32ToDeg180(inu->latitude);
  a[7] = fBin32ToDeg180(inu->longitude);
  a[8] = inu->height / 100.0;
  a[9] = inu->eastVelocity / 100.0;
  a[10] = inu->northVelocity / 100.0;
  a[11] = inu->verticalVelocity / 100.0;
}

void *seapathInuTask(void *task) {
  // The shape is built when the task starts, so the baud rate is the one set at that moment.
  const devTaskShape shape = {kor8Live.inu_device, sizeof kor8Live.inu_device, kor8Live.inu_baudrate,
                              DEV_PARITY_NONE, false, inuReset, inuTurn, nullptr};
  devTaskRun(static_cast<kor8Task *>(task), &shape);
  return nullptr;
}

const devUnit inuUnit = {"Seapath INU", inuPresent, seapathInuTask, seapathInuSimTask, {}, nullptr, nullptr, nullptr,
                         nullptr};
