// Directory reader with a wildcard filter, file removal and copies, sorted
// base-name lists and byte swaps.
#include "tal/dirlist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tal/shmem.h"

namespace {

// Scans a directory through a wildcard filter, and on top of that removes matching files and
// builds sorted lists of base names; it also copies files and swaps bytes. A scan runs
// tal_opendir, then tal_readdir until nothing is found, then tal_closedir. The one reader is
// shared by the whole process without a lock, so iRemoveMatchingFiles and sfilelist cannot get a
// scan of their own while a caller has one open. System call failures are turned into a tal_status
// built from errno.
struct DirReader {
  DIR *dir = nullptr;
  char pattern[81] = {};
  char prefix[121] = {};
  int prefixLength = 0;
};
DirReader reader;
// Sort direction for iFileNameCompare, since qsort passes its comparison no context; sfilelist
// sets it on each call.
bool sortAscending = true;

const char kEmpty[] = "";

tal_status openRead(const char *path, int *fd) {
  *fd = open(path, O_RDONLY | O_CLOEXEC);
  return *fd < 0 ? tal_errno_status_args(errno, 1, path) : TAL_SUCCESS;
}

tal_status openWrite(const char *path, bool overwrite, int *fd) {
  // Without overwrite, O_EXCL makes the open fail if the destination already exists, so its
  // contents are never touched.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
  *fd = open(path, flags, 0644);
  return *fd < 0 ? tal_errno_status_args(errno, 1, path) : TAL_SUCCESS;
}

// Writes all of n bytes; false with errno set on failure.
bool writeAll(int fd, const char *buf, ssize_t n) {
  // write may take fewer bytes than asked, so the loop moves on by what was taken and repeats a
  // call that a signal interrupted.
  while (n > 0) {
    ssize_t w = write(fd, buf, static_cast<size_t>(n));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buf += w;
    n -= w;
  }
  return true;
}

} // namespace

tal_status tal_opendir(const char *path, const char *pattern) {
  if (reader.dir) return TAL_DIR_ALREADY_OPEN;
  snprintf(reader.pattern, sizeof reader.pattern, "%.80s", pattern ? pattern : "*");
  snprintf(reader.prefix, sizeof reader.prefix, "%.119s", path ? path : "");
  size_t n = strlen(reader.prefix);
  // The prefix must end in a slash because tal_readdir puts the entry name straight after it.
  // "/tmp" becomes "/tmp/" with length 5; a null or empty path becomes "/". The limit of 118
  // leaves room for the slash and the terminator.
  if ((n == 0 || reader.prefix[n - 1] != '/') && n <= 118) {
    reader.prefix[n++] = '/';
    reader.prefix[n] = '\0';
  }
  reader.prefixLength = static_cast<int>(n);
  reader.dir = opendir(reader.prefix);
  if (!reader.dir) return tal_errno_status_args(errno, 1, path ? path : "");
  return TAL_SUCCESS;
}

// Success with found at 0 marks the end of the directory. Otherwise buffer holds prefix and name,
// and prefixLength is the offset of the bare name within it.
tal_status tal_readdir(char *buffer, int size, int *prefixLength, int *found) {
  *found = 0;
  if (!reader.dir) return TAL_DIR_NOT_OPEN;
  // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (dirent *e = readdir(reader.dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (!lWildcardMatch(reader.pattern, e->d_name)) continue;
    if (size > 0) snprintf(buffer, static_cast<size_t>(size), "%s%s", reader.prefix, e->d_name);
    *prefixLength = reader.prefixLength;
    *found = 1;
    return TAL_SUCCESS;
  }
  return errno ? tal_errno_status_args(errno, 1, "tal_readdir()") : TAL_SUCCESS;
}

tal_status tal_closedir() {
  if (!reader.dir) return TAL_DIR_NOT_OPEN;
  int r = closedir(reader.dir);
  int err = errno;
  // The handle is dropped even when closedir fails, so a new scan can be opened.
  reader.dir = nullptr;
  return r == 0 ? TAL_SUCCESS : tal_errno_status_args(err, 1, "tal_closedir()");
}

tal_status iRemoveFile(const char *path) {
  return unlink(path) == 0 ? TAL_SUCCESS : tal_errno_status_args(errno, 1, path);
}

