// Appsys transmitter controller: one-letter commands framed as STX, letter,
// ETX, check byte; a status request ("W") is answered with four status bytes
// and three readings as 4-character number texts.  The driver keeps its state
// in appsysDriver, the simulator in appsysSim.
#pragma once

#include <cstdint>

#include "kor8main/devices.h"

constexpr uint8_t APPSYS_STX = 0x02;
constexpr uint8_t APPSYS_ETX = 0x03;
constexpr int APPSYS_COMMAND_BYTES = 4;
constexpr int APPSYS_REPLY_BYTES = 19;
constexpr int APPSYS_BITE_BYTES = 8;
constexpr int APPSYS_QBITE_BYTES = 9;
constexpr int APPSYS_SIM_COLLECT = 150;

struct appsysReply {
  uint8_t stx;
  uint8_t status[4];      // 7 bits each
  char reading[3][4];     // number texts
  uint8_t etx;
  uint8_t check;
};
static_assert(sizeof(appsysReply) == APPSYS_REPLY_BYTES);

struct appsysDriverState {
  uint8_t reply[APPSYS_REPLY_BYTES];
  volatile uint8_t noReply, checkError, resetRequest;
  uint8_t lastBits;       // k0..k4 of the last send
  uint8_t pad0;
  int32_t failures;
  uint32_t sendMs;
  devBiteClock bite, qbite;
};

extern appsysDriverState appsysDriver;
// Where the driver's commands go (the port while the task runs).
extern void (*appsysWrite)(const uint8_t *bytes, int count);

void appsysDriverReset(uint32_t nowMs);
// Check byte of bytes 1 to count - 1: minus their sum, AND 0x7F.
uint8_t appsysChecksum(const uint8_t *bytes, int count);
void appsysSendCommand(char letter);
// The five control bits k0..k4 (bit k of the result) from a control image.
uint8_t appsysControlBits(const uint8_t *controlImage);
// The letters a send carries for the bits now and at the last send, in
// order, "W" last (at most 6 letters and a NUL); clears the reset request
// when "R" is among them.
int appsysCommandLetters(uint8_t bits, char letters[8]);
// First half of a turn: false when nothing is due (sleep 150 ms).
bool appsysTurnSend(uint32_t nowMs);
// Second half: the bytes read after the pause (count 0: no input waiting).
void appsysTurnReply(const uint8_t *bytes, int count, uint32_t nowMs);
void appsysBiteRecord(uint8_t record[APPSYS_BITE_BYTES]);
void appsysQbiteRecord(uint8_t record[APPSYS_QBITE_BYTES]);
// One reading of a 4-character text.
void appsysQbiteValue(const char *text, uint16_t *out);

int appsysBiteStatus(uint8_t *lastRecord, uint32_t nowMs);
int appsysQbiteStatus(uint8_t *lastRecord, uint32_t nowMs);
void appsysBiteCommand(int code, int unit, uint32_t nowMs);
void appsysQbiteCommand(int code, int unit, uint32_t nowMs);
void appsysStatusTick(uint8_t *image);

// The driver's and the simulator's tasks.
void *appsysTxTask(void *task);
void *appsysTxSimTask(void *task);

// ---- simulator ---------------------------------------------------------------

struct appsysSimState {
  uint8_t collect[APPSYS_SIM_COLLECT];
  int32_t collected;
  uint8_t status;
  uint8_t pad0[3];
  uint32_t commands;
};

extern appsysSimState appsysSim;
extern void (*appsysSimWrite)(const uint8_t *bytes, int count);

void appsysSimReset();
// Bytes read from the port: collected, complete commands taken.
void appsysSimFeed(const uint8_t *bytes, int count);
