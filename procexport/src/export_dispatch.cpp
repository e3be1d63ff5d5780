// The export protocol, server side: one handler per request, exactly one
// reply packet per request.
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "procaccess/dsp_lib.h"
#include "procexport/procexport.h"
#include "tal/env.h"
#include "tal/shmem.h"
#include "tal/sockpkt.h"

namespace {

// A reply that cannot be sent is reported and ends the connection.
void sent(ExportConn *c, tal_status s) {
  // Success leaves lBroken alone, so an earlier failure is not wiped out by a later reply that
  // goes through.
  if (tal_ok(s)) return;
  tal_report_status_short(s);
  c->lBroken = 1;
}

// The text goes out without its terminating zero; the length comes from strlen, so binary data has
// to use replyData.
void reply(ExportConn *c, const char *text) {
  sent(c, WriteSocketData1(c->socket, text, static_cast<int>(strlen(text)), false));
}

void replyData(ExportConn *c, const char *head, const void *data, int size) {
  sent(c, WriteSocketData2(c->socket, head, static_cast<int>(strlen(head)), data, size, false));
}

// Turns a library status into the refusal the client sees, "Nak|" and the message text; the 8
// extra bytes of line hold that prefix and the zero.
void replyStatus(ExportConn *c, tal_status status) {
  char text[TAL_STATUS_TEXT_SIZE + 1], line[TAL_STATUS_TEXT_SIZE + 8];
  tal_status_text(status, 0, nullptr, text);
  snprintf(line, sizeof line, "Nak|%s", text);
  reply(c, line);
}

// A decimal number at the start of text[0..n); false when there is no digit.
bool number(const char *text, int n, long *out, int *used) {
  // Reading is bounded by n and not by a zero byte, as the arguments are a slice of the packet.
  // From "-12|x" it gives -12 with used 3, the index of the bar.
  int i = 0;
  bool neg = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  if (i >= n || !isdigit(static_cast<unsigned char>(text[i]))) return false;
  long v = 0;
  while (i < n && isdigit(static_cast<unsigned char>(text[i]))) {
    // Further digits are consumed but no longer added once v reaches 100000000000. A very long
    // number thus stays below 10^12 instead of overflowing, and is still far above the read
    // limits.
    if (v < 100000000000L) v = v * 10 + (text[i] - '0');
    i++;
  }
  *out = neg ? -v : v;
  if (used) *used = i;
  return true;
}

// Swaps the two bytes of each 16-bit word in place, 0x1234 becoming 0x3412; the count is in words,
// not bytes.
void swapWords(void *data, int words) {
  uint8_t *p = static_cast<uint8_t *>(data);
  for (int i = 0; i < words; i++) {
    uint8_t t = p[2 * i];
    p[2 * i] = p[2 * i + 1];
    p[2 * i + 1] = t;
  }
}

DspHandle *handle() {
  tal_status s;
  return dsp_open_info(&s);   // already open: the same handle
}

void cmdInfo(ExportConn *c, const char *args, int n) {
  // "name=value" items separated by ","; other names and bare items ignored.
  int i = 0;
  // For "ByteOrder=BigEndian,WillCompress=1" the first pass ends at the comma and the second
  // starts just after it. Names and values must match exactly in length and case.
  while (i < n) {
    int end = i;
    while (end < n && args[end] != ',') end++;
    const char *eq = static_cast<const char *>(memchr(args + i, '=', static_cast<size_t>(end - i)));
    if (eq) {
      const int nameLen = static_cast<int>(eq - (args + i));
      const char *value = eq + 1;
      const int valueLen = static_cast<int>(args + end - value);
      if (nameLen == 9 && memcmp(args + i, "ByteOrder", 9) == 0) {
        if (valueLen == 12 && memcmp(value, "LittleEndian", 12) == 0) c->lBigEndian = 0;
        else if (valueLen == 9 && memcmp(value, "BigEndian", 9) == 0) c->lBigEndian = 1;
      } else if (nameLen == 12 && memcmp(args + i, "WillCompress", 12) == 0) {
        // A value that does not start with a number turns compression off, whereas an unknown byte
        // order leaves the earlier one in force.
        long v = 0;
        c->lWillCompress = number(value, valueLen, &v, nullptr) && v != 0;
      }
    }
    i = end + 1;
  }
  reply(c, "Ack|");
}

void cmdOpen(ExportConn *c) {
  // A repeated OPEN is acknowledged without a new claim; otherwise this child would find its own
  // pid in the holder word and be refused.
  if (c->lOpenForIo) {
    reply(c, "Ack|");
    return;
  }
  volatile int32_t *holder = ProcExportHolder();
  if (holder && *holder != 0) {
    replyStatus(c, DSP_HELD_ELSEWHERE);
    return;
  }
  tal_status s = dsp_claim_io(handle());
  if (!tal_ok(s)) {
    replyStatus(c, s);
    return;
  }
  // Written after the claim has succeeded. The parent's reaper compares this pid with that of an
  // ended child and clears the word, which lets another client open the processor.
  if (holder) *holder = static_cast<int32_t>(getpid());
  c->lOpenForIo = 1;
  reply(c, "Ack|");
}

// SETU, RCAL, TIME: "Ack|" and the structure's setup text, built in memory.
void cmdSetupText(ExportConn *c, const char *structName, void *object) {
  char *text = nullptr;
  int size = 0;
  // The text comes back with "Ack|" already in front, so it is sent as one piece; the buffer is
  // freed here once sent.
  tal_status s = DspSetupText("Ack|", structName, object, &text, &size);
  if (!tal_ok(s)) {
    replyStatus(c, s);
    return;
  }
  sent(c, WriteSocketData1(c->socket, text, size, false));
  free(text);
}

bool tempSet(ExportConn *c) {
  if (tal_env("TAVO_TEMP")) return true;
  // The refusal is sent here, so a caller that gets false must return without replying, or the
  // client would receive two packets for one request.
  replyStatus(c, tal_status_args(TAL_ENV_MISSING, 1, "TAVO_TEMP"));
  return false;
}

void cmdTime(ExportConn *c, const char *args, int n, bool hasArgs) {
  if (!tempSet(c)) return;
  if (!hasArgs) {
    reply(c, "Nak|Time flag missing");
    return;
  }
  long flag = 0;
  if (!number(args, n, &flag, nullptr)) {
    reply(c, "Nak|Time flag format");
    return;
  }
  full_time_spec t{};
  tal_status s = DspGetTime(handle(), &t, flag != 0);
  if (!tal_ok(s)) {
    replyStatus(c, s);
    return;
  }
  cmdSetupText(c, "full_time_spec", &t);
}

void cmdRdav(ExportConn *c, const char *args, int n, bool hasArgs) {
  if (!hasArgs) {
    reply(c, "Nak|Rdav size missing");
    return;
  }
  long total = 0, chunk = 0;
  int used = 0, used2 = 0;
  // The arguments are two byte counts, total and chunk, as in "4096|512", which asks for 2048
  // words in chunks of 256. The test used >= n has to precede args[used], which would otherwise
  // read past the arguments.
  if (!number(args, n, &total, &used) || used >= n || args[used] != '|' ||
      !number(args + used + 1, n - used - 1, &chunk, &used2) || total <= 0 || chunk <= 0) {
    reply(c, "Nak|Rdav size error");
    return;
  }
  if (total > PE_MAX_READ) {
    reply(c, "Nak|Rdav size too large");
    return;
  }
  uint16_t *words = static_cast<uint16_t *>(malloc(static_cast<size_t>(total)));
  if (!words) {
    reply(c, "Nak|Malloc failed");
    return;
  }
  int got = 0;
  // A chunk of 1 byte would halve to 0 words, so it is raised to 1.
  tal_status s = DspReadAvail(handle(), words, static_cast<int>(total / 2), static_cast<int>(chunk / 2 ? chunk / 2 : 1), &got);
  if (!tal_ok(s)) replyStatus(c, s);
  else {
    if (c->lBigEndian) swapWords(words, got);
    replyData(c, "Ack|", words, 2 * got);
  }
  free(words);
}

void cmdRead(ExportConn *c, const char *args, int n, bool hasArgs) {
  if (!hasArgs) {
    reply(c, "Nak|Read size missing");
    return;
  }
  long bytes = 0;
  if (!number(args, n, &bytes, nullptr) || bytes <= 0) {
    reply(c, "Nak|Read zero size");
    return;
  }
  // Checked before the allocation and the cast to int, so that a client's number cannot make the
  // child take more than PE_MAX_READ bytes.
  if (bytes > PE_MAX_READ) {
    reply(c, "Nak|Read size too large");
    return;
  }
  uint16_t *words = static_cast<uint16_t *>(malloc(static_cast<size_t>(bytes)));
  if (!words) {
    reply(c, "Nak|Malloc failed");
    return;
  }
  int got = 0;
  tal_status s = dsp_read(handle(), words, static_cast<int>(bytes / 2), &got);
  if (!tal_ok(s)) {
    replyStatus(c, s);
    free(words);
    return;
  }
  // Swapped before compressing, so the client finds its own byte order once it has unpacked the
  // data.
  if (c->lBigEndian) swapWords(words, got);
  if (c->lWillCompress && got > 100) {
    // Room for data that does not shrink: 1000 words give 2000 + 2 + 13 = 2015 bytes. compress()
    // replaces room with the size it really used, and that size is sent.
    uLongf room = static_cast<uLongf>(2 * got + got / 500 + 13);
    Bytef *z = static_cast<Bytef *>(malloc(room));
    if (!z) {
      reply(c, "Nak|Malloc2 failed");
    } else {
      int r = compress(z, &room, reinterpret_cast<const Bytef *>(words), static_cast<uLong>(2 * got));
      if (r != Z_OK) {
        char text[64];
        snprintf(text, sizeof text, "Nak|compress() returned %d", r);
        reply(c, text);
      } else {
        // The head "AkC|" in place of "Ack|" tells the client to unpack; 100 words or fewer go
        // plain even if it asked for compression.
        replyData(c, "AkC|", z, static_cast<int>(room));
      }
      free(z);
    }
  } else {
    replyData(c, "Ack|", words, 2 * got);
  }
  free(words);
}

void cmdWrit(ExportConn *c, const char *args, int n) {
  const int words = n / 2;
  // The words are copied because the payload is const and, after "WRIT|", starts at an odd offset.
  // An odd last byte is dropped (7 bytes make 3 words), and an empty request still allocates 2
  // bytes, so a null result means a real failure.
  uint16_t *w = static_cast<uint16_t *>(malloc(static_cast<size_t>(words > 0 ? 2 * words : 2)));
  if (!w) {
    reply(c, "Nak|Malloc failed");
    return;
  }
  if (words > 0) memcpy(w, args, static_cast<size_t>(2 * words));
  if (c->lBigEndian) swapWords(w, words);
  tal_status s = dsp_write(handle(), w, words);
  free(w);
  if (tal_ok(s)) reply(c, "Ack|");
  else replyStatus(c, s);
}

void cmdStat(ExportConn *c) {
  uint16_t word = 0;
  tal_status s = dspr_status(handle(), &word);
  if (!tal_ok(s)) {
    replyStatus(c, s);
    return;
  }
  char text[32];
  snprintf(text, sizeof text, "Ack|%u", static_cast<unsigned>(word));
  reply(c, text);
}

void cmdRkff(ExportConn *c, const char *args, int n, bool hasArgs) {
  if (!hasArgs) {
    reply(c, "Nak|RKFF operation missing");
    return;
  }
  long op = 0;
  if (!number(args, n, &op, nullptr) || op <= 0) {
    reply(c, "Nak|RKFF invalid operation");
    return;
  }
  tal_status s = DspResetKernelFifos(handle(), static_cast<int>(op));
  if (tal_ok(s)) reply(c, "Ack|");
  else replyStatus(c, s);
}

void cmdWcal(ExportConn *c, const char *args, int n) {
  dsp_refl_cal cal{};
  // The calibration is set only if the text was read without error; the first step that fails
  // supplies the status in the reply.
  tal_status s = DspSetupFromText(args, n, "dsp_refl_cal", &cal);
  if (tal_ok(s)) s = DspSetZcal(handle(), &cal);
  if (tal_ok(s)) reply(c, "Ack|");
  else replyStatus(c, s);
}

} // namespace

