// WSR-88D DCU: the pedestal's data acquisition and control unit.  The unit
// streams 8-byte antenna records; every one is answered by a 6-byte command
// (the two axis commands and the requests for BIT data and self tests).
// The driver keeps its state in dcuDriver and the simulator in dcuSim, so
// that the protocol steps below can be run without a port.
#pragma once

#include <cstdint>

#include "ant_motion.h"
#include "kor8main/devices.h"
#include "kor8main/servo.h"

constexpr int DCU_COMMAND_BYTES = 6;
constexpr int DCU_ANTENNA_BYTES = 8;
constexpr int DCU_BIT_BYTES = 6;
constexpr int DCU_ST1_BYTES = 4;
constexpr int DCU_ST2_BYTES = 2;
constexpr int DCU_COLLECT_BYTES = 32;
constexpr int DCU_BITE_BYTES = 11;
constexpr int DCU_ST1_BITE_BYTES = 8;
constexpr int DCU_ST2_BITE_BYTES = 6;

// Expected record kinds.
enum : int8_t { DCU_EXPECT_ANTENNA = -1, DCU_EXPECT_BIT = 0, DCU_EXPECT_ST1 = 1, DCU_EXPECT_ST2 = 2 };

// Host BITE status record of the unit (0xC0, id, eight data bytes, 0xFF).
struct dcuBiteRec {
  uint8_t start;
  uint8_t id;
  uint8_t bits[7];    // the 45 BIT data bits, 7 per byte; bit 3 of bits[6]: the antenna unit flag
  uint8_t stale;      // 0x40 antenna records stale, 0x20 BIT data stale
  uint8_t end;
};
static_assert(sizeof(dcuBiteRec) == DCU_BITE_BYTES);

struct dcuDriverState {
  int8_t expected;
  uint8_t noDataReported;
  volatile uint8_t bitRequest, st1Request, st2Request;
  uint8_t pad0[3];
  uint8_t collect[DCU_COLLECT_BYTES];
  int32_t collected;
  uint32_t arrivalMs;      // of the first collected byte
  uint32_t lastReadMs, lastCommandMs, bitRequestMs, st1RequestMs, st2RequestMs, nextBitMs;
  uint8_t antenna[DCU_ANTENNA_BYTES];   // angles with the axis offsets added
  uint32_t antennaMs;
  uint8_t bit[DCU_BIT_BYTES];
  uint32_t bitMs;
  uint8_t st1[DCU_ST1_BYTES];
  uint8_t st2[DCU_ST2_BYTES];
  volatile uint8_t st1New, st2New;
  devBiteClock bite;
  // time-tag estimator
  double period, fraction;
  uint32_t lastTag, lastArrival;
  int32_t lastDelay;
  uint8_t tagReset;
  // self test 1 pattern: the next of the 28 bits
  uint8_t patternBit;
  // doublet sequence
  uint8_t doubletState;
  uint8_t doubletN1, doubletN2;
  uint8_t pad1;
  int16_t doubletRate;
  uint16_t settleCount;
  uint32_t t1, t2;
  // counters
  int32_t flushCount;
  int32_t antennaWhileWaiting;
  uint32_t antennaRecords, badRecords;
  // axis offsets (binary angles of the axis setups' fangle_offset)
  uint16_t azOffset, elOffset;
};

extern dcuDriverState dcuDriver;
// Where the driver's commands go (the port while the task runs).
extern void (*dcuWrite)(const uint8_t *bytes, int count);
// Where a taken antenna pair goes: AZ and EL binary angles and the sample
// time; by default the servo's angle delivery with the angle filter.
extern void (*dcuAnglesHook)(uint16_t az, uint16_t el, uint32_t sampleMs);

