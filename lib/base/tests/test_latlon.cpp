// Latitude and longitude text and the degree/minute/second parse.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tal/latlon.h"

namespace {

std::string deg(const char *rest) { return std::string(rest); }

struct TextCase {
  double degrees;
  bool latitude;
  const char *text;
};

TEST(LatLonText, Table) {
  // The literals are split after \xB0 because a hex escape takes in all hex digits that follow, so
  // "\xB035" would be one escape. Values past the pole or the 180th meridian are clamped, and
  // 10.9993 has 59.958 minutes, which round to 60.0 and carry to 11 degrees.
  const TextCase cases[] = {
      {-42.5869, true, " 42\xB0" "35.2'S"},
      {42.5869, true, " 42\xB0" "35.2'N"},
      {0.0, true, "  0\xB0" " 0.0'N"},
      {0.0, false, "  0\xB0" " 0.0'E"},
      {95.0, true, " 90\xB0" " 0.0'N"},
      {-200.0, false, "180\xB0" " 0.0'W"},
      {10.9993, true, " 11\xB0" " 0.0'N"},
      {-148.40833, false, "148\xB0" "24.5'W"},
      {-0.001, false, "  0\xB0" " 0.1'W"},
  };
  for (const TextCase &c : cases) {
    const char *t = c.latitude ? sLatitudeTextDeg(c.degrees) : sLongitudeTextDeg(c.degrees);
    EXPECT_EQ(std::string(t), deg(c.text)) << c.degrees;
    char buf[20];
    // The forms without Deg take radians and write into the caller's buffer.
    const double rad = c.degrees * M_PI / 180.0;
    EXPECT_EQ(std::string(c.latitude ? sLatitudeText(rad, buf, sizeof buf) : sLongitudeText(rad, buf, sizeof buf)),
              deg(c.text));
  }
}

TEST(LatLonText, BufferSizeCutsTheText) {
  // 0.5 rad is 28.6 degrees; five bytes hold four characters and the closing null.
  char buf[5];
  EXPECT_STREQ(sLatitudeText(0.5, buf, sizeof buf), " 28\xB0");
}

TEST(LatLonText, Parse) {
  EXPECT_NEAR(fDegMinSecParse("42\xB0" "35.2'N"), 42.0 + 35.2 / 60.0, 1e-9);
  EXPECT_NEAR(fDegMinSecParse("148 24 30 W"), -(148.0 + 24.0 / 60.0 + 30.0 / 3600.0), 1e-9);
  // The double quote here ends the degrees, so 30 is read as minutes: -(12 + 30/60) = -12.5.
  EXPECT_NEAR(fDegMinSecParse("12\"30's"), -12.5, 1e-9);
  EXPECT_DOUBLE_EQ(fDegMinSecParse(""), 0.0);
  EXPECT_DOUBLE_EQ(fDegMinSecParse("7"), 7.0);
}

} // namespace
