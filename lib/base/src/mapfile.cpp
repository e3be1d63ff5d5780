// The mapped-file table: open, create, close with write-back, and the cache
// of closed read-only buffers with its eviction.
#include "tal/mapfile.h"
#include "tal/timerec.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "tal/shmem.h"

namespace {

// Hands out file contents as memory blocks, mapped or read into allocated memory according to
// g_mapMode, and tracks each in a row of g_rows that is free while its address is null. imap_open
// and imap_create fill a row; imapclose wants the same address, length and descriptor back, writes
// a writable allocated block to its file and keeps a read-only one as cached. A later read-only
// imap_open of that path and size takes the cached block over without reading the file.
// evictToLimit holds g_cachedTotal to g_cacheLimit by letting kill_cache_buffer free the
// longest-closed row.
imap_entry g_rows[IMAP_ROWS];
// Non-zero selects mmap; such blocks are unmapped at close, so they never enter the cache.
int16_t g_mapMode = 0;
uint32_t g_cacheLimit = 0;
// The lengths of all rows with cached set; whatever takes a row out of the cache must subtract its
// length here.
uint32_t g_cachedTotal = 0;
// Filled by fstat in imap_open and imap_create, and read later by imap_lastFileYmds.
struct stat g_lastStat {};

// Millisecond stamps of the cache come from the library's millisecond clock.
uint32_t nowMs() { return GetTimeMs(); }
uint32_t elapsedMs(uint32_t difference) { return ElapsedMsClamp(difference); }

imap_entry *freeRow() {
  for (imap_entry &e : g_rows)
    if (!e.address) return &e;
  return nullptr;
}

void clearRow(imap_entry *e) { memset(e, 0, sizeof *e); }

// The status with the caller's text in place of any text it carried: the
// record bits are cleared first, or the two record indices would mix.
tal_status withText(tal_status st, const char *text) { return tal_status_args(tal_status_code(st), 1, text); }

void closeReported(int fd, const char *what) {
  if (close(fd) != 0) tal_report_status_short(tal_errno_status_args(errno, 1, what));
}

// Reads exactly n bytes from offset 0; an early end of file counts as an I/O error.
bool readWhole(int fd, char *buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = EIO;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

bool writeWhole(int fd, const char *buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = write(fd, buf + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(r);
  }
  return true;
}

// Whether some cached row is only too young to be evicted.
bool youngCachedRow() {
  // Age 0 is the case that kill_cache_buffer passes over, so a true result means that a short wait
  // can help.
  uint32_t now = nowMs();
  for (const imap_entry &e : g_rows)
    if (e.address && e.cached && elapsedMs(now - e.closeTimeMs) == 0) return true;
  return false;
}

// Evicts until the cached total is within the limit.  A row closed within
// the current millisecond is waited for (4 ms at most); when nothing can be
// evicted the loop gives up and the rows stay cached.
void evictToLimit() {
  while (g_cachedTotal > g_cacheLimit) {
    if (kill_cache_buffer()) continue;
    if (!youngCachedRow()) return;
    // At most 20 pauses of 0.2 ms, counted rather than timed, so a clock
    // that stands still cannot hold the loop.
    bool evicted = false;
    for (int i = 0; i < 20 && !evicted; ++i) {
      timespec pause{0, 200000};
      nanosleep(&pause, nullptr);
      evicted = kill_cache_buffer() != 0;
    }
    if (!evicted) return;
  }
}

// Takes a row, evicting one cached row when the table is full.
imap_entry *takeRow() {
  imap_entry *e = freeRow();
  if (!e) {
    // The result is not needed, since the second freeRow shows whether a row came free.
    kill_cache_buffer();
    e = freeRow();
  }
  return e;
}

} // namespace

const char *imap_key(const char *path) { return path; }

imap_entry *imap_findEntry(const void *address) {
  if (!address) return nullptr;
  for (imap_entry &e : g_rows)
    if (e.address == address) return &e;
  return nullptr;
}

void imap_setNoCache(int16_t on) { g_mapMode = on; }

void imap_setCacheLimit(uint32_t bytes) {
  // Lowering the limit takes effect at once instead of at the next close.
  g_cacheLimit = bytes;
  evictToLimit();
}

int kill_cache_buffer() {
  uint32_t now = nowMs();
  uint32_t bestAge = 0;
  imap_entry *best = nullptr;
  for (imap_entry &e : g_rows) {
    if (!e.address || !e.cached) continue;
    // The unsigned difference stays right when the clock wraps: closed at 0xFFFFFFFB and now 5
    // gives 10.
    uint32_t age = elapsedMs(now - e.closeTimeMs);
    // Starting from 0 with a strict test leaves out rows closed in this same millisecond.
    if (age > bestAge) {
      bestAge = age;
      best = &e;
    }
  }
  if (!best) return 0;
  tal_status st = tal_free(best->address);
  if (!tal_ok(st)) {
    tal_report_status_short(withText(st, "kill_cache_buffer"));
    // The row and the total stay as they are, because the block is still held.
    return 0;
  }
  g_cachedTotal -= best->length;
  clearRow(best);
  return 1;
}

tal_status imap_open(const char *path, int16_t writable, void **address, int32_t *length, int32_t *fd,
                     int32_t size) {
  if (!path || !address || !length || !fd) return tal_errno_status_args(EINVAL, 1, "imap_open");
  const char *key = imap_key(path);

  // Step 1: a cached block of this path is reused or dropped.
  for (imap_entry &e : g_rows) {
    if (!e.address || !e.cached || strcmp(e.key, key) != 0) continue;
    // Reused or dropped, the row leaves the cache either way, so its bytes come off first.
    g_cachedTotal -= e.length;
    // The requested size must match as well, because the block may hold only the start of the
    // file.
    if (!writable && !e.writable && e.requestedSize == size) {
      e.cached = 0;
      *address = e.address;
      *length = static_cast<int32_t>(e.length);
      *fd = e.descriptor;
      return TAL_SUCCESS;
    }
    // A writable open cannot keep the old copy, which would be out of date once the file is
    // changed.
    tal_status st = tal_free(e.address);
    if (!tal_ok(st)) tal_report_status_short(withText(st, "imap_open"));
    clearRow(&e);
  }

  // Checked before the strcpy into row->key further down.
  if (strlen(key) >= IMAP_PATH_MAX) return tal_errno_status_args(ENAMETOOLONG, 1, path);
  // The row stays free until its address is set, so the error returns below have nothing to give
  // back.
  imap_entry *row = takeRow();
  if (!row) return TAL_IMAP_TABLE_FULL;

  int d = open(path, writable ? O_RDWR : O_RDONLY);
  if (d < 0) return tal_errno_status_args(errno, 1, path);
  tal_status st = TAL_SUCCESS;
  bool regular = false;
  uint32_t len = 0;
  void *block = nullptr;
  if (fstat(d, &g_lastStat) != 0) {
    st = tal_errno_status_args(errno, 1, path);
  } else {
    regular = S_ISREG(g_lastStat.st_mode);
    if (regular && g_lastStat.st_size == 0) st = TAL_IMAP_EMPTY_FILE;
    else if (!regular && size == -1) st = TAL_IMAP_NEEDS_SIZE;
    else if (!regular && !g_mapMode) st = TAL_IMAP_NEEDS_MAP;
  }
  if (tal_ok(st)) {
    // Compared as unsigned, so -1 takes the whole file.
    uint64_t want = static_cast<uint32_t>(size);
    // For a 5000-byte file, size -1 becomes 4294967295 and is cut to 5000, while size 100 stays
    // 100.
    if (regular && want > static_cast<uint64_t>(g_lastStat.st_size)) want = static_cast<uint64_t>(g_lastStat.st_size);
    if (want > INT32_MAX) st = tal_errno_status_args(EFBIG, 1, path);   // lengths travel as int32
    len = static_cast<uint32_t>(want);
  }
  if (tal_ok(st) && g_mapMode) {
    // With MAP_SHARED, stores through a writable block reach the file, so imapclose has nothing to
    // write for it.
    void *p = mmap(nullptr, len, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, d, 0);
    if (p == MAP_FAILED) st = tal_errno_status_args(errno, 1, path);
    else block = p;
  } else if (tal_ok(st)) {
    st = tal_malloc(static_cast<int>(len), &block);
    if (!tal_ok(st)) {
      st = withText(st, "imap_open");
      block = nullptr;
    } else if (!readWhole(d, static_cast<char *>(block), len)) {
      // The status takes errno before tal_free and close, which could change it.
      st = tal_errno_status_args(errno, 1, path);
      tal_free(block);
      block = nullptr;
    }
  }

  // A mapping outlives its descriptor and a read-only block is already loaded; a writable
  // allocated block still needs the descriptor for the write at close.
  bool closeNow = !tal_ok(st) || (regular && (g_mapMode || !writable));
  if (closeNow) closeReported(d, path);
  if (!tal_ok(st)) return st;

  clearRow(row);
  row->address = block;
  row->length = len;
  // Kept even when already closed, since imapclose compares the number with the one the caller
  // passes.
  row->descriptor = d;
  row->requestedSize = size;
  row->writable = writable ? 1 : 0;
  row->mapped = g_mapMode ? 1 : 0;
  row->descriptorClosed = closeNow ? 1 : 0;
  strcpy(row->key, key);
  *address = block;
  *length = static_cast<int32_t>(len);
  *fd = d;
  return TAL_SUCCESS;
}

tal_status imap_openDefault(const char *path, int16_t writable, void **address, int32_t *length,
                            int32_t *fd) {
  return imap_open(path, writable, address, length, fd, -1);
}

tal_status imap_create(const char *path, int32_t length, void **address, int32_t *lengthOut, int32_t *fd) {
  if (!path || !address || !lengthOut || !fd || length <= 0)
    return tal_errno_status_args(EINVAL, 1, path ? path : "imap_create");
  if (strlen(path) >= IMAP_PATH_MAX) return tal_errno_status_args(ENAMETOOLONG, 1, path);
  imap_entry *row = takeRow();
  if (!row) return TAL_IMAP_TABLE_FULL;

  // O_EXCL makes an existing file an error, so its contents are never cut or overwritten.
  int d = open(path, O_CREAT | O_EXCL | O_RDWR, 0666);
  if (d < 0) return tal_errno_status_args(errno, 1, path);
  tal_status st = TAL_SUCCESS;
  void *block = nullptr;
  // The file must have its full length before it is mapped, because touching pages past its end
  // raises SIGBUS.
  if (ftruncate(d, length) != 0 || fstat(d, &g_lastStat) != 0) st = tal_errno_status_args(errno, 1, path);
  uint32_t len = static_cast<uint32_t>(length);
  bool closed = false;
  if (tal_ok(st) && g_mapMode) {
    len = static_cast<uint32_t>(g_lastStat.st_size);
    void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, d, 0);
    if (p == MAP_FAILED) st = tal_errno_status_args(errno, 1, path);
    else block = p;
    closeReported(d, path);
    closed = true;
  } else if (tal_ok(st)) {
    st = tal_malloc(length, &block);
    // Matches the zero bytes that ftruncate gave the file.
    if (tal_ok(st)) memset(block, 0, len);
    else st = withText(st, "imap_create");
  }
  if (!tal_ok(st)) {
    // The mapping branch has closed d already, and a second close could hit a reused number.
    if (!closed) closeReported(d, path);
    return st;
  }

