// Host link tasks: "Host-RCV" opens the link and splits its bytes into
// records, "Host-NET" feeds the network receive loop's payload into a pipe,
// "Host-XMT" runs the outbound passes; plus sending and the I/O monitor tap.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "ant_netrcv.h"
#include "kor8main/devices.h"
#include "kor8main/host_link.h"
#include "kor8main/kor8main.h"
#include "kor8main/servo.h"
#include "tal/rt.h"
#include "tal/bytefifo.h"
#include "tal/fdpoll.h"
#include "tal/timer.h"

namespace {

// The servo task's state, read the way the link needs it.
bool servoAngleSample(hostAngleSample *out) {
  // The whole copy is made under one hold of the lock, so a writer that takes the same lock cannot
  // change the sample halfway through.
  pthread_mutex_lock(&angleSampleLock);
  for (int a = 0; a < 2; a++) {
    const servoAxis &axis = servo.axis[a];
    out->servoAngle[a] = static_cast<uint16_t>(axis.servoAngle);
    out->antennaAngle[a] = static_cast<uint16_t>(axis.antennaAngle);
    out->velocity[a] = axis.smoothedVelocity;
  }
  out->sampleTimeMs = servo.sampleTimeMs;
  out->dualStateWord = dkorStateWords[0];
  out->ownMode = static_cast<uint8_t>(dkorStateWords[0]);
  out->otherMode = static_cast<uint8_t>(dkorStateWords[1]);
  out->pitch = inuRecord.pitch;
  out->roll = inuRecord.roll;
  out->heading = inuRecord.heading;
  out->pitchRate = inuRecord.pitchRate;
  out->rollRate = inuRecord.rollRate;
  out->headingRate = inuRecord.headingRate;
  out->inuStatus = inuRecord.inuStatus;
  out->latitude = inuRecord.latitude;
  out->longitude = inuRecord.longitude;
  out->height = inuRecord.height;
  out->eastVelocity = inuRecord.eastVelocity;
  out->northVelocity = inuRecord.northVelocity;
  out->verticalVelocity = inuRecord.verticalVelocity;
  pthread_mutex_unlock(&angleSampleLock);
  return true;
}

bool servoWaitSample(int ms, uint32_t *seen) {
  pthread_mutex_lock(&angleSampleLock);
  // The count is compared before waiting, so a sample that arrived since the last call returns at
  // once. The wait may end by signal, by timeout or for no reason; the count taken afterwards
  // decides the result. Several missed samples are reported as one.
  if (angleSampleCount == *seen) lCondTimedWaitUs(&angleSampleReady, &angleSampleLock, static_cast<uint32_t>(ms) * 1000u);
  bool fresh = angleSampleCount != *seen;
  *seen = angleSampleCount;
  pthread_mutex_unlock(&angleSampleLock);
  return fresh;
}

bool inuTime(hostInuView *out) {
  pthread_mutex_lock(&angleSampleLock);
  const bool fresh = !lInuStale && !inuRecord.lNoData;
  const ymds_time t = inuRecord.inuTime;
  // Written even when the function returns false, because ownBiteUnits reports the status together
  // with a stale flag.
  out->status = inuRecord.inuStatus;
  pthread_mutex_unlock(&angleSampleLock);
  if (!fresh) return false;
  out->year = t.iyear;
  out->month = t.imon;
  out->day = t.iday;
  out->secondsOfDay = t.isec;
  // The mask removes the bits of imills that are not part of the millisecond value.
  out->milliseconds = t.imills & YMDS_MS_MASK;
  return true;
}

void analogVolts(float volts[HOST_ADC_CHANNELS]) { memcpy(volts, adcVolts, sizeof(float) * HOST_ADC_CHANNELS); }

} // namespace

bool (*hostInuHook)(hostInuView *out) = inuTime;
// The hooks can be replaced, and their callers test for null. Without this one no angle record is
// built by hostStatusBuild, while the other records still go out.
bool (*hostAngleSampleHook)(hostAngleSample *out) = servoAngleSample;
bool (*hostWaitSampleHook)(int ms, uint32_t *seen) = servoWaitSample;
void (*hostAdcVoltsHook)(float volts[HOST_ADC_CHANNELS]) = analogVolts;

