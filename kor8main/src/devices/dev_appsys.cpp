// Appsys transmitter driver and simulator: the protocol steps.  Five control
// image bits become commands ("O"/"S" operate or standby, "P"/"p", "R"
// reset), each send ends with a status request "W"; the answers become a
// BITE record, a quantitative record of three readings and status bits.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kor8main/dev_appsys.h"
#include "kor8main/host_link.h"
#include "kor8main/kor8main.h"
#include "tal/bitarray.h"
#include "tal/timerec.h"

// Keeps a transmitter under control by repeating its wanted state and asking for status about once
// a second. The protocol steps work on two global state records and send through function
// pointers, so they do not depend on a port; the task hooks at the end connect them to one. A
// driver turn calls appsysTurnSend and, if that sent anything, must call appsysTurnReply, which
// restarts the send timer and counts failures. The BITE hooks and the status tick read the last
// good reply.
appsysDriverState appsysDriver;
appsysSimState appsysSim;

namespace {

// Stands in until a task's reset hook installs the real writer, so that a send before then goes
// nowhere instead of through a null pointer.
void noWrite(const uint8_t *, int) {}

bool enabled() { return kor8Live.lappsys_inuse != 0; }
bool addressed(int unit, int id) { return lDevBiteAddressed(unit, id); }

} // namespace

void (*appsysWrite)(const uint8_t *bytes, int count) = noWrite;
void (*appsysSimWrite)(const uint8_t *bytes, int count) = noWrite;

void appsysDriverReset(uint32_t now) {
  memset(&appsysDriver, 0, sizeof appsysDriver);
  appsysDriver.noReply = 1;
  appsysDriver.sendMs = now - 1000;   // the first turn sends
}

// Seven-bit negative sum that skips byte 0, the start byte. The summed bytes plus the checksum
// come to zero modulo 128: a sum of 0x5A gives 0x26.
uint8_t appsysChecksum(const uint8_t *b, int count) {
  unsigned sum = 0;
  for (int i = 1; i < count; i++) sum += b[i];
  return static_cast<uint8_t>((0u - sum) & 0x7F);
}

void appsysSendCommand(char letter) {
  uint8_t c[APPSYS_COMMAND_BYTES] = {APPSYS_STX, static_cast<uint8_t>(letter & 0x7F), APPSYS_ETX, 0};
  c[3] = appsysChecksum(c, 3);
  appsysWrite(c, sizeof c);
}

// Gathers five consecutive image bits, starting at the configured position, into bits 0 to 4.
uint8_t appsysControlBits(const uint8_t *image) {
  uint8_t bits = 0;
  for (int k = 0; k < 5; k++)
    if (lTestBit8(image, kor8Live.iappsys_mapCnt + k)) bits |= static_cast<uint8_t>(1u << k);
  return bits;
}

// Opposing bits cancel: with both or neither of a pair set, no letter goes out for it. With bits 0
// and 2 newly set the result is "ORW", and "OW" on the next send, since the reset needs a rising
// edge or a request. At most four letters and the end zero are written.
int appsysCommandLetters(uint8_t bits, char letters[8]) {
  const bool k0 = bits & 1, k1 = bits & 2, k2 = bits & 4, k3 = bits & 8, k4 = bits & 16;
  const bool k2Before = appsysDriver.lastBits & 4;
  int n = 0;
  if (k0 && !k1) letters[n++] = 'O';
  if (k1 && !k0) letters[n++] = 'S';
  if (k3 && !k4) letters[n++] = 'P';
  if (k4 && !k3) letters[n++] = 'p';
  if ((k2 && !k2Before) || appsysDriver.resetRequest) {
    letters[n++] = 'R';
    appsysDriver.resetRequest = 0;
  }
  letters[n++] = 'W';
  letters[n] = 0;
  return n;
}

bool appsysTurnSend(uint32_t now) {
  const uint8_t bits = appsysControlBits(controlFinal);
  // A changed control bit is sent at once, otherwise the state is repeated after 950 ms. A reset
  // request alone does not cut the wait short; it goes out with the next send.
  if (bits == appsysDriver.lastBits && now - appsysDriver.sendMs < 950) return false;
  char letters[8];
  int n = appsysCommandLetters(bits, letters);
  for (int i = 0; i < n; i++) appsysSendCommand(letters[i]);
  // Stored only after the letters are made, because appsysCommandLetters compares against the
  // previous bits to find the reset edge.
  appsysDriver.lastBits = bits;
  return true;
}

