// Records of the simulator directory (mapped shared by every process that
// touches a card or the FIFO) and the internal calls between its files.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "vezsim/vezabi.h"
#include "vezsim/vezsim.h"

constexpr uint32_t VEZSIM_CARD_MAGIC = 0x4452'4143;  // "CARD"
constexpr uint32_t VEZSIM_FIFO_MAGIC = 0x4F46'4946;  // "FIFO"
constexpr uint32_t VEZSIM_LAYOUT = 6;                // bumped when a record changes

// Words of the register space a register node can map (2 MiB).
constexpr uint32_t VEZSIM_REG_SPACE_WORDS = 0x80000;

// A ZEL8/Rx card's DMA rate without a "dma rate=" line (bytes per second).
constexpr double DEFAULT_DMA_BYTES_PER_SEC = 1.2e9;

// Every wait inside the simulator ends within this bound.
constexpr int64_t VEZSIM_WAIT_BOUND_NS = 1'000'000'000;

// Wake-up event shared between processes: a sequence word bumped (under the
// record's mutex) on every change, waited on through a shared futex.  A waiter
// keeps nothing in the record while it sleeps, so a process killed while
// waiting leaves the event as usable as before (a process-shared condition
// variable is not: a dead waiter can block every later broadcast for ever).
struct vezsimEvent {
  uint32_t iSeq;         // bumped on every wake-up
  uint32_t iWaiters;     // sleepers (a killed one leaves it high: only costs a call)
  uint32_t iSpare[10];
};
static_assert(sizeof(vezsimEvent) == 48);

enum vezsimKind : int32_t { VEZSIM_KX44 = 1, VEZSIM_ZEL8TX = 2, VEZSIM_ZEL8RX = 3 };

// Interrupt channel (compare counter).  The counter runs from a clock source
// picked by its mode bits; it is kept as a base value at a base time so that
// a source change or a rate change never makes it jump.
struct vezsimChannel {
  uint32_t iMask;       // counter width
  uint32_t iBit;        // driver interrupt bit number
  uint32_t iTarget;     // compare target (masked)
  uint32_t iSource;     // 0 internal, 1 trigger, 2 I/O share, 3 stopped
  int32_t lArmed;
  uint32_t iSpare;
  int64_t tBaseNs;      // monotonic time of fBase
  double fBase;         // counter value (unmasked, fractional) at tBaseNs
  int64_t tDueNs;       // while armed: time the compare matches
  double fRateHz[4];    // rate of each source
  int64_t tFiredNs;     // time of the last firing (its compare time, or the disarm)
};
static_assert(sizeof(vezsimChannel) == 88);

// Front-panel display: a 60-byte FIFO that drains into a 4 x 20 character
// screen through its command interpreter (FE 58 clear, FE 47 col row cursor,
// FE 4E n b0..b7 define character n).
constexpr int VEZSIM_LCD_FIFO = 60;
constexpr int VEZSIM_LCD_ROWS = 4;
constexpr int VEZSIM_LCD_COLS = 20;
struct vezsimLcd {
  uint8_t fifo[64];
  uint32_t iHead, iCount;
  int64_t tLastNs;      // time up to which the drain has been applied
  double fBytesPerSec;  // drain rate
  char screen[VEZSIM_LCD_ROWS][VEZSIM_LCD_COLS];
  int32_t iRow, iCol;
  uint8_t cmd[12];      // command bytes collected after FE
  int32_t iCmdLen;
  uint8_t glyph[8][8];  // user-defined characters
  int32_t iKey;         // waiting key code, 0 = none
  int32_t iOverflow;    // bytes written into a full FIFO (lost)
};

// Fault injections.  Fields of later card models are kept here already so
// that a configuration naming them loads today.
struct vezsimFaults {
  uint32_t iMirrorHigh, iMirrorLow;  // stuck bits of the bus mirror register
  uint32_t iRamBits;                 // RAM bit errors (memory model of a later card model)
  int32_t lLcdStuck;                 // display never drains
  int32_t lNoDownlink, lNoPanel, iLinkErrors, lDmaFail, lBankOverrun, lNoTrigger;
  char sRibbon[16];                  // node at the other end of a broken ribbon
  uint32_t iDmaStallMs;              // the next DMA transfer ends this late (then cleared)
  uint32_t iSpare[7];
};
static_assert(sizeof(vezsimFaults) == 88);

// Byte serializer of the KX-44: what the driver queued for sending drains at
// the baud rate; received bytes come from the tool.
struct vezsimSerial {
  uint32_t iConfig[10];
  uint8_t tx[256], rx[256];
  uint32_t iTxHead, iTxCount, iRxHead, iRxCount;
  int64_t tTxNs;
};

// The program that holds a card (opened its register node exclusively): a
// process id, the process's start time (so that a reused id does not pass
// for the holder) and its name.  A holder that died is seen as gone.
struct vezsimHolder {
  int32_t iPid;              // 0: nobody holds the card
  int32_t iCount;            // exclusive opens of the holder not yet closed
  uint64_t iStartTicks;      // start time of the holder's process (clock ticks after boot)
  char sProgram[16];         // the holder's program name
};
static_assert(sizeof(vezsimHolder) == 32);

