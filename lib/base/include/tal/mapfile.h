// A per-process table of memory blocks that hold whole files or device
// nodes: mapped with mmap, or read into memory with a cache of closed
// read-only buffers; writable buffers go back to their file on close.
#pragma once

#include <cstdint>

#include "tal/status.h"

#include "tal/timerec.h"

constexpr tal_status TAL_IMAP_NOT_OPEN = 0x6B0014;       // close of an address that is not an open row
constexpr tal_status TAL_IMAP_WRONG_FD = 0x6B0015;       // close with another descriptor
constexpr tal_status TAL_IMAP_TABLE_FULL = 0x6B0016;     // no free row
constexpr tal_status TAL_IMAP_WRONG_LENGTH = 0x6B0017;   // close with another length
constexpr tal_status TAL_IMAP_NEEDS_MAP = 0x6B0033;      // device node while the mapping mode is off
constexpr tal_status TAL_IMAP_NEEDS_SIZE = 0x6B0034;     // device node without a size
constexpr tal_status TAL_IMAP_EMPTY_FILE = 0x6B0037;     // regular file of size 0

constexpr int IMAP_ROWS = 80;
constexpr int IMAP_PATH_MAX = 4096;

// One row of the table (private to the process).  The key is the whole
// path, so two files never share a cached buffer.
struct imap_entry {
  void *address;             // start of the block; null for a free row
  uint32_t length;           // bytes in the block
  int32_t descriptor;        // kept even after the descriptor was closed
  int32_t requestedSize;     // -1: the whole file (and for created files)
  uint32_t closeTimeMs;      // when the row entered the cache
  uint8_t writable;
  uint8_t mapped;            // the mapping mode was on when the row was filled
  uint8_t cached;            // closed and kept
  uint8_t descriptorClosed;
  char key[IMAP_PATH_MAX];
};

// Opens or reuses a block of the file; size -1 asks for the whole file.
tal_status imap_open(const char *path, int16_t writable, void **address, int32_t *length, int32_t *fd,
                     int32_t size);
tal_status imap_openDefault(const char *path, int16_t writable, void **address, int32_t *length,
                            int32_t *fd);
// Creates a new file (it must not exist) of length bytes and opens it writable.
tal_status imap_create(const char *path, int32_t length, void **address, int32_t *lengthOut, int32_t *fd);
tal_status imapclose(void *address, uint32_t length, int32_t fd);

// On: map with mmap (nothing cached); off: read into memory, with the cache.
void imap_setNoCache(int16_t on);
// Sets the cache limit and evicts until the cached total is within it.
void imap_setCacheLimit(uint32_t bytes);
// Evicts the oldest cached row that is at least a millisecond old; 1 when one was evicted.
int kill_cache_buffer();

imap_entry *imap_findEntry(const void *address);
// The cache key of a path: the whole path.
const char *imap_key(const char *path);
// Modification time of the file last opened or created, with 0 milliseconds.
void imap_lastFileYmds(ymds_time *out, int utc);
