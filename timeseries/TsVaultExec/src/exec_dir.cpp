// Init (erase and title a directory) and Mount (make it current and scan it).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive_name.h"
#include "exec.h"
#include "tal/sem.h"
#include "tal/str.h"
#include "tal/timerec.h"

namespace {

bool refuse(execContext *cx, const char *text) {
  TsVaultLibClearAction(cx->vault);
  TsVaultLibPostMessage(cx->vault, text);
  return true;
}

// Removes every file of the directory (not its sub-directories), by walking
// it: no shell and no command text is made from the path.  false when any
// removal or the listing failed.
bool erase_files(const char *path) {
  DIR *d = opendir(path);
  if (!d) return false;
  bool ok = true;
  int dfd = dirfd(d);
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;   // the directory's own entries and hidden names stay
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) continue;
    if (unlinkat(dfd, e->d_name, 0) != 0 && errno != ENOENT) ok = false;
  }
  closedir(d);
  return ok;
}

void post_errno(execContext *cx, const char *format, int err) {
  char text[100];
  snprintf(text, sizeof text, format, strerror(err));
  TsVaultLibPostMessage(cx->vault, text);
}

void read_title(execContext *cx, const char *path) {
  FILE *f = fopen(path, "re");
  if (!f) {
    post_errno(cx, "fopen() returned '%2.50s'", errno);
    return;
  }
  char line[64] = {0};
  if (!fgets(line, sizeof line, f)) {
    if (ferror(f)) post_errno(cx, "gets() returned '%2.50s'", errno);
    line[0] = 0;
  }
  size_t n = strlen(line);
  if (n > 0 && line[n - 1] == '\n') line[--n] = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c >= 0x7F) line[i] = '.';
  }
  TsVaultLibSetTitle(cx->vault, line);
  if (fclose(f) != 0) post_errno(cx, "fclose() returned '%2.50s'", errno);
}

void scan(execContext *cx, const char *path) {
  TsVaultLibHandle *v = cx->vault;
  TsVaultLibSetInventoryValid(v, 1);
  TsVaultLibSetInventoryIncomplete(v, 1);
  DIR *d = opendir(path);
  if (!d) {
    tal_report_status_short(tal_errno_status_args(errno, 1, path));
    return;
  }
  bool complete = true;
  errno = 0;
  while (dirent *e = readdir(d)) {
    if (TsVaultLibGetAction(v) != TSV_MOUNT) {
      complete = false;
      break;
    }
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    TsVaultInventoryEntry entry;
    memset(&entry, 0, sizeof entry);
    iInventoryEntryFromName(&entry, e->d_name);
    char full[400];
    snprintf(full, sizeof full, "%s/%s", path, e->d_name);
    struct stat st;
    if (stat(full, &st) == 0) entry.iSize = static_cast<uint32_t>(st.st_size);
    if (entry.iFlags & TS_INV_TITLE) {
      read_title(cx, full);
    } else {
      lock_sem(TSV_SEM_INVENTORY);
      int pos = 0;
      tal_status s = InventoryFileAdd(v, &entry, &pos);
      if (tal_ok(s) && (entry.iFlags & TS_INV_FOREIGN)) TsVaultLibSetForeignFiles(v, 1);
      unlock_sem(TSV_SEM_INVENTORY);
      if (!tal_ok(s)) tal_report_status_short(s);
    }
    errno = 0;
  }
  if (complete && errno != 0) {
    tal_report_status_short(tal_errno_status_args(errno, 1, path));
    complete = false;
  }
  if (complete) TsVaultLibSetInventoryIncomplete(v, 0);
  closedir(d);
}

} // namespace

