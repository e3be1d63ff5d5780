// Status readers of tavo_antenna: counters, process ids, the remote client
// table, report modes, the time packet, link ages, controls and status bits,
// the relay's chat bytes, and the one-word status text.
#include <cstring>
#include <ctime>

#include "ant_process.h"
#include "tal/bytefifo.h"
#include "tal/sem.h"
#include "tal/timerec.h"

namespace {

// An entry exactly this old is still kept; antPurgeRemoteClients drops it from 60001 ms on.
constexpr uint32_t CLIENT_STALE_MS = 60000;
// The comparison is strict, so a link aged exactly 5000 ms still counts as alive in
// iAntStatusText.
constexpr uint32_t LINK_DEAD_MS = 5000;

// The segment of a counting reader, with the access count bumped.
ant_status_shm *counted() {
  ant_status_shm *seg = antSeg();
  if (seg) seg->iAccessCount = seg->iAccessCount + 1;
  return seg;
}

// The difference is taken modulo 2^32, so a counter wrap between the stamp and now still yields
// the short true interval; ElapsedMsClamp then has the last word on the result.
uint32_t ageOf(uint32_t stamp) { return ElapsedMsClamp(GetTimeMs() - stamp); }

// Shared body of the two channel readers. k indexes Channel without a range check, so callers must
// pass a valid index, here 0 or 1. Each output pointer may be null, and without a segment the
// outputs read 0. One call counts as one access, however many outputs are asked for.
void channelCounts(int k, int32_t *in, int32_t *out, int32_t *badIn, int32_t *badOut) {
  ant_status_shm *seg = counted();
  const ant_channel *c = seg ? &seg->Channel[k] : nullptr;
  if (in) *in = c ? c->iBytesIn : 0;
  if (out) *out = c ? c->iBytesOut : 0;
  if (badIn) *badIn = c ? c->iBadIn : 0;
  if (badOut) *badOut = c ? c->iBadOut : 0;
}

// Copies at most min(size, limit) characters; the text ends within size.
void copyText(char *text, int size, const char *from, int limit) {
  if (!text || size <= 0) return;
  int n = size < limit ? size : limit;
  int i = 0;
  for (; i < n && from[i]; i++) text[i] = from[i];
  // i can equal size when the text filled the buffer, so the terminator then replaces the last
  // character. With size 8 and a 10-character source, 8 are copied and text[7] becomes 0, leaving
  // 7. With size 32 and limit 16, an unterminated source ends at text[16].
  text[i < size ? i : size - 1] = 0;
}

} // namespace

void antGetChannelCounts(int32_t *in, int32_t *out, int32_t *badIn, int32_t *badOut) {
  channelCounts(0, in, out, badIn, badOut);
}

void antGetChannel2Counts(int32_t *in, int32_t *out, int32_t *badIn, int32_t *badOut) {
  channelCounts(1, in, out, badIn, badOut);
}

// Reads channel 0 without bumping the access count and without consuming the sample. The stored
// length is forced into 0..60 before use, so a value of 75 in shared memory still copies at most
// 60 bytes.
void antGetBadPacket(uint8_t *buffer, int size, int *length) {
  ant_status_shm *seg = antSeg();
  int n = 0;
  if (seg && buffer && size > 0) {
    int have = seg->Channel[0].iBadPacketLen;
    have = have < 0 ? 0 : have > 60 ? 60 : have;
    n = size < have ? size : have;
    memcpy(buffer, seg->Channel[0].sBadPacket, n);
  }
  if (length) *length = n;
}

void antGetOddPacket(uint8_t *buffer, int size, int *length) {
  ant_status_shm *seg = antSeg();
  int n = 0;
  if (seg && buffer && size > 0) {
    int have = seg->Channel[0].iOddPacketLen;
    have = have < 0 ? 0 : have > 60 ? 60 : have;
    n = size < have ? size : have;
    memcpy(buffer, seg->Channel[0].sOddPacket, n);
    // Taking the sample empties it, even if a small buffer received only part of it. A call with a
    // null buffer or no size does not get here and leaves the sample pending.
    seg->Channel[0].iOddPacketLen = 0;
  }
  if (length) *length = n;
}

void antGetProcessIds(int32_t receivers[2], int32_t transmitters[2], int32_t *import) {
  ant_status_shm *seg = counted();
  for (int k = 0; k < 2; k++) {
    if (receivers) receivers[k] = seg ? seg->Channel[k].iRcvPid : 0;
    if (transmitters) transmitters[k] = seg ? seg->Channel[k].iXmtPid : 0;
  }
  if (import) *import = seg ? seg->iImportPid : 0;
}

