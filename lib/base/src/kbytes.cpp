// Kilobyte size totals and the sorted stem listing of a directory.
#include "tal/kbytes.h"

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>

#include "tal/status.h"

// Keeps a byte total as a pair of kilobytes and remaining bytes, and builds a blank-separated list
// of file name stems. sfilelist collects the stems unsorted in one growing buffer, then sorts
// pointers into a copy and writes the result back over the same buffer, which the caller must
// free.
void kbytes_add(int32_t *total, int64_t count) {
  int32_t rem = total[1] & 0x3FF;
  rem += static_cast<int32_t>(count & 0x3FF);
  total[0] += static_cast<int32_t>(count >> 10);
  // With 1000 bytes held and 1100 added, the remainder is 1000 + 76 = 1076, so one more kilobyte
  // is carried and 52 stay.
  if (rem >= 1024) {
    total[0] += 1;
    rem &= 0x3FF;
  }
  total[1] = rem;
}

int64_t kbytes_value(const int32_t *total) { return static_cast<int64_t>(total[0]) * 1024 + total[1]; }

namespace {

// qsort passes no context to its comparison, so sfilelist leaves the direction here.
int g_ascending = 1;

int stem_compare(const void *a, const void *b) {
  int c = strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
  return g_ascending ? c : -c;
}

} // namespace

char *sfilelist(const char *dir, const char *pattern, int ascending) {
  g_ascending = ascending;
  size_t cap = 240, len = 0;
  char *text = static_cast<char *>(malloc(cap));
  if (!text) {
    tal_report_status_short(tal_errno_status_args(errno, 3, "sfilelist(%s, %s)", dir, pattern));
    return nullptr;
  }
  text[0] = 0;
  DIR *d = opendir(dir);
  // A directory that cannot be opened gives an empty string; null is kept for memory failures.
  if (!d) return text;
  int count = 0;
  while (dirent *e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    if (fnmatch(pattern, e->d_name, FNM_PERIOD) != 0) continue;
    const char *dot = strchr(e->d_name, '.');
    // The stem ends at the first dot, so "a.b.c" gives "a"; names without a dot or starting with
    // one are left out.
    if (!dot || dot == e->d_name) continue;
    size_t n = static_cast<size_t>(dot - e->d_name);
    if (n > 79) n = 79;   // names are held in 80 bytes
    // A blank, 79 name bytes and the terminator need 81 bytes.
    while (cap - len <= 81 || cap - len <= n + 2) {
      char *bigger = static_cast<char *>(realloc(text, cap + 240));
      if (!bigger) {
        tal_report_status_short(tal_errno_status_args(errno, 3, "sfilelist(%s, %s)", dir, pattern));
        free(text);
        closedir(d);
        return nullptr;
      }
      text = bigger;
      cap += 240;
    }
    text[len++] = ' ';
    memcpy(text + len, e->d_name, n);
    len += n;
    text[len] = 0;
    ++count;
  }
  closedir(d);
  if (count == 0) return text;
  char **rows = static_cast<char **>(malloc(sizeof(char *) * static_cast<size_t>(count)));
  char *copy = static_cast<char *>(malloc(len + 1));
  if (!rows || !copy) {
    free(rows);
    free(copy);
    return text;   // unsorted, with its leading blank
  }
  memcpy(copy, text, len + 1);
  int k = 0;
  for (char *p = strtok(copy, " "); p && k < count; p = strtok(nullptr, " ")) rows[k++] = p;
  qsort(rows, static_cast<size_t>(k), sizeof(char *), stem_compare);
  len = 0;
  for (int i = 0; i < k; ++i) {
    if (i) text[len++] = ' ';
    size_t n = strlen(rows[i]);
    memcpy(text + len, rows[i], n);
    len += n;
  }
  text[len] = 0;
  free(rows);
  free(copy);
  return text;
}
