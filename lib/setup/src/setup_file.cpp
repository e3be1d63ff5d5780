// Setup files below a directory variable or on another host, setup text in
// memory, modification times, and the read and write helpers of the
// per-structure functions.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "setup_internal.h"
#include "tal/env.h"
#include "tal/setup_file.h"
#include "tal/report_note.h"
#include "tal/setup_report.h"
#include "tal/shmem.h"

namespace {

constexpr size_t PATH_SIZE = PATH_MAX;

// Local path: the variable's first 140 characters, then the file name.
tal_status local_path(const char *envName, const char *fileName, char *path) {
  const char *dir = tal_env(envName);
  if (!dir) return tal_status_args(TAL_ENV_MISSING, 1, envName);
  if (snprintf(path, PATH_SIZE, "%.*s%s", LIM_ENV_VALUE_MAX, dir, fileName) >= static_cast<int>(PATH_SIZE))
    return tal_errno_status_args(ENAMETOOLONG, 1, fileName);
  return TAL_SUCCESS;
}

void remote_path(const char *envName, const char *fileName, char *path) {
  snprintf(path, PATH_SIZE, "${%s}%s", envName, fileName);
}

// A failure with the path as its text (replacing the text it had).
tal_status with_path(tal_status st, const char *path) {
  return tal_status_args(tal_status_code(st), 1, path);
}

tal_status remote_failed(const char *path, int waitStatus) {
  int code = waitStatus;
  if (waitStatus != -1) code = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
  return tal_status_args(LIM_REMOTE_FAILED, 3, "%s, talrfopen status %d", path, code);
}

// The process's file creation mask, read without changing it.
mode_t current_umask() {
  FILE *f = fopen("/proc/self/status", "re");
  mode_t m = 022;
  if (!f) return m;
  char line[128];
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "Umask:", 6) == 0) {
      m = static_cast<mode_t>(strtoul(line + 6, nullptr, 8));
      break;
    }
  }
  fclose(f);
  return m;
}

// SIGPIPE held off this thread while it writes into a remote pipe: a
// talrfopen that ends early makes the write fail instead of killing us.
struct PipeGuard {
  sigset_t old;
  bool wasPending = false;
  PipeGuard() {
    sigset_t s, pending;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    sigpending(&pending);
    wasPending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &s, &old);
  }
  ~PipeGuard() {
    if (!wasPending) {
      sigset_t s, pending;
      sigemptyset(&s);
      sigaddset(&s, SIGPIPE);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE)) {
        timespec zero{0, 0};
        while (sigtimedwait(&s, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
};

tal_status write_remote(const char *host, const char *envName, const char *fileName,
                        const char *structName, void *object, lim_binder binder) {
  char path[PATH_SIZE];
  remote_path(envName, fileName, path);
  PipeGuard guard;
  FILE *f = pRemoteFileOpen(host, path, "w");
  if (!f) return tal_errno_status_args(errno ? errno : EIO, 1, path);
  tal_status st = binder(structName, object, LIM_MODE_WRITE, f);
  int err = 0;
  if (fflush(f) != 0 || ferror(f)) err = errno ? errno : EIO;
  int ws = RemoteFileClose(f);
  if (!tal_ok(st)) return with_path(st, path);
  if (err) return tal_errno_status_args(err, 1, path);
  if (ws != 0) return remote_failed(path, ws);
  return TAL_SUCCESS;
}

// Writes into a temporary file beside the target and renames it over the
// target: the old file stays whole until the new one is complete.
tal_status write_local(const char *envName, const char *fileName, const char *structName,
                       void *object, lim_binder binder) {
  char path[PATH_SIZE];
  tal_status st = local_path(envName, fileName, path);
  if (!tal_ok(st)) return st;

  // A link is replaced through its target, so the link stays a link.
  char target[PATH_SIZE];
  struct stat old;
  bool haveOld = false;
  snprintf(target, sizeof target, "%s", path);
  if (lstat(path, &old) == 0) {
    if (S_ISLNK(old.st_mode) && realpath(path, target) == nullptr) snprintf(target, sizeof target, "%s", path);
    haveOld = stat(target, &old) == 0;
  }
  // Whoever may not write the old file in place may not replace it either.
  if (haveOld && faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0)
    return tal_errno_status_args(errno, 1, path);

  char tmp[PATH_SIZE + 8];
  snprintf(tmp, sizeof tmp, "%s.XXXXXX", target);
  int fd = mkostemp(tmp, O_CLOEXEC);  // mode 0600 while being written
  if (fd < 0) return tal_errno_status_args(errno, 1, path);
  FILE *f = fdopen(fd, "w");
  if (!f) {
    int e = errno;
    close(fd);
    unlink(tmp);
    return tal_errno_status_args(e, 1, path);
  }

  lim_detail::g_secretWrites = 0;
  st = binder(structName, object, LIM_MODE_WRITE, f);
  bool secret = lim_detail::g_secretWrites > 0;
  int err = 0;
  if (fflush(f) != 0 || ferror(f) || fsync(fd) != 0) err = errno ? errno : EIO;

  // The new file takes the old one's owner (where the process may give it)
  // and mode; a new file gets the creation mask.  A file that holds a
  // password is never left readable by group or others: new ones get 0600.
  mode_t mode = haveOld ? (old.st_mode & 07777) : (0666 & ~current_umask());
  if (secret) mode = haveOld ? (mode & ~static_cast<mode_t>(077)) : 0600;
  if (!err && tal_ok(st) && haveOld && (old.st_uid != geteuid() || old.st_gid != getegid())) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Not permitted: the file stays the writer's, as a new file would be.
    }
  }
  if (!err && tal_ok(st) && fchmod(fd, mode) != 0) err = errno;
  if (fclose(f) != 0 && !err) err = errno ? errno : EIO;
  if (!err && tal_ok(st) && rename(tmp, target) != 0) err = errno;
  if (err || !tal_ok(st)) {
    unlink(tmp);
    return tal_ok(st) ? tal_errno_status_args(err, 1, path) : with_path(st, path);
  }
  return TAL_SUCCESS;
}

