// The inventory of the current archive directory: slots, the sorted index,
// the search, site and task lists, the engine's adds, the watchdog's
// removal, tags and the filter.
//
//   index word p (1-based):  1 .. count      slots of the entries in sort order
//                            count+1 .. N    free slots, the next one to take first
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tal/kbytes.h"
#include "tal/sem.h"
#include "tal/timerec.h"
#include "tsvaultlib.h"

namespace {

// Keeps the files of the archive directory in shared memory as fixed slots plus an index of slot
// numbers in sort order. Adding or removing a file shifts index words but never moves another
// entry, so a slot number such as iCurrentSlot stays good while positions change. Additions search
// for the key first, and the result gives either the duplicate or the place to insert. The lists
// and counters are guarded by TSV_SEM_INVENTORY, and a change advances iChangeTime so that readers
// can tell their copy is old. Positions hold only while that lock is kept.
TsVaultInventoryHeader &inv(TsVaultLibHandle *h) { return h->pMem->inv; }

// Capacity as the segment was made with (never taken from a setup file).
int capacity(TsVaultLibHandle *h) {
  // The index lies between the fixed part and the entry table with 4 bytes per slot: an offset of
  // TSV_FIXED_BYTES + 400 gives 100 slots.
  uint32_t n = (h->pMem->iEntryOffset - TSV_FIXED_BYTES) / 4;
  return n > static_cast<uint32_t>(TSV_INVENTORY_MAX) ? TSV_INVENTORY_MAX : static_cast<int>(n);
}

// Clamped to 0..capacity, because loops and memmove lengths are derived from it and must stay
// inside the tables.
int count(TsVaultLibHandle *h) {
  int n = inv(h).nEntries;
  int cap = capacity(h);
  return n < 0 ? 0 : n > cap ? cap : n;
}

// After an inventory change: the space figures again when they are 6 s old.
void refresh_space(TsVaultLibHandle *h) {
  // The age is measured against iChangeTime, not the clock, so TsVaultLibMarkChange has to run
  // before this.
  if (ElapsedMsClamp(inv(h).iChangeTime - inv(h).iSpaceTime) > 6000) {
    TsVaultLibStatFs(h);
    inv(h).iSpaceTime = inv(h).iChangeTime;
  }
}

// Returns the 1-based row of a match, or minus the 0-based row where the name belongs. With rows
// AAA and CCC, CCC gives 2, BBB gives -1 and AA gives 0. The rows are ascending and the first
// empty one ends the list.
int find_name(const char (*list)[17], int rows, const char *name) {
  for (int i = 0; i < rows; ++i) {
    if (!list[i][0]) return -i;
    int c = strncmp(name, list[i], 16);
    if (c < 0) return -i;
    if (c == 0) return i + 1;
  }
  // Full, and the name sorts last: the point is one past the end, which insert_name refuses.
  return -rows;
}

int insert_name(char (*list)[17], int rows, int point, const char *name) {
  // A full list takes no more names; add_names ignores the 0, so the file itself is still added.
  if (list[rows - 1][0] || point < 0 || point > rows - 1) return 0;
  memmove(list[point + 1], list[point], static_cast<size_t>(rows - 1 - point) * 17);
  memset(list[point], 0, 17);
  // At most 16 characters go into the 17 zeroed bytes, so the row stays terminated; find_name
  // compares the same 16.
  strncpy(list[point], name, 16);
  return point + 1;
}

// Names are only added here. Removing an entry leaves its site and task listed until
// TsVaultLibClearInventory zeroes the header.
void add_names(TsVaultLibHandle *h, const TsVaultInventoryEntry *e) {
  if (e->iFlags & TS_INV_FOREIGN) return;
  int p = TsVaultLibFindSite(h, e->sSite);
  if (p <= 0) TsVaultLibInsertSite(h, -p, e->sSite);
  p = TsVaultLibFindTask(h, e->sTask);
  if (p <= 0) TsVaultLibInsertTask(h, -p, e->sTask);
}

// Steps shared by the two adds: find, insert, names, copy.  Returns the
// status and the slot taken.
tal_status add_entry(TsVaultLibHandle *h, const TsVaultInventoryEntry *entry, int *position, int *slot) {
  int found = TsVaultLibInventoryFind(h, entry);
  if (found > 0) {
    if (position) *position = found;
    return tal_status_args(TSV_DUPLICATE, 1, entry->sName);
  }
  // A miss returns minus the number of entries that sort before the key: -3 means position 4, and
  // 0 (also an empty inventory) means position 1.
  int p = 1 - found;
  // Done before add_names, so that a full inventory gains no names for a file it did not take.
  if (!InventoryIndexInsert(h, p)) return tal_status_args(TSV_FULL, 1, entry->sName);
  add_names(h, entry);
  *slot = TsVaultLibInventoryIndex(h, p);
  memcpy(TsVaultLibInventorySlot(h, *slot), entry, sizeof *entry);
  if (position) *position = p;
  return TAL_SUCCESS;
}

} // namespace

