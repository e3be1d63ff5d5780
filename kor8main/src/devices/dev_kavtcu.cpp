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

kavDriverState kavDriver;
kavSimState kavSim;

namespace {

// Fixed status and control image bytes.
constexpr int S_RADIATE = 48, S_TRANSMITPWR = 51;
constexpr int C_RADIATE = 18, C_TRANSMITPWR = 20;

void noWrite(const uint8_t *, int) {}

bool enabled() { return kor8Live.lkavtcu_inuse != 0; }
bool addressed(int unit, int id) { return unit == -1 || unit == id; }

int statusRule(volatile uint8_t *force, uint32_t *buildMs, uint32_t periodMs, uint32_t now, const uint8_t *r, int n,
               uint8_t *last) {
  if (!*force && ElapsedMsClamp(now - *buildMs) <= periodMs) return 0;
  *buildMs = now;
  if (!*force && memcmp(r, last, static_cast<size_t>(n)) == 0) return 0;
  memcpy(last, r, static_cast<size_t>(n));
  *force = 0;
  return 1;
}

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

bool kavTakeAnswer(const uint8_t *bytes, int n, int answer, uint8_t *into) {
  const int echoes = kavDriver.echoCount;
  kavDriver.echoCount = 0;
  if (n != echoes + answer) return false;
  memcpy(into, bytes + echoes, static_cast<size_t>(answer));
  return true;
}

void kavTurnControl() {
  kavDriverState &d = kavDriver;
  if (d.resetRequest) {
    d.resetRequest = 0;
    kavSend('*');
  } else if (d.wantedMode != static_cast<char>(d.status[0])) {
    const char m = d.wantedMode;
    kavSend(m);
    d.sentMode = m;
  }
}

void kavBiteRecord(uint8_t r[KAV_BITE_BYTES]) {
  memset(r, 0, KAV_BITE_BYTES);
  r[0] = 0xC0;
  r[1] = static_cast<uint8_t>(kor8Live.ikavtcu_biteid & 0x7F);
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
  return statusRule(&kavDriver.biteForce, &kavDriver.biteBuildMs, 250, now, r, sizeof r, last);
}

int kavQbiteStatus(uint8_t *last, uint32_t now) {
  if (!enabled()) return 0;
  uint8_t r[KAV_QBITE_BYTES];
  kavQbiteRecord(r);
  return statusRule(&kavDriver.qbiteForce, &kavDriver.qbiteBuildMs, 5000, now, r, sizeof r, last);
}

void kavBiteCommand(int code, int unit, uint32_t) {
  if (!enabled() || !addressed(unit, kor8Live.ikavtcu_biteid)) return;
  if (code == 1 || code == 2) kavDriver.biteForce = 1;
  if (code == 6 || code == 7) kavDriver.resetRequest = 1;
}

void kavQbiteCommand(int code, int unit, uint32_t) {
  if (!enabled() || !addressed(unit, kor8Live.ikavtcu_Qbiteid)) return;
  if (code == 1 || code == 3) kavDriver.qbiteForce = 1;
  if (code == 6 || code == 7) kavDriver.resetRequest = 1;
}

void kavStatusTick(uint8_t *image) {
  uint8_t r[KAV_BITE_BYTES];
  kavBiteRecord(r);
  for (int i = 0; i < 70; i++) lPutBit8(image, 64 + i, (r[2 + i / 7] >> (i % 7)) & 1);
  const char mode = static_cast<char>(kavDriver.status[0]);
  image[S_TRANSMITPWR] = mode == '1' || mode == '2';
  image[S_RADIATE] = mode == '2';
}

void kavControlTick() {
  kavDriverState &d = kavDriver;
  d.wantedMode = !(controlFinal[C_TRANSMITPWR] & 1) ? '0' : (controlFinal[C_RADIATE] & 1) ? '2' : '1';
  const uint8_t c63 = static_cast<uint8_t>(lTestBit8(controlFinal, 63));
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
  if (!strchr("*012ST", b) || b == 0) return;
  s.characters++;
  kavSimWrite(&b, 1);   // the echo
  switch (b) {
  case '*': memset(s.readings, 0, sizeof s.readings); break;
  case '0':
  case '1':
  case '2': s.mode = static_cast<char>(b); break;
  case 'S': {
    uint8_t r[KAV_STATUS_BYTES] = {static_cast<uint8_t>(s.mode)};
    kavSimWrite(r, sizeof r);
    break;
  }
  default: {   // 'T'
    for (int i = 0; i < 8; i++) s.readings[i] = static_cast<uint8_t>((now / (1000u * (i + 1))) % 256);
    kavSimWrite(s.readings, sizeof s.readings);
    break;
  }
  }
}
