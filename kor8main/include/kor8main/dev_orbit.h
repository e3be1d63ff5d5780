// The Orbit antenna control unit: ASCII commands per axis (velocity or
// position) answered with the axis angle, and a status query answered with
// the status word; STX, text, two hexadecimal checksum digits, ETX.
#pragma once

#include <cstdint>

#include "kor8main/devices.h"

constexpr uint8_t ORBIT_STX = 0x02, ORBIT_ETX = 0x03;
constexpr int ORBIT_TEXT_MAX = 30;
constexpr int ORBIT_BITE_BYTES = 8;
constexpr uint32_t ORBIT_AZ_FAULT = 0x10, ORBIT_EL_FAULT = 0x1000;
constexpr uint32_t ORBIT_READY = 0x200000 | 0x400000;
constexpr uint32_t ORBIT_SILENT_MS = 2500;

enum : uint8_t { ORBIT_KIND_AZ = 0, ORBIT_KIND_EL = 1, ORBIT_KIND_STATUS = 2 };

struct orbitState {
  uint8_t lastKind;
  char sent[2][ORBIT_TEXT_MAX + 1];    // last command sent per axis (AZ, EL)
  char acked[2][ORBIT_TEXT_MAX + 1];   // last acknowledged per axis
  uint32_t statusWord;
  uint8_t lStatusReady;
  int32_t faultCount, readyCount;
  uint32_t lastCommandMs, lastGoodMs, lastStatusMs, lastFlipMs;
  uint8_t flipAxis;                    // the axis whose acknowledgement the next flip forgets
  int32_t goodReplies, badReplies;
  uint16_t azAngle, elAngle;
};
extern orbitState orbit;

void *orbitAcuTask(void *task);
// Chooses, builds, logs and sends the next command.
void orbitCommandBuild(devPort *port);
// A reply whose ETX is at etxIndex: true when it was good (and taken).
bool orbitReplyParse(int etxIndex, const uint8_t *message);
// Sum of the bytes modulo 256.
uint8_t orbitChecksum(const char *text, int length);
void orbitAngleSample();
void orbitBiteRecord(uint8_t *record);
int orbitBiteStatus(uint8_t *lastRecord, uint32_t nowMs);
void orbitBiteCommand(int code, int unitId, uint32_t nowMs);
void orbitStatusTick(uint8_t *statusImage);
// The number text of a command: hundredths of degrees rounded, two decimals.
void orbitNumberText(char *text, int size, uint16_t angle, bool isSigned);