void execInit(execContext *cx, const char *path, const char *title) {
  TsVaultLibHandle *v = cx->vault;
  TsVaultDirInfo dir;
  TsVaultLibGetDirInfo(v, &dir);
  TsVaultInventoryHeader inv;
  TsVaultLibGetInventoryInfo(v, &inv);
  const uint32_t f = dir.iFlags;
  if (f & TSV_DIR_MISSING) { refuse(cx, "Cannot init a missing directory"); return; }
  if (f & TSV_DIR_ROOTFS) { refuse(cx, "Directory on root filesystem, cannot init"); return; }
  if (f & TSV_DIR_NOT_OWNED) { refuse(cx, "Directory is not owned by operator, cannot init"); return; }
  if (f & TSV_DIR_CHANGING) { refuse(cx, "Directory is changing, cannot init"); return; }
  if (f & TSV_DIR_READONLY) { refuse(cx, "Directory is read-only, cannot init"); return; }
  if (strncmp(path, dir.sDirectory, 80) != 0) { refuse(cx, "Directory was changed, try again"); return; }
  if (!inv.lValid) { refuse(cx, "Inventory not valid, cannot init"); return; }
  if (inv.lIncomplete) { refuse(cx, "Incomplete inventory, cannot init"); return; }
  if (inv.lForeign) { refuse(cx, "Inventory contains non-TS files, cannot init"); return; }

  TsVaultLibClearInventory(v);
  TsVaultLibSetState(v, TSV_INIT, "Erasing");
  if (!erase_files(path)) TsVaultLibPostMessage(v, "'rm -f *' command failed");
  char full[200];
  snprintf(full, sizeof full, "%s/%s", path, TS_VAULT_TITLE_FILE);
  // Mode 0660 exactly, whatever the process's creation mask: the mask itself
  // is never cleared, so nothing else this process creates can come out
  // world-writable.
  int fd = open(full, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  if (fd < 0) {
    TsVaultLibPostMessage(v, "Open command failed");
  } else {
    if (fchmod(fd, 0660) != 0) tal_report_status_short(tal_errno_status_args(errno, 1, full));
    size_t n = strnlen(title, 63);
    if (write(fd, title, n) != static_cast<ssize_t>(n)) TsVaultLibPostMessage(v, "Write command failed");
    if (close(fd) != 0) TsVaultLibPostMessage(v, "Close command failed");
  }
  TsVaultLibRequestMount(v);
}

namespace {

// A Mount makes its path the current directory before it looks at it, so a
// path that cannot be mounted leaves no archive mounted: said (before the
// reason, which the front end shows last) when another one was mounted.
// (A directory counts as mounted when a scan of it had started: the flags
// are already replaced by the busy mark here.)
void post_unmounted(execContext *cx, const TsVaultDirInfo &before, bool scanned, const char *path) {
  if (!scanned || !before.sDirectory[0] || strncmp(before.sDirectory, path, 80) == 0) return;
  char text[100];
  snprintf(text, sizeof text, "No archive mounted now (was %.50s)", before.sDirectory);
  TsVaultLibPostMessage(cx->vault, text);
}

} // namespace

void execMount(execContext *cx, const char *path) {
  TsVaultLibHandle *v = cx->vault;
  TsVaultDirInfo before;
  TsVaultLibGetDirInfo(v, &before);
  TsVaultInventoryHeader inv;
  TsVaultLibGetInventoryInfo(v, &inv);
  TsVaultLibSetDirectory(v, path);
  TsVaultLibClearInventory(v);
  struct stat st;
  if (stat(path, &st) != 0) {
    int err = errno;
    TsVaultLibChangeDirFlags(v, TSV_DIR_MISSING, 0);
    post_unmounted(cx, before, inv.lValid != 0, path);
    if (err == ENOENT) TsVaultLibPostMessage(v, "Directory does not exist!");
    else post_errno(cx, "stat() returned '%2.50s'", err);
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    TsVaultLibChangeDirFlags(v, TSV_DIR_MISSING, 0);
    post_unmounted(cx, before, inv.lValid != 0, path);
    TsVaultLibPostMessage(v, "Path is not a directory");
    return;
  }
  TsVaultLibStatFs(v);
  if (!(st.st_mode & S_IWGRP)) TsVaultLibChangeDirFlags(v, TSV_DIR_READONLY, 0);
  TsVaultLibSetState(v, TSV_MOUNT, "Scanning...");
  scan(cx, path);
}