volatile uint32_t sioWatchMask;
pthread_mutex_t sioMonitorLock = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr int LINK_POLL_MS = 40;
constexpr int CHAT_RECORDS_SERIAL = 4;
constexpr int CHAT_RECORDS_NET = 20;
constexpr uint32_t INTERROGATE_MS = 30000;


uint16_t monitorFifo[SIO_MONITOR_FIFO_BYTES / 2];
bool monitorReady;

// Link descriptors (-1 closed) and the threads' done flags.
volatile int xmtFd = -1, rcvFd = -1, netWriteFd = -1;
volatile uint8_t linkIsTerminal, linkIsNet;
// Both start at 1 so that hostRcvTask does not wait at shutdown for a thread that never ran.
volatile uint8_t xmtDone = 1, netDone = 1;
tty_handle serialLink;

uint8_t rcvBuffer[HOST_RECORD_MAX];
int rcvLength;

// Outbound pass state.
uint32_t lastAngleMs, lastTimeMs, lastIntrogMs;
struct OwnUnit {
  uint32_t lastCheckMs;
  // Sized for the longest of the three records; the other two use only the front part.
  uint8_t last[HOST_ADCBITE_BYTES];
};
OwnUnit intUnit, adcUnit, auxUnit;

void sleepMs(int ms) { tal_microSleepLong(static_cast<uint32_t>(ms) * 1000u); }

void report(tal_status st) { tal_report_status(st, 0); }

// Due check of one own unit: built record r of n bytes; true when it goes out.
bool unitDue(OwnUnit *u, volatile uint8_t *force, uint32_t periodMs, uint32_t now, const uint8_t *r, int n) {
  // A set force flag bypasses both the period and the comparison. Otherwise the record is compared
  // once per period and sent only if it changed. The unsigned subtraction stays correct when the
  // millisecond clock wraps.
  if (!*force && now - u->lastCheckMs < periodMs) return false;
  // last starts as zeros while the records begin with a nonzero type byte, so the first comparison
  // counts as a change.
  bool changed = memcmp(u->last, r, static_cast<size_t>(n)) != 0;
  if (!*force && !changed) {
    u->lastCheckMs = now;
    return false;
  }
  *force = 0;
  memcpy(u->last, r, static_cast<size_t>(n));
  u->lastCheckMs = now;
  return true;
}

bool ownBiteUnits(uint32_t now) {
  bool sent = false;
  hostInuView inu{};
  // Without a hook, inu stays zeroed and counts as stale.
  bool inuFresh = hostInuHook && hostInuHook(&inu);
  if (kor8Live.lsio_send_intbite) {
    uint8_t r[HOST_INTBITE_BYTES];
    // The records are built before the due check because unitDue needs the new content to find a
    // change.
    intBiteBuild(r, kor8Live.isio_intbite_id, getShutdownWord(), startupErrorsFlag != 0, kor8Live.lstabilized != 0,
                 inu.status, !inuFresh);
    if (unitDue(&intUnit, &intBiteForce, 250, now, r, sizeof r)) {
      hostSend(r, sizeof r, "RBITES");
      sent = true;
    }
  }
  if (kor8Live.lsio_send_adcbite) {
    float volts[HOST_ADC_CHANNELS] = {};
    if (hostAdcVoltsHook) hostAdcVoltsHook(volts);
    uint8_t r[HOST_ADCBITE_BYTES];
    adcBiteBuild(r, kor8Live.isio_adcbite_id, volts);
    if (unitDue(&adcUnit, &adcBiteForce, 2500, now, r, sizeof r)) {
      hostSend(r, sizeof r, "RBITES");
      sent = true;
    }
  }
  if (kor8Live.lsio_send_auxstsbite) {
    uint8_t r[HOST_AUXSTSBITE_BYTES];
    // Only the first eight bytes of the status image go into this record.
    auxStsBiteBuild(r, kor8Live.isio_auxstsbite_id, statusFinal);
    if (unitDue(&auxUnit, &auxStsBiteForce, 250, now, r, sizeof r)) {
      hostSend(r, sizeof r, "RBITES");
      sent = true;
    }
  }
  return sent;
}