// Matches the whole name without recursion, remembering only the latest star. For "A*C" against
// "ABCC", the star first takes nothing, then B, then BC, after which the last C matches and both
// strings end.
bool lTsVaultWildcardMatch(const char *pattern, const char *name) {
  const char *star = nullptr, *resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || *pattern == *name) {
      ++pattern;
      ++name;
    } else if (star) {
      // Mismatch after a star: let it swallow one more character and try the rest of the pattern
      // again from there.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

// Found by an offset kept in the segment rather than a pointer, since processes may map the
// segment at different addresses.
TsVaultInventoryEntry *TsVaultLibEntryTable(TsVaultLibHandle *h) {
  return reinterpret_cast<TsVaultInventoryEntry *>(reinterpret_cast<char *>(h->pMem) + h->pMem->iEntryOffset);
}

int32_t *TsVaultLibIndexTable(TsVaultLibHandle *h) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(h->pMem) + TSV_FIXED_BYTES);
}

// Slot -1, meaning no such position or no current recording, gives null here, so callers test only
// the pointer.
TsVaultInventoryEntry *TsVaultLibInventorySlot(TsVaultLibHandle *h, int slot) {
  if (slot < 0 || slot >= capacity(h)) return nullptr;
  return TsVaultLibEntryTable(h) + slot;
}

// Index words past the count hold free slots, so those positions give -1 instead of a stale entry.
int TsVaultLibInventoryIndex(TsVaultLibHandle *h, int position) {
  if (position <= 0 || position > count(h)) return -1;
  int slot = TsVaultLibIndexTable(h)[position - 1];
  return slot >= 0 && slot < capacity(h) ? slot : -1;
}

TsVaultInventoryEntry *TsVaultLibInventoryEntry(TsVaultLibHandle *h, int position) {
  return TsVaultLibInventorySlot(h, TsVaultLibInventoryIndex(h, position));
}

