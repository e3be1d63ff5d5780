// The Orbit ACU driver: AZ and EL commands in turn, each answered with the
// axis angle, and a status query about once a second in place of an EL
// command.  The angles go to the servo through the antenna library's angle
// filter; the status word goes to the status image, the BITE record and the
// shutdown word.  A command equal to the one the unit acknowledged is sent as
// a plain read, and each axis's acknowledgement is forgotten every 4 s so an
// unchanged command is repeated.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kor8main/dev_orbit.h"
#include "kor8main/host_link.h"
#include "kor8main/kor8main.h"
#include "kor8main/servo.h"
#include "tal/bitarray.h"

// Runs a command and reply exchange with the unit. orbitTurn makes at most one read a turn and
// hands a framed reply to orbitReplyParse, which reads it as the answer to the last command sent,
// orbit.lastKind. A good reply lets orbitCommandBuild send the next command at once; without one
// it waits for a time limit. The steps share their state in orbit, from which the BITE and status
// hooks also read. Until the status word has shown ready several times in a row, only status
// queries go out.
orbitState orbit;

namespace {

constexpr int TURN_SLEEP_MS = 10;
constexpr int READ_MAX = 30;
constexpr uint32_t FLIP_MS = 2000;
constexpr uint32_t COMMAND_AGAIN_MS = 1000;
constexpr uint32_t STATUS_EVERY_MS = 1000;
constexpr int32_t WORDS_IN_A_ROW = 5;
constexpr float ORBIT_MAX_RATE_DEG = 8738.0f;
constexpr uint32_t SHUTDOWN_AZ_UNRESPONSIVE = 0x8, SHUTDOWN_EL_UNRESPONSIVE = 0x10;
constexpr int S_LOCAL = 52;
constexpr int STATUS_IMAGE_BITS = KOR8_STATUS_BYTES * 8;

devBiteClock biteClock;

bool inUse(const kor8_nv *nv) { return nv->lorbit_inuse != 0; }
const kor8_aesetup &setupOf(int axis) { return axis == SERVO_AZ ? kor8Live.azsetup : kor8Live.elsetup; }
// Silence has three effects: only status queries are sent, both axes' acknowledgements are
// forgotten, and the BITE record and status image show it.
bool silent(uint32_t now) { return ElapsedMsClamp(now - orbit.lastGoodMs) >= ORBIT_SILENT_MS; }

void orbitReset() {
  memset(&orbit, 0, sizeof orbit);
  orbit.lastKind = ORBIT_KIND_STATUS;
  lLocalAngles = 0;
  lLocalServo = 0;
  biteClock = devBiteClock{};
}

// The command text of an axis (without STX, checksum and ETX).
void axisCommandText(int axis, char *text, int size) {
  const char c = axis == SERVO_AZ ? 'A' : 'E';
  const axisCommand &cmd = axisCmd[axis];
  char number[16];
  // Shutdown or local control outranks the commanded mode; a mode other than 2 or 3 ends in the
  // last branch as velocity 0.
  if (getShutdownWord() != 0 || (statusFinal[S_LOCAL] & 1)) {
    snprintf(text, static_cast<size_t>(size), "MD%c1RD%c<", c, c);
  } else if (cmd.mode == 2) {
    orbitNumberText(number, sizeof number, static_cast<uint16_t>(cmd.velocity), true);
    snprintf(text, static_cast<size_t>(size), "SV%c%sMD%c4RD%c<", c, number, c, c);
  } else if (cmd.mode == 3) {
    const uint16_t target = iSoftLimitClamp(cmd.target, &setupOf(axis), &servo.axis[axis]);
    // Only elevation is written signed: 65354, which is -182 as a signed value, becomes -1.00.
    orbitNumberText(number, sizeof number, target, axis == SERVO_EL);
    snprintf(text, static_cast<size_t>(size), "PT%c%sMD%c2RD%c<", c, number, c, c);
  } else {
    snprintf(text, static_cast<size_t>(size), "SV%c0.0MD%c4RD%c<", c, c, c);
  }
}

// One count serves both axes: the shutdown bits come from the word that brings it to five and from
// each faulty word after it, as the count is held at five. A single word without a fault starts it
// again. Ready is likewise slow to come, after five words, but is lost with the first word that
// lacks any ORBIT_READY bit.
void takeStatusWord(uint32_t word) {
  orbit.statusWord = word;
  if (word & (ORBIT_AZ_FAULT | ORBIT_EL_FAULT)) {
    if (++orbit.faultCount >= WORDS_IN_A_ROW) {
      orbit.faultCount = WORDS_IN_A_ROW;
      if (word & ORBIT_AZ_FAULT) iSetShutdownBit(SHUTDOWN_AZ_UNRESPONSIVE);
      if (word & ORBIT_EL_FAULT) iSetShutdownBit(SHUTDOWN_EL_UNRESPONSIVE);
    }
  } else {
    orbit.faultCount = 0;
  }
  if ((word & ORBIT_READY) == ORBIT_READY) {
    if (++orbit.readyCount >= WORDS_IN_A_ROW) {
      orbit.readyCount = WORDS_IN_A_ROW;
      orbit.lStatusReady = 1;
    }
  } else {
    orbit.readyCount = 0;
    orbit.lStatusReady = 0;
  }
}

void orbitTurn(devPort *port) {
  devSleepMs(TURN_SLEEP_MS);
  bool good = false;
  if (lDevPortWaitInput(port, 0)) {
    uint8_t r[READ_MAX];
    const int n = iDevPortRead(port, r, sizeof r, SIO_RORB);
    if (n >= 1 && r[0] == ORBIT_STX && r[n - 1] == ORBIT_ETX) good = orbitReplyParse(n - 1, r);
    else if (n >= 1) orbit.badReplies++;
  }
  const uint32_t now = uMsecClock();
  if (ElapsedMsClamp(now - orbit.lastFlipMs) > FLIP_MS) {
    orbit.lastFlipMs = now;
    // EL first, then AZ, in turn.
    const int axis = orbit.flipAxis ? SERVO_AZ : SERVO_EL;
    orbit.acked[axis][0] = 0;
    // A reply still owed for this axis acknowledges nothing: otherwise a
    // reply late by a turn put the forgotten command back as acknowledged
    // and the unchanged command was not repeated.
    orbit.sent[axis][0] = 0;
    orbit.flipAxis = static_cast<uint8_t>(!orbit.flipAxis);
  }
  // A bad reply does not start the next command; that then waits until more than a second has
  // passed since the last one.
  if (good || ElapsedMsClamp(now - orbit.lastCommandMs) > COMMAND_AGAIN_MS) orbitCommandBuild(port);
  if (silent(uMsecClock())) orbit.acked[0][0] = orbit.acked[1][0] = 0;
}

void numberText(char *text, int size, int32_t hundredths) {
  // The sign is printed apart because -50 / 100 is 0: -50 must come out as -0.50.
  const int32_t m = hundredths < 0 ? -hundredths : hundredths;
  snprintf(text, static_cast<size_t>(size), "%s%d.%02d", hundredths < 0 ? "-" : "", m / 100, m % 100);
}

} // namespace

