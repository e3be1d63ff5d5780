// Field routines: numbers and strings as setup text (range check, repair,
// read, write, escapes, scrambling).  Numbers use the "C" locale always.
#include <charconv>
#include <cmath>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "setup_internal.h"
#include "tal/setup.h"
#include "tal/setup_table.h"

namespace lim_detail {

// Counts the secret strings written on this thread; lim_writeString raises it, even when the
// string is empty.
thread_local int g_secretWrites = 0;
// Streams of this thread on which lim_writeString puts a mark ahead of each secret's line.
thread_local FILE *g_diffFiles[2] = {nullptr, nullptr};

size_t format_g(char *out, size_t size, double v, int precision) {
  // to_chars ignores the locale, so the decimal sign is always a point. One byte is held back for
  // the NUL, and a result that does not fit gives an empty text.
  auto r = std::to_chars(out, out + size - 1, v, std::chars_format::general, precision);
  size_t n = r.ec == std::errc() ? static_cast<size_t>(r.ptr - out) : 0;
  // Capitals as in "%G": 1e+20 becomes 1E+20, and inf becomes INF.
  for (size_t i = 0; i < n; i++)
    if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
  out[n] = 0;
  return n;
}

double parse_double(const char *text, char **end) {
  // Made once, on first use, and kept for the life of the program. A program locale with a decimal
  // comma therefore cannot change how a number is read.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text, end, cLocale);
}

// The value text of an entry: after the key's NUL, "=" and blanks skipped.
const char *entry_value(const lim_entry *e) {
  // The text holds the key, a NUL and then the value. A key that fills the line leaves p on its
  // own NUL, which gives an empty value instead of a step past the buffer.
  const char *p = e->text + strlen(e->text);
  if (p < e->text + LIM_LINE_SIZE - 1) p++;
  while (*p == '=' || is_space(static_cast<unsigned char>(*p))) p++;
  return p;
}

// Copy of a value for a status text, without the end of line.
static void status_text(char *out, size_t size, const char *v) {
  size_t n = strcspn(v, "\r\n");
  if (n >= size) n = size - 1;
  memcpy(out, v, n);
  out[n] = 0;
}

tal_status bad_value_status(const lim_entry *e) {
  char t[84];
  status_text(t, sizeof t, entry_value(e));
  return tal_status_args(LIM_BAD_VALUE, 1, t);
}

bool field_holds(int t, double v) {
  // Infinities and NaN are refused for all types, double included, before the range tests.
  if (!std::isfinite(v)) return false;
  // Tested as it will be stored: -0.9 truncates to zero and so fits an unsigned field.
  const double w = std::trunc(v);
  switch (t) {
  case LIM_I8: return w >= INT8_MIN && w <= INT8_MAX;
  case LIM_U8: return w >= 0 && w <= UINT8_MAX;
  case LIM_I16: return w >= INT16_MIN && w <= INT16_MAX;
  case LIM_U16: return w >= 0 && w <= UINT16_MAX;
  case LIM_I32: return w >= INT32_MIN && w <= INT32_MAX;
  case LIM_U32: return w >= 0 && w <= UINT32_MAX;
  case LIM_F32: return std::isfinite(nearest_float(v));
  default: return true;
  }
}

} // namespace lim_detail

using namespace lim_detail;

namespace {

constexpr uint8_t SCRAMBLE_SEED = 0xA7;
constexpr unsigned char SCRAMBLE_MARK = 127;

// Reports use six digits where lim_writeNumber uses ten: 1234567.8 shows as 1.23457E+06 here but
// is written in full there.
void put_g(FILE *s, double v) {
  char b[48];
  format_g(b, sizeof b, v, 6);
  fputs(b, s);
}

} // namespace

void lim_detail::say_changed(FILE *stream, const char *key, double from, double to) {
  if (!stream) return;
  fputs(key, stream);
  fputs(" changed from ", stream);
  put_g(stream, from);
  fputs(" to ", stream);
  put_g(stream, to);
  fputc('\n', stream);
}

// Ten significant digits are kept, so a double with more comes back rounded: 0.12345678901 is
// written as 0.123456789.
void lim_writeNumber(FILE *stream, const char *key, double value) {
  if (!stream) return;
  char b[48];
  format_g(b, sizeof b, value, 10);
  fputs(key, stream);
  fputs(" = ", stream);
  fputs(b, stream);
  fputc('\n', stream);
}

