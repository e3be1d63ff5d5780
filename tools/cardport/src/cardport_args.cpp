// cardport's command line: options by leading part of their word, four
// positional arguments, and the usage text.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "cardport.h"

static const char kUsage[] =
    "Usage: cardport [-noRead] [-rdBuzz] [-stepMem]\n"
    "         VEZDevice HEX_Port [HEX_Write [DEC_Iter]]\n"
    "\n"
    "  or:  cardport -bootLED  VEZDevice OnOff\n"
    "       cardport -bootPage VEZDevice CodePage\n";

// Option words in the order they are tried; the first that the argument's
// text after its "-" or "/" begins fits wins.
enum { OPT_NOREAD, OPT_RDBUZZ, OPT_STEPMEM, OPT_BOOTLED, OPT_BOOTPAGE, OPT_COUNT };
static const char *const kOptionWords[OPT_COUNT] = {"noread", "rdbuzz", "stepmem", "bootled", "bootpage"};

static bool usage_error(const char *format, const char *arg) {
  if (format) fprintf(stderr, format, arg);
  fputs(kUsage, stderr);
  return false;
}

static int option_index(const char *text) {
  size_t n = strlen(text);
  for (int k = 0; k < OPT_COUNT; k++)
    if (n <= strlen(kOptionWords[k]) && strncasecmp(text, kOptionWords[k], n) == 0) return k;
  return -1;
}

// A number as "%x" or "%d" reads it (leading blanks, a sign, for hexadecimal
// an optional 0x), but the whole argument must be the number: "1O" or "10h"
// are refused instead of silently touching port 1 or 0x10.  Magnitudes are
// saturated at 2^40 so that a long digit string cannot wrap to a small value.
static bool parse_number(const char *s, int base, bool *negative, unsigned long long *magnitude) {
  constexpr unsigned long long kCap = 1ULL << 40;
  while (isspace(static_cast<unsigned char>(*s))) s++;
  *negative = *s == '-';
  if (*s == '-' || *s == '+') s++;
  if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && isxdigit(static_cast<unsigned char>(s[2])))
    s += 2;
  unsigned long long v = 0;
  int digits = 0;
  for (;; s++, digits++) {
    int c = static_cast<unsigned char>(*s), d;
    if (isdigit(c)) d = c - '0';
    else if (base == 16 && isxdigit(c)) d = tolower(c) - 'a' + 10;
    else break;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    if (v > kCap) v = kCap;
  }
  *magnitude = v;
  return digits > 0 && *s == '\0';
}

// Port (or boot value): 0 to 0x7FFFF.  A negative value is out of range.
static bool parse_port(const char *s, uint32_t *port) {
  bool neg;
  unsigned long long v;
  if (!parse_number(s, 16, &neg, &v)) return usage_error("Could not parse HEX port number '%s'\n", s);
  if ((neg && v != 0) || v > CARDPORT_PORT_MAX) return usage_error("HEX port number '%s' is out of range\n", s);
  *port = static_cast<uint32_t>(v);
  return true;
}

// Write data: any 32-bit pattern; "-1" gives FFFFFFFF as "%x" does.
static bool parse_data(const char *s, uint32_t *data) {
  bool neg;
  unsigned long long v;
  if (!parse_number(s, 16, &neg, &v) || v > 0xFFFFFFFFULL)
    return usage_error("Could not parse HEX write data '%s'\n", s);
  *data = static_cast<uint32_t>(neg ? 0 - v : v);
  return true;
}

static bool parse_count(const char *s, int32_t *count) {
  bool neg;
  unsigned long long v;
  if (!parse_number(s, 10, &neg, &v) || v > (neg ? 0x80000000ULL : 0x7FFFFFFFULL))
    return usage_error("Could not parse iteration count '%s'\n", s);
  *count = neg ? static_cast<int32_t>(-static_cast<long long>(v)) : static_cast<int32_t>(v);
  return true;
}

bool lCardportParseArgs(int argc, char **argv, cardportArgs *args) {
  *args = cardportArgs{};
  args->iCount = 1;
  int positional = 0;
  const char *portText = nullptr;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if ((a[0] == '-' || a[0] == '/') && a[1] != '\0') {
      switch (option_index(a + 1)) {
        case OPT_NOREAD: args->lNoRead = true; break;
        case OPT_RDBUZZ: args->lRdBuzz = true; break;
        case OPT_STEPMEM: args->lStepMem = true; break;
        case OPT_BOOTLED: args->lBootLed = true; break;
        case OPT_BOOTPAGE: args->lBootPage = true; break;
        default: return usage_error(nullptr, nullptr);
      }
      continue;
    }
    switch (++positional) {
      case 1:
        if (a[0] == '\0') return usage_error("Missing VEZ device name\n", a);
        args->sDevice = a;
        break;
      case 2:
        if (!parse_port(a, &args->iPort)) return false;
        portText = a;
        break;
      case 3:
        if (!parse_data(a, &args->iData)) return false;
        args->lWrite = true;
        break;
      case 4:
        if (!parse_count(a, &args->iCount)) return false;
        break;
      default: return usage_error("Unknown extra argument '%s'\n", a);
    }
  }
  if (positional < 2) return usage_error("Must specify an VEZ device and port number\n", nullptr);
  // Options may follow the port, so the eight-word range is checked last.
  if (args->lStepMem && !args->lBootLed && !args->lBootPage && args->iPort > CARDPORT_STEP_PORT_MAX)
    return usage_error("HEX port number '%s' leaves no room for eight words (-stepMem)\n", portText);
  return true;
}
