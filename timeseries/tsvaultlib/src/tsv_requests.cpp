// Status block, requests, directory report and settings, the message ring,
// and the engine's own writes of state, flags and title.
#include <sys/statfs.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "tal/sem.h"
#include "tsvaultlib.h"

namespace {

// Copies at most n characters of src into dst[n + 1] and terminates it.
void copy_text(char *dst, const char *src, size_t n) {
  size_t len = strnlen(src, n);
  memcpy(dst, src, len);
  memset(dst + len, 0, n + 1 - len);
}

std::atomic_ref<int32_t> action_word(TsVaultLibHandle *h) { return std::atomic_ref<int32_t>(h->pStatus->iAction); }

// An Init or Mount stored and not yet taken up by the engine (which sets its
// state only at its next look, up to a second later).  It counts as running:
// a Record, Playback, Mount or Init stored over it would drop it unseen (a
// Mount dropped so would also leave the changing flag set).  Only Stop
// replaces it.  Under the action lock.
bool dir_request_pending(TsVaultLibHandle *h) {
  const int32_t action = action_word(h).load();
  return action == TSV_INIT || action == TSV_MOUNT;
}

} // namespace

// The state word is the engine's: when no engine runs to keep it (killed,
// crashed, not yet started again) the copy says so instead of claiming a
// recording or playback that is not happening.
void TsVaultLibGetStatus(TsVaultLibHandle *h, TsVaultStatus *out) {
  memcpy(out, h->pStatus, sizeof *out);
  if (out->iState == TSV_STOP || out->iState == TSV_EXIT) return;
  const int32_t engine = std::atomic_ref<int32_t>(h->pMem->iExecPid).load();
  if (engine != 0 && lTsVaultPidIsProgram(engine, "TsVaultExec")) return;
  out->iState = TSV_STOP;
  memset(out->sMessage, 0, sizeof out->sMessage);
  strcpy(out->sMessage, "TsVaultExec not running");
}

void TsVaultLibRequestAction(TsVaultLibHandle *h, int action) {
  lock_sem(TSV_SEM_REQUEST);
  if (action == TSV_STOP) {
    action_word(h).store(TSV_STOP);
  } else if (action == TSV_RECORD || action == TSV_PLAYBACK) {
    if (h->pStatus->iState < 3 && !dir_request_pending(h)) {
      action_word(h).store(action);
    } else {
      unlock_sem(TSV_SEM_REQUEST);
      TsVaultLibPostMessage(h, action == TSV_RECORD ? "Please stop before switching to Record mode"
                                                    : "Please stop before switching to Playback mode");
      return;
    }
  } else {
    unlock_sem(TSV_SEM_REQUEST);
    TsVaultLibPostMessage(h, "Invalid action requested");
    return;
  }
  unlock_sem(TSV_SEM_REQUEST);
}

void TsVaultLibMountDirectory(TsVaultLibHandle *h, const char *path) {
  lock_sem(TSV_SEM_REQUEST);
  if (h->pStatus->iState != 0 || dir_request_pending(h)) {
    unlock_sem(TSV_SEM_REQUEST);
    TsVaultLibPostMessage(h, "You must stop before mounting a new directory");
    return;
  }
  copy_text(h->pStatus->sReqPath, path, 80);
  std::atomic_ref<uint32_t>(h->pMem->iDirFlags).fetch_or(TSV_DIR_CHANGING);
  action_word(h).store(TSV_MOUNT);
  unlock_sem(TSV_SEM_REQUEST);
}

void TsVaultLibInitDirectory(TsVaultLibHandle *h, const char *path, const char *title) {
  lock_sem(TSV_SEM_REQUEST);
  if (h->pStatus->iState != 0 || dir_request_pending(h)) {
    unlock_sem(TSV_SEM_REQUEST);
    TsVaultLibPostMessage(h, "You must stop before INITING a new directory");
    return;
  }
  if (strncmp(path, h->pMem->setup.sDirectory, 80) != 0) {
    unlock_sem(TSV_SEM_REQUEST);
    TsVaultLibPostMessage(h, "Sorry, INIT directory has changed");
    return;
  }
  copy_text(h->pStatus->sReqPath, path, 80);
  copy_text(h->pStatus->sReqTitle, title, 63);
  action_word(h).store(TSV_INIT);
  unlock_sem(TSV_SEM_REQUEST);
}

