// Inbound host link records: antenna commands, BITE commands, auxiliary
// control bits and chat, decoded into the control image and the axis commands.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kor8main/devices.h"
#include "kor8main/host_link.h"
#include "kor8main/kor8main.h"
#include "kor8main/servo.h"

// Turns a complete inbound record into changes of shared state. hostRecordDecode picks the handler
// by the first byte and accepts a record only if its length fits. Antenna commands go to
// hostAxisCommands and controlIn, then through hostServoCommandHook to the servo; BITE commands
// raise force flags that the transmit pass consumes; chat bytes go to a pipe. Antenna commands are
// stored only while host control is on, but a well-formed one refreshes lastCommandMs either way.
hostAxisCommand hostAxisCommands[2];
hostLinkCounters hostCounters;
// lastCommandMs and hostControl belong to the watchdog, hostResetRequest to
// the control tick.
uint8_t hostPolCode;
// Holds the last nonzero mode received, 1 to 3; a zero field in a record leaves it alone.
// hostDualModeNew is raised for a repeated mode too.
volatile uint8_t hostDualModeRequest;
volatile uint8_t hostDualModeNew;
// Raised on the receive side and cleared in unitDue once the record goes out, so a request waits
// for the next transmit pass.
volatile uint8_t intBiteForce, adcBiteForce, auxStsBiteForce;
namespace {
// A stored host command becomes the servo's command of that axis.
void toServo(int axis, const hostAxisCommand *c) {
  axisCmd[axis].mode = c->mode;
  axisCmd[axis].velocity = c->velocity;
  axisCmd[axis].target = c->target;
  axisCmd[axis].driveLevel = c->driveLevel;
}
} // namespace
void (*hostServoCommandHook)(int axis, const hostAxisCommand *command) = toServo;

