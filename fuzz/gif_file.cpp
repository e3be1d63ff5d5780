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
    // Every pixel of the picture was written or cleared.
    size_t n = static_cast<size_t>(pic.width) * static_cast<size_t>(pic.height);
    unsigned sum = 0;
    for (size_t i = 0; i < n; i++) sum += pic.pixels[i];
    if (sum == 0xFFFFFFFFu) abort();
    free(pic.pixels);
  }
  free(copy);
  return 0;
}
