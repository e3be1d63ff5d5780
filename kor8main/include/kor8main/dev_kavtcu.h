// Kavouras transmitter control unit: one-character commands, each echoed by
// the unit; "S" is answered with the mode and 64 status bits, "T" with eight
// readings.  The driver keeps its state in kavDriver, the simulator in kavSim.
#pragma once

#include <cstdint>

#include "kor8main/devices.h"

constexpr int KAV_STATUS_BYTES = 11;
constexpr int KAV_ANALOG_BYTES = 8;
constexpr int KAV_READ_MAX = 60;
constexpr int KAV_BITE_BYTES = 13;
constexpr int KAV_QBITE_BYTES = 27;

struct kavDriverState {
  uint8_t status[KAV_STATUS_BYTES];   // mode character, two readings, 64 status bits
  uint8_t analog[KAV_ANALOG_BYTES];
  int32_t echoCount;                  // characters sent and not yet read back
  uint32_t turn;
  volatile char wantedMode;
  char sentMode;
  volatile uint8_t resetRequest;
  volatile uint8_t commError;
  uint8_t lastC63;
  uint8_t pad0;
  devBiteClock bite, qbite;
};

extern kavDriverState kavDriver;
extern void (*kavWrite)(const uint8_t *bytes, int count);

void kavDriverReset();
// Sends one character and counts its echo.
void kavSend(char c);
// Takes the bytes read after a request: true when there were exactly the
// echoes plus `answer` bytes (then stored into `into`); the echo count
// returns to 0 in any case.
bool kavTakeAnswer(const uint8_t *bytes, int count, int answer, uint8_t *into);
// Step 3 of a turn: the reset character or the wanted mode.
void kavTurnControl();
void kavBiteRecord(uint8_t record[KAV_BITE_BYTES]);
void kavQbiteRecord(uint8_t record[KAV_QBITE_BYTES]);

int kavBiteStatus(uint8_t *lastRecord, uint32_t nowMs);
int kavQbiteStatus(uint8_t *lastRecord, uint32_t nowMs);
void kavBiteCommand(int code, int unit, uint32_t nowMs);
void kavQbiteCommand(int code, int unit, uint32_t nowMs);
void kavStatusTick(uint8_t *image);
void kavControlTick();

// The driver's and the simulator's tasks.
void *kavTcuTask(void *task);
void *kavTcuSimTask(void *task);

// ---- simulator ---------------------------------------------------------------

struct kavSimState {
  char mode;
  uint8_t readings[8];
  uint8_t pad0[3];
  uint32_t characters, resets;
};

extern kavSimState kavSim;
extern void (*kavSimWrite)(const uint8_t *bytes, int count);

void kavSimReset();
// One character read from the port.
void kavSimByte(uint8_t byte, uint32_t nowMs);