// Fills all n entries in every case: table entries first, zeros behind them, and zeros throughout
// when there is no segment.
void antGetRemoteClients(ant_remote_client *entries, int n) {
  ant_status_shm *seg = antSeg();
  if (!entries || n <= 0) return;
  int m = n < ANT_REMOTE_CLIENTS ? n : ANT_REMOTE_CLIENTS;
  if (seg) {
    // The lock keeps antPurgeRemoteClients from shifting entries during the copy, which could show
    // one client twice or miss one.
    lock_sem(ANT_LOCK_REMOTE_CLIENTS);
    memcpy(entries, seg->RemoteClient, m * sizeof *entries);
    unlock_sem(ANT_LOCK_REMOTE_CLIENTS);
  } else {
    memset(entries, 0, m * sizeof *entries);
  }
  for (int i = m; i < n; i++) entries[i] = ant_remote_client{};
}

// Refreshes the stamp of a known client or adds a new one. Id 0 marks a free slot and is therefore
// refused.
void antNoteRemoteClient(int32_t id) {
  ant_status_shm *seg = antSeg();
  if (!seg || id == 0) return;
  uint32_t now = GetTimeMs();
  lock_sem(ANT_LOCK_REMOTE_CLIENTS);
  // Used entries stand together at the front of the table, so the first free slot proves that the
  // id is not listed further on. If the table is full and the id is not in it, nothing is stored.
  for (ant_remote_client &c : seg->RemoteClient) {
    if (c.iId == id) {
      c.iMs = now;
      break;
    }
    if (c.iId == 0) {
      c.iId = id;
      c.iMs = now;
      break;
    }
  }
  unlock_sem(ANT_LOCK_REMOTE_CLIENTS);
}

// Removes at most one stale client per call, the first one found; further stale entries wait for
// later calls.
void antPurgeRemoteClients(uint32_t now) {
  ant_status_shm *seg = antSeg();
  if (!seg) return;
  lock_sem(ANT_LOCK_REMOTE_CLIENTS);
  ant_remote_client *t = seg->RemoteClient;
  for (int i = 0; i < ANT_REMOTE_CLIENTS && t[i].iId != 0; i++) {
    if (ElapsedMsClamp(now - t[i].iMs) <= CLIENT_STALE_MS) continue;
    // Closing the gap keeps the used entries contiguous, which the scans here and in
    // antNoteRemoteClient rely on to stop at the first zero id. With A, B, C and B stale, the
    // table becomes A, C, free.
    for (int k = i; k < ANT_REMOTE_CLIENTS - 1; k++) t[k] = t[k + 1];
    t[ANT_REMOTE_CLIENTS - 1] = ant_remote_client{};
    break;
  }
  unlock_sem(ANT_LOCK_REMOTE_CLIENTS);
}

// The names are taken as fixed 3-byte fields, so the terminator is added here. A null names still
// lets the filter bits be read.
void antGetNstFilter(char names[4][4], int32_t *bits) {
  ant_status_shm *seg = counted();
  for (int i = 0; i < 4; i++) {
    if (!names) break;
    if (seg) memcpy(names[i], seg->ActiveSetup.sreport_sites[i], 3);
    else memset(names[i], 0, 3);
    names[i][3] = 0;
  }
  if (bits) *bits = seg ? seg->iNstFilterBits : 0;
}

// Picks the mode by the age of the last packet: below 5000 ms the reported mode, below 15000 ms
// the setup's iDeadModeReq, beyond that none. At an age of 7000 ms the caller thus gets the
// configured mode, not the last reported one.
int antGetReportMode(char *text, int size, int *index) {
  ant_status_shm *seg = counted();
  int k = 0;
  if (seg) {
    uint32_t age = ageOf(seg->iPacketTimeMs);
    if (age < 5000) k = seg->iReportModeState;
    else if (age < 15000) k = seg->ActiveSetup.iDeadModeReq;
  }
  // This check also guards the index into sreport_mode, and a non-zero k implies that seg is not
  // null.
  if (k < 1 || k > 7) k = 0;
  if (k) copyText(text, size, seg->ActiveSetup.sreport_mode[k], 16);
  else if (text && size > 0) text[0] = 0;
  if (index) *index = k;
  return k;
}