// "line 4", "lines 4, 7" or "lines 4, 7, 9, 12 and 3 more".
void format_lines(const lim_detail::LineList &l, char *out, size_t size) {
  size_t n = static_cast<size_t>(snprintf(out, size, "line%s", l.count > 1 ? "s" : ""));
  const long shown = l.count < lim_detail::LineList::SHOWN ? l.count : lim_detail::LineList::SHOWN;
  for (long k = 0; k < shown && n < size; k++)
    n += static_cast<size_t>(snprintf(out + n, size - n, "%s%ld", k ? ", " : " ", l.line[k]));
  if (l.count > shown && n < size) snprintf(out + n, size - n, " and %ld more", l.count - shown);
}

// Names the first key of a list ("(no key)" for a line that begins with "=").
const char *first_key(const lim_detail::LineList &l) { return l.firstKey[0] ? l.firstKey : "(no key)"; }

// Characters that the two texts of a report may take together: the
// catalogue text is formatted into a buffer of fixed size, so what does not
// fit is cut from the end (found once by formatting texts that cannot fit).
size_t report_room() {
  static const size_t room = [] {
    char out[TAL_STATUS_TEXT_SIZE + 1];
    char wide[TAL_STATUS_TEXT_SIZE + 1];
    memset(wide, 'x', sizeof wide - 1);
    wide[sizeof wide - 1] = 0;
    tal_arg args[4] = {"", ""};
    const size_t bare = strlen(tal_status_text(LIM_FILE_DAMAGED, 2, args, out));
    args[0] = wide;
    const size_t full = strlen(tal_status_text(LIM_FILE_DAMAGED, 2, args, out));
    return full > bare ? full - bare : 0;
  }();
  return room;
}

// head, the key and tail as one text, the key cut (and marked with "...")
// where the whole would not fit beside used: a report never names a key
// that the file does not hold.
void with_key(char *out, size_t size, const char *head, const char *key, const char *tail, const char *used) {
  const size_t fixed = strlen(head) + strlen(tail) + strlen(used);
  const size_t room = report_room() > fixed ? report_room() - fixed : 0;
  const size_t n = strlen(key);
  if (n <= room) snprintf(out, size, "%s%s%s", head, key, tail);
  else snprintf(out, size, "%s%.*s...%s", head, static_cast<int>(room > 3 ? room - 3 : 0), key, tail);
}

// "1 line is ..." or "2 lines are ...".
const char *lines_are(long n) { return n == 1 ? "line is" : "lines are"; }

// Whether this report was made before for the file as it is now (same
// path, identity, size and modification time): a program that reads one
// file twice (the processor takes its receiver mode from zel8.conf again)
// says its damage once.  A file that cannot be examined (a remote one) is
// reported every time.
bool said_before(const char *path, const char *what, const char *used) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  char key[PATH_SIZE + 320];
  snprintf(key, sizeof key, "%s\n%s\n%s\n%lx:%lx:%lld:%lld.%09ld", path, what, used,
           static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino),
           static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
  const size_t hash = std::hash<std::string_view>{}(key);
  static std::mutex lock;
  static size_t said[32];
  static unsigned next;
  std::lock_guard<std::mutex> hold(lock);
  for (size_t h : said)
    if (h == hash) return true;
  said[next++ % 32] = hash;
  return false;
}

void report(const char *path, const char *what, const char *used) {
  if (said_before(path, what, used)) return;
  tal_report_status(tal_status_args(LIM_FILE_DAMAGED, 1, path), 2, what, used);
}