void appsysTurnReply(const uint8_t *b, int n, uint32_t now) {
  appsysDriverState &d = appsysDriver;
  d.noReply = n <= 0;
  // Byte 18 is the checksum, so at least 19 bytes are needed. Anything shorter leaves the previous
  // reply and the checksum flag as they were.
  if (n > 18 && b[0] == APPSYS_STX) {
    d.checkError = b[18] != appsysChecksum(b, 18);
    if (!d.checkError) memcpy(d.reply, b, APPSYS_REPLY_BYTES);
  }
  // Counts failures in a row; one good turn clears them. The records and the status image report a
  // fault from the sixth on.
  if (d.noReply || d.checkError) d.failures++;
  else d.failures = 0;
  // Timing from the end of the turn keeps 950 ms between an answer and the next repeat.
  d.sendMs = now;
}

// The four characters have no end zero of their own, so they are copied before strtod sees them.
// The value is kept in hundredths and limited to 0 to 10000, which fits the 14 bits of the record:
// "12.3" becomes 1230, and text that is no number becomes 0.
void appsysQbiteValue(const char *text, uint16_t *out) {
  char t[5];
  memcpy(t, text, 4);
  t[4] = 0;
  const double x = strtod(t, nullptr);
  if (x > 100.0) *out = 10000;
  else if (x < 0.0 || !(x == x)) *out = 0;
  else *out = static_cast<uint16_t>(std::floor(100.0 * x + 0.5));
}

void appsysBiteRecord(uint8_t r[APPSYS_BITE_BYTES]) {
  r[0] = 0xC0;
  r[1] = static_cast<uint8_t>(kor8Live.iappsys_biteid & 0x7F);
  for (int i = 0; i < 4; i++) r[2 + i] = appsysDriver.reply[1 + i] & 0x7F;
  r[6] = appsysDriver.failures > 5 ? 0x40 : 0;
  r[7] = HOST_END;
}

void appsysQbiteRecord(uint8_t r[APPSYS_QBITE_BYTES]) {
  r[0] = 0xAF;
  r[1] = static_cast<uint8_t>(kor8Live.iappsys_Qbiteid & 0x7F);
  for (int i = 0; i < 3; i++) {
    uint16_t v;
    // The three readings sit back to back as four-character fields at reply bytes 5, 9 and 13.
    appsysQbiteValue(reinterpret_cast<const char *>(appsysDriver.reply + 5 + 4 * i), &v);
    pack7bit14(r + 2 + 2 * i, v);
  }
  r[8] = HOST_END;
}

int appsysBiteStatus(uint8_t *last, uint32_t now) {
  if (!enabled()) return 0;
  uint8_t r[APPSYS_BITE_BYTES];
  appsysBiteRecord(r);
  return lDevBiteBuildDue(&appsysDriver.bite, now, DEV_BITE_PERIOD_MS) ? iDevBiteOffer(&appsysDriver.bite, last, r, sizeof r) : 0;
}

int appsysQbiteStatus(uint8_t *last, uint32_t now) {
  if (!enabled()) return 0;
  uint8_t r[APPSYS_QBITE_BYTES];
  appsysQbiteRecord(r);
  return lDevBiteBuildDue(&appsysDriver.qbite, now, DEV_QBITE_PERIOD_MS) ? iDevBiteOffer(&appsysDriver.qbite, last, r, sizeof r) : 0;
}

void appsysBiteCommand(int code, int unit, uint32_t) {
  if (!enabled() || !addressed(unit, kor8Live.iappsys_biteid)) return;
  if (lDevBiteInterrogation(code)) appsysDriver.bite.force = 1;
  // Both command hooks turn codes 6 and 7 into the same reset request, which the next send turns
  // into one "R".
  if (code == 6 || code == 7) appsysDriver.resetRequest = 1;
}

void appsysQbiteCommand(int code, int unit, uint32_t) {
  if (!enabled() || !addressed(unit, kor8Live.iappsys_Qbiteid)) return;
  if (lDevQbiteInterrogation(code)) appsysDriver.qbite.force = 1;
  if (code == 6 || code == 7) appsysDriver.resetRequest = 1;
}

void appsysStatusTick(uint8_t *image) {
  int n = kor8Live.iappsys_mapSts;
  for (int s = 1; s <= 4; s++)
    for (int bit = 6; bit >= 0; bit--) lPutBit8(image, n++, (appsysDriver.reply[s] >> bit) & 1);
  lPutBit8(image, n, appsysDriver.failures > 5);
}

// ---- simulator ------------------------------------------------------------------

void appsysSimReset() { memset(&appsysSim, 0, sizeof appsysSim); }