// 16384 gives 9000 and so 90.00; 49152 gives 270.00 unsigned but -90.00 signed. The largest
// product, 65535 * 18000, still fits in 32 bits.
void orbitNumberText(char *text, int size, uint16_t angle, bool isSigned) {
  // Hundredths of a degree rounded: 36000 / 65536 = 18000 / 32768.
  int32_t h;
  if (isSigned) h = (static_cast<int16_t>(angle) * 18000 + 16384) >> 15;
  else h = static_cast<int32_t>((static_cast<uint32_t>(angle) * 18000u + 16384u) >> 15) % 36000;
  numberText(text, size, h);
}

// For "RDS<" the sum is 82 + 68 + 83 + 60 = 293, which leaves 37, sent as 25 in hex.
uint8_t orbitChecksum(const char *text, int length) {
  uint32_t sum = 0;
  for (int i = 0; i < length; i++) sum += static_cast<uint8_t>(text[i]);
  return static_cast<uint8_t>(sum & 0xFF);
}

void orbitCommandBuild(devPort *port) {
  const uint32_t now = uMsecClock();
  uint8_t kind;
  // Once the unit is ready, an AZ command is followed by an EL command, or by a status query when
  // the last one is over a second old. AZ follows either, so the status takes an EL turn and never
  // an AZ turn.
  if (silent(now) || !orbit.lStatusReady) kind = ORBIT_KIND_STATUS;
  else if (orbit.lastKind != ORBIT_KIND_AZ) kind = ORBIT_KIND_AZ;
  else if (ElapsedMsClamp(now - orbit.lastStatusMs) <= STATUS_EVERY_MS) kind = ORBIT_KIND_EL;
  else kind = ORBIT_KIND_STATUS;

  char text[ORBIT_TEXT_MAX + 1];
  if (kind == ORBIT_KIND_STATUS) {
    snprintf(text, sizeof text, "RDS<");
    orbit.lastStatusMs = now;
  } else {
    const int axis = kind == ORBIT_KIND_AZ ? SERVO_AZ : SERVO_EL;
    axisCommandText(axis, orbit.sent[axis], sizeof orbit.sent[axis]);
    // sent keeps the full text even when only a read goes out, so the reply acknowledges that text
    // again.
    if (strcmp(orbit.sent[axis], orbit.acked[axis]) == 0)
      snprintf(text, sizeof text, "RD%c<", axis == SERVO_AZ ? 'A' : 'E');
    else
      snprintf(text, sizeof text, "%s", orbit.sent[axis]);
  }
  orbit.lastKind = kind;

  uint8_t message[ORBIT_TEXT_MAX + 5];
  const int length = static_cast<int>(strlen(text));
  message[0] = ORBIT_STX;
  memcpy(message + 1, text, static_cast<size_t>(length));
  // Two digits and a zero; the zero lands where ETX is written next, so ETX must come after.
  snprintf(reinterpret_cast<char *>(message + 1 + length), 3, "%2.2X", orbitChecksum(text, length));
  message[3 + length] = ORBIT_ETX;
  iDevPortWrite(port, message, length + 4, SIO_XORB);
  devPortDrain(port);
  orbit.lastCommandMs = uMsecClock();
}

