// Internals shared by the engine's sources: character classes and number
// text in the "C" locale, and the marks that the file writer and the
// comparison read back from a write pass.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tal/status.h"

struct lim_entry;

namespace lim_detail {

// Bytes of a key that the reader keeps for its reports (longer ones are
// shown cut, and marked so).
constexpr int KEY_HELD = 256;

// ASCII classes, independent of the process's locale.
inline bool is_graph(unsigned char c) { return c > 0x20 && c < 0x7F; }
inline bool is_print(unsigned char c) { return c >= 0x20 && c < 0x7F; }
inline bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// printf "%.<precision>G" of v, in the "C" locale; returns the length.
size_t format_g(char *out, size_t size, double v, int precision);
// strtod in the "C" locale.
double parse_double(const char *text, char **end);

// A whole number held in a double as an integer of [lo, hi]: saturating
// beyond it, NaN giving 0 (a plain conversion of such a value is undefined).
inline int64_t whole_in(double whole, int64_t lo, int64_t hi) {
  if (std::isnan(whole)) return 0;
  if (whole <= static_cast<double>(lo)) return lo;
  if (whole >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(whole);
}

// A double as the nearest float: up to half a unit above FLT_MAX still
// rounds to FLT_MAX (3.4028235e38 as often typed); from there on it is
// infinite.  NaN stays NaN.
inline float nearest_float(double v) {
  constexpr double ROUNDS_TO_INF = 0x1.ffffffp+127;
  if (std::isnan(v) || std::fabs(v) < ROUNDS_TO_INF) return static_cast<float>(v);
  return v > 0 ? INFINITY : -INFINITY;
}

// Password fields written since the counter was last cleared (this thread).
extern thread_local int g_secretWrites;
// The two files of a running comparison: secret lines there carry a mark.
extern thread_local FILE *g_diffFiles[2];
constexpr char SECRET_MARK = '\001';

// Whether a field of type t (a lim_type) can hold v as the readers store it:
// never NaN or an infinity; an integer field the value cut toward zero within
// its type; a float field a value that does not round to an infinity.
bool field_holds(int t, double v);

// The value text of a read entry (after its key, "=" and blanks skipped).
const char *entry_value(const lim_entry *e);
// The status of a value that is no number for its field: the value text,
// without its line end, as the status text.
tal_status bad_value_status(const lim_entry *e);

// The repair line "<key> changed from <from> to <to>" (numbers as %G);
// nothing without a stream.
void say_changed(FILE *stream, const char *key, double from, double to);

// Lines of one kind of fault in a read: how many, the first few line
// numbers (from 1) and the key of the first, whole.
struct LineList {
  static constexpr int SHOWN = 4;
  long count;
  long line[SHOWN];
  char firstKey[KEY_HELD];
};

// What the last read pass (this thread) found in its input: the file
// reader tells from it whether a file was read whole.  Comments (lines that
// begin with white space or "#", and blank lines) are text of the file and
// count only as lines.
// An entry whose value its field could not take (letters, NaN, an
// infinity, a number beyond the field's type): its line, its key, the value
// as the file holds it (cut when long) and the value that the field kept.
struct BadNumber {
  long line;
  char key[KEY_HELD];
  char value[40];
  double kept;
};
struct BadNumbers {
  static constexpr int SHOWN = 8;  // said one by one; the rest in one line
  long count;
  BadNumber shown[SHOWN];
  LineList rest;
};

struct ReadStats {
  long lines;           // lines of input
  long entries;         // lines that are entries (a key first)
  long used;            // entries that a field looked up
  bool cut;             // the last line has no line end and was not taken
                        // whole: its key names no field, or its quoted
                        // string is left open (a whole entry is no damage)
  char lastKey[KEY_HELD];  // key of the last entry (the cut one when cut)
  LineList junk;        // lines that begin with a control character or a byte above 126
  LineList tooLong;     // lines refused as too long (their key)
  LineList unknown;     // entries whose key names no field
  LineList openQuote;   // string values whose closing quote is missing
  BadNumbers badNumber; // values that their fields could not take
};
extern thread_local ReadStats g_readStats;

// Set while the file reader runs a read: a refused line is then said in the
// file's own report, not at once.
extern thread_local bool g_fileRead;
// Whether this thread takes the numbers that their fields cannot hold as
// repairs (lim_setUnholdableRepairs), and where it says them.
extern thread_local bool g_unholdableRepaired;
extern thread_local FILE *g_unholdableRepairs;

// Notes that entry e of the running batch holds the key of a field that a
// selector passed over (a member that the record's own setting did not
// choose): no field took it, yet it names one.
void note_passed_over(const lim_entry *e);

// Notes entry e of the running batch as a value that its field could not
// take; the field kept the value kept.
void note_bad_number(const lim_entry *e, double kept);

// Notes a string value read from entry e of the running batch whose
// opening quote has no closing one.
void note_open_quote(const lim_entry *e);

} // namespace lim_detail
