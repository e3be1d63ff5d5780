// Size totals held as whole kilobytes plus a remainder, and the sorted,
// blank-separated listing of the file-name stems of a directory.
#pragma once

#include <cstdint>

struct kbytes_total {
  int32_t iKBytes;     // whole units of 1,024 bytes
  int32_t iRemBytes;   // 0..1023
};

// Adds a byte count (negative to subtract); the total stays kilobytes x 1,024 + remainder.
void kbytes_add(int32_t *total, int64_t count);
// The total in bytes.
int64_t kbytes_value(const int32_t *total);

// Newly allocated text (free() it) of the sorted stems (names cut at the
// first dot; names without a dot skipped) of the files in dir that match
// pattern (* and ?), separated by single blanks; ascending when ascending is
// non-zero.  Null when memory runs out.
char *sfilelist(const char *dir, const char *pattern, int ascending);
