// The host I/O trace: a ring of input words, output words and command ends
// that the main loop prints with the opcode mnemonics (-exposeio).
//
// Item: bits 24-31 tag (0 output word, 1 input word, 2 end of command),
// bits 0-15 the word.
#include <sched.h>

#include <cstdio>

#include "zel8main/host.h"

// Moves host I/O items from the code that logs them to the main loop, which prints them on stderr
// as opcode lines and rows of up to 16 hex words. tracePut stores an item and then publishes the
// write index; dumpHostTrace follows with the read index and frees places as it goes. The items
// carry no section marks, so the dump works out from the tags whether an input word is an opcode
// or an argument. Its row and section state outlives a call, so a row can begin in one dump and
// end in the next.
constexpr uint32_t TRACE_SIZE = 1024;
// Tested before each step, so a repeated row taken at 992 brings the count to 1008. That is still
// below TRACE_SIZE, where the modulo distance would wrap to 0.
constexpr uint32_t TRACE_DUMP_MAX = 992;   // items consumed by one dump call, at most this + 1

static uint32_t g_ring[TRACE_SIZE];
// Equal indexes mean an empty ring, so it holds at most 1023 items.
static volatile uint32_t g_wr, g_rd;

// Dump state (main loop only).
static int g_section = TRACE_SECT_OPCODE_NEXT;
static int g_column;
// Index of the next word within its section, printed as the row label.
static int g_runIndex;
// Kept with its tag, so an equal word of another kind does not count as a repeat.
static uint32_t g_lastItem;
static bool g_prevRowDots;

static constexpr const char *kMnemonics[25] = {
    "NOP", "LRMSK", "SOPRM", "IOTEST", "OTEST", "SNOISE", "PROC", "LSTCB", "LFILT",
    "GPARM", "LSIMUL", "LDBCOR", "RESET", "TRIGWF", "RNGOFF", "PWINFO", "SETPWF", "LSYNC",
    "SLED", "TTYOP", "LDAGC", "LDRNV", "RBACK", "IAGCTRL", "XARGS"};

// Bits 0-4 select the opcode and the higher bits are ignored, so 0x0006 and 0x0026 both give PROC.
// Opcode 31 is an escape to the extended code in bits 5-11.
const char *sOpcodeMnemonic(uint16_t word) {
  int op = word & 31;
  if (op < 25) return kMnemonics[op];
  if (op != 31) return "?????";
  switch ((word >> 5) & 0x7F) {
    case XOP_LFSPECS: return "LFSPECS";
    case XOP_DRVCMDS: return "DRVCMDS";
    case XOP_CFGHDR: return "CFGHDR";
    case XOP_CFGINTF: return "CFGINTF";
    case XOP_BOOT: return "BOOT";
    case XOP_SETAFC: return "SETAFC";
    case XOP_SETSLEW: return "SETSLEW";
    case XOP_BPHUNT: return "BPHUNT";
    case XOP_CFGPHZ: return "CFGPHZ";
    case XOP_UIQBITS: return "UIQBITS";
    case XOP_THRESH: return "THRESH";
    case XOP_TASKID: return "TASKID";
    case XOP_PRFSECT: return "PRFSECT";
    case XOP_TARGSIM: return "TARGSIM";
    case XOP_BPOPTS: return "BPOPTS";
    case XOP_USRINTR: return "USRINTR";
    case XOP_USRCONT: return "USRCONT";
    default: return "?????";
  }
}

void printOpcodeMnemonic(uint16_t word) { fputs(sOpcodeMnemonic(word), stderr); }

// Waits instead of dropping items when the ring is full, so it must not run on the thread that
// drains the ring. The index update assumes a single writer.
void tracePut(uint32_t item) {
  // One place stays free: full when the write index + 1 meets the read index.
  while ((g_wr + 1) % TRACE_SIZE == g_rd) sched_yield();
  g_ring[g_wr] = item;
  // Release order makes the item visible before the index that announces it.
  __atomic_store_n(&g_wr, (g_wr + 1) % TRACE_SIZE, __ATOMIC_RELEASE);
}

