// Picture output: the print pipe into the spooler, the file writer that picks
// a raster writer by format, the paper size table and the EPS writer.
#include "tal/motif.h"
#include "tal/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool reaperInstalled = false;

// Collects finished spooler children. It loops because several exits can arrive as one SIGCHLD,
// and WNOHANG ends the loop while others still run. errno is put back because the handler can
// interrupt code about to read it. Since -1 takes any child of the process, a waitpid for one pid
// elsewhere may find it already collected.
void reap_children(int) {
  int saved = errno;
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

// Lets colour pages print on interpreters without colorimage by turning each row grey. It uses
// grays, npixls and rgbindx, so eps_document must write it after defining them. The weights 20, 32
// and 12 add up to 64, so white stays 255 after the division by 64.
const char *kColorImageProlog =
    "% define 'colorimage' if it isn't defined\n"
    "%   ('colortogray' and 'mergeprocs' come from xwd2ps\n"
    "%     via xgrab)\n"
    "/colorimage where   % do we know about 'colorimage'?\n"
    "  { pop }           % yes: pop off the 'dict' returned\n"
    "  {                 % no:  define one\n"
    "    /colortogray {  % define an RGB->I function\n"
    "      /rgbdata exch store    % call input 'rgbdata'\n"
    "      rgbdata length 3 idiv\n"
    "      /npixls exch store\n"
    "      /rgbindx 0 store\n"
    "      0 1 npixls 1 sub {\n"
    "        grays exch\n"
    "        rgbdata rgbindx       get 20 mul    % Red\n"
    "        rgbdata rgbindx 1 add get 32 mul    % Green\n"
    "        rgbdata rgbindx 2 add get 12 mul    % Blue\n"
    "        add add 64 idiv      % I = .5G + .31R + .18B\n"
    "        put\n"
    "        /rgbindx rgbindx 3 add store\n"
    "      } for\n"
    "      grays 0 npixls getinterval\n"
    "    } bind def\n"
    "\n"
    "    % Utility procedure for colorimage operator.\n"
    "    % This procedure takes two procedures off the\n"
    "    % stack and merges them into a single procedure.\n"
    "\n"
    "    /mergeprocs { % def\n"
    "      dup length\n"
    "      3 -1 roll\n"
    "      dup\n"
    "      length\n"
    "      dup\n"
    "      5 1 roll\n"
    "      3 -1 roll\n"
    "      add\n"
    "      array cvx\n"
    "      dup\n"
    "      3 -1 roll\n"
    "      0 exch\n"
    "      putinterval\n"
    "      dup\n"
    "      4 2 roll\n"
    "      putinterval\n"
    "    } bind def\n"
    "\n"
    "    /colorimage { % def\n"
    "      pop pop     % remove 'false 3' operands\n"
    "      {colortogray} mergeprocs\n"
    "      image\n"
    "    } bind def\n"
    "  } ifelse          % end of 'false' case\n"
    "\n\n\n";

int round_pt(double inches) { return static_cast<int>(inches * 72.0 + 0.5); }

}  // namespace

void paperSize(int code, float *width, float *height) {
  static const float sizes[5][2] = {{8.5f, 11.0f}, {8.5f, 14.0f}, {11.0f, 17.0f}, {8.268f, 11.693f},
                                    {11.693f, 16.535f}};
  // An unknown code falls back to the first size, 8.5 x 11.
  if (code < 0 || code > 4) code = 0;
  *width = sizes[code][0];
  *height = sizes[code][1];
}

// The result may point into the static string, which the next call rewrites, so pr_pipe_fopen
// copies it. TAVO_BIN must end in a slash, as "lpr" is appended directly; when that program cannot
// be executed the system one is used.
const char *prPipeProgram() {
  static std::string path;
  const char *bin = getenv("TAVO_BIN");
  if (bin && *bin) {
    path = std::string(bin) + "lpr";
    if (access(path.c_str(), X_OK) == 0) return path.c_str();
  }
  return "/usr/bin/lpr";
}