void sendUnitBite(const uint8_t *record, int length) { hostSend(record, length, "RBITES"); }

bool chatPass() {
  if (chatOutReadFd < 0) return false;
  const int most = linkIsNet ? CHAT_RECORDS_NET : CHAT_RECORDS_SERIAL;
  uint8_t records[CHAT_RECORDS_NET * HOST_CHAT_BYTES];
  int count = 0;
  // The zero timeout keeps an empty pipe from blocking the pass. The limit on records keeps a long
  // text from holding up the angle records; what is left stays in the pipe for the next pass. Each
  // read makes one record, even if it returns fewer than six characters.
  while (count < most && lReadReadyFD(chatOutReadFd, 0)) {
    char text[6];
    ssize_t n = read(chatOutReadFd, text, sizeof text);
    if (n <= 0) break;
    chatRecordBuild(records + HOST_CHAT_BYTES * count, text, static_cast<int>(n));
    count++;
  }
  if (count) hostChatSend(records, count);
  return count > 0;
}

void closeLink() {
  // For a serial link the descriptors belong to the handle, and xmtFd and rcvFd are only copies,
  // so they must not be closed a second time. For a network link they are the socket and the
  // pipe's read end, closed one by one; the write end is closed by hostNetTask.
  if (serialLink.lOpen) {
    tal_status st = iTtyClose(&serialLink);
    if (!tal_ok(st)) report(st);
  } else {
    for (volatile int *fd : {&xmtFd, &rcvFd}) {
      if (*fd > 0 && close(*fd) != 0) report(tal_errno_status(errno));
    }
  }
  xmtFd = -1;
  rcvFd = -1;
}

void openLink() {
  // Clears lOpen as well, which closeLink uses to tell the two kinds of link apart.
  memset(&serialLink, 0, sizeof serialLink);
  linkIsNet = 0;
  if (kor8Live.isio_devType == 1) {
    tty_device d{};
    snprintf(d.sName, sizeof d.sName, "%s", kor8Live.sio_device);
    d.iBaud = kor8Live.isio_baudrate;
    tal_status st = iTtyOpen(&serialLink, &d);
    if (!tal_ok(st)) {
      report(st);
      return;
    }
    if (serialLink.pWrite) setvbuf(serialLink.pWrite, nullptr, _IONBF, 0);
    // Prefers the descriptors behind the streams and falls back on the handle's own, since sending
    // and receiving use write() and read() directly.
    xmtFd = serialLink.pWrite ? fileno(serialLink.pWrite) : serialLink.iFd;
    rcvFd = serialLink.pRead ? fileno(serialLink.pRead) : serialLink.iFd;
    linkIsTerminal = serialLink.lTty;
  } else if (kor8Live.isio_devType == 2) {
    // Set before xmtFd is published below, because hostXmtTask starts sending as soon as it sees a
    // valid descriptor and hostSend picks the path by this flag.
    linkIsNet = 1;
    // The extra zeroed byte terminates the string even if the stored field is filled to its last
    // character.
    char address[sizeof kor8Live.sio_ipAddr + 1] = {};
    memcpy(address, kor8Live.sio_ipAddr, sizeof kor8Live.sio_ipAddr);
    char iface[sizeof kor8Live.sio_ipIface + 1] = {};
    memcpy(iface, kor8Live.sio_ipIface, sizeof kor8Live.sio_ipIface);
    int fd = OpenUdpWriter(kor8Live.isio_ipPort, address, iface, UDP_WRITE_MULTICAST);
    if (fd < 0) {
      report(tal_errno_status(errno));
      return;
    }
    // The pipe lets hostRcvTask read network data with the same loop as serial data: hostNetTask
    // feeds ends[1] and rcvFd is ends[0].
    int ends[2];
    if (pipe(ends) != 0) {
      report(tal_errno_status(errno));
      close(fd);
      return;
    }
    // Host-NET never blocks on a full pipe (a frame is dropped instead), so a
    // stop request always reaches it.
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    // Published only after all steps succeeded; an early return leaves the descriptors at -1 and
    // the tasks idle.
    xmtFd = fd;
    rcvFd = ends[0];
    netWriteFd = ends[1];
  }
}

} // namespace