// A file without entries lost nothing: a note of what it holds, no fault.
void note_no_entries(const char *path, const char *what) {
  const char *used = "all fields hold their defaults";
  if (said_before(path, what, used)) return;
  tal_report_status(tal_status_args(LIM_FILE_NO_ENTRIES, 1, path), TAL_REPORT_NOTE | 2, what, used);
}

// Says in the log when a file just read was not whole (cut short, holding
// lines that are not entries, lines too long, keys that name no field, a
// string without its closing quote), with what the structure holds
// instead: a program would otherwise run on defaults without a word.  An
// empty file and a file of comments only are valid (every field at its
// default): that is told as a note of its own, no fault.  Comments, of any
// length, are never damage.
void report_damage(const char *path, const char *structName) {
  const lim_detail::ReadStats &rs = lim_detail::g_readStats;
  char what[TAL_STATUS_TEXT_SIZE], used[64], lines[64], head[160], tail[128];
  if (rs.lines == 0) {
    note_no_entries(path, "the file is empty");
    return;
  }
  if (rs.entries == 0 && rs.junk.count == 0 && rs.tooLong.count == 0) {
    note_no_entries(path, "the file holds comments only");
    return;
  }
  // A refused entry may name a field: it is said as what it is below.
  if (rs.used == 0 && rs.tooLong.count == 0) {
    if (rs.lines == 1) snprintf(what, sizeof what, "its one line names no field of %.24s", structName);
    else snprintf(what, sizeof what, "none of its %ld lines names a field of %.24s", rs.lines, structName);
    report(path, what, "all fields hold their defaults");
    return;
  }
  if (rs.cut) {
    snprintf(used, sizeof used, "its %ld entries were read, other fields hold defaults", rs.used);
    with_key(what, sizeof what, "cut short inside its last line (", rs.lastKey, ")", used);
    report(path, what, used);
  }
  if (rs.used == 0) snprintf(used, sizeof used, "all fields hold their defaults");
  else snprintf(used, sizeof used, "passed over, its %ld entries were read", rs.used);
  if (rs.junk.count > 0) {
    format_lines(rs.junk, lines, sizeof lines);
    snprintf(what, sizeof what, "%ld %s no setup entr%s (%s)", rs.junk.count, lines_are(rs.junk.count),
             rs.junk.count > 1 ? "ies" : "y", lines);
    report(path, what, used);
  }
  if (rs.tooLong.count > 0) {
    format_lines(rs.tooLong, lines, sizeof lines);
    snprintf(head, sizeof head, "%ld line%s too long, refused (%s; first: ", rs.tooLong.count,
             rs.tooLong.count > 1 ? "s" : "", lines);
    with_key(what, sizeof what, head, first_key(rs.tooLong), ")", used);
    report(path, what, used);
  }
  if (rs.unknown.count > 0) {
    format_lines(rs.unknown, lines, sizeof lines);
    snprintf(head, sizeof head, "%ld entr%s name%s no field of %.24s (%s; first: ", rs.unknown.count,
             rs.unknown.count > 1 ? "ies" : "y", rs.unknown.count > 1 ? "" : "s", structName, lines);
    with_key(what, sizeof what, head, first_key(rs.unknown), ")", used);
    report(path, what, used);
  }
  const lim_detail::BadNumbers &bad = rs.badNumber;
  for (long k = 0; k < bad.count && k < lim_detail::BadNumbers::SHOWN; k++) {
    const lim_detail::BadNumber &n = bad.shown[k];
    char kept[48];
    lim_detail::format_g(kept, sizeof kept, n.kept, 6);
    snprintf(used, sizeof used, "its field keeps %s", kept);
    snprintf(tail, sizeof tail, " = %s is no number for its field (line %ld)", n.value, n.line);
    with_key(what, sizeof what, "", n.key, tail, used);
    report(path, what, used);
  }
  if (bad.rest.count > 0) {
    format_lines(bad.rest, lines, sizeof lines);
    snprintf(head, sizeof head, "%ld more entr%s no number for %s field%s (%s; first: ", bad.rest.count,
             bad.rest.count > 1 ? "ies hold" : "y holds", bad.rest.count > 1 ? "their" : "its",
             bad.rest.count > 1 ? "s" : "", lines);
    const char *keep = bad.rest.count > 1 ? "each field keeps the value it had" : "its field keeps the value it had";
    with_key(what, sizeof what, head, first_key(bad.rest), ")", keep);
    report(path, what, keep);
  }
  if (rs.openQuote.count > 0) {
    format_lines(rs.openQuote, lines, sizeof lines);
    snprintf(head, sizeof head, "%ld quoted string%s without a closing quote (%s; first: ", rs.openQuote.count,
             rs.openQuote.count > 1 ? "s" : "", lines);
    snprintf(tail, sizeof tail, ")");
    with_key(what, sizeof what, head, first_key(rs.openQuote), tail, "each was read to the end of its line");
    report(path, what, "each was read to the end of its line");
  }
}

} // namespace

