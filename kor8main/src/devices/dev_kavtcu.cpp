// Kavouras TCU driver and simulator: the protocol steps.  The driver asks
// for status every turn and for readings every fifth, sets the unit's mode
// (off, power on, radiate) from the control image and resets it on request;
// the answers become BITE and quantitative records and status bits.
#include <cstring>

#include "kor8main/dev_kavtcu.h"
#include "kor8main/host_link.h"
#include "kor8main/kor8main.h"
#include "tal/bitarray.h"
#include "tal/timerec.h"

// Speaks a one-character serial protocol in which the unit echoes each character before it
// answers, and plays the unit's side as well. driverTurn reads status and readings into kavDriver,
// then kavTurnControl sends a reset or mode character whose echo is only read with the next
// request. The BITE and status hooks build their output from kavDriver, while kavControlTick and
// the BITE commands leave their wishes there for a later turn. Nothing reaches a port until the
// reset functions have pointed kavWrite and kavSimWrite at it.
kavDriverState kavDriver;
kavSimState kavSim;

namespace {

// Fixed status and control image bytes.
constexpr int S_RADIATE = 48, S_TRANSMITPWR = 51;
// These index whole bytes of controlFinal, with the flag in bit 0; the 63 in kavControlTick is a
// bit number.
constexpr int C_RADIATE = 18, C_TRANSMITPWR = 20;

void noWrite(const uint8_t *, int) {}

bool enabled() { return kor8Live.lkavtcu_inuse != 0; }
bool addressed(int unit, int id) { return lDevBiteAddressed(unit, id); }

} // namespace

void (*kavWrite)(const uint8_t *bytes, int count) = noWrite;
void (*kavSimWrite)(const uint8_t *bytes, int count) = noWrite;

void kavDriverReset() {
  memset(&kavDriver, 0, sizeof kavDriver);
  kavDriver.wantedMode = '0';
  kavDriver.sentMode = '0';
}

void kavSend(char c) {
  const uint8_t b = static_cast<uint8_t>(c);
  kavWrite(&b, 1);
  kavDriver.echoCount++;
}

// Each character sent since the last call left one echo ahead of the answer. With a mode sent at
// the end of one turn and 'S' in the next, echoCount is 2 and the answer starts at bytes[2]. The
// count is cleared even on a mismatch, so one bad exchange does not shift the next; `into` is then
// left as it was.
bool kavTakeAnswer(const uint8_t *bytes, int n, int answer, uint8_t *into) {
  const int echoes = kavDriver.echoCount;
  kavDriver.echoCount = 0;
  if (n != echoes + answer) return false;
  memcpy(into, bytes + echoes, static_cast<size_t>(answer));
  return true;
}

// At most one character a turn, and a reset goes first. The mode is compared with what the unit
// reports, not with what was sent, so it is repeated until the status shows it.
void kavTurnControl() {
  kavDriverState &d = kavDriver;
  if (d.resetRequest) {
    d.resetRequest = 0;
    kavSend('*');
  } else if (d.wantedMode != static_cast<char>(d.status[0])) {
    // One copy, so sentMode is the mode really sent even if kavControlTick changes wantedMode in
    // between.
    const char m = d.wantedMode;
    kavSend(m);
    d.sentMode = m;
  }
}

void kavBiteRecord(uint8_t r[KAV_BITE_BYTES]) {
  memset(r, 0, KAV_BITE_BYTES);
  r[0] = 0xC0;
  r[1] = static_cast<uint8_t>(kor8Live.ikavtcu_biteid & 0x7F);
  // Status bits 0 to 63 go seven to a byte: bit 63 lands in bit 0 of r[11], which leaves bit 6 of
  // that byte free for the communication error.
  for (int i = 0; i < 64; i++)
    if (lTestBit8(kavDriver.status + 3, i)) r[2 + i / 7] |= static_cast<uint8_t>(1u << (i % 7));
  if (kavDriver.commError) r[11] |= 0x40;
  r[12] = HOST_END;
}

