// The simulated vez driver: directory and path resolution, node operations
// on descriptors, register access of simulated register windows, and the
// set-up and inspection calls of the vezsim tool.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vezsim/vezabi.h"

// --- Back end selection and paths -------------------------------------------

// The simulator directory (ending in "/"): VEZSIM_DIR when set, else
// "/tmp/vezsim-<uid>/".  False when it does not fit.
bool vezsim_dir(char *out, size_t size);

// Whether the simulated back end serves /dev/vez: VEZSIM_DIR names a
// directory, or /dev/vez does not exist.
bool vezsim_active();

// Maps a driver path ("/dev/vez/<node>", "/proc/driver/vez/version") to its
// place in the simulator directory ("<dir>dev/<node>", "<dir>version").
// Other paths are copied unchanged.  False when the result does not fit.
bool vezsim_resolve(const char *path, char *out, size_t size);

// --- Node operations (same contract as the system calls: -1 and errno) ------

// A card's register node opened with VEZ_O_EXCLUSIVE is held by this
// process until it closes it (or dies); another program's exclusive open
// of it then fails with EBUSY, unless it passes VEZ_O_TAKEOVER.
int vezsim_open(const char *path, int flags);
int vezsim_close(int fd);
int vezsim_ioctl(int fd, unsigned long code, uintptr_t arg);
ssize_t vezsim_read(int fd, void *buf, size_t n);
ssize_t vezsim_write(int fd, const void *buf, size_t n);

// Maps a node: memory windows and the DMA buffer are plain shared mappings
// (*card = null); a register node gives no address but its card handle, whose
// words are reached with vezsim_rd32/vezsim_wr32.  Null with errno on failure.
struct vezsimCard;
void *vezsim_map(int fd, size_t bytes, vezsimCard **card);
int vezsim_unmap(void *address, size_t bytes);

uint32_t vezsim_rd32(vezsimCard *card, uint32_t word);
void vezsim_wr32(vezsimCard *card, uint32_t word, uint32_t value);

// The program holding a card (node "zel8rx-0"): true with its process id
// and name while a running process holds it.
bool vezsim_card_holder(const char *node, int *pid, char *program, size_t size);

// --- Set-up and inspection (the vezsim tool) --------------------------------

// Builds the simulator directory from a configuration text file; an existing
// simulation there is destroyed first.  Errors go to err; 0 on success.
int vezsim_init(const char *configPath, FILE *err);
// Removes every file of the simulation; 0 on success.
int vezsim_destroy(FILE *err);
// Prints cards, counters, latched interrupts and the FIFO.
int vezsim_status(FILE *out, FILE *err);
// Prints the front-panel text of a card ("kx44-0"), null = every card with a display.
int vezsim_lcd(const char *node, FILE *out, FILE *err);
// Queues a key code on a card's keypad.
int vezsim_key(const char *node, int code, FILE *err);
// Bytes arriving on the RS-232 input of a KX-44's serializer (node
// "kx44-N"): they join its receive queue, where the driver's reads find
// them.  Only a running serializer takes bytes; the queue holds 256 and
// what does not fit is lost, as on the card.  Returns the bytes taken
// (fewer than count when the queue filled), -1 when none could be
// queued (no such card, no serializer, serializer stopped).
int vezsim_serial_receive(const char *node, const uint8_t *bytes, int count, FILE *err);
// Applies one fault line ("<node> <fault> [value]", see config.cpp).
int vezsim_inject(int argc, char **argv, FILE *err);
// Reads the processor's TTY byte stream, waiting at most waitMs for the first byte.
int vezsim_tty(FILE *out, int waitMs, FILE *err);
// Writes on one side of the word FIFO (0 the host's zel-user, 1 the
// processor's zel-proc) that ended at the time-out with bytes the other side
// never made room for: each is a write of a reader that stopped reading.
// False without a simulation.
bool vezsim_fifo_write_timeouts(int side, uint32_t *count);

// --- The receiver's pulse engine and scenario (inspection and tests) ---------

// Prints, per range bin of every ZEL8/Rx card (or of node), what the
// processor should report: power, folded velocity, width and polarimetric
// values of the targets.  prtUs 0 takes the PRT of the newest pulse; a card
// that has run none has no PRT, and its truth says so (velocities unfolded,
// echoes of the first trip only).
int vezsim_truth(const char *node, double prtUs, FILE *out, FILE *err);

// One pulse of a bank as the card plays it.
struct vezsimPlayedPulse {
  int32_t iClocks;  // AQ clocks from this pulse's start to the next one's
  uint8_t iTag;     // tag byte stored with the pulse
  uint8_t lMark;    // mark flag (header word 1 bit 19)
  uint8_t iSpare[2];
};
// Plays bank of queue half (0 or 1) of a card on paper: up to max pulses,
// following continue flags and loop words; the first pulse's tag is
// firstTag (the card takes it from register 34).  Returns the pulse count
// (fewer than max when the bank ends), -1 for a malformed queue.
int vezsim_rx_play_bank(const char *node, int half, int bank, uint8_t firstTag, vezsimPlayedPulse *out, int max);

// Generates again the words of the stored pulse with pulse counter value
// index (16 bits), which must be one of the pulses acquired since the
// engine last started, without a break in acquisition.  Returns the word
// count, -1 when unknown.
int vezsim_rx_regenerate(const char *node, int index, uint32_t *out, int max);
