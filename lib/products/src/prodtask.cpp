// Task-name suffixes (_X, _AB, _ABC ...), the task name a product takes
// from its ingest volume, lookups in the site list, and the level label.
#include <cstdio>
#include <cstring>

#include "tal/dtnames.h"
#include "tal/prodtype.h"
#include "tal/setup_site.h"

namespace {

// Expands task-name suffixes into the names they stand for, gives a product the task name of its
// ingest volume, looks sites up by name, code or index, and builds a short level label. Task names
// are blank-padded fields without a terminator, so their length is found by trimming; site fields
// may fill their width without one. In the site searches index 0 doubles as the answer for no
// match.
constexpr int kTask = 12;

// Length of a blank-padded field of n characters without its trailing blanks.
int trimmed(const char *s, int n) {
  while (n > 0 && s[n - 1] == ' ') n--;
  return n;
}

bool ends(const char *s, int n, const char *tail) {
  const int k = static_cast<int>(strlen(tail));
  return n >= k && memcmp(s + n - k, tail, static_cast<size_t>(k)) == 0;
}

// The text of a fixed character field (at most n bytes, terminated or not) equals text.
bool fieldIs(const char *field, int n, const char *text) {
  // strnlen stops at the field width, so a name that fills the field without a terminator still
  // compares correctly.
  const size_t len = strnlen(field, static_cast<size_t>(n));
  return len == strlen(text) && memcmp(field, text, len) == 0;
}

bool inUse(const site_list &s) { return s.site_name16[0] != '\0'; }

const char *copyOut(char *buffer, size_t size, const char *field, size_t n) {
  const size_t len = strnlen(field, n);
  const size_t k = len < size - 1 ? len : size - 1;
  memcpy(buffer, field, k);
  buffer[k] = '\0';
  return buffer;
}

}  // namespace

int iTaskNameExpand(const char *name, char *names, int32_t *baseLength) {
  // names is cleared before name is read, so the two buffers must not overlap.
  memset(names, ' ', 3 * kTask);
  memcpy(names, name, kTask);
  int count = 1, base = 0;
  const int n = trimmed(name, kTask);
  // Lays a suffix over a fresh copy of the name, so the text must cover the old suffix in full;
  // shorter ones carry blanks for that.
  auto put = [&](int k, int at, const char *text) {
    memcpy(names + k * kTask, name, kTask);
    memcpy(names + k * kTask + at, text, strlen(text));
  };
  // At least one character must precede the suffix. The base is then 1 or more, which leaves 0
  // free to mean no suffix: "_X" alone stays as it is.
  if (n >= 3 && (ends(name, n, "_X") || ends(name, n, "_*"))) {
    count = 3;
    base = n - 2;
    put(0, base, "_A");
    put(1, base, "_B");
    put(2, base, "_C");
  } else if (n >= 3 && (ends(name, n, "_A") || ends(name, n, "_B") || ends(name, n, "_C"))) {
    base = n - 2;
  } else if (n >= 4 && (ends(name, n, "_AB") || ends(name, n, "_BC") || ends(name, n, "_AC"))) {
    const char a = name[n - 2], b = name[n - 1];
    // The blank wipes the second letter: STORM_AB gives STORM_A and STORM_B, with base 5.
    const char first[4] = {'_', a, ' ', '\0'}, second[4] = {'_', b, ' ', '\0'};
    count = 2;
    base = n - 3;
    put(0, base, first);
    put(1, base, second);
  } else if (n >= 5 && ends(name, n, "_ABC")) {
    count = 3;
    base = n - 4;
    put(0, base, "_A  ");
    put(1, base, "_B  ");
    put(2, base, "_C  ");
  }
  if (baseLength) *baseLength = base;
  return count;
}

void ProdTaskNameFromIngest(char *taskName, const char *ingestTaskName) {
  char names[3 * kTask];
  int32_t base = 0;
  iTaskNameExpand(taskName, names, &base);
  if (base == 0) {
    memcpy(taskName, ingestTaskName, kTask);
    return;
  }
  char out[2 * kTask + 1];
  // Takes the last two characters of the ingest name as its own suffix: STORM_B with a product
  // suffix _ABC becomes STORM_ABC.
  int k = trimmed(ingestTaskName, kTask) - 2;
  if (k < 0) k = 0;
  memcpy(out, ingestTaskName, static_cast<size_t>(k));
  const int end = trimmed(taskName, kTask);
  for (int i = base; i < end; i++) out[k++] = taskName[i];
  out[k] = '\0';
  memset(taskName, ' ', kTask);
  // Up to 10 characters plus a suffix of up to 4 can make 14, so the result is cut to the field of
  // 12.
  memcpy(taskName, out, static_cast<size_t>(k < kTask ? k : kTask));
}

const char *sSiteCodeOfName(const char *name, const site_setup *sites) {
  static char out[8];
  if (!sites) return strcpy(out, "XXX");
  // A name that is not found gives index 0, so the answer is then the code of site 0, not XXX.
  const int i = iSiteIndexOfName(name, sites);
  return copyOut(out, sizeof out, sites->sites[i].site_name3, sizeof sites->sites[i].site_name3);
}

int iSiteIndexOfName(const char *name, const site_setup *sites) {
  if (!sites || !name || !name[0]) return 0;
  for (int i = 1; i < SITE_COUNT; i++)
    if (fieldIs(sites->sites[i].site_name16, sizeof sites->sites[i].site_name16, name)) return i;
  return 0;
}

const char *sSiteNameOfCode(const char *code, const site_setup *sites) {
  static char out[24];
  const int i = iSiteIndexOfCode(code, sites);
  if (i == 0) return strcpy(out, "XXXXXXXXXXXXXXXX");
  return copyOut(out, sizeof out, sites->sites[i].site_name16, sizeof sites->sites[i].site_name16);
}

int iSiteIndexOfCode(const char *code, const site_setup *sites) {
  if (!sites || !code || !code[0]) return 0;
  for (int i = 1; i < SITE_COUNT; i++) {
    const site_list &s = sites->sites[i];
    // An entry with an empty name is passed over even if its code matches.
    if (inUse(s) && fieldIs(s.site_name3, sizeof s.site_name3, code)) return i;
  }
  return 0;
}

const char *sSiteNameOfIndex(int index, const site_setup *sites) {
  static char out[24];
  if (!sites || index < 0 || index >= SITE_COUNT || !inUse(sites->sites[index]))
    return strcpy(out, "XXXXXXXXXXXXXXXX");
  return copyOut(out, sizeof out, sites->sites[index].site_name16, sizeof sites->sites[index].site_name16);
}

const char *sSiteCodeOfIndex(int index, const site_setup *sites) {
  static char out[8];
  // Site 0 may answer its code even when its name is empty, unlike in sSiteNameOfIndex.
  if (!sites || index < 0 || index >= SITE_COUNT || (index != 0 && !inUse(sites->sites[index])))
    return strcpy(out, "XXX");
  return copyOut(out, sizeof out, sites->sites[index].site_name3, sizeof sites->sites[index].site_name3);
}

const char *sLevelDtypeLabel(uint32_t dataType, int number) {
  static char out[24];
  // Number 5 with type 2 gives 05dBZ, and 123 keeps its three digits. The call also overwrites the
  // buffer of sDtShortName.
  snprintf(out, sizeof out, "%2.2d%s", number, sDtShortName(dataType));
  return out;
}