// Starts the spooler and returns a stream to its standard input. The caller must fclose it: that
// is the end of input that completes the job. Returns null when the pipe or the fork fails.
FILE *pr_pipe_fopen(const char *queue, int raw) {
  if (!reaperInstalled) {
    struct sigaction sa {};
    sa.sa_handler = reap_children;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGCHLD, &sa, nullptr) != 0)
      tal_report_status(tal_errno_status_args(errno, 1, "pr_pipe_fopen()"), 1, "pr_pipe_fopen()");
    reaperInstalled = true;
  }
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  std::string program = prPipeProgram();
  char queueArg[64];
  snprintf(queueArg, sizeof queueArg, "-P%s", queue ? queue : "");
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return nullptr;
  }
  if (pid == 0) {
    // dup takes the lowest free descriptor, so closing 0 first makes the pipe's read end the
    // child's standard input.
    close(0);
    dup(fds[0]);
    close(fds[0]);
    // A write end left open in the child would keep it from seeing the end of its own input.
    close(fds[1]);
    // Without raw the third slot is null and ends the list early, leaving just the program name
    // and the queue.
    char *argv[4] = {const_cast<char *>("lpr"), queueArg, raw ? const_cast<char *>("-l") : nullptr, nullptr};
    tal_default_signals();
    execve(program.c_str(), argv, environ);
    printf("execve failed\n");
    fflush(stdout);
    _exit(1);
  }
  close(fds[0]);
  // Keeps programs started later from inheriting the write end; a copy held there would keep the
  // spooler waiting after fclose.
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return fdopen(fds[1], "w");
}

