// What every serial unit driver shares: its port, the task life around the
// unit's protocol turn, the BITE record rules and builders, the hand-over
// of antenna angles to the servo, and the empty trace operation.
#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "ant_angles.h"
#include "ant_intake.h"
#include "kor8main/devices.h"
#include "kor8main/host_link.h"
#include "kor8main/servo.h"
#include "tal/angle.h"
#include "tal/fdpoll.h"
#include "tal/timer.h"
#include "tal/timerec.h"

namespace {

// Carries the serial unit drivers: each hands devTaskRun a shape with its port settings and hooks,
// and the loop there opens the port, calls the turn hook until the task is stopped, then closes
// up. The port calls hide whether a line is an ordinary tty or the card's serializer. The BITE
// helpers work as a pair, in which lDevBiteBuildDue decides when to look and iDevBiteOffer whether
// the record goes out. Angles reach the servo through one routine that publishes both axes under a
// single lock.
constexpr int IDLE_SLEEP_MS = 40;    // a task whose port is closed
constexpr int CARD_POLL_MS = 5;      // the card's serializer has no descriptor to wait on

int readFd(const devPort *p) { return p->tty.pRead ? fileno(p->tty.pRead) : p->tty.iFd; }
int writeFd(const devPort *p) { return p->tty.pWrite ? fileno(p->tty.pWrite) : p->tty.iFd; }
// A port opened through the card can still be an ordinary tty, so the device name decides as well;
// only a card line has to be polled.
bool onCard(const devPort *p) { return p->lViaCard && lVezCardTTYName(p->tty.device.sName); }

} // namespace

void devSleepMs(int ms) { tal_microSleepLong(static_cast<uint32_t>(ms) * 1000u); }

// ---- ports ----------------------------------------------------------------------

void devPortRecord(tty_device *d, const char *name, size_t nameSize, int32_t baud, int parity) {
  memset(d, 0, sizeof *d);
  // The name may fill its field without an end zero, so the copy is bounded by both sizes, and the
  // cleared record supplies the zero.
  size_t n = 0;
  while (n < nameSize && n < sizeof d->sName - 1 && name[n]) n++;
  memcpy(d->sName, name, n);
  d->iBaud = baud;
  d->iParity = static_cast<uint8_t>(parity >= 0 && parity <= 2 ? parity : 0);
  d->lLock = 1;
}

tal_status devPortOpen(devPort *p, const tty_device *d, bool viaCard) {
  memset(p, 0, sizeof *p);
  p->lViaCard = viaCard ? 1 : 0;
  p->unit = viaCard ? kx44Card[0] : nullptr;
  tal_status st = viaCard ? iVezOpenTTYDev(p->unit, &p->tty, d) : iTtyOpen(&p->tty, d);
  // Both the status and the tty's own flag must agree before the other port calls will touch the
  // line.
  if (st == TAL_SUCCESS && p->tty.lOpen) p->lOpen = 1;
  return st;
}

tal_status devPortClose(devPort *p) {
  if (!p->lOpen) return TAL_SUCCESS;
  // Cleared before the close, so a second call does nothing, even if this close fails.
  p->lOpen = 0;
  return p->lViaCard ? iVezCloseTTYDev(p->unit, &p->tty) : iTtyClose(&p->tty);
}

bool lDevPortWaitInput(devPort *p, int ms) {
  if (!p->lOpen) return false;
  if (!onCard(p)) return lReadReadyFD(readFd(p), ms);
  // Checks before it sleeps, so a wait of 0 ms is a single look; 20 ms means up to five looks with
  // four sleeps between them.
  for (int waited = 0;; waited += CARD_POLL_MS) {
    if (lVezTTYDevReady(p->unit, &p->tty)) return true;
    if (waited >= ms) return false;
    devSleepMs(CARD_POLL_MS);
  }
}