void TsVaultLibGetDirInfo(TsVaultLibHandle *h, TsVaultDirInfo *out) {
  memcpy(out->sDirectory, h->pMem->setup.sDirectory, 81);
  out->sDirectory[80] = 0;
  out->iFlags = h->pMem->iDirFlags;
  out->iTotal = h->pMem->iTotalSpace;
  out->iFree = h->pMem->iFreeSpace;
  out->iUsed = out->iTotal - out->iFree;
}

void TsVaultLibStatFs(TsVaultLibHandle *h) {
  char dir[81];
  memcpy(dir, h->pMem->setup.sDirectory, 81);
  dir[80] = 0;
  struct statfs fs;
  if (statfs(dir, &fs) != 0 || fs.f_bsize <= 0) {
    h->pMem->iTotalSpace = 0;
    h->pMem->iFreeSpace = 0;
    return;
  }
  // Blocks larger than the unit: count in bytes instead of dividing by 0.
  unsigned long long bs = static_cast<unsigned long long>(fs.f_bsize);
  if (bs > 1024000) {
    h->pMem->iTotalSpace = static_cast<uint32_t>(fs.f_blocks * bs / 1024000);
    h->pMem->iFreeSpace = static_cast<uint32_t>(fs.f_bavail * bs / 1024000);
    return;
  }
  unsigned long long divisor = 1024000 / bs;
  h->pMem->iTotalSpace = static_cast<uint32_t>(fs.f_blocks / divisor);
  h->pMem->iFreeSpace = static_cast<uint32_t>(fs.f_bavail / divisor);
}

void TsVaultLibGetDirList(TsVaultLibHandle *h, char out[8][81]) {
  lock_sem(TSV_SEM_SETUP);
  memcpy(out, h->pMem->setup.sDirectoryList, sizeof h->pMem->setup.sDirectoryList);
  unlock_sem(TSV_SEM_SETUP);
}

void TsVaultLibSetDirList(TsVaultLibHandle *h, const char list[8][81]) {
  lock_sem(TSV_SEM_SETUP);
  memcpy(h->pMem->setup.sDirectoryList, list, sizeof h->pMem->setup.sDirectoryList);
  unlock_sem(TSV_SEM_SETUP);
}

tal_status TsVaultLibSaveSetup(TsVaultLibHandle *h) {
  lock_sem(TSV_SEM_SETUP);
  tsvaultlib_setup copy;
  memcpy(&copy, &h->pMem->setup, sizeof copy);
  tal_status st = TsVaultLibWriteSetup(nullptr, &copy);
  unlock_sem(TSV_SEM_SETUP);
  return st;
}

uint8_t TsVaultLibGetRepeat(TsVaultLibHandle *h) { return h->pMem->setup.lPlaybackRepeat; }
void TsVaultLibSetRepeat(TsVaultLibHandle *h, int value) {
  h->pMem->setup.lPlaybackRepeat = static_cast<uint8_t>(value);
}
int16_t TsVaultLibGetPlayVersion(TsVaultLibHandle *h) { return h->pMem->setup.iPlaybackVersion; }
void TsVaultLibSetPlayVersion(TsVaultLibHandle *h, int value) {
  h->pMem->setup.iPlaybackVersion = static_cast<int16_t>(value < 0 ? 0 : value > 99 ? 99 : value);
}
float TsVaultLibGetSpeed(TsVaultLibHandle *h) {
  return std::atomic_ref<float>(h->pMem->setup.fPlaybackSpeed).load();
}
void TsVaultLibSetSpeed(TsVaultLibHandle *h, float value) {
  std::atomic_ref<float>(h->pMem->setup.fPlaybackSpeed).store(value);
}
float TsVaultLibGetPause(TsVaultLibHandle *h) { return std::atomic_ref<float>(h->pMem->setup.fPlaybackPause).load(); }
void TsVaultLibSetPause(TsVaultLibHandle *h, float value) {
  std::atomic_ref<float>(h->pMem->setup.fPlaybackPause).store(value);
}

uint32_t TsVaultLibLastMessageSeq(TsVaultLibHandle *h) {
  lock_sem(TSV_SEM_MESSAGE);
  int n = h->pMem->nMessages;
  uint32_t seq = n > 0 && n <= TSV_MESSAGES ? h->pMem->messages[n - 1].iSeq : 0;
  unlock_sem(TSV_SEM_MESSAGE);
  return seq;
}

