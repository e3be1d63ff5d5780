// Plot word decoding and the SVG pictures of zel8tty's plot mode.
#include "zel8tty_plot.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace {

// Colour codes 1..3 of the trace mask.
const char *const kColour[4] = {"none", "#1a9c2a", "#d02020", "#1f5fd0"};

void dumpf(plotDecoder *d, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void dumpf(plotDecoder *d, const char *fmt, ...) {
  if (!d->dump) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(d->dump, fmt, ap);
  va_end(ap);
}

void endTraceIfOpen(plotDecoder *d) {
  if (d->iTrace < 0) return;
  if (d->iPoint < PLOTDEC_POINTS) {
    d->nCut++;
    dumpf(d, "trace %d cut after %d points\n", d->iTrace, d->iPoint);
  }
  d->iTrace = -1;
}

void writePicture(plotDecoder *d) {
  d->nPictures++;
  d->lDirty = false;
  if (d->dir.empty()) return;
  char name[64];
  snprintf(name, sizeof name, "/picture-%03d.svg", d->nPictures);
  char title[64];
  snprintf(title, sizeof title, "ZEL8 virtual oscilloscope, picture %d", d->nPictures);
  const std::string path = d->dir + name;
  if (lPlotWriteSvg(d, path, title)) dumpf(d, "picture %s\n", path.c_str() + d->dir.size() + 1);
  else dumpf(d, "picture %s not written: %s\n", path.c_str(), strerror(errno));
}

} // namespace

void plotDecodeWord(plotDecoder *d, uint16_t w) {
  const int kind = w >> 12;
  if (kind == 0xB && d->iTrace >= 0) {
    d->points[d->iTrace][d->iPoint++] = static_cast<int16_t>(w & 0xFFF);
    if (d->iPoint == PLOTDEC_POINTS) {
      d->lHaveTrace[d->iTrace] = true;
      d->lDirty = true;
      d->nTraces++;
      if (d->dump) {
        fprintf(d->dump, "trace %d:", d->iTrace);
        for (int i = 0; i < PLOTDEC_POINTS; i++) fprintf(d->dump, " %d", d->points[d->iTrace][i]);
        fputc('\n', d->dump);
      }
      d->iTrace = -1;
    }
    return;
  }
  endTraceIfOpen(d);
  if (w == 0x8001) {
    d->nFrames++;
    d->iMaskBytes = 0;
    dumpf(d, "start\n");
  } else if (w == 0x8000) {
    d->nEnds++;
    dumpf(d, "end\n");
    if (d->lDirty) writePicture(d);
  } else if (kind == 0x9 && (w >> 8 & 0xF) < 4) {
    const int b = w >> 8 & 0xF;
    d->iMask = (d->iMask & ~(0xFFu << (8 * b))) | static_cast<uint32_t>(w & 0xFF) << (8 * b);
    d->iMaskBytes |= 1 << b;
    if (b == 3) {
      d->nMasks++;
      d->lDirty = true;
      dumpf(d, "mask 0x%08x\n", d->iMask);
      d->iMaskBytes = 0;
      writePicture(d);
    }
  } else if (kind == 0xA && (w & 0xFFF) < PLOTDEC_TRACES) {
    d->iTrace = w & 0xF;
    d->iPoint = 0;
  } else {
    d->nOther++;
    dumpf(d, "word 0x%04x (not a plot word)\n", w);
  }
}

bool lPlotWriteSvg(const plotDecoder *d, const std::string &path, const std::string &title) {
  FILE *f = fopen(path.c_str(), "w");
  if (!f) return false;
  // Plot area: 500 points across 1000 px, the 12-bit point range 0..4095
  // over 512 px (point 4095 at the top).
  const int left = 70, top = 40, width = 1000, height = 512;
  fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  fprintf(f, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"monospace\" "
             "font-size=\"12\">\n",
          left + width + 110, top + height + 50);
  fprintf(f, "<title>%s</title>\n", title.c_str());
  fprintf(f, "<rect x=\"0\" y=\"0\" width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
  fprintf(f, "<text x=\"%d\" y=\"24\" font-size=\"14\">%s (mask 0x%08x)</text>\n", left, title.c_str(), d->iMask);
  fprintf(f, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"black\"/>\n", left, top,
          width, height);
  // Grid and scales: points 0, 1024, 2048, 3072, 4095 up the side; point
  // numbers 0..499 along the bottom.
  for (int v = 0; v <= 4096; v += 1024) {
    const double y = top + height - (v > 4095 ? 4095 : v) * height / 4095.0;
    fprintf(f, "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#cccccc\"/>\n", left, y, left + width, y);
    fprintf(f, "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%d</text>\n", left - 6, y + 4, v > 4095 ? 4095 : v);
  }
  for (int p = 0; p < PLOTDEC_POINTS; p += 100) {
    const double x = left + p * width / 499.0;
    fprintf(f, "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#cccccc\"/>\n", x, top, x, top + height);
    fprintf(f, "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%d</text>\n", x, top + height + 16, p);
  }
  fprintf(f, "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">point</text>\n", left + width / 2, top + height + 34);
  int label = 0;
  for (int t = 0; t < PLOTDEC_TRACES; t++) {
    const int colour = d->iMask >> (2 * t) & 3;
    if (!colour || !d->lHaveTrace[t]) continue;
    fprintf(f, "<polyline class=\"trace\" id=\"trace-%d\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.2\" points=\"",
            t, kColour[colour]);
    for (int i = 0; i < PLOTDEC_POINTS; i++) {
      int v = d->points[t][i];
      v = v < 0 ? 0 : v > 4095 ? 4095 : v;
      fprintf(f, "%s%.1f,%.1f", i ? " " : "", left + i * width / 499.0, top + height - v * height / 4095.0);
    }
    fprintf(f, "\"/>\n");
    fprintf(f, "<text x=\"%d\" y=\"%d\" fill=\"%s\">trace %d</text>\n", left + width + 10, top + 14 + 16 * label++,
            kColour[colour], t);
  }
  fprintf(f, "</svg>\n");
  return fclose(f) == 0;
}
