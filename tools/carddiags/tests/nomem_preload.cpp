// Preloaded into carddiags by the tests: calloc of a software synchro
// demodulator's size fails as if memory had run out.
#include <cerrno>
#include <cstddef>

#include "vez/synchro.h"

extern "C" void *__libc_calloc(size_t count, size_t size);

extern "C" void *calloc(size_t count, size_t size) {
  if (count == 1 && size == sizeof(synchroState)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}