uint16_t *sioMonitorFifo() {
  pthread_mutex_lock(&sioMonitorLock);
  // Set up on first use, under the lock, so two threads calling at once cannot initialize the FIFO
  // twice.
  if (!monitorReady) {
    bfifo_init(monitorFifo, sizeof monitorFifo);
    monitorReady = true;
  }
  pthread_mutex_unlock(&sioMonitorLock);
  return monitorFifo;
}

void sioMonitorLog(uint32_t channelBit, const uint8_t *data, int length) {
  if (length <= 0 || !(sioWatchMask & channelBit)) return;
  int channel = 0;
  while (channel < 31 && !(channelBit & (1u << channel))) channel++;
  // Fetched before the lock is taken, because sioMonitorFifo takes the same non-recursive mutex.
  uint16_t *fifo = sioMonitorFifo();
  pthread_mutex_lock(&sioMonitorLock);
  // The channel number goes in the high byte: 0x41 on channel 3 is stored as 0x341.
  for (int i = 0; i < length; i++) bfifo_write(fifo, data[i] + 256 * channel);   // a full FIFO drops it
  pthread_mutex_unlock(&sioMonitorLock);
}

// The network receive loop's lock callback: 'l' locks the servo task's
// angle-log mutex, anything else unlocks it.
void angleLogLock(int op) {
  if (op == 'l') pthread_mutex_lock(&angleLogMutex);
  else pthread_mutex_unlock(&angleLogMutex);
}

void hostSend(const uint8_t *data, int length, const char *tag) {
  // Counted and shown to the monitor before the descriptor is tested, so the counters also rise
  // while the link is closed.
  hostCounters.recordsOut++;
  hostCounters.bytesOut += static_cast<uint32_t>(length);
  sioMonitorLog(SIO_CHANNEL_XHOST, data, length);
  int fd = xmtFd;
  if (fd < 0) return;
  if (linkIsNet) {
    iAntNetWrite(fd, data, length, tag, 0);
  } else if (lWriteReadyFD(fd, LINK_POLL_MS)) {
    // If the line does not become writable within LINK_POLL_MS, the record is dropped rather than
    // holding up the pass.
    ssize_t w;
    do w = write(fd, data, static_cast<size_t>(length));
    while (w < 0 && errno == EINTR);
  }
}

// Sends several records in one write but counts them singly. Unlike hostSend it does not pass them
// to the monitor.
void hostChatSend(const uint8_t *records, int count) {
  int length = count * HOST_CHAT_BYTES;
  hostCounters.recordsOut += static_cast<uint32_t>(count);
  hostCounters.bytesOut += static_cast<uint32_t>(length);
  int fd = xmtFd;
  if (fd < 0) return;
  if (linkIsNet) {
    iAntNetWrite(fd, records, length, "RCHAT", 0);
  } else if (lWriteReadyFD(fd, LINK_POLL_MS)) {
    ssize_t w;
    do w = write(fd, records, static_cast<size_t>(length));
    while (w < 0 && errno == EINTR);
  }
}