void lim_checkRange(double value, double min, double max, const char *key, FILE *stream,
                    tal_status *status) {
  // NaN lies outside every range, though no comparison puts it there.
  if (!(value < min || value > max || std::isnan(value))) return;
  *status = tal_status_args(LIM_OUT_OF_RANGE, 1, key);
  // The status is set before this test, so a caller without a stream still learns of the failure.
  if (!stream) return;
  fputs(key, stream);
  fputs(" = ", stream);
  put_g(stream, value);
  fputs("  (range ", stream);
  put_g(stream, min);
  fputs(" to ", stream);
  put_g(stream, max);
  fputs(")\n", stream);
}

double lim_repairRange(double value, double min, double max, double def, const char *key,
                       FILE *stream) {
  const bool nan = std::isnan(value);
  if (!(value < min || value > max || nan)) return value;
  double repaired = def;
  // A range of 0 to 1 is treated as a switch: 5 or -3 is taken as on and becomes 1 instead of the
  // default. NaN says neither and gets the default.
  if (min == 0 && max == 1 && !nan) repaired = value != 0 ? 1 : 0;
  say_changed(stream, key, value, repaired);
  return repaired;
}

double lim_readNumber(double value, double min, double max, const char *key, lim_entry *found,
                      tal_status *status, int mode, int flags) {
  if (!found) return value;
  // Marked before the tests below, so an entry that is refused still counts as used.
  found->used = 1;
  if (mode == LIM_MODE_SELECTIVE && !(flags & LIM_FLAG_SELECTIVE)) {
    *status = tal_status_args(LIM_NOT_SELECTIVE, 1, key);
    return value;
  }
  const char *v = entry_value(found);
  char *end = nullptr;
  // Parsing stops at the first character that is no part of the number, so "12 mm" reads as 12;
  // only a text with no number at its start fails below.
  double d = parse_double(v, &end);
  if (end == v) {
    *status = bad_value_status(found);
    return value;
  }
  // Strict and selective reads refuse a number outside the range and keep the old value. Other
  // reads return it, leaving it for a later check or repair.
  if (mode == LIM_MODE_STRICT || mode == LIM_MODE_SELECTIVE) {
    // NaN is no number for any field; a plain read returns it for the
    // field's own routine to judge.
    if (std::isnan(d)) {
      *status = bad_value_status(found);
      return value;
    }
    tal_status st = TAL_SUCCESS;
    lim_checkRange(d, min, max, key, nullptr, &st);
    if (!tal_ok(st)) {
      *status = st;
      return value;
    }
  }
  return d;
}

void lim_checkString(char *text, int size, FILE *stream, const char *key, bool repair, int flags) {
  // Stops at the first unprintable character, the end of the text or the end of the field; only
  // the first of these is a fault.
  int i = 0;
  while (i < size && text[i] && is_print(static_cast<unsigned char>(text[i]))) i++;
  if (i >= size || !text[i]) return;
  // Clears everything from the bad character on, so "AB", a control character and "CD" leave "AB".
  // The report below prints only the part in front, which is unchanged.
  if (repair) memset(text + i, 0, static_cast<size_t>(size - i));
  if (!stream) return;
  fputs(key, stream);
  fputs(" = '", stream);
  if (flags & (LIM_FLAG_SECRET | LIM_FLAG_SCRAMBLED)) fputs("********", stream);
  else fwrite(text, 1, static_cast<size_t>(i), stream);
  fputs("'...\n", stream);
}

// Gives 0 to 31 and is used for both writing and reading, so a changed mapping would garble values
// already written. For the seed 0xA7 it gives 13.
int lim_scrambleOffset(uint8_t key) {
  // Folds the running key onto 5 bits; any fixed mapping serves.
  return ((key * 13u) ^ (key >> 3) ^ (key >> 6)) & 31u;
}