void kavQbiteRecord(uint8_t r[KAV_QBITE_BYTES]) {
  memset(r, 0, KAV_QBITE_BYTES);
  r[0] = 0xAF;
  r[1] = static_cast<uint8_t>(kor8Live.ikavtcu_Qbiteid & 0x7F);
  pack7bit14(r + 2, kavDriver.status[1]);
  pack7bit14(r + 4, kavDriver.status[2]);
  for (int i = 0; i < KAV_ANALOG_BYTES; i++) pack7bit14(r + 6 + 2 * i, kavDriver.analog[i]);
  r[26] = HOST_END;
}

int kavBiteStatus(uint8_t *last, uint32_t now) {
  if (!enabled()) return 0;
  uint8_t r[KAV_BITE_BYTES];
  kavBiteRecord(r);
  return lDevBiteBuildDue(&kavDriver.bite, now, DEV_BITE_PERIOD_MS) ? iDevBiteOffer(&kavDriver.bite, last, r, sizeof r) : 0;
}

int kavQbiteStatus(uint8_t *last, uint32_t now) {
  if (!enabled()) return 0;
  uint8_t r[KAV_QBITE_BYTES];
  kavQbiteRecord(r);
  return lDevBiteBuildDue(&kavDriver.qbite, now, DEV_QBITE_PERIOD_MS) ? iDevBiteOffer(&kavDriver.qbite, last, r, sizeof r) : 0;
}

// devBiteCommands calls this for units not in use as well, hence the test. The flags take effect
// later, in kavBiteStatus and in the next driver turn.
void kavBiteCommand(int code, int unit, uint32_t) {
  if (!enabled() || !addressed(unit, kor8Live.ikavtcu_biteid)) return;
  if (lDevBiteInterrogation(code)) kavDriver.bite.force = 1;
  if (code == 6 || code == 7) kavDriver.resetRequest = 1;
}

void kavQbiteCommand(int code, int unit, uint32_t) {
  if (!enabled() || !addressed(unit, kor8Live.ikavtcu_Qbiteid)) return;
  if (lDevQbiteInterrogation(code)) kavDriver.qbite.force = 1;
  if (code == 6 || code == 7) kavDriver.resetRequest = 1;
}

void kavStatusTick(uint8_t *image) {
  uint8_t r[KAV_BITE_BYTES];
  kavBiteRecord(r);
  // Copies the ten 7-bit record bytes, so the communication error, bit 6 of r[11], becomes image
  // bit 64 + 69 = 133.
  for (int i = 0; i < 70; i++) lPutBit8(image, 64 + i, (r[2 + i / 7] >> (i % 7)) & 1);
  const char mode = static_cast<char>(kavDriver.status[0]);
  image[S_TRANSMITPWR] = mode == '1' || mode == '2';
  image[S_RADIATE] = mode == '2';
}

void kavControlTick() {
  kavDriverState &d = kavDriver;
  // Transmit power off wins over radiate: without it the mode is '0' whatever C_RADIATE says.
  d.wantedMode = !(controlFinal[C_TRANSMITPWR] & 1) ? '0' : (controlFinal[C_RADIATE] & 1) ? '2' : '1';
  const uint8_t c63 = static_cast<uint8_t>(lTestBit8(controlFinal, 63));
  // Only a rise of the bit asks for a reset; a bit held on does not repeat it.
  if (c63 && !d.lastC63) d.resetRequest = 1;
  d.lastC63 = c63;
}

// ---- simulator ------------------------------------------------------------------

void kavSimReset() {
  memset(&kavSim, 0, sizeof kavSim);
  kavSim.mode = '0';
}