bool orbitReplyParse(int etx, const uint8_t *m) {
  // STX, at least one character, two checksum digits, ETX.
  if (etx < 4 || !isxdigit(m[etx - 2]) || !isxdigit(m[etx - 1])) {
    orbit.badReplies++;
    return false;
  }
  const char hex[3] = {static_cast<char>(m[etx - 2]), static_cast<char>(m[etx - 1]), 0};
  const int textLength = etx - 3;
  const char *text = reinterpret_cast<const char *>(m + 1);
  // The digits were tested above because strtol would also take a space or a sign in their place.
  if (strtol(hex, nullptr, 16) != orbitChecksum(text, textLength)) {
    orbit.badReplies++;
    return false;
  }
  char value[ORBIT_TEXT_MAX + 1];
  snprintf(value, sizeof value, "%.*s", textLength, text);
  if (orbit.lastKind == ORBIT_KIND_STATUS) {
    takeStatusWord(static_cast<uint32_t>(strtoul(value, nullptr, 10)));
  } else {
    const double degrees = strtod(value, nullptr);
    // 182.0444 is about 65536 / 360; -1.00 gives -182 and wraps to 65354, and 360.00 rounds to
    // 65536 and wraps to 0.
    const uint16_t angle = static_cast<uint16_t>(static_cast<int32_t>(std::lround(degrees * 182.0444)));
    const int axis = orbit.lastKind == ORBIT_KIND_AZ ? SERVO_AZ : SERVO_EL;
    if (axis == SERVO_AZ) orbit.azAngle = angle;
    else orbit.elAngle = angle;
    memcpy(orbit.acked[axis], orbit.sent[axis], sizeof orbit.acked[axis]);
    if (axis == SERVO_AZ) orbitAngleSample();
  }
  orbit.goodReplies++;
  orbit.lastGoodMs = uMsecClock();
  return true;
}

void orbitAngleSample() {
  const uint32_t t = uMsecClock() - static_cast<uint32_t>(std::floor(kor8Live.forbit_angleLagMS + 0.5));
  devDeliverAngles(orbit.azAngle, orbit.elAngle, t, ORBIT_MAX_RATE_DEG, 1, true, 0, 0);
}

void orbitBiteRecord(uint8_t *r) {
  r[0] = DEV_BITE_START;
  r[1] = static_cast<uint8_t>(kor8Live.iorbit_biteid & 0x7F);
  pack7bit32(r + 2, orbit.statusWord);
  // 32 bits fill four 7-bit bytes and four bits of a fifth, so r[6] has room for the silent flag.
  if (silent(uMsecClock())) r[6] = static_cast<uint8_t>(r[6] + 0x10);
  r[7] = HOST_END;
}

int orbitBiteStatus(uint8_t *lastRecord, uint32_t nowMs) {
  if (!inUse(&kor8Live) || !lDevBiteBuildDue(&biteClock, nowMs, DEV_BITE_PERIOD_MS)) return 0;
  uint8_t r[ORBIT_BITE_BYTES];
  orbitBiteRecord(r);
  return iDevBiteOffer(&biteClock, lastRecord, r, sizeof r);
}

void orbitBiteCommand(int code, int unitId, uint32_t) {
  if (!inUse(&kor8Live) || !lDevBiteAddressed(unitId, kor8Live.iorbit_biteid)) return;
  if (lDevBiteInterrogation(code)) biteClock.force = 1;
}

void orbitStatusTick(uint8_t *image) {
  const int first = kor8Live.iorbit_mapSts;
  for (int k = 0; k <= 32; k++) {
    const int n = first + k;
    if (n < 0 || n >= STATUS_IMAGE_BITS) continue;
    // Bit 32 is the silent flag; the k < 32 test also keeps the shift within the 32-bit word. With
    // iorbit_mapSts at 100 the word takes image bits 100 to 131 and the flag takes 132.
    const bool on = k < 32 ? ((orbit.statusWord >> k) & 1) != 0 : silent(uMsecClock());
    lPutBit8(image, n, on ? 1 : 0);
  }
}

void *orbitAcuTask(void *task) {
  const devTaskShape shape = {kor8Live.orbit_device, sizeof kor8Live.orbit_device, 9600, DEV_PARITY_EVEN, false,
                              orbitReset, orbitTurn, nullptr};
  devTaskRun(static_cast<kor8Task *>(task), &shape);
  return nullptr;
}

const devUnit orbitUnit = {"Orbit ACU",
                           inUse,
                           orbitAcuTask,
                           nullptr,
                           {{orbitBiteStatus, orbitBiteCommand, ORBIT_BITE_BYTES}},
                           orbitStatusTick,
                           nullptr,
                           nullptr,
                           nullptr};
