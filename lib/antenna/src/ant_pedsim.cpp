// Pedestal simulator segment: mapping tavo_pedsim, filling the library's part
// of it (setup with widened limits, masks, the built-in BITE units and their
// packets) and starting pedsim_rcv and pedsim_xmt.
#include "ant_pedsim.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tal/angle.h"
#include "tal/env.h"
#include "tal/process.h"
#include "tal/shmem.h"
#include "tal/timer.h"
#include "tal/timerec.h"

namespace {

constexpr int READY_POLL_US = 50000;
// With the 50 ms pause, each started program gets about 5 s (101 * 50 ms) to set its ready word.
constexpr int READY_POLLS = 101;
constexpr float LIMIT_WIDENING = 1.2f;   // rate limits of the simulator
constexpr float ELEVATION_MARGIN_DEG = 5.0f;

// This process's mapping.
struct pedsim_map {
  // Null while the segment is not mapped; the size and id below have meaning only while it is set,
  // and unmapping hands them back.
  ped_sim_shm *pSim;
  int iSize;
  int iId;
};
pedsim_map gMap = {};

// Built-in BITE configuration: four units (two in use) and five analog
// items on unit 1 as (first byte, number of bytes).
struct sim_unit { uint8_t id, length, control, qbite; };
constexpr sim_unit SIM_UNITS[4] = {{16, 13, 0, 0}, {17, 18, 0, 1}, {18, 13, 0, 0}, {19, 13, 0, 0}};
// Counted from 0, the items lie back to back at bytes 2, 3-4, 5-7, 8-11 and 12-16, which in the
// 18-byte packet of unit 1 leaves 0 and 1 for start byte and id and 17 for the end byte.
constexpr uint8_t SIM_ITEMS[5][2] = {{2, 1}, {3, 2}, {5, 3}, {8, 4}, {12, 5}};
constexpr int SIM_FIELD_COUNT = 4;
constexpr int SIM_UNIT_COUNT = 2;

void fillBiteSetup(bitemon_setup *b) {
  memset(b, 0, sizeof *b);
  memcpy(b->sVersion, "8.09", 5);
  b->ifield_cnt = SIM_FIELD_COUNT;
  b->iunit_cnt = SIM_UNIT_COUNT;
  for (int u = 0; u < 4; u++) {
    b->units[u].iunit_id = SIM_UNITS[u].id;
    b->units[u].iunit_length = SIM_UNITS[u].length;
    b->units[u].lcontrol_unit = SIM_UNITS[u].control;
    b->units[u].lQBite = SIM_UNITS[u].qbite;
  }
  for (int i = 0; i < 5; i++) {
    bitemon_field_def &f = b->fields[i];
    // An index into units, not a unit id: entry 1 is the unit with id 17.
    f.iunit = 1;
    f.__lcontrol_unit = SIM_UNITS[1].control;
    f.__lQBite = SIM_UNITS[1].qbite;
    f.ibyte = SIM_ITEMS[i][0];
    f.ibit = SIM_ITEMS[i][1];
  }
}

// Packets of the units in use as the simulator sends them: start byte, unit
// id, zero body, 0xFF; the item values start from zero.
void rebuildBitePackets(ped_sim_shm *p) {
  int units = p->BiteSetup.iunit_cnt < PEDSIM_BITE_UNITS ? p->BiteSetup.iunit_cnt : PEDSIM_BITE_UNITS;
  for (int u = 0; u < units; u++) {
    const bitemon_unit_info &info = p->BiteSetup.units[u];
    // The cap of 128 is also the bound pedSimBiteBit puts on a byte index.
    int length = info.iunit_length < 128 ? info.iunit_length : 128;
    if (length < 3) continue;   // no room for start byte, id and end byte
    ped_sim_bite_unit &unit = p->BiteUnit[u];
    memset(unit.sPacket, 0, static_cast<size_t>(length));
    // Unit 0 becomes 0xC0, 16, ten zeros, 0xFF (13 bytes); unit 1, with lQBite set, becomes 0xAF,
    // 17, fifteen zeros, 0xFF (18 bytes).
    unit.sPacket[0] = info.lQBite ? 0xAF : 0xC0;
    unit.sPacket[1] = info.iunit_id;
    unit.sPacket[length - 1] = 0xFF;
    unit.lReady = 1;
  }
  memset(p->iBiteItem, 0, sizeof p->iBiteItem);
}

// The simulator's part that every start refreshes.
void fillSimulatorSetup(ped_sim_shm *p, const ant_manual_setup *file) {
  ant_manual_setup s = *file;
  s.fazvelmax *= LIMIT_WIDENING;
  s.felvelmax *= LIMIT_WIDENING;
  uint16_t margin = iDegToBin16(ELEVATION_MARGIN_DEG);
  // Both limits move outwards by 5 degrees, about 910 counts of 65536 per turn: -364 (-2 degrees)
  // becomes -1274. The unsigned arithmetic wraps modulo 65536, and the cast gives the lower limit
  // its sign back.
  s.ielmin = static_cast<int16_t>(static_cast<uint16_t>(s.ielmin) - margin);
  s.ielmax = static_cast<uint16_t>(s.ielmax + margin);
  p->Setup = s;
  int32_t control = 0, status = 0, critical = 0;
  antComputeMasks(&s, true, &control, &status, &critical);
  p->iControlMask = control;
  p->iStatusMask = status;
  fillBiteSetup(&p->BiteSetup);
  p->lExtStatus = s.istatus_format == 6 ? 1 : 0;
}

// State of a simulator that starts now.
void initialState(ped_sim_shm *p) {
  // Reads the Setup in the segment, and rebuildBitePackets below reads BiteSetup, so
  // fillSimulatorSetup must have run first.
  const ant_manual_setup &s = p->Setup;
  p->iXmtReady = p->iRcvReady = 0;
  p->fAzRate = p->fAzRateCmd = p->fElRate = p->fElRateCmd = 0;
  p->fRollRate = p->fPitchRate = p->fHeadingRate = 0;
  p->fVelEast = p->fVelNorth = p->fVelUp = 0;
  p->fPitchSwing = p->fRollSwing = p->fHeadingSwing = p->fSwingPhase = p->fPitchCentre = 0;
  p->iControlBits = p->iStatusBits = 0;
  p->iSigGenCmd = 0;
  p->iBytesIn = p->iBytesOut = p->iBadIn = p->iBadOut = 0;
  p->iTxOnTimeMs = 0;
  p->iTimePacketMs = 0;
  p->iAzModeCmd = p->iElModeCmd = 0;
  p->iAzPos = p->iAzPosCmd = p->iElPos = p->iElPosCmd = 0;
  p->iAz2 = p->iEl2 = p->iPitch = p->iRoll = p->iHeading = 0;
  p->lResetReq = p->lTimePacket = 0;
  p->iLat = s.ilat;
  p->iLon = s.ilon;
  p->fHeight = static_cast<float>(s.ignd_hgt + s.irad_hgt);
  p->iPolarState = 1;
  p->iPolarCmd = 7;
  p->iPwbwState = 0;
  p->iPwbwCmd = 4;
  // One clock reading for all three times, so that they start out equal.
  uint32_t now = GetTimeMs();
  p->iCommandTimeMs = p->iStepTimeMs = p->iBiteStepTimeMs = now;
  rebuildBitePackets(p);
}

// Starts one simulator program and waits for its ready word.
tal_status startAndWait(volatile int32_t *ready, const char *program, const char *argument) {
  // A set-uid caller takes programs only from its trusted program directory.
  const char *bin = tal_is_setuid() ? tal_setuid_program_dir() : tal_env("TAVO_BIN");
  if (!bin) return tal_status_args(TAL_ENV_MISSING, 1, "TAVO_BIN");
  char path[512];
  // The directory and the program name are joined without a separator, so bin has to end in a
  // slash. snprintf returns the length it needed, so a path that was cut short is refused here
  // instead of being started.
  if (snprintf(path, sizeof path, "%s%s", bin, program) >= static_cast<int>(sizeof path))
    return tal_errno_status_args(ENAMETOOLONG, 1, program);
  if (!tal_program_allowed(path)) return tal_errno_status_args(ENOENT, 1, path);
  *ready = 0;
  // The ready word is cleared before the fork: a value left from an earlier start would pass for
  // an answer, and clearing it afterwards could wipe out the new program's own.
  tal_status st = tal_fork_daemon(path, argument);
  if (!tal_ok(st)) return st;
  for (int i = 0; i < READY_POLLS; i++) {
    tal_microSleepLong(READY_POLL_US);
    // Read once, because the other process may change the word between the test and the return.
    // Any non-zero value ends the wait and becomes the status, so a program can report a failure
    // this way too.
    int32_t value = *ready;
    if (value != 0) return value;
  }
  // The program is not stopped when the time runs out; it may still become ready later.
  return tal_status_args(ANT_NOT_READY, 1, program);
}

} // namespace