namespace {

// One page of a PostScript job: a picture of w x h palette indices.
struct EpsPage {
  const uint8_t *pic;
  int w, h;
};

// Where a picture lands on the paper, in points (and its size in inches).
struct EpsPlace {
  double W, H, iw, ih;
  int X, Y, PW, PH, Y0;
};

EpsPlace eps_place(int w, int h, bool landscape, int paper, int position, int imageSize) {
  EpsPlace p{};
  float pw, ph;
  paperSize(paper, &pw, &ph);
  p.W = pw;
  p.H = ph;
  double iw = w / 72.0, ih = h / 72.0;
  double s = 1.0;
  // The inch taken off each paper side leaves half an inch at either edge, the same as the offset
  // used for position 1. In landscape the paper's sides change places.
  if (imageSize == 1) {
    if (!landscape)
      s = std::min((p.W - 1) / iw, (p.H - 1) / ih);
    else
      s = std::min((p.H - 1) / iw, (p.W - 1) / ih);
  }
  iw *= s;
  ih *= s;
  double x0, y0;
  if (position == 1) {
    x0 = 0.5;
    y0 = 0.5;
  } else if (!landscape) {
    x0 = (p.W - iw) / 2;
    y0 = (p.H - ih) / 2;
  } else {
    x0 = (p.H - iw) / 2;
    y0 = (p.W - ih) / 2;
  }
  p.iw = iw;
  p.ih = ih;
  p.X = round_pt(x0);
  // y0 is measured from the top while PostScript counts from the bottom, hence the subtraction
  // from the paper height.
  p.Y = round_pt(p.H - (ih + y0));
  p.PW = round_pt(iw);
  p.PH = round_pt(ih);
  p.Y0 = round_pt(y0);
  return p;
}

// Bounding box of a placed picture: x1 y1 x2 y2.
void eps_box(const EpsPlace &p, bool landscape, int box[4]) {
  if (!landscape) {
    box[0] = p.X;
    box[1] = p.Y;
    box[2] = p.X + p.PW;
    box[3] = p.Y + p.PH;
  } else {
    // The page is turned by 90 degrees, so the picture's height runs along the paper's x axis. A
    // 720 x 360 picture centred at its own size on 8.5 x 11 has X = 36, Y0 = 126, PW = 720 and PH
    // = 360, giving the box 126 36 486 756.
    box[0] = p.Y0;
    box[1] = p.X;
    box[2] = p.Y0 + p.PH;
    box[3] = p.X + p.PW;
  }
}

// Writes one PostScript job. A single page is the encapsulated form; several
// pages (the tiles of a picture) make one document of that many pages, each
// page placed by the same page settings, with the union of their boxes as the
// document's bounding box and each page's own box.
void eps_document(FILE *f, const EpsPage *pages, int count, const uint8_t palette[256][4], const char *title,
                  int orientation, int paper, int color, int position, int imageSize) {
  bool landscape = orientation == 1, grey = color == 1;
  int all[4] = {0, 0, 0, 0};
  // The union has to be known before anything is written, because the bounding box stands in the
  // header ahead of the pages.
  for (int i = 0; i < count; ++i) {
    int b[4];
    eps_box(eps_place(pages[i].w, pages[i].h, landscape, paper, position, imageSize), landscape, b);
    if (i == 0) {
      memcpy(all, b, sizeof all);
    } else {
      all[0] = std::min(all[0], b[0]);
      all[1] = std::min(all[1], b[1]);
      all[2] = std::max(all[2], b[2]);
      all[3] = std::max(all[3], b[3]);
    }
  }
  fprintf(f, count == 1 ? "%%!PS-Adobe-2.0 EPSF-2.0\n" : "%%!PS-Adobe-2.0\n");
  // Four percent signs in the format print as the two that a document structuring comment begins
  // with.
  fprintf(f, "%%%%Title: %s\n", title);
  fprintf(f, "%%%%Creator: TALVOR INC\n");
  fprintf(f, "%%%%BoundingBox: %d %d %d %d\n", all[0], all[1], all[2], all[3]);
  fprintf(f, "%%%%Pages: %d\n", count);
  fprintf(f, "%%%%DocumentFonts:\n");
  fprintf(f, "%%%%EndComments\n");
  fprintf(f, "%%%%EndProlog\n\n");
  bool failed = false;
  for (int page = 0; page < count && !failed; ++page) {
    const uint8_t *pic = pages[page].pic;
    int w = pages[page].w, h = pages[page].h;
    // The same call with the same arguments as in the first pass, so the page lands inside the box
    // already announced.
    EpsPlace p = eps_place(w, h, landscape, paper, position, imageSize);
    fprintf(f, "%%%%Page: %d %d\n", page + 1, page + 1);
    if (count > 1) {
      int b[4];
      eps_box(p, landscape, b);
      fprintf(f, "%%%%PageBoundingBox: %d %d %d %d\n", b[0], b[1], b[2], b[3]);
    }
    fprintf(f, "\n");
    fprintf(f, "%% remember original state\n");
    // Each page is wrapped in save and restore; otherwise the translate and scale of one page
    // would carry over to the next.
    fprintf(f, "/origstate save def\n\n");
    // The sizes are cut, not rounded: 11.693 inches is 841.9 points and is written as 841.
    fprintf(f, "<</Policies<</PageSize 2>>/PageSize[%d %d]>>setpagedevice\n", static_cast<int>(p.W * 72),
            static_cast<int>(p.H * 72));
    fprintf(f, "%% build a temporary dictionary\n");
    fprintf(f, "20 dict begin\n\n");
    fprintf(f, "%% define string to hold a scanline's worth of data\n");
    // readhexstring fills this string at each call, so its length must be exactly one row: for 100
    // pixels, 100 bytes in grey and 300 in colour.
    fprintf(f, "/pix %d string def\n\n", grey ? w : 3 * w);
    fprintf(f, "%% define space for color conversions\n");
    fprintf(f, "/grays %d string def  %% space for gray scale line\n", w);
    fprintf(f, "/npixls 0 def\n");
    fprintf(f, "/rgbindx 0 def\n\n");
    if (landscape) {
      fprintf(f, "%% print in landscape mode\n");
      // After the turn the page lies beside the paper; the shift by the paper height brings it
      // back, and X and Y below are then counted from there.
      fprintf(f, "90 rotate 0 %d translate\n\n", static_cast<int>(-p.H * 72));
    }
    fprintf(f, "%% lower left corner\n");
    fprintf(f, "%d %d translate\n\n", p.X, p.Y);
    fprintf(f, "%% size of image (on paper, in 1/72inch coords)\n");
    // The image operators paint a unit square, which this stretches to the printed size.
    fprintf(f, "%.5f %.5f scale\n\n", p.iw * 72, p.ih * 72);
    if (!grey) fputs(kColorImageProlog, f);
    fprintf(f, "%d %d %d\t\t\t%% dimensions of data\n", w, h, 8);
    // The negative height and the offset h turn the rows over: the data starts with the top row,
    // while the unit square starts at the bottom.
    fprintf(f, "[%d 0 0 %d 0 %d]\t\t%% mapping matrix\n", w, -h, h);
    // The pixels are read from the job itself, right after the operator on the next line, so
    // nothing but hex digits and white space may be written between that line and the end of the
    // rows.
    fprintf(f, "{currentfile pix readhexstring pop}\n");
    fprintf(f, grey ? "image\n" : "false 3 colorimage\n");
    for (int y = 0; y < h && !failed; ++y) {
      if (fputc('\n', f) == EOF) break;
      int lineChars = 0;
      for (int x = 0; x < w; ++x) {
        const uint8_t *c = palette[pic[static_cast<size_t>(y) * w + x]];
        int n;
        // The weights 11, 16 and 5 add up to 32, and the shift by 5 divides by 32: white gives
        // 255, and pure red 2805 / 32 = 87.
        if (grey)
          n = fprintf(f, "%02x", (11 * c[0] + 16 * c[1] + 5 * c[2]) >> 5);
        else
          n = fprintf(f, "%02x%02x%02x", c[0], c[1], c[2]);
        if (n < 0) {
          failed = true;
          break;
        }
        lineChars += n;
        // Keeps lines short: the limit is first passed at 72 characters, which is 36 grey pixels
        // or 12 colour ones. readhexstring skips the line breaks.
        if (lineChars > 70) {
          if (fputc('\n', f) == EOF) {
            failed = true;
            break;
          }
          lineChars = 0;
        }
      }
    }
    fprintf(f, "\n\nshowpage\n\n");
    fprintf(f, "%% stop using temporary dictionary\n");
    fprintf(f, "end\n\n");
    fprintf(f, "%% restore original state\n");
    fprintf(f, "origstate restore\n\n");
  }
  fprintf(f, "%%%%Trailer\n");
}

}  // namespace

