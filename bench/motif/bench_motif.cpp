// Speed of the hardcopy chain on a private Xvfb display (1600 x 1200, depth 24):
//  - BM_Capture: grabWindow of a 1280 x 1024 window; BM_GetImage is the
//    server round trip alone (XGetImage of the same window), the baseline.
//  - BM_Reduce: Conv24to8 of the captured picture (more than 256 colours, so
//    the median cut); BM_ScanPixels is one plain pass over the same bytes.
//  - BM_GifEncode: gifWrite of the reduced picture into memory; BM_CopyOut
//    writes the same 8-bit pixels unencoded.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "taltest/gui.h"
#include "tal/motif.h"

namespace {

constexpr int kW = 1280, kH = 1024;
Display *g_display = nullptr;
Window g_window = 0;
grabPicture g_pic{};
uint8_t *g_pic8 = nullptr;
uint8_t g_pal8[256][4];

bool setup_window() {
  XSetWindowAttributes a{};
  a.override_redirect = True;
  g_window = XCreateWindow(g_display, DefaultRootWindow(g_display), 0, 0, kW, kH, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect, &a);
  XMapWindow(g_display, g_window);
  XSync(g_display, False);
  // A picture with many colours: smooth gradients and a few bands.
  XImage *img = XGetImage(g_display, g_window, 0, 0, kW, kH, AllPlanes, ZPixmap);
  if (!img) return false;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      unsigned r = x * 255 / kW, g = y * 255 / kH, b = ((x / 64 + y / 64) % 4) * 60;
      XPutPixel(img, x, y, r << 16 | g << 8 | b);
    }
  GC gc = XCreateGC(g_display, g_window, 0, nullptr);
  XPutImage(g_display, g_window, gc, img, 0, 0, 0, 0, kW, kH);
  XFreeGC(g_display, gc);
  XDestroyImage(img);
  XSync(g_display, False);
  return grabWindow(g_display, g_window, &g_pic) == 1;
}

void BM_GetImage(benchmark::State &state) {
  for (auto _ : state) {
    XImage *img = XGetImage(g_display, g_window, 0, 0, kW, kH, AllPlanes, ZPixmap);
    benchmark::DoNotOptimize(img);
    XDestroyImage(img);
  }
}
BENCHMARK(BM_GetImage)->Unit(benchmark::kMillisecond);

void BM_Capture(benchmark::State &state) {
  for (auto _ : state) {
    grabPicture pic{};
    grabWindow(g_display, g_window, &pic);
    benchmark::DoNotOptimize(pic.pPixels);
    free(pic.pPixels);
  }
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond);

void BM_ScanPixels(benchmark::State &state) {
  for (auto _ : state) {
    unsigned long sum = 0;
    for (size_t i = 0; i < static_cast<size_t>(kW) * kH * 3; ++i) sum += g_pic.pPixels[i];
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ScanPixels)->Unit(benchmark::kMillisecond);

void BM_Reduce(benchmark::State &state) {
  for (auto _ : state) {
    uint8_t pal[256][4];
    uint8_t *p = Conv24to8(g_pic.pPixels, kW, kH, 256, pal);
    benchmark::DoNotOptimize(p);
    free(p);
  }
}
BENCHMARK(BM_Reduce)->Unit(benchmark::kMillisecond);

void BM_CopyOut(benchmark::State &state) {
  for (auto _ : state) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    fwrite(g_pic8, 1, static_cast<size_t>(kW) * kH, f);
    fclose(f);
    free(buf);
  }
}
BENCHMARK(BM_CopyOut)->Unit(benchmark::kMillisecond);

void BM_GifEncode(benchmark::State &state) {
  size_t bytes = 0;
  for (auto _ : state) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    gifWrite(f, g_pic8, kW, kH, g_pal8, 256, 2, "TEST");
    fclose(f);
    bytes = len;
    free(buf);
  }
  state.counters["gif_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GifEncode)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  taltest::Xvfb xvfb;
  std::string err;
  if (!taltest::xvfb_start(&xvfb, 24, &err)) {
    fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  g_display = XOpenDisplay(xvfb.name().c_str());
  int rc = 1;
  if (g_display && setup_window()) {
    g_pic8 = Conv24to8(g_pic.pPixels, kW, kH, 256, g_pal8);
    if (g_pic8) {
      benchmark::RunSpecifiedBenchmarks();
      rc = 0;
    }
  }
  if (g_display) XCloseDisplay(g_display);
  taltest::xvfb_stop(&xvfb);
  benchmark::Shutdown();
  return rc;
}