// The text can be non-empty while the index is 0: AntSet's RSTMODE stores the name first and sets
// index 0 when no configured mode matches it.
int antGetReportModeCmd(char *text, int size, int *index) {
  ant_status_shm *seg = counted();
  if (seg) copyText(text, size, seg->sReportModeCmd, 20);
  else if (text && size > 0) text[0] = 0;
  int k = seg ? seg->iReportModeCmd : 0;
  if (index) *index = k;
  return k;
}

void antGetSigGenLimits(int32_t limits[2]) {
  ant_status_shm *seg = counted();
  if (!limits) return;
  limits[0] = seg ? seg->ActiveSetup.isiggen_min : 0;
  limits[1] = seg ? seg->ActiveSetup.isiggen_max : 0;
}

// Each output is optional, but a zone buffer must hold at least 8 bytes, since its size is not
// passed in.
void antGetTimePacket(ymds_time *time, char *zone, uint32_t *age, int32_t *offset, int16_t *state) {
  ant_status_shm *seg = counted();
  if (time) {
    if (seg) *time = seg->PacketTime;
    else memset(time, 0, sizeof *time);
  }
  if (zone) {
    if (seg && seg->ActiveSetup.lTimePacketUtc) {
      strcpy(zone, "UTC");
    } else {
      tzset();   // the zone settings may have changed
      // Seven characters plus the terminator fill the 8 bytes exactly; longer zone names are cut.
      snprintf(zone, 8, "%.7s", tzname[0] ? tzname[0] : "");
    }
  }
  if (age) *age = seg ? ageOf(seg->iTimeRecvMs) : 0;
  if (offset) *offset = seg ? seg->iTimeOffsetMs : 0;
  if (state) *state = seg ? static_cast<int16_t>(seg->iTimeState) : 0;
}

float antGetGroundHeight() {
  ant_status_shm *seg = counted();
  return seg ? static_cast<float>(seg->ActiveSetup.ignd_hgt) : 0.0f;
}

// The returned bits tell which links the setup uses: 1 packet, 2 angle, 4 INU. The INU bit needs
// both an angle source and status format 1. The ages are filled in for unused links too, so
// callers must check the bits before judging an age.
int antGetLinkAges(uint32_t *packet, uint32_t *angle, uint32_t *inu) {
  ant_status_shm *seg = counted();
  if (!seg) {
    if (packet) *packet = 0;
    if (angle) *angle = 0;
    if (inu) *inu = 0;
    return 0;
  }
  const ant_manual_setup &s = seg->ActiveSetup;
  int bits = 0;
  if (s.iInterfaceType != ANT_IF_NONE) bits |= 1;
  if (s.iAngleSource != 0) {
    bits |= 2;
    if (s.istatus_format == 1) bits |= 4;
  }
  if (packet) *packet = ageOf(seg->iPacketTimeMs);
  if (angle) *angle = ageOf(seg->iAngleTimeMs);
  if (inu) *inu = ageOf(seg->iInuTimeMs);
  return bits;
}

// Bit i belongs to age[i], and ages of unused links are passed over. With bits 3 and ages 200, 900
// and 70000 the result is 900. No link in use gives 0.
uint32_t antGetOldestLinkAge() {
  uint32_t age[3];
  int bits = antGetLinkAges(&age[0], &age[1], &age[2]);
  uint32_t oldest = 0;
  for (int i = 0; i < 3; i++)
    if ((bits >> i) & 1 && age[i] > oldest) oldest = age[i];
  return oldest;
}

int32_t antGetControlBits() {
  ant_status_shm *seg = counted();
  return seg ? seg->iControlBits & seg->iControlMask : 0;
}

int32_t antGetControlMask() {
  ant_status_shm *seg = counted();
  return seg ? seg->iControlMask : 0;
}

int antGetPolarState(int *flag) {
  ant_status_shm *seg = counted();
  if (flag) *flag = seg && (seg->iStatusBits & ANT_BIT_POLAR) ? 1 : 0;
  return seg ? seg->iPolarState : 0;
}

int antGetPolarCmd() {
  ant_status_shm *seg = counted();
  return seg ? seg->iPolarCmd : 0;
}

int antGetPwbwState() {
  ant_status_shm *seg = counted();
  return seg ? seg->iPwbwState : 0;
}

int antGetPwbwCmd() {
  ant_status_shm *seg = counted();
  return seg ? seg->iPwbwCmd : 0;
}