// Repeated calls keep the first mapping and report isNew as 0, even in the process that created
// the segment.
tal_status iMapPedSim(int *isNew) {
  if (isNew) *isNew = 0;
  if (gMap.pSim) return TAL_SUCCESS;
  void *address = nullptr;
  int size = 0, id = -1;
  int16_t created = 0;
  tal_status st = tal_shmem_map(PEDSIM_SEGMENT_SIZE, PEDSIM_SEGMENT_NAME, true, &address, &size, &id, &created);
  if (!tal_ok(st)) return st;
  // Checked before gMap is set, so that pPedSim never hands out a segment that is too short.
  if (size < PEDSIM_SEGMENT_SIZE) {
    tal_shmem_unmap(address, size, id);
    return tal_status_args(TAL_SHM_TOO_SMALL, 1, PEDSIM_SEGMENT_NAME);
  }
  gMap = {static_cast<ped_sim_shm *>(address), size, id};
  // Only a segment created by this call is cleared; one that already existed keeps the state of
  // its simulator.
  if (created) memset(address, 0, sizeof(ped_sim_shm));
  if (isNew) *isNew = created ? 1 : 0;
  return TAL_SUCCESS;
}

tal_status iUnmapPedSim() {
  if (!gMap.pSim) return TAL_SUCCESS;
  tal_status st = tal_shmem_unmap(gMap.pSim, gMap.iSize, gMap.iId);
  // Forgotten even if the unmap failed, so the next iMapPedSim maps afresh.
  gMap = {};
  return st;
}