namespace {

// Fixed control image bytes written by the antenna command records.
enum : int {
  // Some entries only start a run: C_SIGGEN_WORD covers 2 bytes, C_TAVO0 3, C_AUX_FIRST 4 and
  // C_POL_FIRST 4, so the numbers skipped after them are taken.
  C_NOISEGEN = 10, C_SIGGEN_ON = 11, C_SIGGEN_CW = 12, C_SIGGEN_WORD = 14, C_PWIDTH0 = 16, C_PWIDTH1 = 17,
  C_RADIATE = 18, C_SERVOPWR = 19, C_TRANSMITPWR = 20, C_TAVO0 = 22, C_AUX_FIRST = 25, C_DKOR_RELINQUISH = 45,
  C_DKOR_WOULDUSE = 46, C_POL_FIRST = 49, C_POLCHANGED = 53,
};
constexpr int S_SHAFT_AUTOCAL = 89;

// The BITE units in the order a command reaches them: the own three, then
// the serial units' in the unit table's order.
const hostBiteHook kBiteHooks[] = {intBiteCommand, adcBiteCommand, auxStsBiteCommand};

// A unitId of -1 addresses all units; each of the own hooks does its own filtering by enable flag
// and id.
void biteToAll(int code, int unitId, uint32_t now) {
  for (hostBiteHook hook : kBiteHooks) hook(code, unitId, now);
  devBiteCommands(code, unitId, now);
}

// Lengths count the leading 0x80 byte but not HOST_END, which hostRcvFeed strips before decoding.
int commandLength(int format) {
  switch (format) {
  case 3: return 10;   // XMT01
  case 2: return 13;   // XMT02
  case 6: return 17;   // XMT05
  default: return 0;   // 0x80 records are ignored
  }
}

inline uint8_t flag(int value) { return value ? 1 : 0; }

// Bytes 5, 6 and 8, common to the three formats.
void commonControls(const uint8_t *r) {
  controlIn[C_SIGGEN_CW] = flag(r[5] & 0x04);
  controlIn[C_SIGGEN_ON] = flag(r[5] & 0x08);
  // With bit 0x20 set the pulse width bytes keep their earlier values.
  if (!(r[5] & 0x20)) {
    controlIn[C_PWIDTH1] = flag(r[5] & 0x40);
    controlIn[C_PWIDTH0] = flag(r[6] & 0x10);
  }
  controlIn[C_TRANSMITPWR] = flag(r[6] & 0x01);
  controlIn[C_SERVOPWR] = flag(r[6] & 0x02);
  controlIn[C_RADIATE] = flag(r[6] & 0x04);
  controlIn[C_NOISEGEN] = flag(r[6] & 0x20);
  hostResetRequest = flag(r[6] & 0x40);
  // The host sends attenuation, the control image wants a level, low byte first: a maximum of 100
  // and r[8] = 30 store 70. hostAttenuation does the reverse for outbound records.
  uint16_t word = static_cast<uint16_t>(kor8Live.isio_sgen_maxlev - r[8]);
  controlIn[C_SIGGEN_WORD] = static_cast<uint8_t>(word & 0xFF);
  controlIn[C_SIGGEN_WORD + 1] = static_cast<uint8_t>(word >> 8);
}

void storeXmt01(const uint8_t *r) {
  hostAxisCommand *az = &hostAxisCommands[0], *el = &hostAxisCommands[1];
  az->target = uUnpackAngle14(r + 1);
  el->target = uUnpackAngle14(r + 3);
  int s = r[9] & 0x7F;
  // 63 stays 63, 64 becomes -64 and 127 becomes -1.
  if (s >= 64) s -= 128;   // signed 7 bits
  // One count is 51264 / 512 = 100.125 velocity units, and adding 256 rounds to nearest: 1 gives
  // 100, 63 gives 6308, -64 gives -6408, all within int16_t.
  int16_t velocity = static_cast<int16_t>((51264 * s + 256) >> 9);
  az->mode = el->mode = HOST_AXIS_POSITION;
  az->velocity = el->velocity = 0;
  // The record has a single velocity field, so at most one axis runs in velocity mode; azimuth
  // wins if both bits are set.
  if (r[5] & 0x01) {
    az->mode = HOST_AXIS_VELOCITY;
    az->velocity = velocity;
  } else if (r[5] & 0x02) {
    el->mode = HOST_AXIS_VELOCITY;
    el->velocity = velocity;
  }
  az->driveLevel = el->driveLevel = 0;
  commonControls(r);
}

void storeXmt02(const uint8_t *r) {
  for (int axis = 0; axis < 2; axis++) {
    hostAxisCommand *c = &hostAxisCommands[axis];
    c->target = uUnpackAngle14(r + 1 + 2 * axis);
    c->mode = (r[5] & (1 << axis)) ? HOST_AXIS_VELOCITY : HOST_AXIS_POSITION;
    // The cast restores the sign: two bytes of 0x7F unpack to 65532, which is -4.
    c->velocity = static_cast<int16_t>(uUnpackAngle14(r + 9 + 2 * axis));
    c->driveLevel = 0;
  }
  commonControls(r);
  for (int k = 0; k < 3; k++) controlIn[C_TAVO0 + k] = flag(r[7] & (0x10 << k));
  for (int k = 0; k < 4; k++) controlIn[C_AUX_FIRST + k] = flag(r[7] & (1 << k));
}

void storeXmt05(const uint8_t *r) {
  storeXmt02(r);
  int m = (r[13] >> 5) & 3;
  if (m) {
    hostDualModeRequest = static_cast<uint8_t>(m);
    hostActiveUnit = static_cast<uint8_t>(m);   // the front panel and the angle monitor show it
    hostDualModeNew = 1;
  }
  controlIn[C_DKOR_RELINQUISH] = flag(r[13] & 0x10);
  controlIn[C_DKOR_WOULDUSE] = flag(r[13] & 0x08);
  int p = r[14] & 7;
  // Codes 4 to 7 leave the polarization bytes as they were; 0 to 3 set exactly one of the four.
  if (p < 4) {
    for (int k = 0; k < 4; k++) controlIn[C_POL_FIRST + k] = flag(k == p);
    if (p != hostPolCode) {
      hostPolCode = static_cast<uint8_t>(p);
      controlIn[C_POLCHANGED] = 1;
      // Counts the control periods in 0.25 s: a logicPeriod of 0.02 gives 12. The test keeps a
      // zero period out of the division.
      polChangeCount = logicPeriod > 0 ? static_cast<uint16_t>(0.25f / logicPeriod) : 0;   // the control tick counts it down
    }
  }
}

// 1 when the record is an antenna command of the configured length.
int antennaCommand(int length, const uint8_t *r, uint32_t now) {
  int format = kor8Live.isio_rcvfmt;
  int want = commandLength(format);
  // -1 makes hostRecordDecode return without touching either counter, while a wrong length returns
  // 0 and counts as bad.
  if (want == 0) return -1;   // not counted at all
  if (length != want) return 0;
  // Stamped before the control test, so commands that are not obeyed still show that the host is
  // sending.
  lastCommandMs = now;
  if (!kor8Live.lsio_control_okay || !hostControl) return 1;
  if (format == 3) storeXmt01(r);
  else if (format == 2) storeXmt02(r);
  else storeXmt05(r);
  // The command stays in hostAxisCommands even when it is held back here; only a later record
  // offers the axes to the hook again.
  if (ratesReady && !statusFinal[S_SHAFT_AUTOCAL] && hostServoCommandHook)
    for (int axis = 0; axis < 2; axis++) hostServoCommandHook(axis, &hostAxisCommands[axis]);
  return 1;
}

// Returns separate codes for a broadcast and a single unit; 0 marks an unknown letter and makes
// the caller reject the record. Code 3 has no letter and comes from the 0x90 record.
int biteLetterCode(uint8_t letter, bool all) {
  switch (letter) {
  case 'M': return all ? 2 : 1;
  case 'D': return all ? 5 : 4;
  case 'C': return all ? 7 : 6;
  case 'F': return all ? 9 : 8;
  default: return 0;
  }
}

void chatBytes(const uint8_t *r) {
  // A zero byte is padding and ends the text early, so a record carries one to six characters.
  for (int i = 1; i <= 6 && r[i] != 0; i++) {
    if (chatInWriteFd < 0) break;
    ssize_t w;
    do w = write(chatInWriteFd, &r[i], 1);
    while (w < 0 && errno == EINTR);
  }
}

} // namespace

