// Named SysV shared memory segments, IPC keys from key files, the block
// table, and a few small file and number helpers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "tal/status.h"

// Statuses of this module.
constexpr tal_status TAL_NOT_CREATED = 0x6B000F;   // TAVO_KEYS not set (after 0x6B0023)
constexpr tal_status TAL_ENV_MISSING = 0x6B0023;   // a needed variable is not set
constexpr tal_status TAL_KEYFILE_FAILED = 0x6B0024;
constexpr tal_status TAL_FREE_UNKNOWN = 0x6B002B;
constexpr tal_status TAL_BLOCKS_FULL = 0x6B002C;
constexpr tal_status TAL_SHM_TOO_SMALL = 0x6F0001;
constexpr tal_status TAL_SHM_NOT_NEW = 0x6F0002;
constexpr tal_status TAL_SHM_IS_NEW = 0x6F0003;

// IPC key of a name: ftok(TAVO_KEYS + first 20 characters of name, 1).
tal_status tal_ftok(const char *name, key_t *out);

// Path of the key file of a name (TAVO_KEYS + name cut to 20); false without TAVO_KEYS.
bool tal_key_path(const char *name, char *out, size_t size);

// Creates or attaches the segment of a name.  A segment that no other process
// has attached is new; a new segment attached for writing is cleared.
tal_status tal_shmem_map(int size, const char *name, bool writable, void **address, int *actualSize,
                         int *segmentId, int16_t *isNew);

// Detaches, and removes the segment when no process is attached any more.
tal_status tal_shmem_unmap(void *address, int size, int segmentId);

// Whether the segment exists with another process attached.
bool ltal_shmem_exists(const char *name, bool verbose);

// tal_shmem_map with tests of size and newness.
tal_status iShmemMapChecked(const char *name, int size, bool mustBeNew, bool writable,
                            void **address, int *actualSize, int *segmentId);

// Heap blocks recorded in a table of 150 slots.
tal_status tal_malloc(int size, void **out);
tal_status tal_free(void *block);

tal_status iOpenFileOrNull(const char *path, const char *mode, FILE **out);
tal_status iOpenFileUnbuffered(const char *path, FILE **out, bool write);

int tal_rand15();
