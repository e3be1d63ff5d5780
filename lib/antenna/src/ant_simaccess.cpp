// Accessors of the pedestal simulator's state in tavo_pedsim.
#include "ant_simaccess.h"

#include <cstring>

#include "ant_pedsim.h"
#include "tal/timer.h"
#include "tal/timerec.h"

namespace {

// Copies a stored sample into the caller's buffer. The count is cut to 128, then to size, and last
// raised to 0, so a negative stored length or size never reaches memcpy as a huge size_t. A stored
// length of 200 with size 64 copies 64 bytes.
void copySample(const uint8_t *sample, int32_t *sampleLength, uint8_t *buffer, int size, int *length, bool clear) {
  int n = *sampleLength;
  if (n > 128) n = 128;
  if (n > size) n = size;
  if (n < 0) n = 0;
  memcpy(buffer, sample, static_cast<size_t>(n));
  *length = n;
  // Zeroing the stored length marks the sample as taken, including bytes that did not fit into the
  // buffer.
  if (clear) *sampleLength = 0;
}

} // namespace

// Leaves the sample in place, so repeated calls return the same bytes until the stored sample
// changes.
void pedSimGetBadPacket(uint8_t *buffer, int size, int *length) {
  *length = 0;
  if (ped_sim_shm *p = pPedSim()) copySample(p->sBadPacket, &p->iBadPacketLen, buffer, size, length, false);
}

// Consumes the sample: a second call returns length 0 until new bytes are stored.
void pedSimGetUnknownBytes(uint8_t *buffer, int size, int *length) {
  *length = 0;
  if (ped_sim_shm *p = pPedSim()) copySample(p->sOddPacket, &p->iOddPacketLen, buffer, size, length, true);
}

void antGetSimProcessIds(int32_t *receiver, int32_t *transmitter) {
  ped_sim_shm *p = pPedSim();
  *receiver = p ? p->iSimRcvPid : 0;
  *transmitter = p ? p->iSimXmtPid : 0;
}

void pedSimGetNstBits(int32_t *bits) { *bits = pPedSim() ? pPedSim()->iNstBits : 0; }
void pedSimGetModeCommand(int32_t *mode) { *mode = pPedSim() ? pPedSim()->iReportModeCmd : 0; }
void pedSimGetMode(int32_t *mode) { *mode = pPedSim() ? pPedSim()->iReportModeState : 0; }

void pedSimSetMode(int32_t mode) {
  if (ped_sim_shm *p = pPedSim()) p->iReportModeState = mode;
}

void pedSimSetStatus(int32_t word) {
  if (ped_sim_shm *p = pPedSim()) p->iStatusBits = word;
}

// Only bits whose mask bit is set are returned: bits 0x0F under mask 0x05 read as 0x05.
int32_t pedSimGetStatus() { return pPedSim() ? pPedSim()->iStatusBits & pPedSim()->iStatusMask : 0; }
int32_t pedSimGetStatusMask() { return pPedSim() ? pPedSim()->iStatusMask : 0; }
int32_t pedSimGetControl() { return pPedSim() ? pPedSim()->iControlBits & pPedSim()->iControlMask : 0; }
int32_t pedSimGetControlMask() { return pPedSim() ? pPedSim()->iControlMask : 0; }
int32_t pedSimGetSiggenLevel() { return pPedSim() ? pPedSim()->iSigGenLevel : 0; }
int32_t pedSimGetSiggenCommand() { return pPedSim() ? pPedSim()->iSigGenCmd : 0; }
int pedSimGetPwbw() { return pPedSim() ? pPedSim()->iPwbwState : 0; }
int pedSimGetPwbwCommand() { return pPedSim() ? pPedSim()->iPwbwCmd : 0; }
// Unsigned subtraction keeps the age right when the millisecond counter wraps: stamp 0xFFFFFFF0
// and time 0x10 give 32.
uint32_t pedSimCommandAge() { return pPedSim() ? GetTimeMs() - pPedSim()->iCommandTimeMs : 0; }

void pedSimGetCounters(int32_t *received, int32_t *sent, int32_t *skipped, int32_t *failed) {
  ped_sim_shm *p = pPedSim();
  *received = p ? p->iBytesIn : 0;
  *sent = p ? p->iBytesOut : 0;
  *skipped = p ? p->iBadIn : 0;
  *failed = p ? p->iBadOut : 0;
}

bool lPedSimShipboard() { return pPedSim() && pPedSim()->Setup.istatus_format == 1; }

// The array bound in the parameter is not enforced by C++, so the caller must really supply 72
// bytes.
void pedSimGetDualSys(uint8_t buffer[72]) {
  if (ped_sim_shm *p = pPedSim()) memcpy(buffer, &p->lExtStatus, 72);
  else memset(buffer, 0, 72);
}

void pedSimSetDualSysRequest(int mode) {
  if (ped_sim_shm *p = pPedSim()) p->iDkorMode = static_cast<int16_t>(mode);
}
