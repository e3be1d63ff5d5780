// Product files: the directories that hold them, their names (prefix, time
// and version) and the unique seven-character names of new products.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tal/prodtype.h"
#include "tal/shmem.h"

namespace {

// Finds the directories of product files, builds and splits the file names, and makes short unique
// suffixes for new products. The two directories are read from the environment on first use and
// kept in a static table. The name builder and the parser share one layout, which the parser
// measures from the end because the prefix varies in length. The suffixes come from a process-wide
// counter that is seeded on first use or by an explicit call.
struct productDir {
  const char *sVariable;
  bool lKnown;
  char sPath[80];
};
productDir dirs[2] = {{"TAVO_PRODUCT", false, {}}, {"TAVO_PRODUCT_RAW", false, {}}};

constexpr uint32_t kSuffixModulus = 33u * 33u * 33u * 33u;   // 1,185,921
// The 33 digits leave out the letters I, O and Q; the length must match the base used in
// kSuffixModulus and in the digit loop.
constexpr char kSuffixDigits[] = "0123456789ABCDEFGHJKLMNPRSTUVWXYZ";
bool suffixSeeded = false;
uint32_t suffixCounter = 0;

}  // namespace

const char *sProductDirectory(uint32_t code, char *destination, tal_status *status) {
  productDir &d = dirs[(code & 0xFFFF) == 15 ? 1 : 0];
  if (!d.lKnown) {
    const char *v = getenv(d.sVariable);
    if (!v) {
      tal_report_status(TAL_ENV_MISSING, 1, d.sVariable);
      if (status) *status = TAL_ENV_MISSING;
      if (destination) destination[0] = '\0';
      return "";
    }
    snprintf(d.sPath, sizeof d.sPath, "%s", v);
    // Set after a successful read alone, so a missing variable is looked up again, while one set
    // to an empty text counts as known.
    d.lKnown = true;
  }
  if (destination) memcpy(destination, d.sPath, sizeof d.sPath);
  if (status) *status = TAL_SUCCESS;
  return d.sPath;
}

int lProdFileName(char *buffer, int bufferSize, const char *prefix, const ymds_time *time) {
  return lProdFileNameVersion(buffer, bufferSize, prefix, time, 0);
}

int lProdFileNameVersion(char *buffer, int bufferSize, const char *prefix, const ymds_time *time, int16_t version) {
  if (!buffer || bufferSize <= 0) return 0;
  int clamped = 0;
  int month = time->imon, day = time->iday;
  // The format gives two digits as a minimum, so a larger number would widen the name and shift
  // the columns that iProdFileNameParse counts from the end.
  if (month > 99) month = 99, clamped = 1;
  if (day > 99) day = 99, clamped = 1;
  const int year = time->iyear % 100;
  const uint32_t s = time->isec;
  const int h = static_cast<int>(s / 3600 % 24), m = static_cast<int>(s / 60 % 60), sec = static_cast<int>(s % 60);
  const char *p = prefix ? prefix : "";
  if (version == 0) {
    // Prefix AB, 5 March 2024 and 45296 seconds give " AB240305123456."; version 7 would put V07
    // before the dot.
    snprintf(buffer, static_cast<size_t>(bufferSize), "%3s%2.2d%2.2d%2.2d%2.2d%2.2d%2.2d.", p, year, month, day, h, m,
             sec);
    return clamped;
  }
  int v = version;
  if (v < 0) v = 0, clamped = 1;
  if (v > 99) v = 99, clamped = 1;
  snprintf(buffer, static_cast<size_t>(bufferSize), "%3s%2.2d%2.2d%2.2d%2.2d%2.2d%2.2dV%2.2d.", p, year, month, day,
           h, m, sec, v);
  return clamped;
}

int iProdFileNameParse(const char *name, char *prefix, int prefixSize, ymds_time *time, int16_t *version) {
  auto fail = [&]() {
    if (time) memset(time, 0, sizeof *time);
    if (prefix && prefixSize > 0) prefix[0] = '\0';
    if (version) *version = 0;
    return 1;
  };
  if (!name) return fail();
  const char *dot = strchr(name, '.');
  const int L = static_cast<int>(dot ? dot - name : strlen(name));
  int v = 0, prefixLen = 0;
  if (L >= 3 && name[L - 3] == 'V') {
    if (L < 16) return fail();
    char two[3] = {name[L - 2], name[L - 1], '\0'};
    if (sscanf(two, "%2d", &v) != 1 || v < 0 || v > 99) return fail();
    // Twelve digits, the V and two version digits make 15 characters; the check above for 16
    // leaves at least one for the prefix.
    prefixLen = L - 15;
  } else {
    if (L < 13) return fail();
    prefixLen = L - 12;
  }
  if (prefixLen >= prefixSize) return fail();
  char digits[13];
  memcpy(digits, name + prefixLen, 12);
  digits[12] = '\0';
  int yy, mo, dd, hh, mi, ss;
  if (sscanf(digits, "%2d%2d%2d%2d%2d%2d", &yy, &mo, &dd, &hh, &mi, &ss) != 6) return fail();
  if (yy < 0 || yy > 99 || mo < 1 || mo > 12 || dd < 1 || dd > 31 || hh < 0 || hh > 23 || mi < 0 || mi > 59 ||
      ss < 0 || ss > 59)
    return fail();
  if (time) {
    // Two-digit years pivot at 50: 49 becomes 2049 and 50 becomes 1950.
    time->iyear = static_cast<uint16_t>(yy < 50 ? 2000 + yy : 1900 + yy);
    time->imon = static_cast<uint16_t>(mo);
    time->iday = static_cast<uint16_t>(dd);
    time->isec = static_cast<uint32_t>(hh * 3600 + mi * 60 + ss);
  }
  if (prefix) {
    memcpy(prefix, name, static_cast<size_t>(prefixLen));
    prefix[prefixLen] = '\0';
  }
  if (version) *version = static_cast<int16_t>(v);
  return 0;
}

void ProdUniqueSuffixSeed(uint32_t seed) {
  suffixCounter = seed % kSuffixModulus;
  suffixSeeded = true;
}

const char *sProdUniqueSuffix(uint32_t code) {
  static char out[8];
  if (!suffixSeeded) {
    uint32_t now = 0;
    MarkTimeMs(&now);
    suffixCounter = now & 0x0FFFFFFF;
    suffixSeeded = true;
  }
  // The step comes before the digits are taken, so a seed of 32 gives 33, written 0010. The
  // remainder also brings the larger clock seed into range.
  suffixCounter = (suffixCounter + 1) % kSuffixModulus;
  memcpy(out, sProdTypeCode3(code), 3);
  uint32_t c = suffixCounter;
  for (int i = 6; i >= 3; i--) {
    out[i] = kSuffixDigits[c % 33];
    c /= 33;
  }
  out[7] = '\0';
  return out;
}
