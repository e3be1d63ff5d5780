// Fuzz entry point: a panel background picture, the GIF file as it is read
// from the picture directory.  The bytes are copied into a buffer of exactly
// their size, so a read past the file's end is an overflow that the
// sanitizers catch.  The reader's messages (printf, fprintf to stderr) go to
// /dev/null through streams of their own; file descriptors 1 and 2 and the
// stream that libFuzzer took for its counts and findings at start stay as
// they are, so the runs and the sanitizers still report.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bitemon/gif.h"
#include "fuzz_common.h"

#if defined(__SANITIZE_ADDRESS__)
#define GIF_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GIF_FUZZ_ASAN 1
#endif
#endif
#ifdef GIF_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::quietReports();
  // Not freopen: that would redirect libFuzzer's stream (the same FILE) too.
  FILE *nul = fopen("/dev/null", "w");
  if (!nul) {
    perror("gif_file: /dev/null");
    return 0;
  }
  stdout = nul;
  stderr = nul;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 256 * 1024) return 0;
  uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
  if (!copy) return 0;
  if (size) memcpy(copy, data, size);
  gifPicture pic{};
  if (LoadGIF(copy, size, &pic)) {
    // The picture's buffer holds all width x height pixels.  Under ASan the
    // whole region is checked at once: an instrumented loop over every pixel
    // of a large picture took most of each input's time.
    size_t n = static_cast<size_t>(pic.width) * static_cast<size_t>(pic.height);
#ifdef GIF_FUZZ_ASAN
    if (n && __asan_region_is_poisoned(pic.pixels, n)) abort();
#else
    unsigned sum = 0;
    for (size_t i = 0; i < n; i++) sum += pic.pixels[i];
    if (sum == 0xFFFFFFFFu) abort();
#endif
    free(pic.pixels);
  }
  free(copy);
  return 0;
}