void epsWrite(FILE *f, const uint8_t *pic, int w, int h, const uint8_t palette[256][4], const char *title,
              int orientation, int paper, int color, int position, int imageSize) {
  EpsPage page{pic, w, h};
  eps_document(f, &page, 1, palette, title, orientation, paper, color, position, imageSize);
}

// Gives tile k of an n x n cut, counted row by row: with n = 3, k = 5 is row 1, column 2. A width
// of 100 gives columns of 33, 33 and 34 pixels. The outputs are all zero for a bad n or k and for
// a tile with no pixels, as when 2 pixels are cut in 3.
void hardcopyTileRect(int w, int h, int n, int k, int *x, int *y, int *tw, int *th) {
  *x = *y = *tw = *th = 0;
  if (n < 1 || k < 0 || k >= n * n) return;
  int cw = static_cast<int>(std::floor(static_cast<double>(w) / n + 0.5));
  int ch = static_cast<int>(std::floor(static_cast<double>(h) / n + 0.5));
  int row = k / n, col = k % n;
  int x0 = col * cw, y0 = row * ch;
  // The last column and row reach the picture's edge, so that rounding the
  // tile size never drops the picture's last pixels.
  int x1 = col == n - 1 ? w : std::min(w, x0 + cw);
  int y1 = row == n - 1 ? h : std::min(h, y0 + ch);
  if (x1 <= x0 || y1 <= y0) return;
  *x = x0;
  *y = y0;
  *tw = x1 - x0;
  *th = y1 - y0;
}

