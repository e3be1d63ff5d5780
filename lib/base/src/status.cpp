// Status codes: the ring of argument texts, errno conversion, catalogue
// texts with their fallback forms, and reporting.
#include "tal/status.h"

#include <nl_types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "tal/env.h"
#include "tal/logwrite.h"

namespace {

constexpr int RING_SIZE = 31;
constexpr size_t TEXT_MAX = 159;    // catalogue text as fetched
constexpr size_t ARG_TEXT_MAX = 79; // argument record text

tal_status_record g_ring[RING_SIZE];
std::atomic<int> g_ringNext{0};

std::mutex g_catMutex;
bool g_catInit = false;
nl_catd g_cats[256];
const nl_catd CAT_NOT_OPEN = reinterpret_cast<nl_catd>(-1);

std::atomic<tal_report_hook> g_hook{nullptr};
char g_staticText[TAL_STATUS_TEXT_SIZE];

// Takes the next ring index: 0, 1, ..., 30, 0, ...
int take_ring_index() {
  int k = g_ringNext.load(std::memory_order_relaxed);
  while (!g_ringNext.compare_exchange_weak(k, k + 1 > RING_SIZE - 1 ? 0 : k + 1,
                                           std::memory_order_relaxed)) {
  }
  return k;
}

// Formats one conversion spec (without its conversion letter) with one argument.
// spec holds "%" + flags/width/precision; conv is the conversion letter;
// len is the length class: 0 none, 1 h, 2 hh, 3 l/ll/z/j/t.
size_t format_one(char *out, size_t size, const char *spec, char conv, int len, const tal_arg &a) {
  char f[48];
  auto with = [&](const char *tail) {
    snprintf(f, sizeof f, "%s%s", spec, tail);
    return f;
  };
  int n = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  if (a.kind == tal_arg::NONE) return 0;
  if (a.kind == tal_arg::TEXT && conv != 'c') {
    n = snprintf(out, size, with("s"), a.s ? a.s : "(null)");
  } else if (a.kind == tal_arg::REAL && strchr("diuxXoc", conv)) {
    // A real for an integer conversion is printed as a real: NaN, infinity
    // or a value beyond the integer's range has no integer to become.
    n = snprintf(out, size, with("g"), a.d);
  } else {
    switch (conv) {
    case 'd':
    case 'i': {
      long long v = a.i;
      if (len == 0) v = static_cast<int>(v);
      else if (len == 1) v = static_cast<short>(v);
      else if (len == 2) v = static_cast<signed char>(v);
      n = snprintf(out, size, with("lld"), v);
      break;
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      unsigned long long v = static_cast<unsigned long long>(a.i);
      if (len == 0) v = static_cast<unsigned>(v);
      else if (len == 1) v = static_cast<unsigned short>(v);
      else if (len == 2) v = static_cast<unsigned char>(v);
      const char tail[] = {'l', 'l', conv, 0};
      n = snprintf(out, size, with(tail), v);
      break;
    }
    case 'c': {
      int c = a.kind == tal_arg::TEXT ? (a.s ? static_cast<unsigned char>(a.s[0]) : 0) : static_cast<int>(a.i);
      n = snprintf(out, size, with("c"), static_cast<unsigned char>(c));
      break;
    }
    case 's':
      if (a.kind == tal_arg::INT) n = snprintf(out, size, with("lld"), a.i);
      else n = snprintf(out, size, with("g"), a.d);
      break;
    case 'p':
      n = snprintf(out, size, with("llx"), static_cast<unsigned long long>(a.i));
      break;
    default: { // f e g E G a A
      double v = a.kind == tal_arg::REAL ? a.d : static_cast<double>(a.i);
      const char tail[] = {conv, 0};
      n = snprintf(out, size, with(tail), v);
      break;
    }
    }
  }
#pragma GCC diagnostic pop
  if (n < 0) return 0;
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : (size ? size - 1 : 0);
}

void strip_unprintable(char *s) {
  char *w = s;
  for (char *r = s; *r; ++r)
    if (isprint(static_cast<unsigned char>(*r))) *w++ = *r;
  *w = 0;
}

void copy_cut(char *dst, const char *src, size_t maxChars) {
  size_t n = strnlen(src, maxChars);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Catalogue handle of facility f (bits 16-23), opened on first use.
nl_catd catalogue(int f) {
  if (!g_catInit) {
    for (auto &c : g_cats) c = CAT_NOT_OPEN;
    g_catInit = true;
  }
  if (g_cats[f] == CAT_NOT_OPEN) {
    char path[TEXT_MAX + 1] = "";
    const char *nls = tal_env("TAVO_NLS");
    if (nls) {
      copy_cut(path, nls, TEXT_MAX);
      size_t l = strlen(path);
      if (l > 5 && strcmp(path + l - 5, "/nls/") == 0) strncat(path, "C/", TEXT_MAX - l);
    }
    char name[32];
    snprintf(name, sizeof name, "tavo_signal%d.cat", f);
    strncat(path, name, TEXT_MAX - strlen(path));
    g_cats[f] = catopen(path, 0);
    // Without TAVO_NLS, and none found on NLSPATH: the catalogues the build
    // or the installation put beside the programs, so that a program run
    // straight from there shows texts rather than message numbers.
    char dir[PATH_MAX];
    for (int k = 0; !nls && g_cats[f] == CAT_NOT_OPEN && tal_nls_default_dir(k, dir, sizeof dir); ++k) {
      if (!dir[0]) continue;
      char full[PATH_MAX + 32];
      snprintf(full, sizeof full, "%s%s", dir, name);
      if (access(full, R_OK) == 0) g_cats[f] = catopen(full, 0);
    }
  }
  return g_cats[f];
}

} // namespace

size_t tal_format(char *out, size_t size, const char *fmt, const tal_arg *args, int nargs) {
  if (size == 0) return 0;
  size_t o = 0;
  int next = 0;
  auto put = [&](char c) {
    if (o + 1 < size) out[o++] = c;
  };
  auto take = [&]() -> tal_arg { return next < nargs ? args[next++] : tal_arg{}; };
  for (const char *p = fmt ? fmt : ""; *p; ++p) {
    if (*p != '%') {
      put(*p);
      continue;
    }
    const char *start = p++;
    if (*p == '%') {
      put('%');
      continue;
    }
    char spec[40] = "%";
    size_t sl = 1;
    auto add = [&](char c) {
      if (sl + 1 < sizeof spec) spec[sl++] = c, spec[sl] = 0;
    };
    auto addInt = [&](long long v) {
      char b[24];
      snprintf(b, sizeof b, "%lld", v < -9999 ? -9999 : v > 9999 ? 9999 : v);
      for (char *c = b; *c; ++c) add(*c);
    };
    // A width or precision written in the text is held to the same 9,999
    // as one taken from an argument.
    auto addDigits = [&] {
      long long v = 0;
      for (; isdigit(static_cast<unsigned char>(*p)); ++p)
        if (v <= 9999) v = v * 10 + (*p - '0');
      addInt(v);
    };
    while (*p && strchr("-+ #0'", *p)) add(*p++);
    if (*p == '*') {
      tal_arg w = take();
      addInt(w.kind == tal_arg::INT ? w.i : 0);
      ++p;
    } else if (isdigit(static_cast<unsigned char>(*p))) {
      addDigits();
    }
    if (*p == '.') {
      add(*p++);
      if (*p == '*') {
        tal_arg w = take();
        addInt(w.kind == tal_arg::INT && w.i >= 0 ? w.i : 0);
        ++p;
      } else if (isdigit(static_cast<unsigned char>(*p))) {
        addDigits();
      }
    }
    int len = 0;
    while (*p && strchr("hlLqjzt", *p)) {
      if (*p == 'h') len = len == 1 ? 2 : 1;
      else len = 3;
      ++p;
    }
    if (*p && strchr("diuxXocspfeEgGaA", *p)) {
      o += format_one(out + o, size - o, spec, *p, len, take());
    } else {
      // Unknown or %n: copied as it stands, consuming nothing.
      for (const char *c = start; c <= p && *c; ++c) put(*c);
      if (!*p) break;
    }
  }
  out[o] = 0;
  return o;
}

tal_status tal_status_args(tal_status status, uint16_t count, const char *text, tal_arg v1,
                           tal_arg v2, tal_arg v3) {
  if (count == 0) return status;
  if (count > 4) count = 4;
  int k = take_ring_index();
  tal_status_record &r = g_ring[k];
  // Made whole first: a text longer than the record holds keeps its first
  // 76 characters and ends in "...", so that nobody takes it for all of it.
  char buf[4 * (ARG_TEXT_MAX + 1)];
  if (count == 1) {
    copy_cut(buf, text ? text : "", sizeof buf - 1);
  } else {
    const tal_arg vals[3] = {v1, v2, v3};
    tal_format(buf, sizeof buf, text ? text : "", vals, count - 1);
  }
  strip_unprintable(buf);
  if (strlen(buf) > ARG_TEXT_MAX) memcpy(buf + ARG_TEXT_MAX - 3, "...", 4);
  r.facility = static_cast<uint16_t>(static_cast<uint32_t>(status) >> 16);
  r.message = static_cast<uint16_t>(status & 0x7FF);
  memcpy(r.text, buf, ARG_TEXT_MAX + 1);
  return status | ((k + 1) << 11);
}

namespace {
int errno_message(int err) {
  if (err >= 1 && err <= 34) return err + 99;
  switch (err) {
  case 36: return 162;
  case 39: return 168;
  case 40: return 161;
  case 112: return 163;
  case 113: return 164;
  case 114: return 136;
  case 115: return 135;
  default: break;
  }
  if (err >= 88 && err <= 111) return err + 49;
  return 169;
}
} // namespace

tal_status tal_errno_status_args(int err, uint16_t count, const char *text, tal_arg v1, tal_arg v2,
                                 tal_arg v3) {
  if (err == 0) return TAL_SUCCESS;
  int m = errno_message(err);
  tal_status st = (TAL_FAC_BASE << 16) | m;
  if (m == 169) tal_report_status(tal_status_args(st, 2, "%d", err), 0);
  return tal_status_args(st, count, text, v1, v2, v3);
}

tal_status tal_errno_status(int err) { return tal_errno_status_args(err, 0); }

namespace {

// The conversions of a catalogue text: how many, and the letter of the last;
// -1 when a width or precision is taken from an argument ("%*d").
int conversions(const char *fmt, char *last) {
  int n = 0;
  *last = 0;
  for (const char *p = fmt; *p; ++p) {
    if (*p != '%') continue;
    if (*++p == '%') continue;
    while (*p && strchr("-+ #0'123456789.*hlLqjzt", *p)) {
      if (*p == '*') return -1;
      ++p;
    }
    if (!*p) break;
    if (strchr("diuxXocspfeEgGaA", *p)) {
      ++n;
      *last = *p;
    }
  }
  return n;
}

// A text longer than max characters is cut at a word and ends in "...",
// so that a cut is never taken for the whole text.
void cut_marked(char *text, size_t max) {
  if (strlen(text) <= max) return;
  size_t c = max - 3;
  size_t b = c;
  while (b > c - 40 && text[b] != ' ') --b;
  if (text[b] == ' ') c = b;
  while (c > 0 && text[c - 1] == ' ') --c;
  memcpy(text + c, "...", 4);
}

} // namespace

// The text and the report leave errno as they found it: callers report
// between a failing call and the test of its errno, and a catalogue that
// cannot be opened (ENOENT) or a log that cannot be written (ENOSPC) must
// not become the cause of that failure.
char *tal_status_text(tal_status status, uint16_t count, const tal_arg args[4], char *out) {
  const int savedErrno = errno;
  int f = (status >> 16) & 0xFF;
  int m = status & 0x7FF;
  int k = (status >> 11) & 0x1F;
  if (count > 4) count = 0;

  static const char *const fallback[5] = {
      "Message #%d, Facility #%d.", "Message #%d, Facility #%d, %d.",
      "Message #%d, Facility #%d, %d, %d.", "Message #%d, Facility #%d, %d, %d, %d.",
      "Message #%d, Facility #%d, %d, %d, %d, %d."};

  // The argument record, copied before anything can reuse it.
  char record[ARG_TEXT_MAX + 1] = "Text-Lost";
  bool recordLost = true;
  if (k > 0) {
    const tal_status_record &r = g_ring[k - 1];
    if (r.facility == static_cast<uint16_t>(static_cast<uint32_t>(status) >> 16) && r.message == m) {
      copy_cut(record, r.text, ARG_TEXT_MAX);
      recordLost = false;
    }
  }

  char fetched[TEXT_MAX + 1];
  const char *catText = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_catMutex);
    nl_catd cat = catalogue(f);
    if (cat != CAT_NOT_OPEN) {
      const char *t = catgets(cat, f, m, nullptr);
      if (t) {
        copy_cut(fetched, t, TEXT_MAX);
        catText = fetched;
      }
    }
  }

  // One character more than may be shown, to tell a text that had to be cut.
  char text[TAL_STATUS_FORMATTED_MAX + 2];
  bool recordShown = false;
  if (catText) {
    char last;
    if (k > 0 && conversions(catText, &last) == count + 1 && last == 's') {
      // The record is the argument the text still lacks: filled in, not
      // appended ("Environment variable %s is not set" with "TAVO_BIN").
      char lost[ARG_TEXT_MAX + 3];
      snprintf(lost, sizeof lost, "<%s>", record);
      tal_arg all[5];
      for (int i = 0; i < count; ++i) all[i] = args[i];
      all[count] = recordLost ? lost : record;
      tal_format(text, sizeof text, catText, all, count + 1);
      recordShown = true;
    } else if (count == 0) {
      copy_cut(text, catText, TEXT_MAX);
    } else {
      tal_format(text, sizeof text, catText, args, count);
    }
  } else {
    tal_arg all[6] = {m, f};
    for (int i = 0; i < count; ++i) all[2 + i] = args[i];
    tal_format(text, sizeof text, fallback[count], all, 2 + count);
  }
  cut_marked(text, TAL_STATUS_FORMATTED_MAX);

  if (k > 0 && !recordShown) snprintf(out, TAL_STATUS_TEXT_SIZE, "%s <%s>", text, record);
  else snprintf(out, TAL_STATUS_TEXT_SIZE, "%s", text);
  errno = savedErrno;
  return out;
}

