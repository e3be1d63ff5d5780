// Read batches and the runner: lines of a stream or of a memory text become
// sorted entries, and a descriptor runs over the input batch by batch.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "setup_internal.h"
#include "tal/setup.h"

using namespace lim_detail;

namespace {

// Characters of a line without its line end: a final LF, and a CR before it.
size_t entry_length(const char *text, size_t n) {
  if (n > 0 && text[n - 1] == '\n') {
    n--;
    if (n > 0 && text[n - 1] == '\r') n--;
  }
  return n;
}

enum LineResult { LINE_OK, LINE_END, LINE_ERROR, LINE_LONG };

// One line of a stream into text (LIM_LINE_SIZE bytes): the line, its line
// end and two NULs, so the value of a line without separator reads as empty.
// A line of more than LIM_ENTRY_MAX characters before its line end is
// LINE_LONG: its start is kept (for the key) and the rest swallowed, never
// a new entry.  ended says whether the line had its line end (only the last
// line of an input can lack one).
LineResult stream_line(FILE *in, char *text, bool *ended) {
  constexpr int HELD = LIM_ENTRY_MAX + 1;   // one more shows the line too long
  int n = 0;
  int c = 0;
  bool lf = false;
  while ((c = getc_unlocked(in)) != EOF) {
    if (c == '\n') {
      text[n++] = '\n';
      lf = true;
      break;
    }
    if (n == HELD) {
      while (c != '\n' && c != EOF) c = getc_unlocked(in);
      text[LIM_ENTRY_MAX] = 0;
      return ferror(in) ? LINE_ERROR : LINE_LONG;
    }
    text[n++] = static_cast<char>(c);
  }
  text[n] = 0;
  text[n + 1] = 0;
  *ended = lf;
  if (!lf && ferror(in)) return LINE_ERROR;
  if (n == 0) return LINE_END;
  if (entry_length(text, static_cast<size_t>(n)) > static_cast<size_t>(LIM_ENTRY_MAX)) {
    text[LIM_ENTRY_MAX] = 0;
    return LINE_LONG;
  }
  return LINE_OK;
}

LineResult mem_line(lim_memStream *in, char *text, bool *ended) {
  if (!in || in->remaining <= 0 || !in->next) return LINE_END;
  auto avail = static_cast<size_t>(in->remaining);
  const char *nl = static_cast<const char *>(memchr(in->next, '\n', avail));
  size_t len = nl ? static_cast<size_t>(nl - in->next) + 1 : avail;
  *ended = nl != nullptr;
  LineResult r = LINE_OK;
  size_t take = len;
  if (entry_length(in->next, len) > static_cast<size_t>(LIM_ENTRY_MAX)) {
    take = LIM_ENTRY_MAX;
    r = LINE_LONG;
  }
  memcpy(text, in->next, take);
  text[take] = 0;
  text[take + 1] = 0;
  in->next += len;
  in->remaining -= static_cast<int32_t>(len);
  return r;
}

// The key of a line: up to the first "=" or white-space character.
size_t key_length(const char *text) {
  size_t n = 0;
  while (text[n] && text[n] != '=' && !is_space(static_cast<unsigned char>(text[n]))) n++;
  return n;
}

// A refused line, named by its key (never its value: it may be a password)
// and its line number.  A file read says it in the file's report; any other
// read says it here, at once.
tal_status refuse_line(const char *text, long line) {
  char t[81];
  const size_t n = key_length(text);
  char at[32];
  snprintf(at, sizeof at, ", line %ld", line);
  const size_t room = sizeof t - 1 - strlen(at);
  if (n <= room) snprintf(t, sizeof t, "%.*s%s", static_cast<int>(n), text, at);
  else snprintf(t, sizeof t, "%.*s...%s", static_cast<int>(room - 3), text, at);
  tal_status st = tal_status_args(LIM_LINE_TOO_LONG, 1, t);
  if (!g_fileRead) tal_report_status_short(st);
  return st;
}

} // namespace

namespace lim_detail {
thread_local ReadStats g_readStats;
thread_local bool g_fileRead;
}

