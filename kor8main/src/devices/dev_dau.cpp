// WSR-88D DAU driver and simulator: the protocol steps.  The driver polls
// the unit every second, sends the control record when its bits change and
// resets the unit on request; its replies become a BITE record of 112 status
// bits, a quantitative record of 25 readings and status image bits.  The
// driver also turns the signal generator level into attenuator bits.
#include <cstring>

#include "kor8main/dev_dau.h"
#include "kor8main/dev_wsr88d_trace.h"
#include "kor8main/host_link.h"
#include "kor8main/kor8main.h"
#include "tal/bitarray.h"
#include "tal/timerec.h"

// Runs the data acquisition unit's protocol as a small state machine. dauTurn picks the next thing
// to send and sends it on the following call, and after a poll dauReceive collects the reply until
// it is complete or too late. The last complete reply feeds the BITE records and the status image,
// while command hooks only set request flags that the idle state picks up. The simulator half
// decodes single bytes and answers polls. Both halves write through function pointers that the
// task reset hooks connect to a port.
dauDriverState dauDriver;
dauSimState dauSim;

namespace {

void noWrite(const uint8_t *, int) {}

bool enabled() { return kor8Live.ldau_inuse != 0; }
bool addressed(int unit, int id) { return lDevBiteAddressed(unit, id); }

// The reply bytes that the quantitative record carries, in order.
const uint8_t kQbiteBytes[25] = {14, 15, 16, 17, 18, 19, 20, 27, 28, 31, 32, 34, 37,
                                 38, 39, 41, 44, 46, 47, 48, 52, 55, 57, 58, 59};

// Status and quantitative hooks share the rule: nothing within the period
// unless forced; a record goes out when forced or changed.
} // namespace

void (*dauWrite)(const uint8_t *bytes, int count) = noWrite;
void (*dauSimWrite)(const uint8_t *bytes, int count) = noWrite;

void dauDriverReset(uint32_t now) {
  memset(&dauDriver, 0, sizeof dauDriver);
  // All three timers start now, so the 2 s pause after a reset also holds back the first poll.
  dauDriver.controlMs = dauDriver.pollMs = dauDriver.resetMs = now;
}

// The low two bits of each data byte are fixed at 01, the mark by which dauSimByte knows control
// data, which leaves bits 2 to 7 for image bits.
void dauControlRecord(uint8_t r[DAU_CONTROL_BYTES], const uint8_t *c) {
  r[0] = DAU_CONTROL_START;
  r[1] = 0x01;
  r[2] = 0x01;
  r[3] = 0x01;
  r[4] = 0x01;
  // Byte 2: c63 0x10, c62 0x20, c61 0x40, c60 0x80.
  for (int k = 0; k < 4; k++)
    if (lTestBit8(c, 63 - k)) r[2] |= static_cast<uint8_t>(0x10 << k);
  // Byte 3: c59 0x04, c58 0x08, ... c54 0x80.
  for (int k = 0; k < 6; k++)
    if (lTestBit8(c, 59 - k)) r[3] |= static_cast<uint8_t>(0x04 << k);
}

// The only place that clears the timeout flag, so a fault stays reported until a whole reply has
// come in.
void dauReplyStore(const uint8_t reply[DAU_REPLY_BYTES]) {
  memcpy(dauDriver.reply, reply, DAU_REPLY_BYTES);
  dauDriver.timeout = 0;
  dauDriver.replies++;
  devTrace(DEV_DAU, WSR_TRACE_REPLY, reply, DAU_REPLY_BYTES);
}

void dauBiteRecord(uint8_t r[DAU_BITE_BYTES]) {
  memset(r, 0, DAU_BITE_BYTES);
  r[0] = 0xC0;
  r[1] = static_cast<uint8_t>(kor8Live.idau_biteid & 0x7F);
  // The first 14 reply bytes, 112 bits, are spread over 16 data bytes of seven bits each: reply
  // bit 13 becomes bit 6 of r[3].
  for (int i = 0; i < 112; i++)
    if (lTestBit8(dauDriver.reply, i)) r[2 + i / 7] |= static_cast<uint8_t>(1u << (i % 7));
  r[18] = 0;
  // The timeout takes the top bit of the last data byte, which dauStatusTick copies along with the
  // rest.
  r[19] = dauDriver.timeout ? 0x40 : 0;
  r[20] = HOST_END;
  devTrace(DEV_DAU, WSR_TRACE_BITE, r, DAU_BITE_BYTES);
}

