// Mailbox of the 37 command records in tavo_antenna: posting a text or raw
// packet into a record and collecting every record a reader has not seen.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ant_process.h"
#include "tal/sem.h"

namespace {

// Longest collection: 9 raw records and 28 framed texts, all at 128 bytes.
constexpr int COLLECT_MAX = 9 * ANT_COMMAND_TEXT + ANT_TEXT_COMMANDS * (ANT_COMMAND_TEXT + 3);
// 9 * 128 + 28 * 131 = 1152 + 3668. The collection does not check the room left in its buffer and
// relies on this sum.
static_assert(COLLECT_MAX == 4820);

// Mode 0 repeats records already seen; mode 1 leaves out the caller's own posts, mode 2 those of
// any ped_rcv.
bool delivered(const ant_command_record &r, uint32_t mask, int mode) {
  if (r.iLength == 0) return false;
  switch (mode) {
  case 0: return true;
  case 1: return (r.iSeenMask & mask) == 0 && r.iSenderPid != static_cast<uint32_t>(getpid());
  case 2: return (r.iSeenMask & mask) == 0 && r.iSenderType != ANT_PROG_PED_RCV;
  default: return false;
  }
}

} // namespace

// Replaces whatever the record held, read or not. Readers whose bits are in seenMask count as
// having seen it; no bytes or a length of 0 empties the record.
void antPostCommand(int record, const void *bytes, int length, uint32_t seenMask) {
  ant_status_shm *seg = antSeg();
  if (!seg || record < 0 || record >= ANT_COMMAND_RECORDS) return;
  int n = length < 0 ? 0 : length > ANT_COMMAND_TEXT ? ANT_COMMAND_TEXT : length;
  if (!bytes) n = 0;
  lock_sem(ANT_LOCK_COMMANDS);
  ant_command_record &r = seg->CommandRecord[record];
  r.iSenderType = static_cast<uint32_t>(antProcess.iType);
  r.iSeenMask = seenMask;
  r.iSenderPid = static_cast<uint32_t>(getpid());
  if (n > 0) memcpy(r.sText, bytes, n);
  r.iLength = n;
  unlock_sem(ANT_LOCK_COMMANDS);
  // Set after the unlock, so that a woken reader does not run into the lock still held here.
  for (uint32_t i = 0; i < ANT_CLUSTER_FLAGS; i++) tal_setef(ANT_FLAG_FIRST + i);
}

// The caller frees *out, which stays null when the result is 0.
int antCollectCommands(uint32_t readerMask, int mode, uint8_t **out) {
  if (out) *out = nullptr;
  ant_status_shm *seg = antSeg();
  if (!seg || !out) return 0;
  lock_sem(ANT_LOCK_COMMANDS);
  auto *buf = static_cast<uint8_t *>(malloc(COLLECT_MAX));
  if (!buf) {
    unlock_sem(ANT_LOCK_COMMANDS);
    return 0;
  }
  int n = 0;
  auto take = [&](int k, bool framed) {
    ant_command_record &r = seg->CommandRecord[k];
    if (!delivered(r, readerMask, mode)) return;
    // Marked under the same lock as the copy, so a post cannot slip in between and be marked
    // unread.
    r.iSeenMask |= readerMask;
    int len = r.iLength < 0 ? 0 : r.iLength > ANT_COMMAND_TEXT ? ANT_COMMAND_TEXT : r.iLength;
    if (framed) {
      // A framed "AB" comes out as F2 02 41 42 FF.
      buf[n++] = 0xF2;
      buf[n++] = static_cast<uint8_t>(len);
    }
    memcpy(buf + n, r.sText, len);
    n += len;
    if (framed) buf[n++] = 0xFF;
  };
  take(ANT_ANGLE_RECORD, false);
  for (int k = ANT_BITE_RECORD; k < ANT_BITE_RECORD + ANT_BITE_UNITS; k++) take(k, false);
  for (int k = 0; k < ANT_TEXT_COMMANDS; k++) take(k, true);
  unlock_sem(ANT_LOCK_COMMANDS);
  if (n == 0) {
    free(buf);
    return 0;
  }
  *out = buf;
  return n;
}