void traceOutWord(uint16_t word) { tracePut(word); }
void traceInWord(uint16_t word) { tracePut(0x01000000u | word); }
void traceEndOfCommand() { tracePut(0x02000000u); }

// Discards unread items; dumpMode decides how the next input word is taken.
void clearHostTrace(int dumpMode) {
  g_rd = g_wr;
  g_section = dumpMode;
  g_column = 0;
  g_runIndex = 0;
  g_prevRowDots = false;
}

static void endRow() {
  if (g_column != 0) fputs("\r\n", stderr);
  g_column = 0;
  g_runIndex = 0;
}

static void startSection(int section, const char *title) {
  if (g_section == section) return;
  endRow();
  g_prevRowDots = false;
  fputs(title, stderr);
  g_section = section;
}

// True when the 16 items from rd all exist and equal the last item printed.
static bool lRepeatRow(uint32_t rd, uint32_t wr) {
  // With rd 1020 and wr 12 the distance is 16, so a full row exists across the wrap.
  if ((wr - rd + TRACE_SIZE) % TRACE_SIZE < 16) return false;
  for (uint32_t k = 0; k < 16; k++)
    if (g_ring[(rd + k) % TRACE_SIZE] != g_lastItem) return false;
  return true;
}

void dumpHostTrace() {
  const uint32_t entry = g_rd;
  uint32_t rd = g_rd;
  for (;;) {
    const uint32_t wr = __atomic_load_n(&g_wr, __ATOMIC_ACQUIRE);
    if (rd == wr || (rd - entry + TRACE_SIZE) % TRACE_SIZE > TRACE_DUMP_MAX) break;
    const uint32_t item = g_ring[rd];
    const uint32_t tag = item >> 24;
    const uint16_t word = static_cast<uint16_t>(item);
    bool print = true;
    // The first input word after an end of command is the opcode; later ones are arguments.
    if (tag == 1 && g_section == TRACE_SECT_OPCODE_NEXT) {
      endRow();
      g_prevRowDots = false;
      fprintf(stderr, "Opcode 0x%4.4X (%s)\r\n", word, sOpcodeMnemonic(word));
      g_section = TRACE_SECT_NONE;
      print = false;
    } else if (tag == 1) {
      startSection(TRACE_SECT_INPUT, "Input Words\r\n");
    } else if (tag == 2) {
      g_section = TRACE_SECT_OPCODE_NEXT;
      print = false;
    } else if (tag > 2) {
      print = false;
    } else {
      startSection(TRACE_SECT_OUTPUT, "Output Words\r\n");
    }
    // Rows collapse only at a row start and after a printed word of the same section. For 48 equal
    // words, row 0 is printed, row 16 becomes dots, row 32 is silent, and the next label is 48.
    if (print && g_column == 0 && g_runIndex > 0 && lRepeatRow(rd, wr)) {
      if (!g_prevRowDots) fprintf(stderr, "%5d: ...\r\n", g_runIndex);
      g_prevRowDots = true;
      g_runIndex += 16;
      rd = (rd + 16) % TRACE_SIZE;
      g_rd = rd;
      continue;
    }
    if (print) {
      if (g_column == 0) {
        fprintf(stderr, "%5d:", g_runIndex);
        g_prevRowDots = false;
      }
      if (g_column == 4 || g_column == 8 || g_column == 12) fputc(' ', stderr);
      fprintf(stderr, " %4.4X", word);
      g_runIndex++;
      if (++g_column > 15) {
        fputs("\r\n", stderr);
        g_column = 0;
      }
    }
    g_lastItem = item;
    rd = (rd + 1) % TRACE_SIZE;
    // Moved on after each item, so a waiting writer can continue during the dump.
    g_rd = rd;
  }
  fflush(stderr);
}