void dauQbiteRecord(uint8_t r[DAU_QBITE_BYTES]) {
  memset(r, 0, DAU_QBITE_BYTES);
  r[0] = 0xAF;
  r[1] = static_cast<uint8_t>(kor8Live.idau_Qbiteid & 0x7F);
  // The 25 readings fill bytes 2 to 51, and bytes 52 to 61 stay zero from the memset.
  for (int i = 0; i < 25; i++) pack7bit14(r + 2 + 2 * i, dauDriver.reply[kQbiteBytes[i]]);
  r[62] = HOST_END;
  devTrace(DEV_DAU, WSR_TRACE_BITE, r, DAU_QBITE_BYTES);
}

// Splits the negated level into a six-bit code and a pad worth 40. Level -70 gives code 30 with
// the pad, and -103 the largest code, 63. Positive levels count as 0 and anything below -103 as
// 103.
void dauAttenuation(int16_t level, int *code, int *pad) {
  int v = -static_cast<int>(level);
  if (v < 0) v = 0;
  if (v > 103) v = 103;
  *pad = v > 63;
  *code = v > 63 ? v - 40 : v;
}

// Returns false when there was nothing to do, which tells driverTurn to sleep. Idle only chooses a
// state; the sending happens on the next call.
bool dauTurn(uint32_t now) {
  dauDriverState &d = dauDriver;
  switch (d.state) {
  case DAU_IDLE: {
    // Keeps 200 ms clear after a control record or a poll and 2 s after a reset.
    if (now - d.controlMs < 200 || now - d.pollMs < 200 || now - d.resetMs < 2000) {
      devTrace(DEV_DAU, WSR_TRACE_IDLE, nullptr, 0);
      return false;
    }
    uint8_t r[DAU_CONTROL_BYTES];
    dauControlRecord(r, controlFinal);
    // The poll is tested first, so when it is due, resets and control changes wait for a later
    // turn.
    if (now - d.pollMs > 1000) {
      d.pollMs = now;
      d.state = DAU_SEND_POLL;
    } else if (d.resetRequest) {
      d.resetMs = now;
      d.resetRequest = 0;
      d.state = DAU_SEND_RESET;
    } else if (d.resendRequest || memcmp(r, d.lastControl, sizeof r) != 0) {
      // The request is cleared on choosing to send, so one request gives one resend even when the
      // bits have not changed.
      d.controlMs = now;
      d.resendRequest = 0;
      d.state = DAU_SEND_CONTROL;
    } else {
      return false;
    }
    return true;
  }
  case DAU_SEND_RESET:
    dauWrite(&DAU_RESET, 1);
    devTrace(DEV_DAU, WSR_TRACE_COMMAND, &DAU_RESET, 1);
    d.state = DAU_IDLE;
    return true;
  case DAU_SEND_CONTROL:
    // Built again from the present image, so lastControl holds exactly what is sent even if a bit
    // changed since the idle check.
    dauControlRecord(d.lastControl, controlFinal);
    devTrace(DEV_DAU, WSR_TRACE_CONTROL, d.lastControl, DAU_CONTROL_BYTES);
    dauWrite(d.lastControl, DAU_CONTROL_BYTES);
    devTrace(DEV_DAU, WSR_TRACE_COMMAND, d.lastControl, DAU_CONTROL_BYTES);
    d.state = DAU_IDLE;
    return true;
  case DAU_SEND_POLL:
    dauWrite(&DAU_POLL, 1);
    devTrace(DEV_DAU, WSR_TRACE_COMMAND, &DAU_POLL, 1);
    // Each poll starts with an empty collector, so bytes left from an earlier reply cannot shift
    // this one.
    d.collected = 0;
    d.state = DAU_RECEIVE;
    return true;
  default: return true;
  }
}

void dauReceive(const uint8_t *bytes, int n, uint32_t now) {
  dauDriverState &d = dauDriver;
  // Limits the copy to the space left; bytes beyond it are ignored.
  int room = DAU_COLLECT_BYTES - d.collected;
  if (n > room) n = room;
  if (n > 0) {
    memcpy(d.collect + d.collected, bytes, static_cast<size_t>(n));
    d.collected += n;
  }
  // Only an exact count is taken as a reply. Any other count waits until more than 666 ms have
  // passed since the poll was chosen, then sets the timeout and leaves the last reply in place.
  if (d.collected == DAU_REPLY_BYTES) {
    dauReplyStore(d.collect);
    d.state = DAU_IDLE;
  } else if (now - d.pollMs > 666) {
    d.timeout = 1;
    d.state = DAU_IDLE;
  }
}

