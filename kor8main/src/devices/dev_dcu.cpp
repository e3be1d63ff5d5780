// WSR-88D DCU driver and simulator: the protocol steps.  The driver answers
// every antenna record with a command, takes the angles (with a time tag
// estimated from the arrival times) and turns BIT and self-test data into
// host BITE records and status bits; the simulator plays the unit with two
// axis models, one antenna record every 45 ms.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kor8main/dev_dcu.h"
#include "kor8main/devices.h"
#include "kor8main/dev_wsr88d_trace.h"
#include "kor8main/host_link.h"
#include "kor8main/kor8main.h"
#include "ant_angles.h"
#include "ant_intake.h"
#include "tal/angle.h"
#include "tal/bitarray.h"
#include "tal/status.h"
#include "tal/timerec.h"
#include "vez/kx44_aliases.h"

// Runs both ends of a polled exchange with the antenna unit. On the driver side dcuTimeouts
// schedules BIT requests, feeds the bytes read to dcuRecordSync and checks the timeouts.
// dcuRecordSync cuts records out of the byte stream, hands the angles on through dcuAnglesHook and
// answers through dcuSendCommand. The field expected in dcuDriver says which reply is awaited, so
// one BIT or self-test request is open at a time. The simulator collects commands and, on its
// tick, moves two axis models and sends the matching records. Both sides write through replaceable
// function pointers, so the protocol steps do not depend on a port.
dcuDriverState dcuDriver;
dcuSimState dcuSim;

namespace {

constexpr tal_status DCU_TEXT = 0x6B0019;   // facility 107 "%s"
constexpr int C30 = 30;                     // control bit that enables the doublets
// Reversing the doublet is an XOR with 0x3FFF, which turns 0x1FFE into 0x2001 and back.
// dcuAxisCommand makes 0x7FF8 and 0x8000 of the two, the largest positive and negative rate words.
constexpr int16_t DOUBLET_RATE = 0x1FFE;

void noWrite(const uint8_t *, int) {}

void deliverAngles(uint16_t az, uint16_t el, uint32_t t) { devDeliverAngles(az, el, t, 48.0f, 8, true, 0, 0); }

void report(const char *format, tal_arg a = {}, tal_arg b = {}, tal_arg c = {}) {
  // The count is the number of arguments that are set, so they must be filled from the left; a gap
  // would leave the last one out.
  const tal_arg args[3] = {a, b, c};
  const int count = (a.kind != tal_arg::NONE) + (b.kind != tal_arg::NONE) + (c.kind != tal_arg::NONE);
  char text[TAL_STATUS_TEXT_SIZE];
  tal_format(text, sizeof text, format, args, count);
  tal_report_status(DCU_TEXT, 1, text);
}

// Sign and magnitude: bits 3-14 the magnitude, bit 15 the sign.
int signMagnitude(uint16_t v) {
  // For example 0x8028 gives magnitude 5 with the sign set, so -5.
  int m = (v >> 3) & 0xFFF;
  return (v & 0x8000) ? -m : m;
}

// The low three bits of the second byte carry record marks, not angle, and are masked off.
uint16_t word16(const uint8_t *b) { return static_cast<uint16_t>(b[0] << 8 | (b[1] & 0xF8)); }

void dropFront(int n) {
  dcuDriverState &d = dcuDriver;
  // Without this limit the length given to memmove could become negative.
  if (n > d.collected) n = d.collected;
  memmove(d.collect, d.collect + n, static_cast<size_t>(d.collected - n));
  d.collected -= n;
}

// The doublet table: the first index of each entry, its N1 and N2.
struct DoubletRow {
  // n1 and n2 are pulse lengths in steps of 45 ms; an n2 of zero means there is no reverse pulse.
  uint8_t first, n1, n2;
};
// Rows must stay in ascending order of first, because dcuDoubletEntry stops at the first row
// beyond its index.
const DoubletRow kDoublets[] = {
    {1, 3, 2},     {2, 4, 3},     {3, 4, 2},     {4, 5, 3},     {5, 5, 2},     {6, 6, 3},     {7, 7, 6},
    {8, 7, 4},     {9, 7, 2},     {10, 7, 1},    {11, 8, 3},    {12, 8, 2},    {13, 9, 5},    {14, 9, 2},
    {15, 9, 0},    {17, 10, 2},   {18, 10, 0},   {20, 11, 2},   {21, 11, 0},   {23, 12, 3},   {24, 12, 0},
    {25, 13, 6},   {27, 13, 1},   {28, 13, 0},   {29, 14, 0},   {33, 15, 0},   {37, 16, 0},   {42, 17, 0},
    {47, 18, 0},   {53, 19, 0},   {59, 20, 0},   {66, 21, 0},   {73, 22, 0},   {80, 23, 0},   {88, 24, 0},
    {96, 25, 0},   {104, 26, 0},  {113, 27, 0},  {123, 28, 0},  {132, 29, 0},  {142, 30, 0},  {152, 31, 0},
    {162, 32, 0},  {173, 33, 0},  {184, 34, 0},  {196, 35, 0},
};

// The EL word of this command, through the doublet sequence when c30 is set
// and the EL axis is in position mode.
void elevationWord(uint8_t word[2], uint32_t now) {
  dcuDriverState &d = dcuDriver;
  const axisCommand &cmd = axisCmd[SERVO_EL];
  // Leaving position mode or clearing c30 abandons a running doublet at once, and the next one
  // starts again from state 0.
  if (!lTestBit8(controlFinal, C30) || cmd.mode != 3) {
    d.doubletState = 0;
    d.t1 = d.t2 = 0;
    dcuAxisCommand(word, &cmd, d.elOffset);
    return;
  }
  // Both sides are without the unit's offset: the stored antenna record has it added already, and
  // dcuAxisCommand takes it off the target later.
  const int e = iDcuElevationError(cmd.target, word16(d.antenna + 2));
  axisCommand doublet{};
  doublet.mode = 2;
  // State 0 waits for an error worth a doublet, 1 drives towards the target at full rate, 2 drives
  // the opposite way, and 3 waits for the axis to settle. The pulses return with a rate word; a
  // break falls through to the normal position command at the end.
  switch (d.doubletState) {
  case 0: {
    const int index = iDcuDoubletIndex(e);
    // Index 0 means an error below 5 counts, which the position command handles alone.
    if (index == 0) break;
    int n1, n2;
    dcuDoubletEntry(index, &n1, &n2);
    d.doubletN1 = static_cast<uint8_t>(n1);
    d.doubletN2 = static_cast<uint8_t>(n2);
    d.doubletRate = e < 0 ? static_cast<int16_t>(DOUBLET_RATE ^ 0x3FFF) : DOUBLET_RATE;
    // An error of 37 gives index 7 and the row with N1 7 and N2 6: 315 ms one way, then 270 ms
    // back.
    d.t1 = now + 45u * static_cast<uint32_t>(n1);
    d.doubletState = 1;
    doublet.velocity = d.doubletRate;
    dcuAxisCommand(word, &doublet, d.elOffset);
    report("DOUBLET:[%x] %x, %x", index, n1, n2);
    return;
  }
  case 1:
    // The pulse ends at the command nearest its due time, since 21 ms is just under half a 45 ms
    // step. With 45 ms left it goes on, with 15 ms left it is over. The signed difference keeps
    // this right when the millisecond clock wraps.
    if (static_cast<int32_t>(d.t1 - now) > 21) {
      doublet.velocity = d.doubletRate;
      dcuAxisCommand(word, &doublet, d.elOffset);
      report("DOUBLET_N1: positive rate %x", static_cast<int>(d.doubletRate));
      return;
    }
    d.t1 = 0;
    // The reverse pulse is timed from the moment the first one really ended, not from its planned
    // end.
    if (d.doubletN2 != 0) {
      d.doubletRate = static_cast<int16_t>(d.doubletRate ^ 0x3FFF);
      d.t2 = now + 45u * d.doubletN2;
      d.doubletState = 2;
      doublet.velocity = d.doubletRate;
      dcuAxisCommand(word, &doublet, d.elOffset);
      report("DOUBLET_N1: pos rate %x", static_cast<int>(d.doubletRate));
      return;
    }
    // With no reverse pulse in the table row, this same command already goes back to position
    // mode.
    d.doubletState = 3;
    d.settleCount = 0;
    break;
  case 2:
    if (static_cast<int32_t>(d.t2 - now) > 21) {
      doublet.velocity = d.doubletRate;
      dcuAxisCommand(word, &doublet, d.elOffset);
      report("DOUBLET_N2: negative rate %x", static_cast<int>(d.doubletRate));
      return;
    }
    d.doubletState = 3;
    d.settleCount = 0;
    d.t2 = 0;
    break;
  default:   // 3: settling
    // A new doublet is allowed after 11 calls in a row with the error below 5 counts; one larger
    // error starts the count again.
    if (std::abs(e) < 5) d.settleCount++;
    else d.settleCount = 0;
    if (d.settleCount > 10) d.doubletState = 0;
    break;
  }
  dcuAxisCommand(word, &cmd, d.elOffset);
}

bool enabled() { return kor8Live.ldcu_inuse != 0; }

bool addressed(int unit, int id) { return lDevBiteAddressed(unit, id); }

} // namespace