// One card: registers as last written, latched interrupts, the models.
struct vezsimCardState {
  uint32_t iMagic, iLayout;
  pthread_mutex_t mutex;     // robust, process-shared
  vezsimEvent cond;          // woken on every event
  int32_t iKind, iUnit;
  char sNode[16];            // "kx44-0"
  vezBoardInfo info;
  uint32_t iRegWords;        // 128 (KX-44) or 64
  uint32_t iMemWords;        // words of each memory window (0 = none)
  uint32_t regs[128];        // last written value of each word
  uint32_t iPending;         // latched interrupt bits
  uint32_t iBootPage, iBootLed, lInit;
  vezsimChannel chan[3];
  double fSyHz;              // free-running SY counter (ZEL8/Rx word 8)
  int64_t tSyBaseNs;
  double fSyBase;
  int64_t tNowNs;            // time the model was last brought up to
  vezsimLcd lcd;
  vezsimFaults faults;
  vezsimSerial ser;
  uint32_t iDmaGranule;      // bytes, power of two
  int32_t lDmaBusy;
  double fDmaBytesPerSec;
  int64_t tDmaDoneNs;
  int32_t iDmaWords, iDmaBufOffset;
  uint32_t iDmaSrcOffset;
  uint32_t iTakeovers;       // times a program took the card from a running holder
  double fTriggerHz;         // trigger rate (timer source 1)
  double fIoShareHz;         // I/O share rate (timer source 2)
  vezsimHolder holder;       // the program that opened the card exclusively
  vezsimHolder displaced;    // the holder a takeover took the card from: it
                             // holds the card again when the taker is done
  // Room for the receiver's pulse engine, IF digitizer, range mask and FIR
  // and the transmitter's waveform channels; zero until those models use it.
  uint8_t model[32768];
};
static_assert(offsetof(vezsimCardState, mutex) == 8);
static_assert(sizeof(pthread_mutex_t) == 40);
static_assert(sizeof(vezsimCardState) % 8 == 0);

// Word FIFO between zel-user and zel-proc, plus the TTY byte ring.
enum vezsimSide : int32_t { VEZSIM_USER = 0, VEZSIM_PROC = 1, VEZSIM_TTY = 2 };
struct vezsimRing {
  uint32_t iSize, iHead, iUsed;          // bytes; iHead = next byte to read
  uint32_t iTimeouts;                    // writes that ended at the time-out with bytes not taken
  int64_t lWritten, lRead;               // running totals
  uint32_t iOffset;                      // of the data in vezsimFifoState::data
  uint32_t iLost;                        // bytes overwritten (TTY ring only)
};
struct vezsimOpener {
  int32_t iPid, iSide, iCount, iSpare;
};
constexpr int VEZSIM_OPENERS = 64;
constexpr uint32_t VEZSIM_FIFO_DATA = 256 * 1024;
struct vezsimFifoState {
  uint32_t iMagic, iLayout;
  pthread_mutex_t mutex;        // robust, process-shared
  vezsimEvent cond;             // woken on every ring or opener change
  vezsimRing ring[3];           // 0 user->proc, 1 proc->user, 2 TTY bytes
  int32_t iUserTimeoutMs;       // set by RDAIOC_FIFOOPEN
  int32_t iProcTimeoutMs;
  vezsimOpener opener[VEZSIM_OPENERS];
  uint8_t data[VEZSIM_FIFO_DATA];
};

// Simulator-wide settings (file "vezsim.state").
constexpr int VEZSIM_MAX_CARDS = 10;
struct vezsimGlobal {
  uint32_t iMagic, iLayout;
  int32_t iCards;
  char sNode[VEZSIM_MAX_CARDS][16];
  uint32_t iFifoBytes, iTtyBytes;
  int32_t iFifoTimeoutMs;
  char sVersion[80];
};

// --- simclock.cpp -------------------------------------------------------------
int64_t vezsim_now_ns();
void vezsim_lock(pthread_mutex_t *m);
// Waits (mutex m held; released while asleep, held again on return) until
// the event is woken or the absolute monotonic time passes, never beyond the
// bound.  Spurious returns happen: callers re-check their state in a loop.
void vezsim_wait_until(vezsimEvent *e, pthread_mutex_t *m, int64_t untilNs);
// Wakes every waiter of the event (mutex of its record held).
void vezsim_wake(vezsimEvent *e);
void vezsim_init_sync(pthread_mutex_t *m, vezsimEvent *e);

// --- simfiles.cpp -------------------------------------------------------------
bool vezsim_file(const char *name, char *out, size_t size);   // <dir><name>
// Sizes a file the simulator maps shared to bytes with its space taken on
// the disk (never sparse), so that a disk too small says so here, as an
// error number (0 on success; ENOSPC when full), and no write to the
// mapping later meets a page the disk cannot back.
int vezsim_take_space(int fd, size_t bytes);
void *vezsim_map_file(const char *path, size_t bytes, int *err);
bool vezsim_read_global(vezsimGlobal *g);