int dauBiteStatus(uint8_t *last, uint32_t now) {
  if (!enabled()) return 0;
  uint8_t r[DAU_BITE_BYTES];
  dauBiteRecord(r);
  // The record is built each time, but the clock decides whether it is compared and offered.
  return lDevBiteBuildDue(&dauDriver.bite, now, DEV_BITE_PERIOD_MS) ? iDevBiteOffer(&dauDriver.bite, last, r, sizeof r) : 0;
}

int dauQbiteStatus(uint8_t *last, uint32_t now) {
  if (!enabled()) return 0;
  uint8_t r[DAU_QBITE_BYTES];
  dauQbiteRecord(r);
  return lDevBiteBuildDue(&dauDriver.qbite, now, DEV_QBITE_PERIOD_MS) ? iDevBiteOffer(&dauDriver.qbite, last, r, sizeof r) : 0;
}

void dauBiteCommand(int code, int unit, uint32_t) {
  if (!enabled() || !addressed(unit, kor8Live.idau_biteid)) return;
  if (lDevBiteInterrogation(code)) dauDriver.bite.force = 1;
  // Codes 6 and 7 ask for a reset and 8 and 9 for the control record again. Only flags are set
  // here; the sending stays with dauTurn.
  if (code == 6 || code == 7) dauDriver.resetRequest = 1;
  if (code == 8 || code == 9) dauDriver.resendRequest = 1;
}

void dauQbiteCommand(int code, int unit, uint32_t) {
  if (!enabled() || !addressed(unit, kor8Live.idau_Qbiteid)) return;
  if (lDevQbiteInterrogation(code)) dauDriver.qbite.force = 1;
  if (code == 6 || code == 7) dauDriver.resetRequest = 1;
  if (code == 8 || code == 9) dauDriver.resendRequest = 1;
}

void dauStatusTick(uint8_t *image) {
  uint8_t r[DAU_BITE_BYTES];
  dauBiteRecord(r);
  // Copies all 18 data bytes, 126 bits, to image bits 120 to 245; the timeout flag is the last of
  // them.
  for (int i = 0; i < 126; i++) lPutBit8(image, 120 + i, (r[2 + i / 7] >> (i % 7)) & 1);
}

void dauControlTick(uint8_t *image) {
  // The level is a signed 16-bit value with its low byte first.
  const int16_t level = static_cast<int16_t>(controlFinal[14] | controlFinal[15] << 8);
  int code, pad;
  dauAttenuation(level, &code, &pad);
  // The code goes in highest bit first: bit 5 at image bit 32 down to bit 0 at 37, next to the pad
  // at 31.
  for (int k = 0; k < 6; k++) lPutBit8(image, 37 - k, (code >> k) & 1);
  lPutBit8(image, 31, pad);
}

// ---- simulator ------------------------------------------------------------------

void dauSimReset() { memset(dauSim.reply, 0, sizeof dauSim.reply); }

void dauSimControl(uint8_t b) {
  // A count of 4 means no record is open, so stray data bytes are ignored until a start byte sets
  // it to 0.
  if (dauSim.controlBytes < 0 || dauSim.controlBytes >= 4) return;
  dauSim.control[dauSim.controlBytes++] = b;
  if (dauSim.controlBytes == 4) {
    dauSim.controlRecords++;
    devTrace(DEV_DAU, WSR_TRACE_SIM_CONTROL, dauSim.control, 4);
  }
}

void dauSimPoll(uint32_t now) {
  // Makes readings that visibly change: byte 14 + i steps once every i + 1 seconds and wraps at
  // 256. At 10000 ms bytes 14, 15 and 16 hold 10, 5 and 3.
  for (int i = 0; i < 48; i++) dauSim.reply[14 + i] = static_cast<uint8_t>((now / (1000u * (i + 1))) % 256);
  dauSim.polls++;
  devTrace(DEV_DAU, WSR_TRACE_SIM_POLL, nullptr, 0);
  dauSimWrite(dauSim.reply, DAU_REPLY_BYTES);
  devTrace(DEV_DAU, WSR_TRACE_SIM_SENT, dauSim.reply, DAU_REPLY_BYTES);
}