const char *tal_status_text_static(tal_status status, uint16_t count, const tal_arg args[4]) {
  return tal_status_text(status, count, args, g_staticText);
}

namespace {

int report_unguarded(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  if (tal_report_hook hook = g_hook.load()) return hook(status, countWord, args);
  uint16_t count = countWord & 0xFFFF;
  if (count > 4) count = 4;
  char text[TAL_STATUS_TEXT_SIZE + 1];
  tal_status_text(status, count, args, text);
  strcat(text, "\n");
  // Lines a full log refuses are counted and said when it takes lines again.
  static tal_log errLog{"(standard error)", 0, 0, 0, 0};
  static std::mutex errLock;
  std::lock_guard<std::mutex> hold(errLock);
  tal_log_write(&errLog, stderr, text);
  return 0;
}

} // namespace

// Whatever the hook or the log does, errno is left as the caller had it.
int tal_report_status(tal_status status, uint32_t countWord, tal_arg a1, tal_arg a2, tal_arg a3,
                      tal_arg a4) {
  const int savedErrno = errno;
  const tal_arg args[4] = {a1, a2, a3, a4};
  int result = report_unguarded(status, countWord, args);
  errno = savedErrno;
  return result;
}

int tal_report_status_short(tal_status status) { return tal_report_status(status, 0); }

void tal_set_report_hook(tal_report_hook hook) { g_hook.store(hook); }
tal_report_hook tal_get_report_hook() { return g_hook.load(); }

bool tal_status_record_get(int k, tal_status_record *out) {
  if (k < 0 || k >= RING_SIZE || !out) return false;
  *out = g_ring[k];
  return true;
}

int tal_status_ring_next() { return g_ringNext.load(); }