ped_sim_shm *pPedSim() { return gMap.pSim; }

tal_status startPedSim(int option) {
  int isNew = 0;
  tal_status st = iMapPedSim(&isNew);
  if (!tal_ok(st)) return st;
  ped_sim_shm *p = gMap.pSim;

  ant_manual_setup file;
  st = lim_read_ant_manual_setup(nullptr, &file);
  if (!tal_ok(st)) return st;
  // Both formats are checked before the segment's setup is written, so a refused file leaves the
  // setup of a running simulator as it was.
  switch (file.icontrol_format) {
  case 0: case 2: case 3: case 4: case 6: break;
  default: return ANT_BAD_CONTROL_FORMAT;
  }
  if (file.istatus_format > 6 || file.istatus_format == 5) return ANT_BAD_STATUS_FORMAT;

  fillSimulatorSetup(p, &file);
  if (!isNew) return TAL_SUCCESS;   // the simulator runs already

  initialState(p);
  p->iSimOption = static_cast<int16_t>(option);
  // The transmitter is started only after the receiver has reported success through its ready
  // word.
  st = startAndWait(&p->iRcvReady, "pedsim_rcv", "PEDSIM_RCV");
  if (!tal_ok(st)) return st;
  return startAndWait(&p->iXmtReady, "pedsim_xmt", "PEDSIM_XMT");
}

// Flips one bit of a unit's packet, so a second identical call restores it; bit 3 toggles 0x08. A
// unit number of PEDSIM_BITE_UNITS or more instead rebuilds the packets, which undoes the flips in
// the units in use, and zeroes the item values.
void pedSimBiteBit(int unit, int byte, int bit) {
  ped_sim_shm *p = gMap.pSim;
  if (!p || unit < 0) return;
  if (unit >= PEDSIM_BITE_UNITS) {
    rebuildBitePackets(p);
    return;
  }
  if (byte < 0 || byte >= 128 || bit < 0 || bit > 7) return;
  p->BiteUnit[unit].sPacket[byte] ^= static_cast<uint8_t>(1u << bit);
  p->BiteUnit[unit].lReady = 1;
}

int iPedSimBiteCounts(int32_t *first, int32_t *second, int n) {
  ped_sim_shm *p = gMap.pSim;
  if (!p || n <= 0) return 0;
  int m = n < PEDSIM_BITE_UNITS ? n : PEDSIM_BITE_UNITS;
  for (int u = 0; u < m; u++) {
    first[u] = p->BiteUnit[u].iBytesIn;
    second[u] = p->BiteUnit[u].iBytesOut;
  }
  // The result counts only units in use, while both arrays have been filled up to m entries, so
  // they need room for the smaller of n and PEDSIM_BITE_UNITS.
  return m < p->BiteSetup.iunit_cnt ? m : p->BiteSetup.iunit_cnt;
}