void dauSimByte(uint8_t b, uint32_t now) {
  // The low three bits tell the byte's kind: 3 resets, 2 polls and 6 opens a control record. Of
  // the rest, those ending in 01 are control data and the others are ignored.
  switch (b & 7) {
  case 3:
    dauSimReset();
    dauSim.resets++;
    devTrace(DEV_DAU, WSR_TRACE_SIM_RESET, nullptr, 0);
    break;
  case 2: dauSimPoll(now); break;
  case 6: dauSim.controlBytes = 0; break;
  default:
    if ((b & 3) == 1) dauSimControl(b);
    break;
  }
}

// ---- tasks ------------------------------------------------------------------------

namespace {

devPort *driverPort, *simPort;

void driverWrite(const uint8_t *b, int n) {
  if (driverPort) iDevPortWrite(driverPort, b, n, SIO_XDAU);
}
void simPortWrite(const uint8_t *b, int n) {
  if (simPort) iDevPortWrite(simPort, b, n, SIO_XDAUS);
}

void driverReset() {
  dauDriverReset(uMsecClock());
  dauWrite = driverWrite;
  devTrace(DEV_DAU, WSR_TRACE_START, nullptr, 0);
}

void driverTurn(devPort *p) {
  driverPort = p;
  dauDriverState &d = dauDriver;
  if (d.state == DAU_RECEIVE) {
    uint8_t b[DAU_COLLECT_BYTES];
    int n = 0;
    if (lDevPortWaitInput(p, 40)) n = iDevPortRead(p, b, sizeof b, SIO_RDAU);
    // Called even with no bytes, because the reply timeout is checked there.
    dauReceive(b, n, uMsecClock());
    return;
  }
  // Noted beforehand, since dauTurn moves the state on to DAU_RECEIVE when it sends the poll.
  const bool poll = d.state == DAU_SEND_POLL;
  if (!dauTurn(uMsecClock())) devSleepMs(40);
  else if (poll) devPortDrain(p);   // the poll has left before the reply is awaited
}

void driverEnd() {
  driverPort = nullptr;
  devTrace(DEV_DAU, WSR_TRACE_END, nullptr, 0);
}

void simReset() {
  memset(&dauSim, 0, sizeof dauSim);
  // The cleared count of 0 would mean an open record, so it is set to 4 here.
  dauSim.controlBytes = 4;   // no control record open
  dauSimWrite = simPortWrite;
  devTrace(DEV_DAU, WSR_TRACE_SIM_START, nullptr, 0);
}

void simTurn(devPort *p) {
  simPort = p;
  if (!lDevPortWaitInput(p, 40)) return;
  uint8_t b[10];
  const int n = iDevPortRead(p, b, sizeof b, SIO_VEZUS);
  if (n > 0) devTrace(DEV_DAU, WSR_TRACE_SIM_READ, b, n);
  for (int i = 0; i < n; i++) dauSimByte(b[i], uMsecClock());
}

void simEnd() {
  simPort = nullptr;
  devTrace(DEV_DAU, WSR_TRACE_SIM_STOP, nullptr, 0);
}

bool inUse(const kor8_nv *nv) { return nv->ldau_inuse != 0; }

void *runShape(void *task, const char *device, size_t size, void (*reset)(), void (*turn)(devPort *), void (*end)()) {
  // Built when the task starts, so the driver and the simulator both take the baud rate and parity
  // configured at that moment.
  const devTaskShape shape = {device, size, kor8Live.idau_baudrate, kor8Live.idau_parity, false, reset, turn, end};
  devTaskRun(static_cast<kor8Task *>(task), &shape);
  return nullptr;
}

} // namespace

void *dauTask(void *task) {
  return runShape(task, kor8Live.dau_device, sizeof kor8Live.dau_device, driverReset, driverTurn, driverEnd);
}

void *dauSimTask(void *task) {
  return runShape(task, kor8Live.dau_deviceSim, sizeof kor8Live.dau_deviceSim, simReset, simTurn, simEnd);
}

const devUnit dauUnit = {"WSR-88D DAU",
                         inUse,
                         dauTask,
                         dauSimTask,
                         {{dauBiteStatus, dauBiteCommand, DAU_BITE_BYTES},
                          {dauQbiteStatus, dauQbiteCommand, DAU_QBITE_BYTES},
                          {}},
                         dauStatusTick,
                         dauControlTick,
                         nullptr,
                         nullptr};