// Foreign files sort before archive files, by name. Archive files are equal when start time and
// site agree, even if their names differ, and such a pair counts as a duplicate.
int TsVaultLibEntryCompare(const TsVaultInventoryEntry *key, const TsVaultInventoryEntry *entry) {
  bool kf = key->iFlags & TS_INV_FOREIGN, ef = entry->iFlags & TS_INV_FOREIGN;
  if (kf != ef) return kf ? -1 : 1;
  int c;
  if (kf) {
    c = strncmp(key->sName, entry->sName, sizeof key->sName);
  } else {
    c = -iYmdsCompareMs(&key->StartTime, &entry->StartTime);   // newest first
    if (c == 0) c = strncmp(key->sSite, entry->sSite, sizeof key->sSite);
  }
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Builds the position bit by bit, keeping a bit when the entry there does not sort after the key.
// With 5 entries and a key between the third and fourth, 4 is rejected, 2 and then 3 are kept, and
// the result is -3. The index must be sorted by TsVaultLibEntryCompare.
int TsVaultLibInventoryFind(TsVaultLibHandle *h, const TsVaultInventoryEntry *key) {
  const int n = count(h);
  int r = 0;
  for (int step = 0x10000; step; step >>= 1) {
    int p = r | step;
    if (p > n) continue;
    int c = TsVaultLibEntryCompare(key, TsVaultLibInventoryEntry(h, p));
    if (c >= 0) {
      r = p;
      if (c == 0) return p;
    }
  }
  return -r;
}

void InventoryIndexInit(TsVaultLibHandle *h) {
  int32_t *idx = TsVaultLibIndexTable(h);
  for (int i = 0, n = capacity(h); i < n; ++i) idx[i] = i;
  inv(h).nEntries = 0;
}

// Takes the first free slot and shifts the words from position on over its place. With two
// entries, 2 0 | 1 3 becomes 1 2 0 | 3 after an insert at 1. The slot's contents are untouched;
// the caller fills them under the same lock.
bool InventoryIndexInsert(TsVaultLibHandle *h, int position) {
  const int n = count(h);
  if (n >= capacity(h) || position < 1 || position > n + 1) return false;
  int32_t *idx = TsVaultLibIndexTable(h);
  // Read before the memmove, which overwrites this word.
  int32_t slot = idx[n];
  memmove(idx + position, idx + position - 1, sizeof(int32_t) * static_cast<size_t>(n - position + 1));
  idx[position - 1] = slot;
  inv(h).nEntries = n + 1;
  return true;
}

// The reverse of the insert: the slot becomes the first free word and is the next one reused.
// Removing position 1 from 1 2 0 | 3 gives 2 0 | 1 3.
void InventoryIndexRemove(TsVaultLibHandle *h, int position) {
  const int n = count(h);
  if (position < 1 || position > n) return;
  int32_t *idx = TsVaultLibIndexTable(h);
  int32_t slot = idx[position - 1];
  memmove(idx + position - 1, idx + position, sizeof(int32_t) * static_cast<size_t>(n - position));
  idx[n - 1] = slot;
  inv(h).nEntries = n - 1;
}

void TsVaultLibGetInventoryInfo(TsVaultLibHandle *h, TsVaultInventoryHeader *out) {
  lock_sem(TSV_SEM_INVENTORY);
  memcpy(out, &inv(h), sizeof *out);
  unlock_sem(TSV_SEM_INVENTORY);
}

void TsVaultLibClearInventory(TsVaultLibHandle *h) {
  lock_sem(TSV_SEM_INVENTORY);
  // Carried across the memset so that the mark moves on from its old value; started from 0 it
  // could fall behind what readers have already seen.
  const uint32_t changed = inv(h).iChangeTime;
  memset(&inv(h), 0, sizeof(TsVaultInventoryHeader));
  inv(h).iChangeTime = changed;
  TsVaultLibMarkChange(&inv(h).iChangeTime);
  // Counts the zeroed space figures as fresh, so refresh_space leaves them alone until changes are
  // more than 6 s past this.
  inv(h).iSpaceTime = inv(h).iChangeTime;
  inv(h).nCapacity = capacity(h);
  InventoryIndexInit(h);
  // Zero is a valid slot, so the memset alone would name slot 0 as current.
  inv(h).iCurrentSlot = -1;
  h->pMem->iTotalSpace = 0;
  h->pMem->iFreeSpace = 0;
  unlock_sem(TSV_SEM_INVENTORY);
}

// Takes no lock itself: the caller holds it, and the returned position is good only until it is
// released.
tal_status InventoryFileAdd(TsVaultLibHandle *h, const TsVaultInventoryEntry *entry, int *position) {
  if (!lLockHeld(TSV_SEM_INVENTORY))
    tal_report_status(TSV_SEM_NOT_HELD, 2, "InventoryFileAdd", "TSVAULT_INVENTORY_SEM");
  int slot = -1;
  tal_status st = add_entry(h, entry, position, &slot);
  if (!tal_ok(st)) return st;
  kbytes_add(&inv(h).iKBytes, entry->iSize);
  TsVaultLibMarkChange(&inv(h).iChangeTime);
  refresh_space(h);
  return TAL_SUCCESS;
}

// The size is left out of iKBytes while the file grows; TsVaultLibEndRecording adds the final one.
tal_status TsVaultLibAddRecording(TsVaultLibHandle *h, const TsVaultInventoryEntry *entry) {
  lock_sem(TSV_SEM_INVENTORY);
  int slot = -1;
  tal_status st = add_entry(h, entry, nullptr, &slot);
  if (tal_ok(st)) {
    TsVaultLibInventorySlot(h, slot)->iFlags |= TSV_CURRENT;
    inv(h).iCurrentSlot = slot;
    TsVaultLibMarkChange(&inv(h).iChangeTime);
    inv(h).iCurrentTime = inv(h).iChangeTime;
  }
  unlock_sem(TSV_SEM_INVENTORY);
  return st;
}

// Moves only iCurrentTime, so a growing file does not look like a change of the whole list.
void TsVaultLibSetCurrentSize(TsVaultLibHandle *h, uint32_t bytes) {
  TsVaultInventoryEntry *e = TsVaultLibInventorySlot(h, inv(h).iCurrentSlot);
  if (!e) return;
  e->iSize = bytes;
  TsVaultLibMarkChange(&inv(h).iCurrentTime);
}

// Call once per recording, as each call adds the size to iKBytes. iCurrentSlot is kept, so the
// finished recording can still be read as the current entry.
void TsVaultLibEndRecording(TsVaultLibHandle *h) {
  TsVaultInventoryEntry *e = TsVaultLibInventorySlot(h, inv(h).iCurrentSlot);
  if (!e) return;
  lock_sem(TSV_SEM_INVENTORY);
  e->iFlags &= static_cast<uint16_t>(~TSV_CURRENT);
  kbytes_add(&inv(h).iKBytes, e->iSize);
  TsVaultLibMarkChange(&inv(h).iChangeTime);
  refresh_space(h);
  unlock_sem(TSV_SEM_INVENTORY);
}

int TsVaultLibFindSite(TsVaultLibHandle *h, const char *name) { return find_name(inv(h).sSites, TSV_SITES, name); }
int TsVaultLibFindTask(TsVaultLibHandle *h, const char *name) { return find_name(inv(h).sTasks, TSV_TASKS, name); }
int TsVaultLibInsertSite(TsVaultLibHandle *h, int point, const char *name) {
  return insert_name(inv(h).sSites, TSV_SITES, point, name);
}
int TsVaultLibInsertTask(TsVaultLibHandle *h, int point, const char *name) {
  return insert_name(inv(h).sTasks, TSV_TASKS, point, name);
}

int TsVaultLibListPlayTagged(TsVaultLibHandle *h, int max, TsVaultInventoryEntry *out) {
  int k = 0;
  lock_sem(TSV_SEM_INVENTORY);
  for (int p = 1; p <= count(h) && k < max; ++p) {
    const TsVaultInventoryEntry *e = TsVaultLibInventoryEntry(h, p);
    if (e && (e->iFlags & TSV_TAG_PLAY)) out[k++] = *e;
  }
  unlock_sem(TSV_SEM_INVENTORY);
  return k;
}

// Entered with TSV_SEM_INVENTORY held, since the position came from a search under it, and
// released on both return paths.
tal_status TsVaultLibRemoveEntry(TsVaultLibHandle *h, int position) {
  TsVaultInventoryEntry *e = TsVaultLibInventoryEntry(h, position);
  if (!e) {
    unlock_sem(TSV_SEM_INVENTORY);
    return TSV_NO_ENTRY;
  }
  // The slot is zeroed below, but the name is still needed for the unlink after the lock is gone.
  TsVaultInventoryEntry copy = *e;
  // Widened before negating: minus an unsigned 32-bit 5 would be 4294967291.
  kbytes_add(&inv(h).iKBytes, -static_cast<int64_t>(copy.iSize));
  InventoryIndexRemove(h, position);
  memset(e, 0, sizeof *e);
  TsVaultLibMarkChange(&inv(h).iChangeTime);
  unlock_sem(TSV_SEM_INVENTORY);
  if (ElapsedMsClamp(inv(h).iChangeTime - inv(h).iSpaceTime) > 6000) {
    TsVaultLibStatFs(h);
    inv(h).iSpaceTime = inv(h).iChangeTime;
  }
  TsVaultDirInfo dir;
  TsVaultLibGetDirInfo(h, &dir);
  char path[160];
  copy.sName[sizeof copy.sName - 1] = 0;
  snprintf(path, sizeof path, "%s/%s", dir.sDirectory, copy.sName);
  // The entry has already left the inventory, so a failed unlink is reported but does not change
  // the result.
  if (unlink(path) != 0) tal_report_status_short(tal_errno_status_args(errno, 1, path));
  return TAL_SUCCESS;
}

// ---- tags and filter ----

namespace {

void apply_tag(TsVaultInventoryEntry *e, int command) {
  switch (command) {
  case TSV_TAGCMD_DELETE: e->iFlags |= TSV_TAG_DELETE; break;
  case TSV_TAGCMD_PLAY: e->iFlags |= TSV_TAG_PLAY; break;
  case TSV_TAGCMD_CURRENT: e->iFlags |= TSV_CURRENT; break;
  case TSV_TAGCMD_UNCURRENT: e->iFlags &= static_cast<uint16_t>(~TSV_CURRENT); break;
  case TSV_TAGCMD_UNTAG: e->iFlags &= static_cast<uint16_t>(~(TSV_TAG_DELETE | TSV_TAG_PLAY)); break;
  default: break;
  }
}

} // namespace

void TsVaultLibTagFiles(TsVaultLibHandle *h, const TsVaultInventoryEntry *keys, int command, int n) {
  if (command != 0 && command != 1 && command != 2 && command != 3 && command != 9) {
    TsVaultLibPostMessage(h, "Invalid inventory tag command");
    return;
  }
  // Each key is locked and searched anew, because positions may shift between two turns. A missing
  // key ends the loop; the tags set before it remain.
  for (int i = 0; i < n; ++i) {
    lock_sem(TSV_SEM_INVENTORY);
    int p = TsVaultLibInventoryFind(h, &keys[i]);
    if (p <= 0) {
      TsVaultLibPostMessage(h, "Inventory tag file not found");
      unlock_sem(TSV_SEM_INVENTORY);
      return;
    }
    apply_tag(TsVaultLibInventoryEntry(h, p), command);
    unlock_sem(TSV_SEM_INVENTORY);
  }
  if (command == TSV_TAGCMD_DELETE) inv(h).lDeletePending = 1;
  TsVaultLibMarkChange(&inv(h).iChangeTime);
}

bool TsVaultLibFilterMatch(const TsVaultInventoryEntry *e, const TsVaultFilter *f) {
  // Foreign files pass every filter, so TsVaultLibFilterTag tags them too;
  // TsVaultLibFilterTagArchive skips them first.
  if (e->iFlags & TS_INV_FOREIGN) return true;
  if (f->iYear != -1 && f->iYear != e->StartTime.iyear) return false;
  if (f->iMonth != -1 && f->iMonth != e->StartTime.imon) return false;
  if (f->iDay != -1 && f->iDay != e->StartTime.iday) return false;
  // Both ends are included: 3600 to 7199 accepts either value. All ones in iFirstSec switches the
  // test off and iLastSec is then not read.
  if (f->iFirstSec != 0xFFFFFFFFu && (e->StartTime.isec < f->iFirstSec || e->StartTime.isec > f->iLastSec))
    return false;
  char pat[21], name[18];
  // Copied to get a terminator, as a field filled to its full width may have none. The zero in
  // name[17] also serves the site copy below.
  memcpy(pat, f->sTask, sizeof f->sTask);
  pat[sizeof f->sTask] = 0;
  memcpy(name, e->sTask, 17);
  name[17] = 0;
  if (!lTsVaultWildcardMatch(pat, name)) return false;
  memcpy(pat, f->sSite, sizeof f->sSite);
  pat[sizeof f->sSite] = 0;
  memcpy(name, e->sSite, 17);
  return lTsVaultWildcardMatch(pat, name);
}

int TsVaultLibFilterList(TsVaultLibHandle *h, TsVaultInventoryHeader *header, const TsVaultFilter *filter,
                         TsVaultListTotals *totals, TsVaultInventoryEntry *out) {
  memset(totals, 0, sizeof *totals);
  int k = 0, p = 1;
  lock_sem(TSV_SEM_INVENTORY);
  // Copied under the same lock as the entries, so the header's times and counts fit the list
  // returned.
  memcpy(header, &inv(h), sizeof *header);
  const int n = count(h);
  for (; p <= n && k < filter->nMax; ++p) {
    const TsVaultInventoryEntry *e = TsVaultLibInventoryEntry(h, p);
    if (!e || !TsVaultLibFilterMatch(e, filter)) continue;
    out[k++] = *e;
    kbytes_add(&totals->iKBytes, e->iSize);
  }
  unlock_sem(TSV_SEM_INVENTORY);
  // Says that entries were left unexamined, not that they would match. With nMax 2 and 5 entries,
  // matches at 1 and 2 leave p at 3 and set it; a second match at 5 leaves p at 6 and does not.
  if (k >= filter->nMax && p <= n) totals->lTruncated = 1;
  return k;
}

void TsVaultLibFilterTag(TsVaultLibHandle *h, const TsVaultFilter *filter, int command) {
  if (command != 0 && command != 1 && command != 9) {
    TsVaultLibPostMessage(h, "Invalid filter tag command");
    return;
  }
  lock_sem(TSV_SEM_INVENTORY);
  for (int p = 1, n = count(h); p <= n; ++p) {
    TsVaultInventoryEntry *e = TsVaultLibInventoryEntry(h, p);
    if (e && TsVaultLibFilterMatch(e, filter)) apply_tag(e, command);
  }
  unlock_sem(TSV_SEM_INVENTORY);
  if (command == TSV_TAGCMD_DELETE) inv(h).lDeletePending = 1;
  TsVaultLibMarkChange(&inv(h).iChangeTime);
}

// Gives every change a mark later than the one before, even within one millisecond or when another
// process changes it at the same time: a failed exchange reloads old and the value is worked out
// again.
uint32_t TsVaultLibMarkChange(uint32_t *mark) {
  std::atomic_ref<uint32_t> word(*mark);
  uint32_t old = word.load();
  uint32_t now;
  do {
    now = GetTimeMs();
    // The signed difference survives the wrap of the counter: from 0xFFFFFFFE to 3 is +5, so 3 is
    // later. At old 5000 and clock 5000 the mark becomes 5001.
    if (static_cast<int32_t>(now - old) <= 0) now = old + 1;
  } while (!word.compare_exchange_weak(old, now));
  return now;
}

uint32_t TsVaultLibInventoryTime(TsVaultLibHandle *h) { return inv(h).iChangeTime; }
uint32_t TsVaultLibCurrentTime(TsVaultLibHandle *h) { return inv(h).iCurrentTime; }

// The time is read before the entry, while TsVaultLibSetCurrentSize stores the size before moving
// the time. An update in between therefore leaves the caller an older time, and its next
// comparison shows a change.
int TsVaultLibGetCurrentEntry(TsVaultLibHandle *h, uint32_t *time, TsVaultInventoryEntry *out) {
  *time = inv(h).iCurrentTime;
  const TsVaultInventoryEntry *e = TsVaultLibInventorySlot(h, inv(h).iCurrentSlot);
  if (!e) {
    memset(out, 0, sizeof *out);
    return 0;
  }
  *out = *e;
  return 1;
}