int imagePrintTiles(const uint8_t *pic, int w, int h, const uint8_t palette[256][4], const char *queue, int format,
                    int orientation, int paper, int color, int position, int imageSize, int n,
                    const bool selected[36]) {
  // Enough for the largest cut, 6 x 6.
  EpsPage pages[36];
  int count = 0;
  if (n >= 2 && n <= 6) {
    for (int k = 0; k < n * n; ++k) {
      if (!selected[k]) continue;
      int x, y, tw, th;
      hardcopyTileRect(w, h, n, k, &x, &y, &tw, &th);
      if (tw <= 0 || th <= 0) continue;
      // The writers take a width but no row stride, so each tile is copied into a block of its
      // own; the copies live until the loop at the end frees them.
      uint8_t *t = static_cast<uint8_t *>(malloc(static_cast<size_t>(tw) * th));
      if (!t) break;
      for (int r = 0; r < th; ++r) memcpy(t + static_cast<size_t>(r) * tw, pic + static_cast<size_t>(y + r) * w + x, tw);
      pages[count++] = EpsPage{t, tw, th};
    }
  }
  int result = 1;
  if (count == 0) {
    // No tiles chosen: the whole picture.
    result = imagePrint(pic, w, h, palette, queue, format, orientation, paper, color, position, imageSize);
  } else if (format == HC_EPS) {
    // All tiles in one job, a page each, in row order.
    FILE *f = pr_pipe_fopen(queue, 1);
    if (!f) {
      // errno may be zero at this point, and EAGAIN then stands in so that a failure is still
      // reported.
      result = tal_errno_status_args(errno ? errno : EAGAIN, 1, queue);
    } else {
      eps_document(f, pages, count, palette, "OUTPUT", orientation, paper, color, position, imageSize);
      fclose(f);
    }
  } else {
    // Raster formats hold one picture: one job a tile, in row order.
    for (int i = 0; i < count && result == 1; ++i)
      result = imagePrint(pages[i].pic, pages[i].w, pages[i].h, palette, queue, format, orientation, paper, color,
                          position, imageSize);
  }
  for (int i = 0; i < count; ++i) free(const_cast<uint8_t *>(pages[i].pic));
  return result;
}

int imagePrint(const uint8_t *pic, int w, int h, const uint8_t palette[256][4], const char *queue, int format,
               int orientation, int paper, int color, int position, int imageSize) {
  FILE *f = pr_pipe_fopen(queue, format == HC_EPS);
  if (!f) return tal_errno_status_args(errno ? errno : EAGAIN, 1, queue);
  int result = 1;
  switch (format) {
    case HC_GIF: result = gifWrite(f, pic, w, h, palette, 256, 2, "TEST"); break;
    case HC_JPEG: result = jpegWrite(f, pic, w, h, palette, "", 95); break;
    case HC_EPS: epsWrite(f, pic, w, h, palette, "OUTPUT", orientation, paper, color, position, imageSize); break;
    default: printf("Can not output BMP and TIFF to the printer\n"); break;
  }
  fclose(f);
  return result;
}

int imageWriteFile(const uint8_t *pic, int w, int h, const uint8_t palette[256][4], const char *path,
                   const char *comment, const char *date, int tiffCompression, int quality, int format,
                   int orientation, int paper, int color, int position, int imageSize) {
  FILE *f = fopen(path, "w");
  if (!f) return tal_errno_status_args(errno, 1, path);
  int result = 1;
  switch (format) {
    case HC_BMP: result = bmpWrite(f, pic, w, h, palette, 256, 3); break;
    case HC_GIF: result = gifWrite(f, pic, w, h, palette, 256, 2, "TEST"); break;
    case HC_JPEG: result = jpegWrite(f, pic, w, h, palette, date, quality); break;
    case HC_TIFF:
      // Takes the path instead of the stream; by now the fopen above has created or emptied the
      // file.
      result = tiffWrite(pic, w, h, palette, path, comment, date, tiffCompression == 3 ? 32773 : 1);
      break;
    case HC_EPS: epsWrite(f, pic, w, h, palette, "OUTPUT", orientation, paper, color, position, imageSize); break;
    default: break;
  }
  fclose(f);
  return result;
}
