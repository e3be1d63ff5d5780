// Text blocks of the pulse records: one key=value line per field, built in
// table order and parsed back in any order (in-order text in one pass).
#include "pulse_text.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns pulse records into text blocks and back, driven by two tables of keys, byte offsets and
// kinds. Writing goes through to_ascii and append_field into a growing TextBuf, whose memory
// passes to the caller or, in the file writers, to write_block. Reading goes through from_ascii,
// which offers the current line to one table entry after another by match_line until it meets the
// end line. Both directions reach the fields by offset, so a change of a record's layout needs the
// same change in its table.
enum FieldKind : uint8_t { U8, U16, U32, S16, F32, TEXT, LIST_U16, LIST_U32, LIST_F32, MASK };

struct Field {
  const char *key;
  uint16_t offset;
  FieldKind kind;
  // For TEXT this includes the closing NUL, so 17 means at most 16 characters.
  uint16_t count;    // list elements, or text bytes
  bool write;        // false: accepted by the reader only
};

// Table order is the order of the written lines, not of the offsets. fAqClkMHz and fSyClkMHz both
// store at byte 112; if a block has both, the later line wins.
constexpr Field kInfoFields[] = {
    {"iVersion", 0, U8, 1, true},
    {"iMajorMode", 1, U8, 1, true},
    {"iPolarization", 2, U8, 1, true},
    {"iPhaseModSeq", 3, U8, 1, true},
    {"taskID.iSweep", 4, U16, 1, true},
    {"taskID.iAuxNum", 6, U16, 1, true},
    {"taskID.iScanType", 25, U8, 1, true},
    {"taskID.sTaskName", 8, TEXT, 17, true},
    {"sSiteName", 28, TEXT, 17, true},
    {"iAqMode", 45, U8, 1, true},
    {"iUnfoldMode", 46, U8, 1, true},
    {"iPWidthCode", 47, U8, 1, true},
    {"fPWidthUSec", 48, F32, 1, true},
    {"fDBzCalib", 52, F32, 1, true},
    {"iSampleSize", 56, U16, 1, true},
    {"iMeanAngleSync", 58, U16, 1, true},
    {"iFlags", 60, U32, 1, true},
    {"iPlaybackVersion", 64, U16, 1, true},
    {"fAqClkMHz", 112, F32, 1, false},
    {"fSyClkMHz", 112, F32, 1, true},
    {"fWavelengthCM", 116, F32, 1, true},
    {"fSaturationDBM", 120, F32, 1, true},
    {"fRangeMaskRes", 124, F32, 1, true},
    {"iRangeMask", 128, MASK, 512, true},
    {"fNoiseDBm", 1152, LIST_F32, 2, true},
    {"fNoiseStdvDB", 1160, LIST_F32, 2, true},
    {"fNoiseRangeKM", 1168, F32, 1, true},
    {"fNoisePRFHz", 1172, F32, 1, true},
    {"iGparmLatchSts", 1176, LIST_U16, 2, true},
    {"iGparmImmedSts", 1180, LIST_U16, 6, true},
    {"iGparmDiagBits", 1192, LIST_U16, 4, true},
    {"sVersionString", 1200, TEXT, 12, true},
};

constexpr Field kHdrFields[] = {
    {"iVersion", 0, U8, 1, true},
    {"iFlags", 1, U8, 1, true},
    {"iMSecUTC", 2, U16, 1, true},
    {"iTimeUTC", 4, U32, 1, true},
    {"iBtimeAPI", 8, U32, 1, true},
    {"iSysTime", 12, U32, 1, true},
    {"iPrevPRT", 16, U32, 1, true},
    {"iNextPRT", 20, U32, 1, true},
    {"iSeqNum", 24, U32, 1, true},
    {"iAqMode", 28, U8, 1, true},
    {"iPolarBits", 29, U8, 1, true},
    {"iTxPhase", 30, U16, 1, true},
    {"iAz", 48, U16, 1, true},
    {"iEl", 50, U16, 1, true},
    {"iNumVecs", 52, S16, 1, true},
    {"iMaxVecs", 54, S16, 1, true},
    {"iVIQPerBin", 56, U8, 1, true},
    {"iTgBank", 57, U8, 1, true},
    {"iTgWave", 58, U16, 1, true},
    {"uiqPerm.iLong", 60, LIST_U32, 2, true},
    {"uiqOnce.iLong", 68, LIST_U32, 2, true},
    {"RX[0].fBurstMag", 80, F32, 1, true},
    {"RX[0].iBurstArg", 84, U16, 1, true},
    {"RX[1].fBurstMag", 100, F32, 1, true},
    {"RX[1].iBurstArg", 104, U16, 1, true},
};

