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
  const std::string path = d->dir + name;
  if (lPlotWriteSvg(d, path, sPlotTitle(d))) dumpf(d, "picture %s\n", path.c_str() + d->dir.size() + 1);
  else dumpf(d, "picture %s not written: %s\n", path.c_str(), strerror(errno));
}

// The plots of the set-up menus by their command, with the names the
// command list gives them.
struct plotName {
  const char *command, *name;
};
const plotName kPlots[] = {{"Pa", "Pa - Tx Pulse Ambiguity Diagram"},
                           {"Pb", "Pb - Burst Pulse Timing"},
                           {"Ps", "Ps - Burst Spectra and AFC"},
                           {"Pr", "Pr - Receiver Waveforms"},
                           {"P+", "P+ - Visual Test Pattern"}};

std::string trimmed(const std::string &s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A whole line of TTY text (or the line being written): a plot's help title
// or the test pattern's banner names the plot, a new plot starting with no
// set-up; its "Plotting ..." and settings lines describe the set-up.
void noteLine(plotDecoder *d, const std::string &text) {
  const std::string l = trimmed(text);
  const char *const kHelp = "Available Subcommands within '";
  size_t at = l.find(kHelp);
  std::string command;
  if (at != std::string::npos) command = l.substr(at + strlen(kHelp), 2);
  else if (l.find("Plotting Test Pattern") != std::string::npos) command = "P+";
  for (const plotName &p : kPlots)
    if (command == p.command && d->plot != p.name) {
      d->plot = p.name;
      d->drawing.clear();
      d->setup.clear();
      d->status.clear();
    }
  const bool settings = l.find("Zoom:") != std::string::npos || l.find("Navg:") != std::string::npos ||
                        l.rfind("BW:", 0) == 0;
  // A session started while a plot runs missed its help title: each plot's
  // settings line has words of its own.
  if (d->plot.empty() && settings) {
    const char *command = l.find("PlotSpan:") != std::string::npos ? "Pb"
                          : l.find("Start:") != std::string::npos ? "Pr"
                          : l.rfind("BW:", 0) == 0               ? "Pa"
                                                                  : "Ps";
    for (const plotName &p : kPlots)
      if (strcmp(command, p.command) == 0) d->plot = p.name;
  }
  if (d->plot.empty()) return;
  if (l.rfind("Plotting ", 0) == 0) d->drawing = l;
  else if (settings) d->setup = l;
}

// Text made safe for SVG: no markup characters, no control characters.
std::string svgText(const std::string &s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
  }
  return out;
}

} // namespace

void plotNoteText(plotDecoder *d, const char *text, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const char c = text[i];
    if (d->lCrPending) {
      d->lCrPending = false;
      if (c == '\n') {
        // An ordinary line end, CR LF: not a status line after all.
        d->status = d->statusBefore;
        noteLine(d, d->pendingCr);
        continue;
      }
    }
    if (c == '\r') {
      // A line ended by CR alone is a plot's status line; taken at once (the
      // picture may come before the next text), undone when LF follows.
      d->pendingCr = d->line;
      d->lCrPending = true;
      d->statusBefore = d->status;
      std::string status = trimmed(d->line);
      if (!d->plot.empty() && !status.empty()) d->status = status;
      d->line.clear();
    } else if (c == '\n') {
      noteLine(d, d->line);
      d->line.clear();
    } else if (d->line.size() < 400) {
      d->line += c;
    }
  }
  // A line still being written: the test pattern's banner stays on its line
  // while the pattern runs, and Pa's figures wait for the next picture's.
  noteLine(d, d->line);
}

std::string sPlotTitle(const plotDecoder *d) {
  std::string title = "ZEL8 virtual oscilloscope, ";
  title += d->plot.empty() ? std::string("plot not known") : d->plot;
  title += ", picture " + std::to_string(d->nPictures);
  return title;
}

bool lPlotWordEndsPicture(const plotDecoder *d, uint16_t w) {
  if (d->lAwaitFrame) return false;
  const int kind = w >> 12;
  if (kind == 0xB && d->iTrace >= 0) return false;
  return (w == 0x8000 && d->lDirty) || (kind == 0x9 && (w >> 8 & 0xF) == 3);
}

void plotDecodeWord(plotDecoder *d, uint16_t w) {
  if (d->lAwaitFrame) {
    if (w != 0x8001) {
      d->nSkipped++;
      return;
    }
    d->lAwaitFrame = false;
    if (d->nSkipped) dumpf(d, "%d words sent before the plot words were switched on skipped\n", d->nSkipped);
  }
  const int kind = w >> 12;
  const bool picture = lPlotWordEndsPicture(d, w);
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
    if (picture) writePicture(d);
  } else if (kind == 0x9 && (w >> 8 & 0xF) < 4) {
    const int b = w >> 8 & 0xF;
    d->iMask = (d->iMask & ~(0xFFu << (8 * b))) | static_cast<uint32_t>(w & 0xFF) << (8 * b);
    d->iMaskBytes |= 1 << b;
    if (b == 3) {
      d->nMasks++;
      d->lDirty = true;
      dumpf(d, "mask 0x%08x\n", d->iMask);
      d->iMaskBytes = 0;
      if (picture) writePicture(d);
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
          left + width + 110, top + height + 58);
  const std::string shown = svgText(title);
  fprintf(f, "<title>%s</title>\n", shown.c_str());
  fprintf(f, "<rect x=\"0\" y=\"0\" width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
  fprintf(f, "<text x=\"%d\" y=\"16\" font-size=\"14\">%s</text>\n", left, shown.c_str());
  // The plot's set-up as the terminal showed it, and its last status line
  // with the trace mask (below the plot).
  std::string setup = d->drawing;
  if (!d->setup.empty()) setup += (setup.empty() ? "" : "  ") + d->setup;
  fprintf(f, "<text class=\"setup\" x=\"%d\" y=\"32\">%s</text>\n", left, svgText(setup).c_str());
  const std::string status = svgText(d->status);
  fprintf(f, "<text class=\"status\" x=\"%d\" y=\"%d\">%s%smask 0x%08x</text>\n", left, top + height + 50,
          status.c_str(), status.empty() ? "" : ", ", d->iMask);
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
