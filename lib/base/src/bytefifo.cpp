// Byte FIFO in an array of 16-bit words, shared by one writer and one reader.
//
// The writer fills slots and then publishes its index with a release store;
// the reader loads that index with acquire before touching the slots, and
// the mirror image holds for the read index.  Indices found out of range
// (a damaged or uninitialised array) make the FIFO look empty and full, so
// nothing is ever read or written outside the array.
#include "tal/bytefifo.h"

#include <atomic>
#include <cstdio>

namespace {

enum { CAPACITY = 0, WRITE_INDEX = 1, READ_INDEX = 2 };

uint16_t loadWord(const uint16_t *f, int word) {
  return std::atomic_ref<uint16_t>(const_cast<uint16_t &>(f[word])).load(std::memory_order_acquire);
}

void storeWord(uint16_t *f, int word, uint16_t value) {
  std::atomic_ref<uint16_t>(f[word]).store(value, std::memory_order_release);
}

// Count of bytes held, or -1 when the header is not usable.
int held(const uint16_t *f) {
  int n = f[CAPACITY];
  int w = loadWord(f, WRITE_INDEX);
  int r = loadWord(f, READ_INDEX);
  if (n < 1 || w >= n || r >= n) return -1;
  return (w - r + n) % n;
}

uint16_t advance(int index, int by, int n) {
  index += by;
  if (index >= n) index -= n;
  return static_cast<uint16_t>(index);
}

} // namespace

void bfifo_init(uint16_t *f, int sizeBytes) {
  int n = sizeBytes / 2 - BFIFO_HEADER_WORDS;
  if (n < 0) n = 0;
  if (n > 0xFFFF) n = 0xFFFF;
  f[CAPACITY] = static_cast<uint16_t>(n);
  storeWord(f, WRITE_INDEX, 0);
  storeWord(f, READ_INDEX, 0);
}

int bfifo_count(const uint16_t *f) {
  int c = held(f);
  return c < 0 ? 0 : c;
}

int bfifo_space(const uint16_t *f) {
  int c = held(f);
  return c < 0 ? 0 : f[CAPACITY] - c - 1;
}

int bfifo_read(uint16_t *f) {
  if (bfifo_count(f) == 0) return -1;
  int r = f[READ_INDEX];
  int value = f[BFIFO_HEADER_WORDS + r];
  storeWord(f, READ_INDEX, advance(r, 1, f[CAPACITY]));
  return value;
}

int bfifo_write(uint16_t *f, int value) {
  if (bfifo_space(f) < 1) return -1;
  int w = f[WRITE_INDEX];
  f[BFIFO_HEADER_WORDS + w] = static_cast<uint16_t>(value);
  storeWord(f, WRITE_INDEX, advance(w, 1, f[CAPACITY]));
  return 1;
}

int bfifo_read_array(uint16_t *f, char *buf, int n) {
  int count = bfifo_count(f);
  if (count == 0 || n < 0) return -1;
  int m = n < count ? n : count;
  int size = f[CAPACITY];
  int r = f[READ_INDEX];
  int toEnd = size - r;
  if (toEnd < m) {
    int first = bfifo_read_array(f, buf, toEnd);
    if (first != toEnd) fputs("bfifo_read_array internal error 1\n", stderr);
    if (first < 0) return -1;
    int second = bfifo_read_array(f, buf + first, m - first);
    if (second != m - first) fputs("bfifo_read_array internal error 2\n", stderr);
    return second < 0 ? first : first + second;
  }
  const uint16_t *slot = f + BFIFO_HEADER_WORDS + r;
  for (int i = 0; i < m; ++i) buf[i] = static_cast<char>(slot[i] & 0xFF);
  storeWord(f, READ_INDEX, advance(r, m, size));
  return m;
}

int bfifo_write_array(uint16_t *f, const uint8_t *data, int n) {
  if (n < 0 || held(f) < 0 || bfifo_space(f) < n) return -1;
  int size = f[CAPACITY];
  int w = f[WRITE_INDEX];
  int toEnd = size - w;
  if (toEnd < n) {
    int first = bfifo_write_array(f, data, toEnd);
    if (first != toEnd) fputs("bfifo_write_array internal error 1\n", stderr);
    if (first < 0) return -1;
    int second = bfifo_write_array(f, data + first, n - first);
    if (second != n - first) fputs("bfifo_write_array internal error 2\n", stderr);
    return second < 0 ? first : first + second;
  }
  uint16_t *slot = f + BFIFO_HEADER_WORDS + w;
  for (int i = 0; i < n; ++i) slot[i] = data[i];
  storeWord(f, WRITE_INDEX, advance(w, n, size));
  return n;
}