// The write pointers start as noWrite, so commands and records can be built before a task has
// installed its port writer.
void (*dcuWrite)(const uint8_t *bytes, int count) = noWrite;
void (*dcuAnglesHook)(uint16_t az, uint16_t el, uint32_t sampleMs) = deliverAngles;
void (*dcuSimWrite)(const uint8_t *bytes, int count) = noWrite;
// Dividing by RAND_MAX + 1.0 keeps the result below 1, so the BIT delay drawn from it in
// dcuSimStep is 0, 1 or 2.
double (*dcuSimRandom)() = [] { return std::rand() / (RAND_MAX + 1.0); };

// ---- driver -------------------------------------------------------------------

void dcuDriverReset(uint32_t now) {
  dcuDriverState &d = dcuDriver;
  memset(&d, 0, sizeof d);
  // This has to follow the memset, because zero is the index of the BIT reply in the length table
  // of dcuRecordSync.
  d.expected = DCU_EXPECT_ANTENNA;
  // The offsets are converted once here; antenna records add these copies and position commands
  // subtract them, so the two directions agree.
  d.azOffset = iDegToBin16(kor8Live.azsetup.fangle_offset);
  d.elOffset = iDegToBin16(kor8Live.elsetup.fangle_offset);
  d.lastReadMs = d.lastCommandMs = d.bitRequestMs = d.st1RequestMs = d.st2RequestMs = d.nextBitMs = now;
  d.antennaMs = d.bitMs = now;
  d.period = 45.0;
  d.tagReset = 1;
}

