// Binary angle conversions and wrap-around arithmetic on 16-bit angles.
//
// Radian factors use pi as 3.14159265358979 (not the full double value) so
// that angles convert to the same counts everywhere in the suite.
#include "tal/angle.h"

#include <cmath>

namespace {

constexpr double BIN16_PER_DEG = 182.04444444444445;     // 65536 / 360
constexpr double BIN32_PER_DEG = 11930464.711111112;     // 2^32 / 360
constexpr double BIN31_PER_DEG = 5965232.355555556;      // 2^31 / 360
constexpr double BIN16_PER_RAD = 10430.378350470464;     // 32768 / pi
constexpr double BIN32_PER_RAD = 683565275.5764323;      // 2^31 / pi
constexpr double BIN31_PER_RAD = 341782637.7882162;      // 2^30 / pi
constexpr double TWO_PI = 6.28318530717958;

// floor(x + 0.5) as the low 32 bits of an integer.  A count outside the range
// of 64-bit integers (or not a number) gives 0 rather than undefined behaviour.
uint32_t round_low32(double x) {
  double r = std::floor(x + 0.5);
  if (!(r > -9.2e18 && r < 9.2e18)) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(r));
}

// Wraps into one turn, rounds at half resolution and doubles.  k reaches 2^31
// within half a step below a whole turn, which doubles to 0.
uint32_t wrap_bin32(double x, double turn, double halfStepsPerUnit) {
  x = std::fmod(x, turn);
  if (x < 0) x += turn;
  return round_low32(x * halfStepsPerUnit) * 2u;
}

// Outside an arc: +1 when angle lies past end by less than it lies short of start.
int outside_side(uint16_t start, uint16_t angle, uint16_t end) {
  return static_cast<uint16_t>(angle - end) < static_cast<uint16_t>(start - angle) ? 1 : -1;
}

} // namespace

float fBin16ToDeg(uint16_t angle) { return static_cast<float>(angle / BIN16_PER_DEG); }

double fBin32ToDeg(uint32_t angle) { return angle / BIN32_PER_DEG; }

float fBin16ToDeg180(uint16_t angle) {
  float d = fBin16ToDeg(angle);
  return d > 180 ? static_cast<float>(d - 360.0) : d;
}

double fBin32ToDeg180(uint32_t angle) {
  double d = fBin32ToDeg(angle);
  return d > 180 ? d - 360.0 : d;
}

float fBin16ToDeg270(uint16_t angle) {
  float d = fBin16ToDeg(angle);
  return d > 270 ? static_cast<float>(d - 360.0) : d;
}

double fBin32ToDeg270(uint32_t angle) {
  double d = fBin32ToDeg(angle);
  return d > 270 ? d - 360.0 : d;
}

float fBin16ToRad(int16_t angle) { return static_cast<float>(angle / BIN16_PER_RAD); }

double fBin32ToRad(int32_t angle) { return angle / BIN32_PER_RAD; }

uint16_t iDegToBin16(float degrees) {
  return static_cast<uint16_t>(round_low32(static_cast<double>(degrees) * BIN16_PER_DEG));
}

uint16_t iRadToBin16(float radians) {
  return static_cast<uint16_t>(round_low32(static_cast<double>(radians) * BIN16_PER_RAD));
}

uint32_t iDegToBin32(double degrees) { return wrap_bin32(degrees, 360.0, BIN31_PER_DEG); }

uint32_t iRadToBin32(double radians) { return wrap_bin32(radians, TWO_PI, BIN31_PER_RAD); }

uint16_t iBcdToBin16(uint16_t bcd) {
  double deg = 100.0 * ((bcd >> 12) & 3);
  deg += 10.0 * ((bcd >> 8) & 15);
  deg += (bcd >> 4) & 15;
  deg += 0.1 * (bcd & 15);
  return iDegToBin16(static_cast<float>(deg));
}

uint16_t iBin16Mid(uint16_t a, uint16_t b) {
  int16_t diff = static_cast<int16_t>(static_cast<uint16_t>(b - a));
  return static_cast<uint16_t>(a + (diff >> 1));   // arithmetic shift: odd differences round down
}

uint16_t iBin16MidFwd(uint16_t a, uint16_t b) {
  return static_cast<uint16_t>(a + static_cast<uint16_t>(b - a) / 2);
}

int lBin16NotWithin(uint16_t a, uint16_t b, uint16_t c) {
  return static_cast<uint16_t>(c - a) >= static_cast<uint16_t>(b - a) ? 1 : 0;
}

int iBin16ArcSide(uint16_t start, uint16_t angle, uint16_t end) {
  if (static_cast<uint16_t>(angle - start) <= static_cast<uint16_t>(end - start)) return 0;
  return outside_side(start, angle, end);
}

int iBin16ArcSideW(uint16_t start, uint16_t angle, uint16_t end) {
  if (angle != start && static_cast<uint16_t>(angle - start) < static_cast<uint16_t>(end - start)) return 0;
  return outside_side(start, angle, end);
}