// Returns true if anything was sent; hostXmtTask then runs another pass at once instead of
// waiting.
bool hostStatusBuild(bool newSample) {
  uint32_t now = uMsecClock();
  bool sent = false;
  // 1. Angle record at fsio_xmtrate or on a new sample.
  if (kor8Live.isio_xmtfmt != 0 && kor8Live.fsio_xmtrate > 0) {
    // Rounds to whole milliseconds: a rate of 30 gives 33 and 60 gives 17.
    uint32_t period = static_cast<uint32_t>(std::trunc(1000.0 / kor8Live.fsio_xmtrate + 0.5));
    hostAngleSample s{};
    // With a period of 33 and the last record at 1000, a pass at 1040 moves lastAngleMs to 1033,
    // keeping the rate. A pass at 1070 is two periods late or more and restarts from 1070, so no
    // burst of overdue records follows.
    const bool due = now - lastAngleMs >= period;
    if ((due || newSample) && hostAngleSampleHook && hostAngleSampleHook(&s)) {
      uint8_t r[64];
      char name[8];
      int n = angleRecordBuild(kor8Live.isio_xmtfmt, &s, r, name);
      if (n > 0) {
        hostSend(r, n, name);
        sent = true;
      }
      // The next record falls due a period after this one was due, so that
      // passes that follow the samples keep the rate (a pass a millisecond
      // early for the period would otherwise wait a whole sample more).
      lastAngleMs = due && now - lastAngleMs < 2 * period ? lastAngleMs + period : now;
    }
  }
  // 2. Time record, only while the INU time is fresh.
  if (kor8Live.lsio_sendtrec && now - lastTimeMs > kor8Live.isio_trecms) {
    // Stamped before the INU is asked, so a stale time is tried again only after another full
    // interval.
    lastTimeMs = now;
    hostInuView inu{};
    if (hostInuHook && hostInuHook(&inu)) {
      uint8_t r[HOST_TIME_BYTES];
      timeRecordBuild(r, inu.year, inu.month, inu.day, inu.secondsOfDay, inu.milliseconds);
      hostSend(r, sizeof r, "RTIME");
      sent = true;
    }
  }
  // 3. BITE units: the own three, then the serial units'.
  if (ownBiteUnits(now)) sent = true;
  if (devBiteStatusPass(now, sendUnitBite)) sent = true;
  // 4. Interrogation of the host's auxiliary control unit.
  if (kor8Live.lsio_recv_auxcntbite && now - lastIntrogMs > INTERROGATE_MS) {
    // Asks for the 12-byte 0xC0 record that hostRecordDecode unpacks into the control image.
    const uint8_t r[3] = {0xC0, 'M', HOST_END};
    hostSend(r, sizeof r, "RBINTROG");
    lastIntrogMs = now;
    sent = true;
  }
  // 5. Chat.
  if (chatPass()) sent = true;
  return sent;
}

void hostRcvReset() { rcvLength = 0; }

// rcvBuffer and rcvLength persist between calls, so a record may be split over several reads or
// share one read with others.
void hostRcvFeed(const uint8_t *bytes, int count) {
  for (int i = 0; i < count; i++) {
    uint8_t b = bytes[i];
    hostCounters.bytesIn++;
    // Tested before the byte is stored, so the buffer cannot overrun; the current byte then starts
    // from an empty buffer.
    if (rcvLength >= HOST_RECORD_MAX) {
      hostCounters.badIn++;
      rcvLength = 0;
    }
    if (b < 0x80) {
      // Data bytes that come before a start byte are stored too; hostRecordDecode rejects them
      // later because their first byte matches no record type.
      rcvBuffer[rcvLength++] = b;
    } else if (b == HOST_END) {
      hostRecordDecode(rcvLength, rcvBuffer);
      rcvLength = 0;
    } else {
      // A start byte inside a record means the earlier one was never finished. It counts as bad,
      // and reception resumes with the new record.
      if (rcvLength != 0) hostCounters.badIn++;
      rcvBuffer[0] = b;
      rcvLength = 1;
    }
  }
}