// Builds a 13-bit value in bits 3-15, with bit 2 set for a position and clear for a rate. Bits 0
// and 1 stay clear for the marks that dcuCommandBuild adds. A target of 0x4000 with an offset of
// 0x0100 gives 0x3F04. A mode other than 2 or 3 gives a zero word, which is a rate of zero.
void dcuAxisCommand(uint8_t word[2], const axisCommand *cmd, uint16_t offset) {
  uint16_t w = 0;
  if (cmd->mode == 2) w = static_cast<uint16_t>((cmd->velocity >> 1) << 3);
  else if (cmd->mode == 3) w = static_cast<uint16_t>(((cmd->target - offset) & 0xFFF8) | 0x04);
  word[0] = static_cast<uint8_t>(w >> 8);
  word[1] = static_cast<uint8_t>(w);
}

// Sets one of the 28 bits and moves on by one with each call, wrapping after the last. Position 9
// passes the 8 bits of byte 0 and lands on bit 3 of byte 1, so that byte becomes 0x0A with its
// mark 0x02.
void dcuSelfTest1Pattern(uint8_t b[4]) {
  // The 28 bits in order: byte 0 bits 0-7, byte 1 bits 2-7, byte 2 bits 0-7,
  // byte 3 bits 2-7.
  static const uint8_t kByte[4] = {0, 1, 2, 3}, kFirst[4] = {0, 2, 0, 2}, kCount[4] = {8, 6, 8, 6};
  int k = dcuDriver.patternBit % 28;
  b[0] = b[2] = b[3] = 0;
  b[1] = 0x02;
  for (int g = 0; g < 4; g++) {
    if (k < kCount[g]) {
      b[kByte[g]] |= static_cast<uint8_t>(1u << (kFirst[g] + k));
      break;
    }
    k -= kCount[g];
  }
  dcuDriver.patternBit = static_cast<uint8_t>((dcuDriver.patternBit + 1) % 28);
}

// One count is 8 units of the 16-bit angle; a positive result means the target lies above the
// measured angle.
int iDcuElevationError(uint16_t target, uint16_t angle) { return signMagnitude(target) - signMagnitude(angle); }

// One index step covers 5 counts in either direction: an error of -37 gives 7, and 1100 would give
// 220 but is held at 205.
int iDcuDoubletIndex(int error) {
  int i = std::abs(error) / 5;
  return i < 205 ? i : 205;
}

void dcuDoubletEntry(int index, int *n1, int *n2) {
  *n1 = *n2 = 0;
  // The last row that starts at or below the index wins, so index 16 uses the row of 15 (N1 9, N2
  // 0). Index 0 lies before the first row and leaves both at zero.
  for (const DoubletRow &r : kDoublets) {
    if (r.first > index) break;
    *n1 = r.n1;
    *n2 = r.n2;
  }
}

// Building a command also changes state: it steps the doublet sequence, may clear a request flag
// and sets the awaited reply. Call it once for each command that is really sent. Returns true when
// the command carries a request.
bool dcuCommandBuild(uint8_t c[DCU_COMMAND_BYTES], uint32_t now) {
  dcuDriverState &d = dcuDriver;
  dcuAxisCommand(c, &axisCmd[SERVO_AZ], d.azOffset);
  c[1] = static_cast<uint8_t>(c[1] + 0x02);
  elevationWord(c + 2, now);
  c[4] = 0;
  c[5] = 0;
  bool request = false;
  // A new request waits until the previous reply has arrived or timed out. If several are pending,
  // self test 2 goes before self test 1 and that before BIT; the others keep their flags for later
  // commands.
  if (d.expected == DCU_EXPECT_ANTENNA) {
    if (d.st2Request) {
      d.st2Request = 0;
      d.expected = DCU_EXPECT_ST2;
      c[5] = static_cast<uint8_t>(c[5] + 0x0C);
      request = true;
    } else if (d.st1Request) {
      d.st1Request = 0;
      d.expected = DCU_EXPECT_ST1;
      c[5] = static_cast<uint8_t>(c[5] + 0x04);
      // The pattern overwrites both axis words, so this one command carries no motion order.
      dcuSelfTest1Pattern(c);
      request = true;
    } else if (d.bitRequest) {
      d.bitRequest = 0;
      d.expected = DCU_EXPECT_BIT;
      c[5] = static_cast<uint8_t>(c[5] + 0x08);
      request = true;
    }
  }
  // Bits 0 and 1 of bytes 1, 3 and 5 now read 2, 0 and 1, which the simulator checks before it
  // accepts a command.
  c[5] = static_cast<uint8_t>(c[5] + 0x01);
  return request;
}

void dcuSendCommand(uint32_t now) {
  dcuDriverState &d = dcuDriver;
  uint8_t c[DCU_COMMAND_BYTES];
  if (dcuCommandBuild(c, now)) {
    // dcuCommandBuild has just set the awaited reply, so it tells which timer to start for
    // dcuTurnTimeouts.
    if (d.expected == DCU_EXPECT_BIT) d.bitRequestMs = now;
    else if (d.expected == DCU_EXPECT_ST1) d.st1RequestMs = now;
    else d.st2RequestMs = now;
  } else {
    d.lastCommandMs = now;
  }
  dcuWrite(c, DCU_COMMAND_BYTES);
  devTrace(DEV_DCU, WSR_TRACE_COMMAND, c, DCU_COMMAND_BYTES);
}

// The low three bits of the odd bytes count down 6, 4, 2, 0. Bit 0 is clear in all four, whereas a
// BIT record has it set, so neither passes for the other.
bool lDcuAntennaValid(const uint8_t *r) {
  return (r[1] & 7) == 6 && (r[3] & 7) == 4 && (r[5] & 7) == 2 && (r[7] & 7) == 0;
}

