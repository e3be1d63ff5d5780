// Bits of the VevaViverev link register: LEDs (bits 0-1), link position
// (bit 2) and link data (bit 3), each a read-modify-write under the mutex
// the card driver names.
#include "vez/vez.h"

void VezSetLedBits(pthread_mutex_t *mutex, vezReg reg, bool flag0, bool flag1) {
  pthread_mutex_lock(mutex);
  vez_wr(reg, (vez_rd(reg) & ~3u) | (flag0 ? 1u : 0u) | (flag1 ? 2u : 0u));
  pthread_mutex_unlock(mutex);
}

static void set_bit(pthread_mutex_t *mutex, vezReg reg, uint32_t bit, bool flag) {
  pthread_mutex_lock(mutex);
  uint32_t v = vez_rd(reg);
  vez_wr(reg, flag ? v | bit : v & ~bit);
  pthread_mutex_unlock(mutex);
}

void VezSetLinkPosition(pthread_mutex_t *mutex, vezReg reg, bool flag) { set_bit(mutex, reg, 4, flag); }
void VezSetLinkData(pthread_mutex_t *mutex, vezReg reg, bool flag) { set_bit(mutex, reg, 8, flag); }
