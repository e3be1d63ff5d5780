// Throughput of the simulated ZEL8/Rx bus master: transfers of 0x4000 words
// (the processor's DMA half) from memory A, started and waited for through
// the card node as the driver access code does, back to back.  Arg 0: the
// simulator's default rate (no "dma rate=" line); arg 1: 100 MB/s.  One
// card at 3 kHz x 3,072 bins x 2 words produces 74 MB/s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "vezsim/vezsim.h"

namespace {

std::string makeSim(const char *extra) {
  char templ[] = "/tmp/bench_vezsim_dma.XXXXXX";
  if (!mkdtemp(templ)) return "";
  const std::string dir = templ;
  setenv("VEZSIM_DIR", dir.c_str(), 1);
  const std::string conf = dir + "/vez.conf";
  FILE *f = fopen(conf.c_str(), "w");
  if (!f) return "";
  fprintf(f, "card zel8rx 0 rev=3\n%s", extra);
  fclose(f);
  if (vezsim_init(conf.c_str(), stderr) != 0) return "";
  unlink(conf.c_str());
  return dir;
}

void removeSim(const std::string &dir) {
  vezsim_destroy(stderr);
  rmdir((dir + "/dev").c_str());
  rmdir(dir.c_str());
}

void BM_DmaTransfer(benchmark::State &state) {
  const std::string dir = makeSim(state.range(0) ? "dma rate=1e8\n" : "");
  if (dir.empty()) {
    state.SkipWithError("no simulation");
    return;
  }
  const int fd = vezsim_open("/dev/vez/zel8rx-0", O_RDWR);
  constexpr int kWords = 0x4000;
  int half = 0;
  for (auto _ : state) {
    vezDmaRequest rq{kWords, half * kWords, 0};
    if (vezsim_ioctl(fd, RDAIOC_STARTDMA, reinterpret_cast<uintptr_t>(&rq)) != 0 ||
        vezsim_ioctl(fd, RDAIOC_WAITINT, 1) != 0) {
      state.SkipWithError("transfer failed");
      break;
    }
    half ^= 1;
  }
  state.SetBytesProcessed(state.iterations() * kWords * 4);
  vezsim_close(fd);
  removeSim(dir);
}
BENCHMARK(BM_DmaTransfer)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