void kavSimByte(uint8_t b, uint32_t now) {
  kavSimState &s = kavSim;
  // strchr also finds the terminating zero, so a 0 byte needs its own test.
  if (!strchr("*012ST", b) || b == 0) return;
  s.characters++;
  kavSimWrite(&b, 1);   // the echo
  switch (b) {
  case '*':
    memset(s.readings, 0, sizeof s.readings);
    s.resets++;
    break;
  case '0':
  case '1':
  case '2': s.mode = static_cast<char>(b); break;
  case 'S': {
    uint8_t r[KAV_STATUS_BYTES] = {static_cast<uint8_t>(s.mode)};
    kavSimWrite(r, sizeof r);
    break;
  }
  default: {   // 'T'
    // Reading i rises by one every i + 1 seconds and wraps at 256: at 10000 ms the first is 10,
    // the second 5, the fourth 2.
    for (int i = 0; i < 8; i++) s.readings[i] = static_cast<uint8_t>((now / (1000u * (i + 1))) % 256);
    kavSimWrite(s.readings, sizeof s.readings);
    break;
  }
  }
}

// ---- tasks ------------------------------------------------------------------------

namespace {

devPort *driverPort, *simPort;

void driverWrite(const uint8_t *b, int n) {
  if (driverPort) iDevPortWrite(driverPort, b, n, SIO_XTCU);
}
void simPortWrite(const uint8_t *b, int n) {
  if (simPort) iDevPortWrite(simPort, b, n, SIO_XTCUS);
}

// Sends a request, waits 150 ms and takes the answer of `answer` bytes
// after the echoes; false on no input or a wrong count.
bool request(devPort *p, char c, int answer, uint8_t *into) {
  kavSend(c);
  devSleepMs(150);
  uint8_t b[KAV_READ_MAX];
  int n = 0;
  if (lDevPortWaitInput(p, 0)) n = iDevPortRead(p, b, sizeof b, SIO_RTCU);
  return kavTakeAnswer(b, n, answer, into) && n > 0;
}

void driverReset() {
  kavDriverReset();
  kavWrite = driverWrite;
}

void driverTurn(devPort *p) {
  driverPort = p;
  kavDriverState &d = kavDriver;
  int errors = 0;
  if (!request(p, 'S', KAV_STATUS_BYTES, d.status)) errors++;
  if (d.turn % 5 == 0 && !request(p, 'T', KAV_ANALOG_BYTES, d.analog)) errors++;
  kavTurnControl();
  d.commError = errors != 0;
  d.turn++;
  // Pauses up to 0.9 s, cut short when the wanted mode differs from the one last sent or the task
  // is to stop.
  for (int i = 0; i < 9 && !lDevTaskStopping() && d.wantedMode == d.sentMode; i++) devSleepMs(100);
}

void driverEnd() { driverPort = nullptr; }

void simReset() {
  kavSimReset();
  kavSimWrite = simPortWrite;
}

void simTurn(devPort *p) {
  simPort = p;
  if (!lDevPortWaitInput(p, 40)) return;
  uint8_t b;
  if (iDevPortRead(p, &b, 1, SIO_RTCUS) == 1) kavSimByte(b, uMsecClock());
}

void simEnd() { simPort = nullptr; }

bool inUse(const kor8_nv *nv) { return nv->lkavtcu_inuse != 0; }

void outputsTick(uint8_t *) { kavControlTick(); }

const devTaskShape kDriverShape = {kor8Live.kavtcu_device, sizeof kor8Live.kavtcu_device, 9600, DEV_PARITY_ODD, false,
                                   driverReset,            driverTurn,                     driverEnd};
const devTaskShape kSimShape = {kor8Live.kavtcu_deviceSim, sizeof kor8Live.kavtcu_deviceSim, 9600, DEV_PARITY_ODD,
                                false,                     simReset,                          simTurn,
                                simEnd};

} // namespace

void *kavTcuTask(void *task) {
  devTaskRun(static_cast<kor8Task *>(task), &kDriverShape);
  return nullptr;
}

void *kavTcuSimTask(void *task) {
  devTaskRun(static_cast<kor8Task *>(task), &kSimShape);
  return nullptr;
}

const devUnit kavtcuUnit = {"Kavouras TCU",
                            inUse,
                            kavTcuTask,
                            kavTcuSimTask,
                            {{kavBiteStatus, kavBiteCommand, KAV_BITE_BYTES},
                             {kavQbiteStatus, kavQbiteCommand, KAV_QBITE_BYTES},
                             {}},
                            kavStatusTick,
                            nullptr,
                            outputsTick,
                            nullptr};