// Works in batches of up to 40 names: collect, close the directory, then delete, so that no entry
// is removed while the scan is running. 95 matches take passes of 40, 40 and 15. The first file
// that cannot be removed ends the work with its status.
tal_status iRemoveMatchingFiles(const char *path, const char *pattern) {
  static char names[40][200];
  for (;;) {
    tal_status st = tal_opendir(path, pattern);
    if (!tal_ok(st)) return st;
    int n = 0, found = 1, prefixLength = 0;
    while (n < 40) {
      st = tal_readdir(names[n], sizeof names[n], &prefixLength, &found);
      if (!tal_ok(st) || !found) break;
      n++;
    }
    tal_status closed = tal_closedir();
    if (!tal_ok(st)) return st;
    if (!tal_ok(closed)) return closed;
    for (int i = n - 1; i >= 0; i--) {
      st = iRemoveFile(names[i]);
      if (!tal_ok(st)) return st;
    }
    // found is still 1 when the batch filled up before the directory ended, and then another pass
    // is needed.
    if (!found || n == 0) return TAL_SUCCESS;
  }
}

tal_status iCopyFile(const char *destination, const char *source, bool overwrite, int (*abortFn)()) {
  int in = -1, out = -1;
  tal_status st = openRead(source, &in);
  if (!tal_ok(st)) return st;
  st = openWrite(destination, overwrite, &out);
  if (!tal_ok(st)) {
    close(in);
    return st;
  }
  char block[4096];
  bool any = false;
  for (;;) {
    ssize_t n = read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      st = tal_errno_status_args(errno, 1, source);
      break;
    }
    if (n == 0) {
      // An empty source is the source's read failure.
      if (!any) st = tal_errno_status_args(EIO, 1, source);
      break;
    }
    any = true;
    if (!writeAll(out, block, n)) {
      st = tal_errno_status_args(errno, 1, destination);
      break;
    }
    // Asked after each written block. A nonzero answer ends the copy with the status still success
    // and the blocks written so far left in the destination.
    if (abortFn && abortFn() != 0) break;
  }
  // The destination's close is checked too, as some file systems report a failed write only there.
  if (close(out) != 0) st = tal_errno_status_args(errno, 1, destination);
  if (close(in) != 0) st = tal_errno_status_args(errno, 1, source);
  return st;
}

// Copies at most the first length bytes with a single read; a shorter source gives a shorter copy.
// A length of 0 succeeds without opening or creating either file.
tal_status tal_copy_partial_file(const char *destination, const char *source, bool overwrite, int length) {
  if (length == 0) return TAL_SUCCESS;
  void *buffer = nullptr;
  tal_status st = tal_malloc(length, &buffer);
  if (!tal_ok(st)) return tal_status_args(st, 1, "tal_copy_partial_file()");
  int in = -1, out = -1;
  st = openRead(source, &in);
  if (tal_ok(st)) {
    st = openWrite(destination, overwrite, &out);
    if (tal_ok(st)) {
      ssize_t n;
      do n = read(in, buffer, static_cast<size_t>(length));
      while (n < 0 && errno == EINTR);
      if (n <= 0) st = tal_errno_status_args(n < 0 ? errno : EIO, 1, source);
      else if (!writeAll(out, static_cast<char *>(buffer), n)) st = tal_errno_status_args(errno, 1, destination);
      // An earlier error is kept in preference to one from closing.
      if (close(out) != 0 && tal_ok(st)) st = tal_errno_status_args(errno, 1, destination);
    }
    if (close(in) != 0 && tal_ok(st)) st = tal_errno_status_args(errno, 1, source);
  }
  tal_status freed = tal_free(buffer);
  if (!tal_ok(freed)) tal_report_status_short(tal_status_args(freed, 1, "tal_copy_partial_file"));
  return st;
}

bool lWildcardMatch(const char *pattern, const char *name) {
  for (; *name; name++, pattern++) {
    if (!*pattern) return false;
    if (*pattern == '*') {
      // Lets the star take nothing, then one character more each time, until the rest of the
      // pattern fits. For "a*c" and "abc", "c" fails against "bc" and then matches "c".
      for (const char *rest = name; *rest; rest++)
        if (lWildcardMatch(pattern + 1, rest)) return true;
      // The star may also take the whole rest of the name.
      return lWildcardMatch(pattern + 1, "");
    }
    if (*pattern != '?' && *pattern != *name) return false;
  }
  while (*pattern == '*') pattern++;
  // The name is used up, so the pattern may have nothing left but stars; "*" therefore matches an
  // empty name.
  return *pattern == '\0';
}