void intBiteCommand(int code, int unitId, uint32_t) {
  if (!kor8Live.lsio_send_intbite || (unitId != -1 && unitId != kor8Live.isio_intbite_id)) return;
  if (code == 1 || code == 2) intBiteForce = 1;
}
// Answers code 3, the 0x90 broadcast, where the other two own units answer code 2, the broadcast
// 'M'. Code 1, 'M' to a single unit, works for all three.
void adcBiteCommand(int code, int unitId, uint32_t) {
  if (!kor8Live.lsio_send_adcbite || (unitId != -1 && unitId != kor8Live.isio_adcbite_id)) return;
  if (code == 1 || code == 3) adcBiteForce = 1;
}
void auxStsBiteCommand(int code, int unitId, uint32_t) {
  if (!kor8Live.lsio_send_auxstsbite || (unitId != -1 && unitId != kor8Live.isio_auxstsbite_id)) return;
  if (code == 1 || code == 2) auxStsBiteForce = 1;
}

int hostRecordDecode(int length, const uint8_t *r) {
  // Two HOST_END bytes in a row arrive here as length 0 and are not counted as a bad record.
  if (length < 1 || !r) return 0;
  uint32_t now = uMsecClock();
  int taken = 0;
  switch (r[0]) {
  case 0x80: {
    int a = antennaCommand(length, r, now);
    if (a < 0) return 0;
    taken = a;
    break;
  }
  case 0x90:
    if (length == 2 && r[1] == 0x01) {
      biteToAll(3, -1, now);
      taken = 1;
    }
    break;
  case 0xC0:
    // Type 0xC0 has two meanings told apart by length: 2 is a BITE command to all units, 12 is the
    // auxiliary control unit's data.
    if (length == 2 && biteLetterCode(r[1], true)) {
      biteToAll(biteLetterCode(r[1], true), -1, now);
      taken = 1;
    } else if (length == 12 && kor8Live.lsio_recv_auxcntbite && r[1] == kor8Live.isio_auxcntbite_id) {
      // Fills controlIn[0] to [7], below the lowest byte the antenna commands write (10), so the
      // two sources do not overwrite each other.
      unpackAuxBits(controlIn, r + 2);
      taken = 1;
    }
    break;
  case 0xC1:
    if (length == 3 && biteLetterCode(r[2], false)) {
      biteToAll(biteLetterCode(r[2], false), r[1], now);
      taken = 1;
    }
    break;
  case 0xF1:
    if (length == 7) {
      chatBytes(r);
      taken = 1;
    }
    break;
  default: break;
  }
  if (taken) hostCounters.goodIn++;
  else hostCounters.badIn++;
  return taken;
}
