// The archive setup structure tsvaultlib_setup: its descriptor (numbers
// rounded half up through the typed stores) and setup_tsvaultlib.conf.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tal/setup.h"
#include "tal/setup_file.h"
#include "tal/setup_round.h"
#include "tsvaultlib.h"

namespace {

// The kind alone decides how many bytes load_number and store_number touch, so a new kind needs a
// case in both. repair_read treats every kind but KIND_FLOAT as an integer and rounds it.
enum tsvKind { KIND_INT32, KIND_UINT8, KIND_INT16, KIND_FLOAT };

// One number field: its key, limits, default and typed store.
struct tsvNumber {
  const char *name;
  // Nothing checks that the offset and the kind fit the same member: a wrong pair reads and writes
  // the bytes of its neighbours.
  size_t offset;
  double def, min, max;
  tsvKind kind;
};

// describe walks the rows in this order in every mode, so the row order is also the order of the
// numbers in a written file. A further number needs only a row here.
constexpr tsvNumber NUMBERS[] = {
    {"iInventorySize", offsetof(tsvaultlib_setup, iInventorySize), 10000, TSV_INVENTORY_MIN, TSV_INVENTORY_MAX, KIND_INT32},
    {"lPlaybackRepeat", offsetof(tsvaultlib_setup, lPlaybackRepeat), 1, 0, 1, KIND_UINT8},
    {"iPlaybackVersion", offsetof(tsvaultlib_setup, iPlaybackVersion), 0, 0, 99, KIND_INT16},
    {"fPlaybackSpeed", offsetof(tsvaultlib_setup, fPlaybackSpeed), 1, TSV_SPEED_MIN, TSV_SPEED_MAX, KIND_FLOAT},
    {"fPlaybackPause", offsetof(tsvaultlib_setup, fPlaybackPause), 1, 0, 10, KIND_FLOAT},
};

// A double holds each int32, uint8, int16 and float value exactly, so the checks compare the true
// value. The fields are copied out with memcpy because the base is a plain byte pointer.
double load_number(const uint8_t *base, const tsvNumber &n) {
  const uint8_t *p = base + n.offset;
  switch (n.kind) {
  case KIND_INT32: { int32_t v; memcpy(&v, p, 4); return v; }
  case KIND_UINT8: return *p;
  case KIND_INT16: { int16_t v; memcpy(&v, p, 2); return v; }
  case KIND_FLOAT: break;
  }
  float v;
  memcpy(&v, p, 4);
  return v;
}

void store_number(uint8_t *base, const tsvNumber &n, double value) {
  uint8_t *p = base + n.offset;
  switch (n.kind) {
  case KIND_INT32: setup_round_int32(p, value); break;
  case KIND_UINT8: setup_round_uint8(p, value); break;
  case KIND_INT16: setup_round_int16(p, value); break;
  case KIND_FLOAT: setup_store_float(p, value); break;
  }
}

// A value as read, repaired when what its field would take of it is outside
// its limits: an integer field takes it rounded half up (99.4 is 99, in
// range; 99.5 is not), before any narrowing.  Said with the file's value.
double repair_read(const tsvNumber &n, const char *key, double value, FILE *lines) {
  // With a minimum of 0, -0.5 gives floor(0.0) = 0 and is accepted, while -0.6 gives floor(-0.1) =
  // -1 and is repaired.
  const double taken = n.kind == KIND_FLOAT ? value : std::floor(value + 0.5);
  // A NaN fails both comparisons and so goes on to the repair. An accepted integer is returned
  // already rounded, which leaves the typed store nothing to change.
  if (taken >= n.min && taken <= n.max) return taken;
  return lim_repairRange(value, n.min, n.max, n.def, key, lines);
}

// A read that repairs each value as the file holds it, before it is stored
// (a number beyond its field would otherwise wrap or saturate into it
// unseen); its lines to `lines` when there is one.
struct ReadRepair {
  FILE *lines;
};

// What io points to depends on the mode: the parsed entries of the file when reading, otherwise a
// stdio stream. rr is set only by the repairing read and matters only in the reading branch.
void visit_number(uint8_t *base, const tsvNumber &n, int mode, const char *prefix, void *io, const ReadRepair *rr,
                  tal_status *st) {
  const char *key = lim_fieldName(prefix, n.name, 0, 0);
  FILE *stream = static_cast<FILE *>(io);
  switch (mode) {
  case LIM_MODE_MIN: store_number(base, n, n.min); break;
  case LIM_MODE_MAX: store_number(base, n, n.max); break;
  case LIM_MODE_DEFAULT: store_number(base, n, n.def); break;
  case LIM_MODE_CHECK: lim_checkRange(load_number(base, n), n.min, n.max, key, stream, st); break;
  case LIM_MODE_REPAIR: store_number(base, n, lim_repairRange(load_number(base, n), n.min, n.max, n.def, key, stream)); break;
  case LIM_MODE_WRITE:
  case LIM_MODE_COMPARE:
    // Without a stream the two output modes do nothing for a number.
    if (stream) lim_writeNumber(stream, key, load_number(base, n));
    break;
  // Every mode not named above counts as a read and takes io for the entry list, so a new mode of
  // another sort needs its own case before this one.
  default: {
    lim_entry *e = lim_findEntry(static_cast<lim_entries *>(io), key);
    // A key that the file does not hold leaves the field as it was and is no error here.
    if (!e) break;
    const double value = lim_readNumber(load_number(base, n), n.min, n.max, key, e, st, mode, 0);
    // The order matters: the repair sees the full double, and only then does the store narrow it.
    // A file value of 150 for iPlaybackVersion is over 99 and goes through lim_repairRange first.
    store_number(base, n, rr ? repair_read(n, key, value, rr->lines) : value);
    break;
  }
  }
}

// size is the whole array with its terminator, and def serves the default mode only. Strings have
// no limits, so the minimum and maximum modes fall to the empty default case and leave the text
// alone.
void visit_string(char *text, int size, const char *def, const char *key, int mode, void *io, const ReadRepair *rr,
                  tal_status *st) {
  FILE *stream = static_cast<FILE *>(io);
  switch (mode) {
  case LIM_MODE_DEFAULT:
    memset(text, 0, static_cast<size_t>(size));
    // At most size - 1 characters are copied over the zeroed array, so the last byte stays 0 even
    // when def is too long.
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
      // The read is given size - 1 characters, and this byte ends the text whatever the read left,
      // before lim_checkString looks at it.
      text[size - 1] = 0;
      if (rr) lim_checkString(text, size, rr->lines, key, true);
    }
    break;
  }
  default: break;
  }
}

