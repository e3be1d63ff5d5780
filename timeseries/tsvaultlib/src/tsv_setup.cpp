// The archive setup structure tsvaultlib_setup: its descriptor (numbers
// rounded half up through the typed stores) and setup_tsvaultlib.conf.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tal/setup.h"
#include "tal/setup_file.h"
#include "tal/setup_round.h"
#include "tsvaultlib.h"

namespace {

// One number field: its key, limits, default and typed store.
struct tsvNumber {
  const char *name;
  size_t offset;
  double def, min, max;
  int kind;   // 0 int32, 1 uint8, 2 int16, 3 float
};

constexpr tsvNumber NUMBERS[] = {
    {"iInventorySize", offsetof(tsvaultlib_setup, iInventorySize), 10000, TSV_INVENTORY_MIN, TSV_INVENTORY_MAX, 0},
    {"lPlaybackRepeat", offsetof(tsvaultlib_setup, lPlaybackRepeat), 1, 0, 1, 1},
    {"iPlaybackVersion", offsetof(tsvaultlib_setup, iPlaybackVersion), 0, 0, 99, 2},
    {"fPlaybackSpeed", offsetof(tsvaultlib_setup, fPlaybackSpeed), 1, TSV_SPEED_MIN, TSV_SPEED_MAX, 3},
    {"fPlaybackPause", offsetof(tsvaultlib_setup, fPlaybackPause), 1, 0, 10, 3},
};

double load_number(const uint8_t *base, const tsvNumber &n) {
  const uint8_t *p = base + n.offset;
  switch (n.kind) {
  case 0: { int32_t v; memcpy(&v, p, 4); return v; }
  case 1: return *p;
  case 2: { int16_t v; memcpy(&v, p, 2); return v; }
  default: { float v; memcpy(&v, p, 4); return v; }
  }
}

void store_number(uint8_t *base, const tsvNumber &n, double value) {
  uint8_t *p = base + n.offset;
  switch (n.kind) {
  case 0: setup_round_int32(p, value); break;
  case 1: setup_round_uint8(p, value); break;
  case 2: setup_round_int16(p, value); break;
  default: setup_store_float(p, value); break;
  }
}

// A limit or default as the setup engine's lines give numbers: %G, whatever
// the locale.
struct gText {
  char text[32];
  explicit gText(double v) {
    auto r = std::to_chars(text, text + sizeof text - 1, v, std::chars_format::general, 6);
    *r.ptr = 0;
    for (char *c = text; *c; ++c)
      if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
};
// A float field may hold NaN ("nan" in the file), which no comparison puts
// outside its limits: the check and the repair take it as out of range, with
// the setup engine's lines.
void check_nan(const tsvNumber &n, const char *key, FILE *stream, tal_status *st) {
  *st = tal_status_args(LIM_OUT_OF_RANGE, 1, key);
  if (stream) fprintf(stream, "%s = NAN  (range %s to %s)\n", key, gText(n.min).text, gText(n.max).text);
}
double repair_nan(const tsvNumber &n, const char *key, FILE *stream) {
  if (stream) fprintf(stream, "%s changed from NAN to %s\n", key, gText(n.def).text);
  return n.def;
}

void visit_number(uint8_t *base, const tsvNumber &n, int mode, const char *prefix, void *io, tal_status *st) {
  const char *key = lim_fieldName(prefix, n.name, 0, 0);
  FILE *stream = static_cast<FILE *>(io);
  const double value = mode == LIM_MODE_CHECK || mode == LIM_MODE_REPAIR ? load_number(base, n) : 0;
  switch (mode) {
  case LIM_MODE_MIN: store_number(base, n, n.min); break;
  case LIM_MODE_MAX: store_number(base, n, n.max); break;
  case LIM_MODE_DEFAULT: store_number(base, n, n.def); break;
  case LIM_MODE_CHECK:
    if (std::isnan(value)) check_nan(n, key, stream, st);
    else lim_checkRange(value, n.min, n.max, key, stream, st);
    break;
  case LIM_MODE_REPAIR:
    store_number(base, n, std::isnan(value) ? repair_nan(n, key, stream)
                                            : lim_repairRange(value, n.min, n.max, n.def, key, stream));
    break;
  case LIM_MODE_WRITE:
  case LIM_MODE_COMPARE:
    if (stream) lim_writeNumber(stream, key, load_number(base, n));
    break;
  default: {
    lim_entry *e = lim_findEntry(static_cast<lim_entries *>(io), key);
    if (e) store_number(base, n, lim_readNumber(load_number(base, n), n.min, n.max, key, e, st, mode, 0));
    break;
  }
  }
}

void visit_string(char *text, int size, const char *def, const char *key, int mode, void *io, tal_status *st) {
  FILE *stream = static_cast<FILE *>(io);
  switch (mode) {
  case LIM_MODE_DEFAULT:
    memset(text, 0, static_cast<size_t>(size));
    strncpy(text, def, static_cast<size_t>(size - 1));
    break;
  case LIM_MODE_CHECK: lim_checkString(text, size, stream, key, false); break;
  case LIM_MODE_REPAIR: lim_checkString(text, size, stream, key, true); break;
  case LIM_MODE_WRITE:
  case LIM_MODE_COMPARE: lim_writeString(text, size, stream, key, 0); break;
  case LIM_MODE_READ:
  case LIM_MODE_STRICT:
  case LIM_MODE_SELECTIVE:
  case LIM_MODE_MEMORY: {
    lim_entry *e = lim_findEntry(static_cast<lim_entries *>(io), key);
    if (e) {
      lim_readString(text, size - 1, e, st, mode, 0);
      text[size - 1] = 0;
    }
    break;
  }
  default: break;
  }
}

} // namespace

tal_status tsvaultlib_setup_desc(const char *structName, void *object, int mode, const char *prefix, void *io) {
  if (strcmp(structName, TSV_SETUP_STRUCT) != 0) return tal_status_args(LIM_BAD_STRUCT, 1, structName);
  auto *s = static_cast<tsvaultlib_setup *>(object);
  auto *base = static_cast<uint8_t *>(object);
  tal_status st = TAL_SUCCESS;
  // File order: sVersion, the numbers, sDirectory, sDirectoryList[0..7].
  visit_string(s->sVersion, sizeof s->sVersion, "", lim_fieldName(prefix, "sVersion", 0, 0), mode, io, &st);
  for (const tsvNumber &n : NUMBERS) visit_number(base, n, mode, prefix, io, &st);
  visit_string(s->sDirectory, sizeof s->sDirectory, "/usr/tavo_data/tsvault/",
               lim_fieldName(prefix, "sDirectory", 0, 0), mode, io, &st);
  for (int i = 0; i < 8; ++i)
    visit_string(s->sDirectoryList[i], sizeof s->sDirectoryList[i], "",
                 lim_fieldName(prefix, "sDirectoryList[idim1]", i, 0), mode, io, &st);
  return st;
}

tal_status tsvaultlib_setup_bind(const char *structName, void *object, int mode, void *io) {
  return lim_runDescriptor(structName, object, mode, io, tsvaultlib_setup_desc);
}

tal_status TsVaultLibReadSetup(TsVaultLibHandle *, const char *host, tsvaultlib_setup *setup) {
  memset(setup, 0, sizeof *setup);
  return lim_readFile(host, TSV_SETUP_FILE, TSV_SETUP_STRUCT, setup, tsvaultlib_setup_bind);
}

tal_status TsVaultLibWriteSetup(const char *host, const tsvaultlib_setup *setup) {
  tsvaultlib_setup copy;
  memcpy(&copy, setup, sizeof copy);
  memset(copy.sVersion, 0, sizeof copy.sVersion);
  strncpy(copy.sVersion, "8.09", sizeof copy.sVersion - 1);
  return lim_writeFile(host, TSV_SETUP_FILE, TSV_SETUP_STRUCT, &copy, tsvaultlib_setup_bind);
}