struct RecordForm {
  const char *start;   // start line with its LF
  const char *end;     // end line text, without LF
  const Field *fields;
  size_t nFields;
  size_t size;
};

constexpr RecordForm kInfoForm = {"zel8PulseInfo start\n", "zel8PulseInfo end", kInfoFields,
                                  sizeof kInfoFields / sizeof kInfoFields[0], sizeof(zel8PulseInfo)};
constexpr RecordForm kHdrForm = {"zel8PulseHdr start\n", "zel8PulseHdr end", kHdrFields,
                                 sizeof kHdrFields / sizeof kHdrFields[0], sizeof(zel8PulseHdr)};

constexpr size_t kChunk = 1024;
constexpr size_t kMinFree = 80;

// Growing text buffer; after every append at least kMinFree bytes stay free.
struct TextBuf {
  char *p = nullptr;
  size_t len = 0;
  size_t cap = 0;
  bool ok = true;
};

// After a failed allocation ok stays false and p null, so later appends do nothing and to_ascii
// needs to test for failure only once, at its end.
void ensure_room(TextBuf *b) {
  if (!b->ok || b->cap - b->len >= kMinFree) return;
  char *n = static_cast<char *>(realloc(b->p, b->cap + kChunk));
  if (!n) {
    free(b->p);
    b->p = nullptr;
    b->ok = false;
    return;
  }
  b->p = n;
  b->cap += kChunk;
}