// Resets the driver state (task start): offsets from the axis setups, every
// time set to now, the estimator restarted.
void dcuDriverReset(uint32_t nowMs);
// The axis command word of one axis (high byte first into word[0..1]).
void dcuAxisCommand(uint8_t word[2], const axisCommand *cmd, uint16_t offset);
// The next self test 1 pattern into bytes 0 to 3 (one bit of 28 set).
void dcuSelfTest1Pattern(uint8_t command[4]);
// Sign-and-magnitude elevation error (bits 3-14 magnitude, bit 15 sign).
int iDcuElevationError(uint16_t target, uint16_t angle);
int iDcuDoubletIndex(int error);
// The doublet table: N1 and N2 of an index 1..205.
void dcuDoubletEntry(int index, int *n1, int *n2);
// Builds a command; true when a request was made (expected changed).
bool dcuCommandBuild(uint8_t command[DCU_COMMAND_BYTES], uint32_t nowMs);
void dcuSendCommand(uint32_t nowMs);
bool lDcuAntennaValid(const uint8_t *record);
bool lDcuBitValid(const uint8_t *record);
// Takes a valid antenna record (true) that arrived at arrivalMs.
bool dcuAntennaRecord(uint8_t *record, uint32_t arrivalMs);
// The estimator alone: the time tag of an arrival.
uint32_t dcuTimeTag(uint32_t arrivalMs);
// One read: the bytes that came and the time.
void dcuRecordSync(const uint8_t *bytes, int count, uint32_t nowMs);
// The parts of a turn around the wait for input.
void dcuTurnSchedule(bool first, uint32_t nowMs);
void dcuTurnTimeouts(uint32_t nowMs);
void dcuBiteRecord(uint8_t record[DCU_BITE_BYTES], uint32_t nowMs);

// The driver's and the simulator's tasks and their turns.
void *dcuTask(void *task);
void *dcuSimTask(void *task);
void dcuTimeouts(bool first, devPort *port);
void dcuSimTurn(devPort *port);
// Pacing mark of the simulator: set when the driver started exactly once
// since the tasks were last started.
extern uint8_t dcuSimPacing;

// Hooks (the unit table's).
int dcuBiteStatus(uint8_t *lastRecord, uint32_t nowMs);
int dcuSelfTest1Status(uint8_t *lastRecord, uint32_t nowMs);
int dcuSelfTest2Status(uint8_t *lastRecord, uint32_t nowMs);
void dcuBiteCommand(int code, int unit, uint32_t nowMs);
void dcuSelfTest1Command(int code, int unit, uint32_t nowMs);
void dcuSelfTest2Command(int code, int unit, uint32_t nowMs);
void dcuStatusTick(uint8_t *image);

// ---- simulator ---------------------------------------------------------------

constexpr int DCU_SIM_COLLECT = 5 * DCU_COMMAND_BYTES;   // commands that came since the last tick
constexpr int32_t DCU_SIM_MAX_RATE = 8369;   // binary-angle units per second
constexpr uint32_t DCU_SIM_TICK_MS = 45;

struct dcuSimState {
  ant_axis_model axis[2];
  uint32_t tickMs;            // time of the next tick
  uint32_t lastStepMs;
  uint32_t commandMs;
  uint8_t collect[DCU_SIM_COLLECT];
  int32_t collected;
  int32_t bitCountdown;       // < 0: no BIT record scheduled
  uint16_t st2Count;
  uint8_t started;
  uint8_t pad0;
};

extern dcuSimState dcuSim;
// Where the simulator's replies go.
extern void (*dcuSimWrite)(const uint8_t *bytes, int count);
// A random number in [0, 1) (a test may fix it).
extern double (*dcuSimRandom)();

void dcuSimReset(uint32_t nowMs);
void dcuSimAxisCommand(ant_axis_model *axis, uint16_t word);
void dcuSimAntennaRecord(uint8_t record[DCU_ANTENNA_BYTES], uint32_t nowMs);
void dcuSimBitRecord(uint8_t record[DCU_BIT_BYTES]);
void dcuSimSelfTest2(uint8_t record[DCU_ST2_BYTES]);
// Bytes read from the port.
void dcuSimCollect(const uint8_t *bytes, int count);
// Runs the ticks that are due at nowMs.
void dcuSimStep(uint32_t nowMs);