void appsysSimFeed(const uint8_t *bytes, int n) {
  appsysSimState &s = appsysSim;
  // A block that does not fit is left out whole, so the collector never holds part of one.
  if (n > 0 && s.collected + n <= APPSYS_SIM_COLLECT) {
    memcpy(s.collect + s.collected, bytes, static_cast<size_t>(n));
    s.collected += n;
  }
  while (s.collected > 3) {
    // One byte is dropped when no valid command starts here, which lets the search resume at the
    // next byte.
    int drop = 1;
    if (s.collect[0] == APPSYS_STX && s.collect[3] == appsysChecksum(s.collect, 3)) {
      drop = APPSYS_COMMAND_BYTES;
      s.commands++;
      switch (s.collect[1]) {
      case 'S': s.status &= static_cast<uint8_t>(~1u); break;
      case 'O': s.status |= 1; break;
      case 'W': {
        uint8_t r[APPSYS_REPLY_BYTES] = {APPSYS_STX, s.status, 0, 0, 0};
        memcpy(r + 5, "12.345.678.9", 12);
        r[17] = APPSYS_ETX;
        r[18] = appsysChecksum(r, 18);
        appsysSimWrite(r, sizeof r);
        break;
      }
      // Other letters, such as "P", "p" and "R", are counted as commands but change nothing and
      // get no answer.
      default: break;
      }
    }
    memmove(s.collect, s.collect + drop, static_cast<size_t>(s.collected - drop));
    s.collected -= drop;
  }
}

// ---- tasks ------------------------------------------------------------------------

namespace {

// Set on each turn and cleared by the end hooks, so the writers, which stay installed, do nothing
// once a task has ended.
devPort *driverPort, *simPort;

void driverWrite(const uint8_t *b, int n) {
  if (driverPort) iDevPortWrite(driverPort, b, n, SIO_XAPP);
}
void simPortWrite(const uint8_t *b, int n) {
  if (simPort) iDevPortWrite(simPort, b, n, SIO_NONE);   // the simulator logs nothing
}

void driverReset() {
  appsysDriverReset(uMsecClock());
  appsysWrite = driverWrite;
}

void driverTurn(devPort *p) {
  driverPort = p;
  if (!appsysTurnSend(uMsecClock())) {
    devSleepMs(150);
    return;
  }
  devSleepMs(150);
  uint8_t b[150];
  int n = 0;
  if (lDevPortWaitInput(p, 0)) n = iDevPortRead(p, b, sizeof b, SIO_RAPP);
  // Called even when nothing was read, since a count of 0 is what marks the missing reply and adds
  // to the failures.
  appsysTurnReply(b, n, uMsecClock());
}

void driverEnd() { driverPort = nullptr; }

void simReset() {
  appsysSimReset();
  appsysSimWrite = simPortWrite;
}

void simTurn(devPort *p) {
  simPort = p;
  if (!lDevPortWaitInput(p, 20)) return;
  uint8_t b[50];
  const int n = iDevPortRead(p, b, sizeof b, SIO_NONE);
  appsysSimFeed(b, n);
}

void simEnd() { simPort = nullptr; }

bool inUse(const kor8_nv *nv) { return nv->lappsys_inuse != 0; }

// The shape keeps a pointer to the configured device name, not a copy, so the name is read when
// the task starts.
const devTaskShape kDriverShape = {kor8Live.appsys_device, sizeof kor8Live.appsys_device, 9600, DEV_PARITY_NONE, true,
                                   driverReset,            driverTurn,                     driverEnd};
const devTaskShape kSimShape = {kor8Live.appsys_deviceSim, sizeof kor8Live.appsys_deviceSim, 9600, DEV_PARITY_NONE,
                                false,                     simReset,                          simTurn,
                                simEnd};

} // namespace

void *appsysTxTask(void *task) {
  devTaskRun(static_cast<kor8Task *>(task), &kDriverShape);
  return nullptr;
}

void *appsysTxSimTask(void *task) {
  devTaskRun(static_cast<kor8Task *>(task), &kSimShape);
  return nullptr;
}

const devUnit appsysUnit = {"Appsys transmitter",
                            inUse,
                            appsysTxTask,
                            appsysTxSimTask,
                            {{appsysBiteStatus, appsysBiteCommand, APPSYS_BITE_BYTES},
                             {appsysQbiteStatus, appsysQbiteCommand, APPSYS_QBITE_BYTES},
                             {}},
                            appsysStatusTick,
                            nullptr,
                            nullptr,
                            nullptr};