bool lDcuBitValid(const uint8_t *r) { return (r[1] & 1) && (r[3] & 1) && (r[5] & 1); }

// Replaces the jittery arrival time by a steady one: the last tag plus a smoothed period,
// corrected by at most 1 ms per record. With last tag and arrival 1000 and a record at 1055, the
// period becomes 46.0 and the tag 1046; the 9 ms of lateness is only remembered.
uint32_t dcuTimeTag(uint32_t a) {
  dcuDriverState &d = dcuDriver;
  uint32_t tag;
  // After a gap of two record periods the old estimate is worthless, and the arrival time itself
  // starts a new series.
  if (d.tagReset || a - d.lastArrival >= 90) {
    d.period = 45.0;
    d.fraction = 0.0;
    tag = a;
  } else {
    d.period = 0.9 * d.period + 0.1 * static_cast<double>(a - d.lastArrival);
    tag = d.lastTag + static_cast<uint32_t>(std::floor(d.period + 0.5));
    int32_t delay = static_cast<int32_t>(a - tag);
    // The smaller of this delay and the previous one counts, so a single late read does not pull
    // the tags; two late ones in a row do.
    if (d.lastDelay < delay) delay = d.lastDelay;
    d.fraction = 0.92 * d.fraction + 0.08 * delay;
    // The correction builds up in fractions of a millisecond and moves the tag when a whole one is
    // complete; the rest carries over.
    if (d.fraction > 1.0) {
      tag++;
      d.fraction -= 1.0;
    } else if (d.fraction < 0.0) {
      tag--;
      d.fraction += 1.0;
    }
  }
  d.lastTag = tag;
  d.lastArrival = a;
  d.lastDelay = static_cast<int32_t>(a - tag);
  d.tagReset = 0;
  return tag;
}

// Writes the offset-corrected angles back into r, so a record must pass through here once only;
// the caller drops it straight afterwards. A record with wrong marks returns false and stays
// untouched.
bool dcuAntennaRecord(uint8_t *r, uint32_t arrival) {
  if (!lDcuAntennaValid(r)) return false;
  dcuDriverState &d = dcuDriver;
  const uint16_t az = static_cast<uint16_t>(word16(r) + d.azOffset);
  const uint16_t el = static_cast<uint16_t>(word16(r + 2) + d.elOffset);
  r[0] = static_cast<uint8_t>(az >> 8);
  r[1] = static_cast<uint8_t>((az & 0xF8) | (r[1] & 7));
  r[2] = static_cast<uint8_t>(el >> 8);
  r[3] = static_cast<uint8_t>((el & 0xF8) | (r[3] & 7));
  // elevationWord reads the measured angle from this copy, so the record must be stored before the
  // answering command is built.
  memcpy(d.antenna, r, DCU_ANTENNA_BYTES);
  d.antennaMs = arrival;
  devTrace(DEV_DCU, WSR_TRACE_TAKEN, r, DCU_ANTENNA_BYTES);
  d.antennaRecords++;
  const uint32_t tag = dcuTimeTag(arrival);
  // The configured lag, rounded to whole milliseconds, takes the tag back from the arrival of the
  // record to the time of the angles.
  const uint32_t t = tag - static_cast<uint32_t>(std::floor(kor8Live.fdcu_angleLagMS + 0.5f));
  if (dcuAnglesHook) dcuAnglesHook(word16(r), word16(r + 2), t);
  return true;
}