void lim_writeString(const char *text, int size, FILE *stream, const char *key, int flags) {
  if (!stream) return;
  bool secret = flags & (LIM_FLAG_SECRET | LIM_FLAG_SCRAMBLED);
  if (secret) {
    g_secretWrites++;
    if (stream == g_diffFiles[0] || stream == g_diffFiles[1]) fputc(SECRET_MARK, stream);
  }
  char buf[LIM_LINE_SIZE];
  size_t n = 0;
  auto flush = [&] {
    fwrite(buf, 1, n, stream);
    n = 0;
  };
  fputs(key, stream);
  fputs(" = \"", stream);
  uint8_t rk = SCRAMBLE_SEED;
  bool scramble = flags & LIM_FLAG_SCRAMBLED;
  // Octal 177 is SCRAMBLE_MARK, by which lim_readString tells a scrambled value from plain text.
  if (scramble) fputs("\\177", stream);
  for (int i = 0; i < size && text[i]; i++) {
    auto c = static_cast<unsigned char>(text[i]);
    if (scramble) {
      // Adds the offset to the low 7 bits: 'A' (65) with the first offset 13 becomes 78, 'N'. The
      // sum is at most 158 and fits a byte; unprintable results are escaped below.
      unsigned char s = static_cast<unsigned char>((c & 0x7F) + lim_scrambleOffset(rk));
      // The key advances by the plain character, which the reader has as soon as it has undone the
      // offset.
      rk = static_cast<uint8_t>(rk + c);
      c = s;
    }
    // One character adds at most four bytes, so this leaves room for it whatever the length of the
    // text.
    if (n > sizeof buf - 8) flush();
    if (c == '\\' || c == '"') {
      buf[n++] = '\\';
      buf[n++] = static_cast<char>(c);
    } else if (!is_print(c)) {
      // Always three digits, because the reader moves on by three characters after an octal
      // escape.
      buf[n++] = '\\';
      buf[n++] = static_cast<char>('0' + ((c >> 6) & 7));
      buf[n++] = static_cast<char>('0' + ((c >> 3) & 7));
      buf[n++] = static_cast<char>('0' + (c & 7));
    } else {
      buf[n++] = static_cast<char>(c);
    }
  }
  flush();
  fputs("\"\n", stream);
}

void lim_readString(char *text, int size, lim_entry *found, tal_status *status, int mode,
                    int flags) {
  if (!found) return;
  found->used = 1;
  if (mode == LIM_MODE_SELECTIVE && !(flags & LIM_FLAG_SELECTIVE)) {
    *status = tal_status_args(LIM_NOT_SELECTIVE, 1, found->text);
    return;
  }
  const char *v = entry_value(found);
  const char *valueText = v;
  // The opening quote is optional.
  if (*v == '"') v++;
  // Clears the old text, so a shorter value leaves no remains and is terminated. A missing or
  // refused entry has returned before this.
  memset(text, 0, static_cast<size_t>(size));
  bool scrambled = flags & LIM_FLAG_SCRAMBLED;
  bool first = true, unscramble = false;
  uint8_t rk = SCRAMBLE_SEED;
  int stored = 0;
  // A value that fills the field is cut at size and gets no NUL.
  while (stored < size) {
    unsigned char c = static_cast<unsigned char>(*v);
    if (c == 0 || c == '"') break;
    v++;
    if (c == '\\') {
      if (*v == '\\' || *v == '"') {
        c = static_cast<unsigned char>(*v++);
      } else {
        // An octal number read as "%3o" reads it; the position then moves on
        // by three characters, but never past the end of the value.
        unsigned val = 0;
        if (sscanf(v, "%3o", &val) != 1) {
          char t[84];
          // A password's text stays out of the status: its key stands there.
          if (flags & (LIM_FLAG_SECRET | LIM_FLAG_SCRAMBLED)) status_text(t, sizeof t, found->text);
          else status_text(t, sizeof t, valueText);
          *status = tal_status_args(LIM_BAD_VALUE, 1, t);
          return;
        }
        for (int k = 0; k < 3 && *v; k++) v++;
        c = static_cast<unsigned char>(val);
      }
    }
    // The mark counts only as the first character of a scrambled field. Without it the value is
    // taken as plain text, so one typed by hand is read as it stands.
    if (first && scrambled && c == SCRAMBLE_MARK) {
      first = false;
      unscramble = true;
      continue;
    }
    first = false;
    if (unscramble) {
      // Undoes the writer's step, 78 - 13 = 65; the mask wraps differences below zero back into 7
      // bits.
      c = static_cast<unsigned char>((c - lim_scrambleOffset(rk)) & 0x7F);
      rk = static_cast<uint8_t>(rk + c);
    }
    text[stored++] = static_cast<char>(c);
  }
  // A quoted value whose closing quote is missing ran to the end of its
  // line (the end of line included): noted, so that the file is named.
  if (*valueText == '"') {
    while (*v && *v != '"') v += (*v == '\\' && v[1]) ? 2 : 1;
    // The scan above goes on from where storing stopped, so a value too long for its field is
    // still searched for its closing quote. It steps over escapes in pairs, so an escaped quote
    // does not count.
    if (*v != '"') lim_detail::note_open_quote(found);
  }
}