int32_t antGetSigGenLevel() {
  ant_status_shm *seg = counted();
  return seg ? seg->iSigGenLevel : 0;
}

int32_t antGetSigGenCmd() {
  ant_status_shm *seg = counted();
  return seg ? seg->iSigGenCmd : 0;
}

int32_t antGetStatusBits() {
  ant_status_shm *seg = counted();
  return seg ? seg->iStatusBits & seg->iStatusMask : 0;
}

int32_t antGetStatusMask() {
  ant_status_shm *seg = counted();
  return seg ? seg->iStatusMask : 0;
}

int32_t antGetCriticalMask() {
  ant_status_shm *seg = counted();
  return seg ? seg->iCriticalMask : 0;
}

bool lAntInuStatusFormat() {
  ant_status_shm *seg = antSeg();
  return seg && seg->ActiveSetup.istatus_format == 1;
}

int16_t lAntTimePacketValid() {
  ant_status_shm *seg = counted();
  return seg && lTimePacketValid(seg) ? 1 : 0;
}

// Reading does not clear the request that AntSet's TIME command raises.
int32_t antGetTimeSetReq(int32_t *value) {
  ant_status_shm *seg = counted();
  if (value) *value = seg ? seg->iTimeSetValue : 0;
  return seg ? seg->lTimeSetReq : 0;
}

void antGetExtStatus(uint8_t buffer[72]) {
  ant_status_shm *seg = antSeg();
  if (!buffer) return;
  if (seg) memcpy(buffer, &seg->lExtStatus, 72);
  else memset(buffer, 0, 72);
}

int antGetInuFlags() {
  ant_status_shm *seg = counted();
  return seg ? seg->iInuFlags : 0;
}

const char *sAntModeName(int code) {
  switch (code) {
  case 0: return "Void";
  case 1: return "A-Sys";
  case 2: return "B-Sys";
  case 3: return "Auto";
  default: return "???";
  }
}

// Only the relay process may take bytes, because a read by another program would remove them from
// the relay's queue.
int antRelayReadByte() {
  ant_status_shm *seg = antSeg();
  if (!seg || antProcess.iType != ANT_PROG_RELAY) return -1;
  return bfifo_read(seg->ChatInFifo);
}

void antRelaySetWord(uint32_t value) {
  ant_status_shm *seg = antSeg();
  if (seg && antProcess.iType == ANT_PROG_RELAY) seg->iRelayWord = value;
}

// Writes the status word and returns its level: 0 without a segment or an available antenna, 1 for
// normal, 2 for dead links or a critical shutdown, 3 for a shutdown outside the critical mask. The
// longest text is DEAD with two link names, so the caller must supply at least 13 bytes.
int iAntStatusText(char *text) {
  ant_status_shm *seg = antSeg();
  if (!text) return 0;
  text[0] = 0;
  if (!seg) return 0;
  int level = 0;
  bool dead = false;
  if (seg->ActiveSetup.lAntAvailable) {
    uint32_t age[3];
    int bits = antGetLinkAges(&age[0], &age[1], &age[2]);
    static const char *const NAMES[3] = {" PKT", " ANG", " INU"};
    char list[16] = "";
    bool someAlive = false;
    for (int i = 0; i < 3; i++) {
      // A link that the setup does not use can neither be dead nor count as alive.
      if (!((bits >> i) & 1)) continue;
      if (age[i] > LINK_DEAD_MS) strcat(list, NAMES[i]);
      else someAlive = true;
    }
    if (bits != 0 && list[0]) {
      dead = true;
      strcpy(text, "DEAD");
      // Link names are added only when another link still works. Packet age 6000 and angle age 100
      // give "DEAD PKT"; if both are too old, the text is just "DEAD".
      if (someAlive) strcat(text, list);
      level = 2;
    } else {
      level = 1;
    }
  }
  if (!dead) {
    // Reached only when no link is dead, since status bits from a dead link would be out of date.
    // A shutdown replaces the level set above, even for an antenna marked unavailable.
    if (antGetStatusBits() & ANT_ST_SHUTDOWN) {
      strcpy(text, "Shutdown");
      level = (seg->iCriticalMask & ANT_ST_SHUTDOWN) ? 2 : 3;
    } else if (antGetStatusBits() & ANT_ST_LOCAL) {
      strcpy(text, "Local");
    } else {
      strcpy(text, (antGetControlBits() & ANT_CT_TAVOMODE) ? "TAVO" : "Computer");
    }
  }
  return level;
}