// Adds the new bytes to the collection and takes out as many records as the awaited reply allows.
// Incomplete records stay for the next call.
void dcuRecordSync(const uint8_t *bytes, int n, uint32_t now) {
  dcuDriverState &d = dcuDriver;
  if (n > DCU_COLLECT_BYTES) n = DCU_COLLECT_BYTES;
  const uint32_t gap = now - d.lastReadMs;
  d.lastReadMs = now;
  // A pause of more than 14 ms ends a burst, so older leftovers cannot belong to the new bytes.
  // Bytes that would overflow the buffer restart the collection in the same way.
  if (gap > 14 || d.collected + n > DCU_COLLECT_BYTES) {
    if (d.collected > 0) {
      report("Flushing %d bytes after %d ms", d.collected, static_cast<int>(gap));
      d.flushCount++;
    } else {
      d.flushCount = 0;
    }
    memcpy(d.collect, bytes, static_cast<size_t>(n));
    d.collected = n;
    d.arrivalMs = now;
  } else {
    // A record split over several reads keeps the time of its first bytes.
    if (d.collected == 0) d.arrivalMs = now;
    memcpy(d.collect + d.collected, bytes, static_cast<size_t>(n));
    d.collected += n;
    d.flushCount = 0;
  }

  // Each pass either leaves the loop or drops at least two bytes, so it ends.
  for (;;) {
    if (d.expected == DCU_EXPECT_ANTENNA) {
      if (d.collected < DCU_ANTENNA_BYTES) break;
      if (dcuAntennaRecord(d.collect, d.arrivalMs)) {
        dropFront(DCU_ANTENNA_BYTES);
        dcuSendCommand(now);
        break;
      }
      report("Antenna record bad, flushing 2 bytes.");
      d.badRecords++;
      // Fields are two bytes wide, so the search for the next record start moves by a whole word.
      dropFront(2);
      continue;
    }
    // Antenna records that came before the reply (the unit sends one each
    // tick until it has seen the request; a driver that reads late finds
    // several at once) are taken one after the other, and the reply is
    // looked for after the last of them.
    if (d.collected > 7 && lDcuAntennaValid(d.collect)) {
      dcuAntennaRecord(d.collect, d.arrivalMs);
      dropFront(DCU_ANTENNA_BYTES);
      d.antennaWhileWaiting++;
      // This answer carries no new request, because dcuCommandBuild makes none while a reply is
      // awaited.
      dcuSendCommand(now);
      continue;
    }
    // Indexed by the awaited reply, so BIT, self test 1 and self test 2 must keep the values 0, 1
    // and 2.
    static const int kNeed[3] = {DCU_BIT_BYTES, DCU_ST1_BYTES, DCU_ST2_BYTES};
    const int kind = d.expected;
    if (d.collected < kNeed[kind]) break;
    // The head of an antenna record whose rest is still on the line: a BIT
    // record has bit 0 of bytes 1 and 3 set and the self test 1 echo one
    // pattern bit only, so neither starts like this.
    if (kind != DCU_EXPECT_ST2 && d.collected < DCU_ANTENNA_BYTES && (d.collect[1] & 7) == 6 &&
        (d.collect[3] & 7) == 4)
      break;
    if (kind == DCU_EXPECT_BIT) {
      if (!lDcuBitValid(d.collect)) {
        report("BIT record bad, flushing 2 bytes.");
        d.badRecords++;
        dropFront(2);
        continue;
      }
      memcpy(d.bit, d.collect, DCU_BIT_BYTES);
      d.bitMs = now;
      devTrace(DEV_DCU, WSR_TRACE_TAKEN, d.bit, DCU_BIT_BYTES);
      dropFront(DCU_BIT_BYTES);
      d.expected = DCU_EXPECT_ANTENNA;
      continue;
    }
    const bool one = kind == DCU_EXPECT_ST1;
    if (one) {
      memcpy(d.st1, d.collect, DCU_ST1_BYTES);
      d.st1New = 1;
    } else {
      memcpy(d.st2, d.collect, DCU_ST2_BYTES);
      d.st2New = 1;
    }
    devTrace(DEV_DCU, WSR_TRACE_TAKEN, d.collect, kNeed[kind]);
    dropFront(kNeed[kind]);
    report(one ? "ST1 packet delay: %d, %d" : "ST2 packet delay: %d, %d",
           static_cast<int>(now - (one ? d.st1RequestMs : d.st2RequestMs)), d.antennaWhileWaiting);
    d.antennaWhileWaiting = 0;
    // Must come before the command below, or a further pending request could not go out with it.
    d.expected = DCU_EXPECT_ANTENNA;
    dcuSendCommand(now);
  }
  // flushCount is above zero only if this call threw old bytes away; what is then still in the
  // buffer gets a command too.
  if (d.collected > 0 && d.flushCount > 0) dcuSendCommand(now);
}

// Flags a BIT request every 1500 ms; the next command built with no reply awaited picks it up. On
// the first turn it also forgets timers and bytes from before the start.
void dcuTurnSchedule(bool first, uint32_t now) {
  dcuDriverState &d = dcuDriver;
  if (first) {
    d.expected = DCU_EXPECT_ANTENNA;
    d.lastReadMs = d.lastCommandMs = d.bitRequestMs = d.st1RequestMs = d.st2RequestMs = d.nextBitMs = now;
    d.collected = 0;
  }
  const int32_t lag = static_cast<int32_t>(now - d.nextBitMs);
  if (lag > 1500) {
    // Stepping by the period instead of setting the current time keeps a late turn from shifting
    // the schedule: due base 10000 and now 11510 give 11500.
    d.nextBitMs += 1500;
    d.bitRequest = 1;
  }
  // After a long stall the schedule starts afresh, so one request goes out and not a run of missed
  // ones.
  if (lag > 3000) d.nextBitMs = now;
}

// Giving up on a reply puts the driver back to awaiting antenna records; without that no further
// request could be sent. The lost request itself is not repeated here.
void dcuTurnTimeouts(uint32_t now) {
  dcuDriverState &d = dcuDriver;
  switch (d.expected) {
  case DCU_EXPECT_ANTENNA:
    // Reported once per outage; dcuTimeouts clears the flag when bytes arrive again.
    if (now - d.lastCommandMs > 90 && now - d.lastReadMs > 90 && !d.noDataReported) {
      report("No data from DCU for %d milliseconds", static_cast<int>(now - d.lastReadMs));
      d.noDataReported = 1;
    }
    break;
  case DCU_EXPECT_BIT:
    if (now - d.bitRequestMs > 350) {
      report("No BIT data after %d ms.", static_cast<int>(now - d.bitRequestMs));
      d.expected = DCU_EXPECT_ANTENNA;
    }
    break;
  case DCU_EXPECT_ST1:
    if (now - d.st1RequestMs > 350) {
      report("No SelfTest 1 data after %d ms.", static_cast<int>(now - d.st1RequestMs));
      d.expected = DCU_EXPECT_ANTENNA;
    }
    break;
  default:
    if (now - d.st2RequestMs > 1000) {
      report("No SelfTest 2 data after %d ms.", static_cast<int>(now - d.st2RequestMs));
      d.expected = DCU_EXPECT_ANTENNA;
    }
    break;
  }
}

