// Fixed fields, trimming, printable copies, words and backslash escapes.
#include "tal/str.h"

#include <cstdio>
#include <cstring>

namespace {

// Converts text between terminated strings and blank-filled fields, makes printable copies, cuts a
// line into words in place, and turns bytes into backslash escapes and back. One backward scan
// does the trimming for both trimming copies. Meanings of the size arguments differ: the trimming
// copies need one byte beyond their count, while the escape writer counts the terminator in its
// size.
bool isBlankSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\r' || c == '\n' || c == '\f';
}

bool isPrintableOrLatin(unsigned char c) { return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFE); }

} // namespace

// Fills exactly n bytes and adds no terminator: "ab" with n = 5 becomes "ab" and three blanks.
void CopyPadBlanks(char *dst, const char *src, int n) {
  int i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = ' ';
}

int iTrimmedLength(const char *s, int n) {
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

char *sCopyTrim(char *dst, const char *src, int n) {
  if (n < 0) n = 0;
  // Reading stops at n characters or at the terminator, so src may be a field without one.
  strncpy(dst, src, static_cast<size_t>(n));
  dst[n] = '\0';
  dst[iTrimmedLength(dst, static_cast<int>(strlen(dst)))] = '\0';
  return dst;
}

const char *sTrimStatic(const char *src, int n) {
  // One buffer serves every call, so a result lasts only until the next one.
  static char buffer[81];
  if (n < 0) n = 0;
  if (n > 80) n = 80;
  return sCopyTrim(buffer, src, n);
}

void CopyPrintable(char *dst, const char *src, unsigned n) {
  unsigned i = 0;
  for (; i < n && src[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(src[i]);
    dst[i] = isPrintableOrLatin(c) ? static_cast<char>(c) : '.';
  }
  if (i < n) dst[i] = '\0';
}

void CopyPrintablePad(char *dst, const char *src, unsigned n) {
  if (n == 0) return;
  CopyPrintable(dst, src, n);
  unsigned len = static_cast<unsigned>(strnlen(src, n));
  // The blanks start on the terminator that CopyPrintable wrote. "ab" with n = 6 gives "ab", three
  // blanks and the terminator.
  for (unsigned i = len; i + 1 < n; ++i) dst[i] = ' ';
  dst[n - 1] = '\0';
}

char *CopyNameChars(char *dst, const char *src) {
  char *o = dst;
  for (; *src; ++src) {
    unsigned char c = static_cast<unsigned char>(*src);
    if (c > 0x20 && c < 0x7F && c != '.' && c != '/') *o++ = static_cast<char>(c);
  }
  *o = '\0';
  return dst;
}

// The pattern is repeated and its last copy cut: "x" with pattern "ab" and width 4 becomes "xaba".
// dst needs width + 1 bytes.
void StrAppendBounded(char *dst, const char *pattern, unsigned width) {
  size_t plen = strlen(pattern);
  if (plen == 0) return;   // would never reach the width
  size_t len = strlen(dst);
  while (len < width) {
    size_t take = plen < width - len ? plen : width - len;
    memcpy(dst + len, pattern, take);
    len += take;
    dst[len] = '\0';
  }
}

char *sNextWord(char *line, int *pos) {
  if (!line || !pos || *pos < 0) return nullptr;
  int p = *pos;
  while (line[p] && isBlankSeparator(line[p])) ++p;
  if (!line[p]) {
    *pos = p;
    return nullptr;
  }
  int start = p;
  int quotes = 0;
  for (; line[p]; ++p) {
    // Blanks inside an open pair of quotes belong to the word.
    if (line[p] == '"') ++quotes;
    else if (isBlankSeparator(line[p]) && quotes % 2 == 0) break;
  }
  int end = p;   // one past the word's last character
  bool atEnd = line[p] == '\0';
  *pos = p;
  // Resuming after the new terminator lets the next call find the following word. At the end of
  // the line pos stays on the terminator, so the next call returns null.
  if (!atEnd) {
    line[p] = '\0';
    *pos = p + 1;
  }
  char *word = line + start;
  if (end - start > 1 && line[start] == '"' && line[end - 1] == '"') {
    line[end - 1] = '\0';
    ++word;
  }
  return word;
}

void EscapeString(char *dst, const char *src, int size) {
  if (size < 1) return;
  dst[0] = '\0';
  if (!src || !*src || size <= 1) return;
  int o = 0;
  for (const unsigned char *s = reinterpret_cast<const unsigned char *>(src); *s && size - o >= 2; ++s) {
    char esc[5];
    int len;
    unsigned char c = *s;
    if (c == '\\' || c == '"') {
      esc[0] = '\\';
      esc[1] = static_cast<char>(c);
      len = 2;
    } else if (c >= 0x20 && c <= 0x7E) {
      esc[0] = static_cast<char>(c);
      len = 1;
    } else if (c >= 8 && c <= 13) {
      esc[0] = '\\';
      esc[1] = "btnvfr"[c - 8];
      len = 2;
    } else {
      // Three digits are always written, so a digit that follows is not read as part of the
      // escape: byte 1 before "7" becomes \0017.
      snprintf(esc, sizeof esc, "\\%3.3o", c);
      len = 4;
    }
    if (o + len + 1 > size) break;   // the escape and the terminator must fit
    memcpy(dst + o, esc, static_cast<size_t>(len));
    o += len;
  }
  dst[o] = '\0';
}

void UnescapeString(char *dst, const char *src, int size) {
  if (!src || !*src || size < 2) return;
  int o = 0;
  const char *s = src;
  while (o < size - 1 && *s) {
    if (*s != '\\') {
      dst[o++] = *s++;
      continue;
    }
    char next = s[1];
    static const char letters[] = "\"\\bfnrtv";
    static const char values[] = {'"', '\\', 8, 12, 10, 13, 9, 11};
    // strchr also matches the terminator of letters, so a backslash that ends the text must not be
    // looked up: its index would lie past values.
    const char *simple = next ? strchr(letters, next) : nullptr;
    if (simple) {
      dst[o++] = values[simple - letters];
      s += 2;
      continue;
    }
    // Up to three octal digits; the escape spans only the digits present,
    // and the terminator of the text stops the scan.
    int value = 0, digits = 0;
    while (digits < 3 && s[1 + digits] >= '0' && s[1 + digits] <= '7') {
      value = value * 8 + (s[1 + digits] - '0');
      ++digits;
    }
    dst[o++] = static_cast<char>(digits ? value & 0xFF : 0);
    s += 1 + digits;
  }
}
