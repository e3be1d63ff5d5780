// Driver-wide initialisation, node mapping, board information, firmware and
// driver version checks, and exclusive opening of a node.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tal/timerec.h"
#include "vez/vez.h"

// Wraps node access in tal_status results: opening, mapping, locking and querying a card, and
// checking firmware and driver versions. Repeated errors pass through a vezRepeatedError, whose
// pending tally is printed before any new report. Functions that hand out a descriptor set it to
// -1 first and store the real one only on success, closing it themselves on later failures.
static void repeats_line(const tal_repeat_count &c, const char *where) {
  if (!c.iRepeats) return;
  tal_repeat_report(tal_errno_status_args(c.iKey, 1, where), c);
}

// The tally of earlier repeats goes out first, so the log keeps the order in which the errors
// happened.
void vezReportErrno(vezRepeatedError *r, int err, const char *where) {
  tal_repeat_count due;
  const bool say = tal_repeat_occurs(r, err, GetTimeMs(), &due);
  repeats_line(due, where);
  if (say) tal_report_status(tal_errno_status_args(err, 1, where), 0);
}

void vezErrnoCleared(vezRepeatedError *r, const char *where) {
  tal_repeat_count due;
  tal_repeat_clears(r, GetTimeMs(), &due);
  repeats_line(due, where);
}

tal_status iVezInitBoards() {
  static const char kPath[] = "/dev/vez/slot-0";
  int fd = vez_open(kPath, O_RDWR);
  if (fd < 0) return tal_errno_status_args(errno, 1, kPath);
  if (vez_ioctl(fd, RDAIOC_INIT, 0) < 0) {
    // Saved before vez_close, which may overwrite errno.
    int err = errno;
    vez_close(fd);
    return tal_errno_status_args(err, 1, kPath);
  }
  if (vez_close(fd) != 0) return tal_errno_status_args(errno, 1, kPath);
  return TAL_SUCCESS;
}

// The node is mapped straight (never through a read-in copy): register
// windows must reach the card on every access.
tal_status iVezMapDevice(const char *path, int words, vezWin **address, int32_t *byteLength, int32_t *fd) {
  return iVezMapDeviceAs(path, words, 0, address, byteLength, fd);
}

// A card another program holds: the refusal names it.
static tal_status in_use(const char *path) {
  // "/dev/vez/slot-0" is shown as "slot-0"; a path without a slash is shown whole.
  const char *node = strrchr(path, '/');
  node = node ? node + 1 : path;
  int pid = 0;
  char program[32];
  // With the kernel back end vez_holder returns false, so the refusal is then a plain EBUSY.
  if (!vez_holder(path, &pid, program, sizeof program)) return tal_errno_status_args(EBUSY, 1, path);
  return tal_status_args(VEZ_CARD_IN_USE, 4, "%s is in use by %s (pid %d)", node, program, pid);
}

// The outputs are cleared before anything can fail, and VezUnmapDevice accepts those cleared
// values, so a caller may unmap after a failed call.
tal_status iVezMapDeviceAs(const char *path, int words, int options, vezWin **address, int32_t *byteLength,
                           int32_t *fd) {
  *address = nullptr;
  *byteLength = 0;
  *fd = -1;
  if (words <= 0) return tal_status_args(VEZ_NO_MAPPING, 1, path);
  const int flags = O_RDWR | ((options & VEZ_OPEN_EXCLUSIVE) ? VEZ_O_EXCLUSIVE : 0) |
                    ((options & VEZ_OPEN_TAKEOVER) ? VEZ_O_TAKEOVER : 0);
  int f = vez_open(path, flags);
  // EBUSY is read as another holder only when exclusive use was asked for; otherwise it is
  // reported as an ordinary open error.
  if (f < 0 && errno == EBUSY && (flags & VEZ_O_EXCLUSIVE)) return in_use(path);
  if (f < 0) return tal_errno_status_args(errno, 1, path);
  vezWin *w = vez_map(f, static_cast<uint32_t>(words));
  if (!w) {
    vez_close(f);
    return tal_status_args(VEZ_NO_MAPPING, 1, path);
  }
  *address = w;
  *byteLength = words * 4;
  *fd = f;
  return TAL_SUCCESS;
}

// The length is ignored because the window records its own size. A failed unmap does not stop the
// close, and the first error is the one returned.
tal_status VezUnmapDevice(vezWin *address, int32_t, int32_t fd) {
  tal_status st = TAL_SUCCESS;
  if (address && vez_unmap(address) != 0) st = tal_errno_status_args(errno, 1, "imapclose()");
  if (fd >= 0 && vez_close(fd) != 0 && st == TAL_SUCCESS) st = tal_errno_status_args(errno, 1, "imapclose()");
  return st;
}

tal_status vezGetBoardInfo(int fd, vezBoardInfo *info) {
  if (vez_ioctl(fd, RDAIOC_BOARDINFO, reinterpret_cast<uintptr_t>(info)) < 0) {
    int err = errno;
    // Zeroed on failure so that the caller does not read stale board data.
    memset(info, 0, sizeof *info);
    return tal_errno_status_args(err, 1, "vezGetBoardInfo()");
  }
  info->sName[sizeof info->sName - 1] = '\0';  // the name is used as a C string
  return TAL_SUCCESS;
}

tal_status iVezCheckFirmware(const vezBoardInfo *info, int required) {
  if (info->iCodeVersion == static_cast<uint32_t>(required)) return TAL_SUCCESS;
  // One byte longer than the field, so a name that fills it without a terminator still prints
  // correctly.
  char name[sizeof info->sName + 1];
  memcpy(name, info->sName, sizeof info->sName);
  name[sizeof info->sName] = '\0';
  return tal_status_args(VEZ_WRONG_FIRMWARE, 4, "%s is V.%d, but V.%d is required", name,
                         static_cast<int>(info->iCodeVersion), required);
}

tal_status iVezCheckDriverVersion() {
  char path[512];
  if (!vez_path(VEZ_VERSION_FILE, path, sizeof path)) return VEZ_NO_DRIVER;
  FILE *f = fopen(path, "r");
  if (!f) return VEZ_NO_DRIVER;
  char line[80];
  tal_status st;
  // The empty-line test also keeps strlen(line) - 1 below from wrapping round to a huge index.
  if (!fgets(line, sizeof line, f) || line[0] == '\0') {
    st = VEZ_NO_DRIVER;
  } else {
    line[strlen(line) - 1] = '\0';  // the newline
    char banner[64];
    snprintf(banner, sizeof banner, "TALVOR VEZ kernel module V%d.%d", VEZ_DRIVER_MAJOR, VEZ_DRIVER_MINOR);
    // The whole banner must match, so a different minor version is refused too.
    st = strcmp(line, banner) == 0
             ? TAL_SUCCESS
             : tal_status_args(VEZ_WRONG_DRIVER, 4, "Found %s, but V%d.%d is required", line,
                               VEZ_DRIVER_MAJOR, VEZ_DRIVER_MINOR);
  }
  fclose(f);
  return st;
}

// The lock comes from lockf, so it belongs to the process and lasts while the node stays open:
// closing any other descriptor of the same node in this process drops it as well.
tal_status iVezOpenLocked(const char *path, int32_t *fd) {
  *fd = -1;
  int f = vez_open(path, O_RDWR);
  if (f < 0) return tal_errno_status_args(errno, 1, path);
  if (vez_trylock(f) != 0) {
    vez_close(f);
    return tal_status_args(VEZ_DEVICE_LOCKED, 1, path);
  }
  *fd = f;
  return TAL_SUCCESS;
}
