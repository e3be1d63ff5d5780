// Setup-file engine: the name = value text format, the read batches, the
// field routines that descriptors call, and the runner with its twelve modes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tal/status.h"

// Modes of a descriptor pass (the numbers are the interface).
enum : int {
  LIM_MODE_MIN = 0,        // minimum image
  LIM_MODE_MAX = 1,        // maximum image
  LIM_MODE_DEFAULT = 2,    // defaults
  LIM_MODE_CHECK = 3,      // check, report lines
  LIM_MODE_REPAIR = 4,     // repair, report lines
  LIM_MODE_WRITE = 6,      // write (trimmed, with comment lines)
  LIM_MODE_COMPARE = 7,    // write every key, no comments
  LIM_MODE_READ = 8,       // read without range check
  LIM_MODE_STRICT = 9,     // read, range check, unknown keys fail
  LIM_MODE_SELECTIVE = 10, // as 9, only fields with LIM_FLAG_SELECTIVE
  LIM_MODE_MEMORY = 11,    // as 8, input from a lim_memStream
};

// Per-field flags.
enum : uint8_t {
  LIM_FLAG_SELECTIVE = 1, // may be named in a selective read
  LIM_FLAG_SCRAMBLED = 2, // string written scrambled behind "\177"
  LIM_FLAG_SECRET = 4,    // a password: never printed by check, repair or diff
};

// Facility-103 statuses.
constexpr tal_status LIM_UNUSED_KEY = 0x670001;     // an entry that no field looked up (modes 9, 10)
constexpr tal_status LIM_BAD_MODE = 0x670002;       // mode 5 or above 11
constexpr tal_status LIM_BAD_STRUCT = 0x670003;     // structure name unknown to the family
constexpr tal_status LIM_NOT_SELECTIVE = 0x670004;  // mode 10 names a field without the flag
constexpr tal_status LIM_BAD_VALUE = 0x670005;      // no number; octal escape without digits
constexpr tal_status LIM_NO_ENTRIES = 0x670006;     // input without any entry (modes 9, 10)
constexpr tal_status LIM_OUT_OF_RANGE = 0x670007;   // below the minimum or above the maximum
constexpr tal_status LIM_LINE_TOO_LONG = 0x670008;  // an entry longer than LIM_ENTRY_MAX, refused
constexpr tal_status LIM_REMOTE_FAILED = 0x670009;  // talrfopen ended with a failure

// A read batch.  A line is held whole (the longest line the engine writes,
// a 200-byte string fully escaped behind a long key, fits with room); a
// longer entry is refused with a report, never split into two entries; a
// comment (a line that begins with white space or "#") may be of any length.
// The longest entry is counted without its line end (LF, CR LF, or none on
// a last line), so a file reads the same whatever its line ends; the slot
// holds the entry, its line end, and two NULs.
constexpr int LIM_BATCH = 150;
constexpr int LIM_ENTRY_MAX = 1023;
constexpr int LIM_LINE_SIZE = LIM_ENTRY_MAX + 4;

struct lim_entry {
  char text[LIM_LINE_SIZE];  // key, NUL, rest of the line (end-of-line kept)
  uint8_t used;              // set by the field routine that looked the key up
};

struct lim_entries {
  int32_t count;
  lim_entry entry[LIM_BATCH];
  char *byName[LIM_BATCH];   // texts of the first count entries, sorted by key
  tal_status refused;        // LIM_LINE_TOO_LONG once a line was refused, else 1
};

// Setup text held in memory (mode 11); need not end with a NUL.
struct lim_memStream {
  const char *next;
  int32_t remaining;
};

// A family descriptor: (structName, object, mode, prefix, io).  io is the
// report or output FILE* in modes 3, 4, 6 and 7 (may be null), the batch
// (lim_entries *) in modes 8 to 11, unused in modes 0 to 2.
using lim_descriptor = tal_status (*)(const char *structName, void *object, int mode,
                                      const char *prefix, void *io);
// A binder: lim_runDescriptor with its family's descriptor.
using lim_binder = tal_status (*)(const char *structName, void *object, int mode, void *io);

// Runner.  Modes 0-4, 6, 7: one descriptor call, io flushed.  Modes 8-11:
// io is the input (FILE *, or lim_memStream * in mode 11), read in batches.
tal_status lim_runDescriptor(const char *structName, void *object, int mode, void *io,
                             lim_descriptor descriptor);

// Fills the batch with the next entries of the input and sorts byName.
tal_status setup_limits(lim_entries *entries, void *input, int mode);
int lim_compareNames(const void *a, const void *b);
// The entry of the batch whose key is key, or null.
lim_entry *lim_findEntry(lim_entries *entries, const char *key);

// Key of a field: prefix "." template, with "[idim1]" replaced by "[i]" and
// "[j]" appended when "[idim2]" follows.  One static buffer per thread.
const char *lim_fieldName(const char *prefix, const char *templ, int i, int j);

// Field routines.  status is the descriptor's running status, overwritten
// only on failure.
void lim_checkRange(double value, double min, double max, const char *key, FILE *stream,
                    tal_status *status);
double lim_repairRange(double value, double min, double max, double def, const char *key,
                       FILE *stream);
double lim_readNumber(double value, double min, double max, const char *key, lim_entry *found,
                      tal_status *status, int mode, int flags);
void lim_checkString(char *text, int size, FILE *stream, const char *key, bool repair,
                     int flags = 0);
void lim_writeString(const char *text, int size, FILE *stream, const char *key, int flags);
void lim_readString(char *text, int size, lim_entry *found, tal_status *status, int mode,
                    int flags);
// Scrambler offset (0..31) of the running key.
int lim_scrambleOffset(uint8_t key);
// Prints "key = value" with value in the "%.10G" form, whatever the locale.
void lim_writeNumber(FILE *stream, const char *key, double value);
