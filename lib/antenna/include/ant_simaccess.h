// Accessors of the pedestal simulator's state in tavo_pedsim: samples of
// bytes that fit no packet, process ids, commands and simulated states,
// counters and the DualSys words.  Each needs the segment mapped (iMapPedSim)
// and gives zeros otherwise.
#pragma once

#include <cstdint>

// Copies at most size bytes of the failed-packet sample; *length the count.
void pedSimGetBadPacket(uint8_t *buffer, int size, int *length);
// The same for the unknown-byte sample, whose length is cleared afterwards.
void pedSimGetUnknownBytes(uint8_t *buffer, int size, int *length);
void antGetSimProcessIds(int32_t *receiver, int32_t *transmitter);
void pedSimGetNstBits(int32_t *bits);
void pedSimGetModeCommand(int32_t *mode);
void pedSimGetMode(int32_t *mode);
void pedSimSetMode(int32_t mode);
void pedSimSetStatus(int32_t word);
int32_t pedSimGetStatus();        // status word masked by the status mask
int32_t pedSimGetStatusMask();
int32_t pedSimGetControl();       // command word masked by the command mask
int32_t pedSimGetControlMask();
int32_t pedSimGetSiggenLevel();
int32_t pedSimGetSiggenCommand();
int pedSimGetPwbw();
int pedSimGetPwbwCommand();
uint32_t pedSimCommandAge();      // ms since the last command packet
void pedSimGetCounters(int32_t *received, int32_t *sent, int32_t *skipped, int32_t *failed);
bool lPedSimShipboard();          // the simulator sends RCV03
void pedSimGetDualSys(uint8_t buffer[72]);
void pedSimSetDualSysRequest(int mode);