void dcuBiteRecord(uint8_t r[DCU_BITE_BYTES], uint32_t now) {
  const dcuDriverState &d = dcuDriver;
  memset(r, 0, DCU_BITE_BYTES);
  r[0] = 0xC0;
  r[1] = static_cast<uint8_t>(kor8Live.idcu_biteid & 0x7F);
  // The 45 BIT data bits: bytes 0, 2, 4 whole, bytes 1, 3, 5 without bit 0.
  int out = 0;
  // Host data bytes hold 7 bits each. Bit 1 of BIT byte 1 is the ninth data bit, number 8, and
  // goes to bit 1 of r[3].
  for (int byte = 0; byte < DCU_BIT_BYTES; byte++)
    for (int bit = (byte & 1) ? 1 : 0; bit < 8; bit++, out++)
      if (d.bit[byte] & (1u << bit)) r[2 + out / 7] |= static_cast<uint8_t>(1u << (out % 7));
  // The 45 bits end at bit 2 of r[8], so bit 3 is free for this flag from the antenna record.
  r[8] |= d.antenna[5] & 0x08;
  // These two flags mark old data: no antenna record for 500 ms, or no BIT record for 2500 ms,
  // which is longer than one request period.
  if (now - d.antennaMs > 500) r[9] |= 0x40;
  if (now - d.bitMs > 2500) r[9] |= 0x20;
  r[10] = HOST_END;
  devTrace(DEV_DCU, WSR_TRACE_BITE, r, DCU_BITE_BYTES);
}

int dcuBiteStatus(uint8_t *last, uint32_t now) {
  dcuDriverState &d = dcuDriver;
  if (!enabled() || !lDevBiteBuildDue(&d.bite, now, DEV_BITE_PERIOD_MS)) return 0;
  uint8_t r[DCU_BITE_BYTES];
  dcuBiteRecord(r, now);
  return iDevBiteOffer(&d.bite, last, r, sizeof r);
}

// Each reply is reported to the host once, then st1New is cleared. An id of zero turns the report
// off.
int dcuSelfTest1Status(uint8_t *last, uint32_t) {
  dcuDriverState &d = dcuDriver;
  const int id = kor8Live.idcu_biteid_st[0];
  if (!enabled() || !d.st1New || id == 0) return 0;
  const uint32_t v = static_cast<uint32_t>(d.st1[0]) << 24 | static_cast<uint32_t>(d.st1[1]) << 16 |
                     static_cast<uint32_t>(d.st1[2]) << 8 | d.st1[3];
  last[0] = 0xC0;
  last[1] = static_cast<uint8_t>(id & 0x7F);
  // 32 bits at 7 per byte fill five bytes, 2 to 6, so the end mark goes to byte 7.
  pack7bit32(last + 2, v);
  last[7] = HOST_END;
  d.st1New = 0;
  return 1;
}

int dcuSelfTest2Status(uint8_t *last, uint32_t) {
  dcuDriverState &d = dcuDriver;
  const int id = kor8Live.idcu_biteid_st[1];
  if (!enabled() || !d.st2New || id == 0) return 0;
  last[0] = 0xC0;
  last[1] = static_cast<uint8_t>(id & 0x7F);
  // The 16 reply bits go out in a 21-bit field of three bytes, which puts the end mark at byte 5.
  pack7bit21(last + 2, static_cast<uint32_t>(d.st2[0]) << 8 | d.st2[1]);
  last[5] = HOST_END;
  d.st2New = 0;
  return 1;
}

// Codes 4 and 5 only set a flag here; the request goes out with a later command from
// dcuCommandBuild, and its result shows in a later BITE record.
void dcuBiteCommand(int code, int unit, uint32_t) {
  if (!enabled() || !addressed(unit, kor8Live.idcu_biteid)) return;
  if (lDevBiteInterrogation(code)) dcuDriver.bite.force = 1;
  if (code == 4 || code == 5) dcuDriver.bitRequest = 1;
}

void dcuSelfTest1Command(int code, int unit, uint32_t) {
  if (!enabled() || !addressed(unit, kor8Live.idcu_biteid_st[0])) return;
  if (code == 4 || code == 5) dcuDriver.st1Request = 1;
}

void dcuSelfTest2Command(int code, int unit, uint32_t) {
  if (!enabled() || !addressed(unit, kor8Live.idcu_biteid_st[1])) return;
  if (code == 4 || code == 5) dcuDriver.st2Request = 1;
}

void dcuStatusTick(uint8_t *image) {
  uint8_t r[DCU_BITE_BYTES];
  dcuBiteRecord(r, uMsecClock());
  // The eight data bytes r[2] to r[9] become image bits 64-119; the two flags for old data end up
  // at 118 and 119.
  for (int i = 0; i < 56; i++) lPutBit8(image, 64 + i, (r[2 + i / 7] >> (i % 7)) & 1);
}

// ---- simulator ------------------------------------------------------------------

void dcuSimReset(uint32_t now) {
  memset(&dcuSim, 0, sizeof dcuSim);
  for (int a = 0; a < 2; a++) {
    ant_axis_model &m = dcuSim.axis[a];
    m.iAxisMode = AXIS_MODE_RATE;
    m.iAxisMaxRate = static_cast<int16_t>(DCU_SIM_MAX_RATE);
    m.lAxisSector = 0;
    m.lAxisElevation = a == SERVO_EL;
  }
  dcuSim.tickMs = now + DCU_SIM_TICK_MS;
  dcuSim.lastStepMs = now;
  dcuSim.commandMs = now;
  // Below zero means that no BIT reply is due.
  dcuSim.bitCountdown = -1;
  dcuSim.started = 1;
  devTrace(DEV_DCU, WSR_TRACE_SIM_RESET, nullptr, 0);
}