  clearRow(row);
  row->address = block;
  row->length = len;
  row->descriptor = d;
  row->requestedSize = -1;
  row->writable = 1;
  row->mapped = g_mapMode ? 1 : 0;
  row->descriptorClosed = closed ? 1 : 0;
  strcpy(row->key, imap_key(path));
  *address = block;
  *lengthOut = static_cast<int32_t>(len);
  *fd = d;
  return TAL_SUCCESS;
}

tal_status imapclose(void *address, uint32_t length, int32_t fd) {
  imap_entry *e = imap_findEntry(address);
  // A cached row counts as closed, so closing the same block twice is refused.
  if (!e || e->cached) return TAL_IMAP_NOT_OPEN;
  if (e->length != length) return TAL_IMAP_WRONG_LENGTH;
  if (e->descriptor != fd) return TAL_IMAP_WRONG_FD;

  tal_status st = TAL_SUCCESS;
  if (e->mapped) {
    if (munmap(e->address, e->length) != 0) st = tal_errno_status_args(errno, 1, "imapclose()");
    if (!e->descriptorClosed) closeReported(e->descriptor, "imapclose()");
  } else if (!e->writable) {
    e->cached = 1;
    // The stamp must be set before evictToLimit, which picks its row by age.
    e->closeTimeMs = nowMs();
    g_cachedTotal += e->length;
    // This may free the very block being closed, for instance under the initial limit of 0, so the
    // caller must not touch the address afterwards.
    evictToLimit();
    return TAL_SUCCESS;
  } else {
    // Reading the file in imap_open left the offset at the end of the block.
    if (lseek(e->descriptor, 0, SEEK_SET) != 0 ||
        !writeWhole(e->descriptor, static_cast<const char *>(e->address), e->length))
      st = tal_errno_status_args(errno, 1, "imapclose()");
    // The close error is returned only if the write succeeded, so the first failure is the one the
    // caller sees.
    if (!e->descriptorClosed && close(e->descriptor) != 0 && tal_ok(st))
      st = tal_errno_status_args(errno, 1, "imapclose()");
    tal_status fst = tal_free(e->address);
    if (!tal_ok(fst)) tal_report_status_short(withText(fst, "imapclose"));
  }
  // Reached after a failed write too: the block is gone by then, so the close cannot be repeated.
  clearRow(e);
  return st;
}

void imap_lastFileYmds(ymds_time *out, int utc) { YmdsFromTimeT(out, g_lastStat.st_mtime, 0, utc); }