bool lDevPortWaitOutput(devPort *p, int ms) {
  if (!p->lOpen) return false;
  if (onCard(p)) return true;   // the serializer queues what it is given
  return lWriteReadyFD(writeFd(p), ms);
}

int iDevPortRead(devPort *p, uint8_t *buffer, int size, int channel) {
  // Returns 0 when no input is ready, so a caller is not held up in the read.
  if (!p->lOpen || size <= 0 || !lVezTTYDevReady(p->unit, &p->tty)) return 0;
  int n = iVezReadTTYDev(p->unit, &p->tty, buffer, size);
  if (n > 0) sioMonitorLog(sioChannelBit(channel), buffer, n);
  return n;
}

int iDevPortWrite(devPort *p, const uint8_t *data, int length, int channel) {
  if (!p->lOpen || length <= 0) return 0;
  // Logged before the write, so the monitor shows what was handed over even if the write fails.
  sioMonitorLog(sioChannelBit(channel), data, length);
  return iVezWriteTTYDev(p->unit, &p->tty, data, length);
}

void devPortDrain(devPort *p) {
  if (!p->lOpen) return;
  if (!onCard(p)) {
    TtyDrain(&p->tty);
    return;
  }
  // At the slowest rate the serializer's queue empties within 2.2 s.
  for (int i = 0; i < 500 && p->unit && iKx44SerializerTxQueued(p->unit) > 0; i++) devSleepMs(CARD_POLL_MS);
}

void devCollectInit(devCollector *c, int size) {
  c->count = 0;
  c->size = size < 0 ? 0 : (size > DEV_COLLECT_MAX ? DEV_COLLECT_MAX : size);
}

// Takes all the bytes or none of them; false means the collector is unchanged.
bool lDevCollectAppend(devCollector *c, const uint8_t *bytes, int n) {
  if (n <= 0 || c->count + n > c->size) return false;
  memcpy(c->data + c->count, bytes, static_cast<size_t>(n));
  c->count += n;
  return true;
}

void devCollectDrop(devCollector *c, int n) {
  if (n >= c->count) {
    c->count = 0;
    return;
  }
  if (n <= 0) return;
  // The two ranges can overlap, which memmove allows and memcpy does not.
  memmove(c->data, c->data + n, static_cast<size_t>(c->count - n));
  c->count -= n;
}

// ---- task life --------------------------------------------------------------------

void devTaskRun(kor8Task *task, const devTaskShape *shape) {
  rootPrivOff();
  pthread_setspecific(kor8ThreadKey, task);
  tty_device d;
  devPortRecord(&d, shape->device, shape->deviceSize, shape->baud, shape->parity);
  devPort port;
  tal_status st = devPortOpen(&port, &d, shape->viaCard);
  // A failed open is reported but does not end the task: the loop below then idles until it is
  // stopped, and does not try to open again.
  if (st != TAL_SUCCESS) tal_report_status_short(st);
  // Reset runs before the handshake and before the first turn, and also when the port did not
  // open.
  if (shape->reset) shape->reset();
  taskStartHandshake();
  while (!task->stop) {
    if (!port.lOpen) devSleepMs(IDLE_SLEEP_MS);
    else shape->turn(&port);
  }
  if (port.lOpen) {
    st = devPortClose(&port);
    if (st != TAL_SUCCESS) tal_report_status_short(st);
  }
  // Runs after the port is closed, so an end hook can clear its port pointer but not send a last
  // message.
  if (shape->end) shape->end();
}

bool lDevTaskStopping() {
  const kor8Task *t = currentTask();
  return t && t->stop;
}

// ---- BITE records ----------------------------------------------------------------

bool lDevBiteBuildDue(devBiteClock *c, uint32_t nowMs, uint32_t periodMs) {
  // The period must be exceeded, not just reached, unless a record is forced. The force flag is
  // left set here because iDevBiteOffer still needs it.
  if (!c->force && ElapsedMsClamp(nowMs - c->lastBuildMs) <= periodMs) return false;
  c->lastBuildMs = nowMs;
  return true;
}