// qsort hands over pointers to the array's elements, which are themselves char pointers, hence the
// extra dereference.
int iFileNameCompare(const void *a, const void *b) {
  int r = strcmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
  return sortAscending ? r : -r;
}

// Returns the names up to their first dot, each preceded by a blank: "b.x" and "a.y" give " a b".
// Entries without a dot are skipped, and equal base names are all kept. A directory that cannot be
// opened gives an empty text.
char *sfilelist(const char *path, const char *pattern, bool ascending) {
  sortAscending = ascending;
  size_t capacity = 240;
  char *text = static_cast<char *>(malloc(capacity));
  if (!text) {
    tal_report_status_short(tal_errno_status_args(errno ? errno : ENOMEM, 3, "sfilelist(%s, %s)", path, pattern));
    return const_cast<char *>(kEmpty);
  }
  text[0] = '\0';
  if (!tal_ok(tal_opendir(path, pattern))) return text;
  size_t used = 0;
  char entry[400];
  int prefixLength = 0, found = 0;
  while (tal_ok(tal_readdir(entry, sizeof entry, &prefixLength, &found)) && found) {
    char *name = entry + prefixLength;
    char *dot = strchr(name, '.');
    if (!dot) continue;
    *dot = '\0';
    size_t n = strlen(name);
    // An entry needs n + 2 bytes: blank, name and terminator. More than 80 bytes are also kept
    // spare, so with 160 of 240 used the buffer grows to 480.
    while (capacity - used <= 80 || capacity - used <= n + 2) {
      char *grown = static_cast<char *>(realloc(text, capacity + 240));
      if (!grown) break;  // keep the names collected so far
      text = grown;
      capacity += 240;
    }
    if (capacity - used <= n + 2) break;
    text[used++] = ' ';
    memcpy(text + used, name, n + 1);
    used += n;
  }
  tal_closedir();
  if (used == 0) return text;

  // Split, sort, join again with the leading blank.
  int count = 0;
  // Every word follows at least one blank, so the count of blanks is enough room for the word
  // pointers, even when a name is empty or contains blanks itself.
  for (size_t i = 0; i < used; i++) count += text[i] == ' ';
  char **words = static_cast<char **>(malloc(sizeof(char *) * static_cast<size_t>(count)));
  char *copy = static_cast<char *>(malloc(used + 1));
  if (!words || !copy) {
    free(words);
    free(copy);
    return text;
  }
  memcpy(copy, text, used + 1);
  int k = 0;
  for (char *save = nullptr, *w = strtok_r(copy, " ", &save); w && k < count; w = strtok_r(nullptr, " ", &save))
    words[k++] = w;
  qsort(words, static_cast<size_t>(k), sizeof(char *), iFileNameCompare);
  // The words point into copy, so text can be overwritten in place; the joined result is never
  // longer than what it replaces.
  size_t at = 0;
  for (int i = 0; i < k; i++) {
    text[at++] = ' ';
    size_t n = strlen(words[i]);
    memcpy(text + at, words[i], n);
    at += n;
  }
  text[at] = '\0';
  free(words);
  free(copy);
  return text;
}

int16_t iSwap16(int16_t value) {
  // Going through unsigned keeps the right shift from dragging the sign bit along: -256 (0xFF00)
  // becomes 255 (0x00FF).
  uint16_t u = static_cast<uint16_t>(value);
  return static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
}

void swap2Bytes(void *p) {
  auto *b = static_cast<uint8_t *>(p);
  uint8_t t = b[0];
  b[0] = b[1];
  b[1] = t;
}

void swap4Bytes(void *p) {
  auto *b = static_cast<uint8_t *>(p);
  uint8_t t0 = b[0], t1 = b[1];
  b[0] = b[3];
  b[1] = b[2];
  b[2] = t1;
  b[3] = t0;
}

// Each element is read before it is written, so destination and source may be the same array.
void swap16Copy(int16_t *destination, const int16_t *source, int count) {
  for (int i = 0; i < count; i++) destination[i] = iSwap16(source[i]);
}

// count is in pairs, not bytes: 3 swaps 6 bytes. Access is bytewise, so p needs no alignment.
void swap2ByteArray(void *p, int count) {
  auto *b = static_cast<uint8_t *>(p);
  for (int i = 0; i < count; i++) swap2Bytes(b + 2 * i);
}
