// Degree-and-minute text of latitudes and longitudes, and its parse.
#include "tal/latlon.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Converts angles in radians to fixed-width degree and minute text, and reads such text back as
// signed degrees. The public formatters supply angleText with a limit and a format, and the Deg
// forms convert to radians first and return a static buffer that their next call overwrites.
constexpr unsigned char kDegreeSign = 0xB0;

// Ten characters: three degree digits, the degree sign, "mm.m", the
// apostrophe and the hemisphere letter (positive for ang >= 0).
char *angleText(double radians, double limit, const char *format, char positive, char *buffer, size_t size) {
  double d = std::fabs(radians) * 57.29577951308238;
  if (d > limit) d = limit;
  // Rounding whole tenths of a minute keeps "60.0" out of the text: 12.9995 degrees is 7799.7
  // tenths, rounds to 7800 and prints as 13 degrees 0.0.
  const long t = static_cast<long>(std::floor(d * 600.0 + 0.5));
  char text[40];
  snprintf(text, sizeof text, format, static_cast<int>(t / 600), static_cast<double>(t % 600) / 10.0);
  text[3] = static_cast<char>(kDegreeSign);
  // The format already ends in the negative letter, at index 9 after three digits, the sign, four
  // minute characters and the apostrophe.
  if (radians >= 0) text[9] = positive;
  text[10] = '\0';
  if (size > 0) {
    strncpy(buffer, text, size - 1);
    buffer[size - 1] = '\0';
  }
  return buffer;
}

} // namespace

char *sLatitudeText(double radians, char *buffer, size_t size) {
  return angleText(radians, 90.0, "%3d %4.1f'S", 'N', buffer, size);
}

char *sLongitudeText(double radians, char *buffer, size_t size) {
  return angleText(radians, 180.0, "%3d %4.1f'W", 'E', buffer, size);
}

const char *sLatitudeTextDeg(double degrees) {
  static char text[20];
  return sLatitudeText(degrees * 0.017453292519943278, text, sizeof text);
}

const char *sLongitudeTextDeg(double degrees) {
  static char text[20];
  return sLongitudeText(degrees * 0.017453292519943278, text, sizeof text);
}

double fDegMinSecParse(const char *text) {
  char copy[80];
  strncpy(copy, text, 79);
  copy[79] = '\0';
  const bool negative = strpbrk(copy, "WSws") != nullptr;
  double part[3] = {0, 0, 0};
  int n = 0;
  const char separators[] = {' ', static_cast<char>(kDegreeSign), '\'', '"', '\0'};
  char *save = nullptr;
  // A hemisphere letter left as a token of its own parses as 0, so it adds nothing to the seconds.
  for (char *tok = strtok_r(copy, separators, &save); tok && n < 3; tok = strtok_r(nullptr, separators, &save))
    part[n++] = strtod(tok, nullptr);
  const double deg = part[0] + part[1] / 60.0 + part[2] / 3600.0;
  return negative ? -deg : deg;
}