namespace {

// The batch being read, the line number (from 1) of each of its entries,
// and which of them hold keys of members that a selector passed over.
thread_local const lim_entries *g_batch;
thread_local long g_entryLine[LIM_BATCH];
thread_local bool g_entryPassedOver[LIM_BATCH];
// Entries of the batch noted as values that their fields could not take
// (an older key that feeds several fields is noted once).
thread_local bool g_entryBad[LIM_BATCH];
// The entry of the last batch read whose line has no line end (the last
// line of the input), or -1.  Many editors leave no line end after the
// last line: such an entry is taken like any other, and only one that the
// reader could not take whole says that the input was cut short.
thread_local int g_unendedEntry = -1;

// Keeps a key for a report; one longer than the room keeps its start,
// marked with "...", so that no report names a key the file does not hold.
void hold_key(char *held, size_t size, const char *key, size_t keyLength) {
  if (keyLength < size) {
    memcpy(held, key, keyLength);
    held[keyLength] = 0;
  } else {
    memcpy(held, key, size - 4);
    memcpy(held + size - 4, "...", 4);
  }
}

void note_line(LineList *list, const char *key, size_t keyLength, long line) {
  if (list->count < LineList::SHOWN) list->line[list->count] = line;
  if (list->count == 0) hold_key(list->firstKey, sizeof list->firstKey, key, keyLength);
  list->count++;
}

void note_line(LineList *list, const char *key, long line) { note_line(list, key, strlen(key), line); }

// Index of e in the running batch, or -1.
int entry_index(const lim_entry *e) {
  if (!g_batch || e < g_batch->entry || e >= g_batch->entry + g_batch->count) return -1;
  return static_cast<int>(e - g_batch->entry);
}

long entry_line(const lim_entry *e) {
  const int k = entry_index(e);
  return k < 0 ? 0 : g_entryLine[k];
}

// Whether another entry of the batch with the same key was taken: a key
// given twice names its field, though only one of the two was stored.
bool repeats_a_taken_key(const lim_entries *batch, int k) {
  for (int j = 0; j < batch->count; j++)
    if (j != k && batch->entry[j].used && strcmp(batch->entry[j].text, batch->entry[k].text) == 0) return true;
  return false;
}

// An entry that no field took and whose key names no field: neither a
// repeated key nor one of a member that a selector passed over.
bool names_no_field(const lim_entries *batch, int k) {
  if (batch->entry[k].used || g_entryPassedOver[k]) return false;
  for (int j = 0; j < batch->count; j++)
    if (j != k && g_entryPassedOver[j] && strcmp(batch->entry[j].text, batch->entry[k].text) == 0) return false;
  return !repeats_a_taken_key(batch, k);
}

} // namespace

void lim_detail::note_open_quote(const lim_entry *e) {
  // A last line without its line end that ends inside a quoted string was
  // cut short there: said as that, once.
  if (g_unendedEntry >= 0 && entry_index(e) == g_unendedEntry) g_readStats.cut = true;
  else note_line(&g_readStats.openQuote, e->text, entry_line(e));
}

void lim_detail::note_bad_number(const lim_entry *e, double kept) {
  const int k = entry_index(e);
  if (k >= 0) {
    if (g_entryBad[k]) return;
    g_entryBad[k] = true;
  }
  BadNumbers &b = g_readStats.badNumber;
  const long line = entry_line(e);
  if (b.count < BadNumbers::SHOWN) {
    BadNumber &n = b.shown[b.count];
    n.line = line;
    hold_key(n.key, sizeof n.key, e->text, strlen(e->text));
    const char *v = entry_value(e);
    size_t len = strcspn(v, "\r\n");
    while (len > 0 && is_space(static_cast<unsigned char>(v[len - 1]))) len--;
    hold_key(n.value, sizeof n.value, v, len);
    n.kept = kept;
  } else {
    note_line(&b.rest, e->text, line);
  }
  b.count++;
}

void lim_detail::note_passed_over(const lim_entry *e) {
  const int k = entry_index(e);
  if (k >= 0) g_entryPassedOver[k] = true;
}

