// Access to the vez driver: open a node, ioctl, read/write the FIFO nodes,
// lock, map a window and reach its words.  Two back ends serve these calls:
// the kernel driver below /dev/vez, and the simulator (platform/vezsim)
// when VEZSIM_DIR names a directory or /dev/vez does not exist.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vezsim/vezabi.h"

// A mapped window of a node.  Register windows are reached only through
// vez_rd32/vez_wr32 (most registers read something else than was written);
// memory windows also give a plain word pointer.
struct vezWin;

// One register of a window.
struct vezReg {
  vezWin *win;
  uint32_t word;
};

// Whether the simulator serves the driver's paths in this process.
bool vez_simulated();
// The place of a driver path ("/dev/vez/...", "/proc/driver/vez/version")
// for the back end in use; false when it does not fit.
bool vez_path(const char *driverPath, char *out, size_t size);

// As the system calls: -1 with errno on failure.  Paths are driver paths.
// flags may add VEZ_O_EXCLUSIVE or VEZ_O_TAKEOVER (vezabi.h) on a card's
// register node: an exclusive open of a card another program holds fails
// with EBUSY.
int vez_open(const char *path, int flags);
// The program that holds the card of a register node (its exclusive
// opener): true with its process id and name while it runs.
bool vez_holder(const char *path, int *pid, char *program, size_t size);
int vez_close(int fd);
int vez_ioctl(int fd, unsigned long code, uintptr_t arg = 0);
ssize_t vez_read(int fd, void *buf, size_t n);
ssize_t vez_write(int fd, const void *buf, size_t n);
// A stdio stream on an open node (the processor's buffered host word stream
// and its TTY stream): fdopen on the kernel back end; on the simulator a
// stream whose reads and writes are vez_read/vez_write, so fileno() of it is
// -1 and the caller keeps fd for ioctls and locks.  fclose closes fd.
FILE *vez_fdopen(int fd, const char *mode);
// The descriptor under a stream of vez_fdopen (so that a reader of the
// stream's node can issue read() and ioctls on it); -1 for an unknown stream.
int vez_stream_fd(FILE *stream);
// lockf(F_TLOCK) / lockf(F_ULOCK) on the node: one holder at a time, dropped
// by the kernel when the holder dies.
int vez_trylock(int fd);
int vez_unlock(int fd);

// Maps words 32-bit words of an open node; null with errno on failure.
vezWin *vez_map(int fd, uint32_t words);
int vez_unmap(vezWin *win);

uint32_t vez_rd32(const vezWin *win, uint32_t word);
void vez_wr32(vezWin *win, uint32_t word, uint32_t value);
inline uint32_t vez_rd(vezReg r) { return vez_rd32(r.win, r.word); }
inline void vez_wr(vezReg r, uint32_t value) { vez_wr32(r.win, r.word, value); }
// Plain words of a memory window (null for a simulated register window).
uint32_t *vez_words(vezWin *win);
