// Fuzz entry point: setup-file text through the setup engine.  Byte 0 picks
// the structure and how it is read (memory stream in mode 11, or a stream in
// the strict mode 9); the rest is the file's text.  The record read is then
// checked (mode 3) and written (mode 6) so that what a file can put into a
// record is also run through the writers.  Each structure's default image
// (mode 2, the same for every input and most of a small input's time) is
// made once; an input starts from a copy of it, as the readers start from
// the defaults.
#include <cstdio>
#include <cstring>
#include <memory>

#include "fuzz_common.h"
#include "tal/ant_setup.h"
#include "tal/bitemon_setup.h"
#include "tal/dsp_setup.h"
#include "tal/lineplan_conf.h"
#include "tal/rtdisp_setup.h"
#include "tal/setup_file.h"
#include "tal/tavo_setup.h"
#include "tal/zel8_setup.h"
#include "tal/zel8ts_conf.h"

namespace {

struct Target {
  const char *structName;
  size_t size;
  lim_binder binder;
};

const Target TARGETS[] = {
    {"ant_manual_setup", sizeof(ant_manual_setup), lim_bind_tavo},
    {"dsp_manual_setup", sizeof(dsp_manual_setup), lim_bind_tavo},
    {"rtdisp_setup", sizeof(rtdisp_setup), lim_bind_tavo},
    {"link_setup", sizeof(link_setup), lim_bind_tavo},
    {"misc_setup", sizeof(misc_setup), lim_bind_tavo},
    {"protect_setup", sizeof(protect_setup), lim_bind_tavo},
    {"device_setup", sizeof(device_setup), lim_bind_tavo},
    {"site_setup", sizeof(site_setup), lim_bind_tavo},
    {"input_setup", sizeof(input_setup), lim_bind_tavo},
    {"web_setup", sizeof(web_setup), lim_bind_tavo},
    {"zel8NV", sizeof(zel8NV), lim_bind_zel8},
    {"zel8tsConfig", sizeof(zel8tsConfig), lim_bind_zel8},
    {"lplConfig", sizeof(lplConfig), lim_bind_lpl},
    {"bitemon_setup", sizeof(bitemon_setup), lim_bind_bitemon},
    {"bitemonWgt_setup", sizeof(bitemonWgt_setup), lim_bind_bitemon},
};
constexpr size_t NTARGETS = sizeof TARGETS / sizeof TARGETS[0];

FILE *g_sink = nullptr;
unsigned char *g_defaults[NTARGETS];

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::quietReports();
  g_sink = fopen("/dev/null", "w");
  for (size_t k = 0; k < NTARGETS; k++) {
    const Target &t = TARGETS[k];
    g_defaults[k] = new unsigned char[t.size];
    memset(g_defaults[k], 0, t.size);
    t.binder(t.structName, g_defaults[k], LIM_MODE_DEFAULT, nullptr);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  const size_t k = data[0] % NTARGETS;
  const Target &t = TARGETS[k];
  const bool strict = data[0] & 0x80;
  const char *text = reinterpret_cast<const char *>(data + 1);
  const size_t length = size - 1;

  // The record on the heap, exactly its size, so that a write past it is seen.
  std::unique_ptr<unsigned char[]> object(new unsigned char[t.size]);
  memcpy(object.get(), g_defaults[k], t.size);
  if (strict) {
    // Mode 9 reads a stream; the text is copied so that it need not end in a NUL.
    std::unique_ptr<char[]> copy(new char[length + 1]);
    memcpy(copy.get(), text, length);
    FILE *in = fmemopen(copy.get(), length ? length : 1, "r");
    if (!in) return 0;
    t.binder(t.structName, object.get(), LIM_MODE_STRICT, in);
    fclose(in);
  } else {
    // lim_readStream's read, after its defaults.
    lim_memStream mem{text, static_cast<int32_t>(length)};
    t.binder(t.structName, object.get(), LIM_MODE_MEMORY, &mem);
  }
  t.binder(t.structName, object.get(), LIM_MODE_CHECK, g_sink);
  t.binder(t.structName, object.get(), LIM_MODE_WRITE, g_sink);
  return 0;
}