namespace lim_detail {
thread_local bool g_unholdableRepaired;
thread_local FILE *g_unholdableRepairs;
}

namespace {
// Whether the last file read of this thread took the file whole: success,
// or the status that the read would have failed with.
thread_local tal_status g_lastRead = TAL_SUCCESS;
}

tal_status lim_failedIfNotWhole(tal_status readStatus) { return tal_ok(readStatus) ? g_lastRead : readStatus; }

void lim_setUnholdableRepairs(bool on) { lim_detail::g_unholdableRepaired = on; }
void lim_sayUnholdableRepairs(FILE *repairs) { lim_detail::g_unholdableRepairs = repairs; }

tal_status lim_readFileEnv(const char *host, const char *envName, const char *fileName,
                           const char *structName, void *object, lim_binder binder) {
  g_lastRead = TAL_SUCCESS;
  tal_status st = binder(structName, object, LIM_MODE_DEFAULT, nullptr);
  if (!tal_ok(st)) return st;
  char path[PATH_SIZE];
  bool remote = host && *host;
  FILE *f = nullptr;
  if (remote) {
    remote_path(envName, fileName, path);
    f = pRemoteFileOpen(host, path, "r");
  } else {
    st = local_path(envName, fileName, path);
    if (!tal_ok(st)) return st;
    f = fopen(path, "re");
  }
  if (!f) return tal_errno_status_args(errno ? errno : EIO, 1, path);
  lim_detail::g_fileRead = true;
  st = binder(structName, object, LIM_MODE_READ, f);
  lim_detail::g_fileRead = false;
  // A refused line is damage like any other: the rest of the file was
  // read, and the file's report names the line.  (So is a number that its
  // field cannot take: the descriptor notes it and goes on.)
  if (tal_is(st, LIM_LINE_TOO_LONG)) st = TAL_SUCCESS;
  if (remote) {
    int ws = RemoteFileClose(f);
    if (tal_ok(st) && ws != 0) return remote_failed(path, ws);
  } else {
    fclose(f);
  }
  if (!tal_ok(st)) return with_path(st, path);
  report_damage(path, structName);
  if (lim_detail::g_readStats.badNumber.count > 0) g_lastRead = tal_status_args(LIM_BAD_VALUE, 1, path);
  return st;
}

tal_status lim_readFile(const char *host, const char *fileName, const char *structName, void *object,
                        lim_binder binder) {
  return lim_readFileEnv(host, "TAVO_CONFIG", fileName, structName, object, binder);
}

tal_status lim_writeFileEnv(const char *host, const char *envName, const char *fileName,
                            const char *structName, void *object, lim_binder binder) {
  if (host && *host) return write_remote(host, envName, fileName, structName, object, binder);
  return write_local(envName, fileName, structName, object, binder);
}

tal_status lim_writeFile(const char *host, const char *fileName, const char *structName, void *object,
                         lim_binder binder) {
  return lim_writeFileEnv(host, "TAVO_CONFIG", fileName, structName, object, binder);
}

tal_status lim_readStream(lim_memStream *memStream, const char *structName, void *object,
                          lim_binder binder) {
  tal_status st = binder(structName, object, LIM_MODE_DEFAULT, nullptr);
  if (!tal_ok(st)) return st;
  st = binder(structName, object, LIM_MODE_MEMORY, memStream);
  return tal_ok(st) ? st : tal_status_args(tal_status_code(st), 1, structName);
}

int32_t lim_fileTime(const char *fileName) {
  char path[PATH_SIZE];
  if (!tal_env("TAVO_CONFIG") || !tal_ok(local_path("TAVO_CONFIG", fileName, path))) return -1;
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  return static_cast<int32_t>(st.st_mtime);
}

tal_status lim_readCleared(const char *host, const char *fileName, const char *structName, void *object,
                           size_t size, lim_binder binder) {
  memset(object, 0, size);
  return lim_readFile(host, fileName, structName, object, binder);
}

tal_status lim_writeStamped(const char *host, const char *fileName, const char *structName,
                            const void *object, size_t size, lim_binder binder) {
  std::unique_ptr<char[]> copy(new (std::nothrow) char[size]);
  if (!copy) return tal_errno_status_args(ENOMEM, 1, fileName);
  memcpy(copy.get(), object, size);
  if (size >= 8) {
    strncpy(copy.get(), LIM_VERSION, 8);
    copy[7] = 0;
  }
  return lim_writeFile(host, fileName, structName, copy.get(), binder);
}