// Undoes dcuAxisCommand, with the marks masked off. A rate word of 0x7FF8 becomes 0x1FF0, since
// the low four bits of the rate are cleared.
void dcuSimAxisCommand(ant_axis_model *m, uint16_t word) {
  if (word & 0x04) {
    m->iAxisMode = AXIS_MODE_POSITION;
    m->iAxisPosCmd = static_cast<uint16_t>(word & 0xFFF8);
  } else {
    m->iAxisMode = AXIS_MODE_RATE;
    m->iAxisRateCmd = static_cast<int16_t>((static_cast<int16_t>(word) >> 2) & ~0xF);
  }
}

// The top 13 bits of each 32-bit position go into an angle field: an AZ position of 0x40280000
// gives the bytes 0x40 and 0x2E, the latter with mark 6.
void dcuSimAntennaRecord(uint8_t r[DCU_ANTENNA_BYTES], uint32_t now) {
  const ant_axis_model &az = dcuSim.axis[SERVO_AZ], &el = dcuSim.axis[SERVO_EL];
  r[0] = static_cast<uint8_t>(az.iAxisPos >> 24);
  r[1] = static_cast<uint8_t>(((az.iAxisPos >> 16) & 0xF8) | 6);
  r[2] = static_cast<uint8_t>(el.iAxisPos >> 24);
  r[3] = static_cast<uint8_t>(((el.iAxisPos >> 16) & 0xF8) | 4);
  r[4] = static_cast<uint8_t>(az.iAxisRate >> 22);
  // Bit 3 says that no valid command has come for a second; dcuBiteRecord passes it on to the
  // host.
  r[5] = static_cast<uint8_t>(((az.iAxisRate >> 14) & 0xF0) | 2 | (now - dcuSim.commandMs > 1000 ? 0x08 : 0));
  r[6] = static_cast<uint8_t>(el.iAxisRate >> 22);
  r[7] = static_cast<uint8_t>((el.iAxisRate >> 14) & 0xF0);
}

void dcuSimBitRecord(uint8_t r[DCU_BIT_BYTES]) {
  static const uint8_t kBit[DCU_BIT_BYTES] = {0, 1, 0, 1, 0, 1};
  memcpy(r, kBit, sizeof kBit);
}

void dcuSimSelfTest2(uint8_t r[DCU_ST2_BYTES]) {
  dcuSim.st2Count++;
  memcpy(r, &dcuSim.st2Count, DCU_ST2_BYTES);   // in memory order
}

void dcuSimCollect(const uint8_t *bytes, int n) {
  // A read that does not fit is dropped whole, so the buffer never ends in a piece of it.
  if (dcuSim.collected + n > DCU_SIM_COLLECT) return;
  memcpy(dcuSim.collect + dcuSim.collected, bytes, static_cast<size_t>(n));
  dcuSim.collected += n;
}

void dcuSimStep(uint32_t now) {
  dcuSimState &s = dcuSim;
  // A short delay is made up tick by tick; beyond four ticks the backlog is dropped and one tick
  // runs now.
  if (static_cast<int32_t>(now - s.tickMs) > static_cast<int32_t>(4 * DCU_SIM_TICK_MS)) s.tickMs = now;   // far behind
  while (static_cast<int32_t>(now - s.tickMs) >= 0) {
    s.tickMs += DCU_SIM_TICK_MS;
    // Every command since the last tick, in order: the driver answers each
    // antenna record, so one that came before the unit saw a request is
    // answered too, and a tick that comes late finds both.
    for (int at = 0; at + DCU_COMMAND_BYTES <= s.collected; at += DCU_COMMAND_BYTES) {
      const uint8_t *c = s.collect + at;
      // Wrong marks mean the framing is lost, so the rest of the buffer is ignored and cleared at
      // the end of the tick.
      if ((c[1] & 3) != 2 || (c[3] & 3) != 0 || (c[5] & 3) != 1) break;
      bool moveAxes = false;
      s.commandMs = now;
      switch (c[5] & 0x0C) {
      case 0x08:
        // A draw of 0 sends the BIT record behind the antenna record of this same tick, a draw of
        // 2 two ticks later.
        s.bitCountdown = static_cast<int32_t>(std::floor(3.0 * dcuSimRandom()));
        moveAxes = true;
        break;
      case 0x0C: {
        uint8_t r[DCU_ST2_BYTES];
        dcuSimSelfTest2(r);
        dcuSimWrite(r, sizeof r);
        devTrace(DEV_DCU, WSR_TRACE_SIM_SENT, r, sizeof r);
        break;
      }
      // Self test 1 returns the first four command bytes unchanged. They hold the test pattern, so
      // the axes must not take them as motion orders.
      case 0x04: dcuSimWrite(c, DCU_ST1_BYTES); break;
      default: moveAxes = true; break;
      }
      if (moveAxes) {
        dcuSimAxisCommand(&s.axis[SERVO_AZ], static_cast<uint16_t>(c[0] << 8 | c[1]));
        dcuSimAxisCommand(&s.axis[SERVO_EL], static_cast<uint16_t>(c[2] << 8 | c[3]));
      }
    }
    // Measured from the real clock; when ticks are being caught up, the first step covers all the
    // elapsed time.
    const float dt = static_cast<float>(now - s.lastStepMs) * 0.001f;
    s.lastStepMs = now;
    antAxisStep(&s.axis[SERVO_AZ], dt);
    antAxisStep(&s.axis[SERVO_EL], dt);
    uint8_t r[DCU_ANTENNA_BYTES];
    dcuSimAntennaRecord(r, now);
    dcuSimWrite(r, sizeof r);
    devTrace(DEV_DCU, WSR_TRACE_SIM_SENT, r, sizeof r);
    if (s.bitCountdown >= 0 && --s.bitCountdown < 0) {
      uint8_t b[DCU_BIT_BYTES];
      dcuSimBitRecord(b);
      dcuSimWrite(b, sizeof b);
    }
    s.collected = 0;
  }
}

