// Intel HEX records and the BOOT download of ZEL7 code (opcode 31,
// sub-opcode 4: 0x009F).
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "procaccess/dsp_cmds.h"
#include "procaccess/dsp_hex.h"

namespace {

// Cursor and running checksum of the record being read or written.
const char *g_cursor = nullptr;
unsigned g_readSum = 0;
unsigned g_writeSum = 0;

// The three control words have bit 15 set. sendBlock masks its address bits with 0x7000, so a data
// block's BOOT word cannot be mistaken for one of them.
constexpr uint16_t BOOT_BEGIN = 0x809F;
constexpr uint16_t BOOT_END = 0x909F;
constexpr uint16_t BOOT_TAKE = 0xA09F;
constexpr int BLOCK_MAX = 512;
// The longest record the reader accepts has 32 data bytes: 1 + 8 + 64 + 2 = 75 characters. Cutting
// a line at 85 therefore loses no digit of a valid record.
constexpr size_t LINE_LIMIT = 85;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

// Returns -1 at the first character that is not a hex digit, or at the end of the string, and
// leaves the cursor there. Later calls for the same record then fail too, so a caller may read
// several fields and check them together.
int DspReadHexDigits(int count) {
  int v = 0;
  for (int i = 0; i < count; i++) {
    int d = g_cursor && *g_cursor ? hexValue(*g_cursor) : -1;
    if (d < 0) return -1;
    v = v << 4 | d;
    g_cursor++;
  }
  // Only the low byte of the sum matters, so one expression serves two and four digits. For 0x1234
  // it adds 0x1246, whose low byte 0x46 equals 0x12 + 0x34.
  g_readSum += static_cast<unsigned>(v) + (static_cast<unsigned>(v) >> 8);
  return v;
}

// Decodes one line. The caller keeps *base from record to record, because types 2 and 4 change it
// for the data records that follow. *address is set for data records alone; base and start records
// return HEX_RECORD with *length 0. Text after the checksum, such as the newline, is not looked
// at.
int DspReadHexRecord(const char *line, uint8_t data[32], int *length, uint32_t *address, uint32_t *base) {
  *length = 0;
  if (!line || line[0] != ':') return HEX_JUNK;
  g_cursor = line + 1;
  g_readSum = 0;
  const int n = DspReadHexDigits(2);
  const int addr = DspReadHexDigits(4);
  const int type = DspReadHexDigits(2);
  if (n < 0 || n > 32 || addr < 0 || type < 0) return HEX_JUNK;
  // The bytes wait here until the checksum has been verified, so a bad record leaves data and
  // *base untouched.
  uint8_t bytes[32];
  for (int i = 0; i < n; i++) {
    int b = DspReadHexDigits(2);
    if (b < 0) return HEX_JUNK;
    bytes[i] = static_cast<uint8_t>(b);
  }
  if (DspReadHexDigits(2) < 0) return HEX_JUNK;
  // The checksum byte is part of the sum, so a good record adds up to 0 modulo 256: in
  // :00000001FF, 0x01 + 0xFF = 0x100.
  if ((g_readSum & 0xFF) != 0) return HEX_CHECKSUM;
  switch (type) {
    case 0:
      memcpy(data, bytes, static_cast<size_t>(n));
      *length = n;
      *address = static_cast<uint32_t>(addr) + *base;
      return HEX_RECORD;
    case 1: return n == 0 && addr == 0 ? HEX_END : HEX_JUNK;
    case 2:
      if (n != 2 || addr != 0) return HEX_JUNK;
      *base = static_cast<uint32_t>(bytes[0] << 8 | bytes[1]) * 16;
      return HEX_RECORD;
    case 4:
      if (n != 2 || addr != 0) return HEX_JUNK;
      *base = static_cast<uint32_t>(bytes[0] << 8 | bytes[1]) << 16;
      return HEX_RECORD;
    case 3:
    case 5: return HEX_RECORD;   // start addresses: nothing to keep
    default: return HEX_JUNK;
  }
}

// count must be 2 or 4, since the high byte enters the checksum only for 4.
void DspWriteHexDigits(unsigned value, int count, FILE *out) {
  static const char digits[] = "0123456789ABCDEF";
  for (int i = count - 1; i >= 0; i--) fputc(digits[(value >> (4 * i)) & 0xF], out);
  g_writeSum += value & 0xFF;
  if (count == 4) g_writeSum += (value >> 8) & 0xFF;
}

static void writeChecksum(FILE *out) {
  DspWriteHexDigits((0x100 - (g_writeSum & 0xFF)) & 0xFF, 2, out);
  fputc('\n', out);
}

// Cuts the bytes into records of at most 32 that do not cross a 64K boundary, because a record
// holds just 16 address bits. *upper remembers the upper half last announced, also between calls.
// With *upper 0, 32 bytes at 0xFFF0 become 16 bytes, then :020000040001F9, then 16 bytes at offset
// 0. The end record is left to the caller.
void DspWriteHexRecords(const uint8_t *bytes, int length, uint32_t address, uint32_t *upper, FILE *out) {
  int done = 0;
  while (done < length) {
    const uint32_t at = address + static_cast<uint32_t>(done);
    int piece = length - done < 32 ? length - done : 32;
    const uint32_t toBoundary = 0x10000 - (at & 0xFFFF);
    if (static_cast<uint32_t>(piece) > toBoundary) piece = static_cast<int>(toBoundary);
    if ((at >> 16) != *upper) {
      *upper = at >> 16;
      g_writeSum = 0;
      fputc(':', out);
      DspWriteHexDigits(2, 2, out);
      DspWriteHexDigits(0, 4, out);
      DspWriteHexDigits(4, 2, out);
      DspWriteHexDigits(*upper, 4, out);
      writeChecksum(out);
    }
    g_writeSum = 0;
    fputc(':', out);
    DspWriteHexDigits(static_cast<unsigned>(piece), 2, out);
    DspWriteHexDigits(at & 0xFFFF, 4, out);
    DspWriteHexDigits(0, 2, out);
    for (int i = 0; i < piece; i++) DspWriteHexDigits(bytes[done + i], 2, out);
    writeChecksum(out);
    done += piece;
  }
}

// One BOOT block: XARGS with the data words, then the address words.
static tal_status sendBlock(DspHandle *h, const uint8_t *bytes, int n, uint32_t address) {
  const int words = (n + 1) / 2;   // an odd last byte goes out with a zero high half
  uint16_t w[1 + BLOCK_MAX / 2 + 2];
  int k = 0;
  // The word count sits above the five opcode bits; a full block of 512 bytes gives 256 << 5 =
  // 0x2000, which still fits the word.
  w[k++] = static_cast<uint16_t>(words << 5 | DSP_OP_XARGS);
  for (int i = 0; i < words; i++) {
    const uint8_t lo = bytes[2 * i], hi = 2 * i + 1 < n ? bytes[2 * i + 1] : 0;
    w[k++] = static_cast<uint16_t>(lo | hi << 8);
  }
  // The address travels in units of four bytes: bits 18 to 20 go into bits 12 to 14 here, bits 2
  // to 17 into the next word. 0x140400 gives 0x509F and 0x0100. Bits 0 and 1 are dropped.
  w[k++] = static_cast<uint16_t>(((address >> 6) & 0x7000) | 0x009F);
  w[k++] = static_cast<uint16_t>((address >> 2) & 0xFFFF);
  return dsp_write(h, w, k);
}

// A completed load returns DSP_CODE_LOADED with both versions in its text, not TAL_SUCCESS.
// TAL_SUCCESS means that no new code was taken: the file could not be opened and quiet is set, or
// skipIfSame found the same version.
tal_status dsp_load_zel7_code(DspHandle *h, const char *path, bool skipIfSame, bool quiet) {
  FILE *f = fopen(path, "r");
  if (!f) return quiet ? TAL_SUCCESS : tal_errno_status_args(errno, 1, path);
  tal_status s = TAL_SUCCESS;
  int oldMajor = 0, oldMinor = 0, newMajor = 0, newMinor = 0;
  if (h->model.iModel != DSP_MODEL_ZEL7) s = tal_status_args(DSP_CODE_WRONG_DSP, 1, "DSP is not an ZEL7");
  if (tal_ok(s)) s = DspParmsOnce(h);
  if (tal_ok(s)) {
    const uint16_t *g = DspCachedParms();
    // The major number is split: its low four bits are bits 12 to 15, the next three are bits 9 to
    // 11. 0x1200 gives 1 | 0x10 = 17.
    oldMajor = (g[0] >> 12) | ((g[0] >> 5) & 0x70);
    oldMinor = (g[51] >> 4) & 0xF;
    if (iGparmVersionCmp(g, 17, 3) < 0) s = tal_status_args(DSP_CODE_WRONG_DSP, 1, "ZEL7 must be V17.3 or higher");
  }
  if (tal_ok(s)) s = dsp_write(h, &BOOT_BEGIN, 1);

  bool endSeen = false, skipped = false;
  uint8_t block[BLOCK_MAX];
  int gathered = 0;
  uint32_t blockStart = 0, base = 0;
  char *line = nullptr;
  size_t cap = 0;
  int lineNo = 0;
  while (tal_ok(s) && getline(&line, &cap, f) >= 0) {
    lineNo++;
    if (strlen(line) > LINE_LIMIT) line[LINE_LIMIT] = '\0';
    if (line[0] != ':') continue;
    uint8_t data[32];
    int len = 0;
    uint32_t addr = 0;
    const int kind = DspReadHexRecord(line, data, &len, &addr, &base);
    if (kind == HEX_JUNK) {
      s = tal_status_args(DSP_CODE_REFUSED, 2, "Junk at line %d", lineNo);
      break;
    }
    if (kind == HEX_CHECKSUM) {
      s = tal_status_args(DSP_CODE_REFUSED, 2, "Checksum at line %d", lineNo);
      break;
    }
    if (kind == HEX_END) {
      endSeen = true;
      break;
    }
    if (len == 0) continue;
    // The file's version is found only if a record starts exactly at address 1024 and reaches byte
    // 8; otherwise both new numbers stay 0.
    if (addr == 1024 && len > 8) {
      newMajor = data[4];
      newMinor = data[8];
      if (skipIfSame && newMajor == oldMajor && newMinor == oldMinor) {
        skipped = true;
        break;
      }
    }
    // Adjoining records are gathered into one block, up to 16 full ones of 32 bytes. A gap, a step
    // back or a full block sends what was gathered and starts anew.
    if (gathered > 0 && addr == blockStart + static_cast<uint32_t>(gathered) && gathered + len <= BLOCK_MAX) {
      memcpy(block + gathered, data, static_cast<size_t>(len));
      gathered += len;
      continue;
    }
    if (gathered > 0) s = sendBlock(h, block, gathered, blockStart);
    blockStart = addr;
    memcpy(block, data, static_cast<size_t>(len));
    gathered = len;
  }
  free(line);
  fclose(f);
  if (!tal_ok(s)) return s;
  if (skipped) return TAL_SUCCESS;
  // The loop sends a block only when the next one begins, so the last is still waiting here.
  if (gathered > 0) {
    s = sendBlock(h, block, gathered, blockStart);
    if (!tal_ok(s)) return s;
  }
  // A file without an end record may be cut short, so it is refused before BOOT_END and BOOT_TAKE
  // go out.
  if (!endSeen) return tal_status_args(DSP_CODE_REFUSED, 1, "Inappropriate file contents");
  s = dsp_write(h, &BOOT_END, 1);
  if (!tal_ok(s)) return s;
  uint16_t answer = 0;
  int got = 0;
  s = dsp_read(h, &answer, 1, &got);
  if (!tal_ok(s) || got != 1 || answer != 1) return tal_status_args(DSP_CODE_REFUSED, 1, "Rejected by ZEL7");
  s = dsp_write(h, &BOOT_TAKE, 1);
  if (!tal_ok(s)) return s;
  // The cached parameters came from the code being replaced.
  DspForgetParms();
  usleep(3500000);   // the processor restarts with the new code
  char text[64];
  snprintf(text, sizeof text, "Old:%d.%d, New:%d.%d", oldMajor, oldMinor, newMajor, newMinor);
  return tal_status_args(DSP_CODE_LOADED, 1, text);
}