// The one walk over the structure, shared by the plain descriptor (rr null) and the repairing one.
// All fields are visited even after one has set st, since nothing looks at it between the visits.
tal_status describe(const char *structName, tsvaultlib_setup *s, int mode, const char *prefix, void *io,
                    const ReadRepair *rr) {
  // The object arrives as an untyped pointer, so the name is the only check that it is this
  // structure, and it comes before any field is touched.
  if (strcmp(structName, TSV_SETUP_STRUCT) != 0) return tal_status_args(LIM_BAD_STRUCT, 1, structName);
  auto *base = reinterpret_cast<uint8_t *>(s);
  tal_status st = TAL_SUCCESS;
  // File order: sVersion, the numbers, sDirectory, sDirectoryList[0..7].
  visit_string(s->sVersion, sizeof s->sVersion, "", lim_fieldName(prefix, "sVersion", 0, 0), mode, io, rr, &st);
  for (const tsvNumber &n : NUMBERS) visit_number(base, n, mode, prefix, io, rr, &st);
  visit_string(s->sDirectory, sizeof s->sDirectory, "/usr/tavo_data/tsvault/",
               lim_fieldName(prefix, "sDirectory", 0, 0), mode, io, rr, &st);
  for (int i = 0; i < 8; ++i)
    visit_string(s->sDirectoryList[i], sizeof s->sDirectoryList[i], "",
                 lim_fieldName(prefix, "sDirectoryList[idim1]", i, 0), mode, io, rr, &st);
  return st;
}

// The object of a repairing read: the structure and the repair.
struct RepairingRead {
  // A pointer and not a copy, so the values land in the caller's structure.
  tsvaultlib_setup *setup;
  ReadRepair repair;
};
// The object here is a RepairingRead and not the setup itself, so this descriptor fits only a run
// started with one, as TsVaultLibReadSetupRepaired does. The const covers the wrapper; the setup
// it points to is written.
tal_status repairing_desc(const char *structName, void *object, int mode, const char *prefix, void *io) {
  const auto *r = static_cast<const RepairingRead *>(object);
  return describe(structName, r->setup, mode, prefix, io, &r->repair);
}
tal_status repairing_bind(const char *structName, void *object, int mode, void *io) {
  return lim_runDescriptor(structName, object, mode, io, repairing_desc);
}

} // namespace

// With no ReadRepair, a read stores what lim_readNumber returns without the repair step.
tal_status tsvaultlib_setup_desc(const char *structName, void *object, int mode, const char *prefix, void *io) {
  return describe(structName, static_cast<tsvaultlib_setup *>(object), mode, prefix, io, nullptr);
}

tal_status tsvaultlib_setup_bind(const char *structName, void *object, int mode, void *io) {
  return lim_runDescriptor(structName, object, mode, io, tsvaultlib_setup_desc);
}

// The handle is unnamed because it is not used: the result goes to the caller's structure and not
// to the shared memory.
tal_status TsVaultLibReadSetup(TsVaultLibHandle *, const char *host, tsvaultlib_setup *setup) {
  memset(setup, 0, sizeof *setup);
  return lim_readFile(host, TSV_SETUP_FILE, TSV_SETUP_STRUCT, setup, tsvaultlib_setup_bind);
}

tal_status TsVaultLibReadSetupRepaired(const char *host, tsvaultlib_setup *setup, FILE *repairs) {
  memset(setup, 0, sizeof *setup);
  RepairingRead read{setup, {repairs}};
  return lim_readFile(host, TSV_SETUP_FILE, TSV_SETUP_STRUCT, &read, repairing_bind);
}

// Works on a copy, so the caller's sVersion stays as it was while the file carries the version
// stamped here. TsVaultLibSaveSetup calls this with TSV_SEM_SETUP held.
tal_status TsVaultLibWriteSetup(const char *host, const tsvaultlib_setup *setup) {
  tsvaultlib_setup copy;
  memcpy(&copy, setup, sizeof copy);
  memset(copy.sVersion, 0, sizeof copy.sVersion);
  strncpy(copy.sVersion, "8.09", sizeof copy.sVersion - 1);
  return lim_writeFile(host, TSV_SETUP_FILE, TSV_SETUP_STRUCT, &copy, tsvaultlib_setup_bind);
}
