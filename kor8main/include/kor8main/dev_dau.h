// WSR-88D DAU: the shelter's data acquisition unit.  It is polled every
// second for a 62-byte reply of status bits and readings, takes a 5-byte
// control record whenever ten control image bits change, and is reset on
// request.  The driver keeps its state in dauDriver, the simulator in dauSim.
#pragma once

#include <cstdint>

#include "kor8main/devices.h"

constexpr int DAU_REPLY_BYTES = 62;
constexpr int DAU_CONTROL_BYTES = 5;
constexpr int DAU_COLLECT_BYTES = 120;
constexpr int DAU_BITE_BYTES = 21;
constexpr int DAU_QBITE_BYTES = 63;
constexpr uint8_t DAU_RESET = 0x03;
constexpr uint8_t DAU_POLL = 0x02;
constexpr uint8_t DAU_CONTROL_START = 0x06;

// Protocol states of the driver.
enum : uint8_t { DAU_IDLE = 0, DAU_SEND_RESET = 1, DAU_SEND_CONTROL = 2, DAU_SEND_POLL = 3, DAU_RECEIVE = 4 };

struct dauBiteRec {
  uint8_t start;          // 0xC0
  uint8_t id;
  uint8_t bits[16];       // the 112 reply status bits, 7 per byte
  uint8_t zero;
  uint8_t timeout;        // 0x40 while no reply came
  uint8_t end;
};
static_assert(sizeof(dauBiteRec) == DAU_BITE_BYTES);

struct dauQbiteRec {
  uint8_t start;          // 0xAF
  uint8_t id;
  uint8_t values[30][2];  // 14-bit values, low group first
  uint8_t end;
};
static_assert(sizeof(dauQbiteRec) == DAU_QBITE_BYTES);

struct dauDriverState {
  uint8_t state;
  volatile uint8_t resetRequest, resendRequest;
  volatile uint8_t timeout;
  uint8_t pad0[2];
  uint32_t controlMs, pollMs, resetMs;
  devBiteClock bite, qbite;
  uint8_t reply[DAU_REPLY_BYTES];
  uint8_t lastControl[DAU_CONTROL_BYTES];
  uint8_t collect[DAU_COLLECT_BYTES];
  int32_t collected;
  uint32_t replies;
};

extern dauDriverState dauDriver;

// Where the driver's bytes go (the port while the task runs).
extern void (*dauWrite)(const uint8_t *bytes, int count);

void dauDriverReset(uint32_t nowMs);
// The control record from the final control image.
void dauControlRecord(uint8_t record[DAU_CONTROL_BYTES], const uint8_t *controlImage);
void dauReplyStore(const uint8_t reply[DAU_REPLY_BYTES]);
void dauBiteRecord(uint8_t record[DAU_BITE_BYTES]);
void dauQbiteRecord(uint8_t record[DAU_QBITE_BYTES]);
// The attenuator code (0..63) and pad bit of a signal generator level in dB.
void dauAttenuation(int16_t levelDb, int *code, int *pad);
// One step of the driver's state machine outside the receive state: true
// when it did something, false when the turn should sleep 40 ms.
bool dauTurn(uint32_t nowMs);
// The receive state: bytes that came (may be none) at nowMs.
void dauReceive(const uint8_t *bytes, int count, uint32_t nowMs);

int dauBiteStatus(uint8_t *lastRecord, uint32_t nowMs);
int dauQbiteStatus(uint8_t *lastRecord, uint32_t nowMs);
void dauBiteCommand(int code, int unit, uint32_t nowMs);
void dauQbiteCommand(int code, int unit, uint32_t nowMs);
void dauStatusTick(uint8_t *image);
void dauControlTick(uint8_t *image);

// The driver's and the simulator's tasks.
void *dauTask(void *task);
void *dauSimTask(void *task);

// ---- simulator ---------------------------------------------------------------

struct dauSimState {
  uint8_t reply[DAU_REPLY_BYTES];
  uint8_t control[4];
  int32_t controlBytes;   // -1: no control record open
  uint32_t controlRecords, polls, resets;
};

extern dauSimState dauSim;
extern void (*dauSimWrite)(const uint8_t *bytes, int count);

void dauSimReset();
void dauSimControl(uint8_t byte);
void dauSimPoll(uint32_t nowMs);
// One byte read from the port.
void dauSimByte(uint8_t byte, uint32_t nowMs);
