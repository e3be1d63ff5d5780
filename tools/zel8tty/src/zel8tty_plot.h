// zel8tty's plot mode: a decoder of the processor's plot words (frames, trace
// headers with their 500 points, mask bytes, end of plotting) that keeps the
// picture the host display would show, a text dump of what arrived, and an
// SVG drawing of each completed picture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

constexpr int PLOTDEC_TRACES = 16;
constexpr int PLOTDEC_POINTS = 500;

struct plotDecoder {
  // The picture as drawn: last points of every trace and the trace mask.
  int16_t points[PLOTDEC_TRACES][PLOTDEC_POINTS] = {};
  bool lHaveTrace[PLOTDEC_TRACES] = {};
  uint32_t iMask = 0;
  // Word parser state.
  int iTrace = -1;           // trace whose points arrive (-1 none)
  int iPoint = 0;
  int iMaskBytes = 0;        // mask bytes seen of the current four (bit per byte)
  bool lDirty = false;       // something changed since the last picture written
  // Counters.
  int nFrames = 0, nEnds = 0, nTraces = 0, nMasks = 0, nOther = 0, nCut = 0, nPictures = 0;
  // A session that switches the plot words on reads first what the FIFO
  // still holds of the words sent before (to an earlier session, or to no
  // one: a trace may be cut anywhere).  The switch asks the processor for a
  // frame first, so the words up to that frame are skipped and counted.
  bool lAwaitFrame = false;
  int nSkipped = 0;
  // Which plot runs and its set-up, as the processor's TTY text shows them:
  // the plot's help title ("Available Subcommands within 'Pb':") or the test
  // pattern's banner name it; its "Plotting ..." line says what it draws,
  // its settings line ("Zoom:...", "Navg:...", Pa's "BW:...") the set-up,
  // and its status line (ended by a bare CR) the figures measured.
  std::string plot;          // e.g. "Pb - Burst Pulse Timing"; empty: not known
  std::string drawing;       // e.g. "Plotting Burst Pulse Samples..."
  std::string setup;         // e.g. "Zoom:x1,  PlotSpan:5 usec,  FIR:0.67 usec (48 Taps)"
  std::string status;        // last status line
  std::string line;          // TTY text since the last line end
  std::string pendingCr;     // a line ended by CR: status, unless LF follows
  std::string statusBefore;  // the status before that line
  bool lCrPending = false;
  // Where the results go (any may be empty / null).
  std::string dir;           // pictures: dir/picture-NNN.svg
  FILE *dump = nullptr;      // one line per decoded item
};

// Feeds one word; writes a picture when the four mask words complete a frame
// or when the plot ends with pending changes.
void plotDecodeWord(plotDecoder *d, uint16_t w);
// Whether plotDecodeWord(d, w) writes a picture (so that the caller can
// first let the TTY text sent before it be noted, for the picture's title).
bool lPlotWordEndsPicture(const plotDecoder *d, uint16_t w);
// Feeds the processor's TTY text (as it arrives) to learn the plot and its
// set-up for the pictures' titles.
void plotNoteText(plotDecoder *d, const char *text, size_t n);
// The title of the next picture: the plot's name and the picture number.
std::string sPlotTitle(const plotDecoder *d);
// Writes the current picture as an SVG file; false when it cannot be written.
bool lPlotWriteSvg(const plotDecoder *d, const std::string &path, const std::string &title);
