// Fuzz entry point: archive files of the time-series archive as the viewer
// walks them (pulse information block, then per pulse a header block and
// its packed samples), the file names built from them, and the inventory
// entries parsed from directory entry names.
//   byte 0: bit 0 verbose, bit 1 print the samples, bit 2 quiet, bit 6 the
//           rest is a directory entry name instead of a file
//   bytes 1-2: first and last bin shown (x 16), byte 3: line length - 30
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archive_file.h"
#include "archive_name.h"
#include "fuzz_common.h"
#include "pulse_text.h"
#include "tspeek.h"

namespace {

tspeekRun *g_run = nullptr;

void walk(const uint8_t *file, size_t size, const tspeekOptions &opt) {
  tspeekRunInit(g_run);
  zel8PulseInfo info{};
  int infoLen = iPulseInfoFromAscii(&info, reinterpret_cast<const char *>(file), size);
  if (infoLen == 0) return;
  tspeekPrintInfo(&info, opt.lVerbose);
  iTsRangeKm(&info);
  size_t pos = static_cast<size_t>(infoLen);
  tsFilePulse pulse;
  int headers = 0;
  for (int r; (r = iTsFileNextPulse(file, size, &pos, &pulse)) == 1;) {
    if (pulse.hdrOffset >= size || pulse.data + pulse.dataBytes > file + size) abort();   // walked off the file
    if (headers++ == 0) {
      char name[TS_FILE_NAME_BYTES];
      sTsFileName(&info, &pulse.hdr, name, sizeof name);
      if (strnlen(name, sizeof name) == sizeof name) abort();
      TsVaultInventoryEntry entry{};
      iInventoryEntryFromName(&entry, name);
    }
    if (opt.lVerbose) tspeekPrintHdrBlock(&pulse.hdr, &info);
    tspeekSummaryAdd(g_run, &pulse.hdr);
    if (!opt.lQuiet) tspeekPrintPulseLine(&pulse.hdr, headers);
    if (opt.lData) tspeekPrintSamples(g_run, &opt, &info, &pulse.hdr, pulse.data, size - (pulse.data - file));
    ++g_run->nPrinted;
  }
  if (g_run->nPrinted >= 2) {
    tspeekPrintSummary(g_run, &info);
    if (opt.lData) tspeekPrintStats(g_run, &opt);
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::quietReports();
  if (!freopen("/dev/null", "w", stdout)) return 0;   // the viewer's printout is not looked at
  g_run = new tspeekRun;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 || size > 4 << 20) return 0;
  // The file in a buffer of its own size, as a mapped file would end.
  const size_t fileSize = size - 4;
  std::unique_ptr<uint8_t[]> file(new uint8_t[fileSize ? fileSize : 1]);
  memcpy(file.get(), data + 4, fileSize);
  if (data[0] & 0x40) {
    char name[256];
    size_t n = fileSize < sizeof name - 1 ? fileSize : sizeof name - 1;
    memcpy(name, file.get(), n);
    name[n] = 0;
    TsVaultInventoryEntry entry{};
    iInventoryEntryFromName(&entry, name);
    if (!memchr(entry.sName, 0, sizeof entry.sName) || !memchr(entry.sSite, 0, sizeof entry.sSite) ||
        !memchr(entry.sTask, 0, sizeof entry.sTask) || !memchr(entry.sPolar, 0, sizeof entry.sPolar))
      abort();   // every text of the entry ends within its field
    return 0;
  }
  tspeekOptions opt{};
  opt.lVerbose = data[0] & 1;
  opt.lData = data[0] & 2;
  opt.lQuiet = data[0] & 4;
  opt.iStartBin = data[1] * 16;
  opt.iEndBin = data[2] * 16;
  opt.iMaxLine = 30 + data[3];
  walk(file.get(), fileSize, opt);
  return 0;
}
