// Geographic angles as degree-and-minute text ("%3d" degrees, the Latin-1
// degree sign 0xB0, minutes with one decimal, an apostrophe and the
// hemisphere letter), and the reverse parse of degree/minute/second text.
#pragma once

#include <cstddef>

// Latitude of radians (limited to 90 degrees): " 42\xB0" "35.2'N"; at most
// size characters (terminator included) go into buffer, which is returned.
char *sLatitudeText(double radians, char *buffer, size_t size);
// Longitude (limited to 180 degrees) with E or W.
char *sLongitudeText(double radians, char *buffer, size_t size);
// The same from degrees, in a static buffer of each (overwritten by the next call).
const char *sLatitudeTextDeg(double degrees);
const char *sLongitudeTextDeg(double degrees);
// Degrees of "D M S" text split at blanks, degree signs, apostrophes and
// double quotes; negative when the text holds W, S, w or s.
double fDegMinSecParse(const char *text);