void *hostRcvTask(void *arg) {
  kor8Task *task = static_cast<kor8Task *>(arg);
  rootPrivOff();
  pthread_setspecific(kor8ThreadKey, task);
  // These resets and openLink come before the handshake. The other two tasks must start after it,
  // since they clear their done flags themselves and hostNetTask reads netWriteFd just once.
  xmtDone = 1;
  netDone = 1;
  linkIsTerminal = 0;
  xmtFd = -1;
  rcvFd = -1;
  netWriteFd = -1;
  hostRcvReset();
  openLink();
  taskStartHandshake();
  while (!task->stop) {
    int fd = rcvFd;
    if (fd < 0) {
      sleepMs(LINK_POLL_MS);
      continue;
    }
    // The short timeout bounds how long a stop request goes unnoticed on a silent line.
    if (!lReadReadyFD(fd, LINK_POLL_MS)) continue;
    uint8_t buf[HOST_RECORD_MAX];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      if (n == 0 || errno != EINTR) sleepMs(LINK_POLL_MS);   // an ended pipe or line: idle until stopped
      continue;
    }
    sioMonitorLog(SIO_CHANNEL_RHOST, buf, static_cast<int>(n));
    hostRcvFeed(buf, static_cast<int>(n));
  }
  while (!xmtDone) sleepMs(LINK_POLL_MS);
  while (!netDone) sleepMs(LINK_POLL_MS);
  // Closing must wait for both done flags, because the other threads may still be using the
  // descriptors.
  closeLink();
  return nullptr;
}

void *hostNetTask(void *arg) {
  kor8Task *task = static_cast<kor8Task *>(arg);
  rootPrivOff();
  pthread_setspecific(kor8ThreadKey, task);
  // Cleared before the handshake, so a stop right after startup still makes hostRcvTask wait for
  // this thread.
  netDone = 0;
  taskStartHandshake();
  int out = netWriteFd;
  if (out >= 0) {
    netRcvConfig config{};
    snprintf(config.sAddress, sizeof config.sAddress, "%.*s", static_cast<int>(sizeof kor8Live.sio_ipAddr),
             kor8Live.sio_ipAddr);
    config.iPort = static_cast<uint16_t>(kor8Live.isio_ipPort);
    config.iFlags = NETRCV_ACCEPT_X;
    snprintf(config.sInterface, sizeof config.sInterface, "%.*s", static_cast<int>(sizeof kor8Live.sio_ipIface),
             kor8Live.sio_ipIface);
    tal_status st = PedNetRcvProcess(&config, out, &task->stop, angleLogLock, 0);
    if (st != 1) report(st);
    // This thread owns the pipe's write end. Once it is closed, hostRcvTask reads end of file and
    // idles until it is stopped.
    if (close(out) != 0) report(tal_errno_status(errno));
    netWriteFd = -1;
  }
  netDone = 1;
  return nullptr;
}

void *hostXmtTask(void *arg) {
  kor8Task *task = static_cast<kor8Task *>(arg);
  rootPrivOff();
  pthread_setspecific(kor8ThreadKey, task);
  xmtDone = 0;
  taskStartHandshake();
  bool newSample = false;
  uint32_t seen = angleSampleCount;
  for (;;) {
    if (task->stop) break;
    // Checked on each pass, so a link that failed to open leaves the task polling rather than
    // ending it.
    if (xmtFd < 0) {
      sleepMs(LINK_POLL_MS);
      continue;
    }
    if (hostStatusBuild(newSample)) {
      if (linkIsTerminal) TtyDrain(&serialLink);
      // The sample has been used; keeping the flag would send the same angles again on the next
      // pass.
      newSample = false;
      continue;
    }
    if (!hostWaitSampleHook) {
      sleepMs(20);
      newSample = false;
      continue;
    }
    if (lLocalAngles) {
      // The servo task's own samples: the next pass follows the next sample
      // (at most 20 ms on), so that an angle record that falls due goes out
      // with a sample just taken.  A record dated up to a pass period before
      // it leaves makes the receiver, which dates the records by their
      // arrival on average, put the angles that much late.
      hostWaitSampleHook(20, &seen);
      newSample = false;
      continue;
    }
    // With angles that are not local, a fresh sample triggers a record by itself, even before the
    // period has passed.
    newSample = hostWaitSampleHook(20, &seen);
  }
  // Set after the last use of the descriptors, as it allows hostRcvTask to close them.
  xmtDone = 1;
  return nullptr;
}