// --- simcard.cpp --------------------------------------------------------------
// The mapped state of the card of a node name ("kx44-0"), mapped once per process.
vezsimCardState *vezsim_card_state(const char *node);
// Changes whenever a card mapping of this process is retired or unmapped (a
// simulation built anew, another simulator directory): card states looked
// up earlier stay mapped and current while it is unchanged.
uint64_t vezsim_card_epoch();
vezsimCard *vezsim_card_handle(vezsimCardState *cs);
bool vezsim_card_is_handle(const void *p);
// Takes the card mutex and brings the model up to now.
void vezsim_card_enter(vezsimCardState *cs);
// Takes the card mutex only: for observers that read the state as it is and
// must not run the card's models (that work belongs to the card's users).
void vezsim_card_peek(vezsimCardState *cs);
void vezsim_card_leave(vezsimCardState *cs);
void vezsim_card_advance(vezsimCardState *cs, int64_t now);
void vezsim_card_reset(vezsimCardState *cs);
void vezsim_card_defaults(vezsimCardState *cs, int kind, int unit);
int vezsim_card_ioctl(vezsimCardState *cs, unsigned long code, uintptr_t arg);
// Exclusive open of a card's register node by this process: 0 when this
// process holds the card (undone by vezsim_card_release), 1 when it shares
// the card of its parent, the holder, and EBUSY when another running
// program holds it (with takeover the card is taken from that program).
int vezsim_card_claim(vezsimCardState *cs, bool takeover);
void vezsim_card_release(vezsimCardState *cs);
// Whether a running program other than this process (or the parent whose
// card it shares) holds the card now (card mutex held).
bool vezsim_card_held_by_other(vezsimCardState *cs);
uint32_t *vezsim_card_memory(vezsimCardState *cs, int window);  // 1 = A, 2 = B, 6 = DMA

// --- intchan.cpp --------------------------------------------------------------
uint32_t vezsim_chan_count(const vezsimChannel *ch, int64_t now);
uint32_t vezsim_chan_read(const vezsimChannel *ch, int64_t now);
void vezsim_chan_write(vezsimCardState *cs, vezsimChannel *ch, uint32_t value, int64_t now);
void vezsim_chan_advance(vezsimCardState *cs, int64_t now);
void vezsim_chan_disarm(vezsimCardState *cs, vezsimChannel *ch, int64_t now);
int vezsim_wait_int(vezsimCardState *cs, uint32_t bits);
int64_t vezsim_next_due(const vezsimCardState *cs, uint32_t bits);

// --- lcd.cpp ------------------------------------------------------------------
void vezsim_lcd_reset(vezsimLcd *lcd);
void vezsim_lcd_advance(vezsimCardState *cs, int64_t now);
uint32_t vezsim_lcd_status(const vezsimCardState *cs);
void vezsim_lcd_data(vezsimCardState *cs, uint32_t value);
uint32_t vezsim_lcd_key(vezsimCardState *cs);

// --- kx44.cpp, zel8tx.cpp, zel8rx.cpp: the register models per card kind -----
uint32_t vezsim_kx44_read(vezsimCardState *cs, uint32_t word, int64_t now);
void vezsim_kx44_write(vezsimCardState *cs, uint32_t word, uint32_t value, int64_t now);
uint32_t vezsim_tx_read(vezsimCardState *cs, uint32_t word, int64_t now);
void vezsim_tx_write(vezsimCardState *cs, uint32_t word, uint32_t value, int64_t now);
uint32_t vezsim_rx_read(vezsimCardState *cs, uint32_t word, int64_t now);
void vezsim_rx_write(vezsimCardState *cs, uint32_t word, uint32_t value, int64_t now);
void vezsim_rx_advance(vezsimCardState *cs, int64_t now);
uint32_t vezsim_mirror(const vezsimCardState *cs, uint32_t written);

// --- fifo.cpp -----------------------------------------------------------------
vezsimFifoState *vezsim_fifo_state();
void vezsim_fifo_opened(int side);
void vezsim_fifo_closed(int side);
ssize_t vezsim_fifo_read(int side, void *buf, size_t n);
ssize_t vezsim_fifo_write(int side, const void *buf, size_t n);
int vezsim_fifo_ioctl(int side, unsigned long code, uintptr_t arg);
void vezsim_fifo_format(vezsimFifoState *fs, uint32_t fifoBytes, uint32_t ttyBytes, int timeoutMs);

// --- config.cpp ---------------------------------------------------------------
// Applies one fault "<fault> [value]" to a card state (mutex held); false for an unknown name.
bool vezsim_apply_fault(vezsimCardState *cs, const char *name, const char *value, FILE *err);
int vezsim_rx_start_dma(vezsimCardState *cs, const vezDmaRequest *rq, int64_t now);
