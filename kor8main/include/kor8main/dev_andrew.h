// The Andrew antenna control unit: 18-byte binary records both ways every
// 200 ms; the driver commands the axes and may take the angles, velocities
// and angle offsets back; the simulator plays the unit with two axis models.
#pragma once

#include <cstdint>

#include "kor8main/devices.h"

constexpr int ANDREW_RECORD_BYTES = 18;
constexpr uint8_t ANDREW_START = 0xAA;
enum : uint8_t { ANDREW_STATUS = 0, ANDREW_DRIVE = 6, ANDREW_OFFSETS = 10 };
// Flags of byte 2: commands.
constexpr uint8_t ANDREW_SERVO_POWER = 0x40, ANDREW_AZ_VELOCITY = 0x20, ANDREW_EL_VELOCITY = 0x10;
// ... and replies.
constexpr uint8_t ANDREW_LOCAL = 0x80;
constexpr int ANDREW_BITE_BYTES = 8;

void *andrewAcuTask(void *task);
void *andrewAcuSimTask(void *task);

// Builds a command record: true for codes 6 and 10; another code leaves the
// record zero and answers false.
bool andrewCommandBuild(int code, uint8_t *record);
// 16-bit sum of bytes 0 to 15.
uint16_t andrewChecksum(const uint8_t *record);
void andrewBiteRecord(uint8_t *record);
int andrewBiteStatus(uint8_t *lastRecord, uint32_t nowMs);
void andrewBiteCommand(int code, int unitId, uint32_t nowMs);
void andrewStatusTick(uint8_t *statusImage);
// The simulator's answer to one command record: its length (0: none).
int andrewSimCommand(const uint8_t *record, uint8_t *reply);

// Driver state, for the hooks and the tests.
struct andrewState {
  uint8_t lastStatus[ANDREW_RECORD_BYTES];
  uint8_t lastOffsets[ANDREW_RECORD_BYTES];
  uint8_t lOffsetsReceived;
  uint8_t lNoReply;
  uint8_t lChecksumError;
  uint32_t offsetsRequestMs;
  uint16_t rateLimit[2];
};
extern andrewState andrew;