char *TsVaultLibGetMessage(TsVaultLibHandle *h, uint32_t seq) {
  if (seq == 0) return nullptr;
  char *copy = nullptr;
  lock_sem(TSV_SEM_MESSAGE);
  int n = h->pMem->nMessages;
  if (n > 0 && n <= TSV_MESSAGES) {
    uint32_t first = h->pMem->messages[0].iSeq, last = h->pMem->messages[n - 1].iSeq;
    if (seq >= first && seq <= last && seq - first < static_cast<uint32_t>(n)) {
      const char *text = h->pMem->messages[seq - first].sText;
      size_t len = strnlen(text, sizeof h->pMem->messages[0].sText - 1);
      copy = static_cast<char *>(malloc(len + 1));
      if (copy) {
        memcpy(copy, text, len);
        copy[len] = 0;
      }
    }
  }
  unlock_sem(TSV_SEM_MESSAGE);
  return copy;
}

void TsVaultLibPostMessage(TsVaultLibHandle *h, const char *text) {
  TsVaultMessage slot;
  memset(&slot, 0, sizeof slot);
  strncpy(slot.sText, text, 79);
  lock_sem(TSV_SEM_MESSAGE);
  TsVaultLibMemory *m = h->pMem;
  int n = m->nMessages;
  if (n < 0 || n > TSV_MESSAGES) n = 0;   // a damaged count starts the ring afresh
  slot.iSeq = (n > 0 ? m->messages[n - 1].iSeq : 0) + 1;
  if (n == TSV_MESSAGES) {
    memmove(&m->messages[0], &m->messages[1], sizeof(TsVaultMessage) * (TSV_MESSAGES - 1));
    --n;
  }
  m->messages[n] = slot;
  m->nMessages = n + 1;
  unlock_sem(TSV_SEM_MESSAGE);
}

void TsVaultLibPostLine(TsVaultLibHandle *h, const char *text) {
  constexpr size_t HELD = sizeof(TsVaultMessage::sText) - 1;
  if (strlen(text) <= HELD) {
    TsVaultLibPostMessage(h, text);
    return;
  }
  char cut[HELD + 1];
  memcpy(cut, text, HELD - 3);
  memcpy(cut + HELD - 3, "...", 4);
  TsVaultLibPostMessage(h, cut);
}

// ---- engine's writes ----

void TsVaultLibSetState(TsVaultLibHandle *h, int state, const char *message) {
  copy_text(h->pStatus->sMessage, message, 31);
  std::atomic_ref<uint32_t>(h->pStatus->iState).store(static_cast<uint32_t>(state));
}

int TsVaultLibGetAction(TsVaultLibHandle *h) { return action_word(h).load(); }
void TsVaultLibClearAction(TsVaultLibHandle *h) { action_word(h).store(TSV_STOP); }
void TsVaultLibRequestMount(TsVaultLibHandle *h) { action_word(h).store(TSV_MOUNT); }
void TsVaultLibRequestPlayback(TsVaultLibHandle *h) { TsVaultLibRequestAction(h, TSV_PLAYBACK); }

void TsVaultLibSetDirectory(TsVaultLibHandle *h, const char *path) { copy_text(h->pMem->setup.sDirectory, path, 80); }
void TsVaultLibSetDirFlags(TsVaultLibHandle *h, uint32_t value) {
  std::atomic_ref<uint32_t>(h->pMem->iDirFlags).store(value);
}
void TsVaultLibChangeDirFlags(TsVaultLibHandle *h, uint32_t set, uint32_t clear) {
  std::atomic_ref<uint32_t> f(h->pMem->iDirFlags);
  uint32_t old = f.load();
  while (!f.compare_exchange_weak(old, (old | set) & ~clear)) {
  }
}
// The title and the three inventory flags belong to the inventory header
// that the views redraw only when its change mark moves: each is written
// first and the mark moved after, so that a view that looked between a
// Mount's clearing and the title (or the end of its scan) sees them too.
void TsVaultLibSetTitle(TsVaultLibHandle *h, const char *text) {
  copy_text(h->pMem->inv.sTitle, text, 63);
  TsVaultLibMarkChange(&h->pMem->inv.iChangeTime);
}

namespace {

void set_inventory_flag(TsVaultLibHandle *h, uint8_t *flag, int value) {
  *flag = static_cast<uint8_t>(value);
  TsVaultLibMarkChange(&h->pMem->inv.iChangeTime);
}

} // namespace

void TsVaultLibSetInventoryValid(TsVaultLibHandle *h, int value) { set_inventory_flag(h, &h->pMem->inv.lValid, value); }
void TsVaultLibSetInventoryIncomplete(TsVaultLibHandle *h, int value) {
  set_inventory_flag(h, &h->pMem->inv.lIncomplete, value);
}
void TsVaultLibSetForeignFiles(TsVaultLibHandle *h, int value) { set_inventory_flag(h, &h->pMem->inv.lForeign, value); }
