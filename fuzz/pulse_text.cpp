// Fuzz entry point: the readable text blocks of the pulse information and
// the pulse header, as archive files carry them.  A block that parses is
// built back into text, and that text must parse again and build the same
// text (the writer's output is always readable and stable).
#include <cstdlib>
#include <cstring>

#include "fuzz_common.h"
#include "pulse_text.h"

namespace {

template <class Rec>
void roundTrip(const char *text, size_t size, int (*parse)(Rec *, const char *, size_t),
               char *(*build)(const Rec *, int *)) {
  Rec first{};
  if (parse(&first, text, size) == 0) return;
  int len1 = 0;
  char *text1 = build(&first, &len1);
  if (!text1) return;
  Rec second{};
  if (parse(&second, text1, static_cast<size_t>(len1)) == 0) abort();   // own output refused
  int len2 = 0;
  char *text2 = build(&second, &len2);
  if (!text2) abort();
  if (len1 != len2 || memcmp(text1, text2, static_cast<size_t>(len1)) != 0) abort();   // not stable
  free(text1);
  free(text2);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::quietReports();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  // The text sits in a buffer of its own size: no NUL behind it.
  char *text = static_cast<char *>(malloc(size - 1 ? size - 1 : 1));
  memcpy(text, data + 1, size - 1);
  if (data[0] & 1)
    roundTrip<zel8PulseHdr>(text, size - 1, iPulseHdrFromAscii, sPulseHdrToAscii);
  else
    roundTrip<zel8PulseInfo>(text, size - 1, iPulseInfoFromAscii, sPulseInfoToAscii);
  free(text);
  return 0;
}
