// tspeek: options and the walk over the pulses of an archive file.
#include <strings.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archive_file.h"
#include "archive_name.h"
#include "pulse_text.h"
#include "tal/mapfile.h"
#include "tal/status.h"
#include "tspeek.h"

namespace {

// Prints the option list to stderr and exits with code 1, for -help too, so the option loop never
// goes on after calling it.
void usage_exit() {
  const char *lines[] = {
      "Options: -count:N     (only print N pulses)",
      "         -data        (print data values)",
      "         -help        (print this list and exit)",
      "         -length:N    (max line length to use)",
      "         -range:N[:N] (starting and ending range bin)",
      "         -quiet       (print no header info (overides verbose))",
      "         -skip:N      (skip the first N pulses)",
      "         -verbose     (print full header info)",
      "         -noExit      (do not exit when done)",
      "         pathname",
      "         (all other arguments ignored)",
  };
  for (const char *l : lines) fprintf(stderr, "%s\n", l);
  exit(1);
}

// A decimal number; false when nothing converts.
bool number(const char *s, int *out) {
  // strtol leaves end at s when there is no digit to read. Text behind the digits is ignored,
  // which lets "5:9" be read as 5, and on failure *out keeps its earlier value.
  char *end = nullptr;
  long v = strtol(s, &end, 10);
  if (end == s) return false;
  *out = static_cast<int>(v);
  return true;
}

} // namespace

// Options are matched by prefix in the order of the branches and without regard to case. The short
// ones take any ending, so -d, -data and -dump all set lData. A later argument overrides an
// earlier one, and the last argument without a dash becomes the path. An unmatched option is
// ignored.
void tspeekParseArgs(int argc, char **argv, tspeekOptions *opt) {
  memset(opt, 0, sizeof *opt);
  opt->iMaxLine = 80;
  // The end bin when -range gives none. tspeekWindow cuts it to the last bin of a shorter pulse,
  // so "-range:98" on 100 bins shows bins 98 and 99.
  opt->iEndBin = 3072;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (a[0] != '-') {
      snprintf(opt->sPath, sizeof opt->sPath, "%s", a);
    } else if (strncasecmp(a, "-count:", 7) == 0) {
      number(a + 7, &opt->nCount);
    } else if (strncasecmp(a, "-d", 2) == 0) {
      opt->lData = true;
    } else if (strncasecmp(a, "-h", 2) == 0 || strncmp(a, "-?", 2) == 0) {
      usage_exit();
    } else if (strncasecmp(a, "-length:", 8) == 0) {
      number(a + 8, &opt->iMaxLine);
      if (opt->iMaxLine < 30) opt->iMaxLine = 30;
    } else if (strncasecmp(a, "-q", 2) == 0) {
      opt->lQuiet = true;
    } else if (strncasecmp(a, "-range:", 7) == 0) {
      number(a + 7, &opt->iStartBin);
      if (const char *colon = strchr(a + 7, ':')) number(colon + 1, &opt->iEndBin);
    } else if (strncasecmp(a, "-skip:", 6) == 0) {
      number(a + 6, &opt->nSkip);
    } else if (strncasecmp(a, "-noexit", 7) == 0) {
      opt->lNoExit = true;
    } else if (strncasecmp(a, "-v", 2) == 0) {
      opt->lVerbose = true;
    }
  }
  if (!opt->sPath[0]) {
    printf("tspeek requires a pathname arg.\n");
    exit(1);
  }
  if (opt->lVerbose && opt->lQuiet) {
    printf("Sorry, cannot specify both the -verbose and -quiet flags.\n");
    exit(1);
  }
}

int main(int argc, char **argv) {
  setlocale(LC_ALL, "");
  tspeekOptions opt;
  tspeekParseArgs(argc, argv, &opt);

  void *addr = nullptr;
  int32_t length = 0, fd = -1;
  imap_setNoCache(1);
  tal_status st = imap_openDefault(opt.sPath, 0, &addr, &length, &fd);
  if (!tal_ok(st)) {
    tal_report_status(st, 0);
    exit(1);
  }
  const uint8_t *file = static_cast<const uint8_t *>(addr);
  size_t size = static_cast<size_t>(length);
  bool error = false;
  // The run holds five doubles a bin for each of two channels, so it is kept on the heap rather
  // than the stack.
  auto run = std::make_unique<tspeekRun>();
  tspeekRunInit(run.get());

  zel8PulseInfo info;
  int infoLen = iPulseInfoFromAscii(&info, reinterpret_cast<const char *>(file), size);
  if (infoLen == 0) {
    fprintf(stderr, "Error parsing pulse info structure\n");
    error = true;
  } else {
    if (opt.lVerbose) printf("Pulse Info size: %d\n", infoLen);
    tspeekPrintInfo(&info, opt.lVerbose);
    size_t pos = static_cast<size_t>(infoLen);
    int headers = 0;
    // nCount is compared with the printed pulses, not with those read: -skip:10 -count:5 prints
    // pulses 11 to 15.
    while (pos < size && (opt.nCount == 0 || run->nPrinted < opt.nCount)) {
      zel8PulseHdr hdr;
      int n = iPulseHdrFromAscii(&hdr, reinterpret_cast<const char *>(file) + pos, size - pos);
      // A header that does not parse gives no length to step over, so the walk ends here. The
      // pulses printed before it still get their summary.
      if (n == 0) {
        fprintf(stderr, "Error parsing pulse hdr #%d.\n", headers + 1);
        error = true;
        break;
      }
      pos += static_cast<size_t>(n);
      // The name comes from the first header of the file, even when -skip passes over that pulse.
      // It is looked for anywhere in the path given.
      if (headers == 0) {
        char name[TS_FILE_NAME_BYTES];
        sTsFileName(&info, &hdr, name, sizeof name);
        if (!strstr(opt.sPath, name)) printf("Suggested file name: %s\n", name);
      }
      ++headers;
      if (headers > opt.nSkip) {
        if (opt.lVerbose) {
          printf("Pulse Hdr size: %d\n", n);
          tspeekPrintHdrBlock(&hdr, &info);
        }
        // Must run before nPrinted is raised, since tspeekSummaryAdd takes nPrinted == 0 as the
        // mark of the first pulse.
        tspeekSummaryAdd(run.get(), &hdr);
        if (!opt.lQuiet) tspeekPrintPulseLine(&hdr, headers);
        if (opt.lData) tspeekPrintSamples(run.get(), &opt, &info, &hdr, file + pos, size - pos);
        ++run->nPrinted;
      }
      // Steps over the samples of skipped pulses as well. When this takes pos to size or beyond
      // it, the loop ends without an error.
      pos += iTsFileDataBytes(&hdr);
    }
    // Azimuth speed and pulse-to-pulse sums need at least one pair of pulses.
    if (run->nPrinted >= 2) {
      tspeekPrintSummary(run.get(), &info);
      if (opt.lData) tspeekPrintStats(run.get(), &opt);
    }
  }
  // Flushed before the endless wait below, otherwise buffered output would not appear under
  // -noexit when stdout is a pipe.
  fflush(stdout);
  st = imapclose(addr, static_cast<uint32_t>(length), fd);
  if (!tal_ok(st)) {
    tal_report_status(st, 0);
    exit(1);
  }
  if (opt.lNoExit)
    for (;;) usleep(250000);
  // Reached only without -noexit. A parse error gives 1 even when pulses were printed before it.
  return error ? 1 : 0;
}