int iDevBiteOffer(devBiteClock *c, uint8_t *lastRecord, const uint8_t *record, int length) {
  // An unchanged record is held back unless forced. Returns 1 when lastRecord has been given the
  // record to send.
  if (!c->force && memcmp(lastRecord, record, static_cast<size_t>(length)) == 0) return 0;
  memcpy(lastRecord, record, static_cast<size_t>(length));
  c->force = 0;
  return 1;
}

// A unit id of -1 addresses every unit.
bool lDevBiteAddressed(int unitId, int32_t ownId) { return unitId == -1 || unitId == ownId; }

int iDevBiteStatusBuild(uint8_t *out, int32_t id, const uint8_t *bits, int bitCount) {
  // Rounds up to whole groups of seven bits: 35 bits need 5 data bytes, 36 need 6. The caller's
  // buffer must hold three bytes more than that.
  const int data = (bitCount + 6) / 7;
  out[0] = DEV_BITE_START;
  out[1] = static_cast<uint8_t>(id & 0x7F);
  for (int k = 0; k < data; k++) {
    uint8_t b = 0;
    for (int j = 0; j < 7; j++) {
      const int n = 7 * k + j;
      // Bits are taken lowest first, so bit 9 lands in the second data byte at bit 2; places past
      // bitCount stay zero.
      if (n < bitCount && ((bits[n >> 3] >> (n & 7)) & 1)) b = static_cast<uint8_t>(b | (1u << j));
    }
    out[2 + k] = b;
  }
  out[2 + data] = HOST_END;
  return 3 + data;
}

int iDevQbiteBuild(uint8_t *out, int32_t id, const uint16_t *values, int count) {
  out[0] = DEV_QBITE_START;
  out[1] = static_cast<uint8_t>(id & 0x7F);
  for (int i = 0; i < count; i++) pack7bit14(out + 2 + 2 * i, values[i]);
  out[2 + 2 * count] = HOST_END;
  return 3 + 2 * count;
}

// ---- antenna angles ---------------------------------------------------------------

void devDeliverAngles(uint16_t az, uint16_t el, uint32_t t, float maxRateDeg, int step, bool filter, int16_t azVel,
                      int16_t elVel) {
  // With the filter on, the velocities passed in are replaced by those predicted from the angle
  // log, which must hold this sample first. The log's lock is released before the sample lock is
  // taken, so the two are not held together here.
  if (filter) {
    double v[6];
    pthread_mutex_lock(&angleLogMutex);
    logAngles16(az, el, az, el, 0, 0, t, stderr);
    antPredictAngles(v, t);
    pthread_mutex_unlock(&angleLogMutex);
    azVel = static_cast<int16_t>(iDegToBin16(static_cast<float>(v[2])));
    elVel = static_cast<int16_t>(iDegToBin16(static_cast<float>(v[3])));
  }
  pthread_mutex_lock(&angleSampleLock);
  servoAcceptAngle(SERVO_AZ, az, t, maxRateDeg, step, 0);
  servoAcceptAngle(SERVO_EL, el, t, maxRateDeg, step, 0);
  const int16_t vel[2] = {azVel, elVel};
  for (int a = 0; a < 2; a++) {
    servoAxis &axis = servo.axis[a];
    // Taken from the axis rather than from az and el, so it follows what servoAcceptAngle left
    // there.
    axis.servoAngle = axis.antennaAngle;
    axis.velocity = vel[a];
    axis.smoothedVelocity = vel[a];
  }
  servo.sampleTimeMs = t;
  // The count, the time and both axes change under one lock, so a waiter woken by the broadcast
  // sees them as one sample.
  angleSampleCount = angleSampleCount + 1;
  pthread_cond_broadcast(&angleSampleReady);
  pthread_mutex_unlock(&angleSampleLock);
}

// ---- trace points ------------------------------------------------------------------

void devTrace(int, int, const void *, int) {}