// ---- tasks ------------------------------------------------------------------------

uint8_t dcuSimPacing;

namespace {

// Set at each turn and null after the task ends, when the writers drop their bytes.
devPort *driverPort, *simPort;
uint8_t driverStarts;
bool firstTurn;
bool simCardPacingStarted;   // once per program run
uint32_t simDeadline;

void driverWrite(const uint8_t *b, int n) {
  if (driverPort) iDevPortWrite(driverPort, b, n, SIO_XDCU);
}
void simPortWrite(const uint8_t *b, int n) {
  if (simPort) iDevPortWrite(simPort, b, n, SIO_XDCUS);
}

void tasksStarting() { driverStarts = 0; }

void driverReset() {
  dcuDriverReset(uMsecClock());
  lLocalAngles = 0;
  lLocalServo = 0;
  driverStarts++;
  // Card pacing holds for the first driver start after tasksStarting; once the driver has been
  // restarted, the simulator sleeps between turns instead.
  dcuSimPacing = driverStarts == 1;
  firstTurn = true;
  dcuWrite = driverWrite;
  devTrace(DEV_DCU, WSR_TRACE_START, nullptr, 0);
}
void driverTurn(devPort *p) {
  // Has to be set first, because dcuTimeouts may send commands through driverWrite.
  driverPort = p;
  dcuTimeouts(firstTurn, p);
  firstTurn = false;
}
void driverEnd() {
  driverPort = nullptr;
  devTrace(DEV_DCU, WSR_TRACE_END, nullptr, 0);
}

void simReset() {
  dcuSimReset(uMsecClock());
  dcuSimWrite = simPortWrite;
  devTrace(DEV_DCU, WSR_TRACE_SIM_START, nullptr, 0);
}
void simEnd() {
  simPort = nullptr;
  devTrace(DEV_DCU, WSR_TRACE_SIM_STOP, nullptr, 0);
}

bool inUse(const kor8_nv *nv) { return nv->ldcu_inuse != 0; }

// The zeros are baud rate and parity, filled in by dcuTask on its own copy of the shape.
const devTaskShape kDriverShape = {kor8Live.dcu_device, sizeof kor8Live.dcu_device, 0, 0, false,
                                   driverReset,         driverTurn,                   driverEnd};
const devTaskShape kSimShape = {kor8Live.dcu_deviceSim, sizeof kor8Live.dcu_deviceSim, 0, 0, false,
                                simReset,               dcuSimTurn,                      simEnd};

} // namespace

void dcuTimeouts(bool first, devPort *port) {
  dcuTurnSchedule(first, uMsecClock());
  // The wait is shorter than the 45 ms record period, so the schedule and timeouts also run when
  // the line is silent.
  if (lDevPortWaitInput(port, 40)) {
    uint8_t b[DCU_COLLECT_BYTES];
    const int n = iDevPortRead(port, b, sizeof b, SIO_RDCU);
    if (n > 0) {
      dcuRecordSync(b, n, uMsecClock());
      dcuDriver.noDataReported = 0;
    }
  }
  dcuTurnTimeouts(uMsecClock());
}

// Reads before stepping, so that commands which have just arrived count for a tick that is due
// now.
void dcuSimTurn(devPort *p) {
  simPort = p;
  uint8_t b[DCU_SIM_COLLECT];
  const int n = iDevPortRead(p, b, sizeof b, SIO_RDCUS);
  if (n > 0) {
    dcuSimCollect(b, n);
    devTrace(DEV_DCU, WSR_TRACE_SIM_READ, b, n);
  }
  dcuSimStep(uMsecClock());
  Kx44Unit *card = kx44Card[0];
  if (card && dcuSimPacing) {
    if (!simCardPacingStarted) {
      Kx44IntChannelMode(card, 0, 0);
      simDeadline = iKx44ReadInput(card, 0);
      simCardPacingStarted = true;
    }
    // The deadline advances from the previous deadline and not from the time of waking, so delays
    // in a turn do not add up.
    simDeadline += 5000;
    iKx44WaitOneInt(card, 0, simDeadline);
  } else {
    devSleepMs(5);
  }
}

void *dcuTask(void *task) {
  // The line settings are read when the task starts.
  devTaskShape shape = kDriverShape;
  shape.baud = kor8Live.idcu_baudrate;
  shape.parity = kor8Live.idcu_parity;
  devTaskRun(static_cast<kor8Task *>(task), &shape);
  return nullptr;
}

void *dcuSimTask(void *task) {
  devTaskShape shape = kSimShape;
  shape.baud = kor8Live.idcu_baudrate;
  shape.parity = kor8Live.idcu_parity;
  devTaskRun(static_cast<kor8Task *>(task), &shape);
  return nullptr;
}

// Each of the three BITE entries joins a record builder, the handler for host commands to it and
// its record length.
const devUnit dcuUnit = {"WSR-88D DCU",
                         inUse,
                         dcuTask,
                         dcuSimTask,
                         {{dcuBiteStatus, dcuBiteCommand, DCU_BITE_BYTES},
                          {dcuSelfTest1Status, dcuSelfTest1Command, DCU_ST1_BITE_BYTES},
                          {dcuSelfTest2Status, dcuSelfTest2Command, DCU_ST2_BITE_BYTES}},
                         dcuStatusTick,
                         nullptr,
                         nullptr,
                         tasksStarting};
