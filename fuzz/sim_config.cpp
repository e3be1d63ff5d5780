// Fuzz entry point: the simulator's configuration file.  The input is the
// file; it is written into a private simulator directory made once (and
// removed at exit), the simulation is built from it there and removed
// again, so nothing is left behind per input.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "vezsim/vezsim.h"

namespace {

std::string g_dir;
std::string g_conf;
FILE *g_sink;

void removeTree() {
  vezsim_destroy(g_sink);
  unlink(g_conf.c_str());
  rmdir((g_dir + "/dev").c_str());
  rmdir(g_dir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::quietReports();
  const char *tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_vezsim.XXXXXX";
  std::string buf = templ;
  if (!mkdtemp(buf.data())) {
    perror("mkdtemp");
    exit(1);
  }
  g_dir = buf;
  g_conf = g_dir + "/input.conf";
  setenv("VEZSIM_DIR", g_dir.c_str(), 1);
  g_sink = fopen("/dev/null", "w");
  atexit(removeTree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 256 * 1024) return 0;
  FILE *f = fopen(g_conf.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  vezsim_init(g_conf.c_str(), g_sink);
  vezsim_destroy(g_sink);   // nothing of this input stays behind
  unlink(g_conf.c_str());
  return 0;
}
