// Status codes, their argument texts and their message-catalogue texts.
//
// A tal_status is facility << 16 | record << 11 | message; 1 is success.
#pragma once

#include <cstddef>
#include <cstdint>

using tal_status = int32_t;
using tal_facility = uint16_t;

constexpr tal_status TAL_SUCCESS = 1;

// Facilities of the suite.
enum : tal_facility {
  TAL_FAC_ZEL8 = 12,
  TAL_FAC_KOR8 = 14,
  TAL_FAC_ANTENNA = 100,
  TAL_FAC_PROCEXPORT = 101,
  TAL_FAC_SETUP = 103,
  TAL_FAC_BITEMON = 104,
  TAL_FAC_BASE = 107,
  TAL_FAC_HARDWARE = 110,
  TAL_FAC_RUNTIME = 111,
  TAL_FAC_DSP = 112,
  TAL_FAC_FIT = 115,
  TAL_FAC_RTDISP = 116,
  TAL_FAC_TSVAULT = 204,
};

// Status with the argument-record bits cleared, for comparison with a constant.
constexpr tal_status tal_status_code(tal_status s) { return s & static_cast<tal_status>(0xFFFF07FF); }
constexpr bool tal_ok(tal_status s) { return s == TAL_SUCCESS; }
constexpr bool tal_is(tal_status s, tal_status code) { return tal_status_code(s) == code; }

// One argument word of a text or a report: an integer, a float or a text.
// Catalogue texts consume arguments in order with their own conversions;
// the formatter below never lets a conversion read an argument of another kind.
struct tal_arg {
  enum Kind : uint8_t { NONE, INT, REAL, TEXT } kind = NONE;
  long long i = 0;
  double d = 0;
  const char *s = nullptr;

  constexpr tal_arg() = default;
  constexpr tal_arg(int v) : kind(INT), i(v) {}
  constexpr tal_arg(unsigned v) : kind(INT), i(v) {}
  constexpr tal_arg(long v) : kind(INT), i(v) {}
  constexpr tal_arg(unsigned long v) : kind(INT), i(static_cast<long long>(v)) {}
  constexpr tal_arg(long long v) : kind(INT), i(v) {}
  constexpr tal_arg(unsigned long long v) : kind(INT), i(static_cast<long long>(v)) {}
  constexpr tal_arg(double v) : kind(REAL), d(v) {}
  constexpr tal_arg(const char *v) : kind(TEXT), s(v) {}
};

// Report hook: status, count word (arguments in bits 0-15), the four arguments.
using tal_report_hook = int (*)(tal_status status, uint32_t countWord, const tal_arg args[4]);

// Count-word bit set when a report precedes the exit of the process.
constexpr uint32_t TAL_REPORT_FATAL = 0x40000;

// Room for the text of a status: the catalogue text with its arguments
// filled in (TAL_STATUS_FORMATTED_MAX characters) and " <record text>".
// A text built from a long argument (a line that quotes another status's
// text) fits whole; one that does not is cut at a word and ends in "...".
constexpr size_t TAL_STATUS_TEXT_SIZE = 512;
constexpr size_t TAL_STATUS_FORMATTED_MAX = TAL_STATUS_TEXT_SIZE - 1 - (2 + 79 + 1);

// Argument record of the ring (31 per process).
struct tal_status_record {
  uint16_t facility;
  uint16_t message;
  char text[80];
};

// Attaches an argument text: count 1 takes text as it is, 2..4 as a format
// applied to the next 1..3 values.  Count 0 returns the status unchanged.
tal_status tal_status_args(tal_status status, uint16_t count, const char *text = nullptr,
                           tal_arg v1 = {}, tal_arg v2 = {}, tal_arg v3 = {});

// Converts errno to a facility-107 status, attaching the arguments as above.
tal_status tal_errno_status_args(int err, uint16_t count, const char *text = nullptr,
                                 tal_arg v1 = {}, tal_arg v2 = {}, tal_arg v3 = {});
tal_status tal_errno_status(int err);

// Text of a status with up to four arguments and its argument record.
// The record text is shown as " <text>" behind the catalogue text, or, when
// the catalogue text has one conversion more than the arguments given and
// that last one is a %s, in its place ("Environment variable TAVO_BIN is
// not set").  out holds at least TAL_STATUS_TEXT_SIZE bytes.  errno is
// left as it was (a catalogue that cannot be opened does not change it).
char *tal_status_text(tal_status status, uint16_t count, const tal_arg args[4], char *out);
const char *tal_status_text_static(tal_status status, uint16_t count, const tal_arg args[4]);

// Reports through the installed hook, else "%s\n" on the standard error
// stream.  errno is left as it was, whatever the hook or the log does, so a
// report may stand between a failing call and the test of its errno.
int tal_report_status(tal_status status, uint32_t countWord, tal_arg a1 = {}, tal_arg a2 = {},
                      tal_arg a3 = {}, tal_arg a4 = {});
int tal_report_status_short(tal_status status);

// The process-wide report hook (installed by tal_signals_setup).
void tal_set_report_hook(tal_report_hook hook);
tal_report_hook tal_get_report_hook();

// A copy of ring record k (0..30), for inspection; false for a bad index.
bool tal_status_record_get(int k, tal_status_record *out);
// The index the next argument record will take.
int tal_status_ring_next();

// Formats fmt with the arguments into out (always terminated, cut to size).
// Conversions: d i u x X o c s f e g with flags, width, precision and the
// l/ll/h/hh/z length letters; %% and unknown conversions are copied literally;
// %n is never honoured.  A conversion that finds an argument of another kind
// prints it in its own form (a text as %s, or its first character for %c; a
// real for an integer conversion as %g, an integer for a real conversion as
// that real); a missing argument prints nothing.  A width or precision, written or taken from an argument,
// is at most 9,999.
size_t tal_format(char *out, size_t size, const char *fmt, const tal_arg *args, int nargs);
