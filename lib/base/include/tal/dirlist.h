// Directory listing with a wildcard filter, removal of matching files,
// sorted lists of base names, whole and partial file copies, and byte
// order swaps.
#pragma once

#include <cstdint>

#include "tal/status.h"

constexpr tal_status TAL_DIR_NOT_OPEN = 0x6B0008;      // no directory is open
constexpr tal_status TAL_DIR_ALREADY_OPEN = 0x6B0025;  // a directory is already open

// One reader per process: a second open is refused until the first closes.
tal_status tal_opendir(const char *path, const char *pattern);
// The next matching entry as prefix + name in buffer (found = 1), or
// found = 0 at the end of the directory.
tal_status tal_readdir(char *buffer, int size, int *prefixLength, int *found);
tal_status tal_closedir();

tal_status iRemoveFile(const char *path);
// Removes every file of the directory whose name matches, in rounds of 40.
tal_status iRemoveMatchingFiles(const char *path, const char *pattern);
// Copies a whole file in 4096-byte blocks; abortFn (may be null) stops the
// copy when it returns non-zero after a block.
tal_status iCopyFile(const char *destination, const char *source, bool overwrite, int (*abortFn)());
// Copies at most length bytes from the start of the source.
tal_status tal_copy_partial_file(const char *destination, const char *source, bool overwrite, int length);

// '*' any run, '?' any one character, everything else itself (case-sensitive).
bool lWildcardMatch(const char *pattern, const char *name);
int iFileNameCompare(const void *a, const void *b);
// " base1 base2 ..." of the matching names that contain a '.', cut at the
// first '.', sorted (ascending when set); the caller frees the text.
char *sfilelist(const char *path, const char *pattern, bool ascending);

int16_t iSwap16(int16_t value);
void swap2Bytes(void *p);
void swap4Bytes(void *p);
void swap16Copy(int16_t *destination, const int16_t *source, int count);
void swap2ByteArray(void *p, int count);
