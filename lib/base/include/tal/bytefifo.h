// Byte FIFO: a lock-free ring of bytes kept in an array of 16-bit words,
// for one writer and one reader that may live in different processes.
//
// Word 0 is the capacity N (array bytes / 2 - 3), word 1 the write index,
// word 2 the read index, words 3..3+N-1 one slot per byte (low 8 bits).
// One slot stays free, so the FIFO holds at most N - 1 bytes.
#pragma once

#include <cstdint>

constexpr int BFIFO_HEADER_WORDS = 3;

// Word 0 = sizeBytes / 2 - 3 (0 when that is below 0, at most 65535), indices 0.
void bfifo_init(uint16_t *f, int sizeBytes);
int bfifo_count(const uint16_t *f);
int bfifo_space(const uint16_t *f);
// The next word's value, or -1 when empty.
int bfifo_read(uint16_t *f);
// 1, or -1 when full.
int bfifo_write(uint16_t *f, int value);
// Bytes read (at most n), or -1 when empty.
int bfifo_read_array(uint16_t *f, char *buf, int n);
// n, or -1 when fewer than n slots are free (nothing is written then).
int bfifo_write_array(uint16_t *f, const uint8_t *data, int n);