void iExportDispatch(ExportConn *c, const char *payload, int size) {
  if (size < 4) {
    reply(c, "Nak|Command to short");
    return;
  }
  // Only the first bar separates command and arguments; later ones belong to the arguments, such
  // as RDAV's second or a data byte of WRIT. Without a bar, args points at the end and n is 0.
  const char *bar = static_cast<const char *>(memchr(payload, '|', static_cast<size_t>(size)));
  const bool hasArgs = bar != nullptr;
  const char *args = bar ? bar + 1 : payload + size;
  const int n = static_cast<int>(payload + size - args);
  auto is = [&](const char *cmd) { return memcmp(payload, cmd, 4) == 0; };

  if (is("INFO")) return cmdInfo(c, args, n);
  if (is("OPEN")) return cmdOpen(c);
  if (is("SETU")) {
    if (tempSet(c)) cmdSetupText(c, "dsp_manual_setup", dsp_get_manual_setup(handle()));
    return;
  }
  if (is("RCAL")) {
    if (tempSet(c)) cmdSetupText(c, "dsp_refl_cal", dsp_get_refl_cal(handle()));
    return;
  }
  if (is("TIME")) return cmdTime(c, args, n, hasArgs);
  // Requests below this line need a successful OPEN on this connection. An unknown command sent
  // before OPEN therefore gets this answer and not the last one.
  if (!c->lOpenForIo) return reply(c, "Nak|Open for Info only");
  if (is("RDAV")) return cmdRdav(c, args, n, hasArgs);
  if (is("READ")) return cmdRead(c, args, n, hasArgs);
  if (is("WRIT")) return cmdWrit(c, args, n);
  if (is("STAT")) return cmdStat(c);
  if (is("RKFF")) return cmdRkff(c, args, n, hasArgs);
  if (is("WCAL")) return cmdWcal(c, args, n);
  reply(c, "Nak|Unrecognized command");
}