void append(TextBuf *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void append(TextBuf *b, const char *fmt, ...) {
  if (!b->ok) return;
  va_list ap;
  va_start(ap, fmt);
  // The NUL that vsnprintf adds is not counted in len, so the next piece overwrites it and the
  // finished text still ends in one.
  int n = vsnprintf(b->p + b->len, b->cap - b->len, fmt, ap);
  va_end(ap);
  // Every single piece is far shorter than kMinFree (strings hold at most 16 characters).
  if (n > 0) b->len += static_cast<size_t>(n) < b->cap - b->len ? static_cast<size_t>(n) : 0;
  ensure_room(b);
}

template <typename T> T get(const uint8_t *rec, size_t off) {
  T v;
  memcpy(&v, rec + off, sizeof v);
  return v;
}

template <typename T> void put(uint8_t *rec, size_t off, T v) { memcpy(rec + off, &v, sizeof v); }

void append_field(TextBuf *b, const uint8_t *rec, const Field &f) {
  append(b, "%s=", f.key);
  switch (f.kind) {
  case U8: append(b, "%u\n", get<uint8_t>(rec, f.offset)); break;
  case U16: append(b, "%u\n", get<uint16_t>(rec, f.offset)); break;
  case U32: append(b, "%u\n", get<uint32_t>(rec, f.offset)); break;
  case S16: append(b, "%d\n", get<int16_t>(rec, f.offset)); break;
  // %g keeps six significant digits: 0.1234567 is written as 0.123457, so a float may not come
  // back bit for bit.
  case F32: append(b, "%g\n", static_cast<double>(get<float>(rec, f.offset))); break;
  case TEXT: {
    char s[32] = {};
    memcpy(s, rec + f.offset, f.count);
    // Ends the copy even when the record's text fills its field without a NUL.
    s[f.count - 1] = '\0';
    append(b, "%s\n", s);
    break;
  }
  case MASK:
  case LIST_U16: {
    // Trailing zero words of a mask are left out, but word 0 is always written: words 7, 0, 3 and
    // then zeros give "7 0 3", an empty mask gives "0". The reader's cleared record supplies the
    // rest.
    int last = f.count - 1;
    if (f.kind == MASK)
      while (last > 0 && get<uint16_t>(rec, f.offset + 2 * last) == 0) --last;
    append(b, "%u", get<uint16_t>(rec, f.offset));
    for (int i = 1; i <= last; ++i) append(b, " %d", get<uint16_t>(rec, f.offset + 2 * i));
    append(b, "\n");
    break;
  }
  case LIST_U32:
    append(b, "%u", get<uint32_t>(rec, f.offset));
    for (int i = 1; i < f.count; ++i) append(b, " %u", get<uint32_t>(rec, f.offset + 4 * i));
    append(b, "\n");
    break;
  case LIST_F32:
    append(b, "%g", static_cast<double>(get<float>(rec, f.offset)));
    for (int i = 1; i < f.count; ++i) append(b, " %g", static_cast<double>(get<float>(rec, f.offset + 4 * i)));
    append(b, "\n");
    break;
  }
}

char *to_ascii(const RecordForm &form, const void *record, int *length) {
  *length = 0;
  TextBuf b;
  b.p = static_cast<char *>(malloc(kChunk));
  if (!b.p) return nullptr;
  b.cap = kChunk;
  b.p[0] = '\0';
  append(&b, "%s", form.start);
  const uint8_t *rec = static_cast<const uint8_t *>(record);
  for (size_t i = 0; i < form.nFields; ++i)
    if (form.fields[i].write) append_field(&b, rec, form.fields[i]);
  append(&b, "%s", form.end);
  // Makes the length even: 701 bytes get the LF alone, 700 get a blank and the LF, and both end at
  // 702.
  append(&b, (b.len & 1) ? "\n" : " \n");
  // ensure_room has already freed the buffer in this case.
  if (!b.ok) return nullptr;
  *length = static_cast<int>(b.len);
  return b.p;
}

// Converts one number of a value; false when no digit was converted.
bool convert_number(const char *s, FieldKind kind, uint8_t *rec, size_t off) {
  char *stop = nullptr;
  switch (kind) {
  case F32: {
    double d = strtod(s, &stop);
    if (stop == s) return false;
    put<float>(rec, off, static_cast<float>(d));
    return true;
  }
  case S16: {
    long v = strtol(s, &stop, 10);
    if (stop == s) return false;
    put<int16_t>(rec, off, static_cast<int16_t>(v));
    return true;
  }
  default: {
    unsigned long v = strtoul(s, &stop, 10);
    if (stop == s) return false;
    // Only the low bits are kept: 300 in a U8 field becomes 44.
    if (kind == U8) put<uint8_t>(rec, off, static_cast<uint8_t>(v));
    else if (kind == U16) put<uint16_t>(rec, off, static_cast<uint16_t>(v));
    else put<uint32_t>(rec, off, static_cast<uint32_t>(v));
    return true;
  }
  }
}

// Tests one line (with its LF) against a key; stores the value on a match.
bool match_line(const Field &f, const char *line, size_t lineLen, uint8_t *rec) {
  size_t k = strlen(f.key);
  // The shortest line is key, '=' and LF. Testing the '=' keeps a key from matching a longer one
  // that begins alike.
  if (lineLen < k + 2 || memcmp(line, f.key, k) != 0 || line[k] != '=') return false;
  const char *v = line + k + 1;
  size_t vlen = lineLen - k - 1;   // LF included
  if (f.kind == TEXT) {
    size_t n = vlen - 1;
    if (n > f.count - 1u) n = f.count - 1u;
    // Clearing the whole field supplies the NUL and removes what an earlier line with the same key
    // left.
    memset(rec + f.offset, 0, f.count);
    memcpy(rec + f.offset, v, n);
    return true;
  }
  // The copy ends the value at its own line: strtod and strtol skip white space, LF included, and
  // for an empty value would go on to a number in the next line.
  char buf[80];
  size_t n = vlen < sizeof buf - 1 ? vlen : sizeof buf - 1;
  if (f.kind == U8 || f.kind == U16 || f.kind == U32 || f.kind == S16 || f.kind == F32) {
    memcpy(buf, v, n);
    buf[n] = '\0';
    return convert_number(buf, f.kind, rec, f.offset);
  }
  // Lists: the whole value up to the LF, split at blanks.
  char list[4096];
  // A full mask takes 512 words of up to 5 digits and 511 blanks, 3,071 bytes, and so fits the
  // buffer.
  size_t m = vlen - 1 < sizeof list - 1 ? vlen - 1 : sizeof list - 1;
  memcpy(list, v, m);
  list[m] = '\0';
  FieldKind elem = f.kind == LIST_F32 ? F32 : (f.kind == LIST_U32 ? U32 : U16);
  size_t width = elem == U16 ? 2 : 4;
  char *save = nullptr;
  int i = 0;
  // Elements beyond count are ignored; missing ones keep what the record holds, 0 unless an
  // earlier line set them.
  for (char *tok = strtok_r(list, " ", &save); tok && i < f.count; tok = strtok_r(nullptr, " ", &save), ++i)
    if (!convert_number(tok, elem, rec, f.offset + width * i)) return false;
  return true;
}

// The table index moves on after every try, hit or miss, so text in table order needs one pass.
// With iEl before iAz, the first pass takes iEl, finds no later key for iAz, and a second pass
// from the first key takes it.
int from_ascii(const RecordForm &form, void *record, const char *text, size_t length) {
  uint8_t *rec = static_cast<uint8_t *>(record);
  // Cleared before any check, so absent fields read as 0 and a rejected text leaves no old values
  // behind.
  memset(rec, 0, form.size);
  size_t startLen = strlen(form.start);
  size_t endLen = strlen(form.end);
  if (!text || length < startLen || memcmp(text, form.start, startLen) != 0) return 0;
  size_t pos = startLen;
  size_t key = 0;
  bool matched = false;
  for (;;) {
    const char *lf = static_cast<const char *>(memchr(text + pos, '\n', length - pos));
    if (!lf) return 0;
    size_t lineLen = static_cast<size_t>(lf - (text + pos)) + 1;
    const char *line = text + pos;
    if (key < form.nFields) {
      if (match_line(form.fields[key], line, lineLen, rec)) {
        pos += lineLen;
        matched = true;
        if (pos >= length) return 0;
      }
      ++key;
      continue;
    }
    // Compared as a prefix because the writer may put a blank before the LF. The returned count
    // includes that LF, so the caller finds the data right behind it.
    if (lineLen > endLen && memcmp(line, form.end, endLen) == 0) return static_cast<int>(pos + lineLen);
    // After a pass with a match, the present line has met only the keys behind that match, so it
    // is kept for a full pass. Only a line that the entire table refused is dropped.
    if (!matched) {
      pos += lineLen;   // unknown or malformed line
      if (pos >= length) return 0;
    }
    key = 0;
    matched = false;
  }
}

// Takes over text and frees it after the write, so callers must not use it again.
int write_block(char *text, int length, int fd, const char *what) {
  if (!text) {
    fprintf(stderr, "Error in %s\n", what);
    return 0;
  }
  ssize_t w = write(fd, text, static_cast<size_t>(length));
  (void)w;   // the writers' callers judge the file as a whole
  free(text);
  return length;
}

} // namespace

char *sPulseInfoToAscii(const zel8PulseInfo *info, int *length) { return to_ascii(kInfoForm, info, length); }
char *sPulseHdrToAscii(const zel8PulseHdr *hdr, int *length) { return to_ascii(kHdrForm, hdr, length); }

int iPulseInfoFromAscii(zel8PulseInfo *info, const char *text, size_t length) {
  return from_ascii(kInfoForm, info, text, length);
}
int iPulseHdrFromAscii(zel8PulseHdr *hdr, const char *text, size_t length) {
  return from_ascii(kHdrForm, hdr, text, length);
}

int AsciiFromPulseInfo(const zel8PulseInfo *info, int fd) {
  int n = 0;
  char *t = sPulseInfoToAscii(info, &n);
  // When the text could not be built, t is null and n is 0; write_block then reports the name
  // given here and returns 0.
  return write_block(t, n, fd, "AsciiFromPulseInfo");
}
int AsciiFromPulseHdr(const zel8PulseHdr *hdr, int fd) {
  int n = 0;
  char *t = sPulseHdrToAscii(hdr, &n);
  return write_block(t, n, fd, "AsciiFromPulseHdr");
}