int lim_compareNames(const void *a, const void *b) {
  return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

lim_entry *lim_findEntry(lim_entries *entries, const char *key) {
  if (!entries || entries->count <= 0) return nullptr;
  auto hit = static_cast<char **>(bsearch(&key, entries->byName, static_cast<size_t>(entries->count),
                                          sizeof(char *), lim_compareNames));
  if (!hit) return nullptr;
  return reinterpret_cast<lim_entry *>(*hit - offsetof(lim_entry, text));
}

tal_status setup_limits(lim_entries *entries, void *input, int mode) {
  entries->count = 0;
  errno = 0;
  g_unendedEntry = -1;
  bool memory = mode == LIM_MODE_MEMORY;
  auto *stream = static_cast<FILE *>(input);
  if (!memory && stream) flockfile(stream);
  tal_status st = TAL_SUCCESS;
  while (entries->count < LIM_BATCH) {
    lim_entry *e = &entries->entry[entries->count];
    e->used = 0;
    e->text[LIM_LINE_SIZE - 1] = 0;
    LineResult r = LINE_END;
    bool ended = true;
    if (memory) r = mem_line(static_cast<lim_memStream *>(input), e->text, &ended);
    else if (stream) r = stream_line(stream, e->text, &ended);
    if (r == LINE_END) break;
    if (r == LINE_ERROR) {
      st = tal_errno_status_args(errno ? errno : EIO, 1, "setup_limits()");
      break;
    }
    ReadStats &rs = g_readStats;
    rs.lines++;
    // The first character says what a line is, whatever its length: a
    // comment of any length is read in silence, only an entry can be too
    // long.
    auto c0 = static_cast<unsigned char>(e->text[0]);
    if (is_space(c0) || c0 == '#') {
      // A comment: a blank line, an indented line or a "#" line.
      continue;
    }
    if (!is_graph(c0)) {
      // Also passed over, but a line that begins with a control character
      // or a byte above 126 is no text that anyone wrote here: damage.
      note_line(&rs.junk, "", rs.lines);
      continue;
    }
    if (r == LINE_LONG) {
      note_line(&rs.tooLong, e->text, key_length(e->text), rs.lines);
      entries->refused = refuse_line(e->text, rs.lines);
      continue;
    }
    if (!ended) g_unendedEntry = entries->count;
    for (char *p = e->text; *p; p++) {
      if (*p == '=' || is_space(static_cast<unsigned char>(*p))) {
        *p = 0;
        break;
      }
    }
    g_readStats.entries++;
    hold_key(g_readStats.lastKey, sizeof g_readStats.lastKey, e->text, strlen(e->text));
    g_entryLine[entries->count] = rs.lines;
    entries->count++;
  }
  if (!memory && stream) funlockfile(stream);
  if (!tal_ok(st)) return st;
  for (int k = 0; k < entries->count; k++) entries->byName[k] = entries->entry[k].text;
  qsort(entries->byName, static_cast<size_t>(entries->count), sizeof(char *), lim_compareNames);
  return TAL_SUCCESS;
}

tal_status lim_runDescriptor(const char *structName, void *object, int mode, void *io,
                             lim_descriptor descriptor) {
  if (mode < 0 || mode == 5 || mode > LIM_MODE_MEMORY) return tal_status_args(LIM_BAD_MODE, 2, "%d", mode);
  if (mode < LIM_MODE_READ) {
    tal_status st = descriptor(structName, object, mode, structName, io);
    if (io && mode >= LIM_MODE_CHECK) fflush(static_cast<FILE *>(io));
    return st;
  }
  // One batch, allocated once per read: its memory does not grow with the input.
  std::unique_ptr<lim_entries> batch(new (std::nothrow) lim_entries);
  if (!batch) return tal_errno_status_args(ENOMEM, 1, "lim_runDescriptor()");
  batch->refused = TAL_SUCCESS;
  long total = 0;
  g_readStats = ReadStats{};
  tal_status st = setup_limits(batch.get(), io, mode);
  bool strict = mode == LIM_MODE_STRICT || mode == LIM_MODE_SELECTIVE;
  while (tal_ok(st) && batch->count > 0) {
    total += batch->count;
    g_batch = batch.get();
    memset(g_entryPassedOver, 0, sizeof g_entryPassedOver);
    memset(g_entryBad, 0, sizeof g_entryBad);
    st = descriptor(structName, object, mode, structName, batch.get());
    g_batch = nullptr;
    for (int k = 0; k < batch->count; k++) {
      g_readStats.used += batch->entry[k].used ? 1 : 0;
      if (!names_no_field(batch.get(), k)) continue;
      // A last line without its line end whose key names no field may be
      // a key cut short: said as that, once.
      if (k == g_unendedEntry) g_readStats.cut = true;
      else note_line(&g_readStats.unknown, batch->entry[k].text, g_entryLine[k]);
    }
    if (tal_ok(st) && strict) {
      // A key of a member that the selector did not choose is refused here
      // like any key that no field looked up; a repeated key is not.
      for (int k = 0; k < batch->count; k++) {
        if (!batch->entry[k].used && !repeats_a_taken_key(batch.get(), k)) {
          st = tal_status_args(LIM_UNUSED_KEY, 1, batch->entry[k].text);
          tal_report_status_short(st);
          break;
        }
      }
    }
    if (tal_ok(st)) st = setup_limits(batch.get(), io, mode);
  }
  if (strict && total == 0) return LIM_NO_ENTRIES;
  if (tal_ok(st) && !tal_ok(batch->refused)) return batch->refused;
  return st;
}
